// Completion at the terminal: a line's first word, the verb after "sim" and the sub-verb after
// "sim VERB" complete from what the console knows; other words complete to nothing.
#include "sim/console_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

TEST(ConsoleLine, CompletionOffersTheWordsThatFitWhereTheCursorIs) {
    const ConsoleWords words{
        {"sim", "acpolvanproc", "acpix", "acpapi", "exit", "quit"},
        {"help", "ps", "param", "npu"},
        {{"npu", {"fail", "failreg", "tree", "treekey"}}, {"ps", {}}},
    };
    struct Case {
        const char* before;
        const char* partial;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"", "", {"sim", "acpolvanproc", "acpix", "acpapi", "exit", "quit"}},
        {"", "acp", {"acpolvanproc", "acpix", "acpapi"}},
        {"  ", "q", {"quit"}},
        {"sim ", "p", {"ps", "param"}},
        {"sim ", "x", {}},
        {"sim npu ", "tre", {"tree", "treekey"}},
        {"sim  npu\t", "fail", {"fail", "failreg"}},
        {"sim ps ", "", {}},
        {"sim nosuch ", "", {}},
        {"sim npu tree ", "", {}},
        {"acpix ", "", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(consoleCompletions(words, c.before, c.partial), c.expected)
            << "\"" << c.before << "\" + \"" << c.partial << "\"";
}

// At a terminal, text written while a line is being typed appears above it, and the prompt with
// the typed part is drawn again below; the finished line keeps what was typed.
TEST(ConsoleLine, OutputWhileALineIsTypedGoesAboveItAndTheLineIsDrawnAgain) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    setenv("TERM", "xterm", 1);
    std::fflush(stdout);
    int savedIn = dup(STDIN_FILENO), savedOut = dup(STDOUT_FILENO);
    ASSERT_GE(dup2(slave, STDIN_FILENO), 0);
    ASSERT_GE(dup2(slave, STDOUT_FILENO), 0);
    char history[] = "/tmp/console-history-XXXXXX";
    int fd = mkstemp(history);
    ASSERT_GE(fd, 0);
    close(fd);
    consoleLineStart(history, [] { return ConsoleWords{}; });

    std::string line;
    bool got = false;
    std::thread reader([&] { got = consoleLineRead("board> ", line); });
    std::string screen;
    // Reads the terminal until text shows after from (or 4 s pass).
    auto readUntil = [&](const std::string& text, size_t from = 0) {
        for (int i = 0; i < 200 && screen.find(text, from) == std::string::npos; ++i) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 20) > 0) {
                char buf[512];
                ssize_t n = read(master, buf, sizeof buf);
                if (n > 0) screen.append(buf, static_cast<size_t>(n));
            }
        }
        return screen.find(text, from) != std::string::npos;
    };
    ASSERT_TRUE(readUntil("board> "));
    ASSERT_EQ(write(master, "sim p", 5), 5);
    ASSERT_TRUE(readUntil("sim p"));
    size_t typed = screen.size();
    consoleLineWrite("a late line of the board\n");
    ASSERT_TRUE(readUntil("a late line of the board", typed));
    size_t late = screen.find("a late line of the board", typed);
    EXPECT_TRUE(readUntil("board> sim p", late)) << screen;
    ASSERT_EQ(write(master, "s\r", 2), 2);
    reader.join();
    std::fflush(stdout);
    dup2(savedIn, STDIN_FILENO);
    dup2(savedOut, STDOUT_FILENO);
    EXPECT_TRUE(got);
    EXPECT_EQ(line, "sim ps");
    std::remove(history);
}

// A board that ends while a line is being typed gives the terminal back echoing, as it was.
TEST(ConsoleLine, EndingGivesTheTerminalBackAsItWas) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    setenv("TERM", "xterm", 1);
    std::fflush(stdout);
    int savedIn = dup(STDIN_FILENO), savedOut = dup(STDOUT_FILENO);
    ASSERT_GE(dup2(slave, STDIN_FILENO), 0);
    ASSERT_GE(dup2(slave, STDOUT_FILENO), 0);
    termios before{};
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    ASSERT_TRUE(before.c_lflag & ECHO);
    consoleLineStart("/dev/null", [] { return ConsoleWords{}; });
    std::string line;
    std::thread reader([&] { consoleLineRead("board> ", line); });
    std::string screen;
    for (int i = 0; i < 200 && screen.find("board> ") == std::string::npos; ++i) {
        pollfd p{master, POLLIN, 0};
        char buf[512];
        ssize_t n = poll(&p, 1, 20) > 0 ? read(master, buf, sizeof buf) : 0;
        if (n > 0) screen.append(buf, static_cast<size_t>(n));
    }
    termios editing{};
    ASSERT_EQ(tcgetattr(slave, &editing), 0);
    EXPECT_FALSE(editing.c_lflag & ECHO) << "libedit echoes the line itself";
    consoleLineEnd();
    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    ASSERT_EQ(write(master, "x\n", 2), 2);
    reader.join();
    std::fflush(stdout);
    dup2(savedIn, STDIN_FILENO);
    dup2(savedOut, STDOUT_FILENO);
}
