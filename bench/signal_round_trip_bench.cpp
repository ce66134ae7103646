// A signal round trip between two processes of the kernel stand-in (send, receive, reply),
// measured side by side with a bare pair of host threads handing a message back and forth.
// Every item is one round trip; each benchmark iteration runs a batch of them. The run ends with
// the kernel's round trip as a ratio of the bare one: held to 1.15 when the program may use one
// CPU only (taskset -c N), to 1.3 when it may use several.
#include "bench/bench_ratios.h"
#include "platform/ose/ose_sim.h"

#include <benchmark/benchmark.h>
#include <sched.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

constexpr int BATCH = 1000;
constexpr SIGSELECT PING = 0x4000;
constexpr SIGSELECT PONG = 0x4001;
constexpr SIGSELECT GO = 0x4002;

void BM_KernelSignalRoundTrip(benchmark::State& state) {
    static const SIGSELECT any[] = {0};
    PROCESS pong = ose::spawn("pong", 10, 0, [] {
        for (;;) {
            SIGNAL* s = ose_receive(any, __FILE__, __LINE__);
            PROCESS from = ose_sender(&s, __FILE__, __LINE__);
            s->sig_no = PONG;
            ose_send(&s, from, __FILE__, __LINE__);
        }
    });
    PROCESS ping = ose::spawn("ping", 10, 0, [pong] {
        static const SIGSELECT go[] = {1, GO};
        static const SIGSELECT pongSel[] = {1, PONG};
        for (;;) {
            SIGNAL* g = ose_receive(go, __FILE__, __LINE__);
            ose_free_buf(&g, __FILE__, __LINE__);
            SIGNAL* s = ose_alloc(8, PING, __FILE__, __LINE__);
            for (int i = 0; i < BATCH; ++i) {
                ose_send(&s, pong, __FILE__, __LINE__);
                s = ose_receive(pongSel, __FILE__, __LINE__);
                s->sig_no = PING;
            }
            ose_free_buf(&s, __FILE__, __LINE__);
        }
    });
    ose::settle();
    for (auto _ : state) {
        SIGNAL* g = ose_alloc(4, GO, __FILE__, __LINE__);
        ose_send(&g, ping, __FILE__, __LINE__);
        ose::settle();
    }
    state.SetItemsProcessed(state.iterations() * BATCH);
    ose::shutdown();
}
BENCHMARK(BM_KernelSignalRoundTrip)->UseRealTime();

void BM_HostThreadRoundTrip(benchmark::State& state) {
    std::mutex m;
    std::condition_variable cv;
    int turn = 0; // 0: ping's turn, 1: pong's turn
    bool stop = false;
    std::thread pong([&] {
        std::unique_lock lk(m);
        for (;;) {
            cv.wait(lk, [&] { return turn == 1 || stop; });
            if (stop) return;
            turn = 0;
            cv.notify_all();
        }
    });
    for (auto _ : state) {
        std::unique_lock lk(m);
        for (int i = 0; i < BATCH; ++i) {
            turn = 1;
            cv.notify_all();
            cv.wait(lk, [&] { return turn == 0; });
        }
    }
    {
        std::lock_guard lk(m);
        stop = true;
    }
    cv.notify_all();
    pong.join();
    state.SetItemsProcessed(state.iterations() * BATCH);
}
BENCHMARK(BM_HostThreadRoundTrip)->UseRealTime();

bool oneCpu() {
    cpu_set_t set;
    return sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) == 1;
}

} // namespace

int main(int argc, char** argv) {
    return bench_ratios::run(argc, argv,
                             {{"BM_KernelSignalRoundTrip", "BM_HostThreadRoundTrip",
                               bench_ratios::Clock::Real, oneCpu() ? 1.15 : 1.3}});
}
