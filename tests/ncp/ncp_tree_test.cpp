// The simulated processor's classification trees: keys with a length, replace on an equal key,
// "unlearn any" of what a pattern covers, and the kept journal with its checks.
#include "platform/ncp/ncp.h"
#include "platform/ncp/ncp_sim.h"
#include "tests/ncp/ncp_load_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
constexpr uint32_t TREE = 3128;

// The folder name is the same for the tests of one process, so SetUp deletes the folder, hands it
// to the simulator and then loads cold, and no test inherits trees from the one before.
class NcpTree : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("ncp-tree-" + std::to_string(getpid()));
        // Must come before set_state_dir, which takes up whatever trees the folder holds.
        fs::remove_all(dir);
        ASSERT_TRUE(ncp_sim::set_state_dir(dir.string()));
        coldLoad();
    }
    void TearDown() override { fs::remove_all(dir); }

    // Replaces hdl with the handle of the new load and leaves the trees empty, which is why tests
    // call it again for a fresh start.
    void coldLoad() {
        hdl = ncp_test::loadConfig();
        ASSERT_NE(hdl, nullptr);
    }
    // Returns the status unchecked so that refusals can be tested too. The default wildcard count
    // is what the key leaves of the 76-bit width: 48 key bits give 28.
    ncp_st_t learn(std::vector<uint32_t> w, uint32_t bits, uint32_t action,
                   uint32_t wildcard = 0xFFFFFFFF) {
        // Three words hold the longest key. The key points into w, the function's own copy, which
        // outlives the call.
        w.resize(3);
        ncp_ptn_key_t key{w.data(), bits,
                          wildcard == 0xFFFFFFFF ? NCP_PTN_KEY_WIDTH - bits : wildcard};
        ncp_ptn_data_t data{1, action};
        return ncp_ptn_learn(hdl, TREE, &key, &data);
    }
    // Entries learned with actions 1 to 4 are removed all the same, so the data passed here does
    // not choose what is unlearned.
    ncp_st_t unlearn(std::vector<uint32_t> w, uint32_t bits) {
        w.resize(3);
        ncp_ptn_key_t key{w.data(), bits, NCP_PTN_KEY_WIDTH - bits};
        ncp_ptn_data_t data{1, 0x84c};
        return ncp_ptn_unlearn_any(hdl, TREE, &key, NCP_PTN_KEY_WIDTH, &data, 1);
    }
    std::vector<uint32_t> actions() {
        std::vector<uint32_t> out;
        for (const auto& e : ncp_sim::tree_entries(TREE))
            out.push_back(e.data.value);
        return out;
    }

    fs::path dir;
    ncp_hdl_t hdl = nullptr;
};

// MAC 00:11:22:33:44:55 in the three forms: alone, with type 0x0800, with type and VLAN 10.
const std::vector<uint32_t> MAC48 = {0x00000011, 0x22334455};
// The first word takes the bits that do not fill a whole one: 16 for the 48-bit key (0x0011), none
// here, where 64 bits fill two words.
const std::vector<uint32_t> MAC64 = {0x00112233, 0x44550800};
// 76 bits leave 12 for the first word, 0x001. The last word reads 5 (the last digit of the MAC),
// 0x0800 (type) and 0x00a (VLAN).
const std::vector<uint32_t> MAC76 = {0x00000001, 0x12233445, 0x5080000a};
const std::vector<uint32_t> OTHER48 = {0x00000011, 0x22334466};

// The longest key is learned first so that key order differs from learning order. The second learn
// of MAC48 turns action 1 into 9 and adds no fourth entry.
TEST_F(NcpTree, AnEqualKeyIsReplacedAndEntriesListInKeyOrder) {
    ASSERT_EQ(learn(MAC76, 76, 3), 0u);
    ASSERT_EQ(learn(MAC48, 48, 1), 0u);
    ASSERT_EQ(learn(MAC64, 64, 2), 0u);
    ASSERT_EQ(learn(MAC48, 48, 9), 0u);
    EXPECT_EQ(actions(), (std::vector<uint32_t>{9, 2, 3}));
    auto entries = ncp_sim::tree_entries(TREE);
    EXPECT_EQ(entries[0].wordCount, 2u);
    EXPECT_EQ(entries[0].words[0], 0x11u);
    EXPECT_EQ(entries[0].words[1], 0x22334455u);
    EXPECT_EQ(entries[2].wordCount, 3u);
    EXPECT_EQ(entries[2].words[2], 0x5080000au);
}

TEST_F(NcpTree, UnlearnAnyRemovesWhatThePatternCovers) {
    struct Case {
        const char* name;
        std::vector<uint32_t> pattern;
        uint32_t bits;
        std::vector<uint32_t> left;
    };
    // A pattern covers the keys that begin with its bits. MAC64 removes entries 2 and 3 but not 1,
    // which is shorter than the pattern, so {1, 4} stays.
    const Case cases[] = {
        {"48-bit pattern takes the longer keys of its MAC", MAC48, 48, {4}},
        {"64-bit pattern takes the 76-bit key of its MAC and type", MAC64, 64, {1, 4}},
        {"76-bit pattern takes only itself", MAC76, 76, {1, 2, 4}},
        {"no key bits empty the tree", {}, 0, {}},
        {"a pattern that matches nothing succeeds", {0x12, 0x34}, 48, {1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        ncp_sim::reset();
        coldLoad();
        ASSERT_EQ(learn(MAC48, 48, 1), 0u);
        ASSERT_EQ(learn(MAC64, 64, 2), 0u);
        ASSERT_EQ(learn(MAC76, 76, 3), 0u);
        ASSERT_EQ(learn(OTHER48, 48, 4), 0u);
        EXPECT_EQ(unlearn(c.pattern, c.bits), 0u) << c.name;
        EXPECT_EQ(actions(), c.left) << c.name;
    }
}

TEST_F(NcpTree, BadCallsAreRefusedAndChangeNothing) {
    // A 48-bit key leaves 16 bits for its first word, and 0x1ffff needs 17.
    std::vector<uint32_t> w = {0x1ffff, 0x22334455, 0};
    ncp_ptn_key_t wide{w.data(), 48, 28};
    ncp_ptn_data_t data{1, 1};
    EXPECT_EQ(ncp_ptn_learn(hdl, TREE, &wide, &data), NCP_ST_TREE_INVALID_KEY);
    // 48 key bits and 27 wildcard bits make 75, one short of the width.
    EXPECT_EQ(learn(MAC48, 48, 1, 27), NCP_ST_TREE_INVALID_KEY);
    // The wildcard count is given because 76 - 77 would wrap around in unsigned arithmetic.
    EXPECT_EQ(learn(MAC48, 77, 1, 0), NCP_ST_TREE_INVALID_KEY);
    ncp_ptn_key_t key{MAC48.data(), 48, 28};
    EXPECT_EQ(ncp_ptn_learn(reinterpret_cast<ncp_hdl_t>(0x1234), TREE, &key, &data),
              NCP_ST_CONFIG_INVALID_HANDLE);
    EXPECT_EQ(ncp_ptn_learn(hdl, TREE, nullptr, &data), NCP_ST_API_NULL_ARGUMENT);
    EXPECT_EQ(ncp_ptn_unlearn_any(hdl, TREE, &key, 64, &data, 1), NCP_ST_TREE_INVALID_KEY);
    // Armed for one call: the first learn returns 205 and stores nothing, the same learn then
    // succeeds.
    ASSERT_TRUE(ncp_sim::fail("ncp_ptn_learn", 205, 1));
    EXPECT_EQ(learn(MAC48, 48, 1), 205u);
    EXPECT_TRUE(ncp_sim::tree_entries(TREE).empty());
    EXPECT_EQ(learn(MAC48, 48, 1), 0u);
}

TEST_F(NcpTree, TheTreesAreKeptAcrossAWarmRestartAndForgottenByAColdLoad) {
    ASSERT_EQ(learn(MAC48, 48, 1), 0u);
    ASSERT_EQ(learn(MAC64, 64, 2), 0u);
    // Puts a removal into the kept state as well; if it were lost, action 2 would come back below.
    ASSERT_EQ(unlearn(MAC64, 64), 0u);
    // Power on again: the trees are taken up from the state folder.
    ASSERT_TRUE(ncp_sim::set_state_dir(dir.string()));
    EXPECT_EQ(actions(), (std::vector<uint32_t>{1}));
    ncp_hdl_t again = nullptr;
    ASSERT_EQ(ncp_config_warm_restart(0, &again), NCP_ST_SUCCESS);
    EXPECT_EQ(actions(), (std::vector<uint32_t>{1}));
    coldLoad();
    EXPECT_TRUE(actions().empty());
    // Taking up the folder once more shows that the cold load emptied the kept state too, not just
    // the memory.
    ASSERT_TRUE(ncp_sim::set_state_dir(dir.string()));
    EXPECT_TRUE(actions().empty());
}

TEST_F(NcpTree, ALearnAddsOneRecordToTheFileAndRewritesNothing) {
    ASSERT_EQ(learn(MAC48, 48, 1), 0u);
    uint64_t before = ncp_sim::tree_file_bytes();
    for (uint32_t i = 0; i < 1000; ++i)
        ASSERT_EQ(learn({0x11, i}, 48, 1), 0u);
    uint64_t after1000 = ncp_sim::tree_file_bytes();
    // The tree ends as it was, yet the file grows by two records, 96 bytes, since a removal is
    // appended like a learn.
    ASSERT_EQ(learn({0x11, 5000}, 48, 1), 0u);
    ASSERT_EQ(unlearn({0x11, 5000}, 48), 0u);
    EXPECT_EQ(ncp_sim::tree_file_bytes() - after1000, 2 * 48u);
    EXPECT_EQ(after1000 - before, 1000 * 48u);
}

TEST_F(NcpTree, AFileThatFailsItsChecksCountsAsAbsent) {
    struct Damage {
        const char* name;
        bool inSnapshot; // the entries are compacted into the snapshot first
        void (*apply)(std::vector<uint8_t>& bytes);
    };
    const Damage damages[] = {
        {"a flipped byte in a journal record", false, [](std::vector<uint8_t>& b) { b[20] ^= 1; }},
        {"a cut journal record", false, [](std::vector<uint8_t>& b) { b.resize(b.size() - 3); }},
        {"a flipped byte in the snapshot", true, [](std::vector<uint8_t>& b) { b[8 + 20] ^= 1; }},
        {"a cut snapshot", true, [](std::vector<uint8_t>& b) { b.resize(b.size() - 1); }},
    };
    for (const Damage& d : damages) {
        coldLoad();
        ASSERT_EQ(learn(MAC48, 48, 1), 0u);
        ASSERT_EQ(learn(MAC64, 64, 2), 0u);
        if (d.inSnapshot) {
            ASSERT_TRUE(ncp_sim::set_state_dir(dir.string()));
        }
        // Without two entries before the damage, the empty tree at the end would prove nothing.
        ASSERT_EQ(actions().size(), 2u) << d.name;
        fs::path file = dir / (d.inSnapshot ? "npu_trees.bin" : "npu_trees.log");
        std::ifstream in(file, std::ios::binary);
        std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
        in.close();
        // Keeps the damage in range: the highest index touched is 28, and at most 3 bytes are cut.
        ASSERT_GE(bytes.size(), 48u) << d.name;
        d.apply(bytes);
        // The temporary stream closes at the end of the statement, so the file is complete before
        // set_state_dir reads it.
        std::ofstream(file, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(ncp_sim::set_state_dir(dir.string()));
        EXPECT_TRUE(actions().empty()) << d.name;
    }
}

} // namespace
