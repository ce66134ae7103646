// Tests of the process-variable client against the node's server stand-in: per-process values,
// the request each flag sends, results passed back unchanged, waiting for the server, and bad
// input on either side.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "frame/qz_procvar.h"
#include "platform/node/procvar_server.h"
#include "platform/ose/ose_sim.h"

namespace {

OSADDRESS testWord = 0x11;

PROCESS self() {
    return ose_current_process(__FILE__, __LINE__);
}

void runBoard() {
    ose::run(ose::now_us() + 1'000'000, [] { return true; });
    ose::shutdown();
}

} // namespace

// Each registering process sees its own value of the word; one that never registered it sees
// the word's initial value.
TEST(QzProcVar, EachRegisteredProcessKeepsItsOwnValue) {
    procvar_server_install();
    struct Case {
        const char* name;
        OSADDRESS value;
        OSTIME delayMs;
    };
    static const Case cases[] = {{"first", 0xA1, 30}, {"second", 0xB2, 10}, {"third", 0xC3, 20}};
    for (const Case& c : cases)
        ose::spawn(c.name, 20, 0, [&c] {
            EXPECT_EQ(Qz_procVar_set(self(), &testWord, 0), QZ_PROCVAR_OK) << c.name;
            testWord = c.value;
            ose_delay(c.delayMs, __FILE__, __LINE__);
            EXPECT_EQ(testWord, c.value) << c.name;
        });
    ose::spawn("bystander", 20, 0, [] {
        ose_delay(15, __FILE__, __LINE__);
        EXPECT_EQ(testWord, 0x11u);
    });
    runBoard();
}

TEST(QzProcVar, FlagChoosesTheRequest) {
    procvar_server_install();
    struct Case {
        const char* name;
        uint32_t flag;
        SIGSELECT request;
    };
    static const Case cases[] = {
        {"flag 0", 0, QZ_PROCVAR_SET_REQ},
        {"flag 1", 1, QZ_PROCVAR_SET_CPU_REQ},
        {"flag 2", 2, QZ_PROCVAR_SET_REQ},
    };
    ose::spawn("tester", 20, 0, [] {
        testWord = 0x77;
        for (const Case& c : cases) {
            EXPECT_EQ(Qz_procVar_set(self(), &testWord, c.flag), QZ_PROCVAR_OK) << c.name;
            ProcVarRecord last = procvar_server_records().back();
            EXPECT_EQ(last.sigNo, c.request) << c.name;
            EXPECT_EQ(last.pid, self()) << c.name;
            EXPECT_EQ(last.variable, &testWord) << c.name;
            EXPECT_EQ(last.value, 0x77u) << c.name;
        }
    });
    runBoard();
    EXPECT_EQ(procvar_server_records().size(), std::size(cases));
}

TEST(QzProcVar, FailedRegistrationResultIsPassedBack) {
    procvar_server_install();
    ose::spawn("tester", 20, 0, [] {
        procvar_server_fail_next(7);
        EXPECT_EQ(Qz_procVar_set(self(), &testWord, 0), 7u);
        EXPECT_EQ(Qz_procVar_set(self(), &testWord, 0), QZ_PROCVAR_OK);
        // The kernel's own refusal: no such process.
        EXPECT_NE(Qz_procVar_set(0x7FFFFFF0, &testWord, 1), QZ_PROCVAR_OK);
    });
    runBoard();
}

// Once the load module that was allowed is unloaded, no word is taken until the next one is.
TEST(QzProcVar, NoAddressIsTakenOnceTheLoadModuleIsUnloaded) {
    procvar_server_install();
    static std::string console;
    ose::set_console([](std::string_view text) { console += text; });
    static OSADDRESS word = 0;
    procvar_server_forget_module();
    ose::spawn("tester", 20, 0, [] {
        EXPECT_EQ(Qz_procVar_set(self(), &word, 0), QZ_PROCVAR_BAD_ADDRESS);
        EXPECT_NE(console.find("refused"), std::string::npos);
        ASSERT_TRUE(procvar_server_allow_module(&word)); // the test program stands in for one
        EXPECT_EQ(Qz_procVar_set(self(), &word, 0), QZ_PROCVAR_OK);
    });
    runBoard();
    ose::set_console(nullptr);
}

// A registration whose word is not in the load module's writable data (here the test program's)
// is refused with a console line and binds nothing; the server goes on serving.
TEST(QzProcVar, AnAddressOutsideTheLoadModulesDataIsRefused) {
    procvar_server_install();
    static std::string console;
    ose::set_console([](std::string_view text) { console += text; });
    static const OSADDRESS readOnlyWord = 0x22;
    static OSADDRESS words[2] = {0, 0};
    struct Case {
        const char* name;
        OSADDRESS* variable;
    };
    static const Case cases[] = {
        {"a low address", reinterpret_cast<OSADDRESS*>(0x1000)},
        {"read-only data", const_cast<OSADDRESS*>(&readOnlyWord)},
        {"not aligned", reinterpret_cast<OSADDRESS*>(reinterpret_cast<char*>(&words[0]) + 1)},
        {"the stack", nullptr},
    };
    ose::spawn("tester", 20, 0, [] {
        OSADDRESS onStack = 0;
        for (const Case& c : cases) {
            OSADDRESS* variable = c.variable != nullptr ? c.variable : &onStack;
            console.clear();
            // Sent raw, as a forged request would be: the client would read the word first.
            SIGNAL* sig =
                ose_alloc(sizeof(QzProcVarSetReq), QZ_PROCVAR_SET_REQ, __FILE__, __LINE__);
            auto* req = reinterpret_cast<QzProcVarSetReq*>(sig);
            req->pid = self();
            req->variable = variable;
            req->value = 0x41;
            ose_send(&sig, ose::find_process(QZ_PROCVAR_SERVER_NAME), __FILE__, __LINE__);
            static const SIGSELECT replySel[] = {1, QZ_PROCVAR_SET_REPLY};
            SIGNAL* reply = ose_receive(replySel, __FILE__, __LINE__);
            EXPECT_EQ(reinterpret_cast<QzProcVarSetReply*>(reply)->result, QZ_PROCVAR_BAD_ADDRESS)
                << c.name;
            ose_free_buf(&reply, __FILE__, __LINE__);
            EXPECT_NE(console.find("Qz_procVar_proc: variable address"), std::string::npos)
                << c.name;
            EXPECT_NE(console.find("refused"), std::string::npos) << c.name;
        }
        EXPECT_EQ(Qz_procVar_set(self(), &words[1], 0), QZ_PROCVAR_OK);
    });
    runBoard();
    EXPECT_EQ(readOnlyWord, 0x22u);
}

// The first operation waits until the server exists.
TEST(QzProcVar, FirstOperationWaitsForTheServer) {
    bool done = false;
    ose::spawn("tester", 20, 0, [&done] {
        EXPECT_EQ(Qz_procVar_set(self(), &testWord, 0), QZ_PROCVAR_OK);
        EXPECT_EQ(Qz_procVar_huntServer(), ose::find_process(QZ_PROCVAR_SERVER_NAME));
        done = true;
    });
    ose::settle();
    EXPECT_FALSE(done);
    procvar_server_install();
    runBoard();
    EXPECT_TRUE(done);
}

TEST(QzProcVar, GetAndOp3) {
    procvar_server_install();
    procvar_server_set_value(5, 0x55);
    ose::spawn("tester", 20, 0, [] {
        struct Case {
            const char* name;
            uint32_t key;
            uint32_t value;
        };
        const Case cases[] = {{"known key", 5, 0x55}, {"unknown key", 6, 0}};
        for (const Case& c : cases) {
            uint32_t value = 0xDEAD;
            EXPECT_EQ(Qz_procVar_get(c.key, &value), QZ_PROCVAR_OK) << c.name;
            EXPECT_EQ(value, c.value) << c.name;
        }
        EXPECT_EQ(Qz_procVar_op3(3, 4), QZ_PROCVAR_OK);
        EXPECT_EQ(procvar_server_records().back().sigNo, QZ_PROCVAR_OP3_REQ);
        EXPECT_EQ(procvar_server_records().back().key, 3u);
    });
    runBoard();
    EXPECT_EQ(ose::signals_in_use(), 0u);
}

TEST(QzProcVar, NullArgumentsAreRefusedWithoutARequest) {
    procvar_server_install();
    ose::spawn("tester", 20, 0, [] {
        EXPECT_EQ(Qz_procVar_set(self(), nullptr, 0), QZ_PROCVAR_BAD_ARGUMENT);
        EXPECT_EQ(Qz_procVar_get(1, nullptr), QZ_PROCVAR_BAD_ARGUMENT);
    });
    runBoard();
    EXPECT_TRUE(procvar_server_records().empty());
}

// The server answers a request shorter than its layout with QZ_PROCVAR_BAD_REQUEST and frees a
// signal that is no request.
TEST(QzProcVar, ServerRefusesBadRequests) {
    procvar_server_install();
    ose::spawn("tester", 20, 0, [] {
        PROCESS server = ose::find_process(QZ_PROCVAR_SERVER_NAME);
        SIGNAL* shortSet = ose_alloc(4, QZ_PROCVAR_SET_REQ, __FILE__, __LINE__);
        ose_send(&shortSet, server, __FILE__, __LINE__);
        static const SIGSELECT replySel[] = {1, QZ_PROCVAR_SET_REPLY};
        SIGNAL* reply = ose_receive(replySel, __FILE__, __LINE__);
        EXPECT_EQ(reinterpret_cast<QzProcVarSetReply*>(reply)->result, QZ_PROCVAR_BAD_REQUEST);
        ose_free_buf(&reply, __FILE__, __LINE__);

        SIGNAL* stray = ose_alloc(8, 0x4242, __FILE__, __LINE__);
        ose_send(&stray, server, __FILE__, __LINE__);
    });
    runBoard();
    std::vector<ProcVarRecord> records = procvar_server_records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].sigNo, 0x4242u);
    EXPECT_EQ(ose::signals_in_use(), 0u);
}

// A reply shorter than its layout is not read: the client reports it and returns
// QZ_PROCVAR_BAD_REPLY.
TEST(QzProcVar, ShortReplyIsNotRead) {
    ose::spawn(QZ_PROCVAR_SERVER_NAME, 5, 0, [] {
        static const SIGSELECT anySel[] = {0};
        for (;;) {
            SIGNAL* request = ose_receive(anySel, __FILE__, __LINE__);
            PROCESS client = ose_sender(&request, __FILE__, __LINE__);
            ose_free_buf(&request, __FILE__, __LINE__);
            SIGNAL* reply = ose_alloc(4, QZ_PROCVAR_SET_REPLY, __FILE__, __LINE__);
            ose_send(&reply, client, __FILE__, __LINE__);
        }
    });
    ose::spawn("tester", 20, 0,
               [] { EXPECT_EQ(Qz_procVar_set(self(), &testWord, 0), QZ_PROCVAR_BAD_REPLY); });
    runBoard();
    EXPECT_EQ(ose::signals_in_use(), 0u);
}
