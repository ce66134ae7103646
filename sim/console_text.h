// What the console writes: every text bound for the operator's terminal, the console's own
// messages and what the firmware prints alike, passes through escapeControlBytes, so that a
// crafted name or command word cannot drive the terminal. Line end, carriage return and tab pass;
// every other control byte (below 0x20, and 0x7F) is shown as \xNN.
#pragma once

#include <string>
#include <string_view>

std::string escapeControlBytes(std::string_view text);
// Writes text to standard output, escaped, and flushes it (the kernel's console sink).
void writeConsole(std::string_view text);
// Writes text to standard error, escaped.
void writeError(std::string_view text);
// A line the console refuses: it holds a NUL byte, which would cut it short.
bool holdsNul(std::string_view line);
