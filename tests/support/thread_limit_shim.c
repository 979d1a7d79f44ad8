// Loaded into the program under test with LD_PRELOAD: lets the first
// FRAMESHEET_THREADS_ALLOWED threads start and makes every later pthread_create fail with
// EAGAIN, as a process or memory limit would.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdlib.h>

typedef int (*CreateThread)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

static atomic_int startedThreads;

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*run)(void*),
                   void* argument) {
  const char* allowed = getenv("FRAMESHEET_THREADS_ALLOWED");
  const int limit = allowed != NULL ? atoi(allowed) : 0;
  if (atomic_fetch_add(&startedThreads, 1) >= limit) return EAGAIN;
  const CreateThread next = (CreateThread)dlsym(RTLD_NEXT, "pthread_create");
  return next != NULL ? next(thread, attributes, run, argument) : EAGAIN;
}
