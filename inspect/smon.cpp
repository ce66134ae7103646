// Engine task-ring monitor ("acpapi smon"): switches the engines' task counters on, shows them,
// sets them back to zero and switches the processor's event monitors off. Runs in the shell
// process of the command with an NCP handle and a device handle of its own; keeps no state.
#include "inspect/acpColi.h"

#include "platform/ncp/ncp.h"
#include "platform/ose/ose.h"

namespace {

struct SmonEngine {
    const char* header;
    uint32_t nodeId;
};

// Registers of an engine with node id n: in region n << 16 (target 0) and (n << 16) | 6.
constexpr uint32_t SMON_TARGET_6 = 6;
constexpr uint64_t SMON_CTRL0 = 0x3000;
constexpr uint64_t SMON_CTRL1 = 0x3004;
constexpr uint64_t SMON_TASK_DROPPED = 0x3010;
constexpr uint64_t SMON_TASK_RECEIVED = 0x3014;
constexpr uint64_t SMON_T6_CTRL0 = 0x200;
constexpr uint64_t SMON_T6_CTRL1 = 0x204;
constexpr uint64_t SMON_T6_CLEARED = 0x210;
constexpr uint64_t SMON_T6_TASK_SENT = 0x214;

// --- Static tables -------------------------------------------------------------------------
// Every action visits the engines in this order.
constexpr SmonEngine smonEngines[] = {
    {"\n-DPI:\n", 0x0E}, {"\n-EIOA0:\n", 0x1F}, {"\n-EIOA1:\n", 0x17}, {"\n-MPP:\n", 0x1A},
    {"\n-MTM:\n", 0x14}, {"\n-NCA:\n", 0x16},   {"\n-PAB:\n", 0x1C},   {"\n-PIC:\n", 0x1B},
    {"\n-SED:\n", 0x0C}, {"\n-SPP:\n", 0x0B},   {"\n-Timer:\n", 0x19},
};
static_assert(std::size(smonEngines) == 11);

// The monitor modules that "disable" stops (module 3 is not among them), each with these
// sub-monitors.
constexpr uint32_t smonDisableModules[] = {4, 0, 1, 2, 5, 6, 7, 8, 9, 10, 11};
constexpr uint32_t smonDisableSubMonitors[] = {3, 4, 5};
static_assert(std::size(smonDisableModules) * std::size(smonDisableSubMonitors) == 33);

constexpr const char* SMON_USAGE[] = {
    "Usage: smon enable | read | reset | disable\n\r", "  enable    Enable SMON counters.\n\r",
    "  read      Read and display SMON counters.\n\r", "  reset     Reset SMON counters.\n\r",
    "  disable   Disable SMON counters.\n\r",
};

constexpr uint32_t region0(uint32_t nodeId) {
    return nodeId << 16;
}
constexpr uint32_t region6(uint32_t nodeId) {
    return (nodeId << 16) | SMON_TARGET_6;
}

} // namespace

void printSmonUsage();
void smonWrite32(ncp_hdl_t devHdl, uint32_t region, uint64_t offset, uint32_t value);
uint32_t smonRead32(ncp_hdl_t devHdl, uint32_t region, uint64_t offset);
void smonClear2Words(ncp_hdl_t devHdl, uint32_t region, uint64_t offset);
void enableSmonNode(ncp_hdl_t devHdl, uint32_t nodeId);
void printSmonTaskStats(ncp_hdl_t devHdl, uint32_t nodeId);

// --- Functions others call -----------------------------------------------------------------
int32_t smonCmd(int32_t argc, char** argv) {
    if (argc < 2) {
        printSmonUsage();
        return 0;
    }
    ncp_hdl_t ncpHdl = nullptr;
    ncp_st_t st = ncpHandleGet(0, &ncpHdl);
    if (st != NCP_ST_SUCCESS || ncpHdl == nullptr) {
        printf("\n Unable to get device/ncp handle, %s \n", ncpStatusNameGet(st));
        if (ncpHdl != nullptr) ncpHandleRelease(ncpHdl);
        return 0;
    }
    ncp_hdl_t devHdl = nullptr;
    st = ncp_config_dev_hdl_get(ncpHdl, &devHdl);
    if (st != NCP_ST_SUCCESS) {
        printf("ncp_config_dev_hdl_get() failed with %s", ncpStatusNameGet(st));
        ncpHandleRelease(ncpHdl);
        return 0;
    }
    int32_t result = 1;
    const char* action = argv[1];
    if (std::strcmp(action, "enable") == 0) {
        for (const SmonEngine& engine : smonEngines)
            enableSmonNode(devHdl, engine.nodeId);
        printf("\nacpapi smon enable completed.\n");
    } else if (std::strcmp(action, "read") == 0) {
        printf("\nReading task stats from the engine task ring interface for received, dropped, "
               "and sent counts\n\n");
        for (const SmonEngine& engine : smonEngines) {
            printf("%s", engine.header);
            printSmonTaskStats(devHdl, engine.nodeId);
        }
    } else if (std::strcmp(action, "reset") == 0) {
        for (const SmonEngine& engine : smonEngines) {
            smonClear2Words(devHdl, region0(engine.nodeId), SMON_TASK_DROPPED);
            smonClear2Words(devHdl, region6(engine.nodeId), SMON_T6_CLEARED);
        }
    } else if (std::strcmp(action, "disable") == 0) {
        for (uint32_t module : smonDisableModules)
            for (uint32_t subMonitor : smonDisableSubMonitors) {
                st = ncpSmonDisable(ncpHdl, module, subMonitor);
                if (st != NCP_ST_SUCCESS)
                    printf("ncpSmonDisable() failed with %s for module %u, sub-monitor %u\n",
                           ncpStatusNameGet(st), module, subMonitor);
            }
        printf("\nacpapi smon disable completed.\n");
    } else {
        printSmonUsage();
        result = 0;
    }
    ncpHandleRelease(ncpHdl);
    return result;
}

void printSmonUsage() {
    for (const char* line : SMON_USAGE)
        printf("%s", line);
}

void smonWrite32(ncp_hdl_t devHdl, uint32_t region, uint64_t offset, uint32_t value) {
    ncp_st_t st = ncp_dev_write32(devHdl, region, offset, value);
    if (st != NCP_ST_SUCCESS) printf("ncp_dev_write32() failed with %s", ncpStatusNameGet(st));
}

// A read that fails gives 0.
uint32_t smonRead32(ncp_hdl_t devHdl, uint32_t region, uint64_t offset) {
    uint32_t value = 0;
    ncp_st_t st = ncp_dev_read32(devHdl, region, offset, &value);
    if (st != NCP_ST_SUCCESS) {
        printf("ncp_dev_read32() failed with %s", ncpStatusNameGet(st));
        value = 0;
    }
    return value;
}

void smonClear2Words(ncp_hdl_t devHdl, uint32_t region, uint64_t offset) {
    const uint32_t zeros[2] = {0, 0};
    ncp_st_t st = ncpDevBlockWrite32(devHdl, region, offset, zeros, 2);
    if (st != NCP_ST_SUCCESS)
        printf("ncp_dev_block:write32() failed with %s", ncpStatusNameGet(st));
}

void enableSmonNode(ncp_hdl_t devHdl, uint32_t nodeId) {
    smonWrite32(devHdl, region0(nodeId), SMON_CTRL0, 1);
    smonWrite32(devHdl, region0(nodeId), SMON_CTRL1, 0x401);
    smonWrite32(devHdl, region6(nodeId), SMON_T6_CTRL0, 1);
    smonWrite32(devHdl, region6(nodeId), SMON_T6_CTRL1, 0x200);
}

void printSmonTaskStats(ncp_hdl_t devHdl, uint32_t nodeId) {
    // Each counter is read just before its line (a failed read's text comes first).
    printf("taskDropped:  0x%x\n", smonRead32(devHdl, region0(nodeId), SMON_TASK_DROPPED));
    printf("taskReceived: 0x%x\n", smonRead32(devHdl, region0(nodeId), SMON_TASK_RECEIVED));
    printf("taskSent:     0x%x\n", smonRead32(devHdl, region6(nodeId), SMON_T6_TASK_SENT));
}
