// The console's input. Piped lines are read as they come, byte for byte. At a terminal the lines
// are edited through libedit: cursor keys, a history kept between runs in a file of the state
// folder, and completion of the words the console knows (the `sim` verbs and their sub-verbs,
// the firmware's command words). What the board writes while a line is being typed appears
// above it, and the prompt with the typed line is drawn again below.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// The words that completion offers.
struct ConsoleWords {
    std::vector<std::string> first; // a line's first word: "sim", the shell commands, exit, quit
    std::vector<std::string> verbs; // after "sim"
    std::map<std::string, std::vector<std::string>> subVerbs; // after "sim VERB"
};

// The words that complete partial when before holds the words typed ahead of it, in the order
// words gives them.
std::vector<std::string> consoleCompletions(const ConsoleWords& words, std::string_view before,
                                            std::string_view partial);

// Edits lines at the terminal from now on; the history lives in historyFile, words gives what
// completion offers when it is asked.
void consoleLineStart(const std::string& historyFile, std::function<ConsoleWords()> words);
// The next line, without its end; false at the end of input. At a terminal the prompt comes
// first and a non-empty line joins the history.
bool consoleLineRead(const char* prompt, std::string& line);
// Writes console text (already escaped): above the line being edited, else at once.
void consoleLineWrite(std::string_view text);
// Gives the terminal back as it was before consoleLineStart, for a board that ends at once (an
// interrupt, a hang-up or a termination): the shell finds it echoing again.
void consoleLineEnd();
