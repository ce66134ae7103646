// The console's event-log and test-management verbs: `sim elog` lists the event-log records and
// makes the event-log server absent or normal; `sim temi` asks the board for a hardware test,
// lists what test management received and sent, and scripts its server. The state they change
// lives in the node stand-ins, so it lasts across restarts of the load module within one run.
#include "platform/node/elg_server.h"
#include "platform/node/temi_server.h"
#include "sim/sim_verbs.h"

#include <iterator>
#include <string>

namespace {

void listElog();
void listTemi();
void scriptElog(ElgServerBehaviour behaviour, const char* said);
void scriptTemi(TemiServerBehaviour behaviour, const char* said);
void doTest(Board&, const SimWords& words);

// --- Static tables -------------------------------------------------------------------------
// The words of the whole line, "sim elog" or "sim temi" included.
constexpr SimSubVerb elogVerbs[] = {
    {"absent", 3, 3,
     [](Board&, const SimWords&) {
         scriptElog(ElgServerBehaviour::Absent, "elog: the event-log server is absent");
     }},
    {"normal", 3, 3,
     [](Board&, const SimWords&) {
         scriptElog(ElgServerBehaviour::Normal, "elog: the event-log server runs");
     }},
};
static_assert(std::size(elogVerbs) == 2);

constexpr SimSubVerb temiVerbs[] = {
    {"do-test", 4, 4, doTest, "TYPE"},
    {"log", 3, 3, [](Board&, const SimWords&) { listTemi(); }},
    {"reject", 3, 3,
     [](Board&, const SimWords&) {
         scriptTemi(TemiServerBehaviour::Reject,
                    "temi: the test-management server rejects initiations");
     }},
    {"silent", 3, 3,
     [](Board&, const SimWords&) {
         scriptTemi(TemiServerBehaviour::Silent,
                    "temi: the test-management server answers nothing");
     }},
    {"absent", 3, 3,
     [](Board&, const SimWords&) {
         scriptTemi(TemiServerBehaviour::Absent, "temi: the test-management server is absent");
     }},
    {"normal", 3, 3,
     [](Board&, const SimWords&) {
         scriptTemi(TemiServerBehaviour::Normal, "temi: the test-management server answers");
     }},
};
static_assert(std::size(temiVerbs) == 6);

} // namespace

// --- Functions others call -----------------------------------------------------------------
std::span<const SimSubVerb> simElogSubVerbs() {
    return elogVerbs;
}

void simElog(Board& board, const SimWords& words) {
    if (words.size() == 2) return listElog();
    simRunSubVerb(board, elogVerbs, words);
}

std::span<const SimSubVerb> simTemiSubVerbs() {
    return temiVerbs;
}

void simTemi(Board& board, const SimWords& words) {
    simRunSubVerb(board, temiVerbs, words);
}

// --- Internal helpers ----------------------------------------------------------------------
namespace {

void listElog() {
    std::vector<std::string> lines = elg_server_log();
    if (lines.empty()) simSay("no event-log records");
    for (const std::string& line : lines)
        simSay(line);
}

void scriptElog(ElgServerBehaviour behaviour, const char* said) {
    elg_server_set_behaviour(behaviour);
    ose::settle();
    simSay(said);
}

void scriptTemi(TemiServerBehaviour behaviour, const char* said) {
    temi_server_set_behaviour(behaviour);
    ose::settle();
    simSay(said);
}

void listTemi() {
    std::vector<std::string> lines = temi_server_log();
    if (lines.empty()) simSay("no test-management signals");
    for (const std::string& line : lines)
        simSay(line);
}

// The indication goes out and the board runs until it has served it, the clock standing still.
void doTest(Board&, const SimWords& words) {
    uint32_t type = 0;
    if (!parseU32(words[3], &type)) {
        simSay("sim temi do-test: give the restart type as a number from 0 to 4294967295");
        return;
    }
    if (temi_server_behaviour() == TemiServerBehaviour::Absent) {
        simSay("sim temi do-test: the test-management server is absent");
        return;
    }
    if (!temi_server_do_test(type)) {
        simSay("sim temi do-test: no client has initiated the service");
        return;
    }
    simSay("temi: do-test indication sent, restart type " + std::to_string(type));
    ose::settle();
}

} // namespace
