// The confinement of a process that decodes untrusted files: it may no longer gain privileges,
// its file system access is limited to what a capture needs (Landlock), and it cannot open
// sockets, run programs, trace processes or mount file systems (a seccomp filter). Entered by
// the process that opens the input, before the first byte of it is read, while that process
// still has one thread (a Landlock domain binds the calling thread and what it starts).
#pragma once

#include <string>
#include <vector>

// What the confined process may reach besides the system's libraries, fonts, locale data and
// message catalogs, which it may always read.
struct SandboxPaths {
  std::vector<std::string> readable;  // files or folders read: the inputs
  // Folders in which pictures and their temporary files are made, replaced and removed.
  std::vector<std::string> writableFolders;
  // Files written as they are (a device, a FIFO, standard output's file), without a folder's
  // rights.
  std::vector<std::string> writableFiles;
};

// The parts of the confinement that this kernel offers.
struct SandboxSupport {
  bool noNewPrivileges = false;
  int landlockAbi = 0;  // 0: no Landlock (not built in, or turned off at boot)
  bool seccomp = false;
};
SandboxSupport ProbeSandboxSupport();

// The parts a call of EnterSandbox put in place.
struct SandboxState {
  bool noNewPrivileges = false;
  int landlockAbi = 0;
  bool seccomp = false;
  std::string missing;  // the parts not in place and why, one line; empty when none
};

// Confines the calling process as described above. A part the kernel lacks is left out and
// told in missing; the others still apply. Returns what is in place.
SandboxState EnterSandbox(const SandboxPaths& paths);

// "no_new_privs, Landlock ABI 11, seccomp" and the like: what is (or would be) in place.
std::string DescribeSandbox(bool noNewPrivileges, int landlockAbi, bool seccomp);

// The folder that holds path (a name without a folder is in "."), and for a path that is a
// link to a regular file also the folder of the file it names, which is where a replacement
// is made.
std::vector<std::string> FoldersWritingReaches(const std::string& path);
