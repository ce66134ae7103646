// Kernel stand-in: scheduling, signals, supervision, process variables and simulated time.
#include "platform/ose/ose_sim.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr SIGSELECT SIG_A = 0x100;
constexpr SIGSELECT SIG_B = 0x101;
constexpr SIGSELECT SIG_C = 0x102;
// A selection list starts with the count of signal numbers that follow it. A count of 0 takes
// whatever signal comes first, while {1, SIG_B} takes SIG_B alone.
constexpr SIGSELECT ANY[] = {0};

// The new buffer belongs to the process that calls this. It stays that process's to free until it
// is sent or handed to a hunt or an attach.
SIGNAL* make(SIGSELECT no) {
    return ose_alloc(8, no, __FILE__, __LINE__);
}

// Passes the address of the pointer because a send takes the buffer over and clears the caller's
// pointer. Tests also call it from their own thread, outside the simulated processes, to poke a
// process between two settles.
void sendTo(SIGSELECT no, PROCESS to) {
    SIGNAL* s = make(no);
    ose_send(&s, to, __FILE__, __LINE__);
}

// The kernel's state is shared by the whole test program, so TearDown ends the processes, returns
// to simulated time and drops the recorded errors; tests that expect an exact number of errors
// depend on this. The log is a member so that it outlives the processes writing to it.
class Kernel : public ::testing::Test {
  protected:
    void TearDown() override {
        ose::shutdown();
        ose::set_realtime(false);
        ose::clear_errors();
    }
    std::vector<std::string> log;
};

TEST_F(Kernel, SelectiveReceiveKeepsOrder) {
    std::vector<SIGSELECT> got;
    // A lower number is a better priority, so rx at 10 runs as soon as tx at 20 sends something it
    // waits for. SIG_A and SIG_C do not match and stay queued. The first SIG_B wakes rx, which
    // then takes A and C in order of arrival, and at last the second SIG_B.
    PROCESS rx = ose::spawn("rx", 10, 0, [&] {
        static const SIGSELECT onlyB[] = {1, SIG_B};
        SIGNAL* s = ose_receive(onlyB, __FILE__, __LINE__);
        got.push_back(s->sig_no);
        ose_free_buf(&s, __FILE__, __LINE__);
        for (int i = 0; i < 3; ++i) {
            s = ose_receive(ANY, __FILE__, __LINE__);
            got.push_back(s->sig_no);
            ose_free_buf(&s, __FILE__, __LINE__);
        }
        ose_receive(ANY, __FILE__, __LINE__);
    });
    ose::spawn("tx", 20, 0, [&] {
        sendTo(SIG_A, rx);
        sendTo(SIG_C, rx);
        sendTo(SIG_B, rx);
        sendTo(SIG_B, rx);
    });
    ose::settle();
    EXPECT_EQ(got, (std::vector<SIGSELECT>{SIG_B, SIG_A, SIG_C, SIG_B}));
}

TEST_F(Kernel, ABlockedProcessTellsTheCallItWaitsIn) {
    PROCESS rx = ose::spawn("rx", 10, 0, [] {
        static const SIGSELECT onlyBC[] = {2, SIG_B, SIG_C};
        // The file name and number are made up so that the expected text stays fixed when this
        // test is edited. The path is cut to its last part: "/src/frame/waiter.cpp" is shown as
        // "waiter.cpp".
        SIGNAL* s = ose_receive(onlyBC, "/src/frame/waiter.cpp", 57);
        ose_free_buf(&s, __FILE__, __LINE__);
        ose_delay(100, "waiter.cpp", 60);
        // With no file name the text has no "at" part, and a receive of any signal lists no
        // numbers, so just "receive" remains.
        ose_receive(ANY, nullptr, 0);
    });
    ose::settle();
    EXPECT_EQ(ose::waiting_call(rx), "receive of signal 0x101 0x102 at waiter.cpp:57");
    sendTo(SIG_B, rx);
    ose::settle();
    EXPECT_EQ(ose::waiting_call(rx), "delay at waiter.cpp:60");
    // Settling alone does not move the clock, so the delay of 100 ms ends here and the process
    // goes on to its last receive. A process id that is not in use gives an empty text instead of
    // an error.
    ose::advance(100);
    EXPECT_EQ(ose::waiting_call(rx), "receive");
    EXPECT_EQ(ose::waiting_call(0x7FFF), "");
}

// The state `sim ps` shows: a process created and never started is "created"; one stopped
// while blocked keeps the call it waits in; one stopped on its way is "stopped".
TEST_F(Kernel, AStoppedProcessShowsStoppedAndANeverStartedOneCreated) {
    auto stateOf = [](PROCESS pid) {
        for (const ose::ProcessInfo& p : ose::processes())
            if (p.pid == pid) return p.state;
        return std::string("gone");
    };
    PROCESS idle = 0;
    ose::spawn("creator", 10, 0, [&idle] {
        // Creating a process does not start it. Nothing here calls ose_start for it, so its body
        // does not run and the state stays "created".
        idle = ose_create_process(
            OS_PRI_PROC, "idle", [] { ose_receive(ANY, nullptr, 0); }, 0, 10, 0, 0, nullptr, 0, 0,
            __FILE__, __LINE__);
        ose_receive(ANY, nullptr, 0);
    });
    PROCESS waiter = ose::spawn("waiter", 10, 0, [] { ose_receive(ANY, nullptr, 0); });
    PROCESS self = 0;
    ose::spawn("self", 10, 0, [&self] {
        self = ose_current_process(__FILE__, __LINE__);
        ose_stop(self, __FILE__, __LINE__);
        ose_receive(ANY, nullptr, 0);
    });
    ose::settle();
    // By now waiter is blocked, so the stop comes on top of a wait and the state shows both. The
    // process self stopped itself while running, between two kernel calls, and has no wait to
    // show.
    ose_stop(waiter, __FILE__, __LINE__);
    ose::settle();
    EXPECT_EQ(stateOf(idle), "created");
    EXPECT_EQ(stateOf(waiter), "stopped (receive)");
    EXPECT_EQ(stateOf(self), "stopped");
}

// Each process's host thread carries the process's name, cut to the host's 15 bytes.
TEST_F(Kernel, AProcessThreadCarriesTheProcessName) {
    struct Case {
        const char* process;
        const char* thread;
    };
    // The last name has 22 characters and keeps the first 15. "Qz_printf_proc" has 14 and just
    // fits.
    constexpr Case cases[] = {
        {"rx", "rx"},
        {"Qz_printf_proc", "Qz_printf_proc"},
        {"acp34OlvanHwSupervProc", "acp34OlvanHwSup"},
    };
    for (const Case& c : cases) {
        std::string name;
        ose::spawn(c.process, 10, 0, [&name] {
            // The process reads the name of the thread it runs on, so the check covers what the
            // host itself would show in a debugger or a thread list.
            char got[64] = {};
            pthread_getname_np(pthread_self(), got, sizeof got);
            name = got;
        });
        ose::settle();
        EXPECT_EQ(name, c.thread) << c.process;
    }
}

TEST_F(Kernel, BetterPriorityRunsAtOnceEqualsWaitTheirTurn) {
    PROCESS hi = ose::spawn("hi", 5, 0, [&] {
        SIGNAL* s = ose_receive(ANY, __FILE__, __LINE__);
        log.push_back("hi got");
        ose_free_buf(&s, __FILE__, __LINE__);
        ose_receive(ANY, __FILE__, __LINE__);
    });
    ose::spawn("lo", 20, 0, [&] {
        log.push_back("lo before");
        // The switch happens inside the send: hi at 5 is better than lo at 20, so "hi got" is
        // logged before this call returns. lo2 has the same priority as lo and does not interrupt
        // it; it runs once lo has ended.
        sendTo(SIG_A, hi);
        log.push_back("lo after");
    });
    ose::spawn("lo2", 20, 0, [&] { log.push_back("lo2"); });
    ose::settle();
    EXPECT_EQ(log, (std::vector<std::string>{"lo before", "hi got", "lo after", "lo2"}));
}

TEST_F(Kernel, ReceiveWithTimeout) {
    struct Case {
        const char* name;
        int sendAfterMs; // -1: nothing is sent
        bool expectSignal;
    };
    // The limit is 500 ms. A signal sent after 100 ms ends the wait at 100,000 us, while one sent
    // after 800 ms is too late, and the wait ends with null at exactly 500,000 us.
    const Case cases[] = {
        {"nothing comes", -1, false}, {"comes in time", 100, true}, {"comes too late", 800, false}};
    for (const Case& c : cases) {
        bool got = false, done = false;
        uint64_t t0 = ose::now_us();
        PROCESS rx = ose::spawn("rx", 10, 0, [&] {
            SIGNAL* s = ose_receive_w_tmo(500, ANY, __FILE__, __LINE__);
            got = s != nullptr;
            if (s) ose_free_buf(&s, __FILE__, __LINE__);
            done = true;
        });
        if (c.sendAfterMs >= 0)
            ose::spawn("tx", 20, 0, [&] {
                ose_delay(c.sendAfterMs, __FILE__, __LINE__);
                sendTo(SIG_A, rx);
            });
        // The first argument is an absolute time in microseconds, here 10 s ahead as a safety
        // stop. The run goes on while the function returns true, so it ends when done is set and
        // the clock still shows that moment.
        ose::run(ose::now_us() + 10'000'000, [&] { return !done; });
        EXPECT_TRUE(done) << c.name;
        EXPECT_EQ(got, c.expectSignal) << c.name;
        uint64_t waited = ose::now_us() - t0;
        EXPECT_EQ(waited, c.expectSignal ? 100'000u : 500'000u) << c.name;
        // In the late case tx still has 300 ms of its delay left. It holds references to this
        // round's variables, so it has to end before the round does.
        ose::advance(1000); // let a late sender finish
    }
}

TEST_F(Kernel, HuntNowAndLater) {
    PROCESS foundNow = 0, foundLater = 0, huntSender = 0;
    // The value 2 is neither of the two answers, so a hunt that did not run would be noticed.
    OSBOOLEAN now = 2, later = 2;
    ose::spawn("server1", 10, 0, [] { ose_receive(ANY, __FILE__, __LINE__); });
    ose::spawn("client", 10, 0, [&] {
        SIGNAL* hs = make(SIG_A);
        // The process exists, so the hunt returns 1 and fills in foundNow at once. The buffer is
        // delivered as well, with the hunted process as its sender, which is how a hunter learns
        // the id when the answer comes later.
        now = ose_hunt("server1", 0, &foundNow, &hs, __FILE__, __LINE__);
        SIGNAL* got = ose_receive(ANY, __FILE__, __LINE__);
        huntSender = ose_sender(&got, __FILE__, __LINE__);
        ose_free_buf(&got, __FILE__, __LINE__);
        hs = make(SIG_B);
        later = ose_hunt("server2", 0, &foundLater, &hs, __FILE__, __LINE__);
        got = ose_receive(ANY, __FILE__, __LINE__);
        foundLater = ose_sender(&got, __FILE__, __LINE__);
        ose_free_buf(&got, __FILE__, __LINE__);
    });
    ose::settle();
    EXPECT_EQ(now, 1);
    EXPECT_EQ(huntSender, foundNow);
    EXPECT_EQ(later, 0);
    // No process is named server2 yet, so the client is still blocked in its second receive and
    // the id is unset. Spawning server2 below answers the waiting hunt.
    EXPECT_EQ(foundLater, 0u);
    PROCESS s2 = ose::spawn("server2", 10, 0, [] { ose_receive(ANY, __FILE__, __LINE__); });
    ose::settle();
    EXPECT_EQ(foundLater, s2);
}

TEST_F(Kernel, AttachToLiveAndDeadProcess) {
    PROCESS victim = ose::spawn("victim", 10, 0, [] { ose_receive(ANY, __FILE__, __LINE__); });
    PROCESS gone = ose::spawn("gone", 10, 0, [] {});
    ose::settle();
    ASSERT_FALSE(ose::is_alive(gone));
    std::vector<std::pair<SIGSELECT, PROCESS>> got;
    bool victimNameGone = false;
    ose::spawn("watcher", 10, 0, [&] {
        // Attaching to a process that has already ended is answered straight away. With a null
        // buffer the kernel sends its own OS_ATTACH_SIG; with a buffer, as for the victim, that
        // buffer comes back when the process ends.
        ose_attach(nullptr, gone, __FILE__, __LINE__);
        SIGNAL* mine = make(SIG_C);
        ose_attach(&mine, victim, __FILE__, __LINE__);
        for (int i = 0; i < 2; ++i) {
            SIGNAL* s = ose_receive(ANY, __FILE__, __LINE__);
            got.emplace_back(s->sig_no, ose_sender(&s, __FILE__, __LINE__));
            // Looks the name up at the moment the signal is received. The victim must be out of
            // the process table before its watchers are told, or a watcher that hunts for a
            // successor would find the dead one.
            if (s->sig_no == SIG_C) victimNameGone = ose::find_process("victim") == 0;
            ose_free_buf(&s, __FILE__, __LINE__);
        }
    });
    ose::settle();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], std::make_pair(OS_ATTACH_SIG, gone));
    sendTo(SIG_A, victim); // from outside: the victim ends after its receive
    ose::settle();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1], std::make_pair(SIG_C, victim));
    EXPECT_TRUE(victimNameGone);
}

TEST_F(Kernel, PhantomRedirectionKeepsTheSender) {
    PROCESS target = 0, gotFrom = 0, tx = 0;
    SIGSELECT gotNo = 0;
    target = ose::spawn("target", 10, 0, [&] {
        SIGNAL* s = ose_receive(ANY, __FILE__, __LINE__);
        gotFrom = ose_sender(&s, __FILE__, __LINE__);
        gotNo = s->sig_no;
        ose_free_buf(&s, __FILE__, __LINE__);
        ose_receive(ANY, __FILE__, __LINE__);
    });
    PROCESS block = ose::create_block("phantoms");
    // The first row gives the number of rows, itself included, and the default receiver, 0 for
    // none. The second sends SIG_B on to target. A signal without a row goes to the default, and
    // with none it is dropped.
    const OS_REDIR_ENTRY redir[] = {{2, 0}, {SIG_B, target}};
    PROCESS phantom = 0;
    tx = ose::spawn("tx", 20, block, [&] {
        // A phantom has no code, hence the null entry point: it is an address whose signals are
        // passed on by the table. The receiver must see tx as the sender, not the phantom, so that
        // it can reply.
        phantom = ose_create_process(OS_PHANTOM, "ghost", nullptr, 0, 0, 0, 0, redir, 0, 0,
                                     __FILE__, __LINE__);
        sendTo(SIG_A, phantom); // no row and no default: freed
        sendTo(SIG_B, phantom);
        ose_receive(ANY, __FILE__, __LINE__);
    });
    ose::settle();
    EXPECT_NE(phantom, 0u);
    EXPECT_EQ(gotNo, SIG_B);
    EXPECT_EQ(gotFrom, tx);
}

TEST_F(Kernel, StopHaltsAProcessBlockedInReceiveUntilStart) {
    int received = 0;
    PROCESS rx = ose::spawn("rx", 10, 0, [&] {
        for (;;) {
            SIGNAL* s = ose_receive(ANY, __FILE__, __LINE__);
            ++received;
            ose_free_buf(&s, __FILE__, __LINE__);
        }
    });
    ose::settle();
    ose::spawn("ctl", 20, 0, [&] {
        ose_stop(rx, __FILE__, __LINE__);
        // rx has the better priority and waits for any signal, so without the stop it would run at
        // once on each send. Stopped, it leaves both signals in its queue and takes them after the
        // start, which gives the count of 2.
        sendTo(SIG_A, rx);
        sendTo(SIG_B, rx);
    });
    ose::settle();
    EXPECT_EQ(received, 0);
    EXPECT_TRUE(ose::is_stopped(rx));
    ose::spawn("ctl2", 20, 0, [&] { ose_start(rx, __FILE__, __LINE__); });
    ose::settle();
    EXPECT_EQ(received, 2);
}

TEST_F(Kernel, AProcessThatStopsItselfHaltsAtOnce) {
    std::vector<std::string> seen;
    PROCESS self = ose::spawn("self", 10, 0, [&] {
        seen.push_back("before");
        // The call does not return until another process starts this one again. That is why
        // "after" is missing at the first check and appears once ctl has run.
        ose_stop(ose_current_process(__FILE__, __LINE__), __FILE__, __LINE__);
        seen.push_back("after");
    });
    ose::settle();
    EXPECT_EQ(seen, std::vector<std::string>{"before"});
    ose::spawn("ctl", 20, 0, [&] { ose_start(self, __FILE__, __LINE__); });
    ose::settle();
    EXPECT_EQ(seen, (std::vector<std::string>{"before", "after"}));
}

TEST_F(Kernel, BadFreesAreReported) {
    PROCESS owner = 0;
    SIGNAL* kept = nullptr;
    owner = ose::spawn("owner", 10, 0, [&] {
        kept = make(SIG_A);
        SIGNAL* s = make(SIG_B);
        // The second pointer keeps the address, whatever the free does to the first one. Without
        // it the later call might be handed null instead of a freed buffer.
        SIGNAL* copy = s;
        ose_free_buf(&s, __FILE__, __LINE__);
        ose_free_buf(&copy, __FILE__, __LINE__); // second free
        ose_receive(ANY, __FILE__, __LINE__);
    });
    // The thief runs after the owner, whose priority is better, so kept is already set and its
    // buffer is still in the owner's hands. This also fixes the order of the two error records.
    ose::spawn("thief", 20, 0, [&] { ose_free_buf(&kept, __FILE__, __LINE__); });
    ose::settle();
    auto errs = ose::errors();
    ASSERT_EQ(errs.size(), 2u);
    EXPECT_EQ(errs[0].code, ose::ERR_FREE_DEAD_BUFFER);
    EXPECT_EQ(errs[0].process, "owner");
    EXPECT_EQ(errs[1].code, ose::ERR_FREE_NOT_OWNER);
    EXPECT_EQ(errs[1].process, "thief");
    (void)owner;
}

// The starting value is what a process without a registration sees. In the test below that is c,
// which must read 7 even while a and b hold other values for the same address.
OSADDRESS sharedWord = 7;

TEST_F(Kernel, AProcessVariableKeepsOneValuePerProcess) {
    std::vector<std::pair<std::string, OSADDRESS>> seen;
    PROCESS a = 0, b = 0;
    auto body = [&](const char* name) {
        return [&, name] {
            SIGNAL* s = ose_receive(ANY, __FILE__, __LINE__); // registered meanwhile
            ose_free_buf(&s, __FILE__, __LINE__);
            seen.emplace_back(name, sharedWord);
            sharedWord += 100;
            // Forces a switch between the write and the second read. Process a goes from 1 to 101
            // and b from 2 to 102, both in the same word, so a value that leaked across the switch
            // would show up here.
            ose_delay(10, __FILE__, __LINE__);
            seen.emplace_back(name, sharedWord);
        };
    };
    a = ose::spawn("a", 10, 0, body("a"));
    b = ose::spawn("b", 10, 0, body("b"));
    ose::spawn("c", 10, 0, [&] {
        // Reads at 5 ms and at 15 ms, once between the two reads of the others and once after
        // them. This gives the order a, b, c, a, b, c that the test expects.
        ose_delay(5, __FILE__, __LINE__);
        seen.emplace_back("c", sharedWord);
        ose_delay(10, __FILE__, __LINE__);
        seen.emplace_back("c", sharedWord);
    });
    ose::settle();
    // Both processes are blocked in their first receive here, so their values are in place before
    // either reads the word. The two signals then let them go on.
    ASSERT_EQ(ose::procvar_register(a, &sharedWord, 1), 0u);
    ASSERT_EQ(ose::procvar_register(b, &sharedWord, 2), 0u);
    sendTo(SIG_A, a);
    sendTo(SIG_A, b);
    ose::run(ose::now_us() + 1'000'000, [] { return true; });
    using P = std::pair<std::string, OSADDRESS>;
    EXPECT_EQ(seen,
              (std::vector<P>{{"a", 1}, {"b", 2}, {"c", 7}, {"a", 101}, {"b", 102}, {"c", 7}}));
}

TEST_F(Kernel, SimulatedTimeJumpsOnlyWhileSomethingWaitsForIt) {
    int ticks = 0;
    ose::spawn("poller", 10, 0, [&] {
        for (;;) {
            ose_delay(1000, __FILE__, __LINE__);
            ++ticks;
        }
    });
    uint64_t t0 = ose::now_us();
    ose::settle(); // the clock stands still between lines
    EXPECT_EQ(ose::now_us(), t0);
    EXPECT_EQ(ticks, 0);
    // The poller's delays end at 1000, 2000 and 3000 ms, which makes 3 ticks, and the clock then
    // moves on to 3500 although nothing is due there.
    ose::advance(3500); // fires every timer due on the way, and ends on the mark
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(ose::now_us() - t0, 3'500'000u);
    bool done = false;
    ose::spawn("waiter", 15, 0, [&] {
        ose_delay(5000, __FILE__, __LINE__);
        done = true;
    });
    // The waiter starts at 3500 ms and ends at 8500. Meanwhile the poller ticks at 4000, 5000,
    // 6000, 7000 and 8000, which makes 8 in total. The run stops there and not at its limit of 60
    // s.
    ose::run(ose::now_us() + 60'000'000, [&] { return !done; });
    EXPECT_TRUE(done);
    EXPECT_EQ(ose::now_us() - t0, 8'500'000u);
    EXPECT_EQ(ticks, 8);
}

// A delay and a receive's time limit are timers; a receive without one is none, so a board
// whose processes all wait so has no timer due at all.
TEST_F(Kernel, ATimerIsDueOnlyWhileADelayOrATimeLimitRuns) {
    ose::spawn("forever", 10, 0, [] { ose_receive(ANY, __FILE__, __LINE__); });
    ose::settle();
    uint64_t t0 = ose::now_us();
    EXPECT_FALSE(ose::timer_due_by(t0 + 600'000'000));
    ose::spawn("sleeper", 10, 0, [] {
        ose_delay(100, __FILE__, __LINE__);
        ose_receive_w_tmo(50, ANY, __FILE__, __LINE__);
        ose_receive(ANY, __FILE__, __LINE__);
    });
    ose::settle();
    // The sleeper's delay ends at 100,000 us and the bound is inclusive: one microsecond earlier
    // nothing is due. Asking does not move the clock. After the delay comes the 50 ms limit, due
    // at 150,000, and after that a receive without a limit.
    EXPECT_FALSE(ose::timer_due_by(t0 + 99'999));
    EXPECT_TRUE(ose::timer_due_by(t0 + 100'000));
    ose::advance(100);
    EXPECT_TRUE(ose::timer_due_by(t0 + 150'000));
    ose::advance(50);
    EXPECT_FALSE(ose::timer_due_by(t0 + 600'000'000));
}

TEST_F(Kernel, TimeoutRequestComesFromTheAsker) {
    PROCESS asker = 0, from = 0;
    uint64_t at = 0, t0 = ose::now_us();
    asker = ose::spawn("asker", 10, 0, [&] {
        OSTMOREF ref = 0;
        // Asks the kernel to send SIG_C after 200 ms. The process names itself as the receiver,
        // and the signal carries its id as the sender, so the code that takes it can tell its own
        // timer from a signal of another process.
        ose_timeout_request(&ref, 200, ose_current_process(__FILE__, __LINE__), SIG_C, __FILE__,
                            __LINE__);
        SIGNAL* s = ose_receive(ANY, __FILE__, __LINE__);
        from = ose_sender(&s, __FILE__, __LINE__);
        at = ose::now_us();
        ose_free_buf(&s, __FILE__, __LINE__);
    });
    // The time of arrival also serves as the flag: it stays 0 until the signal is taken, and the
    // run goes on as long as it is 0.
    ose::run(t0 + 10'000'000, [&] { return at == 0; });
    EXPECT_EQ(from, asker);
    EXPECT_EQ(at - t0, 200'000u);
}

TEST_F(Kernel, KillOfABlockEndsEveryProcessInIt) {
    PROCESS block = ose::create_block("lm");
    std::vector<PROCESS> attachSenders;
    ose::spawn("a", 10, block, [] { ose_receive(ANY, __FILE__, __LINE__); });
    ose::spawn("b", 12, block, [] { ose_delay(100000, __FILE__, __LINE__); });
    PROCESS watcher = ose::spawn("watcher", 5, 0, [&] {
        // The watcher is outside the block and survives the kill. It attaches to a alone, so the
        // end of b brings no signal and the list must hold exactly one sender.
        ose_attach(nullptr, ose::find_process("a"), __FILE__, __LINE__);
        for (;;) {
            SIGNAL* s = ose_receive(ANY, __FILE__, __LINE__);
            attachSenders.push_back(ose_sender(&s, __FILE__, __LINE__));
            ose_free_buf(&s, __FILE__, __LINE__);
        }
    });
    ose::settle();
    // The id is saved while the process lives, because the name can no longer be looked up after
    // the kill.
    PROCESS a = ose::find_process("a");
    // The killer belongs to the block it kills, so the call ends its own process too. The kill
    // must still finish the rest of the block, including b, which is in the middle of a long
    // delay.
    ose::spawn("killer", 15, block, [&] { ose_kill_proc(block, __FILE__, __LINE__); });
    ose::settle();
    EXPECT_FALSE(ose::block_alive(block));
    EXPECT_FALSE(ose::is_alive(a));
    EXPECT_EQ(ose::find_process("b"), 0u);
    EXPECT_EQ(attachSenders, std::vector<PROCESS>{a});
    EXPECT_TRUE(ose::is_alive(watcher));
}

TEST_F(Kernel, SignalToAnEndedProcessIsFreed) {
    PROCESS gone = ose::spawn("gone", 10, 0, [] {});
    ose::settle();
    size_t before = ose::signals_in_use();
    sendTo(SIG_A, gone);
    // No settle is needed in between: the buffer is released within the send itself, so a process
    // that keeps sending to a dead receiver does not use up the pool.
    EXPECT_EQ(ose::signals_in_use(), before);
}

TEST_F(Kernel, CreateProcessThatAnswersAHuntSwitchesToTheBetterHunter) {
    ose::spawn("hunter", 5, 0, [&] {
        SIGNAL* hs = make(SIG_A);
        // Nothing is called "late" yet, so the hunt stays pending and the hunter blocks in its
        // receive.
        ose_hunt("late", 0, nullptr, &hs, __FILE__, __LINE__);
        SIGNAL* s = ose_receive(ANY, __FILE__, __LINE__);
        log.push_back("hunter got");
        ose_free_buf(&s, __FILE__, __LINE__);
        ose_receive(ANY, __FILE__, __LINE__);
    });
    PROCESS block = ose::create_block("creators");
    ose::spawn("creator", 10, block, [&] {
        log.push_back("creator before");
        // Creating the process is enough to answer the hunt, without starting it. The hunter at 5
        // is better than the creator at 10, so it runs before this call returns, and code after
        // the call must expect that others have run in between.
        PROCESS late = ose_create_process(
            OS_PRI_PROC, "late", [] {}, 0, 12, 0, 0, nullptr, 0, 0, __FILE__, __LINE__);
        log.push_back(late ? "creator after" : "no process");
        ose_receive(ANY, __FILE__, __LINE__);
    });
    ose::settle();
    EXPECT_EQ(log, (std::vector<std::string>{"creator before", "hunter got", "creator after"}));
}

TEST_F(Kernel, KillThatSendsAttachSignalsSwitchesToTheBetterWatcher) {
    PROCESS victim = ose::spawn("victim", 10, 0, [] { ose_receive(ANY, __FILE__, __LINE__); });
    ose::spawn("watcher", 5, 0, [&] {
        ose_attach(nullptr, victim, __FILE__, __LINE__);
        SIGNAL* s = ose_receive(ANY, __FILE__, __LINE__);
        log.push_back("watcher told");
        ose_free_buf(&s, __FILE__, __LINE__);
        ose_receive(ANY, __FILE__, __LINE__);
    });
    // Lets the watcher attach before the killer exists. With both spawned together the test would
    // rest on their order instead of on the kill.
    ose::settle();
    ose::spawn("killer", 10, 0, [&] {
        log.push_back("killer before");
        // The attach signal makes the watcher ready within the kill. Its better priority lets it
        // run there, before the killer writes its second line.
        ose_kill_proc(victim, __FILE__, __LINE__);
        log.push_back("killer after");
    });
    ose::settle();
    EXPECT_EQ(log, (std::vector<std::string>{"killer before", "watcher told", "killer after"}));
}

// Each case hands `send` a buffer the sender does not hold in hand; the receiver must get
// nothing, the kernel must record its error, and the buffer's one rightful delivery stands.
TEST_F(Kernel, SendOfABufferNotInHandIsAKernelErrorNeverASecondDelivery) {
    struct Case {
        const char* name;
        OSERRCODE code;
        int otherGets; // the one rightful delivery: the process it was first sent to
        // Makes the bad buffer in the sending process; `other` is a process that may take it.
        std::function<SIGNAL*(PROCESS other)> make;
    };
    const Case cases[] = {
        {"already sent and queued at another process", ose::ERR_SEND_NOT_OWNER, 1,
         [](PROCESS other) {
             SIGNAL* s = make(SIG_A);
             SIGNAL* copy = s;
             ose_send(&s, other, __FILE__, __LINE__);
             return copy;
         }},
        {"kept for a pending hunt", ose::ERR_SEND_NOT_OWNER, 0,
         [](PROCESS) {
             SIGNAL* s = make(SIG_A);
             SIGNAL* copy = s;
             ose_hunt("nobody yet", 0, nullptr, &s, __FILE__, __LINE__);
             return copy;
         }},
        {"kept for an attach", ose::ERR_SEND_NOT_OWNER, 0,
         [](PROCESS other) {
             SIGNAL* s = make(SIG_A);
             SIGNAL* copy = s;
             ose_attach(&s, other, __FILE__, __LINE__);
             return copy;
         }},
        {"freed", ose::ERR_SEND_DEAD_BUFFER, 0,
         [](PROCESS) {
             SIGNAL* s = make(SIG_A);
             SIGNAL* copy = s;
             ose_free_buf(&s, __FILE__, __LINE__);
             return copy;
         }},
    };
    for (const Case& c : cases) {
        // The errors add up over the rounds, since they are cleared in TearDown, so a round
        // compares with the number it started from.
        size_t errorsBefore = ose::errors().size();
        int otherGot = 0, targetGot = 0;
        auto counter = [](int* got) {
            return [got] {
                for (;;) {
                    SIGNAL* s = ose_receive(ANY, __FILE__, __LINE__);
                    ++*got;
                    ose_free_buf(&s, __FILE__, __LINE__);
                }
            };
        };
        // Both receivers have priority 20 and the sender has 10. In the first case the buffer is
        // therefore still waiting in the queue of other when the sender tries to send it a second
        // time.
        PROCESS other = ose::spawn("other", 20, 0, counter(&otherGot));
        PROCESS target = ose::spawn("target", 20, 0, counter(&targetGot));
        ose::settle();
        ose::spawn("sender", 10, 0, [&] {
            SIGNAL* bad = c.make(other);
            ose_send(&bad, target, __FILE__, __LINE__);
            // Even a refused send clears the caller's pointer, so the sender is not left with a
            // buffer it may not use.
            EXPECT_EQ(bad, nullptr) << c.name;
        });
        ose::settle();
        EXPECT_EQ(targetGot, 0) << c.name;
        EXPECT_EQ(otherGot, c.otherGets) << c.name;
        auto errs = ose::errors();
        ASSERT_EQ(errs.size(), errorsBefore + 1) << c.name;
        EXPECT_EQ(errs.back().code, c.code) << c.name;
        EXPECT_EQ(errs.back().process, "sender") << c.name;
        ose_kill_proc(other, __FILE__, __LINE__); // ends the hunt's or the attach's hold too
        // The receivers count through pointers to this round's variables, so both have to be gone
        // before the round ends.
        ose_kill_proc(target, __FILE__, __LINE__);
        ose::settle();
    }
}

TEST_F(Kernel, AttachWithAFreedOrForeignBufferIsRefused) {
    SIGNAL* foreign = nullptr;
    int watcherGot = 0;
    PROCESS victim = ose::spawn("victim", 10, 0, [] { ose_receive(ANY, __FILE__, __LINE__); });
    ose::spawn("owner", 10, 0, [&] {
        foreign = make(SIG_B);
        ose_receive(ANY, __FILE__, __LINE__);
    });
    std::vector<OSATTREF> refs;
    ose::spawn("watcher", 10, 0, [&] {
        SIGNAL* freed = make(SIG_A);
        SIGNAL* copy = freed;
        ose_free_buf(&freed, __FILE__, __LINE__);
        // A refused attach returns the reference 0. The first try uses a freed buffer, the second
        // one that the owner process holds; the owner was spawned first at the same priority, so
        // foreign is set by then.
        refs.push_back(ose_attach(&copy, victim, __FILE__, __LINE__));
        SIGNAL* theirs = foreign;
        refs.push_back(ose_attach(&theirs, victim, __FILE__, __LINE__));
        EXPECT_EQ(theirs, nullptr);
        for (;;) {
            SIGNAL* s = ose_receive(ANY, __FILE__, __LINE__);
            ++watcherGot;
            ose_free_buf(&s, __FILE__, __LINE__);
        }
    });
    size_t signalsBefore = ose::signals_in_use();
    ose::settle();
    EXPECT_EQ(refs, (std::vector<OSATTREF>{0, 0}));
    auto errs = ose::errors();
    ASSERT_EQ(errs.size(), 2u);
    EXPECT_EQ(errs[0].code, ose::ERR_ATTACH_DEAD_BUFFER);
    EXPECT_EQ(errs[1].code, ose::ERR_ATTACH_NOT_OWNER);
    // Had either attach been accepted, the end of the victim would now send its buffer to the
    // watcher. The count of 0 shows that a refusal leaves no attach behind.
    ose_kill_proc(victim, __FILE__, __LINE__);
    ose::settle();
    EXPECT_EQ(watcherGot, 0); // neither buffer became an attach signal
    // Both buffers were made meanwhile: the freed one is gone, the owner's is still its own.
    EXPECT_EQ(ose::signals_in_use(), signalsBefore + 1);
}

TEST_F(Kernel, HuntWithAForeignBufferIsRefused) {
    SIGNAL* foreign = nullptr;
    ose::spawn("owner", 10, 0, [&] {
        foreign = make(SIG_B);
        ose_receive(ANY, __FILE__, __LINE__);
    });
    OSBOOLEAN found = 0;
    int got = 0;
    ose::spawn("hunter", 10, 0, [&] {
        SIGNAL* theirs = foreign;
        // The two results are separate: the process exists, so the hunt still answers 1, but the
        // buffer is not the hunter's to give and no signal is sent.
        found = ose_hunt("owner", 0, nullptr, &theirs, __FILE__, __LINE__);
        EXPECT_EQ(theirs, nullptr);
        // A time limit of 0 does not wait: the call returns null at once if nothing is queued. The
        // hunter can so check that no signal came without blocking.
        SIGNAL* s = ose_receive_w_tmo(0, ANY, __FILE__, __LINE__);
        got = s ? 1 : 0;
    });
    ose::settle();
    EXPECT_EQ(found, 1);
    EXPECT_EQ(got, 0);
    auto errs = ose::errors();
    ASSERT_EQ(errs.size(), 1u);
    EXPECT_EQ(errs[0].code, ose::ERR_HUNT_NOT_OWNER);
}

TEST_F(Kernel, WhatAnEndedProcessHeldInHandIsFreed) {
    size_t before = ose::signals_in_use();
    PROCESS victim = ose::spawn("victim", 10, 0, [] {
        make(SIG_A);
        make(SIG_B);
        ose_receive(ANY, __FILE__, __LINE__);
    });
    // This process ends by returning, with SIG_C still in hand. The sum after the settle is 2 and
    // not 3, so its buffer is already freed; the kill below covers the other way to end.
    ose::spawn("returns", 10, 0, [] { make(SIG_C); });
    ose::settle();
    EXPECT_EQ(ose::signals_in_use(), before + 2);
    ose_kill_proc(victim, __FILE__, __LINE__);
    EXPECT_EQ(ose::signals_in_use(), before);
}

OSADDRESS unloadedWords[2] = {7, 8};

TEST_F(Kernel, AForgottenProcessVariableIsNoLongerSwitched) {
    std::vector<OSADDRESS> seen;
    PROCESS a = ose::spawn("a", 10, 0, [&] {
        SIGNAL* s = ose_receive(ANY, __FILE__, __LINE__);
        ose_free_buf(&s, __FILE__, __LINE__);
        seen = {unloadedWords[0], unloadedWords[1]};
    });
    ose::spawn("b", 10, 0, [] { ose_receive(ANY, __FILE__, __LINE__); });
    ose::settle();
    ASSERT_EQ(ose::procvar_register(a, &unloadedWords[0], 1), 0u);
    ASSERT_EQ(ose::procvar_register(a, &unloadedWords[1], 2), 0u);
    auto first = reinterpret_cast<OSADDRESS>(&unloadedWords[0]);
    // The range is half open: its end is the address of the second word, which stays registered.
    // The first word becomes plain memory again, as is needed when the module that holds it is
    // unloaded.
    ose::procvar_forget(first, first + sizeof unloadedWords[0]);
    unloadedWords[0] = 99; // nothing writes the forgotten word any more
    sendTo(SIG_A, a);
    ose::settle();
    // The first word shows the 99 written from outside, the second still the process's own 2. A
    // word that was still switched would have given 1.
    EXPECT_EQ(seen, (std::vector<OSADDRESS>{99, 2}));
    EXPECT_EQ(unloadedWords[0], 99u);
}

OSADDRESS traceObject = 0;

// A scope guard of the victim: what it sees of the process variable when it is unwound.
struct SeesTraceObject {
    OSADDRESS* seen;
    // Runs while the victim's stack is unwound, and copies the value out because the guard itself
    // is about to disappear. A 0 would mean the starting value, and 0x2000 the killer's.
    ~SeesTraceObject() { *seen = traceObject; }
};

TEST_F(Kernel, AKilledProcessUnwindsWithItsOwnProcessVariables) {
    OSADDRESS seen = 0;
    PROCESS victim = ose::spawn("victim", 10, 0, [&] {
        SeesTraceObject guard{&seen};
        ose_receive(ANY, __FILE__, __LINE__);
    });
    PROCESS killer = ose::spawn("killer", 10, 0, [&] {
        SIGNAL* s = ose_receive(ANY, __FILE__, __LINE__); // registered meanwhile
        ose_free_buf(&s, __FILE__, __LINE__);
        // The kill has to put the victim's 0x1000 in place for the unwinding and then bring back
        // the killer's 0x2000 before it returns. The next line reads the word to check the second
        // half.
        ose_kill_proc(victim, __FILE__, __LINE__);
        log.push_back(traceObject == 0x2000 ? "killer keeps its own" : "killer's value lost");
    });
    ose::settle();
    ASSERT_EQ(ose::procvar_register(victim, &traceObject, 0x1000), 0u);
    ASSERT_EQ(ose::procvar_register(killer, &traceObject, 0x2000), 0u);
    sendTo(SIG_A, killer);
    ose::settle();
    EXPECT_EQ(seen, 0x1000u);
    EXPECT_EQ(log, std::vector<std::string>{"killer keeps its own"});
}

// A victim whose unwinding calls the kernel (a trace sent, a wait) ends without being switched
// away from, and its killer goes on.
struct CallsTheKernel {
    PROCESS to;
    // The send makes a process of better priority ready, and the other two calls would normally
    // block. In a dying process they have to return without waiting, and the receive may give
    // null, so the result is checked before it is freed.
    ~CallsTheKernel() {
        sendTo(SIG_C, to);
        ose_delay(10, __FILE__, __LINE__);
        SIGNAL* s = ose_receive_w_tmo(10, ANY, __FILE__, __LINE__);
        if (s) ose_free_buf(&s, __FILE__, __LINE__);
    }
};

TEST_F(Kernel, AKilledProcessThatCallsTheKernelWhileUnwindingEnds) {
    PROCESS better = ose::spawn("better", 5, 0, [&] {
        SIGNAL* s = ose_receive(ANY, __FILE__, __LINE__);
        log.push_back("better got");
        ose_free_buf(&s, __FILE__, __LINE__);
        ose_receive(ANY, __FILE__, __LINE__);
    });
    PROCESS victim = ose::spawn("victim", 10, 0, [&] {
        CallsTheKernel guard{better};
        ose_receive(ANY, __FILE__, __LINE__);
    });
    ose::settle();
    ose::spawn("killer", 10, 0, [&] {
        // The settle below does not advance the clock. If the 10 ms delay in the guard really
        // waited, the killer would stay stuck in this call and its line would be missing from the
        // log.
        ose_kill_proc(victim, __FILE__, __LINE__);
        log.push_back("killer after");
    });
    ose::settle();
    EXPECT_FALSE(ose::is_alive(victim));
    EXPECT_EQ(log, (std::vector<std::string>{"better got", "killer after"}));
}

// A thread-local of a process's thread whose destructor takes its time and then counts.
std::atomic<int> slowLocalsGone{0};
struct SlowLocal {
    ~SlowLocal() {
        // The sleep is in real time. It keeps the thread busy on its way out, so a shutdown that
        // did not wait for it would return while the count is still below 2.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ++slowLocalsGone;
    }
};
// A thread gets this object when its code first uses it. The two processes below therefore name
// it, and the count stays at 2 because no other process does.
thread_local SlowLocal slowLocal;

// Once shutdown returns, the threads of every process, ended by itself or killed, have ended with
// their thread-locals destroyed: none is still on its way out when the host process exits.
TEST_F(Kernel, ShutdownReturnsOnlyWhenEveryProcessThreadHasEnded) {
    bool ended = false;
    ose::spawn("ends", 10, 0, [&] {
        (void)&slowLocal;
        ended = true;
    });
    ose::spawn("killed", 10, 0, [] {
        (void)&slowLocal;
        ose_receive(ANY, __FILE__, __LINE__);
    });
    ose::settle();
    ASSERT_TRUE(ended);
    // Called here so that the count can be checked right after it returns. TearDown calls it
    // again, so a shutdown with nothing left to end has to be accepted.
    ose::shutdown();
    EXPECT_EQ(slowLocalsGone.load(), 2);
}

TEST_F(Kernel, ASecondFreeIsCaughtWhileTheBufferIsInTheQuarantine) {
    ose::spawn("freer", 10, 0, [] {
        SIGNAL* s = make(SIG_A);
        SIGNAL* copy = s;
        ose_free_buf(&s, __FILE__, __LINE__);
        // Starts at 1 because the buffer above is already the first freed one. With a quarantine
        // of 4, three more are freed here, so the first is the oldest of the four and still known
        // as dead.
        for (size_t i = 1; i < ose::BUFFER_QUARANTINE; ++i) {
            SIGNAL* other = make(SIG_B);
            ose_free_buf(&other, __FILE__, __LINE__);
        }
        ose_free_buf(&copy, __FILE__, __LINE__); // the last of the quarantine: still caught
    });
    ose::settle();
    auto errs = ose::errors();
    ASSERT_EQ(errs.size(), 1u);
    EXPECT_EQ(errs[0].code, ose::ERR_FREE_DEAD_BUFFER);
}

} // namespace
