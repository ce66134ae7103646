// Tests of the simulated network processor's status names, command handles, injected failures
// and the API's command shell.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ncp/ncp.h"
#include "platform/ncp/ncp_sim.h"
#include "platform/ose/ose_sim.h"

TEST(NcpStatus, Names) {
    struct Case {
        ncp_st_t status;
        // A string_view makes the comparison go by the characters; two char pointers would be
        // compared by address.
        std::string_view name;
    };
    // The rows cover codes with a name of their own, codes that get only their area and number, as
    // 205 does, and codes past the end. 781 is the last code with a name, and 782 already gets the
    // fixed text.
    const Case cases[] = {
        {0, "NCP_ST_SUCCESS"},
        {19, "NCP_ST_MAP_INVALID_TYPE"},
        {748, "NCP_ST_CAT_DATA_EOF"},
        {756, "NCP_ST_ALARM_NONE_PENDING"},
        {205, "NCP_ST_TREE_ERROR_205"},
        {781, "NCP_ST_CLI_ERROR_781"},
        {782, "ERROR: Status Code Out of Bounds"},
        {0xFFFFFFFF, "ERROR: Status Code Out of Bounds"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ncpStatusNameGet(c.status), c.name) << c.status;
}

TEST(NcpStatus, EveryCodeHasItsOwnShortName) {
    std::set<std::string> seen;
    for (ncp_st_t status = 0; status < NCP_ST_NAME_COUNT; ++status) {
        std::string name = ncpStatusNameGet(status);
        EXPECT_LE(name.size(), NCP_ST_NAME_MAX) << status;
        // Searching backwards from position 0 can only match at the very start, so this asks
        // whether the name begins with the prefix.
        EXPECT_EQ(name.rfind("NCP_ST_", 0), 0u) << status;
        // insert reports false when the text is already in the set, which would mean that two
        // codes share a name.
        EXPECT_TRUE(seen.insert(name).second) << status << " " << name;
    }
}

TEST(NcpHandles, TakenHandlesAreCounted) {
    std::vector<ncp_hdl_t> handles(3);
    for (ncp_hdl_t& handle : handles)
        ASSERT_EQ(ncpHandleGet(0, &handle), NCP_ST_SUCCESS);
    EXPECT_EQ(ncp_sim::open_handles(), 3u);
    EXPECT_NE(handles[0], handles[1]);
    EXPECT_TRUE(ncp_sim_handle_open(handles[2]));
    for (ncp_hdl_t handle : handles)
        EXPECT_EQ(ncpHandleRelease(handle), NCP_ST_SUCCESS);
    EXPECT_EQ(ncp_sim::open_handles(), 0u);
    // The vector still holds the old value after the release. Whether a handle is open is known to
    // the simulator alone and cannot be read off the pointer.
    EXPECT_FALSE(ncp_sim_handle_open(handles[2]));
}

TEST(NcpHandles, BadCallsChangeNothing) {
    ncp_hdl_t kept = nullptr;
    ASSERT_EQ(ncpHandleGet(0, &kept), NCP_ST_SUCCESS);
    // Its address is a valid pointer that the simulator did not give out, which a release has to
    // tell from a real handle.
    int notAHandle = 0;
    struct Case {
        const char* name;
        ncp_st_t status;
        ncp_st_t expected;
    };
    ncp_hdl_t unused = &notAHandle;
    // The calls run in the order of the rows while the table is built. The last two depend on it:
    // the first release of kept succeeds, and only then is the second one refused.
    const Case cases[] = {
        {"no place for the handle", ncpHandleGet(0, nullptr), NCP_ST_API_NULL_ARGUMENT},
        {"no such device", ncpHandleGet(1, &unused), NCP_ST_API_INVALID_DEVICE},
        {"release of NULL", ncpHandleRelease(nullptr), NCP_ST_HANDLE_NOT_OPEN},
        {"release of another address", ncpHandleRelease(&notAHandle), NCP_ST_HANDLE_NOT_OPEN},
        {"release", ncpHandleRelease(kept), NCP_ST_SUCCESS},
        {"second release", ncpHandleRelease(kept), NCP_ST_HANDLE_NOT_OPEN},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.status, c.expected) << c.name;
    // The refused get for device 1 was given this variable and must not have written to it.
    EXPECT_EQ(unused, &notAHandle);
    EXPECT_EQ(ncp_sim::open_handles(), 0u);
}

TEST(NcpHandles, FullHandleTableIsReported) {
    std::vector<ncp_hdl_t> handles;
    ncp_hdl_t handle = nullptr;
    // Takes handles until one is refused, so the test does not need to know the size of the table.
    while (ncpHandleGet(0, &handle) == NCP_ST_SUCCESS)
        handles.push_back(handle);
    // Asked once more because the loop dropped the status that ended it.
    EXPECT_EQ(ncpHandleGet(0, &handle), NCP_ST_HANDLE_TABLE_FULL);
    EXPECT_EQ(ncp_sim::open_handles(), handles.size());
    ASSERT_EQ(ncpHandleRelease(handles.back()), NCP_ST_SUCCESS);
    EXPECT_EQ(ncpHandleGet(0, &handle), NCP_ST_SUCCESS);
    // Only one place in the table is free at this point, so the new handle has to be the one just
    // released.
    EXPECT_EQ(handle, handles.back());
}

// An injected failure makes the call return its status and do nothing else, for the next count
// calls or (count 0) until cleared.
TEST(NcpInjection, HandleGetFailsAsArmed) {
    struct Case {
        const char* name;
        unsigned count;
        unsigned calls;
        unsigned failures; // the first calls that fail
    };
    const Case cases[] = {
        {"once", 1, 3, 1},
        {"three times", 3, 5, 3},
        {"until cleared", 0, 6, 6},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(ncp_sim::fail("ncpHandleGet", NCP_ST_CAT_DATA_EOF, c.count)) << c.name;
        for (unsigned call = 0; call < c.calls; ++call) {
            ncp_hdl_t handle = nullptr;
            // The failures come first and the successes after them: with count 3 and 5 calls,
            // calls 0 to 2 fail and calls 3 and 4 succeed. With count 0 all 6 calls fail.
            ncp_st_t expected = call < c.failures ? NCP_ST_CAT_DATA_EOF : NCP_ST_SUCCESS;
            EXPECT_EQ(ncpHandleGet(0, &handle), expected) << c.name << " call " << call;
            EXPECT_EQ(handle != nullptr, expected == NCP_ST_SUCCESS) << c.name << " call " << call;
            if (handle) ncpHandleRelease(handle);
        }
        // Ends the failure armed with count 0, which would otherwise go on into the calls after
        // the loop. For the counted rows it has nothing left to clear.
        ncp_sim::clear("ncpHandleGet");
        EXPECT_EQ(ncp_sim::open_handles(), 0u) << c.name;
    }
    ncp_hdl_t handle = nullptr;
    EXPECT_EQ(ncpHandleGet(0, &handle), NCP_ST_SUCCESS);
    EXPECT_EQ(ncpHandleRelease(handle), NCP_ST_SUCCESS);
}

TEST(NcpInjection, EachCallHasItsOwnFailure) {
    // Two failures are armed at once, one until cleared and one for a single call. Using up the
    // second must not disturb the first, so ncpRteModuleWait is asked again after the release.
    ASSERT_TRUE(ncp_sim::fail("ncpRteModuleWait", 5, 0));
    ASSERT_TRUE(ncp_sim::fail("ncpHandleRelease", 6, 1));
    ncp_hdl_t handle = nullptr;
    EXPECT_EQ(ncpHandleGet(0, &handle), NCP_ST_SUCCESS);
    EXPECT_EQ(ncpRteModuleWait(), 5u);
    EXPECT_EQ(ncpHandleRelease(handle), 6u);
    EXPECT_EQ(ncp_sim::open_handles(), 1u); // the failed release left it open
    EXPECT_EQ(ncpHandleRelease(handle), NCP_ST_SUCCESS);
    EXPECT_EQ(ncpRteModuleWait(), 5u);
    ncp_sim::clear_failures();
    EXPECT_EQ(ncpRteModuleWait(), NCP_ST_SUCCESS);
}

TEST(NcpInjection, BadArmingIsRefused) {
    struct Case {
        const char* name;
        const char* call;
        ncp_st_t status;
    };
    const Case cases[] = {
        {"unknown call", "ncpHandelGet", 5},
        {"no call", nullptr, 5},
        {"empty call", "", 5},
        {"status 0", "ncpHandleGet", NCP_ST_SUCCESS},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(ncp_sim::fail(c.call, c.status, 1)) << c.name;
    // None of the refused calls may leave something armed. Status 0 could not work as a failure
    // anyway, since 0 is also the answer here when nothing is armed.
    EXPECT_EQ(ncp_sim_injected("ncpHandleGet"), NCP_ST_SUCCESS);
    EXPECT_EQ(ncp_sim_injected(nullptr), NCP_ST_SUCCESS);
}

// The API's command shell keeps its process waiting in the kernel and writes nothing.
TEST(NcpCli, ShellNeverReturnsNorWrites) {
    std::string console;
    ose::set_console([&console](std::string_view text) { console += text; });
    bool returned = false;
    // The flag is set only if the shell's main function comes back, so it tells a shell that waits
    // from one that has ended.
    PROCESS pid = ose::spawn("cli", 18, 0, [&returned] {
        ncpOseCliMain(0, nullptr);
        returned = true;
    });
    // The limit is in microseconds on the simulator's clock, ten seconds from now.
    ose::run(ose::now_us() + 10'000'000, [] { return true; });
    EXPECT_TRUE(ose::is_alive(pid));
    EXPECT_FALSE(returned);
    EXPECT_EQ(console, "");
    // Shutting down ends the waiting process. The flag is checked once more afterwards, because
    // the shell must not be ended by letting its main function return.
    ose::shutdown();
    EXPECT_FALSE(returned);
}
