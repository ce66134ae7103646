// Board-parameter server stand-in. Qz_pbootServer_proc waits for any signal and looks its number
// up in a table of the requests it serves; each row gives the request's size and how its name,
// size and word are read. The answer follows the parameter's scripted behaviour. Every reply
// carries, besides the fields the client reads, the name at bytes 4 to 35 and the size at 36.
// A late reply is kept with its due time and sent when the server's own timeout signal for it
// comes back, so the server stays free for other requests. The state is touched by the server
// and by the board between runs only, so it needs no lock.
#include "platform/node/pboot_server.h"
#include "frame/nvpi_proxy.h"
#include "platform/node/node_server.h"
#include "platform/ose/ose_sim.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>

namespace {

// --- Constants and structures --------------------------------------------------------------
constexpr OSPRIORITY PBOOT_SERVER_PRIORITY = 5;
// The server's own timeout signal for a late reply.
constexpr SIGSELECT PBOOT_LATE_TICK_SIG = 0x6111F;

// Holds no copy of the name: the pointer is valid only while the request signal is, and the text
// may lack a NUL until answer has checked it.
struct ParsedRequest {
    const char* name; // inside the request, up to QUORL_NVPI_NAME_SIZE bytes
    uint32_t size;
    uint32_t word;
};

struct RequestRow {
    SIGSELECT sigNo; // the request
    // The least size accepted. A longer signal is served too, and parse may run only after this
    // check because it reads the whole structure.
    OSBUFSIZE requestSize;
    ParsedRequest (*parse)(const SIGNAL* request);
};

struct AnswerRow {
    PbootAnswer answer;
    const char* text; // in `sim param` lines, after "answers "
};

ParsedRequest parseGet(const SIGNAL* request);
ParsedRequest parseRequest(const SIGNAL* request);

// --- Static tables -------------------------------------------------------------------------
constexpr RequestRow requestRows[] = {
    {QUORL_NVPI_GET_REQ, sizeof(QuorlNvpiGetReq), parseGet},
    {QUORL_NVPI_REQUEST_REQ, sizeof(QuorlNvpiRequestReq), parseRequest},
};
static_assert(std::size(requestRows) == 2);

// The text for Normal is empty because behaviours never holds a Normal entry, so describe is not
// asked for one.
constexpr AnswerRow answerRows[] = {
    {PbootAnswer::Normal, ""},     {PbootAnswer::Absent, "absent"},
    {PbootAnswer::Error, "error"}, {PbootAnswer::Silent, "nothing"},
    {PbootAnswer::Late, "late"},
};
static_assert(std::size(answerRows) == 5);

// --- Module state --------------------------------------------------------------------------
std::map<std::string, std::string, std::less<>> values;
// Holds only names whose answer is not Normal, and a name here need not have an entry in values.
// The transparent std::less<> lets find take a string_view without building a string.
std::map<std::string, PbootBehaviour, std::less<>> behaviours;
NodeLog<PbootRequest> requests;
NodeLateQueue lateReplies{PBOOT_LATE_TICK_SIG, {}};

void serve(SIGNAL*& sig);
void answer(SIGNAL* sig, PROCESS from, const RequestRow& row);
std::vector<uint8_t> buildReply(const char* name, uint32_t size, uint32_t result,
                                const std::string* value);
std::string describe(const PbootBehaviour& behaviour);
bool isDefault(const std::string& name, const std::string& value);

} // namespace

// --- Functions others call -----------------------------------------------------------------
bool pboot_server_install(const std::vector<std::pair<std::string, std::string>>& params) {
    // Only the values start afresh; scripted behaviours and the request log outlast another
    // install.
    values.clear();
    // Defaults go in first so that an entry of params with the same name replaces them.
    for (const PbootDefault& d : PBOOT_DEFAULTS)
        values.insert_or_assign(d.name, d.value);
    // A refused parameter does not stop the rest: the others are still set and the server still
    // starts, and only the return value and the console tell of it.
    bool allTaken = true;
    for (const auto& [name, value] : params)
        if (!pboot_server_set(name, value)) {
            char line[160];
            // The name is cut to 40 characters so that an overlong one leaves room in the line for
            // the reason.
            std::snprintf(line, sizeof line,
                          "%s: parameter \"%.40s\" refused: give a name of 1 to %u characters and "
                          "a value of at most %zu\n",
                          QUORL_NVPI_SERVER_NAME, name.c_str(), QUORL_NVPI_NAME_MAX,
                          PBOOT_VALUE_MAX);
            ose::console_write(line);
            allTaken = false;
        }
    // The values are in place before the server can run, so its first request already finds them.
    // On a repeated install the running process is kept.
    node_server_ensure(QUORL_NVPI_SERVER_NAME, PBOOT_SERVER_PRIORITY, serve);
    return allTaken;
}

// A NUL inside the name is refused because requests carry names as NUL-terminated text, so such an
// entry could never be matched.
bool pboot_server_name_ok(std::string_view name) {
    return !name.empty() && name.size() <= QUORL_NVPI_NAME_MAX &&
           name.find('\0') == std::string_view::npos;
}

// An empty value is accepted and differs from a parameter that is not set. On refusal the earlier
// value stays.
bool pboot_server_set(std::string_view name, std::string_view value) {
    if (!pboot_server_name_ok(name) || value.size() > PBOOT_VALUE_MAX ||
        value.find('\0') != std::string_view::npos)
        return false;
    values.insert_or_assign(std::string(name), std::string(value));
    return true;
}

// A default can be removed as well and returns with the next install. A behaviour scripted for the
// name is left in place.
bool pboot_server_remove(std::string_view name) {
    auto it = values.find(name);
    if (it == values.end()) return false;
    values.erase(it);
    return true;
}

// The parameter need not exist, so an answer can be scripted for a name that has no value.
bool pboot_server_set_behaviour(std::string_view name, PbootBehaviour behaviour) {
    if (!pboot_server_name_ok(name)) return false;
    // An error answer of 0 would claim a value that the reply does not carry.
    if (behaviour.answer == PbootAnswer::Error && behaviour.code == QUORL_NVPI_SERVER_FOUND)
        return false;
    if (behaviour.answer == PbootAnswer::Normal) {
        // Erasing through the iterator avoids building a std::string key, as map erase takes a
        // string_view key only from C++23 on.
        auto it = behaviours.find(name);
        if (it != behaviours.end()) behaviours.erase(it);
    } else {
        behaviours.insert_or_assign(std::string(name), behaviour);
    }
    return true;
}

// Gives the stored value whatever answer is scripted, so a parameter scripted as Absent still
// shows its value here.
std::optional<std::string> pboot_server_value(std::string_view name) {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
}

std::vector<std::string> pboot_server_list() {
    // Keyed by name, so that a parameter's value and its behaviour join in one line and the
    // listing comes out sorted.
    std::map<std::string, std::string> lines;
    for (const auto& [name, value] : values)
        lines[name] = name + " = \"" + value + "\"" + (isDefault(name, value) ? " (default)" : "");
    for (const auto& [name, behaviour] : behaviours) {
        // Indexing creates an empty line for a name without a value, which the next test turns
        // into "not set". A name X scripted with error 5 but without a value gives: X not set,
        // answers error 0x00000005.
        std::string& line = lines[name];
        if (line.empty()) line = name + " not set";
        line += ", answers " + describe(behaviour);
    }
    std::vector<std::string> out;
    for (auto& [name, line] : lines)
        out.push_back(std::move(line));
    if (out.empty()) out.push_back("no board parameters");
    return out;
}

std::vector<PbootRequest> pboot_server_requests() {
    return requests.copy();
}

// --- Internal helpers ----------------------------------------------------------------------
namespace {

void serve(SIGNAL*& sig) {
    // The sender is read before the tick check, which may free the signal.
    PROCESS from = ose_sender(&sig, __FILE__, __LINE__);
    // This must precede the table lookup: the tick has no row there and would be logged as an
    // unexpected request.
    if (node_server_tick(lateReplies, sig, from)) return;
    const RequestRow* row = node_server_row(requestRows, sig->sig_no);
    if (row != nullptr) {
        answer(sig, from, *row);
    } else {
        node_server_say_unexpected(QUORL_NVPI_SERVER_NAME, sig->sig_no, from);
        // Logged as Silent because the sender gets no reply to such a signal.
        requests.push_back(
            PbootRequest{ose::now_us(), from, sig->sig_no, {}, 0, 0, {}, PbootAnswer::Silent});
    }
}

// Every path logs the request exactly once. The signal is not freed here; req.name points into it
// until the reply is built, and the receive loop frees it afterwards.
void answer(SIGNAL* sig, PROCESS from, const RequestRow& row) {
    PbootRequest record{ose::now_us(), from, sig->sig_no, {}, 0, 0, {}, PbootAnswer::Normal};
    ParsedRequest req{};
    // The size is checked before parse, which would otherwise read past the end of a short signal.
    bool readable = ose_sigsize(&sig, __FILE__, __LINE__) >= row.requestSize;
    if (readable) {
        req = row.parse(sig);
        // strnlen returns the full field size when no NUL is found, and such a name is unreadable.
        // Past this check req.name can be used as an ordinary C string.
        readable = strnlen(req.name, QUORL_NVPI_NAME_SIZE) < QUORL_NVPI_NAME_SIZE;
    }
    if (!readable) {
        record.result = QUORL_NVPI_SERVER_NOT_ACCEPTED;
        requests.push_back(record);
        // The refusal carries an empty name and size 0, since the request's own fields could not
        // be read. Scripted behaviour plays no part, as there is no name to look it up by.
        node_server_send(buildReply("", 0, QUORL_NVPI_SERVER_NOT_ACCEPTED, nullptr), from);
        return;
    }
    record.name = req.name;
    record.size = req.size;
    record.word = req.word;
    PbootBehaviour behaviour{};
    if (auto it = behaviours.find(record.name); it != behaviours.end()) behaviour = it->second;
    record.answer = behaviour.answer;
    // The request is logged with result 0 although nothing is sent, so the log has to be read
    // together with its answer field.
    if (behaviour.answer == PbootAnswer::Silent) {
        requests.push_back(record);
        return;
    }
    auto it = values.find(record.name);
    const std::string* value = nullptr;
    // Not found is the starting point, so Absent and a name without a value end in the same reply.
    // Error gives its code even when the parameter exists, and Late looks the value up just as
    // Normal does.
    uint32_t result = PBOOT_RESULT_NOT_FOUND;
    if (behaviour.answer == PbootAnswer::Error) {
        result = behaviour.code;
    } else if (behaviour.answer != PbootAnswer::Absent && it != values.end()) {
        result = QUORL_NVPI_SERVER_FOUND;
        // Points into the map without copying; buildReply copies the bytes before anything can
        // change the entry.
        value = &it->second;
    }
    // The whole reply must fit in one signal. Comparing with the room left after the fixed part
    // needs no sum that could wrap for a huge size.
    if (result == QUORL_NVPI_SERVER_FOUND &&
        req.size > OSE_MAX_SIGSIZE - QUORL_NVPI_REPLY_VALUE_OFFSET) {
        result = PBOOT_RESULT_TOO_LARGE;
        value = nullptr;
    }
    record.result = result;
    // Logged before sending or holding, so a late reply's record shows when the request was
    // handled, not when the answer left.
    requests.push_back(record);
    std::vector<uint8_t> reply = buildReply(req.name, req.size, result, value);
    if (behaviour.answer != PbootAnswer::Late)
        node_server_send(reply, from);
    else
        node_server_hold(lateReplies, behaviour.lateMs, from, std::move(reply));
}

// This request yields no word, so 0 stands in the log.
ParsedRequest parseGet(const SIGNAL* request) {
    const auto* req = reinterpret_cast<const QuorlNvpiGetReq*>(request);
    return {req->name, req->size, 0};
}

ParsedRequest parseRequest(const SIGNAL* request) {
    const auto* req = reinterpret_cast<const QuorlNvpiRequestReq*>(request);
    return {req->name, req->size, req->word};
}

// The value's bytes follow the fixed part only for a found parameter, NUL-padded to size.
std::vector<uint8_t> buildReply(const char* name, uint32_t size, uint32_t result,
                                const std::string* value) {
    size_t valueBytes = value != nullptr ? size : 0;
    // Zero-filling supplies the padding: size 8 with the value "42" gives the two digits and six
    // NULs. A value longer than size is cut to it, and size 0 leaves just the fixed part.
    std::vector<uint8_t> bytes(QUORL_NVPI_REPLY_VALUE_OFFSET + valueBytes, 0);
    auto* reply = reinterpret_cast<QuorlNvpiGetReply*>(bytes.data());
    reply->sigNo = QUORL_NVPI_GET_REPLY;
    // At most one byte less than the field is copied, so its last byte stays NUL.
    std::memcpy(reply->name, name, strnlen(name, QUORL_NVPI_NAME_SIZE - 1));
    // The size asked for is echoed even when no value follows.
    std::memcpy(reply->reserved, &size, sizeof size);
    reply->result = result;
    if (value != nullptr)
        std::memcpy(bytes.data() + QUORL_NVPI_REPLY_VALUE_OFFSET, value->data(),
                    std::min(value->size(), valueBytes));
    return bytes;
}

std::string describe(const PbootBehaviour& behaviour) {
    std::string text;
    for (const AnswerRow& row : answerRows)
        if (row.answer == behaviour.answer) text = row.text;
    // Stays empty for answers without a number. Code 5 gives "error 0x00000005" and a delay of
    // 6000 gives "late 6000 ms".
    char detail[32] = "";
    if (behaviour.answer == PbootAnswer::Error)
        std::snprintf(detail, sizeof detail, " 0x%08X", behaviour.code);
    else if (behaviour.answer == PbootAnswer::Late)
        std::snprintf(detail, sizeof detail, " %u ms", behaviour.lateMs);
    return text + detail;
}

// Name and value must both match, so a default parameter set to another value loses its mark, and
// one set back to its default value regains it.
bool isDefault(const std::string& name, const std::string& value) {
    for (const PbootDefault& d : PBOOT_DEFAULTS)
        if (name == d.name && value == d.value) return true;
    return false;
}

} // namespace
