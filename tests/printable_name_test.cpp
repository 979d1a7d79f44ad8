#include "imaging/printable_name.h"

#include <gtest/gtest.h>

#include <string>

// Names a file can carry, as they are shown: escapes for what a terminal would act on, the
// rest unchanged.
TEST(PrintableName, EscapesControlsAndBytesThatAreNotText) {
  const struct {
    std::string name;
    std::string utf8;      // shown under the UTF-8 rule
    std::string japanese;  // shown under the Shift-JIS / EUC-JP rule
  } cases[] = {
      {"plain clip.mp4", "plain clip.mp4", "plain clip.mp4"},
      {"esc\x1b]0;PWNED\a\x1b[31m.mp4", "esc\\e]0;PWNED\\a\\e[31m.mp4", "esc\\e]0;PWNED\\a\\e[31m.mp4"},
      {"two\nlines\r.mkv", "two\\nlines\\r.mkv", "two\\nlines\\r.mkv"},
      {"tab\tbs\bff\fvt\v", "tab\\tbs\\bff\\fvt\\v", "tab\\tbs\\bff\\fvt\\v"},
      {std::string("nul\0x", 5), "nul\\x00x", "nul\\x00x"},
      {"\x01\x1f\x7f", "\\x01\\x1f\\x7f", "\\x01\\x1f\\x7f"},
      {"back\\slash", "back\\\\slash", "back\\\\slash"},
      // A lone 0x9B is an 8-bit control sequence introducer on many terminals.
      {"csi\x9b" "31m", "csi\\x9b31m", "csi\x9b" "31m"},
      // U+009B spelled in UTF-8 is the same control.
      {"c1\xc2\x9b", "c1\\xc2\\x9b", "c1\xc2\x9b"},
      {"深い/動画.webm", "深い/動画.webm", "深い/動画.webm"},
      {"emoji \xf0\x9f\x8e\xac", "emoji \xf0\x9f\x8e\xac", "emoji \xf0\x9f\x8e\xac"},
      // Not UTF-8: Latin-1, an overlong slash, a surrogate, a cut sequence at the end.
      {"caf\xe9", "caf\\xe9", "caf\xe9"},
      {"\xc0\xaf", "\\xc0\\xaf", "\xc0\xaf"},
      {"\xed\xa0\x80", "\\xed\\xa0\\x80", "\xed\xa0\x80"},
      {"cut\xe6\xb7", "cut\\xe6\\xb7", "cut\xe6\xb7"},
      // Shift-JIS: the bytes of a character pass under its own rule.
      {"\x93\xae\x89\xe6", "\\x93\\xae\\x89\\xe6", "\x93\xae\x89\xe6"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PrintableName(c.name, NameBytes::Utf8), c.utf8) << c.utf8;
    EXPECT_EQ(PrintableName(c.name, NameBytes::JapaneseMultiByte), c.japanese) << c.utf8;
  }
}
