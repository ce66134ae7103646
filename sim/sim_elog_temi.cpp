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

// --- Constants and structures --------------------------------------------------------------
constexpr const char* ELOG_USAGE = "sim elog: give nothing (list), absent or normal";
constexpr const char* TEMI_USAGE =
    "sim temi: give do-test TYPE, log, reject, silent, absent or normal";

struct ElogOption {
    const char* word;
    ElgServerBehaviour behaviour;
    const char* said;
};

struct TemiOption {
    const char* word;
    TemiServerBehaviour behaviour;
    const char* said;
};

// --- Static tables -------------------------------------------------------------------------
constexpr ElogOption elogOptions[] = {
    {"absent", ElgServerBehaviour::Absent, "elog: the event-log server is absent"},
    {"normal", ElgServerBehaviour::Normal, "elog: the event-log server runs"},
};
static_assert(std::size(elogOptions) == 2);

constexpr TemiOption temiOptions[] = {
    {"reject", TemiServerBehaviour::Reject, "temi: the test-management server rejects initiations"},
    {"silent", TemiServerBehaviour::Silent, "temi: the test-management server answers nothing"},
    {"absent", TemiServerBehaviour::Absent, "temi: the test-management server is absent"},
    {"normal", TemiServerBehaviour::Normal, "temi: the test-management server answers"},
};
static_assert(std::size(temiOptions) == 4);

void listElog();
void listTemi();
void doTest(const SimWords& words);

} // namespace

// --- Functions others call -----------------------------------------------------------------
void simElog(Board&, const SimWords& words) {
    if (words.size() == 2) {
        listElog();
        return;
    }
    if (words.size() == 3)
        for (const ElogOption& option : elogOptions)
            if (words[2] == option.word) {
                elg_server_set_behaviour(option.behaviour);
                ose::settle();
                simSay(option.said);
                return;
            }
    simSay(ELOG_USAGE);
}

void simTemi(Board&, const SimWords& words) {
    if (words.size() >= 3 && words[2] == "do-test") {
        doTest(words);
        return;
    }
    if (words.size() == 3 && words[2] == "log") {
        listTemi();
        return;
    }
    if (words.size() == 3)
        for (const TemiOption& option : temiOptions)
            if (words[2] == option.word) {
                temi_server_set_behaviour(option.behaviour);
                ose::settle();
                simSay(option.said);
                return;
            }
    simSay(TEMI_USAGE);
}

// --- Internal helpers ----------------------------------------------------------------------
namespace {

void listElog() {
    std::vector<std::string> lines = elg_server_log();
    if (lines.empty()) simSay("no event-log records");
    for (const std::string& line : lines)
        simSay(line);
}

void listTemi() {
    std::vector<std::string> lines = temi_server_log();
    if (lines.empty()) simSay("no test-management signals");
    for (const std::string& line : lines)
        simSay(line);
}

// The indication goes out and the board runs until it has served it, the clock standing still.
void doTest(const SimWords& words) {
    uint32_t type = 0;
    if (words.size() != 4 || !parseU32(words[3], &type)) {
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
