// Node stand-in skeleton: what every server of the block "node" shares. A server is a process
// spawned in that block which receives any signal, hands it to its own handler and frees it
// unless the handler already did; a signal it keeps is copied with its time, sender and bytes;
// its record log puts the record's simulated time before each line; a late answer waits in a
// queue until the server's own timeout signal for it comes back. The servers differ only in
// their signals and their scripted behaviour. Every spawned service is noted, so that a service
// taken away (`sim kill`) can be started again (`sim node start`).
#pragma once

#include "platform/node/node_text.h"
#include "platform/ose/ose_sim.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <vector>

// --- Constants and structures --------------------------------------------------------------

// A log of what a stand-in received keeps its last records: it grows with every restart.
constexpr size_t NODE_LOG_MAX = 1000;

// A stand-in's log: its last NODE_LOG_MAX records, and how many earlier ones it dropped. The
// records lie in one ring of NODE_LOG_MAX places, reserved at the first record and filled in
// order; once full, the newest record takes the place of the oldest. So a log costs its records
// and no block per record, and its memory is touched only as records come.
template <typename Record> class NodeLog {
  public:
    // Walks the records from the oldest to the newest.
    class Iterator {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Record;
        using difference_type = std::ptrdiff_t;
        using pointer = const Record*;
        using reference = const Record&;

        Iterator() = default;
        Iterator(const NodeLog* log, size_t index) : log_(log), index_(index) {}
        const Record& operator*() const { return log_->at(index_); }
        const Record* operator->() const { return &log_->at(index_); }
        Iterator& operator++() {
            ++index_;
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++index_;
            return before;
        }
        bool operator==(const Iterator& other) const { return index_ == other.index_; }

      private:
        const NodeLog* log_ = nullptr;
        size_t index_ = 0; // 0: the oldest record
    };

    void push_back(Record record) {
        // A kept record holds no spare capacity: a full log costs what its texts need.
        if constexpr (requires { record.line.shrink_to_fit(); }) record.line.shrink_to_fit();
        if constexpr (requires { record.answer.shrink_to_fit(); }) record.answer.shrink_to_fit();
        if constexpr (requires { record.bytes.shrink_to_fit(); }) record.bytes.shrink_to_fit();
        if constexpr (requires { record.shrink_to_fit(); }) record.shrink_to_fit();
        if (records_.capacity() < NODE_LOG_MAX) records_.reserve(NODE_LOG_MAX);
        if (records_.size() < NODE_LOG_MAX) {
            records_.push_back(std::move(record));
            return;
        }
        records_[oldest_] = std::move(record);
        oldest_ = (oldest_ + 1) % NODE_LOG_MAX;
        ++dropped_;
    }
    void clear() {
        records_.clear();
        oldest_ = 0;
        dropped_ = 0;
    }
    Record& back() { return records_[(oldest_ + records_.size() - 1) % records_.size()]; }
    const Record& back() const { return at(records_.size() - 1); }
    const Record& front() const { return at(0); }
    Iterator begin() const { return {this, 0}; }
    Iterator end() const { return {this, records_.size()}; }
    size_t size() const { return records_.size(); }
    bool empty() const { return records_.empty(); }
    size_t dropped() const { return dropped_; }
    std::vector<Record> copy() const { return {begin(), end()}; }

  private:
    const Record& at(size_t index) const { return records_[(oldest_ + index) % records_.size()]; }

    std::vector<Record> records_; // the ring; its oldest record at oldest_
    size_t oldest_ = 0;
    size_t dropped_ = 0;
};

// A signal's bytes as a log keeps them: up to N within the record, a longer signal in a block of
// its own, so that a log of short signals holds no block per record.
template <size_t N> class NodeBytes {
  public:
    NodeBytes() = default;
    explicit NodeBytes(std::span<const uint8_t> bytes)
        : size_(static_cast<uint32_t>(bytes.size())) {
        if (bytes.size() > N) long_ = std::make_unique<uint8_t[]>(bytes.size());
        if (!bytes.empty()) std::memcpy(long_ ? long_.get() : short_, bytes.data(), bytes.size());
    }
    const uint8_t* data() const { return long_ ? long_.get() : short_; }
    size_t size() const { return size_; }
    std::span<const uint8_t> span() const { return {data(), size_}; }
    std::vector<uint8_t> vector() const { return {data(), data() + size_}; }

  private:
    uint32_t size_ = 0;
    uint8_t short_[N] = {};
    std::unique_ptr<uint8_t[]> long_; // null when the bytes fit in short_
};

// The first line of a listing of a log that dropped records: "(12 earlier records dropped)".
inline std::string node_dropped_line(size_t dropped) {
    return "(" + node_count(dropped, "earlier record", "earlier records") + " dropped, the last " +
           std::to_string(NODE_LOG_MAX) + " kept)";
}

// Takes one received signal; it may free it itself (ose_free_buf leaves it null).
using NodeHandler = void (*)(SIGNAL*& sig);

// A copy of a received signal.
struct NodeSignal {
    uint64_t time_us; // when the server received it
    SIGSELECT sigNo;
    PROCESS sender;
    std::string senderName;     // the sender's process name
    std::vector<uint8_t> bytes; // the whole signal, its number included
};

// An answer waiting for its due time.
struct NodeLateAnswer {
    uint64_t dueUs;
    PROCESS to;
    std::vector<uint8_t> bytes; // the whole answer, its signal number included
};

// The late answers of one server and the number of its own timeout signal.
struct NodeLateQueue {
    SIGSELECT tickSig;
    std::vector<NodeLateAnswer> waiting;
};

// A node service as `sim node` lists it.
struct NodeService {
    std::string name;
    PROCESS pid; // 0: the service is down
};

// What node_server_start did.
enum class NodeStart {
    Started,   // a new process of the service runs
    AlreadyUp, // its process runs already
    Unknown,   // no service of that name was ever spawned
};

// --- Functions others call -----------------------------------------------------------------

// Spawns the server's process in the node block, running the receive loop with handle. The
// service is noted, so that it can be started again once it has gone.
void node_server_spawn(const char* name, OSPRIORITY priority, NodeHandler handle);
// Every service ever spawned, in the order of its first spawn, with its pid when it runs.
std::vector<NodeService> node_server_services();
// Starts the service of that name again (a new pid) with its handler and priority; the server's
// own state, its scripted behaviour included, is kept. *pid: the running process.
NodeStart node_server_start(const std::string& name, PROCESS* pid);
// The same unless a process of that name runs.
void node_server_ensure(const char* name, OSPRIORITY priority, NodeHandler handle);
// Ends the process of that name, if one runs.
void node_server_end(const char* name);

NodeSignal node_server_copy(SIGNAL* sig);
// Sends a copy of bytes (a whole signal, its number first) to to.
void node_server_send(std::span<const uint8_t> bytes, PROCESS to);
// Writes "<server>: unexpected signal 0x.. from 0x.., freed" to the console.
void node_server_say_unexpected(const char* server, SIGSELECT sigNo, PROCESS from);

// Keeps the answer for ms and asks the kernel for the server's timeout signal; called by the
// server itself.
void node_server_hold(NodeLateQueue& queue, uint32_t ms, PROCESS to, std::vector<uint8_t> bytes);
// For the queue's timeout signal from the server itself: frees it, sends the answers now due and
// says true. Any other signal is left alone.
bool node_server_tick(NodeLateQueue& queue, SIGNAL*& sig, PROCESS from);

// The row of a table of signals (rows with a field sigNo) for sigNo; nullptr for none.
template <typename Row, size_t N>
const Row* node_server_row(const Row (&rows)[N], SIGSELECT sigNo) {
    const Row* row = nullptr;
    for (const Row& r : rows)
        if (r.sigNo == sigNo) row = &r;
    return row;
}

// One line per record: the record's time prefix, then what line makes of it; first a line with
// the number of records dropped, when some were.
template <typename Record, typename Line>
std::vector<std::string> node_server_log(const NodeLog<Record>& records, Line line) {
    std::vector<std::string> lines;
    if (records.dropped() > 0) lines.push_back(node_dropped_line(records.dropped()));
    for (const Record& record : records)
        lines.push_back(node_time_prefix(record.time_us) + line(record));
    return lines;
}
