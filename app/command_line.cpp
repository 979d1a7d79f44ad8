/*
 * Joins split arguments into one raw line and looks options up in it by position; no parsed table
 * is kept between questions. GetString, GetInt and HasOption all rest on FindOption, which also
 * notes every name it is asked for. WasAskedFor reads those notes, so its answer is complete only
 * after the reader has put all its questions.
 */
#include "app/command_line.h"

#include <cstring>

CommandLine::CommandLine(const char* rawLine, char optionChar) : optionChar_(optionChar) {
  text_.Assign(rawLine);
}

bool CommandLine::WasAskedFor(const char* name) const {
  for (const std::string& asked : asked_) {
    if (asked == name) return true;
  }
  return false;
}

bool CommandLine::FindOption(const char* name, TextBuffer* value) const {
  if (!WasAskedFor(name)) asked_.emplace_back(name);
  const size_t nameLength = std::strlen(name);
  const char* line = text_.c_str();
  int32_t p = 0;
  for (;;) {
    if (line[p] == '\0') return false;
    while (line[p] == ' ') ++p;
    // A quoted stretch is stepped over whole, so a dash inside a quoted path or another option's
    // quoted value does not start an option.
    if (line[p] == '"') {
      const int32_t close = text_.Find(p + 1, '"');
      if (close < 0) return false;
      p = close + 1;
    }
    if (line[p] != optionChar_) {
      p = text_.Find(p, ' ');
      if (p < 0) return false;
      continue;
    }
    // An option token: its name runs to the next space or to the end of the line.
    const int32_t b = text_.Find(p + 1, ' ');
    // For "-ab 5" with p at 0, b is 3 and the name length 3 - 0 - 1 = 2. Comparing lengths first
    // keeps "a" from matching "-ab".
    const size_t candidateLength = b < 0 ? std::strlen(line + p + 1) : static_cast<size_t>(b - p - 1);
    if (candidateLength != nameLength || std::memcmp(line + p + 1, name, nameLength) != 0) {
      if (b < 0) return false;
      p = b + 1;
      continue;
    }
    if (value == nullptr) return true;
    if (b < 0) return false;
    p = b + 1;
    while (line[p] == ' ') ++p;
    // A value opening with the option character is the next option, except a lone one, which
    // names no option and stands for standard output or input.
    if (line[p] == optionChar_ && line[p + 1] != ' ' && line[p + 1] != '\0') return false;
    char delimiter = ' ';
    if (line[p] == '"') {
      ++p;
      delimiter = '"';
    }
    const int32_t end = text_.Find(p, delimiter);
    text_.Substring(*value, p, end < 0 ? -1 : end - p);
    return true;
  }
}

void CommandLine::GetString(const char* name, TextBuffer& value, const char* defaultText) const {
  if (!FindOption(name, &value)) value.Assign(defaultText);
}

int32_t CommandLine::GetInt(const char* name, int32_t defaultValue) const {
  TextBuffer value;
  if (!FindOption(name, &value)) return defaultValue;
  return value.ToInt();
}

void BuildRawCommandLine(int argc, char** argv, TextBuffer& line) {
  line.Assign("");
  for (int i = 0; i < argc; ++i) {
    const char* argument = argv[i];
    if (i > 0) line.AppendChar(' ');
    // An empty argument needs its quotes: bare, it would leave only spaces, which FindOption
    // skips, and the next argument would become the value.
    const bool quoted = argument[0] == '\0' || std::strchr(argument, ' ') != nullptr;
    if (quoted) line.AppendChar('"');
    line.Append(argument);
    if (quoted) line.AppendChar('"');
  }
}
