// The EECI server and the client proxy on a booted board: version choice and the single-client
// rule, the server's refusals, the proxy's states and which answers it takes.
#include "controlplane/eeci_proxy.h"
#include "controlplane/eeci_server.h"
#include "tests/controlplane/ix_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

namespace {

// The fixture boots the board with the traces of both EECI ends open. The server is then published
// and has no client, which is the state each test starts from.
class Eeci : public IxBoard {
  protected:
    void SetUp() override {
        IxBoard::SetUp();
        // The masks are opened before the boot because the server publishes itself during it, and
        // those trace lines are checked later.
        te_service_set_mask("ZORV_EECI_SERVER_IF", TE_SERVICE_ALL_GROUPS);
        te_service_set_mask("ZORV_EECI_PROXY_IF", TE_SERVICE_ALL_GROUPS);
        boot(0);
    }
    // Runs body in a process of the load module's block, as a client would.
    void inClient(std::function<void()> body) {
        // The body is kept in a static so that it outlives this call: the client process stays
        // alive after inClient has returned. Each call replaces the job, which works because the
        // former client has finished its own by then.
        static std::function<void()> job;
        job = std::move(body);
        ose::spawn("client", 22, block, [] {
            job();
            // The list selects one number that no test sends, so the client waits here for good.
            // That keeps its pid and what it allocated in existence after the job.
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
    // The position of version 1 among the three wishes does not matter, only its presence. The
    // refused case has to stay last, because the check after the loop needs a server that is still
    // published.
    const Case cases[] = {
        {{0, 0, 1}, true}, {{1, 2, 3}, true}, {{2, 1, 0}, true}, {{2, 3, 4}, false}};
    for (const Case& k : cases) {
        // Each case boots anew, since a confirmation closes the server to further clients.
        boot(0);
        unsigned c = connect(k.pv[0], k.pv[1], k.pv[2]);
        std::string what =
            std::to_string(k.pv[0]) + std::to_string(k.pv[1]) + std::to_string(k.pv[2]);
        EXPECT_EQ(logCount(c, k.confirmed ? "CFM selectedPV=1" : "SUS highestAvailablePV=1"), 1u)
            << what;
        EXPECT_EQ(client(c).state, k.confirmed ? ZORV_EECI_AVAILABLE : ZORV_EECI_SUSPENDED) << what;
        // The phantom is what clients hunt for: a confirmation removes it, a suspension leaves it
        // for the next client.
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
    // The client found the phantom but ends up with the main process as its server, because the
    // confirmation comes from there.
    ASSERT_EQ(client(first).serverPid, acp34OlvanProc_pid);
    unsigned second = connect();
    // The phantom is gone after the first confirmation, so nothing answers this hunt and no
    // request is sent. The request below therefore goes past the hunt, directly to the main
    // process.
    EXPECT_EQ(client(second).state, ZORV_EECI_INITIATING); // its hunt stays pending
    std::string why;
    ASSERT_TRUE(eeci_client_send_to(second, acp34OlvanProc_pid, ZORV_EECI_INITIATE_SERVICE_REQ,
                                    {1, 1, 0, 0}, &why));
    EXPECT_TRUE(client(second).log.empty());
    // The empty client log alone could mean a lost request; this trace shows that the server got
    // it and refused it for its state.
    EXPECT_TRUE(traced("Illegal request, state = ZORV_EECI_SERVER_AVAILABLE (4)"));
    // Its set request straight to the server is dropped, unconfirmed.
    ASSERT_TRUE(eeci_client_send_to(second, acp34OlvanProc_pid, ZORV_EECI_SETMACTABENTRY_REQ,
                                    {0, 0x22334455, 0x11, 0, 0}, &why));
    EXPECT_TRUE(listEntries().empty());
    EXPECT_TRUE(client(second).log.empty());
}

TEST_F(Eeci, TheServersRefusals) {
    // The job runs in another process and captures nothing, so results come back through statics.
    // Slot 3 also reports the two checks that follow it: 99 or 98 there names the one that failed.
    static uint32_t results[4];
    static uint32_t state;
    inClient([] {
        results[0] = ZorvEeciServer_publish(IxEeci_server()); // published already
        // A fresh record is unavailable and has no client, so the refusals below need no change to
        // the board's own server.
        ZorvEeciServerRecord* fresh = ZorvEeciServer_initialiseMemory();
        results[1] = Zorv_EeciSetMacTabEntryCfm(fresh); // no client accepted
        SIGNAL* other = alloc(4, ZORV_EECI_SETMACTABENTRY_REQ);
        // The server's own signal handler does not know the table requests and reports them as
        // unknown; the caller still frees the buffer.
        results[2] = ZorvEeciServer_internal(fresh, other);
        free_buf(&other);
        results[3] = ZorvEeciServer_getAvailState(fresh, &state);
        // A state outside 1 to 4 gives 2 and leaves the out argument alone.
        fresh->availabilityState = 9;
        // The 7 is compared afterwards to show that a failed query writes nothing. The proxy check
        // below uses the same variable and relies on it being 7 still.
        uint32_t untouched = 7;
        if (ZorvEeciServer_getAvailState(fresh, &untouched) != 2 || untouched != 7) results[3] = 99;
        ZorvEeciProxyRecord* proxy = ZorvEeci_initaliseMemory();
        proxy->availabilityState = 0;
        if (ZorvEeciProxy_getAvailState(proxy, &untouched) != 2 || untouched != 7) results[3] = 98;
    });
    EXPECT_EQ(results[0], ZORV_EECI_SERVER_ERROR_SERVER_NOT_AVAILABLE);
    EXPECT_EQ(results[1], ZORV_EECI_SERVER_ERROR_SERVER_NOT_AVAILABLE);
    EXPECT_EQ(results[2], ZORV_EECI_SERVER_ERROR_UNKNOWN_SIGNAL);
    EXPECT_EQ(results[3], ZORV_EECI_SERVER_OK);
    EXPECT_EQ(state, ZORV_EECI_SERVER_UNAVAILABLE);
    size_t phantoms = 0;
    // The processes are counted by name, because a lookup by name would not show that the second
    // publish had started another phantom.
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
        // The proxy has not started its hunt, so there is no server to send to and the call is
        // refused. The three refused table calls cover the unavailable, initiating and suspended
        // states in turn.
        r[0] = Zorv_EeciSetMacTabEntryReq(proxy, 0, 1, 2, 0, 0); // state 3
        // None of the versions 2, 3 and 4 is the server's 1, so this initiation is bound to end in
        // a suspension.
        r[1] = ZorvEeciProxy_initiateServiceReq(proxy, 2, 3, 4);
        r[2] = ZorvEeciProxy_initiateServiceReq(proxy, 1, 0, 0); // a second initiation
        r[3] = Zorv_EeciSetMacTabEntryReq(proxy, 0, 1, 2, 0, 0); // state 2
        static const SIGSELECT any[] = {0};
        // The order is fixed: only when the proxy has handled the hunt signal does it send its
        // request, and only that request brings the suspension. One round less would leave the
        // proxy initiating.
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
    // The refusals must also have had no effect: none of the three calls reached the list.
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
    // The stranger's confirmation must not bind the client to a new server, or its later requests
    // would go to the stranger.
    EXPECT_EQ(client(c).serverPid, acp34OlvanProc_pid);
    EXPECT_EQ(logCount(c, "SETMACTABENTRY_CFM from"), 1u);
    EXPECT_EQ(logCount(c, "dropped by the proxy"), 1u);
    // The server's own confirmation is the client's (result 1).
    ASSERT_TRUE(set(c, 0x11, 0x22334455));
    EXPECT_EQ(client(c).log.back(), "SETMACTABENTRY_CFM");
}

// While the server cannot answer, an initiation answer from a process outside the block the
// hunted phantom was in is dropped with the sender named; the server's own answer is taken.
TEST_F(Eeci, TheProxyTakesAnInitiationAnswerOnlyFromThePhantomsBlock) {
    ose_stop(acp34OlvanProc_pid, __FILE__, __LINE__);
    unsigned c = connect();
    ASSERT_EQ(client(c).state, ZORV_EECI_INITIATING);
    PROCESS to = client(c).pid;
    static PROCESS stranger;
    stranger = ose::spawn("stranger", 30, 0, [to] {
        SIGNAL* cfm = alloc(sizeof(ZorvEeciInitiateServiceCfm), ZORV_EECI_INITIATE_SERVICE_CFM);
        send(&cfm, to);
        SIGNAL* sus = alloc(sizeof(ZorvEeciInitiateServiceSus), ZORV_EECI_INITIATE_SERVICE_SUS);
        send(&sus, to);
        static const SIGSELECT none[] = {1, 0x7FFF};
        receive(none); // stays, so its pid is not reused
    });
    ose::settle();
    EXPECT_EQ(client(c).state, ZORV_EECI_INITIATING);
    EXPECT_EQ(client(c).serverPid, 0u);
    char text[96];
    std::snprintf(text, sizeof text, "from 0x%x dropped: not from the server's block", stranger);
    EXPECT_TRUE(traced(text)) << text;
    ose_start(acp34OlvanProc_pid, __FILE__, __LINE__);
    ose::settle();
    EXPECT_EQ(client(c).state, ZORV_EECI_AVAILABLE);
    EXPECT_EQ(client(c).serverPid, acp34OlvanProc_pid);
}

TEST_F(Eeci, TheClientsLogKeepsItsLastThousandEntriesAndCountsEveryOne) {
    unsigned c = connect(); // its first entry: the confirmation of the initiation
    ASSERT_EQ(logCount(c, "CFM selectedPV=1"), 1u);
    // Sets and removes of the same eight MACs, each confirmed: 1,010 entries after the first.
    for (uint32_t i = 0; i < 1010; ++i)
        ASSERT_TRUE(i % 2 == 0 ? set(c, 0x11, i % 8) : rem(c, 0x11, (i - 1) % 8)) << i;
    EeciClientInfo info = client(c);
    EXPECT_EQ(info.logged(), 1011u);
    ASSERT_EQ(info.log.size(), EECI_CLIENT_LOG_KEPT);
    EXPECT_EQ(logCount(c, "CFM selectedPV=1"), 0u); // the oldest entries went first
    EXPECT_EQ(info.log.front(), "SETMACTABENTRY_CFM");
    EXPECT_EQ(info.log.back(), "REMMACTABENTRY_CFM");
    EXPECT_EQ(logCount(c, "SETMACTABENTRY_CFM"), 500u);
    EXPECT_EQ(logCount(c, "REMMACTABENTRY_CFM"), 500u);
}

// A process that stays alive and puts a hunt signal into the client's queue before the phantom's
// own is refused with the sender named: the client never becomes available towards it and is
// taken up by the server.
TEST_F(Eeci, AHuntSignalFromAProcessOtherThanThePhantomIsRefused) {
    constexpr SIGSELECT CLIENT_FOUND = 0x7E77;
    static PROCESS forger;
    static bool requested;
    requested = false;
    // Of higher priority than the client, the forger runs as soon as the client exists, before
    // the client hunts the phantom, and answers an initiate request as a server would.
    forger = ose::spawn("forger", 10, 0, [] {
        SIGNAL* found = alloc(sizeof(SIGSELECT), CLIENT_FOUND);
        hunt("eeci_client_1", 0, nullptr, &found);
        static const SIGSELECT foundSig[] = {1, CLIENT_FOUND};
        found = receive(foundSig);
        PROCESS to = sender(&found);
        free_buf(&found);
        SIGNAL* up = alloc(sizeof(ZorvEeciServerUpInd), ZORV_EECI_SERVER_UP_IND);
        send(&up, to);
        static const SIGSELECT req[] = {1, ZORV_EECI_INITIATE_SERVICE_REQ};
        SIGNAL* r = receive(req);
        requested = true;
        free_buf(&r);
        SIGNAL* cfm = alloc(sizeof(ZorvEeciInitiateServiceCfm), ZORV_EECI_INITIATE_SERVICE_CFM);
        send(&cfm, to);
        static const SIGSELECT none[] = {1, 0x7FFF};
        receive(none); // stays
    });
    ose::settle();
    unsigned c = connect();
    ASSERT_TRUE(ose::is_alive(forger));
    EXPECT_FALSE(requested);
    EXPECT_EQ(client(c).state, ZORV_EECI_AVAILABLE);
    EXPECT_EQ(client(c).serverPid, acp34OlvanProc_pid);
    char text[128];
    std::snprintf(text, sizeof text,
                  "signal 0x190a82 from 0x%x dropped: not from the process named "
                  "Zorv_eeci_phantom_proc (0x",
                  forger);
    EXPECT_TRUE(traced(text)) << text;
    EXPECT_FALSE(traced("The sender has ended")); // the forger lives: no second hunt
    // The session is the server's: a set request is learned and confirmed.
    ASSERT_TRUE(set(c, 0x11, 0x22334455));
    EXPECT_EQ(listEntries().size(), 1u);
    EXPECT_EQ(client(c).log.back(), "SETMACTABENTRY_CFM");
}

// The phantom that answered the hunt ends with its load module before the client takes the hunt
// signal: refused, as it is no longer the process of the name, it has the proxy hunt again, and
// the phantom published after the restart takes the client up.
TEST_F(Eeci, AHuntSignalFromAnEndedPhantomHasTheProxyHuntAgain) {
    constexpr SIGSELECT GO = 0x7E78;
    static ZorvEeciProxyRecord* proxy;
    PROCESS answered = ose::find_process(ZORV_EECI_PHANTOM_NAME);
    ASSERT_NE(answered, 0u);
    // In a block of its own, the client outlives the load module's restart.
    PROCESS pid = ose::spawn("client", 22, 0, [] {
        proxy = ZorvEeci_initaliseMemory();
        ZorvEeciProxy_initiateServiceReq(proxy, 1, 0, 0);
        static const SIGSELECT go[] = {1, GO};
        SIGNAL* s = receive(go);
        free_buf(&s);
        static const SIGSELECT any[] = {0};
        for (;;) {
            s = receive(any);
            ZorvEeci_internal(proxy, s);
            free_buf(&s);
        }
    });
    ose::settle();
    ASSERT_EQ(proxy->availabilityState, ZORV_EECI_INITIATING);
    boot(0);
    ASSERT_FALSE(ose::is_alive(answered));
    ASSERT_NE(ose::find_process(ZORV_EECI_PHANTOM_NAME), 0u);
    ose::spawn("go", 30, 0, [pid] {
        SIGNAL* s = alloc(sizeof(SIGSELECT), GO);
        send(&s, pid);
    });
    ose::settle();
    EXPECT_EQ(proxy->availabilityState, ZORV_EECI_AVAILABLE);
    EXPECT_EQ(proxy->serverPid, acp34OlvanProc_pid);
    EXPECT_EQ(IxEeci_server()->availabilityState, ZORV_EECI_SERVER_AVAILABLE);
    char text[128];
    std::snprintf(text, sizeof text,
                  "signal 0x190a82 from 0x%x dropped: not from the process named", answered);
    EXPECT_TRUE(traced(text)) << text;
    EXPECT_TRUE(traced("The sender has ended: hunting for Zorv_eeci_phantom_proc again."));
}

std::string paramText(PROCESS pid) {
    char text[160];
    // The line has at most 96 characters even with a pid of eight digits, so the buffer cannot cut
    // it. The high address word is padded to four digits here, unlike the 0x11 in the proxy's
    // trace.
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
    // The learn key packs 48 address bits, 16 type bits and 12 VLAN bits, 76 in all. Address 0011
    // 22334455, type 0800 and VLAN 00a in a row are 1 12233445 5080000a, the three words of pbuf.
    // Texts that end in 0x stop there because the pid or pointer behind them varies.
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
    // The pid is kept because the name can no longer be looked up once the phantom is dead.
    PROCESS phantom = ose::find_process(ZORV_EECI_PHANTOM_NAME);
    ASSERT_NE(phantom, 0u);
    connect();
    EXPECT_FALSE(ose::is_alive(phantom));
    EXPECT_EQ(ose::find_process(ZORV_EECI_PHANTOM_NAME), 0u);
    // The kill has to hit the phantom alone. The main process and its block must survive it.
    EXPECT_TRUE(ose::is_alive(acp34OlvanProc_pid));
    EXPECT_TRUE(ose::block_alive(block));
    boot(0);
    // Without this the last check would hold even if no phantom had been published again.
    ASSERT_NE(ose::find_process(ZORV_EECI_PHANTOM_NAME), 0u);
    // Given a block id, the call ends all the processes of the block, and the phantom goes with
    // them.
    ose_kill_proc(block, __FILE__, __LINE__);
    ose::settle();
    EXPECT_EQ(ose::find_process(ZORV_EECI_PHANTOM_NAME), 0u);
}

} // namespace

namespace {

// The proxy's state table, one answer at a time: each case puts a record in a state, hands it
// one signal from a chosen sender and checks the result, the new state and the pids it keeps.
// The hunt pid and the server pid are processes of the test; a stranger is any other.
TEST_F(Eeci, TheProxysStateTable) {
    enum From { HUNTED, SERVER, STRANGER };
    struct Case {
        const char* name;
        uint32_t state;
        bool hunted; // the hunt was answered (hunt pid set)
        SIGSELECT signo;
        OSBUFSIZE size;
        From from;
        uint32_t result;
        uint32_t newState;
    };
    constexpr uint32_t A = ZORV_EECI_AVAILABLE, I = ZORV_EECI_INITIATING, U = ZORV_EECI_UNAVAILABLE,
                       S = ZORV_EECI_SUSPENDED;
    const Case cases[] = {
        {"hunt answered", I, false, ZORV_EECI_SERVER_UP_IND, 8, HUNTED, 0, I},
        {"hunt signal twice", I, true, ZORV_EECI_SERVER_UP_IND, 8, HUNTED, 0, I},
        {"hunt signal unasked", U, false, ZORV_EECI_SERVER_UP_IND, 8, HUNTED, 0, U},
        {"hunt signal of a stranger", I, false, ZORV_EECI_SERVER_UP_IND, 8, STRANGER, 0, I},
        {"confirmation", I, true, ZORV_EECI_INITIATE_SERVICE_CFM, 12, SERVER, 0, A},
        {"confirmation before the hunt", I, false, ZORV_EECI_INITIATE_SERVICE_CFM, 12, SERVER, 0,
         I},
        {"confirmation too short", I, true, ZORV_EECI_INITIATE_SERVICE_CFM, 8, SERVER, 0, I},
        {"confirmation from another block", I, true, ZORV_EECI_INITIATE_SERVICE_CFM, 12, STRANGER,
         0, I},
        {"suspension from another block", I, true, ZORV_EECI_INITIATE_SERVICE_SUS, 12, STRANGER, 0,
         I},
        {"confirmation when available", A, false, ZORV_EECI_INITIATE_SERVICE_CFM, 12, STRANGER, 0,
         A},
        {"confirmation unasked", U, false, ZORV_EECI_INITIATE_SERVICE_CFM, 12, SERVER, 0, U},
        {"suspension", I, true, ZORV_EECI_INITIATE_SERVICE_SUS, 12, SERVER, 0, S},
        {"suspension too short", I, true, ZORV_EECI_INITIATE_SERVICE_SUS, 4, SERVER, 0, I},
        {"suspension when available", A, false, ZORV_EECI_INITIATE_SERVICE_SUS, 12, SERVER, 0, A},
        {"confirmation when suspended", S, false, ZORV_EECI_INITIATE_SERVICE_CFM, 12, SERVER, 0, S},
        {"set confirmation", A, false, ZORV_EECI_SETMACTABENTRY_CFM, 4, SERVER, 1, A},
        {"remove confirmation", A, false, ZORV_EECI_REMMACTABENTRY_CFM, 4, SERVER, 1, A},
        {"set confirmation of a stranger", A, false, ZORV_EECI_SETMACTABENTRY_CFM, 4, STRANGER, 0,
         A},
        {"set confirmation when initiating", I, true, ZORV_EECI_SETMACTABENTRY_CFM, 4, SERVER, 0,
         I},
        {"another signal", A, false, 0x190a75, 4, SERVER, 1, A},
    };
    struct Outcome {
        uint32_t result, state, huntPid, serverPid;
    };
    static const Case* now;
    static Outcome got;
    static PROCESS pids[3];
    for (const Case& k : cases) {
        now = &k;
        inClient([] {
            PROCESS self = current_process();
            // The hunt signal is the phantom's; any other hunted pid is the client itself.
            pids[HUNTED] = now->signo == ZORV_EECI_SERVER_UP_IND
                               ? ose::find_process(ZORV_EECI_PHANTOM_NAME)
                               : self;
            pids[SERVER] = acp34OlvanProc_pid;
            pids[STRANGER] = self + 0x100;
            ZorvEeciProxyRecord* proxy = ZorvEeci_initaliseMemory();
            proxy->availabilityState = now->state;
            proxy->huntPid = now->hunted ? pids[HUNTED] : 0;
            proxy->huntBid = now->hunted ? get_bid(pids[HUNTED]) : 0; // the load module's
            proxy->serverPid = now->state == ZORV_EECI_AVAILABLE ? pids[SERVER] : 0;
            proxy->pvFirstWanted = 2; // a version the server lacks: it stays published
            SIGNAL* sig = alloc(now->size, now->signo);
            send_w_s(&sig, pids[now->from], self);
            SIGSELECT one[] = {1, now->signo};
            sig = receive(one);
            got.result = ZorvEeci_internal(proxy, sig);
            free_buf(&sig);
            got.state = proxy->availabilityState;
            got.huntPid = proxy->huntPid;
            got.serverPid = proxy->serverPid;
        });
        EXPECT_EQ(got.result, k.result) << k.name;
        EXPECT_EQ(got.state, k.newState) << k.name;
        if (k.state == I && k.newState == A) {
            EXPECT_EQ(got.huntPid, 0u) << k.name;
            EXPECT_EQ(got.serverPid, pids[SERVER]) << k.name;
        }
        if (k.newState == S) {
            EXPECT_EQ(got.serverPid, 0u) << k.name;
        }
        if (k.signo == ZORV_EECI_SERVER_UP_IND && k.state == I) {
            EXPECT_EQ(got.huntPid, k.from == HUNTED ? pids[HUNTED] : 0u) << k.name;
        }
    }
    // The answered hunt sent the initiate request to the phantom, for a version the server
    // lacks: the server suspended that client and is still waiting for its first one.
    EXPECT_TRUE(traced("Protocol version not available. Highest Protocol Version = 1"));
    EXPECT_EQ(IxEeci_server()->availabilityState, ZORV_EECI_SERVER_PUBLISHED);
}

} // namespace
