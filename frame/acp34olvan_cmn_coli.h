// The common module's command tree: modules offer shell commands as constant rows with a path
// of up to five words; the handlers of non-local rows run in the owner process acp34OlvanProc.
#pragma once

#include "platform/ose/ose.h"

#include <cstddef>
#include <cstdint>

constexpr size_t CMN_COLI_PATH_WORDS = 5;
constexpr size_t CMN_COLI_POOL_SIZE = 64;
constexpr uint32_t CMN_COLI_OUT_SIZE = 0x1E000; // 122880 bytes of command output
constexpr int CMN_COLI_MAX_ARGS = 128;
constexpr uint32_t CMN_COLI_USAGE_ERROR = 20;

// Writes at most outSize bytes of text into out and adds what it wrote to *outLen; argc and
// argv are the words after the command path.
using CmnColiHandler = uint32_t (*)(char* out, uint32_t outSize, uint32_t* outLen,
                                    uint32_t userData, int argc, char** argv);

struct CmnColiRow {
    uint32_t userData;
    const char* usage;
    uint32_t minArgs;
    CmnColiHandler handler;
    const char* path[CMN_COLI_PATH_WORDS]; // a NULL ends the path early
};

// A node of the tree, from a pool of 64 that is never given back.
struct CmnColiItem {
    const char* name; // the row's path word, not copied
    CmnColiItem* next;
    CmnColiItem* child;
    uint32_t isLeaf; // 1 once a row is attached
    uint32_t userData;
    const char* usage;
    uint32_t minArgs;
    CmnColiHandler handler;
    uint32_t local; // 1: run in the shell's process; 0: in the owner process
};

// Shell process to owner: run the words into the buffer. Buffer, word array and words are
// taken by the shell process.
constexpr SIGSELECT ACP34OLVAN_CMN_COLI_CMD_IND = 0x190B27;
struct CmnColiCmdInd {
    SIGSELECT sigNo;
    char* out;
    uintptr_t outSize; // CMN_COLI_OUT_SIZE
    uintptr_t argc;    // the command word included
    char** argv;
};
// Addresses travel in these: laid out natively, pointer-sized fields in the defined order.
static_assert(offsetof(CmnColiCmdInd, out) == sizeof(void*));
static_assert(offsetof(CmnColiCmdInd, outSize) == 2 * sizeof(void*));
static_assert(offsetof(CmnColiCmdInd, argc) == 3 * sizeof(void*));
static_assert(offsetof(CmnColiCmdInd, argv) == 4 * sizeof(void*));
static_assert(sizeof(CmnColiCmdInd) == 5 * sizeof(void*));

// Owner to shell process: the buffer and word array as received, and the bytes written.
constexpr SIGSELECT ACP34OLVAN_CMN_COLI_CMD_RSP = 0x190B28;
struct CmnColiCmdRsp {
    SIGSELECT sigNo;
    char* out;
    uintptr_t outLen;
    char** argv;
};
static_assert(offsetof(CmnColiCmdRsp, out) == sizeof(void*));
static_assert(offsetof(CmnColiCmdRsp, outLen) == 2 * sizeof(void*));
static_assert(offsetof(CmnColiCmdRsp, argv) == 3 * sizeof(void*));
static_assert(sizeof(CmnColiCmdRsp) == 4 * sizeof(void*));

// Taken by the module's dispatcher and ignored.
constexpr SIGSELECT ACP34OLVAN_CMN_LOG_TMO_IND = 0x190B2A;

void addItem(const CmnColiRow* row, uint32_t local);
int registerCommand(const char* name, const char* syntax, const char* description);

// The shell entry of every top-level command: 0, or 20 when refused before it ran.
int coliCmdHandler(int argc, char** argv);
// The owner's side of ACP34OLVAN_CMN_COLI_CMD_IND: runs the command of a request that a shell
// entry of this tree sent and answers its sender; any other request is refused with an error
// trace and not answered.
void serveCommandInd(SIGNAL** sig);
// 0 after the handler ran; 20 after "Supported commands:" and the usage lines below the deepest
// matching node.
uint32_t executeCommand(char* out, uint32_t outSize, uint32_t* outLen, int argc, char** argv);
// 0 when the words reach a leaf with enough words after it (*local set to its flag), else 20.
uint32_t checkSyntax(int argc, char** argv, uint32_t* local);
CmnColiItem* findItem(CmnColiItem* list, const char* name);
void printItems(char* out, uint32_t outSize, const CmnColiItem* node, uint32_t* outLen);
CmnColiItem* createItem(const char* name, CmnColiItem** list);

// Appends formatted text at out + *outLen within outSize bytes (always NUL-terminated) and adds
// the characters written to *outLen; the way for handlers to fill their buffer.
void cmnColiAppend(char* out, uint32_t outSize, uint32_t* outLen, const char* format, ...)
    __attribute__((format(__printf__, 4, 5)));
