// Tests of the simulated processor's alarms and crash analysis: the alarm queue and its kept
// state, the crash data's header and chunked reads, the failures a board can set, the value
// conversion of the search-engine state, and calls on handles that were never set.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/ncp/ncp.h"
#include "platform/ncp/ncp_be.h"
#include "platform/ncp/ncp_se_state.h"
#include "platform/ncp/ncp_sim.h"
#include "tests/ncp/ncp_load_fixture.h"

namespace {

using ncp_test::loadConfig;

// Drives the simulated processor through its calls and reads the result back through ncp_sim.
// Tests that need a handle load a configuration first: alarm calls take the configuration handle
// itself, while crash-data and register calls take the device handle that device() gets from it. A
// capture has to be made before its chunks can be read, and readAll then walks it to the end so
// that a test can check each step. The simulator holds armed failures, queue and capture for the
// whole process, so a test counts on starting with none of them.
ncp_hdl_t device(ncp_hdl_t config) {
    ncp_hdl_t dev = nullptr;
    EXPECT_EQ(ncp_config_dev_hdl_get(config, &dev), NCP_ST_SUCCESS);
    return dev;
}

// Every chunk of a capture as (status, bytes read, offset after).
struct Chunk {
    ncp_st_t status;
    uint32_t bytes;
    uint64_t offset;
};
// The call itself moves offset on, so the loop only passes it back. The chunk that ends the
// reading is recorded too, whether it failed or gave no bytes, which is why callers count one
// entry more than the chunks with data. Only the first got bytes of the buffer are appended, since
// the rest may be left from an earlier chunk. The guard ends the loop after 64 reads if no end is
// ever reported.
std::vector<Chunk> readAll(ncp_hdl_t dev, uint32_t length, std::vector<uint8_t>* data) {
    std::vector<Chunk> chunks;
    std::vector<uint8_t> buffer(length);
    uint64_t offset = 0;
    for (int guard = 0; guard < 64; ++guard) {
        uint32_t got = 0;
        ncp_st_t st = ncpCatReadChunk(dev, buffer.data(), length, &offset, &got);
        chunks.push_back({st, got, offset});
        if (data != nullptr) data->insert(data->end(), buffer.begin(), buffer.begin() + got);
        if (st != NCP_ST_SUCCESS || got == 0) break;
    }
    return chunks;
}

TEST(NcpAlarm, AlarmsComeOldestFirstUntilNoneIsPending) {
    ncp_hdl_t config = loadConfig();
    // The fields are irq, source, offset and value, in that order, as the checks on the first
    // alarm show.
    ASSERT_TRUE(ncp_sim::push_alarm({62, 0x00190010, 0x2c, 0x201}));
    ASSERT_TRUE(ncp_sim::push_alarm({7, NCP_ALARM_SOURCE_UNKNOWN, 0, 0}));
    ncp_alarm_t alarm = {};
    ASSERT_EQ(ncp_alarm_get(config, 1, &alarm), NCP_ST_SUCCESS);
    EXPECT_EQ(alarm.irq, 62u);
    EXPECT_EQ(alarm.source, 0x00190010u);
    EXPECT_EQ(alarm.offset, 0x2cu);
    EXPECT_EQ(alarm.value, 0x201u);
    ASSERT_EQ(ncp_alarm_get(config, 1, &alarm), NCP_ST_SUCCESS);
    EXPECT_EQ(alarm.irq, 7u);
    EXPECT_EQ(ncp_alarm_get(config, 1, &alarm), NCP_ST_ALARM_NONE_PENDING);
    EXPECT_STREQ(ncpStatusNameGet(NCP_ST_ALARM_NONE_PENDING), "NCP_ST_ALARM_NONE_PENDING");
}

TEST(NcpAlarm, BadCallsAreRefusedAndTheQueueIsBounded) {
    ncp_hdl_t config = loadConfig();
    ncp_alarm_t alarm = {};
    ASSERT_TRUE(ncp_sim::push_alarm({1, 2, 3, 4}));
    EXPECT_EQ(ncp_alarm_get(nullptr, 1, &alarm), NCP_ST_CONFIG_INVALID_HANDLE);
    EXPECT_EQ(ncp_alarm_get(config, 1, nullptr), NCP_ST_API_NULL_ARGUMENT);
    // The queue holds one alarm here, and asking for two is refused for the count itself. A
    // refused call must leave the alarm in the queue.
    EXPECT_EQ(ncp_alarm_get(config, 2, &alarm), NCP_ST_ALARM_INVALID_COUNT);
    EXPECT_EQ(ncp_sim::pending_alarms(), 1u); // nothing was taken
    // One alarm is already pending, so the loop stops exactly at the limit and the next push is
    // the first one too many. The assertion also ends the loop if a push fails early, where the
    // count would stop growing.
    while (ncp_sim::pending_alarms() < ncp_sim::ALARM_QUEUE_MAX)
        ASSERT_TRUE(ncp_sim::push_alarm({1, 2, 3, 4}));
    EXPECT_FALSE(ncp_sim::push_alarm({1, 2, 3, 4}));
}

TEST(NcpAlarm, PendingAlarmsOutliveAWarmRestartAndGoWithAColdLoad) {
    std::filesystem::path dir = ncp_test::stateDir("ncp_alarm_test");
    // The folder is set before the load and the push, so that the alarm is kept there and can be
    // found again.
    ASSERT_TRUE(ncp_sim::set_state_dir(dir.string()));
    ncp_hdl_t config = loadConfig();
    ASSERT_TRUE(ncp_sim::push_alarm({62, 0x00190010, 0x2c, 0x201}));
    // The processor powers on again with what its folder holds.
    ASSERT_TRUE(ncp_sim::set_state_dir(dir.string()));
    EXPECT_EQ(ncp_sim::pending_alarms(), 1u);
    ncp_alarm_t alarm = {};
    ASSERT_EQ(ncp_alarm_get(config, 1, &alarm), NCP_ST_SUCCESS);
    EXPECT_EQ(alarm.value, 0x201u);
    // The kept alarm was taken just above. Without a new one the queue would be empty anyway, and
    // the zero after the load would prove nothing.
    ASSERT_TRUE(ncp_sim::push_alarm({1, 2, 3, 4}));
    loadConfig();
    EXPECT_EQ(ncp_sim::pending_alarms(), 0u);
    std::filesystem::remove_all(dir);
}

TEST(NcpCat, TheDataHasItsHeaderFieldsBigEndian) {
    std::vector<uint8_t> data = ncp_sim::cat_data(256);
    ASSERT_EQ(data.size(), 256u);
    std::span<const uint8_t> in(data);
    EXPECT_EQ(ncp_be::get_be32(in.subspan<12, 4>()), 3u);
    EXPECT_STREQ(reinterpret_cast<const char*>(data.data() + 16), "RTE 1.4.2.117");
    EXPECT_STREQ(reinterpret_cast<const char*>(data.data() + 32), "ACP3448 rev 2.1");
    // This word counts the 32-bit words after the first 64 bytes: (256 - 64) / 4 = 48.
    EXPECT_EQ(ncp_be::get_be32(in.subspan<52, 4>()), (256u - 64u) / 4u);
    EXPECT_EQ(ncp_be::get_be32(in.subspan<56, 4>()), 0x2A5D0C17u);
    // The same on every run, and a shorter capture is the start of a longer one.
    EXPECT_EQ(ncp_sim::cat_data(256), data);
    // The word at offset 4 holds the capture's own length, 20 here and 256 above, so the two
    // captures differ there. The comparison therefore starts at offset 8 and covers the remaining
    // 12 bytes.
    std::vector<uint8_t> shortData = ncp_sim::cat_data(20);
    ASSERT_EQ(shortData.size(), 20u);
    EXPECT_EQ(std::memcmp(shortData.data() + 8, data.data() + 8, 12), 0);
    EXPECT_EQ(ncp_be::get_be32(std::span<const uint8_t>(shortData).subspan<4, 4>()), 20u);
}

TEST(NcpCat, ACaptureIsReadInChunksUpToTheEnd) {
    ncp_hdl_t dev = device(loadConfig());
    // The second number picks the chunk that fails, counted from one; 0 lets every chunk through.
    ASSERT_TRUE(ncp_sim::set_cat({10000, 0, 0}));
    ncp_cat_info_t info = {};
    ASSERT_EQ(ncpCatInfoGet(dev, &info), NCP_ST_SUCCESS);
    EXPECT_EQ(info.captured, 0u);
    EXPECT_EQ(info.size, 10000u);
    uint8_t buffer[16];
    uint64_t offset = 0;
    // Starts at a value no read here could give, so that the 0 below shows that the refused read
    // wrote it.
    uint32_t got = 99;
    EXPECT_EQ(ncpCatReadChunk(dev, buffer, sizeof buffer, &offset, &got), NCP_ST_CAT_NOT_CAPTURED);
    EXPECT_EQ(got, 0u);
    ASSERT_EQ(ncpTaskShutdown(0), NCP_ST_SUCCESS);
    ASSERT_EQ(ncpCatCapture(dev), NCP_ST_SUCCESS);
    ASSERT_EQ(ncpCatInfoGet(dev, &info), NCP_ST_SUCCESS);
    EXPECT_EQ(info.captured, 1u);
    std::vector<uint8_t> data;
    std::vector<Chunk> chunks = readAll(dev, 4096, &data);
    // 4096 + 4096 + 1808 = 10000, and a fourth read meets the end.
    ASSERT_EQ(chunks.size(), 4u);
    EXPECT_EQ(chunks[0].bytes, 4096u);
    EXPECT_EQ(chunks[1].bytes, 4096u);
    EXPECT_EQ(chunks[2].bytes, 1808u);
    EXPECT_EQ(chunks[2].offset, 10000u);
    EXPECT_EQ(chunks[3].status, NCP_ST_CAT_DATA_EOF);
    EXPECT_EQ(data, ncp_sim::cat_data(10000));
    ncp_sim::CatState state = ncp_sim::cat_state();
    EXPECT_TRUE(state.tasksShutDown);
    EXPECT_TRUE(state.captured);
    // The read that met the end is counted, the one refused before the capture is not.
    EXPECT_EQ(state.chunksRead, 4u);
}

TEST(NcpCat, OneChunkFailsOrGivesNothing) {
    struct Case {
        const char* name;
        ncp_st_t status;
        ncp_st_t expected;
    };
    const Case cases[] = {
        {"a failing status", 745, 745},
        {"minus one", 0xffffffff, 0xffffffff},
        {"no bytes", 0, NCP_ST_SUCCESS},
    };
    ncp_hdl_t dev = device(loadConfig());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(ncp_sim::set_cat({10000, 2, c.status}));
        // A new capture starts the chunk count again, so chunk 2 is the second read in every row.
        ASSERT_EQ(ncpCatCapture(dev), NCP_ST_SUCCESS);
        std::vector<Chunk> chunks = readAll(dev, 4096, nullptr);
        ASSERT_EQ(chunks.size(), 2u);
        EXPECT_EQ(chunks[0].bytes, 4096u);
        EXPECT_EQ(chunks[1].status, c.expected);
        EXPECT_EQ(chunks[1].bytes, 0u);
        // A chunk that fails or comes back empty leaves the offset after the first chunk, so a
        // caller could ask for the same place again.
        EXPECT_EQ(chunks[1].offset, 4096u);
    }
    EXPECT_FALSE(ncp_sim::set_cat({ncp_sim::CAT_SIZE_MAX + 1, 0, 0}));
}

TEST(NcpCat, HandlesThatWereNeverSetFailCleanly) {
    ncp_hdl_t dev = device(loadConfig());
    ncp_cat_info_t info = {};
    uint8_t buffer[16];
    uint64_t offset = 0;
    uint32_t got = 0;
    EXPECT_EQ(ncpCatCapture(nullptr), NCP_ST_DEV_INVALID_HANDLE);
    EXPECT_EQ(ncpCatInfoGet(nullptr, &info), NCP_ST_DEV_INVALID_HANDLE);
    EXPECT_EQ(ncpCatReadChunk(nullptr, buffer, sizeof buffer, &offset, &got),
              NCP_ST_DEV_INVALID_HANDLE);
    EXPECT_EQ(ncpRegWrite32(nullptr, 0x03010000, 0x10, 0x0fffffff), NCP_ST_DEV_INVALID_HANDLE);
    uint32_t value = 0;
    ncp_se_buffer_t word = {reinterpret_cast<uint8_t*>(&value), 4};
    // Only some failure is required of this call; the exact status is left open.
    EXPECT_NE(ncp_se_state_set(nullptr, 0x3001b1, 24, &word), NCP_ST_SUCCESS);
    EXPECT_EQ(ncpCatInfoGet(dev, nullptr), NCP_ST_API_NULL_ARGUMENT);
}

TEST(NcpCat, EveryCallCanBeMadeToFail) {
    ncp_hdl_t config = loadConfig();
    ncp_hdl_t dev = device(config);
    const char* calls[] = {"ncp_alarm_get", "ncpTaskShutdown", "ncpCatCapture",
                           "ncpCatInfoGet", "ncpCatReadChunk", "ncpRegWrite32"};
    ncp_alarm_t alarm = {};
    ncp_cat_info_t info = {};
    uint8_t buffer[16];
    uint64_t offset = 0;
    uint32_t got = 0;
    // The handles were fetched before this loop. All six failures are armed together, so each call
    // below also shows that a failure is found by its name and is not used up by another call.
    for (const char* call : calls) {
        SCOPED_TRACE(call);
        ASSERT_TRUE(ncp_sim::is_call(call));
        ASSERT_TRUE(ncp_sim::fail(call, 748, 1));
    }
    EXPECT_EQ(ncp_alarm_get(config, 1, &alarm), 748u);
    EXPECT_EQ(ncpTaskShutdown(0), 748u);
    EXPECT_EQ(ncpCatCapture(dev), 748u);
    EXPECT_EQ(ncpCatInfoGet(dev, &info), 748u);
    EXPECT_EQ(ncpCatReadChunk(dev, buffer, sizeof buffer, &offset, &got), 748u);
    EXPECT_EQ(ncpRegWrite32(dev, 0x03010000, 0x10, 1), 748u);
    // Once each.
    EXPECT_EQ(ncpTaskShutdown(0), NCP_ST_SUCCESS);
    // This call returns a pointer, so the armed failure shows as null and its status is not seen.
    ASSERT_TRUE(ncp_sim::fail("ncp_malloc", 1, 1));
    EXPECT_EQ(ncp_malloc(16), nullptr);
    void* block = ncp_malloc(16);
    EXPECT_NE(block, nullptr);
    ncp_free(block);
}

TEST(NcpCat, TheValueConversionGivesTheStateItsBigEndianBytes) {
    ncp_hdl_t config = loadConfig();
    // In memory the converted word is 00 00 00 03 whatever the host's byte order. As a number on a
    // little-endian host it is 0x03000000, so it is checked by bytes.
    uint32_t converted = ncpValueConvert32(3);
    uint8_t bytes[4];
    std::memcpy(bytes, &converted, 4);
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[3], 3);
    ncp_se_buffer_t word = {reinterpret_cast<uint8_t*>(&converted), 4};
    ASSERT_EQ(ncp_se_state_set(config, 0x3001b1, 24, &word), NCP_ST_SUCCESS);
    uint32_t status = 0;
    ASSERT_TRUE(ncp_sim::se_state_word(0x3001b1, 24, &status));
    EXPECT_EQ(status, 3u);
}

} // namespace
