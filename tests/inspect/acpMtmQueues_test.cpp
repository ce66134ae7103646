// The MTM queue groups ("acpapi mtmqueues"): the group table, the queue lines with their cells,
// unsigned counters, the group found by a part of its name, and failing calls for one queue.
#include "tests/inspect/inspect_fixture.h"

#include <regex>

namespace {

// The text has no newline after the 97 dashes, because the command's next output begins with one:
// queueLines() needs that newline to match the first queue line.
const std::string header = "Queue group             (ID)   baseId        Enqueued      Dropped    "
                           "   Max           Current     \n" +
                           std::string(97, '-');

// The queue lines: "(ID) queue" of each, in order.
std::vector<std::string> queueLines(const std::string& output) {
    std::vector<std::string> lines;
    // Each match starts at the newline before a line and stops at the four blanks after the queue
    // number, so the newline that begins the following line is left for the next match. Failure
    // texts such as "ncp_mtm_node_stats_get() failed" do not match, since there the name is
    // followed by "(" without a blank.
    static const std::regex line("\n[A-Za-z_0-9]+ +\\((0x[0-9a-f]+)\\) (0x[0-9a-f]{8})    ");
    for (auto it = std::sregex_iterator(output.begin(), output.end(), line);
         it != std::sregex_iterator(); ++it)
        lines.push_back((*it)[1].str() + " " + (*it)[2].str());
    return lines;
}

using MtmQueues = InspectBoard;

TEST_F(MtmQueues, AllPrintsEveryQueueOfEveryGroup) {
    CommandRun r = run("acpapi mtmqueues all");
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.output.rfind(header, 0), 0u);
    std::vector<std::string> lines = queueLines(r.output);
    // This stops the test, because the indexes below would read past a shorter vector. The ID
    // starts again at 0x00 in a new group: index 4 follows the four DUXI queues, and the 66 lines
    // of NON_TMQs take the indexes 27 to 92, IDs 0x00 to 0x41.
    ASSERT_EQ(lines.size(), 114u);
    EXPECT_EQ(lines[0], "0x00 0x000001bc");
    EXPECT_EQ(lines[4], "0x00 0x000001a2");   // ExtToHostScheduler
    EXPECT_EQ(lines[92], "0x41 0x000001a1");  // the last of NON_TMQs
    EXPECT_EQ(lines[113], "0x00 0x000001d0"); // Expander_queue
    EXPECT_EQ(r.output.substr(r.output.size() - 5), "    \n");
}

TEST_F(MtmQueues, CellsInTheirOrderZeroAsDashesUnsigned) {
    // Two values have their top bit set: printed as signed numbers they would show as -2147483648
    // and -1. The 0 must come out as ten dashes, as wide as the ten digits of the other cells.
    ASSERT_TRUE(ncp_sim::set_mtm_queue(0x1d1, {5, 0, 0x80000000, 0xFFFFFFFF}));
    CommandRun r = run("acpapi mtmqueues PFC");
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.output, header + "\nPFC_queue               (0x00) 0x000001d1    0000000005    "
                                 "----------    2147483648    4294967295    \n");
}

TEST_F(MtmQueues, TheFirstGroupWhoseNameHoldsTheWord) {
    CommandRun r = run("acpapi mtmqueues queue");
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(queueLines(r.output),
              (std::vector<std::string>{"0x00 0x000001bc", "0x01 0x000001bd", "0x02 0x000001be",
                                        "0x03 0x000001bf"}));
    EXPECT_NE(r.output.find("\nDUXI_queue_group    "), std::string::npos);
    std::vector<std::string> non = queueLines(run("acpapi mtmqueues NON_TMQs").output);
    ASSERT_EQ(non.size(), 66u);
    EXPECT_EQ(non.back(), "0x41 0x000001a1");
}

TEST_F(MtmQueues, HelpTextWithTheGroupNames) {
    const std::string help = "Usage: mtmqueues all | <name>\n\r"
                             "  all       Display counters for all queue groups.\n\r"
                             "  name      Display counters for specified group name.\n\r"
                             "            Available queue groups:\n\n\r"
                             "               DUXI_queue_group\n\r"
                             "               ExtToHostScheduler\n\r"
                             "               IDL1_queue_group\n\r"
                             "               MP_queue_group\n\r"
                             "               NON_TMQs\n\r"
                             "               PFC_queue\n\r"
                             "               QueueIngToCPU\n\r"
                             "               WP_queue_group\n\r"
                             "               IPingdistscheduler\n\r"
                             "               Expander_queue\n\r"
                             "\n\r";
    // The armed failure has to survive the run without arguments, which ends in the help text
    // before a handle is requested. The first "ALL" run uses it up; the second gets its handle,
    // finds no group with "ALL" in its name, as the comparison respects case, and prints the help.
    ncp_sim::fail("ncpHandleGet", 161, 1);
    EXPECT_EQ(run("acpapi mtmqueues").output, help); // no handle taken
    CommandRun r = run("acpapi mtmqueues ALL");
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.output, "\n Unable to get device/ncp handle, NCP_ST_HANDLE_TABLE_FULL \n");
    r = run("acpapi mtmqueues ALL");
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.output, help);
}

// Queue 0x1bd is the second of the DUXI group. Its line drops out when either call fails, while
// the queues after it are still printed and the command still returns 1.
TEST_F(MtmQueues, AFailingCallForOneQueue) {
    struct Case {
        const char* name;
        const char* call;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        // The statistics call is still made after a failed parameter read.
        {"parameters",
         "ncp_mtm_shared_param_get",
         {"\nncp_mtm_shared_param_get() failed with NCP_ST_MTM_ERROR_545 for queueId 0x1bd\n",
          "\nncp_mtm_node_stats_get() failed with NCP_ST_MTM_ERROR_545 for queueId 0x1bd\n"}},
        {"statistics",
         "ncp_mtm_node_stats_get",
         {"\nncp_mtm_node_stats_get() failed with NCP_ST_MTM_ERROR_545 for queueId 0x1bd\n"}},
    };
    for (const Case& c : cases) {
        ncp_sim::clear_key_failures();
        ncp_sim::fail_key(c.call, 0x1bd, 545, 0);
        // Make the statistics call fail too, so that a call made shows its text.
        ncp_sim::fail_key("ncp_mtm_node_stats_get", 0x1bd, 545, 0);
        CommandRun r = run("acpapi mtmqueues DUXI");
        EXPECT_EQ(r.result, 1) << c.name;
        EXPECT_EQ(
            queueLines(r.output),
            (std::vector<std::string>{"0x00 0x000001bc", "0x02 0x000001be", "0x03 0x000001bf"}))
            << c.name;
        // The texts are joined before the search, so they have to stand back to back in the
        // output.
        std::string texts;
        for (const std::string& t : c.texts)
            texts += t;
        EXPECT_NE(r.output.find(texts), std::string::npos) << c.name << r.output;
    }
    // Only the parameter read fails: its text, then the next queue.
    ncp_sim::clear_key_failures();
    ncp_sim::fail_key("ncp_mtm_shared_param_get", 0x1bd, 545, 1);
    CommandRun r = run("acpapi mtmqueues DUXI");
    // The statistics call succeeds here, so a failed parameter read alone is enough to drop the
    // line of 0x1bd.
    EXPECT_EQ(queueLines(r.output).size(), 3u);
    EXPECT_EQ(count(r.output, "failed"), 1u);
}

} // namespace
