// The usage summary of --help and the version line of --version, written from the option table,
// and the look-ups of option names (app/manual_page.h and app/completion.h write the manual page
// and the completions from the same table).
#pragma once

#include <string>

// The summary: the synopsis and the common options first, then every other option with its
// meaning and default. ASCII, at most 80 columns.
const char* UsageText();
void PrintUsage();
void PrintVersion(bool sandbox);

// True when name (without the leading -) is an option the program reads.
bool IsKnownOption(const char* name);
// The known option nearest to an unknown name, for a "did you mean" hint; empty when none is
// near enough. A long name (--columns) finds the option it stands for (c).
std::string NearestOption(const char* name);

// Looks at the arguments for --help or --version before anything else reads them; the first of
// them wins. Returns true, having printed, when one was found.
bool HandleInfoOption(int argc, char** argv);
