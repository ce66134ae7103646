// Memory-service client proxy against a server of the test's own, which records what it gets:
// initiation and its results, answers taken only from the server in the state that waits for
// them, the protocol-version gates and layouts of the thirteen requests, the memory-write counts
// and the sent-signal trace.
#include "frame/quorl_msi.h"
#include "frame/te_handlers.h"
#include "platform/node/te_service.h"
#include "platform/ose/ose_sim.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Received {
    SIGSELECT sigNo;
    std::vector<uint8_t> bytes;
};

std::vector<Received> received;

uint32_t wordAt(const std::vector<uint8_t>& bytes, size_t offset) {
    uint32_t word = 0;
    std::memcpy(&word, bytes.data() + offset, sizeof word);
    return word;
}

std::string textAt(const std::vector<uint8_t>& bytes, size_t offset) {
    const char* field = reinterpret_cast<const char*>(bytes.data() + offset);
    return std::string(field, strnlen(field, QUORL_MSI_NAME_SIZE));
}

class QuorlMsi : public ::testing::Test {
  protected:
    void SetUp() override {
        received.clear();
        te_service_install();
        Te_init();
    }
    void TearDown() override { ose::shutdown(); }

    // A server of the test's own under the server's name: it keeps every signal it gets.
    static PROCESS startServer() {
        return ose::spawn(QUORL_MSI_SERVER_NAME, 5, 0, [] {
            static const SIGSELECT any[] = {0};
            for (;;) {
                SIGNAL* sig = ose_receive(any, __FILE__, __LINE__);
                if (sig == nullptr) return;
                OSBUFSIZE size = ose_sigsize(&sig, __FILE__, __LINE__);
                const auto* bytes = reinterpret_cast<const uint8_t*>(sig);
                received.push_back({sig->sig_no, std::vector<uint8_t>(bytes, bytes + size)});
                ose_free_buf(&sig, __FILE__, __LINE__);
            }
        });
    }

    // Runs body in the process "tester" until it has ended.
    static void runTester(std::function<void()> body) {
        bool done = false;
        ose::spawn("tester", 20, 0, [body, &done] {
            body();
            done = true;
        });
        ose::run(ose::now_us() + 10'000'000, [&done] { return !done; });
        ASSERT_TRUE(done);
    }

    // A proxy memory in the given state, bound to server, taken in the calling process.
    static QuorlMsiProxy* proxyIn(uint32_t state, uint32_t pv, PROCESS server) {
        QuorlMsiProxy* proxy = Quorl_Msi_initiateMemory();
        proxy->state = state;
        proxy->pv = pv;
        proxy->serverPid = server;
        return proxy;
    }

    // A signal of size bytes that the calling process receives as if from, filled by fill.
    static SIGNAL* deliveredFrom(PROCESS from, SIGSELECT sigNo, OSBUFSIZE size,
                                 const std::function<void(uint8_t*)>& fill) {
        SIGNAL* sig = ose_alloc(size, sigNo, __FILE__, __LINE__);
        fill(reinterpret_cast<uint8_t*>(sig));
        PROCESS me = ose_current_process(__FILE__, __LINE__);
        ose_send_w_s(&sig, from, me, __FILE__, __LINE__);
        static const SIGSELECT any[] = {0};
        return ose_receive(any, __FILE__, __LINE__);
    }
};

TEST_F(QuorlMsi, InitiationWithoutServerLeavesTheStateAsItWas) {
    for (uint32_t state :
         {QUORL_MSI_STATE_NOT_INITIATED, QUORL_MSI_STATE_INITIATING, QUORL_MSI_STATE_AVAILABLE}) {
        uint32_t result = 0;
        uint32_t after = 0;
        runTester([&] {
            QuorlMsiProxy* proxy = proxyIn(state, 0, 0);
            result = Quorl_Msi_initiateService(proxy, 3, 0, 0);
            after = proxy->state;
        });
        EXPECT_EQ(result, QUORL_MSI_NO_SERVER) << "state " << state;
        EXPECT_EQ(after, state) << "state " << state;
    }
}

TEST_F(QuorlMsi, InitiationSendsTheWantedVersionsOnceAndAConfirmationMakesItAvailable) {
    PROCESS server = startServer();
    uint32_t first = 0;
    uint32_t taken = 0;
    uint32_t second = 0;
    QuorlMsiProxy seen{};
    QuorlMsiProxy waiting{};
    runTester([&] {
        QuorlMsiProxy* proxy = Quorl_Msi_initiateMemory();
        EXPECT_EQ(proxy->state, QUORL_MSI_STATE_NOT_INITIATED);
        EXPECT_EQ(proxy->pv, 0u);
        first = Quorl_Msi_initiateService(proxy, 3, 2, 1);
        waiting = *proxy;
        SIGNAL* cfm = deliveredFrom(
            server, QUORL_MSI_INITIATE_SERVICE_CFM, sizeof(QuorlMsiInitiateServiceCfm),
            [](uint8_t* b) { reinterpret_cast<QuorlMsiInitiateServiceCfm*>(b)->selectedPv = 3; });
        taken = Quorl_Msi_internal(proxy, cfm);
        ose_free_buf(&cfm, __FILE__, __LINE__);
        second = Quorl_Msi_initiateService(proxy, 3, 0, 0);
        seen = *proxy;
    });
    EXPECT_EQ(first, QUORL_MSI_OK);
    EXPECT_EQ(waiting.state, QUORL_MSI_STATE_INITIATING);
    EXPECT_EQ(waiting.serverPid, server);
    EXPECT_EQ(taken, QUORL_MSI_OK);
    EXPECT_EQ(second, QUORL_MSI_NOT_IDLE);
    EXPECT_EQ(seen.state, QUORL_MSI_STATE_AVAILABLE);
    EXPECT_EQ(seen.pv, 3u);
    ASSERT_EQ(received.size(), 1u) << "the second initiation sent nothing";
    const std::vector<uint8_t>& req = received[0].bytes;
    EXPECT_EQ(received[0].sigNo, QUORL_MSI_INITIATE_SERVICE_REQ);
    ASSERT_EQ(req.size(), 28u);
    EXPECT_EQ(wordAt(req, 4), 200u);
    EXPECT_EQ(wordAt(req, 8), 0u);
    EXPECT_EQ(wordAt(req, 12), server);
    EXPECT_EQ(wordAt(req, 16), 3u);
    EXPECT_EQ(wordAt(req, 20), 2u);
    EXPECT_EQ(wordAt(req, 24), 1u);
}

TEST_F(QuorlMsi, AnswersAreTakenOnlyFromTheServerInTheStateThatWaitsForThem) {
    struct Case {
        const char* name;
        uint32_t state;
        SIGSELECT sigNo;
        OSBUFSIZE size;
        bool fromServer;
        uint32_t result;
        uint32_t stateAfter;
        uint32_t pvAfter; // the proxy starts with pv 1
    };
    const Case cases[] = {
        {"confirmation", 200, QUORL_MSI_INITIATE_SERVICE_CFM, 12, true, 2, 300, 3},
        {"confirmation from another process", 200, QUORL_MSI_INITIATE_SERVICE_CFM, 12, false, 6,
         200, 1},
        {"confirmation not asked for", 100, QUORL_MSI_INITIATE_SERVICE_CFM, 12, true, 6, 100, 1},
        {"confirmation once available", 300, QUORL_MSI_INITIATE_SERVICE_CFM, 12, true, 6, 300, 1},
        {"confirmation too short", 200, QUORL_MSI_INITIATE_SERVICE_CFM, 8, true, 6, 200, 1},
        {"rejection", 200, QUORL_MSI_INITIATE_SERVICE_REJ, 16, true, 6, 100, 1},
        {"rejection from another process", 200, QUORL_MSI_INITIATE_SERVICE_REJ, 16, false, 6, 200,
         1},
        {"rejection once available", 300, QUORL_MSI_INITIATE_SERVICE_REJ, 16, true, 6, 300, 1},
        {"pool heap confirmation", 300, QUORL_MSI_POOL_HEAP_ALLOC_CFM, 4, true, 2, 300, 1},
        {"pool heap confirmation before available", 200, QUORL_MSI_POOL_HEAP_ALLOC_CFM, 4, true, 6,
         200, 1},
        {"pool heap rejection", 300, QUORL_MSI_POOL_HEAP_ALLOC_REJ, 8, true, 0x1234, 300, 1},
        {"pool heap rejection too short", 300, QUORL_MSI_POOL_HEAP_ALLOC_REJ, 6, true, 6, 300, 1},
        {"allocation answer", 300, QUORL_MSI_S_MEM_ALLOC_CFM, 32, true, 6, 300, 1},
        {"unknown signal", 200, 0x12345, 16, true, 6, 200, 1},
    };
    PROCESS server = startServer();
    for (const Case& c : cases) {
        uint32_t result = 0;
        QuorlMsiProxy after{};
        runTester([&] {
            QuorlMsiProxy* proxy = proxyIn(c.state, 1, server);
            PROCESS from = c.fromServer ? server : ose_current_process(__FILE__, __LINE__);
            SIGNAL* answer = deliveredFrom(from, c.sigNo, c.size, [&c](uint8_t* b) {
                if (c.size >= 12) std::memcpy(b + 8, "\x03\0\0\0", 4); // selected version 3
                if (c.size >= 8) std::memcpy(b + 6, "\x34\x12", 2);    // pool heap value
            });
            result = Quorl_Msi_internal(proxy, answer);
            ose_free_buf(&answer, __FILE__, __LINE__);
            after = *proxy;
        });
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(after.state, c.stateAfter) << c.name;
        EXPECT_EQ(after.pv, c.pvAfter) << c.name;
    }
    uint32_t nullResult = 0;
    runTester([&] { nullResult = Quorl_Msi_internal(proxyIn(200, 0, server), nullptr); });
    EXPECT_EQ(nullResult, QUORL_MSI_NOT_AVAILABLE);
}

// Every request with distinct arguments: a1 = 0x11, a2 = 0x22, ... and a 17-character name.
struct RequestCase {
    const char* name;
    SIGSELECT sigNo;
    size_t size;
    uint32_t refusedLow;
    uint32_t refusedHigh;
    std::function<uint32_t(QuorlMsiProxy*)> call;
    std::vector<std::pair<size_t, uint32_t>> words; // offset, value
    int nameOffset;                                 // -1: no name
};

const char* const LONG_NAME = "ABCDEFGHIJKLMNOPQ";
const uint32_t WRITE_VALUES[] = {7, 8, 9};

std::vector<RequestCase> requestCases() {
    return {
        {"QuorlMsi_sMemAlloc",
         QUORL_MSI_S_MEM_ALLOC,
         28,
         1,
         0,
         [](QuorlMsiProxy* p) { return QuorlMsi_sMemAlloc(p, 0x11, 0x22, LONG_NAME); },
         {{4, 0x11}, {8, 0x22}},
         12},
        {"QuorlMsi_PoolHeapAlloc",
         QUORL_MSI_POOL_HEAP_ALLOC,
         16,
         1,
         0,
         [](QuorlMsiProxy* p) { return QuorlMsi_PoolHeapAlloc(p, 0x11, 0x22, 0x33); },
         {{4, 0x22}, {8, 0x11}, {12, 0x33}},
         -1},
        {"QuorlMsi2_sMemAlloc",
         QUORL_MSI_S_MEM_DMA_ALLOC,
         36,
         1,
         1,
         [](QuorlMsiProxy* p) { return QuorlMsi2_sMemAlloc(p, 0x11, 0x22, 0x33, 0x44, LONG_NAME); },
         {{4, 0x11}, {8, 0x22}, {12, 0x33}, {16, 0x44}},
         20},
        {"QuorlMsi_getMemSize",
         QUORL_MSI_S_MEM_SIZE_REQ,
         8,
         1,
         1,
         [](QuorlMsiProxy* p) { return QuorlMsi_getMemSize(p, 0x11); },
         {{4, 0x11}},
         -1},
        {"QuorlMsi2_getMemSize",
         QUORL_MSI2_S_MEM_SIZE_REQ,
         8,
         1,
         4,
         [](QuorlMsiProxy* p) { return QuorlMsi2_getMemSize(p, 0x11); },
         {{4, 0x11}},
         -1},
        {"QuorlMsi3_sMemAlloc",
         QUORL_MSI_S_MEM_RESIDENT_ALLOC,
         40,
         1,
         2,
         [](QuorlMsiProxy* p) {
             return QuorlMsi3_sMemAlloc(p, 0x11, 0x22, 0x33, 0x44, 0x55, LONG_NAME);
         },
         {{4, 0x11}, {8, 0x22}, {12, 0x33}, {16, 0x44}, {20, 0x55}},
         24},
        {"QuorlMsi_sMemCalloc",
         QUORL_MSI_S_MEM_RESIDENT_CALLOC,
         40,
         1,
         2,
         [](QuorlMsiProxy* p) {
             return QuorlMsi_sMemCalloc(p, 0x11, 0x22, 0x33, 0x44, 0x55, LONG_NAME);
         },
         {{4, 0x11}, {8, 0x22}, {12, 0x33}, {16, 0x44}, {20, 0x55}},
         24},
        {"QuorlMsi_sMemWrite",
         QUORL_MSI_S_MEM_WRITE,
         48,
         1,
         2,
         [](QuorlMsiProxy* p) {
             return QuorlMsi_sMemWrite(p, 3, 0x22, WRITE_VALUES, 0x44, LONG_NAME);
         },
         {{4, 3}, {8, 0x44}, {12, 0x22}, {16, 7}, {20, 8}, {24, 9}, {28, 0}},
         32},
        {"QuorlMsi_sMemFree",
         QUORL_MSI_S_MEM_FREE,
         24,
         1,
         2,
         [](QuorlMsiProxy* p) { return QuorlMsi_sMemFree(p, 0x11, LONG_NAME); },
         {{4, 0x11}},
         8},
        {"QuorlMsi_heapUsage",
         QUORL_MSI_HEAP_USAGE_REQ,
         8,
         0,
         3,
         [](QuorlMsiProxy* p) { return QuorlMsi_heapUsage(p); },
         {},
         -1},
        {"QuorlMsi_sMasAlloc",
         QUORL_MSI_S_MAS_ALLOC,
         28,
         1,
         4,
         [](QuorlMsiProxy* p) { return QuorlMsi_sMasAlloc(p, 0x11, 0x22, LONG_NAME); },
         {{4, 0x11}, {8, 0x22}},
         12},
        {"QuorlMsi_sMasCalloc",
         QUORL_MSI_S_MAS_CALLOC,
         28,
         1,
         4,
         [](QuorlMsiProxy* p) { return QuorlMsi_sMasCalloc(p, 0x11, 0x22, LONG_NAME); },
         {{4, 0x11}, {8, 0x22}},
         12},
        {"QuorlMsi_shareRegion",
         QUORL_MSI_SHARE_REGION_REQ,
         28,
         1,
         5,
         [](QuorlMsiProxy* p) { return QuorlMsi_shareRegion(p, LONG_NAME, 0x22, 0x33); },
         {{4, 0x22}, {8, 0x33}},
         12},
    };
}

TEST_F(QuorlMsi, EachRequestPassesItsVersionGateAndGoesToTheServer) {
    PROCESS server = startServer();
    const std::vector<RequestCase> cases = requestCases();
    ASSERT_EQ(cases.size(), 13u);
    for (const RequestCase& c : cases)
        for (uint32_t pv = 0; pv <= 6; ++pv) {
            const bool refused = pv >= c.refusedLow && pv <= c.refusedHigh;
            received.clear();
            uint32_t result = 0;
            runTester([&] { result = c.call(proxyIn(QUORL_MSI_STATE_AVAILABLE, pv, server)); });
            EXPECT_EQ(result, refused ? QUORL_MSI_UNSUPPORTED : QUORL_MSI_OK)
                << c.name << " with version " << pv;
            ASSERT_EQ(received.size(), refused ? 0u : 1u) << c.name << " with version " << pv;
            if (refused) continue;
            EXPECT_EQ(received[0].sigNo, c.sigNo) << c.name;
            EXPECT_EQ(received[0].bytes.size(), c.size) << c.name;
        }
}

TEST_F(QuorlMsi, RequestsAreRefusedUnlessAvailable) {
    PROCESS server = startServer();
    for (const RequestCase& c : requestCases())
        for (uint32_t state : {QUORL_MSI_STATE_NOT_INITIATED, QUORL_MSI_STATE_INITIATING}) {
            uint32_t result = 0;
            runTester([&] { result = c.call(proxyIn(state, 3, server)); });
            EXPECT_EQ(result, QUORL_MSI_NOT_AVAILABLE) << c.name << " in state " << state;
        }
    uint32_t nullResult = 0;
    runTester([&] { nullResult = QuorlMsi3_sMemAlloc(nullptr, 1, 0, 0, 2, 1, "x"); });
    EXPECT_EQ(nullResult, QUORL_MSI_NOT_AVAILABLE);
    EXPECT_TRUE(received.empty());
}

TEST_F(QuorlMsi, EachRequestCarriesItsWordsAndAtMost15CharactersOfItsName) {
    PROCESS server = startServer();
    PROCESS tester = 0;
    for (const RequestCase& c : requestCases()) {
        received.clear();
        runTester([&] {
            tester = ose_current_process(__FILE__, __LINE__);
            c.call(proxyIn(QUORL_MSI_STATE_AVAILABLE, 6, server));
        });
        ASSERT_EQ(received.size(), 1u) << c.name;
        const std::vector<uint8_t>& bytes = received[0].bytes;
        for (const auto& [offset, value] : c.words)
            EXPECT_EQ(wordAt(bytes, offset), value) << c.name << ": word at " << offset;
        if (c.sigNo == QUORL_MSI_HEAP_USAGE_REQ) {
            EXPECT_EQ(wordAt(bytes, 4), tester) << c.name;
        }
        if (c.nameOffset < 0) continue;
        auto at = static_cast<size_t>(c.nameOffset);
        EXPECT_EQ(at + QUORL_MSI_NAME_SIZE, bytes.size()) << c.name;
        EXPECT_EQ(textAt(bytes, at), "ABCDEFGHIJKLMNO") << c.name;
        EXPECT_EQ(bytes[at + QUORL_MSI_NAME_SIZE - 1], 0) << c.name;
    }
}

TEST_F(QuorlMsi, MemoryWriteCountsAreTestedAfterTheVersion) {
    struct Case {
        const char* name;
        uint32_t state;
        uint32_t pv;
        uint32_t count;
        bool withValues;
        uint32_t result;
    };
    const Case cases[] = {
        {"five values", 300, 3, 5, true, QUORL_MSI_TOO_MANY},
        {"no value", 300, 3, 0, true, QUORL_MSI_NO_VALUES},
        {"no value array", 300, 3, 2, false, QUORL_MSI_NO_VALUES},
        {"four values", 300, 3, 4, true, QUORL_MSI_OK},
        {"five values, version 2", 300, 2, 5, true, QUORL_MSI_UNSUPPORTED},
        {"five values, version 0", 300, 0, 5, true, QUORL_MSI_TOO_MANY},
        {"five values, not available", 200, 3, 5, true, QUORL_MSI_NOT_AVAILABLE},
    };
    PROCESS server = startServer();
    const uint32_t values[5] = {1, 2, 3, 4, 5};
    for (const Case& c : cases) {
        received.clear();
        uint32_t result = 0;
        runTester([&] {
            result = QuorlMsi_sMemWrite(proxyIn(c.state, c.pv, server), c.count, 0,
                                        c.withValues ? values : nullptr, 0, "w");
        });
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(received.size(), c.result == QUORL_MSI_OK ? 1u : 0u) << c.name;
    }
}

TEST_F(QuorlMsi, SentSignalsAreTracedByNameUnderTheProxyObject) {
    PROCESS server = startServer();
    QuorlMsi_initTrace();
    for (uint32_t mask : {0u, 1u << TE_GROUP_SEND_SIG}) {
        te_service_set_mask("QUORL_MSI_IF", mask);
        te_service_clear_log();
        runTester([&] { QuorlMsi3_sMemAlloc(proxyIn(300, 3, server), 8, 0, 0, 2, 1, "x"); });
        bool traced = false;
        for (const std::string& line : te_service_log())
            if (line.find("QUORL_MSI_IF 18 signo:60800") != std::string::npos &&
                line.find("QUORL_MSI_S_MEM_RESIDENT_ALLOC") != std::string::npos)
                traced = true;
        EXPECT_EQ(traced, mask != 0) << "mask " << mask;
    }
}

} // namespace
