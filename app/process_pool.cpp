#include "app/process_pool.h"

#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>

#include "app/termination.h"

namespace {

struct Job {
  uint64_t index;
  int32_t share;
  int32_t unused;  // no padding: every byte sent is set
};

struct ReplyHead {
  int32_t kind;
  int32_t code;
};

constexpr size_t kLargestReply = 1 << 16;

// A worker's life: a job at a time, each in a child; the end of the socket ends the worker.
// The reply is built in static memory, since the worker ends by _exit and owns nothing then.
char workerReply[kLargestReply];

[[noreturn]] void Serve(int fd, const ProcessPool::Task& task, const ChildLimits& limits) {
  while (true) {
    Job job;
    const ssize_t got = recv(fd, &job, sizeof job, 0);
    if (got == 0 || (got < 0 && errno != EINTR)) _exit(0);
    if (got != static_cast<ssize_t>(sizeof job)) continue;  // a cancel for a job already ended
    const ChildEnd end = RunInChild(
        [&task, &job] { return task(static_cast<size_t>(job.index), job.share); }, limits, fd);
    const ReplyHead head{static_cast<int32_t>(end.kind), end.code};
    const size_t text = std::min(end.report.size(), sizeof workerReply - sizeof head);
    std::memcpy(workerReply, &head, sizeof head);
    std::memcpy(workerReply + sizeof head, end.report.data(), text);
    (void)!send(fd, workerReply, sizeof head + text, MSG_NOSIGNAL);
  }
}

}  // namespace

ProcessPool::ProcessPool(int size, Task task, const ChildLimits& limits) {
  const pid_t parent = getpid();
  for (int w = 0; w < size; ++w) {
    int sockets[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) != 0) break;
    const pid_t pid = fork();
    if (pid < 0) {
      close(sockets[0]);
      close(sockets[1]);
      break;
    }
    if (pid == 0) {
      // The other workers' sockets are the parent's alone: a worker holding one would keep
      // that worker from seeing the parent's end.
      for (const Worker& other : workers_) close(other.socket);
      close(sockets[0]);
      ForgetProcessesToEnd();
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(0);
      Serve(sockets[1], task, limits);
    }
    close(sockets[1]);
    EndWithThisProcess(pid);
    workers_.push_back({pid, sockets[0]});
  }
}

ProcessPool::~ProcessPool() {
  for (const Worker& worker : workers_) close(worker.socket);
  for (const Worker& worker : workers_) {
    while (waitpid(worker.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    NoLongerEndWithThisProcess(worker.pid);
  }
}

ChildEnd ProcessPool::Run(int worker, size_t index, int share, const std::atomic<bool>& cancel) {
  const Worker& w = workers_[static_cast<size_t>(worker)];
  const Job job{static_cast<uint64_t>(index), share, 0};
  ChildEnd end;
  end.kind = ChildEndKind::Signalled;
  end.code = SIGKILL;  // unless the worker answers
  if (send(w.socket, &job, sizeof job, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof job)) return end;
  bool cancelSent = false;
  std::vector<char> reply(kLargestReply);
  while (true) {
    if (cancel.load() && !cancelSent) {
      cancelSent = send(w.socket, "x", 1, MSG_NOSIGNAL) == 1;
    }
    struct pollfd ready = {w.socket, POLLIN, 0};
    const int n = poll(&ready, 1, 20);
    if (n < 0 && errno != EINTR) return end;
    if (n <= 0) continue;
    const ssize_t got = recv(w.socket, reply.data(), reply.size(), 0);
    if (got < static_cast<ssize_t>(sizeof(ReplyHead))) return end;  // the worker is gone
    ReplyHead head;
    std::memcpy(&head, reply.data(), sizeof head);
    end.kind = static_cast<ChildEndKind>(head.kind);
    end.code = head.code;
    end.report.assign(reply.data() + sizeof head, static_cast<size_t>(got) - sizeof head);
    return end;
  }
}
