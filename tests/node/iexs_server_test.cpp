// Tests of the IEXS server stand-in: its answers to initiations (versions, new service references
// per session and per run, scripted and its own rejections, silence, one more confirmation), the
// termination, the primitives it sends its client (well formed and raw), and how it records and
// decodes what the client sends, short or malformed signals included.
#include "controlplane/iexs_ixi_primitives.h"
#include "platform/node/iexs_server.h"
#include "platform/ose/ose_sim.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Every test starts with a freshly installed server and talks to it from a simulated OSE process.
// sendBytes, answer and initiate act for the process that calls them, so they belong inside a
// runClient body; the checks on the log, the status and collected results can follow outside once
// the client has ended.
class IexsServer : public ::testing::Test {
  protected:
    void SetUp() override { iexs_server_install(); }
    void TearDown() override {
        // The simulation stops before the server's state is reset, so the reset doesn't happen
        // under a running server or client process.
        ose::shutdown();
        iexs_server_reset();
    }

    // Runs body in the client process "client" until it has ended.
    static void runClient(std::function<void()> body) {
        // done means that the body has ended, not that it passed: a failing ASSERT inside the body
        // returns from the body alone, and the flag is still set after it.
        bool done = false;
        ose::spawn("client", 20, ose::create_block("lm"), [body, &done] {
            body();
            done = true;
        });
        // The predicate keeps the simulation going while it returns true. The limit is 60'000'000
        // us, so a client stuck for 60 s fails the check below instead of hanging the test.
        ose::run(ose::now_us() + 60'000'000, [&done] { return !done; });
        ASSERT_TRUE(done);
    }

    // Sends the bytes exactly as given, without padding them to a full structure, so a test can
    // send a signal cut short. The signal number is taken from the first four bytes, so fewer than
    // four must not be passed.
    static void sendBytes(const void* bytes, OSBUFSIZE size) {
        SIGSELECT sigNo = 0;
        std::memcpy(&sigNo, bytes, sizeof sigNo);
        SIGNAL* sig = ose_alloc(size, sigNo, __FILE__, __LINE__);
        std::memcpy(sig, bytes, size);
        // Sending hands the buffer over to the receiver, so it is not freed here. The server's pid
        // is asked for on each send, which lets a client started after a restart reach the new
        // process.
        ose_send(&sig, iexs_server_pid(), __FILE__, __LINE__);
    }

    // The next answer within 100 ms as bytes; empty when none came.
    static std::vector<uint8_t> answer() {
        // The first element of an OSE selection counts the signal numbers after it; 0 means that
        // any signal is taken.
        static const SIGSELECT any[] = {0};
        SIGNAL* sig = ose_receive_w_tmo(100, any, __FILE__, __LINE__);
        if (sig == nullptr) return {};
        OSBUFSIZE size = ose_sigsize(&sig, __FILE__, __LINE__);
        std::vector<uint8_t> bytes(size);
        // The contents are copied out before the buffer is freed, so the caller owns the result
        // and may pass it out of the client process.
        std::memcpy(bytes.data(), sig, size);
        ose_free_buf(&sig, __FILE__, __LINE__);
        return bytes;
    }

    // Sends one initiation with revision 1 and clientRef 1 and waits for its answer. A version
    // left at 0 fills an unused choice. The result is empty when the server stays silent.
    static std::vector<uint8_t> initiate(uint32_t service, uint32_t pv1, uint32_t pv2 = 0,
                                         uint32_t pv3 = 0) {
        IexsIxiInitiateServiceReq req{IEXS_IXI_INITIATE_SERVICE_REQ, 1, pv1, pv2, pv3, service, 1};
        sendBytes(&req, sizeof req);
        return answer();
    }

    // Copies no more than the answer holds, so a short or empty one leaves the remaining fields
    // zero. A missing answer then shows sigNo 0 and fails the comparison with the expected signal
    // number.
    template <typename Sig> static Sig as(const std::vector<uint8_t>& bytes) {
        Sig sig{};
        std::memcpy(&sig, bytes.data(), std::min(bytes.size(), sizeof sig));
        return sig;
    }

    static std::string lastLine() {
        std::vector<std::string> lines = iexs_server_log();
        return lines.empty() ? "" : lines.back();
    }
};

// The reference counter runs on through a restart: three sessions get 101 to 103, and the first
// one of the new server process gets 104 rather than 101 again.
TEST_F(IexsServer, EachSessionAndEachRunGetsANewServiceReference) {
    std::vector<uint32_t> refs;
    runClient([&] {
        // Each request wants versions 5, 2 and 1 in that order. Version 5 is passed over and 2 is
        // taken, although 1 would fit as well.
        for (uint32_t service : {IEXS_IXI_PORT_MAP, IEXS_IXI_MAC, IEXS_IXI_PM_DATA}) {
            auto cfm = as<IexsIxiInitiateServiceCfm>(initiate(service, 5, 2, 1));
            EXPECT_EQ(cfm.sigNo, IEXS_IXI_INITIATE_SERVICE_CFM);
            EXPECT_EQ(cfm.selectedPV, 2u); // the first wanted one the server has
            refs.push_back(cfm.servRef);
        }
    });
    PROCESS before = iexs_server_pid();
    iexs_server_restart();
    EXPECT_NE(iexs_server_pid(), before);
    runClient([&] { refs.push_back(as<IexsIxiInitiateServiceCfm>(initiate(4, 3)).servRef); });
    EXPECT_EQ(refs, (std::vector<uint32_t>{101, 102, 103, 104}));
    EXPECT_NE(lastLine().find("initiate request from client: revision 1, service 4 "
                              "IEXS_IXI_PORT_MAP, versions 3 0 0, clientRef 1; confirmed "
                              "version 3, servRef 104"),
              std::string::npos)
        << lastLine();
}

// Each case runs in a client of its own, and its answer is kept outside the client for checking. A
// case with reason 0 expects a confirmation; the others expect a rejection that also tells the
// highest version served.
TEST_F(IexsServer, InitiationsAreRejectedAsScriptedOrWhenNothingFits) {
    struct Case {
        const char* name;
        uint32_t service;
        uint32_t pv;
        uint32_t reason; // 0: confirmed
    };
    const Case cases[] = {
        {"a scripted service", IEXS_IXI_MAC, 1, 0x55},
        {"another service", IEXS_IXI_PM_DATA, 1, 0},
        {"no version served", IEXS_IXI_PORT_STATE, 4, IEXS_SERVER_REJECT_NO_VERSION},
        {"no such service", 5, 1, IEXS_SERVER_REJECT_NO_SERVICE},
    };
    // The script is set for one service before the loop. The second case, another service with the
    // same version, shows that it doesn't spill over.
    iexs_server_reject(IEXS_IXI_MAC, 0x55);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> got;
        runClient([&] { got = initiate(c.service, c.pv); });
        // A confirmation has no reject reason or highest version to compare, so this case ends
        // here.
        if (c.reason == 0) {
            EXPECT_EQ(as<IexsIxiInitiateServiceCfm>(got).sigNo, IEXS_IXI_INITIATE_SERVICE_CFM);
            continue;
        }
        auto rej = as<IexsIxiInitiateServiceRej>(got);
        EXPECT_EQ(rej.sigNo, IEXS_IXI_INITIATE_SERVICE_REJ);
        EXPECT_EQ(rej.highestAvailablePV, IEXS_SERVER_HIGHEST_PV);
        EXPECT_EQ(rej.rejectReason, c.reason);
    }
    // With the script withdrawn, the request that the first case had rejected is confirmed, so the
    // rejection came from the script and not from the service or version.
    iexs_server_accept(IEXS_IXI_MAC);
    runClient([] {
        EXPECT_EQ(as<IexsIxiInitiateServiceCfm>(initiate(IEXS_IXI_MAC, 1)).sigNo,
                  IEXS_IXI_INITIATE_SERVICE_CFM);
    });
}

// The count goes down by one per initiation: with 2, the first and second get nothing within 100
// ms and the third is answered.
TEST_F(IexsServer, SilenceLastsForTheGivenNumberOfInitiations) {
    iexs_server_silent(2);
    runClient([] {
        EXPECT_TRUE(initiate(IEXS_IXI_PORT_MAP, 3).empty());
        EXPECT_TRUE(initiate(IEXS_IXI_PORT_MAP, 3).empty());
        EXPECT_FALSE(initiate(IEXS_IXI_PORT_MAP, 3).empty());
    });
    // An initiation that gets no answer is still logged, so the first log line is the first of the
    // two silent ones.
    EXPECT_NE(iexs_server_log()[0].find("; not answered"), std::string::npos);
}

TEST_F(IexsServer, OneMoreConfirmationRepeatsTheLastOne) {
    std::string why;
    // Without a client there is nobody to send to; the call returns false and puts the cause in
    // why.
    EXPECT_FALSE(iexs_server_extra_cfm(&why));
    EXPECT_EQ(why, "no client has initiated a service");
    // The extra confirmation goes to the client, so it is requested and received inside the same
    // body. The two initiations before it got servRef 101 with version 3 and servRef 102 with
    // version 1; the repeat must carry the second pair.
    runClient([] {
        initiate(IEXS_IXI_PORT_MAP, 3);
        initiate(IEXS_IXI_MAC, 1);
        std::string reason;
        EXPECT_TRUE(iexs_server_extra_cfm(&reason));
        auto cfm = as<IexsIxiInitiateServiceCfm>(answer());
        EXPECT_EQ(cfm.sigNo, IEXS_IXI_INITIATE_SERVICE_CFM);
        EXPECT_EQ(cfm.servRef, 102u);
        EXPECT_EQ(cfm.selectedPV, 1u);
    });
    EXPECT_NE(lastLine().find("to client: one more initiate confirmation: version 1, servRef 102"),
              std::string::npos);
}

TEST_F(IexsServer, PrimitivesToTheClientCarryTheirSessionsReference) {
    std::string why;
    // No client has initiated anything yet, so the send is refused.
    EXPECT_FALSE(iexs_server_send_primitive(IEXS_IXI_GET_MAC_RESOURCE_REQ, {}, &why));
    runClient([] {
        initiate(IEXS_IXI_MAC, 1); // servRef 101
        uint8_t payload[IXI_MAC_RESOURCE_SIZE] = {};
        IxiMacResource_encode({2, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}}, payload);
        std::string reason;
        ASSERT_TRUE(iexs_server_send_primitive(IEXS_IXI_SET_MAC_RESOURCE_REQ, payload, &reason));
        std::vector<uint8_t> got = answer();
        // 36 bytes are the 28 of the header plus the 8 of one MAC resource, and sizeStruct must
        // give the same total. The payload therefore starts at offset 28.
        ASSERT_EQ(got.size(), 36u);
        auto header = as<IexsIxiHeader>(got);
        EXPECT_EQ(header.sigNo, IEXS_IXI_CLIENT_SIG);
        EXPECT_EQ(header.servPrim, IEXS_IXI_SET_MAC_RESOURCE_REQ);
        EXPECT_EQ(header.sizeStruct, 36u);
        EXPECT_EQ(header.servRef, 101u);
        EXPECT_EQ(header.clientRef, 1u);
        EXPECT_EQ(std::memcmp(got.data() + 28, payload, sizeof payload), 0);
        // No PM-data session yet: servRef 0.
        ASSERT_TRUE(iexs_server_send_primitive(IEXS_IXI_GET_PM_DATA_RESOURCE_REQ, {}, &reason));
        got = answer();
        ASSERT_EQ(got.size(), 28u);
        EXPECT_EQ(as<IexsIxiHeader>(got).servRef, 0u);
        // Raw: what the words say, short or not.
        const uint32_t words[] = {5, 28, 101, 0, 0, 2};
        ASSERT_TRUE(iexs_server_send_raw(words, &reason));
        got = answer();
        ASSERT_EQ(got.size(), 28u);
        EXPECT_EQ(as<IexsIxiHeader>(got).clientRef, 2u);
        const uint32_t shortWords[] = {1};
        ASSERT_TRUE(iexs_server_send_raw(shortWords, &reason));
        EXPECT_EQ(answer().size(), 8u);
    });
    std::vector<std::string> log = iexs_server_log();
    // One initiation, two primitives and two raw signals make five entries; the refused send at
    // the start adds none. The indices below rely on this order.
    ASSERT_EQ(log.size(), 5u);
    EXPECT_NE(log[1].find("to client: IEXS_IXI_SET_MAC_RESOURCE_REQ (1): servRef 101, objRef 0, "
                          "callRef 0, clientRef 1, sizeStruct 36; port 2 mac 00:11:22:33:44:55"),
              std::string::npos)
        << log[1];
    EXPECT_NE(log[2].find("(no 3 IEXS_IXI_PM_DATA session)"), std::string::npos) << log[2];
    EXPECT_NE(log[4].find("raw IEXS_IXI_CLIENT_SIG of 8 bytes: 0x1"), std::string::npos);
}

// No session is initiated here, so decoding what a client sends doesn't depend on one; servRef 101
// is just the value put in the header.
TEST_F(IexsServer, WhatTheClientSendsIsRecordedDecoded) {
    // Builds a header and payload as one signal. sizeStruct 0 stands for the true size, 28 plus
    // the payload; another value is sent as it is, which lets a case claim 300 bytes in a signal
    // of 36.
    auto primitive = [](uint32_t servPrim, uint32_t objRef, std::vector<uint8_t> payload,
                        uint32_t sizeStruct = 0) {
        IexsIxiHeader header{IEXS_IXI_SERVER_SIG, servPrim, 0, 101, objRef, 0, 1};
        header.sizeStruct =
            sizeStruct != 0 ? sizeStruct : static_cast<uint32_t>(28 + payload.size());
        std::vector<uint8_t> bytes(28 + payload.size());
        std::memcpy(bytes.data(), &header, sizeof header);
        std::copy(payload.begin(), payload.end(), bytes.begin() + 28);
        return bytes;
    };
    std::vector<uint8_t> mac(8);
    IxiMacResource_encode({4, {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}}, std::span(mac).first<8>());
    // Five records of 64 bytes; with the header they give the sizeStruct of 348 expected below.
    // The expected text covers the record of port 0.
    std::vector<uint8_t> pm(5 * 64);
    for (uint16_t p = 0; p < 5; ++p) {
        IxiPmRecord record{};
        record.portId = p;
        record.validCounters = p == 0 || p == 2 ? 0x1d7 : 0x33f7;
        record.rxErrors = 12;
        IxiPmRecord_encode(record, std::span(pm).subspan(64 * p).first<64>());
    }
    // Five descriptors of 6 bytes take 30 of the 32 bytes, and the last two stay zero. sizeStruct
    // is therefore 60, and the decoder must list five ports and nothing for the rest.
    std::vector<uint8_t> ports(32);
    for (uint16_t p = 0; p < 5; ++p)
        IxiPortDescriptor_encode({1, p, 0xff, 0xff}, std::span(ports).subspan(6 * p).first<6>());
    std::vector<uint8_t> rej(8);
    // The payload of a service rejection is two words: the reason, then the primitive that was
    // refused.
    uint32_t rejWords[] = {IEXS_IXI_REJ_NPU_ERROR, IEXS_IXI_GET_PM_DATA_RESOURCE_REQ};
    std::memcpy(rej.data(), rejWords, sizeof rejWords);
    struct Case {
        std::vector<uint8_t> bytes;
        const char* expected;
    };
    // objRef gives the number of resources. With 3 announced and 8 bytes of payload, one resource
    // is decoded and the text then says that 16 bytes were needed to go on to the second. The
    // cases written as plain bytes assume a little-endian host: 0x34, 0x12, 0, 0 is signal 0x1234.
    const Case cases[] = {
        {primitive(IEXS_IXI_SET_MAC_RESOURCE_CFM, 1, mac),
         "IEXS_IXI_SET_MAC_RESOURCE_CFM (2) from client: servRef 101, objRef 1, callRef 0, "
         "clientRef 1, sizeStruct 36; port 4 mac aa:bb:cc:dd:ee:ff"},
        {primitive(IEXS_IXI_GET_MAC_RESOURCE_CFM, 0, std::vector<uint8_t>(8)),
         "IEXS_IXI_GET_MAC_RESOURCE_CFM (6) from client: servRef 101, objRef 0, callRef 0, "
         "clientRef 1, sizeStruct 36; no resources"},
        {primitive(IEXS_IXI_GET_MAC_RESOURCE_CFM, 3, mac),
         "sizeStruct 36; 3 resources: port 4 mac aa:bb:cc:dd:ee:ff; payload of 8 bytes, "
         "shorter than its 16"},
        {primitive(IEXS_IXI_GET_PM_DATA_RESOURCE_CFM, 5, pm),
         "sizeStruct 348\n    port 0 validCounters 0x1d7: rxTotalBytes 0 rxTotalFrames 0 "
         "rxDiscardedFramesCRCErr 0 rxDiscardedFramesCongestion 0 rxDiscardedFramesUnknownDest 0 "
         "rxPauseCtrlFrames 0 rxErrors 12 txTotalBytes 0"},
        {primitive(IEXS_IXI_PORT_STATE_RESOURCE_IND, 5, ports),
         "sizeStruct 60; [port 0 value 1 attributes 255 255] [port 1 value 1 attributes 255 255] "
         "[port 2 value 1 attributes 255 255] [port 3 value 1 attributes 255 255] [port 4 value "
         "1 attributes 255 255]"},
        {primitive(IEXS_IXI_SERVICE_REJ, 0, rej),
         "IEXS_IXI_SERVICE_REJ (31) from client: servRef 101, objRef 0, callRef 0, clientRef 1, "
         "sizeStruct 36; reason 0x75 IEXS_IXI_REJ_NPU_ERROR, refused "
         "IEXS_IXI_GET_PM_DATA_RESOURCE_REQ (7)"},
        {primitive(IEXS_IXI_SET_MAC_RESOURCE_CFM, 1, mac, 300),
         "sizeStruct 300 (the signal has 36 bytes); port 4"},
        {primitive(IEXS_IXI_DELETE_MAC_RESOURCE_CFM, 1, {1, 2}),
         "sizeStruct 30; payload of 2 bytes, shorter than its 8"},
        {primitive(99, 0, {}), "unknown service primitive 99 from client"},
        {std::vector<uint8_t>{0x0b, 0x05, 0x1b, 0x00, 1, 0, 0, 0},
         "service primitive from client of 8 bytes, shorter than its 28; not answered"},
        {std::vector<uint8_t>{0x07, 0x05, 0x1b, 0x00},
         "terminate request from client of 4 bytes, shorter than its 28; not answered"},
        {std::vector<uint8_t>{0x34, 0x12, 0x00, 0x00}, "unexpected signal 0x1234 of 4 bytes"},
    };
    for (const Case& c : cases) {
        runClient([&] {
            sendBytes(c.bytes.data(), static_cast<OSBUFSIZE>(c.bytes.size()));
            // None of these signals gets an answer. The 100 ms wait also gives the server time to
            // take the signal and log it before lastLine is read.
            EXPECT_TRUE(answer().empty());
        });
        EXPECT_NE(lastLine().find(c.expected), std::string::npos) << lastLine();
    }
}

// Ending the MAC session leaves the port map session, so allTerminated is 0. The same request with
// first set to 0 ends what is left and gets 1.
TEST_F(IexsServer, ATerminationEndsTheNamedSessionOrAll) {
    runClient([] {
        initiate(IEXS_IXI_PORT_MAP, 3);
        initiate(IEXS_IXI_MAC, 1);
        IexsIxiTerminateServiceReq req{IEXS_IXI_TERMINATE_SERVICE_REQ, 1, IEXS_IXI_MAC, 1, {}};
        sendBytes(&req, sizeof req);
        auto cfm = as<IexsIxiTerminateServiceCfm>(answer());
        EXPECT_EQ(cfm.sigNo, IEXS_IXI_TERMINATE_SERVICE_CFM);
        EXPECT_EQ(cfm.allTerminated, 0u);
        req.first = 0;
        sendBytes(&req, sizeof req);
        EXPECT_EQ(as<IexsIxiTerminateServiceCfm>(answer()).allTerminated, 1u);
    });
    // Once everything is terminated, no status line may mention a session.
    std::vector<std::string> status = iexs_server_status();
    for (const std::string& line : status)
        EXPECT_EQ(line.find("session"), std::string::npos) << line;
}

// The second client never initiates the MAC service, so a MAC primitive sent to it carries servRef
// 0. Had the first client's session lived on, its reference 101 would show here. The send itself
// succeeds because there is a client again.
TEST_F(IexsServer, ANewClientEndsTheSessionsOfTheOldOne) {
    runClient([] { initiate(IEXS_IXI_MAC, 1); });
    runClient([] {
        initiate(IEXS_IXI_PORT_MAP, 3);
        std::string why;
        ASSERT_TRUE(iexs_server_send_primitive(IEXS_IXI_GET_MAC_RESOURCE_REQ, {}, &why));
        EXPECT_EQ(as<IexsIxiHeader>(answer()).servRef, 0u);
    });
}

} // namespace
