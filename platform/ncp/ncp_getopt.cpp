// Simulated NCP API: the option parser and the command-line runner of the API's command shell.
//
// The parser follows the API's fixed semantics: argv[0] is skipped, words are never permuted,
// the first operand or "--" ends the options, an unknown letter or a missing value gives '?',
// and nothing is printed. Its position (word and letter within the word) is module state,
// restarted by ncpGetoptReset.
#include "platform/ncp/ncp_getopt.h"

#include "platform/ncp/ncp_sim.h"

#include <cstring>

char* ncpOptarg = nullptr;
int ncpOptind = 1;
int ncpOptopt = 0;

namespace {

// --- Module state --------------------------------------------------------------------------
int letterAt = 0; // the next letter within argv[ncpOptind]; 0: the word is not started

} // namespace

// --- Functions others call -----------------------------------------------------------------
void ncpGetoptReset() {
    ncpOptarg = nullptr;
    ncpOptind = 1;
    ncpOptopt = 0;
    letterAt = 0;
}

int ncpGetopt(int argc, char** argv, const char* options) {
    ncpOptarg = nullptr;
    if (argv == nullptr || options == nullptr || ncpOptind < 1 || ncpOptind >= argc) return -1;
    char* word = argv[ncpOptind];
    if (word == nullptr) return -1;
    if (letterAt == 0) {
        if (word[0] != '-' || word[1] == '\0') return -1;
        if (std::strcmp(word, "--") == 0) {
            ++ncpOptind;
            return -1;
        }
        letterAt = 1;
    }
    int letter = static_cast<unsigned char>(word[letterAt++]);
    bool lastOfWord = word[letterAt] == '\0';
    const char* optionAt = letter == ':' ? nullptr : std::strchr(options, letter);
    if (optionAt == nullptr) {
        ncpOptopt = letter;
        if (lastOfWord) {
            ++ncpOptind;
            letterAt = 0;
        }
        return '?';
    }
    if (optionAt[1] != ':') {
        if (lastOfWord) {
            ++ncpOptind;
            letterAt = 0;
        }
        return letter;
    }
    // A letter that takes a value: the rest of the word, else the next word.
    ++ncpOptind;
    if (!lastOfWord) {
        ncpOptarg = word + letterAt;
    } else if (ncpOptind < argc && argv[ncpOptind] != nullptr) {
        ncpOptarg = argv[ncpOptind++];
    } else {
        letterAt = 0;
        ncpOptopt = letter;
        return '?';
    }
    letterAt = 0;
    return letter;
}

int32_t ncpCmdLineRun(const char* name, const char* args, NcpCmdHandler handler) {
    if (ncp_st_t injected = ncp_sim_injected(__func__)) return static_cast<int32_t>(injected);
    if (name == nullptr || handler == nullptr) return -1;
    if (args == nullptr) args = "";
    size_t nameLength = std::strlen(name);
    size_t argsLength = std::strlen(args);
    if (nameLength + 1 + argsLength > NCP_CMDLINE_TEXT_MAX) return -1;
    char text[NCP_CMDLINE_TEXT_MAX + 1];
    std::memcpy(text, name, nameLength + 1);
    std::memcpy(text + nameLength + 1, args, argsLength + 1);
    char* argv[NCP_CMDLINE_WORDS_MAX + 1];
    int32_t argc = 0;
    argv[argc++] = text;
    for (char* at = text + nameLength + 1; *at != '\0';) {
        if (*at == ' ' || *at == '\t') {
            *at++ = '\0';
            continue;
        }
        if (argc == static_cast<int32_t>(NCP_CMDLINE_WORDS_MAX)) return -1;
        argv[argc++] = at;
        while (*at != '\0' && *at != ' ' && *at != '\t')
            ++at;
    }
    argv[argc] = nullptr;
    return handler(argc, argv);
}
