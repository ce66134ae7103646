// Escaping of console output; see console_text.h.
#include "sim/console_text.h"

#include <cstdio>

namespace {

bool passes(unsigned char c) {
    return c == '\n' || c == '\r' || c == '\t' || (c >= 0x20 && c != 0x7F);
}

void writeEscaped(std::FILE* to, std::string_view text) {
    std::string out = escapeControlBytes(text);
    std::fwrite(out.data(), 1, out.size(), to);
    std::fflush(to);
}

} // namespace

std::string escapeControlBytes(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (passes(c)) {
            out += ch;
            continue;
        }
        out += "\\x";
        out += HEX[c >> 4];
        out += HEX[c & 0xF];
    }
    return out;
}

void writeConsole(std::string_view text) {
    writeEscaped(stdout, text);
}

void writeError(std::string_view text) {
    writeEscaped(stderr, text);
}

bool holdsNul(std::string_view line) {
    return line.find('\0') != std::string_view::npos;
}
