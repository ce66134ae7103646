// The console's IEXS verbs: `sim iexs` shows the IEXS server, its client and sessions, lists what
// it received and sent, scripts its answers to initiations, sends the client service primitives
// (well formed or raw) and restarts the server with a new pid. Each sending verb lets the board
// run until the client has served the primitive, so its answer is in the log at once. The state
// they change lives in the node stand-in, so it lasts across restarts of the load module.
#include "controlplane/iexs_ixi_primitives.h"
#include "platform/node/iexs_server.h"
#include "platform/ose/ose_sim.h"
#include "sim/sim_verbs.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

namespace {

// --- Constants and structures --------------------------------------------------------------
// A verb that sends one request without payload.
struct RequestVerb {
    const char* name;
    uint32_t servPrim;
};

constexpr size_t MAX_RAW_WORDS = 64;

void iexsLog(Board&, const SimWords& w);
void iexsReject(Board&, const SimWords& w);
void iexsAccept(Board&, const SimWords& w);
void iexsSilent(Board&, const SimWords& w);
void iexsExtraCfm(Board&, const SimWords& w);
void iexsMac(Board&, const SimWords& w);
void iexsRequest(Board&, const SimWords& w);
void iexsRestart(Board&, const SimWords& w);
void iexsSend(Board&, const SimWords& w);

// --- Static tables -------------------------------------------------------------------------
// The words of the whole line, "sim iexs" included.
constexpr SimSubVerb iexsVerbs[] = {
    {"log", 3, 3, iexsLog},
    {"reject", 5, 5, iexsReject, "SERVICE REASON"},
    {"accept", 4, 4, iexsAccept, "SERVICE|all"},
    {"silent", 3, 4, iexsSilent, "[COUNT]"},
    {"extra-cfm", 3, 3, iexsExtraCfm},
    {"setmac", 5, 5, iexsMac, "PORT MAC"},
    {"delmac", 5, 5, iexsMac, "PORT MAC"},
    {"getmac", 3, 3, iexsRequest},
    {"pm", 3, 3, iexsRequest},
    {"portstate", 3, 3, iexsRequest},
    {"portmap", 3, 3, iexsRequest},
    {"restart", 3, 3, iexsRestart},
    {"send", 4, 4 + MAX_RAW_WORDS, iexsSend, "SERVPRIM [WORD]..."},
};
static_assert(std::size(iexsVerbs) == 13);

constexpr RequestVerb requestVerbs[] = {
    {"setmac", IEXS_IXI_SET_MAC_RESOURCE_REQ},       {"delmac", IEXS_IXI_DELETE_MAC_RESOURCE_REQ},
    {"getmac", IEXS_IXI_GET_MAC_RESOURCE_REQ},       {"pm", IEXS_IXI_GET_PM_DATA_RESOURCE_REQ},
    {"portstate", IEXS_IXI_PORT_STATE_RESOURCE_REQ}, {"portmap", IEXS_IXI_PORT_MAP_REQ},
};
static_assert(std::size(requestVerbs) == 6);

bool parseService(const std::string& text, uint32_t* service);
bool parseMac(const std::string& text, std::array<uint8_t, IXI_MAC_BYTES>* mac);
uint32_t servPrimOf(const std::string& verb);
void sent(bool ok, const std::string& what, const std::string& why);

} // namespace

// --- Functions others call -----------------------------------------------------------------
std::span<const SimSubVerb> simIexsSubVerbs() {
    return iexsVerbs;
}

void simIexs(Board& board, const SimWords& words) {
    if (words.size() == 2) {
        for (const std::string& line : iexs_server_status())
            simSay(line);
        return;
    }
    simRunSubVerb(board, iexsVerbs, words);
}

// --- Internal helpers ----------------------------------------------------------------------
namespace {

void iexsLog(Board&, const SimWords&) {
    std::vector<std::string> lines = iexs_server_log();
    if (lines.empty()) simSay("no IEXS signals");
    for (const std::string& line : lines)
        simSay(line);
}

// sim iexs reject SERVICE REASON: the service's initiations are rejected with the reason (0 is
// no rejection reason, so it is refused).
void iexsReject(Board&, const SimWords& w) {
    uint32_t service = 0, reason = 0;
    if (!parseService(w[3], &service) || !parseU32(w[4], &reason) || reason == 0) {
        simSay("sim iexs reject: give a service (1 to 4 or its name) and a reason number other "
               "than 0");
        return;
    }
    iexs_server_reject(service, reason);
    simSay("iexs: " + std::string(IexsIxi_serviceName(service)) +
           " initiations are rejected with reason " + std::to_string(reason));
}

// sim iexs accept SERVICE|all: the service's initiations are confirmed again.
void iexsAccept(Board&, const SimWords& w) {
    uint32_t service = 0;
    if (w[3] == "all") {
        for (const IexsIxiServiceName& row : iexsIxiServiceNames)
            iexs_server_accept(row.service);
        simSay("iexs: every initiation is confirmed");
        return;
    }
    if (!parseService(w[3], &service)) {
        simSay("sim iexs accept: give a service (1 to 4 or its name) or all");
        return;
    }
    iexs_server_accept(service);
    simSay("iexs: " + std::string(IexsIxi_serviceName(service)) + " initiations are confirmed");
}

// sim iexs silent [COUNT]: the next COUNT initiations (1 when not given) get no answer.
void iexsSilent(Board&, const SimWords& w) {
    uint32_t count = 1;
    if (w.size() == 4 && !parseU32(w[3], &count)) {
        simSay("sim iexs silent: give the number of initiations to leave unanswered");
        return;
    }
    iexs_server_silent(count);
    simSay(count == 0 ? std::string("iexs: every initiation is answered")
                      : "iexs: the next " + std::to_string(count) +
                            (count == 1 ? " initiation is" : " initiations are") + " not answered");
}

void iexsExtraCfm(Board&, const SimWords&) {
    std::string why;
    sent(iexs_server_extra_cfm(&why), "one more initiate confirmation", why);
}

// sim iexs setmac|delmac PORT MAC: a set or delete request of the MAC resource.
void iexsMac(Board&, const SimWords& w) {
    uint32_t port = 0;
    std::array<uint8_t, IXI_MAC_BYTES> mac{};
    if (!parseU32(w[3], &port) || port > 0xFFFF || !parseMac(w[4], &mac)) {
        simSay("sim iexs " + w[2] +
               ": give a port (0 to 65535) and a MAC address (aa:bb:cc:dd:ee:ff)");
        return;
    }
    uint8_t payload[IXI_MAC_RESOURCE_SIZE] = {};
    IxiMacResource_encode({static_cast<uint16_t>(port), mac}, payload);
    std::string why;
    uint32_t servPrim = servPrimOf(w[2]);
    sent(iexs_server_send_primitive(servPrim, payload, &why), IexsIxi_primitiveRow(servPrim)->name,
         why);
}

void iexsRequest(Board&, const SimWords& w) {
    std::string why;
    uint32_t servPrim = servPrimOf(w[2]);
    sent(iexs_server_send_primitive(servPrim, {}, &why), IexsIxi_primitiveRow(servPrim)->name, why);
}

void iexsRestart(Board&, const SimWords&) {
    iexs_server_restart();
    ose::settle();
    simSay("iexs: the server runs again with the pid " + node_pid_text(iexs_server_pid()));
}

// sim iexs send SERVPRIM [WORD]...: the words after the signal number, as given.
void iexsSend(Board&, const SimWords& w) {
    std::vector<uint32_t> words;
    for (size_t i = 3; i < w.size(); ++i) {
        uint32_t value = 0;
        if (!parseU32(w[i], &value)) {
            simSay("sim iexs send: bad word " + w[i]);
            return;
        }
        words.push_back(value);
    }
    std::string why;
    sent(iexs_server_send_raw(words, &why), "raw IEXS_IXI_CLIENT_SIG", why);
}

// A service as 1 to 4 or as its name, with or without "IEXS_IXI_".
bool parseService(const std::string& text, uint32_t* service) {
    uint32_t number = 0;
    if (parseU32(text, &number) && IexsIxi_serviceName(number) != nullptr) {
        *service = number;
        return true;
    }
    for (const IexsIxiServiceName& row : iexsIxiServiceNames)
        if (text == row.name || "IEXS_IXI_" + text == row.name) {
            *service = row.service;
            return true;
        }
    return false;
}

// Six groups of one or two hexadecimal digits, separated by ':'.
bool parseMac(const std::string& text, std::array<uint8_t, IXI_MAC_BYTES>* mac) {
    size_t at = 0;
    for (size_t i = 0; i < IXI_MAC_BYTES; ++i) {
        if (i > 0 && (at >= text.size() || text[at++] != ':')) return false;
        size_t digits = 0;
        unsigned value = 0;
        for (; at < text.size() && std::isxdigit(static_cast<unsigned char>(text[at])); ++at) {
            char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[at])));
            value = value * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : c - 'a' + 10);
            ++digits;
        }
        if (digits == 0 || digits > 2) return false;
        (*mac)[i] = static_cast<uint8_t>(value);
    }
    return at == text.size();
}

uint32_t servPrimOf(const std::string& verb) {
    for (const RequestVerb& row : requestVerbs)
        if (verb == row.name) return row.servPrim;
    return 0;
}

// After a signal went out, the board runs until the client has served it.
void sent(bool ok, const std::string& what, const std::string& why) {
    if (!ok) {
        simSay("sim iexs: " + what + " not sent: " + why);
        return;
    }
    simSay("iexs: " + what + " sent");
    ose::settle();
}

} // namespace
