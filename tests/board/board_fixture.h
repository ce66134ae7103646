// A small board for the board handler's tests: the node services, the simulated processor and
// a main process that runs the main process's own start-up and then serves the signals it
// receives as the main loop does, and the jobs a test hands it.
#pragma once

#include "board/acp34olvan_bh.h"
#include "frame/acp34olvan_cmn.h"
#include "frame/acp34olvan_proc.h"
#include "frame/lm_romfs.h"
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

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// The signal that makes the test's main process run the job it was handed.
constexpr SIGSELECT BOARD_TEST_JOB_SIG = 0x7E00;

class BoardHandler : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() / ("bh-test-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir / "fs");
        ose::set_fs_root(dir.string());
        ncp_sim::set_state_dir((dir / "npu").string());
        te_service_install();
        te_service_set_mask("acp34OlvanProc", TE_SERVICE_ALL_GROUPS);
        te_service_set_mask("acp34OlvanHwSup", TE_SERVICE_ALL_GROUPS);
        te_service_set_mask("ACP34OLVAN_BH_OBJ", TE_SERVICE_ALL_GROUPS);
        te_service_set_mask("ACP34OLVAN_CMN_OBJ", TE_SERVICE_ALL_GROUPS);
        procvar_server_install();
        eri_service_install();
        pboot_server_install({});
        elg_server_install();
        temi_server_install();
        msi_server_install((dir / "msi").string());
        ose::settle();
    }
    void TearDown() override {
        ose::shutdown();
        std::filesystem::remove_all(dir);
    }

    // Runs the main process's start-up in a load-module block of its own, letting the clock run
    // until it is done; without full it stops after the units' initialisation (in ST_INIT).
    void boot(uint32_t restartType, bool full = true) {
        eri_service_set_restart_type(restartType);
        msi_server_boot(restartType);
        te_service_restart();
        te_service_clear_log();
        lmBlock = ose::create_block("acp34olvan");
        ose::set_env(lmBlock, "OSE_LM_IDENTITY", "acp34olvan");
        resultSent = 0;
        static bool done;
        done = false;
        ose::spawn("acp34OlvanProc", 18, lmBlock, [full] {
            // The trace objects osemain sets up before it creates the main process.
            Acp34OlvanBh_initTrace();
            Acp34OlvanCmn_initTrace();
            Te_init();
            if (full)
                Acp34OlvanProc_startUp();
            else
                Acp34OlvanProc_initUnits();
            done = true;
            static const SIGSELECT any[] = {0};
            for (;;) {
                SIGNAL* sig = receive(any);
                if (sig->sig_no != BOARD_TEST_JOB_SIG) {
                    Acp34OlvanProc_serveSignal(&sig, &resultSent);
                    continue;
                }
                if (job) job();
                free_buf(&sig);
            }
        });
        acp34OlvanProc_pid = ose::find_process("acp34OlvanProc");
        ose::run(ose::now_us() + 600'000'000, [] { return !done; });
        ASSERT_TRUE(done);
    }
    void endBoot() {
        ose_kill_proc(lmBlock, __FILE__, __LINE__);
        ose::settle();
    }
    bool logHas(const std::string& text) {
        for (const std::string& l : te_service_log())
            if (l.find(text) != std::string::npos) return true;
        return false;
    }

    // Runs fn in the main process, as a handler of a signal would.
    void inMain(std::function<void()> fn) {
        job = std::move(fn);
        ose::spawn("tester", 30, 0, [] {
            SIGNAL* s = alloc(4, BOARD_TEST_JOB_SIG);
            send(&s, acp34OlvanProc_pid);
        });
        ose::settle();
    }

    static inline std::function<void()> job;
    static inline uint32_t resultSent = 0;
    std::filesystem::path dir;
    PROCESS lmBlock = 0;
};
