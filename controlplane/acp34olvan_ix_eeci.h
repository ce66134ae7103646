// EECI part of the IX module (acp34olvan_ix_eeci): turns the EECI client's set and remove
// requests into entries of the processor's MAC tree and keeps the MAC list in step with it.
// Owns the EECI server record; learns the broadcast entry; after a warm restart removes what
// only the EECI client had set. Runs in acp34OlvanProc.
#pragma once

#include "platform/ncp/ncp.h"
#include "platform/ose/ose.h"

#include <cstdint>

struct NcpHandles;
struct ZorvEeciServerRecord;

constexpr uint32_t IX_MAC_TREE_ID = 3128;
// Actions of the MAC tree's data records.
constexpr uint32_t IX_ACTION_EECI_BASE = 0x809; // plus the client id
constexpr uint32_t IX_ACTION_MP = 0x808;        // the MP port's: an entry back to IXI only
constexpr uint32_t IX_ACTION_BROADCAST = 0x804;
constexpr uint32_t IX_ACTION_UNLEARN = 0x84c;
constexpr uint32_t IX_EECI_PUBLISH_FAILED = 0x1000;
// The widths of the key's fields; a request with a wider value is refused.
constexpr uint32_t IX_MAC_HI_MAX = 0xFFFF;
constexpr uint32_t IX_ETHTYPE_MAX = 0xFFFF;
constexpr uint32_t IX_VLAN_MAX = 0xFFF;
// The highest client id whose action (0x809 plus the id) stays within 32 bits.
constexpr uint32_t IX_EECI_CLIENT_ID_MAX = 0xFFFFFFFF - IX_ACTION_EECI_BASE;

uint32_t IxEeci_init(uint32_t warm);
uint32_t IxEeci_start(NcpHandles* handles);
uint32_t IxEeci_activate();
uint32_t learnBrMacAddr();
// Fills key[0..2] and gives the wildcard bits: 28 (MAC only), 12 (MAC and type) or 0.
uint32_t preparePattern(uint32_t key[NCP_PTN_KEY_WORDS], uint32_t macAddr_hi, uint32_t macAddr_lo,
                        uint32_t ethType, uint32_t vid);
void handleEeciInitiateServiceReq(SIGNAL* sig);
void handleEeciSetMacTableEntryReq(SIGNAL* sig);
void handleEeciRemMacTableEntryReq(SIGNAL* sig);
// The warm restart's clean-up of the MAC list and tree.
void cleanEeciMAcAddr();
// Empties the MAC tree (a pattern of no key bits); the NPU error report's result.
uint32_t IxEeci_flushMacTree();
// After another part's unlearn of the 48-bit key of a MAC address, learns again the longer keys
// of that address that the list still holds (the unlearn took them from the tree too).
void IxEeci_relearnLonger(uint32_t macAddr_hi, uint32_t macAddr_lo);

// For the module's parts and the tests.
ZorvEeciServerRecord* IxEeci_server();
// The EECI action the tree holds for a list element (0 when the EECI client set none since
// this start: IxEeci_actionKnown tells the two apart).
uint32_t IxEeci_action(uint32_t elem);
bool IxEeci_actionKnown(uint32_t elem);
// The address is ff:ff:ff:ff:ff:ff, whose 48-bit key is the board's broadcast entry.
bool IxEeci_isBroadcastMac(uint32_t macAddr_hi, uint32_t macAddr_lo);
