// The command "acpolvanproc" of the main process. Its handler runs in the shell's process and
// only reads the constant software-unit table.
#include "frame/acp34olvan_proc.h"
#include "frame/te_handlers.h"
#include "platform/ose/ose.h"

namespace {

constexpr const char* COMMAND = "acpolvanproc";
constexpr const char* USAGE = "Syntax: acpolvanproc <SubMethod> <arg>...";
constexpr const char* DESCRIPTION = "ACP34 Olvan PROC status and control";
constexpr int USAGE_ERROR = 20;
// Stops short of the fifth row of swuTable, the nameless one that closes it.
constexpr size_t SHOWN_SWU_ROWS = 4;

// The handler receives the whole command line, so argv[1] is still its own name.
struct SubCommand {
    const char* name;
    const char* args;
    int (*handler)(int argc, char** argv);
};

// A row added here is both found and listed by acpOlvanProcColiHandler; the count asserted below
// must follow.
constexpr SubCommand subCommands[] = {
    {"info", "", procInfoCmd},
};
static_assert(std::size(subCommands) == 1);

void printSwuInfo() {
    printf("\nACP34OLVAN SWU Status Information\n\n%-16s | Id | Enabled\n", "SWU");
    for (size_t i = 0; i < SHOWN_SWU_ROWS; ++i) {
        const SwuEntry& e = swuTable[i];
        // Id 0 is the Nop row, so of the four rows visited Bh, Cmn and Ix are printed, with ids
        // 01, 02 and 03.
        if (e.id == 0) continue;
        printf("%-16s | %02d | %s\n", e.name, static_cast<int>(e.id), e.enabled ? "Yes" : "No");
    }
}

} // namespace

int Acp34OlvanProc_coliInit() {
    if (Te_procOn(TE_GROUP_INFO))
        Te_traceProc(TE_GROUP_INFO, __FILE__, __LINE__, "Add acpolvanproc COLI command",
                     teProcObject);
    return shell_add_cmd(COMMAND, USAGE, DESCRIPTION, acpOlvanProcColiHandler);
}

// The name must match exactly. With no argument or an unknown one, the handler prints the
// supported commands and returns 20.
int acpOlvanProcColiHandler(int argc, char** argv) {
    if (argc >= 2)
        for (const SubCommand& sub : subCommands)
            if (std::strcmp(argv[1], sub.name) == 0) return sub.handler(argc, argv);
    printf("%s\n\nSupported commands:\n", DESCRIPTION);
    for (const SubCommand& sub : subCommands)
        printf("%s %s %s\n", COMMAND, sub.name, sub.args);
    return USAGE_ERROR;
}

int procInfoCmd(int, char**) {
    printSwuInfo();
    return 0;
}
