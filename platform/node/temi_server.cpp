// Test-management server stand-in. quorl_temi_service_proc waits for any signal and looks its
// number up in a table of the client signals it serves; each row gives the signal's size, how
// its fields read and how it is answered. A signal too short for its layout is recorded and not
// answered. Text fields are read within their field size whether or not they hold a NUL, and
// shown quoted with anything unprintable escaped. The do-test indication is sent by the board
// (between runs, or from a test process) with the server as its sender. The state is touched by
// the server and by the board between runs only, so it needs no lock.
#include "platform/node/temi_server.h"
#include "frame/quorl_temi_proxy.h"
#include "platform/node/node_server.h"
#include "platform/ose/ose_sim.h"

#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

// --- Constants and structures --------------------------------------------------------------
constexpr OSPRIORITY TEMI_SERVER_PRIORITY = 5;

// What the server answered, written out only when the log is listed.
enum class AnswerKind : uint8_t {
    None,             // nothing is due
    NotAnswered,      // silent, or a signal too short
    Rejected,         // reason
    ConfirmedVersion, // version
    Confirmed,
    Answered,
};

struct Answer {
    AnswerKind kind;
    uint32_t value; // the reason or the version
};

// The bytes of a record: the initiate request, which comes with every restart, fits within it.
using KeptBytes = NodeBytes<sizeof(QuorlTemiInitiateServiceReq)>;

// A record as the log keeps it: the signal's bytes, not their decoded text, which is made from
// them when the log is listed.
struct KeptRecord {
    uint64_t time_us;
    SIGSELECT sigNo;
    PROCESS peer;
    bool sent;
    Answer answer;
    std::string peerName;
    KeptBytes bytes; // the whole signal, its number included
};

struct RequestRow {
    SIGSELECT sigNo;
    OSBUFSIZE size;
    const char* title;
    std::string (*describe)(const uint8_t* bytes);
    // Sends the answer (unless the server is silent) and says what it was.
    Answer (*answer)(const uint8_t* bytes, PROCESS from);
};

std::string describeInitiate(const uint8_t* bytes);
std::string describeTerminate(const uint8_t* bytes);
std::string describeDoTestRsp(const uint8_t* bytes);
std::string describeTestResult(const uint8_t* bytes);
Answer answerInitiate(const uint8_t* bytes, PROCESS from);
Answer answerTerminate(const uint8_t* bytes, PROCESS from);
Answer answerNothing(const uint8_t* bytes, PROCESS from);
Answer answerTestResult(const uint8_t* bytes, PROCESS from);

// --- Static tables -------------------------------------------------------------------------
constexpr RequestRow requestRows[] = {
    {QUORL_TEMI_INITIATE_SERVICE_REQ, sizeof(QuorlTemiInitiateServiceReq), "initiate request",
     describeInitiate, answerInitiate},
    {QUORL_TEMI_TERMINATE_SERVICE_REQ, sizeof(QuorlTemiTerminateServiceReq), "terminate request",
     describeTerminate, answerTerminate},
    {QUORL_TEMI_DO_TEST_RSP, sizeof(QuorlTemiDoTestRsp), "do-test response", describeDoTestRsp,
     answerNothing},
    {QUORL_TEMI_TEST_RESULT_IND, sizeof(QuorlTemiTestResultInd), "test result", describeTestResult,
     answerTestResult},
};
// Pins the number of rows, so adding or dropping a served signal has to be matched here.
static_assert(std::size(requestRows) == 4);

// --- Module state --------------------------------------------------------------------------
TemiServerBehaviour behaviour = TemiServerBehaviour::Normal;
PROCESS client = 0;
NodeLog<KeptRecord> records;

void take(SIGNAL*& sig);
TemiServerRecord recordOf(const KeptRecord& kept);
std::string answerText(Answer answer);
void reply(const void* bytes, OSBUFSIZE size, PROCESS to);
uint32_t selectVersion(const QuorlTemiInitiateServiceReq& req);
std::string numbers(std::initializer_list<uint32_t> values);
template <typename Sig> Sig overlay(const uint8_t* bytes);

} // namespace

// --- Functions others call -----------------------------------------------------------------
void temi_server_install() {
    // Without this test a later install would bring back a process that was scripted away.
    if (behaviour == TemiServerBehaviour::Absent) return;
    node_server_ensure(QUORL_TEMI_SERVER_NAME, TEMI_SERVER_PRIORITY, take);
}

void temi_server_set_behaviour(TemiServerBehaviour wanted) {
    // Set before the install below, which reads it: coming from Absent, the old value would make
    // temi_server_install return without starting a process.
    behaviour = wanted;
    if (wanted != TemiServerBehaviour::Absent) {
        temi_server_install();
        return;
    }
    // A new process must not inherit the old one's client; a client has to initiate again before
    // it can be sent a test.
    client = 0;
    node_server_end(QUORL_TEMI_SERVER_NAME);
}

TemiServerBehaviour temi_server_behaviour() {
    return behaviour;
}

bool temi_server_do_test(uint32_t restartType) {
    PROCESS server = ose::find_process(QUORL_TEMI_SERVER_NAME);
    if (server == 0 || client == 0 || !ose::is_alive(client)) return false;
    QuorlTemiDoTestInd ind{QUORL_TEMI_DO_TEST_IND, restartType};
    const auto* bytes = reinterpret_cast<const uint8_t*>(&ind);
    records.push_back(KeptRecord{ose::now_us(),
                                 ind.sigNo,
                                 client,
                                 true,
                                 {AnswerKind::None, 0},
                                 node_process_name(client),
                                 KeptBytes({bytes, sizeof ind})});
    SIGNAL* sig = ose_alloc(sizeof ind, ind.sigNo, __FILE__, __LINE__);
    std::memcpy(sig, &ind, sizeof ind);
    ose_send_w_s(&sig, server, client, __FILE__, __LINE__);
    return true;
}

PROCESS temi_server_client() {
    return client;
}

std::vector<TemiServerRecord> temi_server_records() {
    std::vector<TemiServerRecord> copies;
    for (const KeptRecord& kept : records)
        copies.push_back(recordOf(kept));
    return copies;
}

std::vector<std::string> temi_server_log() {
    return node_server_log(records, [](const KeptRecord& kept) {
        TemiServerRecord record = recordOf(kept);
        return record.line + (record.answer.empty() ? "" : "; " + record.answer);
    });
}

// --- Internal helpers ----------------------------------------------------------------------
namespace {

void take(SIGNAL*& sig) {
    NodeSignal got = node_server_copy(sig);
    KeptRecord kept{got.time_us,
                    got.sigNo,
                    got.sender,
                    false,
                    {AnswerKind::None, 0},
                    std::move(got.senderName),
                    KeptBytes(got.bytes)};
    const RequestRow* row = node_server_row(requestRows, kept.sigNo);
    if (row != nullptr && kept.bytes.size() < row->size)
        kept.answer = {AnswerKind::NotAnswered, 0};
    else if (row != nullptr)
        kept.answer = row->answer(kept.bytes.data(), kept.peer);
    records.push_back(std::move(kept));
}

// The record as `sim temi log` and temi_server_records give it, its texts made from its bytes.
TemiServerRecord recordOf(const KeptRecord& kept) {
    TemiServerRecord record{kept.time_us,           kept.sigNo,          kept.sent, kept.peer,
                            kept.peerName,          kept.bytes.vector(), kept.sent, {},
                            answerText(kept.answer)};
    const auto size = static_cast<OSBUFSIZE>(kept.bytes.size());
    if (kept.sent) {
        auto ind = overlay<QuorlTemiDoTestInd>(kept.bytes.data());
        record.line = "do-test indication to " + record.peerName + ": restart type " +
                      std::to_string(ind.restartType);
        return record;
    }
    const RequestRow* row = node_server_row(requestRows, kept.sigNo);
    char text[128];
    if (row == nullptr) {
        std::snprintf(text, sizeof text, "unexpected signal 0x%X of %u bytes from %s", kept.sigNo,
                      size, record.peerName.c_str());
        record.line = text;
    } else if (size < row->size) {
        std::snprintf(text, sizeof text, "%s from %s of %u bytes, shorter than its %u", row->title,
                      record.peerName.c_str(), size, row->size);
        record.line = text;
    } else {
        record.readable = true;
        record.line = std::string(row->title) + " from " + record.peerName + ": " +
                      row->describe(kept.bytes.data());
    }
    return record;
}

std::string answerText(Answer answer) {
    switch (answer.kind) {
    case AnswerKind::None:
        return "";
    case AnswerKind::NotAnswered:
        return "not answered";
    case AnswerKind::Rejected:
        return "rejected, highest version " + std::to_string(TEMI_SERVER_HIGHEST_PV) + ", reason " +
               std::to_string(answer.value);
    case AnswerKind::ConfirmedVersion:
        return "confirmed version " + std::to_string(answer.value);
    case AnswerKind::Confirmed:
        return "confirmed";
    case AnswerKind::Answered:
        return "answered";
    }
    return "";
}

std::string describeInitiate(const uint8_t* bytes) {
    auto req = overlay<QuorlTemiInitiateServiceReq>(bytes);
    return "revision " + std::to_string(req.signalRevision) + ", versions " +
           numbers({req.pvFirstWanted, req.pvSecondWanted, req.pvThirdWanted}) + ", client " +
           node_quoted_field(req.clientName, sizeof req.clientName) + ", parameter " +
           std::to_string(req.clientParam) + ", identity " +
           node_quoted_field(req.lmIdentity, sizeof req.lmIdentity);
}

std::string describeTerminate(const uint8_t* bytes) {
    auto req = overlay<QuorlTemiTerminateServiceReq>(bytes);
    return "client " + node_quoted_field(req.clientName, sizeof req.clientName) + ", parameter " +
           std::to_string(req.clientParam);
}

// Fields without a label can be told apart in the log by position only, so their order here is
// part of the output.
std::string describeDoTestRsp(const uint8_t* bytes) {
    auto rsp = overlay<QuorlTemiDoTestRsp>(bytes);
    return "TestNumber " + std::to_string(rsp.TestNumber) + ", eqResourceName " +
           node_quoted_field(rsp.eqResourceName, sizeof rsp.eqResourceName) + ", clientId " +
           std::to_string(rsp.clientId) + ", " + node_quoted_field(rsp.text1, sizeof rsp.text1) +
           ", " + std::to_string(rsp.number1) + ", " +
           node_quoted_field(rsp.text2, sizeof rsp.text2) + ", " +
           numbers({rsp.number2, rsp.number3, rsp.number4}) + ", " +
           node_quoted_field(rsp.text3, sizeof rsp.text3) + ", " +
           numbers({rsp.number5, rsp.number6});
}

// The order differs from the do-test response: number1 comes before text1 here, after it there.
std::string describeTestResult(const uint8_t* bytes) {
    auto ind = overlay<QuorlTemiTestResultInd>(bytes);
    return "TestNumber " + std::to_string(ind.TestNumber) + ", eqResourceName " +
           node_quoted_field(ind.eqResourceName, sizeof ind.eqResourceName) + ", clientId " +
           std::to_string(ind.clientId) + ", " + std::to_string(ind.number1) + ", " +
           node_quoted_field(ind.text1, sizeof ind.text1) + ", " + std::to_string(ind.number2) +
           ", " + node_quoted_field(ind.text2, sizeof ind.text2) + ", " +
           numbers({ind.number3, ind.number4, ind.number5}) + ", " +
           node_quoted_field(ind.text3, sizeof ind.text3) + ", " +
           numbers({ind.number6, ind.number7});
}

Answer answerInitiate(const uint8_t* bytes, PROCESS from) {
    auto req = overlay<QuorlTemiInitiateServiceReq>(bytes);
    uint32_t version = selectVersion(req);
    if (behaviour == TemiServerBehaviour::Reject || version == 0) {
        uint32_t reason =
            version == 0 ? TEMI_SERVER_REJECT_NO_VERSION : TEMI_SERVER_REJECT_SCRIPTED;
        QuorlTemiInitiateServiceRej rej{QUORL_TEMI_INITIATE_SERVICE_REJ, QUORL_TEMI_SIGNAL_REVISION,
                                        TEMI_SERVER_HIGHEST_PV, reason};
        reply(&rej, sizeof rej, from);
        return {AnswerKind::Rejected, reason};
    }
    client = from;
    if (behaviour == TemiServerBehaviour::Silent) return {AnswerKind::NotAnswered, 0};
    QuorlTemiInitiateServiceCfm cfm{QUORL_TEMI_INITIATE_SERVICE_CFM, QUORL_TEMI_SIGNAL_REVISION,
                                    version};
    reply(&cfm, sizeof cfm, from);
    return {AnswerKind::ConfirmedVersion, version};
}

Answer answerTerminate(const uint8_t*, PROCESS from) {
    if (from == client) client = 0;
    if (behaviour == TemiServerBehaviour::Silent) return {AnswerKind::NotAnswered, 0};
    QuorlTemiTerminateServiceCfm cfm{QUORL_TEMI_TERMINATE_SERVICE_CFM};
    reply(&cfm, sizeof cfm, from);
    return {AnswerKind::Confirmed, 0};
}

Answer answerNothing(const uint8_t*, PROCESS) {
    return {AnswerKind::None, 0};
}

Answer answerTestResult(const uint8_t* bytes, PROCESS from) {
    if (behaviour == TemiServerBehaviour::Silent) return {AnswerKind::NotAnswered, 0};
    auto ind = overlay<QuorlTemiTestResultInd>(bytes);
    QuorlTemiTestResultRsp rsp{};
    rsp.sigNo = QUORL_TEMI_TEST_RESULT_RSP;
    rsp.TestNumber = ind.TestNumber;
    std::memcpy(rsp.eqResourceName, ind.eqResourceName, sizeof rsp.eqResourceName);
    rsp.clientId = ind.clientId;
    reply(&rsp, sizeof rsp, from);
    return {AnswerKind::Answered, 0};
}

// Answers get no record of their own; the text returned by the answer function goes into the
// request's record.
void reply(const void* bytes, OSBUFSIZE size, PROCESS to) {
    node_server_send({static_cast<const uint8_t*>(bytes), size}, to);
}

// The first wanted version the server has; 0 for none.
uint32_t selectVersion(const QuorlTemiInitiateServiceReq& req) {
    // Tried in the client's order, not by height: 5 2 3 gives 2, as 5 is above the highest version
    // 3. The lower bound skips 0, which keeps 0 free to mean none.
    for (uint32_t wanted : {req.pvFirstWanted, req.pvSecondWanted, req.pvThirdWanted})
        if (wanted >= 1 && wanted <= TEMI_SERVER_HIGHEST_PV) return wanted;
    return 0;
}

// {1, 0, 0} gives "1 0 0". A number never formats as empty text, so an empty string marks the
// first value; an empty list gives "".
std::string numbers(std::initializer_list<uint32_t> values) {
    std::string text;
    for (uint32_t v : values) {
        if (!text.empty()) text += ' ';
        text += std::to_string(v);
    }
    return text;
}

// A copy of the signal's bytes as its structure (the bytes are at least its size).
template <typename Sig> Sig overlay(const uint8_t* bytes) {
    Sig sig;
    // Copied rather than cast, because a byte buffer need not be aligned for Sig; Sig must
    // therefore be trivially copyable.
    std::memcpy(&sig, bytes, sizeof sig);
    return sig;
}

} // namespace
