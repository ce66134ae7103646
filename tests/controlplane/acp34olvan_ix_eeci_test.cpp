// The IX module's EECI part on a booted board: patterns, set and remove requests against the MAC
// tree and list, the warm clean-up with entries the IXI side seeded, failures that change
// nothing, and one long model run with warm and cold restarts.
#include "controlplane/acp34olvan_ix_eeci.h"
#include "tests/controlplane/ix_fixture.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <tuple>

namespace {

struct TreeRow {
    std::vector<uint32_t> words;
    uint32_t bits;
    uint32_t action;
    bool operator==(const TreeRow&) const = default;
};

std::vector<TreeRow> tree() {
    std::vector<TreeRow> rows;
    for (const auto& e : ncp_sim::tree_entries(IX_MAC_TREE_ID))
        rows.push_back({std::vector<uint32_t>(e.words.begin(), e.words.begin() + e.wordCount),
                        e.keyBits, e.data.value});
    return rows;
}

const TreeRow BROADCAST{{0x0000ffff, 0xffffffff}, 48, IX_ACTION_BROADCAST};

TEST(PreparePattern, TheThreeFormsOfTheKey) {
    struct Case {
        const char* name;
        uint32_t type, vid;
        uint32_t words[3];
        uint32_t wildcard;
    };
    const Case cases[] = {
        {"MAC only", 0, 0, {0x00000011, 0x22334455, 0}, 28},
        {"MAC and type", 0x0800, 0, {0x00112233, 0x44550800, 0}, 12},
        {"MAC, type and VLAN", 0x0800, 0x00a, {0x00000001, 0x12233445, 0x5080000a}, 0},
        {"MAC and VLAN", 0, 0x00a, {0x00000001, 0x12233445, 0x5000000a}, 0},
    };
    for (const Case& c : cases) {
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
        ASSERT_EQ(client(c).state, ZORV_EECI_AVAILABLE);
    }
    unsigned c = 0;
};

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
    EXPECT_EQ(tree().size(), 2u);
    EXPECT_EQ(logCount(c, "SETMACTABENTRY_CFM"), 1u);
    EXPECT_EQ(logCount(c, "REMMACTABENTRY_CFM"), 3u);
    EXPECT_TRUE(traced("MAC patern leared only by IXI can't be deleted by EECI"));
}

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
    ASSERT_TRUE(set(c, 0x0011, 0x22334455));
    EXPECT_EQ(tree(), std::vector<TreeRow>{BROADCAST});
    EXPECT_EQ(logCount(c, "SETMACTABENTRY_CFM"), 0u);
    EXPECT_TRUE(ramlogHas("No more free elements in idle list"));
    // An update of a present key still works when the list is full.
    ASSERT_TRUE(set(c, 0x22, 5));
    EXPECT_EQ(logCount(c, "SETMACTABENTRY_CFM"), 1u);
}

class DeclinedFaults : public IxBoard {
  protected:
    void SetUp() override {
        IxBoard::SetUp();
        pboot_server_install({{"WarmRestartSupported", "1"}, {"acp34dr_bh_opt_mask", "4"}});
        boot(0);
        c = connect();
    }
    unsigned c = 0;
};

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
    ASSERT_TRUE(ncp_sim::fail("ncp_ptn_learn", 205, 1));
    ASSERT_TRUE(rem(c, 0x0011, 0x22334466));
    EXPECT_EQ(listEntries()[0].owner, MAC_OWNER_BOTH);
}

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
    EXPECT_EQ(tree(), (std::vector<TreeRow>{{{0x11, 2}, 48, IX_ACTION_EECI_BASE}, BROADCAST}));
    EXPECT_TRUE(ramlogHas("could not be handed back to IXI; msiElem 2 stays"));
    EXPECT_TRUE(traced("msiElem 3, prevElem 0"));
    EXPECT_TRUE(traced("msiElem 1, prevElem 2"));
    EXPECT_EQ(Acp34OlvanIx_checkList(), 0u);
}

class WarmCleanUp : public IxBoard {};

TEST_F(WarmCleanUp, EeciOnlyEntriesGoBothEntriesBecomeIxiAndIxiEntriesStayInOrder) {
    boot(0);
    unsigned c = connect();
    ASSERT_TRUE(set(c, 0x11, 1, 0x800, 0, 0)); // EECI
    seedIxi(0x11, 2, 0, 0x808);
    ASSERT_TRUE(set(c, 0x11, 2, 0, 0, 2)); // BOTH
    seedIxi(0x11, 3, 3, 0x805);            // IXI
    ASSERT_TRUE(set(c, 0x11, 4, 0, 7, 0)); // EECI
    // An element with an owner outside 1 to 3 is traced and skipped.
    addToList(0x11, 5, 0, 0, 0, 9);
    boot(2);
    std::vector<MacListEntry> list = listEntries();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].macAddr_lo, 5u);
    EXPECT_EQ(list[1].macAddr_lo, 3u);
    EXPECT_EQ(list[1].owner, MAC_OWNER_IXI);
    EXPECT_EQ(list[1].portId, 3u);
    EXPECT_EQ(list[2].macAddr_lo, 2u);
    EXPECT_EQ(list[2].owner, MAC_OWNER_IXI);
    EXPECT_EQ(tree(), (std::vector<TreeRow>{
                          {{0x11, 2}, 48, IX_ACTION_MP}, {{0x11, 3}, 48, 0x805}, BROADCAST}));
    EXPECT_TRUE(traced("Something is wrong with List"));
    EXPECT_TRUE(traced("Unlearned macAddr_hi=0x11 macAddr_lo=0x4 ethType=0x0, vlanId=7, action "
                       "0x84c, msiElem 4, prevElem 5"));
    EXPECT_TRUE(traced("msiElem 2, prevElem 2"));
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
    std::mt19937 rng(777);
    auto words = [](const Key& k) {
        auto [hi, lo, type, vid] = k;
        uint32_t w[3];
        uint32_t wild = preparePattern(w, hi, lo, type, vid);
        uint32_t bits = 76 - wild;
        return TreeRow{std::vector<uint32_t>(w, w + (bits + 31) / 32), bits, 0};
    };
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
    for (int round = 0; round < 8 && !HasFailure(); ++round) {
        unsigned c = connect();
        // The IXI side's entries, as its set handler makes them.
        for (int i = 0; i < 4; ++i) {
            Key k(0x0011, rng() % 16, 0, 0);
            if (ref.count(k)) continue;
            uint16_t port = static_cast<uint16_t>(rng() % 5);
            const uint32_t portAction[] = {0x808, 0x806, 0x807, 0x805, 0x804};
            seedIxi(0x0011, std::get<1>(k), port, portAction[port]);
            ref[k] = {MAC_OWNER_IXI, portAction[port]};
        }
        for (int i = 0; i < 400; ++i) {
            Key k(0x0011, rng() % 16, (rng() % 3) * 0x400, (rng() % 3) == 0 ? rng() % 4 : 0);
            auto [hi, lo, type, vid] = k;
            uint32_t id = rng() % 4;
            auto it = ref.find(k);
            if (rng() % 3 != 0) {
                ASSERT_TRUE(set(c, hi, lo, type, vid, id));
                uint32_t owner = it != ref.end() && it->second.owner != MAC_OWNER_EECI
                                     ? MAC_OWNER_BOTH
                                     : MAC_OWNER_EECI;
                ref[k] = {owner, IX_ACTION_EECI_BASE + id};
            } else {
                ASSERT_TRUE(rem(c, hi, lo, type, vid));
                if (it != ref.end() && it->second.owner == MAC_OWNER_BOTH)
                    it->second = {MAC_OWNER_IXI, IX_ACTION_MP};
                else if (it != ref.end() && it->second.owner == MAC_OWNER_EECI)
                    ref.erase(it);
            }
        }
        expectRef("round " + std::to_string(round) + " before the restart");
        bool warm = rng() % 3 != 0;
        boot(warm ? 2 : 0);
        if (warm) {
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

} // namespace
