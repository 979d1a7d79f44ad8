// Worker processes for a batch, made while the caller still has one thread. Each runs the tasks
// sent to it one at a time, every task in a child process of its own (RunInChild), so that the
// batch's threads never fork, and a task that crashes or stalls ends its child alone. A worker
// is a copy of the caller as it was when the pool was made: a task finds there what it needs
// (the list of videos, the options) by the index it is sent.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <vector>

#include "app/child_run.h"

class ProcessPool {
 public:
  // Runs in the task's child with the index and share it was sent; returns the child's exit
  // status. Its report goes back through TellSupervisor.
  using Task = std::function<int(size_t index, int share)>;

  // Starts up to size workers; Size() tells how many the system gave (0: none).
  ProcessPool(int size, Task task, const ChildLimits& limits);
  // Ends the workers and waits for them.
  ~ProcessPool();
  ProcessPool(const ProcessPool&) = delete;
  ProcessPool& operator=(const ProcessPool&) = delete;

  int Size() const { return static_cast<int>(workers_.size()); }

  // Runs the task for index on the worker (below Size(); one caller at a time each) and waits
  // for its end. Once cancel is set the child is asked to stop.
  ChildEnd Run(int worker, size_t index, int share, const std::atomic<bool>& cancel);

 private:
  struct Worker {
    pid_t pid;
    int socket;
  };
  std::vector<Worker> workers_;
};
