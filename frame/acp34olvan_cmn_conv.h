// Common module, MAC text conversion: turns a MAC address typed as text ("00:11:22:aa:bb:cc")
// into its six bytes. Runs in the calling process (the main process or a shell process); owns
// nothing.
#pragma once

#include "frame/acp34olvan_cmn_error.h"

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/ose/ose.h"

constexpr size_t ACP34OLVAN_MAC48_SIZE = 6;

// Six hexadecimal groups separated by colons, read as "%x" reads them (white space, a sign and a
// "0x" prefix allowed before the digits), each of at most 0xFF; text after the sixth group is
// ignored. ACP34DR_RET_OK with the bytes stored in order, or ACP34DR_RET_PARAM_ERR (a NULL text,
// fewer than six groups, a group above 0xFF however long) with mac left untouched.
Acp34drRet Acp34OlvanCmnConv_mac48Str2Bin(const char* text,
                                          std::span<uint8_t, ACP34OLVAN_MAC48_SIZE> mac);
