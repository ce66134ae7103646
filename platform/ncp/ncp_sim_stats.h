// The board's and the tests' side of the processor's search-engine state and statistics: plant
// counters, look at them, see the event monitors stopped, and make one key of a call fail.
// The firmware never includes it.
#pragma once

#include "platform/ncp/ncp.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace ncp_sim {

// --- Failures of one key -------------------------------------------------------------------
// Makes the next count calls of call (count 0: every one until cleared) that reach key fail with
// status; status 0 clears. The key of a search-engine state call is (id << 8) | byte index (a
// call reaches it when its bytes cover that index), that of an MTM call the queue number. False
// for a call that has no keys or a full table.
bool fail_key(const char* call, uint64_t key, ncp_st_t status, unsigned count);
void clear_key_failures();
bool is_keyed_call(const char* call);
constexpr uint64_t se_key(uint32_t stateId, uint32_t index) {
    return (static_cast<uint64_t>(stateId) << 8) | (index & 0xFF);
}

// --- Search-engine state -------------------------------------------------------------------
// The big-endian 32-bit word at index of block stateId (0 when never written); false when the
// word does not lie within one block.
bool se_state_word(uint32_t stateId, uint32_t index, uint32_t* value);
bool set_se_state_word(uint32_t stateId, uint32_t index, uint32_t value);

// --- Statistics ----------------------------------------------------------------------------
struct MtmQueueCounters {
    uint32_t enqueued;
    uint32_t dropped;
    uint32_t maximum;
    uint32_t current;
};
// False for a queue the processor does not have.
bool mtm_queue(uint32_t queue, MtmQueueCounters* counters);
bool set_mtm_queue(uint32_t queue, const MtmQueueCounters& counters);
// The NCA statistics word at a byte offset (4-aligned, below 160); false for another offset.
bool nca_stat(uint32_t offset, uint32_t* value);
bool set_nca_stat(uint32_t offset, uint32_t value);
// One ncpSmonDisable call: the monitor it named and its status (0 when it stopped it).
struct SmonDisableCall {
    uint32_t module;
    uint32_t subMonitor;
    ncp_st_t status;
    bool operator==(const SmonDisableCall&) const = default;
};
// The ncpSmonDisable calls since power-on, failed ones included, oldest first; at most the last
// SMON_LOG_MAX are kept.
constexpr size_t SMON_LOG_MAX = 256;
std::vector<SmonDisableCall> smon_disable_log();
void clear_smon_disable_log();

// --- Registers -----------------------------------------------------------------------------
// Sets a register as the processor would (an engine's counter); false for an offset that is not
// 4-aligned.
bool set_register(uint32_t region, uint64_t offset, uint32_t value);

} // namespace ncp_sim

// For the simulated calls: the status armed for a key from firstKey to lastKey of the call,
// consuming one count; 0 when none is armed.
ncp_st_t ncp_sim_injected_key(const char* call, uint64_t firstKey, uint64_t lastKey);
// The handle is an open command handle or the configuration handle.
bool ncp_sim_api_handle(ncp_hdl_t handle);
