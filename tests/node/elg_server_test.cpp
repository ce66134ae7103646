// Event-log server stand-in: every record kind decoded into its `sim elog` line, text fields
// read within their bounds and escaped, records too short or unknown kept and marked, and an
// absent server coming back with a new pid while the records stay.
#include "platform/node/elg_server.h"
#include "frame/quorl_elgi.h"
#include "platform/ose/ose_sim.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Sends the signal of the given bytes to the server from the process "sender".
void sendRaw(const std::vector<uint8_t>& bytes) {
    // The process body sets done through a reference to this local, so it has to run inside
    // ose::settle before the function returns. A failed ASSERT_TRUE leaves only sendRaw, not the
    // calling test.
    bool done = false;
    ose::spawn("sender", 20, 0, [&] {
        PROCESS server = ose::find_process(QUORL_ELGI_SERVER_NAME);
        SIGSELECT signo = 0;
        // The signal number is taken from the first four bytes, so bytes must hold at least those.
        // The whole vector is then copied over the signal, which lets a case send a record cut at
        // any later byte.
        std::memcpy(&signo, bytes.data(), sizeof signo);
        auto size = static_cast<OSBUFSIZE>(bytes.size());
        SIGNAL* sig = ose_alloc(size, signo, __FILE__, __LINE__);
        std::memcpy(sig, bytes.data(), bytes.size());
        ose_send(&sig, server, __FILE__, __LINE__);
        done = true;
    });
    ose::settle();
    ASSERT_TRUE(done);
}

// Rec has to be trivially copyable; padding, if it has any, is sent along.
template <typename Rec> std::vector<uint8_t> bytesOf(const Rec& rec) {
    std::vector<uint8_t> bytes(sizeof rec);
    std::memcpy(bytes.data(), &rec, sizeof rec);
    return bytes;
}

template <size_t N> void put(char (&field)[N], const std::string& text) {
    // No NUL is written and the rest of the field is not cleared. Shorter texts end properly only
    // because the records are zero-initialised, and a text of N or more characters fills the field
    // without a terminator.
    std::memcpy(field, text.data(), std::min(text.size(), N));
}

class ElgServer : public ::testing::Test {
  protected:
    void SetUp() override { elg_server_install(); }
    void TearDown() override { ose::shutdown(); }
};

TEST_F(ElgServer, RecordsAreDecodedIntoLines) {
    QuorlElgiEventRec event{QUORL_ELGI_EVENT_REC, {}, 0, 1, {}, {}};
    put(event.code, "R01");
    put(event.text, "NPU alarm");
    put(event.timeStamp, "260101 000012");
    // Each text field is filled to its last byte, so the decoder can stop only at the field's
    // size: 4 characters of code, 110 of text and 14 of time stamp.
    QuorlElgiEventRec unbounded{QUORL_ELGI_EVENT_REC, {}, 7, 8, {}, {}};
    std::memset(unbounded.code, 'C', sizeof unbounded.code);
    std::memset(unbounded.text, 'T', sizeof unbounded.text);
    std::memset(unbounded.timeStamp, 'S', sizeof unbounded.timeStamp);
    QuorlElgiEventRec escaped{QUORL_ELGI_EVENT_REC, {}, 0, 0, {}, {}};
    // A quote, a backslash, a newline and 0x7F each have to come out as \x and two upper-case hex
    // digits, so the newline becomes \x0A and the record stays on one line.
    put(escaped.text, "a\"b\\c\nd\x7F");
    QuorlElgiRec6011a r6011a{QUORL_ELGI_REC_6011A, 5, {}, {}, {}};
    put(r6011a.timeStamp, "260101 000001");
    put(r6011a.text, "six");
    // The initialisers follow the record's layout, not the order of the line: 3 stands before 2
    // here, yet the line reads a 1 b 2 c 3.
    QuorlElgiRec60118 r60118{QUORL_ELGI_REC_60118, 1, {}, 3, 2, {}};
    QuorlElgiRec60287 r60287{QUORL_ELGI_REC_60287, 4, {}};
    QuorlElgiRec60990 r60990{QUORL_ELGI_REC_60990, {}, {}, 10, 11, {}, {}};
    put(r60990.code, "001");
    put(r60990.text, "long");
    put(r60990.timeStamp, "260101 000002");
    QuorlElgiRec60991 r60991{QUORL_ELGI_REC_60991, {}, {}, {}};
    put(r60991.code, "R07");
    put(r60991.text, "ninety-one");
    QuorlElgiRec60991 r60992{QUORL_ELGI_REC_60992, {}, {}, {}};
    put(r60992.code, "001");
    QuorlElgiRec60994 r60994{QUORL_ELGI_REC_60994, {}};
    put(r60994.code, "001");
    std::vector<uint8_t> shortEvent = bytesOf(event);
    // One byte less than the 136 an event needs, the nearest length that must be refused.
    shortEvent.resize(135);
    // The number is stored low byte first, so 78 56 34 12 is read as 0x12345678 on a little-endian
    // host.
    const std::vector<uint8_t> unknown = {0x78, 0x56, 0x34, 0x12, 0, 0, 0, 0};

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool readable;
        std::string line;
    };
    const Case cases[] = {
        {"event", bytesOf(event), true, "event \"R01\" 0 1 \"NPU alarm\" stamp \"260101 000012\""},
        {"fields without NUL", bytesOf(unbounded), true,
         "event \"CCCC\" 7 8 \"" + std::string(110, 'T') + "\" stamp \"" + std::string(14, 'S') +
             "\""},
        {"unprintable text", bytesOf(escaped), true,
         "event \"\" 0 0 \"a\\x22b\\x5Cc\\x0Ad\\x7F\" stamp \"\""},
        {"6011a", bytesOf(r6011a), true, "record 0x6011A value 5 \"six\" stamp \"260101 000001\""},
        {"60118", bytesOf(r60118), true, "record 0x60118 a 1 b 2 c 3"},
        {"60287", bytesOf(r60287), true, "record 0x60287 a 4"},
        {"60990", bytesOf(r60990), true,
         "record 0x60990 \"001\" \"long\" 10 11 stamp \"260101 000002\""},
        {"60991", bytesOf(r60991), true, "record 0x60991 \"R07\" \"ninety-one\" stamp \"\""},
        {"60992", bytesOf(r60992), true, "record 0x60992 \"001\" \"\" stamp \"\""},
        {"60994", bytesOf(r60994), true, "record 0x60994 \"001\""},
        {"event too short", shortEvent, false, "record 0x6011E of 135 bytes, shorter than its 136"},
        {"unknown signal", unknown, false, "unexpected signal 0x12345678 of 8 bytes"},
    };
    for (const Case& c : cases) {
        // Records pile up over the cases, so each case checks for exactly one more than before
        // instead of a fixed count.
        size_t before = elg_server_records().size();
        sendRaw(c.bytes);
        std::vector<ElgRecord> records = elg_server_records();
        ASSERT_EQ(records.size(), before + 1) << c.name;
        const ElgRecord& r = records.back();
        EXPECT_EQ(r.readable, c.readable) << c.name;
        // The raw bytes are kept for unreadable records too, so this holds for all cases.
        EXPECT_EQ(r.bytes, c.bytes) << c.name;
        EXPECT_EQ(r.from, "sender") << c.name;
        EXPECT_EQ(r.line, c.line) << c.name;
        // Nothing in this test delays, so simulated time is still zero in the log prefix.
        EXPECT_EQ(elg_server_log().back(), "[0.000000] " + c.line + " from sender") << c.name;
    }
    // The server has to free each signal it receives, the short and the unknown one included.
    EXPECT_EQ(ose::signals_in_use(), 0u);
}

TEST_F(ElgServer, AnAbsentServerComesBackWithANewPidAndTheRecordsStay) {
    QuorlElgiRec60994 rec{QUORL_ELGI_REC_60994, {'0', '0', '1', 0}};
    sendRaw(bytesOf(rec));
    PROCESS first = ose::find_process(QUORL_ELGI_SERVER_NAME);
    elg_server_set_behaviour(ElgServerBehaviour::Absent);
    // The server process is gone only after the simulation has settled; the pid lookup then gives
    // 0.
    ose::settle();
    EXPECT_EQ(ose::find_process(QUORL_ELGI_SERVER_NAME), 0u);
    elg_server_install(); // absent stays absent
    EXPECT_EQ(ose::find_process(QUORL_ELGI_SERVER_NAME), 0u);
    elg_server_set_behaviour(ElgServerBehaviour::Normal);
    // No settle is needed here: the process can be found as soon as the behaviour is Normal again.
    PROCESS second = ose::find_process(QUORL_ELGI_SERVER_NAME);
    EXPECT_NE(second, 0u);
    EXPECT_NE(second, first);
    sendRaw(bytesOf(rec));
    // One record from before the absence and one from after it. The count is absolute, so it also
    // relies on no records being left over from an earlier test.
    EXPECT_EQ(elg_server_records().size(), 2u);
}

} // namespace
