// Inspection command frame (acpColi): registers "acpapi" with the shell and hands the rest of a
// command line to the sub-command its first word names. Runs in the shell process of the
// command; it keeps no state between runs but the flag that keeps two runs from overlapping.
#include "inspect/acpColi.h"

#include "frame/te_handlers.h"
#include "platform/ose/ose.h"

namespace {

constexpr const char* COMMAND = "acpapi";
constexpr const char* USAGE = "Syntax: acpapi <SubMethod> <arg>...";
constexpr const char* DESCRIPTION = "ACP34DR ACP34API status and control";

// --- Module state --------------------------------------------------------------------------
bool runInProgress = false;

} // namespace

// --- Static tables -------------------------------------------------------------------------
// The order decides both the listing and the search.
constexpr AcpapiSubCmd acpapiSubCmdTable[ACPAPI_SUBCMD_COUNT] = {
    {"ser", "-h", ncpSeRead},
    {"flow", "-h", Acp34drAcp34api_flowCmd},
    {"ncastats", "-h", Acp34drAcp34api_ncaStatsCmd},
    {"smon", "-h", smonCmd},
    {"mtmqueues", "-h", Acp34drAcp34api_mtmQueuesCmd},
    {"tree", "[-r | -s] <id> <ptn> [<file>]", treeCmd},
};
static_assert(std::size(acpapiSubCmdTable) == 6);

// --- Functions others call -----------------------------------------------------------------
void Acp34drAcp34api_coliInit() {
    TE_PROC_ENTER();
    shell_add_cmd(COMMAND, USAGE, DESCRIPTION, ColiCmd);
    TE_PROC_RETURN();
}

int ColiCmd(int argc, char** argv) {
    TE_PROC_ENTER();
    int result = ACPAPI_USAGE_ERROR;
    if (argc <= 1) {
        printf("%s\n\nSupported commands:\n", DESCRIPTION);
        for (uint32_t i = 0; i < ACPAPI_SUBCMD_COUNT; ++i)
            Acp34drAcp34api_printSubCmdUsage(i);
    } else {
        for (uint32_t i = 0; i < ACPAPI_SUBCMD_COUNT; ++i)
            if (std::strcmp(argv[1], acpapiSubCmdTable[i].name) == 0) {
                AcpapiRunGuard guard(argv[1]);
                result = guard.held() ? acpapiSubCmdTable[i].handler(argc - 1, argv + 1) : -1;
                break;
            }
    }
    TE_PROC_RETURN();
    return result;
}

void Acp34drAcp34api_printSubCmdUsage(uint32_t index) {
    if (index >= ACPAPI_SUBCMD_COUNT) return;
    printf("%s %s %s\n", COMMAND, acpapiSubCmdTable[index].name, acpapiSubCmdTable[index].args);
}

AcpapiRunGuard::AcpapiRunGuard(const char* name) : held_(!runInProgress) {
    if (held_)
        runInProgress = true;
    else
        printf("\n acpapi %s: another run is in progress\n", name);
}

AcpapiRunGuard::~AcpapiRunGuard() {
    if (held_) runInProgress = false;
}
