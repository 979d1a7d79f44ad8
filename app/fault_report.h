// A fault that ends the process from within while one video is read: an assertion of a
// decoding library that aborts, or a bad memory access. One line on standard error names the
// file and the signal, the temporary file of a picture being written is removed, the terminal
// gets its mode back, and the run ends with status 1 (failed), as any other failure does.
#pragma once

// Installs the handlers for SIGABRT, SIGSEGV, SIGBUS, SIGFPE and SIGILL, with printableName
// (the input as it is shown) in the line. Called once, before the video is opened.
void ReportFaultsWhileReading(const char* printableName);
