// Error-report service stand-in. The BIOS handler and the error hook both run in the calling
// process, which holds the run token; the board reads and scripts the state only between runs,
// so the state needs no lock. The hook decodes the report record while its caller is still
// inside error2 (the record lives on the caller's stack), copying the texts with their bounds.
// A table of the error2 codes it takes says how each record is read; other codes are left to
// the other hooks.
#include "platform/node/eri_service.h"
#include "platform/node/node_server.h"
#include "frame/quorl_eri.h"
#include "platform/ose/ose_sim.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>

namespace {

// --- Constants and structures --------------------------------------------------------------
constexpr size_t ERI_SERVICE_FILE_MAX = 255;
constexpr OSADDRESS ERI_SHORT_REPORTS_TAKEN = 0;

struct CodeRow {
    OSERRCODE code;
    void (*decode)(const ose::ErrorRecord& error, EriRecord& record);
};

struct KindRow {
    EriRecordKind kind;
    const char* word;
};

struct RestartName {
    uint32_t type;
    const char* name;
};

// A function the module provides unless a test scripts it otherwise.
struct FunctionRow {
    uint32_t function;
    OSADDRESS (*answer)();
};

OSADDRESS answerRestartType();
OSADDRESS answerShortReportsTaken();

void decodeRestart(const ose::ErrorRecord& error, EriRecord& record);
void decodeErrorReport(const ose::ErrorRecord& error, EriRecord& record);
void decodeShortReport(const ose::ErrorRecord& error, EriRecord& record);

// --- Static tables -------------------------------------------------------------------------
constexpr CodeRow codeRows[] = {
    {QUORL_ERI_CODE_ERROR_REPORT, decodeErrorReport},
    {QUORL_ERI_CODE_RESTART_REQUEST, decodeRestart},
    {QUORL_ERI_CODE_SHORT_REPORT, decodeShortReport},
};
static_assert(std::size(codeRows) == 3);

constexpr KindRow kindRows[] = {
    {EriRecordKind::RestartRequest, "restart request"},
    {EriRecordKind::ErrorReport, "error report"},
    {EriRecordKind::ShortReport, "short report"},
    {EriRecordKind::Refused, "unreadable report"},
};
static_assert(std::size(kindRows) == 4);

// Every other restart type is a warm one.
constexpr RestartName restartNames[] = {
    {ERI_RESTART_COLD, "cold"},
    {ERI_RESTART_NONE, "no restart"},
    {ERI_RESTART_COLD_HWTEST, "cold with hardware tests"},
};
static_assert(std::size(restartNames) == 3);

constexpr FunctionRow functionRows[] = {
    {QUORL_ERI_FN_RESTART_TYPE_V1, answerRestartType},
    {QUORL_ERI_FN_RESTART_TYPE, answerRestartType},
    {QUORL_ERI_FN_SHORT_REPORT, answerShortReportsTaken},
};
static_assert(std::size(functionRows) == 3);

// --- Module state --------------------------------------------------------------------------
uint32_t restartType = ERI_RESTART_COLD;
std::optional<uint32_t> pendingRestart;
std::map<uint32_t, std::optional<OSADDRESS>> scripted;
NodeLog<EriRecord> records;
NodeLog<EriBiosCall> biosCalls;
bool hookInstalled = false;

OSADDRESS serveCall(OSADDRESS function, const OSADDRESS args[6]);
bool takeError(const ose::ErrorRecord& error);
bool markSound(uint32_t mark, EriRecord& record);
std::string boundedText(const char* text, uint32_t length, size_t max);
std::string basename(const char* file);
std::string renderRecord(const EriRecord& record);
const char* restartName(uint32_t type);

} // namespace

// --- Functions others call -----------------------------------------------------------------
void eri_service_install() {
    ose::bios_register(QUORL_ERI_MODULE, serveCall);
    if (!hookInstalled) {
        ose::on_error(takeError);
        hookInstalled = true;
    }
}

void eri_service_set_restart_type(uint32_t type) {
    restartType = type;
    pendingRestart.reset();
}

uint32_t eri_service_restart_type() {
    return restartType;
}

std::optional<uint32_t> eri_service_take_restart() {
    std::optional<uint32_t> taken = pendingRestart;
    pendingRestart.reset();
    return taken;
}

void eri_service_script_function(uint32_t function, std::optional<OSADDRESS> answer) {
    scripted.insert_or_assign(function, answer);
}

void eri_service_unscript_function(uint32_t function) {
    scripted.erase(function);
}

std::vector<EriRecord> eri_service_records() {
    return records.copy();
}

std::vector<EriBiosCall> eri_service_bios_calls() {
    return biosCalls.copy();
}

std::vector<std::string> eri_service_log() {
    std::vector<std::string> lines;
    if (records.dropped() > 0) lines.push_back(node_dropped_line(records.dropped()));
    for (const EriRecord& record : records)
        lines.push_back(renderRecord(record));
    return lines;
}

// --- Internal helpers ----------------------------------------------------------------------
namespace {

OSADDRESS serveCall(OSADDRESS function, const OSADDRESS args[6]) {
    OSADDRESS answer = QUORL_ERI_NOT_PROVIDED;
    auto it = scripted.find(static_cast<uint32_t>(function));
    if (it != scripted.end()) {
        if (it->second) answer = *it->second;
    } else {
        for (const FunctionRow& row : functionRows)
            if (row.function == function) answer = row.answer();
    }
    EriBiosCall call{static_cast<uint32_t>(function), {}, answer};
    std::copy(args, args + 6, call.args.begin());
    biosCalls.push_back(call);
    return answer;
}

OSADDRESS answerRestartType() {
    return restartType;
}

OSADDRESS answerShortReportsTaken() {
    return ERI_SHORT_REPORTS_TAKEN;
}

bool takeError(const ose::ErrorRecord& error) {
    const CodeRow* row = nullptr;
    for (const CodeRow& r : codeRows)
        if (r.code == error.code) row = &r;
    if (row == nullptr) return false;
    EriRecord record{};
    record.time_us = error.time_us;
    record.process = error.process;
    record.code = error.code;
    record.file = basename(error.file.c_str());
    record.line = static_cast<uint32_t>(error.line);
    if (!error.has_extra || error.extra == 0) {
        record.kind = EriRecordKind::Refused;
        record.note = "no record";
    } else {
        row->decode(error, record);
    }
    records.push_back(record);
    return true;
}

// The caller's line and file replace those of the error2 call once the record is read.
void decodeReport(const ose::ErrorRecord& error, EriRecord& record) {
    const auto* report = reinterpret_cast<const EriReportRecord*>(error.extra);
    if (!markSound(report->mark, record)) return;
    record.type = report->kind;
    record.text = boundedText(report->text, report->textLength, ERI_SERVICE_TEXT_MAX);
    record.dataLength = report->data == nullptr ? 0 : report->dataLength;
    record.file = basename(report->file);
    record.line = report->line;
}

void decodeRestart(const ose::ErrorRecord& error, EriRecord& record) {
    record.kind = EriRecordKind::RestartRequest;
    decodeReport(error, record);
    if (record.kind != EriRecordKind::RestartRequest) return;
    if (record.type == ERI_RESTART_NONE) {
        record.note = "no restart wanted";
    } else if (pendingRestart) {
        record.note = "a restart is already pending";
    } else {
        pendingRestart = record.type;
        record.restartPending = true;
    }
}

void decodeErrorReport(const ose::ErrorRecord& error, EriRecord& record) {
    record.kind = EriRecordKind::ErrorReport;
    decodeReport(error, record);
}

void decodeShortReport(const ose::ErrorRecord& error, EriRecord& record) {
    const auto* report = reinterpret_cast<const EriShortRecord*>(error.extra);
    if (!markSound(report->mark, record)) return;
    record.kind = EriRecordKind::ShortReport;
    record.type = report->a;
    record.b = report->b;
    record.c = report->c;
    record.file = basename(report->file);
    record.line = report->line;
}

// A record without its mark is refused, with the mark it has in its note.
bool markSound(uint32_t mark, EriRecord& record) {
    if (mark == QUORL_ERI_RECORD_MARK) return true;
    char note[64];
    std::snprintf(note, sizeof note, "record mark 0x%08X", mark);
    record.kind = EriRecordKind::Refused;
    record.note = note;
    return false;
}

// At most length characters, stopping at a NUL, cut to max; control characters become blanks.
std::string boundedText(const char* text, uint32_t length, size_t max) {
    if (text == nullptr) return {};
    std::string s(text, strnlen(text, std::min<size_t>(length, max)));
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    return s;
}

std::string basename(const char* file) {
    if (file == nullptr) return "-";
    std::string path(file, strnlen(file, ERI_SERVICE_FILE_MAX));
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string renderRecord(const EriRecord& record) {
    const char* word = "";
    for (const KindRow& row : kindRows)
        if (row.kind == record.kind) word = row.word;
    char head[512];
    int n = std::snprintf(head, sizeof head, "[%" PRIu64 ".%06" PRIu64 "] %s",
                          record.time_us / 1000000, record.time_us % 1000000, word);
    std::string line(head, static_cast<size_t>(std::max(n, 0)));
    switch (record.kind) {
    case EriRecordKind::RestartRequest:
        std::snprintf(head, sizeof head, " type %u (%s)", record.type, restartName(record.type));
        line += head;
        break;
    case EriRecordKind::ErrorReport:
        std::snprintf(head, sizeof head, " kind %u", record.type);
        line += head;
        break;
    case EriRecordKind::ShortReport:
        std::snprintf(head, sizeof head, " %u %u %u", record.type, record.b, record.c);
        line += head;
        break;
    case EriRecordKind::Refused:
        std::snprintf(head, sizeof head, " code 0x%08X", record.code);
        line += head;
        break;
    }
    // The reporting line is left out of the listing, so that expected outputs do not change
    // when code moves; eri_service_records() keeps it.
    std::snprintf(head, sizeof head, " from %s in %s", record.process.c_str(), record.file.c_str());
    line += head;
    if (!record.text.empty()) line += " \"" + record.text + "\"";
    if (record.dataLength != 0) line += " data=" + std::to_string(record.dataLength);
    if (!record.note.empty()) line += " (" + record.note + ")";
    return line;
}

const char* restartName(uint32_t type) {
    for (const RestartName& r : restartNames)
        if (r.type == type) return r.name;
    return "warm";
}

} // namespace
