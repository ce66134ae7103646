// Interface registry process Qz_IfSupport_proc: remembers, by interface name, which process
// serves an interface and whether that process is alive, and answers every registration with the
// address of the interface's entry. The signal and the entry hold addresses, so both are laid out
// natively; the registry and the processes that register share these definitions.
#pragma once

#include "platform/ose/ose.h"

#include <cstddef>
#include <cstdint>

constexpr SIGSELECT QZ_IFSUPPORT_REGISTER_REQ = 0x100C3;
constexpr SIGSELECT QZ_IFSUPPORT_SERVER_DOWN = 0x100C4;

constexpr uint16_t IF_SUPPORT_STATE_DOWN = 0; // new, or its server ended
constexpr uint16_t IF_SUPPORT_STATE_UP = 1;   // the server is registered and supervised

// One entry per interface name, never released; its NUL-terminated name follows the structure
// in the same block (ifSupportEntryName).
struct IfSupportEntry {
    uint16_t state;
    uint16_t pad;
    PROCESS pid; // the serving process of the last registration
    IfSupportEntry* next;
};
static_assert(offsetof(IfSupportEntry, state) == 0);
static_assert(offsetof(IfSupportEntry, pid) == 4);
static_assert(offsetof(IfSupportEntry, next) == 8);
static_assert(sizeof(IfSupportEntry) == 8 + sizeof(void*));

inline char* ifSupportEntryName(IfSupportEntry* entry) {
    return reinterpret_cast<char*>(entry + 1);
}
inline const char* ifSupportEntryName(const IfSupportEntry* entry) {
    return reinterpret_cast<const char*>(entry + 1);
}

// QZ_IFSUPPORT_REGISTER_REQ, sent by a serving process and returned to it as the answer: the
// entry's address after the signal number, then the serving pid, the status (always 0) and the
// interface name, NUL-terminated within the signal.
struct QzIfSupportRegisterReq {
    SIGSELECT sigNo;
    IfSupportEntry* entry; // answer
    PROCESS pid;
    uint16_t status; // answer
    char name[2];    // the rest of the signal
};
static_assert(offsetof(QzIfSupportRegisterReq, entry) == sizeof(void*));
static_assert(offsetof(QzIfSupportRegisterReq, pid) == 2 * sizeof(void*));
static_assert(offsetof(QzIfSupportRegisterReq, status) == 2 * sizeof(void*) + 4);
static_assert(offsetof(QzIfSupportRegisterReq, name) == 2 * sizeof(void*) + 6);
constexpr OSBUFSIZE QZ_IFSUPPORT_NAME_OFFSET = offsetof(QzIfSupportRegisterReq, name);

// The size of a request that carries a name of length characters.
constexpr OSBUFSIZE qzIfSupportRequestSize(size_t length) {
    size_t size = QZ_IFSUPPORT_NAME_OFFSET + length + 1;
    return static_cast<OSBUFSIZE>(
        size < sizeof(QzIfSupportRegisterReq) ? sizeof(QzIfSupportRegisterReq) : size);
}

void Qz_IfSupport_proc();
// The first entry of the list (NULL while nothing registered), for tests.
const IfSupportEntry* Qz_IfSupport_first();
