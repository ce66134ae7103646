// The console's input; see console_line.h.
//
// At a terminal only the console's thread touches libedit and the terminal while a line is being
// edited: text that other threads write meanwhile waits in a queue, a byte on a pipe wakes the
// console's thread, which clears the line, writes the text and has libedit draw the prompt and
// the typed line again.
#include "sim/console_line.h"

#include <editline/readline.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <mutex>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int HISTORY_MAX = 1000;
constexpr const char* CLEAR_LINE = "\r\x1B[K";

// --- Module state --------------------------------------------------------------------------
bool editing = false; // consoleLineStart was called: the terminal's lines go through libedit
std::string historyPath;
std::function<ConsoleWords()> wordsOf;

std::mutex outLock;
bool lineShown = false; // a prompt and a typed line are on the terminal (under outLock)
std::string pending;    // text written meanwhile by other threads (under outLock)
int wake[2] = {-1, -1};
termios terminalBefore{};
bool terminalSaved = false;

// The line that libedit's handler delivered.
bool lineDone = false;
bool lineGot = false;
std::string lineText;

// Completion: the candidates of the word being completed, handed out one by one.
std::vector<std::string> candidates;
size_t nextCandidate = 0;

void writeAll(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void takeLine(char* text) {
    lineDone = true;
    lineGot = text != nullptr;
    lineText = text ? text : "";
    std::free(text);
}

char* nextMatch(const char*, int state) {
    if (state == 0) nextCandidate = 0;
    if (nextCandidate >= candidates.size()) return nullptr;
    return strdup(candidates[nextCandidate++].c_str());
}

char** complete(const char* text, int start, int) {
    rl_attempted_completion_over = 1; // no file names
    candidates =
        consoleCompletions(wordsOf ? wordsOf() : ConsoleWords{},
                           std::string_view(rl_line_buffer, static_cast<size_t>(start)), text);
    return rl_completion_matches(text, nextMatch);
}

// Writes what other threads wrote meanwhile above the line, and draws the line again.
void showPending() {
    char drain[64];
    while (read(wake[0], drain, sizeof drain) > 0) {}
    std::string text;
    {
        std::lock_guard g(outLock);
        text.swap(pending);
    }
    if (text.empty()) return;
    if (text.back() != '\n') text += '\n';
    writeAll(CLEAR_LINE + text);
    rl_forced_update_display();
}

std::vector<std::string> splitWords(std::string_view text) {
    std::vector<std::string> words;
    size_t at = 0;
    while (at < text.size()) {
        size_t from = text.find_first_not_of(" \t", at);
        if (from == std::string_view::npos) break;
        size_t to = text.find_first_of(" \t", from);
        if (to == std::string_view::npos) to = text.size();
        words.emplace_back(text.substr(from, to - from));
        at = to;
    }
    return words;
}

} // namespace

// --- Functions others call -----------------------------------------------------------------
std::vector<std::string> consoleCompletions(const ConsoleWords& words, std::string_view before,
                                            std::string_view partial) {
    std::vector<std::string> typed = splitWords(before);
    const std::vector<std::string>* offered = nullptr;
    if (typed.empty())
        offered = &words.first;
    else if (typed.size() == 1 && typed[0] == "sim")
        offered = &words.verbs;
    else if (typed.size() == 2 && typed[0] == "sim") {
        auto it = words.subVerbs.find(typed[1]);
        if (it != words.subVerbs.end()) offered = &it->second;
    }
    std::vector<std::string> out;
    if (!offered) return out;
    for (const std::string& word : *offered)
        if (word.starts_with(partial)) out.push_back(word);
    return out;
}

void consoleLineStart(const std::string& historyFile, std::function<ConsoleWords()> words) {
    if (pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) return; // lines are read plainly then
    terminalSaved = tcgetattr(STDIN_FILENO, &terminalBefore) == 0;
    historyPath = historyFile;
    wordsOf = std::move(words);
    using_history();
    stifle_history(HISTORY_MAX);
    read_history(historyPath.c_str());
    rl_attempted_completion_function = complete;
    rl_basic_word_break_characters = " \t";
    editing = true;
}

bool consoleLineRead(const char* prompt, std::string& line) {
    if (!editing) {
        writeAll(prompt);
        return static_cast<bool>(std::getline(std::cin, line));
    }
    lineDone = false;
    rl_callback_handler_install(prompt, takeLine);
    {
        std::lock_guard g(outLock);
        lineShown = true;
    }
    showPending();
    while (!lineDone) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wake[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents & POLLIN) showPending();
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) rl_callback_read_char();
    }
    {
        std::lock_guard g(outLock);
        lineShown = false;
    }
    rl_callback_handler_remove();
    if (!lineGot) {
        writeAll("\n");
        return false;
    }
    line = lineText;
    if (line.find_first_not_of(" \t") != std::string::npos) {
        add_history(line.c_str());
        write_history(historyPath.c_str());
    }
    // What came while the line was finished is written now, in order, before its output.
    std::string text;
    {
        std::lock_guard g(outLock);
        text.swap(pending);
    }
    writeAll(text);
    return true;
}

void consoleLineWrite(std::string_view text) {
    std::lock_guard g(outLock);
    if (!lineShown) {
        writeAll(text);
        return;
    }
    pending += text;
    ssize_t woken = write(wake[1], "w", 1);
    (void)woken; // a full pipe has woken the console already
}

void consoleLineEnd() {
    if (!editing) return;
    if (terminalSaved) tcsetattr(STDIN_FILENO, TCSANOW, &terminalBefore);
    std::lock_guard g(outLock);
    if (lineShown) writeAll("\n");
}
