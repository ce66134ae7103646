// Simulated network processor: failures armed for one key of a call (one search-engine state
// slot, one queue), so that a command fails in the middle of a list. A small table of rows
// {call, key, status, count}, consulted by the keyed calls after the failures armed for the
// call as a whole.
#include "platform/ncp/ncp.h"
#include "platform/ncp/ncp_sim.h"

#include <string_view>

namespace {

struct KeyFailure {
    const char* call; // NULL: a free row
    uint64_t key;
    ncp_st_t status;
    unsigned remaining; // calls still to fail when !every
    bool every;
};

constexpr size_t KEY_FAILURE_ROWS = 32;

// --- Static tables -------------------------------------------------------------------------
// The calls that have keys.
constexpr const char* keyedCalls[] = {
    "ncp_se_state_get",         "ncp_se_state_set",       "ncpSeStateGetMulti",
    "ncp_mtm_shared_param_get", "ncp_mtm_node_stats_get",
};

// --- Module state --------------------------------------------------------------------------
KeyFailure keyFailures[KEY_FAILURE_ROWS];

const char* keyedCall(std::string_view call);
KeyFailure* findRow(const char* call, uint64_t key);

} // namespace

// --- Functions others call -----------------------------------------------------------------
namespace ncp_sim {

bool fail_key(const char* call, uint64_t key, ncp_st_t status, unsigned count) {
    const char* known = call != nullptr ? keyedCall(call) : nullptr;
    if (known == nullptr) return false;
    KeyFailure* row = findRow(known, key);
    if (status == NCP_ST_SUCCESS) {
        if (row != nullptr) *row = KeyFailure{};
        return true;
    }
    if (row == nullptr) row = findRow(nullptr, 0);
    if (row == nullptr) return false;
    *row = KeyFailure{known, key, status, count, count == 0};
    return true;
}

void clear_key_failures() {
    for (KeyFailure& row : keyFailures)
        row = KeyFailure{};
}

bool is_keyed_call(const char* call) {
    return call != nullptr && keyedCall(call) != nullptr;
}

} // namespace ncp_sim

ncp_st_t ncp_sim_injected_key(const char* call, uint64_t firstKey, uint64_t lastKey) {
    const char* known = call != nullptr ? keyedCall(call) : nullptr;
    if (known == nullptr) return NCP_ST_SUCCESS;
    KeyFailure* row = nullptr;
    for (KeyFailure& candidate : keyFailures)
        if (candidate.call == known && candidate.key >= firstKey && candidate.key <= lastKey) {
            row = &candidate;
            break;
        }
    if (row == nullptr) return NCP_ST_SUCCESS;
    ncp_st_t status = row->status;
    if (!row->every && --row->remaining == 0) *row = KeyFailure{};
    return status;
}

bool ncp_sim_api_handle(ncp_hdl_t handle) {
    return ncp_sim_handle_open(handle) || ncp_sim_config_handle(handle);
}

// --- Internal helpers ----------------------------------------------------------------------
namespace {

const char* keyedCall(std::string_view call) {
    for (const char* known : keyedCalls)
        if (call == known) return known;
    return nullptr;
}

// The row of call and key; call NULL finds a free row.
KeyFailure* findRow(const char* call, uint64_t key) {
    for (KeyFailure& row : keyFailures)
        if (call == nullptr ? row.call == nullptr : row.call == call && row.key == key) return &row;
    return nullptr;
}

} // namespace
