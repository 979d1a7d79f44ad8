// What a folder run records on each file of a video it finished whole (the sheet or every frame
// file, the track, the cells' data): the options that shaped them. A rerun skips a video only
// when each of those files is newer than the video and carries the record of the same options;
// a file of a failed run, one made with other options, one missing, or one without a record
// (made before, copied without its attributes, or on a file system that keeps none) has the
// video made again.
//
// The record is the file's extended attribute user.framesheet.made, beside the picture's bytes,
// which stay exactly what the writers make.
#pragma once

#include <string>

#include "app/options.h"

// The options that shape the pictures, as one line of text: not the names of the input or
// the outputs, the worker count, -force or -quiet.
std::string PictureRecipe(const Options& options);

// Records recipe on the picture at path (never through a symbolic link). Returns false when the
// file system keeps no such record; the picture is then simply made again by the next run.
bool RecordMadeWhole(const std::string& path, const std::string& recipe);

// Whether the picture at path carries the record of recipe.
bool MadeWholeWith(const std::string& path, const std::string& recipe);
