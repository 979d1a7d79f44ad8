// The shell completions, written from the option table: after an option that takes a value only
// what fits that value is offered (file or folder names, the formats, the modes, the font faces,
// nothing for a number or a time), option names where a word begins with -, file names
// elsewhere. Names with spaces or quotes stay one word.
#pragma once

#include <string>

// For bash: sourced from share/bash-completion/completions/framesheet.
std::string BashCompletionText();
// For zsh: the _framesheet function file, found on $fpath (share/zsh/vendor-completions).
std::string ZshCompletionText();
