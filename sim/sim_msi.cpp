// The console's memory-service verb: `sim msi` lists how the memory-service server answers, the
// blocks it keeps and its log; `sim msi reject|silent|zero|version2|late MS|normal` scripts it.
// The server keeps what is set, so it lasts across restarts of the load module within one run of
// `board`.
#include "platform/node/msi_server.h"
#include "sim/sim_verbs.h"

#include <cstdio>
#include <iterator>
#include <string>

namespace {

void listMsi();
void scriptMsi(const SimWords& words, MsiAnswer answer);

// --- Static tables -------------------------------------------------------------------------
// The words of the whole line, "sim msi" included.
constexpr SimSubVerb msiVerbs[] = {
    {"reject", 3, 3, [](Board&, const SimWords& w) { scriptMsi(w, MsiAnswer::Reject); }},
    {"silent", 3, 3, [](Board&, const SimWords& w) { scriptMsi(w, MsiAnswer::Silent); }},
    {"zero", 3, 3, [](Board&, const SimWords& w) { scriptMsi(w, MsiAnswer::Zero); }},
    {"version2", 3, 3, [](Board&, const SimWords& w) { scriptMsi(w, MsiAnswer::Version2); }},
    {"late", 4, 4, [](Board&, const SimWords& w) { scriptMsi(w, MsiAnswer::Late); }, "MS"},
    {"normal", 3, 3, [](Board&, const SimWords& w) { scriptMsi(w, MsiAnswer::Normal); }},
};
static_assert(std::size(msiVerbs) == 6);

} // namespace

// --- Functions others call -----------------------------------------------------------------
std::span<const SimSubVerb> simMsiSubVerbs() {
    return msiVerbs;
}

void simMsi(Board& board, const SimWords& words) {
    if (words.size() == 2) return listMsi();
    simRunSubVerb(board, msiVerbs, words);
}

// --- Internal helpers ----------------------------------------------------------------------
namespace {

// late MS takes the delay in milliseconds.
void scriptMsi(const SimWords& words, MsiAnswer answer) {
    MsiBehaviour behaviour{answer, 0};
    if (answer == MsiAnswer::Late && !parseU32(words[3], &behaviour.lateMs)) {
        simSay("sim msi late: give the delay in milliseconds, from 0 to 4294967295");
        return;
    }
    msi_server_set_behaviour(behaviour);
    simSay("msi: the memory service " + msi_server_describe(behaviour));
}

void listMsi() {
    simSay("msi: the memory service " + msi_server_describe(msi_server_behaviour()));
    std::vector<MsiBlockInfo> blocks = msi_server_blocks();
    if (blocks.empty()) simSay("msi: no blocks");
    for (const MsiBlockInfo& block : blocks) {
        char line[128];
        std::snprintf(line, sizeof line, "msi: block \"%s\" %u bytes @ 0x%08x%s",
                      block.name.c_str(), block.size, block.address,
                      block.zeroed ? ", zeroed by a cold start" : "");
        simSay(line);
    }
    for (const std::string& line : msi_server_log())
        simSay("msi: " + line);
}

} // namespace
