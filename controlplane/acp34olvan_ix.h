// IX module core (acp34olvan_ix): the software unit "Ix" of acp34OlvanProc. Its hooks in the
// board handler's module table, its row of the main process's dispatch table, and the MAC list:
// one record per MAC classification entry that the EECI or the IXI party has set, kept in the
// persistent region "IXI_audit_reg" so that it survives a warm restart with the processor's tree.
#pragma once

#include "platform/ose/ose.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

struct NcpHandles;

// --- The MAC list --------------------------------------------------------------------------
// 8193 big-endian records of 28 bytes; element 0 is the header (portId: the idle head, next:
// the used head), elements 1 to 8192 carry entries.
constexpr uint32_t MAC_LIST_ELEMENTS = 8193;
constexpr uint32_t MAC_LIST_CAPACITY = MAC_LIST_ELEMENTS - 1;
constexpr uint32_t MAC_LIST_RECORD_SIZE = 28;
constexpr uint32_t MAC_LIST_REGION_SIZE = MAC_LIST_ELEMENTS * MAC_LIST_RECORD_SIZE;
static_assert(MAC_LIST_REGION_SIZE == 229404);
inline constexpr const char* MAC_LIST_REGION_NAME = "IXI_audit_reg";

// Offsets of the record's fields.
constexpr size_t MAC_LIST_OFF_HI = 0;
constexpr size_t MAC_LIST_OFF_LO = 4;
constexpr size_t MAC_LIST_OFF_PORT = 8;
constexpr size_t MAC_LIST_OFF_ETHTYPE = 12;
constexpr size_t MAC_LIST_OFF_VLAN = 16;
constexpr size_t MAC_LIST_OFF_OWNER = 20;
constexpr size_t MAC_LIST_OFF_NEXT = 24;

enum MacListOwner : uint32_t {
    MAC_OWNER_FREE = 0,
    MAC_OWNER_IXI = 1,
    MAC_OWNER_EECI = 2,
    MAC_OWNER_BOTH = 3,
};

// One element, decoded.
struct MacListEntry {
    uint32_t macAddr_hi; // MAC bytes 0 and 1 in the low 16 bits
    uint32_t macAddr_lo; // MAC bytes 2 to 5
    uint16_t portId;
    uint32_t ethType;
    uint32_t vlanId;
    uint32_t owner;
    uint16_t next;
};

// The record's codec: the one place that knows its bytes.
void MacListEntry_encode(const MacListEntry& entry, std::span<uint8_t, MAC_LIST_RECORD_SIZE> out);
MacListEntry MacListEntry_decode(std::span<const uint8_t, MAC_LIST_RECORD_SIZE> in);

// --- Hooks and dispatch --------------------------------------------------------------------
void Acp34OlvanIx_initTrace();
uint32_t Acp34olvanixinit(uint32_t warm);
uint32_t Acp34OlvanIxStart(NcpHandles* handles);
uint32_t Acp34OlvanIxActivate();
uint32_t Acp34OlvanIxDispatch(SIGNAL** sig);

// --- List operations (no allocation; every walk is bounded by the capacity) ----------------
void addToList(uint32_t macAddr_hi, uint32_t macAddr_lo, uint16_t portId, uint32_t ethType,
               uint32_t vlanId, uint32_t owner);
void deleteFromList(uint32_t macAddr_hi, uint32_t macAddr_lo, uint32_t ethType, uint32_t vlanId);
uint32_t searchList(uint32_t macAddr_hi, uint32_t macAddr_lo, uint32_t ethType, uint32_t vlanId,
                    uint32_t* owner);
void changeList(uint32_t macAddr_hi, uint32_t macAddr_lo, uint32_t ethType, uint32_t vlanId,
                uint32_t owner);
uint32_t listCount();
void addListElem(uint32_t elem);
void deleteListElem(uint32_t elem, uint32_t prevElem);

// Helpers of the module's own parts (the EECI and IXI parts and the commands).
// The element holding the key, 0 when none.
uint32_t findListElem(uint32_t macAddr_hi, uint32_t macAddr_lo, uint32_t ethType, uint32_t vlanId);
// An add of a new key would find a free element.
bool listHasRoom();
// The used list's head (0: empty) and an element's record (all 0 without a list or out of range).
uint32_t listUsedHead();
MacListEntry listElem(uint32_t elem);
// Rewrites the element's fields other than next.
void setListElem(uint32_t elem, const MacListEntry& entry);

// Module state, for the module's parts and the tests.
// The list has its region and the module serves signals (false: out of service).
bool Acp34OlvanIx_inService();
// The list was cleared at init because the kept one was not sound (the tree is flushed then).
bool Acp34OlvanIx_listWasUnsound();
uint32_t Acp34OlvanIx_warm();
// The list's region as the memory service keeps it (empty without one).
std::span<uint8_t> Acp34OlvanIx_listRegion();
// 0 when the list is sound (its links, then its used elements' values); otherwise one of the
// MAC_LIST_BAD_... reasons.
uint32_t Acp34OlvanIx_checkList();
// The same for the links only (the first four reasons).
uint32_t Acp34OlvanIx_checkLinks();
constexpr uint32_t MAC_LIST_BAD_HEAD = 1;    // a list head out of range
constexpr uint32_t MAC_LIST_BAD_INDEX = 2;   // a next index out of range
constexpr uint32_t MAC_LIST_BAD_CYCLE = 3;   // an element met twice (a cycle or a shared tail)
constexpr uint32_t MAC_LIST_BAD_MISSING = 4; // an element on neither list
constexpr uint32_t MAC_LIST_BAD_VALUE = 5;   // a used element's field out of its range
constexpr uint32_t MAC_LIST_BAD_TWICE = 6;   // a key held by two used elements
// Which element and field the last check found unsound ("" when it found the list sound).
const char* Acp34OlvanIx_listFault();
