// The option scanner and the settings reader over arbitrary command lines.
#include <cstdint>
#include <string>

#include "app/command_line.h"
#include "app/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A raw line is NUL-terminated text; a NUL inside ends it, as it would on a real system.
  const std::string line(reinterpret_cast<const char*>(data), size);
  CaptureSettings settings;
  ReadSettings(line.c_str(), settings);

  // Questions the settings reader does not ask, on the same line.
  CommandLine commandLine(line.c_str(), '-');
  TextBuffer value;
  commandLine.GetString("x", value, "");
  commandLine.GetInt("", 7);
  commandLine.HasOption("\"");
  return 0;
}
