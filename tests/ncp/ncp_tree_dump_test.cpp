// The simulated processor's tree dumps: learned entries handed over as action entries, learned
// and planted patterns merged in key order, searches by the first bits, rule and range walks, the
// sort of a tree, a corrupt tree, bad calls and injected failures, the statistics, the record of
// the last key, and the planted entries kept in the state folder.
#include "platform/ncp/ncp.h"
#include "platform/ncp/ncp_sim.h"
#include "tests/ncp/ncp_load_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using ncp_sim::PlantEntry;
using ncp_sim::PlantPattern;
using ncp_sim::PlantSort;

// Separate trees for patterns, rules and ranges, because a tree takes entries of one sort at a
// time. `learn` writes to MAC_TREE, so learned and planted entries can meet there.
constexpr uint32_t MAC_TREE = 3128;
constexpr uint32_t RULE_TREE = 3130;
constexpr uint32_t RANGE_TREE = 3177;

// One visited entry, as a test reads it back.
struct Seen {
    // The value owned by the record, high word first and right-aligned: 48 bits of 00 11 22 33 44
    // 55 are {0x11, 0x22334455}, with the odd 16 bits in the first word.
    std::vector<uint32_t> words;
    uint32_t bits;
    uint32_t wild;
    ncp_tree_data_t data;
    uint32_t index; // rules and ranges
    // For a rule, the number of its elements as the callback was told it, not the number of rules
    // in the tree; patterns store 0.
    uint32_t count;
};
// Shared by the three callbacks, whose signatures have no context argument to carry a test's own
// list. It grows across walks, so a test that walks twice clears it in between.
std::vector<Seen> seen;

// Copies the words into the record, so later comparisons do not depend on the callback's pointers.
// Bits round up to whole words: 48 gives (48 + 31) / 32 = 2, 8 gives 1, and 0 gives none.
void onPattern(FILE*, uint32_t, const ncp_tree_ptn_t* p, const ncp_tree_data_t* d) {
    seen.push_back({{p->words, p->words + (p->noDataBits + 31) / 32},
                    p->noDataBits,
                    p->wildcardBits,
                    *d,
                    0,
                    0});
}
// Keeps the first element alone, the field a rule search compares; the others show up just in
// `count`. The index is what the walk is ordered by.
void onRule(FILE*, uint32_t, uint32_t index, uint32_t count, const ncp_vptn_t* v,
            const ncp_tree_data_t* d) {
    const ncp_tree_ptn_t& p = v[0].ptn;
    seen.push_back({{p.words, p.words + (p.noDataBits + 31) / 32},
                    p.noDataBits,
                    p.wildcardBits,
                    *d,
                    index,
                    count});
}
// Mixes two sources on purpose: the words are the low bound of the first range, sized by that
// range's own bits, while `bits` and `wild` come from the set pattern. `words` and `bits`
// therefore do not describe the same value here.
void onRange(FILE*, uint32_t, const ncp_tree_ptn_t* set, uint32_t index, uint32_t count,
             const ncp_rptn_t* r, const ncp_tree_data_t* d) {
    seen.push_back({{r[0].low, r[0].low + (r[0].noBits + 31) / 32},
                    set->noDataBits,
                    set->wildcardBits,
                    *d,
                    index,
                    count});
}

// Gives each test an emptied simulator with a loaded configuration and two handles: `cfg` from the
// load, used for learning, and `hdl` from ncpHandleGet, used for the dumps. The simulator's state
// belongs to the process, so nothing may be assumed left over or left clean by an earlier test.
class NcpTreeDump : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's
        // folder.
        dir = fs::temp_directory_path() / ("ncp-tree-dump-" + std::to_string(getpid()));
        fs::remove_all(dir);
        ASSERT_TRUE(ncp_sim::set_state_dir(dir.string()));
        // The reset comes after the folder is chosen and before the configuration is loaded, so
        // the load starts from an empty processor. Injected failures are cleared as well, or one
        // left by another test could hit the calls below.
        ncp_sim::reset();
        ncp_sim::clear_failures();
        cfg = ncp_test::loadConfig();
        ASSERT_NE(cfg, nullptr);
        ASSERT_EQ(ncpHandleGet(0, &hdl), NCP_ST_SUCCESS);
        seen.clear();
    }
    void TearDown() override {
        ncpHandleRelease(hdl);
        fs::remove_all(dir);
    }
    // Takes the words by value so it can pad them to the three that a full key needs: 48 value
    // bits and 28 open ones make 76. The status is returned, not asserted, so the caller decides
    // what it expects.
    ncp_st_t learn(std::vector<uint32_t> w, uint32_t bits, ncp_ptn_data_t data) {
        w.resize(3);
        ncp_ptn_key_t key{w.data(), bits, NCP_PTN_KEY_WIDTH - bits};
        return ncp_ptn_learn(cfg, MAC_TREE, &key, &data);
    }
    // A failed ASSERT here leaves just this helper; the test that called it runs on, with the
    // failure recorded and `why` printed.
    void plantPattern(uint32_t tree, std::vector<uint32_t> w, uint32_t bits, uint32_t wild,
                      ncp_tree_data_t data) {
        std::string why;
        ASSERT_TRUE(
            ncp_sim::plant(tree, {PlantSort::Pattern, 0, {{w, bits, wild, 0}}, {}, data}, &why))
            << why;
    }
    // Plants a rule of two elements: the field under test, then a fixed 8-bit 1. The rule's index
    // doubles as its real value, so reals() reads back as the list of indexes in walk order.
    void plantRule(uint32_t index, std::vector<uint32_t> first, uint32_t bits) {
        std::string why;
        PlantEntry e{
            PlantSort::Rule, index, {{first, bits, 0, 0}, {{1}, 8, 0, 0}}, {}, {0, index, 0}};
        ASSERT_TRUE(ncp_sim::plant(RULE_TREE, e, &why)) << why;
    }
    // Reduces a walk to the real values in the order visited. Tests give entries distinct values,
    // so one comparison checks both which entries came and their order.
    std::vector<uint32_t> reals() {
        std::vector<uint32_t> out;
        for (const Seen& s : seen)
            out.push_back(s.data.real);
        return out;
    }
    fs::path dir;
    ncp_hdl_t cfg = nullptr;
    ncp_hdl_t hdl = nullptr;
};

TEST_F(NcpTreeDump, ALearnedEntryIsAnActionEntryWithTheLowBitsOfItsAction) {
    // The action is stored with a high byte, 0x7A, that must not come back: 0x7A000809 is dumped
    // as 0x000809. The open bits are the rest of the key, 76 - 48 = 28.
    ASSERT_EQ(learn({0x11, 0x22334455}, 48, {1, 0x7A000809}), NCP_ST_SUCCESS);
    ASSERT_EQ(ncpTreeDump(hdl, MAC_TREE, onPattern, stdout), NCP_ST_SUCCESS);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].words, (std::vector<uint32_t>{0x11, 0x22334455}));
    EXPECT_EQ(seen[0].bits, 48u);
    EXPECT_EQ(seen[0].wild, 28u);
    EXPECT_EQ(seen[0].data.kind, NCP_TREE_KIND_ACTION);
    EXPECT_EQ(seen[0].data.real, 0x000809u);
    EXPECT_EQ(seen[0].data.virt, 0u);
}

TEST_F(NcpTreeDump, LearnedAndPlantedPatternsComeInKeyOrder) {
    ASSERT_EQ(learn({0x11, 0x22334455}, 48, {1, 1}), NCP_ST_SUCCESS);
    ASSERT_EQ(learn({0xFFFF, 0xFFFFFFFF}, 48, {1, 4}), NCP_ST_SUCCESS);
    // Shares its first 48 bits with the learned 00 11 22 33 44 55 and is longer, so it comes after
    // it. The 16-bit 00 10 below sorts ahead of both, and FF FF FF FF FF FF comes last, which
    // gives 0, 1, 2, 4.
    plantPattern(MAC_TREE, {0x00112233, 0x44550800}, 64, 12, {0, 2, 0});
    plantPattern(MAC_TREE, {0x10}, 16, 60, {0, 0, 7});
    ASSERT_EQ(ncpTreeDump(hdl, MAC_TREE, onPattern, stdout), NCP_ST_SUCCESS);
    EXPECT_EQ(reals(), (std::vector<uint32_t>{0, 1, 2, 4}));
    // A plant of an equal key replaces the planted one.
    plantPattern(MAC_TREE, {0x10}, 16, 60, {0, 9, 0});
    seen.clear();
    ncpTreeDump(hdl, MAC_TREE, onPattern, stdout);
    // The replaced entry keeps its place at the front with its new value 9, and the count stays at
    // four, so no duplicate was added.
    EXPECT_EQ(reals(), (std::vector<uint32_t>{9, 1, 2, 4}));
}

TEST_F(NcpTreeDump, ASearchMatchesTheFirstBitsOfAKey) {
    plantPattern(MAC_TREE, {0x11, 0x22334455}, 48, 28, {0, 1, 0});
    plantPattern(MAC_TREE, {0x00112233, 0x44550800}, 64, 12, {0, 2, 0});
    plantPattern(MAC_TREE, {0x12, 0x22334455}, 48, 28, {0, 3, 0});
    plantPattern(MAC_TREE, {0x1}, 8, 68, {0, 4, 0}); // open bits match anything
    // A search compares the bits that key and entry both fix. The 64-bit key still finds entry 1,
    // whose last 28 bits are open, and the 48-bit key finds entry 2, which is longer. The single
    // byte 00 leaves out entry 4, which starts with 01, and a key of no bits finds everything.
    struct Case {
        const char* name;
        std::vector<uint32_t> value;
        uint32_t bits;
        std::vector<uint32_t> found;
    };
    const Case cases[] = {
        {"a MAC", {0x11, 0x22334455}, 48, {1, 2}},
        {"a MAC and type", {0x00112233, 0x44550800}, 64, {1, 2}},
        {"the first byte", {0x00}, 8, {1, 2, 3}},
        {"no bits", {}, 0, {1, 2, 3, 4}},
        {"nothing", {0xFF, 0}, 48, {}},
    };
    for (const Case& c : cases) {
        seen.clear();
        // An empty vector may hand over a null pointer, so the case of no bits also shows that a
        // key of zero bits needs no words.
        ncp_ptn_key_t key{c.value.data(), c.bits, 0};
        // A search that finds nothing is still a success; the empty list is the answer.
        EXPECT_EQ(ncpTreeSearch(hdl, MAC_TREE, &key, onPattern, stdout), NCP_ST_SUCCESS) << c.name;
        EXPECT_EQ(reals(), c.found) << c.name;
    }
}

TEST_F(NcpTreeDump, RulesAndRangesWalkByIndexAndSearchByTheirFirstField) {
    // Planted out of index order, so the 2, 4, 9 below comes from the walk and not from the order
    // of planting.
    plantRule(9, {5}, 6);
    plantRule(2, {5}, 6);
    plantRule(4, {3}, 6);
    ASSERT_EQ(ncpTreeDumpType4(hdl, RULE_TREE, onRule, stdout), NCP_ST_SUCCESS);
    EXPECT_EQ(reals(), (std::vector<uint32_t>{2, 4, 9}));
    EXPECT_EQ(seen[0].count, 2u);
    seen.clear();
    uint32_t five = 5;
    // The key names its tree a second time, and the two must agree: a key for the next tree is
    // refused with NCP_ST_TREE_INVALID_KEY further down.
    ncp_vrule_key_t key{RULE_TREE, &five, 6, 0};
    ASSERT_EQ(ncpTreeDumpType7(hdl, RULE_TREE, &key, onRule, stdout), NCP_ST_SUCCESS);
    EXPECT_EQ(reals(), (std::vector<uint32_t>{2, 9}));
    key.treeId = RULE_TREE + 1;
    EXPECT_EQ(ncpTreeDumpType7(hdl, RULE_TREE, &key, onRule, stdout), NCP_ST_TREE_INVALID_KEY);

    std::string why;
    PlantEntry range{PlantSort::Range, 3, {{{2}, 3, 0, 0}}, {{32, {10}, {20}}}, {0, 3, 0}};
    ASSERT_TRUE(ncp_sim::plant(RANGE_TREE, range, &why)) << why;
    // The same entry is altered and planted again as index 1 in set 1. It comes second but is
    // walked first, giving 1, 3.
    range.vruleIdx = 1;
    range.elements[0].words = {1};
    range.data.real = 1;
    ASSERT_TRUE(ncp_sim::plant(RANGE_TREE, range, &why)) << why;
    seen.clear();
    ASSERT_EQ(ncpTreeDumpType8(hdl, RANGE_TREE, nullptr, onRange, stdout), NCP_ST_SUCCESS);
    EXPECT_EQ(reals(), (std::vector<uint32_t>{1, 3}));
    EXPECT_EQ(seen[0].words, std::vector<uint32_t>{10});
    seen.clear();
    uint32_t two = 2;
    // The key is compared with the set pattern, not with the range bounds: set 2 in 3 bits selects
    // index 3, although its range runs from 10 to 20.
    ncp_ptn_key_t setKey{&two, 3, 0};
    ASSERT_EQ(ncpTreeDumpType8(hdl, RANGE_TREE, &setKey, onRange, stdout), NCP_ST_SUCCESS);
    EXPECT_EQ(reals(), std::vector<uint32_t>{3});
}

TEST_F(NcpTreeDump, ATreeHoldsOneSortOfEntry) {
    // MAC_TREE holds no plant here, just a learned entry, and that alone settles its sort: the
    // rule is refused and a rule walk gets NCP_ST_TREE_WRONG_KIND.
    ASSERT_EQ(learn({0x11, 0x22334455}, 48, {1, 1}), NCP_ST_SUCCESS);
    plantRule(1, {5}, 6);
    std::string why;
    EXPECT_FALSE(
        ncp_sim::plant(MAC_TREE, {PlantSort::Rule, 1, {{{5}, 6, 0, 0}}, {}, {0, 0, 0}}, &why));
    EXPECT_EQ(why, "the tree holds entries of another sort");
    EXPECT_EQ(ncpTreeDumpType4(hdl, MAC_TREE, onRule, stdout), NCP_ST_TREE_WRONG_KIND);
    EXPECT_EQ(ncpTreeDump(hdl, RULE_TREE, onPattern, stdout), NCP_ST_TREE_WRONG_KIND);
    EXPECT_EQ(ncpTreeDumpType8(hdl, RULE_TREE, nullptr, onRange, stdout), NCP_ST_TREE_WRONG_KIND);
    // An empty tree is of every sort.
    EXPECT_EQ(ncpTreeDumpType8(hdl, 3000, nullptr, onRange, stdout), NCP_ST_SUCCESS);
    EXPECT_EQ(ncpTreeDump(hdl, 3000, onPattern, stdout), NCP_ST_SUCCESS);
    EXPECT_TRUE(seen.empty());
}

TEST_F(NcpTreeDump, PlantsThatDoNotFitAreRefused) {
    struct Case {
        const char* name;
        PlantEntry entry;
        const char* why;
    };
    // Each entry breaks one rule. 0x100 needs 9 bits where 8 are given; two words are one too many
    // for 8 bits, even though the extra one is zero; 385 open bits is one above the limit; and the
    // upper bound 0x200 needs 10 bits.
    const Case cases[] = {
        {"value wider than its bits",
         {PlantSort::Pattern, 0, {{{0x100}, 8, 0, 0}}, {}, {}},
         "a pattern's value is wider than its bits"},
        {"words not the bits'",
         {PlantSort::Pattern, 0, {{{0, 1}, 8, 0, 0}}, {}, {}},
         "a pattern's value is wider than its bits"},
        {"too many open bits",
         {PlantSort::Pattern, 0, {{{1}, 8, 385, 0}}, {}, {}},
         "a pattern leaves more than 384 bits open"},
        {"a rule without elements",
         {PlantSort::Rule, 0, {}, {}, {}},
         "the entry has the wrong number of elements or ranges"},
        {"a pattern with ranges",
         {PlantSort::Pattern, 0, {{{1}, 8, 0, 0}}, {{8, {1}, {2}}}, {}},
         "the entry has the wrong number of elements or ranges"},
        {"a range bound too wide",
         {PlantSort::Range, 0, {{{1}, 8, 0, 0}}, {{8, {1}, {0x200}}}, {}},
         "a range bound is wider than its bits"},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_FALSE(ncp_sim::plant(3100, c.entry, &why)) << c.name;
        EXPECT_EQ(why, c.why) << c.name;
    }
    std::string why;
    EXPECT_FALSE(ncp_sim::plant(0x10000, {PlantSort::Pattern, 0, {{{1}, 8, 0, 0}}, {}, {}}, &why));
    // A refused plant leaves nothing behind in the tree.
    EXPECT_TRUE(ncp_sim::plants(3100).empty());
}

TEST_F(NcpTreeDump, ACorruptTreeEndsTheWalkWithAFailingStatus) {
    for (uint32_t i = 1; i <= 3; ++i)
        plantPattern(3149, {i}, 32, 0, {0, i, 0});
    std::string why;
    // The number is how many entries the walk hands over before it breaks: with 2 of 3, the
    // callback sees 1 and 2 and then the call fails. A caller must expect callbacks before a
    // failing status.
    ASSERT_TRUE(ncp_sim::plant_corrupt(3149, 2, &why));
    EXPECT_EQ(ncpTreeDump(hdl, 3149, onPattern, stdout), NCP_ST_TREE_CORRUPT);
    EXPECT_EQ(reals(), (std::vector<uint32_t>{1, 2}));
    ASSERT_TRUE(ncp_sim::plant_corrupt(3149, 10, &why)); // broken past its entries: at its end
    seen.clear();
    EXPECT_EQ(ncpTreeDump(hdl, 3149, onPattern, stdout), NCP_ST_TREE_CORRUPT);
    EXPECT_EQ(reals(), (std::vector<uint32_t>{1, 2, 3}));
    ASSERT_TRUE(ncp_sim::plant_corrupt(RULE_TREE, 0, &why)); // an empty corrupt tree
    EXPECT_EQ(ncpTreeDumpType4(hdl, RULE_TREE, onRule, stdout), NCP_ST_TREE_CORRUPT);
    // Clearing the plants removes the corrupt mark too, so the walk of the emptied tree succeeds
    // again.
    ncp_sim::clear_plants(3149);
    EXPECT_EQ(ncpTreeDump(hdl, 3149, onPattern, stdout), NCP_ST_SUCCESS);
}

TEST_F(NcpTreeDump, BadCallsAreRefused) {
    uint32_t value = 1;
    // One bit more than the widest pattern. The single word behind it is no risk as long as the
    // width is refused before the words are read.
    ncp_ptn_key_t wide{&value, 32 * NCP_TREE_PTN_WORDS_MAX + 1, 0};
    ncp_ptn_key_t noWords{nullptr, 8, 0};
    ncp_tree_stats_t stats{};
    int other = 0;
    struct Case {
        const char* name;
        ncp_st_t got;
        ncp_st_t want;
    };
    // The calls run while this table is being built, in the order written; the loop below just
    // compares the stored statuses.
    const Case cases[] = {
        {"no callback", ncpTreeDump(hdl, 1, nullptr, stdout), NCP_ST_API_NULL_ARGUMENT},
        {"not a handle", ncpTreeDump(&other, 1, onPattern, stdout), NCP_ST_HANDLE_NOT_OPEN},
        {"no such tree", ncpTreeDump(hdl, 0x10000, onPattern, stdout), NCP_ST_TREE_INVALID_ID},
        {"no key", ncpTreeSearch(hdl, 1, nullptr, onPattern, stdout), NCP_ST_API_NULL_ARGUMENT},
        {"a key too wide", ncpTreeSearch(hdl, 1, &wide, onPattern, stdout),
         NCP_ST_TREE_INVALID_KEY},
        {"a key without words", ncpTreeDumpType8(hdl, 1, &noWords, onRange, stdout),
         NCP_ST_API_NULL_ARGUMENT},
        {"no statistics record", ncpTreeStatsGet(hdl, 1, nullptr), NCP_ST_API_NULL_ARGUMENT},
        {"statistics of no tree", ncpTreeStatsGet(hdl, 0x10000, &stats), NCP_ST_TREE_INVALID_ID},
        {"the configuration handle", ncpTreeDump(cfg, 1, onPattern, stdout), NCP_ST_SUCCESS},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.want) << c.name;
}

TEST_F(NcpTreeDump, EveryCallCanBeMadeToFailAndThenDoesNothing) {
    plantPattern(3149, {1}, 32, 0, {0, 1, 0});
    uint32_t value = 1;
    ncp_ptn_key_t key{&value, 32, 0};
    ncp_tree_stats_t stats{7, 7, 7, 7, 7, 7};
    struct Case {
        const char* call;
        // Held as a function so that the call runs after its failure has been set, unlike a status
        // worked out when the table is built.
        std::function<ncp_st_t()> run;
    };
    const Case cases[] = {
        {"ncpTreeDump", [&] { return ncpTreeDump(hdl, 3149, onPattern, stdout); }},
        {"ncpTreeSearch", [&] { return ncpTreeSearch(hdl, 3149, &key, onPattern, stdout); }},
        {"ncpTreeDumpType4", [&] { return ncpTreeDumpType4(hdl, 3149, onRule, stdout); }},
        {"ncpTreeDumpType7", [&] { return ncpTreeDumpType7(hdl, 3149, nullptr, onRule, stdout); }},
        {"ncpTreeDumpType8", [&] { return ncpTreeDumpType8(hdl, 3149, nullptr, onRange, stdout); }},
        {"ncpTreeStatsGet", [&] { return ncpTreeStatsGet(hdl, 3149, &stats); }},
    };
    for (const Case& c : cases) {
        // The reset drops the plants, so the entry is planted again for each call. Without it, an
        // empty `seen` would prove nothing for the pattern walks.
        ncp_sim::reset();
        plantPattern(3149, {1}, 32, 0, {0, 1, 0});
        seen.clear();
        ASSERT_TRUE(ncp_sim::fail(c.call, 299, 1)) << c.call;
        // The tree holds a pattern, so rule and range walks would otherwise end in
        // NCP_ST_TREE_WRONG_KIND; getting 299 shows that the injected status takes precedence. A
        // call that fails this way is not recorded as the last one either.
        EXPECT_EQ(c.run(), 299u) << c.call;
        EXPECT_TRUE(seen.empty()) << c.call;
        EXPECT_FALSE(ncp_sim::last_tree_call(nullptr)) << c.call;
    }
    EXPECT_EQ(stats.memUsed, 7u); // a failed request leaves the record alone
}

TEST_F(NcpTreeDump, TheLastCallsKeyIsRecorded) {
    // Four words, wider than the 76 bits of a learned key, with the value in the last word: the
    // record must keep the leading zero words. The tree is empty, so a search is recorded even
    // when it finds nothing.
    uint32_t wide[] = {0, 0, 0, 5};
    ncp_ptn_key_t key{wide, 128, 0};
    ncpTreeSearch(hdl, 3101, &key, onPattern, stdout);
    ncp_sim::TreeCallRecord r{};
    ASSERT_TRUE(ncp_sim::last_tree_call(&r));
    EXPECT_EQ(r.call, "ncpTreeSearch");
    EXPECT_EQ(r.treeId, 3101u);
    EXPECT_TRUE(r.keyGiven);
    EXPECT_EQ(r.words, (std::vector<uint32_t>{0, 0, 0, 5}));
    EXPECT_EQ(r.keyBits, 128u);
    ncpTreeDumpType7(hdl, RULE_TREE, nullptr, onRule, stdout);
    ASSERT_TRUE(ncp_sim::last_tree_call(&r));
    EXPECT_EQ(r.call, "ncpTreeDumpType7");
    // The record is reused on purpose: its flag was true after the search, so false here shows
    // that the second call overwrote it.
    EXPECT_FALSE(r.keyGiven);
}

TEST_F(NcpTreeDump, StatisticsCountLearnsUnlearnsAndPlants) {
    ASSERT_EQ(learn({0x11, 0x22334455}, 48, {1, 1}), NCP_ST_SUCCESS);
    ASSERT_EQ(learn({0x11, 0x22334466}, 48, {1, 1}), NCP_ST_SUCCESS);
    std::vector<uint32_t> w = {0x11, 0x22334466, 0};
    ncp_ptn_key_t key{w.data(), 48, 28};
    ncp_ptn_data_t data{1, 0};
    ASSERT_EQ(ncp_ptn_unlearn_any(cfg, MAC_TREE, &key, NCP_PTN_KEY_WIDTH, &data, 0),
              NCP_ST_SUCCESS);
    plantPattern(MAC_TREE, {0x1}, 8, 68, {0, 4, 0});
    ncp_tree_stats_t s{};
    ASSERT_EQ(ncpTreeStatsGet(hdl, MAC_TREE, &s), NCP_ST_SUCCESS);
    // One of the two learned entries is left after the unlearn, and the plant makes two. At 64 for
    // two entries, the memory works out at 32 each. The writes add up every change: 2 learns + 1
    // unlearn + 1 plant = 4.
    EXPECT_EQ(s.entries, 2u);
    EXPECT_EQ(s.memUsed, 64u);
    EXPECT_EQ(s.learns, 2u);
    EXPECT_EQ(s.unlearns, 1u);
    EXPECT_EQ(s.writes, 4u);
    EXPECT_EQ(s.tableSize, NCP_TREE_TABLE_SIZE);
}

TEST_F(NcpTreeDump, PlantsAreKeptInTheStateFolderAndAColdLoadForgetsThem) {
    plantPattern(3149, {0x0A000001}, 32, 0, {0, 1, 0});
    plantRule(7, {5}, 6);
    std::string why;
    ASSERT_TRUE(ncp_sim::plant_corrupt(RULE_TREE, 1, &why));
    ASSERT_TRUE(ncp_sim::set_state_dir(dir.string())); // powers on again from the folder
    ASSERT_EQ(ncp_sim::plants(3149).size(), 1u);
    EXPECT_EQ(ncp_sim::plants(3149)[0].elements[0].words, std::vector<uint32_t>{0x0A000001});
    ASSERT_EQ(ncp_sim::plants(RULE_TREE).size(), 1u);
    EXPECT_EQ(ncp_sim::plants(RULE_TREE)[0].vruleIdx, 7u);
    uint32_t after = 0;
    EXPECT_TRUE(ncp_sim::tree_corrupt(RULE_TREE, &after));
    EXPECT_EQ(after, 1u);
    // The reset must reach the folder as well as the memory: the plants are still gone after
    // another power-on from the same folder.
    ncp_sim::reset();
    EXPECT_TRUE(ncp_sim::plants(3149).empty());
    ASSERT_TRUE(ncp_sim::set_state_dir(dir.string()));
    EXPECT_TRUE(ncp_sim::plants(3149).empty());
}

TEST_F(NcpTreeDump, ADamagedPlantsFileCountsAsAbsent) {
    // The snapshot after a power-on has taken the journal in, and the journal of a later plant.
    struct Case {
        const char* file;
        bool powerOnFirst;
    };
    // A power-on folds the journal into the snapshot, so the first case damages the snapshot;
    // without one, the plant is still in the journal.
    const Case cases[] = {{"npu_tree_plants.bin", true}, {"npu_tree_plants.log", false}};
    for (const Case& c : cases) {
        ncp_sim::reset();
        plantPattern(3149, {0x0A000001}, 32, 0, {0, 1, 0});
        if (c.powerOnFirst) {
            ASSERT_TRUE(ncp_sim::set_state_dir(dir.string()));
        }
        fs::path file = dir / c.file;
        ASSERT_TRUE(fs::exists(file)) << c.file;
        {
            // Opened for reading and writing so the file is not truncated: one byte changes and
            // the length stays, so a check of the size would not notice. The inner block closes
            // the file, which puts the byte on disk before the next power-on reads it.
            std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(10);
            f.put('\x7f');
        }
        ASSERT_TRUE(ncp_sim::set_state_dir(dir.string()));
        EXPECT_TRUE(ncp_sim::plants(3149).empty()) << c.file;
    }
}

TEST_F(NcpTreeDump, APlantCostsOneJournalRecordAndAPowerOnTakesThemIn) {
    for (uint32_t i = 0; i < 100; ++i)
        plantPattern(3149, {0x0A000000 + i}, 32, 0, {0, i, 0});
    plantPattern(3149, {0x0A000005}, 32, 0, {0, 777, 0}); // replaces the equal one
    std::string why;
    ASSERT_TRUE(ncp_sim::plant_corrupt(3149, 50, &why));
    EXPECT_FALSE(fs::exists(dir / "npu_tree_plants.bin"));
    // The size is taken after the replacement and the corrupt mark, so the growth measured below
    // is that of plain plants.
    uintmax_t journal = fs::file_size(dir / "npu_tree_plants.log");
    plantPattern(3149, {0x0A000100}, 32, 0, {0, 1, 0});
    plantPattern(3149, {0x0A000101}, 32, 0, {0, 1, 0});
    uintmax_t grew = fs::file_size(dir / "npu_tree_plants.log") - journal;
    plantPattern(3149, {0x0A000102}, 32, 0, {0, 1, 0});
    // Two plants grew the journal by `grew`, so three must have grown it by one and a half times
    // that: the cost of a plant does not rise with the entries already held.
    EXPECT_EQ(fs::file_size(dir / "npu_tree_plants.log") - journal, grew / 2 * 3);
    ASSERT_TRUE(ncp_sim::set_state_dir(dir.string())); // powers on again from the folder
    EXPECT_FALSE(fs::exists(dir / "npu_tree_plants.log"));
    std::vector<PlantEntry> kept = ncp_sim::plants(3149);
    // 100 first plants and 3 later ones; the equal key added none. Entries come back in key order,
    // so index 5 is 0x0A000005 with its replaced value and index 102 is the highest key.
    ASSERT_EQ(kept.size(), 103u);
    EXPECT_EQ(kept[5].data.real, 777u);
    EXPECT_EQ(kept[102].elements[0].words, std::vector<uint32_t>{0x0A000102});
    uint32_t after = 0;
    EXPECT_TRUE(ncp_sim::tree_corrupt(3149, &after));
    EXPECT_EQ(after, 50u);
    ncp_sim::clear_plants(3149);
    // A second power-on shows that the clearing itself was kept, corrupt mark included, and that
    // the old snapshot does not bring the entries back.
    ASSERT_TRUE(ncp_sim::set_state_dir(dir.string()));
    EXPECT_TRUE(ncp_sim::plants(3149).empty());
    EXPECT_FALSE(ncp_sim::tree_corrupt(3149, nullptr));
}

TEST_F(NcpTreeDump, ATreeTakes4096PlantedEntriesAndTheRefusalSaysSo) {
    // Fills the tree exactly to its limit, so the next new key is the first one refused.
    for (uint32_t i = 0; i < ncp_sim::PLANT_ENTRIES_MAX; ++i)
        plantPattern(3149, {0x0A000000 + i}, 32, 0, {0, 1, 0});
    std::string why;
    PlantEntry more{PlantSort::Pattern, 0, {{{0x0B000000}, 32, 0, 0}}, {}, {0, 1, 0}};
    EXPECT_FALSE(ncp_sim::plant(3149, more, &why));
    EXPECT_EQ(why, "the tree holds 4096 planted entries, the most it takes");
    // An equal key still replaces its entry, and another tree has room of its own.
    PlantEntry same{PlantSort::Pattern, 0, {{{0x0A000007}, 32, 0, 0}}, {}, {0, 9, 0}};
    // Replacement has to be tested for before the limit, or a full tree could no longer be
    // changed.
    EXPECT_TRUE(ncp_sim::plant(3149, same, &why)) << why;
    EXPECT_TRUE(ncp_sim::plant(3150, more, &why)) << why;
    EXPECT_EQ(ncp_sim::plant_count(3149), 4096u);
    ASSERT_TRUE(ncp_sim::set_state_dir(dir.string()));
    EXPECT_EQ(ncp_sim::plant_count(3149), 4096u);
    EXPECT_EQ(ncp_sim::plants(3149)[7].data.real, 9u);
}

TEST(NcpTreeRecords, AreLaidOutNatively) {
    // The expected sizes follow the pointer width of the build. With 8-byte pointers they are 16,
    // 24 and 24; the range record's third pointer-sized slot holds its 4-byte bit count and
    // padding. The last two records have no pointers, so their sizes are fixed.
    EXPECT_EQ(sizeof(ncp_tree_ptn_t), sizeof(void*) + 8);
    EXPECT_EQ(sizeof(ncp_vptn_t), 2 * sizeof(void*) + 8);
    EXPECT_EQ(sizeof(ncp_rptn_t), 3 * sizeof(void*));
    EXPECT_EQ(sizeof(ncp_tree_data_t), 12u);
    EXPECT_EQ(sizeof(ncp_tree_stats_t), 24u);
}

} // namespace
