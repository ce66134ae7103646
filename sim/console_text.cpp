// Escaping of console output; see console_text.h.
#include "sim/console_text.h"

#include <cstdio>

namespace {

bool passes(unsigned char c) {
    return c == '\n' || c == '\r' || c == '\t' || (c >= 0x20 && c < 0x7F);
}

// The length of the well-formed UTF-8 sequence of a printable character at the start of text,
// 0 when there is none there: a lone or stray byte from 0x80 on, an overlong form, a surrogate,
// a code point above U+10FFFF, or one of the C1 controls U+0080 to U+009F.
size_t utf8Length(std::string_view text) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(0);
    size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                    : lead >= 0xE0 && lead <= 0xEF ? 3
                    : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                   : 0;
    if (length == 0 || text.size() < length) return 0;
    for (size_t i = 1; i < length; ++i)
        if ((byte(i) & 0xC0) != 0x80) return 0;
    unsigned char second = byte(1);
    if ((lead == 0xC2 && second < 0xA0) || (lead == 0xE0 && second < 0xA0) ||
        (lead == 0xED && second > 0x9F) || (lead == 0xF0 && second < 0x90) ||
        (lead == 0xF4 && second > 0x8F))
        return 0;
    return length;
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
    for (size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        if (passes(c)) {
            out += text[i++];
            continue;
        }
        if (size_t length = c >= 0x80 ? utf8Length(text.substr(i)) : 0) {
            out += text.substr(i, length);
            i += length;
            continue;
        }
        out += "\\x";
        out += HEX[c >> 4];
        out += HEX[c & 0xF];
        ++i;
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
