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

// --- Constants and structures --------------------------------------------------------------
struct MsiOption {
    const char* word;
    bool hasDelay; // followed by MS
    MsiAnswer answer;
};

constexpr const char* MSI_USAGE =
    "sim msi: give nothing (list), reject, silent, zero, version2, late MS or normal";

// --- Static tables -------------------------------------------------------------------------
constexpr MsiOption msiOptions[] = {
    {"reject", false, MsiAnswer::Reject}, {"silent", false, MsiAnswer::Silent},
    {"zero", false, MsiAnswer::Zero},     {"version2", false, MsiAnswer::Version2},
    {"late", true, MsiAnswer::Late},      {"normal", false, MsiAnswer::Normal},
};
static_assert(std::size(msiOptions) == 6);

void listMsi();

} // namespace

// --- Functions others call -----------------------------------------------------------------
void simMsi(Board&, const SimWords& words) {
    if (words.size() == 2) {
        listMsi();
        return;
    }
    for (const MsiOption& option : msiOptions) {
        if (words[2] != option.word) continue;
        MsiBehaviour behaviour{option.answer, 0};
        if (words.size() != (option.hasDelay ? 4u : 3u) ||
            (option.hasDelay && !parseU32(words[3], &behaviour.lateMs))) {
            simSay(MSI_USAGE);
            return;
        }
        msi_server_set_behaviour(behaviour);
        simSay("msi: the memory service " + msi_server_describe(behaviour));
        return;
    }
    simSay(MSI_USAGE);
}

// --- Internal helpers ----------------------------------------------------------------------
namespace {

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
