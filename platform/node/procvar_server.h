// Process-variable server stand-in: the node's process Qz_procVar_proc, which answers the
// firmware's process-variable client (the signals of frame/qz_procvar.h). A test or the board
// can make the next registration fail and can read the record of every request it served.
#pragma once

#include "frame/qz_procvar.h"

#include <cstdint>
#include <vector>

// One request the server received (a signal it does not know is recorded too, with result
// QZ_PROCVAR_BAD_REQUEST and no reply).
struct ProcVarRecord {
    SIGSELECT sigNo;
    PROCESS sender;
    PROCESS pid;         // SET, SET_CPU
    OSADDRESS* variable; // SET, SET_CPU
    OSADDRESS value;     // SET, SET_CPU: the value bound; GET: the value replied
    uint32_t key;        // GET; OP3: the first word
    uint32_t result;     // the result replied
};

// Spawns Qz_procVar_proc in a block "node" of its own.
void procvar_server_install();
// From now on only words in the writable data of the loaded object that holds address (the load
// module) are taken; until it is called, those of the main program. Any other address is refused
// with QZ_PROCVAR_BAD_ADDRESS and a console line. False when no loaded object holds address.
bool procvar_server_allow_module(const void* address);
// The load module allowed last is unloaded: no address is taken until the next allow call.
void procvar_server_forget_module();
// The next SET or SET_CPU request binds nothing and is answered with result (0: no failure).
void procvar_server_fail_next(uint32_t result);
// The value GET replies for key (0 for a key never set).
void procvar_server_set_value(uint32_t key, uint32_t value);
std::vector<ProcVarRecord> procvar_server_records();
