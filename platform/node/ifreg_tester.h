// Test processes that register interfaces with the load module's registry Qz_IfSupport_proc, as
// the node's serving processes do: each registers a name when it starts, may register more when
// the board asks, and then waits until it is killed, so its end reaches the registry.
#pragma once

#include "platform/ose/ose.h"

#include <string>
#include <vector>

// Registers name from a new test process (pid 0) or from the test process pid; returns the
// console line with the tester's pid and the answer. Entries are numbered #1, #2, ... in the
// order their addresses first come back within one boot, since the addresses differ per run.
std::string ifreg_register(const std::string& name, PROCESS pid);
// The entries answered since the registry of this boot started: name, state and pid of each.
std::vector<std::string> ifreg_list();
