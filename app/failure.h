// A failure told upward as a value, printed once where the run decides its exit status, so that
// nothing below prints and a batch takes the reason for its own line as it is.
#pragma once

#include <string>

struct Failure {
  // A line for standard output: in Japanese locales the classic transcript's line for some
  // failures; usually empty.
  std::string transcript;
  // The path or option concerned; empty when the failure is the program's own.
  std::string subject;
  // The reason, one line without its newline; empty when only the transcript line is told.
  std::string reason;
};

// Prints the transcript line on the console and "framesheet: SUBJECT: reason" on standard error
// (each when it is there). Texts are in the console's encoding already.
void PrintFailure(const Failure& failure);
