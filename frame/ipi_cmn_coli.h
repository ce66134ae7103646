// Generic command framework (ipi_cmn_coli): modules declare operator commands as static
// definitions (group word, command words, usage, typed parameters); the framework keeps them in
// one tree, registers each group word with the shell, parses what the operator typed and runs the
// handler in the shell's process or, by signal, in the process that registered the command.
#pragma once

#include "controlplane/ippcmn_net.h"
#include "platform/ose/ose.h"

#include <cstddef>
#include <cstdint>

constexpr size_t COLI_POOL_SIZE = 128;
constexpr size_t COLI_MAX_PARAMS = 16;
constexpr size_t COLI_PATH_WORDS = 5;
constexpr size_t COLI_TAG_SIZE = 16; // a tag of at most 15 characters and its NUL
constexpr size_t COLI_TEXT_SIZE = 512;
constexpr size_t COLI_LONG_TEXT_SIZE = 5000;
constexpr int COLI_RESULT_NO_COMMAND = 0x14;
// The tag of the parameter that names the shell process waiting for the output.
inline constexpr const char* COLI_PPID_TAG = "_ppid_";

enum coli_param_type : uint32_t {
    COLI_PARAM_PPID = 0, // the calling shell process, added by the framework
    COLI_PARAM_UINT = 1,
    COLI_PARAM_STRING = 2,
    COLI_PARAM_IPADDR = 3,
    COLI_PARAM_FLAG = 4,
    COLI_PARAM_INT64 = 5,
};

// A parsed parameter: a zeroed heap block owned by the process that runs the handler.
struct coli_param {
    coli_param* next;
    char tag[COLI_TAG_SIZE];
    uint32_t type;
    union {
        uint32_t u32;
        char* str;
        IpAddr addr;
        int64_t i64;
    } value;
    // 1 for a COLI_PARAM_UINT value word with no leading digit (after an optional sign) that is
    // not one of the command's tags: it reads as 0, but the operator typed no number.
    uint32_t noNumber;
};

using coli_handler = void (*)(uint32_t userData, coli_param* params);

struct coli_param_def {
    const char* tag; // NULL ends the list
    uint32_t type;
};

// A command as its module declares it; read by the framework, never copied as a whole.
struct coli_cmd_def {
    uint32_t userData;
    const char* usage;
    uint32_t runInOwner; // non-zero: run in the process that registers the command
    coli_handler handler;
    coli_param_def params[COLI_MAX_PARAMS];
    const char* words[COLI_PATH_WORDS]; // group word, then command words; a NULL ends the path
};

// A node of the command tree (siblings newest first; a node may be a command and have children).
struct coli_item {
    const char* name; // the definition's word, not copied
    coli_item* next;
    coli_item* child;
    uint32_t isCommand;
    uint32_t userData;
    const char* usage;
    uint32_t ownerPid; // 0: run in the shell's process
    coli_param_def params[COLI_MAX_PARAMS];
    coli_handler handler;
};

// Shell process to owner: run the command with the parameter list (both made by the framework).
constexpr SIGSELECT COLI_EXEC_REQ = 0x1C0060;
struct ColiExecReq {
    SIGSELECT sigNo;
    coli_item* item;
    coli_param* params;
};
// Addresses travel in it: laid out natively, pointer-sized fields in the defined field order.
static_assert(offsetof(ColiExecReq, item) == sizeof(void*));
static_assert(offsetof(ColiExecReq, params) == 2 * sizeof(void*));
static_assert(sizeof(ColiExecReq) == 3 * sizeof(void*));

// Owner to shell process: output text (final 0) or the end of the command (final 1).
constexpr SIGSELECT COLI_TEXT_IND = 0xFFADC099;
struct ColiTextInd {
    SIGSELECT sigNo;
    uint32_t final;
    char text[COLI_TEXT_SIZE]; // NUL-terminated
};
static_assert(offsetof(ColiTextInd, final) == 4);
static_assert(offsetof(ColiTextInd, text) == 8);
static_assert(sizeof(ColiTextInd) == 520);

// --- Registration --------------------------------------------------------------------------
// Creates the group's node unless it exists, then registers the word with the shell.
int register_group(const char* group, const char* usage, const char* description);
// Enters the command into the tree; the first registration of a path wins.
void register_cmd(const coli_cmd_def* def);

// --- Execution -----------------------------------------------------------------------------
// The shell entry of every group: 0, or COLI_RESULT_NO_COMMAND when the words end on a node
// that is no command.
int coli_cmd_handler(int argc, char** argv);
// The owner's dispatch: 1 for COLI_EXEC_REQ (served or refused), else 0. Never frees the signal.
uint32_t handle_exec_signal(SIGNAL** sig);

// --- Output of handlers --------------------------------------------------------------------
// At most 511 characters, to the waiting shell process when params hold "_ppid_", else printed.
void coli_printf(coli_param* params, const char* fmt, ...)
    __attribute__((format(__printf__, 2, 3)));
// At most 4999 characters, sent in pieces of 511.
void coli_printf_long(coli_param* params, const char* fmt, ...)
    __attribute__((format(__printf__, 2, 3)));
// The final COLI_TEXT_IND (empty text) to the "_ppid_" process, when params hold one.
void send_final_reply(coli_param* params);

// --- Getters: the first parameter of the tag when its type matches, else the default --------
uint32_t has_param(coli_param* params, const char* tag);
uint32_t get_uint_param(coli_param* params, const char* tag, uint32_t def);
const char* get_string_param(coli_param* params, const char* tag, const char* def);
const IpAddr* get_addr_param(coli_param* params, const char* tag, const IpAddr* def);
int64_t get_int64_param(coli_param* params, const char* tag, int64_t def);
// 0 when the first parameter of the tag is a COLI_PARAM_UINT whose word held no number (see
// noNumber), else 1 (also when the tag is not given).
uint32_t is_uint_param_number(coli_param* params, const char* tag);

// --- Internal operations, open to the tests ------------------------------------------------
coli_item* create_item(const char* name, coli_item** list);
coli_item* find_item(coli_item* list, const char* name);
coli_param* find_param(coli_param* params, const char* tag);
void free_params(coli_param* params);
void print_usage(const coli_item* node);
// 0 with *list set (NULL for no words), or non-zero after a parse message (nothing kept). The
// blocks belong to pid; when pid is not the calling process the list starts with "_ppid_".
uint32_t parse_params(int argc, char** argv, const coli_item* node, PROCESS pid, coli_param** list);
// The number parsers of the value words.
uint32_t coli_parse_uint(const char* text);
int64_t coli_parse_int64(const char* text);
