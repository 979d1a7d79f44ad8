// How much more memory the process may map under its own limits: the address space
// (RLIMIT_AS, `ulimit -v`) and the data (RLIMIT_DATA) less what it maps already. Past them an
// allocation fails, and some decoders take a failed allocation for damaged data, so decoders
// and workers are sized to fit beforehand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// What a thread takes of the address space besides the pictures it decodes: its stack (8 MiB
// by default) and the heap the C library reserves for the allocations of a thread (64 MiB).
inline constexpr uint64_t kThreadAddressBytes = uint64_t{72} << 20;

// The smaller headroom under the two limits now; 0 when neither is set.
uint64_t AddressHeadroom();

// The arithmetic of AddressHeadroom, apart for tests: the limits (0 or RLIM_INFINITY: none), the
// text of /proc/self/statm (its size and data fields count pages of pageBytes). A limit already
// reached leaves 1 byte; unreadable figures count as nothing mapped.
uint64_t AddressHeadroomOf(uint64_t addressLimit, uint64_t dataLimit, const std::string& statm,
                           uint64_t pageBytes);
