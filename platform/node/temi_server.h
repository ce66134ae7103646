// Test-management server stand-in: the node's process quorl_temi_service_proc, which serves the
// firmware's test-management client (the signals of frame/quorl_temi_proxy.h).
//
// An initiate request is confirmed with the first wanted protocol version that the server has
// (1 to TEMI_SERVER_HIGHEST_PV), or rejected when none of them is one; its sender becomes the
// server's client. The board asks for a test with temi_server_do_test, which sends
// QUORL_TEMI_DO_TEST_IND from the server to the client. A test-result indication is answered
// with QUORL_TEMI_TEST_RESULT_RSP, a terminate request with its confirmation; a do-test response
// needs no answer. Everything the server receives or sends is kept decoded, for
// `sim temi log`. The server can be scripted to reject every initiation, to stay silent (it
// takes its client but answers nothing), or to be absent (its process ends; normal again, it
// starts anew with a new pid and no client). Records and behaviour live in statics the board
// never resets, so they last across restarts of the load module.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ose/ose.h"

constexpr uint32_t TEMI_SERVER_HIGHEST_PV = 3;
// Rejection reasons.
constexpr uint32_t TEMI_SERVER_REJECT_NO_VERSION = 1; // none of the wanted versions is served
constexpr uint32_t TEMI_SERVER_REJECT_SCRIPTED = 2;   // `sim temi reject`

enum class TemiServerBehaviour {
    Normal,
    Reject, // every initiation is rejected
    Silent, // initiations make the client, nothing is answered
    Absent, // no server process
};

struct TemiServerRecord {
    uint64_t time_us;
    SIGSELECT sigNo;
    bool sent;                  // the server sent it (a do-test indication); else it received it
    PROCESS peer;               // the sender, or the addressee of a sent signal
    std::string peerName;       // that process's name
    std::vector<uint8_t> bytes; // the whole signal, its number included
    bool readable;              // a known signal, as long as its layout
    std::string line;           // the decoded fields, as `sim temi log` shows them
    std::string answer;         // what the server answered; empty for nothing
};

// Spawns the server unless it runs or is scripted absent. Records and client are kept.
void temi_server_install();
// Absent ends the server's process and forgets its client; any other behaviour starts a new
// process when none runs.
void temi_server_set_behaviour(TemiServerBehaviour behaviour);
TemiServerBehaviour temi_server_behaviour();
// Sends QUORL_TEMI_DO_TEST_IND with the restart type from the server to its client. false, and
// nothing sent, when the server is absent or has no client that still runs.
bool temi_server_do_test(uint32_t restartType);
// The pid of the server's client; 0 without one.
PROCESS temi_server_client();

std::vector<TemiServerRecord> temi_server_records();
// One line per record, for `sim temi log`, for example
//   [0.000000] initiate request from acp34OlvanProc: revision 1, versions 1 0 0, client
//   "ACP34OLVANBH_TE", parameter 2, identity "acp34olvan"; confirmed version 1
std::vector<std::string> temi_server_log();
