// NCP API stand-in: the network-processor calls the firmware makes, under the names it uses.
// The processor behind them is simulated in platform/ncp/; every call returns an ncp_st_t, 0 on
// success, and can be made to fail through ncp_sim.h. Firmware includes this header before
// platform/ose/ose.h like any other.
#pragma once

#include <cstddef>
#include <cstdint>

using ncp_st_t = uint32_t;
// An opaque handle of the API; the simulated processor hands out the address of its own record.
using ncp_hdl_t = void*;

// --- Status codes --------------------------------------------------------------------------
// The codes the firmware names.
constexpr ncp_st_t NCP_ST_SUCCESS = 0;
constexpr ncp_st_t NCP_ST_MAP_INVALID_TYPE = 19;
constexpr ncp_st_t NCP_ST_CAT_DATA_EOF = 748;
constexpr ncp_st_t NCP_ST_ALARM_NONE_PENDING = 756;
// Codes the simulated processor gives for bad calls.
constexpr ncp_st_t NCP_ST_API_NULL_ARGUMENT = 1;   // a required pointer argument is NULL
constexpr ncp_st_t NCP_ST_API_INVALID_DEVICE = 2;  // no such device (the board has device 0)
constexpr ncp_st_t NCP_ST_HANDLE_NOT_OPEN = 160;   // the handle is not one that is open
constexpr ncp_st_t NCP_ST_HANDLE_TABLE_FULL = 161; // every handle record is in use

// Codes 0 to NCP_ST_NAME_COUNT - 1 have names.
constexpr ncp_st_t NCP_ST_NAME_COUNT = 782;
constexpr size_t NCP_ST_NAME_MAX = 58;

// --- Calls ---------------------------------------------------------------------------------
// The code's NCP_ST_ name; a code without one gives "ERROR: Status Code Out of Bounds".
const char* ncpStatusNameGet(ncp_st_t status);

// A handle for one command on the device (0); every command releases the handle it got.
ncp_st_t ncpHandleGet(uint32_t device, ncp_hdl_t* handle);
ncp_st_t ncpHandleRelease(ncp_hdl_t handle);

// Waits until the processor's run-time module is up (the simulated one is up at once).
ncp_st_t ncpRteModuleWait();

// Runs the API's own command shell in the calling process: it waits in the kernel for ever and
// does not return (only when called outside a process, with 1).
int ncpOseCliMain(int argc, char** argv);
