// Interface registry (Qz_IfSupport_proc), a static process of the load module. It keeps one entry
// per interface name in a list in order of first registration, attaches to each serving process
// and marks its entries down when it ends. Only this process reads and writes the list; the
// registering processes get the entries' addresses. Owns the list head.
#include "frame/ifsupport.h"

#include "frame/te_handlers.h"
#include "platform/ose/ose.h"

namespace {

// --- Module state --------------------------------------------------------------------------
IfSupportEntry* firstEntry = nullptr;

void handleRegisterReq(SIGNAL** sig);
void handleServerDown(SIGNAL** sig);
IfSupportEntry* findEntry(const char* name, size_t length);
IfSupportEntry* appendEntry(const char* name, size_t length);

} // namespace

// --- Functions others call -----------------------------------------------------------------
void Qz_IfSupport_proc() {
    static const SIGSELECT anySig[] = {0};
    for (;;) {
        SIGNAL* sig = receive(anySig);
        if (sig->sig_no == QZ_IFSUPPORT_REGISTER_REQ)
            handleRegisterReq(&sig);
        else if (sig->sig_no == QZ_IFSUPPORT_SERVER_DOWN)
            handleServerDown(&sig);
        if (sig != nullptr) free_buf(&sig);
    }
}

const IfSupportEntry* Qz_IfSupport_first() {
    return firstEntry;
}

// --- Internal helpers ----------------------------------------------------------------------
namespace {

void handleRegisterReq(SIGNAL** sig) {
    OSBUFSIZE size = sigsize(sig);
    if (size <= QZ_IFSUPPORT_NAME_OFFSET) {
        TE_ERROR("QZ_IFSUPPORT_REGISTER_REQ of %u bytes from 0x%x holds no name, dropped", size,
                 sender(sig));
        return;
    }
    auto* req = reinterpret_cast<QzIfSupportRegisterReq*>(*sig);
    req->status = 0;
    // The name ends at its NUL or at the end of the signal, whichever comes first.
    size_t length = strnlen(req->name, size - QZ_IFSUPPORT_NAME_OFFSET);
    IfSupportEntry* entry = findEntry(req->name, length);
    if (entry == nullptr) entry = appendEntry(req->name, length);
    if (entry == nullptr) {
        TE_ERROR("No memory for the entry of interface %.*s, registration dropped",
                 static_cast<int>(length), req->name);
        return;
    }
    // A new server is supervised too, so the end of the one that last registered takes the
    // entry down; an earlier server's end then finds no entry of its own.
    bool newServer = entry->state == IF_SUPPORT_STATE_DOWN || entry->pid != req->pid;
    entry->pid = req->pid;
    if (newServer) {
        SIGNAL* down = alloc(sizeof(SIGSELECT), QZ_IFSUPPORT_SERVER_DOWN);
        attach(&down, entry->pid);
        entry->state = IF_SUPPORT_STATE_UP;
    }
    req->entry = entry;
    send(sig, sender(sig));
}

// Every entry that the ended process served goes down.
void handleServerDown(SIGNAL** sig) {
    PROCESS ended = sender(sig);
    for (IfSupportEntry* entry = firstEntry; entry != nullptr; entry = entry->next)
        if (entry->pid == ended) entry->state = IF_SUPPORT_STATE_DOWN;
}

IfSupportEntry* findEntry(const char* name, size_t length) {
    for (IfSupportEntry* entry = firstEntry; entry != nullptr; entry = entry->next) {
        const char* known = ifSupportEntryName(entry);
        if (std::strlen(known) == length && std::memcmp(known, name, length) == 0) return entry;
    }
    return nullptr;
}

IfSupportEntry* appendEntry(const char* name, size_t length) {
    auto size = static_cast<OSBUFSIZE>(sizeof(IfSupportEntry) + length + 1);
    auto* entry = reinterpret_cast<IfSupportEntry*>(alloc(size, 0));
    if (entry == nullptr) return nullptr;
    entry->state = IF_SUPPORT_STATE_DOWN;
    entry->pad = 0;
    entry->pid = 0;
    entry->next = nullptr;
    std::memcpy(ifSupportEntryName(entry), name, length);
    ifSupportEntryName(entry)[length] = '\0';
    IfSupportEntry** tail = &firstEntry;
    while (*tail != nullptr)
        tail = &(*tail)->next;
    *tail = entry;
    return entry;
}

} // namespace
