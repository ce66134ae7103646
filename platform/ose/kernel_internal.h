// What the kernel and the run-time library of the stand-in share; nothing outside
// platform/ose includes it.
#pragma once

#include "platform/ose/ose_sim.h"

#include <vector>

namespace ose::detail {

// Kernel side.
PROCESS selfPid();
Sink selfSink();
bool selfIsShell();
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

// Called by the kernel without its lock.
void notifyError(const ErrorRecord& record);

} // namespace ose::detail
