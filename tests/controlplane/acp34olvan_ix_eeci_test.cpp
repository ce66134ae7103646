// The IX module's EECI part on a booted board: patterns, set and remove requests against the MAC
// tree and list, the warm clean-up with entries the IXI side seeded, failures that change
// nothing, and one long model run with warm and cold restarts.
#include "controlplane/acp34olvan_ix_eeci.h"
#include "controlplane/iexs_ixi_primitives.h"
#include "platform/node/iexs_server.h"
#include "tests/controlplane/ix_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <map>
#include <random>
#include <tuple>

namespace {

// One tree entry in comparable form. The defaulted equality covers key words, key length and
// action, so whole trees can be compared with one EXPECT_EQ.
struct TreeRow {
    std::vector<uint32_t> words;
    uint32_t bits;
    uint32_t action;
    bool operator==(const TreeRow&) const = default;
};

// Copies only the words an entry uses: a 48-bit or 64-bit key gives two, a 76-bit key three. Rows
// keep the order of tree_entries, which matters to the tests that read row 0 or compare a whole
// vector.
std::vector<TreeRow> tree() {
    std::vector<TreeRow> rows;
    for (const auto& e : ncp_sim::tree_entries(IX_MAC_TREE_ID))
        rows.push_back({std::vector<uint32_t>(e.words.begin(), e.words.begin() + e.wordCount),
                        e.keyBits, e.data.value});
    return rows;
}

// The all-ones address as a 48-bit key, split into its upper 16 and lower 32 bits. It is in the
// tree after a cold start, so a tree with one learned key has two rows.
const TreeRow BROADCAST{{0x0000ffff, 0xffffffff}, 48, IX_ACTION_BROADCAST};

// A full key has 76 bits: 48 for the MAC, 16 for the type and 12 for the VLAN. The returned
// wildcard is the unused rest, so MAC only gives 76 - 48 = 28 and MAC with type gives 76 - 64 =
// 12.
TEST(PreparePattern, TheThreeFormsOfTheKey) {
    struct Case {
        const char* name;
        uint32_t type, vid;
        uint32_t words[3];
        uint32_t wildcard;
    };
    // Keys are right-aligned in their words. With a VLAN the 19 hex digits 0011 22334455 0800 00a
    // fill the words as 00000001 12233445 5080000a; without a type its four digits stay zero but
    // still count, so the wildcard is 0 there too.
    const Case cases[] = {
        {"MAC only", 0, 0, {0x00000011, 0x22334455, 0}, 28},
        {"MAC and type", 0x0800, 0, {0x00112233, 0x44550800, 0}, 12},
        {"MAC, type and VLAN", 0x0800, 0x00a, {0x00000001, 0x12233445, 0x5080000a}, 0},
        {"MAC and VLAN", 0, 0x00a, {0x00000001, 0x12233445, 0x5000000a}, 0},
    };
    for (const Case& c : cases) {
        // Starts from nonzero words, so the zero expected in the third word of the short forms has
        // to be written by preparePattern itself.
        uint32_t key[3] = {9, 9, 9};
        EXPECT_EQ(preparePattern(key, 0x0011, 0x22334455, c.type, c.vid), c.wildcard) << c.name;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(key[i], c.words[i]) << c.name << " word " << i;
    }
}

class EeciRequests : public IxBoard {
  protected:
    void SetUp() override {
        IxBoard::SetUp();
        boot(0);
        c = connect();
        // A fatal failure here keeps the test body from running, so no request is judged on a
        // client that never became available.
        ASSERT_EQ(client(c).state, ZORV_EECI_AVAILABLE);
    }
    unsigned c = 0;
};

// A client's action is IX_ACTION_EECI_BASE plus its id, here 0x809 + 1 = 0x80a. The set also
// overwrites the seeded port 2 with 0, and the remove hands the key back with IX_ACTION_MP, not
// with the seeded 0x807.
TEST_F(EeciRequests, ASetOfAnIxiKeyMakesItBothAndARemoveHandsItBack) {
    seedIxi(0x0011, 0x22334455, 2, 0x807);
    ASSERT_TRUE(set(c, 0x0011, 0x22334455, 0, 0, 1));
    std::vector<MacListEntry> list = listEntries();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].owner, MAC_OWNER_BOTH);
    EXPECT_EQ(list[0].portId, 0u);
    EXPECT_EQ(tree()[0], (TreeRow{{0x11, 0x22334455}, 48, 0x80a}));
    ASSERT_TRUE(rem(c, 0x0011, 0x22334455));
    EXPECT_EQ(listEntries()[0].owner, MAC_OWNER_IXI);
    EXPECT_EQ(tree()[0], (TreeRow{{0x11, 0x22334455}, 48, IX_ACTION_MP}));
    // A remove of an IXI-only key and of an absent key changes nothing and is confirmed.
    ASSERT_TRUE(rem(c, 0x0011, 0x22334455));
    ASSERT_TRUE(rem(c, 0x0011, 0x22334499));
    EXPECT_EQ(listEntries()[0].owner, MAC_OWNER_IXI);
    // The handed-back key and the broadcast entry.
    EXPECT_EQ(tree().size(), 2u);
    EXPECT_EQ(logCount(c, "SETMACTABENTRY_CFM"), 1u);
    // One confirmation for the remove that changed the owner and one for each of the two that
    // changed nothing.
    EXPECT_EQ(logCount(c, "REMMACTABENTRY_CFM"), 3u);
    EXPECT_TRUE(traced("MAC patern leared only by IXI can't be deleted by EECI"));
}

// Type and VLAN are part of the key, so only a set with the same ones is an update. The action
// moves from 0x80a to 0x809 + 4 = 0x80d.
TEST_F(EeciRequests, ASecondSetKeepsOneEntryWithTheNewAction) {
    ASSERT_TRUE(set(c, 0x0011, 0x22334455, 0x0800, 0, 1));
    ASSERT_TRUE(set(c, 0x0011, 0x22334455, 0x0800, 0, 4));
    EXPECT_EQ(listEntries().size(), 1u);
    EXPECT_EQ(tree()[0], (TreeRow{{0x00112233, 0x44550800}, 64, 0x80d}));
}

TEST_F(EeciRequests, ASetTheModuleCannotCarryOutChangesNothingAndIsNotConfirmed) {
    // The list is full and the key is new.
    for (uint32_t i = 0; i < MAC_LIST_CAPACITY; ++i)
        addToList(0x22, i, 0, 0, 0, MAC_OWNER_IXI);
    // A true result from set() does not mean the request was confirmed: it is true here as well,
    // so the tests count the CFM signals in the client's log.
    ASSERT_TRUE(set(c, 0x0011, 0x22334455));
    // addToList fills the list only, so the tree still holds nothing but the broadcast entry.
    EXPECT_EQ(tree(), std::vector<TreeRow>{BROADCAST});
    EXPECT_EQ(logCount(c, "SETMACTABENTRY_CFM"), 0u);
    EXPECT_TRUE(ramlogHas("No more free elements in idle list"));
    // An update of a present key still works when the list is full.
    ASSERT_TRUE(set(c, 0x22, 5));
    EXPECT_EQ(logCount(c, "SETMACTABENTRY_CFM"), 1u);
}

// Sets the module refuses, unconfirmed, leaving list and tree as they were: the board's own
// broadcast key, and client ids whose action would wrap past 32 bits.
TEST_F(EeciRequests, TheBroadcastKeyAndAWrappingClientIdAreRefused) {
    struct Case {
        const char* name;
        uint32_t hi, lo, type, id;
        const char* error;
    };
    const Case cases[] = {
        {"the broadcast key", 0xFFFF, 0xFFFFFFFF, 0, 0, "is the broadcast entry; not set"},
        {"the id past the highest", 0x11, 0x22334455, 0x800, IX_EECI_CLIENT_ID_MAX + 1,
         "past 32 bits; not set"},
        {"the highest id of all", 0x11, 0x22334455, 0, 0xFFFFFFFF, "past 32 bits; not set"},
    };
    for (const Case& k : cases) {
        ASSERT_TRUE(set(c, k.hi, k.lo, k.type, 0, k.id)) << k.name;
        EXPECT_EQ(logCount(c, "SETMACTABENTRY_CFM"), 0u) << k.name;
        EXPECT_TRUE(listEntries().empty()) << k.name;
        EXPECT_EQ(tree(), std::vector<TreeRow>{BROADCAST}) << k.name;
        EXPECT_TRUE(ramlogHas(k.error)) << k.name;
    }
    // The broadcast MAC with a type is another key, and the highest id gives the highest action.
    ASSERT_TRUE(set(c, 0xFFFF, 0xFFFFFFFF, 0x800, 0, IX_EECI_CLIENT_ID_MAX));
    EXPECT_EQ(logCount(c, "SETMACTABENTRY_CFM"), 1u);
    EXPECT_EQ(tree(),
              (std::vector<TreeRow>{BROADCAST, {{0xFFFFFFFF, 0xFFFF0800}, 64, 0xFFFFFFFF}}));
}

// A list entry of the broadcast key (as a list kept by an earlier build may hold): its remove
// unlearns it and the broadcast entry is learned again with its own action.
TEST_F(EeciRequests, ARemoveCoveringTheBroadcastKeyLearnsItAgain) {
    addToList(0xFFFF, 0xFFFFFFFF, 0, 0, 0, MAC_OWNER_EECI);
    ASSERT_TRUE(rem(c, 0xFFFF, 0xFFFFFFFF));
    EXPECT_EQ(logCount(c, "REMMACTABENTRY_CFM"), 1u);
    EXPECT_TRUE(listEntries().empty());
    EXPECT_EQ(tree(), std::vector<TreeRow>{BROADCAST});
}

class DeclinedFaults : public IxBoard {
  protected:
    // The parameters must be in place before boot(), because the option mask is read during
    // start-up. With this mask the board keeps serving requests after a failed call, which the
    // tests below depend on.
    void SetUp() override {
        IxBoard::SetUp();
        pboot_server_install({{"WarmRestartSupported", "1"}, {"acp34dr_bh_opt_mask", "4"}});
        boot(0);
        c = connect();
    }
    unsigned c = 0;
};

// Each fault is armed for a single call, so the same set succeeds when it is sent again. The order
// of arming and request decides which call is hit.
TEST_F(DeclinedFaults, AFailedLearnOrUnlearnChangesNeitherListNorTreeAndIsNotConfirmed) {
    ASSERT_TRUE(ncp_sim::fail("ncp_ptn_learn", 205, 1));
    ASSERT_TRUE(set(c, 0x0011, 0x22334455));
    EXPECT_TRUE(listEntries().empty());
    EXPECT_EQ(logCount(c, "SETMACTABENTRY_CFM"), 0u);
    ASSERT_TRUE(set(c, 0x0011, 0x22334455));
    ASSERT_TRUE(ncp_sim::fail("ncp_ptn_unlearn_any", 205, 1));
    ASSERT_TRUE(rem(c, 0x0011, 0x22334455));
    EXPECT_EQ(listEntries().size(), 1u);
    EXPECT_EQ(tree().size(), 2u);
    EXPECT_EQ(logCount(c, "REMMACTABENTRY_CFM"), 0u);
    // A BOTH entry whose relearn fails stays BOTH.
    seedIxi(0x0011, 0x22334466, 1, 0x806);
    ASSERT_TRUE(set(c, 0x0011, 0x22334466));
    // Armed after the set, which learns too, so that the failure falls on the relearn inside the
    // remove.
    ASSERT_TRUE(ncp_sim::fail("ncp_ptn_learn", 205, 1));
    ASSERT_TRUE(rem(c, 0x0011, 0x22334466));
    EXPECT_EQ(listEntries()[0].owner, MAC_OWNER_BOTH);
}

// New elements go to the head, and here the element numbers equal the low MAC words. The clean-up
// walks 3, 2, 1: the one failure hits 3, which stays, and 2 must then be unlinked from 3 rather
// than from the head.
TEST_F(DeclinedFaults, ACleanUpElementWhoseUnlearnFailsStaysAndIsKept) {
    ASSERT_TRUE(set(c, 0x11, 1));
    ASSERT_TRUE(set(c, 0x11, 2));
    ASSERT_TRUE(set(c, 0x11, 3)); // list: 3 2 1
    ASSERT_TRUE(ncp_sim::fail("ncp_ptn_unlearn_any", 205, 1));
    boot(2);
    std::vector<MacListEntry> list = listEntries();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].macAddr_lo, 3u);
    EXPECT_EQ(Acp34OlvanIx_checkList(), 0u);
    EXPECT_TRUE(traced("msiElem 2, prevElem 3"));
}

// The walk is 3, 2, 1. Element 3 leaves from the head (prevElem 0), element 2 stays because its
// relearn fails, and element 1 is unlinked from 2.
TEST_F(DeclinedFaults, ACleanUpBothEntryWhoseRelearnFailsStaysBothAndIsKept) {
    ASSERT_TRUE(set(c, 0x11, 1)); // EECI, element 1
    seedIxi(0x11, 2, 1, 0x806);   // IXI, element 2
    ASSERT_TRUE(set(c, 0x11, 2)); // BOTH
    ASSERT_TRUE(set(c, 0x11, 3)); // EECI, element 3; list: 3 2 1
    ASSERT_TRUE(ncp_sim::fail("ncp_ptn_learn", 205, 1));
    boot(2);
    std::vector<MacListEntry> list = listEntries();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].macAddr_lo, 2u);
    EXPECT_EQ(list[0].owner, MAC_OWNER_BOTH);
    // The failed relearn leaves the client's action in the tree, so list and tree still agree that
    // the entry is BOTH.
    EXPECT_EQ(tree(), (std::vector<TreeRow>{{{0x11, 2}, 48, IX_ACTION_EECI_BASE}, BROADCAST}));
    EXPECT_TRUE(ramlogHas("could not be handed back to IXI; msiElem 2 stays"));
    EXPECT_TRUE(traced("msiElem 3, prevElem 0"));
    EXPECT_TRUE(traced("msiElem 1, prevElem 2"));
    EXPECT_EQ(Acp34OlvanIx_checkList(), 0u);
}

// An unlearn of a MAC takes its longer keys from the tree; one that cannot be learned again is
// freed from the list with an error naming it, and the remove is still confirmed.
TEST_F(DeclinedFaults, ACoveredEntryWhoseRelearnFailsIsFreedFromTheList) {
    ASSERT_TRUE(set(c, 0x0011, 0x22334455, 0, 0, 1));     // 48 bits, element 1
    ASSERT_TRUE(set(c, 0x0011, 0x22334455, 0x800, 0, 2)); // 64 bits, element 2
    ASSERT_TRUE(set(c, 0x0011, 0x22334455, 0x800, 5, 3)); // 76 bits, element 3 (walked first)
    ASSERT_TRUE(ncp_sim::fail("ncp_ptn_learn", 5, 1));
    ASSERT_TRUE(rem(c, 0x0011, 0x22334455));
    EXPECT_EQ(logCount(c, "REMMACTABENTRY_CFM"), 1u);
    std::vector<MacListEntry> list = listEntries();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].ethType, 0x800u);
    EXPECT_EQ(list[0].vlanId, 0u);
    EXPECT_EQ(tree(), (std::vector<TreeRow>{{{0x00112233, 0x44550800}, 64, 0x80b}, BROADCAST}));
    EXPECT_TRUE(ramlogHas("vlanId=5 could not be learned again; msiElem 3 is freed"));
    EXPECT_EQ(Acp34OlvanIx_checkList(), 0u);
}

// The clean-up keeps an EECI element whose own unlearn failed, without a known action; an
// unlearn that covers it later frees it: in the same clean-up, or at a request after it.
TEST_F(DeclinedFaults, AKeptElementWithoutAKnownActionIsFreedWhenAnUnlearnCoversIt) {
    ASSERT_TRUE(set(c, 0x0011, 0x22334455));
    ASSERT_TRUE(set(c, 0x0011, 0x22334455, 0x800)); // walked first by the clean-up
    ASSERT_TRUE(ncp_sim::fail("ncp_ptn_unlearn_any", 5, 1));
    boot(2);
    EXPECT_TRUE(listEntries().empty());
    EXPECT_EQ(tree(), std::vector<TreeRow>{BROADCAST});
    EXPECT_TRUE(ramlogHas("has no known action to be learned again with; msiElem 2 is freed"));

    c = connect();
    ASSERT_TRUE(set(c, 0x0011, 0x22334466, 0x800));
    ASSERT_TRUE(ncp_sim::fail("ncp_ptn_unlearn_any", 5, 1));
    boot(2);
    std::vector<MacListEntry> kept = listEntries();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_FALSE(IxEeci_actionKnown(listUsedHead()));
    c = connect();
    ASSERT_TRUE(set(c, 0x0011, 0x22334466));
    ASSERT_TRUE(rem(c, 0x0011, 0x22334466));
    EXPECT_TRUE(listEntries().empty());
    EXPECT_EQ(tree(), std::vector<TreeRow>{BROADCAST});
    EXPECT_EQ(Acp34OlvanIx_checkList(), 0u);
}

// Has no SetUp of its own: the restarts are what is tested, so each test boots by itself.
class WarmCleanUp : public IxBoard {};

TEST_F(WarmCleanUp, EeciOnlyEntriesGoBothEntriesBecomeIxiAndIxiEntriesStayInOrder) {
    boot(0);
    unsigned c = connect();
    ASSERT_TRUE(set(c, 0x11, 1, 0x800, 0, 0)); // EECI
    seedIxi(0x11, 2, 0, 0x808);
    ASSERT_TRUE(set(c, 0x11, 2, 0, 0, 2)); // BOTH
    seedIxi(0x11, 3, 3, 0x805);            // IXI
    ASSERT_TRUE(set(c, 0x11, 4, 0, 7, 0)); // EECI
    boot(2);
    std::vector<MacListEntry> list = listEntries();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].macAddr_lo, 3u);
    EXPECT_EQ(list[0].owner, MAC_OWNER_IXI);
    EXPECT_EQ(list[0].portId, 3u);
    EXPECT_EQ(list[1].macAddr_lo, 2u);
    EXPECT_EQ(list[1].owner, MAC_OWNER_IXI);
    EXPECT_EQ(tree(), (std::vector<TreeRow>{
                          {{0x11, 2}, 48, IX_ACTION_MP}, {{0x11, 3}, 48, 0x805}, BROADCAST}));
    EXPECT_TRUE(traced("Unlearned macAddr_hi=0x11 macAddr_lo=0x4 ethType=0x0, vlanId=7, action "
                       "0x84c, msiElem 4, prevElem 0"));
    EXPECT_TRUE(traced("msiElem 2, prevElem 2"));
    // An element with an owner outside 1 to 3 (a kept list with one fails its check at a warm
    // start) is traced and skipped by the clean-up.
    addToList(0x11, 5, 0, 0, 0, 9);
    cleanEeciMAcAddr();
    EXPECT_EQ(listEntries().size(), 3u);
    EXPECT_TRUE(traced("Something is wrong with List"));
    // A cold start empties the list and leaves only the broadcast entry.
    boot(0);
    EXPECT_TRUE(listEntries().empty());
    EXPECT_EQ(tree(), std::vector<TreeRow>{BROADCAST});
}

TEST_F(WarmCleanUp, ItsJournalRecordsGoOutInOneWriteAndTheTreesStayInStepWithTheList) {
    boot(0);
    unsigned c = connect();
    for (uint32_t lo = 1; lo <= 50; ++lo)
        ASSERT_TRUE(set(c, 0x11, lo)) << lo;
    uint64_t before = ncp_sim::state_writes("npu_trees.log");
    boot(2); // unlearns all 50
    EXPECT_EQ(ncp_sim::state_writes("npu_trees.log") - before, 1u);
    EXPECT_TRUE(listEntries().empty());
    EXPECT_EQ(tree(), std::vector<TreeRow>{BROADCAST});
    // The processor powered on again from its folder finds the same tree.
    ASSERT_TRUE(ncp_sim::set_state_dir((dir / "npu").string()));
    EXPECT_EQ(tree(), std::vector<TreeRow>{BROADCAST});
}

TEST_F(WarmCleanUp, TheConfigurationStateIsWrittenOncePerColdLoadAndNotByAWarmRestart) {
    struct Step {
        const char* name;
        uint32_t restartType;
        uint64_t loads; // a cold start with hardware tests loads before its tests and after them
    };
    const Step steps[] = {
        {"cold start", 0, 1},
        {"warm restart", 2, 0},
        {"another warm restart", 2, 0},
        {"cold again", 0, 1},
        {"cold with hardware tests", 5, 2},
        {"warm after it", 2, 0},
    };
    for (const Step& s : steps) {
        uint64_t before = ncp_sim::state_writes("npu_config.bin");
        boot(s.restartType);
        size_t loads = 0;
        for (const std::string& l : te_service_log())
            loads += l.find("Initiating COLD start of NPU") != std::string::npos;
        EXPECT_EQ(loads, s.loads) << s.name;
        EXPECT_EQ(ncp_sim::state_writes("npu_config.bin") - before, s.loads) << s.name;
        uint32_t period = 0;
        EXPECT_TRUE(ncp_sim::configured()) << s.name;
        EXPECT_TRUE(ncp_sim::treemem_autozq(&period)) << s.name;
    }
    // What the warm restarts re-attached to is what a power-on takes up again.
    ASSERT_TRUE(ncp_sim::set_state_dir((dir / "npu").string()));
    uint32_t period = 0;
    EXPECT_TRUE(ncp_sim::configured());
    EXPECT_TRUE(ncp_sim::treemem_autozq(&period));
    EXPECT_NE(period, 0u);
}

// A few thousand random requests from a new client after each restart, warm and cold restarts
// interleaved; the list and the tree are compared with a reference after every restart.
TEST_F(WarmCleanUp, AModelRunOfRequestsAndRestarts) {
    using Key = std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>; // hi, lo, type, vid
    struct Ref {
        uint32_t owner;
        uint32_t action;
    };
    std::map<Key, Ref> ref;
    // The fixed seed lets a failing round be repeated with the same build.
    std::mt19937 rng(777);
    // Gives the tree row a key should have, with the action left at 0 for the caller. The word
    // count rounds up: 48 and 64 bits give 2 words, 76 bits give 3.
    auto words = [](const Key& k) {
        auto [hi, lo, type, vid] = k;
        uint32_t w[3];
        uint32_t wild = preparePattern(w, hi, lo, type, vid);
        uint32_t bits = 76 - wild;
        return TreeRow{std::vector<uint32_t>(w, w + (bits + 31) / 32), bits, 0};
    };
    // Builds the wanted and the present contents as maps, so neither tree nor list order matters
    // here. The links of the list are checked separately by Acp34OlvanIx_checkList.
    auto expectRef = [&](const std::string& when) {
        std::map<std::pair<std::vector<uint32_t>, uint32_t>, uint32_t> want{
            {{BROADCAST.words, 48}, BROADCAST.action}};
        for (const auto& [k, r] : ref) {
            TreeRow row = words(k);
            want[{row.words, row.bits}] = r.action;
        }
        std::map<std::pair<std::vector<uint32_t>, uint32_t>, uint32_t> have;
        for (const TreeRow& row : tree())
            have[{row.words, row.bits}] = row.action;
        EXPECT_EQ(have, want) << when;
        std::map<Key, uint32_t> listed;
        for (const MacListEntry& e : listEntries())
            listed[{e.macAddr_hi, e.macAddr_lo, e.ethType, e.vlanId}] = e.owner;
        std::map<Key, uint32_t> wantList;
        for (const auto& [k, r] : ref)
            wantList[k] = r.owner;
        EXPECT_EQ(listed, wantList) << when;
        EXPECT_EQ(Acp34OlvanIx_checkList(), 0u) << when;
    };
    boot(0);
    // The reference is carried from round to round, so entries kept by a warm restart meet the
    // next round's requests. The loop ends after the first round with a failure, since later ones
    // would only repeat the mismatch.
    for (int round = 0; round < 8 && !HasFailure(); ++round) {
        unsigned c = connect();
        // The IXI side's entries, as its set handler makes them.
        for (int i = 0; i < 4; ++i) {
            Key k(0x0011, rng() % 16, 0, 0);
            // A key kept from an earlier round is not seeded again, so its owner and action in the
            // reference stay valid.
            if (ref.count(k)) continue;
            uint16_t port = static_cast<uint16_t>(rng() % 5);
            const uint32_t portAction[] = {0x808, 0x806, 0x807, 0x805, 0x804};
            seedIxi(0x0011, std::get<1>(k), port, portAction[port]);
            ref[k] = {MAC_OWNER_IXI, portAction[port]};
        }
        for (int i = 0; i < 400; ++i) {
            // The few addresses, types and VLANs make keys repeat often, so updates, removes of
            // present keys and several key lengths for one MAC all occur.
            Key k(0x0011, rng() % 16, (rng() % 3) * 0x400, (rng() % 3) == 0 ? rng() % 4 : 0);
            auto [hi, lo, type, vid] = k;
            uint32_t id = rng() % 4;
            auto it = ref.find(k);
            if (rng() % 3 != 0) {
                ASSERT_TRUE(set(c, hi, lo, type, vid, id));
                // A key that is IXI or BOTH becomes or stays BOTH; a new key or one that is EECI
                // already is EECI.
                uint32_t owner = it != ref.end() && it->second.owner != MAC_OWNER_EECI
                                     ? MAC_OWNER_BOTH
                                     : MAC_OWNER_EECI;
                ref[k] = {owner, IX_ACTION_EECI_BASE + id};
            } else {
                // The reference drops or changes this one key only. Unlearning a 48-bit key also
                // takes the longer keys of that MAC from the tree, so the module must leave those
                // the list still holds learned.
                ASSERT_TRUE(rem(c, hi, lo, type, vid));
                // An IXI-only or absent key matches neither branch, as such a remove changes
                // nothing.
                if (it != ref.end() && it->second.owner == MAC_OWNER_BOTH)
                    it->second = {MAC_OWNER_IXI, IX_ACTION_MP};
                else if (it != ref.end() && it->second.owner == MAC_OWNER_EECI)
                    ref.erase(it);
            }
        }
        // Comparing before the restart as well tells an error in the requests from one in the
        // clean-up.
        expectRef("round " + std::to_string(round) + " before the restart");
        bool warm = rng() % 3 != 0;
        boot(warm ? 2 : 0);
        if (warm) {
            // Applies the warm clean-up's rule to the reference. erase() already returns the next
            // element, so only the kept entries advance the iterator.
            for (auto it = ref.begin(); it != ref.end();) {
                if (it->second.owner == MAC_OWNER_EECI) {
                    it = ref.erase(it);
                    continue;
                }
                if (it->second.owner == MAC_OWNER_BOTH) it->second = {MAC_OWNER_IXI, IX_ACTION_MP};
                ++it;
            }
        } else {
            ref.clear();
        }
        expectRef("round " + std::to_string(round) + " after a " + (warm ? "warm" : "cold") +
                  " restart");
    }
}

// The rule, checked after every request, fault and restart of a long random run: each list
// entry stands in the MAC tree with the action its owner gave it, the tree holds nothing else
// but the broadcast entry, and a request that failed is not confirmed. EECI and IXI requests
// (through the IEXS server) meet the broadcast key, client ids that would wrap, entries of every
// port, and learn and unlearn failures with the fault declined; warm restarts meet unlearn
// failures in the clean-up.
class ModelRun : public IxBoard {
  protected:
    void SetUp() override {
        IxBoard::SetUp();
        pboot_server_install({{"WarmRestartSupported", "1"}, {"acp34dr_bh_opt_mask", "4"}});
        iexs_server_install();
        ose::settle();
    }
    void TearDown() override {
        IxBoard::TearDown();
        iexs_server_reset();
    }
    // Sends an IXI set or delete of a 48-bit key; the client's answer: its servPrim and, for a
    // rejection, the reason.
    std::pair<uint32_t, uint32_t> ixi(uint32_t servPrim, uint32_t hi, uint32_t lo, uint16_t port) {
        std::vector<uint8_t> payload(IXI_MAC_RESOURCE_SIZE);
        const IxiMacResource res{port,
                                 {static_cast<uint8_t>(hi >> 8), static_cast<uint8_t>(hi),
                                  static_cast<uint8_t>(lo >> 24), static_cast<uint8_t>(lo >> 16),
                                  static_cast<uint8_t>(lo >> 8), static_cast<uint8_t>(lo)}};
        IxiMacResource_encode(
            res, std::span<uint8_t, IXI_MAC_RESOURCE_SIZE>(payload.data(), payload.size()));
        const size_t before = iexs_server_records().size();
        std::string why;
        EXPECT_TRUE(iexs_server_send_primitive(servPrim, payload, &why)) << why;
        ose::settle();
        const std::vector<IexsServerRecord> records = iexs_server_records();
        EXPECT_EQ(records.size(), before + 2) << "one request, one answer";
        const IexsServerRecord& answer = records.back();
        uint32_t prim = 0, reason = 0;
        if (answer.sent || answer.bytes.size() < 8) return {0, 0};
        std::memcpy(&prim, answer.bytes.data() + 4, 4);
        if (prim == IEXS_IXI_SERVICE_REJ && answer.bytes.size() >= 32)
            std::memcpy(&reason, answer.bytes.data() + 28, 4);
        return {prim, reason};
    }
};

TEST_F(ModelRun, ListAndTreeAgreeAfterEveryRequestFaultAndRestart) {
    using Key = std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>; // hi, lo, type, vid
    struct Ref {
        uint32_t owner;
        uint32_t action; // what the tree holds for it
    };
    constexpr uint32_t portAction[] = {0x808, 0x806, 0x807, 0x805, 0x804};
    const Key broadcastKey(0xFFFF, 0xFFFFFFFF, 0, 0);
    std::map<Key, Ref> ref;
    std::mt19937 rng(1818);
    auto keyRow = [](const Key& k) {
        auto [hi, lo, type, vid] = k;
        uint32_t w[3];
        uint32_t bits = 76 - preparePattern(w, hi, lo, type, vid);
        return std::make_pair(std::vector<uint32_t>(w, w + (bits + 31) / 32), bits);
    };
    auto expectRule = [&](const std::string& when) {
        std::map<std::pair<std::vector<uint32_t>, uint32_t>, uint32_t> want{
            {{BROADCAST.words, 48}, BROADCAST.action}};
        for (const auto& [k, r] : ref)
            want[keyRow(k)] = r.action;
        std::map<std::pair<std::vector<uint32_t>, uint32_t>, uint32_t> have;
        for (const TreeRow& row : tree())
            have[{row.words, row.bits}] = row.action;
        EXPECT_EQ(have, want) << when;
        std::map<Key, uint32_t> listed, wantList;
        for (const MacListEntry& e : listEntries())
            listed[{e.macAddr_hi, e.macAddr_lo, e.ethType, e.vlanId}] = e.owner;
        for (const auto& [k, r] : ref)
            wantList[k] = r.owner;
        EXPECT_EQ(listed, wantList) << when;
        EXPECT_EQ(Acp34OlvanIx_checkList(), 0u) << when;
    };
    // The entries an unlearn of k took from the tree besides k, in the list's order.
    auto covered = [&](const Key& k) {
        auto [hi, lo, type, vid] = k;
        std::vector<std::pair<uint32_t, Key>> out; // element, key
        if (vid != 0) return out;
        for (uint32_t e = listUsedHead(); e != 0; e = listElem(e).next) {
            const MacListEntry m = listElem(e);
            const bool longer =
                type == 0 ? m.ethType != 0 || m.vlanId != 0 : m.ethType == type && m.vlanId != 0;
            if (m.macAddr_hi == hi && m.macAddr_lo == lo && longer)
                out.push_back({e, Key(m.macAddr_hi, m.macAddr_lo, m.ethType, m.vlanId)});
        }
        return out;
    };
    // After an unlearn of k: each covered entry is learned again with its known action, or
    // freed (no known action, or the learn failed: the first learn when one failure is armed).
    auto afterUnlearn = [&](const Key& k, bool learnFails) {
        for (const auto& [elem, c] : covered(k)) {
            if (!IxEeci_actionKnown(elem)) {
                ref.erase(c);
            } else if (learnFails) {
                ref.erase(c);
                learnFails = false;
            }
        }
    };
    auto randomKey = [&](bool only48) {
        if (rng() % 8 == 0)
            return only48
                       ? broadcastKey
                       : Key(0xFFFF, 0xFFFFFFFF, rng() % 2 * 0x800, rng() % 3 == 0 ? rng() % 3 : 0);
        uint32_t lo = rng() % 8;
        if (only48) return Key(0x0011, lo, 0, 0);
        return Key(0x0011, lo, rng() % 3 * 0x400, rng() % 3 == 0 ? rng() % 4 : 0);
    };
    boot(0);
    ose::settle();
    expectRule("the first boot");
    for (int round = 0; round < 12 && !HasFailure(); ++round) {
        unsigned c = connect();
        for (int step = 0; step < 200 && !HasFailure(); ++step) {
            const std::string when =
                "round " + std::to_string(round) + " step " + std::to_string(step);
            // One failure at most, of the next tree call of that kind.
            const uint32_t fault = rng() % 6; // 0 learn, 1 unlearn, else none
            if (fault < 2) {
                ASSERT_TRUE(
                    ncp_sim::fail(fault == 0 ? "ncp_ptn_learn" : "ncp_ptn_unlearn_any", 5, 1));
            }
            const uint32_t op = rng() % 4;
            if (op == 0) { // EECI set
                const Key k = randomKey(false);
                auto [hi, lo, type, vid] = k;
                const uint32_t pick = rng() % 6;
                const uint32_t id = pick == 0   ? IX_EECI_CLIENT_ID_MAX + 1 + rng() % 0x800
                                    : pick == 1 ? IX_EECI_CLIENT_ID_MAX
                                                : rng() % 4;
                const size_t before = logCount(c, "SETMACTABENTRY_CFM");
                ASSERT_TRUE(set(c, hi, lo, type, vid, id)) << when;
                const bool refused = k == broadcastKey || id > IX_EECI_CLIENT_ID_MAX;
                const bool done = !refused && fault != 0;
                EXPECT_EQ(logCount(c, "SETMACTABENTRY_CFM"), before + done) << when << " set";
                if (done) {
                    auto it = ref.find(k);
                    const bool ixi = it != ref.end() && it->second.owner != MAC_OWNER_EECI;
                    ref[k] = {ixi ? MAC_OWNER_BOTH : MAC_OWNER_EECI, IX_ACTION_EECI_BASE + id};
                }
            } else if (op == 1) { // EECI remove
                const Key k = randomKey(false);
                auto [hi, lo, type, vid] = k;
                const size_t before = logCount(c, "REMMACTABENTRY_CFM");
                auto it = ref.find(k);
                const uint32_t owner = it != ref.end() ? it->second.owner : MAC_OWNER_FREE;
                bool done = true;
                if (owner == MAC_OWNER_BOTH) {
                    done = fault != 0;
                    if (done) it->second = {MAC_OWNER_IXI, IX_ACTION_MP};
                } else if (owner == MAC_OWNER_EECI) {
                    done = fault != 1;
                    if (done) {
                        ref.erase(it);
                        afterUnlearn(k, fault == 0);
                    }
                }
                ASSERT_TRUE(rem(c, hi, lo, type, vid)) << when;
                EXPECT_EQ(logCount(c, "REMMACTABENTRY_CFM"), before + done) << when << " rem";
            } else if (op == 2) { // IXI set, on any port (5 is none)
                const Key k = randomKey(true);
                auto [hi, lo, type, vid] = k;
                const uint16_t port = static_cast<uint16_t>(rng() % 6);
                auto it = ref.find(k);
                std::pair<uint32_t, uint32_t> want{IEXS_IXI_SET_MAC_RESOURCE_CFM, 0};
                if (k == broadcastKey || (it != ref.end() && it->second.owner != MAC_OWNER_EECI))
                    want = {IEXS_IXI_SERVICE_REJ, IEXS_IXI_REJ_RESOURCE_EXISTS};
                else if (it != ref.end())
                    it->second.owner = MAC_OWNER_BOTH;
                else if (port >= 5)
                    want = {IEXS_IXI_SERVICE_REJ, IEXS_IXI_REJ_INVALID_PARAMETER};
                else if (fault == 0)
                    want = {IEXS_IXI_SERVICE_REJ, IEXS_IXI_REJ_NPU_ERROR};
                else
                    ref[k] = {MAC_OWNER_IXI, portAction[port]};
                EXPECT_EQ(ixi(IEXS_IXI_SET_MAC_RESOURCE_REQ, hi, lo, port), want) << when;
            } else { // IXI delete
                const Key k = randomKey(true);
                auto [hi, lo, type, vid] = k;
                auto it = ref.find(k);
                const uint32_t owner = it != ref.end() ? it->second.owner : MAC_OWNER_FREE;
                std::pair<uint32_t, uint32_t> want{IEXS_IXI_DELETE_MAC_RESOURCE_CFM, 0};
                if (owner == MAC_OWNER_FREE || owner == MAC_OWNER_EECI) {
                    want = {IEXS_IXI_SERVICE_REJ, IEXS_IXI_REJ_RESOURCE_NOT_OWNED};
                } else if (owner == MAC_OWNER_BOTH) {
                    it->second.owner = MAC_OWNER_EECI;
                } else if (fault == 1) {
                    want = {IEXS_IXI_SERVICE_REJ, IEXS_IXI_REJ_NPU_ERROR};
                } else {
                    ref.erase(it);
                    afterUnlearn(k, fault == 0);
                }
                EXPECT_EQ(ixi(IEXS_IXI_DELETE_MAC_RESOURCE_REQ, hi, lo, 0), want) << when;
            }
            ncp_sim::clear_failures();
            expectRule(when);
        }
        // A restart: warm ones keep the list, with an unlearn failure in the clean-up now and
        // then; a cold one clears it.
        const bool warm = rng() % 4 != 0;
        const bool unlearnFails = warm && rng() % 2 == 0;
        std::vector<std::pair<uint32_t, Key>> order; // the list, newest first
        for (uint32_t e = listUsedHead(); e != 0; e = listElem(e).next) {
            const MacListEntry m = listElem(e);
            order.push_back({e, Key(m.macAddr_hi, m.macAddr_lo, m.ethType, m.vlanId)});
        }
        if (unlearnFails) {
            ASSERT_TRUE(ncp_sim::fail("ncp_ptn_unlearn_any", 5, 1));
        }
        iexs_server_reset(); // a fresh record log for the next round
        boot(warm ? 2 : 0);
        ose::settle();
        ncp_sim::clear_failures();
        if (!warm) {
            ref.clear();
        } else {
            // EECI entries go (but the first, when its unlearn fails: it stays without a known
            // action), BOTH entries are handed back to IXI; the longer keys of a removed key
            // lost their actions with the restart and are freed.
            bool failing = unlearnFails;
            std::vector<Key> removed;
            for (const auto& [elem, k] : order) {
                Ref& r = ref.at(k);
                if (r.owner == MAC_OWNER_BOTH) {
                    r = {MAC_OWNER_IXI, IX_ACTION_MP};
                } else if (r.owner == MAC_OWNER_EECI && failing) {
                    failing = false;
                } else if (r.owner == MAC_OWNER_EECI) {
                    removed.push_back(k);
                }
            }
            for (const Key& k : removed)
                ref.erase(k);
            for (const Key& k : removed) {
                auto [hi, lo, type, vid] = k;
                for (auto it = ref.begin(); it != ref.end();) {
                    auto [h, l, t, v] = it->first;
                    const bool longer = vid == 0 && h == hi && l == lo &&
                                        (type == 0 ? t != 0 || v != 0 : t == type && v != 0);
                    it = longer ? ref.erase(it) : std::next(it);
                }
            }
        }
        expectRule("round " + std::to_string(round) + " after a " + (warm ? "warm" : "cold") +
                   " restart");
    }
}

} // namespace
