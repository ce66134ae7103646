// A small board for the inspection commands: the simulated processor, cleared, and a shell
// process per command line, whose printf output and handler result the test gets back.
#pragma once

#include "inspect/acpColi.h"
#include "platform/ncp/ncp_sim.h"
#include "platform/ose/ose_sim.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

struct CommandRun {
    int result;
    std::string output;
};

class InspectBoard : public ::testing::Test {
  protected:
    void SetUp() override {
        ncp_sim::reset();
        ncp_sim::clear_failures();
        ncp_sim::clear_key_failures();
        ncp_sim::clear_register_failures();
        ncp_sim::clear_smon_disable_log();
    }
    void TearDown() override {
        EXPECT_EQ(ncp_sim::open_handles(), 0u) << "a command left a handle open";
        ose::shutdown();
    }

    // Runs handler on the words of line in a shell process of its own, as the shell does.
    CommandRun run(const std::string& line, int (*handler)(int, char**) = ColiCmd) {
        std::istringstream in(line);
        std::vector<std::string> words;
        for (std::string w; in >> w;)
            words.push_back(w);
        CommandRun out{-12345, ""};
        PROCESS block = ose::create_block("shell");
        ose::set_env(block, "ARGV", line.c_str());
        ose::set_block_output(block, [&out](std::string_view text) { out.output += text; });
        ose::spawn("ose_shell", ose::SHELL_PRIORITY, block, [&] {
            std::vector<char*> argv;
            for (std::string& w : words)
                argv.push_back(w.data());
            argv.push_back(nullptr);
            out.result = handler(static_cast<int>(words.size()), argv.data());
        });
        ose::settle();
        return out;
    }

    static size_t count(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }
};
