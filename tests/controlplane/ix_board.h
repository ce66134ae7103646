// The IX module's small board, shared by its tests and its benchmark: the node stand-ins and the
// simulated processor on a folder of their own, and a boot of the real main process
// acp34OlvanProc in a load-module block up to its receive loop.
#pragma once

#include "board/acp34olvan_bh.h"
#include "controlplane/acp34olvan_ix.h"
#include "controlplane/eeci_proxy.h"
#include "controlplane/eeci_server.h"
#include "frame/acp34olvan_cmn.h"
#include "frame/acp34olvan_proc.h"
#include "frame/osemain.h"
#include "frame/te_handlers.h"
#include "platform/ncp/ncp_sim.h"
#include "platform/node/elg_server.h"
#include "platform/node/eri_service.h"
#include "platform/node/msi_server.h"
#include "platform/node/pboot_server.h"
#include "platform/node/procvar_server.h"
#include "platform/node/te_service.h"
#include "platform/node/temi_server.h"
#include "platform/ose/ose_sim.h"

#include <filesystem>
#include <initializer_list>

namespace ix_board {

// Installs the node stand-ins (warm restarts supported) with the file system, the processor's
// state and the MSI records below dir; the trace objects named trace every group.
inline void install(const std::filesystem::path& dir,
                    std::initializer_list<const char*> tracedObjects = {}) {
    std::filesystem::create_directories(dir / "fs");
    ose::set_fs_root(dir.string());
    ncp_sim::set_state_dir((dir / "npu").string());
    te_service_install();
    for (const char* object : tracedObjects)
        te_service_set_mask(object, TE_SERVICE_ALL_GROUPS);
    procvar_server_install();
    eri_service_install();
    pboot_server_install({{"WarmRestartSupported", "1"}});
    elg_server_install();
    temi_server_install();
    msi_server_install((dir / "msi").string());
    ose::settle();
}

// Boots the load module's main process with the restart type, ending the block before (0: none),
// and runs until the process waits for signals; the new block.
inline PROCESS boot(PROCESS block, uint32_t restartType) {
    if (block != 0 && ose::block_alive(block)) {
        ose_kill_proc(block, __FILE__, __LINE__);
        ose::settle();
    }
    eri_service_set_restart_type(restartType);
    msi_server_boot(restartType);
    te_service_restart();
    te_service_clear_log();
    block = ose::create_block("acp34olvan");
    ose::set_env(block, "OSE_LM_IDENTITY", "acp34olvan");
    ncp_sim::hold_writes(); // as the board does while it boots
    ose::spawn("acp34OlvanProc", 18, block, [] {
        Acp34OlvanBh_initTrace();
        Acp34OlvanCmn_initTrace();
        Acp34OlvanIx_initTrace();
        ZorvEeciProxy_initTrace();
        ZorvEeciServer_initTrace();
        Te_init();
        acp34OlvanProc();
    });
    acp34OlvanProc_pid = ose::find_process("acp34OlvanProc");
    ose::run(ose::now_us() + 600'000'000, [] {
        PROCESS main = ose::find_process("acp34OlvanProc");
        return main != 0 && !ose::is_idle_in_receive(main) && !ose::is_stopped(main);
    });
    ncp_sim::write_held();
    return block;
}

} // namespace ix_board
