// Board-parameter client against the node's board-parameter server (and, for replies the server
// never sends, against a server of the test's own): results and buffer contents, the time limit,
// a late answer never taken for the next parameter, replies from other processes or too short,
// and the request without a wait.
#include "frame/nvpi_proxy.h"
#include "frame/te_handlers.h"
#include "platform/node/pboot_server.h"
#include "platform/node/te_service.h"
#include "platform/ose/ose_sim.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Shorter than the 26 letters of "long_value", so a read at this size also cuts: 15 letters and a
// NUL.
constexpr uint32_t BUFFER_SIZE = 16;
// Occurs in no value that the tests expect, so any byte written into a buffer shows.
constexpr char UNTOUCHED = 'x';

using Buffer = std::array<char, BUFFER_SIZE>;

Buffer untouched() {
    Buffer b;
    b.fill(UNTOUCHED);
    return b;
}

// strnlen stops at the end of the array, so a buffer left without a NUL gives 16 characters
// instead of a read past it.
std::string text(const Buffer& b) {
    return std::string(b.data(), strnlen(b.data(), b.size()));
}

// Compares all 16 bytes, so a single NUL written at the front already counts as a change.
bool isUntouched(const Buffer& b) {
    return b == untouched();
}

// Whole milliseconds of simulated time, with the rest cut off: 499,999 us gives 499.
uint64_t elapsedMs(uint64_t sinceUs) {
    return (ose::now_us() - sinceUs) / 1000;
}

// Runs body in the process "tester" until it has ended, letting the clock move.
void runTester(std::function<void()> body) {
    // Set as the tester's last act. The process refers to this local variable, while body itself
    // is copied into it.
    bool done = false;
    ose::spawn("tester", 20, 0, [body, &done] {
        body();
        done = true;
    });
    // The condition is true as long as body is still running; 60 s of simulated time is the bound
    // for a body that never ends.
    ose::run(ose::now_us() + 60'000'000, [&done] { return !done; });
    // A failure here leaves only this helper, and the calling test goes on to its own checks.
    ASSERT_TRUE(done);
}

// Looks through the whole log for a part of a line, so it shows that something was logged, but not
// when or how often.
bool ramlogHas(const std::string& part) {
    for (const std::string& line : ose::ramlog())
        if (line.find(part) != std::string::npos) return true;
    return false;
}

class QuorlNvpi : public ::testing::Test {
  protected:
    void SetUp() override {
        te_service_install();
        Te_init();
        // "wvkmodule" is not in this list, yet the tests read "KLP900111/32" for it: the server
        // brings that value itself. Both values here are known only because they are handed over.
        pboot_server_install(
            {{"WarmRestartSupported", "0"}, {"long_value", "ABCDEFGHIJKLMNOPQRSTUVWXYZ"}});
    }
    void TearDown() override { ose::shutdown(); }
};

// Each case scripts the server for one parameter, reads it in a tester process, and then checks
// three things: the result, every byte of the buffer, and what request the server saw.
TEST_F(QuorlNvpi, ResultsAndBuffer) {
    struct Case {
        const char* name;
        std::string param;
        PbootBehaviour behaviour;
        // The size told to the client, which may be smaller than the real buffer. With 4, "ABC"
        // and its NUL fill bytes 0 to 3, and bytes 4 to 15 must stay as they were.
        uint32_t size;
        uint32_t result;
        const char* value; // nullptr: the buffer is left untouched
        // False where the client must refuse by itself, before anything reaches the server.
        bool requestSent;
    };
    // The two names lie on either side of the length limit: 31 characters reach the server, which
    // does not know the name, while 32 are refused without a request.
    const std::string name31(31, 'n');
    const std::string name32(32, 'n');
    // The two scripted error codes give different results: 5 reads like a parameter that is not
    // set, while QUORL_NVPI_SERVER_NOT_ACCEPTED comes back as a refusal. In both the buffer stays
    // untouched.
    const Case cases[] = {
        {"default found", "wvkmodule", {}, BUFFER_SIZE, NVPI_OK, "KLP900111/32", true},
        {"--param found", "WarmRestartSupported", {}, BUFFER_SIZE, NVPI_OK, "0", true},
        {"long value cut and NUL-terminated", "long_value", {}, 4, NVPI_OK, "ABC", true},
        {"exactly the buffer size",
         "long_value",
         {},
         BUFFER_SIZE,
         NVPI_OK,
         "ABCDEFGHIJKLMNO",
         true},
        {"not set", "acp34dr_bh_opt_mask", {}, BUFFER_SIZE, NVPI_ABSENT, nullptr, true},
        {"scripted absent",
         "wvkmodule",
         {PbootAnswer::Absent},
         BUFFER_SIZE,
         NVPI_ABSENT,
         nullptr,
         true},
        {"scripted error",
         "wvkmodule",
         {PbootAnswer::Error, 5},
         BUFFER_SIZE,
         NVPI_ABSENT,
         nullptr,
         true},
        {"not accepted",
         "wvkmodule",
         {PbootAnswer::Error, QUORL_NVPI_SERVER_NOT_ACCEPTED},
         BUFFER_SIZE,
         NVPI_REFUSED,
         nullptr,
         true},
        {"31-character name", name31, {}, BUFFER_SIZE, NVPI_ABSENT, nullptr, true},
        {"32-character name", name32, {}, BUFFER_SIZE, NVPI_REFUSED, nullptr, false},
    };
    for (const Case& c : cases) {
        pboot_server_set_behaviour(c.param, c.behaviour); // refused for the 32-character name
        // The server's list grows over all cases, so only the difference tells what this case
        // sent.
        size_t before = pboot_server_requests().size();
        Buffer buffer = untouched();
        // A marker that the call has to overwrite, so a read that never ran is not mistaken for a
        // result.
        uint32_t result = 99;
        runTester(
            [&] { result = QuorlNvpi_getBoardParam(c.param.c_str(), buffer.data(), c.size); });
        EXPECT_EQ(result, c.result) << c.name;
        if (c.value == nullptr) {
            EXPECT_TRUE(isUntouched(buffer)) << c.name;
        } else {
            EXPECT_EQ(text(buffer), c.value) << c.name;
            // Checks the bytes beyond the size given to the client; with the full 16 the loop has
            // nothing to do.
            for (size_t i = c.size; i < BUFFER_SIZE; ++i)
                EXPECT_EQ(buffer[i], UNTOUCHED) << c.name << ": byte " << i << " written";
        }
        std::vector<PbootRequest> requests = pboot_server_requests();
        EXPECT_EQ(requests.size() - before, c.requestSent ? 1u : 0u) << c.name;
        // Without a new request, back() would show an earlier case's entry or, on an empty list,
        // be undefined.
        if (c.requestSent && requests.size() > before) {
            EXPECT_EQ(requests.back().name, c.param) << c.name;
            EXPECT_EQ(requests.back().size, c.size) << c.name;
        }
        // Several cases use "wvkmodule", so a script left in place would answer for the next one
        // too.
        pboot_server_set_behaviour(c.param, {});
    }
}

// A missing name or buffer is refused before a request is sent, and each such call leaves exactly
// one line in the RAM log.
TEST_F(QuorlNvpi, BadArgumentsAreRefusedWithAnError) {
    struct Case {
        const char* name;
        const char* param;
        bool withBuffer;
    };
    const Case cases[] = {
        {"no name", nullptr, true},
        {"no buffer", "wvkmodule", false},
    };
    for (const Case& c : cases) {
        size_t before = pboot_server_requests().size();
        // Counted just before the call, since the log also holds the lines of the cases before.
        size_t logBefore = ose::ramlog().size();
        Buffer buffer = untouched();
        uint32_t result = 99;
        runTester([&] {
            result = QuorlNvpi_getBoardParam(c.param, c.withBuffer ? buffer.data() : nullptr,
                                             BUFFER_SIZE);
        });
        EXPECT_EQ(result, NVPI_REFUSED) << c.name;
        EXPECT_EQ(pboot_server_requests().size(), before) << c.name;
        EXPECT_EQ(ose::ramlog().size(), logBefore + 1) << c.name;
    }
}

TEST_F(QuorlNvpi, NoAnswerGivesUpAfter500Ms) {
    pboot_server_set_behaviour("wvkmodule", {PbootAnswer::Silent});
    Buffer buffer = untouched();
    uint32_t result = 99;
    uint64_t start = ose::now_us();
    uint64_t took = 0;
    runTester([&] {
        result = QuorlNvpi_getBoardParam("wvkmodule", buffer.data(), BUFFER_SIZE);
        // Taken in the tester right after the call, so that nothing the clock does after the read
        // is counted.
        took = elapsedMs(start);
    });
    EXPECT_EQ(result, NVPI_NO_SERVER);
    EXPECT_EQ(took, 500u);
    EXPECT_TRUE(isUntouched(buffer));
}

TEST_F(QuorlNvpi, ALateAnswerWithinTheLimitIsTaken) {
    // The last field is the delay in milliseconds: 499 is one below the 500 at which the test
    // above sees the client give up.
    pboot_server_set_behaviour("wvkmodule", {PbootAnswer::Late, 0, 499});
    Buffer buffer = untouched();
    uint32_t result = 99;
    runTester([&] { result = QuorlNvpi_getBoardParam("wvkmodule", buffer.data(), BUFFER_SIZE); });
    EXPECT_EQ(result, NVPI_OK);
    EXPECT_EQ(text(buffer), "KLP900111/32");
}

// The first read gives up at 500 ms; its answer comes at 700 ms and waits in the queue while the
// reader does something else. The next read must answer with its own parameter's value.
TEST_F(QuorlNvpi, ALateAnswerIsNeverTakenForTheNextParameter) {
    pboot_server_set_behaviour("wvkmodule", {PbootAnswer::Late, 0, 700});
    Buffer first = untouched(), second = untouched();
    uint32_t firstResult = 99, secondResult = 99;
    runTester([&] {
        firstResult = QuorlNvpi_getBoardParam("wvkmodule", first.data(), BUFFER_SIZE);
        // The first read ends at 500 ms, so this delay lasts until 800 ms and the answer of 700 ms
        // is already queued when the second read starts.
        ose_delay(300, __FILE__, __LINE__);
        secondResult = QuorlNvpi_getBoardParam("WarmRestartSupported", second.data(), BUFFER_SIZE);
    });
    EXPECT_EQ(firstResult, NVPI_NO_SERVER);
    EXPECT_TRUE(isUntouched(first));
    EXPECT_EQ(secondResult, NVPI_OK);
    EXPECT_EQ(text(second), "0");
    EXPECT_TRUE(ramlogHas("late board parameter reply"));
    // The dropped reply must also be freed; a client that only skipped it would leave a signal in
    // use.
    EXPECT_EQ(ose::signals_in_use(), 0u);
}

// The first read gives up at 500 ms and the next one starts at once; the first answer comes at
// 600 ms, during the second read's wait, before that read's own answer (at 800 ms). The second
// read must drop it by its echoed name and take its own.
TEST_F(QuorlNvpi, AReplyArrivingDuringTheNextReadsWaitIsNotTakenForIt) {
    // The two values differ, so a mixed-up reply would show in the buffer and not only in the log.
    pboot_server_set("cmem_deviceDensity", "5");
    pboot_server_set("cmem_deviceWidth", "16");
    pboot_server_set_behaviour("cmem_deviceDensity", {PbootAnswer::Late, 0, 600});
    // Counted from the second request, which goes out at 500 ms, so this answer comes at 800 ms.
    pboot_server_set_behaviour("cmem_deviceWidth", {PbootAnswer::Late, 0, 300});
    Buffer density = untouched(), width = untouched();
    uint32_t densityResult = 99, widthResult = 99;
    uint64_t widthTookMs = 0;
    runTester([&] {
        densityResult = QuorlNvpi_getBoardParam("cmem_deviceDensity", density.data(), BUFFER_SIZE);
        uint64_t start = ose::now_us();
        widthResult = QuorlNvpi_getBoardParam("cmem_deviceWidth", width.data(), BUFFER_SIZE);
        widthTookMs = elapsedMs(start);
    });
    EXPECT_EQ(densityResult, NVPI_NO_SERVER);
    EXPECT_TRUE(isUntouched(density));
    EXPECT_EQ(widthResult, NVPI_OK);
    EXPECT_EQ(text(width), "16");
    // The wrong reply comes 100 ms into this wait and must not end it; the read goes on until its
    // own answer at 300 ms.
    EXPECT_EQ(widthTookMs, 300u);
    EXPECT_TRUE(
        ramlogHas("late board parameter reply for cmem_deviceDensity, not cmem_deviceWidth"));
    EXPECT_EQ(ose::signals_in_use(), 0u);
}

TEST_F(QuorlNvpi, AReplyFromAnotherProcessIsNotTaken) {
    // The server answers after 100 ms, which leaves room for the foreign reply at 50 ms to come
    // first while the reader is waiting.
    pboot_server_set_behaviour("wvkmodule", {PbootAnswer::Late, 0, 100});
    Buffer buffer = untouched();
    uint32_t result = 99;
    runTester([&] {
        // Asked for here, in the tester, because the foreigner needs the reader's process as its
        // target.
        PROCESS reader = ose_current_process(__FILE__, __LINE__);
        ose::spawn("foreigner", 25, 0, [reader] {
            ose_delay(50, __FILE__, __LINE__);
            // Long enough for the 16 bytes asked for, so the size gives no ground to drop it and
            // the sender has to decide.
            OSBUFSIZE size = QUORL_NVPI_REPLY_VALUE_OFFSET + BUFFER_SIZE;
            SIGNAL* fake = ose_alloc(size, QUORL_NVPI_GET_REPLY, __FILE__, __LINE__);
            // Starts at byte 4 to keep the signal number, which ose_alloc has put into the first
            // four bytes. The zeros also make the result 0, a success.
            std::memset(reinterpret_cast<char*>(fake) + 4, 0, size - 4);
            std::strcpy(reinterpret_cast<char*>(fake) + QUORL_NVPI_REPLY_VALUE_OFFSET, "FOREIGN");
            ose_send(&fake, reader, __FILE__, __LINE__);
        });
        result = QuorlNvpi_getBoardParam("wvkmodule", buffer.data(), BUFFER_SIZE);
    });
    EXPECT_EQ(result, NVPI_OK);
    EXPECT_EQ(text(buffer), "KLP900111/32");
    EXPECT_TRUE(ramlogHas("not from the server"));
}

// Does without the fixture, whose SetUp would already have installed the server.
TEST(QuorlNvpiServer, AFirstReadWithoutTheServerGives1AndALaterOneHuntsAgain) {
    te_service_install();
    Te_init();
    Buffer buffer = untouched();
    uint32_t first = 99, second = 99;
    runTester([&] {
        first = QuorlNvpi_getBoardParam("wvkmodule", buffer.data(), BUFFER_SIZE);
        // Installed between two reads of the same process: the first failure must not be
        // remembered, or the second read would fail as well.
        pboot_server_install({});
        second = QuorlNvpi_getBoardParam("wvkmodule", buffer.data(), BUFFER_SIZE);
    });
    EXPECT_EQ(first, NVPI_NO_SERVER);
    EXPECT_EQ(second, NVPI_OK);
    EXPECT_EQ(text(buffer), "KLP900111/32");
    // There is no TearDown here, so the test has to end the simulation itself.
    ose::shutdown();
}

// A server of the test's own sends a reply too short for it and then a good one.
TEST(QuorlNvpiServer, AReplyTooShortIsNotTaken) {
    te_service_install();
    Te_init();
    struct Case {
        const char* name;
        OSBUFSIZE shortSize; // of a reply with result 0
    };
    // The sizes end one byte below what is needed: 15 bytes of value where 16 were asked for.
    const Case cases[] = {
        {"shorter than the result", 40},
        {"a result without the value", QUORL_NVPI_REPLY_VALUE_OFFSET},
        {"a value shorter than asked", QUORL_NVPI_REPLY_VALUE_OFFSET + BUFFER_SIZE - 1},
    };
    // Static, so that the server's lambda can reach it without a capture. The server is spawned
    // once and serves all cases; the loop below points this at the case in hand before each read.
    static const Case* current = nullptr;
    // Takes the real server's name, under which the client looks it up.
    ose::spawn(QUORL_NVPI_SERVER_NAME, 5, 0, [] {
        static const SIGSELECT requestSel[] = {1, QUORL_NVPI_GET_REQ};
        for (;;) {
            SIGNAL* req = ose_receive(requestSel, __FILE__, __LINE__);
            // The sender has to be read while the request still exists, hence before it is freed.
            PROCESS from = ose_sender(&req, __FILE__, __LINE__);
            ose_free_buf(&req, __FILE__, __LINE__);
            // One request gets two replies in a row, the short one first, so the client must drop
            // that one and keep waiting to reach the good one.
            for (OSBUFSIZE size :
                 {current->shortSize, QUORL_NVPI_REPLY_VALUE_OFFSET + BUFFER_SIZE}) {
                SIGNAL* reply = ose_alloc(size, QUORL_NVPI_GET_REPLY, __FILE__, __LINE__);
                std::memset(reinterpret_cast<char*>(reply) + 4, 0, size - 4);
                // Only the full-size reply has room for the text; the short ones stay zero after
                // the signal number.
                if (size == QUORL_NVPI_REPLY_VALUE_OFFSET + BUFFER_SIZE)
                    std::strcpy(reinterpret_cast<char*>(reply) + QUORL_NVPI_REPLY_VALUE_OFFSET,
                                "GOOD");
                ose_send(&reply, from, __FILE__, __LINE__);
            }
        }
    });
    for (const Case& c : cases) {
        current = &c;
        Buffer buffer = untouched();
        uint32_t result = 99;
        size_t logBefore = ose::ramlog().size();
        runTester(
            [&] { result = QuorlNvpi_getBoardParam("wvkmodule", buffer.data(), BUFFER_SIZE); });
        EXPECT_EQ(result, NVPI_OK) << c.name;
        EXPECT_EQ(text(buffer), "GOOD") << c.name;
        std::vector<std::string> log = ose::ramlog();
        // One new line for two replies: the short one is reported and the good one is not. It has
        // to be fatal, as back() below relies on the line being there.
        ASSERT_EQ(log.size(), logBefore + 1) << c.name;
        EXPECT_NE(log.back().find("too short"), std::string::npos) << c.name << ": " << log.back();
    }
    ose::shutdown();
}

TEST_F(QuorlNvpi, RequestWithoutWaitSendsNameWordAndSize) {
    struct Case {
        const char* name;
        std::string param;
        uint32_t size;
        uint32_t result;
    };
    // The sizes lie on both sides of the limit: the maximum itself is sent, one more is refused.
    const Case cases[] = {
        {"largest size", "wvkmodule", QUORL_NVPI_REQUEST_SIZE_MAX, NVPI_OK},
        {"size too large", "wvkmodule", QUORL_NVPI_REQUEST_SIZE_MAX + 1, NVPI_REFUSED},
        {"name too long", std::string(32, 'n'), 16, NVPI_REFUSED},
    };
    for (const Case& c : cases) {
        size_t before = pboot_server_requests().size();
        uint32_t result = 99;
        runTester([&] { result = QuorlNvpi_requestBoardParam(c.param.c_str(), 0x5A, c.size); });
        EXPECT_EQ(result, c.result) << c.name;
        std::vector<PbootRequest> requests = pboot_server_requests();
        ASSERT_EQ(requests.size() - before, c.result == NVPI_OK ? 1u : 0u) << c.name;
        // A refused request leaves nothing in the list, so back() would show the entry of an
        // earlier case.
        if (c.result != NVPI_OK) continue;
        EXPECT_EQ(requests.back().sigNo, QUORL_NVPI_REQUEST_REQ) << c.name;
        EXPECT_EQ(requests.back().name, c.param) << c.name;
        // The word passed with the request must reach the server unchanged, next to name and size.
        EXPECT_EQ(requests.back().word, 0x5Au) << c.name;
        EXPECT_EQ(requests.back().size, c.size) << c.name;
    }
}

// Even without waiting for a reply the client needs to find the server, and it reports the failure
// as a read does.
TEST(QuorlNvpiServer, RequestWithoutAServerGives1) {
    te_service_install();
    Te_init();
    uint32_t result = 99;
    runTester([&] { result = QuorlNvpi_requestBoardParam("wvkmodule", 0, 16); });
    EXPECT_EQ(result, NVPI_NO_SERVER);
    ose::shutdown();
}

} // namespace
