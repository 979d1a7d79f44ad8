// One video's decoding in a child process of its own, and the supervision of that child: a
// decoder that crashes, runs out of memory or stalls on a crafted file ends that child alone,
// which the supervisor tells in one line; the temporary files the child left are removed.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "app/sandbox.h"
#include "app/settings.h"

// How a child is bounded.
struct ChildLimits {
  // Ended when this long passes without progress, 0: no bound. Progress is a finished cell, and
  // the child's reading of the video (up to a few times its size for each reader).
  int stallSeconds = 120;
};

enum class ChildEndKind {
  Exited,     // code is the exit status
  Signalled,  // code is the signal that ended it
  Stalled,    // ended by the supervisor after stallSeconds without progress
  InProcess,  // no child could be made: the body ran in this process; code is its result
};

struct ChildEnd {
  ChildEndKind kind = ChildEndKind::Exited;
  int code = 0;
  std::string report;  // what the child told with TellSupervisor
};

// Runs body in a child process made by fork and waits for it: the calling process must have
// one thread. The child's result is body's return value as its exit status. While it runs,
// a message on watchFd (unless -1) asks the child to cancel (it gets SIGUSR1), and the end of
// watchFd ends it. When no child can be made, body runs here, after inProcessOnly.
ChildEnd RunInChild(const std::function<int()>& body, const ChildLimits& limits, int watchFd = -1,
                    const std::function<void()>& inProcessOnly = {});

// In the child, for its supervisor: progress (the stall clock starts again), and
// text handed back with the end (the texts of several calls are joined). Nothing happens
// outside a child.
void TellSupervisorProgress();
void TellSupervisor(const std::string& text);
// True in a child made by RunInChild.
bool RunningInChild();
// Set in a child once its supervisor asks it to cancel.
const std::atomic<bool>& SupervisorCancelled();

// The line that tells how a child that did not exit ended: the signal's name and description,
// or the stall bound; empty for a child that exited.
std::string DescribeChildEnd(const ChildEnd& end, const ChildLimits& limits);

// What a capture with these settings reads and writes: the input, and the folders (or, for
// standard output and devices, the files) its pictures, its track and its cells' data are made in.
SandboxPaths SandboxPathsFor(const CaptureSettings& settings);

// The sandbox's state as one line for -v and --version, untranslated like the version: what
// is in place (or would be) and what the kernel lacks; "off" when turned off.
std::string SandboxLine(bool enabled);

// Enters the sandbox for a capture with these settings, when enabled. Called in the process
// that decodes, before the input is opened, while it has one thread. A part the kernel offers
// that cannot be put in place is told in one line.
void EnterCaptureSandbox(const CaptureSettings& settings, bool enabled);
