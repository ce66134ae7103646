// Console output escaping: which bytes pass and how the others are shown, and that the kernel's
// console sink escapes what a firmware process prints as well as the console's own lines.
#include "sim/console_text.h"
#include "platform/ose/ose_sim.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

TEST(ConsoleText, ControlBytesOtherThanLineEndReturnAndTabAreEscaped) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plain text 0-9 ~", "plain text 0-9 ~"},
        {"line\nreturn\rtab\t", "line\nreturn\rtab\t"},
        {"bad\x1B[31mword", "bad\\x1B[31mword"},
        {std::string("nul\0here", 8), "nul\\x00here"},
        {"\x01\x07\x08\x0B\x0C\x1F\x7F", "\\x01\\x07\\x08\\x0B\\x0C\\x1F\\x7F"},
        {"caf\xC3\xA9", "caf\xC3\xA9"}, // bytes of UTF-8 text pass
        {"\xE2\x82\xAC \xF0\x9F\x98\x80 \xC2\xA0", "\xE2\x82\xAC \xF0\x9F\x98\x80 \xC2\xA0"},
        // An 8-bit CSI, alone or as the C1 control U+009B, drives a terminal as ESC [ does.
        {"a\x9B"
         "2Jb",
         "a\\x9B2Jb"},
        {"a\xC2\x9B"
         "2Jb",
         "a\\xC2\\x9B2Jb"},
        // Stray, cut short, overlong, surrogate and out-of-range sequences.
        {"\xFF\xFE", "\\xFF\\xFE"},
        {"\xC3", "\\xC3"},
        {"\xE2\x82", "\\xE2\\x82"},
        {"\xC0\xAF", "\\xC0\\xAF"},
        {"\xE0\x80\xAF", "\\xE0\\x80\\xAF"},
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},
        {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        {"", ""},
        // Longer texts, whose printable runs are taken eight bytes at a time.
        {"0123456789abcdef\n\r", "0123456789abcdef\n\r"},
        {"01234567\x7F"
         "89abcdef",
         "01234567\\x7F89abcdef"},
        {"0123456\x1F"
         "89abcdef",
         "0123456\\x1F89abcdef"},
        {"0123456789abcde\x80", "0123456789abcde\\x80"},
        {"~~~~~~~~ \xC3\xA9~~~~~~~\x01", "~~~~~~~~ \xC3\xA9~~~~~~~\\x01"},
        {"\r0x0a000001:32 BITS:0 VIRT(0x000000:24); REAL(0x000001:24);\n\r",
         "\r0x0a000001:32 BITS:0 VIRT(0x000000:24); REAL(0x000001:24);\n\r"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(escapeControlBytes(c.in), c.out) << "input " << escapeControlBytes(c.in);
}

TEST(ConsoleText, EveryByteIsEscapedAsItIsAtEveryPlaceInALongText) {
    const std::string plain = "abcdefghijklmnopqrstuvwx";
    for (int byte = 0; byte < 256; ++byte) {
        auto c = static_cast<unsigned char>(byte);
        bool passes = c == '\n' || c == '\r' || c == '\t' || (c >= 0x20 && c < 0x7F);
        char shown[5];
        std::snprintf(shown, sizeof shown, "\\x%02X", byte);
        for (size_t at = 0; at <= plain.size(); ++at) {
            std::string in = plain.substr(0, at) + static_cast<char>(c) + plain.substr(at);
            std::string out = passes ? in : plain.substr(0, at) + shown + plain.substr(at);
            EXPECT_EQ(escapeControlBytes(in), out) << "byte " << byte << " at " << at;
        }
    }
}

TEST(ConsoleText, AnEscapedWriteComesAfterWhatTheStreamHolds) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    std::fputs("held ", f); // buffered in the stream
    writeEscaped(f, "plain text\n");
    writeEscaped(f, "bell\x07\n");
    std::rewind(f);
    char got[64] = {};
    size_t n = std::fread(got, 1, sizeof got - 1, f);
    std::fclose(f);
    EXPECT_EQ(std::string(got, n), "held plain text\nbell\\x07\n");
}

TEST(ConsoleText, ALineWithANulIsRefused) {
    EXPECT_TRUE(holdsNul(std::string("acpolvanproc\0info", 17)));
    EXPECT_FALSE(holdsNul("acpolvanproc info"));
}

TEST(ConsoleText, WhatAProcessPrintsReachesTheTerminalEscaped) {
    ose::set_console(writeConsole);
    testing::internal::CaptureStdout();
    ose::spawn("printer", 10, 0, [] { ose_printf("name \x1B]0;title\x07 end\n"); });
    ose::settle();
    ose::console_write("board: unknown command \x1B[2J\n");
    std::string out = testing::internal::GetCapturedStdout();
    ose::shutdown();
    ose::set_console(nullptr);
    EXPECT_EQ(out, "name \\x1B]0;title\\x07 end\nboard: unknown command \\x1B[2J\n");
}

} // namespace
