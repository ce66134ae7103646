// Board-parameter server stand-in: the parameter set (defaults, --param, changes) and its
// `sim param` lines, refused parameters, the replies to raw requests of every shape, and late
// replies that leave the server free for other requests.
#include "platform/node/pboot_server.h"
#include "frame/nvpi_proxy.h"
#include "platform/ose/ose_sim.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Shared by all tests of this file, so SetUp clears it before each one.
std::string console;

// A reply shorter than its fixed header keeps the defaults in every field but size and at_us, so a
// malformed reply shows up in the size check.
struct Reply {
    OSBUFSIZE size = 0;
    uint32_t result = 0;
    std::string echoedName;
    std::vector<uint8_t> value;
    uint64_t at_us = 0;
};

class PbootServer : public ::testing::Test {
  protected:
    void SetUp() override {
        console.clear();
        ose::set_console([](std::string_view text) { console += text; });
    }
    void TearDown() override { ose::shutdown(); }

    // Sends raw request bytes (after the signal number) to the server from a process of its own
    // and collects the replies that come within the time given.
    static std::vector<Reply> exchange(SIGSELECT signo, std::vector<std::vector<uint8_t>> bodies,
                                       OSTIME waitMs) {
        std::vector<Reply> replies;
        bool done = false;
        ose::spawn("asker", 20, 0, [&] {
            PROCESS server = ose::find_process(QUORL_NVPI_SERVER_NAME);
            // All requests are sent before the first receive, so they wait at the server together.
            // The late-reply test relies on this to see whether one request holds up the others.
            for (const auto& body : bodies) {
                auto size = static_cast<OSBUFSIZE>(sizeof(SIGSELECT) + body.size());
                SIGNAL* req = ose_alloc(size, signo, __FILE__, __LINE__);
                // The body goes in after the signal number, which ose_alloc has already set;
                // bodies must therefore not contain it.
                std::memcpy(reinterpret_cast<char*>(req) + sizeof(SIGSELECT), body.data(),
                            body.size());
                ose_send(&req, server, __FILE__, __LINE__);
            }
            // The first element is the count of numbers that follow, so just the get replies are
            // taken and other signals stay queued.
            static const SIGSELECT replySel[] = {1, QUORL_NVPI_GET_REPLY};
            uint64_t end = ose::now_us() + uint64_t{waitMs} * 1000;
            while (ose::now_us() < end) {
                // Each receive gets the time still left, not the full wait, so several replies
                // together cannot stretch the exchange beyond waitMs.
                auto left = static_cast<OSTIME>((end - ose::now_us()) / 1000);
                SIGNAL* sig = ose_receive_w_tmo(left, replySel, __FILE__, __LINE__);
                if (sig == nullptr) break;
                Reply r;
                r.at_us = ose::now_us();
                r.size = ose_sigsize(&sig, __FILE__, __LINE__);
                const auto* head = reinterpret_cast<const QuorlNvpiGetReply*>(sig);
                if (r.size >= sizeof(QuorlNvpiGetReply)) {
                    r.result = head->result;
                    const char* name = reinterpret_cast<const char*>(head->name);
                    r.echoedName.assign(name, strnlen(name, QUORL_NVPI_NAME_SIZE));
                    const auto* bytes = reinterpret_cast<const uint8_t*>(sig);
                    // The value runs from its offset to the end of the signal, so its length comes
                    // from the signal size and includes NUL padding.
                    r.value.assign(bytes + QUORL_NVPI_REPLY_VALUE_OFFSET, bytes + r.size);
                }
                replies.push_back(r);
                ose_free_buf(&sig, __FILE__, __LINE__);
            }
            done = true;
        });
        ose::run(ose::now_us() + 60'000'000, [&done] { return !done; });
        // An EXPECT, because gtest's ASSERT macros return without a value and cannot stand in a
        // function that returns one.
        EXPECT_TRUE(done);
        return replies;
    }

    // Builds the request without its signal number, as exchange() adds that. The zeroed struct
    // pads a short name with NULs; a name as long as the field or longer is cut and gets none.
    static std::vector<uint8_t> getBody(std::string_view name, uint32_t size) {
        QuorlNvpiGetReq req{};
        std::memcpy(req.name, name.data(), std::min(name.size(), sizeof req.name));
        req.size = size;
        const auto* bytes = reinterpret_cast<const uint8_t*>(&req);
        return std::vector<uint8_t>(bytes + sizeof(SIGSELECT), bytes + sizeof req);
    }
};

TEST_F(PbootServer, ParameterSetAndItsLines) {
    // Parameters given here replace a default of the same name, while the other defaults stay and
    // are marked "(default)" in the list.
    EXPECT_TRUE(
        pboot_server_install({{"wvkmodule", "KLP900111/34"}, {"acp34dr_bh_opt_mask", "0x0E"}}));
    EXPECT_EQ(pboot_server_list(), (std::vector<std::string>{"acp34dr_bh_opt_mask = \"0x0E\"",
                                                             "tna_phy_mdio_addr = \"17\" (default)",
                                                             "wvkmodule = \"KLP900111/34\""}));
    EXPECT_TRUE(pboot_server_remove("tna_phy_mdio_addr"));
    EXPECT_FALSE(pboot_server_remove("tna_phy_mdio_addr"));
    // Blanks around a value belong to it and are not trimmed.
    EXPECT_TRUE(pboot_server_set("wvkmodule", " KLP900111/32 "));
    EXPECT_TRUE(pboot_server_set_behaviour("wvkmodule", {PbootAnswer::Late, 0, 800}));
    // A behaviour can be set for a parameter without a value; it is then listed as "not set". The
    // second member is the error result, the third the delay in milliseconds.
    EXPECT_TRUE(pboot_server_set_behaviour("cmem_RTTnom", {PbootAnswer::Error, 5}));
    EXPECT_TRUE(pboot_server_set_behaviour("acp34dr_bh_opt_mask", {PbootAnswer::Silent}));
    EXPECT_TRUE(pboot_server_set_behaviour("WarmRestartSupported", {PbootAnswer::Absent}));
    // Lines are ordered by the bytes of the name, which puts the capital W before the lowercase
    // names.
    EXPECT_EQ(pboot_server_list(), (std::vector<std::string>{
                                       "WarmRestartSupported not set, answers absent",
                                       "acp34dr_bh_opt_mask = \"0x0E\", answers nothing",
                                       "cmem_RTTnom not set, answers error 0x00000005",
                                       "wvkmodule = \" KLP900111/32 \", answers late 800 ms",
                                   }));
    // Going back to the normal behaviour drops the entries that had no value, which is why
    // removing the two real parameters below is enough to empty the list.
    for (const char* name : {"WarmRestartSupported", "acp34dr_bh_opt_mask", "cmem_RTTnom"})
        EXPECT_TRUE(pboot_server_set_behaviour(name, {}));
    EXPECT_TRUE(pboot_server_set_behaviour("wvkmodule", {}));
    EXPECT_TRUE(pboot_server_remove("wvkmodule"));
    EXPECT_TRUE(pboot_server_remove("acp34dr_bh_opt_mask"));
    EXPECT_EQ(pboot_server_list(), std::vector<std::string>{"no board parameters"});
}

TEST_F(PbootServer, BadParametersAreRefused) {
    struct Case {
        const char* name;
        std::string param;
        std::string value;
    };
    // The NUL case passes the length 3 explicitly; without it the string would end after "a" and
    // be a valid value.
    const Case cases[] = {
        {"empty name", "", "1"},
        {"32-character name", std::string(32, 'n'), "1"},
        {"value too long", "wvkmodule", std::string(PBOOT_VALUE_MAX + 1, 'v')},
        {"value with a NUL", "wvkmodule", std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so that "refused" must come from this install and not from an
        // earlier one.
        console.clear();
        EXPECT_FALSE(pboot_server_install({{c.param, c.value}})) << c.name;
        EXPECT_NE(console.find("refused"), std::string::npos) << c.name << ": " << console;
        // A refused install still leaves the default value in place.
        EXPECT_EQ(pboot_server_value("wvkmodule"), "KLP900111/32") << c.name;
    }
    // The longest forms still accepted: 31 characters leave room for the NUL that a 32-character
    // name would lack, and the value has exactly the maximum length.
    EXPECT_TRUE(pboot_server_set(std::string(31, 'n'), std::string(PBOOT_VALUE_MAX, 'v')));
    EXPECT_FALSE(pboot_server_set_behaviour("wvkmodule", {PbootAnswer::Error, 0}));
}

TEST_F(PbootServer, RepliesToRequestsOfEveryShape) {
    pboot_server_install({{"long_value", "ABCDEFGHIJKLMNOPQRSTUVWXYZ"}});
    // With 36 equal bytes there is no NUL anywhere in the name field, so the server cannot find
    // where the name ends.
    std::vector<uint8_t> unterminated(36, 'n');
    struct Case {
        const char* name;
        std::vector<uint8_t> body;
        OSBUFSIZE size;
        uint32_t result;
        std::string value; // the value bytes, NUL padding included
    };
    // A reply without a value has 44 bytes. A found value adds exactly the size asked for: 44 + 16
    // = 60 with NUL padding, or 44 + 4 = 48 when "ABCDEFGH..." is cut to "ABCD", which then has no
    // NUL.
    const Case cases[] = {
        {"found, NUL-padded", getBody("wvkmodule", 16), 60, QUORL_NVPI_SERVER_FOUND,
         std::string("KLP900111/32\0\0\0\0", 16)},
        {"found, cut to the size", getBody("long_value", 4), 48, QUORL_NVPI_SERVER_FOUND, "ABCD"},
        {"not set", getBody("nothing", 16), 44, PBOOT_RESULT_NOT_FOUND, ""},
        {"request too short", std::vector<uint8_t>(20, 'n'), 44, QUORL_NVPI_SERVER_NOT_ACCEPTED,
         ""},
        {"name without its NUL", unterminated, 44, QUORL_NVPI_SERVER_NOT_ACCEPTED, ""},
        {"size that does not fit a signal", getBody("wvkmodule", 65500), 44, PBOOT_RESULT_TOO_LARGE,
         ""},
    };
    for (const Case& c : cases) {
        std::vector<Reply> replies = exchange(QUORL_NVPI_GET_REQ, {c.body}, 10);
        ASSERT_EQ(replies.size(), 1u) << c.name;
        EXPECT_EQ(replies[0].size, c.size) << c.name;
        EXPECT_EQ(replies[0].result, c.result) << c.name;
        // Built from iterators so that padding NULs count in the comparison.
        EXPECT_EQ(std::string(replies[0].value.begin(), replies[0].value.end()), c.value) << c.name;
    }
    EXPECT_EQ(exchange(QUORL_NVPI_GET_REQ, {getBody("wvkmodule", 16)}, 10)[0].echoedName,
              "wvkmodule");
}

TEST_F(PbootServer, AnUnknownSignalIsReportedAndFreed) {
    pboot_server_install({});
    std::vector<Reply> replies = exchange(0x4321, {{1, 2, 3, 4}}, 10);
    EXPECT_TRUE(replies.empty());
    EXPECT_NE(console.find("unexpected signal 0x4321"), std::string::npos) << console;
    // Neither the unknown signal nor anything else may remain allocated once the exchange is over.
    EXPECT_EQ(ose::signals_in_use(), 0u);
}

TEST_F(PbootServer, ALateReplyLeavesTheServerFreeForOthers) {
    pboot_server_install({});
    pboot_server_set_behaviour("wvkmodule", {PbootAnswer::Late, 0, 300});
    pboot_server_set_behaviour("tna_phy_mdio_addr", {PbootAnswer::Silent});
    uint64_t start = ose::now_us();
    // The three requests arrive together, and the 1000 ms wait covers the 300 ms delay. "nothing"
    // is sent last but answered first, at once; "wvkmodule" follows after exactly 300 ms, and the
    // silent parameter sends no reply.
    std::vector<Reply> replies = exchange(
        QUORL_NVPI_GET_REQ,
        {getBody("wvkmodule", 16), getBody("tna_phy_mdio_addr", 16), getBody("nothing", 16)}, 1000);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].echoedName, "nothing");
    EXPECT_EQ(replies[0].at_us - start, 0u);
    EXPECT_EQ(replies[1].echoedName, "wvkmodule");
    EXPECT_EQ(replies[1].result, QUORL_NVPI_SERVER_FOUND);
    EXPECT_EQ(replies[1].at_us - start, 300'000u);
    std::vector<PbootRequest> requests = pboot_server_requests();
    ASSERT_EQ(requests.size(), 3u);
    // Requests are recorded in order of arrival, so index 1 is the silent one. It is noted
    // although no reply went out, with an empty result.
    EXPECT_EQ(requests[1].result, std::nullopt) << "a silent parameter is not answered";
}

} // namespace
