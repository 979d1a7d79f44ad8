// The time and colour readers over arbitrary text.
#include <cstdint>
#include <string>

#include "app/settings.h"
#include "app/text_buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The copy supplies the terminating NUL that c_str() promises; the readers below see the text up
  // to the input's first NUL.
  const std::string text(reinterpret_cast<const char*>(data), size);
  TextBuffer time;
  time.Assign(text.c_str());
  ParseTime(time);
  ReadTime(text.c_str());
  ReadHexColour(text.c_str());
  TextBuffer number;
  number.Assign(text.c_str());
  number.ToInt();
  return 0;
}
