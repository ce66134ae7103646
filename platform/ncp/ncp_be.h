// Big-endian encode and decode helpers of the simulated network processor: every stored format of
// the processor (the configuration image, the state it keeps in the board's state folder) goes
// through these, one helper per width, and is never cast. They are the shared helpers of
// frame/byte_order.h under the processor's own namespace.
#pragma once

#include "frame/byte_order.h"

namespace ncp_be {

using byte_order::get_be32;
using byte_order::get_be64;
using byte_order::put_be32;
using byte_order::put_be64;

} // namespace ncp_be
