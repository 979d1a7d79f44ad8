/*
 * Pins down the behaviour of a growable, nul-terminated byte string: its capacity steps, edge
 * reads, searches, number parsing and path editing. Most tests run a table of inputs through a
 * fresh buffer and compare the text or number that comes out. The character stepping rule is state
 * shared outside the buffers, so tests that depend on Shift-JIS set it through a scope object that
 * restores it. Text with embedded zero bytes is read back byte by byte, because a C string
 * comparison would stop at the first one.
 */
#include "app/text_buffer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Runs a test body under one stepping rule and puts the default back.
class SteppingScope {
 public:
  // The old rule is read in the initializer, before the body replaces it; the other order would
  // save the new rule and restore nothing.
  explicit SteppingScope(CharacterStepping stepping) : saved_(GetCharacterStepping()) { SetCharacterStepping(stepping); }
  // Runs on an early return too, so a failed assertion can't leak the rule into later tests.
  ~SteppingScope() { SetCharacterStepping(saved_); }

 private:
  CharacterStepping saved_;
};

// Reads through CharAt, so it goes past embedded zeros and may run beyond the text, where the
// terminator reads as '\0'.
std::string Bytes(const TextBuffer& t, int32_t n) {
  std::string out;
  for (int32_t i = 0; i < n; ++i) out.push_back(t.CharAt(i));
  return out;
}

}  // namespace

// Hints up to 511 round up to 63, 127, 255 or 511, while larger ones are taken exactly: 64 gives
// 127, but 512 stays 512. Negative hints get the smallest block.
TEST(TextBuffer, ConstructionClasses) {
  EXPECT_EQ(TextBuffer().capacity(), 63);
  EXPECT_TRUE(TextBuffer().IsEmpty());
  const struct {
    int32_t hint, capacity;
  } cases[] = {{-5, 63}, {0, 63}, {63, 63}, {64, 127}, {127, 127}, {128, 255}, {511, 511}, {512, 512}, {1000, 1000}};
  for (const auto& c : cases) {
    TextBuffer t(c.hint);
    EXPECT_EQ(t.capacity(), c.capacity) << "hint " << c.hint;
    EXPECT_EQ(t.Length(), 0);
    // The index equal to the capacity is the terminator's slot, one beyond the last usable
    // character.
    EXPECT_EQ(t.CharAt(t.capacity()), '\0');
  }
}

// Reserve goes on rounding up to 2047, further than the constructor does: 1000 becomes 1023 here
// but stays 1000 there. From 2048 on the request is exact.
TEST(TextBuffer, ReserveGrowthClassesKeepText) {
  const struct {
    int32_t wanted, capacity;
  } cases[] = {{63, 63}, {64, 127}, {200, 255}, {500, 511}, {1000, 1023}, {1024, 2047}, {2047, 2047}, {2048, 2048}, {5000, 5000}};
  for (const auto& c : cases) {
    TextBuffer t;
    t.Assign("kept");
    EXPECT_TRUE(t.Reserve(c.wanted));
    EXPECT_EQ(t.capacity(), c.capacity) << "wanted " << c.wanted;
    EXPECT_STREQ(t.c_str(), "kept");
  }
  TextBuffer t(1000);
  t.Reserve(10);  // never shrinks
  EXPECT_EQ(t.capacity(), 1000);
}

TEST(TextBuffer, AppendGrowsAtCapacityAndAfterRelease) {
  TextBuffer t;
  t.Assign(std::string(63, 'a').c_str());
  EXPECT_EQ(t.capacity(), 63);
  // 63 characters fill the block exactly, so the 64th forces the next step.
  t.AppendChar('b');
  EXPECT_EQ(t.capacity(), 127);
  EXPECT_EQ(std::string(t.c_str()), std::string(63, 'a') + "b");
  // 64 + 200 = 264 characters, which skips the 255 step and lands on 511.
  t.Append(std::string(200, 'c').c_str());
  EXPECT_EQ(t.Length(), 264);
  EXPECT_EQ(t.capacity(), 511);

  // A released buffer has no capacity but must still read as an empty string and grow again from
  // the smallest step.
  t.Release();
  EXPECT_EQ(t.capacity(), 0);
  EXPECT_TRUE(t.IsEmpty());
  EXPECT_STREQ(t.c_str(), "");
  EXPECT_EQ(t.CharAt(0), '\0');
  EXPECT_EQ(t.FindLast('a'), -1);
  t.Append("back");
  EXPECT_STREQ(t.c_str(), "back");
  EXPECT_EQ(t.capacity(), 63);
}

TEST(TextBuffer, AppendOfItsOwnTextAcrossGrowth) {
  TextBuffer t;
  t.Assign(std::string(40, 'x').c_str());
  t.Append(t.c_str());  // the block is replaced while the source is the old block
  EXPECT_EQ(std::string(t.c_str()), std::string(80, 'x'));
  // The source lies inside the buffer being assigned; 80 - 70 leaves 10 characters.
  t.Assign(t.c_str() + 70);
  EXPECT_EQ(std::string(t.c_str()), std::string(10, 'x'));
}

TEST(TextBuffer, CharAtOutsideBlockIsZero) {
  TextBuffer t;
  t.Assign("abc");
  EXPECT_EQ(t.CharAt(-1), '\0');
  EXPECT_EQ(t.CharAt(0), 'a');
  EXPECT_EQ(t.CharAt(t.capacity() + 1), '\0');
  EXPECT_EQ(t.CharAt(INT32_MIN), '\0');
}

// A count of -1 means up to the end, a count that is too large is cut at the end, and a position
// equal to the length gives an empty result.
TEST(TextBuffer, Substring) {
  TextBuffer t;
  t.Assign("clip.avi");
  const struct {
    int32_t position, count;
    const char* expected;
  } cases[] = {{0, -1, "clip.avi"}, {5, -1, "avi"}, {5, 100, "avi"}, {0, 4, "clip"}, {2, 0, ""}, {8, -1, ""}};
  for (const auto& c : cases) {
    TextBuffer d;
    // Old text in the destination shows that empty results really overwrite it.
    d.Assign("old");
    t.Substring(d, c.position, c.count);
    EXPECT_STREQ(d.c_str(), c.expected) << c.position << "," << c.count;
  }
}

TEST(TextBuffer, CompareAndCompareNoCase) {
  TextBuffer t;
  t.Assign("Png");
  EXPECT_NE(t.Compare("png"), 0);
  EXPECT_EQ(t.Compare("Png"), 0);
  EXPECT_EQ(t.CompareNoCase("PNG"), 0);
  EXPECT_NE(t.CompareNoCase("pn"), 0);
  EXPECT_NE(t.CompareNoCase("pngs"), 0);
}

// Parsing skips leading blanks, takes one sign and stops at the first non-digit, so "- 5" gives 0.
// 4294967297 is 2^32 + 1 and wraps to 1.
TEST(TextBuffer, ToIntFollowsAtoiAndWraps) {
  const struct {
    const char* text;
    int32_t value;
  } cases[] = {{"42", 42},
               {"  \t-17x", -17},
               {"+8", 8},
               {"x5", 0},
               {"", 0},
               {"- 5", 0},
               {"2147483647", INT32_MAX},
               {"-2147483648", INT32_MIN},
               {"2147483648", INT32_MIN},            // wraps modulo 2^32
               {"4294967297", 1},
               {"99999999999999999999", 1661992959}};  // 10^20 - 1 modulo 2^32
  for (const auto& c : cases) {
    TextBuffer t;
    t.Assign(c.text);
    EXPECT_EQ(t.ToInt(), c.value) << c.text;
  }
}

TEST(TextBuffer, ReplaceColonByNulSplitsFields) {
  TextBuffer t;
  t.Assign("1:2:3:");
  t.ReplaceChar(':', '\0');
  // The literal is split because "\02" would be read as one octal escape; the explicit length
  // keeps the zeros.
  EXPECT_EQ(Bytes(t, 7), std::string("1\0" "2\0" "3\0\0", 7));
}

TEST(TextBuffer, PathOperations) {
  const struct {
    const char* path;
    const char* fileName;
    const char* directory;
    const char* baseName;
    const char* withJpg;
  } cases[] = {
      {"C:\\v\\clip.avi", "clip.avi", "C:\\v", "clip", "C:\\v\\clip.jpg"},
      {"v/clip.avi", "clip.avi", "v", "clip", "v/clip.jpg"},
      {"clip.avi", "clip.avi", "", "clip", "clip.jpg"},
      {"a\\b/c", "b/c", "a", "b/c", "a\\b/c"},  // '\' wins over '/'
      {"C:\\v\\clip.x.avi", "clip.x.avi", "C:\\v", "clip.x", "C:\\v\\clip.x.jpg"},
      {"clip", "clip", "", "clip", "clip"},
      {"C:\\my.dir\\clip", "clip", "C:\\my.dir", "clip", "C:\\my.jpg"},
      {"/home/u/my.dir/clip", "clip", "/home/u/my.dir", "clip", "/home/u/my.jpg"},
      {"\\clip.avi", "clip.avi", "", "clip", "\\clip.jpg"},
      {".avi", ".avi", "", "", ".jpg"},
  };
  for (const auto& c : cases) {
    TextBuffer path;
    path.Assign(c.path);
    TextBuffer out;
    path.FileName(out);
    EXPECT_STREQ(out.c_str(), c.fileName) << c.path;
    path.BaseName(out);
    EXPECT_STREQ(out.c_str(), c.baseName) << c.path;
    TextBuffer dir;
    // Directory cuts its buffer in place, so it works on a copy and leaves the path whole for
    // ReplaceExtension, which also edits in place and therefore comes last.
    dir.Assign(c.path);
    dir.Directory();
    EXPECT_STREQ(dir.c_str(), c.directory) << c.path;
    path.ReplaceExtension("jpg");
    EXPECT_STREQ(path.c_str(), c.withJpg) << c.path;
  }
}

TEST(TextBuffer, ShiftJisTrailByteIsNotASeparator) {
  // 0x95 0x5C is one double-byte character whose trail byte equals '\'.
  const char path[] = "C:\\\x95\x5C\\clip.avi";
  {
    const SteppingScope scope(CharacterStepping::ShiftJis);
    TextBuffer t;
    t.Assign(path);
    EXPECT_EQ(t.Find(0, '\\'), 2);
    EXPECT_EQ(t.Find(3, '\\'), 5);  // not the trail byte at 4
    EXPECT_EQ(t.FindLast('\\'), 5);
    TextBuffer name;
    t.FileName(name);
    EXPECT_STREQ(name.c_str(), "clip.avi");
    t.Directory();
    EXPECT_STREQ(t.c_str(), "C:\\\x95\x5C");

    // A directory that ends in such a character: the trail byte is not where it is cut.
    TextBuffer d;
    // With byte stepping, 0x5C would count as a separator and leave the lone lead byte.
    d.Assign("\x95\x5C.avi");
    d.Directory();
    EXPECT_STREQ(d.c_str(), "");
    TextBuffer colon;
    colon.Assign("\x81:1:");  // a lead byte takes the ':' after it
    colon.ReplaceChar(':', '\0');
    // Only the ':' at index 3 becomes zero; the one at index 1 belongs to the double-byte
    // character.
    EXPECT_EQ(Bytes(colon, 5), std::string("\x81:1\0\0", 5));
  }
  {
    // The same bytes under byte stepping: the trail byte at 4 now matches as a separator.
    const SteppingScope scope(CharacterStepping::Bytes);
    TextBuffer t;
    t.Assign(path);
    EXPECT_EQ(t.Find(3, '\\'), 4);
    EXPECT_EQ(t.FindLast('\\'), 5);
  }
}

TEST(TextBuffer, ShiftJisLeadByteAtEndStopsAtTerminator) {
  const SteppingScope scope(CharacterStepping::ShiftJis);
  TextBuffer t;
  // A lead byte with nothing after it: stepping two bytes would jump over the terminator and
  // search beyond the text.
  t.Assign("ab\x81");
  EXPECT_EQ(t.Find(0, 'x'), -1);
  EXPECT_EQ(t.FindLast('b'), 1);
  EXPECT_EQ(t.Find(10, 'a'), -1);  // beyond the text
}

// Names match regardless of case, and unlisted or empty ones fall back to bytes. In UTF-8 and
// EUC-JP the later bytes of a character have the high bit set, so they can't equal '\' or ':'.
TEST(TextBuffer, SteppingForCodeset) {
  for (const char* name : {"SHIFT_JIS", "SJIS", "CP932", "WINDOWS-31J", "shift_jis"}) {
    EXPECT_EQ(SteppingForCodeset(name), CharacterStepping::ShiftJis) << name;
  }
  for (const char* name : {"UTF-8", "ANSI_X3.4-1968", "EUC-JP", "ISO-8859-1", ""}) {
    EXPECT_EQ(SteppingForCodeset(name), CharacterStepping::Bytes) << name;
  }
}
