// How option values are written and read: times, colours, counts, and the picture format an
// extension names. Pure text arithmetic, no I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/options.h"
#include "app/text_buffer.h"

// A time in milliseconds written the way the options take it: h:mm:ss:mmm.
std::string TimeText(int64_t ms);

// Milliseconds of a time written hours first: h, h:m, h:m:s or h:m:s:ms. Each field is read by
// the atoi rules; an empty field ends the reading. The text is split in place. The sum wraps
// modulo 2^32.
int32_t ParseTime(TextBuffer& text);
int32_t ParseTime(const char* text);

// How a time value was written.
enum class TimeForm {
  Clock,      // h:m, h:m:s or h:m:s:ms, whole fields; or m:s.f or h:m:s.f, seconds with a fraction
  Bare,       // a number alone (10, 1.5): hours, the clock form's first field
  WithUnit,   // a number with a unit: 250ms, 90s, 1.5m (or 1.5min), 2h
  Share,      // a share of the video's length: 7%, 12.5%
  NotATime,   // anything else, read by the clock form's rules
};

// A time as -st, -ed and -t take it: milliseconds, or for a share of the video's length its
// millionths (7% is 70000), with ms 0. Milliseconds wrap modulo 2^32 as the clock form's do; a
// fraction finer than a millisecond (a millionth for a share) is dropped. A share is at most
// 1000%.
struct TimeValue {
  int32_t ms = 0;
  int32_t share = -1;  // -1: not a share
  TimeForm form = TimeForm::NotATime;
};
TimeValue ReadTime(const char* text);

// A share, in millionths, of a length in media time units, rounded down.
int64_t ShareOf(int64_t length, int32_t millionths);

// A colour written as hexadecimal RRGGBB, read the way the %x scan conversion reads a number:
// leading white space, an optional sign, an optional 0x, hexadecimal digits. Bits above the low
// 24 are dropped. A text that does not begin with a hexadecimal number gives black (0).
uint32_t ReadHexColour(const char* text);

// Whole-text checks of what a value was meant to be; the readers themselves take the lead of a
// text and ignore the rest, so these tell the user when that differs from what was written.
// An optional sign and digits; with percent, an optional '*' after them.
bool IsWholeNumber(const char* text, bool percent);
// h, h:m, h:m:s or h:m:s:ms, every field digits.
bool IsWholeTime(const char* text);
bool StartsWithHexNumber(const char* text);
bool IsWholeHexColour(const char* text);

// A stored colour written back as RRGGBB.
std::string ColourText(uint32_t colour);

// The formats the program writes, in the order they are offered; each is named for -f by its
// extension.
inline constexpr OutputFormat kWrittenFormats[] = {OutputFormat::Jpeg, OutputFormat::Png, OutputFormat::Bmp,
                                                   OutputFormat::Webp};

// "bmp", "jpg", "png" or "webp".
const char* ExtensionOf(OutputFormat format);
// "BMP", "JPEG" or "PNG".
const char* FormatName(OutputFormat format);
// The extension of the file name of path, lower case; empty when it has none.
std::string FileExtension(const char* path);
// The picture format an extension names, in capitals; empty for an extension of no known
// picture format.
std::string FormatNamedBy(const std::string& extension);
// The format written that an extension names (jpg, jpeg, png, bmp, ...); none when the program
// writes no such format.
std::optional<OutputFormat> WrittenFormatNamedBy(const std::string& extension);
