// Failures as the console tells them.
#pragma once

#include "imaging/failure_report.h"

// The console's printer of failures: the transcript line on the console (standard output, or
// standard error when the picture goes to standard output) and "framesheet: SUBJECT: reason" on
// standard error, each when it is there. Set as the failure printer by SelectConsoleFailures.
void PrintConsoleFailure(const Failure& failure);
inline void SelectConsoleFailures() { SetFailurePrinter(PrintConsoleFailure); }
