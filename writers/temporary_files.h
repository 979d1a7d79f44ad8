// The temporary files a picture is written to before it is renamed over its name, and the
// clean-up of those that runs ended without a chance to remove (SIGKILL, a power cut).
//
// A temporary file is named `.NAME.PID.XXXXXXXX.tmp` beside NAME: the id of the process that
// made it and a random ending. Its maker holds a lock on it (flock) for as long as it writes, so
// a file is known to be left over when its process no longer exists on this machine and nobody
// holds its lock (a run of another machine on a shared folder holds it while it writes).
#pragma once

#include <string>

// A name beside target, made by this process, that no other run picks; attempt changes the
// random ending. The target's name is shortened so that the whole stays within NAME_MAX.
std::string TemporaryName(const std::string& target, unsigned attempt);

// The process id in a temporary file's name, or 0 when name is no such name (a file name
// without its folder).
long TemporaryFileOwner(const std::string& name);

// Removes the temporary files of folder (a path, "" for the working folder) that are left over:
// made by this user, by a process that no longer exists, and not locked. Each folder is looked
// through once per process, at the first picture written there. Leaves errno as it was.
void RemoveLeftOverTemporaryFiles(const std::string& folder);
