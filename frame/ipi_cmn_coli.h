// Generic command framework: runs a command's handler in the process that owns the command.
#pragma once

#include "platform/ose/ose.h"

#include <cstdint>

constexpr SIGSELECT COLI_EXEC_REQ = 0x1C0060;

uint32_t handle_exec_signal(SIGNAL** sig);
