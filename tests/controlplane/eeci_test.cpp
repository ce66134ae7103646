// The EECI server and the client proxy on a booted board: version choice and the single-client
// rule, the server's refusals, the proxy's states and which answers it takes.
#include "controlplane/eeci_proxy.h"
#include "controlplane/eeci_server.h"
#include "tests/controlplane/ix_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

namespace {

class Eeci : public IxBoard {
  protected:
    void SetUp() override {
        IxBoard::SetUp();
        te_service_set_mask("ZORV_EECI_SERVER_IF", TE_SERVICE_ALL_GROUPS);
        te_service_set_mask("ZORV_EECI_PROXY_IF", TE_SERVICE_ALL_GROUPS);
        boot(0);
    }
    // Runs body in a process of the load module's block, as a client would.
    void inClient(std::function<void()> body) {
        static std::function<void()> job;
        job = std::move(body);
        ose::spawn("client", 22, block, [] {
            job();
            static const SIGSELECT none[] = {1, 0x7FFF};
            receive(none);
        });
        ose::settle();
    }
    bool phantomPublished() { return ose::find_process(ZORV_EECI_PHANTOM_NAME) != 0; }
};

TEST_F(Eeci, AnyWantedVersionOneIsConfirmedOtherwiseTheClientIsSuspended) {
    struct Case {
        uint32_t pv[3];
        bool confirmed;
    };
    const Case cases[] = {
        {{0, 0, 1}, true}, {{1, 2, 3}, true}, {{2, 1, 0}, true}, {{2, 3, 4}, false}};
    for (const Case& k : cases) {
        boot(0);
        unsigned c = connect(k.pv[0], k.pv[1], k.pv[2]);
        std::string what =
            std::to_string(k.pv[0]) + std::to_string(k.pv[1]) + std::to_string(k.pv[2]);
        EXPECT_EQ(logCount(c, k.confirmed ? "CFM selectedPV=1" : "SUS highestAvailablePV=1"), 1u)
            << what;
        EXPECT_EQ(client(c).state, k.confirmed ? ZORV_EECI_AVAILABLE : ZORV_EECI_SUSPENDED) << what;
        EXPECT_EQ(phantomPublished(), !k.confirmed) << what;
        EXPECT_EQ(IxEeci_server()->availabilityState,
                  k.confirmed ? ZORV_EECI_SERVER_AVAILABLE : ZORV_EECI_SERVER_PUBLISHED)
            << what;
    }
    // The suspended client's server is still published: a client asking for 1 is served.
    unsigned later = connect();
    EXPECT_EQ(client(later).state, ZORV_EECI_AVAILABLE);
}

TEST_F(Eeci, AfterAConfirmationASecondClientGetsNoAnswer) {
    unsigned first = connect();
    ASSERT_EQ(client(first).serverPid, acp34OlvanProc_pid);
    unsigned second = connect();
    EXPECT_EQ(client(second).state, ZORV_EECI_INITIATING); // its hunt stays pending
    std::string why;
    ASSERT_TRUE(eeci_client_send_to(second, acp34OlvanProc_pid, ZORV_EECI_INITIATE_SERVICE_REQ,
                                    {1, 1, 0, 0}, &why));
    EXPECT_TRUE(client(second).log.empty());
    EXPECT_TRUE(traced("Illegal request, state = ZORV_EECI_SERVER_AVAILABLE (4)"));
    // Its set request straight to the server is dropped, unconfirmed.
    ASSERT_TRUE(eeci_client_send_to(second, acp34OlvanProc_pid, ZORV_EECI_SETMACTABENTRY_REQ,
                                    {0, 0x22334455, 0x11, 0, 0}, &why));
    EXPECT_TRUE(listEntries().empty());
    EXPECT_TRUE(client(second).log.empty());
}

TEST_F(Eeci, TheServersRefusals) {
    static uint32_t results[4];
    static uint32_t state;
    inClient([] {
        results[0] = ZorvEeciServer_publish(IxEeci_server()); // published already
        ZorvEeciServerRecord* fresh = ZorvEeciServer_initialiseMemory();
        results[1] = Zorv_EeciSetMacTabEntryCfm(fresh); // no client accepted
        SIGNAL* other = alloc(4, ZORV_EECI_SETMACTABENTRY_REQ);
        results[2] = ZorvEeciServer_internal(fresh, other);
        free_buf(&other);
        results[3] = ZorvEeciServer_getAvailState(fresh, &state);
    });
    EXPECT_EQ(results[0], ZORV_EECI_SERVER_ERROR_SERVER_NOT_AVAILABLE);
    EXPECT_EQ(results[1], ZORV_EECI_SERVER_ERROR_SERVER_NOT_AVAILABLE);
    EXPECT_EQ(results[2], ZORV_EECI_SERVER_ERROR_UNKNOWN_SIGNAL);
    EXPECT_EQ(results[3], ZORV_EECI_SERVER_OK);
    EXPECT_EQ(state, ZORV_EECI_SERVER_UNAVAILABLE);
    size_t phantoms = 0;
    for (const ose::ProcessInfo& p : ose::processes())
        phantoms += p.name == ZORV_EECI_PHANTOM_NAME;
    EXPECT_EQ(phantoms, 1u);
    connect();
    inClient([] { results[0] = ZorvEeciServer_getAvailState(IxEeci_server(), &state); });
    EXPECT_EQ(state, ZORV_EECI_SERVER_AVAILABLE);
    EXPECT_TRUE(traced("ZORV EECI Server Availability State = ZORV_EECI_SERVER_AVAILABLE (4)"));
}

TEST_F(Eeci, TheProxysStatesGateItsOperations) {
    static uint32_t r[7];
    static ZorvEeciProxyRecord* proxy;
    inClient([] {
        proxy = ZorvEeci_initaliseMemory();
        r[0] = Zorv_EeciSetMacTabEntryReq(proxy, 0, 1, 2, 0, 0); // state 3
        r[1] = ZorvEeciProxy_initiateServiceReq(proxy, 2, 3, 4);
        r[2] = ZorvEeciProxy_initiateServiceReq(proxy, 1, 0, 0); // a second initiation
        r[3] = Zorv_EeciSetMacTabEntryReq(proxy, 0, 1, 2, 0, 0); // state 2
        static const SIGSELECT any[] = {0};
        for (int i = 0; i < 2; ++i) { // the hunt signal, then the suspension
            SIGNAL* s = receive(any);
            ZorvEeci_internal(proxy, s);
            free_buf(&s);
        }
        r[4] = Zorv_EeciRemMacTabEntryReq(proxy, 0, 1, 2, 0, 0); // state 4
        r[5] = ZorvEeciProxy_getAvailState(proxy, &r[6]);
    });
    EXPECT_EQ(r[0], ZORV_EECI_PROXY_WRONG_STATE);
    EXPECT_EQ(r[1], ZORV_EECI_PROXY_OK);
    EXPECT_EQ(r[2], ZORV_EECI_PROXY_NOT_UNAVAILABLE);
    EXPECT_EQ(r[3], ZORV_EECI_PROXY_WRONG_STATE);
    EXPECT_EQ(r[4], ZORV_EECI_PROXY_WRONG_STATE);
    EXPECT_EQ(r[5], ZORV_EECI_PROXY_OK);
    EXPECT_EQ(r[6], ZORV_EECI_SUSPENDED);
    EXPECT_TRUE(traced("availabilityState changing from ZORV_EECI_INITIATING to "
                       "ZORV_EECI_SUSPENDED "));
    EXPECT_TRUE(listEntries().empty());
}

TEST_F(Eeci, TheProxyTakesAnswersOnlyFromItsServerInTheStateThatWaitsForThem) {
    unsigned c = connect();
    ASSERT_EQ(client(c).state, ZORV_EECI_AVAILABLE);
    // A stranger's confirmations: a second initiation confirmation and a set confirmation.
    PROCESS to = client(c).pid;
    ose::spawn("stranger", 30, 0, [to] {
        SIGNAL* cfm = alloc(sizeof(ZorvEeciInitiateServiceCfm), ZORV_EECI_INITIATE_SERVICE_CFM);
        send(&cfm, to);
        SIGNAL* set = alloc(4, ZORV_EECI_SETMACTABENTRY_CFM);
        send(&set, to);
    });
    ose::settle();
    EXPECT_EQ(client(c).serverPid, acp34OlvanProc_pid);
    EXPECT_EQ(logCount(c, "SETMACTABENTRY_CFM from"), 1u);
    EXPECT_EQ(logCount(c, "dropped by the proxy"), 1u);
    // The server's own confirmation is the client's (result 1).
    ASSERT_TRUE(set(c, 0x11, 0x22334455));
    EXPECT_EQ(client(c).log.back(), "SETMACTABENTRY_CFM");
}

std::string paramText(PROCESS pid) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "pid=0x%x, clientID=1, dstMacAddrHigh=0x0011, dstMacAddrLow=0x22334455, "
                  "vid=0xa, type=0x800",
                  pid);
    return text;
}

TEST_F(Eeci, TheTracesKeepTheirOwnTexts) {
    unsigned c = connect();
    ASSERT_TRUE(set(c, 0x0011, 0x22334455, 0x800, 0xa, 1));
    PROCESS pid = client(c).pid;
    const std::string texts[] = {
        "ZorvEeciServer_Publish: Phantom process started, PID = 0x",
        "Signal ZORV_EECI_INITIATE_SERVICE_CFM selectedPV = 1",
        "Killing the phantom process, PID = 0x",
        "availabilityState changing from ZORV_EECI_INITIATING to ZORV_EECI_AVAILABLE ",
        "Zorv_EeciSetMacTabEntryReq:  proxy_p = 0x",
        "clientID = 0x1,  dstMacAddrLow = 0x22334455,  dstMacAddrHigh = 0x11,  vid = 0xa,  type = "
        "0x800",
        // The dispatcher's parameter trace: words 1, 3, 2, 4, 5.
        paramText(pid),
        "handleEeciSetMacTableEntryReq ncp_ptn_learn: noWildCardBits=0 noDataBits=76 "
        "pbuf[0]=1 pbuf[1]=12233445 pbuf[2]=5080000a",
        "handleEeciSetMacTableEntryReq(): Learned macAddr_hi=0x11 macAddr_lo=0x22334455, "
        "ethType=0x800, vlanId=10, action 0x80a",
        "EECI Server published",
    };
    for (const std::string& t : texts)
        EXPECT_TRUE(traced(t)) << t;
}

TEST_F(Eeci, KillingThePhantomEndsOnlyItAndAPublishedOneEndsWithTheLoadModule) {
    PROCESS phantom = ose::find_process(ZORV_EECI_PHANTOM_NAME);
    ASSERT_NE(phantom, 0u);
    connect();
    EXPECT_FALSE(ose::is_alive(phantom));
    EXPECT_EQ(ose::find_process(ZORV_EECI_PHANTOM_NAME), 0u);
    EXPECT_TRUE(ose::is_alive(acp34OlvanProc_pid));
    EXPECT_TRUE(ose::block_alive(block));
    boot(0);
    ASSERT_NE(ose::find_process(ZORV_EECI_PHANTOM_NAME), 0u);
    ose_kill_proc(block, __FILE__, __LINE__);
    ose::settle();
    EXPECT_EQ(ose::find_process(ZORV_EECI_PHANTOM_NAME), 0u);
}

} // namespace
