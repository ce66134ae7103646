// The operator console of the simulated board: each line of standard input is a shell command of
// the firmware, or a `sim` verb that talks to the simulated node and processor. A line runs to
// quiescence before the next one is read; the clock moves only while the line waits for it.
#include "platform/node/eri_service.h"
#include "platform/node/te_service.h"
#include "platform/ose/fixed_heap.h"
#include "platform/ose/ose_sim.h"
#include "sim/board.h"
#include "sim/console_line.h"
#include "sim/console_text.h"
#include "sim/sim_verbs.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint64_t LINE_LIMIT_US = 60ull * 1000 * 1000;
constexpr const char* PROMPT = "board> ";
// The console's history at a terminal, in the state folder.
constexpr const char* HISTORY_FILE = "console_history";
// Lines that end the board as the end of input does.
constexpr const char* LEAVE_WORDS[] = {"exit", "quit"};
constexpr const char* GREETING =
    "board: the simulated board runs its load module; sim help lists the verbs and the "
    "shell commands, exit or quit (or Ctrl-D) leaves\n";
constexpr OSPRIORITY SIM_SENDER_PRIORITY = 30;
// Counts only the words after the signal number; the longest accepted line is therefore 4 + 64 =
// 68 words.
constexpr size_t MAX_SEND_WORDS = 64;
// The widest arguments `sim help` keeps in its column.
constexpr int HELP_ARGS_COLUMN_MAX = 40;

using Words = std::vector<std::string>;

// The last shell command run and, once its handler has returned, its result.
struct LastCommand {
    std::string name; // "" until a command has run
    unsigned run = 0; // counts the commands run, so a late one cannot claim the result
    bool finished = false;
    int result = 0;
};
// Outlives every call of runCommand, because a command that overran its line may return while a
// later line runs, and its callback still writes here.
LastCommand lastCommand;

// A `sim` verb. A verb with sub-verbs has their table in subVerbs: it runs them, refuses the
// wrong words and unknown ones, and gives `sim help VERB` and completion; args then only sums
// the verb up for `sim help`.
struct Verb {
    const char* name;
    const char* args;
    const char* help;
    void (*run)(Board& board, const Words& words);
    std::span<const SimSubVerb> (*subVerbs)() = nullptr;
};

void say(const std::string& text) {
    ose::console_write(text);
}

std::string vformatText(const char* format, va_list ap);

// A printf-formatted console text, whole however long it comes out.
void sayf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void sayf(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::string text = vformatText(format, ap);
    va_end(ap);
    say(text);
}

std::string vformatText(const char* format, va_list ap) {
    va_list again;
    va_copy(again, ap);
    int length = std::vsnprintf(nullptr, 0, format, ap);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return text;
}

std::string processName(PROCESS pid) {
    for (const ose::ProcessInfo& p : ose::processes())
        if (p.pid == pid) return p.name;
    // Keeps messages printable when no listed process has this pid.
    return "?";
}

// A process by name, or by pid written as a number.
PROCESS lookupProcess(const std::string& text) {
    // A name wins over a number, so a process whose name reads like a number is found by that
    // name. A number counts only while a process with that pid is alive; 0 tells the caller that
    // neither matched.
    if (PROCESS pid = ose::find_process(text.c_str())) return pid;
    uint32_t pid = 0;
    if (parseU32(text, &pid) && ose::is_alive(pid)) return pid;
    return 0;
}

// Declared ahead because the verb table names verbHelp and verbHelp walks the table.
void verbHelp(Board&, const Words&);

void sayUsage(const std::string& verb, const SimSubVerb& row) {
    sayf("usage: sim %s %s%s%s\n", verb.c_str(), row.name, row.args[0] ? " " : "", row.args);
}

void verbRestart(Board& board, const Words& w) {
    uint32_t type = 0;
    if (w.size() != 3 || !parseRestartType(w[2], &type)) {
        sayf("sim restart: give %s\n", RESTART_TYPES_TEXT);
        return;
    }
    board.restart(type);
    sayf("sim restart: the load module was ended and booted again, restart type %s\n",
         describeRestartType(type).c_str());
}

void verbWait(Board&, const Words& w) {
    uint32_t ms = 0;
    if (w.size() != 3 || !parseU32(w[2], &ms)) {
        say("sim wait: give the time to wait in milliseconds, from 0 to 4294967295\n");
        return;
    }
    ose::advance(ms);
    // Microseconds become whole milliseconds, which are then split into seconds and a three-digit
    // rest: 12345678 us gives 12345 ms, printed as 12.345 s.
    uint64_t now = ose::now_us() / 1000;
    sayf("sim wait: %" PRIu32 " ms passed, the clock is at %" PRIu64 ".%03" PRIu64 " s\n", ms,
         now / 1000, now % 1000);
}

// The name and block columns are as wide as their longest entry (and their heading).
void verbPs(Board&, const Words&) {
    std::vector<ose::ProcessInfo> list = ose::processes();
    int nameWidth = 4, blockWidth = 5;
    for (const ose::ProcessInfo& p : list) {
        nameWidth = std::max(nameWidth, static_cast<int>(p.name.size()));
        blockWidth = std::max(blockWidth, static_cast<int>(p.block.size()));
    }
    sayf("%-10s %-*s %-*s %3s  %s\n", "PID", nameWidth, "NAME", blockWidth, "BLOCK", "PRI",
         "STATE");
    for (const ose::ProcessInfo& p : list)
        sayf("0x%08X %-*s %-*s %3d  %s\n", p.pid, nameWidth, p.name.c_str(), blockWidth,
             p.block.c_str(), p.priority, p.state.c_str());
}

void verbSend(Board&, const Words& w) {
    uint32_t signo = 0;
    if (w.size() < 4 || !parseU32(w[3], &signo)) {
        say("sim send: give a process, a signal number and up to 64 words\n");
        return;
    }
    PROCESS to = lookupProcess(w[2]);
    if (to == 0) {
        sayf("sim send: no process %s\n", w[2].c_str());
        return;
    }
    if (w.size() - 4 > MAX_SEND_WORDS) {
        sayf("sim send: give at most %zu words, not %zu\n", MAX_SEND_WORDS, w.size() - 4);
        return;
    }
    std::vector<uint32_t> words;
    for (size_t i = 4; i < w.size(); ++i) {
        uint32_t v = 0;
        if (!parseU32(w[i], &v)) {
            sayf("sim send: bad word %s: give 32-bit numbers\n", w[i].c_str());
            return;
        }
        words.push_back(v);
    }
    sayf("sim send: signal %" PRIu32 " with %s sent to %s (0x%08X)\n", signo,
         node_count(words.size(), "word", "words").c_str(), processName(to).c_str(), to);
    // A test process of its own sends the signal, behind every firmware process.
    ose::spawn("sim_tester", SIM_SENDER_PRIORITY, 0, [to, signo, words] {
        auto size = static_cast<OSBUFSIZE>(sizeof(SIGSELECT) + words.size() * sizeof(uint32_t));
        SIGNAL* sig = ose_alloc(size, signo, __FILE__, __LINE__);
        if (!words.empty())
            std::memcpy(reinterpret_cast<char*>(sig) + sizeof(SIGSELECT), words.data(),
                        words.size() * sizeof(uint32_t));
        ose_send(&sig, to, __FILE__, __LINE__);
    });
    ose::settle();
}

void verbKill(Board&, const Words& w) {
    // A wrong word count also ends up as 0; the refusal below looks at the count again to choose
    // its text.
    PROCESS pid = w.size() == 3 ? lookupProcess(w[2]) : 0;
    if (pid == 0) {
        say(w.size() == 3 ? "sim kill: no process " + w[2] + "\n"
                          : std::string("sim kill: give a process\n"));
        return;
    }
    // Taken before the kill, while the process is certain to be listed.
    std::string name = processName(pid);
    ose_kill_proc(pid, __FILE__, __LINE__);
    ose::settle();
    sayf("sim kill: %s (0x%08X) ended\n", name.c_str(), pid);
}

void verbResult(Board&, const Words& w) {
    if (w.size() != 2) {
        say("sim result: give nothing\n");
        return;
    }
    if (lastCommand.name.empty())
        say("sim result: no shell command has run\n");
    else if (!lastCommand.finished)
        sayf("sim result: %s has not returned\n", lastCommand.name.c_str());
    else
        sayf("%s returned %d\n", lastCommand.name.c_str(), lastCommand.result);
}

// With words after the verb, only the records that hold that text are listed.
void verbTracelog(Board&, const Words& w) {
    std::string filter;
    for (size_t i = 2; i < w.size(); ++i)
        filter += (i > 2 ? " " : "") + w[i];
    size_t listed = 0;
    for (const std::string& line : te_service_log())
        if (filter.empty() || line.find(filter) != std::string::npos) {
            say(line + "\n");
            ++listed;
        }
    if (listed == 0)
        say(filter.empty() ? std::string("tracelog: no trace records since boot\n")
                           : "tracelog: no trace record holds " + filter + "\n");
}

void verbRamlog(Board&, const Words&) {
    std::vector<std::string> lines = ose::ramlog();
    if (lines.empty()) say("ramlog: the RAM log is empty\n");
    for (const std::string& line : lines)
        say(line + "\n");
}

void verbErrors(Board&, const Words&) {
    std::vector<ose::ErrorRecord> records = ose::errors();
    if (records.empty()) say("errors: no kernel error reports\n");
    for (const ose::ErrorRecord& e : records) {
        std::string from = e.process.empty() ? "the board" : e.process;
        if (!e.has_extra)
            sayf("error 0x%08X from %s\n", e.code, from.c_str());
        else if (e.extra > 0xFFFFFFFFull || fixed_heap_holds(reinterpret_cast<void*>(e.extra)))
            // an address, of the host's or the firmware's memory: a sanitized build's differ
            sayf("error2 0x%08X extra <address> from %s\n", e.code, from.c_str());
        else
            sayf("error2 0x%08X extra 0x%08X from %s\n", e.code, static_cast<uint32_t>(e.extra),
                 from.c_str());
    }
}

constexpr Verb verbs[] = {
    {"help", "[VERB]", "lists the verbs, or the forms of one", verbHelp},
    {"restart", "cold|warm|hwtest|N", "ends the load module and boots it again", verbRestart},
    {"wait", "MS", "lets MS milliseconds of simulated time pass", verbWait},
    {"ps", "", "lists the processes and their states", verbPs},
    {"send", "PROCESS SIGNO [WORD]...", "sends a raw signal of up to 64 words from a test process",
     verbSend},
    {"kill", "PROCESS|PID", "ends a process", verbKill},
    {"result", "", "gives the result of the last shell command", verbResult},
    {"tracelog", "[TEXT]", "lists the trace records since boot (those holding TEXT)", verbTracelog},
    {"ramlog", "", "lists the RAM log", verbRamlog},
    {"errors", "", "lists the kernel's error reports", verbErrors},
    {"node", "[start NAME]", "lists the node services; starts one again", simNode, simNodeSubVerbs},
    {"param", "[NAME VALUE|-d NAME|NAME HOW]",
     "lists, sets or removes the board parameters; HOW (--absent, --error CODE, --silent, "
     "--late MS or --normal) scripts the answer to NAME",
     simParam},
    {"elog", "[absent|normal]", "lists the event-log records; scripts the server", simElog,
     simElogSubVerbs},
    {"temi", "do-test TYPE|log|reject|silent|absent|normal", "test management", simTemi,
     simTemiSubVerbs},
    {"msi", "[reject|silent|zero|version2|late MS|normal]", "lists or scripts the memory service",
     simMsi, simMsiSubVerbs},
    {"iexs", "[log|reject|accept|silent|setmac|pm|restart|send ...]",
     "the IEXS server: shows, scripts, sends primitives", simIexs, simIexsSubVerbs},
    {"eri", "[hold|go]", "lists the restart requests; hold or carry them out", simEri,
     simEriSubVerbs},
    {"eeci",
     "[connect [PV1 PV2 PV3]|set MAC [ETHTYPE] [VID] [CLIENTID]|rem MAC [ETHTYPE] [VID]|"
     "send SIGNO [WORD]...|sendto PROCESS SIGNO [WORD]...|log]",
     "test EECI clients: start one, send from the newest, list them or what they received", simEeci,
     simEeciSubVerbs},
    {"npu",
     "fail|failreg|failkey|reg|sestate|mtmq|ncastat|smonlog|handles|map|maptype|mbist|flow|"
     "tree|plant|treekey|notready|link|macstat|alarm|cat ...",
     "the simulated network processor (sim npu alone lists them)", simNpu, simNpuSubVerbs},
    {"fs", "cat PATH|rm PATH|fail mkdir [N]|fail fopen [N]", "the firmware's files below STATE/fs/",
     simFs, simFsSubVerbs},
    {"clock", "zero|normal", "time() gives 0, or follows the clock", simClock, simClockSubVerbs},
    {"ifreg", "NAME [PID]|list", "registers an interface with Qz_IfSupport_proc; lists them",
     simIfreg},
};

// The forms of a verb without a table: its words split at each "|" outside brackets, the
// brackets around the whole dropped ("[start NAME]" is "sim node" and "sim node start NAME").
std::vector<std::string> verbForms(const Verb& v) {
    std::string_view args = v.args;
    std::vector<std::string> forms;
    bool optional = args.size() >= 2 && args.front() == '[' && args.back() == ']';
    if (optional) {
        int depth = 0;
        for (size_t i = 0; i + 1 < args.size() && optional; ++i) {
            depth += args[i] == '[' ? 1 : args[i] == ']' ? -1 : 0;
            optional = depth > 0;
        }
    }
    if (optional || args.empty()) forms.push_back(std::string("sim ") + v.name);
    if (optional) args = args.substr(1, args.size() - 2);
    int depth = 0;
    size_t from = 0;
    for (size_t i = 0; i <= args.size() && !args.empty(); ++i) {
        if (i < args.size() && args[i] != '|') {
            depth += args[i] == '[' ? 1 : args[i] == ']' ? -1 : 0;
            continue;
        }
        if (i < args.size() && depth > 0) continue;
        forms.push_back(std::string("sim ") + v.name + " " +
                        std::string(args.substr(from, i - from)));
        from = i + 1;
    }
    return forms;
}

void helpVerb(const std::string& name) {
    for (const Verb& v : verbs) {
        if (name != v.name) continue;
        sayf("sim %s: %s\n", v.name, v.help);
        if (v.subVerbs) {
            if (v.args[0] == '[') sayf("sim %s\n", v.name); // the verb alone is one of its forms
            simListSubVerbs(v.name, v.subVerbs());
            return;
        }
        for (const std::string& form : verbForms(v))
            say(form + "\n");
        return;
    }
    sayf("sim help: unknown verb %s (sim help lists them)\n", name.c_str());
}

void verbHelp(Board&, const Words& w) {
    if (w.size() > 3) {
        say("usage: sim help [VERB]\n");
        return;
    }
    if (w.size() == 3) return helpVerb(w[2]);
    // Arguments wider than the column go on a line of their own, the help below them.
    int nameWidth = 0, argsWidth = 0;
    for (const Verb& v : verbs) {
        nameWidth = std::max(nameWidth, static_cast<int>(std::strlen(v.name)));
        int args = static_cast<int>(std::strlen(v.args));
        if (args <= HELP_ARGS_COLUMN_MAX) argsWidth = std::max(argsWidth, args);
    }
    for (const Verb& v : verbs) {
        if (static_cast<int>(std::strlen(v.args)) <= argsWidth) {
            sayf("sim %-*s %-*s %s\n", nameWidth, v.name, argsWidth, v.args, v.help);
            continue;
        }
        sayf("sim %-*s %s\n", nameWidth, v.name, v.args);
        sayf("    %-*s %-*s %s\n", nameWidth, "", argsWidth, "", v.help);
    }
    std::string names;
    for (const ose::ShellCommand& c : ose::commands())
        names += " " + c.name;
    say("Other lines are shell commands of the firmware:" + (names.empty() ? " none now" : names) +
        "\n");
}

// Matches the verb exactly, without abbreviations. The first matching row ends the search, whether
// its handler ran or the extra words were refused.
void runSim(Board& board, const Words& w) {
    if (w.size() < 2) {
        say("sim: give a verb (sim help lists them)\n");
        return;
    }
    for (const Verb& v : verbs)
        if (w[1] == v.name) {
            if (v.args[0] == '\0' && w.size() > 2) // a verb without words takes none
                sayf("sim %s: give nothing\n", v.name);
            else
                v.run(board, w);
            return;
        }
    sayf("sim: unknown verb %s (sim help lists them)\n", w[1].c_str());
}

// Hands the firmware the line as typed, not the split words, then lets the board run until the
// shell process has ended or the time is up. A command that overruns is reported but not killed.
void runCommand(Board& board, const std::string& line, const std::string& name) {
    unsigned run = ++lastCommand.run;
    // The callback keeps the number of its own run. If command 1 is still busy when command 2
    // starts, the counter is 2, and the late result of command 1 is dropped instead of being shown
    // as that of command 2.
    auto done = [run](int result) {
        if (run != lastCommand.run) return;
        lastCommand.finished = true;
        lastCommand.result = result;
    };
    PROCESS shell = ose::run_command(
        line, [](std::string_view text) { ose::console_write(text); }, done);
    if (shell == 0) {
        sayf("board: unknown command %s (sim help lists the verbs and the shell commands)\n",
             name.c_str());
        return;
    }
    lastCommand.name = name;
    lastCommand.finished = false;
    // The deadline is absolute, counted from the clock as it stands now. The end of the shell
    // process, not the callback, marks the line as done.
    board.settleLine([shell] { return ose::is_alive(shell); }, ose::now_us() + LINE_LIMIT_US);
    if (ose::is_alive(shell)) sayf("board: %s did not finish\n", name.c_str());
}

// Splits at white space only; quotes have no meaning. No word is ever empty, and a blank line
// gives no words.
Words split(const std::string& line) {
    std::istringstream in(line);
    Words w;
    for (std::string s; in >> s;)
        w.push_back(s);
    return w;
}

// Reads the next line with the run token given up, so that in real time the board goes on
// while the operator types; the console holds it again for all that the line does.
bool readLine(bool interactive, std::string& line) {
    ose::release_world();
    bool got = interactive ? consoleLineRead(PROMPT, line)
                           : static_cast<bool>(std::getline(std::cin, line));
    ose::hold_world();
    return got;
}

// What completion offers at the terminal: the words of the verbs' forms that are not
// placeholders (in capitals), and the firmware's command words as they are now.
ConsoleWords completionWords() {
    ConsoleWords words;
    words.first.push_back("sim");
    for (const ose::ShellCommand& c : ose::commands())
        words.first.push_back(c.name);
    for (const char* leave : LEAVE_WORDS)
        words.first.push_back(leave);
    for (const Verb& v : verbs) {
        words.verbs.push_back(v.name);
        std::vector<std::string>& subs = words.subVerbs[v.name];
        if (v.subVerbs) {
            for (const SimSubVerb& row : v.subVerbs())
                subs.push_back(row.name);
            continue;
        }
        for (const std::string& form : verbForms(v)) {
            Words w = split(form);
            if (w.size() < 3 || std::isupper(static_cast<unsigned char>(w[2][0])) ||
                w[2][0] == '[' || std::find(subs.begin(), subs.end(), w[2]) != subs.end())
                continue;
            subs.push_back(w[2]);
        }
    }
    return words;
}

// At a terminal: lines edited with history and completion, output drawn above the line.
void startTerminal(Board& board) {
    ose::set_console([](std::string_view text) { consoleLineWrite(escapeControlBytes(text)); });
    consoleLineStart(board.options().stateDir + "/" + HISTORY_FILE, completionWords);
    say(GREETING);
}

} // namespace

void simSay(const std::string& text) {
    // The test for empty text must come first, as back() is undefined on an empty string. Empty
    // text prints a blank line.
    if (text.empty() || text.back() != '\n')
        say(text + "\n");
    else
        say(text);
}

std::string simFormat(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string text = vformatText(fmt, ap);
    va_end(ap);
    return text;
}

void simRunSubVerb(Board& board, std::span<const SimSubVerb> rows, const SimWords& words) {
    const std::string& verb = words[1];
    if (words.size() < 3) {
        sayf("sim %s: give a sub-verb (sim help %s lists them)\n", verb.c_str(), verb.c_str());
        return;
    }
    for (const SimSubVerb& row : rows)
        if (words[2] == row.name) {
            if (words.size() >= row.minWords && words.size() <= row.maxWords)
                row.run(board, words);
            else
                sayUsage(verb, row);
            return;
        }
    sayf("sim %s: unknown sub-verb %s (sim help %s lists them)\n", verb.c_str(), words[2].c_str(),
         verb.c_str());
}

void simSayUsage(std::span<const SimSubVerb> rows, const SimWords& words) {
    for (const SimSubVerb& row : rows)
        if (words[2] == row.name) return sayUsage(words[1], row);
}

void simListSubVerbs(const char* verb, std::span<const SimSubVerb> rows) {
    for (const SimSubVerb& row : rows)
        sayf("sim %s %s%s%s\n", verb, row.name, row.args[0] ? " " : "", row.args);
}

int runConsole(Board& board) {
    bool interactive = isatty(STDIN_FILENO);
    board.restartIfAsked();
    bool lmWasAlive = board.loadModuleAlive();
    if (!lmWasAlive) say("board: the load module has ended; sim restart boots it again\n");
    if (interactive) startTerminal(board);
    std::string line;
    for (;;) {
        if (!readLine(interactive, line)) break;
        if (board.options().echo && line.find_first_not_of(" \t\r") != std::string::npos)
            say("> " + line + "\n");
        if (holdsNul(line)) {
            say("board: a line holding a NUL byte is refused\n");
            continue;
        }
        Words w = split(line);
        if (w.empty() || w[0][0] == '#') continue;
        if (w.size() == 1 && std::ranges::find(LEAVE_WORDS, w[0]) != std::end(LEAVE_WORDS)) break;
        if (w[0] == "sim")
            runSim(board, w);
        else
            runCommand(board, line, w[0]);
        // A restart the firmware asked for is carried out once the line has run.
        board.restartIfAsked();
        bool alive = board.loadModuleAlive();
        if (lmWasAlive && !alive)
            say("board: the load module has ended; sim restart boots it again\n");
        lmWasAlive = alive;
    }
    if (!board.loadModuleAlive()) return EXIT_LM_ENDED;
    if (board.startUpStalled()) return EXIT_START_UP_STALLED;
    return EXIT_OK;
}
