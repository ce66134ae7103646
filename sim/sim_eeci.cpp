// The console's `sim eeci` verbs: start test EECI clients on the load module's own client proxy
// and have the newest one send set, remove and raw requests; list the clients and what each
// received. A client is a process of the load module's block, so it ends with the load module;
// its record and log stay for the whole run of `board`. Also `sim npu tree ID`, the processor's
// classification tree as it holds it.
#include "controlplane/eeci_proxy.h"
#include "platform/ncp/ncp_sim.h"
#include "platform/node/eeci_client.h"
#include "platform/ose/ose_sim.h"
#include "sim/sim_verbs.h"

#include <cctype>
#include <iterator>
#include <string>

namespace {

// Must match the name under which the load module provides its table of proxy operations;
// eeciConnect looks it up as text.
constexpr const char* PROXY_OPS_SYMBOL = "zorvEeciProxyOps";
// The refusals and the usage text spell out 64, so they have to change along with this value.
constexpr size_t MAX_SEND_WORDS = 64;

bool parseMac(const std::string& text, uint32_t* high, uint32_t* low);
bool parseArgs(const SimWords& w, size_t from, size_t count, uint32_t* values);
const EeciClientInfo* newestAlive();
void eeciList();
void eeciLog(Board&, const SimWords&);
void eeciConnect(Board& board, const SimWords& w);
void eeciEntry(const SimWords& w, bool set);
void eeciSend(const SimWords& w, bool to);

// --- Static tables -------------------------------------------------------------------------
// The words of the whole line, "sim eeci" included.
constexpr SimSubVerb eeciVerbs[] = {
    {"connect", 3, 6, eeciConnect, "[PV1 PV2 PV3]"},
    {"set", 4, 7, [](Board&, const SimWords& w) { eeciEntry(w, true); },
     "MAC [ETHTYPE] [VID] [CLIENTID]"},
    {"rem", 4, 6, [](Board&, const SimWords& w) { eeciEntry(w, false); }, "MAC [ETHTYPE] [VID]"},
    {"send", 4, 4 + MAX_SEND_WORDS, [](Board&, const SimWords& w) { eeciSend(w, false); },
     "SIGNO [WORD]..."},
    {"sendto", 5, 5 + MAX_SEND_WORDS, [](Board&, const SimWords& w) { eeciSend(w, true); },
     "PROCESS SIGNO [WORD]..."},
    {"log", 3, 3, eeciLog},
};
static_assert(std::size(eeciVerbs) == 6);

} // namespace

// --- Functions others call -----------------------------------------------------------------
std::span<const SimSubVerb> simEeciSubVerbs() {
    return eeciVerbs;
}

void simEeci(Board& board, const SimWords& words) {
    if (words.size() == 2) return eeciList();
    simRunSubVerb(board, eeciVerbs, words);
}

// sim npu tree ID: every entry, in key order: key words in hex, key bits, data words.
void simNpuTree(Board&, const SimWords& words) {
    uint32_t id = 0;
    if (words.size() != 4 || !parseU32(words[3], &id)) {
        simSay("sim npu tree: give a tree id");
        return;
    }
    std::vector<ncp_sim::TreeEntry> entries = ncp_sim::tree_entries(id);
    simSay(simFormat("npu: tree %u holds %s", id,
                     node_count(entries.size(), "entry", "entries").c_str()));
    for (const ncp_sim::TreeEntry& e : entries) {
        std::string key;
        for (uint32_t i = 0; i < e.wordCount; ++i)
            key += simFormat("%s0x%08x", i == 0 ? "" : "/", e.words[i]);
        if (e.wordCount == 0) key = "(none)";
        simSay(simFormat("  key %s bits %u data 0x%x 0x%x", key.c_str(), e.keyBits, e.data.count,
                         e.data.value));
    }
}

// --- Internal helpers ----------------------------------------------------------------------
namespace {

// Six groups of one or two hexadecimal digits joined by colons.
bool parseMac(const std::string& text, uint32_t* high, uint32_t* low) {
    uint32_t bytes[6] = {};
    size_t at = 0;
    for (int i = 0; i < 6; ++i) {
        size_t digits = 0;
        uint32_t value = 0;
        // Reads up to three digits although two are the limit, so that an over-long group such as
        // "123" is noticed and refused below.
        while (at < text.size() && digits < 3 &&
               std::isxdigit(static_cast<unsigned char>(text[at]))) {
            char ch = static_cast<char>(std::tolower(static_cast<unsigned char>(text[at])));
            // Each digit shifts the value by four bits: "1f" gives 1 * 16 + 15 = 31. Letters were
            // lowered first, so one offset serves both cases.
            value = value * 16 + static_cast<uint32_t>(ch <= '9' ? ch - '0' : ch - 'a' + 10);
            ++at;
            ++digits;
        }
        if (digits == 0 || digits > 2) return false;
        bytes[i] = value;
        if (i < 5) {
            // Only the first five groups are followed by a colon; the sixth must end the text.
            if (at >= text.size() || text[at] != ':') return false;
            ++at;
        }
    }
    // The results are written only past this point, so a refused text leaves them untouched. For
    // aa:bb:cc:dd:ee:ff, high becomes 0xaabb and low 0xccddeeff.
    if (at != text.size()) return false;
    *high = bytes[0] << 8 | bytes[1];
    *low = bytes[2] << 24 | bytes[3] << 16 | bytes[4] << 8 | bytes[5];
    return true;
}

// Words that are absent leave their values alone, so the caller sets the defaults beforehand. On
// false, earlier values may already be overwritten, and the callers give up on the line.
bool parseArgs(const SimWords& w, size_t from, size_t count, uint32_t* values) {
    for (size_t i = 0; i < count && from + i < w.size(); ++i)
        if (!parseU32(w[from + i], &values[i])) return false;
    return true;
}

const EeciClientInfo* newestAlive() {
    const EeciClientInfo* newest = eeci_client_newest();
    if (newest == nullptr) {
        simSay("sim eeci: no client yet; sim eeci connect starts one");
        return nullptr;
    }
    if (!eeci_client_alive(newest->number)) {
        simSay(simFormat("sim eeci: client %u has ended; sim eeci connect starts a new one",
                         newest->number));
        return nullptr;
    }
    return newest;
}

void eeciList() {
    std::vector<EeciClientInfo> clients = eeci_clients();
    if (clients.empty()) {
        simSay("eeci: no clients");
        return;
    }
    for (const EeciClientInfo& c : clients)
        simSay(simFormat("eeci: client %u pid 0x%08X %s wants %u,%u,%u state %s (%u)", c.number,
                         c.pid, c.alive ? "running" : "ended", c.pv[0], c.pv[1], c.pv[2],
                         c.stateName.c_str(), c.state));
}

void eeciLog(Board&, const SimWords&) {
    std::vector<EeciClientInfo> clients = eeci_clients();
    if (clients.empty()) simSay("eeci: no clients");
    for (const EeciClientInfo& c : clients) {
        simSay(simFormat("eeci: client %u received %s", c.number,
                         node_count(c.logged(), "signal", "signals").c_str()));
        if (c.log.dropped() > 0)
            simSay(simFormat("  (%llu earlier ones are no longer shown; the last %zu follow)",
                             static_cast<unsigned long long>(c.log.dropped()), c.log.size()));
        for (const std::string& line : c.log)
            simSay("  " + line);
    }
}

// connect [PV1 PV2 PV3]: the three versions or none.
void eeciConnect(Board& board, const SimWords& w) {
    uint32_t pv[3] = {1, 0, 0};
    if (w.size() != 3 && w.size() != 6) return simSayUsage(eeciVerbs, w);
    if (!parseArgs(w, 3, 3, pv)) {
        simSay("sim eeci connect: give three protocol versions, or none for 1 0 0");
        return;
    }
    auto* ops = static_cast<const ZorvEeciProxyOps*>(board.loadModuleSymbol(PROXY_OPS_SYMBOL));
    if (ops == nullptr || !board.loadModuleAlive()) {
        simSay("sim eeci connect: the load module is not running");
        return;
    }
    unsigned n = eeci_client_connect(ops, board.loadModuleBlock(), pv[0], pv[1], pv[2]);
    const EeciClientInfo* c = eeci_client_newest();
    simSay(simFormat("eeci: client %u pid 0x%08X state %s", n, c->pid, c->stateName.c_str()));
}

// set MAC [ETHTYPE] [VID] [CLIENTID], rem MAC [ETHTYPE] [VID]
void eeciEntry(const SimWords& w, bool set) {
    uint32_t high = 0, low = 0;
    // In the order typed, not the order of the calls below. A value left out goes into the request
    // as 0.
    uint32_t args[3] = {0, 0, 0}; // type, vid, client id
    if (!parseMac(w[3], &high, &low) || !parseArgs(w, 4, 3, args)) {
        simSay(set ? "sim eeci set: give MAC (aa:bb:cc:dd:ee:ff) [ETHTYPE] [VID] [CLIENTID]"
                   : "sim eeci rem: give MAC (aa:bb:cc:dd:ee:ff) [ETHTYPE] [VID]");
        return;
    }
    const EeciClientInfo* c = newestAlive();
    if (c == nullptr) return;
    std::string why;
    // The order differs from the command line: client id first, then the low part of the MAC
    // before the high part, then vid and type. For rem, args[2] is still 0, as simEeci admits no
    // word for it.
    bool ok = set ? eeci_client_set(c->number, args[2], low, high, args[1], args[0], &why)
                  : eeci_client_rem(c->number, args[2], low, high, args[1], args[0], &why);
    if (!ok) {
        simSay(simFormat("sim eeci %s: %s", set ? "set" : "rem", why.c_str()));
        return;
    }
    simSay(simFormat("sim eeci %s: client %u (0x%08X) sends the %s request for %s",
                     set ? "set" : "rem", c->number, c->pid, set ? "set" : "remove", w[3].c_str()));
}

// send SIGNO [WORD]..., sendto PROCESS SIGNO [WORD]...
void eeciSend(const SimWords& w, bool to) {
    uint32_t signo = 0;
    std::vector<uint32_t> words;
    size_t at = to ? 4 : 3;
    PROCESS dest = to ? ose::find_process(w[3].c_str()) : 0;
    if (to && dest == 0 && !parseU32(w[3], &dest)) {
        simSay("sim eeci sendto: no process " + w[3]);
        return;
    }
    bool ok = parseU32(w[at], &signo) && w.size() - at - 1 <= MAX_SEND_WORDS;
    for (size_t i = at + 1; ok && i < w.size(); ++i) {
        uint32_t v = 0;
        ok = parseU32(w[i], &v);
        words.push_back(v);
    }
    if (!ok) {
        simSay(to ? "sim eeci sendto: give a process, a signal number and up to 64 words"
                  : "sim eeci send: give a signal number and up to 64 words");
        return;
    }
    const EeciClientInfo* c = newestAlive();
    if (c == nullptr) return;
    std::string why;
    bool sent = to ? eeci_client_send_to(c->number, dest, signo, words, &why)
                   : eeci_client_send(c->number, signo, words, &why);
    if (!sent) {
        simSay(std::string(to ? "sim eeci sendto: " : "sim eeci send: ") + why);
        return;
    }
    simSay(simFormat("sim eeci %s: client %u (0x%08X) sends signal %u with %s",
                     to ? "sendto" : "send", c->number, c->pid, signo,
                     node_count(words.size(), "word", "words").c_str()));
}

} // namespace
