// Simulated network processor: the configuration load, the warm re-attach and the configuration
// map calls of the dynamic-configuration callback.
//
// A load (ncp_config) first clears everything the processor kept, as a cold load does. It reads
// the image only through the caller's read callback, strictly in sequence, in chunks of varying
// size and never past the length the header states; decodes and checks it (a sound map body
// with the map "ACP3" and its chip name); gives the next load's type changes (sim npu maptype);
// lets the dynamic-configuration callback change values through ncp_map_get_value and
// ncp_map_set_value; configures the modules below, telling the event callback about each; and
// keeps the map. The kept configuration (the map re-encoded as an image, and whether the tree
// memory's auto-ZQ runs) is the processor's state in the state folder: a warm re-attach finds
// it there, after a restart of the firmware or of the board program. The image is written once
// per load; the auto-ZQ setting, which the firmware starts right after a load, has a small file
// of its own, written only when it changes, so a restart that changes nothing writes nothing. The
// configuration handle is a fixed value standing for the one configuration; the NCP heap is host
// memory whose blocks are counted until the library takes them over or they are freed.
#include "platform/ncp/ncp.h"

#include "platform/ncp/ncp_be.h"
#include "platform/ncp/ncp_cfgmap.h"
#include "platform/ncp/ncp_sim.h"
#include "platform/ncp/ncp_state.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

namespace {

// The configuration modules a load configures, in order, each a map of the image.
struct ConfigModule {
    const char* name;
    const char* key;
};

struct ConfigRecord {
    bool loaded;
    ncp_map_t map;
    bool autoZq;
    uint32_t autoZqPeriodMs;
};

struct TypeChange {
    std::string key;
    ncp_map_type_t type;
};

// The configuration handle: a fixed value, so what the firmware prints of it is the same on
// every run.
constexpr uintptr_t CONFIG_HANDLE = 0x4E430100;
constexpr const char* CHIP_NAME_KEY = "ACP3.chipName";
// The module names of the events that do not belong to a configuration module.
constexpr const char* IMAGE_MODULE = "image";
constexpr const char* DYNAMIC_MODULE = "dynamic";

constexpr const char* STATE_FILE = ncp_state::CONFIG_FILE;
// The state file: magic, version, flags, auto-ZQ period, then the kept map as an image.
constexpr uint8_t STATE_MAGIC[4] = {'N', 'C', 'P', 'C'};
constexpr uint32_t STATE_VERSION = 1;
constexpr uint32_t STATE_FLAG_AUTOZQ = 1;
constexpr size_t STATE_HEADER_SIZE = 16;
// The auto-ZQ file: magic, version, flags, period. When it is absent (a folder of an earlier
// build) the configuration's own header words give the setting.
constexpr const char* AUTOZQ_FILE = "npu_autozq.bin";
constexpr uint8_t AUTOZQ_MAGIC[4] = {'N', 'C', 'P', 'Z'};
constexpr uint32_t AUTOZQ_VERSION = 1;
constexpr size_t AUTOZQ_SIZE = 16;

constexpr size_t MAP_HEAP_BLOCK_MAX = 1u << 20;
// Fresh NCP heap memory holds this, so nothing relies on it being zero.
constexpr uint8_t MAP_HEAP_FILL = 0xA5;
constexpr size_t TYPE_CHANGES_MAX = 16;

// --- Static tables -------------------------------------------------------------------------
constexpr ConfigModule configModules[] = {
    {"ExternalMemory", "ACP3.ExternalMemory"},
    {"Engines", "ACP3.Engines"},
    {"VirtualPipelines", "ACP3.VirtualPipelines"},
};

// The sizes of the reads of the image, used in turn after the header.
constexpr uint32_t readChunkSizes[] = {1, 7, 4096, 333, 65536, 12, 1000, 250000, 64};

// --- Module state --------------------------------------------------------------------------
ConfigRecord config;
// The map of the load in progress, while the dynamic-configuration callback runs.
ncp_map_t* loadingMap = nullptr;
bool loading = false;
// The NCP heap's blocks, by address.
std::map<const void*, std::unique_ptr<uint8_t[]>> mapHeap;
std::vector<TypeChange> typeChanges;
// The image read by the last load and the last configuration state written: kept between loads,
// so a load does not map (and fault in) two large buffers afresh every time.
std::vector<uint8_t> imageBody;
std::vector<uint8_t> stateImage;

ncp_st_t readImage(ncp_cfg_read_fn_t read, const uint8_t* image, std::vector<uint8_t>* body);
void changeTypes(ncp_map_t& map);
std::string chipNameOf(ncp_map_t& map);
void tellEvent(ncp_cfg_event_fn_t event, const std::string& chip, void* arg, const char* module,
               uint32_t state);
bool isLoadedConfig(ncp_hdl_t handle);
void* heapAlloc(size_t size);
void takeOver(const void* block);
void saveConfig();
void saveAutoZq();
void takeUpAutoZq();

} // namespace

// --- Functions others call -----------------------------------------------------------------
ncp_st_t ncp_cold_start() {
    if (ncp_st_t injected = ncp_sim_injected(__func__)) return injected;
    return NCP_ST_SUCCESS;
}

ncp_st_t ncp_config(uint32_t device, uint32_t, ncp_cfg_read_fn_t read, const uint8_t* image,
                    ncp_cfg_dynamic_fn_t dynamic, const BoardAttribute* attributes,
                    ncp_cfg_event_fn_t event, void* eventArg, ncp_st_t coldStartStatus,
                    ncp_hdl_t* ncpHdl) {
    if (ncp_st_t injected = ncp_sim_injected(__func__)) return injected;
    if (device != 0) return NCP_ST_API_INVALID_DEVICE;
    if (read == nullptr || ncpHdl == nullptr) return NCP_ST_API_NULL_ARGUMENT;
    if (coldStartStatus != NCP_ST_SUCCESS) return coldStartStatus;
    if (loading) return NCP_ST_CONFIG_NOT_READY; // called again from inside its own callback
    loading = true;
    ncp_state::forget_all();

    ncp_map_t map;
    ncp_st_t st = readImage(read, image, &imageBody);
    if (st == NCP_ST_SUCCESS) st = ncp_cfg::decode_body(imageBody, &map);
    if (st != NCP_ST_SUCCESS) {
        tellEvent(event, "", eventArg, IMAGE_MODULE, NCP_CFG_NO_IMAGE);
        loading = false;
        return st;
    }
    ncp_cfg::Entry* root = ncp_cfg::find(map, ncp_cfg::ROOT_MAP_KEY, nullptr);
    ncp_cfg::Entry* chip = ncp_cfg::find(map, CHIP_NAME_KEY, nullptr);
    if (root == nullptr || root->type != NCP_MAP_TYPE_MAP || chip == nullptr ||
        chip->type != NCP_MAP_TYPE_STRING) {
        tellEvent(event, "", eventArg, IMAGE_MODULE, NCP_CFG_NO_MAP);
        loading = false;
        return NCP_ST_CONFIG_BAD_IMAGE;
    }
    std::string chipName = chip->text;
    changeTypes(map);

    if (dynamic == nullptr) {
        tellEvent(event, chipName, eventArg, DYNAMIC_MODULE, NCP_CFG_NO_CFG_FN);
    } else {
        loadingMap = &map;
        st = dynamic(&map, attributes);
        loadingMap = nullptr;
        if (st != NCP_ST_SUCCESS) {
            tellEvent(event, chipName, eventArg, DYNAMIC_MODULE, NCP_CFG_FAILED);
            loading = false;
            return st;
        }
        if (std::string name = chipNameOf(map); !name.empty()) chipName = name;
    }

    for (const ConfigModule& module : configModules) {
        ncp_cfg::Entry* e = ncp_cfg::find(map, module.key, nullptr);
        if (e == nullptr || e->type != NCP_MAP_TYPE_MAP) {
            tellEvent(event, chipName, eventArg, module.name, NCP_CFG_FAILED);
            loading = false;
            return NCP_ST_CONFIG_BAD_IMAGE;
        }
        tellEvent(event, chipName, eventArg, module.name, NCP_CFG_CONFIGURED);
    }
    config.map = std::move(map);
    config.loaded = true;
    saveConfig();
    ncp_state::keep_unit(); // the configuration's companions, so the unit is whole
    tellEvent(event, chipName, eventArg, ncp_cfg::ROOT_MAP_KEY, NCP_CFG_SUCCESS);
    loading = false;
    *ncpHdl = reinterpret_cast<ncp_hdl_t>(CONFIG_HANDLE);
    return NCP_ST_SUCCESS;
}

ncp_st_t ncp_config_warm_restart(uint32_t device, ncp_hdl_t* ncpHdl) {
    if (ncp_st_t injected = ncp_sim_injected(__func__)) return injected;
    if (device != 0) return NCP_ST_API_INVALID_DEVICE;
    if (ncpHdl == nullptr) return NCP_ST_API_NULL_ARGUMENT;
    if (!config.loaded) return NCP_ST_CONFIG_NOT_LOADED;
    *ncpHdl = reinterpret_cast<ncp_hdl_t>(CONFIG_HANDLE);
    return NCP_ST_SUCCESS;
}

ncp_st_t ncp_config_destroy(ncp_hdl_t ncpHdl) {
    if (ncp_st_t injected = ncp_sim_injected(__func__)) return injected;
    if (!isLoadedConfig(ncpHdl)) return NCP_ST_CONFIG_INVALID_HANDLE;
    ncp_config_forget();
    return NCP_ST_SUCCESS;
}

ncp_st_t ncp_config_dev_hdl_get(ncp_hdl_t ncpHdl, ncp_hdl_t* devHdl) {
    if (ncp_st_t injected = ncp_sim_injected(__func__)) return injected;
    if (devHdl == nullptr) return NCP_ST_API_NULL_ARGUMENT;
    if (!isLoadedConfig(ncpHdl) && !ncp_sim_handle_open(ncpHdl))
        return NCP_ST_CONFIG_INVALID_HANDLE;
    *devHdl = ncp_dev_handle();
    return NCP_ST_SUCCESS;
}

ncp_st_t ncp_sm_treemem_autozq_start(ncp_hdl_t ncpHdl, uint32_t periodMs) {
    if (ncp_st_t injected = ncp_sim_injected(__func__)) return injected;
    if (!isLoadedConfig(ncpHdl)) return NCP_ST_CONFIG_INVALID_HANDLE;
    if (config.autoZq && config.autoZqPeriodMs == periodMs) return NCP_ST_SUCCESS;
    config.autoZq = true;
    config.autoZqPeriodMs = periodMs;
    saveAutoZq();
    return NCP_ST_SUCCESS;
}

ncp_st_t ncp_map_get_value(ncp_map_t* map, const char* key, ncp_map_value_t** value) {
    if (ncp_st_t injected = ncp_sim_injected(__func__)) return injected;
    if (map == nullptr || key == nullptr || value == nullptr) return NCP_ST_API_NULL_ARGUMENT;
    if (map != loadingMap) return NCP_ST_MAP_INVALID_HANDLE;
    ncp_st_t why = NCP_ST_SUCCESS;
    ncp_cfg::Entry* e = ncp_cfg::find(*map, key, &why);
    if (e == nullptr) return why;
    *value = ncp_cfg::record_of(*e);
    return NCP_ST_SUCCESS;
}

ncp_st_t ncp_map_set_value(ncp_map_t* map, const char* key, ncp_map_value_t* value,
                           uint32_t takeOverRecord) {
    if (ncp_st_t injected = ncp_sim_injected(__func__)) return injected;
    if (map == nullptr || key == nullptr || value == nullptr) return NCP_ST_API_NULL_ARGUMENT;
    if (map != loadingMap) return NCP_ST_MAP_INVALID_HANDLE;
    ncp_st_t st = NCP_ST_SUCCESS;
    ncp_cfg::Entry* e = ncp_cfg::find(*map, key, &st);
    if (e == nullptr) return st;
    // The record is the caller's until the value is set.
    if ((st = ncp_cfg::assign(*e, *value)) != NCP_ST_SUCCESS) return st;
    if (takeOverRecord != 0 && value != &e->record) {
        if (value->type == NCP_MAP_TYPE_STRING) takeOver(value->value.string);
        if (value->type == NCP_MAP_TYPE_BINARY) takeOver(value->value.bytes);
        takeOver(value);
    }
    ncp_cfg::record_of(*e);
    return NCP_ST_SUCCESS;
}

void* ncpMapMalloc(size_t size) {
    if (ncp_sim_injected(__func__) != NCP_ST_SUCCESS) return nullptr;
    return heapAlloc(size);
}

void* ncp_malloc(size_t size) {
    if (ncp_sim_injected(__func__) != NCP_ST_SUCCESS) return nullptr;
    return heapAlloc(size);
}

void ncp_free(void* block) {
    if (block == nullptr) return;
    if (mapHeap.erase(block) == 0)
        std::fprintf(stderr, "ncp: ncp_free of %p, a block the NCP heap did not give\n", block);
}

void ncp_config_forget() {
    config.loaded = false;
    config.map.entries.clear();
    config.autoZq = false;
    config.autoZqPeriodMs = 0;
    ncp_state::remove(STATE_FILE);
    ncp_state::remove(AUTOZQ_FILE);
}

void ncp_config_take_up() {
    config.loaded = false;
    config.map.entries.clear();
    config.autoZq = false;
    config.autoZqPeriodMs = 0;
    std::vector<uint8_t> data;
    if (!ncp_state::load(STATE_FILE, &data)) return;
    ncp_map_t map;
    if (data.size() < STATE_HEADER_SIZE ||
        std::memcmp(data.data(), STATE_MAGIC, sizeof STATE_MAGIC) != 0 ||
        ncp_be::get_be32(std::span<const uint8_t>(data).subspan(4).first<4>()) != STATE_VERSION ||
        ncp_cfg::decode_image(std::span<const uint8_t>(data).subspan(STATE_HEADER_SIZE), &map) !=
            NCP_ST_SUCCESS) {
        ncp_state::report_unsound(STATE_FILE);
        return;
    }
    uint32_t flags = ncp_be::get_be32(std::span<const uint8_t>(data).subspan(8).first<4>());
    config.map = std::move(map);
    config.loaded = true;
    config.autoZq = (flags & STATE_FLAG_AUTOZQ) != 0;
    config.autoZqPeriodMs = ncp_be::get_be32(std::span<const uint8_t>(data).subspan(12).first<4>());
    takeUpAutoZq();
}

namespace ncp_sim {

bool configured() {
    return config.loaded;
}

bool map_get(const char* key, ncp_map_value_t* value) {
    if (!config.loaded || key == nullptr || value == nullptr) return false;
    ncp_cfg::Entry* e = ncp_cfg::find(config.map, key, nullptr);
    if (e == nullptr) return false;
    *value = *ncp_cfg::record_of(*e);
    return true;
}

bool map_text(const char* key, std::string* text) {
    if (!config.loaded || key == nullptr || text == nullptr) return false;
    ncp_cfg::Entry* e = ncp_cfg::find(config.map, key, nullptr);
    if (e == nullptr) return false;
    *text = ncp_cfg::describe(*e);
    return true;
}

bool set_map_type(const char* key, ncp_map_type_t type) {
    if (key == nullptr || !ncp_cfg::is_type(type)) return false;
    ncp_map_t probe;
    if (ncp_cfg::add(probe, key, type) == nullptr) return false;
    for (TypeChange& change : typeChanges)
        if (change.key == key) {
            change.type = type;
            return true;
        }
    if (typeChanges.size() >= TYPE_CHANGES_MAX) return false;
    typeChanges.push_back(TypeChange{key, type});
    return true;
}

void clear_map_types() {
    typeChanges.clear();
}

bool treemem_autozq(uint32_t* periodMs) {
    if (periodMs != nullptr) *periodMs = config.autoZqPeriodMs;
    return config.loaded && config.autoZq;
}

size_t map_heap_blocks() {
    return mapHeap.size();
}

} // namespace ncp_sim

bool ncp_sim_config_handle(ncp_hdl_t handle) {
    return isLoadedConfig(handle);
}

// --- Internal helpers ----------------------------------------------------------------------
namespace {

// Reads the header, then the rest it states, through the callback only. The body is the image
// after the header.
ncp_st_t readImage(ncp_cfg_read_fn_t read, const uint8_t* image, std::vector<uint8_t>* body) {
    uint8_t header[ncp_cfg::IMAGE_HEADER_SIZE];
    if (read(image, header, sizeof header) != sizeof header) return NCP_ST_CONFIG_READ_FAILED;
    uint32_t rest = 0;
    if (ncp_st_t st = ncp_cfg::decode_header(header, &rest)) return st;
    body->resize(rest);
    size_t at = 0;
    for (size_t turn = 0; at < rest; ++turn) {
        uint32_t count = static_cast<uint32_t>(
            std::min<size_t>(readChunkSizes[turn % std::size(readChunkSizes)], rest - at));
        if (read(image, body->data() + at, count) != count) return NCP_ST_CONFIG_READ_FAILED;
        at += count;
    }
    return NCP_ST_SUCCESS;
}

// The type changes asked for the next load; they are used up by it.
void changeTypes(ncp_map_t& map) {
    for (const TypeChange& change : typeChanges)
        if (ncp_cfg::Entry* e = ncp_cfg::find(map, change.key, nullptr))
            ncp_cfg::retype(*e, change.type);
    typeChanges.clear();
}

std::string chipNameOf(ncp_map_t& map) {
    ncp_cfg::Entry* chip = ncp_cfg::find(map, CHIP_NAME_KEY, nullptr);
    return chip != nullptr && chip->type == NCP_MAP_TYPE_STRING ? chip->text : std::string();
}

void tellEvent(ncp_cfg_event_fn_t event, const std::string& chip, void* arg, const char* module,
               uint32_t state) {
    if (event != nullptr) event(chip.c_str(), arg, module, state);
}

bool isLoadedConfig(ncp_hdl_t handle) {
    return reinterpret_cast<uintptr_t>(handle) == CONFIG_HANDLE && config.loaded;
}

void* heapAlloc(size_t size) {
    if (size == 0 || size > MAP_HEAP_BLOCK_MAX) return nullptr;
    auto block = std::make_unique_for_overwrite<uint8_t[]>(size);
    std::memset(block.get(), MAP_HEAP_FILL, size);
    void* address = block.get();
    mapHeap.emplace(address, std::move(block));
    return address;
}

// Frees a block of the NCP heap that the library takes over; other addresses are left alone.
void takeOver(const void* block) {
    mapHeap.erase(block);
}

void saveConfig() {
    if (!config.loaded) {
        ncp_state::remove(STATE_FILE);
        return;
    }
    std::vector<uint8_t>& data = stateImage;
    data.assign(STATE_HEADER_SIZE, 0);
    std::memcpy(data.data(), STATE_MAGIC, sizeof STATE_MAGIC);
    std::span<uint8_t> header(data);
    ncp_be::put_be32(header.subspan(4).first<4>(), STATE_VERSION);
    ncp_be::put_be32(header.subspan(8).first<4>(), config.autoZq ? STATE_FLAG_AUTOZQ : 0);
    ncp_be::put_be32(header.subspan(12).first<4>(), config.autoZqPeriodMs);
    ncp_cfg::encode_image_into(config.map, &data);
    ncp_state::save(STATE_FILE, data);
    saveAutoZq();
}

void saveAutoZq() {
    std::array<uint8_t, AUTOZQ_SIZE> data{};
    std::memcpy(data.data(), AUTOZQ_MAGIC, sizeof AUTOZQ_MAGIC);
    std::span<uint8_t, AUTOZQ_SIZE> out(data);
    ncp_be::put_be32(out.subspan<4, 4>(), AUTOZQ_VERSION);
    ncp_be::put_be32(out.subspan<8, 4>(), config.autoZq ? STATE_FLAG_AUTOZQ : 0);
    ncp_be::put_be32(out.subspan<12, 4>(), config.autoZqPeriodMs);
    ncp_state::save(AUTOZQ_FILE, data);
}

// The auto-ZQ file, when there and sound, overrides the configuration's header words.
void takeUpAutoZq() {
    std::vector<uint8_t> data;
    if (!ncp_state::load(AUTOZQ_FILE, &data)) return;
    std::span<const uint8_t> in(data);
    if (in.size() != AUTOZQ_SIZE ||
        std::memcmp(in.data(), AUTOZQ_MAGIC, sizeof AUTOZQ_MAGIC) != 0 ||
        ncp_be::get_be32(in.subspan<4, 4>()) != AUTOZQ_VERSION) {
        ncp_state::report_unsound(AUTOZQ_FILE);
        return;
    }
    config.autoZq = (ncp_be::get_be32(in.subspan<8, 4>()) & STATE_FLAG_AUTOZQ) != 0;
    config.autoZqPeriodMs = ncp_be::get_be32(in.subspan<12, 4>());
}

} // namespace
