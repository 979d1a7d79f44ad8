/*
 * Passes a failure's non-empty texts to the console's reporters, transcript first.
 */
#include "app/failure.h"

#include "app/console.h"

void PrintConsoleFailure(const Failure& failure) {
  if (!failure.transcript.empty()) ConsoleFailure("%s", failure.transcript.c_str());
  // Without a reason, a subject alone prints nothing.
  if (failure.reason.empty()) return;
  if (failure.subject.empty()) {
    ReportProgramProblem("%s", failure.reason.c_str());
  } else {
    ReportProblem(failure.subject.c_str(), "%s", failure.reason.c_str());
  }
}
