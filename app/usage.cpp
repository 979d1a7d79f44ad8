#include "app/usage.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "app/console.h"

namespace {

struct UsageLine {
  const char* option;   // the option and its value, as typed
  const char* meaning;  // lines after the first are indented under the first
};

// One row per option; the summary is formed from this table.
constexpr UsageLine kOptions[] = {
    {"-s FILE", "input video (required)"},
    {"-f FORMAT", "picture format: bmp, png, or anything else for jpg (default: jpg)"},
    {"-o FILE", "sheet file name, used as given (default: the input's name with the\n"
                "format's extension, in the -d directory when given)"},
    {"-d DIR", "output directory (default: the input's directory)"},
    {"-m [PREFIX]", "one picture file per frame instead of a sheet, named PREFIX0000.jpg,\n"
                    "PREFIX0001.jpg, ... (default prefix: the input's name without\n"
                    "extension, and _)"},
    {"-w N[*]", "cell width in pixels, or with * in percent of the video width\n(default: 30*)"},
    {"-h N[*]", "cell height in pixels, or with * in percent of the video height\n(default: 30*)"},
    {"-c N", "columns (default: 5)"},
    {"-r N", "rows (default: 3; with -t as many as the interval needs)"},
    {"-a", "keep the video's aspect ratio inside each cell"},
    {"-q N", "JPEG quality, 1 to 100 (default: 85)"},
    {"-p", "progressive JPEG"},
    {"-st TIME", "start (default: 0)"},
    {"-ed TIME", "end, 0 for the end of the video (default: 0)"},
    {"-t TIME", "interval between frames, 0 to spread the cells evenly (default: 0)"},
    {"-time", "draw each frame's position on it as a time stamp"},
    {"-font NAME", "time stamp font (default: ＭＳ Ｐゴシック)"},
    {"-fsize N", "time stamp font size in points (default: 9)"},
    {"-fcol RRGGBB", "time stamp text colour, hexadecimal (default: ffffff, white)"},
    {"-fcolbk RRGGBB", "time stamp background colour, hexadecimal, or tp for none\n(default: 0, black)"},
    {"-j N", "frames decoded ahead by N workers; 1 decodes each frame when its cell\nis reached (default: one a core, at most 16)"},
    {"--help", "show this summary and exit"},
    {"--version", "show the version and exit"},
};

constexpr const char* kHead =
    "usage: framesheet -s FILE [options]\n"
    "Makes a contact sheet of columns x rows frames of a video, or one picture file per frame.\n"
    "\n";

constexpr const char* kTail =
    "\n"
    "TIME is written hours first: h, h:m, h:m:s or h:m:s:ms (10 is ten hours, 0:1:30 ninety\n"
    "seconds). A value may not begin with -. Press the space key to cancel a run.\n"
    "Exit status: 0 finished, 1 failed, 2 settings refused, 3 cancelled, 128+N ended by signal N.\n";

constexpr size_t kOptionColumn = 16;

std::string BuildUsage() {
  std::string text = kHead;
  for (const UsageLine& line : kOptions) {
    std::string left = std::string("  ") + line.option;
    left.resize(std::max(left.size() + 1, kOptionColumn + 2), ' ');
    text += left;
    for (const char* p = line.meaning; *p != '\0'; ++p) {
      text += *p;
      if (*p == '\n') text.append(kOptionColumn + 2, ' ');
    }
    text += '\n';
  }
  text += kTail;
  return text;
}

}  // namespace

const char* UsageText() {
  static const std::string text = BuildUsage();
  return text.c_str();
}

void PrintUsage() { ConsoleWrite(UsageText()); }

void PrintVersion() { ConsolePrint("framesheet %s\n", FRAMESHEET_VERSION); }

bool HandleInfoOption(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      PrintUsage();
      return true;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      PrintVersion();
      return true;
    }
  }
  return false;
}
