// The IX module core: the MAC list's record codec, its operations against a reference model,
// its capacity, the check of a kept list, and the dispatcher's rows and size checks.
#include "controlplane/acp34olvan_ix.h"
#include "controlplane/acp34olvan_ix_ixi.h"
#include "controlplane/mac_list_keys.h"
#include "frame/byte_order.h"
#include "tests/controlplane/ix_fixture.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <tuple>

namespace {

using Key = std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>; // hi, lo, type, vlan

// Writes one 16-bit field of an element straight into the region, as a corruption would.
void setField16(uint32_t elem, size_t offset, uint16_t value) {
    // The list region is a flat array of fixed records, so an element's field starts at elem times
    // the record size plus the offset. Element 0 is no entry: its portId field carries the idle
    // head, which is why some cases below write to element 0.
    std::span<uint8_t> region = Acp34OlvanIx_listRegion();
    byte_order::put_be16(region.subspan(elem * MAC_LIST_RECORD_SIZE + offset).first<2>(), value);
}

// A full list's worth of keys, each met once, then each again; a new round forgets them all,
// also when the round count wraps.
TEST(MacListKeyTable, AKeyIsMetTwiceOnlyWithinOneCheck) {
    static MacListKeys keys{};
    struct Case {
        const char* name;
        uint32_t roundBefore;
    };
    const Case cases[] = {{"the first check", 0}, {"a check as the round wraps", 0xFFFFFFFF}};
    for (const Case& c : cases) {
        keys.round = c.roundBefore;
        MacListKeys_start(&keys);
        EXPECT_NE(keys.round, 0u) << c.name;
        for (uint32_t lo = 0; lo < MAC_LIST_CAPACITY; ++lo)
            ASSERT_TRUE(MacListKeys_add(&keys, uint64_t{0x11} << 32 | lo, lo % 3)) << c.name;
        for (uint32_t lo = 0; lo < MAC_LIST_CAPACITY; ++lo)
            ASSERT_FALSE(MacListKeys_add(&keys, uint64_t{0x11} << 32 | lo, lo % 3)) << c.name;
        EXPECT_TRUE(MacListKeys_add(&keys, uint64_t{0x11} << 32, 1)) << c.name;
        MacListKeys_start(&keys);
        EXPECT_TRUE(MacListKeys_add(&keys, uint64_t{0x11} << 32, 0)) << c.name;
    }
}

TEST(MacListCodec, TheRecordsBytesAreBigEndianAtTheirOffsets) {
    // Each field gets a value of its own, so two fields swapped by the codec cannot pass as equal.
    MacListEntry e{0x0011, 0x22334455, 0x0102, 0x0800, 0x00a, MAC_OWNER_BOTH, 0x1fff};
    uint8_t bytes[MAC_LIST_RECORD_SIZE];
    // The fill with 0xEE makes unwritten bytes visible: the record has two gaps, at bytes 10 to 11
    // and 26 to 27, and the encoder has to zero them itself for the comparison to hold.
    std::memset(bytes, 0xEE, sizeof bytes);
    MacListEntry_encode(e, bytes);
    // Both address words, ethType, vlanId and owner take four bytes each; portId and next take two
    // bytes followed by two zero bytes. So portId 0x0102 stands at bytes 8 and 9, owner 3 ends at
    // byte 23 and next 0x1fff stands at bytes 24 and 25, 28 bytes in all.
    const uint8_t expected[MAC_LIST_RECORD_SIZE] = {
        0x00, 0x00, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00,
        0x08, 0x00, 0x00, 0x00, 0x00, 0x0a, 0x00, 0x00, 0x00, 0x03, 0x1f, 0xff, 0x00, 0x00};
    EXPECT_EQ(std::memcmp(bytes, expected, sizeof bytes), 0);
    MacListEntry back = MacListEntry_decode(bytes);
    EXPECT_EQ(back.macAddr_hi, e.macAddr_hi);
    EXPECT_EQ(back.macAddr_lo, e.macAddr_lo);
    EXPECT_EQ(back.portId, e.portId);
    EXPECT_EQ(back.ethType, e.ethType);
    EXPECT_EQ(back.vlanId, e.vlanId);
    EXPECT_EQ(back.owner, e.owner);
    EXPECT_EQ(back.next, e.next);
}

class MacList : public IxBoard {
  protected:
    void SetUp() override {
        IxBoard::SetUp();
        boot(0);
        ASSERT_TRUE(Acp34OlvanIx_inService());
    }
    // Every element on exactly one list, free elements zero but for next, and the used list
    // equal to the model (newest first). The model's values need not be ones a request can set.
    void expectModel(const std::vector<std::pair<Key, std::pair<uint16_t, uint32_t>>>& order,
                     const char* step) {
        ASSERT_EQ(Acp34OlvanIx_checkLinks(), 0u) << step;
        std::vector<MacListEntry> used = listEntries();
        ASSERT_EQ(used.size(), order.size()) << step;
        for (size_t i = 0; i < used.size(); ++i) {
            const auto& [key, attrs] = order[i];
            EXPECT_EQ(Key(used[i].macAddr_hi, used[i].macAddr_lo, used[i].ethType, used[i].vlanId),
                      key)
                << step << " at " << i;
            EXPECT_EQ(used[i].portId, attrs.first) << step;
            EXPECT_EQ(used[i].owner, attrs.second) << step;
        }
        for (uint32_t e = 1; e <= MAC_LIST_CAPACITY; ++e) {
            MacListEntry x = listElem(e);
            if (x.owner == MAC_OWNER_FREE) {
                ASSERT_TRUE(x.macAddr_hi == 0 && x.macAddr_lo == 0 && x.portId == 0 &&
                            x.ethType == 0 && x.vlanId == 0)
                    << step << " element " << e;
            }
        }
    }
};

TEST_F(MacList, AColdInitLeavesTheIdleListInOrderAndTheUsedListEmpty) {
    EXPECT_EQ(listUsedHead(), 0u);
    EXPECT_EQ(listCount(), 0u);
    // The chain runs 1, 2, 3 and so on up to 8192, whose next is 0. Index 0 can end a list because
    // it is never an entry.
    for (uint32_t k = 1; k < MAC_LIST_CAPACITY; ++k)
        ASSERT_EQ(listElem(k).next, k + 1);
    EXPECT_EQ(listElem(MAC_LIST_CAPACITY).next, 0u);
    EXPECT_EQ(listElem(0).portId, 1u); // the idle head
    // The 7 shows that a failed search writes the owner as 0 and does not just leave the variable
    // alone.
    uint32_t owner = 7;
    EXPECT_EQ(searchList(1, 2, 0, 0, &owner), 0u);
    EXPECT_EQ(owner, 0u);
}

// Random adds, deletes and changes against a reference, the invariant checked after each step.
TEST_F(MacList, RandomOperationsKeepTheListEqualToTheModel) {
    // The fixed seed lets a failing step be met again under the same step number.
    std::mt19937 rng(12345);
    std::vector<std::pair<Key, std::pair<uint16_t, uint32_t>>> order; // newest first
    // A linear search is enough: the draws below allow 3 * 4 * 2 * 2 = 48 keys, so the model stays
    // short and the list never comes near its capacity.
    auto find = [&](const Key& k) {
        for (size_t i = 0; i < order.size(); ++i)
            if (order[i].first == k) return static_cast<int>(i);
        return -1;
    };
    for (int step = 0; step < 600; ++step) {
        // A small key space, so that updates and deletes of present keys are common; keys that
        // differ only in type or VLAN are distinct.
        Key k(rng() % 3, rng() % 4, (rng() % 2) * 0x800, rng() % 2);
        uint16_t port = static_cast<uint16_t>(rng() % 5);
        // The owner is 1, 2 or 3, never the 0 that a failed search reports.
        uint32_t owner = 1 + rng() % 3;
        auto [hi, lo, type, vlan] = k;
        // The position is taken before the operation, since it decides whether an add is an update
        // or a new entry. It is stale afterwards, which is why the checks below call find again.
        int at = find(k);
        switch (rng() % 3) {
        case 0:
            // An add of a present key replaces port and owner where the entry stands; an absent
            // key goes to the front. The model does the same, so the order is compared too.
            addToList(hi, lo, port, type, vlan, owner);
            if (at >= 0)
                order[at].second = {port, owner};
            else
                order.insert(order.begin(), {k, {port, owner}});
            break;
        case 1:
            // A delete of an absent key has to change nothing, and so does a change of one.
            deleteFromList(hi, lo, type, vlan);
            if (at >= 0) order.erase(order.begin() + at);
            break;
        default:
            // A change touches the owner only: the port in the model stays as it was.
            changeList(hi, lo, type, vlan, owner);
            if (at >= 0) order[at].second.second = owner;
            break;
        }
        // The 9 is no owner that the test hands out, so a search that reports success without
        // writing the owner fails below.
        uint32_t found = 9;
        EXPECT_EQ(searchList(hi, lo, type, vlan, &found), find(k) >= 0 ? 1u : 0u);
        if (find(k) >= 0) {
            EXPECT_EQ(found, order[find(k)].second.second);
        }
        // listCount() is not the length of the list: entries owned by EECI alone are left out of
        // it.
        uint32_t counted = 0;
        for (const auto& [key, attrs] : order)
            counted += attrs.second == MAC_OWNER_IXI || attrs.second == MAC_OWNER_BOTH;
        EXPECT_EQ(listCount(), counted);
        expectModel(order, ("step " + std::to_string(step)).c_str());
        // Stopping at the first bad step keeps one broken link from being reported again by all
        // the steps after it, and it also stops after a fatal failure inside expectModel.
        if (HasFailure()) return;
    }
}

TEST_F(MacList, DeletingHeadMiddleAndLastKeepsBothListsAndReusesTheElement) {
    for (uint32_t lo = 1; lo <= 5; ++lo)
        addToList(0x11, lo, 0, 0, 0, MAC_OWNER_EECI); // used list: 5 4 3 2 1
    deleteFromList(0x11, 5, 0, 0);                    // the head
    deleteFromList(0x11, 3, 0, 0);                    // a middle one
    deleteFromList(0x11, 1, 0, 0);                    // the last
    ASSERT_EQ(Acp34OlvanIx_checkList(), 0u);
    std::vector<MacListEntry> used = listEntries();
    // Fatal, because the next two lines index the vector.
    ASSERT_EQ(used.size(), 2u);
    EXPECT_EQ(used[0].macAddr_lo, 4u);
    EXPECT_EQ(used[1].macAddr_lo, 2u);
    // The element freed last is reused first.
    uint32_t freedLast = listElem(0).portId;
    // The idle list is used like a stack. On the cold list the keys 1 to 5 took elements 1 to 5,
    // and key 1 was deleted last, so element 1 is the one expected back at the head of the used
    // list.
    addToList(0x11, 9, 0, 0, 0, MAC_OWNER_IXI);
    EXPECT_EQ(listUsedHead(), freedLast);
}

TEST_F(MacList, TheListHolds8192EntriesAndAnUpdateWorksWhenFull) {
    for (uint32_t i = 0; i < MAC_LIST_CAPACITY; ++i)
        addToList(0x11, i, 0, 0, 0, MAC_OWNER_EECI);
    EXPECT_FALSE(listHasRoom());
    // The snapshot is taken when the list is full, so it serves both the refused add and the
    // update that follows.
    std::vector<MacListEntry> before = listEntries();
    // The low word 0x10000 lies outside the 0 to 8191 used for filling, so this is a new key and
    // needs an element. The refusal is seen from the log and from the failed search.
    addToList(0x11, 0x10000, 0, 0, 0, MAC_OWNER_EECI);
    EXPECT_TRUE(ramlogHas("No more free elements in idle list"));
    uint32_t owner = 0;
    EXPECT_EQ(searchList(0x11, 0x10000, 0, 0, &owner), 0u);
    // An update of a present key changes its two attributes and does not move it.
    addToList(0x11, 100, 3, 0, 0, MAC_OWNER_BOTH);
    std::vector<MacListEntry> after = listEntries();
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
        ASSERT_EQ(after[i].macAddr_lo, before[i].macAddr_lo);
        if (after[i].macAddr_lo == 100) {
            EXPECT_EQ(after[i].portId, 3u);
            EXPECT_EQ(after[i].owner, MAC_OWNER_BOTH);
        }
    }
    EXPECT_EQ(Acp34OlvanIx_checkList(), 0u);
}

TEST_F(MacList, AKeptListIsCheckedAndABadOneIsCleared) {
    // Each case damages a freshly booted list in one way and names the reason the check must give.
    // The lambdas capture nothing, so they fit a plain function pointer.
    struct Case {
        const char* name;
        uint32_t reason;
        void (*damage)();
    };
    const Case cases[] = {
        {"a head out of range", MAC_LIST_BAD_HEAD, [] { setField16(0, MAC_LIST_OFF_PORT, 9000); }},
        {"a next out of range", MAC_LIST_BAD_INDEX,
         [] {
             addToList(1, 1, 0, 0, 0, MAC_OWNER_EECI);
             // 8193 is the first index past the capacity of 8192, so this tests the very edge of
             // the range.
             setField16(listUsedHead(), MAC_LIST_OFF_NEXT, 8193);
         }},
        {"a cycle", MAC_LIST_BAD_CYCLE,
         [] {
             addToList(1, 1, 0, 0, 0, MAC_OWNER_EECI);
             // Two entries are needed, so that there is an element behind the head to link in a
             // second time while it is still on the list.
             addToList(1, 2, 0, 0, 0, MAC_OWNER_EECI);
             addListElem(listElem(listUsedHead()).next); // its own list again: a cycle
         }},
        {"an element on neither list", MAC_LIST_BAD_MISSING,
         [] {
             addToList(1, 1, 0, 0, 0, MAC_OWNER_EECI);
             // With the entry in element 1 the idle head is 2. Moving the head on to 3 leaves
             // element 2 unreachable while all the remaining links stay valid, so only a count of
             // the elements can tell.
             uint16_t idle = listElem(0).portId;
             setField16(0, MAC_LIST_OFF_PORT, listElem(idle).next); // drop the idle head
         }},
    };
    for (const Case& c : cases) {
        boot(0);
        c.damage();
        // The reason is read before the warm boot, because that boot clears the list and the
        // evidence with it.
        EXPECT_EQ(Acp34OlvanIx_checkList(), c.reason) << c.name;
        boot(2);
        EXPECT_TRUE(Acp34OlvanIx_listWasUnsound()) << c.name;
        EXPECT_EQ(Acp34OlvanIx_checkList(), 0u) << c.name;
        EXPECT_EQ(listUsedHead(), 0u) << c.name;
        EXPECT_TRUE(ramlogHas("The kept MAC list is not sound")) << c.name;
        // The tree is flushed; the broadcast entry is learned again.
        EXPECT_EQ(ncp_sim::tree_entries(IX_MAC_TREE_ID).size(), 1u) << c.name;
    }
}

// A kept record's values, as a crafted memory block would hold them: each case damages one field
// of a used element (the IXI entry 00:11:00:00:00:01 on port 1 or the EECI entry with type 0x800)
// and the warm start names the element and the field, clears the list and flushes the tree.
TEST_F(MacList, AKeptRecordWithAValueOutOfItsRangeMakesTheListUnsound) {
    struct Case {
        const char* name;
        bool ixi; // damage the IXI element, else the EECI one
        size_t offset;
        uint32_t value;
        uint32_t reason;
        const char* field;
    };
    const Case cases[] = {
        {"port 9", true, MAC_LIST_OFF_PORT, 9, MAC_LIST_BAD_VALUE, "portId 9"},
        {"owner 7", true, MAC_LIST_OFF_OWNER, 7, MAC_LIST_BAD_VALUE, "owner 7"},
        {"owner 0", false, MAC_LIST_OFF_OWNER, 0, MAC_LIST_BAD_VALUE, "owner 0"},
        {"an IXI entry with a type", true, MAC_LIST_OFF_ETHTYPE, 0x800, MAC_LIST_BAD_VALUE,
         "ethType 0x800"},
        {"a BOTH entry with a VLAN", true, MAC_LIST_OFF_VLAN, 5, MAC_LIST_BAD_VALUE, "vlanId 5"},
        {"a type wider than 16 bits", false, MAC_LIST_OFF_ETHTYPE, 0x10800, MAC_LIST_BAD_VALUE,
         "ethType 0x10800"},
        {"a VLAN wider than 12 bits", false, MAC_LIST_OFF_VLAN, 0x1000, MAC_LIST_BAD_VALUE,
         "vlanId 4096"},
        {"a MAC wider than 48 bits", false, MAC_LIST_OFF_HI, 0x10011, MAC_LIST_BAD_VALUE,
         "macAddr_hi 0x10011"},
        // The EECI entry (the newer, met first) takes the IXI entry's key: the IXI one is named.
        {"a key twice", false, MAC_LIST_OFF_ETHTYPE, 0, MAC_LIST_BAD_TWICE, "its key twice"},
    };
    for (const Case& c : cases) {
        boot(0);
        addToList(0x11, 0x1, 1, 0, 0, MAC_OWNER_IXI);
        if (std::string(c.name) == "a BOTH entry with a VLAN")
            changeList(0x11, 0x1, 0, 0, MAC_OWNER_BOTH);
        addToList(0x11, 0x1, 0, 0x800, 0, MAC_OWNER_EECI);
        const uint32_t elem =
            c.ixi ? findListElem(0x11, 0x1, 0, 0) : findListElem(0x11, 0x1, 0x800, 0);
        ASSERT_NE(elem, 0u) << c.name;
        const uint32_t named =
            c.reason == MAC_LIST_BAD_TWICE ? findListElem(0x11, 0x1, 0, 0) : elem;
        std::span<uint8_t> region = Acp34OlvanIx_listRegion();
        auto field = region.subspan(elem * MAC_LIST_RECORD_SIZE + c.offset);
        if (c.offset == MAC_LIST_OFF_PORT)
            byte_order::put_be16(field.first<2>(), static_cast<uint16_t>(c.value));
        else
            byte_order::put_be32(field.first<4>(), c.value);
        EXPECT_EQ(Acp34OlvanIx_checkList(), c.reason) << c.name;
        boot(2);
        EXPECT_TRUE(Acp34OlvanIx_listWasUnsound()) << c.name;
        EXPECT_EQ(listUsedHead(), 0u) << c.name;
        const std::string text = "The kept MAC list is not sound (element " +
                                 std::to_string(named) + ": " + c.field + ")";
        EXPECT_TRUE(ramlogHas(text)) << c.name << ": " << text;
        EXPECT_EQ(ncp_sim::tree_entries(IX_MAC_TREE_ID).size(), 1u) << c.name;
    }
}

TEST_F(MacList, AWarmInitKeepsTheListOnlyWithWarmRestartSupport) {
    // One entry owned by IXI and one by both, so each counts in listCount() and the 2 below covers
    // them all.
    addToList(0x11, 1, 2, 0, 0, MAC_OWNER_IXI);
    addToList(0x11, 2, 0, 0, 0, MAC_OWNER_BOTH);
    boot(2);
    EXPECT_FALSE(Acp34OlvanIx_listWasUnsound());
    EXPECT_EQ(listCount(), 2u);
    EXPECT_EQ(listEntries().size(), 2u);
    // Installing the server with empty settings takes the warm restart support away, and the same
    // warm boot now ends with an empty list.
    pboot_server_install({});
    boot(2);
    EXPECT_EQ(listUsedHead(), 0u);
}

TEST_F(MacList, TheDispatcherTakesItsSignalsOnlyAndChecksTheirSize) {
    struct Row {
        SIGSELECT signo;
        OSBUFSIZE minSize;
    };
    const Row rows[] = {{IEXS_IXI_INITIATE_SERVICE_CFM, 16},
                        {IEXS_IXI_INITIATE_SERVICE_REJ, 16},
                        {IEXS_IXI_SERVER_UP_IND, 4},
                        {IEXS_IXI_SERVER_DOWN_IND, 4},
                        {IEXS_IXI_CLIENT_SIG, 4},
                        {ACP34OLVAN_IX_TMO_IND, 4},
                        {ZORV_EECI_INITIATE_SERVICE_REQ, 20},
                        {ZORV_EECI_SETMACTABENTRY_REQ, 24},
                        {ZORV_EECI_REMMACTABENTRY_REQ, 24}};
    // Static, so that the spawned process can write it and the test can read it after the process
    // has run.
    static uint32_t taken;
    for (const Row& r : rows) {
        // Each signal is tried at its smallest accepted size and one word below it. For a minimum
        // of 4 the shorter one would be 0 bytes, which cannot hold even the signal number, so it
        // is skipped.
        for (OSBUFSIZE size : {r.minSize, static_cast<OSBUFSIZE>(r.minSize - 4)}) {
            if (size < 4) continue;
            // The log is emptied for each signal, or an earlier "too short" line would satisfy the
            // check for this one.
            te_service_clear_log();
            SIGSELECT signo = r.signo;
            ose::spawn("tester", 30, 0, [signo, size] {
                SIGNAL* s = alloc(size, signo);
                std::memset(reinterpret_cast<uint8_t*>(s) + 4, 0, size - 4);
                taken = Acp34OlvanIxDispatch(&s);
                free_buf(&s);
            });
            ose::settle();
            // A short signal counts as taken too: the dispatcher owns the number and drops the
            // signal, so it does not report it as somebody else's.
            EXPECT_EQ(taken, 1u) << std::hex << signo;
            EXPECT_EQ(traced("is too short, dropped"), size < r.minSize) << std::hex << signo;
        }
    }
    ose::spawn("tester", 30, 0, [] {
        // This number is in none of the rows, and the dispatcher answers 0 to leave it to others.
        SIGNAL* s = alloc(24, 0x190a75);
        taken = Acp34OlvanIxDispatch(&s);
        free_buf(&s);
    });
    ose::settle();
    EXPECT_EQ(taken, 0u);
}

} // namespace

namespace {

// Without a device handle no start hook runs: the IX module is out of service even after a
// boot that had the handles, publishes nothing and drops the EECI requests.
class IxWithoutHandles : public IxBoard {};

TEST_F(IxWithoutHandles, TheModuleIsOutOfServiceAndDropsEveryRequest) {
    // The good boot comes first, so that the second one has to take the module out of service and
    // not merely leave it at its initial value.
    boot(0);
    ASSERT_TRUE(Acp34OlvanIx_inService());
    ASSERT_TRUE(ncp_sim::fail("ncp_config_dev_hdl_get", 100, 0));
    boot(0);
    EXPECT_FALSE(Acp34OlvanIx_inService());
    EXPECT_TRUE(
        ramlogHas("Acp34OlvanIxActivate(): no NCP handles, the IX module is not activated"));
    EXPECT_EQ(ose::find_process(ZORV_EECI_PHANTOM_NAME), 0u);
    EXPECT_TRUE(ncp_sim::tree_entries(IX_MAC_TREE_ID).empty());
    PROCESS main = acp34OlvanProc_pid;
    // The requests go straight to the main process, since without a published phantom no client
    // could find the server by hunting.
    ose::spawn("stranger", 30, 0, [main] {
        SIGNAL* req = alloc(sizeof(ZorvEeciInitiateServiceReq), ZORV_EECI_INITIATE_SERVICE_REQ);
        reinterpret_cast<ZorvEeciInitiateServiceReq*>(req)->pvFirstWanted = 1;
        send(&req, main);
        SIGNAL* set = alloc(sizeof(ZorvEeciMacTabEntryReq), ZORV_EECI_SETMACTABENTRY_REQ);
        reinterpret_cast<ZorvEeciMacTabEntryReq*>(set)->dstMacAddrLow = 0x22334455;
        send(&set, main);
    });
    ose::settle();
    // The traces prove that both requests arrived and were refused; the empty list and tree alone
    // would also fit requests that got lost.
    EXPECT_TRUE(traced("ZORV_EECI_INITIATE_SERVICE_REQ dropped: the IX module is out of service"));
    EXPECT_TRUE(traced("ZORV_EECI_SETMACTABENTRY_REQ dropped: the IX module is out of service"));
    EXPECT_EQ(listUsedHead(), 0u);
    EXPECT_TRUE(ncp_sim::tree_entries(IX_MAC_TREE_ID).empty());
}

} // namespace
