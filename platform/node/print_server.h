// Print-process stand-in: the node's process Qz_printf_proc, which writes the printf text of the
// firmware's processes (other than shell commands) to the board's console.
#pragma once

// Spawns Qz_printf_proc in a block "node" of its own.
void print_server_install();
