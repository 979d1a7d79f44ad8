// Work spread over threads.
#pragma once

#include <cstddef>
#include <functional>

#include "imaging/row_runner.h"

// Calls work(i) for every i below count, on at most threads threads; on fewer when no more
// threads can be had (the calling thread alone, at worst).
void ParallelFor(size_t count, int threads, const std::function<void(size_t)>& work);

// A runner that spreads the parts over threads started for each call, as ParallelFor does.
RowRunner ThreadRowRunner();
