// IEXS IXI client proxy against the node's IEXS server, from a test client process that uses the
// proxy as the IXI client does: the hunt and the request sent only on the server-up indication,
// the state machine with confirmations, rejections, server down and termination, the result
// codes of calls in the wrong state, the size rules of a service primitive, the signals the
// proxy refuses (a foreign sender, a server-up while not hunting, a short signal), the hunt
// again after a server-up of a server that ended before it was taken, and its traces on its own
// object.
#include "controlplane/iexs_ixi_primitives.h"
#include "controlplane/iexs_ixi_proxy.h"
#include "frame/te_handlers.h"
#include "platform/node/iexs_server.h"
#include "platform/node/te_service.h"
#include "platform/ose/ose_sim.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// The search goes line by line, so a text that the log splits over two lines is not found. A test
// may give only the stable part of a line, as those that stop at "from 0x" before a pid do.
bool ramlogHas(const std::string& part) {
    for (const std::string& line : ose::ramlog())
        if (line.find(part) != std::string::npos) return true;
    return false;
}

// Works as ramlogHas() does, but on the log of the trace service, which SetUp() clears; a match
// there comes from the running test.
bool traceHas(const std::string& part) {
    for (const std::string& line : te_service_log())
        if (line.find(part) != std::string::npos) return true;
    return false;
}

// The records the server received, in order.
std::vector<IexsServerRecord> received() {
    std::vector<IexsServerRecord> got;
    // Records marked sent went from the server to the client. Leaving them out lets the tests
    // count exactly what the proxy put on the wire.
    for (const IexsServerRecord& record : iexs_server_records())
        if (!record.sent) got.push_back(record);
    return got;
}

// Copies a record into a zeroed Sig and takes the smaller of the two sizes. A short record
// therefore reads as zeros in its last fields instead of running past its bytes, and a longer one
// is cut. The length itself is not checked here, so a test that cares compares bytes.size() as
// well.
template <typename Sig> Sig overlay(const IexsServerRecord& record) {
    Sig sig{};
    std::memcpy(&sig, record.bytes.data(), std::min(record.bytes.size(), sizeof sig));
    return sig;
}

// Gives each test a running IEXS server and a cleared trace log, and the helpers to act as the
// client. The proxy calls depend on the current process, for its signal queue and as the receiver
// of the server's signals, so await(), feed(), available() and sendAs() belong inside a body given
// to runTester(). Checks on the server's records and on the logs can follow after it.
class IexsIxiProxyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        te_service_install();
        // Cleared before Te_init(), so the log holds nothing of an earlier test when the test's
        // own traces are looked up.
        te_service_clear_log();
        Te_init();
        iexs_server_install();
    }
    void TearDown() override {
        // The simulated processes end first, then the server's bookkeeping is reset, so no process
        // is still running on it.
        ose::shutdown();
        iexs_server_reset();
        // Takes back the mask that ItTracesOnItsOwnObject sets;
        // WithoutItsObjectTheProxyTracesNothing expects no state traces.
        te_service_set_mask(IEXS_IXI_TRACE_NAME, 0);
    }

    // Runs body in the client process "tester" until it has ended.
    static void runTester(std::function<void()> body) {
        // The process holds a reference to this local, which is valid because ose::run() is called
        // before the function returns. An ASSERT that fails inside body leaves only the body: done
        // still becomes true and the test goes on after runTester().
        bool done = false;
        ose::spawn("tester", 20, ose::create_block("lm"), [body, &done] {
            body();
            done = true;
        });
        // Runs until the predicate turns false or 60 s have passed on the simulator's clock, so a
        // body that waits forever fails the assertion below instead of hanging the test.
        ose::run(ose::now_us() + 60'000'000, [&done] { return !done; });
        ASSERT_TRUE(done);
    }

    // The next signal for the tester within 100 ms, or NULL.
    static SIGNAL* await() {
        // The first element of a selection is the count of signal numbers that follow; 0 means
        // that any signal is taken. An unexpected signal is thus seen by the test and not left in
        // the queue.
        static const SIGSELECT sel[] = {0};
        return ose_receive_w_tmo(100, sel, __FILE__, __LINE__);
    }

    // Hands the next signal to the proxy: its number, or 0 when none came; *result the proxy's.
    static SIGSELECT feed(IexsIxiProxy* proxy, uint32_t* result = nullptr) {
        // One step of the client's receive loop. A return of 0 leaves *result as the caller set
        // it, so callers check the returned number along with the result.
        SIGNAL* sig = await();
        if (sig == nullptr) return 0;
        // Read before the proxy sees the signal, so the returned number is the one that was
        // received.
        SIGSELECT sigNo = sig->sig_no;
        uint32_t r = IexsIxi_internal(proxy, sig);
        if (result != nullptr) *result = r;
        // The proxy only looks at the signal: the buffer stays with the caller for accepted and
        // refused signals alike, and is freed here.
        ose_free_buf(&sig, __FILE__, __LINE__);
        return sigNo;
    }

    // A fresh proxy with a confirmed session of service.
    static IexsIxiProxy* available(uint32_t service = IEXS_IXI_PORT_MAP) {
        // Walks the whole setup: the call starts the hunt, the first feed() takes the server-up
        // and makes the proxy send its request, the second takes the confirmation. The checks are
        // EXPECTs because a gtest ASSERT cannot be used in a function that returns a value.
        IexsIxiProxy* proxy = IexsIxi_initiateMemory();
        EXPECT_EQ(IexsIxi_initiateService(proxy, 3, 3, 3, service, 1), IEXS_IXI_OK);
        EXPECT_EQ(feed(proxy), IEXS_IXI_SERVER_UP_IND);
        EXPECT_EQ(feed(proxy), IEXS_IXI_INITIATE_SERVICE_CFM);
        EXPECT_EQ(proxy->state, IEXS_IXI_PROXY_AVAILABLE);
        return proxy;
    }

    // A signal of size bytes (zeroed after its number) to the tester in the name of from.
    static void sendAs(PROCESS from, SIGSELECT sigNo, OSBUFSIZE size) {
        SIGNAL* sig = ose_alloc(size, sigNo, __FILE__, __LINE__);
        // Skips the 4 bytes of the signal number. The size must be at least 4: with exactly 4
        // nothing is zeroed, while a smaller one would wrap round to a huge length.
        std::memset(reinterpret_cast<char*>(sig) + 4, 0, size - 4);
        // The send names from as the sender, which is how a test forges a signal of another
        // process or adds one in the server's name.
        ose_send_w_s(&sig, from, ose_current_process(__FILE__, __LINE__), __FILE__, __LINE__);
    }

    // A primitive buffer of size bytes whose sizeStruct says sizeStruct.
    static SIGNAL* primitive(OSBUFSIZE size, uint32_t sizeStruct) {
        SIGNAL* msg = ose_alloc(size, 0, __FILE__, __LINE__);
        // Clears the signal number too, so a test can tell from sig_no whether the proxy has
        // stamped the buffer.
        std::memset(msg, 0, size);
        // A buffer too small for the header, as the one of 20 bytes, stays all zero, since writing
        // the fields would run past its end.
        if (size >= IEXS_IXI_HEADER_SIZE) {
            auto* header = reinterpret_cast<IexsIxiHeader*>(msg);
            header->servPrim = IEXS_IXI_PORT_MAP_CFM;
            header->sizeStruct = sizeStruct;
            // The first reference the server hands out is 101, so this names the session that
            // available() sets up in a fresh server. The values come back in the header trace that
            // ItTracesOnItsOwnObject expects; callRef is left at 0 there.
            header->servRef = 101;
            header->objRef = 5;
            header->clientRef = 1;
        }
        return msg;
    }
};

TEST_F(IexsIxiProxyTest, ANewMemoryIsUnavailableWithRevisionOne) {
    IexsIxiProxy* proxy = nullptr;
    // The pointer is handed out of the process and its fields are read after the tester has ended.
    runTester([&] { proxy = IexsIxi_initiateMemory(); });
    ASSERT_NE(proxy, nullptr);
    EXPECT_EQ(proxy->state, IEXS_IXI_PROXY_UNAVAILABLE);
    EXPECT_EQ(proxy->signalRevision, 1u);
    EXPECT_EQ(proxy->serverPid, 0u);
    EXPECT_EQ(proxy->attachRef, 0u);
    EXPECT_EQ(proxy->clientRef, 0u);
}

// Follows one setup through SERVHUNT, SERVSETUP and AVAILABLE and tries a second request in each
// of the first two states. Those calls return a code of their own and their arguments are dropped:
// the one request the server gets carries those of the first call.
TEST_F(IexsIxiProxyTest, TheRequestGoesOutOnlyWhenTheServerUpIndicationIsTaken) {
    runTester([] {
        IexsIxiProxy* proxy = IexsIxi_initiateMemory();
        EXPECT_EQ(IexsIxi_initiateService(proxy, 3, 2, 1, IEXS_IXI_PORT_MAP, 1), IEXS_IXI_OK);
        EXPECT_EQ(proxy->state, IEXS_IXI_PROXY_SERVHUNT);
        EXPECT_EQ(IexsIxi_initiateService(proxy, 1, 1, 1, IEXS_IXI_MAC, 1), IEXS_IXI_HUNTING);
        // Gives the server 50 ms to answer the hunt. The server-up waits in the tester's queue,
        // and as long as nobody hands it to the proxy no request leaves.
        ose_delay(50, __FILE__, __LINE__);
        EXPECT_TRUE(received().empty());
        EXPECT_EQ(feed(proxy), IEXS_IXI_SERVER_UP_IND);
        EXPECT_EQ(proxy->state, IEXS_IXI_PROXY_SERVSETUP);
        EXPECT_EQ(proxy->serverPid, iexs_server_pid());
        EXPECT_NE(proxy->attachRef, 0u);
        EXPECT_EQ(IexsIxi_initiateService(proxy, 1, 1, 1, IEXS_IXI_MAC, 1), IEXS_IXI_SETUP_PENDING);
        EXPECT_EQ(feed(proxy), IEXS_IXI_INITIATE_SERVICE_CFM);
        EXPECT_EQ(proxy->state, IEXS_IXI_PROXY_AVAILABLE);
    });
    std::vector<IexsServerRecord> got = received();
    ASSERT_EQ(got.size(), 1u);
    auto req = overlay<IexsIxiInitiateServiceReq>(got[0]);
    // The three wanted versions differ (3, 2, 1), so two fields in the wrong order would show up
    // below.
    EXPECT_EQ(got[0].bytes.size(), 28u);
    EXPECT_EQ(req.signalRevision, 1u);
    EXPECT_EQ(req.pvFirstWanted, 3u);
    EXPECT_EQ(req.pvSecondWanted, 2u);
    EXPECT_EQ(req.pvThirdWanted, 1u);
    EXPECT_EQ(req.service, IEXS_IXI_PORT_MAP);
    EXPECT_EQ(req.clientRef, 1u);
}

TEST_F(IexsIxiProxyTest, AServerThatComesUpLaterIsFoundByThePendingHunt) {
    iexs_server_restart(); // a server of its own, ended below
    PROCESS first = iexs_server_pid();
    ose_kill_proc(first, __FILE__, __LINE__);
    ose::settle();
    runTester([] {
        IexsIxiProxy* proxy = IexsIxi_initiateMemory();
        EXPECT_EQ(IexsIxi_initiateService(proxy, 1, 1, 1, IEXS_IXI_MAC, 1), IEXS_IXI_OK);
        // With no server running the hunt stays open without a signal for 100 ms. The server
        // installed next is found by that same hunt, as no second call is made.
        EXPECT_EQ(await(), nullptr);
        iexs_server_install();
        EXPECT_EQ(feed(proxy), IEXS_IXI_SERVER_UP_IND);
        EXPECT_EQ(proxy->serverPid, iexs_server_pid());
        EXPECT_EQ(feed(proxy), IEXS_IXI_INITIATE_SERVICE_CFM);
    });
    EXPECT_NE(iexs_server_pid(), first);
    // One request in all: the hunt that waited did not lead to a repeated one.
    ASSERT_EQ(received().size(), 1u);
}

// Runs the four requests twice with a server restart between them. The first request of a run has
// to hunt; the other three find the proxy available and go out at once.
TEST_F(IexsIxiProxyTest, TheClientsChainGetsNewReferencesAfterAServerRestart) {
    struct Step {
        uint32_t service;
        uint32_t pv;
    };
    // The IXI client's chain: port map, MAC, PM data, port state.
    const Step chain[] = {
        {IEXS_IXI_PORT_MAP, 3}, {IEXS_IXI_MAC, 1}, {IEXS_IXI_PM_DATA, 1}, {IEXS_IXI_PORT_STATE, 2}};
    std::vector<uint32_t> refs;
    runTester([&] {
        IexsIxiProxy* proxy = IexsIxi_initiateMemory();
        for (int run = 0; run < 2; ++run) {
            for (const Step& step : chain) {
                EXPECT_EQ(
                    IexsIxi_initiateService(proxy, step.pv, step.pv, step.pv, step.service, 1),
                    IEXS_IXI_OK);
                // True for the first step of each run only. For the later steps the next signal is
                // already the confirmation, so waiting for a server-up there would swallow it.
                if (proxy->state == IEXS_IXI_PROXY_SERVHUNT) {
                    EXPECT_EQ(feed(proxy), IEXS_IXI_SERVER_UP_IND);
                }
                // Taken with await() instead of feed(), because servRef must be read from the
                // confirmation before its buffer is freed.
                SIGNAL* cfm = await();
                ASSERT_NE(cfm, nullptr);
                ASSERT_EQ(IexsIxi_internal(proxy, cfm), IEXS_IXI_OK);
                refs.push_back(reinterpret_cast<IexsIxiInitiateServiceCfm*>(cfm)->servRef);
                ose_free_buf(&cfm, __FILE__, __LINE__);
            }
            if (run == 0) {
                iexs_server_restart();
                // The indication has to reach the proxy before the second run starts. It sets the
                // proxy back to unavailable, and only then does the next request hunt for the new
                // server instead of going to the old pid.
                EXPECT_EQ(feed(proxy), IEXS_IXI_SERVER_DOWN_IND);
            }
        }
        // A primitive from the server comes from the pid the proxy supervises.
        std::string why;
        ASSERT_TRUE(iexs_server_send_primitive(IEXS_IXI_PORT_MAP_REQ, {}, &why));
        SIGNAL* req = await();
        ASSERT_NE(req, nullptr);
        EXPECT_EQ(req->sig_no, IEXS_IXI_CLIENT_SIG);
        EXPECT_EQ(ose_sender(&req, __FILE__, __LINE__), proxy->serverPid);
        // The refs of the second run start at index 4, so refs[4] is the port map session of the
        // restarted server, 105, and not the 101 of the first run.
        EXPECT_EQ(reinterpret_cast<IexsIxiHeader*>(req)->servRef, refs[4]);
        ose_free_buf(&req, __FILE__, __LINE__);
    });
    // The numbering goes on over the restart: 101 to 104 in the first run, 105 to 108 in the
    // second. A reference of the old server can therefore not be mistaken for one of the new.
    EXPECT_EQ(refs, (std::vector<uint32_t>{101, 102, 103, 104, 105, 106, 107, 108}));
    std::vector<IexsServerRecord> got = received();
    ASSERT_EQ(got.size(), 8u);
    for (size_t i = 0; i < got.size(); ++i) {
        auto req = overlay<IexsIxiInitiateServiceReq>(got[i]);
        // Eight requests map onto four steps twice: request 5, for example, is chain[1], the MAC
        // service with version 1.
        EXPECT_EQ(req.service, chain[i % 4].service) << i;
        EXPECT_EQ(req.pvFirstWanted, chain[i % 4].pv) << i;
    }
}

TEST_F(IexsIxiProxyTest, ARejectionLeavesItAvailableAndTheNextRequestGoesOutAtOnce) {
    // Set before the tester starts, so the first MAC request is already answered with a rejection.
    iexs_server_reject(IEXS_IXI_MAC, 9);
    runTester([] {
        IexsIxiProxy* proxy = IexsIxi_initiateMemory();
        EXPECT_EQ(IexsIxi_initiateService(proxy, 1, 1, 1, IEXS_IXI_MAC, 1), IEXS_IXI_OK);
        EXPECT_EQ(feed(proxy), IEXS_IXI_SERVER_UP_IND);
        EXPECT_EQ(feed(proxy), IEXS_IXI_INITIATE_SERVICE_REJ);
        // Available here means that the server is known and attached, not that a session exists.
        // This is why the next request needs no hunt and the state goes straight to SERVSETUP.
        EXPECT_EQ(proxy->state, IEXS_IXI_PROXY_AVAILABLE);
        EXPECT_NE(proxy->serverPid, 0u);
        EXPECT_EQ(IexsIxi_initiateService(proxy, 2, 2, 2, IEXS_IXI_PORT_STATE, 1), IEXS_IXI_OK);
        EXPECT_EQ(proxy->state, IEXS_IXI_PROXY_SERVSETUP);
        // The stored arguments stay those of the hunt.
        EXPECT_EQ(proxy->service, IEXS_IXI_MAC);
        EXPECT_EQ(feed(proxy), IEXS_IXI_INITIATE_SERVICE_CFM);
    });
    std::vector<IexsServerRecord> got = received();
    ASSERT_EQ(got.size(), 2u);
    // The request on the wire carries the arguments of the second call, although the proxy's
    // stored service is still MAC: a request sent at once does not go through the stored copy.
    EXPECT_EQ(overlay<IexsIxiInitiateServiceReq>(got[1]).service, IEXS_IXI_PORT_STATE);
    EXPECT_EQ(overlay<IexsIxiInitiateServiceReq>(got[1]).pvFirstWanted, 2u);
}

// The size sent is sizeStruct, not the size of the buffer, and it must lie between the 28 bytes of
// the header and the size of the message. With a message of 60, a sizeStruct of 40 sends 40 bytes,
// while 27 is refused; a message of 36 that claims 348 is refused as well.
TEST_F(IexsIxiProxyTest, AServicePrimitiveMustFitItsMessage) {
    struct Case {
        const char* name;
        OSBUFSIZE size;
        uint32_t sizeStruct;
        uint32_t result;
        OSBUFSIZE sent; // bytes the server got, 0 for nothing
    };
    const Case cases[] = {
        {"a header without payload", 28, 28, IEXS_IXI_OK, 28},
        {"a whole port map", 60, 60, IEXS_IXI_OK, 60},
        {"a sizeStruct below the message", 60, 40, IEXS_IXI_OK, 40},
        {"a sizeStruct of 27", 60, 27, IEXS_IXI_BAD_SIZE, 0},
        {"a sizeStruct of 0", 60, 0, IEXS_IXI_BAD_SIZE, 0},
        {"a sizeStruct beyond the message", 36, 348, IEXS_IXI_BAD_SIZE, 0},
        {"a huge sizeStruct", 36, 0xFFFFFFFF, IEXS_IXI_BAD_SIZE, 0},
        {"a message shorter than the header", 20, 0, IEXS_IXI_BAD_SIZE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The server's records pile up over the cases, so each case counts from here: one session
        // request from available(), plus one primitive if it was accepted.
        size_t before = received().size();
        uint32_t result = 99;
        runTester([&] {
            IexsIxiProxy* proxy = available();
            SIGNAL* msg = primitive(c.size, c.sizeStruct);
            result = IexsIxi_ixiService(proxy, msg);
            // The buffer stays with the caller in both outcomes, which is why it can be read and
            // freed after the call. Its signal number is set only when the primitive is accepted;
            // a refused one keeps the 0 from primitive().
            EXPECT_EQ(msg->sig_no, c.result == IEXS_IXI_OK ? IEXS_IXI_SERVER_SIG : 0u);
            ose_free_buf(&msg, __FILE__, __LINE__);
            // Leaves the server time to take the primitive before the tester ends and the records
            // are counted.
            ose_delay(10, __FILE__, __LINE__);
        });
        EXPECT_EQ(result, c.result);
        std::vector<IexsServerRecord> got = received();
        ASSERT_EQ(got.size(), before + 1 + (c.sent != 0 ? 1 : 0));
        if (c.sent != 0) {
            EXPECT_EQ(got.back().sigNo, IEXS_IXI_SERVER_SIG);
            EXPECT_EQ(got.back().bytes.size(), c.sent);
            EXPECT_EQ(overlay<IexsIxiHeader>(got.back()).servPrim, IEXS_IXI_PORT_MAP_CFM);
        }
    }
    EXPECT_TRUE(ramlogHas("IexsIxi_ixiService(): IXI proxy input error, sizeStruct 348 does not "
                          "fit the message of 36 bytes in IexsIxi_ixiService()!"));
}

// After the server-down the proxy holds neither pid nor attach, so a primitive has nowhere to go
// and a new request starts from the hunt, this time with its own arguments stored.
TEST_F(IexsIxiProxyTest, AfterServerDownNothingIsSentAndTheNextRequestHuntsWithItsArguments) {
    runTester([] {
        IexsIxiProxy* proxy = available();
        PROCESS old = proxy->serverPid;
        iexs_server_restart();
        EXPECT_EQ(feed(proxy), IEXS_IXI_SERVER_DOWN_IND);
        EXPECT_EQ(proxy->state, IEXS_IXI_PROXY_UNAVAILABLE);
        EXPECT_EQ(proxy->serverPid, 0u);
        EXPECT_EQ(proxy->attachRef, 0u);
        // Header only, with sizes that match, a form that is accepted in an open session. The
        // refusal thus comes from the state and not from the size.
        SIGNAL* msg = primitive(28, 28);
        EXPECT_EQ(IexsIxi_ixiService(proxy, msg), IEXS_IXI_NO_SESSION);
        ose_free_buf(&msg, __FILE__, __LINE__);
        EXPECT_EQ(IexsIxi_initiateService(proxy, 2, 2, 2, IEXS_IXI_PORT_STATE, 1), IEXS_IXI_OK);
        EXPECT_EQ(proxy->service, IEXS_IXI_PORT_STATE);
        EXPECT_EQ(feed(proxy), IEXS_IXI_SERVER_UP_IND);
        EXPECT_NE(proxy->serverPid, old);
        EXPECT_EQ(feed(proxy), IEXS_IXI_INITIATE_SERVICE_CFM);
    });
    std::vector<IexsServerRecord> got = received();
    // The session request of available() and the one after the restart; the primitive refused in
    // between left no record.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(overlay<IexsIxiInitiateServiceReq>(got[1]).service, IEXS_IXI_PORT_STATE);
}

// Ends one of two sessions and then the last one. The proxy keeps its attach and the server pid as
// long as a session is left and gives both up with the last. Before the first confirmation there
// is nothing to end, so the three early calls return IEXS_IXI_NO_SESSION: when unavailable, when
// hunting and while the setup is pending.
TEST_F(IexsIxiProxyTest, TerminationEndsOneSessionOrAllOfThem) {
    runTester([] {
        IexsIxiProxy* proxy = IexsIxi_initiateMemory();
        EXPECT_EQ(IexsIxi_terminateService(proxy, 0, 1), IEXS_IXI_NO_SESSION);
        EXPECT_EQ(IexsIxi_initiateService(proxy, 3, 3, 3, IEXS_IXI_PORT_MAP, 1), IEXS_IXI_OK);
        EXPECT_EQ(IexsIxi_terminateService(proxy, 0, 1), IEXS_IXI_NO_SESSION);
        EXPECT_EQ(feed(proxy), IEXS_IXI_SERVER_UP_IND);
        EXPECT_EQ(IexsIxi_terminateService(proxy, 0, 1), IEXS_IXI_NO_SESSION);
        EXPECT_EQ(feed(proxy), IEXS_IXI_INITIATE_SERVICE_CFM);
        EXPECT_EQ(IexsIxi_initiateService(proxy, 1, 1, 1, IEXS_IXI_MAC, 1), IEXS_IXI_OK);
        EXPECT_EQ(feed(proxy), IEXS_IXI_INITIATE_SERVICE_CFM);
        PROCESS server = proxy->serverPid;

        // One of two sessions: the attach and the server pid stay.
        EXPECT_EQ(IexsIxi_terminateService(proxy, IEXS_IXI_MAC, 1), IEXS_IXI_OK);
        EXPECT_EQ(proxy->state, IEXS_IXI_PROXY_TERMINATING);
        // Until the confirmation is taken, both a further termination and a new request are turned
        // down, so no two exchanges with the server overlap.
        EXPECT_EQ(IexsIxi_terminateService(proxy, 0, 1), IEXS_IXI_TERM_PENDING);
        EXPECT_EQ(IexsIxi_initiateService(proxy, 1, 1, 1, IEXS_IXI_MAC, 1), IEXS_IXI_TERM_PENDING);
        EXPECT_EQ(feed(proxy), IEXS_IXI_TERMINATE_SERVICE_CFM);
        EXPECT_EQ(proxy->state, IEXS_IXI_PROXY_AVAILABLE);
        EXPECT_EQ(proxy->serverPid, server);
        EXPECT_NE(proxy->attachRef, 0u);

        // The last one: detached, so the server's end is no longer indicated.
        EXPECT_EQ(IexsIxi_terminateService(proxy, 0, 1), IEXS_IXI_OK);
        EXPECT_EQ(feed(proxy), IEXS_IXI_TERMINATE_SERVICE_CFM);
        EXPECT_EQ(proxy->state, IEXS_IXI_PROXY_UNAVAILABLE);
        EXPECT_EQ(proxy->serverPid, 0u);
        EXPECT_EQ(proxy->attachRef, 0u);
        // The end of an attached process would bring a server-down. None arrives within 100 ms,
        // which shows that the detach took effect in OSE and not just in the proxy's fields.
        ose_kill_proc(server, __FILE__, __LINE__);
        EXPECT_EQ(await(), nullptr);
    });
}

// Each case sends one signal that is wrong in one respect. The forged ones have their full size
// but come from a stranger; the others come in the server's name but are too short, unknown or out
// of place in this state. A confirmation needs 16 bytes, for example, so 12 are refused.
TEST_F(IexsIxiProxyTest, SignalsNotFromTheSupervisedServerAreRefusedAndChangeNothing) {
    struct Case {
        const char* name;
        SIGSELECT sigNo;
        OSBUFSIZE size;
        bool fromServer; // else from another process
    };
    const Case cases[] = {
        {"a forged confirmation", IEXS_IXI_INITIATE_SERVICE_CFM, 16, false},
        {"a forged rejection", IEXS_IXI_INITIATE_SERVICE_REJ, 16, false},
        {"a forged server down", IEXS_IXI_SERVER_DOWN_IND, 4, false},
        {"a forged termination", IEXS_IXI_TERMINATE_SERVICE_CFM, 20, false},
        {"a server up while not hunting", IEXS_IXI_SERVER_UP_IND, 4, true},
        {"a short confirmation", IEXS_IXI_INITIATE_SERVICE_CFM, 12, true},
        {"a short rejection", IEXS_IXI_INITIATE_SERVICE_REJ, 4, true},
        {"a short termination", IEXS_IXI_TERMINATE_SERVICE_CFM, 16, true},
        {"an unknown signal", 0x1b0509, 28, true},
    };
    // A live process with a pid of its own to send from. Its selection holds one number that
    // nobody sends here, so it blocks and does not end during the test.
    PROCESS stranger = ose::spawn("stranger", 20, 0, [] {
        static const SIGSELECT none[] = {1, 0x7FFFFFFF};
        ose_receive(none, __FILE__, __LINE__);
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runTester([&] {
            IexsIxiProxy* proxy = IexsIxi_initiateMemory();
            // Keeps the proxy in SERVSETUP and the queue empty. Otherwise the server's real
            // confirmation could arrive ahead of the signal under test and move the state.
            iexs_server_silent(1); // the session request stays unanswered
            EXPECT_EQ(IexsIxi_initiateService(proxy, 3, 3, 3, IEXS_IXI_PORT_MAP, 1), IEXS_IXI_OK);
            EXPECT_EQ(feed(proxy), IEXS_IXI_SERVER_UP_IND);
            // A copy of the whole structure, compared byte for byte afterwards, so a change to any
            // field is caught and not just one to the state.
            IexsIxiProxy before = *proxy;
            sendAs(c.fromServer ? proxy->serverPid : stranger, c.sigNo, c.size);
            uint32_t result = 0;
            EXPECT_EQ(feed(proxy, &result), c.sigNo);
            EXPECT_EQ(result, IEXS_IXI_NOT_PROXY_SIG);
            EXPECT_EQ(std::memcmp(&before, proxy, sizeof before), 0);
            EXPECT_EQ(proxy->state, IEXS_IXI_PROXY_SERVSETUP);
        });
    }
    EXPECT_TRUE(ramlogHas("IexsIxi_internal(): IEXS_IXI_INITIATE_SERVICE_CFM from 0x"));
    EXPECT_TRUE(ramlogHas("IEXS_IXI_SERVER_UP_IND from 0x"));
    EXPECT_TRUE(ramlogHas("IEXS_IXI_INITIATE_SERVICE_CFM of 12 bytes, shorter than its 16, "
                          "ignored"));
}

// While hunting, a server-up from a process that stays and is not the one named by the server's
// name is refused: the proxy attaches to nothing and sends no request; the real one is taken.
TEST_F(IexsIxiProxyTest, AServerUpFromAProcessTheHuntDidNotFindIsRefused) {
    // With the server gone, no process bears its name. The lookup gives 0, which is the 0x0 in the
    // log line expected at the end.
    PROCESS first = iexs_server_pid();
    ose_kill_proc(first, __FILE__, __LINE__);
    ose::settle();
    PROCESS forger = ose::spawn("forger", 20, 0, [] {
        static const SIGSELECT none[] = {1, 0x7FFFFFFF};
        ose_receive(none, __FILE__, __LINE__);
    });
    runTester([&] {
        IexsIxiProxy* proxy = IexsIxi_initiateMemory();
        EXPECT_EQ(IexsIxi_initiateService(proxy, 1, 1, 1, IEXS_IXI_MAC, 1), IEXS_IXI_OK);
        IexsIxiProxy before = *proxy;
        // Sent with the full size of the indication and while the proxy is hunting, so only the
        // sender can be the reason for the refusal.
        sendAs(forger, IEXS_IXI_SERVER_UP_IND, sizeof(IexsIxiServerInd));
        uint32_t result = 0;
        EXPECT_EQ(feed(proxy, &result), IEXS_IXI_SERVER_UP_IND);
        EXPECT_EQ(result, IEXS_IXI_NOT_PROXY_SIG);
        EXPECT_EQ(std::memcmp(&before, proxy, sizeof before), 0);
        EXPECT_EQ(proxy->state, IEXS_IXI_PROXY_SERVHUNT);
        EXPECT_EQ(await(), nullptr); // no attach signal of the forger, which stays
        iexs_server_install();
        // The refused signal did not use up the hunt: the real server is found without a new call
        // to IexsIxi_initiateService().
        EXPECT_EQ(feed(proxy, &result), IEXS_IXI_SERVER_UP_IND);
        EXPECT_EQ(result, IEXS_IXI_OK);
        EXPECT_EQ(proxy->serverPid, iexs_server_pid());
        EXPECT_EQ(feed(proxy), IEXS_IXI_INITIATE_SERVICE_CFM);
        EXPECT_EQ(proxy->state, IEXS_IXI_PROXY_AVAILABLE);
    });
    EXPECT_TRUE(ramlogHas("not from the process named Iexs_topology_proc (0x0), ignored"));
    ASSERT_EQ(received().size(), 1u);
}

// The server answers the hunt and ends before its server-up is taken: that server-up is refused,
// and the proxy hunts again, so the server that runs next (or already runs) is found.
TEST_F(IexsIxiProxyTest, AServerUpOfAServerThatEndedMeanwhileLeadsToTheNextServer) {
    struct Case {
        const char* name;
        bool nextRunsAlready; // the next server runs before the stale server-up is taken
    };
    const Case cases[] = {{"no server runs when it is taken", false},
                          {"the next server runs when it is taken", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        iexs_server_install();
        PROCESS first = iexs_server_pid();
        runTester([&] {
            IexsIxiProxy* proxy = IexsIxi_initiateMemory();
            EXPECT_EQ(IexsIxi_initiateService(proxy, 1, 1, 1, IEXS_IXI_MAC, 1), IEXS_IXI_OK);
            // The hunt is answered as soon as it is made, since the server was running. That
            // answer uses the hunt up, so only a second hunt, made when the stale server-up is
            // refused, can report the next server.
            ose_kill_proc(first, __FILE__, __LINE__); // its server-up is queued already
            if (c.nextRunsAlready) iexs_server_install();
            uint32_t result = 0;
            EXPECT_EQ(feed(proxy, &result), IEXS_IXI_SERVER_UP_IND);
            EXPECT_EQ(result, IEXS_IXI_NOT_PROXY_SIG);
            EXPECT_EQ(proxy->state, IEXS_IXI_PROXY_SERVHUNT);
            EXPECT_EQ(proxy->serverPid, 0u);
            if (!c.nextRunsAlready) {
                // The new hunt finds nobody yet, so it has to stay open until the server is
                // installed on the next line.
                EXPECT_EQ(await(), nullptr);
                iexs_server_install();
            }
            EXPECT_EQ(feed(proxy, &result), IEXS_IXI_SERVER_UP_IND);
            EXPECT_EQ(result, IEXS_IXI_OK);
            EXPECT_NE(iexs_server_pid(), first);
            EXPECT_EQ(proxy->serverPid, iexs_server_pid());
            EXPECT_EQ(feed(proxy), IEXS_IXI_INITIATE_SERVICE_CFM);
            EXPECT_EQ(proxy->state, IEXS_IXI_PROXY_AVAILABLE);
            // A second server-up would mean that more than one hunt had been left open.
            EXPECT_EQ(await(), nullptr); // one server-up only
        });
    }
}

TEST_F(IexsIxiProxyTest, CallsInAWrongOrUnknownStateSendNothing) {
    runTester([] {
        IexsIxiProxy* proxy = IexsIxi_initiateMemory();
        // Forced by hand to get a combination the normal sequence does not give: available, but
        // with the pid still 0 from the fresh memory.
        proxy->state = IEXS_IXI_PROXY_AVAILABLE; // no server pid
        EXPECT_EQ(IexsIxi_initiateService(proxy, 1, 1, 1, IEXS_IXI_MAC, 1), IEXS_IXI_PROXY_ERROR);
        EXPECT_EQ(IexsIxi_terminateService(proxy, 0, 1), IEXS_IXI_PROXY_ERROR);
        proxy->state = 9;
        EXPECT_EQ(IexsIxi_initiateService(proxy, 1, 1, 1, IEXS_IXI_MAC, 1), IEXS_IXI_PROXY_ERROR);
        EXPECT_EQ(IexsIxi_terminateService(proxy, 0, 1), IEXS_IXI_PROXY_ERROR);
        EXPECT_EQ(IexsIxi_initiateService(nullptr, 1, 1, 1, IEXS_IXI_MAC, 1), IEXS_IXI_PROXY_ERROR);
        EXPECT_EQ(IexsIxi_internal(proxy, nullptr), IEXS_IXI_NOT_PROXY_SIG);
        // The server is running, so a hunt started by one of these calls would have brought a
        // server-up. An empty queue shows that none was made.
        EXPECT_EQ(await(), nullptr);
    });
    EXPECT_TRUE(received().empty());
    EXPECT_TRUE(
        ramlogHas("acp34olvan: IexsIxi_initiateService(): IXI proxy error, no server pid!"));
    EXPECT_TRUE(
        ramlogHas("IexsIxi_initiateService(): IXI Server/Proxy error! Unknown proxy state 9."));
}

// Drives one good primitive, one of a wrong size and one unknown signal through the proxy, so that
// its state, signal, header, information and error traces all appear.
TEST_F(IexsIxiProxyTest, ItTracesOnItsOwnObject) {
    runTester([] {
        // The object is registered and its groups are switched on before available(), so the hunt
        // and the setup are traced from their first state.
        IexsIxi_initTrace();
        te_service_set_mask(IEXS_IXI_TRACE_NAME, TE_SERVICE_ALL_GROUPS);
        IexsIxiProxy* proxy = available();
        SIGNAL* msg = primitive(60, 60);
        EXPECT_EQ(IexsIxi_ixiService(proxy, msg), IEXS_IXI_OK);
        ose_free_buf(&msg, __FILE__, __LINE__);
        msg = primitive(60, 27);
        EXPECT_EQ(IexsIxi_ixiService(proxy, msg), IEXS_IXI_BAD_SIZE);
        ose_free_buf(&msg, __FILE__, __LINE__);
        // An unknown number from the supervised server itself. The result of feed() is not needed,
        // as only the trace it leaves is checked.
        sendAs(proxy->serverPid, 0x1234, 4);
        feed(proxy);
    });
    const char* const expected[] = {
        "register object IEXS_IXI_IF",
        "IEXS_IXI_IF 14 IXI proxy state: (IEXS_IXI_PROXY_UNAVAILABLE)",
        "IEXS_IXI_IF 7 Hunting for the IXI server, waiting on IEXS_IXI_SERVER_UP_IND.",
        "IEXS_IXI_IF 14 IXI proxy state: (IEXS_IXI_PROXY_SERVHUNT)",
        "IEXS_IXI_IF 7 Server pid is recived and an attach() is done.",
        "IEXS_IXI_IF 18 signo:1b0500 receiver :",
        "IEXS_IXI_IF 7 A IXI server session setup is send.",
        "IEXS_IXI_IF 17 signo:1b0501 sender :",
        "IEXS_IXI_IF 7 A IXI server session setup is confirmed.",
        "IEXS_IXI_IF 7 Sending IXI service primitive 13 to server.",
        "IEXS_IXI_IF 12 Send IexsIxiServerSig header: sigNo=0x1b050b, servPrim=13, sizeStruct=60, "
        "servRef=101, objRef=5, callRef=0, clientRef=1.",
        "IEXS_IXI_IF 5 INFO: IXI proxy input error, invalid data size 27 in IexsIxi_ixiService()!",
        "IEXS_IXI_IF 5 INFO: Unknown signal in IellIxi_internal(sigNo: 0x1234).",
        "IEXS_IXI_IF 2 IexsIxi_internal",
    };
    // Every text is looked up on its own, so their order in the log is not checked. The wording
    // has to match the proxy's letter for letter, spelling included.
    for (const char* text : expected)
        EXPECT_TRUE(traceHas(text)) << text;
}

TEST_F(IexsIxiProxyTest, WithoutItsObjectTheProxyTracesNothing) {
    // The proxy passes through its whole setup here, but IexsIxi_initTrace() is not called, so
    // there is no object for the state traces to go to.
    runTester([] { available(); });
    EXPECT_FALSE(traceHas("IXI proxy state"));
}

TEST_F(IexsIxiProxyTest, InitTraceRegistersTheProxysTraceObject) {
    runTester([] { IexsIxi_initTrace(); });
    EXPECT_TRUE(traceHas("register object IEXS_IXI_IF"));
}

} // namespace
