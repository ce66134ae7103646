// NCP API stand-in: the search engine's state memory. Each state id names a 256-byte block that
// the classification programs keep big-endian; a call reads or writes bytes of one block at a byte
// index, or, for ncpSeStateGetMulti, runs on from block id into id + 1, id + 2, ...
#pragma once

#include "platform/ncp/ncp.h"

#include <cstdint>

constexpr uint32_t NCP_SE_STATE_BLOCK_SIZE = 256;
constexpr uint32_t NCP_SE_STATE_ID_MAX = 0xFFFFFF;
// ncpSeStateGetMulti reads at most this many bytes at once.
constexpr uint32_t NCP_SE_STATE_MULTI_MAX = 64 * NCP_SE_STATE_BLOCK_SIZE;

constexpr ncp_st_t NCP_ST_SE_INVALID_ID = 320;    // a state id above NCP_SE_STATE_ID_MAX
constexpr ncp_st_t NCP_ST_SE_INVALID_INDEX = 321; // bytes beyond the block (or the multi limit)

// The caller's bytes of a state call and their number.
struct ncp_se_buffer_t {
    uint8_t* data;
    uint32_t length;
};

// On a command handle (ncpHandleGet) or the configuration handle. A block never written reads 0.
ncp_st_t ncp_se_state_get(ncp_hdl_t ncpHdl, uint32_t stateId, uint32_t index,
                          ncp_se_buffer_t* buffer);
ncp_st_t ncp_se_state_set(ncp_hdl_t ncpHdl, uint32_t stateId, uint32_t index,
                          const ncp_se_buffer_t* buffer);
ncp_st_t ncpSeStateGetMulti(ncp_hdl_t ncpHdl, uint32_t stateId, uint32_t index,
                            ncp_se_buffer_t* buffer);
