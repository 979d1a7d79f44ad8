// The readers and checks that the rows of the option table (app/options.cpp) name: each reads a
// kind of value into Options, or tells on a warning what the run uses instead of what was
// written.
#pragma once

#include <cstdint>
#include <string>

#include "app/options.h"

// The words the word-valued options take, in the order of their enums.
inline constexpr const char* kPickWords = "exact best";
inline constexpr const char* kStyleWords = "box outline shadow plain";
inline constexpr const char* kCornerWords = "br bl tr tl";

bool EqualNoCase(const char* a, const char* b);
int32_t AtLeastOne(int32_t count);
void Warn(OptionWarnings& warnings, std::string subject, std::string text);
void ReadCellSize(const char* text, int32_t& size, bool& percent);
void ReadThumbnail(const OptionValue& v, Options& o);
OutputFormat FormatOf(const char* text);
int WordIndex(const char* text, const char* words);
void CheckWord(const char* option, const char* written, const char* words, const char* used, OptionWarnings& warnings);
DeinterlaceMode DeinterlaceOf(const char* text);
std::string FontFaceOf(const OptionValue& value);
void CheckCount(const char* option, const char* written, int32_t used, int32_t lowest, int32_t highest, OptionWarnings& warnings);
void CheckCellSize(const char* option, const char* written, int32_t size, bool percent, OptionWarnings& warnings);
void ReadTimeInto(const char* text, int32_t& ms, int32_t& share);
// For a time whose 0 means something else than a short time (-t: cells spread evenly; -ed: the
// end of the video): one written as more than nothing that reads as 0 is the least there is,
// 1 ms or a share of 0.0001%.
void ReadLeastTimeInto(const char* text, int32_t& ms, int32_t& share);
// zeroIs, for such a time, tells what 0 is, for the warning that the least is used instead.
void CheckTime(const char* option, const char* written, OptionWarnings& warnings, const char* zeroIs = nullptr);
void CheckColour(const char* option, const char* written, uint32_t colour, OptionWarnings& warnings);
// A header colour as written: unset (its default) for a value that is no colour at all.
uint32_t HeaderColour(const OptionValue& v);
// The header's colours as drawn: the background -hcolbk's, else the sheet's; the text -hcol's,
// else black or white, whichever stands out on the background.
uint32_t HeaderBackColour(const Options& o);
uint32_t HeaderTextColour(const Options& o);
void CheckSheetName(const char* written, const Options& o, OptionWarnings& warnings);
void CheckFormat(const char* written, const Options&, OptionWarnings& warnings);
void CheckDeinterlace(const char* written, const Options&, OptionWarnings& warnings);
void CheckBackColour(const char* written, const Options& o, OptionWarnings& warnings);
