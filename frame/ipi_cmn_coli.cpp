// Generic command framework (ipi_cmn_coli). The shell entry runs in the shell's process; a
// command registered to run in its owner travels there in COLI_EXEC_REQ and runs inside the
// owner's receive loop, its output coming back in COLI_TEXT_IND. Owns the command tree (a pool
// of 128 nodes) and the record of the requests that shell processes have sent to owners.
#include "frame/ipi_cmn_coli.h"

#include "controlplane/ippcmn_net.h"
#include "frame/te_handlers.h"
#include "platform/ose/ose.h"

namespace {

// Longest text one COLI_TEXT_IND carries: 512 - 1 = 511 characters, because sendText needs the
// last byte for the NUL.
constexpr size_t TEXT_CHARS = COLI_TEXT_SIZE - 1;
constexpr uint32_t TEXT_NOT_FINAL = 0;
constexpr uint32_t TEXT_FINAL = 1;
constexpr uint32_t PARSE_OK = 0;
constexpr uint32_t PARSE_FAILED = 1;
// Requests that shells may have on their way to owners at one time.
constexpr size_t PENDING_REQUESTS = 16;

// A request a shell process has sent: the owner serves a COLI_EXEC_REQ only when it is one of
// these, from that shell, with that node and that list.
struct PendingRequest {
    PROCESS shell; // 0: free
    const coli_item* item;
    const coli_param* params;
};

// --- Module state ----------------------------------------------------------------------------

coli_item root;
// Nodes are taken in index order through poolUsed and none is given back, so a node's address
// stays valid for as long as a PendingRequest or a COLI_EXEC_REQ refers to it.
coli_item pool[COLI_POOL_SIZE];
size_t poolUsed = 0;
PendingRequest pending[PENDING_REQUESTS];

void fillCommand(coli_item* node, const coli_cmd_def* def);
const coli_item* walk(int argc, char** argv, int* depth);
int runInOwner(const coli_item* node, int argc, char** argv);
PendingRequest* takePending();
PendingRequest* findPending(PROCESS shell, const coli_item* item, const coli_param* params);
const coli_param_def* findSlot(const coli_item* node, const char* word);
bool startsWithDigits(const char* text);
coli_param* newParam(PROCESS pid, const char* tag, uint32_t type);
uint32_t abandonParse(const coli_item* node, coli_param* list);
PROCESS waitingShell(coli_param* params);
void sendText(PROCESS to, const char* text, size_t length, uint32_t final);
void printBounded(const char* text, size_t size);

} // namespace

// --- Registration -----------------------------------------------------------------------------

int register_group(const char* group, const char* usage, const char* description) {
    if (group == nullptr) {
        TE_ERROR("no group word");
        return -1;
    }
    // The lookup keeps a repeated call from adding a second node for the same word. Every group
    // gets the same shell entry, coli_cmd_handler, which finds the group again by matching argv[0]
    // against the root's children.
    if (find_item(root.child, group) == nullptr) create_item(group, &root.child);
    return shell_add_cmd(group, usage, description, coli_cmd_handler);
}

// Works in two stages: follow the part of the path that already exists, then create the rest. The
// word pointers go into the nodes as they are, so the definition's strings must outlive the tree.
void register_cmd(const coli_cmd_def* def) {
    if (def == nullptr || def->words[0] == nullptr || def->handler == nullptr) {
        TE_ERROR("command without %s refused", def == nullptr            ? "definition"
                                               : def->handler == nullptr ? "handler"
                                                                         : "words");
        return;
    }
    coli_item* node = &root;
    size_t i = 0;
    for (; i < COLI_PATH_WORDS && def->words[i] != nullptr; ++i) {
        coli_item* child = find_item(node->child, def->words[i]);
        if (child == nullptr) break;
        node = child;
    }
    // Words are left over, so this path is new. With "a b" known and "a b c d" registered, the
    // first loop stops at i = 2 and this one hangs c under b and d under c; only d becomes a
    // command.
    if (i < COLI_PATH_WORDS && def->words[i] != nullptr) {
        for (; i < COLI_PATH_WORDS && def->words[i] != nullptr; ++i) {
            node = create_item(def->words[i], &node->child);
            if (node == nullptr) return;
        }
        fillCommand(node, def);
        return;
    }
    // The whole path existed already. A node made earlier as a mere step towards a longer path
    // becomes a command here and keeps its children; one that is a command already keeps its first
    // definition.
    if (!node->isCommand) fillCommand(node, def);
}

// --- Execution --------------------------------------------------------------------------------

int coli_cmd_handler(int argc, char** argv) {
    int depth = 0;
    const coli_item* node = walk(argc, argv, &depth);
    // The words ended on a group or an inner node, or matched nothing. In the last case node is
    // the root, which register_cmd never turns into a command, and the usage of the whole tree is
    // printed.
    if (!node->isCommand) {
        printf("Supported commands:\n");
        print_usage(node);
        return COLI_RESULT_NO_COMMAND;
    }
    // The first depth words were the path; what follows is tags and values. For "grp show id 5"
    // with the path "grp show", depth is 2 and the parser gets "id 5".
    if (node->ownerPid != 0) return runInOwner(node, argc - depth, argv + depth);
    coli_param* list = nullptr;
    // Passing the calling process as the owner keeps "_ppid_" out of the list, so the handler's
    // coli_printf output is printed directly. A parse failure has already printed its message and
    // usage, and counts as handled.
    if (parse_params(argc - depth, argv + depth, node, current_process(), &list) != PARSE_OK)
        return 0;
    node->handler(node->userData, list);
    send_final_reply(list);
    free_params(list);
    return 0;
}

// The caller keeps the signal and must free it after either result. Result 0 means that the signal
// is of another kind and still has to be dispatched.
uint32_t handle_exec_signal(SIGNAL** sig) {
    if (sig == nullptr || *sig == nullptr || (*sig)->sig_no != COLI_EXEC_REQ) return 0;
    const PROCESS from = sender(sig);
    const OSBUFSIZE size = sigsize(sig);
    // The size is checked before item and params are read, since a shorter signal would not hold
    // both fields.
    if (size < sizeof(ColiExecReq)) {
        TE_ERROR("COLI_EXEC_REQ of %u bytes from 0x%x refused", size, from);
        return 1;
    }
    const auto* req = reinterpret_cast<const ColiExecReq*>(*sig);
    // The addresses in the signal are followed only after sender, node and list all match one
    // recorded request. Until then they are merely compared.
    PendingRequest* request = findPending(from, req->item, req->params);
    if (request == nullptr) {
        TE_ERROR("COLI_EXEC_REQ from 0x%x refused: no command of this load module sent it", from);
        return 1;
    }
    *request = {};
    // The record was cleared before the handler runs, so its slot is free again during a long
    // command and a second signal with the same addresses finds no match.
    coli_item* item = req->item;
    coli_param* params = req->params;
    item->handler(item->userData, params);
    // The final reply has to come before the list is freed, because the shell's process id is read
    // from the "_ppid_" parameter in that list. It is also what ends the shell's wait in
    // runInOwner.
    send_final_reply(params);
    free_params(params);
    return 1;
}

// --- Output of handlers -----------------------------------------------------------------------

void coli_printf(coli_param* params, const char* fmt, ...) {
    // Text beyond 511 characters is cut by vsnprintf; coli_printf_long is the variant for longer
    // output.
    char text[COLI_TEXT_SIZE];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    const PROCESS shell = waitingShell(params);
    if (shell != 0)
        sendText(shell, text, strnlen(text, TEXT_CHARS), TEXT_NOT_FINAL);
    else
        printBounded(text, sizeof text);
}

void coli_printf_long(coli_param* params, const char* fmt, ...) {
    // The 5000-byte buffer is taken from the heap, not from the stack of the process running the
    // handler, and is released on both the printing and the sending path.
    auto* text = static_cast<char*>(malloc(COLI_LONG_TEXT_SIZE));
    if (text == nullptr) return;
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, COLI_LONG_TEXT_SIZE, fmt, args);
    va_end(args);
    const PROCESS shell = waitingShell(params);
    if (shell == 0) {
        printBounded(text, COLI_LONG_TEXT_SIZE);
        free(text);
        return;
    }
    // The length of what was written, not what the format asked for.
    const size_t length = strnlen(text, COLI_LONG_TEXT_SIZE - 1);
    // Full pieces go out while more than 511 characters remain, and the rest follows as the last
    // piece. 1200 characters travel as 511, 511 and 178; exactly 511 skip the loop and travel as
    // one piece. All are marked not final, since the handler may print more.
    size_t offset = 0;
    for (; length - offset > TEXT_CHARS; offset += TEXT_CHARS)
        sendText(shell, text + offset, TEXT_CHARS, TEXT_NOT_FINAL);
    sendText(shell, text + offset, length - offset, TEXT_NOT_FINAL);
    free(text);
}

void send_final_reply(coli_param* params) {
    const PROCESS shell = waitingShell(params);
    if (shell != 0) sendText(shell, "", 0, TEXT_FINAL);
}

// --- Getters ----------------------------------------------------------------------------------

uint32_t has_param(coli_param* params, const char* tag) {
    return find_param(params, tag) != nullptr ? 1 : 0;
}

uint32_t get_uint_param(coli_param* params, const char* tag, uint32_t def) {
    const coli_param* p = find_param(params, tag);
    return p != nullptr && p->type == COLI_PARAM_UINT ? p->value.u32 : def;
}

// The returned text belongs to the parameter list and is gone after free_params; a handler that
// needs it longer must copy it.
const char* get_string_param(coli_param* params, const char* tag, const char* def) {
    const coli_param* p = find_param(params, tag);
    return p != nullptr && p->type == COLI_PARAM_STRING ? p->value.str : def;
}

// Points into the parameter block itself, so the address is valid only until the list is freed.
const IpAddr* get_addr_param(coli_param* params, const char* tag, const IpAddr* def) {
    const coli_param* p = find_param(params, tag);
    return p != nullptr && p->type == COLI_PARAM_IPADDR ? &p->value.addr : def;
}

int64_t get_int64_param(coli_param* params, const char* tag, int64_t def) {
    const coli_param* p = find_param(params, tag);
    return p != nullptr && p->type == COLI_PARAM_INT64 ? p->value.i64 : def;
}

uint32_t is_uint_param_number(coli_param* params, const char* tag) {
    const coli_param* p = find_param(params, tag);
    return p != nullptr && p->type == COLI_PARAM_UINT && p->noNumber != 0 ? 0 : 1;
}

// --- Internal operations ----------------------------------------------------------------------

coli_item* create_item(const char* name, coli_item** list) {
    // All groups, inner words and commands share the 128 nodes. A full pool yields NULL, which
    // register_cmd takes as the end of the registration.
    if (poolUsed == COLI_POOL_SIZE) {
        if (Te_procOn(TE_GROUP_ERROR))
            Te_traceProc(TE_GROUP_ERROR, __FILE__, __LINE__,
                         "create_item: max command items reached", teProcObject);
        return nullptr;
    }
    coli_item* node = &pool[poolUsed++];
    *node = coli_item{};
    node->name = name;
    // The new node goes in front of its siblings, so no walk to the end is needed and print_usage
    // shows the latest registration first.
    node->next = *list;
    *list = node;
    return node;
}

coli_item* find_item(coli_item* list, const char* name) {
    if (name == nullptr) return nullptr;
    for (coli_item* node = list; node != nullptr; node = node->next)
        if (std::strcmp(node->name, name) == 0) return node;
    return nullptr;
}

// Compares at most 16 bytes, the size of the stored tag including its NUL. The first match wins,
// which matters when the operator typed the same tag twice.
coli_param* find_param(coli_param* params, const char* tag) {
    if (tag == nullptr) return nullptr;
    for (coli_param* p = params; p != nullptr; p = p->next)
        if (std::strncmp(p->tag, tag, COLI_TAG_SIZE) == 0) return p;
    return nullptr;
}

void free_params(coli_param* params) {
    while (params != nullptr) {
        // The successor is read before the block is freed. Only a string parameter owns a second
        // block, and its pointer is still NULL when the parser failed to allocate the text.
        coli_param* next = params->next;
        if (params->type == COLI_PARAM_STRING && params->value.str != nullptr)
            free(params->value.str);
        free(params);
        params = next;
    }
}

// Prints the node's own usage, then descends into each child, so a command that also has
// subcommands is listed before them.
void print_usage(const coli_item* node) {
    if (node->isCommand) printf("%s\n", node->usage != nullptr ? node->usage : "");
    for (const coli_item* child = node->child; child != nullptr; child = child->next)
        print_usage(child);
}

uint32_t parse_params(int argc, char** argv, const coli_item* node, PROCESS pid,
                      coli_param** list) {
    *list = nullptr;
    coli_param* head = nullptr;
    coli_param** tail = &head;
    const PROCESS self = current_process();
    if (pid != self) {
        coli_param* ppid = newParam(pid, COLI_PPID_TAG, COLI_PARAM_PPID);
        if (ppid == nullptr) {
            printf("no memory for the parameters\n");
            return abandonParse(node, head);
        }
        ppid->value.u32 = self;
        *tail = ppid;
        tail = &ppid->next;
    }
    for (int i = 0; i < argc; ++i) {
        const char* word = argv[i] != nullptr ? argv[i] : "";
        const coli_param_def* slot = findSlot(node, word);
        if (slot == nullptr) {
            printf("unexpected parameter tag (%s)\n", word);
            return abandonParse(node, head);
        }
        if (slot->type != COLI_PARAM_FLAG && i == argc - 1) {
            printf("unexpected number of parameters\n");
            return abandonParse(node, head);
        }
        coli_param* p = newParam(pid, word, slot->type);
        if (p == nullptr) {
            printf("no memory for the parameters\n");
            return abandonParse(node, head);
        }
        *tail = p;
        tail = &p->next;
        if (slot->type == COLI_PARAM_FLAG) continue;
        const char* value = argv[++i] != nullptr ? argv[i] : "";
        switch (slot->type) {
        case COLI_PARAM_UINT:
            p->value.u32 = coli_parse_uint(value);
            p->noNumber = !startsWithDigits(value) && findSlot(node, value) == nullptr ? 1 : 0;
            break;
        case COLI_PARAM_STRING: {
            const size_t length = std::strlen(value);
            p->value.str = static_cast<char*>(heap_alloc_for_process(pid, length + 1));
            if (p->value.str == nullptr) {
                printf("no memory for the parameters\n");
                return abandonParse(node, head);
            }
            std::memcpy(p->value.str, value, length + 1);
            break;
        }
        case COLI_PARAM_IPADDR:
            if (std::strchr(value, ':') != nullptr)
                IpAddr_v6FromStr(value, &p->value.addr);
            else
                IpAddr_v4FromStr(value, &p->value.addr);
            break;
        case COLI_PARAM_INT64:
            p->value.i64 = coli_parse_int64(value);
            break;
        default:
            printf("unexpected parameter type (%u)\n", slot->type);
            break;
        }
    }
    *list = head;
    return PARSE_OK;
}

// As strtol in base 10 with a 32-bit long: blanks, an optional sign, the leading digits (none:
// 0, no end check); beyond the signed 32-bit range the nearest limit; negative values as their
// two's complement ("-1" is 0xFFFFFFFF).
uint32_t coli_parse_uint(const char* text) {
    if (text == nullptr) return 0;
    while (std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    const bool negative = *text == '-';
    if (*text == '-' || *text == '+') ++text;
    // One more than the magnitude of INT32_MIN, so a capped value lies outside the range with
    // either sign and the clamp below picks the limit. "4294967295" is capped at 2147483649 and
    // gives 0x7FFFFFFF. The cap also keeps v * 10 far from overflowing 64 bits.
    constexpr int64_t beyond = int64_t{INT32_MAX} + 2; // further digits change nothing
    int64_t v = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
        v = std::min(v * 10 + (*text - '0'), beyond);
    const int64_t clamped = std::clamp(negative ? -v : v, int64_t{INT32_MIN}, int64_t{INT32_MAX});
    return static_cast<uint32_t>(static_cast<int32_t>(clamped));
}

// An optional leading '-', then the digits up to the first non-digit (none: 0). A number beyond
// the 64-bit range stays at the nearest limit.
int64_t coli_parse_int64(const char* text) {
    if (text == nullptr) return 0;
    const bool negative = *text == '-';
    if (negative) ++text;
    // The negative range reaches one further, to 9223372036854775808, which is why the digits are
    // gathered unsigned.
    const uint64_t limit = negative ? uint64_t{INT64_MAX} + 1 : uint64_t{INT64_MAX};
    uint64_t v = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        const auto digit = static_cast<uint64_t>(*text - '0');
        // The division tests for overflow before multiplying. With v = 922337203685477580 and the
        // positive limit, digit 7 still fits and gives INT64_MAX, while digit 8 makes the bound
        // ...579 and v goes to the limit. Once there, further digits leave it there.
        v = v > (limit - digit) / 10 ? limit : v * 10 + digit;
    }
    if (!negative) return static_cast<int64_t>(v);
    // The magnitude of INT64_MIN does not fit in int64_t, so it cannot be converted first and then
    // negated.
    return v == uint64_t{INT64_MAX} + 1 ? INT64_MIN : -static_cast<int64_t>(v);
}

// --- Internal helpers -------------------------------------------------------------------------

namespace {

void fillCommand(coli_item* node, const coli_cmd_def* def) {
    node->userData = def->userData;
    node->usage = def->usage;
    node->handler = def->handler;
    std::copy(std::begin(def->params), std::end(def->params), std::begin(node->params));
    node->isCommand = 1;
    // The owner is whichever process makes the registration. A module that sets runInOwner must
    // therefore call register_cmd from the process whose receive loop passes its signals to
    // handle_exec_signal.
    node->ownerPid = def->runInOwner != 0 ? current_process() : 0;
}

// From the root, as far as the words match, at most five words.
const coli_item* walk(int argc, char** argv, int* depth) {
    const coli_item* node = &root;
    *depth = 0;
    // Words are matched against the tree before they can count as parameters, so a child's word
    // takes precedence over a parameter tag of the same spelling.
    while (*depth < argc && *depth < static_cast<int>(COLI_PATH_WORDS) && argv[*depth] != nullptr) {
        const coli_item* child = find_item(node->child, argv[*depth]);
        if (child == nullptr) break;
        node = child;
        ++*depth;
    }
    return node;
}

// Sends the command to its owner and prints the owner's text until the final reply.
int runInOwner(const coli_item* node, int argc, char** argv) {
    coli_param* list = nullptr;
    if (parse_params(argc, argv, node, node->ownerPid, &list) != PARSE_OK) return 0;
    // The record is filled before the signal is sent, because the owner may receive the request at
    // once and refuses one it cannot find here.
    PendingRequest* request = takePending();
    if (request == nullptr) {
        TE_ERROR("%zu commands are already waiting for their owners", PENDING_REQUESTS);
        printf("too many commands waiting for their owners, try again\n");
        free_params(list);
        return 0;
    }
    *request = {current_process(), node, list};
    SIGNAL* sig = alloc(sizeof(ColiExecReq), COLI_EXEC_REQ);
    auto* req = reinterpret_cast<ColiExecReq*>(sig);
    req->item = const_cast<coli_item*>(node);
    req->params = list;
    // From here on the list belongs to the owner, which frees it after the handler; this process
    // must not touch it again.
    send(&sig, node->ownerPid);
    // The leading 1 is the count of signal numbers that follow. Only output texts are received in
    // this loop; other signals stay queued for the shell process.
    static const SIGSELECT textInd[] = {1, COLI_TEXT_IND};
    for (;;) {
        SIGNAL* reply = receive(textInd);
        if (sigsize(&reply) < sizeof(ColiTextInd)) {
            TE_ERROR("COLI_TEXT_IND of %u bytes dropped", sigsize(&reply));
            free_buf(&reply);
            continue;
        }
        const auto* text = reinterpret_cast<const ColiTextInd*>(reply);
        // The flag is copied out because the buffer is freed before it is tested. The final
        // reply's own text is not printed.
        const bool final = text->final != TEXT_NOT_FINAL;
        if (!final) printBounded(text->text, sizeof text->text);
        free_buf(&reply);
        if (final) return 0;
    }
}

PendingRequest* takePending() {
    for (PendingRequest& r : pending)
        if (r.shell == 0) return &r;
    return nullptr;
}

PendingRequest* findPending(PROCESS shell, const coli_item* item, const coli_param* params) {
    // Zero marks a free record, so it must never match as a sender.
    if (shell == 0) return nullptr;
    for (PendingRequest& r : pending)
        if (r.shell == shell && r.item == item && r.params == params) return &r;
    return nullptr;
}

// The node's parameter slot of that tag; the first empty tag ends the slots.
const coli_param_def* findSlot(const coli_item* node, const char* word) {
    for (const coli_param_def& slot : node->params) {
        if (slot.tag == nullptr) break;
        if (std::strcmp(slot.tag, word) == 0) return &slot;
    }
    return nullptr;
}

// A digit after the blanks and an optional sign, where coli_parse_uint starts reading digits.
bool startsWithDigits(const char* text) {
    while (std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    if (*text == '-' || *text == '+') ++text;
    return *text >= '0' && *text <= '9';
}

coli_param* newParam(PROCESS pid, const char* tag, uint32_t type) {
    auto* p = static_cast<coli_param*>(heap_alloc_for_process(pid, sizeof(coli_param)));
    if (p == nullptr) return nullptr;
    // Zeroing leaves next and the value empty and supplies the tag's NUL, since at most 15 of its
    // 16 bytes are copied.
    std::memset(p, 0, sizeof *p);
    std::memcpy(p->tag, tag, strnlen(tag, COLI_TAG_SIZE - 1));
    p->type = type;
    return p;
}

// After a parse message: the command's usage list, and nothing of the list is kept.
uint32_t abandonParse(const coli_item* node, coli_param* list) {
    print_usage(node);
    free_params(list);
    return PARSE_FAILED;
}

// The shell process named by the list's "_ppid_" parameter, or 0.
PROCESS waitingShell(coli_param* params) {
    const coli_param* p = find_param(params, COLI_PPID_TAG);
    // The type is checked too, so a command's own parameter with this tag but another type is not
    // taken for a process id.
    return p != nullptr && p->type == COLI_PARAM_PPID ? p->value.u32 : 0;
}

void sendText(PROCESS to, const char* text, size_t length, uint32_t final) {
    SIGNAL* sig = alloc(sizeof(ColiTextInd), COLI_TEXT_IND);
    auto* ind = reinterpret_cast<ColiTextInd*>(sig);
    ind->final = final;
    // Caps the length so that the NUL below stays inside the 512-byte text, whatever the caller
    // passed.
    length = std::min(length, TEXT_CHARS);
    std::memcpy(ind->text, text, length);
    ind->text[length] = '\0';
    send(&sig, to);
}

// Prints a text held in a buffer of size bytes, never reading past it.
void printBounded(const char* text, size_t size) {
    // The text goes in as an argument, not as the format, so percent signs in a handler's output
    // are printed as they are.
    printf("%.*s", static_cast<int>(strnlen(text, size)), text);
}

} // namespace
