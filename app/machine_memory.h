// How much memory the machine can give a run: what the kernel says is available, and the
// headroom left under the memory limits of the process's cgroup and its ancestors. The figures
// are read from /proc and /sys; what the run may take of them is pure arithmetic.
#pragma once

#include <cstdint>
#include <string>

struct MachineMemory {
  uint64_t available = 0;  // MemAvailable, bytes; 0 when not known
  uint64_t headroom = 0;   // the least a cgroup limit leaves above its usage; 0 when none is set
  // The headroom under the process's own limits of address space and data; 0 when none is set.
  uint64_t addressHeadroom = 0;
};

// Reads the figures of this machine and process; what cannot be read stays 0.
MachineMemory ReadMachineMemory();

// The bytes the frames of a run's workers may hold: half of what the machine has to give (the
// smaller of the memory available and a cgroup's headroom), times the run's share of the
// machine's cores (a batch runs several videos side by side), never below kMinFrameBudget; the
// fixed kDefaultFrameBudget when neither figure is known.
inline constexpr uint64_t kDefaultFrameBudget = uint64_t{1} << 30;
inline constexpr uint64_t kMinFrameBudget = uint64_t{256} << 20;
uint64_t FrameMemoryBudget(const MachineMemory& memory, int runCores, int machineCores);

// What the workers, their threads and their frames may take of the headroom under the
// process's own limits: half of it, the rest left to the run's other allocations; 0 when no
// such limit is set.
uint64_t AddressMemoryBudget(const MachineMemory& memory);

// The pieces the reading is made of, apart for tests: the MemAvailable line of /proc/meminfo
// in bytes (0 when missing); the path of the process's memory cgroup from /proc/self/cgroup
// (the v1 memory controller's, else the v2 entry; empty when neither), and whether it is v2;
// and a limit file's value (memory.max, memory.limit_in_bytes), 0 for "max" or one so large
// that it sets no limit.
uint64_t ParseMemAvailable(const std::string& meminfo);
std::string ParseCgroupPath(const std::string& cgroups, bool& v2);
uint64_t ParseLimit(const std::string& text);
