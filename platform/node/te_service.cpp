// Trace-and-error service stand-in. The BIOS handler looks the function number up in a table
// and serves the call in the calling process, which holds the run token; the board reads and
// scripts the state only between runs, so the state needs no lock. Objects are kept in a deque
// that never shrinks (their addresses sit in the firmware's handles and process variables); the
// live list says which of them a name finds. Format buffers are lent one per process.
#include "platform/node/te_service.h"
#include "frame/te_handlers.h"
#include "platform/ose/ose_sim.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>

namespace {

// --- Constants and structures --------------------------------------------------------------

constexpr const char* TE_SERVICE_MODULE = "traceAndErrorInit";
constexpr OSADDRESS TE_SERVICE_OK = 0;
constexpr OSADDRESS TE_SERVICE_BAD_ARGUMENT = 1;
constexpr OSADDRESS TE_SERVICE_UNKNOWN_OBJECT = 2;
// All bits set, which keeps a function number without a row apart from the small status values
// above.
constexpr OSADDRESS TE_SERVICE_NOT_PROVIDED = static_cast<OSADDRESS>(-1);
constexpr uint32_t TE_SERVICE_OBJECT_WORD = 0x00303D39;
constexpr uint32_t TE_SERVICE_INIT_WORD = 1;
// Longer text is cut, and no NUL is needed within this many characters.
constexpr size_t TE_SERVICE_TEXT_MAX = 1024; // characters of a record's text kept
constexpr size_t TE_SERVICE_FILE_MAX = 256;
constexpr const char* TE_SERVICE_NO_OBJECT = "(none)";
constexpr const char* TE_SERVICE_NO_PROCESS = "-";

// The kind is part of the search in findOrMake(), so a module and a process of the same name get
// separate objects. The mask and status functions look at the name alone.
enum class ObjectKind { Module, Process, Created };

// The object is owned by the storage deque; this entry only points at it. New entries go to the
// end, and the searches from the back rely on that to find the newest object.
struct LiveObject {
    TeObject* object;
    ObjectKind kind;
};

struct FunctionRow {
    OSADDRESS function;
    OSADDRESS (*serve)(const OSADDRESS args[6]);
};

// The word is passed to render, so one function can serve several kinds that differ only in their
// wording.
struct LogRow {
    TeServiceKind kind;
    const char* word;
    std::string (*render)(const char* word, const TeServiceRecord& record);
};

OSADDRESS unregisterObject(const OSADDRESS args[6]);
OSADDRESS registerObject(const OSADDRESS args[6]);
OSADDRESS registerProcess(const OSADDRESS args[6]);
OSADDRESS createObject(const OSADDRESS args[6]);
OSADDRESS writeRecord(const OSADDRESS args[6]);
OSADDRESS dataTrace(const OSADDRESS args[6]);
OSADDRESS lendBuffer(const OSADDRESS args[6]);
OSADDRESS init(const OSADDRESS args[6]);
OSADDRESS formatText(const OSADDRESS args[6]);
std::string renderNamed(const char* word, const TeServiceRecord& record);
std::string renderTrace(const char* word, const TeServiceRecord& record);
std::string renderData(const char* word, const TeServiceRecord& record);

// --- Static tables -------------------------------------------------------------------------

constexpr FunctionRow functionRows[] = {
    {TE_FN_UNREGISTER_OBJECT, unregisterObject},
    {TE_FN_REGISTER_OBJECT, registerObject},
    {TE_FN_REGISTER_PROCESS, registerProcess},
    {TE_FN_CREATE_OBJECT, createObject},
    {TE_FN_WRITE_RECORD, writeRecord},
    {TE_FN_DATA_TRACE, dataTrace},
    {TE_FN_LEND_BUFFER, lendBuffer},
    {TE_FN_INIT, init},
    {TE_FN_FORMAT, formatText},
};
// A function without a row is answered with TE_SERVICE_NOT_PROVIDED, so a new handler needs a row
// here as well as a new count.
static_assert(std::size(functionRows) == 9);

constexpr LogRow logRows[] = {
    {TeServiceKind::RegisterObject, "register object", renderNamed},
    {TeServiceKind::RegisterProcess, "register process", renderNamed},
    {TeServiceKind::CreateObject, "create object", renderNamed},
    {TeServiceKind::UnregisterObject, "unregister object", renderNamed},
    {TeServiceKind::Trace, "trace", renderTrace},
    {TeServiceKind::Data, "data", renderData},
};
// te_service_log() leaves out a record whose kind has no row, so a new kind needs one to show up
// in the log.
static_assert(std::size(logRows) == 6);

// --- Module state --------------------------------------------------------------------------

std::deque<TeObject> storage;
// Unregistering or restarting drops entries here but leaves the objects in storage, since a handle
// may still point at them.
std::vector<LiveObject> live;
// Keyed by object name and kept over restart and unload, so a mask can be set before its object
// exists and applies again when the object is made anew.
std::map<std::string, uint32_t, std::less<>> presets;
uint32_t everyPreset = 0; // the mask of an object that no preset names
// A map keeps its entries in place when others are added or erased, so a buffer pointer lent to
// one process stays good while other processes get theirs.
std::map<PROCESS, std::array<char, TE_FORMAT_BUFFER_SIZE>> buffers;
std::vector<TeServiceRecord> records;
// Any value but 0 refuses every lend, not just the next one, until it is set back to 0.
uint32_t lendResult = 0;
// Works like lendResult, for data traces.
uint32_t dataResult = 0;

OSADDRESS serveCall(OSADDRESS function, const OSADDRESS args[6]);
TeObject* findOrMake(ObjectKind kind, std::string_view name);
TeObject* makeObject(ObjectKind kind, std::string_view name);
void addRecord(TeServiceKind kind, std::string first);
std::string callerName();
std::string objectName(const TeObject* object, const void* extra);
std::string boundedText(const char* text, size_t max);
std::string basename(const char* file);

} // namespace

// --- Functions others call -----------------------------------------------------------------

void te_service_install() {
    ose::bios_register(TE_SERVICE_MODULE, serveCall);
}

// Afterwards a registration makes a new object, with its mask taken from the presets and without a
// status set on the old one. The storage is kept, so old pointers still lead to memory that
// exists.
void te_service_restart() {
    live.clear();
}

// Destroys the objects, so it may run only when no firmware code that holds a handle can run any
// more. The live list goes too, because its entries point into the storage.
void te_service_unload() {
    live.clear();
    storage.clear();
    // A process that is still alive may hold the pointer it was lent, so only the buffers of dead
    // processes are dropped.
    std::erase_if(buffers, [](const auto& entry) { return !ose::is_alive(entry.first); });
}

void te_service_set_mask(std::string_view name, uint32_t mask) {
    presets.insert_or_assign(std::string(name), mask);
    // Changes each live object of that name, whatever its kind, since several can share one.
    for (LiveObject& entry : live)
        if (entry.object->name == name) entry.object->enabledMask = mask;
}

void te_service_set_every_mask(uint32_t mask) {
    // Presets for single names have to go, as makeObject() would prefer them to the common mask
    // for objects made later.
    presets.clear();
    everyPreset = mask;
    for (LiveObject& entry : live)
        entry.object->enabledMask = mask;
}

std::optional<uint32_t> te_service_mask(std::string_view name) {
    // Searches from the back: createObject() can make several objects of one name, and the newest
    // one answers.
    for (auto it = live.rbegin(); it != live.rend(); ++it)
        if (it->object->name == name) return it->object->enabledMask;
    return std::nullopt;
}

std::optional<uint32_t> te_service_status(std::string_view name) {
    for (auto it = live.rbegin(); it != live.rend(); ++it)
        if (it->object->name == name) return it->object->statusMask;
    return std::nullopt;
}

// Changes only the newest object of the name, the one te_service_status() reads, whereas
// te_service_set_mask() changes them all. With no live object nothing is kept for later and the
// result is false.
bool te_service_set_status(std::string_view name, uint32_t mask) {
    for (auto it = live.rbegin(); it != live.rend(); ++it) {
        if (it->object->name != name) continue;
        it->object->statusMask = mask;
        return true;
    }
    return false;
}

void te_service_set_lend_result(uint32_t result) {
    lendResult = result;
}

void te_service_set_data_result(uint32_t result) {
    dataResult = result;
}

std::vector<TeServiceRecord> te_service_records() {
    return records;
}

// Lines are rendered from the records at each call, in the order the calls were served; the
// records stay until te_service_clear_log().
std::vector<std::string> te_service_log() {
    std::vector<std::string> lines;
    for (const TeServiceRecord& entry : records)
        for (const LogRow& row : logRows)
            if (row.kind == entry.kind) lines.push_back(row.render(row.word, entry));
    return lines;
}

void te_service_clear_log() {
    records.clear();
}

// --- Internal helpers ----------------------------------------------------------------------

namespace {

OSADDRESS serveCall(OSADDRESS function, const OSADDRESS args[6]) {
    for (const FunctionRow& row : functionRows)
        if (row.function == function) return row.serve(args);
    return TE_SERVICE_NOT_PROVIDED;
}

// Function 1: the object is no longer found by its name.
OSADDRESS unregisterObject(const OSADDRESS args[6]) {
    // The argument is only compared with the live pointers and not followed until one matches. A
    // null pointer or an object unregistered before thus gives TE_SERVICE_UNKNOWN_OBJECT.
    auto* object = reinterpret_cast<TeObject*>(args[0]);
    for (auto it = live.begin(); it != live.end(); ++it)
        if (it->object == object) {
            addRecord(TeServiceKind::UnregisterObject, object->name);
            // The erase makes the iterator invalid, so the loop has to end here.
            live.erase(it);
            return TE_SERVICE_OK;
        }
    return TE_SERVICE_UNKNOWN_OBJECT;
}

// Function 2 (address of a module handle, name).
OSADDRESS registerObject(const OSADDRESS args[6]) {
    // The name is cut to what an object can store before the search, so registering the same long
    // name again finds the first object. Handles registered under one name share that object.
    auto** handle = reinterpret_cast<TeObject**>(args[0]);
    const auto* name = reinterpret_cast<const char*>(args[1]);
    if (handle == nullptr || name == nullptr) return TE_SERVICE_BAD_ARGUMENT;
    *handle = findOrMake(ObjectKind::Module, boundedText(name, sizeof(TeObject::name) - 1));
    addRecord(TeServiceKind::RegisterObject, (*handle)->name);
    return TE_SERVICE_OK;
}

// Function 3 (address of the process's object pointer).
OSADDRESS registerProcess(const OSADDRESS args[6]) {
    // The search goes by name, so a process that registers twice gets the same object, and so do
    // two processes of one name.
    auto** slot = reinterpret_cast<TeObject**>(args[0]);
    if (slot == nullptr) return TE_SERVICE_BAD_ARGUMENT;
    *slot = findOrMake(ObjectKind::Process, callerName());
    addRecord(TeServiceKind::RegisterProcess, (*slot)->name);
    return TE_SERVICE_OK;
}

// Function 4 (address of an object pointer): a new object named after the calling process.
OSADDRESS createObject(const OSADDRESS args[6]) {
    // Makes an object without searching, so two calls from one process give two live objects with
    // the same name.
    auto** slot = reinterpret_cast<TeObject**>(args[0]);
    if (slot == nullptr) return TE_SERVICE_BAD_ARGUMENT;
    *slot = makeObject(ObjectKind::Created, callerName());
    addRecord(TeServiceKind::CreateObject, (*slot)->name);
    return TE_SERVICE_OK;
}

// Function 5 (address of a TeLogRecord).
OSADDRESS writeRecord(const OSADDRESS args[6]) {
    const auto* log = reinterpret_cast<const TeLogRecord*>(args[0]);
    if (log == nullptr) return TE_SERVICE_BAD_ARGUMENT;
    // Names and texts are copied out of the caller's record, so the entry does not depend on the
    // caller's memory after the call.
    TeServiceRecord entry = {};
    entry.kind = TeServiceKind::Trace;
    entry.time_us = ose::now_us();
    entry.process = callerName();
    entry.first = objectName(log->firstObject, log->extra);
    // Left empty when there is no second object or it is the first one again; renderTrace() then
    // leaves it out.
    if (log->secondObject != nullptr && log->secondObject != log->firstObject)
        entry.second = objectName(log->secondObject, nullptr);
    entry.group = log->group;
    entry.file = basename(log->file);
    entry.line = log->line;
    entry.text = boundedText(log->text, TE_SERVICE_TEXT_MAX);
    // Only the length is kept, not the data, and it counts as 0 when no data pointer came with it.
    entry.data_length = log->data != nullptr ? log->dataLength : 0;
    records.push_back(std::move(entry));
    return TE_SERVICE_OK;
}

// Function 8 (object, data, length): taken unless scripted to refuse.
OSADDRESS dataTrace(const OSADDRESS args[6]) {
    // Comes first, so a refused trace leaves no record.
    if (dataResult != 0) return dataResult;
    TeServiceRecord entry = {};
    entry.kind = TeServiceKind::Data;
    entry.time_us = ose::now_us();
    entry.process = callerName();
    entry.first = objectName(reinterpret_cast<const TeObject*>(args[0]), nullptr);
    entry.data_length = args[1] != 0 ? static_cast<uint32_t>(args[2]) : 0;
    records.push_back(std::move(entry));
    return TE_SERVICE_OK;
}

// Function 9 (object, argument list, format, address of the buffer pointer, init word).
OSADDRESS lendBuffer(const OSADDRESS args[6]) {
    // On a refusal the caller's pointer is left as it was.
    if (lendResult != 0) return lendResult;
    auto** out = reinterpret_cast<char**>(args[3]);
    if (out == nullptr) return TE_SERVICE_BAD_ARGUMENT;
    *out = buffers[ose_current_process(__FILE__, __LINE__)].data();
    return TE_SERVICE_OK;
}

// Function 10 (address of the initialisation record, address of the flag).
OSADDRESS init(const OSADDRESS args[6]) {
    // A null record address is skipped and the call still succeeds.
    if (auto* initRecord = reinterpret_cast<uint32_t*>(args[0])) *initRecord = TE_SERVICE_INIT_WORD;
    return TE_SERVICE_OK;
}

// Function 0x72957213 (object, address of the argument list, format, address of the buffer
// pointer): formats into the calling process's buffer.
OSADDRESS formatText(const OSADDRESS args[6]) {
    // The argument is the address of a va_list, not the list itself. Formatting uses the list up,
    // so the caller must not read further arguments from it.
    auto* argumentList = reinterpret_cast<va_list*>(args[1]);
    const auto* format = reinterpret_cast<const char*>(args[2]);
    auto** out = reinterpret_cast<char**>(args[3]);
    if (argumentList == nullptr || out == nullptr) return TE_SERVICE_BAD_ARGUMENT;
    // The same buffer that lendBuffer() hands out: each call overwrites the process's previous
    // text, so a caller must be done with that text first.
    auto& buffer = buffers[ose_current_process(__FILE__, __LINE__)];
    // Text that does not fit is cut and still ends with a NUL; a null format gives an empty text.
    std::vsnprintf(buffer.data(), buffer.size(), format != nullptr ? format : "", *argumentList);
    *out = buffer.data();
    return TE_SERVICE_OK;
}

// Only live objects are searched, so a name that was unregistered gets a new object and the old
// one is not revived.
TeObject* findOrMake(ObjectKind kind, std::string_view name) {
    for (const LiveObject& entry : live)
        if (entry.kind == kind && entry.object->name == name) return entry.object;
    return makeObject(kind, name);
}

TeObject* makeObject(ObjectKind kind, std::string_view name) {
    // Adding at the end of a deque does not move its elements, which keeps the pointers already
    // handed out good.
    TeObject& object = storage.emplace_back();
    object.service0 = TE_SERVICE_OBJECT_WORD;
    size_t length = std::min(name.size(), sizeof object.name - 1);
    std::memcpy(object.name, name.data(), length);
    object.name[length] = '\0';
    // Looks up the name as stored, after the cut. A preset for the name wins over the common mask
    // even when it is 0.
    auto preset = presets.find(std::string_view(object.name));
    object.enabledMask = preset != presets.end() ? preset->second : everyPreset;
    live.push_back(LiveObject{&object, kind});
    return &object;
}

// For the records that carry nothing but an object's name; the other fields keep their zero or
// empty values.
void addRecord(TeServiceKind kind, std::string first) {
    TeServiceRecord entry = {};
    entry.kind = kind;
    entry.time_us = ose::now_us();
    entry.process = callerName();
    entry.first = std::move(first);
    records.push_back(std::move(entry));
}

std::string callerName() {
    OS_PCB* pcb = ose_get_pcb(ose_current_process(__FILE__, __LINE__), __FILE__, __LINE__);
    if (pcb == nullptr) return TE_SERVICE_NO_PROCESS;
    // ose_get_pcb() hands back a signal buffer that this function has to free, so the name is
    // copied out before that. The length is bounded in case the name fills its field without a
    // NUL.
    std::string name(pcb->name, strnlen(pcb->name, sizeof pcb->name));
    auto* signal = reinterpret_cast<SIGNAL*>(pcb);
    ose_free_buf(&signal, __FILE__, __LINE__);
    return name;
}

// A named trace's first object brings its name in the extra record.
std::string objectName(const TeObject* object, const void* extra) {
    if (object == nullptr) return TE_SERVICE_NO_OBJECT;
    // Without the flag or the extra record the object's own name is used. writeRecord() passes the
    // extra only for the first object, so a second one appears under its own name.
    if ((object->flags & TE_FLAG_NAMED) && extra != nullptr) {
        const auto* named = static_cast<const TeNamedExtra*>(extra);
        return std::string(named->name, strnlen(named->name, sizeof named->name));
    }
    return std::string(object->name, strnlen(object->name, sizeof object->name));
}

std::string boundedText(const char* text, size_t max) {
    if (text == nullptr) return {};
    return std::string(text, strnlen(text, max));
}

// "a/b/c.cpp" gives "c.cpp"; a path without a slash is kept whole, and a null pointer gives an
// empty string.
std::string basename(const char* file) {
    std::string path = boundedText(file, TE_SERVICE_FILE_MAX);
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string renderNamed(const char* word, const TeServiceRecord& record) {
    return std::string(word) + " " + record.first;
}

// For example, first "main", no second object, group 3, text "a", a newline and "b", and 16 bytes
// of data give "trace main 3 a b data=16".
std::string renderTrace(const char* word, const TeServiceRecord& record) {
    std::string line = std::string(word) + " " + record.first;
    if (!record.second.empty()) line += " " + record.second;
    line += ' ';
    line += std::to_string(record.group);
    if (!record.text.empty()) {
        // Works on a copy, so the record keeps its text while the log line stays on one line. The
        // cast matters where char is signed: bytes from 0x80 up would be negative there and be
        // blanked too.
        std::string text = record.text;
        for (char& c : text)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
        line += " " + text;
    }
    if (record.data_length > 0) line += " data=" + std::to_string(record.data_length);
    return line;
}

// The length is printed even when it is 0, whereas renderTrace() leaves a zero length out.
std::string renderData(const char* word, const TeServiceRecord& record) {
    return std::string(word) + " " + record.first + " " + std::to_string(record.data_length);
}

} // namespace
