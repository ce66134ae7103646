// Simulated network processor: the API's session calls. Handles for commands come from a fixed
// table of handle records; a handle is the address of its record, so a release can tell an open
// handle from any other value, and the records in use are the handles left open. Also the
// run-time module wait (the simulated processor is up at once) and the API's command shell,
// which keeps its process waiting in the kernel for a signal nobody sends.
#include "platform/ncp/ncp.h"
#include "platform/ncp/ncp_sim.h"
#include "platform/ose/ose.h"

namespace {

constexpr size_t NCP_HANDLE_RECORDS = 64;
constexpr uint32_t NCP_DEVICE_COUNT = 1;
// The command shell waits for this signal; nothing sends it.
constexpr SIGSELECT NCP_CLI_WAKE_SIG = 0x4E435001;

struct HandleRecord {
    bool open;
    uint32_t device;
};

// --- Module state --------------------------------------------------------------------------
HandleRecord handleRecords[NCP_HANDLE_RECORDS];

HandleRecord* recordOf(ncp_hdl_t handle);

} // namespace

// --- Functions others call -----------------------------------------------------------------
ncp_st_t ncpHandleGet(uint32_t device, ncp_hdl_t* handle) {
    if (ncp_st_t injected = ncp_sim_injected(__func__)) return injected;
    if (handle == nullptr) return NCP_ST_API_NULL_ARGUMENT;
    if (device >= NCP_DEVICE_COUNT) return NCP_ST_API_INVALID_DEVICE;
    for (HandleRecord& record : handleRecords)
        if (!record.open) {
            record = HandleRecord{true, device};
            *handle = &record;
            return NCP_ST_SUCCESS;
        }
    return NCP_ST_HANDLE_TABLE_FULL;
}

ncp_st_t ncpHandleRelease(ncp_hdl_t handle) {
    if (ncp_st_t injected = ncp_sim_injected(__func__)) return injected;
    HandleRecord* record = recordOf(handle);
    if (record == nullptr || !record->open) return NCP_ST_HANDLE_NOT_OPEN;
    record->open = false;
    return NCP_ST_SUCCESS;
}

ncp_st_t ncpRteModuleWait() {
    if (ncp_st_t injected = ncp_sim_injected(__func__)) return injected;
    return NCP_ST_SUCCESS;
}

int ncpOseCliMain(int, char**) {
    static const SIGSELECT wakeSel[] = {1, NCP_CLI_WAKE_SIG};
    for (;;) {
        SIGNAL* sig = ose_receive(wakeSel, __FILE__, __LINE__);
        if (sig == nullptr) return 1; // not in a process: the kernel cannot keep us
        ose_free_buf(&sig, __FILE__, __LINE__);
    }
}

namespace ncp_sim {

size_t open_handles() {
    size_t open = 0;
    for (const HandleRecord& record : handleRecords)
        open += record.open ? 1 : 0;
    return open;
}

} // namespace ncp_sim

bool ncp_sim_handle_open(ncp_hdl_t handle) {
    const HandleRecord* record = recordOf(handle);
    return record != nullptr && record->open;
}

// --- Internal helpers ----------------------------------------------------------------------
namespace {

// The record a handle points at; NULL for any other value.
HandleRecord* recordOf(ncp_hdl_t handle) {
    for (HandleRecord& record : handleRecords)
        if (handle == &record) return &record;
    return nullptr;
}

} // namespace
