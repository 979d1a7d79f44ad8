#include "app/usage.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "app/child_run.h"
#include "app/console.h"
#include "app/options.h"

namespace {

constexpr const char* kSynopsis = N_("usage: framesheet -s VIDEO [options]");
constexpr const char* kSummary = N_("Makes a contact sheet of a video's frames, or one picture file per frame.");

// Paragraphs after the options.
constexpr const char* kNotes[] = {
    N_("TIME is h:m:s:ms hours first (h, h:m, h:m:s; 0:1:30 is ninety seconds), h:m:s.f or m:s.f "
       "(1:30.5), a number with a unit (250ms, 90s, 1.5m, 2h) or a share of the video's length (7%). A "
       "bare number is hours (10 is ten hours, and is warned about). A value may not begin with - "
       "(except - alone). Press the space key to cancel a run."),
    N_("-w or -h alone sets the other side from the picture's aspect ratio (-w 320 on a 4:3 video: "
       "cells of 320 x 240); both, or -a, take each side as given or its default."),
    N_("Exit status: 0 finished, 1 failed, 2 settings refused, 3 cancelled, 128+N ended by signal N."),
};

constexpr size_t kWidth = 79;
constexpr size_t kMeaningColumn = 17;

// The columns a UTF-8 character takes on a terminal, from its first byte and the code point:
// ASCII and half-width katakana one, the other characters of the messages (Japanese) two.
size_t Columns(uint32_t codePoint) {
  if (codePoint < 0x80 || (codePoint >= 0xFF61 && codePoint <= 0xFF9F)) return 1;
  return 2;
}

// One unbreakable piece of a text to wrap: an ASCII word, or one other character with the
// punctuation that may not start or end a line kept on it.
struct Piece {
  std::string text;
  size_t columns = 0;
  bool spaceBefore = false;  // a space stood before it
};

uint32_t DecodeUtf8(const char*& p) {
  const auto lead = static_cast<unsigned char>(*p++);
  if (lead < 0x80) return lead;
  const int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
  uint32_t code = lead & (0x3Fu >> extra);
  for (int k = 0; k < extra && (static_cast<unsigned char>(*p) & 0xC0) == 0x80; ++k) {
    code = code << 6 | (static_cast<unsigned char>(*p++) & 0x3F);
  }
  return code;
}

bool NoBreakBefore(uint32_t c) { return c == 0x3001 || c == 0x3002 || c == 0xFF09 || c == 0x300D || c == 0xFF0C; }
bool NoBreakAfter(uint32_t c) { return c == 0xFF08 || c == 0x300C; }

std::vector<Piece> Pieces(const char* text) {
  std::vector<Piece> pieces;
  bool space = false;
  bool glueNext = false;
  for (const char* p = text; *p != '\0';) {
    if (*p == ' ') {
      space = true;
      ++p;
      continue;
    }
    const char* start = p;
    const uint32_t code = DecodeUtf8(p);
    if (code < 0x80) {
      while (*p != '\0' && *p != ' ' && static_cast<unsigned char>(*p) < 0x80) ++p;
    }
    const std::string part(start, static_cast<size_t>(p - start));
    const size_t columns = code < 0x80 ? part.size() : Columns(code);
    if (!pieces.empty() && !space && (glueNext || (code >= 0x80 && NoBreakBefore(code)))) {
      pieces.back().text += part;
      pieces.back().columns += columns;
    } else {
      pieces.push_back({part, columns, space});
    }
    glueNext = code >= 0x80 && NoBreakAfter(code);
    space = false;
  }
  return pieces;
}

// Greedy wrap of text into lines of at most width columns: between words, and between the
// characters of a text written without spaces (Japanese).
std::vector<std::string> Wrap(const char* text, size_t width) {
  std::vector<std::string> lines(1);
  size_t used = 0;
  for (const Piece& piece : Pieces(text)) {
    const size_t gap = piece.spaceBefore && used > 0 ? 1 : 0;
    if (used > 0 && used + gap + piece.columns > width) {
      lines.emplace_back();
      used = 0;
    } else if (gap != 0) {
      lines.back() += ' ';
      used += 1;
    }
    lines.back() += piece.text;
    used += piece.columns;
  }
  return lines;
}

std::string OptionLabel(const OptionSpec& option) {
  std::string label = std::string("-") + option.name;
  if (option.label[0] != '\0') label += std::string(" ") + option.label;
  return label;
}

void AppendOption(std::string& text, const std::string& label, const char* meaning) {
  std::string left = "  " + label;
  const std::vector<std::string> lines = Wrap(Tr(meaning), kWidth - kMeaningColumn);
  if (left.size() + 1 > kMeaningColumn) {
    text += left + '\n';
    left.clear();
  }
  left.resize(kMeaningColumn, ' ');
  text += left + lines[0] + '\n';
  for (size_t i = 1; i < lines.size(); ++i) text += std::string(kMeaningColumn, ' ') + lines[i] + '\n';
}

// The summary in the language in force; the option labels (VIDEO, N, ...) stay as they are.
std::string BuildUsage() {
  std::string text = std::string(Tr(kSynopsis)) + '\n';
  for (const std::string& line : Wrap(Tr(kSummary), kWidth)) text += line + '\n';
  for (const bool common : {true, false}) {
    text += '\n';
    text += common ? Tr("Common options:") : Tr("Other options:");
    text += '\n';
    for (const OptionSpec& option : OptionTable()) {
      if (option.common == common) AppendOption(text, OptionLabel(option), option.meaning);
    }
    if (common) {
      AppendOption(text, "--help", N_("show this summary and exit"));
      AppendOption(text, "--version", N_("show the version and exit"));
    }
  }
  for (const char* note : kNotes) {
    text += '\n';
    for (const std::string& line : Wrap(Tr(note), kWidth)) text += line + '\n';
  }
  return text;
}

// Levenshtein distance of two short names.
size_t Distance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

bool IsWordOf(const std::string& word, const char* words) {
  const char* p = words;
  while (*p != '\0') {
    const char* end = std::strchr(p, ' ');
    const size_t n = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
    if (word.size() == n && word.compare(0, n, p, n) == 0) return true;
    if (end == nullptr) break;
    p = end + 1;
  }
  return false;
}

std::string Lower(std::string text) {
  for (char& c : text) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return text;
}

}  // namespace

const char* UsageText() {
  // One text a language, made when first asked for in it.
  static std::string texts[2];
  std::string& text = texts[JapaneseMessages() ? 1 : 0];
  if (text.empty()) text = BuildUsage();
  return text.c_str();
}

void PrintUsage() { ConsoleWrite(UsageText()); }

void PrintVersion(bool sandbox) {
  ConsolePrint("framesheet %s\n", FRAMESHEET_VERSION);
  ConsolePrint("%s\n", SandboxLine(sandbox).c_str());
}

bool IsKnownOption(const char* name) {
  for (const OptionSpec& option : OptionTable()) {
    if (std::strcmp(option.name, name) == 0) return true;
  }
  return false;
}

std::string NearestOption(const char* name) {
  std::string word = name;
  while (!word.empty() && word[0] == '-') word.erase(0, 1);
  const std::string lower = Lower(word);
  if (lower != word && IsKnownOption(lower.c_str())) return lower;
  for (const OptionSpec& option : OptionTable()) {
    if (IsWordOf(lower, option.aliases)) return option.name;
  }
  // A number run into its option (-c4) means the option.
  size_t letters = 0;
  while (letters < word.size() && !(word[letters] >= '0' && word[letters] <= '9')) ++letters;
  if (letters > 0 && letters < word.size() && IsKnownOption(word.substr(0, letters).c_str())) {
    return word.substr(0, letters);
  }
  std::string best;
  size_t bestDistance = 0;
  for (const OptionSpec& option : OptionTable()) {
    const std::string candidate = option.name;
    const size_t d = Distance(lower, candidate);
    // One slip in a short name, two in a longer one; never a guess that replaces most letters.
    const size_t allowed = candidate.size() <= 2 ? 1 : 2;
    if (d <= allowed && d < std::max(candidate.size(), lower.size()) && (best.empty() || d < bestDistance)) {
      best = candidate;
      bestDistance = d;
    }
  }
  return best;
}

bool HandleInfoOption(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      PrintUsage();
      return true;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      bool sandbox = true;
      for (int k = 1; k < argc; ++k) sandbox = sandbox && std::strcmp(argv[k], "--no-sandbox") != 0;
      PrintVersion(sandbox);
      return true;
    }
  }
  return false;
}
