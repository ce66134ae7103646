// Tests of the print-process stand-in: texts of every shape reach the console as they are sent,
// printf of a process that is not a shell command goes through it, and a stray signal is freed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>

#include "platform/node/print_server.h"
#include "platform/ose/ose_sim.h"

namespace {

std::string console;

void captureConsole() {
    ose::set_console([](std::string_view text) { console += text; });
}

// Sends the bytes after the signal number as one print signal.
void sendText(std::string_view bytes) {
    auto size = static_cast<OSBUFSIZE>(sizeof(SIGSELECT) + bytes.size());
    SIGNAL* sig = ose_alloc(size, ose::OSE_PRINT_TEXT_SIG, __FILE__, __LINE__);
    std::memcpy(reinterpret_cast<char*>(sig) + sizeof(SIGSELECT), bytes.data(), bytes.size());
    ose_send(&sig, ose::find_process(ose::PRINT_PROCESS), __FILE__, __LINE__);
}

} // namespace

TEST(PrintServer, TextsReachTheConsoleInOrder) {
    captureConsole();
    print_server_install();
    ose::spawn("tester", 20, 0, [] {
        using namespace std::string_view_literals;
        struct Case {
            const char* name;
            std::string_view bytes;
            std::string_view written;
        };
        const Case cases[] = {
            {"line", "hello\n\0"sv, "hello\n"},
            {"no NUL", "abc"sv, "abc"},
            {"stops at the NUL", "ab\0cd\0"sv, "ab"},
            {"empty", ""sv, ""},
        };
        for (const Case& c : cases) {
            console.clear();
            sendText(c.bytes);
            EXPECT_EQ(console, c.written) << c.name;
        }
    });
    ose::settle();
    ose::shutdown();
    EXPECT_EQ(ose::signals_in_use(), 0u);
}

// A print signal with nothing after its number, or an empty text, writes nothing, on the
// captured console and on standard output alike.
TEST(PrintServer, ASignalWithNoTextWritesNothing) {
    static unsigned writes = 0;
    ose::set_console([](std::string_view) { ++writes; });
    print_server_install();
    ose::spawn("tester", 20, 0, [] {
        sendText("");
        sendText(std::string_view("\0", 1));
    });
    ose::settle();
    EXPECT_EQ(writes, 0u);
    ose::set_console(nullptr);
    ose::spawn("tester", 20, 0, [] { sendText(""); });
    ose::settle();
    ose::shutdown();
    EXPECT_EQ(ose::signals_in_use(), 0u);
}

TEST(PrintServer, PrintfOfAProcessGoesThroughIt) {
    captureConsole();
    print_server_install();
    ose::spawn("tester", 20, 0, [] {
        ose_printf("value %d\n", 42);
        ose_printf("%s", "second\n");
    });
    ose::settle();
    ose::shutdown();
    EXPECT_EQ(console, "value 42\nsecond\n");
}

TEST(PrintServer, StraySignalIsReportedAndFreed) {
    captureConsole();
    print_server_install();
    ose::spawn("tester", 20, 0, [] {
        SIGNAL* sig = ose_alloc(8, 0x1234, __FILE__, __LINE__);
        ose_send(&sig, ose::find_process(ose::PRINT_PROCESS), __FILE__, __LINE__);
    });
    ose::settle();
    EXPECT_EQ(console.rfind("Qz_printf_proc: unexpected signal 0x1234 from 0x", 0), 0u) << console;
    EXPECT_NE(console.find(", freed\n"), std::string::npos) << console;
    ose::shutdown();
    EXPECT_EQ(ose::signals_in_use(), 0u);
}
