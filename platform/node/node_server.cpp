// Node stand-in skeleton: the receive loop, the copy of a received signal, the sending of a
// built answer and the queue of late answers, shared by the servers of the block "node". Each
// server's state stays its own; the skeleton keeps only the list of services it spawned.
#include "platform/node/node_server.h"

#include <cstdio>
#include <cstring>

namespace {

// A service spawned once: what starting it again needs.
struct ServiceRow {
    std::string name;
    OSPRIORITY priority;
    NodeHandler handle;
};

// --- Module state --------------------------------------------------------------------------
std::vector<ServiceRow> services;

void serve(NodeHandler handle);
void sendDue(NodeLateQueue& queue);
void note(const char* name, OSPRIORITY priority, NodeHandler handle);

} // namespace

// --- Functions others call -----------------------------------------------------------------
void node_server_spawn(const char* name, OSPRIORITY priority, NodeHandler handle) {
    // Noting comes first and updates the row of a name already known, so a later start uses the
    // newest priority and handler. Nothing here looks for a running process of that name;
    // node_server_ensure and node_server_start do that before they call.
    note(name, priority, handle);
    ose::spawn(name, priority, ose::create_block("node"), [handle] { serve(handle); });
}

// The pid is looked up afresh on each call and never stored in the row, so a killed service shows
// 0 without anyone having to report its end.
std::vector<NodeService> node_server_services() {
    std::vector<NodeService> list;
    for (const ServiceRow& row : services)
        list.push_back(NodeService{row.name, ose::find_process(row.name.c_str())});
    return list;
}

NodeStart node_server_start(const std::string& name, PROCESS* pid) {
    *pid = 0;
    for (const ServiceRow& row : services) {
        if (row.name != name) continue;
        *pid = ose::find_process(row.name.c_str());
        // A running service is left alone: its pid is handed back and no second process of that
        // name is spawned.
        if (*pid != 0) return NodeStart::AlreadyUp;
        ServiceRow again = row; // spawning notes the service again
        node_server_spawn(again.name.c_str(), again.priority, again.handle);
        *pid = ose::find_process(again.name.c_str());
        return NodeStart::Started;
    }
    return NodeStart::Unknown;
}

// When the process already runs, the given priority and handler are ignored and its noted row
// stays as it was.
void node_server_ensure(const char* name, OSPRIORITY priority, NodeHandler handle) {
    if (ose::find_process(name) == 0) node_server_spawn(name, priority, handle);
}

// The row in services stays, which is what lets node_server_start bring the service back.
void node_server_end(const char* name) {
    PROCESS running = ose::find_process(name);
    if (running != 0) ose_kill_proc(running, __FILE__, __LINE__);
}

// The signal still belongs to the caller. The sender's name is resolved now, because once that
// process has ended only its pid in hex could be given.
NodeSignal node_server_copy(SIGNAL* sig) {
    NodeSignal copy{};
    copy.time_us = ose::now_us();
    copy.sigNo = sig->sig_no;
    copy.sender = ose_sender(&sig, __FILE__, __LINE__);
    copy.senderName = node_process_name(copy.sender);
    OSBUFSIZE size = ose_sigsize(&sig, __FILE__, __LINE__);
    const auto* bytes = reinterpret_cast<const uint8_t*>(sig);
    copy.bytes.assign(bytes, bytes + size);
    return copy;
}

// bytes must hold at least the signal number, since it is read from the front before the buffer is
// allocated. The caller keeps its bytes; the allocated signal goes to the receiver.
void node_server_send(std::span<const uint8_t> bytes, PROCESS to) {
    SIGSELECT sigNo = 0;
    std::memcpy(&sigNo, bytes.data(), sizeof sigNo);
    SIGNAL* sig = ose_alloc(static_cast<OSBUFSIZE>(bytes.size()), sigNo, __FILE__, __LINE__);
    std::memcpy(sig, bytes.data(), bytes.size());
    ose_send(&sig, to, __FILE__, __LINE__);
}

// Only the text is written here; the signal itself is freed by the receive loop after the handler
// returns.
void node_server_say_unexpected(const char* server, SIGSELECT sigNo, PROCESS from) {
    char line[128];
    std::snprintf(line, sizeof line, "%s: unexpected signal 0x%x from 0x%08X, freed\n", server,
                  sigNo, from);
    ose::console_write(line);
}

void node_server_hold(NodeLateQueue& queue, uint32_t ms, PROCESS to, std::vector<uint8_t> bytes) {
    // Widening ms to 64 bits before the multiplication keeps delays above 4,294,967 ms from
    // wrapping. With 6000 ms asked at 2,000,000 us, dueUs is 8,000,000.
    queue.waiting.push_back(
        NodeLateAnswer{ose::now_us() + uint64_t{ms} * 1000, to, std::move(bytes)});
    OSTMOREF ref = 0;
    // The timeout signal goes to the calling process, so a call from outside the server would wake
    // the wrong one. Each held answer gets a timeout of its own, and its reference is dropped, so
    // it is not cancelled later.
    ose_timeout_request(&ref, ms, ose_current_process(__FILE__, __LINE__), queue.tickSig, __FILE__,
                        __LINE__);
}

bool node_server_tick(NodeLateQueue& queue, SIGNAL*& sig, PROCESS from) {
    // The number alone is not enough: the same signal sent by another process is not a tick and is
    // left to the handler.
    if (sig->sig_no != queue.tickSig || from != ose_current_process(__FILE__, __LINE__))
        return false;
    // This leaves sig null, so the receive loop does not free it a second time.
    ose_free_buf(&sig, __FILE__, __LINE__);
    sendDue(queue);
    return true;
}

// --- Internal helpers ----------------------------------------------------------------------
namespace {

void serve(NodeHandler handle) {
    // A leading 0 in the selection list makes ose_receive accept every signal number.
    static const SIGSELECT anySignal[] = {0};
    for (;;) {
        SIGNAL* sig = ose_receive(anySignal, __FILE__, __LINE__);
        if (sig == nullptr) return; // not in a process: nothing to serve
        handle(sig);
        if (sig != nullptr) ose_free_buf(&sig, __FILE__, __LINE__);
    }
}

// Names stay unique in services, and a repeated spawn keeps its row's place, so the listing order
// does not change.
void note(const char* name, OSPRIORITY priority, NodeHandler handle) {
    for (ServiceRow& row : services)
        if (row.name == name) {
            row.priority = priority;
            row.handle = handle;
            return;
        }
    services.push_back(ServiceRow{name, priority, handle});
}

void sendDue(NodeLateQueue& queue) {
    uint64_t now = ose::now_us();
    // Due answers are moved out of the queue before the first send, and leave in the order they
    // were queued. One tick may send several, and a later tick may then find nothing due.
    std::vector<NodeLateAnswer> due;
    for (auto it = queue.waiting.begin(); it != queue.waiting.end();)
        if (it->dueUs <= now) {
            due.push_back(std::move(*it));
            // erase returns the element after the removed one, so the iterator advances by itself
            // only in the other branch.
            it = queue.waiting.erase(it);
        } else {
            ++it;
        }
    for (const NodeLateAnswer& late : due)
        node_server_send(late.bytes, late.to);
}

} // namespace
