// Trace-and-error client: the firmware's one way to write traces and error reports through the
// platform's trace-and-error service (BIOS module "traceAndErrorInit"). Every process and module
// uses it; the trace objects themselves belong to the service, except the default object.
#pragma once

#include "platform/ose/ose.h"

#include <cstddef>
#include <cstdint>

// A trace object, laid out as the service hands it out.
struct TeObject {
    uint32_t service0;    // 0x00303D39 in the default object
    uint32_t flags;       // TE_FLAG_NAMED: the record carries its object name
    uint32_t service8;    // 0
    uint32_t enabledMask; // bit g set: trace group g is written
    uint32_t statusMask;  // bit g set: group g was reported since the owner cleared the mask
    uint32_t service20;   // 0
    char name[128];       // "-" in the default object
};
static_assert(offsetof(TeObject, enabledMask) == 12);
static_assert(offsetof(TeObject, statusMask) == 16);
static_assert(offsetof(TeObject, name) == 24);

constexpr uint32_t TE_FLAG_NAMED = 0x200;

enum TeGroup : uint32_t {
    TE_GROUP_STATUS = 0,
    TE_GROUP_ERROR = 1,
    TE_GROUP_ENTER = 2,
    TE_GROUP_RETURN = 3,
    TE_GROUP_INFO = 4,
    TE_GROUP_MODULE_ENTRY = 6, // "ENTER <function>" / "RETURN" of the module files
    TE_GROUP_STATE_CHANGE = 14,
    TE_GROUP_REC_SIG = 17,
    TE_GROUP_SEND_SIG = 18,
    TE_GROUP_PARAM = 19,
};
// Bit of a process object's enabled mask that switches all module traces of that process.
constexpr uint32_t TE_PROC_MODULE_SWITCH = 21;

// The record handed to the service's function 5.
struct TeLogRecord {
    uint32_t group;
    const char* file;
    uint16_t line;
    const char* text;
    const void* data;
    uint16_t dataLength;
    TeObject* firstObject;
    TeObject* secondObject;
    const void* extra;
};
// Addresses travel in it: laid out natively, pointer-sized fields in the defined field order.
static_assert(offsetof(TeLogRecord, group) == 0);
static_assert(offsetof(TeLogRecord, file) == sizeof(void*));
static_assert(offsetof(TeLogRecord, line) == 2 * sizeof(void*));
static_assert(offsetof(TeLogRecord, text) == 3 * sizeof(void*));
static_assert(offsetof(TeLogRecord, data) == 4 * sizeof(void*));
static_assert(offsetof(TeLogRecord, dataLength) == 5 * sizeof(void*));
static_assert(offsetof(TeLogRecord, firstObject) == 6 * sizeof(void*));
static_assert(offsetof(TeLogRecord, secondObject) == 7 * sizeof(void*));
static_assert(offsetof(TeLogRecord, extra) == 8 * sizeof(void*));

// The extra record of the named traces: the object name from byte 8 on.
struct TeNamedExtra {
    uint32_t flags;  // TE_FLAG_NAMED
    uint32_t length; // characters of name
    char name[128];  // at most 127 characters and a NUL
};
static_assert(offsetof(TeNamedExtra, name) == 8);

// The record signal Te_buildRecord makes. Its payload holds, one after the other, the file name,
// the object name, the second object name and the text (each with its NUL) and then the data;
// a part that no longer fits in the 512 bytes is cut, one with no room left is absent (length 0).
constexpr SIGSELECT TE_RECORD_SIG = 0x303D6C;
constexpr uint32_t TE_RECORD_PAYLOAD_SIZE = 512;
struct TeRecordSignal {
    SIGSELECT sigNo;     // TE_RECORD_SIG
    uint16_t fileLength; // bytes in the payload, the NUL included
    uint16_t nameLength; // the same
    uint16_t secondLength;
    uint16_t textLength;
    uint16_t dataLength;    // bytes of data kept
    uint16_t payloadLength; // bytes of the payload in use
    uint8_t payload[TE_RECORD_PAYLOAD_SIZE];
};
static_assert(offsetof(TeRecordSignal, fileLength) == 4);
static_assert(offsetof(TeRecordSignal, nameLength) == 6);
static_assert(offsetof(TeRecordSignal, secondLength) == 8);
static_assert(offsetof(TeRecordSignal, textLength) == 10);
static_assert(offsetof(TeRecordSignal, dataLength) == 12);
static_assert(offsetof(TeRecordSignal, payloadLength) == 14);
static_assert(offsetof(TeRecordSignal, payload) == 16);
static_assert(sizeof(TeRecordSignal) == 16 + TE_RECORD_PAYLOAD_SIZE);

// Service functions reached through biosCall.
enum TeServiceFunction : uint32_t {
    TE_FN_UNREGISTER_OBJECT = 1,
    TE_FN_REGISTER_OBJECT = 2,
    TE_FN_REGISTER_PROCESS = 3,
    TE_FN_CREATE_OBJECT = 4,
    TE_FN_WRITE_RECORD = 5,
    TE_FN_DATA_TRACE = 8,
    TE_FN_LEND_BUFFER = 9,
    TE_FN_INIT = 10,
    TE_FN_FORMAT = 0x72957213,
};
constexpr uint32_t TE_FORMAT_BUFFER_SIZE = 512;
constexpr uint32_t TE_ERROR_BLOCK_SIZE = 256;

extern TeObject teDefaultObject;
// The calling process's trace object: a process variable, so each process sees its own.
extern TeObject* teProcObject;

// Module trace handles, filled by registration; all start at the default object.
extern TeObject* acp34olvanBhObj;     // "ACP34OLVAN_BH_OBJ"
extern TeObject* acp34olvanCmnObj;    // "ACP34OLVAN_CMN_OBJ"
extern TeObject* acp34olvanIxObj;     // "ACP34OLVAN_IX_OBJ"
extern TeObject* zorvEeciProxyIf;     // "ZORV_EECI_PROXY_IF"
extern TeObject* zorvEeciServerIf;    // "ZORV_EECI_SERVER_IF"
extern TeObject* iexsIxiIf;           // "IEXS_IXI_IF"
extern TeObject* quorlMsiIf;          // "QUORL_MSI_IF"
extern TeObject* quorlTemiIf;         // "QUORL_TEMI_IF"
extern TeObject* acp34apiRteUtilsObj; // never registered

// --- Client operations ---------------------------------------------------------------------
void Te_init();
uint32_t Te_registerObject(const char* name, TeObject** handle);
uint32_t Te_registerProcess();
uint32_t Te_trace(uint32_t group, const char* file, int line, const char* text, TeObject* proc,
                  TeObject* module);
uint32_t Te_traceProc(uint32_t group, const char* file, int line, const char* text, TeObject* proc);
void Te_traceProcChecked(uint32_t group, const char* file, int line, const char* text);
void Te_unexpectedSignal(uint32_t group, const char* file, int line, SIGNAL* signal);
uint32_t Te_traceRecSig(const char* file, int line, SIGNAL* signal, const char* text,
                        TeObject* proc, TeObject* module);
uint32_t Te_traceRecSigProc(const char* file, int line, SIGNAL* signal, const char* text,
                            TeObject* object);
uint32_t Te_traceSendSig(const char* file, int line, SIGSELECT signo, PROCESS receiver,
                         const char* text, TeObject* proc, TeObject* module);
const char* Te_format(const char* format, ...) __attribute__((format(__printf__, 1, 2)));
const char* Te_vformat(const char* format, va_list args);

// Further operations without a caller in this firmware.
uint32_t Te_unregisterObject(TeObject** handle);
uint32_t Te_registerProcessPerCpu();
void Te_initPerCpu();
uint32_t Te_runWithObject(void (*function)(), TeObject** object);
uint32_t Te_runWithObjectPerCpu(void (*function)());
void Te_traceProcessPerCpu(uint32_t group, const char* file, int line, const char* text);
void Te_unexpectedSignalPerCpu(uint32_t group, const char* file, int line, SIGNAL* signal);
uint32_t Te_traceBus(TeObject* object, uint32_t group, const char* file, int line, const char* text,
                     const void* data, uint16_t length);
uint32_t Te_traceBus2(TeObject* proc, TeObject* module, uint32_t group, const char* file, int line,
                      const char* text, const void* data, uint16_t length);
uint32_t Te_traceSendSigProc(const char* file, int line, SIGSELECT signo, PROCESS receiver,
                             const char* text, TeObject* object);
uint32_t Te_traceNamed(const char* objectName, uint32_t group, const char* file, int line,
                       const char* text, const void* data, uint16_t length);
uint32_t Te_traceNamed2(const char* objectName, const char* secondName, uint32_t group,
                        const char* file, int line, const char* text, const void* data,
                        uint16_t length);
SIGNAL* Te_buildRecord(const char* file, const char* objectName, const char* secondName,
                       const char* text, const void* data, uint16_t length);
PROCESS Te_huntGlobal();
uint32_t Te_traceObjAlt(uint32_t group, const char* file, int line, const char* text,
                        TeObject* proc);
uint32_t Te_traceAlt(uint32_t group, const char* file, int line, const char* text, TeObject* proc,
                     TeObject* module);
uint32_t Te_nop();
uint32_t Te_true();

// --- Gating rules --------------------------------------------------------------------------
// Rule 1: module traces of the board-handler, common-module and IX files.
inline bool Te_moduleOn(const TeObject* module, uint32_t group) {
    return ((module->enabledMask >> group) & 1u) &&
           ((teProcObject->enabledMask >> TE_PROC_MODULE_SWITCH) & 1u);
}
// Rule 2: process traces.
inline bool Te_procOn(uint32_t group) {
    return (teProcObject->enabledMask >> group) & 1u;
}
// Rule 3: entry and return traces of the interface proxies and the EECI server.
inline bool Te_proxyEntryOn(const TeObject* module, uint32_t group) {
    return Te_procOn(group) || ((module->enabledMask >> group) & 1u);
}
// Rule 3: every other group of the proxies.
inline bool Te_proxyOn(const TeObject* module, uint32_t group) {
    return (module->enabledMask >> group) & 1u;
}

// --- Error-text path -----------------------------------------------------------------------
// An error report: always to the RAM log as "acp34olvan: <function>(): <text>", and traced in
// the error group when the process object enables it.
void Te_errorReport(const char* file, int line, const char* function, const char* format, ...)
    __attribute__((format(__printf__, 4, 5)));
// A module message in the module's own group (5 to 14), written under gating rule 1.
void Te_moduleMessage(TeObject* module, uint32_t group, const char* file, int line,
                      const char* function, const char* format, ...)
    __attribute__((format(__printf__, 6, 7)));
// A formatted process trace (information and the like), written under gating rule 2.
void Te_procMessage(uint32_t group, const char* file, int line, const char* format, ...)
    __attribute__((format(__printf__, 4, 5)));

#define TE_ERROR(...) Te_errorReport(__FILE__, __LINE__, __func__, __VA_ARGS__)
#define TE_MODULE_MSG(module, group, ...)                                                          \
    Te_moduleMessage((module), (group), __FILE__, __LINE__, __func__, __VA_ARGS__)
#define TE_INFO(...) Te_procMessage(TE_GROUP_INFO, __FILE__, __LINE__, __VA_ARGS__)

// "ENTER <function>" and "RETURN" in group 6 of a module object (board-handler, common, IX).
#define TE_MODULE_ENTER(module)                                                                    \
    do {                                                                                           \
        if (Te_moduleOn((module), TE_GROUP_MODULE_ENTRY))                                          \
            Te_trace(TE_GROUP_MODULE_ENTRY, __FILE__, __LINE__, Te_format("ENTER %s", __func__),   \
                     teProcObject, (module));                                                      \
    } while (0)
#define TE_MODULE_RETURN(module)                                                                   \
    do {                                                                                           \
        if (Te_moduleOn((module), TE_GROUP_MODULE_ENTRY))                                          \
            Te_trace(TE_GROUP_MODULE_ENTRY, __FILE__, __LINE__, "RETURN", teProcObject, (module)); \
    } while (0)
// ENTER now and RETURN when the scope ends, for functions with several ways out.
class TeModuleScope {
  public:
    TeModuleScope(TeObject* module, const char* function, const char* file, int line)
        : module_(module), file_(file) {
        if (Te_moduleOn(module_, TE_GROUP_MODULE_ENTRY))
            Te_trace(TE_GROUP_MODULE_ENTRY, file, line, Te_format("ENTER %s", function),
                     teProcObject, module_);
    }
    ~TeModuleScope() {
        if (Te_moduleOn(module_, TE_GROUP_MODULE_ENTRY))
            Te_trace(TE_GROUP_MODULE_ENTRY, file_, 0, "RETURN", teProcObject, module_);
    }
    TeModuleScope(const TeModuleScope&) = delete;
    TeModuleScope& operator=(const TeModuleScope&) = delete;

  private:
    TeObject* module_;
    const char* file_;
};
#define TE_MODULE_SCOPE(module) TeModuleScope teModuleScope_((module), __func__, __FILE__, __LINE__)

// The function's name in group 2 and no text in group 3 (main-process and command files).
#define TE_PROC_ENTER()                                                                            \
    do {                                                                                           \
        if (Te_procOn(TE_GROUP_ENTER))                                                             \
            Te_traceProc(TE_GROUP_ENTER, __FILE__, __LINE__, __func__, teProcObject);              \
    } while (0)
#define TE_PROC_RETURN()                                                                           \
    do {                                                                                           \
        if (Te_procOn(TE_GROUP_RETURN))                                                            \
            Te_traceProc(TE_GROUP_RETURN, __FILE__, __LINE__, nullptr, teProcObject);              \
    } while (0)
// The same for the proxies and the EECI server (rule 3).
#define TE_PROXY_ENTER(module)                                                                     \
    do {                                                                                           \
        if (Te_proxyEntryOn((module), TE_GROUP_ENTER))                                             \
            Te_trace(TE_GROUP_ENTER, __FILE__, __LINE__, __func__, teProcObject, (module));        \
    } while (0)
#define TE_PROXY_RETURN(module)                                                                    \
    do {                                                                                           \
        if (Te_proxyEntryOn((module), TE_GROUP_RETURN))                                            \
            Te_trace(TE_GROUP_RETURN, __FILE__, __LINE__, nullptr, teProcObject, (module));        \
    } while (0)
