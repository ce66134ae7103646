// Tests of the simulated processor's Ethernet MACs: the statistics read with and without clear,
// the link status, the calls they refuse, injected failures, the counter names of the board's
// verb, and the state kept in the state folder (found again at power-on, counters cleared by a
// cold load while the links stay, an unsound file taken as absent).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>
#include <string>

#include "platform/ncp/ncp.h"
#include "platform/ncp/ncp_sim.h"
#include "platform/ncp/ncp_state.h"
#include "tests/ncp/ncp_load_fixture.h"

namespace {

using ncp_test::loadConfig;

// Gives each test a fresh state folder and a loaded configuration. The simulator's state belongs
// to the process, not to the fixture, so SetUp and TearDown have to bring it back to a known start
// around each test.
class NcpMac : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = ncp_test::stateDir("ncp_mac_test");
        // A folder left by an earlier run with the same process number would otherwise be found at
        // power-on, with its counters and links.
        std::filesystem::remove_all(dir);
        ASSERT_TRUE(ncp_sim::set_state_dir(dir.string()));
        // Loaded after the folder is set, so the cold load works on this test's state.
        handle = loadConfig();
    }
    void TearDown() override {
        // A test that stops at a failed ASSERT can leave failures armed, which would hit the next
        // test's calls.
        ncp_sim::clear_failures();
        ncp_sim::set_state_dir("");
        std::filesystem::remove_all(dir);
    }
    std::filesystem::path dir;
    ncp_hdl_t handle = nullptr;
};

TEST_F(NcpMac, AReadGivesTheCountersAndAClearingReadStartsThemAgain) {
    // 0x100000007 is 2^32 + 7: a counter cut to 32 bits would read 7.
    ASSERT_TRUE(ncp_sim::set_mac_counter(NCP_GMAC10, false, RX_BAD_FRM, 0x100000007ull));
    ASSERT_TRUE(ncp_sim::set_mac_counter(NCP_GMAC10, true, TX_OCTETS, 1500));
    // The highest transmit index, to check that the whole array is copied.
    ASSERT_TRUE(ncp_sim::set_mac_counter(NCP_GMAC10, true, NCP_EIOA_MAC_TX_COUNTERS - 1, 9));
    ncp_eioa_mac_tx_stats_t tx{};
    ncp_eioa_mac_rx_stats_t rx{};
    // Both passes expect the same values: the first read must leave the counters alone, and the
    // second must hand them out before it clears them.
    for (uint32_t clear : {0u, 1u}) {
        SCOPED_TRACE(clear);
        tx = {};
        rx = {};
        ASSERT_EQ(ncp_eioa_mac_statistics_get(handle, NCP_GMAC10, &tx, &rx, clear), NCP_ST_SUCCESS);
        EXPECT_EQ(rx.counter[RX_BAD_FRM], 0x100000007ull);
        EXPECT_EQ(tx.counter[TX_OCTETS], 1500u);
        EXPECT_EQ(tx.counter[NCP_EIOA_MAC_TX_COUNTERS - 1], 9u);
    }
    // tx and rx still hold the old values here, so the zeros must come from this read.
    ASSERT_EQ(ncp_eioa_mac_statistics_get(handle, NCP_GMAC10, &tx, &rx, 0), NCP_ST_SUCCESS);
    EXPECT_EQ(rx.counter[RX_BAD_FRM], 0u);
    EXPECT_EQ(tx.counter[TX_OCTETS], 0u);
    // The other channels have counters of their own.
    ASSERT_TRUE(ncp_sim::set_mac_counter(NCP_GMAC4, true, TX_FCS, 3));
    // A clearing read of one channel; the count of 3 set on another must survive it.
    ASSERT_EQ(ncp_eioa_mac_statistics_get(handle, NCP_GMAC9, &tx, &rx, 1), NCP_ST_SUCCESS);
    uint64_t value = 0;
    EXPECT_TRUE(ncp_sim::mac_counter(NCP_GMAC4, true, TX_FCS, &value));
    EXPECT_EQ(value, 3u);
}

TEST_F(NcpMac, TheLinksAreUpAtPowerOnAndFollowTheBoard) {
    for (ncp_macChan_t channel : {NCP_GMAC10, NCP_GMAC9, NCP_GMAC4}) {
        ncp_eioa_mac_link_status_t status{};
        // 7 is neither up nor down, so a 1 afterwards was written by the call.
        uint32_t link = 7;
        ASSERT_EQ(ncp_eioa_mac_link_status_get(handle, channel, &status, &link), NCP_ST_SUCCESS);
        EXPECT_EQ(link, 1u) << channel;
        EXPECT_EQ(status.linkUp, 1u);
        EXPECT_EQ(status.speedMbps, 1000u);
    }
    ASSERT_TRUE(ncp_sim::set_link(NCP_GMAC4, false));
    ncp_eioa_mac_link_status_t status{};
    uint32_t link = 7;
    ASSERT_EQ(ncp_eioa_mac_link_status_get(handle, NCP_GMAC4, &status, &link), NCP_ST_SUCCESS);
    EXPECT_EQ(link, 0u);
    EXPECT_EQ(status.linkUp, 0u);
    EXPECT_TRUE(ncp_sim::link_up(NCP_GMAC9));
    // 5 is not one of the board's channels, and the setter reports that with false.
    EXPECT_FALSE(ncp_sim::set_link(5, false));
}

TEST_F(NcpMac, BadCallsAreRefusedAndLeaveTheRecordsAlone) {
    ncp_eioa_mac_tx_stats_t tx{};
    ncp_eioa_mac_rx_stats_t rx{};
    ncp_eioa_mac_link_status_t status{};
    uint32_t link = 7;
    int other = 0;
    // A non-null pointer that did not come from ncp_config, to tell a wrong handle from a missing
    // one.
    ncp_hdl_t notTheConfig = &other;
    struct Case {
        const char* name;
        ncp_hdl_t handle;
        ncp_macChan_t channel;
        bool nullRecord;
        ncp_st_t expected;
    };
    const Case cases[] = {
        {"a handle that is not the configuration's", notTheConfig, NCP_GMAC4, false,
         NCP_ST_CONFIG_INVALID_HANDLE},
        {"no handle", nullptr, NCP_GMAC4, false, NCP_ST_CONFIG_INVALID_HANDLE},
        {"a channel the board does not have", handle, 5, false, NCP_ST_EIOA_INVALID_CHANNEL},
        {"a channel the board does not have", handle, 0, false, NCP_ST_EIOA_INVALID_CHANNEL},
        {"no record", handle, NCP_GMAC4, true, NCP_ST_API_NULL_ARGUMENT},
    };
    // The counter is 5 and the caller's record is preset to 77, so a refused read that copied
    // anything would show.
    ncp_sim::set_mac_counter(NCP_GMAC4, true, TX_FRM, 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tx.counter[TX_FRM] = 77;
        link = 7;
        // Called with clear set, so a refused call that still cleared would be caught by the last
        // check. In the null case only rx is missing: tx must stay untouched although it is a good
        // pointer.
        EXPECT_EQ(
            ncp_eioa_mac_statistics_get(c.handle, c.channel, &tx, c.nullRecord ? nullptr : &rx, 1),
            c.expected);
        EXPECT_EQ(tx.counter[TX_FRM], 77u);
        EXPECT_EQ(ncp_eioa_mac_link_status_get(c.handle, c.channel, &status,
                                               c.nullRecord ? nullptr : &link),
                  c.expected);
        EXPECT_EQ(link, 7u);
    }
    // Nothing was cleared by the refused reads.
    uint64_t value = 0;
    EXPECT_TRUE(ncp_sim::mac_counter(NCP_GMAC4, true, TX_FRM, &value));
    EXPECT_EQ(value, 5u);
}

TEST_F(NcpMac, BothCallsCanBeMadeToFail) {
    for (const char* call : {"ncp_eioa_mac_statistics_get", "ncp_eioa_mac_link_status_get"})
        EXPECT_TRUE(ncp_sim::is_call(call)) << call;
    // The last argument is the number of calls that fail: one read returns 385 and two link calls
    // return 386, then both work again.
    ASSERT_TRUE(ncp_sim::fail("ncp_eioa_mac_statistics_get", 385, 1));
    ASSERT_TRUE(ncp_sim::fail("ncp_eioa_mac_link_status_get", 386, 2));
    ncp_sim::set_mac_counter(NCP_GMAC10, true, TX_FRM, 5);
    ncp_eioa_mac_tx_stats_t tx{};
    ncp_eioa_mac_rx_stats_t rx{};
    ncp_eioa_mac_link_status_t status{};
    uint32_t link = 0;
    EXPECT_EQ(ncp_eioa_mac_statistics_get(handle, NCP_GMAC10, &tx, &rx, 1), 385u);
    // The failed call asked for a clear but neither wrote the record nor cleared, so the next read
    // still finds 5.
    EXPECT_EQ(tx.counter[TX_FRM], 0u);
    EXPECT_EQ(ncp_eioa_mac_statistics_get(handle, NCP_GMAC10, &tx, &rx, 1), NCP_ST_SUCCESS);
    EXPECT_EQ(tx.counter[TX_FRM], 5u);
    EXPECT_EQ(ncp_eioa_mac_link_status_get(handle, NCP_GMAC4, &status, &link), 386u);
    EXPECT_EQ(ncp_eioa_mac_link_status_get(handle, NCP_GMAC4, &status, &link), 386u);
    EXPECT_EQ(ncp_eioa_mac_link_status_get(handle, NCP_GMAC4, &status, &link), NCP_ST_SUCCESS);
}

TEST_F(NcpMac, CountersAreNamedAsTheBoardVerbTakesThem) {
    struct Case {
        const char* text;
        bool ok;
        bool tx;
        size_t index;
    };
    // Indexes run to 26 for transmit and 27 for receive, so tx27 and rx28 are the first ones
    // refused. Leading zeros, a sign, a missing number and lower-case names are refused too.
    const Case cases[] = {
        {"TX_OCTETS", true, true, 0},   {"TX_FCS", true, true, 7}, {"RX_PAUSE", true, false, 7},
        {"RX_FCS", true, false, 9},     {"tx0", true, true, 0},    {"tx26", true, true, 26},
        {"rx27", true, false, 27},      {"tx27", false, false, 0}, {"rx28", false, false, 0},
        {"rx", false, false, 0},        {"rx-1", false, false, 0}, {"tx007", false, false, 0},
        {"tx_octets", false, false, 0}, {"", false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Both outputs start with wrong values, so a successful parse has to set them.
        bool tx = !c.tx;
        size_t index = 99;
        ASSERT_EQ(ncp_sim::parse_mac_counter(c.text, &tx, &index), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(tx, c.tx);
        EXPECT_EQ(index, c.index);
    }
    // The way back from index to text: a counter without a name of its own is given as its
    // direction and index, such as tx1.
    EXPECT_EQ(ncp_sim::mac_counter_name(false, RX_BAD_FRM), "RX_BAD_FRM");
    EXPECT_EQ(ncp_sim::mac_counter_name(true, 1), "tx1");
}

TEST_F(NcpMac, TheStateFolderKeepsCountersAndLinksAndAColdLoadClearsOnlyTheCounters) {
    ncp_sim::set_mac_counter(NCP_GMAC9, false, RX_OCTETS, 0x123456789ull);
    ncp_sim::set_link(NCP_GMAC4, false);
    // Power-on again: found as left.
    ASSERT_TRUE(ncp_sim::set_state_dir(dir.string()));
    uint64_t value = 0;
    EXPECT_TRUE(ncp_sim::mac_counter(NCP_GMAC9, false, RX_OCTETS, &value));
    EXPECT_EQ(value, 0x123456789ull);
    EXPECT_FALSE(ncp_sim::link_up(NCP_GMAC4));
    // A cold load: the counters start from 0, the cable is still out.
    loadConfig();
    EXPECT_TRUE(ncp_sim::mac_counter(NCP_GMAC9, false, RX_OCTETS, &value));
    EXPECT_EQ(value, 0u);
    EXPECT_FALSE(ncp_sim::link_up(NCP_GMAC4));
    // Power-on after the cold load: the load must not have put the link back up in the saved state
    // either.
    ASSERT_TRUE(ncp_sim::set_state_dir(dir.string()));
    EXPECT_FALSE(ncp_sim::link_up(NCP_GMAC4));
}

// Each case damages a good state file in one way, powers on again and expects the defaults:
// counters at 0 and links up. The good state holds a count of 42 and a link that is down, so
// anything kept from a damaged file would show.
TEST_F(NcpMac, AnUnsoundStateFileCountsAsAbsent) {
    ncp_sim::set_mac_counter(NCP_GMAC9, false, RX_OCTETS, 42);
    ncp_sim::set_link(NCP_GMAC4, false);
    std::filesystem::path file = dir / "npu_mac.bin";
    std::vector<uint8_t> contents; // the part's own bytes, inside the file's check
    ASSERT_TRUE(ncp_state::load("npu_mac.bin", &contents));
    // 12 bytes of header, then for each of 3 channels 8 bytes for its number and link and 55
    // counters of 8 bytes (27 transmit, 28 receive): 12 + 3 * 448 = 1356. The offsets in the cases
    // below rest on this layout.
    ASSERT_EQ(contents.size(), 12u + 3 * (8 + 8 * 55));
    struct Case {
        const char* name;
        size_t at;   // byte changed, or the size cut to
        bool cut;    // else one bit of the byte at changes
        bool inside; // the contents change under a sound check; else the file's bytes
    };
    // Offsets 7, 11, 15 and 19 are the last bytes of 4-byte words: two in the header, then the
    // first channel's number and link. Flipping bit 0x02 turns a link of 0 or 1 into 2 or 3, which
    // is neither state.
    const Case cases[] = {
        {"a changed byte of the file", 40, false, false},
        {"a file cut short", 100, true, false},
        {"a wrong magic", 0, false, true},
        {"a wrong version", 7, false, true},
        {"a wrong channel count", 11, false, true},
        {"a wrong channel number", 15, false, true},
        {"a link word of 2", 19, false, true},
        {"contents cut short", 100, true, true},
    };
    std::vector<char> sound;
    {
        // Read once before any damage, so that each case starts from the good file; the block
        // closes the stream before the file is rewritten.
        std::ifstream in(file, std::ios::binary);
        sound.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.inside) {
            std::vector<uint8_t> bytes = contents;
            if (c.cut)
                bytes.resize(c.at);
            else
                bytes[c.at] = static_cast<uint8_t>(bytes[c.at] ^ 0x02);
            // Saving puts a fresh check around the altered contents, so only the test of the
            // contents themselves can refuse them.
            ncp_state::save("npu_mac.bin", bytes);
        } else {
            std::vector<char> bytes = sound;
            if (c.cut)
                bytes.resize(c.at);
            else
                bytes[c.at] = static_cast<char>(bytes[c.at] ^ 0x02);
            // Written past ncp_state, so the check no longer fits the bytes. The stream closes at
            // the end of this branch, before the power-on below reads the file.
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        // Power-on must succeed even with a damaged file; it only loses what the file held.
        ASSERT_TRUE(ncp_sim::set_state_dir(dir.string()));
        // Starts at 1 so that the 0 expected below has to be written by the call.
        uint64_t value = 1;
        EXPECT_TRUE(ncp_sim::mac_counter(NCP_GMAC9, false, RX_OCTETS, &value));
        EXPECT_EQ(value, 0u);
        EXPECT_TRUE(ncp_sim::link_up(NCP_GMAC4));
    }
}

} // namespace
