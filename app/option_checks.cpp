#include "app/option_checks.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <strings.h>

#include "app/console.h"
#include "app/option_values.h"
#include "app/stamp_painter.h"

bool EqualNoCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    const char x = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a - 'A' + 'a') : *a;
    const char y = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b - 'A' + 'a') : *b;
    if (x != y) return false;
    if (x == '\0') return true;
  }
}

// Negative counts are taken like 0: both become 1.
int32_t AtLeastOne(int32_t count) { return count > 0 ? count : 1; }

void Warn(OptionWarnings& warnings, std::string subject, std::string text) {
  warnings.push_back({std::move(subject), std::move(text)});
}

// The readers: one a kind of value, the field named by the row through a member pointer would
// need a template per type, so each row names a small function instead.

void ReadCellSize(const char* text, int32_t& size, bool& percent) {
  const size_t length = std::strlen(text);
  percent = length > 0 && text[length - 1] == '*';
  size = TextToInt(text);
}

// A thumbnail: one cell unless -c and -r say otherwise, a single one at a tenth of the video
// unless a position is given, never a blank frame where a later one up to the end is not.
void ReadThumbnail(const OptionValue& v, Options& o) {
  o.thumbSize = v.hasValue ? std::clamp(TextToInt(v.text), 1, kMaxThumbnailSize) : 0;
  if (o.thumbSize == 0) return;
  if (!o.columnsGiven) o.columns = 1;
  if (!o.rowsGiven) o.rows = 1;
  const bool positioned = o.startMs != 0 || o.startShare > 0 || o.endMs != 0 || o.endShare > 0 ||
                          HasInterval(o);
  if (o.columns == 1 && o.rows == 1 && !positioned) {
    o.startShare = 100000;     // a tenth
    o.intervalShare = 1000000; // the whole length: one cell, at the start
    o.thumbOnKeyFrame = true;
  }
  o.skipBlank = true;
}

OutputFormat FormatOf(const char* text) {
  if (EqualNoCase(text, "bmp")) return OutputFormat::Bmp;
  if (EqualNoCase(text, "png")) return OutputFormat::Png;
  if (EqualNoCase(text, "webp")) return OutputFormat::Webp;
  return OutputFormat::Jpeg;
}

// A word of words (space-separated) that text is, without regard to case: its place, or -1.
int WordIndex(const char* text, const char* words) {
  int index = 0;
  for (const char* word = words; *word != '\0'; ++index) {
    const char* end = std::strchr(word, ' ');
    const size_t length = end == nullptr ? std::strlen(word) : static_cast<size_t>(end - word);
    if (std::strlen(text) == length && strncasecmp(text, word, length) == 0) return index;
    word += length + (end == nullptr ? 0 : 1);
  }
  return -1;
}


// A word the option does not know keeps the default, with a warning naming the words it knows.
void CheckWord(const char* option, const char* written, const char* words, const char* used,
               OptionWarnings& warnings) {
  if (WordIndex(written, words) >= 0) return;
  Warn(warnings, option, ConsoleText(Tr("\"%s\" is not one of %s; %s is used"), written, words, used));
}

DeinterlaceMode DeinterlaceOf(const char* text) {
  if (EqualNoCase(text, "on")) return DeinterlaceMode::On;
  if (EqualNoCase(text, "off")) return DeinterlaceMode::Off;
  return DeinterlaceMode::Auto;
}

// The face as given, converted from the locale's codeset to UTF-8 for the font library; the
// default is UTF-8 already.
std::string FontFaceOf(const OptionValue& value) {
  if (!value.hasValue) return value.text;
  TextBuffer face;
  face.Assign(value.text);
  LocaleTextToUtf8(face);
  return face.c_str();
}

// The checks. Each one tells what the run uses instead of what was written.

void CheckCount(const char* option, const char* written, int32_t used, int32_t lowest, int32_t highest,
                OptionWarnings& warnings) {
  if (!IsWholeNumber(written, false)) {
    Warn(warnings, option, ConsoleText(Tr("\"%s\" is not a number; %d is used"), written, used));
    return;
  }
  const int32_t given = TextToInt(written);
  if (given >= lowest && given <= highest) return;
  if (highest == INT32_MAX) {
    Warn(warnings, option,
         ConsoleText(Tr("%d is out of range (at least %d); %d is used"), given, lowest, used));
  } else {
    Warn(warnings, option,
         ConsoleText(Tr("%d is out of range (%d to %d); %d is used"), given, lowest, highest, used));
  }
}

void CheckCellSize(const char* option, const char* written, int32_t size, bool percent, OptionWarnings& warnings) {
  if (IsWholeNumber(written, true)) return;
  const std::string used = std::to_string(size) + (percent ? "*" : "");
  Warn(warnings, option,
       ConsoleText(Tr("\"%s\" is not a size (N pixels or N* percent); %s is used"), written, used.c_str()));
}

void ReadTimeInto(const char* text, int32_t& ms, int32_t& share) {
  const TimeValue value = ReadTime(text);
  ms = value.ms;
  share = value.share;
}

namespace {

// A time written as more than nothing that reads as 0, being finer than a millisecond (or, as
// a share, than a millionth of the length). A bare number is hours, warned about as such.
bool BelowTheLeast(const char* written, const TimeValue& value) {
  if (value.form == TimeForm::Bare || value.form == TimeForm::NotATime) return false;
  if (value.ms != 0 || value.share > 0) return false;
  return std::strpbrk(written, "123456789") != nullptr;
}

}  // namespace

void ReadLeastTimeInto(const char* text, int32_t& ms, int32_t& share) {
  TimeValue value = ReadTime(text);
  if (BelowTheLeast(text, value)) {
    if (value.form == TimeForm::Share) {
      value.share = 1;
    } else {
      value.ms = 1;
    }
  }
  ms = value.ms;
  share = value.share;
}

// A time the run reads otherwise than written is told; so is a bare number other than 0, which
// is hours (the first field of h:m:s:ms) where a user of other tools may mean seconds.
void CheckTime(const char* option, const char* written, OptionWarnings& warnings, const char* zeroIs) {
  const TimeValue value = ReadTime(written);
  if (zeroIs != nullptr && BelowTheLeast(written, value)) {
    const char* least = value.form == TimeForm::Share ? "0.0001%" : "1ms";
    Warn(warnings, option, ConsoleText(Tr("%s is less than %s, and 0 is %s; %s is used"), written, least, Tr(zeroIs), least));
    return;
  }
  const std::string used = TimeText(static_cast<uint32_t>(value.ms));
  // A bare number is digits and a point: it is 0 only when written with zeros alone ("0.5" is
  // read as 0 hours, which is no more what a user of other tools means than "10" is).
  const bool zero = std::strspn(written, "0.") == std::strlen(written);
  if (value.form == TimeForm::Bare && !zero) {
    Warn(warnings, option, ConsoleText(Tr("%s is %s; for %s seconds write %ss"), written, used.c_str(), written, written));
  } else if (value.form == TimeForm::NotATime) {
    Warn(warnings, option,
         ConsoleText(Tr("\"%s\" is not a time (h:m:s:ms, h:m:s.f, 90s, 1.5m, 250ms, 7%%); %s is used"), written,
                     used.c_str()));
  }
}

void CheckColour(const char* option, const char* written, uint32_t colour, OptionWarnings& warnings) {
  if (IsWholeHexColour(written)) return;
  Warn(warnings, option,
       ConsoleText(Tr("\"%s\" is not a colour (RRGGBB, hexadecimal); %s is used"), written,
                   ColourText(colour).c_str()));
}

uint32_t HeaderColour(const OptionValue& v) {
  return v.hasValue && StartsWithHexNumber(v.text) ? ReadHexColour(v.text) : kUnsetColour;
}

uint32_t HeaderBackColour(const Options& o) {
  return o.headerBackColour == kUnsetColour ? o.sheetColour : o.headerBackColour;
}

uint32_t HeaderTextColour(const Options& o) {
  return o.headerTextColour == kUnsetColour ? ContrastingColour(HeaderBackColour(o)) : o.headerTextColour;
}

// The sheet's extension against the format written; -o plays no part with -m.
void CheckSheetName(const char* written, const Options& o, OptionWarnings& warnings) {
  if (o.singleFrames) return;
  const std::string named = FormatNamedBy(FileExtension(written));
  const char* used = FormatName(o.format);
  if (!named.empty() && named != used) {
    Warn(warnings, written,
         ConsoleText(Tr("the name's extension is for %s, but %s is written"), named.c_str(), used));
  }
}

void CheckFormat(const char* written, const Options&, OptionWarnings& warnings) {
  for (const char* known : {"bmp", "png", "webp", "jpg", "jpeg"}) {
    if (EqualNoCase(written, known)) return;
  }
  Warn(warnings, "-f",
       ConsoleText(Tr("\"%s\" is not a format framesheet writes (jpg, png, bmp, webp); JPEG is written"), written));
}

void CheckDeinterlace(const char* written, const Options&, OptionWarnings& warnings) {
  for (const char* known : {"auto", "on", "off"}) {
    if (EqualNoCase(written, known)) return;
  }
  Warn(warnings, "-deint", ConsoleText(Tr("\"%s\" is not auto, on or off; auto is used"), written));
}

void CheckBackColour(const char* written, const Options& o, OptionWarnings& warnings) {
  if (EqualNoCase(written, "tp")) return;
  CheckColour("-fcolbk", written, o.backColour, warnings);
}
