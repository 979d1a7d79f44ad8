// A runner of a picture's row parts for tests: last part first, on two threads at once, so that
// a result that hangs on the order of the parts or on one thread's doing them shows.
#pragma once

#include <cstddef>
#include <functional>

void BackwardsOnTwoThreads(size_t count, int threads, const std::function<void(size_t)>& work);
