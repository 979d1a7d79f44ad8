#include "imaging/processor.h"

bool ProcessorHasAvx2() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();  // may run before the constructors that would have done it
  return __builtin_cpu_supports("avx2") != 0;
#else
  return false;
#endif
}
