#include "app/machine_memory.h"

#include <gtest/gtest.h>

TEST(MachineMemory, ReadsTheKernelsFigures) {
  EXPECT_EQ(ParseMemAvailable("MemTotal:       24678064 kB\nMemFree:  1 kB\nMemAvailable:   21117936 kB\n"),
            uint64_t{21117936} * 1024);
  EXPECT_EQ(ParseMemAvailable("MemTotal: 5 kB\n"), 0u);  // kernels before 3.14
  EXPECT_EQ(ParseMemAvailable("XMemAvailable: 5 kB\n"), 0u);

  const struct {
    const char* text;
    const char* path;
    bool v2;
  } groups[] = {
      {"0::/user.slice/session-2.scope\n", "/user.slice/session-2.scope", true},
      {"12:cpu,cpuacct:/a\n4:memory:/process_api/497e\n1:name=systemd:/\n", "/process_api/497e", false},
      {"4:memory:/v1\n0::/\n", "/v1", false},  // hybrid: memory still in a v1 hierarchy
      {"3:cpuset:/\n", "", false},
      {"", "", false},
  };
  for (const auto& g : groups) {
    bool v2 = !g.v2;
    EXPECT_EQ(ParseCgroupPath(g.text, v2), g.path) << g.text;
    EXPECT_EQ(v2, g.v2) << g.text;
  }
  EXPECT_EQ(ParseLimit("max\n"), 0u);
  EXPECT_EQ(ParseLimit("9223372036854771712\n"), 0u);  // v1's "no limit"
  EXPECT_EQ(ParseLimit("2147483648\n"), uint64_t{2} << 30);
  EXPECT_EQ(ParseLimit(""), 0u);
}

TEST(MachineMemory, BudgetIsAShareOfWhatTheMachineCanGive) {
  constexpr uint64_t gib = uint64_t{1} << 30;
  const struct {
    uint64_t available, headroom;
    int runCores, machineCores;
    uint64_t budget;
  } cases[] = {
      {0, 0, 8, 8, kDefaultFrameBudget},       // nothing known: as before
      {20 * gib, 0, 15, 15, 10 * gib},         // half of what is available
      {20 * gib, 4 * gib, 15, 15, 2 * gib},    // a cgroup's headroom is tighter
      {0, 4 * gib, 4, 4, 2 * gib},             // only the cgroup known
      {2 * gib, 8 * gib, 4, 4, gib},           // the memory available is tighter
      {20 * gib, 0, 5, 15, 10 * gib / 3},      // a batch slot of a third of the cores
      {100u << 20, 0, 4, 4, kMinFrameBudget},  // never below the floor
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(static_cast<double>(FrameMemoryBudget({c.available, c.headroom}, c.runCores,
                                                      c.machineCores)),
                static_cast<double>(c.budget), 1.0)
        << c.available << " " << c.headroom << " " << c.runCores;
  }
  // This machine's own figures give a budget within its memory.
  const MachineMemory here = ReadMachineMemory();
  EXPECT_GT(here.available, 0u);
  EXPECT_LE(FrameMemoryBudget(here, 1, 1), std::max(here.available, kMinFrameBudget));
}
