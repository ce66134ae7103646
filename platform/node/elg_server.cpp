// Event-log server stand-in. Qz_elgServer_proc waits for any signal and looks its number up in a
// table of the record kinds; each row gives the record's size and how its fields read. Text
// fields are read within their field size whether or not they hold a NUL, and shown quoted with
// anything unprintable escaped, so every record is one line. The state is touched by the server
// and by the board between runs only, so it needs no lock.
#include "platform/node/elg_server.h"
#include "frame/quorl_elgi.h"
#include "platform/node/node_server.h"
#include "platform/ose/ose_sim.h"

#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

// --- Constants and structures --------------------------------------------------------------
constexpr OSPRIORITY ELG_SERVER_PRIORITY = 5;

// One kind of record that keep can decode. size is a minimum: a longer signal still counts as
// readable, and what lies beyond the layout is kept in the bytes but does not show in the line.
struct RecordRow {
    SIGSELECT sigNo;
    OSBUFSIZE size;
    std::string (*describe)(const uint8_t* bytes);
};

// Declared ahead of the table, which holds their addresses. Each may assume that bytes covers its
// whole structure, since keep checks the row's size first.
std::string describeEvent(const uint8_t* bytes);
std::string describe6011a(const uint8_t* bytes);
std::string describe60118(const uint8_t* bytes);
std::string describe60287(const uint8_t* bytes);
std::string describe60990(const uint8_t* bytes);
std::string describe60991(const uint8_t* bytes);
std::string describe60994(const uint8_t* bytes);

// --- Static tables -------------------------------------------------------------------------
constexpr RecordRow recordRows[] = {
    {QUORL_ELGI_EVENT_REC, sizeof(QuorlElgiEventRec), describeEvent},
    {QUORL_ELGI_REC_6011A, sizeof(QuorlElgiRec6011a), describe6011a},
    {QUORL_ELGI_REC_60118, sizeof(QuorlElgiRec60118), describe60118},
    {QUORL_ELGI_REC_60287, sizeof(QuorlElgiRec60287), describe60287},
    {QUORL_ELGI_REC_60990, sizeof(QuorlElgiRec60990), describe60990},
    {QUORL_ELGI_REC_60991, sizeof(QuorlElgiRec60991), describe60991},
    {QUORL_ELGI_REC_60992, sizeof(QuorlElgiRec60991), describe60991},
    {QUORL_ELGI_REC_60994, sizeof(QuorlElgiRec60994), describe60994},
};
// A new kind needs its row and a new count here, or the build stops.
static_assert(std::size(recordRows) == 8);

// --- Module state --------------------------------------------------------------------------
ElgServerBehaviour behaviour = ElgServerBehaviour::Normal;
NodeLog<ElgRecord> records;

void keep(SIGNAL*& sig);
template <typename Rec> Rec overlay(const uint8_t* bytes);

} // namespace

// --- Functions others call -----------------------------------------------------------------
void elg_server_install() {
    // Without this check an install after the server was scripted absent would bring the process
    // back while the behaviour still said Absent.
    if (behaviour == ElgServerBehaviour::Absent) return;
    node_server_ensure(QUORL_ELGI_SERVER_NAME, ELG_SERVER_PRIORITY, keep);
}

void elg_server_set_behaviour(ElgServerBehaviour wanted) {
    // Stored before the install below, which reads it: with the old Absent still in place, the
    // change to Normal would spawn nothing.
    behaviour = wanted;
    if (wanted == ElgServerBehaviour::Absent)
        node_server_end(QUORL_ELGI_SERVER_NAME);
    else if (wanted == ElgServerBehaviour::Normal)
        elg_server_install();
}

ElgServerBehaviour elg_server_behaviour() {
    return behaviour;
}

std::vector<ElgRecord> elg_server_records() {
    return records.copy();
}

std::vector<std::string> elg_server_log() {
    return node_server_log(
        records, [](const ElgRecord& record) { return record.line + " from " + record.from; });
}

// --- Internal helpers ----------------------------------------------------------------------
namespace {

// The handler given to node_server_ensure. It works on a copy of the signal and neither frees nor
// answers the original. Whatever arrives ends as exactly one record, with one of three lines:
// unknown number, too short, or decoded.
void keep(SIGNAL*& sig) {
    NodeSignal got = node_server_copy(sig);
    // Taken before the bytes are moved into the record, because the size of a moved-from vector
    // can't be relied on.
    const auto size = static_cast<OSBUFSIZE>(got.bytes.size());
    // The record starts as not readable and with an empty line; the branches below fill in both.
    ElgRecord record{got.time_us,          got.sigNo, got.sender, std::move(got.senderName),
                     std::move(got.bytes), false,     {}};
    const RecordRow* row = node_server_row(recordRows, sig->sig_no);
    // The longer of the two messages takes at most 66 characters with 32-bit values, so neither is
    // cut.
    char text[96];
    if (row == nullptr) {
        std::snprintf(text, sizeof text, "unexpected signal 0x%X of %u bytes", sig->sig_no, size);
        record.line = text;
    } else if (size < row->size) {
        std::snprintf(text, sizeof text, "record 0x%X of %u bytes, shorter than its %u",
                      sig->sig_no, size, row->size);
        record.line = text;
    } else {
        // Only here do the bytes reach to the end of the layout. The describe function copies the
        // whole structure, which would read past the end of a shorter signal.
        record.readable = true;
        record.line = row->describe(record.bytes.data());
    }
    records.push_back(std::move(record));
}

// The two numbers sit between the quoted code and the quoted text, so their buffer brings the
// blanks on both sides: 0 and 1 give " 0 1 ".
std::string describeEvent(const uint8_t* bytes) {
    auto rec = overlay<QuorlElgiEventRec>(bytes);
    char numbers[32];
    std::snprintf(numbers, sizeof numbers, " %u %u ", rec.firstNumber, rec.secondNumber);
    return "event " + node_quoted_field(rec.code, sizeof rec.code) + numbers +
           node_quoted_field(rec.text, sizeof rec.text) + " stamp " +
           node_quoted_field(rec.timeStamp, sizeof rec.timeStamp);
}

// The head ends in a blank, so that the quoted text can follow it directly.
std::string describe6011a(const uint8_t* bytes) {
    auto rec = overlay<QuorlElgiRec6011a>(bytes);
    char head[48];
    std::snprintf(head, sizeof head, "record 0x%X value %u ", rec.sigNo, rec.value);
    return head + node_quoted_field(rec.text, sizeof rec.text) + " stamp " +
           node_quoted_field(rec.timeStamp, sizeof rec.timeStamp);
}

std::string describe60118(const uint8_t* bytes) {
    auto rec = overlay<QuorlElgiRec60118>(bytes);
    // Three full 32-bit values and the signal number need 56 characters and the NUL.
    char text[64];
    std::snprintf(text, sizeof text, "record 0x%X a %u b %u c %u", rec.sigNo, rec.a, rec.b, rec.c);
    return text;
}

std::string describe60287(const uint8_t* bytes) {
    auto rec = overlay<QuorlElgiRec60287>(bytes);
    char text[48];
    std::snprintf(text, sizeof text, "record 0x%X a %u", rec.sigNo, rec.a);
    return text;
}

// The numbers get a buffer of their own because they are printed after both texts, while the
// signal number comes first.
std::string describe60990(const uint8_t* bytes) {
    auto rec = overlay<QuorlElgiRec60990>(bytes);
    char numbers[32];
    std::snprintf(numbers, sizeof numbers, " %u %u", rec.a, rec.b);
    char head[24];
    std::snprintf(head, sizeof head, "record 0x%X ", rec.sigNo);
    return head + node_quoted_field(rec.code, sizeof rec.code) + " " +
           node_quoted_field(rec.text, sizeof rec.text) + numbers + " stamp " +
           node_quoted_field(rec.timeStamp, sizeof rec.timeStamp);
}

// 0x60991 and 0x60992 share their layout.
std::string describe60991(const uint8_t* bytes) {
    // The number printed is the one in the signal itself, so the lines of the two kinds can still
    // be told apart.
    auto rec = overlay<QuorlElgiRec60991>(bytes);
    char head[24];
    std::snprintf(head, sizeof head, "record 0x%X ", rec.sigNo);
    return head + node_quoted_field(rec.code, sizeof rec.code) + " " +
           node_quoted_field(rec.text, sizeof rec.text) + " stamp " +
           node_quoted_field(rec.timeStamp, sizeof rec.timeStamp);
}

// The shortest of the text records: it shows its code only, with no time stamp.
std::string describe60994(const uint8_t* bytes) {
    auto rec = overlay<QuorlElgiRec60994>(bytes);
    char head[24];
    std::snprintf(head, sizeof head, "record 0x%X ", rec.sigNo);
    return head + node_quoted_field(rec.code, sizeof rec.code);
}

// A copy of the record's bytes as its structure (the bytes are at least its size).
template <typename Rec> Rec overlay(const uint8_t* bytes) {
    // Copied rather than cast, as a byte buffer need not be aligned for the structure. Rec must be
    // trivially copyable for this.
    Rec rec;
    std::memcpy(&rec, bytes, sizeof rec);
    return rec;
}

} // namespace
