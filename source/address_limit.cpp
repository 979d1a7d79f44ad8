/*
 * Turns the process's soft limits and its page counts into one number of bytes, in which 0 stands
 * for no limit throughout, so a limit already used up has to yield 1.
 */
#include "source/address_limit.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

uint64_t Limit(int resource) {
  struct rlimit limit {};
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
  return limit.rlim_cur;
}

// What is left under limit with used mapped; 0 (no limit) when limit is 0.
uint64_t Left(uint64_t limit, uint64_t used) {
  if (limit == 0 || limit == RLIM_INFINITY) return 0;
  // Testing first also keeps the unsigned subtraction from wrapping when more is mapped than the
  // limit allows.
  return limit > used ? limit - used : 1;
}

}  // namespace

uint64_t AddressHeadroomOf(uint64_t addressLimit, uint64_t dataLimit, const std::string& statm,
                           uint64_t pageBytes) {
  // statm: size resident shared text lib data dt, in pages; data counts data and stack.
  std::istringstream fields(statm);
  uint64_t size = 0;
  uint64_t data = 0;
  uint64_t skipped = 0;
  if (!(fields >> size >> skipped >> skipped >> skipped >> skipped >> data)) {
    // The read may fail after size was filled, so both are cleared together.
    size = 0;
    data = 0;
  }
  const uint64_t address = Left(addressLimit, size * pageBytes);
  const uint64_t dataLeft = Left(dataLimit, data * pageBytes);
  // A plain minimum would let the 0 of an unset limit win over the one that is set.
  if (address == 0) return dataLeft;
  return dataLeft == 0 ? address : std::min(address, dataLeft);
}

uint64_t AddressHeadroom() {
  const uint64_t addressLimit = Limit(RLIMIT_AS);
  const uint64_t dataLimit = Limit(RLIMIT_DATA);
  if (addressLimit == 0 && dataLimit == 0) return 0;
  std::ifstream file("/proc/self/statm");
  // If the file cannot be opened this is empty, and the full limits count as left.
  const std::string statm{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  const long page = sysconf(_SC_PAGESIZE);
  return AddressHeadroomOf(addressLimit, dataLimit, statm, page > 0 ? static_cast<uint64_t>(page) : 4096);
}
