// The keys a check of the MAC list's values has met (acp34olvan_ix.cpp): an open-addressed table
// of twice the list's capacity, kept in static storage. A slot counts as empty unless it carries
// the current round, so a new check empties the table without clearing its slots.
#pragma once

#include <array>
#include <cstdint>

struct MacListKeySlot {
    uint64_t mac;     // macAddr_hi and macAddr_lo
    uint32_t typeVid; // ethType and vlanId, each within its field
    uint32_t round;
};

constexpr uint32_t MAC_LIST_KEY_SLOT_BITS = 14;
constexpr uint32_t MAC_LIST_KEY_SLOTS = 1u << MAC_LIST_KEY_SLOT_BITS;

struct MacListKeys {
    std::array<MacListKeySlot, MAC_LIST_KEY_SLOTS> slots;
    uint32_t round; // 0: no check yet
};

// Empties the table for a new check (the slots are cleared only when the round count wraps).
inline void MacListKeys_start(MacListKeys* keys) {
    if (++keys->round != 0) return;
    keys->slots.fill(MacListKeySlot{});
    keys->round = 1;
}

// Adds a key; false when this check met it before. At most half the slots are ever taken.
inline bool MacListKeys_add(MacListKeys* keys, uint64_t mac, uint32_t typeVid) {
    const uint64_t mixed =
        mac * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(typeVid) * 0xC2B2AE3D27D4EB4Full;
    for (uint32_t at = static_cast<uint32_t>(mixed >> (64 - MAC_LIST_KEY_SLOT_BITS));;
         at = (at + 1) % MAC_LIST_KEY_SLOTS) {
        MacListKeySlot& slot = keys->slots[at];
        if (slot.round != keys->round) {
            slot = MacListKeySlot{mac, typeVid, keys->round};
            return true;
        }
        if (slot.mac == mac && slot.typeVid == typeVid) return false;
    }
}
