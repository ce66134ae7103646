// Node stand-in skeleton: a service taken away is listed as down and starts again with a new pid
// and its server's state kept; a running or unknown service is not started.
#include "platform/node/node_server.h"
#include "platform/node/pboot_server.h"
#include "platform/node/print_server.h"
#include "platform/ose/ose_sim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

std::vector<std::string> listed() {
    std::vector<std::string> lines;
    for (const NodeService& service : node_server_services())
        lines.push_back(service.name + (service.pid != 0 ? " up" : " down"));
    return lines;
}

} // namespace

TEST(NodeServer, AServiceTakenAwayStartsAgainWithANewPidAndItsSettings) {
    print_server_install();
    pboot_server_install({{"cmem_deviceWidth", "16"}});
    // Set before the kill, so that finding it again in the list afterwards proves the server's
    // state outlived its process.
    pboot_server_set_behaviour("cmem_deviceWidth", {PbootAnswer::Late, 0, 300});
    ose::settle();
    PROCESS first = ose::find_process("Qz_pbootServer_proc");
    ASSERT_NE(first, 0u);
    ose_kill_proc(first, __FILE__, __LINE__);
    // Lets the kill take effect before the services are listed. The stopped one keeps its place in
    // the list instead of vanishing.
    ose::settle();
    EXPECT_EQ(listed(),
              (std::vector<std::string>{"Qz_printf_proc up", "Qz_pbootServer_proc down"}));

    PROCESS again = 0;
    EXPECT_EQ(node_server_start("Qz_pbootServer_proc", &again), NodeStart::Started);
    ose::settle();
    EXPECT_NE(again, 0u);
    EXPECT_NE(again, first);
    EXPECT_EQ(ose::find_process("Qz_pbootServer_proc"), again);
    EXPECT_EQ(listed(), (std::vector<std::string>{"Qz_printf_proc up", "Qz_pbootServer_proc up"}));
    std::vector<std::string> params = pboot_server_list();
    EXPECT_NE(
        std::find(params.begin(), params.end(), "cmem_deviceWidth = \"16\", answers late 300 ms"),
        params.end());

    PROCESS pid = 0;
    // A running service is left alone and its present pid handed back.
    EXPECT_EQ(node_server_start("Qz_pbootServer_proc", &pid), NodeStart::AlreadyUp);
    EXPECT_EQ(pid, again);
    EXPECT_EQ(node_server_start("Qz_nothing_proc", &pid), NodeStart::Unknown);
    // The pid still held the running server's value from the call before, so 0 here shows that an
    // unknown name overwrites it.
    EXPECT_EQ(pid, 0u);
    ose::shutdown();
}

// Counts in the console's texts take their noun in the form that fits: "no", singular, plural.
TEST(NodeText, ACountTakesItsNounInTheFormThatFits) {
    struct Case {
        size_t count;
        const char* expected;
    };
    constexpr Case cases[] = {
        {0, "no entries"},
        {1, "1 entry"},
        {2, "2 entries"},
        {1000, "1000 entries"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(node_count(c.count, "entry", "entries"), c.expected) << c.count;
    EXPECT_EQ(node_pid_text(0x1000E), "0x0001000E");
    EXPECT_EQ(node_pid_text(0xFFFFFFFF), "0xFFFFFFFF");
}

// A stand-in's log keeps its last NODE_LOG_MAX records and counts those it dropped; clearing
// it forgets both.
TEST(NodeLog, KeepsItsLastRecordsAndCountsTheDroppedOnes) {
    struct Case {
        size_t pushed;
        size_t kept;
        size_t dropped;
        size_t first;
    };
    constexpr Case cases[] = {
        {0, 0, 0, 0},
        {1, 1, 0, 0},
        {NODE_LOG_MAX, NODE_LOG_MAX, 0, 0},
        {NODE_LOG_MAX + 1, NODE_LOG_MAX, 1, 1},
        {3 * NODE_LOG_MAX + 7, NODE_LOG_MAX, 2 * NODE_LOG_MAX + 7, 2 * NODE_LOG_MAX + 7},
    };
    for (const Case& c : cases) {
        NodeLog<size_t> log;
        for (size_t i = 0; i < c.pushed; ++i)
            log.push_back(i);
        EXPECT_EQ(log.size(), c.kept) << c.pushed;
        EXPECT_EQ(log.dropped(), c.dropped) << c.pushed;
        if (c.kept > 0) {
            EXPECT_EQ(*log.begin(), c.first) << c.pushed;
            EXPECT_EQ(log.back(), c.pushed - 1) << c.pushed;
        }
        // Walked from the oldest to the newest, also once the ring has wrapped.
        std::vector<size_t> want;
        for (size_t i = c.first; i < c.pushed; ++i)
            want.push_back(i);
        EXPECT_EQ(log.copy(), want) << c.pushed;
        EXPECT_EQ(std::vector<size_t>(log.begin(), log.end()), want) << c.pushed;
        log.clear();
        EXPECT_TRUE(log.empty());
        EXPECT_EQ(log.dropped(), 0u);
    }
    EXPECT_EQ(node_dropped_line(1), "(1 earlier record dropped, the last 1000 kept)");
}
