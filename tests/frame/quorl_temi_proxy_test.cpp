// Test-management client proxy against the node's test-management server: memory checks, the
// initiate request's fields (name, identity), the state machine with confirmations, rejections
// and termination, answers taken only from the hunted server and only when long enough, the
// senders' layouts in their version forms, and the version gate of the test-result indication.
#include "frame/quorl_temi_proxy.h"
#include "frame/te_handlers.h"
#include "platform/node/te_service.h"
#include "platform/node/temi_server.h"
#include "platform/ose/ose_sim.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

const char* const CLIENT_NAME = "ACP34OLVANBH_TEMI";

bool ramlogHas(const std::string& part) {
    for (const std::string& line : ose::ramlog())
        if (line.find(part) != std::string::npos) return true;
    return false;
}

template <typename Sig> Sig overlay(const TemiServerRecord& record) {
    Sig sig{};
    std::memcpy(&sig, record.bytes.data(), std::min(record.bytes.size(), sizeof sig));
    return sig;
}

std::string text(const char* field, size_t size) {
    return std::string(field, strnlen(field, size));
}

// The records the server received since before.
std::vector<TemiServerRecord> receivedSince(size_t before) {
    std::vector<TemiServerRecord> all = temi_server_records();
    std::vector<TemiServerRecord> got;
    for (size_t i = before; i < all.size(); ++i)
        if (!all[i].sent) got.push_back(all[i]);
    return got;
}

class QuorlTemi : public ::testing::Test {
  protected:
    void SetUp() override {
        te_service_install();
        Te_init();
        temi_server_install();
    }
    void TearDown() override { ose::shutdown(); }

    // Runs body in the process "tester" until it has ended, in a block of its own whose
    // environment holds the identity (none when it is NULL).
    void runTester(std::function<void()> body) {
        bool done = false;
        PROCESS block = ose::create_block("lm");
        ose::set_env(block, QUORL_TEMI_LM_IDENTITY_ENV, identity);
        ose::spawn("tester", 20, block, [body, &done] {
            body();
            done = true;
        });
        ose::run(ose::now_us() + 60'000'000, [&done] { return !done; });
        ASSERT_TRUE(done);
    }

    // The next server signal for the tester within 100 ms, or NULL.
    static SIGNAL* awaitAnswer() {
        static const SIGSELECT sel[] = {
            4, QUORL_TEMI_INITIATE_SERVICE_CFM, QUORL_TEMI_INITIATE_SERVICE_REJ,
            QUORL_TEMI_TERMINATE_SERVICE_CFM, QUORL_TEMI_TEST_RESULT_RSP};
        return ose_receive_w_tmo(100, sel, __FILE__, __LINE__);
    }

    // Initiates, hands the answer to the proxy and gives its result (99 when none came).
    static uint32_t initiate(QuorlTemiMemory* memory, uint32_t version) {
        if (QuorlTemi_initiateService(memory, version, 0, 0, CLIENT_NAME, 2) != QUORL_TEMI_OK)
            return 98;
        SIGNAL* answer = awaitAnswer();
        if (answer == nullptr) return 99;
        uint32_t result = QuorlTemi_internal(memory, answer);
        ose_free_buf(&answer, __FILE__, __LINE__);
        return result;
    }

    // A signal of the given bytes to the tester, in the name of from.
    static void sendAs(PROCESS from, SIGSELECT signo, OSBUFSIZE size) {
        SIGNAL* sig = ose_alloc(size, signo, __FILE__, __LINE__);
        std::memset(reinterpret_cast<char*>(sig) + 4, 0, size - 4);
        ose_send_w_s(&sig, from, ose_current_process(__FILE__, __LINE__), __FILE__, __LINE__);
    }

    const char* identity = "acp34olvan";
};

TEST_F(QuorlTemi, ANewMemoryIsValidAndUnavailable) {
    QuorlTemiMemory* memory = nullptr;
    runTester([&] { memory = QuorlTemi_initiateMemory(); });
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(QuorlTemi_isValidMemory(memory), 1u);
    EXPECT_EQ(memory->magic, QUORL_TEMI_MAGIC);
    EXPECT_EQ(memory->state, QUORL_TEMI_UNAVAILABLE);
    EXPECT_EQ(memory->serverPid, 0u);
    EXPECT_EQ(memory->protocolVersion, 0u);
}

TEST_F(QuorlTemi, ANewMemoryWithoutHeapIsNull) {
    QuorlTemiMemory* memory = reinterpret_cast<QuorlTemiMemory*>(1);
    runTester([&] {
        ose::heap_fail(1);
        memory = QuorlTemi_initiateMemory();
    });
    EXPECT_EQ(memory, nullptr);
}

TEST_F(QuorlTemi, AnInvalidMemoryGivesOneEverywhere) {
    QuorlTemiMemory overwritten{0x12345678, QUORL_TEMI_AVAILABLE, 0, 2};
    struct Case {
        const char* name;
        std::function<uint32_t(QuorlTemiMemory*)> call;
    };
    SIGNAL dummy{QUORL_TEMI_INITIATE_SERVICE_CFM};
    const Case cases[] = {
        {"initiate",
         [](QuorlTemiMemory* m) { return QuorlTemi_initiateService(m, 1, 0, 0, "c", 2); }},
        {"internal", [&](QuorlTemiMemory* m) { return QuorlTemi_internal(m, &dummy); }},
        {"terminate", [](QuorlTemiMemory* m) { return QuorlTemi_terminateService(m, "c", 2); }},
        {"free",
         [](QuorlTemiMemory* m) {
             QuorlTemiMemory* p = m;
             return QuorlTemi_freeMemory(&p);
         }},
        {"doTestRsp",
         [](QuorlTemiMemory* m) {
             return QuorlTemi_doTestRsp(m, 1, "n", 0, "t", 1, "t", 0, 0, 0, "", 0);
         }},
        {"doTestRsp3",
         [](QuorlTemiMemory* m) {
             return QuorlTemi3_doTestRsp(m, 1, "n", 0, 0, "t", 1, "t", 0, 0, 0, "", 0);
         }},
        {"testResultInd",
         [](QuorlTemiMemory* m) {
             return QuorlTemi_testResultInd(m, 1, "n", 2, 1, "t", 3, "t", 1, 0, 0, "", 3);
         }},
        {"testResultInd2",
         [](QuorlTemiMemory* m) {
             return QuorlTemi2_testResultInd(m, 1, "n", 2, 1, "t", 0, "t", 1, 0, 0, "", 1);
         }},
        {"testResultInd3",
         [](QuorlTemiMemory* m) {
             return QuorlTemi3_testResultInd(m, 1, "n", 2, 0, 1, "t", 0, "t", 1, 0, 0, "", 1);
         }},
    };
    for (const Case& c : cases)
        for (QuorlTemiMemory* memory : {static_cast<QuorlTemiMemory*>(nullptr), &overwritten}) {
            size_t before = temi_server_records().size();
            size_t logBefore = ose::ramlog().size();
            uint32_t result = 99;
            runTester([&] { result = c.call(memory); });
            const char* which = memory == nullptr ? "NULL" : "overwritten";
            EXPECT_EQ(result, QUORL_TEMI_BAD_MEMORY) << c.name << ", " << which;
            EXPECT_EQ(temi_server_records().size(), before) << c.name << ", " << which;
            std::vector<std::string> log = ose::ramlog();
            ASSERT_EQ(log.size(), logBefore + 1) << c.name << ", " << which;
            EXPECT_NE(log.back().find("Incorrect internal memory"), std::string::npos)
                << c.name << ", " << which << ": " << log.back();
        }
    runTester([] { EXPECT_EQ(QuorlTemi_freeMemory(nullptr), QUORL_TEMI_BAD_MEMORY); });
}

TEST_F(QuorlTemi, InitiateRequestCarriesNameIdentityAndVersions) {
    struct Case {
        const char* name;
        const char* identity; // nullptr: no variable
        const char* clientName;
        std::string sentName;
        std::string sentIdentity;
    };
    const std::string id30 = "abcdefghijklmnopqrstuvwxyz0123";
    const Case cases[] = {
        {"17-character name cut to 15", "acp34olvan", CLIENT_NAME, "ACP34OLVANBH_TE", "acp34olvan"},
        {"30-character identity cut to 24", id30.c_str(), "c", "c", id30.substr(0, 24)},
        {"no identity variable", nullptr, "c", "c", ""},
        {"no client name", "x", nullptr, "", "x"},
    };
    for (const Case& c : cases) {
        identity = c.identity;
        size_t before = temi_server_records().size();
        uint32_t result = 99;
        runTester([&] {
            QuorlTemiMemory* memory = QuorlTemi_initiateMemory();
            result = QuorlTemi_initiateService(memory, 1, 2, 3, c.clientName, 0xC0FFEE);
            EXPECT_EQ(memory->state, QUORL_TEMI_INITIATING) << c.name;
            EXPECT_EQ(memory->protocolVersion, 1u) << c.name;
        });
        EXPECT_EQ(result, QUORL_TEMI_OK) << c.name;
        std::vector<TemiServerRecord> got = receivedSince(before);
        ASSERT_EQ(got.size(), 1u) << c.name;
        ASSERT_EQ(got[0].bytes.size(), sizeof(QuorlTemiInitiateServiceReq)) << c.name;
        auto req = overlay<QuorlTemiInitiateServiceReq>(got[0]);
        EXPECT_EQ(req.sigNo, QUORL_TEMI_INITIATE_SERVICE_REQ) << c.name;
        EXPECT_EQ(req.signalRevision, 1u) << c.name;
        EXPECT_EQ(req.pvFirstWanted, 1u) << c.name;
        EXPECT_EQ(req.pvSecondWanted, 2u) << c.name;
        EXPECT_EQ(req.pvThirdWanted, 3u) << c.name;
        EXPECT_EQ(text(req.clientName, sizeof req.clientName), c.sentName) << c.name;
        EXPECT_EQ(got[0].bytes[35], 0) << c.name;
        EXPECT_EQ(req.clientParam, 0xC0FFEEu) << c.name;
        EXPECT_EQ(text(req.lmIdentity, sizeof req.lmIdentity), c.sentIdentity) << c.name;
        for (size_t i = 40 + c.sentIdentity.size(); i < 68; ++i)
            EXPECT_EQ(got[0].bytes[i], 0) << c.name << ": identity byte " << i;
    }
    EXPECT_EQ(ose::signals_in_use(), 0u);
}

TEST_F(QuorlTemi, WithoutTheServerInitiationGivesTwoAndALaterOneHuntsAgain) {
    temi_server_set_behaviour(TemiServerBehaviour::Absent);
    uint32_t first = 99, second = 99;
    runTester([&] {
        QuorlTemiMemory* memory = QuorlTemi_initiateMemory();
        first = QuorlTemi_initiateService(memory, 1, 0, 0, CLIENT_NAME, 2);
        EXPECT_EQ(memory->state, QUORL_TEMI_UNAVAILABLE);
        temi_server_set_behaviour(TemiServerBehaviour::Normal);
        second = initiate(memory, 1);
        EXPECT_EQ(memory->state, QUORL_TEMI_AVAILABLE);
        EXPECT_EQ(memory->serverPid, ose::find_process(QUORL_TEMI_SERVER_NAME));
    });
    EXPECT_EQ(first, QUORL_TEMI_NO_SERVER);
    EXPECT_EQ(second, QUORL_TEMI_OK);
    EXPECT_TRUE(ramlogHas("Server not found"));
}

TEST_F(QuorlTemi, StateMachine) {
    runTester([&] {
        QuorlTemiMemory* memory = QuorlTemi_initiateMemory();
        ASSERT_EQ(initiate(memory, 1), QUORL_TEMI_OK);
        PROCESS server = ose::find_process(QUORL_TEMI_SERVER_NAME);
        EXPECT_EQ(memory->state, QUORL_TEMI_AVAILABLE);
        EXPECT_EQ(memory->serverPid, server);

        size_t before = temi_server_records().size();
        EXPECT_EQ(QuorlTemi_initiateService(memory, 1, 0, 0, CLIENT_NAME, 2),
                  QUORL_TEMI_ILLEGAL_ACTION);
        EXPECT_EQ(temi_server_records().size(), before) << "second initiate sent";
        // A confirmation while Available is not taken.
        sendAs(server, QUORL_TEMI_INITIATE_SERVICE_CFM, sizeof(QuorlTemiInitiateServiceCfm));
        SIGNAL* cfm = awaitAnswer();
        ASSERT_NE(cfm, nullptr);
        EXPECT_EQ(QuorlTemi_internal(memory, cfm), QUORL_TEMI_ILLEGAL_ACTION);
        ose_free_buf(&cfm, __FILE__, __LINE__);
        EXPECT_EQ(memory->state, QUORL_TEMI_AVAILABLE);
        EXPECT_EQ(memory->serverPid, server);
        QuorlTemiMemory* kept = memory;
        EXPECT_EQ(QuorlTemi_freeMemory(&kept), QUORL_TEMI_ILLEGAL_ACTION);
        EXPECT_EQ(kept, memory);

        EXPECT_EQ(QuorlTemi_terminateService(memory, CLIENT_NAME, 2), QUORL_TEMI_OK);
        EXPECT_EQ(memory->state, QUORL_TEMI_TERMINATING);
        EXPECT_EQ(QuorlTemi_terminateService(memory, CLIENT_NAME, 2), QUORL_TEMI_ILLEGAL_ACTION);
        SIGNAL* done = awaitAnswer();
        ASSERT_NE(done, nullptr);
        EXPECT_EQ(done->sig_no, QUORL_TEMI_TERMINATE_SERVICE_CFM);
        EXPECT_EQ(QuorlTemi_internal(memory, done), QUORL_TEMI_OK);
        ose_free_buf(&done, __FILE__, __LINE__);
        EXPECT_EQ(memory->state, QUORL_TEMI_UNAVAILABLE);
        EXPECT_EQ(QuorlTemi_freeMemory(&memory), QUORL_TEMI_OK);
        EXPECT_EQ(memory, nullptr);
    });
    std::vector<TemiServerRecord> records = temi_server_records();
    ASSERT_FALSE(records.empty());
    auto term = overlay<QuorlTemiTerminateServiceReq>(records.back());
    EXPECT_EQ(records.back().sigNo, QUORL_TEMI_TERMINATE_SERVICE_REQ);
    EXPECT_EQ(text(term.clientName, sizeof term.clientName), "ACP34OLVANBH_TE");
    EXPECT_EQ(term.clientParam, 2u);
    EXPECT_EQ(ose::heap_blocks_in_use(), 0u);
}

TEST_F(QuorlTemi, ARejectionLeavesItUnavailableAndTheMemoryCanBeFreed) {
    temi_server_set_behaviour(TemiServerBehaviour::Reject);
    runTester([&] {
        QuorlTemiMemory* memory = QuorlTemi_initiateMemory();
        EXPECT_EQ(initiate(memory, 1), QUORL_TEMI_OK);
        EXPECT_EQ(memory->state, QUORL_TEMI_UNAVAILABLE);
        EXPECT_EQ(QuorlTemi_doTestRsp(memory, 1, CLIENT_NAME, 0, "t", 1, "t", 0, 0, 0, "", 0),
                  QUORL_TEMI_ILLEGAL_ACTION);
        EXPECT_EQ(QuorlTemi_freeMemory(&memory), QUORL_TEMI_OK);
        EXPECT_EQ(memory, nullptr);
    });
}

// Answers of the exchange: only the hunted server's, only long enough, only when expected.
TEST_F(QuorlTemi, AnswersAreTakenOnlyFromTheServerAndWhenLongEnough) {
    temi_server_set_behaviour(TemiServerBehaviour::Silent);
    struct Case {
        const char* name;
        bool fromServer;
        SIGSELECT signo;
        OSBUFSIZE size;
        uint32_t result;
        uint32_t state;
        const char* logged; // nullptr: no error report
    };
    const Case cases[] = {
        {"confirmation from another process", false, QUORL_TEMI_INITIATE_SERVICE_CFM, 12,
         QUORL_TEMI_ILLEGAL_ACTION, QUORL_TEMI_INITIATING, "not from the test-management server"},
        {"rejection from another process", false, QUORL_TEMI_INITIATE_SERVICE_REJ, 16,
         QUORL_TEMI_ILLEGAL_ACTION, QUORL_TEMI_INITIATING, "not from the test-management server"},
        {"confirmation too short", true, QUORL_TEMI_INITIATE_SERVICE_CFM, 8,
         QUORL_TEMI_ILLEGAL_ACTION, QUORL_TEMI_INITIATING, "shorter than its 12"},
        {"rejection too short", true, QUORL_TEMI_INITIATE_SERVICE_REJ, 12,
         QUORL_TEMI_ILLEGAL_ACTION, QUORL_TEMI_INITIATING, "shorter than its 16"},
        {"terminate confirmation while initiating", true, QUORL_TEMI_TERMINATE_SERVICE_CFM, 4,
         QUORL_TEMI_ILLEGAL_ACTION, QUORL_TEMI_INITIATING, nullptr},
        {"do-test indication", true, QUORL_TEMI_DO_TEST_IND, 8, QUORL_TEMI_ILLEGAL_ACTION,
         QUORL_TEMI_INITIATING, nullptr},
        {"confirmation from the server", true, QUORL_TEMI_INITIATE_SERVICE_CFM, 12, QUORL_TEMI_OK,
         QUORL_TEMI_AVAILABLE, nullptr},
    };
    PROCESS server = ose::find_process(QUORL_TEMI_SERVER_NAME);
    PROCESS stranger = ose::spawn("stranger", 25, 0, [] {
        static const SIGSELECT none[] = {1, 0xFFFF};
        ose_receive(none, __FILE__, __LINE__);
    });
    runTester([&] {
        QuorlTemiMemory* memory = QuorlTemi_initiateMemory();
        ASSERT_EQ(QuorlTemi_initiateService(memory, 1, 0, 0, CLIENT_NAME, 2), QUORL_TEMI_OK);
        for (const Case& c : cases) {
            size_t logBefore = ose::ramlog().size();
            sendAs(c.fromServer ? server : stranger, c.signo, c.size);
            static const SIGSELECT any[] = {0};
            SIGNAL* sig = ose_receive_w_tmo(100, any, __FILE__, __LINE__);
            ASSERT_NE(sig, nullptr) << c.name;
            EXPECT_EQ(QuorlTemi_internal(memory, sig), c.result) << c.name;
            ose_free_buf(&sig, __FILE__, __LINE__);
            EXPECT_EQ(memory->state, c.state) << c.name;
            std::vector<std::string> log = ose::ramlog();
            if (c.logged == nullptr) {
                EXPECT_EQ(log.size(), logBefore) << c.name;
            } else {
                ASSERT_EQ(log.size(), logBefore + 1) << c.name;
                EXPECT_NE(log.back().find(c.logged), std::string::npos)
                    << c.name << ": " << log.back();
            }
        }
        EXPECT_EQ(memory->serverPid, server);
    });
}

TEST_F(QuorlTemi, ServerSignalsAreCheckedBeforeTheirFieldsAreRead) {
    struct Case {
        const char* name;
        bool fromServer;
        SIGSELECT signo;
        OSBUFSIZE size;
        uint32_t taken;
        bool reported;
    };
    const Case cases[] = {
        {"do-test indication", true, QUORL_TEMI_DO_TEST_IND, 8, 1, false},
        {"do-test indication too short", true, QUORL_TEMI_DO_TEST_IND, 4, 0, true},
        {"do-test indication from another process", false, QUORL_TEMI_DO_TEST_IND, 8, 0, true},
        {"test-result response", true, QUORL_TEMI_TEST_RESULT_RSP, 28, 1, false},
        {"test-result response too short", true, QUORL_TEMI_TEST_RESULT_RSP, 27, 0, true},
        {"rejection", true, QUORL_TEMI_INITIATE_SERVICE_REJ, 16, 1, false},
        {"not a signal of the exchange", true, QUORL_TEMI_DO_TEST_RSP, 116, 0, false},
    };
    PROCESS server = ose::find_process(QUORL_TEMI_SERVER_NAME);
    PROCESS stranger = ose::spawn("stranger", 25, 0, [] {
        static const SIGSELECT none[] = {1, 0xFFFF};
        ose_receive(none, __FILE__, __LINE__);
    });
    runTester([&] {
        // The server is hunted by the first initiation.
        QuorlTemiMemory* memory = QuorlTemi_initiateMemory();
        ASSERT_EQ(initiate(memory, 1), QUORL_TEMI_OK);
        for (const Case& c : cases) {
            size_t logBefore = ose::ramlog().size();
            sendAs(c.fromServer ? server : stranger, c.signo, c.size);
            static const SIGSELECT any[] = {0};
            SIGNAL* sig = ose_receive_w_tmo(100, any, __FILE__, __LINE__);
            ASSERT_NE(sig, nullptr) << c.name;
            EXPECT_EQ(QuorlTemi_isServerSignal(sig), c.taken) << c.name;
            ose_free_buf(&sig, __FILE__, __LINE__);
            EXPECT_EQ(ose::ramlog().size(), logBefore + (c.reported ? 1 : 0)) << c.name;
        }
    });
}

TEST_F(QuorlTemi, SendersNeedAvailable) {
    temi_server_set_behaviour(TemiServerBehaviour::Silent);
    runTester([&] {
        QuorlTemiMemory* memory = QuorlTemi_initiateMemory();
        for (uint32_t state : {QUORL_TEMI_UNAVAILABLE, QUORL_TEMI_INITIATING}) {
            if (state == QUORL_TEMI_INITIATING) {
                ASSERT_EQ(QuorlTemi_initiateService(memory, 2, 0, 0, CLIENT_NAME, 2),
                          QUORL_TEMI_OK);
            }
            size_t before = temi_server_records().size();
            EXPECT_EQ(QuorlTemi_doTestRsp(memory, 1, "n", 0, "t", 1, "t", 0, 0, 0, "", 0),
                      QUORL_TEMI_ILLEGAL_ACTION)
                << state;
            EXPECT_EQ(QuorlTemi3_doTestRsp(memory, 1, "n", 0, 0, "t", 1, "t", 0, 0, 0, "", 0),
                      QUORL_TEMI_ILLEGAL_ACTION)
                << state;
            EXPECT_EQ(QuorlTemi_testResultInd(memory, 1, "n", 2, 1, "t", 2, "t", 1, 0, 0, "", 1),
                      QUORL_TEMI_ILLEGAL_ACTION)
                << state;
            EXPECT_EQ(
                QuorlTemi3_testResultInd(memory, 1, "n", 2, 0, 1, "t", 2, "t", 1, 0, 0, "", 1),
                QUORL_TEMI_ILLEGAL_ACTION)
                << state;
            EXPECT_EQ(QuorlTemi_terminateService(memory, "c", 2), QUORL_TEMI_ILLEGAL_ACTION)
                << state;
            EXPECT_EQ(temi_server_records().size(), before) << state;
        }
    });
}

TEST_F(QuorlTemi, SendersFillTheirForms) {
    const std::string long40(40, 'L');
    struct Case {
        const char* name;
        std::function<uint32_t(QuorlTemiMemory*)> call;
        SIGSELECT signo;
        std::function<void(const TemiServerRecord&)> check;
    };
    const Case cases[] = {
        {"do-test response, version 1",
         [](QuorlTemiMemory* m) {
             return QuorlTemi_doTestRsp(m, 1, CLIENT_NAME, 1, "Restart acp34olvan", 1,
                                        "Hw tests not possible yet", 7, 8, 9, "", 10);
         },
         QUORL_TEMI_DO_TEST_RSP,
         [](const TemiServerRecord& r) {
             auto s = overlay<QuorlTemiDoTestRsp>(r);
             EXPECT_EQ(s.TestNumber, 1u);
             EXPECT_EQ(text(s.eqResourceName, 16), "ACP34OLVANBH_TE");
             EXPECT_EQ(s.clientId, 1u);
             EXPECT_EQ(text(s.text1, 16), "Restart acp34ol");
             EXPECT_EQ(s.number1, 1u);
             EXPECT_EQ(text(s.text2, 32), "Hw tests not possible yet");
             EXPECT_EQ(s.number2, 7u);
             EXPECT_EQ(s.number3, 8u);
             EXPECT_EQ(s.number4, 9u);
             EXPECT_EQ(text(s.text3, 16), "");
             EXPECT_EQ(s.number5, 10u);
             EXPECT_EQ(s.number6, 0u);
         }},
        {"do-test response, version 3",
         [&](QuorlTemiMemory* m) {
             return QuorlTemi3_doTestRsp(m, 5, "res", 66, 4, nullptr, 11, long40.c_str(), 12, 13,
                                         14, "t3", 15);
         },
         QUORL_TEMI_DO_TEST_RSP,
         [](const TemiServerRecord& r) {
             auto s = overlay<QuorlTemiDoTestRsp>(r);
             EXPECT_EQ(s.TestNumber, 5u);
             EXPECT_EQ(text(s.eqResourceName, 16), "res");
             EXPECT_EQ(s.clientId, 4u);
             EXPECT_EQ(text(s.text1, 16), "");
             EXPECT_EQ(s.number1, 11u);
             EXPECT_EQ(text(s.text2, 32), std::string(31, 'L'));
             EXPECT_EQ(r.bytes[79], 0);
             EXPECT_EQ(s.number5, 15u);
             EXPECT_EQ(text(s.text3, 16), "t3");
             EXPECT_EQ(s.number6, 66u);
         }},
        {"test result, version 2",
         [](QuorlTemiMemory* m) {
             return QuorlTemi2_testResultInd(m, 1, CLIENT_NAME, 2, 1, "ACP34OLVAN HW tests OK", 0,
                                             "ACP34 Driver HW tests passed", 0, 0, 0, "", 0);
         },
         QUORL_TEMI_TEST_RESULT_IND,
         [](const TemiServerRecord& r) {
             auto s = overlay<QuorlTemiTestResultInd>(r);
             EXPECT_EQ(s.TestNumber, 1u);
             EXPECT_EQ(text(s.eqResourceName, 16), "ACP34OLVANBH_TE");
             EXPECT_EQ(s.clientId, 2u);
             EXPECT_EQ(s.number1, 1u);
             EXPECT_EQ(text(s.text1, 16), "ACP34OLVAN HW t");
             EXPECT_EQ(text(s.text2, 32), "ACP34 Driver HW tests passed");
             EXPECT_EQ(s.number7, 0u);
         }},
        {"test result, version 3",
         [](QuorlTemiMemory* m) {
             return QuorlTemi3_testResultInd(m, 9, "r", 8, 77, 1, "a", 2, "b", 3, 4, 5, "c", 6);
         },
         QUORL_TEMI_TEST_RESULT_IND,
         [](const TemiServerRecord& r) {
             auto s = overlay<QuorlTemiTestResultInd>(r);
             EXPECT_EQ(s.TestNumber, 9u);
             EXPECT_EQ(s.clientId, 8u);
             EXPECT_EQ(s.number7, 77u);
             EXPECT_EQ(s.number1, 1u);
             EXPECT_EQ(text(s.text1, 16), "a");
             EXPECT_EQ(s.number2, 2u);
             EXPECT_EQ(text(s.text2, 32), "b");
             EXPECT_EQ(s.number3, 3u);
             EXPECT_EQ(s.number4, 4u);
             EXPECT_EQ(s.number5, 5u);
             EXPECT_EQ(text(s.text3, 16), "c");
             EXPECT_EQ(s.number6, 6u);
         }},
    };
    runTester([&] {
        QuorlTemiMemory* memory = QuorlTemi_initiateMemory();
        ASSERT_EQ(initiate(memory, 1), QUORL_TEMI_OK);
        for (const Case& c : cases) {
            size_t before = temi_server_records().size();
            EXPECT_EQ(c.call(memory), QUORL_TEMI_OK) << c.name;
            std::vector<TemiServerRecord> got = receivedSince(before);
            ASSERT_EQ(got.size(), 1u) << c.name;
            EXPECT_EQ(got[0].sigNo, c.signo) << c.name;
            EXPECT_TRUE(got[0].readable) << c.name;
            SCOPED_TRACE(c.name);
            c.check(got[0]);
            EXPECT_EQ(memory->state, QUORL_TEMI_AVAILABLE) << c.name;
            // The server answers a result with its response.
            if (c.signo == QUORL_TEMI_TEST_RESULT_IND) {
                SIGNAL* rsp = awaitAnswer();
                ASSERT_NE(rsp, nullptr) << c.name;
                EXPECT_EQ(rsp->sig_no, QUORL_TEMI_TEST_RESULT_RSP) << c.name;
                EXPECT_EQ(QuorlTemi_isServerSignal(rsp), 1u) << c.name;
                ose_free_buf(&rsp, __FILE__, __LINE__);
            }
        }
    });
}

TEST_F(QuorlTemi, TestResultVersionGate) {
    struct Case {
        const char* name;
        uint32_t version;
        uint32_t arg6;
        uint32_t arg12;
        uint32_t result;
    };
    const Case cases[] = {
        {"both 3 at version 1", 1, 3, 3, QUORL_TEMI_VERSION_TOO_LOW},
        {"both 3 at version 2", 2, 3, 3, QUORL_TEMI_OK},
        {"only argument 6 is 3 at version 1", 1, 3, 1, QUORL_TEMI_OK},
        {"only argument 12 is 3 at version 1", 1, 2, 3, QUORL_TEMI_OK},
    };
    for (const Case& c : cases) {
        size_t before = 0;
        uint32_t result = 99;
        runTester([&] {
            QuorlTemiMemory* memory = QuorlTemi_initiateMemory();
            ASSERT_EQ(initiate(memory, c.version), QUORL_TEMI_OK) << c.name;
            before = temi_server_records().size();
            result = QuorlTemi_testResultInd(memory, 1, CLIENT_NAME, 2, 1, "t", c.arg6, "t", 1, 0,
                                             0, "", c.arg12);
        });
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(receivedSince(before).size(), c.result == QUORL_TEMI_OK ? 1u : 0u) << c.name;
    }
}

TEST_F(QuorlTemi, StateChangesAndSentSignalsAreTracedOnTheProxyObject) {
    QuorlTemi_initTrace();
    te_service_set_mask(QUORL_TEMI_TRACE_NAME,
                        (1u << TE_GROUP_STATE_CHANGE) | (1u << TE_GROUP_SEND_SIG) | (1u << 9));
    te_service_clear_log();
    runTester([&] {
        QuorlTemiMemory* memory = QuorlTemi_initiateMemory();
        ASSERT_EQ(initiate(memory, 1), QUORL_TEMI_OK);
        EXPECT_EQ(QuorlTemi_initiateService(memory, 1, 0, 0, CLIENT_NAME, 2),
                  QUORL_TEMI_ILLEGAL_ACTION);
    });
    std::vector<std::string> want = {"14 Initiating", "QUORL_TEMI_INITIATE_SERVICE_REQ",
                                     "9 Interface created", "14 Available", "9 Illegal action"};
    std::vector<std::string> log = te_service_log();
    size_t at = 0;
    for (const std::string& line : log)
        if (at < want.size() && line.find(want[at]) != std::string::npos) ++at;
    EXPECT_EQ(at, want.size()) << "missing \"" << (at < want.size() ? want[at] : "") << "\"";
}

} // namespace
