// The engine task-ring monitor ("acpapi smon"): the register writes and reads of each action in
// engine order, the 33 monitor calls of "disable", the failure texts (without line ends) and the
// handles it takes.
#include "tests/inspect/inspect_fixture.h"

namespace {

// Region numbers are built from these engine numbers: n << 16 for one register group and (n << 16)
// | 6 for the other, so 0x0E gives 0x0E0000 and 0x0E0006. The tests arm or preset registers
// through ncp_sim, run a command, then compare its text and the registers left behind. The order
// matters to the tests that name 0x0E as the first engine and 0x19 as the last.
constexpr uint32_t engines[] = {0x0E, 0x1F, 0x17, 0x1A, 0x14, 0x16, 0x1C, 0x1B, 0x0C, 0x0B, 0x19};

// The result of register_value is dropped and value starts at 0, so a register that was never
// written reads as 0 here. A test that expects 0 must therefore store something else first, as the
// reset test does.
uint32_t reg(uint32_t region, uint64_t offset) {
    uint32_t value = 0;
    ncp_sim::register_value(region, offset, &value);
    return value;
}

using Smon = InspectBoard;

TEST_F(Smon, EnableWritesTheFourControlWordsOfEveryEngine) {
    CommandRun r = run("acpapi smon enable");
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.output, "\nacpapi smon enable completed.\n");
    for (uint32_t n : engines) {
        EXPECT_EQ(reg(n << 16, 0x3000), 1u) << n;
        EXPECT_EQ(reg(n << 16, 0x3004), 0x401u) << n;
        EXPECT_EQ(reg((n << 16) | 6, 0x200), 1u) << n;
        EXPECT_EQ(reg((n << 16) | 6, 0x204), 0x200u) << n;
    }
}

TEST_F(Smon, AFailedWriteIsReportedAndTheActionGoesOn) {
    // The count of 1 makes a single access fail, so only the second of this engine's four writes
    // is lost.
    ncp_sim::fail_register(0x1A << 16, 0x3004, 101, 1);
    CommandRun r = run("acpapi smon enable");
    EXPECT_EQ(r.result, 1);
    // The failure text has no line end of its own; the line break seen here is the one that opens
    // the closing line.
    EXPECT_EQ(r.output, "ncp_dev_write32() failed with NCP_ST_DEV_INVALID_OFFSET"
                        "\nacpapi smon enable completed.\n");
    EXPECT_EQ(reg((0x1A << 16) | 6, 0x200), 1u); // the same engine's next register
    EXPECT_EQ(reg(0x19 << 16, 0x3000), 1u);      // the last engine
}

TEST_F(Smon, ReadShowsEachEnginesCounters) {
    // Each counter gets a value of its own, so a swapped register would show: 0x3010 feeds
    // taskDropped, 0x3014 taskReceived, and 0x214 of the other region taskSent.
    ncp_sim::set_register(0x0E << 16, 0x3010, 0x12);
    ncp_sim::set_register(0x0E << 16, 0x3014, 0x345);
    ncp_sim::set_register((0x0E << 16) | 6, 0x214, 0xFFFFFFFF);
    ncp_sim::fail_register(0x19 << 16, 0x3014, 105, 1);
    CommandRun r = run("acpapi smon read");
    EXPECT_EQ(r.result, 1);
    std::string expected = "\nReading task stats from the engine task ring interface for "
                           "received, dropped, and sent counts\n\n"
                           "\n-DPI:\ntaskDropped:  0x12\ntaskReceived: 0x345\n"
                           "taskSent:     0xffffffff\n";
    // None of these engines has a register set, so their counters show 0x0. With DPI before them
    // and Timer after them they make up the eleven blocks, one for each entry of engines.
    const char* others[] = {"EIOA0", "EIOA1", "MPP", "MTM", "NCA", "PAB", "PIC", "SED", "SPP"};
    for (const char* name : others)
        expected += std::string("\n-") + name +
                    ":\ntaskDropped:  0x0\ntaskReceived: 0x0\ntaskSent:     0x0\n";
    // A failed read prints its text and the line shows 0.
    expected += "\n-Timer:\ntaskDropped:  0x0\nncp_dev_read32() failed with "
                "NCP_ST_DEV_ERROR_105taskReceived: 0x0\ntaskSent:     0x0\n";
    EXPECT_EQ(r.output, expected);
}

TEST_F(Smon, ResetClearsTheCounterPairs) {
    // Four different nonzero values let the checks below tell a cleared register from an untouched
    // one.
    for (uint32_t n : engines) {
        ncp_sim::set_register(n << 16, 0x3010, 1);
        ncp_sim::set_register(n << 16, 0x3014, 2);
        ncp_sim::set_register((n << 16) | 6, 0x210, 3);
        ncp_sim::set_register((n << 16) | 6, 0x214, 4);
    }
    // Only the second register of the pair is armed, yet both must keep their values (3 and 4):
    // the pair goes out as one block write, which stores nothing when a register in it fails.
    ncp_sim::fail_register((0x14 << 16) | 6, 0x214, 106, 1);
    CommandRun r = run("acpapi smon reset");
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.output, "ncp_dev_block:write32() failed with NCP_ST_DEV_ERROR_106");
    for (uint32_t n : engines) {
        bool failed = n == 0x14;
        EXPECT_EQ(reg(n << 16, 0x3010), 0u) << n;
        EXPECT_EQ(reg(n << 16, 0x3014), 0u) << n;
        EXPECT_EQ(reg((n << 16) | 6, 0x210), failed ? 3u : 0u) << n;
        EXPECT_EQ(reg((n << 16) | 6, 0x214), failed ? 4u : 0u) << n;
    }
    // The armed failure was used up by the first run. This run succeeds and prints nothing at all,
    // since reset has no closing line as enable and disable do.
    EXPECT_EQ(run("acpapi smon reset").output, "");
}

// Each register of the first and the last engine fails with a status of its own, so the failure
// texts show the order in which an action writes or reads them.
TEST_F(Smon, EachActionVisitsTheRegistersInOrder) {
    struct Access {
        uint32_t region;
        uint64_t offset;
    };
    // Arms one failure for each access with statuses 201, 202 and so on, and returns their names
    // joined by '|'. The output of failedOrder has the same form, so the two strings can be
    // compared directly.
    auto failEach = [](const std::vector<Access>& accesses) {
        // Failures that the previous case armed but did not use up would otherwise add their texts
        // to this one.
        ncp_sim::clear_register_failures();
        std::string texts;
        ncp_st_t status = 201;
        for (const Access& a : accesses) {
            ncp_sim::fail_register(a.region, a.offset, status, 1);
            // The increment comes after the name is taken, so the name belongs to the status armed
            // on the line before.
            texts += ncpStatusNameGet(status++);
            texts += '|';
        }
        return texts;
    };
    // Collects the status name after each occurrence of text, in the order printed.
    auto failedOrder = [](const std::string& output, const char* text) {
        std::string order;
        for (size_t at = output.find(text); at != std::string::npos;
             at = output.find(text, at + 1)) {
            // A status name is upper case; the text after it (no line end between) is not.
            size_t from = at + std::strlen(text);
            // In "NCP_ST_DEV_ERROR_105taskReceived" the name ends at the 't'. When a name ends the
            // output, find gives npos and substr takes all that is left.
            size_t to = output.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_", from);
            order += output.substr(from, to - from) + '|';
        }
        return order;
    };
    const uint32_t first = 0x0E, last = 0x19;
    struct Case {
        const char* action;
        const char* text;
        std::vector<Access> accesses;
    };
    // Reset lists one register for each pair, because a block write reports a single failure: the
    // first register of each pair for engine 0x0E, the second for 0x19. This shows that both
    // belong to the block.
    const Case cases[] = {
        {"enable",
         "ncp_dev_write32() failed with ",
         {{first << 16, 0x3000},
          {first << 16, 0x3004},
          {(first << 16) | 6, 0x200},
          {(first << 16) | 6, 0x204},
          {last << 16, 0x3000},
          {last << 16, 0x3004},
          {(last << 16) | 6, 0x200},
          {(last << 16) | 6, 0x204}}},
        {"read",
         "ncp_dev_read32() failed with ",
         {{first << 16, 0x3010},
          {first << 16, 0x3014},
          {(first << 16) | 6, 0x214},
          {last << 16, 0x3010},
          {last << 16, 0x3014},
          {(last << 16) | 6, 0x214}}},
        {"reset",
         "ncp_dev_block:write32() failed with ",
         {{first << 16, 0x3010},
          {(first << 16) | 6, 0x210},
          {last << 16, 0x3014},
          {(last << 16) | 6, 0x214}}},
    };
    for (const Case& c : cases) {
        std::string expected = failEach(c.accesses);
        CommandRun r = run(std::string("acpapi smon ") + c.action);
        EXPECT_EQ(r.result, 1) << c.action;
        EXPECT_EQ(failedOrder(r.output, c.text), expected) << c.action << "\n" << r.output;
    }
}

TEST_F(Smon, DisableStopsThirtyThreeMonitorsNoneOfModuleThree) {
    // Module 4 comes first, then 0 to 2 and 5 to 11, with sub-monitors 3, 4 and 5 in each: 11 * 3
    // = 33 calls. The log is compared as a whole, so the order counts too.
    std::vector<ncp_sim::SmonDisableCall> expected;
    for (uint32_t m : {4u, 0u, 1u, 2u, 5u, 6u, 7u, 8u, 9u, 10u, 11u})
        for (uint32_t s : {3u, 4u, 5u})
            expected.push_back({m, s, NCP_ST_SUCCESS});
    CommandRun r = run("acpapi smon disable");
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.output, "\nacpapi smon disable completed.\n");
    EXPECT_EQ(ncp_sim::smon_disable_log(), expected);
}

// Each monitor call that fails is named with its status; the others still run and the closing
// line and the result stay.
TEST_F(Smon, DisableNamesEveryCallThatFailed) {
    struct Case {
        const char* name;
        unsigned count; // calls armed to fail from the first on, 0 for every one
        size_t failed;
    };
    const Case cases[] = {
        {"the first two fail", 2, 2},
        {"every call fails", 0, 33},
    };
    for (const Case& c : cases) {
        // The log keeps the calls of earlier runs; without this the second case would also see
        // those of the first.
        ncp_sim::clear_smon_disable_log();
        ASSERT_TRUE(ncp_sim::fail("ncpSmonDisable", 700, c.count)) << c.name;
        CommandRun r = run("acpapi smon disable");
        // A failure armed with count 0 does not run out, so it has to be cleared by hand.
        ncp_sim::clear_failures();
        EXPECT_EQ(r.result, 1) << c.name;
        std::string expected;
        std::vector<ncp_sim::SmonDisableCall> calls;
        for (uint32_t m : {4u, 0u, 1u, 2u, 5u, 6u, 7u, 8u, 9u, 10u, 11u})
            for (uint32_t s : {3u, 4u, 5u}) {
                // The size before the push is the index of this call. With failed = 2,
                // sub-monitors 3 and 4 of module 4 fail and sub-monitor 5 is the first to succeed.
                bool fails = calls.size() < c.failed;
                calls.push_back({m, s, fails ? 700u : NCP_ST_SUCCESS});
                if (fails)
                    expected += "ncpSmonDisable() failed with NCP_ST_TASK_ERROR_700 for module " +
                                std::to_string(m) + ", sub-monitor " + std::to_string(s) + "\n";
            }
        expected += "\nacpapi smon disable completed.\n";
        EXPECT_EQ(r.output, expected) << c.name;
        EXPECT_EQ(ncp_sim::smon_disable_log(), calls) << c.name;
    }
}

TEST_F(Smon, HandlesAndHelp) {
    const std::string help = "Usage: smon enable | read | reset | disable\n\r"
                             "  enable    Enable SMON counters.\n\r"
                             "  read      Read and display SMON counters.\n\r"
                             "  reset     Reset SMON counters.\n\r"
                             "  disable   Disable SMON counters.\n\r";
    // Bare smon takes no handle: the armed failure is still there for the next run.
    ncp_sim::fail("ncpHandleGet", 161, 1);
    CommandRun r = run("acpapi smon");
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.output, help);
    // The handle is taken before the action word is looked at, so an unknown word meets the armed
    // failure. The next run, with the failure used up, gets as far as the help text.
    r = run("acpapi smon foo");
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.output, "\n Unable to get device/ncp handle, NCP_ST_HANDLE_TABLE_FULL \n");
    r = run("acpapi smon foo");
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.output, help);
    ncp_sim::fail("ncp_config_dev_hdl_get", 44, 1);
    // The second handle, the one for the device, is fetched before anything is printed: the
    // heading of read does not appear and the result is 0.
    r = run("acpapi smon read");
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.output, "ncp_config_dev_hdl_get() failed with NCP_ST_CONFIG_INVALID_HANDLE");
}

} // namespace
