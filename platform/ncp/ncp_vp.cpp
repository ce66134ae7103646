// Simulated network processor: virtual pipelines and their flow data.
//
// A pipeline is looked up in the loaded configuration's "ACP3.VirtualPipelines" map by name; the
// lookup checks its engine group and its consistency cookie ("cCookie") against the caller's. A
// pipeline handle is the address of a pipeline record of a fixed table, one record per pipeline
// name, so looking the same pipeline up again gives the same handle and handles are never used up
// (they are not command handles and nobody releases them). A record also holds the codecs last
// registered for the pipeline; registering again replaces them.
//
// Flow data: an image of up to 128 bytes per (pipeline, engine sequence id, flow id), set from
// the board (sim npu flow) and kept big-endian in the state folder, so that a warm restart finds
// it; a cold load forgets it. A read gives the 136-byte flow-data record: the flow id and the
// image size, then the image, zero-filled; a flow never set reads as zeros.
#include "platform/ncp/ncp.h"

#include "platform/ncp/ncp_be.h"
#include "platform/ncp/ncp_cfgmap.h"
#include "platform/ncp/ncp_sim.h"
#include "platform/ncp/ncp_state.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace {

constexpr size_t VP_RECORDS = 64;
constexpr size_t VP_NAME_MAX = 63;
constexpr uint32_t VP_SEQUENCES_MAX = 8;
constexpr size_t FLOWS_MAX = 4096;
constexpr size_t REGISTRATIONS_MAX = 4096;
constexpr const char* PIPELINES_KEY = "ACP3.VirtualPipelines";

constexpr const char* STATE_FILE = "npu_flows.bin";
// The state file: magic, version, count, then per flow: name length, name, esid, flow id, image
// length, image; every number a big-endian 32-bit word.
constexpr uint8_t STATE_MAGIC[4] = {'N', 'C', 'P', 'F'};
constexpr uint32_t STATE_VERSION = 1;

struct VpRecord {
    bool used;
    char name[VP_NAME_MAX + 1];
    ncp_vp_pack_fn_t pack[VP_SEQUENCES_MAX];
    ncp_vp_unpack_fn_t unpack[VP_SEQUENCES_MAX];
    ncp_vp_pack_fn_t inPack;
    ncp_vp_unpack_fn_t outUnpack;
};

// What the configuration says of one engine sequence of a pipeline.
struct SequenceInfo {
    uint32_t flowParamSize;
    uint32_t imageSize;
};

using FlowKey = std::tuple<std::string, uint32_t, uint32_t>; // pipeline, esid, flow id

// --- Module state --------------------------------------------------------------------------
VpRecord vpRecords[VP_RECORDS];
std::map<FlowKey, std::vector<uint8_t>> flows;
std::vector<ncp_sim::VpRegistration> registrations;

const ncp_map_t* pipelineMap(const char* name);
const ncp_cfg::Entry* child(const ncp_map_t* map, std::string_view key);
bool numberOf(const ncp_map_t* map, std::string_view key, uint64_t* value);
bool sequenceOf(const char* name, uint32_t esid, SequenceInfo* info);
VpRecord* recordOf(ncp_vp_hdl_t handle);
VpRecord* recordFor(const char* name);
void noteRegistration(const VpRecord& r, ncp_sim::VpRegistration::Kind kind, uint32_t esid,
                      const void* pack, const void* unpack);
void saveFlows();

} // namespace

// --- Functions others call -----------------------------------------------------------------
ncp_st_t ncpVpHandleGet(ncp_hdl_t ncpHdl, ncp_vp_hdl_t* vpHdl, uint32_t cookieHigh,
                        uint32_t cookieLow, uint32_t version, uint32_t engineGroup,
                        const char* name, ncp_vp_hdl_t* vpHdlOut) {
    if (ncp_st_t injected = ncp_sim_injected(__func__)) return injected;
    if (vpHdl == nullptr || name == nullptr) return NCP_ST_API_NULL_ARGUMENT;
    if (!ncp_sim_handle_open(ncpHdl) && !ncp_sim_config_handle(ncpHdl))
        return NCP_ST_HANDLE_NOT_OPEN;
    if (version != NCP_VP_BINDING_VERSION) return NCP_ST_VP_INVALID_VERSION;
    if (!ncp_sim::configured()) return NCP_ST_CONFIG_NOT_LOADED;
    const ncp_map_t* pipeline = pipelineMap(name);
    uint64_t group = 0, cookie = 0;
    if (pipeline == nullptr || !numberOf(pipeline, "engineGroup", &group) ||
        !numberOf(pipeline, "cCookie", &cookie))
        return NCP_ST_VP_NOT_FOUND;
    if (group != engineGroup) return NCP_ST_VP_ENGINE_GROUP_MISMATCH;
    if (cookie != (static_cast<uint64_t>(cookieHigh) << 32 | cookieLow))
        return NCP_ST_VP_COOKIE_MISMATCH;
    VpRecord* record = recordFor(name);
    if (record == nullptr) return NCP_ST_HANDLE_TABLE_FULL;
    *vpHdl = record;
    if (vpHdlOut != nullptr) *vpHdlOut = record;
    return NCP_ST_SUCCESS;
}

ncp_st_t ncpVpParamCodecsRegister(ncp_vp_hdl_t vpHdl, uint32_t esid, ncp_vp_pack_fn_t pack,
                                  ncp_vp_unpack_fn_t unpack) {
    if (ncp_st_t injected = ncp_sim_injected(__func__)) return injected;
    VpRecord* r = recordOf(vpHdl);
    if (r == nullptr) return NCP_ST_VP_INVALID_HANDLE;
    if (pack == nullptr || unpack == nullptr) return NCP_ST_API_NULL_ARGUMENT;
    SequenceInfo info{};
    if (esid >= VP_SEQUENCES_MAX || !sequenceOf(r->name, esid, &info))
        return NCP_ST_VP_INVALID_ESID;
    if (info.flowParamSize == 0) return NCP_ST_VP_NO_PARAMS;
    r->pack[esid] = pack;
    r->unpack[esid] = unpack;
    noteRegistration(*r, ncp_sim::VpRegistration::Kind::Params, esid,
                     reinterpret_cast<const void*>(pack), reinterpret_cast<const void*>(unpack));
    return NCP_ST_SUCCESS;
}

ncp_st_t ncpVpInParamCodecRegister(ncp_vp_hdl_t vpHdl, ncp_vp_pack_fn_t pack) {
    if (ncp_st_t injected = ncp_sim_injected(__func__)) return injected;
    VpRecord* r = recordOf(vpHdl);
    if (r == nullptr) return NCP_ST_VP_INVALID_HANDLE;
    if (pack == nullptr) return NCP_ST_API_NULL_ARGUMENT;
    uint64_t size = 0;
    if (!numberOf(pipelineMap(r->name), "inParamSize", &size) || size == 0)
        return NCP_ST_VP_NO_PARAMS;
    r->inPack = pack;
    noteRegistration(*r, ncp_sim::VpRegistration::Kind::InParams, 0,
                     reinterpret_cast<const void*>(pack), nullptr);
    return NCP_ST_SUCCESS;
}

ncp_st_t ncpVpOutParamCodecRegister(ncp_vp_hdl_t vpHdl, uint32_t set, ncp_vp_unpack_fn_t unpack) {
    if (ncp_st_t injected = ncp_sim_injected(__func__)) return injected;
    VpRecord* r = recordOf(vpHdl);
    if (r == nullptr) return NCP_ST_VP_INVALID_HANDLE;
    if (unpack == nullptr) return NCP_ST_API_NULL_ARGUMENT;
    uint64_t size = 0;
    if (set != 0 || !numberOf(pipelineMap(r->name), "outParamSize", &size) || size == 0)
        return NCP_ST_VP_NO_PARAMS;
    r->outUnpack = unpack;
    noteRegistration(*r, ncp_sim::VpRegistration::Kind::OutParams, set, nullptr,
                     reinterpret_cast<const void*>(unpack));
    return NCP_ST_SUCCESS;
}

ncp_st_t ncp_vp_flow_data_read(ncp_vp_hdl_t vpHdl, uint8_t esid, uint32_t flowId, uint8_t* record) {
    if (ncp_st_t injected = ncp_sim_injected(__func__)) return injected;
    if (record == nullptr) return NCP_ST_API_NULL_ARGUMENT;
    const VpRecord* r = recordOf(vpHdl);
    if (r == nullptr) return NCP_ST_VP_INVALID_HANDLE;
    SequenceInfo info{};
    if (!sequenceOf(r->name, esid, &info)) return NCP_ST_VP_INVALID_ESID;
    std::span<uint8_t, NCP_VP_FLOW_DATA_SIZE> out(record, NCP_VP_FLOW_DATA_SIZE);
    std::fill(out.begin(), out.end(), 0);
    ncp_be::put_be32(out.first<4>(), flowId);
    ncp_be::put_be32(out.subspan<4, 4>(), info.imageSize);
    auto found = flows.find(FlowKey{r->name, esid, flowId});
    if (found != flows.end())
        std::copy_n(found->second.begin(),
                    std::min<size_t>(found->second.size(), NCP_VP_FLOW_IMAGE_MAX),
                    out.begin() + NCP_VP_FLOW_IMAGE_OFFSET);
    return NCP_ST_SUCCESS;
}

void ncp_vp_forget() {
    for (VpRecord& r : vpRecords)
        r = VpRecord{};
    flows.clear();
    ncp_state::remove(STATE_FILE);
}

void ncp_vp_take_up() {
    for (VpRecord& r : vpRecords)
        r = VpRecord{};
    flows.clear();
    std::vector<uint8_t> data;
    if (!ncp_state::load(STATE_FILE, &data)) return;
    std::span<const uint8_t> in(data);
    size_t at = 0;
    auto word = [&](uint32_t* value) {
        if (in.size() - at < 4) return false;
        *value = ncp_be::get_be32(in.subspan(at).first<4>());
        at += 4;
        return true;
    };
    uint32_t version = 0, count = 0;
    bool sound = in.size() >= 12 && std::memcmp(in.data(), STATE_MAGIC, 4) == 0;
    at = 4;
    sound =
        sound && word(&version) && version == STATE_VERSION && word(&count) && count <= FLOWS_MAX;
    std::map<FlowKey, std::vector<uint8_t>> taken;
    for (uint32_t i = 0; sound && i < count; ++i) {
        uint32_t nameLength = 0, esid = 0, flowId = 0, length = 0;
        sound = word(&nameLength) && nameLength > 0 && nameLength <= VP_NAME_MAX &&
                in.size() - at >= nameLength;
        if (!sound) break;
        std::string name(reinterpret_cast<const char*>(in.data() + at), nameLength);
        at += nameLength;
        sound = word(&esid) && word(&flowId) && word(&length) && length <= NCP_VP_FLOW_IMAGE_MAX &&
                in.size() - at >= length;
        if (!sound) break;
        taken[FlowKey{name, esid, flowId}].assign(in.begin() + at, in.begin() + at + length);
        at += length;
    }
    if (!sound || at != in.size()) {
        ncp_state::report_unsound(STATE_FILE);
        return;
    }
    flows = std::move(taken);
}

namespace ncp_sim {

bool set_flow(const char* pipeline, uint32_t esid, uint32_t flowId, std::span<const uint8_t> image,
              std::string* why) {
    std::string reason;
    SequenceInfo info{};
    if (!configured())
        reason = "the processor holds no configuration";
    else if (pipeline == nullptr || pipelineMap(pipeline) == nullptr)
        reason = std::string("no virtual pipeline ") + (pipeline ? pipeline : "") +
                 " in the loaded configuration";
    else if (!sequenceOf(pipeline, esid, &info))
        reason = "the pipeline has no engine sequence " + std::to_string(esid);
    else if (info.imageSize == 0)
        reason = "that engine sequence has no flow parameters";
    else if (image.size() > info.imageSize)
        reason = "the image of that engine sequence has " + std::to_string(info.imageSize) +
                 " bytes, not " + std::to_string(image.size());
    else if (flows.size() >= FLOWS_MAX && flows.count(FlowKey{pipeline, esid, flowId}) == 0)
        reason = "no room for another flow";
    if (!reason.empty()) {
        if (why != nullptr) *why = reason;
        return false;
    }
    std::vector<uint8_t>& kept = flows[FlowKey{pipeline, esid, flowId}];
    kept.assign(image.begin(), image.end());
    kept.resize(info.imageSize, 0);
    saveFlows();
    return true;
}

bool flow_image(const char* pipeline, uint32_t esid, uint32_t flowId, std::vector<uint8_t>* image) {
    if (pipeline == nullptr) return false;
    auto found = flows.find(FlowKey{pipeline, esid, flowId});
    if (found == flows.end()) return false;
    if (image != nullptr) *image = found->second;
    return true;
}

bool flow_image_size(const char* pipeline, uint32_t esid, uint32_t* size) {
    SequenceInfo info{};
    if (pipeline == nullptr || !configured() || !sequenceOf(pipeline, esid, &info)) return false;
    if (size != nullptr) *size = info.imageSize;
    return true;
}

std::vector<VpRegistration> vp_registrations() {
    return registrations;
}

void clear_vp_registrations() {
    registrations.clear();
}

size_t vp_handles() {
    size_t used = 0;
    for (const VpRecord& r : vpRecords)
        used += r.used ? 1 : 0;
    return used;
}

} // namespace ncp_sim

// --- Internal helpers ----------------------------------------------------------------------
namespace {

// The map of a configured pipeline; NULL when there is none (or the name cannot be a key).
const ncp_map_t* pipelineMap(const char* name) {
    if (name == nullptr || name[0] == '\0' || std::strlen(name) > VP_NAME_MAX ||
        std::strchr(name, ncp_cfg::PATH_SEPARATOR) != nullptr)
        return nullptr;
    ncp_map_value_t value{};
    std::string key = std::string(PIPELINES_KEY) + ncp_cfg::PATH_SEPARATOR + name;
    if (!ncp_sim::map_get(key.c_str(), &value) || value.type != NCP_MAP_TYPE_MAP) return nullptr;
    return value.value.map;
}

const ncp_cfg::Entry* child(const ncp_map_t* map, std::string_view key) {
    if (map == nullptr) return nullptr;
    for (const auto& e : map->entries)
        if (e->key == key) return e.get();
    return nullptr;
}

bool numberOf(const ncp_map_t* map, std::string_view key, uint64_t* value) {
    const ncp_cfg::Entry* e = child(map, key);
    if (e == nullptr || (e->type != NCP_MAP_TYPE_UINT32 && e->type != NCP_MAP_TYPE_UINT64))
        return false;
    *value = e->number;
    return true;
}

// The engine sequence of the pipeline with that esid, from its EngineSequences map.
bool sequenceOf(const char* name, uint32_t esid, SequenceInfo* info) {
    const ncp_cfg::Entry* sequences = child(pipelineMap(name), "EngineSequences");
    if (sequences == nullptr || sequences->type != NCP_MAP_TYPE_MAP) return false;
    for (const auto& s : sequences->map.entries) {
        uint64_t id = 0, size = 0;
        if (s->type != NCP_MAP_TYPE_MAP || !numberOf(&s->map, "esid", &id) || id != esid) continue;
        if (!numberOf(&s->map, "flowParamSize", &size) || size > NCP_VP_FLOW_IMAGE_MAX)
            return false;
        info->flowParamSize = static_cast<uint32_t>(size);
        info->imageSize = static_cast<uint32_t>((size + 3) / 4 * 4);
        return true;
    }
    return false;
}

// The record a pipeline handle points at, while its pipeline is configured; NULL otherwise.
VpRecord* recordOf(ncp_vp_hdl_t handle) {
    for (VpRecord& r : vpRecords)
        if (handle == &r) return r.used && pipelineMap(r.name) != nullptr ? &r : nullptr;
    return nullptr;
}

// The record of a pipeline name, taken when it has none yet.
VpRecord* recordFor(const char* name) {
    for (VpRecord& r : vpRecords)
        if (r.used && std::strcmp(r.name, name) == 0) return &r;
    for (VpRecord& r : vpRecords)
        if (!r.used) {
            r = VpRecord{};
            r.used = true;
            std::memcpy(r.name, name, std::strlen(name)); // checked by pipelineMap
            return &r;
        }
    return nullptr;
}

void noteRegistration(const VpRecord& r, ncp_sim::VpRegistration::Kind kind, uint32_t esid,
                      const void* pack, const void* unpack) {
    if (registrations.size() >= REGISTRATIONS_MAX) registrations.erase(registrations.begin());
    registrations.push_back(ncp_sim::VpRegistration{r.name, kind, esid, pack, unpack});
}

void saveFlows() {
    std::vector<uint8_t> data(STATE_MAGIC, STATE_MAGIC + sizeof STATE_MAGIC);
    auto word = [&data](uint32_t value) {
        uint8_t bytes[4];
        ncp_be::put_be32(bytes, value);
        data.insert(data.end(), bytes, bytes + 4);
    };
    word(STATE_VERSION);
    word(static_cast<uint32_t>(flows.size()));
    for (const auto& [key, image] : flows) {
        const std::string& name = std::get<0>(key);
        word(static_cast<uint32_t>(name.size()));
        data.insert(data.end(), name.begin(), name.end());
        word(std::get<1>(key));
        word(std::get<2>(key));
        word(static_cast<uint32_t>(image.size()));
        data.insert(data.end(), image.begin(), image.end());
    }
    ncp_state::save(STATE_FILE, data);
}

} // namespace
