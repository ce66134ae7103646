// Test EECI client: a client process of the EECI interface built on the firmware's own client
// proxy (handed in as its table of operations). Each client is one process of the block it is
// started in (the load module's, so it ends with the load module); it hunts the published server,
// initiates the service with the wanted versions and then sends what it is told to, keeping a log
// of what it received: its last EECI_CLIENT_LOG_KEPT entries and the count of all of them. The
// clients' records outlive their processes, so their logs can be read after a restart.
#pragma once

#include "controlplane/eeci_proxy.h"
#include "platform/node/node_server.h"
#include "platform/ose/ose_sim.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr size_t EECI_CLIENT_LOG_KEPT = NODE_LOG_MAX;

struct EeciClientInfo {
    unsigned number; // 1 for the first client of the run
    PROCESS pid;
    bool alive;
    uint32_t pv[3];
    uint32_t state;           // the proxy's state (ZorvEeciProxy_getAvailState), 0 before any
    std::string stateName;    // its name
    PROCESS serverPid;        // the server that confirmed, 0 before
    NodeLog<std::string> log; // the last EECI_CLIENT_LOG_KEPT entries, oldest first
    // Every entry ever made, those no longer kept included.
    uint64_t logged() const { return log.size() + log.dropped(); }
};

// Starts a client in block with the wanted versions; lets it run until it waits. Its number.
unsigned eeci_client_connect(const ZorvEeciProxyOps* ops, PROCESS block, uint32_t pv1, uint32_t pv2,
                             uint32_t pv3);
// The newest client, or nullptr when none was started.
const EeciClientInfo* eeci_client_newest();
std::vector<EeciClientInfo> eeci_clients();
// Whether the client's process is still there (false for a number never given).
bool eeci_client_alive(unsigned number);
// Has the client send a set or a remove request through its proxy; false with why when the
// client has ended or its proxy refused (the proxy's result in why).
bool eeci_client_set(unsigned number, uint32_t clientId, uint32_t macLow, uint32_t macHigh,
                     uint32_t vid, uint32_t type, std::string* why);
bool eeci_client_rem(unsigned number, uint32_t clientId, uint32_t macLow, uint32_t macHigh,
                     uint32_t vid, uint32_t type, std::string* why);
// Has the client send a raw signal (its number and words) to the server that confirmed it, or,
// before that, to the published phantom; false with why when there is neither.
bool eeci_client_send(unsigned number, SIGSELECT signo, const std::vector<uint32_t>& words,
                      std::string* why);
// The same to a process of the caller's choosing.
bool eeci_client_send_to(unsigned number, PROCESS to, SIGSELECT signo,
                         const std::vector<uint32_t>& words, std::string* why);
// Forgets every client (tests).
void eeci_client_reset();
