// The virtual pipelines of the board's network-processor configuration: for each pipeline its
// name (as the configuration spells it), engine group, consistency cookie, engine sequences with
// their esids and flow-parameter layouts, and the layouts of its output and input parameters.
// The generator (cfg_gen.cpp) builds from this one description both the "VirtualPipelines" map
// of the image and the virtual-pipeline binding of the inspection commands, so the two always
// match.
//
// A layout is a list of fields, each with a width of 8, 24 or 32 bits, laid one after the other
// from bit 0 (the most significant bit of byte 0) on; a field given with a count stands for that
// many fields of its width, numbered from 0. An output layout names the byte at which each of its
// fields starts in the 32-byte output record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace acp3_config {

enum class EngineGroup : uint32_t { EIOA = 0, MPP = 1, CPU = 2, Expander = 3 };

struct Field {
    const char* name;
    uint32_t width;     // bits: 8, 24 or 32
    uint32_t count = 1; // more than 1: name0, name1, ...
    uint32_t byte = 0;  // output fields only: where the field starts in the record
};

struct EngineSequence {
    const char* name;
    uint32_t esid;
    std::span<const Field> flowParams; // empty: the sequence carries no task parameters
};

struct VirtualPipeline {
    const char* name;
    EngineGroup group;
    uint64_t cCookie;
    std::span<const EngineSequence> sequences;
    std::span<const Field> outParams; // the output record a task brings to the CPU
    std::span<const Field> inParams;  // the input of a pipeline that starts at the CPU
};

constexpr const char* PIPELINES_KEY = "ACP3.VirtualPipelines";
constexpr uint32_t OUT_RECORD_SIZE = 32;
constexpr uint32_t FLOW_IMAGE_MAX = 128;
constexpr size_t PIPELINE_COUNT = 38;

// --- Layouts -------------------------------------------------------------------------------
namespace layout {

constexpr Field ptrScript[] = {{"param1Ptr", 24}, {"scriptId", 8}};
constexpr Field ptrOnly[] = {{"param1Ptr", 24}};
constexpr Field egrIpv6PathToCpu[] = {
    {"param1Ptr", 24}, {"scriptId", 8}, {"flowLabel", 32}, {"param2Ptr", 24}};
constexpr Field egrToCpu[] = {{"portId", 8},   {"param1Ptr", 24}, {"scriptId", 8},
                              {"queueId", 24}, {"cookie", 32},    {"priority", 8}};
constexpr Field ingSessToEioa1[] = {{"param1Ptr", 24}, {"scriptId", 8}, {"param2Ptr", 24}};
constexpr Field ingToCpu[] = {{"queueId", 24}, {"taskReceiveQueueId", 8}};
constexpr Field ingToEioa0[] = {
    {"header", 8, 32}, {"param1Ptr", 24}, {"scriptId", 8}, {"queueId", 24}};
constexpr Field unchangedToCpu[] = {{"taskReceiveQueueId", 8}, {"queueId", 24}};
constexpr Field ingMulticast[] = {{"member", 8, 22}};

// Output records: a 32-bit flow word and the two status bytes at the record's end.
constexpr Field outFlowStatus[] = {
    {"flowId", 32, 1, 0}, {"status", 8, 1, 30}, {"reason", 8, 1, 31}};
constexpr Field outPortStatus[] = {{"portId", 8, 1, 0}, {"status", 8, 1, 30}, {"reason", 8, 1, 31}};
constexpr Field outStatus[] = {{"status", 8, 1, 30}, {"reason", 8, 1, 31}};

constexpr Field inFlow[] = {{"flowId", 32}};
constexpr Field inWarmRestart[] = {{"data", 8, 32}};

} // namespace layout

// --- Engine sequences ----------------------------------------------------------------------
namespace sequences {

constexpr EngineSequence plain[] = {{"main", 0, {}}};
constexpr EngineSequence egrIpv6PathToCpu[] = {{"main", 0, layout::egrIpv6PathToCpu}};
constexpr EngineSequence ptrScript[] = {{"main", 0, layout::ptrScript}};
constexpr EngineSequence ptrOnly[] = {{"main", 0, layout::ptrOnly}};
constexpr EngineSequence egrUdp[] = {
    {"egr_ICMP", 0, layout::ptrScript},
    {"egr_NTP", 1, layout::ptrScript},
    {"egr_UDP", 2, layout::ptrScript},
};
constexpr EngineSequence egrToCpu[] = {{"main", 0, layout::egrToCpu}};
constexpr EngineSequence ingSessToEioa1[] = {{"main", 0, layout::ingSessToEioa1}};
constexpr EngineSequence ingToCpu[] = {{"main", 0, layout::ingToCpu}};
constexpr EngineSequence ingToEioa0[] = {{"main", 0, layout::ingToEioa0}};
constexpr EngineSequence ingToEioa1[] = {
    {"ingIPDist", 0, layout::ptrOnly},
    {"ingIPTerm", 1, layout::ptrOnly},
};
constexpr EngineSequence unchangedToCpu[] = {{"main", 0, layout::unchangedToCpu}};
constexpr EngineSequence ingMulticast[] = {{"main", 0, layout::ingMulticast}};

} // namespace sequences

// --- The pipelines, in the binding's order -------------------------------------------------
constexpr EngineGroup EIOA = EngineGroup::EIOA;
constexpr EngineGroup MPP = EngineGroup::MPP;
constexpr EngineGroup CPU = EngineGroup::CPU;
constexpr EngineGroup EXPANDER = EngineGroup::Expander;

constexpr VirtualPipeline virtualPipelines[] = {
    {"EIOA0_ing_flow", EIOA, 0x5A3C00010000A001ull, sequences::plain, {}, {}},
    {"EIOA_10_ing_flow", EIOA, 0x5A3C00010000A00Aull, sequences::plain, {}, {}},
    {"EIOA_4_ing_flow", EIOA, 0x5A3C00010000A004ull, sequences::plain, {}, {}},
    {"EIOA_9_ing_flow", EIOA, 0x5A3C00010000A009ull, sequences::plain, {}, {}},
    {"Egr_IPv6_Path_to_CPU", MPP, 0x5A3C00010001B005ull, sequences::egrIpv6PathToCpu, {}, {}},
    {"Gtp_Multicast", MPP, 0x5A3C00010001B006ull, sequences::plain, {}, {}},
    {"Ing_GtpUdpV6_to_EIOA1", MPP, 0x5A3C00010001B007ull, sequences::ptrOnly, {}, {}},
    {"PFC_ing_to_DUXI_flow", MPP, 0x5A3C00010001B008ull, sequences::plain, {}, {}},
    {"egr_IPDistV6_to_CPU", MPP, 0x5A3C00010001B009ull, sequences::plain, {}, {}},
    {"egr_IPDistV6_to_EIOA0", MPP, 0x5A3C00010001B00Aull, sequences::ptrScript, {}, {}},
    {"egr_RPS_flow", MPP, 0x5A3C00010001B00Bull, sequences::ptrOnly, {}, {}},
    {"egr_SPP_flow", MPP, 0x5A3C00010001B00Cull, sequences::plain, {}, {}},
    {"egr_SessionV6_to_EIOA0", MPP, 0x5A3C00010001B00Dull, sequences::ptrScript, {}, {}},
    {"egr_SessionV6_to_MPP", MPP, 0x5A3C00010001B00Eull, sequences::ptrScript, {}, {}},
    {"egr_TWAMP", MPP, 0x5A3C00010001B00Full, sequences::plain, {}, {}},
    {"egr_UDP_flow", MPP, 0x5A3C00010001B010ull, sequences::egrUdp, {}, {}},
    {"egr_aggregated_to_CPU",
     MPP,
     0x5A3C00010001B011ull,
     sequences::plain,
     layout::outFlowStatus,
     {}},
    {"egr_aggregated_to_EIOA0", MPP, 0x5A3C00010001B012ull, sequences::plain, {}, {}},
    {"egr_to_CPU_flow", MPP, 0x5A3C00010001B013ull, sequences::egrToCpu, layout::outFlowStatus, {}},
    {"egr_to_EIOA0", MPP, 0x5A3C00010001B014ull, sequences::ptrOnly, {}, {}},
    {"egr_to_PAB_flow", MPP, 0x5A3C00010001B015ull, sequences::plain, {}, {}},
    {"ing_IPDistV6_to_intra", MPP, 0x5A3C00010001B016ull, sequences::ptrOnly, {}, {}},
    {"ing_IX_to_CPU_flow", MPP, 0x5A3C00010001B017ull, sequences::plain, layout::outPortStatus, {}},
    {"ing_SESS_to_EIOA1", MPP, 0x5A3C00010001B018ull, sequences::ingSessToEioa1, {}, {}},
    {"ing_to_CPU_flow", MPP, 0x5A3C00010001B019ull, sequences::ingToCpu, layout::outFlowStatus, {}},
    {"ing_to_EIOA0", MPP, 0x5A3C00010001B01Aull, sequences::ingToEioa0, {}, {}},
    {"ing_to_EIOA1", MPP, 0x5A3C00010001B01Bull, sequences::ingToEioa1, {}, {}},
    {"ing_to_PAB_flow", MPP, 0x5A3C00010001B01Cull, sequences::plain, {}, {}},
    {"ing_to_SPP_flow", MPP, 0x5A3C00010001B01Dull, sequences::plain, {}, {}},
    {"intra_ing_to_EIOA_flow", MPP, 0x5A3C00010001B01Eull, sequences::plain, {}, {}},
    {"loop_back_to_CPU", MPP, 0x5A3C00010001B01Full, sequences::plain, {}, {}},
    {"unchangedToEIOA0", MPP, 0x5A3C00010001B020ull, sequences::plain, {}, {}},
    {"unchangedToEIOA0_SCTPv6", MPP, 0x5A3C00010001B021ull, sequences::plain, {}, {}},
    {"unchanged_to_CPU",
     MPP,
     0x5A3C00010001B022ull,
     sequences::unchangedToCpu,
     layout::outFlowStatus,
     {}},
    {"CPU_IP_egr_flow", CPU, 0x5A3C00010002C023ull, sequences::plain, {}, layout::inFlow},
    {"CPU_IX_egr_flow", CPU, 0x5A3C00010002C024ull, sequences::plain, {}, layout::inFlow},
    {"NCA_WARM_RESTART", CPU, 0x5A3C00010002C025ull, sequences::plain, layout::outStatus,
     layout::inWarmRestart},
    {"Ing_Mutlicast", EXPANDER, 0x5A3C00010003D026ull, sequences::ingMulticast, {}, {}},
};
static_assert(std::size(virtualPipelines) == PIPELINE_COUNT);

// --- What the layouts add up to ------------------------------------------------------------
// Bits of a contiguous layout.
constexpr uint32_t layoutBits(std::span<const Field> fields) {
    uint32_t bits = 0;
    for (const Field& f : fields)
        bits += f.width * f.count;
    return bits;
}

// The flow-parameter size in bytes, as the configuration states it.
constexpr uint32_t flowParamSize(const EngineSequence& s) {
    return (layoutBits(s.flowParams) + 7) / 8;
}

// The bytes of a parameter image: the size up to the next multiple of 4.
constexpr uint32_t imageSize(uint32_t paramSize) {
    return (paramSize + 3) / 4 * 4;
}

// Every field of a contiguous layout lies within one 32-bit word of the host structure, as the
// codecs' shifts need.
constexpr bool fieldsStayInTheirWords(std::span<const Field> fields) {
    uint32_t bit = 0;
    for (const Field& f : fields)
        for (uint32_t i = 0; i < f.count; ++i, bit += f.width)
            if (bit % 32 + f.width > 32) return false;
    return true;
}

constexpr bool layoutsAreSound() {
    for (const VirtualPipeline& p : virtualPipelines) {
        if (p.sequences.empty()) return false;
        for (size_t i = 0; i < p.sequences.size(); ++i) {
            const EngineSequence& s = p.sequences[i];
            if (s.esid != i) return false; // esids ascend from 0
            for (const Field& f : s.flowParams)
                if ((f.width != 8 && f.width != 24 && f.width != 32) || f.count == 0) return false;
            if (imageSize(flowParamSize(s)) > FLOW_IMAGE_MAX) return false;
            if (!fieldsStayInTheirWords(s.flowParams)) return false;
        }
        for (const Field& f : p.outParams)
            if ((f.width != 8 && f.width != 32) || f.count != 1 ||
                f.byte + f.width / 8 > OUT_RECORD_SIZE || f.byte * 8 % 32 + f.width > 32)
                return false;
        if (imageSize((layoutBits(p.inParams) + 7) / 8) > OUT_RECORD_SIZE) return false;
        if (!fieldsStayInTheirWords(p.inParams)) return false;
    }
    return true;
}
static_assert(layoutsAreSound());

constexpr size_t countOf(EngineGroup group) {
    size_t n = 0;
    for (const VirtualPipeline& p : virtualPipelines)
        n += p.group == group ? 1 : 0;
    return n;
}
static_assert(countOf(EIOA) == 4 && countOf(MPP) == 30 && countOf(CPU) == 3 &&
              countOf(EXPANDER) == 1);

} // namespace acp3_config
