// The common module's command tree. The shell entry runs in the shell's process; a non-local
// command travels to the owner process acp34OlvanProc in ACP34OLVAN_CMN_COLI_CMD_IND, runs there
// into the shell's 122880-byte buffer and comes back in ACP34OLVAN_CMN_COLI_CMD_RSP for printing.
// Owns the tree (a pool of 64 nodes), the owner pid and the record of requests on their way.
#include "frame/acp34olvan_cmn_coli.h"

#include "frame/te_handlers.h"
#include "platform/ose/ose.h"

namespace {

// Requests that shells may have on their way to the owner at one time.
constexpr size_t PENDING_REQUESTS = 16;

// A request a shell process has sent: the owner serves a command indication only when it is
// one of these, from that shell, with that buffer and those words.
struct PendingRequest {
    PROCESS shell; // 0: free
    const char* out;
    char* const* argv;
    uintptr_t argc;
};

// --- Module state ----------------------------------------------------------------------------

CmnColiItem root;
CmnColiItem pool[CMN_COLI_POOL_SIZE];
size_t poolUsed = 0;
PROCESS ownerPid = 0;
PendingRequest pending[PENDING_REQUESTS];

const CmnColiItem* walk(int argc, char** argv, int* depth);
int runInOwner(char* out, int argc, char** argv);
char** copyWords(int argc, char** argv);
void freeWords(int argc, char** words);
PendingRequest* takePending();
PendingRequest* findPending(PROCESS shell, const CmnColiCmdInd* ind);
void printLines(const char* out, uint32_t outLen);

} // namespace

// --- Building the tree ------------------------------------------------------------------------

void addItem(const CmnColiRow* row, uint32_t local) {
    if (row == nullptr || row->path[0] == nullptr || row->handler == nullptr) {
        TE_ERROR("command row without %s ignored", row == nullptr            ? "data"
                                                   : row->handler == nullptr ? "handler"
                                                                             : "path");
        return;
    }
    CmnColiItem* node = &root;
    for (size_t i = 0; i < CMN_COLI_PATH_WORDS && row->path[i] != nullptr; ++i) {
        CmnColiItem* child = findItem(node->child, row->path[i]);
        if (child == nullptr) child = createItem(row->path[i], &node->child);
        if (child == nullptr) return;
        node = child;
    }
    if (node->isLeaf) return; // the first row for a path wins
    node->userData = row->userData;
    node->usage = row->usage;
    node->minArgs = row->minArgs;
    node->handler = row->handler;
    node->local = local;
    node->isLeaf = 1;
}

int registerCommand(const char* name, const char* syntax, const char* description) {
    if (name == nullptr) {
        TE_ERROR("no command name");
        return -1;
    }
    ownerPid = current_process();
    if (findItem(root.child, name) == nullptr) createItem(name, &root.child);
    return shell_add_cmd(name, syntax, description, coliCmdHandler);
}

// --- The shell's side -------------------------------------------------------------------------

int coliCmdHandler(int argc, char** argv) {
    if (argc > CMN_COLI_MAX_ARGS) {
        printf("To many arguments, argc=%d\n", argc);
        return CMN_COLI_USAGE_ERROR;
    }
    auto* out = static_cast<char*>(malloc(CMN_COLI_OUT_SIZE));
    if (out == nullptr) {
        TE_ERROR("no %u-byte output buffer for %s", CMN_COLI_OUT_SIZE, argc > 0 ? argv[0] : "");
        printf("no memory for the command output\n");
        return CMN_COLI_USAGE_ERROR;
    }
    out[0] = '\0';
    uint32_t local = 0;
    checkSyntax(argc, argv, &local);
    int result = 0;
    if (local == 1) {
        uint32_t outLen = 0;
        executeCommand(out, CMN_COLI_OUT_SIZE, &outLen, argc, argv);
        printLines(out, outLen);
    } else {
        result = runInOwner(out, argc, argv);
    }
    free(out);
    return result;
}

// --- The owner's side -------------------------------------------------------------------------

void serveCommandInd(SIGNAL** sig) {
    const PROCESS from = sender(sig);
    const OSBUFSIZE size = sigsize(sig);
    if (size < sizeof(CmnColiCmdInd)) {
        TE_ERROR("ACP34OLVAN_CMN_COLI_CMD_IND of %u bytes from 0x%x refused", size, from);
        return;
    }
    const auto* ind = reinterpret_cast<const CmnColiCmdInd*>(*sig);
    PendingRequest* request = findPending(from, ind);
    if (request == nullptr) {
        TE_ERROR("ACP34OLVAN_CMN_COLI_CMD_IND from 0x%x refused: no command of this load module "
                 "sent it",
                 from);
        return;
    }
    *request = {};
    uint32_t outLen = 0;
    executeCommand(ind->out, CMN_COLI_OUT_SIZE, &outLen, static_cast<int>(ind->argc), ind->argv);
    SIGNAL* rsp = alloc(sizeof(CmnColiCmdRsp), ACP34OLVAN_CMN_COLI_CMD_RSP);
    auto* reply = reinterpret_cast<CmnColiCmdRsp*>(rsp);
    reply->out = ind->out;
    reply->outLen = std::min(outLen, CMN_COLI_OUT_SIZE);
    reply->argv = ind->argv;
    send(&rsp, from);
}

uint32_t executeCommand(char* out, uint32_t outSize, uint32_t* outLen, int argc, char** argv) {
    int depth = 0;
    const CmnColiItem* node = walk(argc, argv, &depth);
    const int remaining = argc - depth;
    if (node->isLeaf && static_cast<int64_t>(node->minArgs) <= remaining) {
        node->handler(out, outSize, outLen, node->userData, remaining, argv + depth);
        return 0;
    }
    if (*outLen < outSize) cmnColiAppend(out, outSize, outLen, "Supported commands:\n");
    printItems(out, outSize, node, outLen);
    return CMN_COLI_USAGE_ERROR;
}

uint32_t checkSyntax(int argc, char** argv, uint32_t* local) {
    int depth = 0;
    const CmnColiItem* node = walk(argc, argv, &depth);
    if (!node->isLeaf) return CMN_COLI_USAGE_ERROR;
    if (static_cast<int64_t>(node->minArgs) > argc - depth) {
        if (Te_procOn(TE_GROUP_INFO))
            Te_traceProc(TE_GROUP_INFO, __FILE__, __LINE__, "Incorrect Syntax", teProcObject);
        return CMN_COLI_USAGE_ERROR;
    }
    *local = node->local;
    return 0;
}

CmnColiItem* findItem(CmnColiItem* list, const char* name) {
    if (name == nullptr) return nullptr;
    for (CmnColiItem* node = list; node != nullptr; node = node->next)
        if (std::strcmp(node->name, name) == 0) return node;
    return nullptr;
}

void printItems(char* out, uint32_t outSize, const CmnColiItem* node, uint32_t* outLen) {
    if (node->isLeaf && *outLen < outSize)
        cmnColiAppend(out, outSize, outLen, "%s\n", node->usage != nullptr ? node->usage : "");
    for (const CmnColiItem* child = node->child; child != nullptr; child = child->next)
        printItems(out, outSize, child, outLen);
}

CmnColiItem* createItem(const char* name, CmnColiItem** list) {
    if (poolUsed == CMN_COLI_POOL_SIZE) {
        if (Te_procOn(TE_GROUP_ERROR))
            Te_traceProc(TE_GROUP_ERROR, __FILE__, __LINE__,
                         "createItem: max command items reached", teProcObject);
        return nullptr;
    }
    CmnColiItem* node = &pool[poolUsed++];
    *node = CmnColiItem{};
    node->name = name;
    node->next = *list;
    *list = node;
    return node;
}

void cmnColiAppend(char* out, uint32_t outSize, uint32_t* outLen, const char* format, ...) {
    if (out == nullptr || *outLen >= outSize) return;
    const uint32_t space = outSize - *outLen;
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(out + *outLen, space, format, args);
    va_end(args);
    // What was written, not what the format asked for.
    if (n > 0) *outLen += std::min(static_cast<uint32_t>(n), space - 1);
}

// --- Internal helpers -------------------------------------------------------------------------

namespace {

// From the root, as far as the words match, at most five words.
const CmnColiItem* walk(int argc, char** argv, int* depth) {
    const CmnColiItem* node = &root;
    *depth = 0;
    while (*depth < argc && *depth < static_cast<int>(CMN_COLI_PATH_WORDS)) {
        const CmnColiItem* child = findItem(node->child, argv[*depth]);
        if (child == nullptr) break;
        node = child;
        ++*depth;
    }
    return node;
}

// Sends copies of the words to the owner and prints what its reply says was written.
int runInOwner(char* out, int argc, char** argv) {
    char** words = copyWords(argc, argv);
    if (words == nullptr) {
        TE_ERROR("no memory for the words of %s", argc > 0 ? argv[0] : "");
        printf("no memory for the command words\n");
        return CMN_COLI_USAGE_ERROR;
    }
    PendingRequest* request = takePending();
    if (request == nullptr) {
        TE_ERROR("%zu commands are already waiting for the owner", PENDING_REQUESTS);
        printf("too many commands waiting for their owner, try again\n");
        freeWords(argc, words);
        return CMN_COLI_USAGE_ERROR;
    }
    *request = {current_process(), out, words, static_cast<uintptr_t>(argc)};
    SIGNAL* sig = alloc(sizeof(CmnColiCmdInd), ACP34OLVAN_CMN_COLI_CMD_IND);
    auto* ind = reinterpret_cast<CmnColiCmdInd*>(sig);
    ind->out = out;
    ind->outSize = CMN_COLI_OUT_SIZE;
    ind->argc = static_cast<uintptr_t>(argc);
    ind->argv = words;
    send(&sig, ownerPid);
    static const SIGSELECT rspSig[] = {1, ACP34OLVAN_CMN_COLI_CMD_RSP};
    for (;;) {
        SIGNAL* rsp = receive(rspSig);
        const auto* reply = reinterpret_cast<const CmnColiCmdRsp*>(rsp);
        if (sigsize(&rsp) >= sizeof(CmnColiCmdRsp) && reply->out == out && reply->argv == words) {
            // Our own buffer, never more of it than it holds.
            printLines(
                out, static_cast<uint32_t>(std::min<uintptr_t>(reply->outLen, CMN_COLI_OUT_SIZE)));
            free_buf(&rsp);
            break;
        }
        TE_ERROR("ACP34OLVAN_CMN_COLI_CMD_RSP that answers no request of this shell dropped");
        free_buf(&rsp);
    }
    freeWords(argc, words);
    return 0;
}

// An array of argc word copies and a closing NULL, or NULL when the heap has no room.
char** copyWords(int argc, char** argv) {
    auto** words = static_cast<char**>(malloc((static_cast<size_t>(argc) + 1) * sizeof(char*)));
    if (words == nullptr) return nullptr;
    for (int i = 0; i <= argc; ++i)
        words[i] = nullptr;
    for (int i = 0; i < argc; ++i) {
        const size_t length = std::strlen(argv[i]);
        words[i] = static_cast<char*>(malloc(length + 1));
        if (words[i] == nullptr) {
            freeWords(argc, words);
            return nullptr;
        }
        std::memcpy(words[i], argv[i], length + 1);
    }
    return words;
}

void freeWords(int argc, char** words) {
    for (int i = 0; i < argc; ++i)
        free(words[i]);
    free(words);
}

PendingRequest* takePending() {
    for (PendingRequest& r : pending)
        if (r.shell == 0) return &r;
    return nullptr;
}

PendingRequest* findPending(PROCESS shell, const CmnColiCmdInd* ind) {
    if (shell == 0 || ind->outSize != CMN_COLI_OUT_SIZE) return nullptr;
    for (PendingRequest& r : pending)
        if (r.shell == shell && r.out == ind->out && r.argv == ind->argv && r.argc == ind->argc)
            return &r;
    return nullptr;
}

// The text up to outLen bytes (or its first NUL), line by line; a last line without a newline
// is printed as a line of its own.
void printLines(const char* out, uint32_t outLen) {
    std::string_view text(out, strnlen(out, std::min(outLen, CMN_COLI_OUT_SIZE)));
    while (!text.empty()) {
        const size_t end = std::min(text.find('\n'), text.size());
        printf("%.*s\n", static_cast<int>(end), text.data());
        text.remove_prefix(std::min(end + 1, text.size()));
    }
}

} // namespace
