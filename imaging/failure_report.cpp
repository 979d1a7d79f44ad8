/*
 * Routes a failure to the innermost collector of the calling thread, or to the printer if there is
 * none. Collectors link through previous_, so they must be destroyed in reverse order on the
 * thread that made them.
 */
#include "imaging/failure_report.h"

#include <atomic>

#include "imaging/error_report.h"
#include "imaging/printable_name.h"

namespace {

thread_local FailureCollector* t_collector = nullptr;

void PrintPlainly(const Failure& failure) {
  if (failure.reason.empty()) return;
  if (failure.subject.empty()) {
    ErrorPrint("framesheet: %s\n", failure.reason.c_str());
  } else {
    ErrorPrint("framesheet: %s: %s\n", PrintableName(failure.subject).c_str(), failure.reason.c_str());
  }
}

std::atomic<FailurePrinter> g_printer{PrintPlainly};

}  // namespace

FailureCollector::FailureCollector() : previous_(t_collector) { t_collector = this; }
FailureCollector::~FailureCollector() { t_collector = previous_; }

void TellFailure(Failure failure) {
  if (FailureCollector* collector = t_collector) {
    collector->Keep(std::move(failure));
    return;
  }
  PrintFailure(failure);
}

// Null restores PrintPlainly, so g_printer never holds null and PrintFailure can call it
// unchecked.
void SetFailurePrinter(FailurePrinter printer) { g_printer.store(printer != nullptr ? printer : PrintPlainly); }

void PrintFailure(const Failure& failure) { g_printer.load()(failure); }
