// Tests of the simulated processor's CMEM self-test: the outcomes the board can set and how they
// fill the test record, the calls it refuses, and a failure armed for the call.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "platform/ncp/ncp.h"
#include "platform/ncp/ncp_be.h"
#include "platform/ncp/ncp_sim.h"
#include "tests/ncp/ncp_load_fixture.h"

namespace {

using Record = std::array<uint8_t, NCP_MBIST_CMEM_RECORD_SIZE>;

using ncp_test::loadConfig;

// The input fields as the board handler sets them.
Record boardRecord() {
    // Every byte not set below is zero, so two calls give equal records and a test can compare
    // against a fresh one to see that a call wrote nothing.
    Record r = {};
    r[1] = 1;
    r[NCP_MBIST_OFF_BLOCK_SIZE] = 32;
    // The span of the array has a fixed size, so a field whose four bytes ran past the end of the
    // record would not compile. The value goes in big-endian, 1 as the bytes 0, 0, 0, 1.
    ncp_be::put_be32(std::span(r).subspan<NCP_MBIST_OFF_ENABLE_MODE, 4>(), 1);
    ncp_be::put_be32(std::span(r).subspan<NCP_MBIST_OFF_TEST_PATTERN, 4>(), 2);
    return r;
}

uint32_t word(const Record& r, size_t offset) {
    // The span is built from a bare pointer, so nothing checks the offset here: offset + 4 must
    // not exceed the record's size.
    return ncp_be::get_be32(std::span<const uint8_t, 4>(r.data() + offset, 4));
}

TEST(NcpMbist, OutcomesFillTheRecord) {
    struct Case {
        const char* name;
        ncp_sim::MbistOutcome outcome;
        bool setByStatus; // set with set_mbist(status), which gives a failure its default data
        uint32_t address;
        uint32_t expected[2];
        uint32_t actual[2];
    };
    const ncp_sim::MbistOutcome& d = ncp_sim::MBIST_DEFAULT_FAILURE;
    // The last three members are what the record must hold after the run. They differ from the
    // outcome that was set in two rows: the default failure is set without data and still reports
    // the simulator's own, and status 7 is set with address 0x1234 but must report 0.
    const Case cases[] = {
        {"passed", {NCP_MBIST_STATUS_PASSED, 0, {}, {}}, true, 0, {}, {}},
        {"failed, default data",
         {NCP_MBIST_STATUS_FAILED, 0, {}, {}},
         true,
         d.failingAddress,
         {d.expected[0], d.expected[1]},
         {d.actual[0], d.actual[1]}},
        {"failed, given data",
         {NCP_MBIST_STATUS_FAILED, 0x00FFFFFC, {1, 2}, {3, 0x80000000}},
         false,
         0x00FFFFFC,
         {1, 2},
         {3, 0x80000000}},
        {"inactive", {NCP_MBIST_STATUS_INACTIVE, 0, {}, {}}, true, 0, {}, {}},
        {"still running", {NCP_MBIST_STATUS_RUNNING, 0, {}, {}}, true, 0, {}, {}},
        {"terminated", {NCP_MBIST_STATUS_TERMINATED, 0, {}, {}}, true, 0, {}, {}},
        {"an unknown status keeps no failure data", {7, 0x1234, {5, 6}, {7, 8}}, false, 0, {}, {}},
        {"a large status", {0xFFFFFFFF, 0, {}, {}}, true, 0, {}, {}},
    };
    // Checked before the loop, whose first set_mbist would hide the outcome the simulator starts
    // with.
    EXPECT_EQ(ncp_sim::mbist_outcome().status, NCP_MBIST_STATUS_PASSED); // at power-on
    ncp_hdl_t handle = loadConfig();
    for (const Case& c : cases) {
        if (c.setByStatus)
            ncp_sim::set_mbist(c.outcome.status);
        else
            ncp_sim::set_mbist(c.outcome);
        // One loaded configuration serves all rows and the counter grows from row to row, so each
        // row checks the difference and not a fixed number.
        unsigned runsBefore = ncp_sim::mbist_runs();
        // The call writes its results into the record it is given, so an unchanged copy is kept to
        // compare with.
        Record input = boardRecord();
        Record r = input;
        ASSERT_EQ(ncp_mbist_cmem(handle, 0, r.data(), 0), NCP_ST_SUCCESS) << c.name;
        EXPECT_EQ(word(r, NCP_MBIST_OFF_TEST_STATUS), c.outcome.status) << c.name;
        EXPECT_EQ(word(r, NCP_MBIST_OFF_FAIL_ADDRESS), c.address) << c.name;
        for (size_t i = 0; i < NCP_MBIST_DATA_WORDS; ++i) {
            // The data words lie four bytes apart: word 1 is read at NCP_MBIST_OFF_EXPECTED + 4. A
            // failure message ends with the row's name and the word's index.
            EXPECT_EQ(word(r, NCP_MBIST_OFF_EXPECTED + 4 * i), c.expected[i]) << c.name << i;
            EXPECT_EQ(word(r, NCP_MBIST_OFF_ACTUAL + 4 * i), c.actual[i]) << c.name << i;
        }
        // The input fields and the bytes the test does not fill stay as they were.
        for (size_t at : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{12}, size_t{16},
                          size_t{24}, size_t{40}, size_t{56}})
            EXPECT_EQ(r[at], input[at]) << c.name << " byte " << at;
        // The simulator keeps the record as it came in, before the results were filled in, which
        // is why it is compared with input and not with r.
        Record seen = {};
        EXPECT_TRUE(ncp_sim::last_mbist_record(&seen)) << c.name;
        EXPECT_EQ(seen, input) << c.name;
        EXPECT_EQ(ncp_sim::mbist_runs(), runsBefore + 1) << c.name;
    }
}

TEST(NcpMbist, RefusedCallsLeaveTheRecordUntouched) {
    struct Case {
        const char* name;
        bool loaded;
        bool configHandle; // else a command handle
        uint32_t cmem;
        bool record;
        ncp_st_t status;
    };
    // Each row breaks one condition and meets the others, so the status can only come from the
    // check the row is named after.
    const Case cases[] = {
        {"no configuration loaded", false, true, 0, true, NCP_ST_CONFIG_INVALID_HANDLE},
        {"a command handle", true, false, 0, true, NCP_ST_CONFIG_INVALID_HANDLE},
        {"CMEM 1", true, true, 1, true, NCP_ST_MBIST_INVALID_CMEM},
        {"no record", true, true, 0, false, NCP_ST_API_NULL_ARGUMENT},
    };
    for (const Case& c : cases) {
        ncp_hdl_t handle = loadConfig();
        if (!c.loaded) ncp_sim::reset(); // the handle of a configuration no longer there
        ncp_hdl_t command = nullptr;
        // command stays null in the rows that use the configuration handle, which is how the end
        // of the loop knows whether there is a handle to release.
        if (!c.configHandle) {
            ASSERT_EQ(ncpHandleGet(0, &command), NCP_ST_SUCCESS) << c.name;
            handle = command;
        }
        Record r = boardRecord();
        EXPECT_EQ(ncp_mbist_cmem(handle, c.cmem, c.record ? r.data() : nullptr, 0), c.status)
            << c.name;
        EXPECT_EQ(r, boardRecord()) << c.name;
        EXPECT_EQ(ncp_sim::mbist_runs(), 0u) << c.name;
        if (command != nullptr) ncpHandleRelease(command);
    }
    // A refused call leaves no trace in the simulator either: after all the rows there is still no
    // record to hand out.
    Record seen = {};
    EXPECT_FALSE(ncp_sim::last_mbist_record(&seen));
}

// Two kinds of failure meet here. NCP_MBIST_STATUS_FAILED is the result of a test that ran,
// written to the record while the call returns success. The armed 651 is the call itself failing,
// with no run counted and no byte of the record changed.
TEST(NcpMbist, ArmedFailureMakesTheTestNotRun) {
    ncp_hdl_t handle = loadConfig();
    ncp_sim::set_mbist(NCP_MBIST_STATUS_FAILED);
    ASSERT_TRUE(ncp_sim::is_call("ncp_mbist_cmem"));
    ASSERT_TRUE(ncp_sim::fail("ncp_mbist_cmem", 651, 1));
    Record r = boardRecord();
    EXPECT_EQ(ncp_mbist_cmem(handle, 0, r.data(), 0), 651u);
    EXPECT_EQ(r, boardRecord());
    EXPECT_EQ(ncp_sim::mbist_runs(), 0u);
    EXPECT_STREQ(ncpStatusNameGet(651), "NCP_ST_MBIST_ERROR_651");
    // The next call runs again, with the outcome set before.
    EXPECT_EQ(ncp_mbist_cmem(handle, 0, r.data(), 0), NCP_ST_SUCCESS);
    EXPECT_EQ(word(r, NCP_MBIST_OFF_TEST_STATUS), NCP_MBIST_STATUS_FAILED);
}

TEST(NcpMbist, OutcomeOutlivesAColdLoad) {
    // Set before the load on purpose: loading clears other state, but must not put the outcome
    // back to NCP_MBIST_STATUS_PASSED.
    ncp_sim::set_mbist(NCP_MBIST_STATUS_TERMINATED);
    ncp_hdl_t handle = loadConfig(); // a load clears what the processor kept
    Record r = boardRecord();
    EXPECT_EQ(ncp_mbist_cmem(handle, 0, r.data(), 0), NCP_ST_SUCCESS);
    EXPECT_EQ(word(r, NCP_MBIST_OFF_TEST_STATUS), NCP_MBIST_STATUS_TERMINATED);
    EXPECT_TRUE(ncp_sim::configured()); // the test leaves the configuration loaded
}

} // namespace
