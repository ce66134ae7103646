// Test EECI client: each client is a process of its own running the firmware's client proxy.
// The console tells a client what to do by a command signal from a helper process of its own;
// the client carries it out in its own process, as the proxy's sends must come from the client.
// Everything here is touched only under the run token (by the client processes, or by the board
// between lines), so it takes no lock.
#include "platform/node/eeci_client.h"

#include "controlplane/eeci_server.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr SIGSELECT EECI_CLIENT_CMD_SIG = 0x7E20;
constexpr OSPRIORITY CLIENT_PRIORITY = 22;
constexpr OSPRIORITY COMMANDER_PRIORITY = 30;
// Counts the payload words alone; the signal number, and for RawTo the destination, travel on top
// of it.
constexpr uint32_t MAX_RAW_WORDS = 64;

// The value crosses to the client as a plain word in ClientCmd, so a new operation also needs its
// argument count in isCommand and a case in runCommand.
enum class ClientOp : uint32_t { Set = 1, Rem = 2, Raw = 3, RawTo = 4 };

// The command signal: op, the argument count, then the arguments.
struct ClientCmd {
    SIGSELECT sigNo;
    uint32_t op;
    uint32_t count;
    // Sized for the longest command, a RawTo: destination, signal number and 64 words make 66.
    uint32_t args[MAX_RAW_WORDS + 2];
};

// Held by unique_ptr, so the raw pointers that the client's process and the command helper keep
// stay valid when the vector grows.
struct Client {
    EeciClientInfo info;
    const ZorvEeciProxyOps* ops;
    // Null until clientBody has run its first step in the client's own process.
    ZorvEeciProxyRecord* proxy;
    std::string lastResult; // what the last command did, for the console
    PROCESS commander;      // the helper whose command signal is awaited, 0 when none
};

// --- Module state --------------------------------------------------------------------------
std::vector<std::unique_ptr<Client>> clients;

Client* clientByNumber(unsigned number);
void clientBody(Client* c);
void logReceived(Client* c, SIGNAL* sig, uint32_t proxyResult);
void addLog(Client* c, std::string entry);
bool isCommand(const Client* c, SIGNAL* sig);
void runCommand(Client* c, const ClientCmd* cmd);
void updateState(Client* c);
void sendRaw(PROCESS to, const uint32_t* signoAndWords, uint32_t count);
bool command(unsigned number, ClientOp op, std::vector<uint32_t> args, std::string* why);
std::string text(const char* format, ...) __attribute__((format(__printf__, 1, 2)));

} // namespace

// --- Functions others call -----------------------------------------------------------------
unsigned eeci_client_connect(const ZorvEeciProxyOps* ops, PROCESS block, uint32_t pv1, uint32_t pv2,
                             uint32_t pv3) {
    auto c = std::make_unique<Client>();
    // Clients are never removed singly, so size plus one gives 1, 2, 3 and so on without a repeat
    // until eeci_client_reset empties the list.
    c->info.number = static_cast<unsigned>(clients.size() + 1);
    c->info.pv[0] = pv1;
    c->info.pv[1] = pv2;
    c->info.pv[2] = pv3;
    c->info.alive = true;
    c->ops = ops;
    Client* raw = c.get();
    clients.push_back(std::move(c));
    std::string name = "eeci_client_" + std::to_string(raw->info.number);
    raw->info.pid = ose::spawn(name.c_str(), CLIENT_PRIORITY, block, [raw] { clientBody(raw); });
    ose::settle();
    return raw->info.number;
}

// The pointer reaches into the stored client and dies with eeci_client_reset. Its alive flag is
// the one set at connect; eeci_clients asks for it afresh.
const EeciClientInfo* eeci_client_newest() {
    return clients.empty() ? nullptr : &clients.back()->info;
}

std::vector<EeciClientInfo> eeci_clients() {
    std::vector<EeciClientInfo> out;
    for (const auto& c : clients) {
        EeciClientInfo info = c->info;
        info.alive = ose::is_alive(info.pid);
        out.push_back(info);
    }
    return out;
}

bool eeci_client_alive(unsigned number) {
    Client* c = clientByNumber(number);
    return c != nullptr && ose::is_alive(c->info.pid);
}

bool eeci_client_set(unsigned number, uint32_t clientId, uint32_t macLow, uint32_t macHigh,
                     uint32_t vid, uint32_t type, std::string* why) {
    return command(number, ClientOp::Set, {clientId, macLow, macHigh, vid, type}, why);
}

bool eeci_client_rem(unsigned number, uint32_t clientId, uint32_t macLow, uint32_t macHigh,
                     uint32_t vid, uint32_t type, std::string* why) {
    return command(number, ClientOp::Rem, {clientId, macLow, macHigh, vid, type}, why);
}

bool eeci_client_send(unsigned number, SIGSELECT signo, const std::vector<uint32_t>& words,
                      std::string* why) {
    // command copies the arguments into the fixed array without a check of its own, so the limit
    // has to be kept here: signal number plus 64 words fills 65 of the 66 places.
    if (words.size() > MAX_RAW_WORDS) {
        *why = "at most 64 words";
        return false;
    }
    std::vector<uint32_t> args{signo};
    args.insert(args.end(), words.begin(), words.end());
    return command(number, ClientOp::Raw, args, why);
}

bool eeci_client_send_to(unsigned number, PROCESS to, SIGSELECT signo,
                         const std::vector<uint32_t>& words, std::string* why) {
    if (words.size() > MAX_RAW_WORDS) {
        *why = "at most 64 words";
        return false;
    }
    // The destination goes first and the signal number second; runCommand peels them off in that
    // order.
    std::vector<uint32_t> args{to, signo};
    args.insert(args.end(), words.begin(), words.end());
    return command(number, ClientOp::RawTo, args, why);
}

// Client processes hold raw pointers to these records, so none of them may run again after this.
// Numbering restarts at 1.
void eeci_client_reset() {
    clients.clear();
}

// --- Internal helpers ----------------------------------------------------------------------
namespace {

Client* clientByNumber(unsigned number) {
    for (auto& c : clients)
        if (c->info.number == number) return c.get();
    return nullptr;
}

void clientBody(Client* c) {
    c->proxy = c->ops->initaliseMemory();
    uint32_t r = c->ops->initiateServiceReq(c->proxy, c->info.pv[0], c->info.pv[1], c->info.pv[2]);
    if (r != 0) addLog(c, text("initiation refused by the proxy (%u)", r));
    updateState(c);
    static const SIGSELECT any[] = {0};
    for (;;) {
        SIGNAL* sig = receive(any);
        if (isCommand(c, sig)) {
            runCommand(c, reinterpret_cast<const ClientCmd*>(sig));
        } else {
            uint32_t result = c->ops->internal(c->proxy, sig);
            updateState(c);
            logReceived(c, sig, result);
        }
        free_buf(&sig);
    }
}

void logReceived(Client* c, SIGNAL* sig, uint32_t proxyResult) {
    const OSBUFSIZE size = sigsize(&sig);
    const auto* w = reinterpret_cast<const uint32_t*>(sig);
    const PROCESS from = sender(&sig);
    switch (sig->sig_no) {
    case ZORV_EECI_SERVER_UP_IND:
        return; // the hunt signal: the proxy's own business
    case ZORV_EECI_INITIATE_SERVICE_CFM:
        if (c->info.state == ZORV_EECI_AVAILABLE && c->info.serverPid == 0)
            c->info.serverPid = from;
        addLog(c, size >= 12 ? text("CFM selectedPV=%u from 0x%08X", w[2], from)
                             : text("CFM of %u bytes from 0x%08X", size, from));
        return;
    case ZORV_EECI_INITIATE_SERVICE_SUS:
        addLog(c, size >= 12 ? text("SUS highestAvailablePV=%u from 0x%08X", w[2], from)
                             : text("SUS of %u bytes from 0x%08X", size, from));
        return;
    case ZORV_EECI_SETMACTABENTRY_CFM:
        addLog(c, proxyResult == 1 ? "SETMACTABENTRY_CFM"
                                   : text("SETMACTABENTRY_CFM from 0x%08X dropped by "
                                          "the proxy",
                                          from));
        return;
    case ZORV_EECI_REMMACTABENTRY_CFM:
        addLog(c, proxyResult == 1 ? "REMMACTABENTRY_CFM"
                                   : text("REMMACTABENTRY_CFM from 0x%08X dropped by "
                                          "the proxy",
                                          from));
        return;
    default:
        addLog(c, text("signal 0x%X of %u bytes from 0x%08X", sig->sig_no, size, from));
    }
}

// The log keeps its newest entries only, so a long run's requests cost the same to the end.
void addLog(Client* c, std::string entry) {
    c->info.log.push_back(std::move(entry));
}

// Only the console's helper gives commands, in a signal of the command's own size with an
// argument count that its operation can use; any other signal is logged as received.
bool isCommand(const Client* c, SIGNAL* sig) {
    // The size is checked before the cast below, so op and count are read only from a buffer that
    // holds a whole ClientCmd.
    if (sig->sig_no != EECI_CLIENT_CMD_SIG || sender(&sig) != c->commander ||
        sigsize(&sig) != sizeof(ClientCmd))
        return false;
    const auto* cmd = reinterpret_cast<const ClientCmd*>(sig);
    switch (static_cast<ClientOp>(cmd->op)) {
    case ClientOp::Set:
    case ClientOp::Rem:
        return cmd->count == 5;
    case ClientOp::Raw:
        // The lower bound keeps the signal number present, as sendRaw computes count - 1 on an
        // unsigned value; the upper one keeps reads inside args.
        return cmd->count >= 1 && cmd->count <= MAX_RAW_WORDS + 1;
    case ClientOp::RawTo:
        return cmd->count >= 2 && cmd->count <= MAX_RAW_WORDS + 2;
    }
    return false;
}

// Leaves the outcome in lastResult for command to read, where empty means success. For Set and Rem
// that says only that the proxy took the request; the server's answer arrives later as a signal
// and goes to the log.
void runCommand(Client* c, const ClientCmd* cmd) {
    const uint32_t* a = cmd->args;
    switch (static_cast<ClientOp>(cmd->op)) {
    case ClientOp::Set: {
        uint32_t r = c->ops->setMacTabEntryReq(c->proxy, a[0], a[1], a[2], a[3], a[4]);
        c->lastResult = r == 0 ? "" : text("the proxy refused the set request (%u)", r);
        break;
    }
    case ClientOp::Rem: {
        uint32_t r = c->ops->remMacTabEntryReq(c->proxy, a[0], a[1], a[2], a[3], a[4]);
        c->lastResult = r == 0 ? "" : text("the proxy refused the remove request (%u)", r);
        break;
    }
    case ClientOp::Raw: {
        PROCESS to = c->info.serverPid;
        // Without a confirmed server the phantom's name is looked up once, with no hunt signal to
        // wait for; to stays 0 when nobody has published it.
        if (to == 0) hunt(ZORV_EECI_PHANTOM_NAME, 0, &to, nullptr);
        if (to == 0) {
            c->lastResult = "no confirmed server and no published phantom";
            break;
        }
        sendRaw(to, a, cmd->count);
        c->lastResult = "";
        break;
    }
    case ClientOp::RawTo:
        // Dropping the destination leaves the layout sendRaw expects: {to, signo, w1, w2} has
        // count 4, is passed on as 3, and becomes a 12-byte signal with two words.
        sendRaw(a[0], a + 1, cmd->count - 1);
        c->lastResult = "";
        break;
    }
}

// The signal number first, then its words.
void sendRaw(PROCESS to, const uint32_t* signoAndWords, uint32_t count) {
    uint32_t words = count - 1;
    SIGNAL* sig = alloc(static_cast<OSBUFSIZE>(sizeof(SIGSELECT) * count), signoAndWords[0]);
    if (words != 0) std::memcpy(reinterpret_cast<uint32_t*>(sig) + 1, signoAndWords + 1, words * 4);
    send(&sig, to);
}

void updateState(Client* c) {
    uint32_t state = 0;
    // If the proxy gives no state, the last known one stays, and the name below is derived from
    // that.
    if (c->ops->getAvailState(c->proxy, &state) == 0) c->info.state = state;
    c->info.stateName = c->ops->stateStr(c->info.state);
}

// Hands one operation to the client through a short-lived helper process and returns what
// runCommand left in lastResult; false comes with the reason in why.
bool command(unsigned number, ClientOp op, std::vector<uint32_t> args, std::string* why) {
    Client* c = clientByNumber(number);
    if (c == nullptr || !ose::is_alive(c->info.pid)) {
        *why = "the client has ended; sim eeci connect starts a new one";
        return false;
    }
    PROCESS to = c->info.pid;
    c->lastResult = "";
    ose::spawn("sim_eeci_cmd", COMMANDER_PRIORITY, 0, [c, to, op, args] {
        // The helper names itself before it sends, because isCommand compares the signal's sender
        // with this field.
        c->commander = current_process();
        SIGNAL* sig = alloc(sizeof(ClientCmd), EECI_CLIENT_CMD_SIG);
        auto* cmd = reinterpret_cast<ClientCmd*>(sig);
        cmd->op = static_cast<uint32_t>(op);
        cmd->count = static_cast<uint32_t>(args.size());
        std::memcpy(cmd->args, args.data(), args.size() * sizeof(uint32_t));
        send(&sig, to);
    });
    // The helper and the client do their work during this call, so lastResult may be read only
    // after it.
    ose::settle();
    // With no helper awaited, a later signal that bears the command number is logged like any
    // other.
    c->commander = 0;
    *why = c->lastResult;
    return c->lastResult.empty();
}

std::string text(const char* format, ...) {
    // Longer text is cut to 255 characters and stays terminated.
    char buf[256];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    return buf;
}

} // namespace
