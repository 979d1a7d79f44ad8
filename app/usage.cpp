#include "app/usage.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/child_run.h"
#include "app/console.h"
#include "app/options.h"

namespace {

constexpr const char* kSynopsis = "framesheet -s VIDEO [options]";
constexpr const char* kSummary =
    "Makes a contact sheet of a video's frames, or one picture file per frame.";

// Paragraphs after the options, shared by --help and the manual page.
constexpr const char* kNotes[] = {
    "TIME is h:m:s:ms hours first (h, h:m, h:m:s; 0:1:30 is ninety seconds), h:m:s.f or m:s.f "
    "(1:30.5), a number with a unit (250ms, 90s, 1.5m, 2h) or a share of the video's length (7%). A "
    "bare number is hours (10 is ten hours, and is warned about). A value may not begin with - "
    "(except - alone). Press the space key to cancel a run.",
    "-w or -h alone sets the other side from the picture's aspect ratio (-w 320 on a 4:3 video: "
    "cells of 320 x 240); both, or -a, take each side as given or its default.",
    "Exit status: 0 finished, 1 failed, 2 settings refused, 3 cancelled, 128+N ended by signal N.",
};

constexpr size_t kWidth = 79;
constexpr size_t kMeaningColumn = 17;

// Greedy word wrap of text into lines of at most width bytes.
std::vector<std::string> Wrap(const char* text, size_t width) {
  std::vector<std::string> lines(1);
  const char* p = text;
  while (*p != '\0') {
    while (*p == ' ') ++p;
    const char* end = p;
    while (*end != '\0' && *end != ' ') ++end;
    const std::string word(p, static_cast<size_t>(end - p));
    if (word.empty()) break;
    std::string& line = lines.back();
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      lines.push_back(word);
    } else {
      if (!line.empty()) line += ' ';
      line += word;
    }
    p = end;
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
  const std::vector<std::string> lines = Wrap(meaning, kWidth - kMeaningColumn);
  if (left.size() + 1 > kMeaningColumn) {
    text += left + '\n';
    left.clear();
  }
  left.resize(kMeaningColumn, ' ');
  text += left + lines[0] + '\n';
  for (size_t i = 1; i < lines.size(); ++i) text += std::string(kMeaningColumn, ' ') + lines[i] + '\n';
}

std::string BuildUsage() {
  std::string text = std::string("usage: ") + kSynopsis + '\n';
  for (const std::string& line : Wrap(kSummary, kWidth)) text += line + '\n';
  for (const bool common : {true, false}) {
    text += common ? "\nCommon options:\n" : "\nOther options:\n";
    for (const OptionSpec& option : OptionTable()) {
      if (option.common == common) AppendOption(text, OptionLabel(option), option.meaning);
    }
    if (common) {
      AppendOption(text, "--help", "show this summary and exit");
      AppendOption(text, "--version", "show the version and exit");
    }
  }
  for (const char* note : kNotes) {
    text += '\n';
    for (const std::string& line : Wrap(note, kWidth)) text += line + '\n';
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
  static const std::string text = BuildUsage();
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
