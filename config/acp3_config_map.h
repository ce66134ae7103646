// The description of the board's network-processor configuration: every key of the image's map
// with its type and value, in image order. The generator (cfg_gen.cpp) builds "config.cfg" from
// it; a key's maps are made from its path, and the map row of the virtual pipelines is filled
// from acp3_virtual_pipelines.h. The last row is the binary entry that the generator
// sizes so that the image has exactly CONFIG_IMAGE_SIZE bytes.
#pragma once

#include "config/acp3_virtual_pipelines.h"
#include "platform/ncp/ncp.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace acp3_config {

struct Row {
    const char* key;
    ncp_map_type_t type;
    uint64_t number;  // UINT32, UINT64, BOOL; INT32 as its two's-complement word
    float real;       // FLOAT
    const char* text; // STRING
};

constexpr uint32_t CONFIG_IMAGE_SIZE = 1847725;
constexpr const char* ROOT_MAP = "ACP3";
constexpr size_t ROOT_MAP_ENTRIES = 20;

constexpr Row Text(const char* key, const char* text) {
    return {key, NCP_MAP_TYPE_STRING, 0, 0, text};
}
constexpr Row U32(const char* key, uint32_t value) {
    return {key, NCP_MAP_TYPE_UINT32, value, 0, nullptr};
}
constexpr Row U64(const char* key, uint64_t value) {
    return {key, NCP_MAP_TYPE_UINT64, value, 0, nullptr};
}
constexpr Row Bool(const char* key, bool value) {
    return {key, NCP_MAP_TYPE_BOOL, value ? 1u : 0u, 0, nullptr};
}
constexpr Row Real(const char* key, float value) {
    return {key, NCP_MAP_TYPE_FLOAT, 0, value, nullptr};
}
constexpr Row I32(const char* key, int32_t value) {
    return {key, NCP_MAP_TYPE_INT32, static_cast<uint32_t>(value), 0, nullptr};
}
// The place of the "VirtualPipelines" map, which the generator builds from virtualPipelines.
constexpr Row Pipelines(const char* key) {
    return {key, NCP_MAP_TYPE_MAP, 0, 0, nullptr};
}
constexpr Row Padding(const char* key) {
    return {key, NCP_MAP_TYPE_BINARY, 0, 0, nullptr};
}

// --- The configuration of the board's ACP3448 ----------------------------------------------
constexpr Row rows[] = {
    Text("ACP3.modelVersion", "3.2.0"),
    Text("ACP3.chipName", "ACP3448"),
    U32("ACP3.chipType", 1),
    Text("ACP3.targetDevice", "ACP3448"),
    U32("ACP3.targetChipType", 1),
    U32("ACP3.chipRevision", 2),
    Text("ACP3.configName", "IP transport board network processor"),
    U32("ACP3.configVersion", 0x00010003),
    Real("ACP3.systemClockMHz", 400.0f),
    I32("ACP3.clockSkewPpm", -20),
    Bool("ACP3.debugLogging", false),

    // The classifier memory: external SDRAM and its PHY (the board attributes overwrite these).
    U32("ACP3.ExternalMemory.ClassifierMemory.SDRAM.deviceDensity", 4),
    U32("ACP3.ExternalMemory.ClassifierMemory.SDRAM.deviceWidth", 2),
    U32("ACP3.ExternalMemory.ClassifierMemory.SDRAM.CASLatency", 7),
    U32("ACP3.ExternalMemory.ClassifierMemory.SDRAM.CASWriteLatency", 6),
    Bool("ACP3.ExternalMemory.ClassifierMemory.SDRAM.singleBitMpr", false),
    Bool("ACP3.ExternalMemory.ClassifierMemory.SDRAM.highTemperature", false),
    U32("ACP3.ExternalMemory.ClassifierMemory.SDRAM.RTTnom", 2),
    U32("ACP3.ExternalMemory.ClassifierMemory.SDRAM.RTTwr", 1),
    U32("ACP3.ExternalMemory.ClassifierMemory.SDRAM.outputDriverImpedance", 1),
    U32("ACP3.ExternalMemory.ClassifierMemory.PHY.minCalibrationDelay", 100),
    U32("ACP3.ExternalMemory.ClassifierMemory.PHY.rdcalCompareEven", 0xAA),
    U32("ACP3.ExternalMemory.ClassifierMemory.PHY.rdcalCompareOdd", 0x55),
    U32("ACP3.ExternalMemory.ClassifierMemory.PHY.addressControlImpedance", 1),
    U32("ACP3.ExternalMemory.ClassifierMemory.PHY.dataDriveImpedance", 1),
    U32("ACP3.ExternalMemory.ClassifierMemory.PHY.receiveImpedance", 2),
    U64("ACP3.ExternalMemory.ClassifierMemory.size", 0x10000000),
    U64("ACP3.ExternalMemory.SystemMemory.size", 0x40000000),
    U32("ACP3.ExternalMemory.SystemMemory.SDRAM.CASLatency", 9),

    // Ethernet I/O adapters, classification resources and tree memory.
    U32("ACP3.Engines.EIOA0.GMAC1.phyAddress", 1),
    Bool("ACP3.Engines.EIOA0.GMAC1.autoNegotiation", true),
    U32("ACP3.Engines.EIOA0.GMAC4.phyAddress", 4),
    Bool("ACP3.Engines.EIOA0.GMAC4.autoNegotiation", false),
    U32("ACP3.Engines.EIOA1.GMAC1.phyAddress", 2),
    U32("ACP3.Engines.MPP.Classification.numNtemc", 2),
    U32("ACP3.Engines.MPP.Classification.numETACs", 4),
    U32("ACP3.Engines.MPP.Classification.numNtimc", 8),
    U32("ACP3.Engines.MPP.Classification.targetNumNtemc", 2),
    U32("ACP3.Engines.MPP.Classification.targetNumETACs", 4),
    U32("ACP3.Engines.MPP.Classification.targetNumNtimc", 8),
    U64("ACP3.Engines.MPP.Classification.Memory.InternalTreeMemory.size", 0x100000),
    U32("ACP3.Engines.MPP.Classification.Memory.InternalTreeMemory.numControllers", 8),
    U32("ACP3.Engines.MTM.numQueues", 1024),

    // The virtual pipelines: made here from acp3_virtual_pipelines.h.
    Pipelines(PIPELINES_KEY),

    U32("ACP3.Interrupts.alarmMask", 0xFFFFFFFF),
    U32("ACP3.Interrupts.pollPeriodMs", 1000),
    U32("ACP3.TrafficManager.numQueueGroups", 16),
    U32("ACP3.TrafficManager.sharedBufferKB", 8192),
    U32("ACP3.Tasks.numRings", 8),
    Bool("ACP3.Statistics.enabled", true),
    U32("ACP3.Diagnostics.crashBufferSize", 65536),

    // The engines' program images; sized by the generator.
    Padding("ACP3.EngineImages"),
};

// The number of distinct keys directly in the root map.
constexpr size_t rootMapEntries() {
    constexpr std::string_view root = "ACP3.";
    size_t count = 0;
    for (size_t i = 0; i < std::size(rows); ++i) {
        std::string_view key = rows[i].key;
        if (!key.starts_with(root)) return 0;
        std::string_view first =
            key.substr(root.size()).substr(0, key.find('.', root.size()) - root.size());
        bool seen = false;
        for (size_t j = 0; j < i && !seen; ++j) {
            std::string_view other = rows[j].key;
            other.remove_prefix(root.size());
            seen = other.substr(0, other.find('.')) == first;
        }
        count += seen ? 0 : 1;
    }
    return count;
}
static_assert(rootMapEntries() == ROOT_MAP_ENTRIES, "the root map holds 20 entries");
static_assert(rows[std::size(rows) - 1].type == NCP_MAP_TYPE_BINARY, "padding comes last");

} // namespace acp3_config
