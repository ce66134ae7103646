// Event-log server stand-in: the node's process Qz_elgServer_proc, which keeps the records the
// firmware's event-log client sends (the signals of frame/quorl_elgi.h) and never answers.
//
// Every signal the server receives is kept as a record: the simulated time it came, its sender,
// its bytes and one decoded line for `sim elog` (the record's fields, its own time stamp, which
// the client made from the simulated clock, and the sender's name). A record too short for its
// layout and a signal the server does not know are kept too, marked as such. The server can be
// made absent: its process ends, so the client's look-up finds nothing; made normal again it
// starts anew with a new pid. Records and behaviour live in statics the board never resets, so
// they last across restarts of the load module, as the node outlives the firmware.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ose/ose.h"

enum class ElgServerBehaviour {
    Normal, // the server runs and keeps every record
    Absent, // no server process
};

struct ElgRecord {
    uint64_t time_us; // when the server received it
    SIGSELECT sigNo;
    PROCESS sender;
    std::string from;           // the sender's process name
    std::vector<uint8_t> bytes; // the whole signal, its number included
    bool readable;              // a known record, as long as its layout
    std::string line;           // the decoded fields, as `sim elog` shows them after the time
};

// Spawns the server unless it runs or is scripted absent. The records are kept.
void elg_server_install();
// Absent ends the server's process; Normal starts a new one when none runs.
void elg_server_set_behaviour(ElgServerBehaviour behaviour);
ElgServerBehaviour elg_server_behaviour();

std::vector<ElgRecord> elg_server_records();
// One line per record, for `sim elog`, for example
//   [12.000000] event "R01" 0 1 "NPU alarm" stamp "260101 000012" from acp34OlvanHwSup
std::vector<std::string> elg_server_log();
