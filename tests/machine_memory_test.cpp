#include "app/machine_memory.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

#include "source/address_limit.h"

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
  // Under the process's own limits: half of the headroom, whatever the machine has.
  EXPECT_EQ(AddressMemoryBudget({20 * gib, 0, 0}), 0u);
  EXPECT_EQ(AddressMemoryBudget({20 * gib, 0, gib}), gib / 2);
  // This machine's own figures give a budget within its memory.
  const MachineMemory here = ReadMachineMemory();
  EXPECT_GT(here.available, 0u);
  EXPECT_LE(FrameMemoryBudget(here, 1, 1), std::max(here.available, kMinFrameBudget));
}

// The headroom under RLIMIT_AS and RLIMIT_DATA: the limit less the pages already mapped (size
// and data of /proc/self/statm), the tighter of the two; none without a limit.
TEST(MachineMemory, AddressHeadroomIsTheLimitLessWhatIsMapped) {
  constexpr uint64_t mib = uint64_t{1} << 20;
  const std::string statm = "51200 1000 500 100 0 25600 0\n";  // 200 MiB mapped, 100 MiB data
  const struct {
    uint64_t address, data;
    std::string statm;
    uint64_t headroom;
  } cases[] = {
      {0, 0, statm, 0},
      {500 * mib, 0, statm, 300 * mib},
      {0, 150 * mib, statm, 50 * mib},
      {500 * mib, 150 * mib, statm, 50 * mib},
      {RLIM_INFINITY, 1000 * mib, statm, 900 * mib},
      {100 * mib, 0, statm, 1},         // already past it
      {500 * mib, 0, "", 500 * mib},    // nothing readable: nothing mapped
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AddressHeadroomOf(c.address, c.data, c.statm, 4096), c.headroom)
        << c.address << " " << c.data << " " << c.statm;
  }
  // This process runs without such limits in the tests, or with room left under them.
  struct rlimit limit {};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &limit), 0);
  const bool noAddressLimit = limit.rlim_cur == RLIM_INFINITY;
  ASSERT_EQ(getrlimit(RLIMIT_DATA, &limit), 0);
  if (noAddressLimit && limit.rlim_cur == RLIM_INFINITY) {
    EXPECT_EQ(AddressHeadroom(), 0u);
  } else {
    EXPECT_GT(AddressHeadroom(), 0u);
  }
}
