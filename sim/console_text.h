// What the console writes: every text bound for the operator's terminal, the console's own
// messages and what the firmware prints alike, passes through escapeControlBytes, so that a
// crafted name or command word cannot drive the terminal. Line end, carriage return and tab pass,
// and so do the characters of well-formed UTF-8 text; every other byte (the controls below 0x20
// and 0x7F, and from 0x80 on every byte that is not part of a printable UTF-8 character, the C1
// controls U+0080 to U+009F included) is shown as \xNN.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

std::string escapeControlBytes(std::string_view text);
// Writes text to the stream, escaped, and flushes it.
void writeEscaped(std::FILE* to, std::string_view text);
// Writes text to standard output, escaped, and flushes it (the kernel's console sink).
void writeConsole(std::string_view text);
// Writes text to standard error, escaped.
void writeError(std::string_view text);
// A line the console refuses: it holds a NUL byte, which would cut it short.
bool holdsNul(std::string_view line);
