// Test-management server stand-in: version selection and rejection, silence and absence, the
// do-test indication sent in the server's name to its client, test results answered with their
// fields, signals too short recorded unanswered, and the decoded `sim temi log` lines with their
// texts bounded by their fields.
#include "platform/node/temi_server.h"
#include "platform/node/node_server.h"
#include "frame/quorl_temi_proxy.h"
#include "platform/ose/ose_sim.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// A copy of one received signal, taken before its buffer is freed, so that a test can check it
// after the client process has ended.
struct Answer {
    SIGSELECT sigNo;
    PROCESS sender;
    // The whole signal, its number included, so the size can be compared with sizeof of the
    // signal's struct.
    std::vector<uint8_t> bytes;
};

template <typename Sig> std::vector<uint8_t> bytesOf(const Sig& sig) {
    std::vector<uint8_t> bytes(sizeof sig);
    std::memcpy(bytes.data(), &sig, sizeof sig);
    return bytes;
}

// Starts from a zeroed struct and copies no more than either side holds: missing bytes read as 0
// and surplus ones are dropped.
template <typename Sig> Sig overlay(const std::vector<uint8_t>& bytes) {
    Sig sig{};
    std::memcpy(&sig, bytes.data(), std::min(bytes.size(), sizeof sig));
    return sig;
}

// Copies no terminating NUL and cuts what does not fit, so the field must be zeroed beforehand. A
// 15-character name in a 16-byte field keeps one NUL; a 16-character one would have none.
template <size_t N> void put(char (&field)[N], const std::string& text) {
    std::memcpy(field, text.data(), std::min(text.size(), N));
}

// The three versions are given in order of preference, and 0 asks for none. The fixed name,
// parameter and identity turn up again in the log lines expected further down.
QuorlTemiInitiateServiceReq initiateReq(uint32_t first, uint32_t second, uint32_t third) {
    QuorlTemiInitiateServiceReq req{};
    req.sigNo = QUORL_TEMI_INITIATE_SERVICE_REQ;
    req.signalRevision = 1;
    req.pvFirstWanted = first;
    req.pvSecondWanted = second;
    req.pvThirdWanted = third;
    put(req.clientName, "ACP34OLVANBH_TE");
    req.clientParam = 2;
    put(req.lmIdentity, "acp34olvan");
    return req;
}

class TemiServer : public ::testing::Test {
  protected:
    void SetUp() override { temi_server_install(); }
    void TearDown() override { ose::shutdown(); }

    // The process "client" sends each signal to the server, then collects what comes within
    // 100 ms; during follows the sending (from the board's side of the kernel).
    std::vector<Answer> exchange(const std::vector<std::vector<uint8_t>>& signals,
                                 std::function<void()> during = {}) {
        // The client process writes to these locals by reference, which holds as long as it
        // finishes before this function returns; done tells that.
        std::vector<Answer> answers;
        bool done = false;
        ose::spawn("client", 20, 0, [&] {
            PROCESS server = ose::find_process(QUORL_TEMI_SERVER_NAME);
            for (const auto& bytes : signals) {
                SIGSELECT signo = 0;
                // The signal number is the first field of each signal, so it is read from the
                // front of the bytes. A signal therefore needs at least those four bytes.
                std::memcpy(&signo, bytes.data(), sizeof signo);
                SIGNAL* sig =
                    ose_alloc(static_cast<OSBUFSIZE>(bytes.size()), signo, __FILE__, __LINE__);
                std::memcpy(sig, bytes.data(), bytes.size());
                ose_send(&sig, server, __FILE__, __LINE__);
            }
            // Runs in the client's process while that is still alive. The do-test case relies on
            // the server having taken the client by the time the sends return.
            if (during) during();
            static const SIGSELECT any[] = {0};
            // The 100 ms start anew for each receive, so the loop ends only once nothing has come
            // for that long.
            while (SIGNAL* sig = ose_receive_w_tmo(100, any, __FILE__, __LINE__)) {
                OSBUFSIZE size = ose_sigsize(&sig, __FILE__, __LINE__);
                const auto* b = reinterpret_cast<const uint8_t*>(sig);
                // Number, sender and bytes are all read before the free, after which the buffer is
                // no longer the client's.
                answers.push_back(
                    {sig->sig_no, ose_sender(&sig, __FILE__, __LINE__), {b, b + size}});
                ose_free_buf(&sig, __FILE__, __LINE__);
            }
            done = true;
        });
        // The limit is 10 s of simulated time, so a client that never finishes fails the check
        // below instead of hanging the test.
        ose::run(ose::now_us() + 10'000'000, [&done] { return !done; });
        EXPECT_TRUE(done);
        return answers;
    }
};

// Versions are tried in the order wanted: with 7, 4 and 3 the first two are passed over and 3 is
// confirmed. If none fits, the rejection carries the highest version the server has and a reason.
TEST_F(TemiServer, InitiationSelectsTheFirstVersionItHas) {
    struct Case {
        const char* name;
        uint32_t first, second, third;
        SIGSELECT answer;
        uint32_t value; // the selected version or the rejection's reason
    };
    const Case cases[] = {
        {"first wanted", 1, 0, 0, QUORL_TEMI_INITIATE_SERVICE_CFM, 1},
        {"second wanted", 0, 2, 0, QUORL_TEMI_INITIATE_SERVICE_CFM, 2},
        {"third wanted", 7, 4, 3, QUORL_TEMI_INITIATE_SERVICE_CFM, 3},
        {"none it has", 4, 0, 0, QUORL_TEMI_INITIATE_SERVICE_REJ, TEMI_SERVER_REJECT_NO_VERSION},
        {"none wanted", 0, 0, 0, QUORL_TEMI_INITIATE_SERVICE_REJ, TEMI_SERVER_REJECT_NO_VERSION},
    };
    PROCESS server = ose::find_process(QUORL_TEMI_SERVER_NAME);
    for (const Case& c : cases) {
        // Each round starts a new client process, while the server stays the same one throughout,
        // which the sender check relies on.
        std::vector<Answer> answers = exchange({bytesOf(initiateReq(c.first, c.second, c.third))});
        ASSERT_EQ(answers.size(), 1u) << c.name;
        EXPECT_EQ(answers[0].sigNo, c.answer) << c.name;
        EXPECT_EQ(answers[0].sender, server) << c.name;
        if (c.answer == QUORL_TEMI_INITIATE_SERVICE_CFM) {
            ASSERT_EQ(answers[0].bytes.size(), sizeof(QuorlTemiInitiateServiceCfm)) << c.name;
            EXPECT_EQ(overlay<QuorlTemiInitiateServiceCfm>(answers[0].bytes).selectedPv, c.value)
                << c.name;
        } else {
            ASSERT_EQ(answers[0].bytes.size(), sizeof(QuorlTemiInitiateServiceRej)) << c.name;
            auto rej = overlay<QuorlTemiInitiateServiceRej>(answers[0].bytes);
            EXPECT_EQ(rej.highestPv, TEMI_SERVER_HIGHEST_PV) << c.name;
            EXPECT_EQ(rej.reason, c.value) << c.name;
        }
    }
}

// A silent server still takes the client although it answers nothing, whereas a rejecting one
// answers and takes none.
TEST_F(TemiServer, ScriptedBehaviours) {
    struct Case {
        const char* name;
        TemiServerBehaviour behaviour;
        size_t answers;
        SIGSELECT answer;
        bool client;
    };
    const Case cases[] = {
        {"normal", TemiServerBehaviour::Normal, 1, QUORL_TEMI_INITIATE_SERVICE_CFM, true},
        {"reject", TemiServerBehaviour::Reject, 1, QUORL_TEMI_INITIATE_SERVICE_REJ, false},
        {"silent", TemiServerBehaviour::Silent, 0, 0, true},
    };
    for (const Case& c : cases) {
        // Going through Absent ends the previous case's server, so each behaviour is tried on a
        // new one.
        temi_server_set_behaviour(TemiServerBehaviour::Absent);
        temi_server_set_behaviour(c.behaviour);
        std::vector<Answer> answers = exchange({bytesOf(initiateReq(1, 0, 0))});
        ASSERT_EQ(answers.size(), c.answers) << c.name;
        if (c.answers != 0) {
            EXPECT_EQ(answers[0].sigNo, c.answer) << c.name;
            if (c.answer == QUORL_TEMI_INITIATE_SERVICE_REJ) {
                EXPECT_EQ(overlay<QuorlTemiInitiateServiceRej>(answers[0].bytes).reason,
                          TEMI_SERVER_REJECT_SCRIPTED)
                    << c.name;
            }
        }
        // The request is recorded whatever the behaviour, even when no answer was sent.
        EXPECT_EQ(temi_server_records().back().sigNo, QUORL_TEMI_INITIATE_SERVICE_REQ) << c.name;
        // The client has ended since; only whether it was taken is left to see.
        EXPECT_EQ(temi_server_client() != 0, c.client) << c.name;
    }
}

TEST_F(TemiServer, AnAbsentServerHasNoProcessAndComesBackNew) {
    PROCESS first = ose::find_process(QUORL_TEMI_SERVER_NAME);
    temi_server_set_behaviour(TemiServerBehaviour::Absent);
    // Lets the kernel finish the removal before the name is looked up.
    ose::settle();
    EXPECT_EQ(ose::find_process(QUORL_TEMI_SERVER_NAME), 0u);
    EXPECT_FALSE(temi_server_do_test(4));
    temi_server_set_behaviour(TemiServerBehaviour::Normal);
    PROCESS second = ose::find_process(QUORL_TEMI_SERVER_NAME);
    EXPECT_NE(second, 0u);
    // The new server has a process id of its own, so a client that kept the old id does not reach
    // it.
    EXPECT_NE(second, first);
}

// The indication needs a live client: it is refused before any initiation and again after the
// client has ended. The refused call adds no log line, so the last line is still the one that was
// sent.
TEST_F(TemiServer, DoTestGoesToTheClientInTheServersName) {
    EXPECT_FALSE(temi_server_do_test(4)) << "sent without a client";
    PROCESS server = ose::find_process(QUORL_TEMI_SERVER_NAME);
    bool sent = false;
    // The call is made from the client's process, yet the signal must carry the server as its
    // sender.
    std::vector<Answer> answers =
        exchange({bytesOf(initiateReq(1, 0, 0))}, [&] { sent = temi_server_do_test(4); });
    EXPECT_TRUE(sent);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].sigNo, QUORL_TEMI_INITIATE_SERVICE_CFM);
    EXPECT_EQ(answers[1].sigNo, QUORL_TEMI_DO_TEST_IND);
    EXPECT_EQ(answers[1].sender, server);
    ASSERT_EQ(answers[1].bytes.size(), sizeof(QuorlTemiDoTestInd));
    EXPECT_EQ(overlay<QuorlTemiDoTestInd>(answers[1].bytes).restartType, 4u);
    EXPECT_FALSE(temi_server_do_test(4)) << "sent to a client that has ended";
    EXPECT_EQ(temi_server_log().back(), "[0.000000] do-test indication to client: restart type 4");
}

TEST_F(TemiServer, ResultsAreAnsweredAndEverythingIsLoggedWithinItsFields) {
    QuorlTemiTestResultInd ind{};
    ind.sigNo = QUORL_TEMI_TEST_RESULT_IND;
    ind.TestNumber = 1;
    // All 16 bytes are R, so the log line and the answer must stop at the field's end rather than
    // look for a NUL.
    std::memset(ind.eqResourceName, 'R', sizeof ind.eqResourceName); // no NUL in the field
    ind.clientId = 2;
    ind.number1 = 1;
    put(ind.text1, "ACP34OLVAN HW t");
    put(ind.text2, "ACP34 Driver HW tests passed");
    QuorlTemiDoTestRsp rsp{};
    rsp.sigNo = QUORL_TEMI_DO_TEST_RSP;
    rsp.TestNumber = 1;
    put(rsp.eqResourceName, "ACP34OLVANBH_TE");
    put(rsp.text1, "Restart acp34ol");
    rsp.number1 = 1;
    put(rsp.text2, "Hw tests not possible yet");
    QuorlTemiTerminateServiceReq term{};
    term.sigNo = QUORL_TEMI_TERMINATE_SERVICE_REQ;
    put(term.clientName, "ACP34OLVANBH_TE");
    term.clientParam = 2;
    std::vector<uint8_t> shortResult = bytesOf(ind);
    // One byte short of the 120 of a full test result: the server must log it and leave it
    // unanswered instead of reading past its end.
    shortResult.resize(119);

    // Six signals, three answers: the initiation, the full result and the termination. The do-test
    // response, the short result and the unknown number are only logged. The last signal is
    // nothing but its number, 0x12345678 with the low byte first.
    std::vector<Answer> answers = exchange({bytesOf(initiateReq(1, 0, 0)),
                                            bytesOf(rsp),
                                            bytesOf(ind),
                                            shortResult,
                                            bytesOf(term),
                                            {0x78, 0x56, 0x34, 0x12}});
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0].sigNo, QUORL_TEMI_INITIATE_SERVICE_CFM);
    EXPECT_EQ(answers[1].sigNo, QUORL_TEMI_TEST_RESULT_RSP);
    ASSERT_EQ(answers[1].bytes.size(), sizeof(QuorlTemiTestResultRsp));
    auto got = overlay<QuorlTemiTestResultRsp>(answers[1].bytes);
    EXPECT_EQ(got.TestNumber, 1u);
    EXPECT_EQ(std::string(got.eqResourceName, 16), std::string(16, 'R'));
    EXPECT_EQ(got.clientId, 2u);
    EXPECT_EQ(answers[2].sigNo, QUORL_TEMI_TERMINATE_SERVICE_CFM);
    EXPECT_EQ(temi_server_client(), 0u) << "the client stays after terminating";

    // The lines follow the order of sending. All carry time zero because the client sends
    // everything before its first wait, and simulated time moves only in waits.
    const std::vector<std::string> want = {
        "[0.000000] initiate request from client: revision 1, versions 1 0 0, client "
        "\"ACP34OLVANBH_TE\", parameter 2, identity \"acp34olvan\"; confirmed version 1",
        "[0.000000] do-test response from client: TestNumber 1, eqResourceName "
        "\"ACP34OLVANBH_TE\", clientId 0, \"Restart acp34ol\", 1, \"Hw tests not possible "
        "yet\", 0 0 0, \"\", 0 0",
        "[0.000000] test result from client: TestNumber 1, eqResourceName \"RRRRRRRRRRRRRRRR\", "
        "clientId 2, 1, \"ACP34OLVAN HW t\", 0, \"ACP34 Driver HW tests passed\", 0 0 0, \"\", "
        "0 0; answered",
        "[0.000000] test result from client of 119 bytes, shorter than its 120; not answered",
        "[0.000000] terminate request from client: client \"ACP34OLVANBH_TE\", parameter 2; "
        "confirmed",
        "[0.000000] unexpected signal 0x12345678 of 4 bytes from client",
    };
    EXPECT_EQ(temi_server_log(), want);
    // Both sides must have freed what they received, the unanswered and unexpected signals
    // included.
    EXPECT_EQ(ose::signals_in_use(), 0u);
}

} // namespace

// The log keeps what the server answered as a kind and its numbers; its listing writes each one
// out as it always read, and the record's own copy carries the same texts.
TEST_F(TemiServer, EachAnswerIsListedInItsWords) {
    struct Case {
        const char* name;
        TemiServerBehaviour behaviour;
        std::vector<uint8_t> bytes;
        const char* answer; // what follows "; " in the listing, "" for nothing
    };
    QuorlTemiTerminateServiceReq terminate{};
    terminate.sigNo = QUORL_TEMI_TERMINATE_SERVICE_REQ;
    QuorlTemiTestResultInd result{};
    result.sigNo = QUORL_TEMI_TEST_RESULT_IND;
    QuorlTemiDoTestRsp doTest{};
    doTest.sigNo = QUORL_TEMI_DO_TEST_RSP;
    std::vector<uint8_t> shortInitiate = bytesOf(initiateReq(1, 0, 0));
    shortInitiate.resize(8);
    const Case cases[] = {
        {"confirmed", TemiServerBehaviour::Normal, bytesOf(initiateReq(0, 2, 0)),
         "confirmed version 2"},
        {"no version", TemiServerBehaviour::Normal, bytesOf(initiateReq(9, 0, 0)),
         "rejected, highest version 3, reason 1"},
        {"scripted", TemiServerBehaviour::Reject, bytesOf(initiateReq(1, 0, 0)),
         "rejected, highest version 3, reason 2"},
        {"silent", TemiServerBehaviour::Silent, bytesOf(initiateReq(1, 0, 0)), "not answered"},
        {"terminate", TemiServerBehaviour::Normal, bytesOf(terminate), "confirmed"},
        {"result", TemiServerBehaviour::Normal, bytesOf(result), "answered"},
        {"do-test response", TemiServerBehaviour::Normal, bytesOf(doTest), ""},
        {"too short", TemiServerBehaviour::Normal, shortInitiate, "not answered"},
    };
    for (const Case& c : cases) {
        temi_server_set_behaviour(c.behaviour);
        exchange({c.bytes});
        TemiServerRecord record = temi_server_records().back();
        EXPECT_EQ(record.answer, c.answer) << c.name;
        EXPECT_EQ(record.bytes, c.bytes) << c.name;
        std::string want = node_time_prefix(record.time_us) + record.line;
        if (*c.answer != '\0') want += std::string("; ") + c.answer;
        EXPECT_EQ(temi_server_log().back(), want) << c.name;
    }
}

// The log keeps its last 1,000 records; its listing first says how many earlier ones it dropped.
TEST_F(TemiServer, TheLogKeepsItsLastThousandRecordsAndSaysHowManyWereDropped) {
    std::vector<std::vector<uint8_t>> signals;
    for (uint32_t i = 0; i < NODE_LOG_MAX + 4; ++i) {
        QuorlTemiInitiateServiceReq req = initiateReq(1, 0, 0);
        req.clientParam = i;
        signals.push_back(bytesOf(req));
    }
    exchange(signals);
    std::vector<TemiServerRecord> records = temi_server_records();
    ASSERT_EQ(records.size(), NODE_LOG_MAX);
    std::vector<std::string> lines = temi_server_log();
    ASSERT_EQ(lines.size(), NODE_LOG_MAX + 1);
    EXPECT_EQ(lines[0], "(4 earlier records dropped, the last 1000 kept)");
    EXPECT_NE(lines.back().find("parameter 1003"), std::string::npos) << lines.back();
}
