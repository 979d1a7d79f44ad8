// Answers "is this option present, and what is its value" by scanning the raw command line from
// its start for every question.
//
// Tokens are separated by single spaces alone. A token opening with the option character names an
// option; its value is the next token, which may be enclosed in double quotes to hold spaces. A
// value that begins with the option character is the next option instead, so the option has no
// value; the option character alone is a value. The first occurrence of a name decides, and an unmatched double quote between tokens
// hides the rest of the line.
#pragma once

#include <string>
#include <vector>

#include "app/text_buffer.h"

class CommandLine {
 public:
  CommandLine(const char* rawLine, char optionChar);
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;

  // True when the option is present and, with a destination, has a value, which then is stored
  // there (it may be empty). The destination is written only when the result is true.
  bool FindOption(const char* name, TextBuffer* value) const;
  // True when the option token is present, with or without a value.
  bool HasOption(const char* name) const { return FindOption(name, nullptr); }
  // The value, or the default when the option has none.
  void GetString(const char* name, TextBuffer& value, const char* defaultText) const;
  // The value read by the atoi rules (an empty value or a non-number gives 0), or the default
  // when the option has none.
  int32_t GetInt(const char* name, int32_t defaultValue) const;

  // True when some question so far named this option: an option the reader never asks about is
  // one the program does not know.
  bool WasAskedFor(const char* name) const;

 private:
  TextBuffer text_;
  char optionChar_;
  mutable std::vector<std::string> asked_;
};

// Forms the raw line from arguments already split: the program path, then every argument, joined
// by single spaces; an argument that contains a space, or is empty, is enclosed in double quotes.
void BuildRawCommandLine(int argc, char** argv, TextBuffer& line);
