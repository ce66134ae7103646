// Trace-and-error client: trace records, texts and error reports of every process, written
// through the BIOS module "traceAndErrorInit". Runs in the calling process; owns the default
// trace object, the module trace handles, the service handle and the per-CPU object table.
#include "frame/te_handlers.h"
#include "frame/qz_procvar.h"
#include "platform/ose/ose.h"

// --- Constants and structures --------------------------------------------------------------

constexpr const char* TE_SERVICE_NAME = "traceAndErrorInit";
// Te_vformat returns this when the service is not open or gives no buffer, so its callers get a
// text to print and not NULL. It is constant text, so a formatted result must not be written to.
constexpr const char* TE_NO_SERVICE_TEXT = "Can not handle STR format. Wrong version of OLVAN";
constexpr const char* TE_GLOBAL_PROCESS = "Sys_OMKRV_teGlobal";
constexpr const char* TE_UNKNOWN_PROCESS = "an unknown process";

// Groups whose named and bus traces go to the data trace (function 8) first.
constexpr uint32_t TE_GROUP_DATA_FIRST = 15;
// The last group counts too, so traceNamed tries the data trace for 15 and 16 and goes straight to
// a log record for 14 or 17. traceData does not look at these limits and tries function 8 for
// every group.
constexpr uint32_t TE_GROUP_DATA_LAST = 16;

constexpr uint32_t TE_CPU_COUNT = 32;
// makePrefix cuts a longer prefix at 127 characters, and the closing "(): " is then the first part
// to go.
constexpr size_t TE_PREFIX_SIZE = 128; // "<function>(): "
constexpr uint32_t TE_RESULT_FAILED = 1;

// One entry of the per-CPU table: the CPU's trace object and the groups reported on it.
struct TeCpuEntry {
    TeObject* object;
    // The per-CPU operations collect their status bits here, while the per-process ones use the
    // statusMask inside the object itself.
    uint32_t statusMask;
};

// A caller's text copied into a buffer of the client's own.
struct TeTextCopy {
    // Whoever receives the copy frees this block after the last use of text. It is NULL when no
    // buffer was given, and text is then a constant empty string that needs no freeing.
    SIGNAL* block;
    const char* text;
};

// --- Module state --------------------------------------------------------------------------

TeObject teDefaultObject = {0x00303D39, 0, 0, 0x00300013, 0, 0, "-"};
// Registration hands over the address of this pointer, cast to OSADDRESS*, so it must stay a
// static, pointer-sized variable. runAs replaces its value for the length of one call.
TeObject* teProcObject = &teDefaultObject;

// The module handles start at the default object, so a trace made before Te_registerObject still
// finds an object to read. Te_unregisterObject puts a handle back to the same state.
TeObject* acp34olvanBhObj = &teDefaultObject;
TeObject* acp34olvanCmnObj = &teDefaultObject;
TeObject* acp34olvanIxObj = &teDefaultObject;
TeObject* zorvEeciProxyIf = &teDefaultObject;
TeObject* zorvEeciServerIf = &teDefaultObject;
TeObject* iexsIxiIf = &teDefaultObject;
TeObject* quorlMsiIf = &teDefaultObject;
TeObject* quorlTemiIf = &teDefaultObject;
TeObject* acp34apiRteUtilsObj = &teDefaultObject;

// 0 means not opened: Te_init then opens the service, and Te_vformat answers with its fixed text
// without calling it.
static OSADDRESS teServiceHandle = 0;
static uint32_t teInitRecord = 0; // filled by the service at initialisation
static uint32_t teInitFlag = 1;

// A plain table{} would hold null objects, so the loop gives each entry the default one. As the
// function is constexpr, the table is filled before any code of the program runs.
static constexpr std::array<TeCpuEntry, TE_CPU_COUNT> teCpuTableInit() {
    std::array<TeCpuEntry, TE_CPU_COUNT> table{};
    for (TeCpuEntry& entry : table)
        entry = {&teDefaultObject, 0};
    return table;
}
static std::array<TeCpuEntry, TE_CPU_COUNT> teCpuTable = teCpuTableInit();

static OSADDRESS teCall(TeServiceFunction function, OSADDRESS a1 = 0, OSADDRESS a2 = 0,
                        OSADDRESS a3 = 0, OSADDRESS a4 = 0, OSADDRESS a5 = 0);
static uint32_t writeRecord(uint32_t group, const char* file, int line, const char* text,
                            const void* data, uint16_t length, TeObject* first, TeObject* second,
                            const void* extra);
static void traceChecked(TeObject* object, uint32_t* status, uint32_t group, const char* file,
                         int line, const char* text);
static void reportUnexpected(TeObject* object, uint32_t* status, uint32_t group, const char* file,
                             int line, SIGNAL* signal);
static uint32_t traceSignal(uint32_t group, const char* file, int line, const char* format,
                            SIGSELECT signo, PROCESS other, const char* text, TeObject* proc,
                            TeObject* module);
static uint32_t traceData(TeObject* proc, TeObject* module, uint32_t group, const char* file,
                          int line, const char* text, const void* data, uint16_t length);
static uint32_t traceNamed(const char* objectName, const char* secondName, uint32_t group,
                           const char* file, int line, const char* text, const void* data,
                           uint16_t length);
static uint32_t createIfMissing(TeObject** object);
static uint32_t runAs(void (*function)(), TeObject* object, uint32_t* status);
static char* formatBlock(const char* format, va_list args);
static void makePrefix(std::span<char> prefix, const char* function);
static TeTextCopy copyCallerText(const char* text);
static size_t copyBounded(std::span<char> to, const char* from);
static TeCpuEntry& currentCpuEntry();
static uint32_t groupBit(uint32_t group);
// The service interface takes integers, so pointers of all kinds pass through here. Where the
// argument is the address of a variable, the service can write its answer into that variable, as
// Te_vformat and createIfMissing rely on.
template <typename T> static OSADDRESS addressOf(T* pointer) {
    return reinterpret_cast<OSADDRESS>(pointer);
}

// --- Client operations ---------------------------------------------------------------------

void Te_init() {
    // Repeated calls cost nothing once the handle is set. If biosOpen gives 0, the handle stays 0
    // and the next call tries again.
    if (teServiceHandle != 0) return;
    // The handle must be stored before the next line, because teCall reads it from the module
    // state.
    teServiceHandle = biosOpen(TE_SERVICE_NAME);
    teCall(TE_FN_INIT, addressOf(&teInitRecord), addressOf(&teInitFlag));
}

// Opens the service itself, so modules may register in any order without a separate Te_init. The
// handle goes by address and the name by pointer.
uint32_t Te_registerObject(const char* name, TeObject** handle) {
    Te_init();
    return static_cast<uint32_t>(teCall(TE_FN_REGISTER_OBJECT, addressOf(handle), addressOf(name)));
}

// Binds teProcObject to the calling process first and tells the service second; a failed binding
// ends the registration. It waits for the process-variable server's reply and does not open the
// service, so Te_init or Te_registerObject has to come before it.
uint32_t Te_registerProcess() {
    uint32_t result =
        Qz_procVar_set(current_process(), reinterpret_cast<OSADDRESS*>(&teProcObject), 0);
    // A nonzero result may thus come from the process-variable exchange or from the service, and
    // the number alone does not tell which.
    if (result != 0) return result;
    return static_cast<uint32_t>(teCall(TE_FN_REGISTER_PROCESS, addressOf(&teProcObject)));
}

// The result is 1 whatever the service answers, so it says nothing about whether the record was
// stored. No group mask is tested here; callers that want filtering test it first.
uint32_t Te_trace(uint32_t group, const char* file, int line, const char* text, TeObject* proc,
                  TeObject* module) {
    return writeRecord(group, file, line, text, nullptr, 0, proc, module, nullptr);
}

uint32_t Te_traceProc(uint32_t group, const char* file, int line, const char* text,
                      TeObject* proc) {
    return writeRecord(group, file, line, text, nullptr, 0, proc, proc, nullptr);
}

// Notes the group in the object's statusMask even when the group is not enabled and nothing is
// traced.
void Te_traceProcChecked(uint32_t group, const char* file, int line, const char* text) {
    traceChecked(teProcObject, &teProcObject->statusMask, group, file, line, text);
}

void Te_unexpectedSignal(uint32_t group, const char* file, int line, SIGNAL* signal) {
    reportUnexpected(teProcObject, &teProcObject->statusMask, group, file, line, signal);
}

uint32_t Te_traceRecSig(const char* file, int line, SIGNAL* signal, const char* text,
                        TeObject* proc, TeObject* module) {
    // A missing signal is traced as number 0 from pid 0 rather than read.
    SIGSELECT signo = signal ? signal->sig_no : 0;
    // sender only reads the signal, so the caller still owns it afterwards and must free it.
    PROCESS from = signal ? sender(&signal) : 0;
    // The arguments must keep the order number, pid, text. Signal 0x10062 from pid 0x1000a with
    // the text "set" becomes "signo:10062 sender :1000a set".
    return traceSignal(TE_GROUP_REC_SIG, file, line, "signo:%x sender :%x %s", signo, from, text,
                       proc, module);
}

uint32_t Te_traceRecSigProc(const char* file, int line, SIGNAL* signal, const char* text,
                            TeObject* object) {
    return Te_traceRecSig(file, line, signal, text, object, object);
}

// Takes the number and the receiver rather than the signal, because send takes the buffer away
// from its sender. The trace can therefore be made before or after sending.
uint32_t Te_traceSendSig(const char* file, int line, SIGSELECT signo, PROCESS receiver,
                         const char* text, TeObject* proc, TeObject* module) {
    return traceSignal(TE_GROUP_SEND_SIG, file, line, "signo:%x receiver :%x %s", signo, receiver,
                       text, proc, module);
}

// The text normally lies in a buffer of the service, not of the caller. Use or copy it before the
// next formatting call, as formatBlock and copyCallerText do.
const char* Te_format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const char* text = Te_vformat(format, args);
    va_end(args);
    return text;
}

// The service lends a buffer (function 9) or, when it will not, formats itself (0x72957213).
const char* Te_vformat(const char* format, va_list args) {
    if (teServiceHandle == 0) return TE_NO_SERVICE_TEXT;
    if (format == nullptr) format = "";
    char* buffer = nullptr;
    va_list serviceArgs;
    // The service gets a copy because reading a va_list uses it up, and args is still needed for
    // vsnprintf or for the second attempt. The local copy also has a true va_list address, which a
    // parameter lacks on targets where va_list is an array type.
    va_copy(serviceArgs, args);
    OSADDRESS lent = teCall(TE_FN_LEND_BUFFER, addressOf(teProcObject), addressOf(&serviceArgs),
                            addressOf(format), addressOf(&buffer), teInitRecord);
    va_end(serviceArgs);
    // Both conditions count: the service must answer 0 and must also have filled in the pointer.
    if (lent == 0 && buffer != nullptr) {
        vsnprintf(buffer, TE_FORMAT_BUFFER_SIZE, format, args);
        return buffer;
    }
    // Cleared so that a pointer left by the refused loan is not taken for the result of the second
    // call, whose answer is judged by this pointer alone.
    buffer = nullptr;
    va_copy(serviceArgs, args);
    teCall(TE_FN_FORMAT, addressOf(teProcObject), addressOf(&serviceArgs), addressOf(format),
           addressOf(&buffer));
    va_end(serviceArgs);
    return buffer != nullptr ? buffer : TE_NO_SERVICE_TEXT;
}

// --- Further operations --------------------------------------------------------------------

uint32_t Te_unregisterObject(TeObject** handle) {
    if (handle == nullptr) return TE_RESULT_FAILED;
    // The object itself is passed here, not the address of the handle as at registration. The
    // handle goes back to the default object even when the service reports an error, so later
    // traces through it do not use the old object.
    OSADDRESS result = teCall(TE_FN_UNREGISTER_OBJECT, addressOf(*handle));
    *handle = &teDefaultObject;
    return static_cast<uint32_t>(result);
}

uint32_t Te_registerProcessPerCpu() {
    uint32_t result = Qz_procVar_set(current_process(), reinterpret_cast<OSADDRESS*>(&teProcObject),
                                     QZ_PROCVAR_FLAG_CPU);
    if (result != 0) return result;
    // The service receives the address of the table entry, not of teProcObject as in
    // Te_registerProcess, so what it stores there remains available to the other per-CPU
    // operations.
    TeCpuEntry& entry = currentCpuEntry();
    result = static_cast<uint32_t>(teCall(TE_FN_REGISTER_PROCESS, addressOf(&entry.object)));
    // The entry is read only after the service call, which may have changed it. The copy is made
    // whatever the result.
    teProcObject = entry.object;
    return result;
}

void Te_initPerCpu() {
    // Takes over the object the table holds now, which is the default one until something has
    // replaced it.
    teProcObject = currentCpuEntry().object;
    Te_init();
}

// Runs the function with *object as the process's trace object. A null *object is created first
// and stays in the caller's variable, so a later call reuses it. Once the function has run the
// result is 0, as the function has none of its own.
uint32_t Te_runWithObject(void (*function)(), TeObject** object) {
    if (function == nullptr || object == nullptr) return TE_RESULT_FAILED;
    uint32_t result = createIfMissing(object);
    if (result != 0) return result;
    return runAs(function, *object, &(*object)->statusMask);
}

uint32_t Te_runWithObjectPerCpu(void (*function)()) {
    if (function == nullptr) return TE_RESULT_FAILED;
    TeCpuEntry& entry = currentCpuEntry();
    uint32_t result = createIfMissing(&entry.object);
    if (result != 0) return result;
    // The entry's mask is cleared before the run, not the one in the object, which matches where
    // Te_traceProcessPerCpu records its groups.
    return runAs(function, entry.object, &entry.statusMask);
}

void Te_traceProcessPerCpu(uint32_t group, const char* file, int line, const char* text) {
    TeCpuEntry& entry = currentCpuEntry();
    traceChecked(entry.object, &entry.statusMask, group, file, line, text);
}

void Te_unexpectedSignalPerCpu(uint32_t group, const char* file, int line, SIGNAL* signal) {
    TeCpuEntry& entry = currentCpuEntry();
    reportUnexpected(entry.object, &entry.statusMask, group, file, line, signal);
}

uint32_t Te_traceBus(TeObject* object, uint32_t group, const char* file, int line, const char* text,
                     const void* data, uint16_t length) {
    return traceData(object, object, group, file, line, text, data, length);
}

uint32_t Te_traceBus2(TeObject* proc, TeObject* module, uint32_t group, const char* file, int line,
                      const char* text, const void* data, uint16_t length) {
    return traceData(proc, module, group, file, line, text, data, length);
}

uint32_t Te_traceSendSigProc(const char* file, int line, SIGSELECT signo, PROCESS receiver,
                             const char* text, TeObject* object) {
    return Te_traceSendSig(file, line, signo, receiver, text, object, object);
}

uint32_t Te_traceNamed(const char* objectName, uint32_t group, const char* file, int line,
                       const char* text, const void* data, uint16_t length) {
    return traceNamed(objectName, nullptr, group, file, line, text, data, length);
}

uint32_t Te_traceNamed2(const char* objectName, const char* secondName, uint32_t group,
                        const char* file, int line, const char* text, const void* data,
                        uint16_t length) {
    return traceNamed(objectName, secondName, group, file, line, text, data, length);
}

// Packs file, two names, text and data one after another into a signal that the caller then owns.
// Text lengths include the NUL: "a.cpp", "-", NULL and "hi" give 6, 2, 1 and 3, and with 4 data
// bytes payloadLength is 16.
SIGNAL* Te_buildRecord(const char* file, const char* objectName, const char* secondName,
                       const char* text, const void* data, uint16_t length) {
    SIGNAL* signal = alloc(sizeof(TeRecordSignal), TE_RECORD_SIG);
    auto* record = reinterpret_cast<TeRecordSignal*>(signal);
    std::span<char> room(reinterpret_cast<char*>(record->payload), TE_RECORD_PAYLOAD_SIZE);
    // Clears the whole payload, so bytes past payloadLength are zero and not whatever the buffer
    // held before.
    memset(record->payload, 0, TE_RECORD_PAYLOAD_SIZE);
    size_t used = 0;
    // Each text with its NUL; the object names at most 127 characters, as in an object.
    auto putText = [&](const char* from, size_t maxChars) -> uint16_t {
        size_t left = room.size() - used;
        // Once the payload is full, a text gets length 0 and not even a NUL, so a reader must go
        // by the lengths and not count terminators.
        if (left == 0) return 0;
        // The bound includes the NUL: with 10 bytes left at most 9 characters are kept, so used
        // can reach the payload size but not pass it.
        size_t kept = copyBounded(room.subspan(used, std::min(left, maxChars + 1)), from);
        used += kept + 1;
        return static_cast<uint16_t>(kept + 1);
    };
    record->fileLength = putText(file, TE_RECORD_PAYLOAD_SIZE);
    record->nameLength = putText(objectName, sizeof(TeObject::name) - 1);
    record->secondLength = putText(secondName, sizeof(TeObject::name) - 1);
    record->textLength = putText(text, TE_RECORD_PAYLOAD_SIZE);
    // Data comes last and gets only what the texts have left; the rest is cut off. Null data
    // counts as no bytes, whatever length says.
    size_t dataKept = data != nullptr ? std::min<size_t>(length, room.size() - used) : 0;
    if (dataKept > 0) memcpy(record->payload + used, data, dataKept);
    used += dataKept;
    record->dataLength = static_cast<uint16_t>(dataKept);
    record->payloadLength = static_cast<uint16_t>(used);
    return signal;
}

PROCESS Te_huntGlobal() {
    PROCESS pid = 0;
    // Without a hunt signal this does not wait, unlike Qz_procVar_huntServer. If the process does
    // not exist yet, pid keeps its 0.
    hunt(TE_GLOBAL_PROCESS, 0, &pid, nullptr);
    return pid;
}

uint32_t Te_traceObjAlt(uint32_t group, const char* file, int line, const char* text,
                        TeObject* proc) {
    return Te_traceProc(group, file, line, text, proc);
}

uint32_t Te_traceAlt(uint32_t group, const char* file, int line, const char* text, TeObject* proc,
                     TeObject* module) {
    return Te_trace(group, file, line, text, proc, module);
}

uint32_t Te_nop() {
    return 1;
}

uint32_t Te_true() {
    return 1;
}

// --- Error-text path -----------------------------------------------------------------------

void Te_errorReport(const char* file, int line, const char* function, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The text is moved out of the formatter's buffer into a heap block because Te_format below
    // formats again and may reuse that buffer.
    char* block = formatBlock(format, args);
    va_end(args);
    // With no heap block the report is dropped entirely, the RAM log line included.
    if (block == nullptr) return;
    char prefix[TE_PREFIX_SIZE];
    makePrefix(prefix, function);
    ramlog_printf("acp34olvan: %s%s", prefix, block);
    // Only the trace depends on the group; the RAM log line above is written in either case.
    // Prefix and block give at most 127 + 255 = 382 characters, which fits the formatter's 511.
    if (Te_procOn(TE_GROUP_ERROR))
        Te_traceProc(TE_GROUP_ERROR, file, line, Te_format("%s%s", prefix, block), teProcObject);
    free(block);
}

void Te_moduleMessage(TeObject* module, uint32_t group, const char* file, int line,
                      const char* function, const char* format, ...) {
    // Tested before any formatting, so a message for a disabled group costs no heap block. Unlike
    // an error report, it then leaves no line in the RAM log either.
    if (!Te_moduleOn(module, group)) return;
    va_list args;
    va_start(args, format);
    char* block = formatBlock(format, args);
    va_end(args);
    if (block == nullptr) return;
    char prefix[TE_PREFIX_SIZE];
    makePrefix(prefix, function);
    Te_trace(group, file, line, Te_format("%s%s", prefix, block), teProcObject, module);
    free(block);
}

// Formatted in the formatter's own 512-byte buffer (at most 511 characters); only error reports
// and module messages go through the 256-byte block.
void Te_procMessage(uint32_t group, const char* file, int line, const char* format, ...) {
    if (!Te_procOn(group)) return;
    va_list args;
    va_start(args, format);
    const char* text = Te_vformat(format, args);
    va_end(args);
    // The text can be used straight from the formatter's buffer, as nothing else is formatted
    // between the two calls.
    Te_traceProc(group, file, line, text, teProcObject);
}

// --- Internal helpers ----------------------------------------------------------------------

static OSADDRESS teCall(TeServiceFunction function, OSADDRESS a1, OSADDRESS a2, OSADDRESS a3,
                        OSADDRESS a4, OSADDRESS a5) {
    return biosCall(teServiceHandle, function, a1, a2, a3, a4, a5);
}

static uint32_t writeRecord(uint32_t group, const char* file, int line, const char* text,
                            const void* data, uint16_t length, TeObject* first, TeObject* second,
                            const void* extra) {
    // Clamping keeps an out-of-range line recognisable: 70000 is stored as 65535, where a bare
    // cast would give 4464, and a negative line becomes 0.
    TeLogRecord record = {group, file,   static_cast<uint16_t>(std::clamp(line, 0, UINT16_MAX)),
                          text,  data,   length,
                          first, second, extra};
    // The record lives in this stack frame and holds the caller's pointers uncopied, so its
    // address is good only until the call returns.
    teCall(TE_FN_WRITE_RECORD, addressOf(&record));
    return 1;
}

static void traceChecked(TeObject* object, uint32_t* status, uint32_t group, const char* file,
                         int line, const char* text) {
    *status |= groupBit(group);
    if (object->enabledMask & groupBit(group)) Te_traceProc(group, file, line, text, object);
}

static void reportUnexpected(TeObject* object, uint32_t* status, uint32_t group, const char* file,
                             int line, SIGNAL* signal) {
    *status |= groupBit(group);
    // Leaves before the process lookup and the formatting, with the status bit already set.
    if ((object->enabledMask & groupBit(group)) == 0) return;
    char name[sizeof(OS_PCB::name)];
    // This name stays in place when there is no signal or when get_pcb finds no process for the
    // sender.
    copyBounded(name, TE_UNKNOWN_PROCESS);
    OS_PCB* pcb = signal ? get_pcb(sender(&signal)) : nullptr;
    if (pcb != nullptr) {
        copyBounded(name, pcb->name);
        // get_pcb returns a signal buffer that the caller owns. The name has to be copied out
        // before it is freed.
        free_buf(reinterpret_cast<SIGNAL**>(&pcb));
    }
    // The number is printed in decimal here, not in hex as in the signal traces: 0x10062 appears
    // as 65634. A missing signal shows as 0, and a present one is not freed.
    Te_traceProc(group, file, line,
                 Te_format("Unexpected signal %d received from %s",
                           signal ? static_cast<int>(signal->sig_no) : 0, name),
                 object);
}

// The caller's text may itself come from Te_format, whose buffer the trace is formatted into,
// so it is copied first.
static uint32_t traceSignal(uint32_t group, const char* file, int line, const char* format,
                            SIGSELECT signo, PROCESS other, const char* text, TeObject* proc,
                            TeObject* module) {
    TeTextCopy copy = copyCallerText(text);
    Te_trace(group, file, line, Te_format(format, signo, other, copy.text), proc, module);
    // Freed only after Te_trace, since Te_format reads the copy while it builds the record's text.
    if (copy.block != nullptr) free_buf(&copy.block);
    return 1;
}

static uint32_t traceData(TeObject* proc, TeObject* module, uint32_t group, const char* file,
                          int line, const char* text, const void* data, uint16_t length) {
    // The data trace is asked first, with the module's object alone; 0 means it took the data. Any
    // other answer leads to an ordinary record carrying both objects.
    if (teCall(TE_FN_DATA_TRACE, addressOf(module), addressOf(data), length) != 0)
        writeRecord(group, file, line, text, data, length, proc, module, nullptr);
    return 1;
}

// The objects of a named trace live for the call only; the extra record carries the name.
static uint32_t traceNamed(const char* objectName, const char* secondName, uint32_t group,
                           const char* file, int line, const char* text, const void* data,
                           uint16_t length) {
    TeObject first = {};
    first.flags = TE_FLAG_NAMED;
    copyBounded(first.name, objectName);
    // Copying the first object brings over the flags; the name is overwritten next. With no second
    // name this object goes unused and the record names the first one twice.
    TeObject second = first;
    copyBounded(second.name, secondName);
    TeNamedExtra extra = {};
    extra.flags = TE_FLAG_NAMED;
    // This length leaves out the NUL, unlike the lengths in Te_buildRecord.
    extra.length = static_cast<uint32_t>(copyBounded(extra.name, objectName));
    if (group >= TE_GROUP_DATA_FIRST && group <= TE_GROUP_DATA_LAST &&
        teCall(TE_FN_DATA_TRACE, addressOf(&first), addressOf(data), length) == 0)
        return 1;
    return writeRecord(group, file, line, text, data, length, &first,
                       secondName != nullptr ? &second : &first, &extra);
}

static uint32_t createIfMissing(TeObject** object) {
    if (*object != nullptr) return 0;
    OSADDRESS result = teCall(TE_FN_CREATE_OBJECT, addressOf(object));
    // The pointer decides, not the service's answer. An object that exists counts as success even
    // with a nonzero answer; without one, an answer of 5 is returned as 5 and an answer of 0
    // becomes 1.
    if (*object != nullptr) return 0;
    return result != 0 ? static_cast<uint32_t>(result) : TE_RESULT_FAILED;
}

static uint32_t runAs(void (*function)(), TeObject* object, uint32_t* status) {
    // Kept on the stack, so nested runs each restore the object of the run around them. This needs
    // the function to return normally.
    TeObject* previous = teProcObject;
    teProcObject = object;
    *status = 0;
    function();
    teProcObject = previous;
    return 0;
}

// A 256-byte heap block holding the formatted text, at most 255 characters; NULL when the heap
// has no block.
static char* formatBlock(const char* format, va_list args) {
    char* block = static_cast<char*>(malloc(TE_ERROR_BLOCK_SIZE));
    if (block == nullptr) return nullptr;
    // Te_vformat uses args up, so the caller may do nothing more with its list than va_end. The
    // caller also frees the block.
    copyBounded(std::span<char>(block, TE_ERROR_BLOCK_SIZE), Te_vformat(format, args));
    return block;
}

static void makePrefix(std::span<char> prefix, const char* function) {
    // "Te_init" gives "Te_init(): ", and a null function name gives "(): ".
    snprintf(prefix.data(), prefix.size(), "%s(): ", function != nullptr ? function : "");
}

// A NULL text is copied as an empty one.
static TeTextCopy copyCallerText(const char* text) {
    size_t length = text != nullptr ? strnlen(text, TE_FORMAT_BUFFER_SIZE - 1) : 0;
    // A signal buffer serves as plain storage here. The text overwrites its signal number, so it
    // must only be freed, not sent.
    SIGNAL* block = alloc(static_cast<OSBUFSIZE>(length + 1), 0);
    if (block == nullptr) return {nullptr, ""};
    auto* copy = reinterpret_cast<char*>(block);
    if (length > 0) memcpy(copy, text, length);
    copy[length] = '\0';
    return {block, copy};
}

// Copies at most to.size() - 1 characters and the NUL; returns the characters copied.
static size_t copyBounded(std::span<char> to, const char* from) {
    // Without this test, size() - 1 below would wrap round to a huge length.
    if (to.empty()) return 0;
    // strnlen stops at the bound, so a longer source need not be terminated within it. Copying
    // "acp34" into 4 bytes stores "acp" and returns 3.
    size_t length = from != nullptr ? strnlen(from, to.size() - 1) : 0;
    if (length > 0) memcpy(to.data(), from, length);
    to[length] = '\0';
    return length;
}

// The board has one CPU.
static TeCpuEntry& currentCpuEntry() {
    // Returned by reference, so objects and status bits set through it stay in the table for the
    // next per-CPU call.
    return teCpuTable[0];
}

static uint32_t groupBit(uint32_t group) {
    // Shifting a 32-bit value by 32 or more is undefined, so such groups get no bit: they leave
    // the status unchanged and never pass a mask test made with this function. Group 15 gives
    // 0x8000.
    return group < 32 ? 1u << group : 0;
}
