// What the kernel and the run-time library of the stand-in share; nothing outside
// platform/ose includes it.
#pragma once

#include "platform/ose/ose_sim.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace ose::detail {

// Kernel side.
PROCESS selfPid();
// Whether the calling process is a shell process (its block has an ARGV), and then its output
// in *out (empty: the console).
bool selfShellOutput(Sink* out);
uint64_t nowUs();
uint64_t wallUs();
void ensureTicker();
// Records an error report of the kernel's own (a bad free and the like).
void kernelError(OSERRCODE code, OSADDRESS extra, const char* file, int line);

// Run-time side, called by the kernel with its lock held.
std::vector<ErrorRecord>& errorLog();
void blockEnded(PROCESS block);
// File-system side (fs.cpp): a failure armed for "fopen" or "mkdir", using up one count.
bool fsFailure(const char* call);
// The folder that holds a board path's last component below STATE/fs/, opened without following
// a link on the way (STATE/fs itself included), and that component's name in *name: a
// descriptor to close, or -1 (errno ENOENT) for a path with a ".." component, no last
// component, or a link or a missing folder on the way. With make set, missing folders on the
// way are made, and a link in a folder's place is reported and replaced by a folder.
int openParent(const char* path, std::string* name, bool make = false);
// Opens a board file as open(2) does with flags, never following a link and never opening what
// is not a regular file (errno ENOENT for a link, EISDIR for a folder, ENXIO for anything else),
// so no open can block. A descriptor, or -1.
int openRegular(const char* path, int flags, mode_t mode);

// Called by the kernel without its lock.
void notifyError(const ErrorRecord& record);

} // namespace ose::detail
