// The interface registry Qz_IfSupport_proc: one entry per name in order of first registration,
// its state following the serving process, names bounded by the signal, and bad signals dropped.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frame/ifsupport.h"
#include "frame/te_handlers.h"
#include "platform/node/te_service.h"
#include "platform/ose/ose_sim.h"

namespace {

struct Answer {
    const IfSupportEntry* entry;
    uint16_t status;
    PROCESS from;
};

class IfSupport : public ::testing::Test {
  protected:
    void SetUp() override {
        te_service_install();
        registry = ose::spawn("Qz_IfSupport_proc", 10, 0, [] {
            Te_init(); // as the load module's main function does first
            Qz_IfSupport_proc();
        });
        ose::settle();
    }
    void TearDown() override { ose::shutdown(); }

    // A serving process that registers names (the pid in the request is its own unless given)
    // and then waits for ever.
    PROCESS server(std::vector<std::string> names, PROCESS named = 0) {
        PROCESS pid = ose::spawn("server", 20, 0, [this, names, named] {
            for (const std::string& name : names)
                answers.push_back(registerName(name, named));
            static const SIGSELECT nothing[] = {1, 0x7E7E};
            ose_receive(nothing, __FILE__, __LINE__);
        });
        ose::settle();
        return pid;
    }
    Answer registerName(const std::string& name, PROCESS named) {
        SIGNAL* sig = ose_alloc(qzIfSupportRequestSize(name.size()), QZ_IFSUPPORT_REGISTER_REQ,
                                __FILE__, __LINE__);
        auto* req = reinterpret_cast<QzIfSupportRegisterReq*>(sig);
        req->pid = named != 0 ? named : ose_current_process(__FILE__, __LINE__);
        req->status = 0xFFFF;
        std::memcpy(req->name, name.c_str(), name.size() + 1);
        ose_send(&sig, registry, __FILE__, __LINE__);
        static const SIGSELECT answerSel[] = {1, QZ_IFSUPPORT_REGISTER_REQ};
        SIGNAL* answer = ose_receive(answerSel, __FILE__, __LINE__);
        const auto* a = reinterpret_cast<const QzIfSupportRegisterReq*>(answer);
        Answer result{a->entry, a->status, ose_sender(&answer, __FILE__, __LINE__)};
        ose_free_buf(&answer, __FILE__, __LINE__);
        return result;
    }
    void end(PROCESS pid) {
        ose_kill_proc(pid, __FILE__, __LINE__);
        ose::settle();
    }
    std::vector<std::string> list() {
        std::vector<std::string> out;
        for (const IfSupportEntry* e = Qz_IfSupport_first(); e != nullptr; e = e->next)
            out.push_back(std::string(ifSupportEntryName(e)) + " " + std::to_string(e->state));
        return out;
    }

    PROCESS registry = 0;
    std::vector<Answer> answers;
};

TEST_F(IfSupport, TwoRegistrationsOfANameShareOneEntryWithTheNewerPid) {
    PROCESS p1 = server({"A"});
    PROCESS p2 = server({"A"});
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].entry, answers[1].entry);
    EXPECT_EQ(answers[0].status, 0u);
    EXPECT_EQ(answers[0].from, registry);
    EXPECT_EQ(answers[1].entry->pid, p2);
    EXPECT_EQ(list(), (std::vector<std::string>{"A 1"}));
    // The first pid's end does not find the entry, which stays up.
    end(p1);
    EXPECT_EQ(list(), (std::vector<std::string>{"A 1"}));
}

// A name registered again by another process is supervised through the newer one too.
TEST_F(IfSupport, ANameRegisteredAgainFollowsTheNewerServer) {
    struct Case {
        const char* name;
        bool newerEndsFirst;
        const char* afterFirstEnd;
        const char* afterSecondEnd;
    };
    const Case cases[] = {
        {"A", false, "A 1", "A 0"}, // the first server's end is not the entry's
        {"B", true, "B 0", "B 0"},  // the first server's later end changes nothing
    };
    for (const Case& c : cases) {
        answers.clear();
        PROCESS p1 = server({c.name});
        PROCESS p2 = server({c.name});
        ASSERT_EQ(answers.size(), 2u) << c.name;
        const IfSupportEntry* entry = answers[1].entry;
        EXPECT_EQ(entry->pid, p2) << c.name;
        auto state = [&] {
            return std::string(ifSupportEntryName(entry)) + " " + std::to_string(entry->state);
        };
        end(c.newerEndsFirst ? p2 : p1);
        EXPECT_EQ(state(), c.afterFirstEnd) << c.name;
        end(c.newerEndsFirst ? p1 : p2);
        EXPECT_EQ(state(), c.afterSecondEnd) << c.name;
        EXPECT_EQ(entry->pid, p2) << c.name;
    }
}

// The same process registering a name again is not attached to twice: one end, one down.
TEST_F(IfSupport, TheSameServerRegisteringAgainStaysOneSupervision) {
    PROCESS p1 = server({"A", "A"});
    EXPECT_EQ(list(), (std::vector<std::string>{"A 1"}));
    end(p1);
    EXPECT_EQ(list(), (std::vector<std::string>{"A 0"}));
    PROCESS p2 = server({"A"});
    EXPECT_EQ(list(), (std::vector<std::string>{"A 1"}));
    end(p2);
    EXPECT_EQ(list(), (std::vector<std::string>{"A 0"}));
}

TEST_F(IfSupport, TheEntryFollowsItsServer) {
    PROCESS p1 = server({"A", "B"});
    server({"C"});
    EXPECT_EQ(list(), (std::vector<std::string>{"A 1", "B 1", "C 1"}));
    // Every entry of the ended process goes down; the pid stays in it.
    end(p1);
    EXPECT_EQ(list(), (std::vector<std::string>{"A 0", "B 0", "C 1"}));
    EXPECT_EQ(answers[0].entry->pid, p1);
    PROCESS p3 = server({"A"});
    EXPECT_EQ(answers.back().entry, answers[0].entry);
    EXPECT_EQ(list(), (std::vector<std::string>{"A 1", "B 0", "C 1"}));
    end(p3);
    EXPECT_EQ(list(), (std::vector<std::string>{"A 0", "B 0", "C 1"}));
}

TEST_F(IfSupport, ThePidIsTheOneTheRequestNames) {
    PROCESS other = server({});
    server({"X"}, other);
    EXPECT_EQ(answers.back().entry->pid, other);
    end(other);
    EXPECT_EQ(list(), (std::vector<std::string>{"X 0"}));
}

TEST_F(IfSupport, ANameIsBoundedByItsSignalAndBadSignalsAreDropped) {
    const std::string noNul(40, 'N');
    ose::spawn("forger", 20, 0, [this, noNul] {
        // A name that fills the signal without a NUL.
        auto size = static_cast<OSBUFSIZE>(QZ_IFSUPPORT_NAME_OFFSET + noNul.size());
        SIGNAL* sig = ose_alloc(size, QZ_IFSUPPORT_REGISTER_REQ, __FILE__, __LINE__);
        auto* req = reinterpret_cast<QzIfSupportRegisterReq*>(sig);
        req->pid = ose_current_process(__FILE__, __LINE__);
        std::memcpy(req->name, noNul.data(), noNul.size());
        ose_send(&sig, registry, __FILE__, __LINE__);
        // One too short for a name, and one of another number.
        SIGNAL* shortSig = ose_alloc(8, QZ_IFSUPPORT_REGISTER_REQ, __FILE__, __LINE__);
        ose_send(&shortSig, registry, __FILE__, __LINE__);
        SIGNAL* other = ose_alloc(4, 0x4711, __FILE__, __LINE__);
        ose_send(&other, registry, __FILE__, __LINE__);
        static const SIGSELECT nothing[] = {1, 0x7E7E};
        ose_receive(nothing, __FILE__, __LINE__);
    });
    ose::settle();
    EXPECT_EQ(list(), (std::vector<std::string>{noNul + " 1"}));
    bool reported = false;
    for (const std::string& line : ose::ramlog())
        reported |= line.find("QZ_IFSUPPORT_REGISTER_REQ of 8 bytes") != std::string::npos;
    EXPECT_TRUE(reported);
    EXPECT_TRUE(ose::is_alive(registry));
}

} // namespace
