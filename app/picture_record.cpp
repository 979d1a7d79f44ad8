/*
 * Flattens the options into one line of text and keeps it in an extended attribute of a finished
 * file, to be compared byte for byte later. The text is never parsed back, so adding, dropping or
 * reordering a field makes earlier records stop matching.
 */
#include "app/picture_record.h"

#include <sys/xattr.h>

#include <sstream>
#include <vector>

namespace {

constexpr const char* kAttribute = "user.framesheet.made";

}  // namespace

std::string PictureRecipe(const Options& o) {
  // The font name is free text, so its length goes before it: a name that contains something like
  // " q90" can't be taken for the fields that follow.
  std::ostringstream text;
  // The first field names the layout of the record, so that a later one never matches it.
  text << "3 m" << o.singleFrames << " font=" << o.fontFace.size() << ':' << o.fontFace << " f" << static_cast<int>(o.format)
       << " q" << o.quality << " p" << o.progressive << " w" << o.cellWidth
       << (o.cellWidthPercent ? "%" : "") << " h" << o.cellHeight
       << (o.cellHeightPercent ? "%" : "") << " given" << o.cellWidthGiven << o.cellHeightGiven << " c" << o.columns << " r" << o.rows << " a"
       << o.keepAspect << " time" << o.drawTime << " size" << o.fontSize << " st" << o.startMs
       << " ed" << o.endMs << " t" << o.intervalMs << " shares" << o.startShare << ',' << o.endShare << ','
       << o.intervalShare << " tc" << o.textColour << " bg"
       << o.backColour << " info" << o.infoHeader << " gap" << o.gap << " sheet" << o.sheetColour
       << " skipblank" << o.skipBlank << " deint" << static_cast<int>(o.deinterlace) << " pick"
       << static_cast<int>(o.pick) << " fstyle" << static_cast<int>(o.stampStyle) << " fpos"
       << static_cast<int>(o.stampCorner) << " fauto" << o.fontSizeAuto << " fbk" << o.backColourGiven
       << " hc" << o.headerTextColour << " hbk" << o.headerBackColour << " W" << o.sheetWidth
       // What else the run writes, and what changes the grid or the cells with it.
       << " vtt" << o.spriteTrack << " cg" << o.columnsGiven << o.rowsGiven << " json" << o.cellData
       << " thumb" << o.thumbSize << ',' << o.thumbOnKeyFrame;
  return text.str();
}

bool RecordMadeWhole(const std::string& path, const std::string& recipe) {
  // Flags of 0 create the attribute or replace an earlier record.
  return lsetxattr(path.c_str(), kAttribute, recipe.data(), recipe.size(), 0) == 0;
}

bool MadeWholeWith(const std::string& path, const std::string& recipe) {
  // One byte more than the recipe, so a longer record shows up as a different size or fails with
  // ERANGE, and its matching start is not enough.
  std::vector<char> value(recipe.size() + 1);
  const ssize_t size = lgetxattr(path.c_str(), kAttribute, value.data(), value.size());
  // A missing attribute gives -1, which fails here before the size is used to build the string.
  return size == static_cast<ssize_t>(recipe.size()) &&
         std::string(value.data(), static_cast<size_t>(size)) == recipe;
}
