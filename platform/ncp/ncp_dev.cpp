// Simulated network processor: the register file of device 0.
//
// A register is a 32-bit word at a region id and a 4-aligned byte offset; one never written
// reads 0. The written registers are the processor's state in the state folder (rows of region,
// offset and value, big-endian), rewritten after every write, so a warm restart finds them and a
// cold load clears them. The device handle is a fixed value standing for device 0. Besides the
// failures armed for a call, one register can be made to fail for reads and writes alike.
#include "platform/ncp/ncp.h"

#include "platform/ncp/ncp_be.h"
#include "platform/ncp/ncp_sim.h"
#include "platform/ncp/ncp_state.h"

#include <map>
#include <utility>
#include <vector>

namespace {

struct RegisterFailure {
    bool armed;
    uint32_t region;
    uint64_t offset;
    ncp_st_t status;
    unsigned remaining; // accesses still to fail when !every
    bool every;
};

using RegisterKey = std::pair<uint32_t, uint64_t>;

// The device handle of device 0: a fixed value, the same on every run.
constexpr uintptr_t DEVICE_HANDLE = 0x4E430200;

constexpr size_t REGISTER_FAILURE_ROWS = 16;
// A block write covers at most this many registers.
constexpr uint32_t BLOCK_WORDS_MAX = 4096;

constexpr const char* STATE_FILE = ncp_state::REGISTERS_FILE;
// The state file: magic, row count, then rows of region (4), offset (8) and value (4).
constexpr uint8_t STATE_MAGIC[4] = {'N', 'C', 'P', 'R'};
constexpr size_t STATE_ROW_SIZE = 16;

// --- Module state --------------------------------------------------------------------------
std::map<RegisterKey, uint32_t> registers;
RegisterFailure registerFailures[REGISTER_FAILURE_ROWS];

ncp_st_t checkAccess(ncp_hdl_t devHdl, uint64_t offset);
ncp_st_t registerFailure(uint32_t region, uint64_t offset);
RegisterFailure* findFailure(uint32_t region, uint64_t offset);
ncp_st_t writeOne(ncp_hdl_t devHdl, uint32_t region, uint64_t offset, uint32_t value);
void saveRegisters();

} // namespace

// --- Functions others call -----------------------------------------------------------------
ncp_st_t ncp_dev_read32(ncp_hdl_t devHdl, uint32_t region, uint64_t offset, uint32_t* value) {
    if (ncp_st_t injected = ncp_sim_injected(__func__)) return injected;
    if (ncp_st_t st = checkAccess(devHdl, offset)) return st;
    if (value == nullptr) return NCP_ST_API_NULL_ARGUMENT;
    if (ncp_st_t st = registerFailure(region, offset)) return st;
    auto it = registers.find({region, offset});
    *value = it != registers.end() ? it->second : 0;
    return NCP_ST_SUCCESS;
}

ncp_st_t ncp_dev_write32(ncp_hdl_t devHdl, uint32_t region, uint64_t offset, uint32_t value) {
    if (ncp_st_t injected = ncp_sim_injected(__func__)) return injected;
    return writeOne(devHdl, region, offset, value);
}

ncp_st_t ncpRegWrite32(ncp_hdl_t devHdl, uint32_t region, uint64_t offset, uint32_t value) {
    if (ncp_st_t injected = ncp_sim_injected(__func__)) return injected;
    return writeOne(devHdl, region, offset, value);
}

ncp_st_t ncpDevBlockWrite32(ncp_hdl_t devHdl, uint32_t region, uint64_t offset,
                            const uint32_t* words, uint32_t count) {
    if (ncp_st_t injected = ncp_sim_injected(__func__)) return injected;
    if (ncp_st_t st = checkAccess(devHdl, offset)) return st;
    if (words == nullptr && count != 0) return NCP_ST_API_NULL_ARGUMENT;
    if (count > BLOCK_WORDS_MAX || offset > UINT64_MAX - 4ull * count)
        return NCP_ST_DEV_INVALID_OFFSET;
    // All or nothing: a failing register stops the block before anything is written.
    for (uint32_t i = 0; i < count; ++i)
        if (ncp_st_t st = registerFailure(region, offset + 4ull * i)) return st;
    for (uint32_t i = 0; i < count; ++i)
        registers[{region, offset + 4ull * i}] = words[i];
    if (count != 0) saveRegisters();
    return NCP_ST_SUCCESS;
}

ncp_hdl_t ncp_dev_handle() {
    return reinterpret_cast<ncp_hdl_t>(DEVICE_HANDLE);
}

void ncp_dev_forget() {
    registers.clear();
    ncp_state::remove(STATE_FILE);
}

void ncp_dev_keep() {
    saveRegisters();
}

void ncp_dev_take_up() {
    registers.clear();
    std::vector<uint8_t> data;
    if (!ncp_state::load(STATE_FILE, &data)) return;
    ncp_state::Rows<const uint8_t> rows;
    bool sound = ncp_state::decode_rows(data, STATE_MAGIC, STATE_ROW_SIZE, &rows);
    for (size_t i = 0; sound && i < rows.count(); ++i) {
        std::span<const uint8_t> row = rows[i];
        uint64_t offset = ncp_be::get_be64(row.subspan(4).first<8>());
        sound = offset % 4 == 0;
        registers[{ncp_be::get_be32(row.first<4>()), offset}] = ncp_be::get_be32(row.last<4>());
    }
    if (!sound) {
        registers.clear();
        ncp_state::report_unsound(STATE_FILE);
    }
}

namespace ncp_sim {

bool fail_register(uint32_t region, uint64_t offset, ncp_st_t status, unsigned count) {
    RegisterFailure* row = findFailure(region, offset);
    if (status == NCP_ST_SUCCESS) {
        if (row != nullptr) *row = RegisterFailure{};
        return true;
    }
    if (row == nullptr)
        for (RegisterFailure& candidate : registerFailures)
            if (!candidate.armed) {
                row = &candidate;
                break;
            }
    if (row == nullptr) return false;
    *row = RegisterFailure{true, region, offset, status, count, count == 0};
    return true;
}

void clear_register_failures() {
    for (RegisterFailure& row : registerFailures)
        row = RegisterFailure{};
}

bool set_register(uint32_t region, uint64_t offset, uint32_t value) {
    if (offset % 4 != 0) return false;
    registers[{region, offset}] = value;
    saveRegisters();
    return true;
}

bool register_value(uint32_t region, uint64_t offset, uint32_t* value) {
    auto it = registers.find({region, offset});
    if (value != nullptr) *value = it != registers.end() ? it->second : 0;
    return it != registers.end();
}

} // namespace ncp_sim

// --- Internal helpers ----------------------------------------------------------------------
namespace {

ncp_st_t checkAccess(ncp_hdl_t devHdl, uint64_t offset) {
    if (reinterpret_cast<uintptr_t>(devHdl) != DEVICE_HANDLE) return NCP_ST_DEV_INVALID_HANDLE;
    if (offset % 4 != 0) return NCP_ST_DEV_INVALID_OFFSET;
    return NCP_ST_SUCCESS;
}

// The status armed for this register, using up one access; 0 when none is armed.
ncp_st_t registerFailure(uint32_t region, uint64_t offset) {
    RegisterFailure* row = findFailure(region, offset);
    if (row == nullptr) return NCP_ST_SUCCESS;
    ncp_st_t status = row->status;
    if (!row->every && --row->remaining == 0) *row = RegisterFailure{};
    return status;
}

RegisterFailure* findFailure(uint32_t region, uint64_t offset) {
    for (RegisterFailure& row : registerFailures)
        if (row.armed && row.region == region && row.offset == offset) return &row;
    return nullptr;
}

ncp_st_t writeOne(ncp_hdl_t devHdl, uint32_t region, uint64_t offset, uint32_t value) {
    if (ncp_st_t st = checkAccess(devHdl, offset)) return st;
    if (ncp_st_t st = registerFailure(region, offset)) return st;
    registers[{region, offset}] = value;
    saveRegisters();
    return NCP_ST_SUCCESS;
}

void saveRegisters() {
    std::vector<uint8_t> data;
    ncp_state::Rows<uint8_t> rows =
        ncp_state::encode_rows(&data, STATE_MAGIC, STATE_ROW_SIZE, registers.size());
    size_t i = 0;
    for (const auto& [key, value] : registers) {
        std::span<uint8_t> row = rows[i++];
        ncp_be::put_be32(row.first<4>(), key.first);
        ncp_be::put_be64(row.subspan(4).first<8>(), key.second);
        ncp_be::put_be32(row.last<4>(), value);
    }
    ncp_state::save(STATE_FILE, data);
}

} // namespace
