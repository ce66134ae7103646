// The "acpix" commands on a booted board: run as an operator runs them, through a shell process
// and the generic command framework into acp34OlvanProc, with their texts, their refusals and
// what they leave in the MAC tree, the MAC list and the counters.
#include "controlplane/acp34olvan_ix_coli.h"
#include "controlplane/acp34olvan_ix_ixi.h"
#include "tests/controlplane/ix_fixture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <optional>

namespace {

// The data word of the tree's 48-bit entry for the MAC (hi, lo), if it holds one.
std::optional<uint32_t> treeAction(uint32_t hi, uint32_t lo) {
    for (const auto& e : ncp_sim::tree_entries(IX_MAC_TREE_ID))
        if (e.keyBits == 48 && e.words[0] == hi && e.words[1] == lo) return e.data.value;
    return std::nullopt;
}

// The text of one port's record as "acpix cnt" prints it.
std::string recordText(uint32_t port, uint32_t valid, const std::array<uint32_t, 14>& c) {
    char text[1024];
    std::snprintf(text, sizeof text,
                  " Counters for port = %u\n validCounters     = 0x%x\n"
                  " rxTotalBytes                 = %u\n rxTotalFrames                = %u\n"
                  " rxDiscardedFramesCRCErr      = %u\n rxDiscardedFramesCongestion  = %u\n"
                  " rxDiscardedFramesUnknownDest = %u\n rxPauseCtrlFrames            = %u\n"
                  " rxErrors                     = %u\n"
                  " txTotalBytes                 = %u\n txTotalFrames                = %u\n"
                  " txDiscardedFramesCRCErr      = %u\n txDiscardedFramesCongestion  = %u\n"
                  " txDiscardedFramesUnknownDest = %u\n txPauseCtrlFrames            = %u\n"
                  " txErrors                     = %u\n"
                  "===============================\n",
                  port, valid, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9], c[10],
                  c[11], c[12], c[13]);
    return text;
}

constexpr std::array<uint32_t, 14> ZERO{};

class AcpixCommands : public IxBoard {
  protected:
    void SetUp() override {
        IxBoard::SetUp();
        boot(0);
    }
    // Runs the line as the console does; its output (the command must finish).
    std::string run(const std::string& line) {
        std::string out;
        bool finished = false;
        PROCESS shell = ose::run_command(
            line, [&out](std::string_view t) { out += t; }, [&finished](int) { finished = true; });
        EXPECT_NE(shell, 0u) << line;
        ose::settle();
        EXPECT_TRUE(finished) << line;
        return out;
    }
};

TEST_F(AcpixCommands, SetMacLearnsWithThePortsActionOrTheClientsAction) {
    struct Case {
        const char* line;
        uint32_t lo;
        uint32_t action;
    };
    const Case cases[] = {
        {"acpix setmac -mac 00:11:22:33:44:66 -port 1 -mpclient 2", 0x22334466, 0x80b},
        {"acpix setmac -mac 00:11:22:33:44:67 -port 1", 0x22334467, 0x806},
        {"acpix setmac -mac 00:11:22:33:44:68 -port 0", 0x22334468, 0x808},
        {"acpix setmac -mac 00:11:22:33:44:69 -port 2 -mpclient 65535", 0x22334469, 0x807},
        {"acpix setmac -mac 00:11:22:33:44:6a -port 3 -mpclient 0", 0x2233446a, 0x809},
        {"acpix setmac -mac 00:11:22:33:44:6b -port 4", 0x2233446b, 0x804},
        // -2058 reads as 0xfffff7f6, the largest client whose action still fits.
        {"acpix setmac -mac 00:11:22:33:44:6c -port 4 -mpclient -2058", 0x2233446c, 0xffffffff},
        // Only the leading digits count; a tag taken as the value reads 0 (MP).
        {"acpix setmac -mac 00:11:22:33:44:6d -port 1x", 0x2233446d, 0x806},
        {"acpix setmac -mac 00:11:22:33:44:6e -port 1 -mpclient 2x", 0x2233446e, 0x80b},
        {"acpix setmac -mac 00:11:22:33:44:6f -port -mpclient", 0x2233446f, 0x808},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.line), "") << c.line;
        EXPECT_EQ(treeAction(0x0011, c.lo), c.action) << c.line;
    }
    EXPECT_TRUE(traced("setMac(): Learned MAC=00:11:22:33:44:66 on port=1"));
    // The commands' entries are the tree's only: the MAC list does not hold them.
    EXPECT_TRUE(listEntries().empty());
    EXPECT_EQ(run("acpix macstatus"),
              "   MAC address       portId   ethType   vlanId   MACinterface\n"
              "-------------------------------------------------------------\n");
}

TEST_F(AcpixCommands, SetMacRefusalsLearnNothing) {
    struct Case {
        const char* line;
        const char* output;
    };
    const Case cases[] = {
        {"acpix setmac -mac 00:11:22:33:44:66", "Invalid parameter\n"},
        {"acpix setmac -mac 00:11:22:33:44:66 -port 65535", "Invalid parameter\n"},
        {"acpix setmac -mac 00:11:22:33:44:66 -port 5", "portId=5 is invalid\n"},
        {"acpix setmac -mac 00:11:22:33:44:66 -port -1", "portId=4294967295 is invalid\n"},
        // Clients whose action would wrap past 32 bits.
        {"acpix setmac -mac 00:11:22:33:44:66 -port 1 -mpclient -2057", "Invalid parameter\n"},
        {"acpix setmac -mac 00:11:22:33:44:66 -port 1 -mpclient -1", "Invalid parameter\n"},
        // Words that hold no number, which would read as 0 (MP, or client 0).
        {"acpix setmac -mac 00:11:22:33:44:66 -port x", "Invalid parameter\n"},
        {"acpix setmac -mac 00:11:22:33:44:66 -port mp", "Invalid parameter\n"},
        {"acpix setmac -mac 00:11:22:33:44:66 -port -x", "Invalid parameter\n"},
        {"acpix setmac -mac 00:11:22:33:44:66 -port 1 -mpclient x", "Invalid parameter\n"},
        {"acpix setmac -mac 00:11:22:33:44:66 -port 1 -mpclient +", "Invalid parameter\n"},
        // A MAC text that does not convert is reported on the error path only.
        {"acpix setmac -mac 00:11:22:33:44 -port 1", ""},
        {"acpix setmac -mac 00:11:22:33:44:100 -port 1", ""},
    };
    const auto before = ncp_sim::tree_entries(IX_MAC_TREE_ID).size();
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.line), c.output) << c.line;
        EXPECT_EQ(ncp_sim::tree_entries(IX_MAC_TREE_ID).size(), before) << c.line;
    }
    EXPECT_TRUE(ramlogHas("setMac(): Convertion of MAC address failed with ACP34DR_RET_PARAM_ERR"));
    EXPECT_FALSE(traced("Learned MAC"));
}

TEST_F(AcpixCommands, DelMacUnlearnsFromTheTreeAndLeavesTheList) {
    seedIxi(0x0011, 0x22334455, 2, 0x807);
    EXPECT_EQ(run("acpix delmac -mac 00:11:22:33:44:55"), "");
    EXPECT_FALSE(treeAction(0x0011, 0x22334455).has_value());
    ASSERT_EQ(listEntries().size(), 1u);
    EXPECT_EQ(listEntries()[0].owner, MAC_OWNER_IXI);
    EXPECT_TRUE(traced("delMac(): Unlearned MAC=00:11:22:33:44:55"));
    // Without "-mac" the all-zero address is unlearned.
    EXPECT_EQ(run("acpix setmac -mac 00:00:00:00:00:00 -port 1"), "");
    ASSERT_TRUE(treeAction(0, 0).has_value());
    EXPECT_EQ(run("acpix delmac"), "");
    EXPECT_FALSE(treeAction(0, 0).has_value());
    EXPECT_TRUE(traced("delMac(): Unlearned MAC=00:00:00:00:00:00"));
    // A text that does not convert unlearns nothing.
    const auto before = ncp_sim::tree_entries(IX_MAC_TREE_ID).size();
    EXPECT_EQ(run("acpix delmac -mac ff:ff:ff:ff:ff"), "");
    EXPECT_EQ(ncp_sim::tree_entries(IX_MAC_TREE_ID).size(), before);
    EXPECT_TRUE(ramlogHas("delMac(): Convertion of MAC address failed with ACP34DR_RET_PARAM_ERR"));
}

// The unlearn of a 48-bit key takes the address's longer keys from the tree too: the ones the
// MAC list holds are learned again with their own actions, so list and tree still agree.
TEST_F(AcpixCommands, DelMacGivesBackTheLongerKeysTheListHolds) {
    unsigned c = connect();
    ASSERT_TRUE(set(c, 0x0011, 0x22334455, 0x0800, 0, 1));
    ASSERT_TRUE(set(c, 0x0011, 0x22334455, 0x0800, 7, 3));
    EXPECT_EQ(run("acpix delmac -mac 00:11:22:33:44:55"), "");
    std::vector<std::pair<uint32_t, uint32_t>> longer; // key bits, action
    for (const auto& e : ncp_sim::tree_entries(IX_MAC_TREE_ID))
        if (e.keyBits > 48) longer.push_back({e.keyBits, e.data.value});
    EXPECT_EQ(longer, (std::vector<std::pair<uint32_t, uint32_t>>{{64, 0x80a}, {76, 0x80c}}));
    EXPECT_EQ(listEntries().size(), 2u);
}

// The broadcast entry is the board's own: a by-hand set of its key is refused, whatever the
// port or client, and a by-hand unlearn of it learns it again with 0x804.
TEST_F(AcpixCommands, TheBroadcastEntryIsRefusedBySetMacAndLearnedAgainAfterDelMac) {
    for (const char* line : {"acpix setmac -mac ff:ff:ff:ff:ff:ff -port 2",
                             "acpix setmac -mac FF:FF:FF:FF:FF:FF -port 0 -mpclient 3"}) {
        EXPECT_EQ(run(line), "Invalid parameter\n") << line;
        EXPECT_EQ(treeAction(0xFFFF, 0xFFFFFFFF), IX_ACTION_BROADCAST) << line;
    }
    EXPECT_EQ(run("acpix delmac -mac ff:ff:ff:ff:ff:ff"), "");
    EXPECT_EQ(treeAction(0xFFFF, 0xFFFFFFFF), IX_ACTION_BROADCAST);
    EXPECT_EQ(ncp_sim::tree_entries(IX_MAC_TREE_ID).size(), 1u);
}

TEST_F(AcpixCommands, PortStatusReadsTheIdl1LinkLive) {
    const std::string up = "Status for port 0(MP)   = 1\nStatus for port 1(WP)   = 1\n"
                           "Status for port 2(IP)   = 1\nStatus for port 3(DUXI) = 1\n"
                           "Status for port 4(IDL1) = 1\n";
    std::string down = up;
    down[down.size() - 2] = '0';
    EXPECT_EQ(run("acpix portstatus"), up);
    ASSERT_TRUE(ncp_sim::set_link(NCP_GMAC4, false));
    EXPECT_EQ(run("acpix portstatus"), down);
    // Only IDL1 is read: the other MACs' links do not show.
    ASSERT_TRUE(ncp_sim::set_link(NCP_GMAC4, true));
    ASSERT_TRUE(ncp_sim::set_link(NCP_GMAC10, false));
    EXPECT_EQ(run("acpix portstatus"), up);
}

TEST_F(AcpixCommands, CntAndResetCntTextsForAMissingOrBadPort) {
    struct Case {
        const char* line;
        const char* output;
    };
    const Case cases[] = {
        {"acpix cnt", "acpix cnt -all | -port <portId>\n"},
        {"acpix cnt -port 65535", "acpix cnt -all | -port <portId>\n"},
        {"acpix cnt -port 7", "portId=7 is invalid\n"},
        {"acpix cnt -port 5", "portId=5 is invalid\n"},
        // Shown signed, as the target shows it.
        {"acpix cnt -port -1", "portId=-1 is invalid\n"},
        {"acpix cnt -port 65536", "portId=65536 is invalid\n"},
        {"acpix resetcnt", "acpix resetcnt -all | -port <portId>\n"},
        {"acpix resetcnt -port 65535", "acpix resetcnt -all | -port <portId>\n"},
        {"acpix resetcnt -port 5", "Invalid portId\n"},
        {"acpix resetcnt -port -1", "Invalid portId\n"},
        // Words that hold no number, which would read as 0 and clear MP's counters.
        {"acpix resetcnt -port mp", "Invalid portId\n"},
        {"acpix resetcnt -port x", "Invalid portId\n"},
        {"acpix resetcnt -port -", "Invalid portId\n"},
    };
    ASSERT_EQ(IxIxi_setCounter(0, 0, 77), 0u);
    for (const Case& c : cases)
        EXPECT_EQ(run(c.line), c.output) << c.line;
    EXPECT_EQ(getCounter(0, 0), 77u); // nothing was cleared
    EXPECT_FALSE(traced("Resetting counters"));
    // Reading changes nothing, so a word without a number still reads as port 0 there.
    EXPECT_EQ(run("acpix cnt -port mp").rfind(" Counters for port = 0\n", 0), 0u);
}

TEST_F(AcpixCommands, CntShowsTheRecordOfOnePortOrOfAllFiveWithoutClearing) {
    // MP: the six counter-state words; WP: two of them beside its MAC statistics.
    for (uint32_t i = 0; i < 6; ++i)
        ASSERT_EQ(IxIxi_setCounter(0, 4 * i, 10 + i), 0u);
    ASSERT_EQ(IxIxi_setCounter(1, 8, 3), 0u);
    ASSERT_EQ(IxIxi_setCounter(1, 12, 5), 0u);
    ASSERT_TRUE(ncp_sim::set_mac_counter(NCP_GMAC10, false, RX_BAD_FRM, 0x100000007));
    ASSERT_TRUE(ncp_sim::set_mac_counter(NCP_GMAC10, false, RX_OCTETS, 1500));
    ASSERT_TRUE(ncp_sim::set_mac_counter(NCP_GMAC10, true, TX_FCS, 2));
    ASSERT_TRUE(ncp_sim::set_mac_counter(NCP_GMAC9, true, TX_PAUSE, 9));
    const std::string mp = recordText(0, 0x1d7, {10, 11, 0, 0, 12, 0, 13, 14, 15, 0, 0, 0, 0, 0});
    const std::string wp = recordText(1, 0x33f7, {1500, 0, 0, 0, 3, 0, 12, 0, 0, 2, 0, 0, 0, 0});
    const std::string ip = recordText(2, 0x1d7, ZERO);
    const std::string duxi = recordText(3, 0x33f7, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 0});
    const std::string idl1 = recordText(4, 0x33f7, ZERO);
    EXPECT_EQ(run("acpix cnt -port 0"), mp);
    EXPECT_EQ(run("acpix cnt -port 1"), wp);
    EXPECT_EQ(run("acpix cnt -all"), mp + wp + ip + duxi + idl1);
    // "-all" wins over "-port".
    EXPECT_EQ(run("acpix cnt -port 9 -all"), mp + wp + ip + duxi + idl1);
    EXPECT_EQ(IxIxi_pmRecord().portId, 4u); // the record the PM request fills
    // The shared step refuses a port above 4 by itself, and leaves the record alone.
    std::string console;
    ose::set_console([&console](std::string_view t) { console += t; });
    printPortCounters(nullptr, 9);
    ose::set_console(nullptr);
    EXPECT_EQ(console, "portId=9 is invalid\n");
    EXPECT_EQ(IxIxi_pmRecord().portId, 4u);
}

TEST_F(AcpixCommands, ResetCntClearsOnePortOrAllFive) {
    for (uint32_t port = 0; port < 5; ++port)
        ASSERT_EQ(IxIxi_setCounter(port, 8, 40 + port), 0u);
    ASSERT_TRUE(ncp_sim::set_mac_counter(NCP_GMAC10, true, TX_OCTETS, 64));
    ASSERT_TRUE(ncp_sim::set_mac_counter(NCP_GMAC4, true, TX_OCTETS, 65));
    EXPECT_EQ(run("acpix resetcnt -port 1"), "");
    EXPECT_TRUE(traced("resetCnt(): Resetting counters for port=1"));
    EXPECT_EQ(getCounter(1, 8), 0u);
    EXPECT_EQ(getCounter(0, 8), 40u);
    uint64_t value = 99;
    ASSERT_TRUE(ncp_sim::mac_counter(NCP_GMAC10, true, TX_OCTETS, &value));
    EXPECT_EQ(value, 0u);
    ASSERT_TRUE(ncp_sim::mac_counter(NCP_GMAC4, true, TX_OCTETS, &value));
    EXPECT_EQ(value, 65u);
    EXPECT_EQ(run("acpix cnt -port 1"), recordText(1, 0x33f7, ZERO));
    EXPECT_EQ(run("acpix resetcnt -all"), "");
    for (uint32_t port = 0; port < 5; ++port) {
        EXPECT_EQ(getCounter(port, 8), 0u) << port;
        EXPECT_TRUE(traced("resetCnt(): Resetting counters for port=" + std::to_string(port)))
            << port;
    }
    ASSERT_TRUE(ncp_sim::mac_counter(NCP_GMAC4, true, TX_OCTETS, &value));
    EXPECT_EQ(value, 0u);
}

// The framework's number reading stays: the leading digits count, and a tag taken as the value
// reads 0.
TEST_F(AcpixCommands, ResetCntReadsThePortAsTheFrameworkDoes) {
    struct Case {
        const char* line;
        uint32_t port;
    };
    const Case cases[] = {
        {"acpix resetcnt -port 3x", 3},
        {"acpix resetcnt -port -all", 0},
        {"acpix resetcnt -port +2", 2},
    };
    for (const Case& c : cases) {
        for (uint32_t port = 0; port < 5; ++port)
            ASSERT_EQ(IxIxi_setCounter(port, 8, 40 + port), 0u);
        EXPECT_EQ(run(c.line), "") << c.line;
        for (uint32_t port = 0; port < 5; ++port)
            EXPECT_EQ(getCounter(port, 8), port == c.port ? 0u : 40 + port) << c.line << port;
    }
}

TEST_F(AcpixCommands, PrintPortInfoShowsTheClientStateAndThePortStates) {
    std::string console;
    ose::set_console([&console](std::string_view t) { console += t; });
    changePortState(4, 0);
    IxIxi_printPortInfo();
    ose::set_console(nullptr);
    EXPECT_EQ(console, std::string("Current IXI client state is: ") + getIxiStateStr() +
                           "\nState for port 0(MP)   = 1\nState for port 1(WP)   = 1\n"
                           "State for port 2(IP)   = 1\nState for port 3(DUXI) = 1\n"
                           "State for port 4(IDL1) = 0\n");
    // portstatus reads the link itself and changes no port state.
    EXPECT_NE(run("acpix portstatus").find("Status for port 4(IDL1) = 1\n"), std::string::npos);
    EXPECT_EQ(IxIxi_portState(4), 0u);
}

class AcpixDeclinedFaults : public AcpixCommands {
  protected:
    void SetUp() override {
        IxBoard::SetUp();
        pboot_server_install({{"WarmRestartSupported", "1"}, {"acp34dr_bh_opt_mask", "4"}});
        boot(0);
    }
};

TEST_F(AcpixDeclinedFaults, AFailedCallIsReportedAndTheCommandGoesOn) {
    ASSERT_TRUE(ncp_sim::fail("ncp_ptn_learn", 205, 1));
    EXPECT_EQ(run("acpix setmac -mac 00:11:22:33:44:66 -port 1"), "");
    EXPECT_FALSE(treeAction(0x0011, 0x22334466).has_value());
    EXPECT_TRUE(traced("ncp_ptn_learn() failed with"));
    EXPECT_TRUE(traced("setMac(): Learned MAC=00:11:22:33:44:66 on port=1"));
    ASSERT_TRUE(ncp_sim::fail("ncp_ptn_unlearn_any", 205, 1));
    EXPECT_EQ(run("acpix delmac -mac 00:11:22:33:44:66"), "");
    EXPECT_TRUE(traced("ncp_ptn_unlearn_any() failed with"));
    EXPECT_TRUE(traced("delMac(): Unlearned MAC=00:11:22:33:44:66"));
    // A failed link read shows IDL1 down.
    ASSERT_TRUE(ncp_sim::fail("ncp_eioa_mac_link_status_get", 205, 1));
    EXPECT_NE(run("acpix portstatus").find("Status for port 4(IDL1) = 0\n"), std::string::npos);
    EXPECT_TRUE(traced("ncp_eioa_mac_link_status_get() failed with"));
}

TEST_F(AcpixDeclinedFaults, AFailedStatisticsReadStillPrintsTheRecord) {
    ASSERT_EQ(IxIxi_setCounter(1, 12, 5), 0u);
    ASSERT_TRUE(ncp_sim::set_mac_counter(NCP_GMAC10, true, TX_OCTETS, 64));
    ASSERT_TRUE(ncp_sim::fail("ncp_eioa_mac_statistics_get", 205, 1));
    EXPECT_EQ(run("acpix cnt -port 1"),
              recordText(1, 0x33f7, {0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(traced("ncp_eioa_mac_statistics_get() failed with"));
}

} // namespace
