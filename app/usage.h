// The usage summary of --help and the version line of --version.
#pragma once

// The summary: every option with its meaning and default. UTF-8.
const char* UsageText();
void PrintUsage();
void PrintVersion();

// Looks at the arguments for --help or --version before anything else reads them; the first of
// them wins. Returns true, having printed, when one was found.
bool HandleInfoOption(int argc, char** argv);
