// IEXS server stand-in. Iexs_topology_proc waits for any signal and looks its number up in a
// table of the client signals it serves; each row gives the bytes its layout needs, how it reads
// and how it is answered. A signal too short for its layout is recorded and not answered. A
// service primitive is read within the signal's own size (sigsize); its sizeStruct word is shown
// beside it, never trusted. The primitives to the client are sent by the board (between console
// lines) with the server as their sender. The state is touched by the server and by the board
// between runs only, so it needs no lock.
#include "platform/node/iexs_server.h"

#include "controlplane/iexs_ixi_primitives.h"
#include "platform/node/node_server.h"
#include "platform/ose/ose_sim.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>

namespace {

// --- Constants and structures --------------------------------------------------------------
constexpr OSPRIORITY IEXS_SERVER_PRIORITY = 5;

// What the server answered, written out only when the log is listed.
enum class AnswerKind : uint8_t {
    None,        // nothing is due
    NotAnswered, // silent, or a signal too short
    Rejected,    // first: the reason
    Confirmed,   // first: the version, second: the servRef
    AllEnded,    // a termination after which no session is left
    SomeRemain,  // a termination after which sessions remain
};

struct Answer {
    AnswerKind kind;
    uint32_t first;
    uint32_t second;
};

// How the server came to send a signal it recorded.
enum class SentKind : uint8_t {
    Received, // the server received it
    ExtraCfm,
    Primitive,
    PrimitiveWithoutSession, // of a service the client has no session of
    Raw,
};

// The bytes of a record: the initiate request, which comes with every restart, fits within it.
using KeptBytes = NodeBytes<sizeof(IexsIxiInitiateServiceReq)>;

// A record as the log keeps it: the signal's bytes, not their decoded text, which is made from
// them when the log is listed.
struct KeptRecord {
    uint64_t time_us;
    SIGSELECT sigNo;
    PROCESS peer;
    SentKind sent;
    Answer answer;
    std::string peerName;
    KeptBytes bytes; // the whole signal, its number included
};

struct RequestRow {
    SIGSELECT sigNo;
    OSBUFSIZE size;
    const char* title;
    // The signal's decoded text.
    std::string (*describe)(const KeptRecord& record);
    // Answers the signal (unless told not to), saying how.
    Answer (*take)(const KeptRecord& record);
};

// What the server remembers of a confirmed service: the reference it puts into the primitives it
// sends for that service, and the version it selected.
struct Session {
    uint32_t servRef;
    uint32_t version;
};

std::string describeInitiate(const KeptRecord& record);
std::string describeTerminate(const KeptRecord& record);
std::string describePrimitive(const KeptRecord& record);
Answer takeInitiate(const KeptRecord& record);
Answer takeTerminate(const KeptRecord& record);
Answer takeNothing(const KeptRecord& record);

// --- Static tables -------------------------------------------------------------------------
constexpr RequestRow requestRows[] = {
    {IEXS_IXI_INITIATE_SERVICE_REQ, sizeof(IexsIxiInitiateServiceReq), "initiate request",
     describeInitiate, takeInitiate},
    {IEXS_IXI_TERMINATE_SERVICE_REQ, sizeof(IexsIxiTerminateServiceReq), "terminate request",
     describeTerminate, takeTerminate},
    {IEXS_IXI_SERVER_SIG, IEXS_IXI_HEADER_SIZE, "service primitive", describePrimitive,
     takeNothing},
};
static_assert(std::size(requestRows) == 3);

// Names for the reasons in a service reject. A reason without a row is shown as its number alone.
struct ReasonName {
    uint32_t reason;
    const char* name;
};
constexpr ReasonName reasonNames[] = {
    {IEXS_IXI_REJ_RESOURCE_EXISTS, "IEXS_IXI_REJ_RESOURCE_EXISTS"},
    {IEXS_IXI_REJ_RESOURCE_NOT_OWNED, "IEXS_IXI_REJ_RESOURCE_NOT_OWNED"},
    {IEXS_IXI_REJ_NPU_ERROR, "IEXS_IXI_REJ_NPU_ERROR"},
    {IEXS_IXI_REJ_INVALID_PARAMETER, "IEXS_IXI_REJ_INVALID_PARAMETER"},
};
static_assert(std::size(reasonNames) == 4);

// --- Module state --------------------------------------------------------------------------
std::map<uint32_t, uint32_t> scriptedRejects; // service -> reason
unsigned silentInitiations = 0;
uint32_t nextServRef = IEXS_SERVER_FIRST_SERVREF;
PROCESS servingPid = 0; // the process the client and sessions below belong to
PROCESS client = 0;
uint32_t clientRef = 0;
std::map<uint32_t, Session> sessions; // service -> the client's confirmed session
IexsIxiInitiateServiceCfm lastCfm{};  // sigNo 0: none sent yet
NodeLog<KeptRecord> records;

void take(SIGNAL*& sig);
IexsServerRecord recordOf(const KeptRecord& kept);
std::string sentLine(const KeptRecord& kept);
std::string answerText(Answer answer);
void followProcess();
void forgetSessions();
bool canSend(std::string* why);
void sendRecorded(std::vector<uint8_t> bytes, SentKind kind);
void reply(const void* bytes, OSBUFSIZE size, PROCESS to);
std::string describeHeader(const IexsIxiHeader& header, size_t size);
std::string describePayload(const IexsIxiHeader& header, std::span<const uint8_t> bytes);
std::string describeMac(std::span<const uint8_t, IXI_MAC_RESOURCE_SIZE> bytes);
std::string describePm(std::span<const uint8_t, IXI_PM_RECORD_SIZE> bytes);
std::string describePorts(std::span<const uint8_t> bytes);
std::string primitiveName(uint32_t servPrim);
std::string serviceText(uint32_t service);
std::string reasonText(uint32_t reason);
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
template <typename Sig> Sig overlay(const uint8_t* bytes);

} // namespace

// --- Functions others call -----------------------------------------------------------------
void iexs_server_install() {
    node_server_ensure(IEXS_IXI_SERVER_NAME, IEXS_SERVER_PRIORITY, take);
}

// The old process has to end first, or the install would find it running and start none. Scripted
// rejects, the silent count and the records stay. Client and sessions are dropped later, when
// followProcess sees the new pid.
void iexs_server_restart() {
    node_server_end(IEXS_IXI_SERVER_NAME);
    iexs_server_install();
}

// Clears the script and the records but leaves the process alone. With servingPid at 0, the next
// followProcess adopts whatever process is running.
void iexs_server_reset() {
    scriptedRejects.clear();
    silentInitiations = 0;
    nextServRef = IEXS_SERVER_FIRST_SERVREF;
    forgetSessions();
    servingPid = 0;
    records.clear();
}

PROCESS iexs_server_pid() {
    return ose::find_process(IEXS_IXI_SERVER_NAME);
}

// Takes effect with the next initiate request for the service; a session that exists already stays
// until then. A second call for the same service replaces the reason.
void iexs_server_reject(uint32_t service, uint32_t reason) {
    scriptedRejects[service] = reason;
}

void iexs_server_accept(uint32_t service) {
    scriptedRejects.erase(service);
}

// Sets the count and does not add to it, so 0 ends the silence at once.
void iexs_server_silent(unsigned count) {
    silentInitiations = count;
}

bool iexs_server_extra_cfm(std::string* why) {
    if (!canSend(why)) return false;
    if (lastCfm.sigNo == 0) {
        *why = "the server has confirmed no session yet";
        return false;
    }
    std::vector<uint8_t> bytes(sizeof lastCfm);
    std::memcpy(bytes.data(), &lastCfm, sizeof lastCfm);
    sendRecorded(std::move(bytes), SentKind::ExtraCfm);
    return true;
}

bool iexs_server_send_primitive(uint32_t servPrim, std::span<const uint8_t> payload,
                                std::string* why) {
    if (!canSend(why)) return false;
    const IexsIxiPrimitiveRow* row = IexsIxi_primitiveRow(servPrim);
    uint32_t service = row != nullptr ? row->service : 0;
    auto found = sessions.find(service);
    IexsIxiHeader header{IEXS_IXI_CLIENT_SIG,
                         servPrim,
                         static_cast<uint32_t>(IEXS_IXI_HEADER_SIZE + payload.size()),
                         found != sessions.end() ? found->second.servRef : 0,
                         0,
                         0,
                         clientRef};
    std::vector<uint8_t> bytes(header.sizeStruct);
    std::memcpy(bytes.data(), &header, sizeof header);
    std::copy(payload.begin(), payload.end(), bytes.begin() + IEXS_IXI_HEADER_SIZE);
    sendRecorded(std::move(bytes), found == sessions.end() && service != 0
                                       ? SentKind::PrimitiveWithoutSession
                                       : SentKind::Primitive);
    return true;
}

bool iexs_server_send_raw(std::span<const uint32_t> words, std::string* why) {
    if (!canSend(why)) return false;
    std::vector<uint8_t> bytes(sizeof(SIGSELECT) + words.size_bytes());
    SIGSELECT sigNo = IEXS_IXI_CLIENT_SIG;
    std::memcpy(bytes.data(), &sigNo, sizeof sigNo);
    if (!words.empty()) std::memcpy(bytes.data() + sizeof sigNo, words.data(), words.size_bytes());
    sendRecorded(std::move(bytes), SentKind::Raw);
    return true;
}

std::vector<IexsServerRecord> iexs_server_records() {
    std::vector<IexsServerRecord> copies;
    for (const KeptRecord& kept : records)
        copies.push_back(recordOf(kept));
    return copies;
}

std::vector<std::string> iexs_server_log() {
    return node_server_log(records, [](const KeptRecord& kept) {
        IexsServerRecord record = recordOf(kept);
        return record.line + (record.answer.empty() ? "" : "; " + record.answer);
    });
}

std::vector<std::string> iexs_server_status() {
    std::vector<std::string> lines;
    followProcess();
    PROCESS pid = iexs_server_pid();
    if (pid == 0) {
        lines.push_back("iexs: the server does not run");
    } else {
        lines.push_back(format("iexs: %s 0x%08X runs", IEXS_IXI_SERVER_NAME, pid));
        if (client == 0)
            lines.push_back("iexs: no client");
        else if (!ose::is_alive(client))
            lines.push_back(format("iexs: client 0x%08X, clientRef %u, ended", client, clientRef));
        else
            lines.push_back(format("iexs: client %s (0x%08X), clientRef %u",
                                   node_process_name(client).c_str(), client, clientRef));
        for (const auto& [service, session] : sessions)
            lines.push_back(format("iexs: session %s: version %u, servRef %u",
                                   serviceText(service).c_str(), session.version, session.servRef));
    }
    for (const auto& [service, reason] : scriptedRejects)
        lines.push_back(format("iexs: %s initiations are rejected with reason %u",
                               IexsIxi_serviceName(service), reason));
    if (silentInitiations > 0)
        lines.push_back(
            format("iexs: the next %u initiations are not answered", silentInitiations));
    return lines;
}

// --- Internal helpers ----------------------------------------------------------------------
namespace {

void take(SIGNAL*& sig) {
    followProcess();
    NodeSignal got = node_server_copy(sig);
    KeptRecord kept{got.time_us,
                    got.sigNo,
                    got.sender,
                    SentKind::Received,
                    {AnswerKind::None, 0, 0},
                    std::move(got.senderName),
                    KeptBytes(got.bytes)};
    const RequestRow* row = node_server_row(requestRows, kept.sigNo);
    if (row != nullptr && kept.bytes.size() < row->size)
        kept.answer = {AnswerKind::NotAnswered, 0, 0};
    else if (row != nullptr)
        kept.answer = row->take(kept);
    records.push_back(std::move(kept));
}

// The record as `sim iexs log` and iexs_server_records give it, its texts made from its bytes.
IexsServerRecord recordOf(const KeptRecord& kept) {
    IexsServerRecord record{
        kept.time_us,        kept.sigNo, kept.sent != SentKind::Received, kept.peer, kept.peerName,
        kept.bytes.vector(), {},         answerText(kept.answer)};
    if (kept.sent != SentKind::Received) {
        record.line = "to " + record.peerName + ": " + sentLine(kept);
        return record;
    }
    const RequestRow* row = node_server_row(requestRows, kept.sigNo);
    if (row == nullptr)
        record.line = format("unexpected signal 0x%X of %zu bytes from %s", record.sigNo,
                             record.bytes.size(), record.peerName.c_str());
    else if (record.bytes.size() < row->size)
        record.line = format("%s from %s of %zu bytes, shorter than its %u", row->title,
                             record.peerName.c_str(), record.bytes.size(), row->size);
    else
        record.line = row->describe(kept);
    return record;
}

// What the server sent, after "to CLIENT: ".
std::string sentLine(const KeptRecord& kept) {
    std::span<const uint8_t> bytes = kept.bytes.span();
    switch (kept.sent) {
    case SentKind::ExtraCfm: {
        auto cfm = overlay<IexsIxiInitiateServiceCfm>(bytes.data());
        return format("one more initiate confirmation: version %u, servRef %u", cfm.selectedPV,
                      cfm.servRef);
    }
    case SentKind::Primitive:
    case SentKind::PrimitiveWithoutSession: {
        auto header = overlay<IexsIxiHeader>(bytes.data());
        std::string line = primitiveName(header.servPrim) + ": " +
                           describeHeader(header, bytes.size()) + describePayload(header, bytes);
        if (kept.sent == SentKind::PrimitiveWithoutSession) {
            const IexsIxiPrimitiveRow* row = IexsIxi_primitiveRow(header.servPrim);
            line += " (no " + serviceText(row != nullptr ? row->service : 0) + " session)";
        }
        return line;
    }
    case SentKind::Raw: {
        std::string line = format("raw IEXS_IXI_CLIENT_SIG of %zu bytes:", bytes.size());
        for (size_t at = sizeof(SIGSELECT); at + sizeof(uint32_t) <= bytes.size();
             at += sizeof(uint32_t)) {
            uint32_t word = 0;
            std::memcpy(&word, bytes.data() + at, sizeof word);
            line += format(" 0x%x", word);
        }
        return line;
    }
    case SentKind::Received:
        break;
    }
    return "";
}

std::string answerText(Answer answer) {
    switch (answer.kind) {
    case AnswerKind::None:
        return "";
    case AnswerKind::NotAnswered:
        return "not answered";
    case AnswerKind::Rejected:
        return format("rejected, highest version %u, reason %u", IEXS_SERVER_HIGHEST_PV,
                      answer.first);
    case AnswerKind::Confirmed:
        return format("confirmed version %u, servRef %u", answer.first, answer.second);
    case AnswerKind::AllEnded:
        return "confirmed, all sessions ended";
    case AnswerKind::SomeRemain:
        return "confirmed, sessions remain";
    }
    return "";
}

std::string describeInitiate(const KeptRecord& record) {
    auto req = overlay<IexsIxiInitiateServiceReq>(record.bytes.data());
    return format("initiate request from %s: revision %u, service %s, versions %u %u %u, "
                  "clientRef %u",
                  record.peerName.c_str(), req.signalRevision, serviceText(req.service).c_str(),
                  req.pvFirstWanted, req.pvSecondWanted, req.pvThirdWanted, req.clientRef);
}

std::string describeTerminate(const KeptRecord& record) {
    auto req = overlay<IexsIxiTerminateServiceReq>(record.bytes.data());
    return format("terminate request from %s: revision %u, first %u, second %u",
                  record.peerName.c_str(), req.signalRevision, req.first, req.second);
}

std::string describePrimitive(const KeptRecord& record) {
    auto header = overlay<IexsIxiHeader>(record.bytes.data());
    return primitiveName(header.servPrim) + " from " + record.peerName + ": " +
           describeHeader(header, record.bytes.size()) +
           describePayload(header, record.bytes.span());
}

Answer takeInitiate(const KeptRecord& record) {
    auto req = overlay<IexsIxiInitiateServiceReq>(record.bytes.data());
    if (record.peer != client) sessions.clear(); // a new client: the old one's sessions end
    client = record.peer;
    clientRef = req.clientRef;
    if (silentInitiations > 0) {
        --silentInitiations;
        return {AnswerKind::NotAnswered, 0, 0};
    }
    uint32_t version = 0;
    for (uint32_t wanted : {req.pvFirstWanted, req.pvSecondWanted, req.pvThirdWanted})
        if (version == 0 && wanted >= 1 && wanted <= IEXS_SERVER_HIGHEST_PV) version = wanted;
    uint32_t reason = 0;
    if (auto scripted = scriptedRejects.find(req.service); scripted != scriptedRejects.end())
        reason = scripted->second;
    else if (IexsIxi_serviceName(req.service) == nullptr)
        reason = IEXS_SERVER_REJECT_NO_SERVICE;
    else if (version == 0)
        reason = IEXS_SERVER_REJECT_NO_VERSION;
    if (reason != 0 || version == 0) {
        sessions.erase(req.service);
        IexsIxiInitiateServiceRej rej{IEXS_IXI_INITIATE_SERVICE_REJ, IEXS_IXI_SIGNAL_REVISION,
                                      IEXS_SERVER_HIGHEST_PV, reason};
        reply(&rej, sizeof rej, record.peer);
        return {AnswerKind::Rejected, reason, 0};
    }
    uint32_t servRef = nextServRef++;
    sessions[req.service] = Session{servRef, version};
    lastCfm = IexsIxiInitiateServiceCfm{IEXS_IXI_INITIATE_SERVICE_CFM, IEXS_IXI_SIGNAL_REVISION,
                                        version, servRef};
    reply(&lastCfm, sizeof lastCfm, record.peer);
    return {AnswerKind::Confirmed, version, servRef};
}

// The first argument names the service to end, 0 every session of the client.
Answer takeTerminate(const KeptRecord& record) {
    auto req = overlay<IexsIxiTerminateServiceReq>(record.bytes.data());
    if (record.peer == client) {
        if (req.first == 0)
            sessions.clear();
        else
            sessions.erase(req.first);
    }
    uint32_t all = record.peer != client || sessions.empty() ? 1 : 0;
    IexsIxiTerminateServiceCfm cfm{IEXS_IXI_TERMINATE_SERVICE_CFM, IEXS_IXI_SIGNAL_REVISION,
                                   req.first, req.second, all};
    reply(&cfm, sizeof cfm, record.peer);
    return {all == 1 ? AnswerKind::AllEnded : AnswerKind::SomeRemain, 0, 0};
}

Answer takeNothing(const KeptRecord&) {
    return {AnswerKind::None, 0, 0};
}

// A new process of the server (restarted here or by `sim node start`) has no client and no
// sessions of the old one.
void followProcess() {
    // The pid is 0 while no server runs, so the end of the process also counts as a change and
    // clears the client.
    PROCESS pid = iexs_server_pid();
    if (pid == servingPid) return;
    forgetSessions();
    servingPid = pid;
}

// Drops what belongs to one server process. Scripted rejects, the silent count and nextServRef are
// left alone, as they outlast it.
void forgetSessions() {
    client = 0;
    clientRef = 0;
    sessions.clear();
    // Brings sigNo back to 0, so that no confirmation of the old process can be repeated.
    lastCfm = IexsIxiInitiateServiceCfm{};
}

// To be called before a sender reads client, clientRef or sessions, because followProcess may
// clear them here. why is written only on failure.
bool canSend(std::string* why) {
    followProcess();
    if (iexs_server_pid() == 0) {
        *why = "the server does not run";
        return false;
    }
    if (client == 0 || !ose::is_alive(client)) {
        *why = "no client has initiated a service";
        return false;
    }
    return true;
}

void sendRecorded(std::vector<uint8_t> bytes, SentKind kind) {
    PROCESS server = iexs_server_pid();
    SIGSELECT sigNo = 0;
    std::memcpy(&sigNo, bytes.data(), sizeof sigNo);
    records.push_back(KeptRecord{ose::now_us(),
                                 sigNo,
                                 client,
                                 kind,
                                 {AnswerKind::None, 0, 0},
                                 node_process_name(client),
                                 KeptBytes(bytes)});
    SIGNAL* sig = ose_alloc(static_cast<OSBUFSIZE>(bytes.size()), sigNo, __FILE__, __LINE__);
    std::memcpy(sig, bytes.data(), bytes.size());
    ose_send_w_s(&sig, server, client, __FILE__, __LINE__);
}

// Adds no record; the handler notes the reply in the answer of the request.
void reply(const void* bytes, OSBUFSIZE size, PROCESS to) {
    node_server_send({static_cast<const uint8_t*>(bytes), size}, to);
}

// size is the signal's real length. It is mentioned only when sizeStruct differs from it, so a
// wrong sizeStruct stands out in the log.
std::string describeHeader(const IexsIxiHeader& header, size_t size) {
    std::string text =
        format("servRef %u, objRef %u, callRef %u, clientRef %u, sizeStruct %u", header.servRef,
               header.objRef, header.callRef, header.clientRef, header.sizeStruct);
    if (header.sizeStruct != size) text += format(" (the signal has %zu bytes)", size);
    return text;
}

// The payload as far as the signal holds it.
std::string describePayload(const IexsIxiHeader& header, std::span<const uint8_t> bytes) {
    std::span<const uint8_t> payload = bytes.subspan(IEXS_IXI_PAYLOAD_OFFSET);
    auto lacking = [&](size_t needed) {
        return format("; payload of %zu bytes, shorter than its %zu", payload.size(), needed);
    };
    switch (header.servPrim) {
    case IEXS_IXI_SET_MAC_RESOURCE_REQ:
    case IEXS_IXI_SET_MAC_RESOURCE_CFM:
    case IEXS_IXI_DELETE_MAC_RESOURCE_REQ:
    case IEXS_IXI_DELETE_MAC_RESOURCE_CFM:
        if (payload.size() < IXI_MAC_RESOURCE_SIZE) return lacking(IXI_MAC_RESOURCE_SIZE);
        return "; " + describeMac(payload.first<IXI_MAC_RESOURCE_SIZE>());
    case IEXS_IXI_GET_MAC_RESOURCE_CFM: {
        std::string text = "; " + node_count(header.objRef, "resource", "resources");
        for (uint32_t k = 0; k < header.objRef; ++k) {
            if (payload.size() < (k + 1) * IXI_MAC_RESOURCE_SIZE)
                return text + lacking((k + 1) * IXI_MAC_RESOURCE_SIZE);
            text += (k == 0 ? ": " : ", ") +
                    describeMac(
                        payload.subspan(k * IXI_MAC_RESOURCE_SIZE).first<IXI_MAC_RESOURCE_SIZE>());
        }
        return text;
    }
    case IEXS_IXI_GET_PM_DATA_RESOURCE_CFM: {
        std::string text;
        for (uint32_t p = 0; p < IXI_PORT_COUNT; ++p) {
            if (payload.size() < (p + 1) * IXI_PM_RECORD_SIZE)
                return text + lacking((p + 1) * IXI_PM_RECORD_SIZE);
            text += "\n    " +
                    describePm(payload.subspan(p * IXI_PM_RECORD_SIZE).first<IXI_PM_RECORD_SIZE>());
        }
        return text;
    }
    case IEXS_IXI_PORT_STATE_RESOURCE_IND:
    case IEXS_IXI_PORT_MAP_CFM:
        if (payload.size() < IXI_PORT_COUNT * IXI_PORT_DESCRIPTOR_SIZE)
            return lacking(IXI_PORT_COUNT * IXI_PORT_DESCRIPTOR_SIZE);
        return "; " + describePorts(payload);
    case IEXS_IXI_SERVICE_REJ: {
        if (payload.size() < 8) return lacking(8);
        auto rej = overlay<IexsIxiServiceRej>(bytes.data());
        return "; reason " + reasonText(rej.reason) + ", refused " + primitiveName(rej.servPrim);
    }
    default:
        return "";
    }
}

// The span's fixed extent leaves the length check to the caller, which has to cut out exactly one
// resource.
std::string describeMac(std::span<const uint8_t, IXI_MAC_RESOURCE_SIZE> bytes) {
    IxiMacResource resource = IxiMacResource_decode(bytes);
    const auto& m = resource.macAddr;
    return format("port %u mac %02x:%02x:%02x:%02x:%02x:%02x", resource.portId, m[0], m[1], m[2],
                  m[3], m[4], m[5]);
}

std::string describePm(std::span<const uint8_t, IXI_PM_RECORD_SIZE> bytes) {
    IxiPmRecord record = IxiPmRecord_decode(bytes);
    std::string text = format("port %u validCounters 0x%x:", record.portId, record.validCounters);
    // Prints every counter in the table, also those validCounters does not mark, and picks up a
    // new table row without a change here.
    for (const IxiPmCounterRow& counter : ixiPmCounterRows)
        text += format(" %s %u", counter.name, record.*counter.field);
    return text;
}

std::string describePorts(std::span<const uint8_t> bytes) {
    std::string text;
    // Reads one descriptor per port, so bytes must hold all of them; anything after that is
    // ignored.
    for (uint32_t p = 0; p < IXI_PORT_COUNT; ++p) {
        IxiPortDescriptor d = IxiPortDescriptor_decode(
            bytes.subspan(p * IXI_PORT_DESCRIPTOR_SIZE).first<IXI_PORT_DESCRIPTOR_SIZE>());
        text += format("%s[port %u value %u attributes %u %u]", p == 0 ? "" : " ", d.portId,
                       d.value, d.firstAttribute, d.secondAttribute);
    }
    return text;
}

std::string primitiveName(uint32_t servPrim) {
    const IexsIxiPrimitiveRow* row = IexsIxi_primitiveRow(servPrim);
    if (row == nullptr) return format("unknown service primitive %u", servPrim);
    return format("%s (%u)", row->name, servPrim);
}

std::string serviceText(uint32_t service) {
    const char* name = IexsIxi_serviceName(service);
    return format("%u %s", service, name != nullptr ? name : "(unknown)");
}

std::string reasonText(uint32_t reason) {
    for (const ReasonName& row : reasonNames)
        if (row.reason == reason) return format("0x%x %s", reason, row.name);
    return format("0x%x", reason);
}

// Cuts its result at 511 characters. Longer lines are therefore put together from several calls,
// as the port and counter listings do. A std::string has to be passed as c_str().
std::string format(const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

// A copy of the signal's bytes as its structure (the bytes are at least its size).
template <typename Sig> Sig overlay(const uint8_t* bytes) {
    // Copied because the bytes need not be aligned for Sig, which must be trivially copyable.
    Sig sig;
    std::memcpy(&sig, bytes, sizeof sig);
    return sig;
}

} // namespace
