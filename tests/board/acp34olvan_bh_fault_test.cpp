// Board handler: software faults become restart requests only in ST_ACTIVATE, once, while
// indication is on; hardware faults become test results with a fault and event-log records.
#include "tests/board/board_fixture.h"

namespace {

// A halt is read off the main process alone, whichever process raised the fault.
bool halted() {
    return ose::is_stopped(acp34OlvanProc_pid);
}

// Gathers the restart requests from the service's whole log. Lines of an earlier boot in the same
// test may still be there, so a looping caller compares with a count taken beforehand.
std::vector<std::string> restartLines() {
    std::vector<std::string> out;
    for (const std::string& l : eri_service_log())
        if (l.find("restart request") != std::string::npos) out.push_back(l);
    return out;
}

TEST_F(BoardHandler, ASoftwareFaultInActivateAsksForARestartOnceAndHalts) {
    struct Case {
        const char* name;
        uint32_t flag;
        const char* type;
    };
    // The flag is not the restart type itself: 0 asks for type 0, but 1 asks for type 2.
    const Case cases[] = {{"cold", 0, "type 0 (cold)"}, {"warm", 1, "type 2 (warm)"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        size_t before = restartLines().size();
        boot(0);
        // The text holds conversions on purpose. Used as a format, %s would read an argument that
        // was not passed and %n would write through one.
        inMain([&] { Acp34OlvanBh_sendSwfault(c.flag, "npu call failed %s%n"); });
        auto lines = restartLines();
        // This must stop the test on a mismatch, because back() on an empty vector is undefined.
        ASSERT_EQ(lines.size(), before + 1);
        EXPECT_NE(lines.back().find(c.type), std::string::npos) << lines.back();
        // The text travels as text, never as a format.
        EXPECT_NE(lines.back().find("\"npu call failed %s%n\""), std::string::npos) << lines.back();
        EXPECT_TRUE(halted());
        EXPECT_EQ(Acp34OlvanBh_block()->swFault, 1u);
        EXPECT_EQ(Acp34OlvanBh_restartType(), c.flag ? 2u : 0u);
        // A second fault is refused: nothing more is asked.
        ose::spawn("second", 30, lmBlock, [] { Acp34OlvanBh_sendSwfault(0, "again"); });
        // The main process is halted by now, so the second fault comes from a process of its own,
        // which has to run before the lines are counted again.
        ose::settle();
        EXPECT_EQ(restartLines().size(), before + 1);
        endBoot();
    }
}

TEST_F(BoardHandler, ASoftwareFaultIsRefusedOutsideActivateOrWhenSwitchedOff) {
    struct Case {
        const char* name;
        const char* optMask;
        bool full;
        const char* refusal;
    };
    // Each row breaks one of the two conditions and keeps the other. The refusal prints both
    // values, so its text proves which one was at work.
    const Case cases[] = {
        {"in ST_INIT", "0", false, "wrong state:ST_INIT and/or sw fault ind disabled:false"},
        {"switched off", "4", true, "wrong state:ST_ACTIVATE and/or sw fault ind disabled:true"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The mask is a boot parameter and has to be in place before the boot that takes it up.
        pboot_server_set("acp34dr_bh_opt_mask", c.optMask);
        boot(0, c.full);
        inMain([] { Acp34OlvanBh_sendSwfault(1, "refused"); });
        EXPECT_TRUE(logHas(c.refusal));
        EXPECT_TRUE(restartLines().empty());
        EXPECT_FALSE(halted());
        EXPECT_EQ(Acp34OlvanBh_block()->swFault, 0u);
        endBoot();
    }
}

TEST_F(BoardHandler, AHardwareFaultIsReportedToTestManagementAndHalts) {
    boot(0);
    ose::settle();
    ose::spawn("acp34OlvanHwSup", 17, lmBlock, [] {
        Te_registerProcess();
        Acp34OlvanBh_logHwfault("NPU alarm", "R01");
        Acp34OlvanBh_sendHwfault("NPU alarm");
    });
    ose::settle();
    auto elog = elg_server_log();
    ASSERT_EQ(elog.size(), 1u);
    EXPECT_NE(elog[0].find("\"R01\" 0 1 \"NPU alarm\""), std::string::npos) << elog[0];
    bool faultSent = false;
    // Both texts must stand in the same line, so a result about something else does not count.
    for (const std::string& l : temi_server_log())
        faultSent |=
            l.find("test result") != std::string::npos && l.find("NPU alarm") != std::string::npos;
    EXPECT_TRUE(faultSent);
    EXPECT_TRUE(halted());
    bool ramlogged = false;
    for (const std::string& l : ose::ramlog())
        ramlogged |= l.find("NPU alarm") != std::string::npos;
    EXPECT_TRUE(ramlogged);
}

TEST_F(BoardHandler, WithHardwareFaultsSwitchedOffOnlyTheTemiRestartReports) {
    pboot_server_set("acp34dr_bh_opt_mask", "2");
    boot(0);
    ose::spawn("acp34OlvanHwSup", 17, lmBlock, [] {
        Te_registerProcess();
        Acp34OlvanBh_logHwfault("NPU alarm", "R01");
        Acp34OlvanBh_sendHwfault("NPU alarm");
    });
    ose::settle();
    // The same two calls as in the test above now leave no event-log record and no halt, since
    // mask bit 2 turns the indication off.
    EXPECT_TRUE(elg_server_log().empty());
    EXPECT_FALSE(halted());
    EXPECT_EQ(Acp34OlvanBh_isHwFaultIndEnabled(), 0u);
    // This path does not heed the option: it halts the main process although the indication is
    // still off.
    inMain([] { Acp34OlvanBh_temi_restart("dump taken"); });
    EXPECT_TRUE(halted());
}

TEST_F(BoardHandler, TheFaultLogStillReportsWhenTheEventLogIsGone) {
    elg_server_set_behaviour(ElgServerBehaviour::Absent);
    boot(0);
    ose::spawn("acp34OlvanHwSup", 17, lmBlock, [] {
        Te_registerProcess();
        Acp34OlvanBh_logHwfault("NPU alarm", "R01");
    });
    // The write waits for an event log that is absent, so the run gets a limit of 10,000,000
    // microseconds, ten seconds from the present simulated time.
    ose::run(ose::now_us() + 10'000'000, [] { return ose::find_process("acp34OlvanHwSup") != 0; });
    EXPECT_TRUE(logHas("Quorl_elgiWrite call is unsuccessful"));
    bool ramlogged = false;
    for (const std::string& l : ose::ramlog())
        ramlogged |= l.find("NPU alarm") != std::string::npos;
    EXPECT_TRUE(ramlogged);
}

TEST_F(BoardHandler, AFaultIndicationTheProxyRefusesStillHalts) {
    // With test management absent the send fails. The failure is traced, and the halt must follow
    // all the same.
    temi_server_set_behaviour(TemiServerBehaviour::Absent);
    boot(0);
    inMain([] { Acp34OlvanBh_temi_restart("dump taken"); });
    EXPECT_TRUE(logHas("Send temi test response failed, result = "));
    EXPECT_TRUE(halted());
}

} // namespace
