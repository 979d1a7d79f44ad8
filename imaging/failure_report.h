// How a failure travels upward: as a value, told once where it happens and printed once by the
// code that started the work, which for a batch makes it the reason on the video's line instead.
#pragma once

#include <string>
#include <vector>

struct Failure {
  // A line for standard output: in Japanese locales the classic transcript's line for some
  // failures; usually empty.
  std::string transcript;
  // The path or option concerned, as given (it is shown escaped); empty when the failure is the
  // program's own.
  std::string subject;
  // The reason, one line without its newline, in the console's encoding; empty when only the
  // transcript line is told.
  std::string reason;
};

// While one lives on a thread, the failures told on that thread are kept in it, in order, for
// the code that started the work.
class FailureCollector {
 public:
  FailureCollector();
  ~FailureCollector();
  FailureCollector(const FailureCollector&) = delete;
  FailureCollector& operator=(const FailureCollector&) = delete;

  void Keep(Failure failure) { failures_.push_back(std::move(failure)); }
  std::vector<Failure> Take() { return std::move(failures_); }

 private:
  FailureCollector* previous_;
  std::vector<Failure> failures_;
};

// Hands the failure to the calling thread's collector; without one it is printed at once.
void TellFailure(Failure failure);

// Prints a failure: the program sets the console's way; until then "framesheet: SUBJECT:
// reason" goes to standard error and a transcript line is dropped.
using FailurePrinter = void (*)(const Failure& failure);
void SetFailurePrinter(FailurePrinter printer);
void PrintFailure(const Failure& failure);
