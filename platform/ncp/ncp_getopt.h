// NCP API stand-in: the API's command-line helpers. The option parser keeps its position in
// storage of its own (as the API's does), so a command restarts it with ncpGetoptReset before it
// parses, and two commands that parse at the same moment would disturb each other.
#pragma once

#include <cstdint>

// The value of the last option that takes one, NULL for one that takes none.
extern char* ncpOptarg;
// The index of the next argv word to look at; after the last option, the first operand.
extern int ncpOptind;
// The option letter of the last '?' (an unknown letter or one whose value is missing).
extern int ncpOptopt;

// Starts the parser afresh: argv[1] is the next word.
void ncpGetoptReset();
// The next option letter of argv (argv[0] is skipped), -1 after the last option. options lists
// the letters, a letter followed by ':' takes a value (the rest of its word, else the next word).
// Words are not permuted: the first word that is not an option ("-" alone or a word without a
// leading '-') ends the options, and so does "--", which is passed over. An unknown letter or a
// missing value gives '?'. The parser prints nothing. argv's texts are the caller's and stay
// writable: ncpOptarg points into them.
int ncpGetopt(int argc, char** argv, const char* options);

// A command handler of the API's command shell.
using NcpCmdHandler = int32_t (*)(int32_t argc, char** argv);
// Runs handler in the calling process with argv[0] name and the words of args (split at blanks)
// after it; its result. -1, running nothing, when a text is missing or the words do not fit
// (NCP_CMDLINE_TEXT_MAX characters, NCP_CMDLINE_WORDS_MAX words with the name).
constexpr uint32_t NCP_CMDLINE_TEXT_MAX = 1023;
constexpr uint32_t NCP_CMDLINE_WORDS_MAX = 64;
int32_t ncpCmdLineRun(const char* name, const char* args, NcpCmdHandler handler);
