// Escaping of console output; see console_text.h.
#include "sim/console_text.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdio_ext.h>
#include <unistd.h>

namespace {

// The bytes that pass as they are: line end, carriage return, tab and printable ASCII.
constexpr std::array<bool, 256> PASSES = [] {
    std::array<bool, 256> t{};
    for (unsigned c = 0x20; c < 0x7F; ++c)
        t[c] = true;
    t['\n'] = t['\r'] = t['\t'] = true;
    return t;
}();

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

// Whether the sixteen bytes at p all pass.
bool sixteenPass(const char* p) {
    using Bytes = unsigned char __attribute__((vector_size(16)));
    Bytes v;
    std::memcpy(&v, p, sizeof v);
    auto pass = ((v >= 0x20) & (v < 0x7F)) | (v == '\n') | (v == '\r') | (v == '\t');
    uint64_t half[2];
    std::memcpy(half, &pass, sizeof half);
    return (half[0] & half[1]) == ~uint64_t{0};
}

// The length of the start of text that is written as it is: bytes that pass and printable UTF-8
// characters, up to the first byte to escape.
size_t keptLength(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        // Sixteen bytes at a time; the rest of a longer text by its last sixteen.
        size_t left = text.size() - i;
        if (left >= 16 && sixteenPass(text.data() + i)) {
            i += 16;
            continue;
        }
        if (left < 16 && text.size() >= 16 && sixteenPass(text.data() + text.size() - 16))
            return text.size();
        auto c = static_cast<unsigned char>(text[i]);
        if (PASSES[c]) {
            ++i;
            continue;
        }
        size_t length = c >= 0x80 ? utf8Length(text.substr(i)) : 0;
        if (length == 0) break;
        i += length;
    }
    return i;
}

} // namespace

std::string escapeControlBytes(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        size_t kept = keptLength(text.substr(i));
        out += text.substr(i, kept);
        i += kept;
        if (i == text.size()) break;
        auto c = static_cast<unsigned char>(text[i]);
        out += "\\x";
        out += HEX[c >> 4];
        out += HEX[c & 0xF];
    }
    return out;
}

// Text with nothing to escape (nearly all of it) is written without a copy, in one write call
// after what the stream already holds.
void writeEscaped(std::FILE* to, std::string_view text) {
    std::string escaped;
    if (keptLength(text) != text.size()) {
        escaped = escapeControlBytes(text);
        text = escaped;
    }
    if (__fpending(to) != 0) std::fflush(to);
    int fd = fileno(to);
    while (!text.empty()) {
        ssize_t n = write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break; // a reader that went away: the text is lost, as a stream's would be
        text.remove_prefix(static_cast<size_t>(n));
    }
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
