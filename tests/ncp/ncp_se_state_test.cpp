// The simulated search-engine state and statistics: blocks of 256 big-endian bytes, reads and
// writes within one block, the multi read across blocks, the handle and bounds checks, failures
// of one slot or queue, and what a warm restart finds and a cold load clears.
#include "platform/ncp/ncp.h"
#include "platform/ncp/ncp_sim.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

// Each test built on this fixture starts from a reset simulator and one open command handle, sets
// values or failures through ncp_sim, and checks what the ncp calls then return. The simulator's
// state belongs to the process and not to the fixture object, so whatever a test arms or opens
// must be undone before the next one. The tests declared with plain TEST do not get this
// preparation and arrange their own state.
class NcpSeState : public ::testing::Test {
  protected:
    // The reset comes before the handle is taken, so the handle belongs to the fresh state. If the
    // assertion fails, the test body is skipped but TearDown still runs, with hdl null.
    void SetUp() override {
        ncp_sim::reset();
        ASSERT_EQ(ncpHandleGet(0, &hdl), NCP_ST_SUCCESS);
    }
    // Failures armed with a count of 0 last until cleared, so without these two calls the 545 of
    // the statistics test could reach later tests.
    void TearDown() override {
        ncpHandleRelease(hdl);
        ncp_sim::clear_key_failures();
        ncp_sim::clear_failures();
    }
    ncp_hdl_t hdl = nullptr;
};

TEST_F(NcpSeState, SetGetAndMulti) {
    uint8_t in[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ncp_se_buffer_t buf = {in, 8};
    // 248 + 8 = 256, so this write ends exactly at the end of the block, the last offset that 8
    // bytes may have.
    ASSERT_EQ(ncp_se_state_set(hdl, 0x300180, 248, &buf), NCP_ST_SUCCESS);
    uint32_t word = 0;
    ASSERT_TRUE(ncp_sim::se_state_word(0x300180, 248, &word));
    EXPECT_EQ(word, 0x01020304u);
    ASSERT_TRUE(ncp_sim::set_se_state_word(0x300181, 0, 0xA0B0C0D0));
    uint8_t out[12] = {};
    ncp_se_buffer_t multi = {out, 12};
    // The 12 bytes cross a block boundary: 8 come from offsets 248 to 255 of 0x300180 and 4 from
    // the start of 0x300181.
    ASSERT_EQ(ncpSeStateGetMulti(hdl, 0x300180, 248, &multi), NCP_ST_SUCCESS);
    const uint8_t expected[12] = {1, 2, 3, 4, 5, 6, 7, 8, 0xA0, 0xB0, 0xC0, 0xD0};
    EXPECT_EQ(std::memcmp(out, expected, 12), 0);
    // Filled with nines so that a get which succeeds without writing the buffer is noticed.
    uint8_t one[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    const uint8_t zeros[8] = {};
    ncp_se_buffer_t get = {one, 8};
    ASSERT_EQ(ncp_se_state_get(hdl, 0x300199, 0, &get), NCP_ST_SUCCESS); // never written: 0
    EXPECT_EQ(std::memcmp(one, zeros, 8), 0);
}

TEST_F(NcpSeState, RefusedCalls) {
    uint8_t b[8] = {};
    ncp_se_buffer_t buf = {b, 8};
    ncp_se_buffer_t none = {nullptr, 8};
    ncp_hdl_t released = nullptr;
    ncpHandleGet(0, &released);
    ncpHandleRelease(released);
    struct Case {
        const char* name;
        ncp_st_t st;
        ncp_st_t expected;
    };
    // The calls run in order while the array is built; the loop only compares, so one wrong status
    // does not hide the others. In "beyond the block", 252 + 8 = 260 passes 256. The multi read
    // may cross blocks, but from 0xFFFFFF its last 4 bytes would need id 0x1000000, which is
    // refused.
    const Case cases[] = {
        {"released handle", ncp_se_state_get(released, 0x300180, 0, &buf), NCP_ST_HANDLE_NOT_OPEN},
        {"no buffer", ncp_se_state_get(hdl, 0x300180, 0, nullptr), NCP_ST_API_NULL_ARGUMENT},
        {"no data", ncp_se_state_set(hdl, 0x300180, 0, &none), NCP_ST_API_NULL_ARGUMENT},
        {"beyond the block", ncp_se_state_get(hdl, 0x300180, 252, &buf), NCP_ST_SE_INVALID_INDEX},
        {"index 256", ncp_se_state_get(hdl, 0x300180, 256, &buf), NCP_ST_SE_INVALID_INDEX},
        {"id too large", ncp_se_state_get(hdl, 0x1000000, 0, &buf), NCP_ST_SE_INVALID_ID},
        {"multi beyond the ids", ncpSeStateGetMulti(hdl, 0xFFFFFF, 252, &buf),
         NCP_ST_SE_INVALID_ID},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.st, c.expected) << c.name;
}

TEST_F(NcpSeState, OneSlotFails) {
    // Armed for two hits on the slot at byte 24, and only for ncp_se_state_get. The read at 16
    // ends at byte 23 and misses it; the set and the multi read are other calls and use up no hit.
    ASSERT_TRUE(ncp_sim::fail_key("ncp_se_state_get", ncp_sim::se_key(0x300183, 24), 330, 2));
    uint8_t b[8] = {};
    ncp_se_buffer_t buf = {b, 8};
    EXPECT_EQ(ncp_se_state_get(hdl, 0x300183, 16, &buf), NCP_ST_SUCCESS);
    EXPECT_EQ(ncp_se_state_get(hdl, 0x300183, 24, &buf), 330u);
    EXPECT_EQ(ncp_se_state_set(hdl, 0x300183, 24, &buf), NCP_ST_SUCCESS); // another call
    ncp_se_buffer_t multi = {b, 8};
    EXPECT_EQ(ncpSeStateGetMulti(hdl, 0x300183, 20, &multi), NCP_ST_SUCCESS);
    EXPECT_EQ(ncp_se_state_get(hdl, 0x300183, 20, &buf), 330u);           // covers byte 24
    EXPECT_EQ(ncp_se_state_get(hdl, 0x300183, 24, &buf), NCP_ST_SUCCESS); // used up
    EXPECT_FALSE(ncp_sim::fail_key("ncpHandleGet", 0, 330, 1));           // no keys
    // Without a key the failure meets the next get whatever its slot, here offset 0.
    ASSERT_TRUE(ncp_sim::fail("ncp_se_state_get", 331, 1));
    EXPECT_EQ(ncp_se_state_get(hdl, 0x300183, 0, &buf), 331u);
}

TEST_F(NcpSeState, MtmAndNcaStatistics) {
    ASSERT_TRUE(ncp_sim::set_mtm_queue(444, {5, 6, 7, 8}));
    EXPECT_FALSE(ncp_sim::set_mtm_queue(466, {}));
    uint8_t zeros[32] = {}, result[32];
    // The pattern shows that the zero expected in word 7 was written by the call.
    std::memset(result, 0xEE, sizeof result);
    ncp_mtm_shared_param_t req = {};
    req.queueId = 444;
    req.paramArea = zeros;
    req.resultArea = result;
    req.resultLength = 32;
    ASSERT_EQ(ncp_mtm_shared_param_get(hdl, &req), NCP_ST_SUCCESS);
    uint32_t words[8];
    // These words are copied in the host's byte order, unlike the big-endian search-engine state.
    // The order also differs from the setter's: {5, 6, 7, 8} is enqueued, dropped, maximum,
    // current, while the result begins with dropped.
    std::memcpy(words, result, sizeof words);
    EXPECT_EQ(words[0], 6u); // dropped
    EXPECT_EQ(words[1], 5u); // enqueued
    EXPECT_EQ(words[2], 7u); // maximum
    EXPECT_EQ(words[7], 0u);
    ncp_mtm_node_stats_t stats = {};
    ASSERT_EQ(ncp_mtm_node_stats_get(hdl, 444, &stats), NCP_ST_SUCCESS);
    EXPECT_EQ(stats.current, 8u);
    EXPECT_EQ(ncp_mtm_node_stats_get(hdl, 351, &stats), NCP_ST_MTM_INVALID_QUEUE);
    req.resultLength = 8;
    EXPECT_EQ(ncp_mtm_shared_param_get(hdl, &req), NCP_ST_MTM_INVALID_LENGTH);
    req.resultLength = 32;
    // The key here is the queue number, and a count of 0 sets no limit. The node statistics of the
    // same queue still succeed, as they are another call.
    ASSERT_TRUE(ncp_sim::fail_key("ncp_mtm_shared_param_get", 444, 545, 0));
    EXPECT_EQ(ncp_mtm_shared_param_get(hdl, &req), 545u);
    EXPECT_EQ(ncp_mtm_shared_param_get(hdl, &req), 545u); // until cleared
    EXPECT_EQ(ncp_mtm_node_stats_get(hdl, 444, &stats), NCP_ST_SUCCESS);
    // The setter takes a byte offset: 156 / 4 is word 39. Offset 2 is refused, not being a
    // multiple of 4, and so is 160, which would be word 40.
    ASSERT_TRUE(ncp_sim::set_nca_stat(156, 9));
    EXPECT_FALSE(ncp_sim::set_nca_stat(160, 9));
    EXPECT_FALSE(ncp_sim::set_nca_stat(2, 9));
    ncp_nca_stats_t nca = {};
    ASSERT_EQ(ncpNcaStatsGet(hdl, &nca), NCP_ST_SUCCESS);
    EXPECT_EQ(nca.word[39], 9u);
    EXPECT_EQ(ncpNcaStatsGet(hdl, nullptr), NCP_ST_API_NULL_ARGUMENT);
    ASSERT_EQ(ncpSmonDisable(hdl, 4, 3), NCP_ST_SUCCESS);
    // A failed call is logged too, with its status.
    ASSERT_TRUE(ncp_sim::fail("ncpSmonDisable", 700, 1));
    EXPECT_EQ(ncpSmonDisable(hdl, 5, 4), 700u);
    EXPECT_EQ(ncpSmonDisable(nullptr, 6, 5), NCP_ST_HANDLE_NOT_OPEN);
    // The whole log is compared in call order, so another ncpSmonDisable call in this test needs
    // its entry here.
    EXPECT_EQ(ncp_sim::smon_disable_log(),
              (std::vector<ncp_sim::SmonDisableCall>{
                  {4, 3, NCP_ST_SUCCESS}, {5, 4, 700}, {6, 5, NCP_ST_HANDLE_NOT_OPEN}}));
}

TEST(NcpSeStateKept, AWarmStartFindsItAColdLoadClearsIt) {
    std::string dir = ::testing::TempDir() + "ncp_se_state_kept";
    // The folder name is the same on every run, so leftovers of an earlier run must go before the
    // first start.
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(ncp_sim::set_state_dir(dir));
    ncp_sim::set_se_state_word(0x300180, 28, 5);
    ncp_sim::set_mtm_queue(465, {1, 2, 3, 4});
    ncp_sim::set_nca_stat(0, 11);
    // Power on again from the folder: everything is found.
    ASSERT_TRUE(ncp_sim::set_state_dir(dir));
    uint32_t word = 0, nca = 0;
    ncp_sim::MtmQueueCounters q = {};
    ASSERT_TRUE(ncp_sim::se_state_word(0x300180, 28, &word));
    EXPECT_EQ(word, 5u);
    ASSERT_TRUE(ncp_sim::mtm_queue(465, &q));
    EXPECT_EQ(q.current, 4u);
    ASSERT_TRUE(ncp_sim::nca_stat(0, &nca));
    EXPECT_EQ(nca, 11u);
    // A file that is not sound counts as absent.
    { std::ofstream(dir + "/npu_se_state.bin", std::ios::binary | std::ios::app) << "x"; }
    // The stream was a temporary, closed at the end of its statement, so the extra byte is in the
    // file before the folder is opened again.
    ASSERT_TRUE(ncp_sim::set_state_dir(dir));
    ncp_sim::se_state_word(0x300180, 28, &word);
    EXPECT_EQ(word, 0u);
    // The reset has to reach the stored files as well: the folder is opened again afterwards, and
    // the 11 must not come back.
    ncp_sim::reset();
    ASSERT_TRUE(ncp_sim::set_state_dir(dir));
    ncp_sim::nca_stat(0, &nca);
    EXPECT_EQ(nca, 0u);
    ncp_sim::set_state_dir("");
    std::filesystem::remove_all(dir);
}

} // namespace

namespace {

TEST(NcpCommandHandles, AFailedGetWritesNoHandleAndTheDeviceHandleIsNoCommandHandle) {
    // A marker that is only compared, never used as a handle; it shows that neither refused get
    // touches the output.
    ncp_hdl_t handle = reinterpret_cast<ncp_hdl_t>(0x1234);
    ASSERT_TRUE(ncp_sim::fail("ncpHandleGet", 161, 1));
    EXPECT_EQ(ncpHandleGet(0, &handle), 161u);
    EXPECT_EQ(handle, reinterpret_cast<ncp_hdl_t>(0x1234));
    EXPECT_EQ(ncpHandleGet(1, &handle), NCP_ST_API_INVALID_DEVICE);
    EXPECT_EQ(handle, reinterpret_cast<ncp_hdl_t>(0x1234));
    ASSERT_EQ(ncpHandleGet(0, &handle), NCP_ST_SUCCESS);
    ncp_hdl_t dev = nullptr;
    ASSERT_EQ(ncp_config_dev_hdl_get(handle, &dev), NCP_ST_SUCCESS);
    // The device handle is not counted, and refusing to release it leaves the command handle open.
    // The exact count also relies on earlier tests having released theirs, since this one does no
    // reset.
    EXPECT_EQ(ncp_sim::open_handles(), 1u);
    EXPECT_EQ(ncpHandleRelease(dev), NCP_ST_HANDLE_NOT_OPEN);
    EXPECT_EQ(ncpHandleRelease(handle), NCP_ST_SUCCESS);
    EXPECT_EQ(ncp_sim::open_handles(), 0u);
}

} // namespace
