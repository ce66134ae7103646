// IEXS server stand-in: the node's process Iexs_topology_proc, which serves the firmware's IXI
// client (the signals of controlplane/iexs_ixi_proxy.h, the primitives of
// controlplane/iexs_ixi_primitives.h).
//
// An initiate request is confirmed with the first wanted protocol version the server has (1 to
// IEXS_SERVER_HIGHEST_PV) and a service reference of its own, new for every session and every
// run of the server; or rejected, when the service is scripted to be (`sim iexs reject`), is not
// one of the four, or none of the versions is served. The sender becomes the server's client
// (a new client makes the server forget the sessions of the old one). The server can be told to
// leave the next initiations unanswered, to send one more confirmation, and to send the client
// any service primitive, well formed or raw. Everything it receives and sends is kept decoded,
// for `sim iexs log`. A restart ends the process (the client's attach fires) and starts a new
// one with a new pid and no sessions. The scripted behaviour, the records and the reference
// counter live in statics the board never resets, so they last across restarts of the load
// module; a server ended with `sim kill` stays away over them until it is started again.
#pragma once

#include "platform/ose/ose.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

constexpr uint32_t IEXS_SERVER_HIGHEST_PV = 3;
// The first service reference the server hands out; every confirmation takes the next one.
constexpr uint32_t IEXS_SERVER_FIRST_SERVREF = 101;
// Rejection reasons of the server's own.
constexpr uint32_t IEXS_SERVER_REJECT_NO_VERSION = 1; // none of the wanted versions is served
constexpr uint32_t IEXS_SERVER_REJECT_NO_SERVICE = 2; // not a service of the IXI interface

struct IexsServerRecord {
    uint64_t time_us;
    SIGSELECT sigNo;
    bool sent;                  // the server sent it; else it received it
    PROCESS peer;               // the sender, or the addressee of a sent signal
    std::string peerName;       // that process's name
    std::vector<uint8_t> bytes; // the whole signal, its number included
    std::string line;           // the decoded signal, as `sim iexs log` shows it
    std::string answer;         // what the server answered; empty for nothing
};

// Spawns the server unless it runs. A new process of it (also one `sim node start` made) has no
// client and no sessions; records, scripts and the reference counter are kept.
void iexs_server_install();
// Ends the server's process, if it runs, and starts a new one.
void iexs_server_restart();
PROCESS iexs_server_pid(); // 0 when it does not run
// Forgets scripts, sessions, client, records and the reference counter, as a fresh node has
// them (the process, if it runs, is left alone).
void iexs_server_reset();

// Scripts the answer to the initiations of one service (1 to 4).
void iexs_server_reject(uint32_t service, uint32_t reason);
void iexs_server_accept(uint32_t service);
// The next count initiations get no answer (0: every one is answered again).
void iexs_server_silent(unsigned count);

// Each of these sends one signal from the server to its client and records it; false, with the
// reason in *why and nothing sent, when the server does not run or has no live client.
// One more copy of the last confirmation the server sent.
bool iexs_server_extra_cfm(std::string* why);
// A service primitive of the service's session (servRef 0 without one) with the payload.
bool iexs_server_send_primitive(uint32_t servPrim, std::span<const uint8_t> payload,
                                std::string* why);
// A raw IEXS_IXI_CLIENT_SIG: words follow the signal number (the servPrim first), in host order.
bool iexs_server_send_raw(std::span<const uint32_t> words, std::string* why);

std::vector<IexsServerRecord> iexs_server_records();
// One line per record, for `sim iexs log`, for example
//   [0.120000] initiate request from acp34OlvanProc: revision 1, service 4 IEXS_IXI_PORT_MAP,
//   versions 3 3 3, clientRef 1; confirmed version 3, servRef 101
std::vector<std::string> iexs_server_log();
// The server's process, its client and the client's sessions, for `sim iexs`.
std::vector<std::string> iexs_server_status();
