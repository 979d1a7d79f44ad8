/*
 * Follows failures from TellFailure to the collector that keeps them or, where there is none, to
 * Record, which stands in as the printer and fills g_printed.
 */
#include "imaging/failure_report.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<std::string> g_printed;
// Leaves out the first field, so "line\n" does not show in the expected text.
void Record(const Failure& failure) { g_printed.push_back(failure.subject + "|" + failure.reason); }

}  // namespace

// A failure goes to the innermost collector of its own thread, in order; with none it is
// printed at once.
TEST(FailureReport, CollectorsKeepTheirThreadsFailuresInOrder) {
  SetFailurePrinter(Record);
  g_printed.clear();
  {
    FailureCollector outer;
    TellFailure({{}, "a", "one"});
    {
      FailureCollector inner;
      TellFailure({{}, "b", "two"});
      // The new thread has no collector, so this goes to Record although two are open here; join
      // ends the write before g_printed is used again.
      std::thread([] { TellFailure({{}, "c", "elsewhere"}); }).join();
      const std::vector<Failure> kept = inner.Take();
      ASSERT_EQ(kept.size(), 1u);
      EXPECT_EQ(kept[0].reason, "two");
    }
    TellFailure({{}, "a", "three"});
    const std::vector<Failure> kept = outer.Take();
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].reason, "one");
    EXPECT_EQ(kept[1].reason, "three");
  }
  TellFailure({"line\n", "d", "printed"});
  SetFailurePrinter(nullptr);
  EXPECT_EQ(g_printed, (std::vector<std::string>{"c|elsewhere", "d|printed"}));
}
