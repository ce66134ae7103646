// The NCA statistics ("acpapi ncastats"): the blocks each flag prints, always in Tx, Rx, API
// order, the words never shown, the help text and the failures.
#include "tests/inspect/inspect_fixture.h"

namespace {

using NcaStats = InspectBoard;

TEST_F(NcaStats, BlocksByFlag) {
    // Every word gets a value that tells its offset, so a printed number shows which word it came
    // from: 1104 could only be the word at offset 104.
    for (uint32_t offset = 0; offset < 160; offset += 4)
        ncp_sim::set_nca_stat(offset, 1000 + offset);
    struct Case {
        const char* line;
        size_t lines; // counter lines
        const char* first;
        const char* last;
    };
    // The 40 words split into 7 Tx, 7 Rx and 24 API lines plus the two at offsets 104 and 156 that
    // are not shown. A run without flags starts with the Rx word at offset 0, while the three
    // flags together start with TxTask, though -t is given last.
    const Case cases[] = {
        {"acpapi ncastats", 38, "RxTaskDispatched = 1000\n", "api_task_buffer_free_err = 1152\n\n"},
        {"acpapi ncastats -t", 7, "TxTask = 1008\n", "CompQueueNotFull = 1052\n\n"},
        {"acpapi ncastats -t -t", 7, "TxTask = 1008\n", "CompQueueNotFull = 1052\n\n"},
        {"acpapi ncastats -r", 7, "RxTaskDispatched = 1000\n", "RxQueueNotEmpty = 1036\n"},
        {"acpapi ncastats -a", 24, "api_task_hdl_create_ok = 1056\n",
         "api_task_buffer_free_err = 1152\n\n"},
        {"acpapi ncastats -a -t", 31, "TxTask = 1008\n", "api_task_buffer_free_err = 1152\n\n"},
        {"acpapi ncastats -ta", 31, "TxTask = 1008\n", "api_task_buffer_free_err = 1152\n\n"},
        {"acpapi ncastats -a -r -t", 38, "TxTask = 1008\n", "api_task_buffer_free_err = 1152\n\n"},
    };
    for (const Case& c : cases) {
        CommandRun r = run(c.line);
        EXPECT_EQ(r.result, 0) << c.line;
        EXPECT_EQ(count(r.output, " = "), c.lines) << c.line;
        EXPECT_EQ(r.output.rfind(c.first, 0), 0u) << c.line;
        // The Tx and API blocks end in an empty line and the Rx block does not, so the expected
        // tail also tells which block came last.
        std::string last = c.last;
        EXPECT_EQ(r.output.substr(r.output.size() - last.size()), last) << c.line;
        EXPECT_EQ(r.output.find("1104"), std::string::npos) << c.line; // offset 104
        EXPECT_EQ(r.output.find("1156"), std::string::npos) << c.line; // offset 156
    }
    CommandRun r = run("acpapi ncastats");
    EXPECT_NE(r.output.find("\napi_recv_queue_unbind_o = 1068\n"), std::string::npos);
    EXPECT_NE(r.output.find("\napi_recv_queue_unbind_er = 1120\n"), std::string::npos);
}

TEST_F(NcaStats, HelpAndFailures) {
    const std::string help = "Usage: ncastats  [-t] [-r] [-a]\n\r  -t  Print Tx statistics\n\r"
                             "  -r  Print Rx statistics\n\r  -a  Print API invocations\n\r";
    // The armed failure must still be there after the three refused runs: a bad flag, even behind
    // a valid -t, ends in the help text before a handle is requested. The -t run then meets it.
    ncp_sim::fail("ncpHandleGet", 161, 1);
    for (const char* line : {"acpapi ncastats -h", "acpapi ncastats -x", "acpapi ncastats -t -q"}) {
        CommandRun r = run(line);
        EXPECT_EQ(r.result, -1) << line;
        EXPECT_EQ(r.output, help) << line;
    }
    CommandRun r = run("acpapi ncastats -t");
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.output, "\n Unable to get device/ncp handle, NCP_ST_HANDLE_TABLE_FULL \n");
    ncp_sim::fail("ncpNcaStatsGet", 605, 1);
    r = run("acpapi ncastats");
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.output, "\n Unable to get nca statistics, NCP_ST_NCA_ERROR_605 \n");
}

} // namespace
