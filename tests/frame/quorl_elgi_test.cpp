// Event-log client against the node's event-log server: the record's field limits and padding,
// the time stamp from the simulated clock, NULL arguments, the bounded wait for a server that is
// absent or appears late (its late hunt signal dropped), a new server found by the next record,
// and the further record kinds with their layouts and senders.
#include "frame/quorl_elgi.h"
#include "frame/te_handlers.h"
#include "platform/node/elg_server.h"
#include "platform/node/te_service.h"
#include "platform/ose/ose_sim.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Runs body in the process "tester" until it has ended, letting the clock move.
void runTester(std::function<void()> body) {
    // The process writes to this local variable when body has returned; run() below watches it.
    bool done = false;
    ose::spawn("tester", 20, 0, [body, &done] {
        body();
        done = true;
    });
    // Stops as soon as done is set, or after 60 s of simulated time if body hangs.
    ose::run(ose::now_us() + 60'000'000, [&done] { return !done; });
    ASSERT_TRUE(done);
}

// The bytes of a field: its text, then NULs up to its size.
std::vector<uint8_t> field(const std::string& text, size_t size) {
    // Starts as all zeros, so whatever the text does not cover is the expected padding.
    std::vector<uint8_t> bytes(size, 0);
    // Text longer than the field is cut and gets no NUL of its own, so the expected values must be
    // given already cut: 13 stamp characters leave one NUL in 14 bytes.
    std::memcpy(bytes.data(), text.data(), std::min(text.size(), size));
    return bytes;
}

std::vector<uint8_t> bytesAt(const ElgRecord& record, size_t offset, size_t size) {
    // A record that is too short gives an empty vector, which fails the comparison instead of
    // reading past the end.
    if (record.bytes.size() < offset + size) return {};
    return {record.bytes.begin() + static_cast<long>(offset),
            record.bytes.begin() + static_cast<long>(offset + size)};
}

// Copies the bytes because the offset need not suit T's alignment. A record too short for it gives
// 0.
template <typename T> T wordAt(const ElgRecord& record, size_t offset) {
    T value{};
    if (record.bytes.size() >= offset + sizeof value)
        std::memcpy(&value, record.bytes.data() + offset, sizeof value);
    return value;
}

uint64_t elapsedMs(uint64_t sinceUs) {
    return (ose::now_us() - sinceUs) / 1000;
}

class QuorlElgi : public ::testing::Test {
  protected:
    void SetUp() override {
        te_service_install();
        Te_init();
        // The server is there by default; tests that need it gone switch its behaviour to Absent.
        elg_server_install();
    }
    void TearDown() override { ose::shutdown(); }
};

// Writes one record per case and compares each field over its full size, so both a wrong cut and
// leftover bytes in the padding show.
TEST_F(QuorlElgi, EventRecordFieldLimits) {
    struct Case {
        const char* name;
        std::string code;
        std::string text;
        const char* stamp; // nullptr: the current time
        std::string storedCode;
        std::string storedText;
        std::string storedStamp;
    };
    // The longest text that still leaves room for a NUL in the field of 110 bytes.
    const std::string t109(109, 't');
    // The letters change exactly at the limit: a cut one character too late would leave a 'b' in
    // the last byte, where a NUL belongs.
    const std::string t200 = std::string(109, 'a') + std::string(91, 'b');
    // The limits follow from the field sizes, each less one byte for the NUL: 4 gives 3 characters
    // of code, 110 gives 109 of text, and 14 gives 13 of stamp.
    const Case cases[] = {
        {"three-character code", "R01", "NPU alarm", "260101 120000", "R01", "NPU alarm",
         "260101 120000"},
        {"five-character code cut to 3", "R0123", "x", "s", "R01", "x", "s"},
        {"empty code and text", "", "", "", "", "", ""},
        {"109 characters kept", "R01", t109, "s", "R01", t109, "s"},
        {"200 characters cut to 109", "R01", t200, "s", "R01", std::string(109, 'a'), "s"},
        {"long stamp cut to 13", "R01", "x", "260101 1200001234", "R01", "x", "260101 120000"},
    };
    for (const Case& c : cases) {
        // The server keeps the records of all cases, so each case has to add exactly one.
        size_t before = elg_server_records().size();
        int32_t result = 99;
        runTester([&] {
            result = Quorl_elgiWrite(c.code.c_str(), 0x1234, 0xFEDC, c.text.c_str(), c.stamp);
        });
        EXPECT_EQ(result, QUORL_ELGI_OK) << c.name;
        std::vector<ElgRecord> records = elg_server_records();
        ASSERT_EQ(records.size(), before + 1) << c.name;
        const ElgRecord& r = records.back();
        EXPECT_EQ(r.sigNo, QUORL_ELGI_EVENT_REC) << c.name;
        EXPECT_EQ(r.bytes.size(), sizeof(QuorlElgiEventRec)) << c.name;
        // The offsets follow one another without gaps: signal number 0 to 3, code 4 to 7, two
        // 16-bit words at 8 and 10, text 12 to 121, stamp 122 to 135.
        EXPECT_EQ(bytesAt(r, 4, 4), field(c.storedCode, 4)) << c.name;
        EXPECT_EQ(wordAt<uint16_t>(r, 8), 0x1234) << c.name;
        // Differs from the first word, so swapped arguments would be noticed.
        EXPECT_EQ(wordAt<uint16_t>(r, 10), 0xFEDC) << c.name;
        EXPECT_EQ(bytesAt(r, 12, 110), field(c.storedText, 110)) << c.name;
        EXPECT_EQ(bytesAt(r, 122, 14), field(c.storedStamp, 14)) << c.name;
    }
}

TEST_F(QuorlElgi, WithoutAStampTheRecordCarriesTheSimulatedLocalTime) {
    ose::advance(3'723'000); // 1 h 2 min 3 s after the simulated start, 2026-01-01 00:00:00
    runTester([] { EXPECT_EQ(Quorl_elgiWrite("R01", 0, 1, "alarm", nullptr), QUORL_ELGI_OK); });
    std::vector<ElgRecord> records = elg_server_records();
    // Fatal, since the next check reads records[0].
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(bytesAt(records[0], 122, 14), field("260101 010203", 14));
    std::vector<std::string> log = elg_server_log();
    ASSERT_EQ(log.size(), 1u);
    // The server's own time in the log, 3723 s, agrees with the stamp of 01:02:03 that the client
    // put into the record.
    EXPECT_EQ(log[0],
              "[3723.000000] event \"R01\" 0 1 \"alarm\" stamp \"260101 010203\" from tester");
}

TEST_F(QuorlElgi, NullArgumentsGiveMinusOneWithoutALookUp) {
    // With the server gone a look-up would cost the full wait of 500 ms, so the elapsed time shows
    // whether one took place.
    elg_server_set_behaviour(ElgServerBehaviour::Absent);
    struct Case {
        const char* name;
        std::function<int32_t()> call;
    };
    // The stamp may be NULL, as the current time then takes its place; these cases leave out a
    // code or a text.
    const Case cases[] = {
        {"write without code", [] { return Quorl_elgiWrite(nullptr, 0, 1, "x", nullptr); }},
        {"write without text", [] { return Quorl_elgiWrite("R01", 0, 1, nullptr, nullptr); }},
        {"6011a without text", [] { return QuorlElgi_log6011a(1, nullptr, nullptr); }},
        {"60990 without code", [] { return QuorlElgi_log60990(nullptr, "x", 1, 2); }},
        {"60990 without text", [] { return QuorlElgi_log60990("001", nullptr, 1, 2); }},
        {"60991 without code", [] { return QuorlElgi_log60991(nullptr, "x"); }},
        {"60991 without text", [] { return QuorlElgi_log60991("001", nullptr); }},
        {"60992 without text", [] { return QuorlElgi_log60992(nullptr); }},
    };
    for (const Case& c : cases) {
        uint64_t start = ose::now_us();
        int32_t result = 99;
        runTester([&] { result = c.call(); });
        EXPECT_EQ(result, QUORL_ELGI_NULL_ARGUMENT) << c.name;
        // Zero milliseconds means that the arguments were checked before any wait for the server.
        EXPECT_EQ(elapsedMs(start), 0u) << c.name << ": the server was looked up";
    }
    EXPECT_EQ(ose::signals_in_use(), 0u);
}

TEST_F(QuorlElgi, AnAbsentServerGivesMinusSixAfter500Ms) {
    elg_server_set_behaviour(ElgServerBehaviour::Absent);
    int32_t result = 99;
    uint64_t took = 0;
    runTester([&] {
        // Read in the tester itself, so only the call lies between the two readings.
        uint64_t start = ose::now_us();
        result = Quorl_elgiWrite("R01", 0, 1, "alarm", nullptr);
        took = elapsedMs(start);
    });
    EXPECT_EQ(result, QUORL_ELGI_NO_SERVER);
    EXPECT_EQ(took, QUORL_ELGI_HUNT_TMO_MS);
    EXPECT_TRUE(elg_server_records().empty());
}

TEST_F(QuorlElgi, AServerAppearingWithinTheWaitTakesTheRecord) {
    elg_server_set_behaviour(ElgServerBehaviour::Absent);
    int32_t result = 99;
    uint64_t took = 0;
    runTester([&] {
        // Runs beside the tester and brings the server up while the tester is still waiting in its
        // call.
        ose::spawn("starter", 25, 0, [] {
            ose_delay(300, __FILE__, __LINE__);
            elg_server_set_behaviour(ElgServerBehaviour::Normal);
        });
        uint64_t start = ose::now_us();
        result = Quorl_elgiWrite("R01", 0, 1, "alarm", nullptr);
        took = elapsedMs(start);
    });
    EXPECT_EQ(result, QUORL_ELGI_OK);
    // The wait ends when the server appears at 300 ms and does not use up its 500 ms.
    EXPECT_EQ(took, 300u);
    EXPECT_EQ(elg_server_records().size(), 1u);
}

// The first record gives up at 500 ms; the server appears at 700 ms and the kernel's hunt
// signal lands in the tester's queue. The next record finds the server at once and the late
// signal is gone from the queue.
TEST_F(QuorlElgi, AHuntSignalThatComesAfterTheWaitIsDropped) {
    elg_server_set_behaviour(ElgServerBehaviour::Absent);
    int32_t first = 99, second = 99;
    uint64_t secondTook = 99;
    // Starts as true, so the test fails if the tester never gets as far as looking.
    bool lateSignalLeft = true;
    runTester([&] {
        ose::spawn("starter", 25, 0, [] {
            ose_delay(700, __FILE__, __LINE__);
            elg_server_set_behaviour(ElgServerBehaviour::Normal);
        });
        first = Quorl_elgiWrite("R01", 0, 1, "first", nullptr);
        // The first call ends at 500 ms, so this lasts until 1000 ms, well after the server's
        // appearance at 700 ms.
        ose_delay(500, __FILE__, __LINE__);
        uint64_t start = ose::now_us();
        second = Quorl_elgiWrite("R01", 0, 1, "second", nullptr);
        secondTook = elapsedMs(start);
        static const SIGSELECT huntSel[] = {1, QUORL_ELGI_HUNT_SIG};
        // A time limit of 0 only looks into the queue and does not wait; a hunt signal still there
        // would be returned.
        SIGNAL* left = ose_receive_w_tmo(0, huntSel, __FILE__, __LINE__);
        lateSignalLeft = left != nullptr;
        // Freed here, so that the count of signals at the end speaks for the client alone.
        if (left != nullptr) ose_free_buf(&left, __FILE__, __LINE__);
    });
    EXPECT_EQ(first, QUORL_ELGI_NO_SERVER);
    EXPECT_EQ(second, QUORL_ELGI_OK);
    EXPECT_EQ(secondTook, 0u);
    EXPECT_FALSE(lateSignalLeft);
    std::vector<ElgRecord> records = elg_server_records();
    // The first text is lost and not sent later: the call that gave up leaves no record behind.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(bytesAt(records[0], 12, 110), field("second", 110));
    EXPECT_EQ(ose::signals_in_use(), 0u);
}

TEST_F(QuorlElgi, EveryRecordLooksTheServerUpAgain) {
    PROCESS firstServer = ose::find_process(QUORL_ELGI_SERVER_NAME);
    runTester([] { EXPECT_EQ(Quorl_elgiWrite("R01", 0, 1, "one", nullptr), QUORL_ELGI_OK); });
    // Going absent and back to normal replaces the server by a new process.
    elg_server_set_behaviour(ElgServerBehaviour::Absent);
    elg_server_set_behaviour(ElgServerBehaviour::Normal);
    PROCESS secondServer = ose::find_process(QUORL_ELGI_SERVER_NAME);
    // Checks the test's own ground: if the process were the same, a client that kept the old one
    // would pass too.
    ASSERT_NE(secondServer, firstServer);
    runTester([] { EXPECT_EQ(Quorl_elgiWrite("R01", 0, 1, "two", nullptr), QUORL_ELGI_OK); });
    std::vector<ElgRecord> records = elg_server_records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(bytesAt(records[1], 12, 110), field("two", 110));
}

TEST_F(QuorlElgi, FurtherSendersFillTheirLayouts) {
    // Longer than both text limits in the table, 109 and 255 characters, so it is cut in each.
    const std::string t300(300, 'z');
    // One expected stretch of the record; its length is that of the bytes given.
    struct FieldCheck {
        size_t offset;
        std::vector<uint8_t> bytes;
    };
    struct Case {
        const char* name;
        std::function<int32_t()> call;
        SIGSELECT sigNo;
        size_t size;
        std::vector<FieldCheck> fields;
    };
    // Gives the value in the host's byte order, which is how it lies in the record.
    auto u16 = [](uint16_t v) {
        std::vector<uint8_t> b(2);
        std::memcpy(b.data(), &v, 2);
        return b;
    };
    auto u32 = [](uint32_t v) {
        std::vector<uint8_t> b(4);
        std::memcpy(b.data(), &v, 4);
        return b;
    };
    // The layouts differ in more than size. In 6011a the stamp comes before the text: byte 4,
    // stamp 5 to 18, text 19 to 128, and padding up to 132. In 60118 the last argument lies at 8
    // and the one before it at 12. 60992 and 60994 take no code and carry "001". The stamps not
    // given read "260101 000000", because this test never moves the clock from its start.
    const Case cases[] = {
        {"6011a",
         [&] { return QuorlElgi_log6011a(7, t300.c_str(), "260102 030405"); },
         QUORL_ELGI_REC_6011A,
         132,
         {{4, {7}}, {5, field("260102 030405", 14)}, {19, field(std::string(109, 'z'), 110)}}},
        {"60118",
         [] { return QuorlElgi_send60118(0, 1, 2, 0xA1B2C3D4); },
         QUORL_ELGI_REC_60118,
         16,
         {{4, {1, 0, 0, 0}}, {8, u32(0xA1B2C3D4)}, {12, {2, 0, 0, 0}}}},
        {"60287",
         [] { return QuorlElgi_send60287(0, 9); },
         QUORL_ELGI_REC_60287,
         8,
         {{4, {9, 0, 0, 0}}}},
        {"60990",
         [&] { return QuorlElgi_log60990("ABCDE", t300.c_str(), 0x1111, 0x2222); },
         QUORL_ELGI_REC_60990,
         284,
         {{4, field("ABC", 4)},
          {8, field(std::string(255, 'z'), 256)},
          {264, u16(0x1111)},
          {266, u16(0x2222)},
          {268, field("260101 000000", 14)}}},
        {"60991",
         [] { return QuorlElgi_log60991("R07", "text"); },
         QUORL_ELGI_REC_60991,
         132,
         {{4, field("R07", 4)}, {8, field("text", 110)}, {118, field("260101 000000", 14)}}},
        {"60992",
         [] { return QuorlElgi_log60992("text"); },
         QUORL_ELGI_REC_60992,
         132,
         {{4, field("001", 4)}, {8, field("text", 110)}, {118, field("260101 000000", 14)}}},
        {"60994",
         [] { return QuorlElgi_send60994(); },
         QUORL_ELGI_REC_60994,
         8,
         {{4, field("001", 4)}}},
    };
    for (const Case& c : cases) {
        size_t before = elg_server_records().size();
        int32_t result = 99;
        runTester([&] { result = c.call(); });
        EXPECT_EQ(result, QUORL_ELGI_OK) << c.name;
        std::vector<ElgRecord> records = elg_server_records();
        ASSERT_EQ(records.size(), before + 1) << c.name;
        const ElgRecord& r = records.back();
        EXPECT_EQ(r.sigNo, c.sigNo) << c.name;
        EXPECT_EQ(r.bytes.size(), c.size) << c.name;
        EXPECT_TRUE(r.readable) << c.name;
        // The senders called with 0 as sender, 60118 and 60287, send in the name of the calling
        // process.
        EXPECT_EQ(r.from, "tester") << c.name;
        for (const FieldCheck& f : c.fields)
            EXPECT_EQ(bytesAt(r, f.offset, f.bytes.size()), f.bytes)
                << c.name << ": field at " << f.offset;
    }
}

TEST_F(QuorlElgi, SendersWithASenderSendInItsName) {
    PROCESS other = ose::spawn("other", 25, 0, [] {
        // Waits for a number that this test never sends, so the process stays alive as a valid
        // sender. The first entry is the count of numbers that follow.
        static const SIGSELECT none[] = {1, 0xFFFF};
        ose_receive(none, __FILE__, __LINE__);
    });
    runTester([other] {
        EXPECT_EQ(QuorlElgi_send60118(other, 1, 2, 3), QUORL_ELGI_OK);
        EXPECT_EQ(QuorlElgi_send60287(other, 4), QUORL_ELGI_OK);
    });
    std::vector<ElgRecord> records = elg_server_records();
    ASSERT_EQ(records.size(), 2u);
    for (const ElgRecord& r : records) {
        // The tester makes the calls, yet the server must see the other process as the sender.
        EXPECT_EQ(r.sender, other) << std::hex << r.sigNo;
        EXPECT_EQ(r.from, "other") << std::hex << r.sigNo;
    }
}

TEST_F(QuorlElgi, FurtherSendersWithoutAServerGiveMinusSix) {
    elg_server_set_behaviour(ElgServerBehaviour::Absent);
    struct Case {
        const char* name;
        std::function<int32_t()> call;
    };
    // All arguments are valid here, so the result can only come from the missing server and not
    // from the NULL check.
    const Case cases[] = {
        {"6011a", [] { return QuorlElgi_log6011a(1, "x", nullptr); }},
        {"60118", [] { return QuorlElgi_send60118(0, 1, 2, 3); }},
        {"60287", [] { return QuorlElgi_send60287(0, 1); }},
        {"60990", [] { return QuorlElgi_log60990("001", "x", 1, 2); }},
        {"60991", [] { return QuorlElgi_log60991("001", "x"); }},
        {"60992", [] { return QuorlElgi_log60992("x"); }},
        {"60994", [] { return QuorlElgi_send60994(); }},
    };
    for (const Case& c : cases) {
        int32_t result = 99;
        runTester([&] { result = c.call(); });
        EXPECT_EQ(result, QUORL_ELGI_NO_SERVER) << c.name;
    }
    EXPECT_TRUE(elg_server_records().empty());
}

} // namespace
