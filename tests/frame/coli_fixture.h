// The command frameworks' tests: an owner process "acp34OlvanProc" of a block "acp34olvan" that
// registers the commands and serves signals as the main loop does, and command lines run in shell
// processes of blocks of their own.
#pragma once

#include "frame/te_handlers.h"
#include "platform/ose/ose_sim.h"

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace coli_test {

inline constexpr SIGSELECT ANY_SIGNAL[] = {0};

struct LineResult {
    std::string output;
    int result;
};

// Starts the owner in a new block (*block): it registers what registration asks for, then hands
// every signal to serve. Its pid, once the board is quiescent again.
inline PROCESS startOwner(PROCESS* block, std::function<void()> registration,
                          uint32_t (*serve)(SIGNAL** sig)) {
    *block = ose::create_block("acp34olvan");
    PROCESS owner = ose::spawn("acp34OlvanProc", 18, *block, [registration, serve] {
        Te_init();
        Te_registerProcess();
        registration();
        for (;;) {
            SIGNAL* sig = ose_receive(ANY_SIGNAL, __FILE__, __LINE__);
            serve(&sig);
            if (sig) ose_free_buf(&sig, __FILE__, __LINE__);
        }
    });
    ose::settle();
    return owner;
}

// Starts a command line, its words, in a shell process of a block of its own whose ARGV is
// argvText; the handler's output and result land in *r. The shell's pid.
inline PROCESS startLine(const std::vector<std::string>& words, const std::string& argvText,
                         int (*handler)(int argc, char** argv), LineResult* r) {
    auto copy = std::make_shared<std::vector<std::string>>(words);
    PROCESS block = ose::create_block("shell");
    ose::set_env(block, "ARGV", argvText.c_str());
    ose::set_block_output(block, [r](std::string_view t) { r->output += t; });
    r->result = -99;
    return ose::spawn("ose_shell", ose::SHELL_PRIORITY, block, [copy, handler, r] {
        std::vector<char*> argv;
        for (auto& w : *copy)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        r->result = handler(static_cast<int>(copy->size()), argv.data());
    });
}

inline std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

inline bool ramlogHas(const std::string& text) {
    for (const std::string& l : ose::ramlog())
        if (l.find(text) != std::string::npos) return true;
    return false;
}

} // namespace coli_test
