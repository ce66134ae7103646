// The board's and the tests' side of the simulated network processor: failures injected into
// its calls, and a look inside (handles left open). The firmware never includes it.
//
// Each simulated call first asks ncp_sim_injected with its own name; a failure armed for that
// call makes it return the chosen status at once and do nothing else. Arming happens while the
// board is quiescent or from inside a process, so, like the calls, it needs no lock.
#pragma once

#include "platform/ncp/ncp.h"

#include <cstddef>

namespace ncp_sim {

// Makes the next count calls of call fail with status (count 0: every call until cleared).
// False, arming nothing, for an unknown call, a status of 0 or a full injection table.
bool fail(const char* call, ncp_st_t status, unsigned count);
void clear(const char* call);
void clear_failures();
// A call of the simulated API that fail() accepts.
bool is_call(const char* call);

// Handles got with ncpHandleGet and not released yet.
size_t open_handles();

} // namespace ncp_sim

// --- For the simulated calls ---------------------------------------------------------------
// The status injected for this call, consuming one count; 0 when none is armed.
ncp_st_t ncp_sim_injected(const char* call);
// The handle is one that ncpHandleGet gave and that is not released yet.
bool ncp_sim_handle_open(ncp_hdl_t handle);
