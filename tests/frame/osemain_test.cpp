// Load-module start-up: creation, hooks, supervision and the refusals that kill the block.
#include "frame/osemain.h"
#include "platform/node/print_server.h"
#include "platform/node/procvar_server.h"
#include "platform/node/te_service.h"
#include "platform/ose/ose_sim.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class Osemain : public ::testing::Test {
  protected:
    void SetUp() override {
        te_service_install();
        procvar_server_install();
        // Lets the two servers get going before a test boots the load module, which registers with
        // the trace service as it starts.
        ose::settle();
    }
    void TearDown() override { ose::shutdown(); }

    // Boots the load module's main function in a block of its own, as the board does.
    PROCESS boot() {
        PROCESS block = ose::create_block("acp34olvan");
        ose::spawn("acp34olvan_main", 5, block, [] { osemain(); });
        // Runs the start-up to its end, so that a caller finds either the running processes or a
        // block already killed.
        ose::settle();
        return block;
    }

    // Keeps the order of reporting. The tests compare the whole list, so an unexpected further
    // error fails them as well.
    std::vector<OSERRCODE> errorCodes() {
        std::vector<OSERRCODE> codes;
        for (const auto& e : ose::errors())
            codes.push_back(e.code);
        return codes;
    }
};

TEST_F(Osemain, CreatesTheStaticProcessesAfterRegisteringTheTraceObjects) {
    PROCESS block = boot();
    ASSERT_TRUE(ose::block_alive(block));
    // The variable filled at creation and a look-up by name must lead to the same process.
    EXPECT_EQ(ose::find_process("acp34OlvanProc"), acp34OlvanProc_pid);
    EXPECT_EQ(ose::find_process("acp34ApiRteUtilsProc"), acp34ApiRteUtilsProc_pid);
    EXPECT_EQ(ose::find_process("Qz_IfSupport_proc"), Qz_IfSupport_proc_pid);
    // A completed start leaves the version word at 0 and the started flag at 1; the refusal cases
    // below change these same two before booting.
    EXPECT_EQ(staticConfigVersion, 0u);
    EXPECT_EQ(staticStarted, 1u);
    std::vector<std::string> log = te_service_log();
    // Fatal, because the comparison below takes the first six entries and must not run past the
    // end.
    ASSERT_GE(log.size(), 6u);
    // Order matters here: all five trace objects come before the first process registration.
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 6),
              (std::vector<std::string>{
                  "register object ACP34OLVAN_BH_OBJ", "register object ACP34OLVAN_CMN_OBJ",
                  "register object ACP34OLVAN_IX_OBJ", "register object ZORV_EECI_PROXY_IF",
                  "register object ZORV_EECI_SERVER_IF", "register process acp34OlvanProc"}));
    EXPECT_TRUE(errorCodes().empty());
}

TEST_F(Osemain, RefusalsReportTheirCodeAndKillTheBlock) {
    struct Case {
        const char* name;
        // Run in the child just before boot(), so the change never touches the statics of the
        // parent.
        void (*prepare)();
        OSERRCODE code;
    };
    const Case cases[] = {
        {"version word not 5", [] { staticConfigVersion = 4; }, OSEMAIN_ERR_CONFIG},
        {"a second entry", [] { staticStarted = 1; }, OSEMAIN_ERR_CONFIG},
        {"a process that cannot be created", [] { ose::fail_create_process("Qz_IfSupport_proc"); },
         OSEMAIN_ERR_CREATE},
    };
    // Each case needs fresh statics, which only a new host process gives; the child starts
    // afresh, since the kernel's threads do not survive a fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The child judges for itself and reports by its exit code alone: 0 if the block is dead,
        // the case's code is the only error, and acp34OlvanProc cannot be found. The last also
        // holds where Qz_IfSupport_proc is the one that fails.
        EXPECT_EXIT(
            {
                c.prepare();
                PROCESS block = boot();
                auto errs = errorCodes();
                bool ok = !ose::block_alive(block) && errs == std::vector<OSERRCODE>{c.code} &&
                          ose::find_process("acp34OlvanProc") == 0;
                std::fflush(stdout);
                _exit(ok ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

TEST_F(Osemain, AnEnteredMainFunctionRefusesASecondEntry) {
    PROCESS first = boot();
    // A block of its own, but the same statics, since both run the same osemain in one host
    // process. The second entry therefore finds the flag set by the first and loses only its own
    // block.
    PROCESS second = ose::create_block("again");
    ose::spawn("again_main", 5, second, [] { osemain(); });
    ose::settle();
    EXPECT_TRUE(ose::block_alive(first));
    EXPECT_FALSE(ose::block_alive(second));
    EXPECT_EQ(errorCodes(), std::vector<OSERRCODE>{OSEMAIN_ERR_CONFIG});
}

TEST_F(Osemain, AStraySignalIsReportedAndFreedAndTheSupervisionGoesOn) {
    PROCESS block = boot();
    // Compared with the count after the stray signal, so signals that the running module holds
    // anyway do not matter.
    size_t before = ose::signals_in_use();
    PROCESS main = ose::find_process("acp34olvan_main");
    ose::spawn("tester", 30, 0, [main] {
        // Four bytes hold just the signal number, with no data behind it.
        SIGNAL* s = ose_alloc(4, 4660, __FILE__, __LINE__);
        ose_send(&s, main, __FILE__, __LINE__);
    });
    ose::settle();
    EXPECT_EQ(errorCodes(), std::vector<OSERRCODE>{OSEMAIN_ERR_STRAY_SIG});
    EXPECT_EQ(ose::signals_in_use(), before);
    EXPECT_TRUE(ose::block_alive(block));
}

// Signal 252 from a process that is no static process of the load module is a stray signal.
TEST_F(Osemain, SignalNumber252FromAnotherProcessIsAStraySignal) {
    PROCESS block = boot();
    PROCESS main = ose::find_process("acp34olvan_main");
    ose::spawn("tester", 30, 0, [main] {
        // The number alone must not count as the end of a static process; the sender decides, and
        // the block stays alive.
        SIGNAL* s = ose_alloc(4, OS_ATTACH_SIG, __FILE__, __LINE__);
        ose_send(&s, main, __FILE__, __LINE__);
    });
    ose::settle();
    EXPECT_TRUE(ose::block_alive(block));
    ASSERT_EQ(ose::errors().size(), 1u);
    EXPECT_EQ(ose::errors()[0].code, OSEMAIN_ERR_STRAY_SIG);
    // The report carries an extra value besides the code.
    EXPECT_TRUE(ose::errors()[0].has_extra);
}

TEST_F(Osemain, AnEndedStaticProcessEndsTheLoadModuleButAStoppedOneDoesNot) {
    PROCESS block = boot();
    ose::spawn("tester", 30, 0, [] { ose_stop(acp34OlvanProc_pid, __FILE__, __LINE__); });
    ose::settle();
    EXPECT_TRUE(ose::block_alive(block));
    // Shows that the stop really took effect, so the living block above is not due to a stop that
    // failed.
    EXPECT_TRUE(ose::is_stopped(acp34OlvanProc_pid));
    ose_kill_proc(Qz_IfSupport_proc_pid, __FILE__, __LINE__);
    ose::settle();
    EXPECT_FALSE(ose::block_alive(block));
    // The block goes down without an error report, unlike in the refusals above.
    EXPECT_TRUE(errorCodes().empty());
}

} // namespace
