// The kernel stand-in: processes, signals, supervision, timers and simulated time.
//
// Every process is a host thread, and one kernel-wide run token (`running`) says which of them
// may execute: the ready process with the best priority, first come first served among equals.
// A thread that does not hold the token waits on its own hand-off word (a futex) inside a kernel
// call; a kernel call that blocks, ends a process or makes a better process ready hands the token
// on at once (`dispatch`). So only one process runs at a time and runs are deterministic. A thread
// that gives the token away wakes the next one only after it has let go of the kernel's lock, so
// the woken thread does not block on that lock again at once.
//
// Simulated time: `now` moves only inside `dispatch`, when no process is ready and the board has
// said that the clock may run (`ose::run` with a limit and a predicate); then it jumps straight
// to the next timer. In real-time mode the clock is the wall clock and a ticker thread fires due
// timers while every process is blocked.
//
// A stopped process keeps its place in whatever it waits for but is never given the token; what
// would have made it ready is remembered until `start`. A killed process is handed the token once
// more and unwinds out of its kernel call (the exception never reaches firmware code that could
// catch it), then ends like any other: its name is gone, its signals are freed, its attach
// signals go out.
#include "platform/ose/ose.h"
#include "platform/ose/ose_sim.h"
#include "platform/ose/kernel_internal.h"
#include "platform/ose/fixed_heap.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <thread>
#include <unordered_map>

#include <linux/futex.h>
#include <malloc.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ose::detail {

namespace {

struct Killed {}; // unwinds a killed process out of its kernel call

enum class St { Created, Ready, Running, Receiving, Delaying, Ended };

// A thread's hand-off word: bumped under the kernel's lock whenever the thread is given the run
// token, then woken. Wakers are pooled and never freed, so a wake that comes late to a thread
// that has ended meanwhile is only a spurious wake of the waker's next owner, who looks again.
struct Waker {
    std::atomic<uint32_t> word{0};
    Waker* nextFree = nullptr;
};

struct Attachment {
    OSATTREF ref;
    PROCESS watcher;
    SIGNAL* sig;
};

struct Pcb {
    PROCESS pid = 0;
    std::string name;
    PROCESS_TYPE type = OS_PRI_PROC;
    int prio = 0;
    PROCESS bid = 0;
    St st = St::Created;
    bool stopped = true;    // created processes wait for start
    bool wantReady = false; // something made it ready while it was stopped
    bool killed = false;
    bool ended = false;
    Pcb* returnTokenTo = nullptr; // the killer that waits for this process to unwind
    bool returnToken = false;
    std::deque<SIGNAL*> queue;
    std::vector<SIGSELECT> sel; // empty: any signal
    bool tmoFired = false;
    uint64_t timerId = 0;
    Waker* waker = nullptr;
    std::vector<OS_REDIR_ENTRY> redir;
    Body body;
    std::vector<Attachment> watchers; // who is told when this process ends
    Sink out;
    std::map<OSADDRESS*, OSADDRESS> vars; // its own values of the process variables
    OSENTRYPOINT entry = nullptr;
    bool everRan = false;
    bool threadDone = false; // its thread has left the kernel for good
    // Joined when the record is freed, so that no thread is still ending when the host exits.
    std::thread thread;
    int pins = 0;                   // killers waiting on it: it stays until they have looked
    const char* waitCall = nullptr; // the kernel call it blocks in, with the caller's place
    const char* waitFile = nullptr;
    int waitLine = 0;
};

struct Block {
    PROCESS bid;
    std::string name;
    std::map<std::string, std::string, std::less<>> env; // looked up by name without a copy
    std::vector<PROCESS> members;
    Sink out;
};

// Where a live buffer is: in the hand of its owner, queued at its owner (the addressee), or kept
// by the kernel for a pending hunt or an attach. Only a buffer in hand may be sent or freed.
enum class BufState { InHand, Queued, Kept };

struct BufInfo {
    OSBUFSIZE size;
    PROCESS owner;
    PROCESS sender;
    PROCESS addressee;
    BufState state;
};

enum class TimerKind { WakeDelay, WakeReceive, Timeout };

struct Timer {
    uint64_t id;
    TimerKind kind;
    PROCESS pid;   // the process to wake, or the timeout signal's addressee
    PROCESS asker; // the sender of the timeout signal
    SIGSELECT signo;
};

struct PendingHunt {
    std::string name;
    PROCESS hunter;
    SIGNAL* sig;
};

struct Var {
    OSADDRESS* addr;
    OSADDRESS initial;
};

struct Kernel {
    std::mutex m;
    std::condition_variable idleCv;  // the board waits here for quiescence
    std::condition_variable endedCv; // killers wait here for their victims
    std::condition_variable tickCv;  // the real-time ticker waits here
    Pcb* running = nullptr;
    Pcb* last = nullptr; // whose process-variable values are in the words now
    PROCESS nextId = 0x10001;
    std::map<PROCESS, Pcb*> procs;
    std::map<PROCESS, Block> blocks;
    std::vector<Pcb*> graveyard; // ended processes whose threads may still be on their way out
    std::array<std::deque<Pcb*>, 256> ready;
    std::unordered_map<SIGNAL*, BufInfo> bufs;
    std::deque<SIGNAL*> quarantine; // freed buffers kept a while, so a second free is caught
    std::multimap<uint64_t, Timer> timers;
    uint64_t nextTimerId = 1;
    std::vector<PendingHunt> hunts;
    OSATTREF nextAttach = 1;
    std::vector<Var> vars;
    std::vector<std::string> failCreate;
    uint64_t now = 0;
    bool realtime = false;
    std::chrono::steady_clock::time_point wallStart = std::chrono::steady_clock::now();
    bool tickerStarted = false;
    // While the board lets time run: the limit and the predicate.
    bool moving = false;
    uint64_t limit = 0;
    const std::function<bool()>* keepMoving = nullptr;
    // A host thread (the console) holds the run token: no process runs and no timer fires.
    bool held = false;
    Waker* freeWakers = nullptr;
};

Kernel* newKernel() {
    // Only one process runs at a time, so the host allocator's arena per thread buys no
    // parallelism; it only spreads what the stand-ins keep over a heap per thread that ever ran,
    // each with its own free holes.
    mallopt(M_ARENA_MAX, 1);
    return new Kernel;
}

Kernel& k() {
    static Kernel* kernel = newKernel(); // never destroyed: threads may outlive main
    return *kernel;
}

thread_local Pcb* tlSelf = nullptr;
thread_local int tlHolds = 0;
thread_local int tlWorldHolds = 0; // this host thread's nested holds of the run token
// While a thread gives the token away and then waits for it: the hand-off it has yet to wake,
// once it has let go of the kernel's lock.
thread_local bool tlDeferWake = false;
thread_local Waker* tlPendingWake = nullptr;

// The kernel lock, taken once per thread: queries made while it is held (the board's
// predicates run inside dispatch) do not take it again.
class KLock {
  public:
    KLock() : lk_(k().m, std::defer_lock) {
        if (tlHolds == 0) lk_.lock();
        ++tlHolds;
    }
    ~KLock() { --tlHolds; }
    std::unique_lock<std::mutex>& get() { return lk_; }

  private:
    std::unique_lock<std::mutex> lk_;
};

constexpr size_t QUARANTINE = ose::BUFFER_QUARANTINE;
constexpr size_t HDR = 16; // keeps the payload 16-byte aligned
constexpr size_t HOST_THREAD_NAME_MAX = 15;

void futexWait(std::atomic<uint32_t>* word, uint32_t seen) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_PRIVATE, seen, nullptr,
            nullptr, 0);
}

void futexWake(std::atomic<uint32_t>* word) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr,
            0);
}

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
              std::atomic<uint32_t>::is_always_lock_free);

} // namespace

uint64_t wallUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 k().wallStart)
        .count();
}

namespace {

uint64_t curNow() {
    Kernel& K = k();
    if (K.realtime) K.now = std::max(K.now, wallUs());
    return K.now;
}

Pcb* findPcb(PROCESS pid) {
    auto it = k().procs.find(pid);
    return it == k().procs.end() ? nullptr : it->second;
}

void recordError(OSERRCODE code, OSADDRESS extra, bool hasExtra, const char* file, int line);

// --- Ready queue ----------------------------------------------------------------------------

void removeReady(Pcb* p) {
    auto& q = k().ready[p->prio];
    for (auto it = q.begin(); it != q.end(); ++it)
        if (*it == p) {
            q.erase(it);
            return;
        }
}

void makeReady(Pcb* p, bool front = false) {
    if (p->ended) return;
    if (p->stopped) {
        p->wantReady = true;
        return;
    }
    if (p->st == St::Ready) return;
    p->st = St::Ready;
    if (front)
        k().ready[p->prio].push_front(p);
    else
        k().ready[p->prio].push_back(p);
}

Pcb* bestReady() {
    for (auto& q : k().ready)
        if (!q.empty()) return q.front();
    return nullptr;
}

void cancelTimer(uint64_t id) {
    if (id == 0) return;
    auto& t = k().timers;
    for (auto it = t.begin(); it != t.end(); ++it)
        if (it->second.id == id) {
            t.erase(it);
            return;
        }
}

uint64_t addTimer(uint64_t ms, TimerKind kind, PROCESS pid, PROCESS asker, SIGSELECT signo) {
    Kernel& K = k();
    uint64_t id = K.nextTimerId++;
    K.timers.emplace(curNow() + ms * 1000, Timer{id, kind, pid, asker, signo});
    K.tickCv.notify_all();
    return id;
}

// --- Buffers --------------------------------------------------------------------------------

SIGNAL* newBuffer(OSBUFSIZE size, SIGSELECT signo, PROCESS owner) {
    size_t bytes = HDR + std::max<size_t>(size, sizeof(SIGSELECT));
    auto* raw = static_cast<unsigned char*>(fixed_heap_alloc(bytes));
    if (!raw) return nullptr;
    auto* sig = reinterpret_cast<SIGNAL*>(raw + HDR);
    sig->sig_no = signo;
    k().bufs[sig] = BufInfo{size, owner, owner, 0, BufState::InHand};
    return sig;
}

void releaseBuffer(SIGNAL* sig) {
    Kernel& K = k();
    K.bufs.erase(sig);
    K.quarantine.push_back(sig);
    if (K.quarantine.size() > QUARANTINE) {
        fixed_heap_free(reinterpret_cast<unsigned char*>(K.quarantine.front()) - HDR);
        K.quarantine.pop_front();
    }
}

bool selects(const std::vector<SIGSELECT>& sel, SIGSELECT no) {
    if (sel.empty()) return true;
    return std::find(sel.begin(), sel.end(), no) != sel.end();
}

// A buffer the caller holds in hand: live, its own, and neither queued nor kept by the kernel.
// Anything else is an error of the kernel (notLive or notInHand), and the call must not use it.
bool inHand(SIGNAL* sig, OSERRCODE notLive, OSERRCODE notInHand, const char* file, int line) {
    auto it = k().bufs.find(sig);
    auto addr = reinterpret_cast<OSADDRESS>(sig);
    if (it == k().bufs.end()) {
        recordError(notLive, addr, true, file, line);
        return false;
    }
    if (it->second.state != BufState::InHand || it->second.owner != selfPid()) {
        recordError(notInHand, addr, true, file, line);
        return false;
    }
    return true;
}

void keep(SIGNAL* sig) {
    k().bufs.find(sig)->second.state = BufState::Kept;
}

void wakeReceiver(Pcb* p) {
    cancelTimer(p->timerId);
    p->timerId = 0;
    p->st = St::Created; // neither receiving nor ready until makeReady says so
    makeReady(p);
}

// Queues sig for `to`, following phantom redirection; frees it when nobody is there.
void deliver(SIGNAL* sig, PROCESS to, PROCESS from, int depth = 0) {
    Kernel& K = k();
    Pcb* t = findPcb(to);
    if (!t || t->ended || depth > 8) {
        releaseBuffer(sig);
        return;
    }
    if (t->type == OS_PHANTOM) {
        PROCESS dest = 0;
        if (!t->redir.empty()) {
            dest = t->redir[0].pid;
            for (size_t i = 1; i < t->redir.size(); ++i)
                if (t->redir[i].sig == sig->sig_no) {
                    dest = t->redir[i].pid;
                    break;
                }
        }
        deliver(sig, dest, from, depth + 1);
        return;
    }
    auto info = K.bufs.find(sig);
    if (info == K.bufs.end()) return; // never reached: every caller checks that sig is live
    info->second.owner = to;
    info->second.sender = from;
    info->second.addressee = to;
    info->second.state = BufState::Queued;
    t->queue.push_back(sig);
    if (t->st == St::Receiving && selects(t->sel, sig->sig_no)) wakeReceiver(t);
}

// --- Token hand-off -------------------------------------------------------------------------

void switchVars(Pcb* to) {
    Kernel& K = k();
    if (K.last == to) return;
    if (K.last && !K.last->ended)
        for (auto& [addr, val] : K.last->vars)
            val = *addr;
    for (const Var& v : K.vars) {
        auto it = to->vars.find(v.addr);
        *v.addr = it == to->vars.end() ? v.initial : it->second;
    }
    K.last = to;
}

void hand(Pcb* p) {
    Kernel& K = k();
    removeReady(p);
    switchVars(p);
    p->st = St::Running;
    p->everRan = true;
    K.running = p;
    p->waker->word.fetch_add(1, std::memory_order_release);
    if (tlDeferWake && !tlPendingWake)
        tlPendingWake = p->waker;
    else
        futexWake(&p->waker->word);
}

void fireDue() {
    Kernel& K = k();
    while (!K.timers.empty() && K.timers.begin()->first <= K.now) {
        Timer t = K.timers.begin()->second;
        K.timers.erase(K.timers.begin());
        Pcb* p = findPcb(t.pid);
        switch (t.kind) {
        case TimerKind::WakeDelay:
            if (p && p->timerId == t.id) {
                p->timerId = 0;
                p->st = St::Created;
                makeReady(p);
            }
            break;
        case TimerKind::WakeReceive:
            if (p && p->timerId == t.id) {
                p->timerId = 0;
                p->tmoFired = true;
                p->st = St::Created;
                makeReady(p);
            }
            break;
        case TimerKind::Timeout:
            if (SIGNAL* sig = newBuffer(sizeof(SIGSELECT), t.signo, 0))
                deliver(sig, t.pid, t.asker);
            break;
        }
    }
}

bool advanceTime() {
    Kernel& K = k();
    if (K.timers.empty()) return false;
    uint64_t due = K.timers.begin()->first;
    if (K.realtime) {
        if (due > curNow()) {
            K.tickCv.notify_all();
            return false;
        }
    } else {
        if (!K.moving || due > K.limit || !K.keepMoving || !(*K.keepMoving)()) return false;
        K.now = std::max(K.now, due);
    }
    fireDue();
    return true;
}

// Gives the token to the best ready process, moving time when allowed; otherwise the board is
// quiescent.
void dispatch() {
    Kernel& K = k();
    for (;;) {
        // While the console holds the token, ready processes wait for it.
        if (Pcb* p = K.held ? nullptr : bestReady()) {
            hand(p);
            return;
        }
        if (!K.held && advanceTime()) continue;
        K.running = nullptr;
        K.idleCv.notify_all();
        return;
    }
}

// Wakes the thread that this one handed the token to, if that was put off.
void wakePending() {
    tlDeferWake = false;
    if (Waker* w = tlPendingWake) {
        tlPendingWake = nullptr;
        futexWake(&w->word);
    }
}

// Waits, without the kernel's lock, until the token is the caller's; first wakes the thread it
// handed the token to.
void waitToken(std::unique_lock<std::mutex>& lk, Pcb* self) {
    while (k().running != self) {
        uint32_t seen = self->waker->word.load(std::memory_order_acquire);
        lk.unlock();
        wakePending();
        futexWait(&self->waker->word, seen);
        lk.lock();
    }
    tlDeferWake = false;
    tlPendingWake = nullptr; // it handed the token to itself
    if (self->killed) throw Killed{};
}

// The caller gives the token up (it has blocked or stopped) and waits to get it back. A killed
// process that is unwinding keeps the token until it has ended: it is never switched away from.
void block(std::unique_lock<std::mutex>& lk, Pcb* self) {
    if (self->killed) return;
    tlDeferWake = true;
    dispatch();
    waitToken(lk, self);
}

// After a call that may have made a better process ready.
void preempt(std::unique_lock<std::mutex>& lk) {
    Pcb* self = tlSelf;
    if (!self || k().running != self || self->killed) return;
    Pcb* best = bestReady();
    if (!best || best->prio >= self->prio) return;
    self->st = St::Created;
    makeReady(self, true);
    block(lk, self);
}

// --- Process end ----------------------------------------------------------------------------

void endProcess(Pcb* p) {
    Kernel& K = k();
    if (p->ended) return;
    p->ended = true;
    removeReady(p);
    cancelTimer(p->timerId);
    p->st = St::Ended;
    K.procs.erase(p->pid); // the name is gone before the attach signals go out
    for (SIGNAL* s : p->queue)
        releaseBuffer(s);
    p->queue.clear();
    // What it held in hand can never be sent or freed by anyone else: it goes with it.
    std::vector<SIGNAL*> inHand;
    for (auto& [sig, info] : K.bufs)
        if (info.owner == p->pid && info.state == BufState::InHand) inHand.push_back(sig);
    for (SIGNAL* s : inHand)
        releaseBuffer(s);
    for (auto it = K.hunts.begin(); it != K.hunts.end();)
        if (it->hunter == p->pid) {
            releaseBuffer(it->sig);
            it = K.hunts.erase(it);
        } else {
            ++it;
        }
    for (auto& [pid, other] : K.procs)
        for (auto it = other->watchers.begin(); it != other->watchers.end();)
            if (it->watcher == p->pid) {
                releaseBuffer(it->sig);
                it = other->watchers.erase(it);
            } else {
                ++it;
            }
    for (Attachment& a : p->watchers)
        deliver(a.sig, a.watcher, p->pid);
    p->watchers.clear();
    auto b = K.blocks.find(p->bid);
    if (b != K.blocks.end()) {
        auto& mem = b->second.members;
        mem.erase(std::remove(mem.begin(), mem.end(), p->pid), mem.end());
        if (mem.empty()) {
            blockEnded(p->bid);
            K.blocks.erase(b);
        }
    }
    if (K.last == p) K.last = nullptr;
    K.graveyard.push_back(p);
    K.endedCv.notify_all();
}

// The end of a process's thread: hand the token on (back to its killer when it was killed).
void finishThread(Pcb* p) {
    Kernel& K = k();
    endProcess(p);
    if (p->returnToken) {
        K.running = p->returnTokenTo;
        if (K.running) {
            switchVars(K.running);
            K.running->st = St::Running;
        }
        K.endedCv.notify_all();
        if (!K.running) K.idleCv.notify_all();
        return;
    }
    if (K.running == p) dispatch();
}

// A host thread carries the name of the process it runs, cut to what the host keeps (15
// bytes), so a debugger and `top -H` tell them apart.
void nameThread(const std::string& name) {
    char cut[HOST_THREAD_NAME_MAX + 1] = {};
    name.copy(cut, HOST_THREAD_NAME_MAX);
    pthread_setname_np(pthread_self(), cut);
}

void threadMain(Pcb* p) {
    tlSelf = p;
    nameThread(p->name);
    bool killedFirst = false; // killed before it ever ran
    {
        KLock l;
        try {
            waitToken(l.get(), p);
        } catch (Killed&) {
            tlDeferWake = true;
            finishThread(p);
            p->threadDone = true;
            killedFirst = true;
        }
    }
    if (killedFirst) {
        wakePending(); // p may be gone by now: only the pooled waker is touched
        return;
    }
    try {
        if (p->body)
            p->body();
        else if (p->entry)
            p->entry();
    } catch (Killed&) {
    } catch (...) {
        KLock l;
        recordError(0x80000100, 0, false, "uncaught exception", 0);
    }
    {
        KLock l;
        tlDeferWake = true;
        finishThread(p);
        p->threadDone = true;
    }
    wakePending(); // p may be gone by now: only the pooled waker is touched
}

// Ends `v`, which is not running: it is handed the token to unwind, then gives it back.
void killOne(std::unique_lock<std::mutex>& lk, Pcb* v) {
    Kernel& K = k();
    if (v->ended) return;
    if (v->type == OS_PHANTOM || (!v->body && !v->entry)) {
        endProcess(v);
        return;
    }
    Pcb* prev = K.running;
    v->killed = true;
    v->returnToken = true;
    v->returnTokenTo = prev;
    removeReady(v);
    v->stopped = false;
    K.running = v;
    switchVars(v); // it unwinds with its own process-variable values
    v->waker->word.fetch_add(1, std::memory_order_release);
    futexWake(&v->waker->word);
    ++v->pins;
    K.endedCv.wait(lk, [&] { return v->ended && K.running == prev; });
    --v->pins;
}

// Frees the records of ended processes that nothing refers to any more, so that processes that
// come and go (shells, restarts of the load module) do not add up.
void reapEnded() {
    Kernel& K = k();
    std::erase_if(K.graveyard, [&K](Pcb* p) {
        bool gone =
            (p->threadDone || p->type == OS_PHANTOM || (!p->body && !p->entry)) && p->pins == 0;
        if (gone) {
            // Past threadDone the thread takes no lock; the join waits for its thread-local
            // destructors, which must not still run when the host process exits.
            if (p->thread.joinable()) p->thread.join();
            p->waker->nextFree = K.freeWakers;
            K.freeWakers = p->waker;
            delete p;
        }
        return gone;
    });
}

Pcb* newPcb(const char* name, PROCESS_TYPE type, int prio, PROCESS bid) {
    Kernel& K = k();
    reapEnded();
    auto* p = new Pcb;
    if (K.freeWakers) {
        p->waker = K.freeWakers;
        K.freeWakers = p->waker->nextFree;
    } else {
        p->waker = new Waker;
    }
    p->pid = K.nextId++;
    p->name = name ? name : "";
    p->type = type;
    p->prio = prio;
    p->bid = bid;
    K.procs[p->pid] = p;
    auto b = K.blocks.find(bid);
    if (b != K.blocks.end()) {
        b->second.members.push_back(p->pid);
        p->out = b->second.out;
    }
    return p;
}

void resolveHunts(Pcb* p) {
    Kernel& K = k();
    for (auto it = K.hunts.begin(); it != K.hunts.end();)
        if (it->name == p->name) {
            deliver(it->sig, it->hunter, p->pid);
            it = K.hunts.erase(it);
        } else {
            ++it;
        }
}

void startThread(Pcb* p) {
    p->thread = std::thread(threadMain, p);
}

void recordError(OSERRCODE code, OSADDRESS extra, bool hasExtra, const char* file, int line) {
    Pcb* self = tlSelf;
    ErrorRecord r{
        code, extra,   hasExtra, self ? self->pid : 0, self ? self->name : "", file ? file : "",
        line, curNow()};
    errorLog().push_back(r);
}

} // namespace

// --- Interfaces the rest of platform/ose uses ------------------------------------------------

PROCESS selfPid() {
    return tlSelf ? tlSelf->pid : 0;
}

bool selfShellOutput(Sink* out) {
    KLock l;
    if (!tlSelf) return false;
    auto b = k().blocks.find(tlSelf->bid);
    if (b == k().blocks.end() || !b->second.env.contains("ARGV")) return false;
    *out = tlSelf->out;
    return true;
}

void kernelError(OSERRCODE code, OSADDRESS extra, const char* file, int line) {
    KLock l;
    recordError(code, extra, true, file, line);
}

uint64_t nowUs() {
    KLock l;
    return curNow();
}

} // namespace ose::detail

using namespace ose::detail;
using ose::detail::Kernel;

// --- Signals ----------------------------------------------------------------------------------

SIGNAL* ose_alloc(OSBUFSIZE size, SIGSELECT signo, const char*, int) {
    KLock l;
    return newBuffer(size, signo, selfPid());
}

void ose_send_w_s(SIGNAL** sig, PROCESS from, PROCESS to, const char* file, int line) {
    KLock l;
    if (!sig || !*sig) return;
    SIGNAL* s = *sig;
    *sig = nullptr;
    // Never a second delivery of a buffer that is already on its way or someone else's.
    if (!inHand(s, ose::ERR_SEND_DEAD_BUFFER, ose::ERR_SEND_NOT_OWNER, file, line)) return;
    deliver(s, to, from);
    preempt(l.get());
}

void ose_send(SIGNAL** sig, PROCESS to, const char* file, int line) {
    ose_send_w_s(sig, selfPid(), to, file, line);
}

static void noteWait(Pcb* self, const char* call, const char* file, int line) {
    self->waitCall = call;
    self->waitFile = file;
    self->waitLine = line;
}

static SIGNAL* receiveImpl(bool timed, OSTIME ms, const SIGSELECT* sel, const char* file,
                           int line) {
    KLock l;
    Pcb* self = tlSelf;
    if (!self) {
        recordError(ose::ERR_NOT_A_PROCESS, 0, false, file, line);
        return nullptr;
    }
    std::vector<SIGSELECT> want;
    if (sel && sel[0] > 0) want.assign(sel + 1, sel + 1 + sel[0]);
    for (;;) {
        for (auto it = self->queue.begin(); it != self->queue.end(); ++it)
            if (selects(want, (*it)->sig_no)) {
                SIGNAL* s = *it;
                self->queue.erase(it);
                k().bufs.find(s)->second.state = BufState::InHand;
                return s;
            }
        if (self->tmoFired || (timed && ms == 0) || self->killed) {
            self->tmoFired = false;
            return nullptr;
        }
        self->sel = want;
        self->st = St::Receiving;
        noteWait(self, timed ? "receive_w_tmo" : "receive", file, line);
        if (timed && self->timerId == 0)
            self->timerId = addTimer(ms, TimerKind::WakeReceive, self->pid, 0, 0);
        block(l.get(), self);
        self->sel.clear();
        if (self->tmoFired) {
            self->tmoFired = false;
            return nullptr;
        }
    }
}

SIGNAL* ose_receive(const SIGSELECT* sel, const char* file, int line) {
    return receiveImpl(false, 0, sel, file, line);
}

SIGNAL* ose_receive_w_tmo(OSTIME ms, const SIGSELECT* sel, const char* file, int line) {
    return receiveImpl(true, ms, sel, file, line);
}

PROCESS ose_sender(SIGNAL** sig, const char*, int) {
    KLock l;
    if (!sig || !*sig) return 0;
    auto it = k().bufs.find(*sig);
    return it == k().bufs.end() ? 0 : it->second.sender;
}

OSBUFSIZE ose_sigsize(SIGNAL** sig, const char*, int) {
    KLock l;
    if (!sig || !*sig) return 0;
    auto it = k().bufs.find(*sig);
    return it == k().bufs.end() ? 0 : it->second.size;
}

void ose_free_buf(SIGNAL** sig, const char* file, int line) {
    KLock l;
    if (!sig || !*sig) return;
    SIGNAL* s = *sig;
    *sig = nullptr;
    auto it = k().bufs.find(s);
    if (it == k().bufs.end()) {
        recordError(ose::ERR_FREE_DEAD_BUFFER, reinterpret_cast<OSADDRESS>(s), true, file, line);
        return;
    }
    PROCESS me = selfPid();
    // A queued or kept buffer is still referenced by the kernel: freeing it would leave it there.
    if (it->second.state != BufState::InHand ||
        (me != 0 && it->second.owner != 0 && it->second.owner != me)) {
        recordError(ose::ERR_FREE_NOT_OWNER, reinterpret_cast<OSADDRESS>(s), true, file, line);
        return;
    }
    releaseBuffer(s);
}

// --- Processes --------------------------------------------------------------------------------

PROCESS ose_create_process(PROCESS_TYPE type, const char* name, OSENTRYPOINT entry, OSADDRESS,
                           OSPRIORITY priority, OSTIME, PROCESS block, const OS_REDIR_ENTRY* redir,
                           OSVECTOR, OSUSER, const char*, int) {
    KLock l;
    Kernel& K = k();
    if (!name) return 0;
    if (std::find(K.failCreate.begin(), K.failCreate.end(), name) != K.failCreate.end()) return 0;
    if (block == 0) block = tlSelf ? tlSelf->bid : 0;
    if (!K.blocks.count(block)) return 0;
    if (type == OS_PHANTOM) {
        Pcb* p = newPcb(name, OS_PHANTOM, priority, block);
        p->stopped = false;
        if (redir && redir[0].sig > 0)
            p->redir.assign(redir, redir + std::min<SIGSELECT>(redir[0].sig, 64));
        resolveHunts(p);
        preempt(l.get()); // a hunter it answered may be better than the caller
        return p->pid;
    }
    if (type != OS_PRI_PROC || !entry) return 0;
    Pcb* p = newPcb(name, OS_PRI_PROC, priority, block);
    p->entry = entry;
    startThread(p);
    resolveHunts(p);
    preempt(l.get());
    return p->pid;
}

void ose_start(PROCESS pid, const char*, int) {
    KLock l;
    Pcb* p = findPcb(pid);
    if (!p || p->type == OS_PHANTOM || !p->stopped) return;
    p->stopped = false;
    // Never run yet, or what it waited for came while it was stopped.
    if (p->wantReady || (p->st == St::Created && !p->everRan)) {
        p->wantReady = false;
        p->st = St::Created;
        makeReady(p);
    }
    preempt(l.get());
}

void ose_stop(PROCESS pid, const char*, int) {
    KLock l;
    Pcb* p = findPcb(pid);
    if (!p || p->type == OS_PHANTOM || p->stopped) return;
    p->stopped = true;
    if (p == tlSelf && k().running == p) {
        if (p->killed) return; // unwinding: it ends instead
        p->wantReady = true;
        p->st = St::Created;
        block(l.get(), p);
        return;
    }
    if (p->st == St::Ready) {
        removeReady(p);
        p->st = St::Created;
        p->wantReady = true;
    }
}

void ose_kill_proc(PROCESS id, const char*, int) {
    Pcb* self = tlSelf;
    // Outside any process (the console) the world stops first: no process runs meanwhile.
    std::optional<ose::WorldHold> hold;
    if (!self) hold.emplace();
    bool killSelf = false;
    {
        KLock l;
        Kernel& K = k();
        std::vector<PROCESS> victims;
        auto b = K.blocks.find(id);
        if (b != K.blocks.end())
            victims = b->second.members;
        else if (findPcb(id))
            victims.push_back(id);
        for (PROCESS v : victims) {
            Pcb* p = findPcb(v);
            if (!p) continue;
            if (p == self) {
                killSelf = true;
                continue;
            }
            killOne(l.get(), p);
        }
        // The victims' attach signals may have made a better process ready.
        if (!killSelf) preempt(l.get());
    }
    if (killSelf && !self->killed) throw Killed{}; // one that is unwinding already just goes on
}

PROCESS ose_current_process(const char*, int) {
    return selfPid();
}

PROCESS ose_get_bid(PROCESS pid, const char*, int) {
    KLock l;
    if (Pcb* p = findPcb(pid)) return p->bid;
    if (k().blocks.count(pid)) return pid;
    return 0;
}

OS_PCB* ose_get_pcb(PROCESS pid, const char*, int) {
    KLock l;
    Pcb* p = findPcb(pid);
    if (!p) return nullptr;
    auto* pcb = reinterpret_cast<OS_PCB*>(newBuffer(sizeof(OS_PCB), 0, selfPid()));
    if (!pcb) return nullptr;
    pcb->pid = p->pid;
    pcb->bid = p->bid;
    pcb->type = p->type;
    pcb->priority = static_cast<OSPRIORITY>(p->prio);
    pcb->stopped = p->stopped;
    switch (p->st) {
    case St::Ready:
        pcb->state = OsProcState::Ready;
        break;
    case St::Running:
        pcb->state = OsProcState::Running;
        break;
    case St::Receiving:
        pcb->state = OsProcState::Receiving;
        break;
    case St::Delaying:
        pcb->state = OsProcState::Delaying;
        break;
    default:
        pcb->state = p->stopped ? OsProcState::Stopped : OsProcState::Created;
        break;
    }
    std::snprintf(pcb->name, sizeof pcb->name, "%s", p->name.c_str());
    return pcb;
}

char* ose_get_env(PROCESS id, const char* name, const char*, int) {
    KLock l;
    Kernel& K = k();
    if (!name) return nullptr;
    PROCESS bid = id;
    if (Pcb* p = findPcb(id)) bid = p->bid;
    auto b = K.blocks.find(bid);
    if (b == K.blocks.end()) return nullptr;
    auto e = b->second.env.find(name);
    if (e == b->second.env.end()) return nullptr;
    auto len = static_cast<OSBUFSIZE>(e->second.size() + 1);
    SIGNAL* s = newBuffer(len, 0, selfPid());
    if (!s) return nullptr;
    std::memcpy(s, e->second.c_str(), len);
    return reinterpret_cast<char*>(s);
}

OSPRIORITY ose_set_pri(OSPRIORITY priority, const char*, int) {
    KLock l;
    Pcb* self = tlSelf;
    if (!self) return 0;
    auto old = static_cast<OSPRIORITY>(self->prio);
    self->prio = priority;
    preempt(l.get());
    return old;
}

void ose_delay(OSTIME ms, const char* file, int line) {
    KLock l;
    Pcb* self = tlSelf;
    if (!self) {
        recordError(ose::ERR_NOT_A_PROCESS, 0, false, file, line);
        return;
    }
    if (self->killed) return; // unwinding: it ends without waiting
    if (ms == 0) {            // a yield to equals
        self->st = St::Created;
        makeReady(self);
        block(l.get(), self);
        return;
    }
    self->st = St::Delaying;
    noteWait(self, "delay", file, line);
    self->timerId = addTimer(ms, TimerKind::WakeDelay, self->pid, 0, 0);
    block(l.get(), self);
}

// --- Supervision ------------------------------------------------------------------------------

OSBOOLEAN ose_hunt(const char* name, OSUSER, PROCESS* pid, SIGNAL** hunt_sig, const char* file,
                   int line) {
    KLock l;
    Kernel& K = k();
    if (!name) return 0;
    SIGNAL* hs = hunt_sig ? *hunt_sig : nullptr;
    if (hs) {
        *hunt_sig = nullptr;
        if (!inHand(hs, ose::ERR_HUNT_DEAD_BUFFER, ose::ERR_HUNT_NOT_OWNER, file, line))
            hs = nullptr;
    }
    Pcb* found = nullptr;
    for (auto& [id, p] : K.procs)
        if (!p->ended && p->name == name) {
            found = p;
            break;
        }
    if (found) {
        if (pid) *pid = found->pid;
        if (hs) {
            deliver(hs, selfPid(), found->pid);
            preempt(l.get());
        }
        return 1;
    }
    if (hs && tlSelf) {
        keep(hs);
        K.hunts.push_back(PendingHunt{name, tlSelf->pid, hs});
    } else if (hs) {
        *hunt_sig = hs; // outside a process nobody waits for it: the caller keeps it
    }
    return 0;
}

OSATTREF ose_attach(SIGNAL** sig, PROCESS pid, const char* file, int line) {
    KLock l;
    Kernel& K = k();
    SIGNAL* s = sig ? *sig : nullptr;
    if (sig) *sig = nullptr;
    if (s && !inHand(s, ose::ERR_ATTACH_DEAD_BUFFER, ose::ERR_ATTACH_NOT_OWNER, file, line))
        return 0;
    if (!s) s = newBuffer(sizeof(SIGSELECT), OS_ATTACH_SIG, 0);
    if (!s) return 0;
    OSATTREF ref = K.nextAttach++;
    Pcb* target = findPcb(pid);
    if (!target || target->ended) {
        deliver(s, selfPid(), pid);
        preempt(l.get());
        return ref;
    }
    keep(s);
    target->watchers.push_back(Attachment{ref, selfPid(), s});
    return ref;
}

void ose_detach(OSATTREF* ref, const char*, int) {
    KLock l;
    if (!ref || *ref == 0) return;
    for (auto& [pid, p] : k().procs)
        for (auto it = p->watchers.begin(); it != p->watchers.end(); ++it)
            if (it->ref == *ref) {
                releaseBuffer(it->sig);
                p->watchers.erase(it);
                *ref = 0;
                return;
            }
    *ref = 0;
}

void ose_timeout_request(OSTMOREF* ref, OSTIME ms, PROCESS pid, SIGSELECT signo, const char*, int) {
    KLock l;
    uint64_t id = addTimer(ms, TimerKind::Timeout, pid, selfPid(), signo);
    if (ref) *ref = static_cast<OSTMOREF>(id);
}

void ose_cancel_timeout(OSTMOREF* ref, const char*, int) {
    KLock l;
    if (!ref) return;
    cancelTimer(*ref);
    *ref = 0;
}

// --- Fatal reports ----------------------------------------------------------------------------

void ose_error(OSERRCODE code, const char* file, int line) {
    ose::ErrorRecord r;
    {
        KLock l;
        recordError(code, 0, false, file, line);
        r = errorLog().back();
    }
    notifyError(r);
}

void ose_error2(OSERRCODE code, OSADDRESS extra, const char* file, int line) {
    ose::ErrorRecord r;
    {
        KLock l;
        recordError(code, extra, true, file, line);
        r = errorLog().back();
    }
    notifyError(r);
}

// --- The board's side -------------------------------------------------------------------------

namespace ose {

PROCESS create_block(const char* name) {
    KLock l;
    Kernel& K = k();
    PROCESS bid = K.nextId++;
    K.blocks[bid] = detail::Block{bid, name ? name : "", {}, {}, nullptr};
    return bid;
}

void set_env(PROCESS block, const char* name, const char* value) {
    KLock l;
    auto b = k().blocks.find(block);
    if (b == k().blocks.end() || !name) return;
    if (value)
        b->second.env[name] = value;
    else
        b->second.env.erase(std::string(name));
}

PROCESS spawn(const char* name, OSPRIORITY priority, PROCESS block, Body body) {
    KLock l;
    Kernel& K = k();
    if (block == 0) {
        block = K.nextId++;
        K.blocks[block] = detail::Block{block, name ? name : "", {}, {}, nullptr};
    }
    if (!K.blocks.count(block)) return 0;
    Pcb* p = newPcb(name, OS_PRI_PROC, priority, block);
    p->body = std::move(body);
    startThread(p);
    resolveHunts(p);
    p->stopped = false;
    makeReady(p);
    preempt(l.get());
    return p->pid;
}

PROCESS find_process(const char* name) {
    KLock l;
    for (auto& [id, p] : k().procs)
        if (!p->ended && p->name == name) return id;
    return 0;
}

bool is_alive(PROCESS pid) {
    KLock l;
    return findPcb(pid) != nullptr;
}

bool block_alive(PROCESS block) {
    KLock l;
    return k().blocks.count(block) != 0;
}

bool is_idle_in_receive(PROCESS pid) {
    KLock l;
    Pcb* p = findPcb(pid);
    if (!p) return false;
    if (p->stopped && p->st != St::Running) return true;
    return p->st == St::Receiving && p->sel.empty() && p->timerId == 0;
}

std::string waiting_call(PROCESS pid) {
    KLock l;
    Pcb* p = findPcb(pid);
    if (!p || (p->st != St::Receiving && p->st != St::Delaying) || !p->waitCall) return "";
    std::string text = p->waitCall;
    if (p->st == St::Receiving && !p->sel.empty()) {
        char number[16];
        text += " of signal";
        for (SIGSELECT s : p->sel) {
            std::snprintf(number, sizeof number, " 0x%X", static_cast<unsigned>(s));
            text += number;
        }
    }
    if (p->waitFile) {
        const char* slash = std::strrchr(p->waitFile, '/');
        text += " at ";
        text += slash ? slash + 1 : p->waitFile;
        text += ':';
        text += std::to_string(p->waitLine);
    }
    return text;
}

bool is_stopped(PROCESS pid) {
    KLock l;
    Pcb* p = findPcb(pid);
    return p && p->stopped;
}

void set_output(PROCESS pid, Sink sink) {
    KLock l;
    if (Pcb* p = findPcb(pid)) p->out = std::move(sink);
}

void set_block_output(PROCESS block, Sink sink) {
    KLock l;
    auto b = k().blocks.find(block);
    if (b != k().blocks.end()) b->second.out = std::move(sink);
}

void fail_create_process(const char* name) {
    KLock l;
    if (name) k().failCreate.emplace_back(name);
}

std::vector<ProcessInfo> processes() {
    KLock l;
    std::vector<ProcessInfo> out;
    for (auto& [id, p] : k().procs) {
        auto b = k().blocks.find(p->bid);
        std::string state;
        switch (p->st) {
        case St::Ready:
            state = "ready";
            break;
        case St::Running:
            state = "running";
            break;
        case St::Receiving:
            state = p->timerId ? "receive (timed)" : "receive";
            break;
        case St::Delaying:
            state = "delay";
            break;
        default:
            state = p->type == OS_PHANTOM ? "phantom" : "created";
            break;
        }
        // Stopped where it was blocked, stopped on its way (no call to wait in), or created and
        // never started.
        if (p->stopped && p->type != OS_PHANTOM)
            state = p->st != St::Created         ? "stopped (" + state + ")"
                    : p->wantReady || p->everRan ? "stopped"
                                                 : "created";
        out.push_back(ProcessInfo{id, p->bid, p->name, b == k().blocks.end() ? "" : b->second.name,
                                  p->type, p->prio, state});
    }
    return out;
}

uint64_t now_us() {
    return detail::nowUs();
}

void set_realtime(bool rt) {
    KLock l;
    Kernel& K = k();
    if (rt && !K.realtime) // the wall clock goes on from where the simulated clock stands
        K.wallStart = std::chrono::steady_clock::now() - std::chrono::microseconds(K.now);
    K.realtime = rt;
    if (rt) {
        K.now = std::max(K.now, detail::wallUs());
        detail::ensureTicker();
    }
}

bool realtime() {
    KLock l;
    return k().realtime;
}

namespace {
// While the board runs, the console's hold is given up; it is taken back once all is quiet.
class HoldPause {
  public:
    HoldPause() : had_(k().held && tlWorldHolds > 0) {
        if (had_) k().held = false;
    }
    ~HoldPause() {
        if (had_) k().held = true;
    }
    HoldPause(const HoldPause&) = delete;
    HoldPause& operator=(const HoldPause&) = delete;

  private:
    bool had_;
};
} // namespace

void hold_world() {
    if (detail::tlSelf) return;
    KLock l;
    Kernel& K = k();
    if (detail::tlWorldHolds++ > 0) return;
    K.idleCv.wait(l.get(), [&] { return K.running == nullptr && !K.held; });
    K.held = true;
}

void release_world() {
    if (detail::tlSelf) return;
    KLock l;
    Kernel& K = k();
    if (detail::tlWorldHolds == 0 || --detail::tlWorldHolds > 0) return;
    K.held = false;
    K.idleCv.notify_all();
    // In real time the world goes on by itself; in a scripted run only run() moves it.
    if (K.realtime && K.running == nullptr) detail::dispatch();
    K.tickCv.notify_all();
}

void run(uint64_t limit_us, const std::function<bool()>& keep_moving) {
    KLock l;
    Kernel& K = k();
    auto& lk = l.get();
    HoldPause pause;
    K.moving = true;
    K.limit = limit_us;
    K.keepMoving = &keep_moving;
    if (K.running == nullptr) detail::dispatch();
    if (K.realtime) {
        auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::microseconds(limit_us > curNow() ? limit_us - curNow() : 0);
        K.idleCv.wait_until(lk, deadline, [&] { return K.running == nullptr && !keep_moving(); });
        K.idleCv.wait(lk, [&] { return K.running == nullptr; });
    } else {
        K.idleCv.wait(lk, [&] { return K.running == nullptr; });
    }
    K.moving = false;
    K.keepMoving = nullptr;
}

bool timer_due_by(uint64_t limit_us) {
    KLock l;
    const Kernel& K = k();
    return !K.timers.empty() && K.timers.begin()->first <= limit_us;
}

void advance(uint64_t ms) {
    uint64_t target = now_us() + ms * 1000;
    run(target, [] { return true; });
    KLock l;
    Kernel& K = k();
    HoldPause pause;
    if (!K.realtime && K.now < target) K.now = target;
    if (K.running == nullptr) {
        detail::fireDue();
        detail::dispatch();
        K.idleCv.wait(l.get(), [&] { return K.running == nullptr; });
    }
}

void shutdown() {
    WorldHold hold;
    KLock l;
    Kernel& K = k();
    std::vector<PROCESS> all;
    for (auto& [id, p] : K.procs)
        all.push_back(id);
    for (PROCESS pid : all)
        if (Pcb* p = findPcb(pid)) detail::killOne(l.get(), p);
    K.timers.clear();
    detail::reapEnded(); // every thread has ended once this returns
}

uint32_t procvar_register(PROCESS pid, OSADDRESS* addr, OSADDRESS value) {
    KLock l;
    Kernel& K = k();
    Pcb* p = findPcb(pid);
    if (!p || !addr) return 1;
    bool known = false;
    for (const detail::Var& v : K.vars)
        known |= v.addr == addr;
    if (!known) K.vars.push_back(detail::Var{addr, *addr});
    p->vars[addr] = value;
    if (K.last == p) *addr = value;
    return 0;
}

void procvar_forget(OSADDRESS begin, OSADDRESS end) {
    KLock l;
    Kernel& K = k();
    auto inside = [&](OSADDRESS* addr) {
        auto a = reinterpret_cast<OSADDRESS>(addr);
        return a >= begin && a < end;
    };
    std::erase_if(K.vars, [&](const detail::Var& v) { return inside(v.addr); });
    auto forget = [&](detail::Pcb* p) {
        std::erase_if(p->vars, [&](const auto& entry) { return inside(entry.first); });
    };
    for (auto& [pid, p] : K.procs)
        forget(p);
    for (detail::Pcb* p : K.graveyard)
        forget(p);
}

size_t signals_in_use() {
    KLock l;
    return k().bufs.size();
}

} // namespace ose

namespace ose::detail {
namespace {
void tickerMain() {
    nameThread("clock ticker");
    KLock l;
    Kernel& K = k();
    auto& lk = l.get();
    for (;;) {
        if (!K.realtime || K.timers.empty() || K.running != nullptr || K.held) {
            K.tickCv.wait(lk);
            continue;
        }
        auto dueIn = static_cast<int64_t>(K.timers.begin()->first) - static_cast<int64_t>(curNow());
        if (dueIn > 0) {
            K.tickCv.wait_for(lk, std::chrono::microseconds(dueIn));
            continue;
        }
        if (K.running == nullptr && !K.held) {
            fireDue();
            dispatch();
        }
    }
}
} // namespace

void ensureTicker() {
    Kernel& K = k();
    if (K.tickerStarted) return;
    K.tickerStarted = true;
    std::thread(tickerMain).detach();
}

} // namespace ose::detail
