// Board handler: the CMEM self-test after a hardware-test restart and the exchange with test
// management.
#include "tests/board/board_fixture.h"

namespace {

// Picks the lines of the test-management log that hold the text, in the order they were logged.
std::vector<std::string> temiLines(const char* what) {
    std::vector<std::string> out;
    for (const std::string& l : temi_server_log())
        if (l.find(what) != std::string::npos) out.push_back(l);
    return out;
}

// Lets the board deal with the request before returning, so that callers can count the answers at
// once.
void doTest(uint32_t restartType) {
    temi_server_do_test(restartType);
    ose::settle();
}

TEST_F(BoardHandler, APassedSelfTestReloadsAndAnswersTestManagementThenSendsTheResult) {
    // Status 3 is the one that counts as passed.
    ncp_sim::set_mbist(3);
    boot(5);
    EXPECT_TRUE(logHas("MBIST Success!"));
    EXPECT_TRUE(logHas("Hardware diagnostics test ok"));
    EXPECT_TRUE(logHas("state = ST_HWTEST"));
    EXPECT_EQ(Acp34OlvanBh_block()->state, ST_ACTIVATE);
    // The result is held back after the start-up and goes out when test management sends its first
    // request.
    EXPECT_TRUE(temiLines("test result").empty());
    doTest(4);
    auto answers = temiLines("do-test response");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_NE(answers[0].find("Hw tests not possible yet"), std::string::npos) << answers[0];
    auto results = temiLines("test result");
    // The name arrives as 15 characters, which leaves the last byte of the field for the
    // terminator.
    ASSERT_EQ(results.size(), 1u);
    // "ACP34OLVAN HW tests OK" cut to its 16-byte field.
    EXPECT_NE(results[0].find("\"ACP34OLVAN HW t\","), std::string::npos) << results[0];
    EXPECT_NE(results[0].find("ACP34 Driver HW tests passed"), std::string::npos) << results[0];
    // One request is expected for each start. A second is traced as unexpected and gets no answer,
    // so the count stays at 1.
    doTest(4);
    EXPECT_TRUE(logHas("Received an unexpected QUORL_TEMI_DO_TEST_IND signal."));
    EXPECT_EQ(temiLines("do-test response").size(), 1u);
}

TEST_F(BoardHandler, TheTestRequestNamesTheKindOfRestart) {
    struct Case {
        uint32_t type;
        const char* kind;
    };
    // Types 3, 4 and 5 count as warm and the others tried here as cold, so the kind does not
    // simply follow from the size of the number.
    const Case cases[] = {{3, "warm"}, {4, "warm"}, {5, "warm"},
                          {0, "cold"}, {2, "cold"}, {6, "cold"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        boot(0);
        doTest(c.type);
        EXPECT_TRUE(logHas(std::string("The new restart type is ") + c.kind + "."));
        EXPECT_TRUE(temiLines("test result").empty()); // not a hardware-test start
        endBoot();
        te_service_clear_log();
    }
}

TEST_F(BoardHandler, AFailedSelfTestStopsTheStartUpAndNoResultIsSent) {
    struct Case {
        const char* name;
        uint32_t status;   // the test record's status
        ncp_st_t callFail; // non-zero: the call itself fails
        const char* trace;
        const char* text;
    };
    // Each status other than 3 fails the start-up. The last row keeps the passing 3, so that the
    // failing call alone can be the cause.
    const Case cases[] = {
        {"failed", 4, 0, "address 0x", "MBIST Failure!"},
        {"still running", 1, 0, "test still running...", "MBIST Failure!"},
        {"terminated", 2, 0, "test terminated.", "MBIST Failure!"},
        {"inactive", 0, 0, "test inactive.", "MBIST Failure!"},
        {"unexpected", 7, 0, "Unexpected status (7)", "MBIST Failure!"},
        {"call fails", 3, 100, "MBIST Failed ncp_mbist_cmem returned", "MBIST Failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ncp_sim::set_mbist(c.status);
        if (c.callFail) ncp_sim::fail("ncp_mbist_cmem", c.callFail, 1);
        boot(5);
        EXPECT_TRUE(logHas(c.trace));
        EXPECT_TRUE(logHas(std::string("HW test NOK. ") + c.text));
        const BhBlock* bh = Acp34OlvanBh_block();
        EXPECT_EQ(bh->hwFault, 1u);
        EXPECT_STREQ(bh->faultCode, "R03");
        // The start-up stops at this state and does not go on to ST_ACTIVATE.
        EXPECT_EQ(bh->state, ST_NPU_LOAD);
        EXPECT_FALSE(logHas("phantomPid"));
        // The log runs on over the rows, so the answers are counted before and after. A failed
        // board still answers the request but sends no result.
        size_t answered = temiLines("do-test response").size();
        doTest(5);
        EXPECT_EQ(temiLines("do-test response").size(), answered + 1);
        EXPECT_TRUE(temiLines("test result").empty());
        endBoot();
    }
}

TEST_F(BoardHandler, APassedSelfTestWhoseReloadFailsReportsTheReload) {
    ncp_sim::set_mbist(3);
    // The start is cut short so that the test can make the load and the self-test calls itself.
    boot(5, false);
    // 99 is neither outcome, so the 0 checked below must come from the call.
    uint32_t passed = 99;
    inMain([&] {
        Acp34OlvanBh_loadFwReq("/host/config.cfg");
        // Armed after the first load, since a single failure armed earlier would be used up there
        // and the reload would succeed.
        ncp_sim::fail("ncp_config", 41, 1); // the reload after the self-test fails
        passed = Acp34OlvanBh_hwTestReq();
    });
    EXPECT_EQ(passed, 0u);
    EXPECT_TRUE(logHas("MBIST Success!"));
    EXPECT_TRUE(logHas("HW test NOK. Load of NPU failed"));
    EXPECT_STREQ(Acp34OlvanBh_block()->faultText, "Load of NPU failed");
    EXPECT_STREQ(Acp34OlvanBh_block()->faultCode, "R03");
}

} // namespace
