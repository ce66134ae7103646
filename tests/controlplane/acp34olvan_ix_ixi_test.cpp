// The IXI client against the node's IEXS server on a booted board: the service chain and its
// reactions to confirmations, rejections, server up and down (also forged ones), the routing
// and checks of the service primitives, the MAC resources with the owner table and a full list,
// the PM records byte by byte, the port states with the IDL1 poll, the port map, and the
// operations nothing calls yet.
#include "controlplane/acp34olvan_ix_ixi.h"
#include "controlplane/iexs_ixi_primitives.h"
#include "platform/node/iexs_server.h"
#include "tests/controlplane/ix_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>

namespace {

using Bytes = std::vector<uint8_t>;

// Copies four bytes in the host's byte order, the order in which the words of a signal are kept.
// memcpy serves because an offset into a byte vector promises no alignment. Nothing checks the
// length, so a caller has to know that offset + 4 lies within b, usually from an assertion on the
// size just before.
uint32_t word(const Bytes& b, size_t offset) {
    uint32_t w = 0;
    std::memcpy(&w, b.data() + offset, sizeof w);
    return w;
}

// Encodes through the client's own codec, so a test that compares a confirmation with this payload
// checks that the resource comes back unchanged, not how its bytes are laid out. The fixed-extent
// span requires the vector to hold exactly IXI_MAC_RESOURCE_SIZE bytes, which the allocation above
// it ensures.
Bytes macPayload(uint16_t port, std::array<uint8_t, IXI_MAC_BYTES> mac) {
    Bytes payload(IXI_MAC_RESOURCE_SIZE);
    IxiMacResource_encode(
        {port, mac}, std::span<uint8_t, IXI_MAC_RESOURCE_SIZE>(payload.data(), payload.size()));
    return payload;
}

constexpr std::array<uint8_t, IXI_MAC_BYTES> MAC_A = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
// The same address as the tree and the list hold it: the first two bytes in hi and the last four
// in lo, so 00:11:22:33:44:55 splits into 0x0011 and 0x22334455.
constexpr uint32_t MAC_A_HI = 0x0011, MAC_A_LO = 0x22334455;

// Runs the client and the server as processes of the simulated node and looks at the traffic from
// the server's side, through its records. The server is up before a test begins but the board is
// not booted, so a test can still inject faults, set board parameters or make the server reject a
// service before activation starts the chain.
class IxiClient : public IxBoard {
  protected:
    void SetUp() override {
        IxBoard::SetUp();
        iexs_server_install();
        ose::settle();
    }
    void TearDown() override {
        // The board goes down first, while its server still exists; the server's records and
        // settings are reset after that, so no rejection or silence set by one test reaches the
        // next.
        IxBoard::TearDown();
        iexs_server_reset();
    }
    // Type 0 is the cold start and 2 the warm restart. Settling after the boot lets the chain of
    // initiate requests and answers run as far as it can, so a test sees its end state and not a
    // step on the way.
    void bootAndSettle(uint32_t restartType = 0) {
        boot(restartType);
        ose::settle();
    }
    // The service primitives the client sent, in order.
    std::vector<Bytes> answers() {
        // The server records both directions. An entry that is not marked sent is one it received,
        // which means the client sent it; the signal number then keeps the session signals of the
        // chain out of the result.
        std::vector<Bytes> out;
        for (const IexsServerRecord& r : iexs_server_records())
            if (!r.sent && r.sigNo == IEXS_IXI_SERVER_SIG) out.push_back(r.bytes);
        return out;
    }
    // The initiate requests the server received: {service, version}.
    std::vector<std::pair<uint32_t, uint32_t>> initiations() {
        // In an initiate request the version lies at byte 8 and the service at byte 20. The pair
        // is turned round, service first, so that expectations read as {4, 3} for service 4 in
        // version 3.
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (const IexsServerRecord& r : iexs_server_records())
            if (!r.sent && r.sigNo == IEXS_IXI_INITIATE_SERVICE_REQ)
                out.emplace_back(word(r.bytes, 20), word(r.bytes, 8));
        return out;
    }
    // Sends a primitive of the server to the client and gives the client's answers to it.
    std::vector<Bytes> request(uint32_t servPrim, const Bytes& payload = {}) {
        // The records grow during a test, so the answers to this request are those past the count
        // taken before it. An indication that the port-state poll sends while the node settles
        // would be counted too, so the tests advance the clock apart from this call.
        size_t before = answers().size();
        std::string why;
        // ASSERT_TRUE can't be used here, since it returns without a value and this function has a
        // result. If the send fails, the test is marked as failed and goes on with an empty list
        // of answers, which is why callers assert the size before they index.
        EXPECT_TRUE(iexs_server_send_primitive(servPrim, payload, &why)) << why;
        ose::settle();
        std::vector<Bytes> all = answers();
        return std::vector<Bytes>(all.begin() + static_cast<long>(before), all.end());
    }
    // A signal of the given bytes to acp34OlvanProc, as if from the process from.
    void sendAs(PROCESS from, const Bytes& bytes) {
        // The first four bytes of the signal are its number. It is needed separately for the
        // allocation, and the copy below writes it again with the rest, so bytes must hold at
        // least one word.
        SIGSELECT sigNo = 0;
        std::memcpy(&sigNo, bytes.data(), sizeof sigNo);
        SIGNAL* sig = ose_alloc(static_cast<OSBUFSIZE>(bytes.size()), sigNo, __FILE__, __LINE__);
        std::memcpy(sig, bytes.data(), bytes.size());
        // Sending with an explicit sender is what makes a forgery possible: the client sees from
        // as the origin, whichever process the test runs in. The same helper with the real
        // server's pid gives signals that pass the sender check.
        ose_send_w_s(&sig, from, ose::find_process("acp34OlvanProc"), __FILE__, __LINE__);
        ose::settle();
    }
    // Builds a signal from host-order words, the counterpart of word(). The first value is the
    // signal number, so the n-th value, counted from 0, ends up at byte 4 * n.
    static Bytes words(std::initializer_list<uint32_t> ws) {
        Bytes b(ws.size() * 4);
        size_t at = 0;
        for (uint32_t w : ws) {
            std::memcpy(b.data() + at, &w, 4);
            at += 4;
        }
        return b;
    }
    // A rejection is 36 bytes: the header of 28, the reason at 28 and the refused primitive at 32.
    // Other answers give nullopt, which compares unequal to a reason, so a confirmation where a
    // rejection is expected fails the test and doesn't read past the end.
    static std::optional<uint32_t> rejectReason(const Bytes& answer) {
        if (answer.size() < 36 || word(answer, 4) != IEXS_IXI_SERVICE_REJ) return std::nullopt;
        return word(answer, 28);
    }
    const IxiClientState& st() { return IxIxi_clientState(); }
    // A process of the node that is not the IEXS server.
    static PROCESS strangerPid() {
        // The process has to exist, because a pid of 0 would not stand for a real sender and the
        // forged-signal tests would prove nothing about the check of the origin.
        PROCESS pid = ose::find_process("Qz_procVar_proc");
        EXPECT_NE(pid, 0u);
        return pid;
    }
};

// --- The chain -----------------------------------------------------------------------------

TEST_F(IxiClient, FourConfirmationsInARowEndInAvailableWithTheVersions3112) {
    bootAndSettle();
    EXPECT_EQ(st().state, IXI_STATE_AVAILABLE);
    EXPECT_STREQ(getIxiStateStr(), "AVAILABLE");
    using P = std::pair<uint32_t, uint32_t>;
    // The chain asks for one service after the other: port map (4) in version 3, MAC (1) in
    // version 1, PM data (3) in version 1 and port state (2) in version 2. The service numbers are
    // not in ascending order, so the sequence here is the rule and the index order of servRef
    // follows it.
    EXPECT_EQ(initiations(), (std::vector<P>{{4, 3}, {1, 1}, {3, 1}, {2, 2}}));
    // servRef in the order port map, MAC, PM data, port state.
    EXPECT_EQ(st().servRef, (std::array<uint32_t, 4>{101, 102, 103, 104}));
    EXPECT_EQ(st().initiated, (std::array<uint32_t, 4>{1, 1, 1, 1}));
    EXPECT_EQ(st().portState, (std::array<uint8_t, 5>{1, 1, 1, 1, 1}));
    EXPECT_EQ(st().idl2Mode, 0u);
    EXPECT_TRUE(traced("Type2 Idl2 mode disabled, board parameter not found."));
}

TEST_F(IxiClient, WithNoServerAtActivationTheClientHuntsAndChainsWhenItComesUp) {
    // SetUp has already started a server, so it is killed before the boot. The client then enters
    // the first state of the chain without having sent a request, and the four requests counted at
    // the end all stem from the server installed later.
    ose_kill_proc(iexs_server_pid(), __FILE__, __LINE__);
    ose::settle();
    bootAndSettle();
    EXPECT_EQ(st().state, IXI_STATE_INITIATING_PORT_MAP);
    EXPECT_EQ(st().initiated, (std::array<uint32_t, 4>{0, 0, 0, 0}));
    iexs_server_install();
    ose::settle();
    EXPECT_EQ(st().state, IXI_STATE_AVAILABLE);
    EXPECT_EQ(initiations().size(), 4u);
}

TEST_F(IxiClient, ARejectedMacServiceIsNotServedAndTheChainGoesOn) {
    iexs_server_reject(IEXS_IXI_MAC, 7);
    bootAndSettle();
    // One refused service in the middle does not decide the final state; the chain moves to the
    // next service and only the initiated flag of MAC stays 0. Whether a service may be used is
    // therefore read from that flag and not from AVAILABLE.
    EXPECT_EQ(st().state, IXI_STATE_AVAILABLE);
    EXPECT_EQ(st().initiated, (std::array<uint32_t, 4>{1, 0, 1, 1}));
    EXPECT_TRUE(
        ramlogHas("IEXS_IXI_INITIATE_SERVICE_REJ received for service = 1, with reason = 7"));
    // A primitive for a service without a session gets an error in the log and no answer, not even
    // a rejection, and the list stays untouched.
    EXPECT_TRUE(request(IEXS_IXI_SET_MAC_RESOURCE_REQ, macPayload(2, MAC_A)).empty());
    EXPECT_TRUE(ramlogHas("handleClientSignal(): IEXS_IXI_MAC service is not initiated"));
    EXPECT_TRUE(listEntries().empty());
}

TEST_F(IxiClient, ARejectedPortStateServiceEndsUnavailableYetTheOthersAreServed) {
    iexs_server_reject(IEXS_IXI_PORT_STATE, 9);
    bootAndSettle();
    // Port state is the last service of the chain, so its rejection sets the final state. The
    // three sessions confirmed before it remain valid, as the primitives below show: UNAVAILABLE
    // doesn't stop the client from serving them.
    EXPECT_EQ(st().state, IXI_STATE_UNAVAILABLE);
    EXPECT_EQ(request(IEXS_IXI_PORT_MAP_REQ).size(), 1u);
    EXPECT_EQ(request(IEXS_IXI_GET_MAC_RESOURCE_REQ).size(), 1u);
    EXPECT_EQ(request(IEXS_IXI_GET_PM_DATA_RESOURCE_REQ).size(), 1u);
    EXPECT_TRUE(request(IEXS_IXI_PORT_STATE_RESOURCE_REQ).empty());
}

TEST_F(IxiClient, AServerDownInAvailableRestartsTheChainWithNewServiceReferences) {
    bootAndSettle();
    iexs_server_silent(1); // the new port-map request stays unanswered
    iexs_server_restart();
    ose::settle();
    EXPECT_EQ(st().state, IXI_STATE_INITIATING_PORT_MAP);
    // Server down clears the initiated flags at once. This matters because the references belong
    // to the server that went away, and a primitive arriving before the new confirmation has to be
    // refused as not initiated.
    EXPECT_EQ(st().initiated, (std::array<uint32_t, 4>{0, 0, 0, 0}));
    EXPECT_TRUE(request(IEXS_IXI_PORT_MAP_REQ).empty());
    EXPECT_TRUE(ramlogHas("IEXS_IXI_PORT_MAP service is not initiated"));
    iexs_server_restart();
    ose::settle();
    EXPECT_EQ(st().state, IXI_STATE_AVAILABLE);
    // The unanswered request used up no reference. The first chain took 101 to 104, the silent
    // restart none, and so the second restart continues with 105 to 108.
    EXPECT_EQ(st().servRef, (std::array<uint32_t, 4>{105, 106, 107, 108}));
}

TEST_F(IxiClient, AConfirmationOrRejectionOutsideTheChainGivesTheStateTexts) {
    bootAndSettle();
    std::string why;
    ASSERT_TRUE(iexs_server_extra_cfm(&why)) << why;
    ose::settle();
    EXPECT_TRUE(ramlogHas("handleInitiateServiceCfm(): Current state = AVAILABLE. Expected: "
                          "INITIATING."));
    // This comes from the real server's pid, so it passes the check of the sender and is turned
    // away by the state alone. The missing reason text below shows that the state is checked
    // before the contents of the rejection are reported.
    sendAs(iexs_server_pid(), words({IEXS_IXI_INITIATE_SERVICE_REJ, 1, 3, 5}));
    EXPECT_TRUE(ramlogHas("handleInitiateServiceRej(): Current state = AVAILABLE. Expected: "
                          "INITIATING_"));
    EXPECT_FALSE(ramlogHas("with reason = 5"));
    EXPECT_EQ(st().servRef, (std::array<uint32_t, 4>{101, 102, 103, 104}));
    EXPECT_EQ(st().state, IXI_STATE_AVAILABLE);
}

TEST_F(IxiClient, ASessionRequestTheProxyRefusesOrAnUnknownServiceLeavesTheState) {
    iexs_server_silent(1); // the chain rests with the port-map request awaiting its answer
    bootAndSettle();
    ASSERT_EQ(st().state, IXI_STATE_INITIATING_PORT_MAP);
    // The proxy takes one initiate request at a time. With the port-map request still open it
    // refuses the MAC request, and initiateService() must then leave the state alone, or the chain
    // would wait for a MAC confirmation that nobody was asked for.
    EXPECT_EQ(initiateService(IEXS_IXI_MAC, 1), IXI_INITIATE_FAILED);
    EXPECT_TRUE(
        ramlogHas("initiateService(): IexsIxi_initiateService() for service = 1 failed with 4"));
    EXPECT_EQ(st().state, IXI_STATE_INITIATING_PORT_MAP);
    iexs_server_restart(); // the chain runs anew and ends AVAILABLE, the proxy free again
    ose::settle();
    ASSERT_EQ(st().state, IXI_STATE_AVAILABLE);
    size_t before = initiations().size();
    // The service number is judged after the proxy call, so the request for service 7 does reach
    // the server although the function reports failure. A caller can't take IXI_INITIATE_FAILED to
    // mean that nothing was sent.
    EXPECT_EQ(initiateService(7, 1), IXI_INITIATE_FAILED);
    EXPECT_TRUE(ramlogHas("initiateService(): Unknown service"));
    EXPECT_EQ(st().state, IXI_STATE_AVAILABLE);
    ose::settle();
    ASSERT_EQ(initiations().size(), before + 1); // the proxy had been asked already
    EXPECT_EQ(initiations().back(), (std::pair<uint32_t, uint32_t>{7, 1}));
}

TEST_F(IxiClient, ForgedSessionSignalsStoreNothingAndMoveNoChain) {
    // The client is held in INITIATING_PORT_MAP on purpose. In that state a confirmation or
    // rejection is expected, so the sender is the one thing that can turn the forged signals away;
    // in AVAILABLE the state check would hide a missing sender check.
    iexs_server_silent(1);
    bootAndSettle();
    ASSERT_EQ(st().state, IXI_STATE_INITIATING_PORT_MAP);
    PROCESS stranger = strangerPid();
    sendAs(stranger, words({IEXS_IXI_INITIATE_SERVICE_CFM, 1, 3, 999}));
    sendAs(stranger, words({IEXS_IXI_INITIATE_SERVICE_REJ, 1, 3, 5}));
    sendAs(stranger, words({IEXS_IXI_SERVER_DOWN_IND}));
    sendAs(stranger, words({IEXS_IXI_SERVER_UP_IND}));
    EXPECT_EQ(st().state, IXI_STATE_INITIATING_PORT_MAP);
    EXPECT_EQ(st().servRef[IXI_INDEX_PORT_MAP], 0u);
    EXPECT_EQ(st().initiated[IXI_INDEX_PORT_MAP], 0u);
    // A forged down and up that were believed would start the chain again and send a second
    // request. The absent "Expected: INITIATING" text shows in addition that the signals were
    // dropped before their handlers looked at the state.
    EXPECT_EQ(initiations().size(), 1u);
    EXPECT_FALSE(ramlogHas("Expected: INITIATING"));
}

// --- Service primitives --------------------------------------------------------------------

TEST_F(IxiClient, MalformedPrimitivesGiveTheirErrorsAndNoAnswer) {
    bootAndSettle();
    struct Case {
        const char* what;
        // The words are servPrim, sizeStruct, servRef, two more header words and clientRef. With
        // the signal number in front, six words make exactly the 28-byte header, while the three
        // of the first case make 16 bytes although sizeStruct claims 36.
        std::vector<uint32_t> words; // after the signal number
        const char* error;
    } cases[] = {
        {"shorter than the header", {1, 36, 102}, "shorter than its header of 28, dropped"},
        {"a wrong clientRef", {5, 28, 102, 0, 0, 2}, "handleClientSignal(): Invalid clientRef"},
        {"servPrim 2", {2, 28, 102, 0, 0, 1}, "Unknown service primitive type for IEXS_IXI_CLI"},
        {"servPrim 13", {13, 28, 101, 0, 0, 1}, "Unknown service primitive type for IEXS_IXI_CLI"},
    };
    for (const Case& c : cases) {
        size_t before = answers().size();
        std::string why;
        ASSERT_TRUE(iexs_server_send_raw(c.words, &why)) << why;
        ose::settle();
        EXPECT_EQ(answers().size(), before) << c.what;
        EXPECT_TRUE(ramlogHas(c.error)) << c.what;
    }
}

TEST_F(IxiClient, ASetOrDeleteWithoutItsResourceIsRefusedWithInvalidParameter) {
    bootAndSettle();
    // Unlike the malformed primitives of the test before, these have a complete header with a
    // valid clientRef, so the client knows the session and answers with a rejection. It must
    // compare the real signal size with the resource it needs: 8 words are 32 bytes, four short of
    // 28 + 8.
    for (uint32_t servPrim : {IEXS_IXI_SET_MAC_RESOURCE_REQ, IEXS_IXI_DELETE_MAC_RESOURCE_REQ}) {
        size_t before = answers().size();
        std::string why;
        // sizeStruct claims 36, the signal holds 32 bytes.
        ASSERT_TRUE(
            iexs_server_send_raw(std::vector<uint32_t>{servPrim, 36, 102, 0, 0, 1, 0x1100}, &why));
        ose::settle();
        std::vector<Bytes> all = answers();
        ASSERT_EQ(all.size(), before + 1);
        EXPECT_EQ(rejectReason(all.back()), IEXS_IXI_REJ_INVALID_PARAMETER);
        EXPECT_EQ(word(all.back(), 32), servPrim);
    }
    EXPECT_TRUE(listEntries().empty());
}

TEST_F(IxiClient, APrimitiveFromAnotherProcessIsDropped) {
    bootAndSettle();
    // Apart from its origin this set is valid: the size 36 is 28 + 8, 102 is the MAC session's
    // reference and 1 the right clientRef. If the sender were not checked, it would be learned and
    // confirmed.
    Bytes sig = words({IEXS_IXI_CLIENT_SIG, IEXS_IXI_SET_MAC_RESOURCE_REQ, 36, 102, 0, 0, 1});
    Bytes payload = macPayload(2, MAC_A);
    sig.insert(sig.end(), payload.begin(), payload.end());
    sendAs(strangerPid(), sig);
    EXPECT_TRUE(answers().empty());
    EXPECT_TRUE(listEntries().empty());
    EXPECT_TRUE(traced("dropped: not the IXI server"));
}

// --- MAC resources -------------------------------------------------------------------------

TEST_F(IxiClient, ASetLearnsThe48BitKeyWithThePortsActionAndConfirmsThePayload) {
    bootAndSettle();
    std::vector<Bytes> got = request(IEXS_IXI_SET_MAC_RESOURCE_REQ, macPayload(2, MAC_A));
    ASSERT_EQ(got.size(), 1u);
    const Bytes& cfm = got[0];
    ASSERT_EQ(cfm.size(), 36u);
    // The header of a confirmation: primitive at 4, total size including the signal number at 8,
    // servRef at 12, number of resources at 16, clientRef at 24. Resources start at 28, so one MAC
    // resource gives 28 + 8 = 36 bytes.
    EXPECT_EQ(word(cfm, 4), IEXS_IXI_SET_MAC_RESOURCE_CFM);
    EXPECT_EQ(word(cfm, 8), 36u);
    EXPECT_EQ(word(cfm, 12), 102u); // the MAC session's servRef
    EXPECT_EQ(word(cfm, 16), 1u);
    EXPECT_EQ(word(cfm, 20), 0u);
    EXPECT_EQ(word(cfm, 24), 1u);
    EXPECT_EQ(Bytes(cfm.begin() + 28, cfm.end()), macPayload(2, MAC_A));
    bool found = false;
    // The tree also holds the broadcast entry, so the learned key is looked up by its length and
    // both address words. The value carries the action of the port: 0x807 for port 2, where the
    // owner table below has 0x806 for port 1.
    for (const ncp_sim::TreeEntry& e : ncp_sim::tree_entries(IX_MAC_TREE_ID))
        if (e.keyBits == 48 && e.words[0] == MAC_A_HI && e.words[1] == MAC_A_LO) {
            found = true;
            EXPECT_EQ(e.data.value, 0x807u);
        }
    EXPECT_TRUE(found);
    std::vector<MacListEntry> list = listEntries();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].macAddr_hi, MAC_A_HI);
    EXPECT_EQ(list[0].macAddr_lo, MAC_A_LO);
    EXPECT_EQ(list[0].portId, 2u);
    EXPECT_EQ(list[0].owner, MAC_OWNER_IXI);
}

// The owner table: (absent, IXI, EECI, BOTH) x (set, delete).
TEST_F(IxiClient, TheOwnerTableWithItsRejectReasons) {
    // One row is an owner before, a request and what must follow. A set is refused with 0x73 where
    // IXI already holds a share, and a delete with 0x74 where it holds none; otherwise the share
    // of IXI is added or removed and that of EECI stays. The action is 0x809 as long as EECI has a
    // share.
    struct Case {
        uint32_t before; // MAC_OWNER_FREE: absent
        uint32_t servPrim;
        uint32_t reason; // 0: confirmed
        uint32_t after;
        uint32_t treeAction; // of the 48-bit key afterwards, 0: none
    } cases[] = {
        {MAC_OWNER_FREE, IEXS_IXI_SET_MAC_RESOURCE_REQ, 0, MAC_OWNER_IXI, 0x807},
        {MAC_OWNER_FREE, IEXS_IXI_DELETE_MAC_RESOURCE_REQ, 0x74, MAC_OWNER_FREE, 0},
        {MAC_OWNER_IXI, IEXS_IXI_SET_MAC_RESOURCE_REQ, 0x73, MAC_OWNER_IXI, 0x806},
        {MAC_OWNER_IXI, IEXS_IXI_DELETE_MAC_RESOURCE_REQ, 0, MAC_OWNER_FREE, 0},
        {MAC_OWNER_EECI, IEXS_IXI_SET_MAC_RESOURCE_REQ, 0, MAC_OWNER_BOTH, 0x809},
        {MAC_OWNER_EECI, IEXS_IXI_DELETE_MAC_RESOURCE_REQ, 0x74, MAC_OWNER_EECI, 0x809},
        {MAC_OWNER_BOTH, IEXS_IXI_SET_MAC_RESOURCE_REQ, 0x73, MAC_OWNER_BOTH, 0x809},
        {MAC_OWNER_BOTH, IEXS_IXI_DELETE_MAC_RESOURCE_REQ, 0, MAC_OWNER_EECI, 0x809},
    };
    bootAndSettle();
    unsigned c = connect();
    uint8_t last = 0x10;
    for (const Case& k : cases) {
        // Each row gets an address of its own, so what one row leaves behind can't affect the
        // next. The increment comes first: the rows use 02:00:00:00:00:11 to :18, which as list
        // words is hi 0x0200 and lo 0x11 to 0x18.
        std::array<uint8_t, IXI_MAC_BYTES> mac = {0x02, 0, 0, 0, 0, ++last};
        const uint32_t hi = 0x0200, lo = last;
        // BOTH is built by two sets, first from IXI and then from EECI. The preparation uses port
        // 1 and the request under test port 2, so a refused set that changed the tree all the same
        // would show: IXI with a set must keep 0x806 and not turn to 0x807.
        if (k.before == MAC_OWNER_IXI || k.before == MAC_OWNER_BOTH) {
            ASSERT_EQ(request(IEXS_IXI_SET_MAC_RESOURCE_REQ, macPayload(1, mac)).size(), 1u);
        }
        if (k.before == MAC_OWNER_EECI || k.before == MAC_OWNER_BOTH) {
            ASSERT_TRUE(set(c, hi, lo));
        }
        std::vector<Bytes> got = request(k.servPrim, macPayload(2, mac));
        ASSERT_EQ(got.size(), 1u) << k.before << " " << k.servPrim;
        if (k.reason == 0) {
            // The confirmation's number is that of its request plus one, which the row relies on
            // for both set and delete.
            EXPECT_EQ(word(got[0], 4), k.servPrim + 1) << k.before << " " << k.servPrim;
        } else {
            EXPECT_EQ(rejectReason(got[0]), k.reason) << k.before << " " << k.servPrim;
            EXPECT_EQ(word(got[0], 16), 0u);
            EXPECT_EQ(word(got[0], 32), k.servPrim);
        }
        uint32_t owner = 0;
        searchList(hi, lo, 0, 0, &owner);
        EXPECT_EQ(owner, k.after) << k.before << " " << k.servPrim;
        // Stays 0 when no 48-bit key with this address is in the tree, which is what the rows
        // expect whose entry is absent or deleted.
        uint32_t action = 0;
        for (const ncp_sim::TreeEntry& e : ncp_sim::tree_entries(IX_MAC_TREE_ID))
            if (e.keyBits == 48 && e.words[0] == hi && e.words[1] == lo) action = e.data.value;
        EXPECT_EQ(action, k.treeAction) << k.before << " " << k.servPrim;
    }
}

TEST_F(IxiClient, AnInvalidPortIsRefusedBeforeAnythingIsLearned) {
    bootAndSettle();
    // Ports run from 0 to 4, so 5 is the first invalid one. The port has to be translated to an
    // action before the learn; done later, a refused set would leave a key in the tree with no
    // list entry to delete it by.
    std::vector<Bytes> got = request(IEXS_IXI_SET_MAC_RESOURCE_REQ, macPayload(5, MAC_A));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(rejectReason(got[0]), IEXS_IXI_REJ_INVALID_PARAMETER);
    EXPECT_EQ(word(got[0], 32), IEXS_IXI_SET_MAC_RESOURCE_REQ);
    EXPECT_TRUE(ramlogHas("getActionByPort(): portId = 5 is not valid"));
    EXPECT_TRUE(listEntries().empty());
    EXPECT_EQ(ncp_sim::tree_entries(IX_MAC_TREE_ID).size(), 1u); // the broadcast entry
}

// Software-fault indication stays on: a fault raised here would ask for a restart.
TEST_F(IxiClient, AFullListRefusesANewSetBeforeTheLearnButStillSharesAnEeciEntry) {
    bootAndSettle();
    unsigned c = connect();
    ASSERT_TRUE(set(c, 0x0200, 0x1));
    // The loop starts at 1 because the EECI entry already takes an element: 1 + (MAC_LIST_CAPACITY
    // - 1) fills the list exactly. addToList() touches the list alone, so the tree doesn't grow
    // with these entries and its size can be compared around the refused set.
    for (uint32_t k = 1; k < MAC_LIST_CAPACITY; ++k)
        addToList(0x0300, k, 0, 0, 0, MAC_OWNER_IXI);
    ASSERT_FALSE(listHasRoom());
    size_t treeBefore = ncp_sim::tree_entries(IX_MAC_TREE_ID).size();
    // The room has to be checked before the learn. Otherwise the key would be in the tree when the
    // list turns out to be full, and the failure would surface as a software fault and a restart,
    // which the checks below rule out.
    std::vector<Bytes> got = request(IEXS_IXI_SET_MAC_RESOURCE_REQ, macPayload(2, MAC_A));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(rejectReason(got[0]), IEXS_IXI_REJ_NPU_ERROR);
    EXPECT_TRUE(ramlogHas("handleSetMACResourceReq(): No more free elements in idle list"));
    EXPECT_EQ(ncp_sim::tree_entries(IX_MAC_TREE_ID).size(), treeBefore);
    EXPECT_FALSE(traced("Acp34OlvanBh_sendSwfault"));
    for (const EriRecord& r : eri_service_records())
        EXPECT_NE(r.kind, EriRecordKind::RestartRequest) << r.text;
    // The EECI entry becomes BOTH without an element.
    got = request(IEXS_IXI_SET_MAC_RESOURCE_REQ, macPayload(2, {0x02, 0, 0, 0, 0, 0x01}));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(word(got[0], 4), IEXS_IXI_SET_MAC_RESOURCE_CFM);
    uint32_t owner = 0;
    searchList(0x0200, 0x1, 0, 0, &owner);
    EXPECT_EQ(owner, MAC_OWNER_BOTH);
    // The get lists at most the list's capacity: every IXI and BOTH entry.
    got = request(IEXS_IXI_GET_MAC_RESOURCE_REQ);
    ASSERT_EQ(got.size(), 1u);
    // The EECI entry counts now that it is BOTH: 1 + (MAC_LIST_CAPACITY - 1) entries. The reply
    // buffer must therefore hold the full list, 28 + 8 bytes for each element.
    EXPECT_EQ(word(got[0], 16), MAC_LIST_CAPACITY);
    EXPECT_EQ(got[0].size(), 28u + 8u * MAC_LIST_CAPACITY);
}

TEST_F(IxiClient, TheGetListsIxiAndBothEntriesNewestFirstWithItsSizes) {
    bootAndSettle();
    std::vector<Bytes> got = request(IEXS_IXI_GET_MAC_RESOURCE_REQ);
    ASSERT_EQ(got.size(), 1u);
    // An empty answer still has the size of one resource, 28 + 8 = 36, with a count of 0. A reader
    // has to go by the count and not by the size, since one entry gives 36 bytes as well.
    EXPECT_EQ(got[0].size(), 36u);
    EXPECT_EQ(word(got[0], 8), 36u);
    EXPECT_EQ(word(got[0], 16), 0u);
    unsigned c = connect();
    ASSERT_TRUE(set(c, 0x0aaa, 0xbbbbbbbb)); // EECI only: not listed
    ASSERT_TRUE(set(c, 0x0200, 0x3));
    request(IEXS_IXI_SET_MAC_RESOURCE_REQ, macPayload(1, {0x02, 0, 0, 0, 0, 0x01}));
    request(IEXS_IXI_SET_MAC_RESOURCE_REQ, macPayload(4, {0x02, 0, 0, 0, 0, 0x02}));
    request(IEXS_IXI_SET_MAC_RESOURCE_REQ, macPayload(3, {0x02, 0, 0, 0, 0, 0x03})); // BOTH
    got = request(IEXS_IXI_GET_MAC_RESOURCE_REQ);
    ASSERT_EQ(got.size(), 1u);
    // Three entries make 28 + 3 * 8 = 52 bytes. The entry ending in 3 comes last although IXI set
    // it last: its element dates from the EECI set before the other two, and sharing changes the
    // owner without moving the element.
    ASSERT_EQ(got[0].size(), 52u);
    EXPECT_EQ(word(got[0], 16), 3u);
    EXPECT_EQ(Bytes(got[0].begin() + 28, got[0].begin() + 36),
              macPayload(4, {0x02, 0, 0, 0, 0, 0x02}));
    EXPECT_EQ(Bytes(got[0].begin() + 36, got[0].begin() + 44),
              macPayload(1, {0x02, 0, 0, 0, 0, 0x01}));
    // The BOTH entry keeps the EECI side's port 0 (it was EECI's first).
    EXPECT_EQ(Bytes(got[0].begin() + 44, got[0].end()), macPayload(0, {0x02, 0, 0, 0, 0, 0x03}));
}

TEST_F(IxiClient, AnIxiDeleteLearnsTheLongerEeciKeysOfTheAddressAgain) {
    bootAndSettle();
    unsigned c = connect();
    request(IEXS_IXI_SET_MAC_RESOURCE_REQ, macPayload(2, MAC_A));
    ASSERT_TRUE(set(c, MAC_A_HI, MAC_A_LO, 0x0800));
    ASSERT_TRUE(set(c, MAC_A_HI, MAC_A_LO, 0x0800, 7));
    // The broadcast entry, the 48-bit key of IXI and two longer EECI keys that start with the same
    // 48 bits. Taking the short key out also takes out the longer ones below it, so the delete has
    // to learn them again from the list.
    ASSERT_EQ(ncp_sim::tree_entries(IX_MAC_TREE_ID).size(), 4u);
    std::vector<Bytes> got = request(IEXS_IXI_DELETE_MAC_RESOURCE_REQ, macPayload(2, MAC_A));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(word(got[0], 4), IEXS_IXI_DELETE_MAC_RESOURCE_CFM);
    std::vector<ncp_sim::TreeEntry> tree = ncp_sim::tree_entries(IX_MAC_TREE_ID);
    // Exactly one key is gone: the broadcast entry and both longer keys remain. Without the second
    // learn, EECI would still have two list entries for keys that no longer match traffic.
    ASSERT_EQ(tree.size(), 3u);
    unsigned longer = 0;
    for (const ncp_sim::TreeEntry& e : tree)
        longer += e.keyBits > 48;
    EXPECT_EQ(longer, 2u);
    EXPECT_EQ(listEntries().size(), 2u);
}

// A longer key the delete took from the tree that cannot be learned again (the fault declined)
// is freed from the list with an error naming it; the delete is confirmed.
TEST_F(IxiClient, AnIxiDeleteFreesALongerKeyItCannotLearnAgain) {
    // With this board parameter the injected failure is declined and the handler goes on to
    // answer. Without it a failure on the active board asks for a restart and leaves the request
    // unanswered, as AFailedStatisticsReadWhileActiveAsksForARestart shows.
    pboot_server_set("acp34dr_bh_opt_mask", "0x4");
    bootAndSettle();
    unsigned c = connect();
    request(IEXS_IXI_SET_MAC_RESOURCE_REQ, macPayload(2, MAC_A));
    ASSERT_TRUE(set(c, MAC_A_HI, MAC_A_LO, 0x0800));
    ASSERT_TRUE(set(c, MAC_A_HI, MAC_A_LO, 0x0800, 7)); // walked first
    // Armed after the sets and for a single call, so it hits the first key that the delete learns
    // again. The walk starts with the newest entry, the one with VLAN 7; the other longer key is
    // learned normally and stays in both list and tree.
    ASSERT_TRUE(ncp_sim::fail("ncp_ptn_learn", 5, 1));
    std::vector<Bytes> got = request(IEXS_IXI_DELETE_MAC_RESOURCE_REQ, macPayload(2, MAC_A));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(word(got[0], 4), IEXS_IXI_DELETE_MAC_RESOURCE_CFM);
    std::vector<MacListEntry> list = listEntries();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].vlanId, 0u);
    std::vector<ncp_sim::TreeEntry> tree = ncp_sim::tree_entries(IX_MAC_TREE_ID);
    ASSERT_EQ(tree.size(), 2u); // the 64-bit key and the broadcast entry
    EXPECT_TRUE(ramlogHas("vlanId=7 could not be learned again; msiElem 3 is freed"));
}

TEST_F(IxiClient, AFailedLearnOrUnlearnIsRefusedAndChangesNoList) {
    pboot_server_set("acp34dr_bh_opt_mask", "0x4");
    bootAndSettle();
    // The single failure is used up by the first set, and so the same set succeeds right after it.
    // That second set gives the delete an entry to fail on.
    ASSERT_TRUE(ncp_sim::fail("ncp_ptn_learn", 5, 1));
    std::vector<Bytes> got = request(IEXS_IXI_SET_MAC_RESOURCE_REQ, macPayload(2, MAC_A));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(rejectReason(got[0]), IEXS_IXI_REJ_NPU_ERROR);
    EXPECT_TRUE(listEntries().empty());
    ASSERT_EQ(request(IEXS_IXI_SET_MAC_RESOURCE_REQ, macPayload(2, MAC_A)).size(), 1u);
    ASSERT_TRUE(ncp_sim::fail("ncp_ptn_unlearn_any", 5, 1));
    got = request(IEXS_IXI_DELETE_MAC_RESOURCE_REQ, macPayload(2, MAC_A));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(rejectReason(got[0]), IEXS_IXI_REJ_NPU_ERROR);
    // The list follows the tree in both directions: an entry is added after a successful learn and
    // removed after a successful unlearn. Here the unlearn failed, so the entry must stay, or the
    // key would be left in the tree with no owner.
    EXPECT_EQ(listEntries().size(), 1u);
}

// --- PM data -------------------------------------------------------------------------------

TEST_F(IxiClient, ThePmConfirmationCarriesTheFiveRecordsByteForByte) {
    bootAndSettle();
    // Port 0 takes its figures from the counter state alone, while ports 1 and 4 combine it with
    // the statistics of GMAC10 and GMAC4. The values differ from each other, so a figure that
    // lands in the wrong field of a record shows at once.
    ASSERT_EQ(IxIxi_setCounter(0, 0, 1000), ACP34DR_RET_OK);
    ASSERT_EQ(IxIxi_setCounter(0, 12, 2), ACP34DR_RET_OK);
    ASSERT_EQ(IxIxi_setCounter(0, 20, 0x01020304), ACP34DR_RET_OK);
    ASSERT_EQ(IxIxi_setCounter(1, 8, 3), ACP34DR_RET_OK);
    ASSERT_EQ(IxIxi_setCounter(1, 12, 5), ACP34DR_RET_OK);
    ASSERT_EQ(IxIxi_setCounter(1, 16, 99), ACP34DR_RET_OK); // not a WP counter
    // More than 32 bits on purpose: the record field has 32, so only the low part, 7, can appear.
    // With the 5 from state offset 12 it gives the 12 expected in the record of port 1.
    ASSERT_TRUE(ncp_sim::set_mac_counter(NCP_GMAC10, false, RX_BAD_FRM, 0x100000007ULL));
    ASSERT_TRUE(ncp_sim::set_mac_counter(NCP_GMAC10, false, RX_OCTETS, 1500));
    ASSERT_TRUE(ncp_sim::set_mac_counter(NCP_GMAC10, true, TX_PAUSE, 6));
    ASSERT_TRUE(ncp_sim::set_mac_counter(NCP_GMAC4, true, TX_BAD_FRM, 9));
    std::vector<Bytes> got = request(IEXS_IXI_GET_PM_DATA_RESOURCE_REQ);
    ASSERT_EQ(got.size(), 1u);
    const Bytes& cfm = got[0];
    // Five records of 64 bytes after the header: 28 + 5 * 64 = 348. A record is 16 big-endian
    // words: the port in the upper half of word 0, the valid bits in word 1 and the counters from
    // word 2 on.
    ASSERT_EQ(cfm.size(), 348u);
    EXPECT_EQ(word(cfm, 4), IEXS_IXI_GET_PM_DATA_RESOURCE_CFM);
    EXPECT_EQ(word(cfm, 8), 348u);
    EXPECT_EQ(word(cfm, 12), 103u);
    EXPECT_EQ(word(cfm, 16), 5u);
    auto record = [&](uint32_t port) {
        return Bytes(cfm.begin() + 28 + 64 * port, cfm.begin() + 28 + 64 * (port + 1));
    };
    // Spells out the expected words most significant byte first, so the comparison doesn't depend
    // on the byte order of the host as word() does. Header words are in host order, the resources
    // after them are not.
    auto be = [](std::initializer_list<uint32_t> ws) {
        Bytes b;
        for (uint32_t w : ws)
            for (int s = 24; s >= 0; s -= 8)
                b.push_back(static_cast<uint8_t>(w >> s));
        return b;
    };
    EXPECT_EQ(record(0),
              be({0x00000000, 0x1d7, 1000, 0, 0, 0, 0, 0, 2, 0, 0x01020304, 0, 0, 0, 0, 0}));
    EXPECT_EQ(record(1), be({0x00010000, 0x33f7, 1500, 0, 0, 0, 3, 0, 12, 0, 0, 0, 0, 0, 6, 0}));
    EXPECT_EQ(record(2), be({0x00020000, 0x1d7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(record(3), be({0x00030000, 0x33f7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(record(4), be({0x00040000, 0x33f7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9}));
    // Reading does not clear; the next request gives the same.
    EXPECT_EQ(request(IEXS_IXI_GET_PM_DATA_RESOURCE_REQ).at(0), cfm);
    // A clear of WP starts it from 0 (the MAC statistics too).
    clearCounters(1);
    // getPMData() fills the one shared record that IxIxi_pmRecord() shows, so a look at it is good
    // until the next read. The errors reach 0 only if the clear covers both sources, the 5 in the
    // counter state and the 7 from the MAC.
    ASSERT_EQ(getPMData(1), ACP34DR_RET_OK);
    EXPECT_EQ(IxIxi_pmRecord().rxErrors, 0u);
    EXPECT_EQ(IxIxi_pmRecord().rxTotalBytes, 0u);
}

// A counter-state word that cannot be read (the fault declined) is not a valid 0: its counter's
// valid bit is cleared, with an error naming the state id; the record still goes out.
TEST_F(IxiClient, AFailedCounterStateReadClearsTheCountersValidBit) {
    pboot_server_set("acp34dr_bh_opt_mask", "0x4");
    bootAndSettle();
    struct Case {
        const char* name;
        uint8_t port;
        unsigned failures; // of the port's first reads
        // Bit n stands for word n + 2 of the record. The state words at offsets 0, 4, 8, 12, 16
        // and 20 feed bits 0, 1, 4, 6, 7 and 8, so six failures on port 0 clear 0x1d3, and three
        // on port 2 clear 0x013, which leaves 0x1c4.
        uint32_t validCounters;
    };
    const Case cases[] = {
        {"MP, word 0", 0, 1, 0x1d7 & ~0x001u},
        {"MP, all six words", 0, 6, 0x1d7 & ~0x1d3u},
        {"IP, words 0 to 8", 2, 3, 0x1d7 & ~0x013u},
        {"WP, word 8", 1, 1, 0x33f7 & ~0x010u},
        {"IDL1, words 8 and 12", 4, 2, 0x33f7 & ~0x050u},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(IxIxi_setCounter(c.port, 0, 1000), ACP34DR_RET_OK) << c.name;
        // The failures hit the first reads of the port, and these differ by port. Ports 0 and 2
        // start at offset 0; ports 1 and 4 take their byte count from the MAC and start at offset
        // 8, so a single failure there clears bit 4 and not bit 0.
        ASSERT_TRUE(ncp_sim::fail("ncp_se_state_get", 5, c.failures)) << c.name;
        EXPECT_EQ(getPMData(c.port), ACP34DR_RET_OK) << c.name;
        EXPECT_EQ(IxIxi_pmRecord().validCounters, c.validCounters) << c.name;
        char state[16];
        std::snprintf(state, sizeof state, "0x%x", IXI_COUNTER_STATE_BASE + c.port);
        EXPECT_TRUE(ramlogHas(std::string("of counter state id ") + state + " could not be read"))
            << c.name;
        // The next read is whole again.
        EXPECT_EQ(getPMData(c.port), ACP34DR_RET_OK) << c.name;
        EXPECT_EQ(IxIxi_pmRecord().validCounters, c.port == 0 || c.port == 2 ? 0x1d7u : 0x33f7u)
            << c.name;
    }
    // Through the PM request: the record of MP goes out with the bit cleared.
    ASSERT_TRUE(ncp_sim::fail("ncp_se_state_get", 5, 1));
    std::vector<Bytes> got = request(IEXS_IXI_GET_PM_DATA_RESOURCE_REQ);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(word(got[0], 4), IEXS_IXI_GET_PM_DATA_RESOURCE_CFM);
    EXPECT_EQ(Bytes(got[0].begin() + 32, got[0].begin() + 36), (Bytes{0, 0, 0x01, 0xd6}));
}

TEST_F(IxiClient, AFailedStatisticsReadRejectsThePmRequestWithTheMacServRef) {
    pboot_server_set("acp34dr_bh_opt_mask", "0x4");
    bootAndSettle();
    // Unlike a state word that can't be read, which costs one valid bit, a failed statistics read
    // rejects the request as a whole: the answer has the reason and a count of 0 and carries no
    // records.
    ASSERT_TRUE(ncp_sim::fail("ncp_eioa_mac_statistics_get", 385, 1));
    std::vector<Bytes> got = request(IEXS_IXI_GET_PM_DATA_RESOURCE_REQ);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(rejectReason(got[0]), IEXS_IXI_REJ_NPU_ERROR);
    EXPECT_EQ(word(got[0], 32), IEXS_IXI_GET_PM_DATA_RESOURCE_REQ);
    EXPECT_EQ(word(got[0], 12), 102u); // the MAC service's
    EXPECT_EQ(word(got[0], 16), 0u);
    EXPECT_TRUE(ramlogHas("Reading of counters failed with ACP34DR_RET_NPU_ERR"));
}

TEST_F(IxiClient, AFailedStatisticsReadWhileActiveAsksForARestart) {
    bootAndSettle();
    ASSERT_TRUE(ncp_sim::fail("ncp_eioa_mac_statistics_get", 385, 1));
    // No board parameter declines the fault here, so the handler is left before it answers. The
    // server sees silence, and the reason is to be found in the text of the restart request.
    EXPECT_TRUE(request(IEXS_IXI_GET_PM_DATA_RESOURCE_REQ).empty());
    bool asked = false;
    for (const EriRecord& r : eri_service_records())
        asked |= r.kind == EriRecordKind::RestartRequest &&
                 r.text.find("ncp_eioa_mac_statistics_get() failed") != std::string::npos;
    EXPECT_TRUE(asked);
}

TEST_F(IxiClient, SetCounterChecksPortAndOffsetAndWritesBigEndian) {
    bootAndSettle();
    // Each port has 256 bytes of counter state in 4-byte steps, so 252 is the last offset that
    // fits, as 252 + 4 = 256. Offsets 2 and 253 are not multiples of 4. Port 0xFFFFFFFF would pass
    // a comparison that took it as signed, since it would then be -1.
    struct Case {
        uint32_t port, offset;
        Acp34drRet result;
    } cases[] = {{0, 0, ACP34DR_RET_OK},
                 {4, 252, ACP34DR_RET_OK},
                 {5, 0, ACP34DR_RET_PARAM_ERR},
                 {0, 256, ACP34DR_RET_PARAM_ERR},
                 {0, 2, ACP34DR_RET_PARAM_ERR},
                 {0, 253, ACP34DR_RET_PARAM_ERR},
                 {0xFFFFFFFF, 0, ACP34DR_RET_PARAM_ERR}};
    for (const Case& c : cases)
        EXPECT_EQ(IxIxi_setCounter(c.port, c.offset, 0x0a0b0c0d), c.result)
            << c.port << " " << c.offset;
    uint8_t bytes[4] = {};
    ncp_se_buffer_t buffer{bytes, 4};
    // Reads the state directly and not through getCounter(). If writing and reading both used the
    // wrong byte order, the two mistakes would cancel out and the last check alone would still
    // pass.
    ASSERT_EQ(ncp_se_state_get(Acp34OlvanBh_getNcpHdl()->ncpHdl, IXI_COUNTER_STATE_BASE + 4, 252,
                               &buffer),
              0u);
    EXPECT_EQ(bytes[0], 0x0a);
    EXPECT_EQ(bytes[3], 0x0d);
    EXPECT_EQ(getCounter(4, 252), 0x0a0b0c0du);
}

// --- Port state and port map ---------------------------------------------------------------

TEST_F(IxiClient, APortStateRequestGivesTheConfirmationThenTheFiveStates) {
    bootAndSettle();
    std::vector<Bytes> got = request(IEXS_IXI_PORT_STATE_RESOURCE_REQ);
    // The order matters: the confirmation ends the request, and the states follow in an indication
    // of their own. The confirmation has no resources, so its count is 0. The indication holds 28
    // + 5 * 6 = 58 bytes, filled up to 60.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].size(), 32u);
    EXPECT_EQ(word(got[0], 4), IEXS_IXI_PORT_STATE_RESOURCE_CFM);
    EXPECT_EQ(word(got[0], 12), 104u);
    EXPECT_EQ(word(got[0], 16), 0u);
    ASSERT_EQ(got[1].size(), 60u);
    EXPECT_EQ(word(got[1], 4), IEXS_IXI_PORT_STATE_RESOURCE_IND);
    EXPECT_EQ(word(got[1], 16), 5u);
    // An entry has six bytes: the state first, then the port as a big-endian pair at bytes 2 and
    // 3. The entry of port p starts at 28 + 6 * p, the offset that the tests below use to pick out
    // a single state.
    for (uint32_t p = 0; p < 5; ++p)
        EXPECT_EQ(Bytes(got[1].begin() + 28 + 6 * p, got[1].begin() + 34 + 6 * p),
                  (Bytes{1, 0, 0, static_cast<uint8_t>(p), 0xff, 0xff}));
}

TEST_F(IxiClient, ALinkChangeIsIndicatedOnceEvenAfterFurtherRequests) {
    bootAndSettle();
    for (int i = 0; i < 3; ++i)
        request(IEXS_IXI_PORT_STATE_RESOURCE_REQ);
    size_t before = answers().size();
    ASSERT_TRUE(ncp_sim::set_link(NCP_GMAC4, false));
    // Longer than the poll period of 200 ms, so one poll is certain to have seen the link. The
    // second of waiting further down adds several polls without a change, and these must send
    // nothing.
    ose::advance(250);
    ose::settle();
    std::vector<Bytes> all = answers();
    ASSERT_EQ(all.size(), before + 1);
    EXPECT_EQ(all.back()[28 + 6 * 4], 0u);
    EXPECT_EQ(IxIxi_portState(4), 0u);
    // After an indication the previous state equals the current one. The poll compares the two, so
    // without this step the same change would be indicated at each poll.
    EXPECT_EQ(IxIxi_prevPortState(4), 0u);
    ose::advance(1000);
    ose::settle();
    EXPECT_EQ(answers().size(), before + 1);
    ASSERT_TRUE(ncp_sim::set_link(NCP_GMAC4, true));
    ose::advance(250);
    ose::settle();
    ASSERT_EQ(answers().size(), before + 2);
    EXPECT_EQ(answers().back()[28 + 6 * 4], 1u);
}

TEST_F(IxiClient, FurtherRequestsKeepASinglePollOf200Ms) {
    bootAndSettle();
    auto polls = [this] {
        size_t n = 0;
        for (const std::string& l : te_service_log())
            n += l.find("ACP34OLVAN_IX_TMO_IND signal received") != std::string::npos;
        return n;
    };
    // Requests at 0, 50 and 100 ms, all within one period. If each of them started a timer of its
    // own, the second counted below would show 15 polls and not 1000 / 200 = 5.
    for (int i = 0; i < 3; ++i) {
        request(IEXS_IXI_PORT_STATE_RESOURCE_REQ);
        ose::advance(50);
        ose::settle();
    }
    size_t before = polls();
    ose::advance(1000);
    ose::settle();
    EXPECT_EQ(polls() - before, 5u);
    EXPECT_NE(IxIxi_clientState().timerRef, 0u);
}

TEST_F(IxiClient, ThePollGoesOnAcrossAServerDownAndItsIndicationsFailMeanwhile) {
    bootAndSettle();
    request(IEXS_IXI_PORT_STATE_RESOURCE_REQ);
    ose_kill_proc(iexs_server_pid(), __FILE__, __LINE__);
    ose::settle();
    ASSERT_TRUE(ncp_sim::set_link(NCP_GMAC4, false));
    ose::advance(250);
    ose::settle();
    // No session without a server: nothing is sent, and the states are brought up to date.
    EXPECT_TRUE(traced("No IEXS_IXI_PORT_STATE session is confirmed by the IXI server"));
    EXPECT_FALSE(ramlogHas("sendPortStateResourceInd(): IexsIxi_ixiService failed with 1"));
    // The previous state is updated although nothing could be sent, so a change during the outage
    // is not made up for later. The new server learns of the next change, or asks for the states
    // itself.
    EXPECT_EQ(IxIxi_prevPortState(4), 0u);
    iexs_server_install();
    ose::settle();
    ASSERT_EQ(st().state, IXI_STATE_AVAILABLE);
    size_t before = answers().size();
    // No port-state request has come from the new server, so the poll that reports this change is
    // still the one the old server's request started. The indication must carry the reference of
    // the new session.
    ASSERT_TRUE(ncp_sim::set_link(NCP_GMAC4, true));
    ose::advance(250);
    ose::settle();
    std::vector<Bytes> all = answers();
    ASSERT_EQ(all.size(), before + 1);
    EXPECT_EQ(word(all.back(), 12), st().servRef[IXI_INDEX_PORT_STATE]);
}

// A new server that rejects the port-state session gets no indication under the old server's
// reference; the poll says so once, keeps the states up to date, and indicates again once a
// server confirms the session.
TEST_F(IxiClient, WithoutAConfirmedPortStateSessionThePollIndicatesNothingAndSaysSoOnce) {
    bootAndSettle();
    request(IEXS_IXI_PORT_STATE_RESOURCE_REQ);
    // A copy is needed, since st() refers to the live state and the next chain overwrites the
    // reference there.
    const uint32_t oldRef = st().servRef[IXI_INDEX_PORT_STATE];
    iexs_server_reject(IEXS_IXI_PORT_STATE, 9);
    iexs_server_restart();
    ose::settle();
    ASSERT_EQ(st().initiated[IXI_INDEX_PORT_STATE], 0u);
    size_t before = answers().size();
    // Three changes, each seen by a poll, so a message written at each attempt would appear three
    // times. The sequence ends with the link down, which makes the later set_link to true a real
    // change for the confirmed session to indicate.
    for (bool up : {false, true, false}) {
        ASSERT_TRUE(ncp_sim::set_link(NCP_GMAC4, up));
        ose::advance(250);
        ose::settle();
        EXPECT_EQ(IxIxi_prevPortState(4), up ? 1u : 0u);
    }
    EXPECT_EQ(answers().size(), before);
    size_t told = 0;
    for (const std::string& l : te_service_log())
        told += l.find("No IEXS_IXI_PORT_STATE session is confirmed") != std::string::npos;
    EXPECT_EQ(told, 1u);
    iexs_server_accept(IEXS_IXI_PORT_STATE);
    iexs_server_restart();
    ose::settle();
    ASSERT_EQ(st().initiated[IXI_INDEX_PORT_STATE], 1u);
    ASSERT_TRUE(ncp_sim::set_link(NCP_GMAC4, true));
    ose::advance(250);
    ose::settle();
    std::vector<Bytes> all = answers();
    ASSERT_EQ(all.size(), before + 1);
    EXPECT_EQ(word(all.back(), 12), st().servRef[IXI_INDEX_PORT_STATE]);
    EXPECT_NE(word(all.back(), 12), oldRef);
}

TEST_F(IxiClient, ChangePortStateIsCarriedByTheNextIndicationAndRefusesABadPort) {
    bootAndSettle();
    changePortState(5, 0);
    EXPECT_TRUE(ramlogHas("changePortState(): portId = 5 is not valid"));
    // Changes the current state and leaves the previous one, so the port counts as changed until
    // an indication has gone out. The call itself sends nothing; the request below carries the new
    // state and brings both values together.
    changePortState(2, 0);
    EXPECT_EQ(IxIxi_portState(2), 0u);
    EXPECT_EQ(IxIxi_prevPortState(2), 1u);
    std::vector<Bytes> got = request(IEXS_IXI_PORT_STATE_RESOURCE_REQ);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1][28 + 6 * 2], 0u);
    EXPECT_EQ(IxIxi_prevPortState(2), 0u);
}

TEST_F(IxiClient, ATimerSignalFromAnotherProcessIsIgnored) {
    bootAndSettle();
    request(IEXS_IXI_PORT_STATE_RESOURCE_REQ);
    // The link is already down and the clock isn't advanced, so the client's own poll can't be
    // due. If the forged signal were accepted, it would find the change and send an indication,
    // which the count would reveal.
    ASSERT_TRUE(ncp_sim::set_link(NCP_GMAC4, false));
    size_t before = answers().size();
    sendAs(strangerPid(), words({ACP34OLVAN_IX_TMO_IND}));
    EXPECT_EQ(answers().size(), before);
    EXPECT_TRUE(traced("ACP34OLVAN_IX_TMO_IND from"));
}

TEST_F(IxiClient, ThePortMapIsTheFixedTableWithIdl1BeforeDuxi) {
    bootAndSettle();
    std::vector<Bytes> got = request(IEXS_IXI_PORT_MAP_REQ);
    ASSERT_EQ(got.size(), 1u);
    const Bytes& cfm = got[0];
    ASSERT_EQ(cfm.size(), 60u);
    EXPECT_EQ(word(cfm, 12), 101u);
    EXPECT_EQ(word(cfm, 16), 5u);
    // Five entries of six bytes and two bytes of filling, 28 + 30 + 2 = 60. The port is the
    // big-endian pair at bytes 2 and 3 of an entry, and the ports come as 0, 1, 2, 4, 3, so the
    // position in the table is not the port number.
    EXPECT_EQ(Bytes(cfm.begin() + 28, cfm.end()),
              (Bytes{0, 0, 0, 0, 0, 0, 4, 0, 0, 1, 0, 1, 4, 0,  0, 2,
                     0, 2, 2, 0, 0, 4, 2, 4, 1, 0, 0, 3, 2, 15, 0, 0}));
}

// --- Activation and restarts ---------------------------------------------------------------

TEST_F(IxiClient, ASupportedWarmRestartKeepsTheTreeAColdStartFlushesIt) {
    bootAndSettle();
    request(IEXS_IXI_SET_MAC_RESOURCE_REQ, macPayload(2, MAC_A));
    ASSERT_EQ(ncp_sim::tree_entries(IX_MAC_TREE_ID).size(), 2u);
    // The board parameter has to be set before the boot that is meant to keep the tree. It is
    // still set at the cold start further down, which flushes all the same: the parameter allows
    // the tree to be kept, and the restart type decides whether it is.
    ASSERT_TRUE(pboot_server_set("idl2_boot_support", "1"));
    bootAndSettle(2);
    EXPECT_EQ(ncp_sim::tree_entries(IX_MAC_TREE_ID).size(), 2u);
    EXPECT_EQ(st().idl2Mode, 1u);
    EXPECT_TRUE(traced("Type2 Idl2 mode is enabled."));
    // List and tree have to survive together. A kept tree with an empty list would hold keys that
    // IXI could neither report nor delete.
    EXPECT_EQ(listEntries().size(), 1u);
    bootAndSettle(0);
    EXPECT_EQ(ncp_sim::tree_entries(IX_MAC_TREE_ID).size(), 1u); // the broadcast entry
    EXPECT_TRUE(listEntries().empty());
}

// Before ST_ACTIVATE the board handler declines the faults: the texts are written and the
// activation goes on.
TEST_F(IxiClient, AFailedFlushOrClearAtActivationIsReportedAndActivationGoesOn) {
    // Armed before the boot, so the first call of each function during activation is the one that
    // fails. One failure each leaves the rest of the clearing to run normally, and the chain still
    // ends in AVAILABLE.
    ASSERT_TRUE(ncp_sim::fail("ncp_ptn_unlearn_any", 5, 1));
    ASSERT_TRUE(ncp_sim::fail("ncp_eioa_mac_statistics_get", 385, 1));
    ASSERT_TRUE(ncp_sim::fail("ncp_se_state_set", 385, 1));
    bootAndSettle();
    // Compares the end of a line and not just a part of it, because the exact ending is the point:
    // the statistics text has to stop after its blank, while the state text goes on to name the
    // port.
    auto tracedLine = [](const std::string& tail) {
        for (const std::string& l : te_service_log())
            if (l.ends_with(tail)) return true;
        return false;
    };
    EXPECT_TRUE(tracedLine("]: ncp_ptn_unlearn_any() failed with NCP_ST_API_ERROR_5 for tree id "
                           "= 3128"));
    // The clear's statistics text ends in a blank and names no port.
    EXPECT_TRUE(tracedLine("]: ncp_eioa_mac_statistics_get() failed with NCP_ST_EIOA_ERROR_385 "));
    EXPECT_TRUE(tracedLine("]: ncp_se_state_set() failed with NCP_ST_EIOA_ERROR_385 for port=0"));
    EXPECT_EQ(st().state, IXI_STATE_AVAILABLE);
    EXPECT_EQ(st().portState, (std::array<uint8_t, 5>{1, 1, 1, 1, 1}));
    for (const EriRecord& r : eri_service_records())
        EXPECT_NE(r.kind, EriRecordKind::RestartRequest) << r.text;
}

TEST_F(IxiClient, WithoutStartAndActivationIxiAndTimerSignalsAreDropped) {
    // A failed configuration keeps the start from completing, so the client never gets its proxy.
    // The failure is cleared after the boot and can't affect the calls that follow.
    ASSERT_TRUE(ncp_sim::fail("ncp_config", 5, 0));
    boot(0);
    ose::settle();
    ncp_sim::clear_failures();
    ASSERT_EQ(IxIxi_clientState().proxy, nullptr);
    PROCESS server = iexs_server_pid();
    // These signals come from the real server's pid and the timer signal from the process itself,
    // so the senders are the right ones. What has to stop them is the missing proxy: a handler
    // that used it would bring the process down, hence the check that it is still alive.
    sendAs(server, words({IEXS_IXI_CLIENT_SIG, IEXS_IXI_GET_MAC_RESOURCE_REQ, 28, 102, 0, 0, 1}));
    sendAs(server, words({IEXS_IXI_INITIATE_SERVICE_CFM, 1, 3, 101}));
    sendAs(server, words({IEXS_IXI_SERVER_DOWN_IND}));
    sendAs(ose::find_process("acp34OlvanProc"), words({ACP34OLVAN_IX_TMO_IND}));
    EXPECT_TRUE(answers().empty());
    EXPECT_TRUE(ose::is_alive(ose::find_process("acp34OlvanProc")));
}

} // namespace
