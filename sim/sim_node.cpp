// The console's node verbs: `sim node` lists the node services and starts one again that was
// taken away, `sim param` lists, sets, removes and scripts the board parameters of the
// board-parameter server, and `sim eri` lists what the error-report service recorded. The state
// they change lives in the node stand-ins, so it lasts across restarts of the load module within
// one run of `board`, and across a service's own restart.
#include "frame/quorl_elgi.h"
#include "frame/quorl_temi_proxy.h"
#include "platform/node/elg_server.h"
#include "platform/node/eri_service.h"
#include "platform/node/node_server.h"
#include "platform/node/pboot_server.h"
#include "platform/node/temi_server.h"
#include "platform/ose/ose_sim.h"
#include "sim/sim_verbs.h"

#include <cstdio>
#include <iterator>
#include <string>

namespace {

// sim param NAME OPTION [ARGUMENT]: a scripted answer of one parameter.
struct AnswerOption {
    const char* option;
    bool hasArgument;
    PbootAnswer answer;
};

// A service that its own verb scripts absent stays away until that verb brings it back.
struct AbsentScript {
    const char* service;
    bool (*absent)();
    const char* verb; // that brings it back
};

constexpr const char* PARAM_USAGE =
    "sim param: give nothing (list), NAME VALUE, -d NAME, or NAME with "
    "--absent, --error CODE, --silent, --late MS or --normal";

// --- Static tables -------------------------------------------------------------------------
constexpr AnswerOption answerOptions[] = {
    {"--absent", false, PbootAnswer::Absent}, {"--error", true, PbootAnswer::Error},
    {"--silent", false, PbootAnswer::Silent}, {"--late", true, PbootAnswer::Late},
    {"--normal", false, PbootAnswer::Normal},
};
static_assert(std::size(answerOptions) == 5);

constexpr AbsentScript absentScripts[] = {
    {QUORL_ELGI_SERVER_NAME, [] { return elg_server_behaviour() == ElgServerBehaviour::Absent; },
     "sim elog normal"},
    {QUORL_TEMI_SERVER_NAME, [] { return temi_server_behaviour() == TemiServerBehaviour::Absent; },
     "sim temi normal"},
};

void listServices();
void startService(Board&, const SimWords& words);
std::string pidText(PROCESS pid);
void listParams();
void removeParam(const std::string& name);
void scriptParam(const SimWords& words, const AnswerOption& option);
void setParam(const SimWords& words);
bool nameOk(const std::string& name);
void sayParamLine(const std::string& name);
void holdRestarts(Board& board, bool hold);

// The words of the whole line, "sim node" or "sim eri" included.
constexpr SimSubVerb nodeVerbs[] = {
    {"start", 4, 4, startService, "NAME"},
};
static_assert(std::size(nodeVerbs) == 1);

constexpr SimSubVerb eriVerbs[] = {
    {"hold", 3, 3, [](Board& board, const SimWords&) { holdRestarts(board, true); }},
    {"go", 3, 3, [](Board& board, const SimWords&) { holdRestarts(board, false); }},
};
static_assert(std::size(eriVerbs) == 2);

} // namespace

// --- Functions others call -----------------------------------------------------------------
std::span<const SimSubVerb> simNodeSubVerbs() {
    return nodeVerbs;
}

void simNode(Board& board, const SimWords& words) {
    if (words.size() == 2) return listServices();
    simRunSubVerb(board, nodeVerbs, words);
}

void simParam(Board&, const SimWords& words) {
    if (words.size() == 2) {
        listParams();
        return;
    }
    if (words.size() < 4) {
        simSay(PARAM_USAGE);
        return;
    }
    if (words[2] == "-d") {
        if (words.size() != 4) {
            simSay("sim param -d: give one parameter name");
            return;
        }
        removeParam(words[3]);
        return;
    }
    for (const AnswerOption& option : answerOptions)
        if (words[3] == option.option) {
            if (words.size() != (option.hasArgument ? 5u : 4u)) {
                simSay(PARAM_USAGE);
                return;
            }
            scriptParam(words, option);
            return;
        }
    setParam(words);
}

std::span<const SimSubVerb> simEriSubVerbs() {
    return eriVerbs;
}

// sim eri lists the error reports and restart requests; sim eri hold|go holds or carries out
// the requests.
void simEri(Board& board, const SimWords& words) {
    if (words.size() != 2) return simRunSubVerb(board, eriVerbs, words);
    std::vector<std::string> lines = eri_service_log();
    if (lines.empty()) simSay("no error reports or restart requests");
    for (const std::string& line : lines)
        simSay(line);
}

// --- Internal helpers ----------------------------------------------------------------------
namespace {

// One line per service: its name, up or down, and its pid when it is up.
void listServices() {
    for (const NodeService& service : node_server_services()) {
        char line[96];
        std::snprintf(line, sizeof line, "%-26s %s", service.name.c_str(),
                      service.pid != 0 ? ("up   " + pidText(service.pid)).c_str() : "down");
        simSay(line);
    }
}

// hold keeps restart requests recorded only, so that a halted board can be inspected; go carries
// them out again (a pending one at once).
void holdRestarts(Board& board, bool hold) {
    board.holdRestarts(hold);
    simSay(hold ? "eri: restart requests are recorded only"
                : "eri: restart requests are carried out");
    if (!hold) board.restartIfAsked();
}

// sim node start NAME
void startService(Board&, const SimWords& words) {
    const std::string& name = words[3];
    for (const AbsentScript& script : absentScripts)
        if (name == script.service && script.absent()) {
            simSay("sim node start: " + name + " is scripted absent; " + script.verb +
                   " brings it back");
            return;
        }
    PROCESS pid = 0;
    switch (node_server_start(name, &pid)) {
    case NodeStart::Started:
        ose::settle(); // the server reaches its receive loop and answers pending hunts
        simSay("node: " + name + " started, pid " + pidText(pid));
        return;
    case NodeStart::AlreadyUp:
        simSay("sim node start: " + name + " is up already, pid " + pidText(pid));
        return;
    case NodeStart::Unknown:
        simSay("sim node start: no node service " + name + " (sim node lists them)");
        return;
    }
}

std::string pidText(PROCESS pid) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", pid);
    return text;
}

void listParams() {
    for (const std::string& line : pboot_server_list())
        simSay(line);
}

void removeParam(const std::string& name) {
    if (!nameOk(name)) return;
    if (!pboot_server_remove(name)) {
        simSay("sim param -d: " + name + " is not set");
        return;
    }
    simSay("param: " + name + " removed");
}

void scriptParam(const SimWords& words, const AnswerOption& option) {
    const std::string& name = words[2];
    if (!nameOk(name)) return;
    PbootBehaviour behaviour{option.answer, 0, 0};
    if (option.answer == PbootAnswer::Error &&
        (!parseU32(words[4], &behaviour.code) || behaviour.code == 0)) {
        simSay("sim param --error: give a non-zero result code");
        return;
    }
    if (option.answer == PbootAnswer::Late && !parseU32(words[4], &behaviour.lateMs)) {
        simSay("sim param --late: give the delay in milliseconds");
        return;
    }
    pboot_server_set_behaviour(name, behaviour);
    sayParamLine(name);
}

// The value is the rest of the line, its words joined by one blank; a value in double quotes
// keeps blanks at its ends (sim param wvkmodule " KLP900111/32 ").
void setParam(const SimWords& words) {
    const std::string& name = words[2];
    if (!nameOk(name)) return;
    std::string value = words[3];
    for (size_t i = 4; i < words.size(); ++i)
        value += " " + words[i];
    if (value.front() == '"') {
        if (value.size() < 2 || value.back() != '"') {
            simSay("sim param: a value that starts with \" ends with \"");
            return;
        }
        value = value.substr(1, value.size() - 2);
    }
    if (!pboot_server_set(name, value)) {
        simSay("sim param: a value has at most " + std::to_string(PBOOT_VALUE_MAX) + " characters");
        return;
    }
    sayParamLine(name);
}

bool nameOk(const std::string& name) {
    if (pboot_server_name_ok(name)) return true;
    simSay("sim param: a parameter name has 1 to 31 characters");
    return false;
}

// The parameter's line of the list, or what is left of it.
void sayParamLine(const std::string& name) {
    for (const std::string& line : pboot_server_list())
        if (line.compare(0, name.size() + 1, name + " ") == 0) {
            simSay("param: " + line);
            return;
        }
    simSay("param: " + name + " not set");
}

} // namespace
