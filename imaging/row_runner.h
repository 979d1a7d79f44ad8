// Work on a picture's rows in parts that may run at once, on threads the caller owns: the
// picture code keeps no threads of its own, and whoever runs it knows which cores sit idle.
#pragma once

#include <cstddef>
#include <functional>

// Calls work(i) once for every i below count and returns when all are done, on up to threads
// threads, the calling one among them. The parts must not depend on each other's order.
using RowRunner = std::function<void(size_t count, int threads,
                                     const std::function<void(size_t)>& work)>;
