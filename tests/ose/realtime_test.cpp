// Kernel stand-in in real-time mode: the console's hold of the run token. These cases move the
// clock with the wall, so they come after every case that counts on simulated time.
#include "platform/ose/ose_sim.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

constexpr SIGSELECT ANY[] = {0};

class RealTime : public ::testing::Test {
  protected:
    void SetUp() override { ose::set_realtime(true); }
    void TearDown() override {
        ose::shutdown();
        ose::set_realtime(false);
        ose::clear_errors();
    }
};

// Real time: a kill from the console while a process runs waits until that process has blocked,
// so the victim never unwinds alongside it.
TEST_F(RealTime, KillFromTheConsoleInRealTimeWaitsForTheRunningProcess) {
    static std::atomic<bool> busyRuns{false}, letGo{false}, overlap{false};
    struct Unwinds {
        ~Unwinds() { overlap = busyRuns.load(); }
    };
    PROCESS victim = 0;
    {
        // Both start once the hold is given up, as the world runs on by itself in real time.
        ose::WorldHold hold;
        victim = ose::spawn("victim", 10, 0, [] {
            Unwinds guard;
            ose_receive(ANY, __FILE__, __LINE__);
        });
        ose::spawn("busy", 10, 0, [] {
            ose_delay(5, __FILE__, __LINE__); // woken by the ticker, not by the console
            busyRuns = true;
            while (!letGo)
                std::this_thread::yield();
            busyRuns = false;
            ose_receive(ANY, __FILE__, __LINE__);
        });
    }
    while (!busyRuns)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::thread releaser([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        letGo = true;
    });
    ose_kill_proc(victim, __FILE__, __LINE__);
    releaser.join();
    EXPECT_FALSE(ose::is_alive(victim));
    EXPECT_FALSE(overlap.load());
}

TEST_F(RealTime, WhileTheConsoleHoldsTheTokenNoProcessRunsAndNoTimerFires) {
    static std::atomic<int> ticks{0};
    {
        ose::WorldHold hold;
        ose::spawn("poller", 10, 0, [] {
            for (;;) {
                ose_delay(5, __FILE__, __LINE__);
                ++ticks;
            }
        });
    }
    while (ticks == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    {
        ose::WorldHold hold;
        int at = ticks;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(ticks, at);
    }
    int after = ticks;
    while (ticks == after)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

} // namespace
