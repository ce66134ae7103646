// Process-variable server stand-in. Qz_procVar_proc waits for any signal and looks its number
// up in a table of the requests it serves; each row gives the request's size, the reply's number
// and size, and the function that answers. SET and SET_CPU bind the word to the given pid through
// the kernel (ose::procvar_register, which keeps one value per process and switches it with the
// process) and reply the kernel's result; GET replies the value the board set for the key; OP3
// replies 0. A request shorter than its layout gets QZ_PROCVAR_BAD_REQUEST; a signal that is no
// request is written to the console and freed. Every request is recorded.
//
// The kernel reads and writes a registered word at every switch, so SET and SET_CPU take only a
// whole, aligned word inside the writable data of the load module (its writable load segments
// less the part made read-only after relocation), found from the program headers of the loaded
// object. A forged address is refused with QZ_PROCVAR_BAD_ADDRESS and a console line.
#include "platform/node/procvar_server.h"
#include "platform/node/node_server.h"
#include "platform/ose/ose_sim.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <link.h>
#include <map>

namespace {

constexpr OSPRIORITY PROCVAR_SERVER_PRIORITY = 5;

struct RequestRow {
    SIGSELECT sigNo; // the request
    OSBUFSIZE requestSize;
    SIGSELECT reply;
    OSBUFSIZE replySize;
    // Fills the reply's fields after the signal number and the record.
    void (*answer)(const SIGNAL* request, SIGNAL* reply, ProcVarRecord& record);
};

void answerSet(const SIGNAL* request, SIGNAL* reply, ProcVarRecord& record);
void answerSetCpu(const SIGNAL* request, SIGNAL* reply, ProcVarRecord& record);
void answerGet(const SIGNAL* request, SIGNAL* reply, ProcVarRecord& record);
void answerOp3(const SIGNAL* request, SIGNAL* reply, ProcVarRecord& record);

// --- Static tables -------------------------------------------------------------------------
constexpr RequestRow requestRows[] = {
    {QZ_PROCVAR_SET_REQ, sizeof(QzProcVarSetReq), QZ_PROCVAR_SET_REPLY, sizeof(QzProcVarSetReply),
     answerSet},
    {QZ_PROCVAR_SET_CPU_REQ, sizeof(QzProcVarSetCpuReq), QZ_PROCVAR_SET_REPLY,
     sizeof(QzProcVarSetReply), answerSetCpu},
    {QZ_PROCVAR_GET_REQ, sizeof(QzProcVarGetReq), QZ_PROCVAR_GET_REPLY, sizeof(QzProcVarGetReply),
     answerGet},
    {QZ_PROCVAR_OP3_REQ, sizeof(QzProcVarOp3Req), QZ_PROCVAR_OP3_REPLY, sizeof(QzProcVarOp3Reply),
     answerOp3},
};
static_assert(std::size(requestRows) == 4);

// A range of writable data, [begin, end).
struct DataRange {
    uintptr_t begin;
    uintptr_t end;
};

// What a walk over the loaded objects looks for and finds.
struct ModuleSearch {
    uintptr_t address; // 0: the main program
    bool found;
    std::vector<DataRange> ranges;
};

// --- Module state --------------------------------------------------------------------------
uint32_t failNextResult = 0;
// The writable data of the load module; empty until the first request or allow call.
std::vector<DataRange> allowed;
bool allowedKnown = false;
std::map<uint32_t, uint32_t> getValues;
NodeLog<ProcVarRecord> records;

void serve(SIGNAL*& sig);
template <typename Req> void answerBind(const Req& req, ProcVarRecord& record);
uint32_t bind(PROCESS pid, OSADDRESS* variable, OSADDRESS value);
bool addressAllowed(const OSADDRESS* variable);
int searchObject(dl_phdr_info* info, size_t, void* data);
std::vector<DataRange> writableData(const dl_phdr_info& info);

} // namespace

// --- Functions others call -----------------------------------------------------------------
void procvar_server_install() {
    node_server_spawn(QZ_PROCVAR_SERVER_NAME, PROCVAR_SERVER_PRIORITY, serve);
}

bool procvar_server_allow_module(const void* address) {
    ModuleSearch search{reinterpret_cast<uintptr_t>(address), false, {}};
    dl_iterate_phdr(searchObject, &search);
    if (!search.found) return false;
    allowed = std::move(search.ranges);
    allowedKnown = true;
    return true;
}

void procvar_server_forget_module() {
    allowed.clear();
    allowedKnown = true; // not the main program's data either: nothing is allowed
}

void procvar_server_fail_next(uint32_t result) {
    failNextResult = result;
}

void procvar_server_set_value(uint32_t key, uint32_t value) {
    getValues[key] = value;
}

std::vector<ProcVarRecord> procvar_server_records() {
    return records.copy();
}

// --- Internal helpers ----------------------------------------------------------------------
namespace {

void serve(SIGNAL*& sig) {
    ProcVarRecord record{};
    record.sigNo = sig->sig_no;
    record.sender = ose_sender(&sig, __FILE__, __LINE__);
    const RequestRow* row = node_server_row(requestRows, sig->sig_no);
    if (row == nullptr) {
        node_server_say_unexpected(QZ_PROCVAR_SERVER_NAME, sig->sig_no, record.sender);
        record.result = QZ_PROCVAR_BAD_REQUEST;
        records.push_back(record);
        return;
    }
    SIGNAL* reply = ose_alloc(row->replySize, row->reply, __FILE__, __LINE__);
    std::memset(reinterpret_cast<char*>(reply) + sizeof(SIGSELECT), 0,
                row->replySize - sizeof(SIGSELECT));
    if (ose_sigsize(&sig, __FILE__, __LINE__) < row->requestSize)
        record.result = QZ_PROCVAR_BAD_REQUEST;
    else
        row->answer(sig, reply, record);
    // Every reply carries its result at offset 4.
    reinterpret_cast<QzProcVarSetReply*>(reply)->result = record.result;
    records.push_back(record);
    ose_free_buf(&sig, __FILE__, __LINE__);
    ose_send(&reply, record.sender, __FILE__, __LINE__);
}

void answerSet(const SIGNAL* request, SIGNAL*, ProcVarRecord& record) {
    answerBind(*reinterpret_cast<const QzProcVarSetReq*>(request), record);
}

void answerSetCpu(const SIGNAL* request, SIGNAL*, ProcVarRecord& record) {
    answerBind(*reinterpret_cast<const QzProcVarSetCpuReq*>(request), record);
}

void answerGet(const SIGNAL* request, SIGNAL* reply, ProcVarRecord& record) {
    record.key = reinterpret_cast<const QzProcVarGetReq*>(request)->key;
    auto it = getValues.find(record.key);
    uint32_t value = it == getValues.end() ? 0 : it->second;
    record.value = value;
    record.result = QZ_PROCVAR_OK;
    reinterpret_cast<QzProcVarGetReply*>(reply)->value = value;
}

void answerOp3(const SIGNAL* request, SIGNAL*, ProcVarRecord& record) {
    record.key = reinterpret_cast<const QzProcVarOp3Req*>(request)->first;
    record.result = QZ_PROCVAR_OK;
}

// SET and SET_CPU differ only in their layout: both bind the word to the pid.
template <typename Req> void answerBind(const Req& req, ProcVarRecord& record) {
    record.pid = req.pid;
    record.variable = req.variable;
    record.value = req.value;
    record.result = bind(req.pid, req.variable, req.value);
}

// A scripted failure answers one registration instead of the kernel.
uint32_t bind(PROCESS pid, OSADDRESS* variable, OSADDRESS value) {
    if (!addressAllowed(variable)) {
        char line[160];
        std::snprintf(line, sizeof line,
                      "%s: variable address %p for pid 0x%08X is not the load module's, refused\n",
                      QZ_PROCVAR_SERVER_NAME, static_cast<const void*>(variable), pid);
        ose::console_write(line);
        return QZ_PROCVAR_BAD_ADDRESS;
    }
    if (failNextResult != 0) {
        uint32_t result = failNextResult;
        failNextResult = 0;
        return result;
    }
    return ose::procvar_register(pid, variable, value);
}

bool addressAllowed(const OSADDRESS* variable) {
    if (!allowedKnown) {
        ModuleSearch search{0, false, {}};
        dl_iterate_phdr(searchObject, &search);
        allowed = std::move(search.ranges);
        allowedKnown = true;
    }
    auto begin = reinterpret_cast<uintptr_t>(variable);
    if (begin % alignof(OSADDRESS) != 0) return false;
    for (const DataRange& r : allowed)
        if (begin >= r.begin && begin < r.end && r.end - begin >= sizeof(OSADDRESS)) return true;
    return false;
}

// Stops the walk at the object that holds the address (the first object, the main program, for
// address 0) and keeps its writable data.
int searchObject(dl_phdr_info* info, size_t, void* data) {
    auto* search = static_cast<ModuleSearch*>(data);
    bool holds = search->address == 0;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum && !holds; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        uintptr_t begin = info->dlpi_addr + ph.p_vaddr;
        holds = ph.p_type == PT_LOAD && search->address >= begin &&
                search->address < begin + ph.p_memsz;
    }
    if (!holds) return 0;
    search->found = true;
    search->ranges = writableData(*info);
    return 1;
}

// The writable load segments, less the part that is read-only after relocation.
std::vector<DataRange> writableData(const dl_phdr_info& info) {
    DataRange relro{0, 0};
    for (ElfW(Half) i = 0; i < info.dlpi_phnum; ++i)
        if (info.dlpi_phdr[i].p_type == PT_GNU_RELRO) {
            relro.begin = info.dlpi_addr + info.dlpi_phdr[i].p_vaddr;
            relro.end = relro.begin + info.dlpi_phdr[i].p_memsz;
        }
    std::vector<DataRange> ranges;
    for (ElfW(Half) i = 0; i < info.dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info.dlpi_phdr[i];
        if (ph.p_type != PT_LOAD || (ph.p_flags & PF_W) == 0) continue;
        DataRange segment{info.dlpi_addr + ph.p_vaddr, info.dlpi_addr + ph.p_vaddr + ph.p_memsz};
        if (relro.begin > segment.begin)
            ranges.push_back({segment.begin, std::min(segment.end, relro.begin)});
        if (relro.end < segment.end)
            ranges.push_back({std::max(segment.begin, relro.end), segment.end});
    }
    return ranges;
}

} // namespace
