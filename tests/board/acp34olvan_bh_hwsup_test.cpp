// Hardware-alarm supervision and crash-analysis dumps: what a polled alarm leads to with the
// hardware-fault indication on and off, the alarms that are not reported, the halt and a start
// after it, a failed process creation, and the dump's sections.
#include "board/acp34olvan_bh_hwsup.h"
#include "platform/ncp/ncp_se_state.h"
#include "tests/board/board_fixture.h"

namespace {

constexpr const char* DUMP = "/d/systemfiles/quorl/zorv/CAT_dump.txt";
// The fields come out in the alarm text in this order: 62 as the IRQ, 0x00190010 split into 0x019
// and 0x10, then 0x2c and 0x201 padded to eight digits. The value matters: the same alarm with
// 0x200 is the known one that a test below expects to be ignored.
constexpr ncp_alarm_t REPORTABLE = {62, 0x00190010, 0x2c, 0x201};
constexpr const char* REPORTABLE_TEXT =
    "ACP34 NPU HW Alarm: IRQ=62, src=0x019.0x10.0x0000002c, value=0x00000201";

// The fixture prepares the file system and the trace mask but does not boot. Each test that needs
// a running board calls boot(0) itself, so it can first set options or arm failures that have to
// be in place while the board comes up. The helpers read the simulators' state from outside the
// supervision process.
class HwSupervision : public BoardHandler {
  protected:
    void SetUp() override {
        BoardHandler::SetUp();
        // The dump is stored in this file system. A fatal failure here makes googletest skip the
        // test body, so no test goes on without it.
        ASSERT_TRUE(ose::fs_power_on());
        // The tests find the supervision's traces in the trace service's log, and a group that is
        // masked off leaves no record there.
        te_service_set_mask(BH_HWSUP_PROC_NAME, TE_SERVICE_ALL_GROUPS);
    }
    PROCESS supervision() { return ose::find_process(BH_HWSUP_PROC_NAME); }
    // The result of the read is dropped, so the text alone does not tell a failed read from an
    // empty file. Tests that ask whether a file is there call fs_read themselves and check what it
    // returns.
    std::string dump() {
        std::string text;
        ose::fs_read(DUMP, &text);
        return text;
    }
    // Looks the word up in the simulator directly, so a failure armed on the ncp calls does not
    // get in the way. The tests expect 0 as long as nothing has written it.
    uint32_t catLogStatus() {
        uint32_t status = 0;
        ncp_sim::se_state_word(CAT_LOG_STATUS_ID, CAT_LOG_STATUS_INDEX, &status);
        return status;
    }
    // Counts RAM-log lines, not occurrences, and matches any part of a line, so a short text also
    // counts longer messages that contain it. The counts cover the whole log of the test, which no
    // test here clears.
    size_t ramlogHolding(const std::string& text) {
        size_t n = 0;
        for (const std::string& line : ose::ramlog())
            n += line.find(text) != std::string::npos ? 1 : 0;
        return n;
    }
    size_t temiResults() {
        size_t n = 0;
        for (const std::string& line : temi_server_log())
            n += line.find("test result from " + std::string(BH_HWSUP_PROC_NAME)) !=
                         std::string::npos
                     ? 1
                     : 0;
        return n;
    }
};

TEST_F(HwSupervision, TheProcessIsCreatedAtActivationAndPollsOnceASecond) {
    boot(0);
    ASSERT_NE(supervision(), 0u);
    BhHwsupState state = BhHwsup_state();
    EXPECT_EQ(state.pid, supervision());
    EXPECT_EQ(state.initFlag, 1u);
    EXPECT_EQ(state.reportCount, 0u);
    // Each poll takes one alarm: the second waits for the next second.
    ASSERT_TRUE(ncp_sim::push_alarm({7, NCP_ALARM_SOURCE_UNKNOWN, 0, 0}));
    ASSERT_TRUE(ncp_sim::push_alarm({8, NCP_ALARM_SOURCE_UNKNOWN, 0, 0}));
    ose::advance(1000);
    // One of the two queued alarms is still there after the first second, which shows that a poll
    // does not drain the queue.
    EXPECT_EQ(ncp_sim::pending_alarms(), 1u);
    ose::advance(1000);
    EXPECT_EQ(ncp_sim::pending_alarms(), 0u);
    // For an unknown source the IRQ is padded to six columns: five blanks before 7 here, one blank
    // before 12345 in the table further down.
    EXPECT_TRUE(logHas("IRQ=     7, src=unknown"));
    EXPECT_TRUE(logHas("IRQ=     8, src=unknown"));
}

TEST_F(HwSupervision, AReportedAlarmLogsDumpsSendsTheResultAndHalts) {
    boot(0);
    ASSERT_TRUE(ncp_sim::push_alarm(REPORTABLE));
    ose::advance(1000);
    auto elog = elg_server_log();
    ASSERT_EQ(elog.size(), 1u);
    EXPECT_NE(elog[0].find(std::string("\"R01\" 0 1 \"") + REPORTABLE_TEXT), std::string::npos)
        << elog[0];
    EXPECT_EQ(temiResults(), 1u);
    // The log is switched off as part of the report, and the dump below is still expected to be
    // complete.
    EXPECT_EQ(catLogStatus(), CAT_LOG_OFF);
    std::string text = dump();
    EXPECT_NE(text.find("#Crash Analysis Tools Data Capture & Recovery Model:\n"),
              std::string::npos);
    EXPECT_NE(text.find(std::string("# Aditional data plane dbg data for error: ") +
                        REPORTABLE_TEXT + " ###\n\n"),
              std::string::npos);
    EXPECT_NE(text.find("# acpDebug NS dump:\n"), std::string::npos);
    EXPECT_NE(text.find("# CATdumpLog NS dump:\n"), std::string::npos);
    // The halt stops the board's main process as well as the supervision itself, so both are
    // checked.
    EXPECT_TRUE(ose::is_stopped(acp34OlvanProc_pid));
    EXPECT_TRUE(ose::is_stopped(supervision()));
    EXPECT_EQ(BhHwsup_state().reportCount, 1u);
    // Halted, it polls no more.
    ASSERT_TRUE(ncp_sim::push_alarm(REPORTABLE));
    // Three poll periods pass, so the alarm still queued afterwards shows that polling has ended
    // and is not merely late.
    ose::advance(3000);
    EXPECT_EQ(ncp_sim::pending_alarms(), 1u);
}

// All cases share one boot. The trace log is cleared before each, while the event log and the
// report count carry on, so an alarm wrongly reported in one case would also show in those after
// it.
TEST_F(HwSupervision, AlarmsThatAreNotReported) {
    struct Case {
        const char* name;
        const char* call; // a failure armed for the poll, or nullptr
        ncp_st_t status;
        ncp_alarm_t alarm; // queued when call is nullptr
        const char* trace; // nullptr: no trace at all
    };
    const Case cases[] = {
        {"the known alarm",
         nullptr,
         0,
         {62, 0x00190010, 0x2c, 0x200},
         "checkNpuAlarms(): Ignoring ACP34 NPU HW Alarm: IRQ=62, src=0x019.0x10.0x0000002c, "
         "value=0x00000200"},
        {"an unknown source",
         nullptr,
         0,
         {12345, NCP_ALARM_SOURCE_UNKNOWN, 1, 2},
         "4 IRQ= 12345, src=unknown"},
        {"a failing poll",
         "ncp_alarm_get",
         751,
         {},
         "checkNpuAlarms(): ncpStatus = NCP_ST_ALARM_ERROR_751"},
        {"none pending", "ncp_alarm_get", NCP_ST_ALARM_NONE_PENDING, {}, nullptr},
    };
    boot(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        te_service_clear_log();
        // Armed for a single call, so one poll uses the failure up and the next case starts
        // without it.
        if (c.call != nullptr)
            ASSERT_TRUE(ncp_sim::fail(c.call, c.status, 1));
        else
            ASSERT_TRUE(ncp_sim::push_alarm(c.alarm));
        ose::advance(1000);
        if (c.trace != nullptr) {
            EXPECT_TRUE(logHas(c.trace));
        }
        // Nothing else happened.
        for (const std::string& line : te_service_log()) {
            // Any line that names the supervision must be the expected trace. With no trace
            // expected, no line may name it at all.
            if (c.trace == nullptr || line.find(c.trace) == std::string::npos) {
                EXPECT_EQ(line.find(BH_HWSUP_PROC_NAME), std::string::npos) << line;
            }
        }
        EXPECT_TRUE(elg_server_log().empty());
        EXPECT_FALSE(ose::is_stopped(acp34OlvanProc_pid));
        EXPECT_EQ(BhHwsup_state().reportCount, 0u);
    }
    EXPECT_EQ(catLogStatus(), 0u);
}

TEST_F(HwSupervision, WithIndicationOffOnlyTheFirstFiveAlarmsSwitchTheLogOff) {
    // Set before boot, so the board comes up with the indication already off. The next test
    // switches it at run time instead.
    pboot_server_set("acp34dr_bh_opt_mask", "2");
    boot(0);
    ASSERT_TRUE(ncp_sim::fail("ncp_se_state_set", 336, 0)); // each write leaves a RAM-log line
    // Seven alarms against the limit of five. The IRQ and the value change with i, so no two
    // alarms are equal.
    for (uint32_t i = 1; i <= 7; ++i)
        ASSERT_TRUE(ncp_sim::push_alarm({i, 0x00010002, 4, i}));
    // Eight seconds give enough polls to take all seven alarms at one a second, so the count of
    // five below comes from the limit and not from alarms still waiting.
    ose::advance(8000);
    EXPECT_EQ(ramlogHolding("writeCatLogStatus(): ncp_se_state_get failed with"), 5u);
    EXPECT_EQ(BhHwsup_state().reportCount, 5u);
    EXPECT_TRUE(elg_server_log().empty());
    EXPECT_EQ(temiResults(), 0u);
    std::string text;
    // Checks the result of the read, not the text, since no dump file may have been made at all.
    EXPECT_FALSE(ose::fs_read(DUMP, &text));
    EXPECT_FALSE(ose::is_stopped(acp34OlvanProc_pid));
    EXPECT_FALSE(ose::is_stopped(supervision()));
}

TEST_F(HwSupervision, AnOptionSwitchedWhileTheRecordWaitsStillGivesTheDumpAndTheHalt) {
    boot(0);
    // With the event log absent the supervision is held in the middle of its report, which opens
    // the gap in which the option can change.
    elg_server_set_behaviour(ElgServerBehaviour::Absent);
    ASSERT_TRUE(ncp_sim::push_alarm(REPORTABLE));
    // The poll finds the alarm and waits for the event log to appear.
    ose::advance(1100);
    inMain([] { BhOlvan_setBoardOptions(BH_OPT_NO_HW_FAULT_IND); });
    // Makes sure the switch took effect while the report was still waiting; otherwise the checks
    // below would prove nothing.
    EXPECT_EQ(Acp34OlvanBh_isHwFaultIndEnabled(), 0u);
    elg_server_set_behaviour(ElgServerBehaviour::Normal);
    // Once the event log is back the waiting record goes out, and the dump, the test result and
    // the halt follow from what was decided when the alarm was polled, not from the option as it
    // is now.
    ose::advance(1000);
    EXPECT_EQ(elg_server_log().size(), 1u);
    EXPECT_NE(dump().find("# CATdumpLog NS dump:\n"), std::string::npos);
    EXPECT_EQ(temiResults(), 1u);
    EXPECT_TRUE(ose::is_stopped(acp34OlvanProc_pid));
    EXPECT_TRUE(ose::is_stopped(supervision()));
}

TEST_F(HwSupervision, StartedAgainAfterTheHaltItIsNoLongerTheSupervisionAndGoesOn) {
    boot(0);
    ASSERT_TRUE(ncp_sim::push_alarm(REPORTABLE));
    ose::advance(1000);
    PROCESS pid = supervision();
    ASSERT_TRUE(ose::is_stopped(pid));
    // An alarm of unknown source, which is traced but not reported, so it can show that polling
    // goes on without causing a second halt.
    ASSERT_TRUE(ncp_sim::push_alarm({9, NCP_ALARM_SOURCE_UNKNOWN, 0, 0}));
    ose_start(pid, __FILE__, __LINE__);
    // Lets the processes run without moving the clock on by a second, so the alarm taken below
    // cannot be due to an ordinary poll delay.
    ose::settle();
    EXPECT_EQ(BhHwsup_state().pid, 0u);
    // No delay after the halt: the next poll follows at once.
    EXPECT_EQ(ncp_sim::pending_alarms(), 0u);
    EXPECT_FALSE(ose::is_stopped(pid));
}

TEST_F(HwSupervision, APendingErrorStatusIsReportedOnceAfterThePollAndCleared) {
    const std::string errorStatus = std::string("trace ") + BH_HWSUP_PROC_NAME + " 0 ERROR STATUS";
    // Compares whole lines, unlike the substring counts of the fixture, so other traces of the
    // same process are not counted.
    auto reports = [&] {
        size_t n = 0;
        for (const std::string& line : te_service_log())
            n += line == errorStatus ? 1 : 0;
        return n;
    };
    boot(0);
    ose::advance(2000);
    EXPECT_EQ(reports(), 0u); // nothing pending, nothing reported
    // A status raised on the supervision's trace object while it waits for its next poll.
    ASSERT_TRUE(te_service_set_status(BH_HWSUP_PROC_NAME, 1u << TE_GROUP_ERROR));
    ose::advance(1000);
    EXPECT_EQ(reports(), 1u);
    EXPECT_EQ(te_service_status(BH_HWSUP_PROC_NAME), 0u);
    ose::advance(2000);
    // Two more polls add no line, because the status was cleared with the first report.
    EXPECT_EQ(reports(), 1u);
    // Also after a turn that found an alarm, and with the group off no record but still cleared.
    ASSERT_TRUE(ncp_sim::push_alarm({9, NCP_ALARM_SOURCE_UNKNOWN, 0, 0}));
    // The bit raised here is the INFO group's, yet the same ERROR STATUS line is expected: any
    // pending status counts, not just that of the error group.
    ASSERT_TRUE(te_service_set_status(BH_HWSUP_PROC_NAME, 1u << TE_GROUP_INFO));
    ose::advance(1000);
    EXPECT_EQ(reports(), 2u);
    EXPECT_TRUE(logHas("IRQ=     9, src=unknown"));
    // Takes out bit 0, the group in which the record is traced. The count then stays at 2 while
    // the status still goes back to 0, so clearing does not depend on the record being written.
    te_service_set_mask(BH_HWSUP_PROC_NAME, TE_SERVICE_ALL_GROUPS & ~1u);
    ASSERT_TRUE(te_service_set_status(BH_HWSUP_PROC_NAME, 1u << TE_GROUP_ERROR));
    ose::advance(1000);
    EXPECT_EQ(reports(), 2u);
    EXPECT_EQ(te_service_status(BH_HWSUP_PROC_NAME), 0u);
}

TEST_F(HwSupervision, AFailedProcessCreationIsReportedAndTheBoardStaysActive) {
    // Armed before boot, because the process is created during activation.
    ose::fail_create_process(BH_HWSUP_PROC_NAME);
    boot(0);
    EXPECT_EQ(ramlogHolding("acp34olvan: BhOlvanHwsup_run(): Create acp34OlvanHwSupervProc failed"),
              1u);
    EXPECT_EQ(BhHwsup_state().pid, 0u);
    EXPECT_EQ(Acp34OlvanBh_block()->state, ST_ACTIVATE);
}

TEST_F(HwSupervision, TheDumpDecodesTheSearchEngineAreasBigEndian) {
    boot(0);
    // The second argument is a byte offset, and an ID covers 256 bytes or 64 words: offset 8 is
    // word 2, and offset 0 of the next ID is word 64. The dump prints the address as 0x30018000
    // plus 8 for each word, giving 0x30018010 and 0x30018200.
    ASSERT_TRUE(ncp_sim::set_se_state_word(0x300180, 8, 0x11223344));   // word i = 2
    ASSERT_TRUE(ncp_sim::set_se_state_word(0x300181, 0, 0x00000001));   // word i = 64
    // The first area ends after 512 words, eight IDs of 64, so 0x300188 is the first ID beyond it.
    // Its value 7 must not turn up in the text.
    ASSERT_TRUE(ncp_sim::set_se_state_word(0x300188, 0, 0x00000007));   // word 512: not shown
    // In the second area the address grows by 4 for each word: 127 times 4 is 0x1fc, and added to
    // 0x3001a500 that gives 0x3001a6fc.
    ASSERT_TRUE(ncp_sim::set_se_state_word(0x3001a6, 252, 0xA0B0C0D0)); // word 127
    ncp_sim::set_cat({20, 0, 0});
    // With the clock at zero the dump is expected to carry no TIME text. The clock is put back
    // once the dump has been made.
    ose::set_clock_zero(true);
    ose::spawn("dumper", 30, lmBlock, [] { generateCATdump("why"); });
    ose::settle();
    ose::set_clock_zero(false);
    std::string text = dump();
    // Of the 20 data bytes the second row holds the last four, at 0x10 to 0x13, and the rest of
    // the row is blanks. The first area leaves out words that are 0, so word 2 comes straight
    // after its heading, while the second area prints them, as its first line shows.
    const std::string expectedEnd = "[0x00000010:64]   52 54 45 20" + std::string(39, ' ') +
                                    "\n\n\n# Aditional data plane dbg data for error: why ###\n\n"
                                    "# acpDebug NS dump:\n"
                                    "# 0x30018010: 0x0000000011223344\n"
                                    "# 0x30018200: 0x0000000000000001\n"
                                    "# CATdumpLog NS dump:\n"
                                    "# 0x3001a500: 0x00000000\n";
    EXPECT_NE(text.find(expectedEnd), std::string::npos) << text.substr(0, 1200);
    EXPECT_NE(text.find("#  chipVersion       = ''\n"), std::string::npos);
    EXPECT_NE(text.find("#  rteVersion        = 'RTE '\n"), std::string::npos);
    EXPECT_NE(text.find("# 0x3001a6fc: 0xa0b0c0d0\n"), std::string::npos);
    EXPECT_EQ(text.find("TIME"), std::string::npos);
    EXPECT_EQ(text.find("0x0000000000000007"), std::string::npos);
}

// A dump whose data ends before the size its header gives says so in the RAM log, so the
// stored file is not taken for whole; it keeps what was read.
TEST_F(HwSupervision, ADumpThatEndsShortSaysSoInTheRamLog) {
    // In cat the first number is the size the header gives, the second the chunk that goes wrong,
    // counted from 1 with 0 for none, and the third the status of that chunk.
    struct Case {
        const char* name;
        ncp_sim::CatSetting cat;
        const char* line; // nullptr: none
        const char* lastHexLine;
    };
    // Data is read in chunks of 4096 bytes, so 10000 bytes take three. Going wrong at chunk 2
    // leaves 4096 bytes and at chunk 3 leaves 8192. A row shows 16 bytes, so the last rows start
    // at 0xff0 and 0x1ff0, and at 0x2700 for the whole dump.
    const Case cases[] = {
        {"whole", {10000, 0, 0}, nullptr, "[0x00002700:64]"},
        {"a chunk without bytes",
         {10000, 2, 0},
         "ReadCatData(): WriteCatData: dump incomplete, 4096 of 10000 bytes written",
         "[0x00000ff0:64]"},
        {"a failing chunk",
         {10000, 3, 745},
         "ReadCatData(): WriteCatData: dump incomplete, 8192 of 10000 bytes written",
         "[0x00001ff0:64]"},
        {"the end of data at once",
         {20, 1, NCP_ST_CAT_DATA_EOF},
         "ReadCatData(): WriteCatData: dump incomplete, 0 of 20 bytes written",
         nullptr},
    };
    boot(0);
    for (const Case& c : cases) {
        ASSERT_TRUE(ncp_sim::set_cat(c.cat)) << c.name;
        // The RAM log keeps the lines of earlier cases, so the general text is compared with its
        // count before this dump. The full lines differ in their byte counts and can be expected
        // exactly once.
        size_t before = ramlogHolding("dump incomplete");
        ose::spawn("dumper", 30, lmBlock, [] { generateCATdump("why"); });
        ose::settle();
        EXPECT_EQ(ramlogHolding("dump incomplete"), before + (c.line != nullptr ? 1 : 0)) << c.name;
        if (c.line != nullptr) {
            EXPECT_EQ(ramlogHolding(c.line), 1u) << c.name;
        }
        std::string text = dump();
        if (c.lastHexLine != nullptr) {
            size_t last = text.rfind("[0x");
            ASSERT_NE(last, std::string::npos) << c.name;
            EXPECT_EQ(text.substr(last, std::strlen(c.lastHexLine)), c.lastHexLine) << c.name;
        } else {
            EXPECT_EQ(text.find("[0x"), std::string::npos) << c.name;
        }
    }
}

// The dump is written beside the stored one and takes its place once the data has been read;
// a capture that fails removes it and leaves the stored dump as it was.
TEST_F(HwSupervision, AFailedCaptureLeavesThePreviousDump) {
    const std::string newFile = std::string(DUMP) + ".new";
    std::string text;
    boot(0);
    ASSERT_TRUE(ncp_sim::set_cat({20, 0, 0}));
    ose::spawn("dumper", 30, lmBlock, [] { generateCATdump("first"); });
    ose::settle();
    // Kept as the reference: after each failed capture the stored dump must equal this text
    // exactly.
    const std::string first = dump();
    ASSERT_NE(first.find("error: first ###"), std::string::npos);
    EXPECT_FALSE(ose::fs_read(newFile.c_str(), &text));
    // These three calls come before the data is read, so a failure in any of them counts as a
    // failed capture and the new file is dropped.
    for (const char* call : {"ncpTaskShutdown", "ncpCatCapture", "ncpCatInfoGet"}) {
        ASSERT_TRUE(ncp_sim::fail(call, 704, 1)) << call;
        ose::spawn("dumper", 30, lmBlock, [] { generateCATdump("second"); });
        ose::settle();
        EXPECT_EQ(dump(), first) << call;
        EXPECT_FALSE(ose::fs_read(newFile.c_str(), &text)) << call;
    }
    EXPECT_EQ(ramlogHolding("Failed in WriteCatData"), 3u);
    // A read that fails has ended the read: what was read replaces the stored dump.
    ASSERT_TRUE(ncp_sim::set_cat({20, 1, 745}));
    ose::spawn("dumper", 30, lmBlock, [] { generateCATdump("third"); });
    ose::settle();
    // The read failed at its first chunk, so nothing had been read, and the empty result still
    // took the place of the stored dump.
    EXPECT_EQ(dump(), "");
    EXPECT_FALSE(ose::fs_read(newFile.c_str(), &text));
    EXPECT_EQ(ramlogHolding("Failed in ReadCatData NCP_ST_CAT_ERROR_745"), 1u);
}

// A dump that cannot take the stored one's place, or a failed capture's file that cannot be
// removed, is said in the RAM log; the stored dump stays as it was.
TEST_F(HwSupervision, ADumpThatCannotReplaceOrBeRemovedIsSaid) {
    const std::string newFile = std::string(DUMP) + ".new";
    struct Case {
        const char* name;
        const char* fsCall;  // armed to fail once
        const char* ncpCall; // armed to fail once, or nullptr
        const char* line;
        bool newKept; // the new dump's data is left in the .new file
    };
    // The order matters for the second case. The rename case leaves a .new file holding the second
    // dump, and the remove case must then find that file without this text, so a new capture does
    // not keep what an earlier one left there.
    const Case cases[] = {
        {"rename", "rename", nullptr,
         "generateCATdump(): Can not rename /d/systemfiles/quorl/zorv/CAT_dump.txt.new to "
         "/d/systemfiles/quorl/zorv/CAT_dump.txt",
         true},
        {"remove", "remove", "ncpTaskShutdown",
         "generateCATdump(): Can not remove CAT output file "
         "/d/systemfiles/quorl/zorv/CAT_dump.txt.new",
         false},
    };
    boot(0);
    ASSERT_TRUE(ncp_sim::set_cat({20, 0, 0}));
    ose::spawn("dumper", 30, lmBlock, [] { generateCATdump("first"); });
    ose::settle();
    const std::string first = dump();
    ASSERT_NE(first.find("error: first ###"), std::string::npos);
    for (const Case& c : cases) {
        ASSERT_TRUE(ose::fs_fail(c.fsCall, 1)) << c.name;
        // Removing the new file is reached only when the capture fails, so the remove case needs a
        // failing ncp call as well.
        if (c.ncpCall != nullptr) {
            ASSERT_TRUE(ncp_sim::fail(c.ncpCall, 704, 1)) << c.name;
        }
        ose::spawn("dumper", 30, lmBlock, [] { generateCATdump("second"); });
        ose::settle();
        EXPECT_EQ(ramlogHolding(c.line), 1u) << c.name;
        EXPECT_EQ(dump(), first) << c.name;
        std::string text;
        // The file is there in both cases, after a failed rename as after a failed remove. What
        // sets them apart is whether it holds the new dump's text.
        ASSERT_TRUE(ose::fs_read(newFile.c_str(), &text)) << c.name;
        EXPECT_EQ(text.find("error: second ###") != std::string::npos, c.newKept) << c.name;
        ASSERT_TRUE(ose::fs_fail(c.fsCall, 0)) << c.name;
    }
}

TEST_F(HwSupervision, AReadBufferThatCannotBeHadEndsTheDumpCleanly) {
    boot(0);
    ASSERT_TRUE(ncp_sim::fail("ncp_malloc", 1, 1));
    ose::spawn("dumper", 30, lmBlock, [] { generateCATdump("why"); });
    ose::settle();
    EXPECT_EQ(ramlogHolding("ReadCatData(): Can not get 4097 bytes for reading the CAT data"), 1u);
    // Running out of memory has its own message and must not be reported as a failed read as well.
    EXPECT_EQ(ramlogHolding("Failed in ReadCatData"), 0u);
    EXPECT_EQ(dump(), "");
    // No block of the map heap may be left over when the dump is given up early.
    EXPECT_EQ(ncp_sim::map_heap_blocks(), 0u);
}

TEST_F(HwSupervision, ASectionBufferThatCannotBeHadEndsTheDumpAfterTheData) {
    boot(0);
    ose::spawn("dumper", 30, lmBlock, [] {
        ose::heap_fail(1); // the dumping process traces nothing, so this is the first section's
        generateCATdump("why");
    });
    ose::settle();
    // The 4096 bytes are the 512 words of the first area at 8 bytes each.
    EXPECT_EQ(ramlogHolding("generateCATdump(): Can not get 4096 bytes for reading state 0x300180"),
              1u);
    std::string text = dump();
    // The heading with the error text is written before the section buffer is asked for, so it is
    // there although neither section follows.
    EXPECT_NE(text.find("# Aditional data plane dbg data for error: why ###"), std::string::npos);
    EXPECT_EQ(text.find("# acpDebug NS dump:"), std::string::npos);
    EXPECT_EQ(text.find("# CATdumpLog NS dump:"), std::string::npos);
}

TEST_F(HwSupervision, WithoutADeviceHandleTheDumpFailsCleanly) {
    // Armed before boot, for three calls. The messages below show status 100 by its name,
    // NCP_ST_DEV_INVALID_HANDLE.
    ncp_sim::fail("ncp_config_dev_hdl_get", 100, 3);
    boot(0);
    ose::spawn("dumper", 30, lmBlock, [] { generateCATdump("why"); });
    ose::settle();
    // The failure is logged twice, by WriteCatData where it happens and by generateCATdump, which
    // called it. The function name at the start keeps the two counts apart.
    EXPECT_EQ(ramlogHolding("WriteCatData(): WriteCatData failed NCP_ST_DEV_INVALID_HANDLE"), 1u);
    EXPECT_EQ(ramlogHolding("generateCATdump(): Failed in WriteCatData NCP_ST_DEV_INVALID_HANDLE"),
              1u);
}

TEST_F(HwSupervision, TheTimeTextAndTheCommandsBeforeInit) {
    struct tm t = {};
    // A struct tm counts years from 1900 and months from 0, so 126 and 0 are January 2026, while
    // the day counts from 1. Single digits come out padded with a zero.
    t.tm_year = 126;
    t.tm_mon = 0;
    t.tm_mday = 2;
    t.tm_hour = 3;
    t.tm_min = 4;
    t.tm_sec = 5;
    EXPECT_STREQ(getTimeStr(&t), "2026-01-02 03:04:05");
    // Before the supervision's init the commands change nothing.
    char out[256] = "";
    uint32_t used = 0;
    char word[] = "off";
    char* argv[] = {word, nullptr};
    // This test never boots, so the supervision's init has not run. Both commands still return 0,
    // but write no output and leave the log status word alone.
    EXPECT_EQ(CATLogncpCmd(out, sizeof out, &used, 0, 1, argv), 0u);
    EXPECT_EQ(CATdumpncpCmd(out, sizeof out, &used, 0, 0, argv), 0u);
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(catLogStatus(), 0u);
}

} // namespace
