// Load-module start-up (acp34olvan_main): checks the static configuration, creates the three
// static processes, runs the start-up hooks that register the trace objects, starts the
// processes and then supervises them: when one of them ends, the whole load module is killed.
#include "frame/osemain.h"

#include "board/acp34olvan_bh.h"
#include "controlplane/acp34olvan_ix.h"
#include "controlplane/eeci_proxy.h"
#include "controlplane/eeci_server.h"
#include "frame/acp34olvan_cmn.h"
#include "frame/acp34olvan_proc.h"
#include "frame/crc.h"
#include "frame/ifsupport.h"
#include "frame/te_handlers.h"
#include "platform/ose/ose.h"

namespace {

constexpr uint32_t STATIC_CONFIG_VERSION = 5;
constexpr uint32_t KIND_PROCESS = 0;

struct StaticProcessRecord {
    uint32_t kind;
    PROCESS_TYPE type;
    const char* name;
    OSENTRYPOINT entry;
    uint32_t stackSize;
    OSPRIORITY priority;
    OSTIME timeSlice;
    PROCESS block; // 0: the load module's own block
    const OS_REDIR_ENTRY* redir;
    OSVECTOR vector;
    PROCESS* pid;
};

constexpr StaticProcessRecord staticProcesses[] = {
    {KIND_PROCESS, OS_PRI_PROC, "acp34OlvanProc", acp34OlvanProc, 32768, 18, 0, 0, nullptr, 0,
     &acp34OlvanProc_pid},
    {KIND_PROCESS, OS_PRI_PROC, "acp34ApiRteUtilsProc", acp34ApiRteUtilsProc, 32768, 18, 0, 0,
     nullptr, 0, &acp34ApiRteUtilsProc_pid},
    {KIND_PROCESS, OS_PRI_PROC, "Qz_IfSupport_proc", Qz_IfSupport_proc, 2000, 10, 0, 0, nullptr, 0,
     &Qz_IfSupport_proc_pid},
};
constexpr size_t STATIC_PROCESS_COUNT = std::size(staticProcesses);
static_assert(STATIC_PROCESS_COUNT == 3);

// The start-up hooks, in the order they run; their results are ignored.
using StartupHook = void (*)();
constexpr StartupHook startupHooks[] = {
    [] { Acp34OlvanBh_initTrace(); },   [] { Acp34OlvanCmn_initTrace(); },
    [] { Acp34OlvanIx_initTrace(); },   [] { ZorvEeciProxy_initTrace(); },
    [] { ZorvEeciServer_initTrace(); }, Te_init,
};

// The list of record addresses the start-up walks.
struct StaticProcessList {
    const StaticProcessRecord* record[STATIC_PROCESS_COUNT];
};

[[noreturn]] void fatalStop();
unsigned createPass(const StaticProcessList& list);
bool isStaticProcess(PROCESS pid);

} // namespace

uint32_t staticConfigVersion = STATIC_CONFIG_VERSION;
uint32_t staticStarted = 0;
PROCESS acp34OlvanProc_pid = 0;
PROCESS acp34ApiRteUtilsProc_pid = 0;
PROCESS Qz_IfSupport_proc_pid = 0;

extern "C" void osemain() {
    rtl_init();
    Crc_init();
    if (staticConfigVersion != STATIC_CONFIG_VERSION) {
        error(OSEMAIN_ERR_CONFIG);
        fatalStop();
    }
    staticConfigVersion = 0;
    if (staticStarted != 0) {
        error(OSEMAIN_ERR_CONFIG);
        fatalStop();
    }
    staticStarted = 1;

    auto* list = reinterpret_cast<StaticProcessList*>(alloc(sizeof(StaticProcessList), 0));
    for (size_t i = 0; i < STATIC_PROCESS_COUNT; ++i) {
        list->record[i] = &staticProcesses[i];
        *staticProcesses[i].pid = 0;
    }
    // Records whose block or redirection table is not ready yet are tried again in the next
    // pass, until a pass creates nothing.
    while (createPass(*list) > 0) {}
    for (const StaticProcessRecord* r : list->record)
        if (*r->pid == 0) {
            error(OSEMAIN_ERR_CREATE);
            fatalStop();
        }

    for (StartupHook hook : startupHooks)
        hook();

    for (const StaticProcessRecord* r : list->record)
        start(*r->pid);
    auto* listSig = reinterpret_cast<SIGNAL*>(list);
    free_buf(&listSig);

    static const SIGSELECT anySig[] = {0};
    for (;;) {
        SIGNAL* sig = receive(anySig);
        // Only the attach signal of an ended static process ends the load module; the same
        // number from anyone else is a stray signal.
        if (sig->sig_no == OS_ATTACH_SIG && isStaticProcess(sender(&sig))) fatalStop();
        error2(OSEMAIN_ERR_STRAY_SIG, reinterpret_cast<OSADDRESS>(sig));
        free_buf(&sig);
    }
}

namespace {

[[noreturn]] void fatalStop() {
    kill_proc(get_bid(current_process()));
    // kill_proc of the own block does not return; should it ever, stay here.
    static const SIGSELECT nothing[] = {1, 0};
    for (;;)
        receive(nothing);
}

unsigned createPass(const StaticProcessList& list) {
    unsigned created = 0;
    for (const StaticProcessRecord* r : list.record) {
        if (*r->pid != 0 || r->kind != KIND_PROCESS) continue;
        PROCESS pid = create_process(r->type, r->name, r->entry, r->stackSize, r->priority,
                                     r->timeSlice, r->block, r->redir, r->vector, 0);
        if (pid == 0) continue;
        *r->pid = pid;
        attach(nullptr, pid);
        ++created;
    }
    return created;
}

bool isStaticProcess(PROCESS pid) {
    for (const StaticProcessRecord& r : staticProcesses)
        if (pid != 0 && *r.pid == pid) return true;
    return false;
}

} // namespace
