// The option walk and the settings reader over arbitrary arguments.
#include <cstdint>
#include <string>
#include <vector>

#include "app/options.h"
#include "app/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The arguments are the input's NUL-separated pieces, as the system hands them over.
  std::vector<std::string> words = {"framesheet"};
  words.emplace_back();
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\0') {
      words.emplace_back();
    } else {
      words.back().push_back(static_cast<char>(data[i]));
    }
  }
  std::vector<const char*> argv;
  for (const std::string& word : words) argv.push_back(word.c_str());
  CaptureSettings settings;
  ReadSettings(ParseOptions(static_cast<int>(argv.size()), argv.data()), settings);
  return 0;
}
