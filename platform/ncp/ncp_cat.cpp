// Simulated network processor: crash analysis (ncpTaskShutdown, ncpCatCapture, ncpCatInfoGet,
// ncpCatReadChunk) and the search-engine value conversion ncpValueConvert32.
//
// A capture takes a snapshot of the crash-analysis registers: data of the set size (256 bytes at
// power-on), made the same on every run, whose header holds big-endian fields (format revision,
// run-time and chip version texts, register count, map merge tag) followed by register words.
// Reads hand it out in chunks from a 64-bit offset until the end (NCP_ST_CAT_DATA_EOF). The size
// and a failing chunk are settings of the simulated chip (sim npu cat); whether the tasks were
// halted and data captured is its state in the state folder, cleared by a cold load.
#include "platform/ncp/ncp.h"

#include "platform/ncp/ncp_be.h"
#include "platform/ncp/ncp_sim.h"
#include "platform/ncp/ncp_state.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

// The header of the crash data (byte offsets; the fields the dump reads are big-endian).
constexpr size_t CAT_OFF_MAGIC = 0;
constexpr size_t CAT_OFF_SIZE = 4;
constexpr size_t CAT_OFF_FORMAT_REVISION = 12;
constexpr size_t CAT_OFF_RTE_VERSION = 16; // 16 bytes of text
constexpr size_t CAT_RTE_VERSION_SIZE = 16;
constexpr size_t CAT_OFF_CHIP_VERSION = 32; // 20 bytes of text
constexpr size_t CAT_CHIP_VERSION_SIZE = 20;
constexpr size_t CAT_OFF_REGISTER_COUNT = 52;
constexpr size_t CAT_OFF_MAP_MERGE_TAG = 56;
constexpr size_t CAT_HEADER_SIZE = 64;

constexpr uint8_t CAT_MAGIC[4] = {'N', 'C', 'A', 'T'};
constexpr uint32_t CAT_FORMAT_REVISION = 3;
constexpr std::string_view CAT_RTE_VERSION = "RTE 1.4.2.117";
constexpr std::string_view CAT_CHIP_VERSION = "ACP3448 rev 2.1";
constexpr uint32_t CAT_MAP_MERGE_TAG = 0x2A5D0C17;
static_assert(CAT_RTE_VERSION.size() < CAT_RTE_VERSION_SIZE);
static_assert(CAT_CHIP_VERSION.size() < CAT_CHIP_VERSION_SIZE);

constexpr const char* STATE_FILE = "npu_cat.bin";
// The state file: magic, then a flags word.
constexpr uint8_t STATE_MAGIC[4] = {'N', 'C', 'P', 'T'};
constexpr size_t STATE_SIZE = 8;
constexpr uint32_t STATE_FLAG_TASKS_SHUT_DOWN = 1;
constexpr uint32_t STATE_FLAG_CAPTURED = 2;

// --- Module state --------------------------------------------------------------------------
ncp_sim::CatSetting setting = {ncp_sim::CAT_DEFAULT_SIZE, 0, 0};
bool tasksShutDown = false;
bool captured = false;
std::vector<uint8_t> capturedData;
uint32_t chunksRead = 0;

bool isDevice(ncp_hdl_t devHdl);
void saveState();

} // namespace

// --- Functions others call -----------------------------------------------------------------
ncp_st_t ncpTaskShutdown(uint32_t) {
    if (ncp_st_t injected = ncp_sim_injected(__func__)) return injected;
    tasksShutDown = true;
    saveState();
    return NCP_ST_SUCCESS;
}

ncp_st_t ncpCatCapture(ncp_hdl_t devHdl) {
    if (ncp_st_t injected = ncp_sim_injected(__func__)) return injected;
    if (!isDevice(devHdl)) return NCP_ST_DEV_INVALID_HANDLE;
    captured = true;
    capturedData = ncp_sim::cat_data(setting.size);
    chunksRead = 0;
    saveState();
    return NCP_ST_SUCCESS;
}

ncp_st_t ncpCatInfoGet(ncp_hdl_t devHdl, ncp_cat_info_t* info) {
    if (ncp_st_t injected = ncp_sim_injected(__func__)) return injected;
    if (info == nullptr) return NCP_ST_API_NULL_ARGUMENT;
    if (!isDevice(devHdl)) return NCP_ST_DEV_INVALID_HANDLE;
    info->captured = captured ? 1 : 0;
    info->size = captured ? static_cast<uint32_t>(capturedData.size()) : setting.size;
    return NCP_ST_SUCCESS;
}

ncp_st_t ncpCatReadChunk(ncp_hdl_t devHdl, uint8_t* buffer, uint32_t length, uint64_t* offset,
                         uint32_t* bytesRead) {
    if (ncp_st_t injected = ncp_sim_injected(__func__)) return injected;
    if (buffer == nullptr || offset == nullptr || bytesRead == nullptr)
        return NCP_ST_API_NULL_ARGUMENT;
    if (!isDevice(devHdl)) return NCP_ST_DEV_INVALID_HANDLE;
    *bytesRead = 0;
    if (!captured) return NCP_ST_CAT_NOT_CAPTURED;
    if (++chunksRead == setting.failChunk) return setting.failStatus; // 0: no bytes
    if (*offset >= capturedData.size()) return NCP_ST_CAT_DATA_EOF;
    auto n = static_cast<uint32_t>(std::min<uint64_t>(length, capturedData.size() - *offset));
    std::memcpy(buffer, capturedData.data() + *offset, n);
    *offset += n;
    *bytesRead = n;
    return NCP_ST_SUCCESS;
}

uint32_t ncpValueConvert32(uint32_t value) {
    uint8_t bytes[4];
    ncp_be::put_be32(bytes, value);
    uint32_t converted = 0;
    std::memcpy(&converted, bytes, sizeof converted);
    return converted;
}

void ncp_cat_forget() {
    tasksShutDown = false;
    captured = false;
    capturedData.clear();
    chunksRead = 0;
    ncp_state::remove(STATE_FILE);
}

void ncp_cat_take_up() {
    tasksShutDown = false;
    captured = false;
    capturedData.clear();
    chunksRead = 0;
    std::vector<uint8_t> data;
    if (!ncp_state::load(STATE_FILE, &data)) return;
    std::span<const uint8_t> in(data);
    if (in.size() != STATE_SIZE || std::memcmp(in.data(), STATE_MAGIC, sizeof STATE_MAGIC) != 0) {
        ncp_state::report_unsound(STATE_FILE);
        return;
    }
    uint32_t flags = ncp_be::get_be32(in.subspan(4).first<4>());
    tasksShutDown = (flags & STATE_FLAG_TASKS_SHUT_DOWN) != 0;
    captured = (flags & STATE_FLAG_CAPTURED) != 0;
    if (captured) capturedData = ncp_sim::cat_data(setting.size);
}

namespace ncp_sim {

bool set_cat(const CatSetting& next) {
    if (next.size > CAT_SIZE_MAX) return false;
    setting = next;
    return true;
}

CatSetting cat_setting() {
    return setting;
}

std::vector<uint8_t> cat_data(uint32_t size) {
    std::vector<uint8_t> full(std::max<size_t>(size, CAT_HEADER_SIZE), 0);
    std::span<uint8_t> out(full);
    std::memcpy(out.data() + CAT_OFF_MAGIC, CAT_MAGIC, sizeof CAT_MAGIC);
    ncp_be::put_be32(out.subspan(CAT_OFF_SIZE).first<4>(), size);
    ncp_be::put_be32(out.subspan(CAT_OFF_FORMAT_REVISION).first<4>(), CAT_FORMAT_REVISION);
    std::memcpy(out.data() + CAT_OFF_RTE_VERSION, CAT_RTE_VERSION.data(), CAT_RTE_VERSION.size());
    std::memcpy(out.data() + CAT_OFF_CHIP_VERSION, CAT_CHIP_VERSION.data(),
                CAT_CHIP_VERSION.size());
    uint32_t registers = size > CAT_HEADER_SIZE ? (size - CAT_HEADER_SIZE) / 4 : 0;
    ncp_be::put_be32(out.subspan(CAT_OFF_REGISTER_COUNT).first<4>(), registers);
    ncp_be::put_be32(out.subspan(CAT_OFF_MAP_MERGE_TAG).first<4>(), CAT_MAP_MERGE_TAG);
    // The register words, and the first bytes of one more where the size is not a multiple of 4.
    for (size_t at = CAT_HEADER_SIZE, k = 0; at < full.size(); at += 4, ++k) {
        uint8_t word[4];
        ncp_be::put_be32(word, static_cast<uint32_t>(k * 0x9E3779B1u) ^ 0x03010000u);
        std::memcpy(out.data() + at, word, std::min<size_t>(4, full.size() - at));
    }
    full.resize(size);
    return full;
}

CatState cat_state() {
    return CatState{tasksShutDown, captured, chunksRead};
}

} // namespace ncp_sim

// --- Internal helpers ----------------------------------------------------------------------
namespace {

bool isDevice(ncp_hdl_t devHdl) {
    return devHdl != nullptr && devHdl == ncp_dev_handle();
}

void saveState() {
    uint8_t data[STATE_SIZE];
    std::span<uint8_t> out(data);
    std::memcpy(data, STATE_MAGIC, sizeof STATE_MAGIC);
    ncp_be::put_be32(out.subspan(4).first<4>(), (tasksShutDown ? STATE_FLAG_TASKS_SHUT_DOWN : 0) |
                                                    (captured ? STATE_FLAG_CAPTURED : 0));
    ncp_state::save(STATE_FILE, data);
}

} // namespace
