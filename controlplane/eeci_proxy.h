// EECI client proxy: the client side of the EECI interface.
#pragma once

#include <cstdint>

uint32_t ZorvEeciProxy_initTrace();
