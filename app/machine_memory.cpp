#include "app/machine_memory.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "source/address_limit.h"

namespace {

// A limit this large is the kernel's way of saying none (v1 writes 2^63 rounded to pages).
constexpr uint64_t kNoLimit = uint64_t{1} << 62;

std::string ReadText(const std::string& path) {
  std::ifstream file(path);
  if (!file) return {};
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

uint64_t ParseNumber(const std::string& text) {
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
  return end == text.c_str() ? 0 : value;
}

}  // namespace

uint64_t ParseMemAvailable(const std::string& meminfo) {
  const std::string key = "MemAvailable:";
  const size_t at = meminfo.find(key);
  if (at == std::string::npos || (at > 0 && meminfo[at - 1] != '\n')) return 0;
  return ParseNumber(meminfo.substr(at + key.size())) * 1024;  // the figure is in kB
}

std::string ParseCgroupPath(const std::string& cgroups, bool& v2) {
  std::istringstream lines(cgroups);
  std::string line;
  std::string v1Path;
  std::string v2Path;
  bool unified = false;
  while (std::getline(lines, line)) {
    // hierarchy-ID:controllers:path; v2's entry has ID 0 and no controllers.
    const size_t first = line.find(':');
    const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    if (line.compare(0, first, "0") == 0 && controllers.empty()) {
      unified = true;
      v2Path = path;
    }
    std::istringstream names(controllers);
    std::string name;
    while (std::getline(names, name, ',')) {
      if (name == "memory") v1Path = path;
    }
  }
  // Where the memory controller is still bound to a v1 hierarchy (the hybrid layout), its
  // limits are there, not in the unified one.
  v2 = v1Path.empty() && unified;
  return v2 ? v2Path : v1Path;
}

uint64_t ParseLimit(const std::string& text) {
  if (text.compare(0, 3, "max") == 0) return 0;
  const uint64_t value = ParseNumber(text);
  return value >= kNoLimit ? 0 : value;
}

MachineMemory ReadMachineMemory() {
  MachineMemory memory;
  memory.available = ParseMemAvailable(ReadText("/proc/meminfo"));
  memory.addressHeadroom = AddressHeadroom();
  bool v2 = false;
  std::string path = ParseCgroupPath(ReadText("/proc/self/cgroup"), v2);
  if (path.empty() || path[0] != '/') return memory;
  const std::string root = v2 ? "/sys/fs/cgroup" : "/sys/fs/cgroup/memory";
  const char* limitName = v2 ? "/memory.max" : "/memory.limit_in_bytes";
  const char* usageName = v2 ? "/memory.current" : "/memory.usage_in_bytes";
  // The cgroup and each of its ancestors may set a limit; the tightest one counts. A cgroup
  // namespace shows the process's own cgroup as the root, where the walk ends.
  for (;;) {
    const std::string folder = root + (path == "/" ? "" : path);
    const uint64_t limit = ParseLimit(ReadText(folder + limitName));
    if (limit > 0) {
      const uint64_t usage = ParseNumber(ReadText(folder + usageName));
      const uint64_t left = limit > usage ? limit - usage : 1;
      memory.headroom = memory.headroom == 0 ? left : std::min(memory.headroom, left);
    }
    if (path == "/" || path.empty()) break;
    const size_t slash = path.rfind('/');
    path = slash == 0 ? "/" : path.substr(0, slash);
  }
  return memory;
}

uint64_t FrameMemoryBudget(const MachineMemory& memory, int runCores, int machineCores) {
  uint64_t has = memory.available;
  if (memory.headroom > 0) has = has == 0 ? memory.headroom : std::min(has, memory.headroom);
  if (has == 0) return kDefaultFrameBudget;
  const double share =
      machineCores > 0 && runCores > 0 && runCores < machineCores
          ? static_cast<double>(runCores) / machineCores
          : 1.0;
  const auto budget = static_cast<uint64_t>(static_cast<double>(has / 2) * share);
  return std::max(budget, kMinFrameBudget);
}

uint64_t AddressMemoryBudget(const MachineMemory& memory) {
  return memory.addressHeadroom == 0 ? 0 : std::max<uint64_t>(1, memory.addressHeadroom / 2);
}
