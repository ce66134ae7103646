// Process-variable client: each operation sends its request to Qz_procVar_proc and waits, without
// a time limit, for the matching reply. Runs in the calling process (every process that
// registers its trace object); owns the server's pid, found by the first operation.
#include "frame/qz_procvar.h"
#include "frame/te_handlers.h"
#include "platform/ose/ose.h"

// --- Module state --------------------------------------------------------------------------
// 0 until the first operation; shared by every process, the last hunt's pid stays.
static PROCESS qzProcVarServerPid = 0;

static SIGNAL* exchange(SIGNAL* request, SIGSELECT replyNo, OSBUFSIZE replySize);

// --- Functions others call -----------------------------------------------------------------
uint32_t Qz_procVar_set(PROCESS pid, OSADDRESS* variable, uint32_t flag) {
    if (variable == nullptr) {
        TE_ERROR("no variable to register for pid 0x%x", pid);
        return QZ_PROCVAR_BAD_ARGUMENT;
    }
    SIGNAL* request;
    if (flag == QZ_PROCVAR_FLAG_CPU) {
        request = alloc(sizeof(QzProcVarSetCpuReq), QZ_PROCVAR_SET_CPU_REQ);
        auto* req = reinterpret_cast<QzProcVarSetCpuReq*>(request);
        req->flag = QZ_PROCVAR_FLAG_CPU;
        req->pid = pid;
        req->variable = variable;
        req->value = *variable;
        req->flagAgain = QZ_PROCVAR_FLAG_CPU;
    } else {
        request = alloc(sizeof(QzProcVarSetReq), QZ_PROCVAR_SET_REQ);
        auto* req = reinterpret_cast<QzProcVarSetReq*>(request);
        req->pid = pid;
        req->variable = variable;
        req->value = *variable;
    }
    SIGNAL* reply = exchange(request, QZ_PROCVAR_SET_REPLY, sizeof(QzProcVarSetReply));
    if (reply == nullptr) return QZ_PROCVAR_BAD_REPLY;
    uint32_t result = reinterpret_cast<QzProcVarSetReply*>(reply)->result;
    free_buf(&reply);
    return result;
}

PROCESS Qz_procVar_huntServer() {
    static const SIGSELECT huntSel[] = {1, QZ_PROCVAR_HUNT_SIG};
    SIGNAL* huntSig = alloc(sizeof(QzProcVarHuntSig), QZ_PROCVAR_HUNT_SIG);
    hunt(QZ_PROCVAR_SERVER_NAME, 0, nullptr, &huntSig);
    SIGNAL* found = receive(huntSel);
    PROCESS pid = sender(&found);
    free_buf(&found);
    return pid;
}

uint32_t Qz_procVar_get(uint32_t key, uint32_t* value) {
    if (value == nullptr) {
        TE_ERROR("no place for the value of key 0x%x", key);
        return QZ_PROCVAR_BAD_ARGUMENT;
    }
    SIGNAL* request = alloc(sizeof(QzProcVarGetReq), QZ_PROCVAR_GET_REQ);
    reinterpret_cast<QzProcVarGetReq*>(request)->key = key;
    SIGNAL* reply = exchange(request, QZ_PROCVAR_GET_REPLY, sizeof(QzProcVarGetReply));
    if (reply == nullptr) return QZ_PROCVAR_BAD_REPLY;
    const auto* rep = reinterpret_cast<QzProcVarGetReply*>(reply);
    uint32_t result = rep->result;
    *value = rep->value;
    free_buf(&reply);
    return result;
}

uint32_t Qz_procVar_op3(uint32_t first, uint32_t second) {
    SIGNAL* request = alloc(sizeof(QzProcVarOp3Req), QZ_PROCVAR_OP3_REQ);
    auto* req = reinterpret_cast<QzProcVarOp3Req*>(request);
    req->first = first;
    req->second = second;
    SIGNAL* reply = exchange(request, QZ_PROCVAR_OP3_REPLY, sizeof(QzProcVarOp3Reply));
    if (reply == nullptr) return QZ_PROCVAR_BAD_REPLY;
    uint32_t result = reinterpret_cast<QzProcVarOp3Reply*>(reply)->result;
    free_buf(&reply);
    return result;
}

// --- Internal helpers ----------------------------------------------------------------------
// Sends the request to the server (hunting it first when its pid is not known yet) and waits for
// exactly the reply number. A reply shorter than its layout is reported, freed and gives NULL.
static SIGNAL* exchange(SIGNAL* request, SIGSELECT replyNo, OSBUFSIZE replySize) {
    if (qzProcVarServerPid == 0) qzProcVarServerPid = Qz_procVar_huntServer();
    SIGSELECT requestNo = request->sig_no;
    send(&request, qzProcVarServerPid);
    const SIGSELECT replySel[] = {1, replyNo};
    SIGNAL* reply = receive(replySel);
    OSBUFSIZE size = sigsize(&reply);
    if (size < replySize) {
        TE_ERROR("reply 0x%x to request 0x%x has %u bytes, expected %u", replyNo, requestNo, size,
                 replySize);
        free_buf(&reply);
        return nullptr;
    }
    return reply;
}
