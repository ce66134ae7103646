// Simulated network processor: the search engine's state memory.
//
// Blocks of 256 bytes by state id, kept as the classification programs keep them (big-endian);
// a block never written reads 0. The written blocks are the processor's state in the state
// folder (magic, block count, then rows of id and the 256 bytes), rewritten after every set, so
// a warm restart finds them and a cold load clears them. Calls check their handle and their
// bytes' bounds before anything else, then the failures armed for a slot they cover.
#include "platform/ncp/ncp.h"

#include "platform/ncp/ncp_be.h"
#include "platform/ncp/ncp_sim.h"
#include "platform/ncp/ncp_state.h"

#include <array>
#include <cstring>
#include <map>
#include <vector>

namespace {

using Block = std::array<uint8_t, NCP_SE_STATE_BLOCK_SIZE>;

constexpr const char* STATE_FILE = ncp_state::SE_STATE_FILE;
constexpr uint8_t STATE_MAGIC[4] = {'N', 'C', 'P', 'S'};
constexpr size_t STATE_ROW_SIZE = 4 + NCP_SE_STATE_BLOCK_SIZE;

// --- Module state --------------------------------------------------------------------------
std::map<uint32_t, Block> blocks;

ncp_st_t checkCall(const char* call, ncp_hdl_t ncpHdl, uint32_t stateId, uint32_t index,
                   const ncp_se_buffer_t* buffer, uint32_t limit);
void copyOut(uint32_t stateId, uint32_t index, uint8_t* out, uint32_t length);
void saveBlocks();

} // namespace

// --- Functions others call -----------------------------------------------------------------
ncp_st_t ncp_se_state_get(ncp_hdl_t ncpHdl, uint32_t stateId, uint32_t index,
                          ncp_se_buffer_t* buffer) {
    if (ncp_st_t st = checkCall(__func__, ncpHdl, stateId, index, buffer, NCP_SE_STATE_BLOCK_SIZE))
        return st;
    copyOut(stateId, index, buffer->data, buffer->length);
    return NCP_ST_SUCCESS;
}

ncp_st_t ncp_se_state_set(ncp_hdl_t ncpHdl, uint32_t stateId, uint32_t index,
                          const ncp_se_buffer_t* buffer) {
    if (ncp_st_t st = checkCall(__func__, ncpHdl, stateId, index, buffer, NCP_SE_STATE_BLOCK_SIZE))
        return st;
    if (buffer->length == 0) return NCP_ST_SUCCESS;
    std::memcpy(blocks[stateId].data() + index, buffer->data, buffer->length);
    saveBlocks();
    return NCP_ST_SUCCESS;
}

ncp_st_t ncpSeStateGetMulti(ncp_hdl_t ncpHdl, uint32_t stateId, uint32_t index,
                            ncp_se_buffer_t* buffer) {
    if (ncp_st_t st = checkCall(__func__, ncpHdl, stateId, index, buffer, NCP_SE_STATE_MULTI_MAX))
        return st;
    for (uint32_t done = 0; done < buffer->length;) {
        uint32_t part = std::min(buffer->length - done, NCP_SE_STATE_BLOCK_SIZE - index);
        copyOut(stateId, index, buffer->data + done, part);
        done += part;
        ++stateId;
        index = 0;
    }
    return NCP_ST_SUCCESS;
}

void ncp_se_state_forget() {
    blocks.clear();
    ncp_state::remove(STATE_FILE);
}

void ncp_se_state_keep() {
    saveBlocks();
}

void ncp_se_state_take_up() {
    blocks.clear();
    std::vector<uint8_t> data;
    if (!ncp_state::load(STATE_FILE, &data)) return;
    ncp_state::Rows<const uint8_t> rows;
    bool sound = ncp_state::decode_rows(data, STATE_MAGIC, STATE_ROW_SIZE, &rows);
    for (size_t i = 0; sound && i < rows.count(); ++i) {
        std::span<const uint8_t> row = rows[i];
        uint32_t id = ncp_be::get_be32(row.first<4>());
        sound = id <= NCP_SE_STATE_ID_MAX && blocks.count(id) == 0;
        std::memcpy(blocks[id].data(), row.data() + 4, NCP_SE_STATE_BLOCK_SIZE);
    }
    if (!sound) {
        blocks.clear();
        ncp_state::report_unsound(STATE_FILE);
    }
}

namespace ncp_sim {

bool se_state_word(uint32_t stateId, uint32_t index, uint32_t* value) {
    if (stateId > NCP_SE_STATE_ID_MAX || index > NCP_SE_STATE_BLOCK_SIZE - 4) return false;
    uint8_t bytes[4];
    copyOut(stateId, index, bytes, sizeof bytes);
    *value = ncp_be::get_be32(std::span<const uint8_t, 4>(bytes));
    return true;
}

bool set_se_state_word(uint32_t stateId, uint32_t index, uint32_t value) {
    if (stateId > NCP_SE_STATE_ID_MAX || index > NCP_SE_STATE_BLOCK_SIZE - 4) return false;
    ncp_be::put_be32(std::span<uint8_t>(blocks[stateId]).subspan(index).first<4>(), value);
    saveBlocks();
    return true;
}

} // namespace ncp_sim

// --- Internal helpers ----------------------------------------------------------------------
namespace {

// The handle, the buffer and the bytes' bounds (at most limit bytes from index on, within the
// ids), then the failures armed for the call and for a slot the bytes cover.
ncp_st_t checkCall(const char* call, ncp_hdl_t ncpHdl, uint32_t stateId, uint32_t index,
                   const ncp_se_buffer_t* buffer, uint32_t limit) {
    if (ncp_st_t injected = ncp_sim_injected(call)) return injected;
    if (!ncp_sim_api_handle(ncpHdl)) return NCP_ST_HANDLE_NOT_OPEN;
    if (buffer == nullptr || (buffer->data == nullptr && buffer->length != 0))
        return NCP_ST_API_NULL_ARGUMENT;
    if (stateId > NCP_SE_STATE_ID_MAX) return NCP_ST_SE_INVALID_ID;
    if (index >= NCP_SE_STATE_BLOCK_SIZE || buffer->length > limit - index)
        return NCP_ST_SE_INVALID_INDEX;
    uint64_t first = ncp_sim::se_key(stateId, index);
    uint64_t last = first + (buffer->length == 0 ? 0 : buffer->length - 1);
    if (last > ncp_sim::se_key(NCP_SE_STATE_ID_MAX, NCP_SE_STATE_BLOCK_SIZE - 1))
        return NCP_ST_SE_INVALID_ID;
    return ncp_sim_injected_key(call, first, last);
}

// Bytes of one block (index + length within it).
void copyOut(uint32_t stateId, uint32_t index, uint8_t* out, uint32_t length) {
    auto it = blocks.find(stateId);
    if (it == blocks.end())
        std::memset(out, 0, length);
    else
        std::memcpy(out, it->second.data() + index, length);
}

void saveBlocks() {
    std::vector<uint8_t> data;
    ncp_state::Rows<uint8_t> rows =
        ncp_state::encode_rows(&data, STATE_MAGIC, STATE_ROW_SIZE, blocks.size());
    size_t i = 0;
    for (const auto& [id, block] : blocks) {
        std::span<uint8_t> row = rows[i++];
        ncp_be::put_be32(row.first<4>(), id);
        std::memcpy(row.data() + 4, block.data(), block.size());
    }
    ncp_state::save(STATE_FILE, data);
}

} // namespace
