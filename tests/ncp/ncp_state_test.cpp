// The processor parts' files of fixed-size rows: the header written on encode and checked on
// decode (size, magic, row count), and the rows found where the part wrote them.
#include "platform/ncp/ncp_state.h"
#include "platform/ncp/ncp_sim.h"
#include "platform/ose/state_file.h"
#include "tests/ncp/ncp_load_fixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr uint8_t MAGIC[4] = {'T', 'E', 'S', 'T'};

TEST(NcpStateRows, EncodeWritesHeaderAndDecodeFindsTheRows) {
    std::vector<uint8_t> data;
    // Rows are a view into data and own nothing: the bytes written through out appear in the
    // vector, and resizing it would leave the view dangling.
    ncp_state::Rows<uint8_t> out = ncp_state::encode_rows(&data, MAGIC, 3, 2);
    ASSERT_EQ(out.count(), 2u);
    out[0][0] = 0xA1;
    out[1][2] = 0xB3;
    // The row count is big-endian, 0, 0, 0, 2. With an 8-byte header and rows of 3 bytes,
    // out[1][2] is byte 8 + 1 * 3 + 2 = 13, the last of 14.
    const std::vector<uint8_t> expected = {'T', 'E', 'S', 'T', 0, 0, 0, 2, 0xA1, 0, 0, 0, 0, 0xB3};
    EXPECT_EQ(data, expected);

    ncp_state::Rows<const uint8_t> in;
    ASSERT_TRUE(ncp_state::decode_rows(data, MAGIC, 3, &in));
    ASSERT_EQ(in.count(), 2u);
    EXPECT_EQ(in[0][0], 0xA1);
    EXPECT_EQ(in[1][2], 0xB3);
}

TEST(NcpStateRows, DecodeRefusesABadHeader) {
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        bool sound;
        size_t rows;
    };
    // A sound file is exactly 8 + 3 * count bytes long, so too many bytes are refused just like
    // too few. The count 0xFFFFFFFF is there for the arithmetic: in 32 bits that length would wrap
    // round to 5.
    const Case cases[] = {
        {"empty", {}, false, 0},
        {"header cut short", {'T', 'E', 'S', 'T', 0, 0, 0}, false, 0},
        {"no rows", {'T', 'E', 'S', 'T', 0, 0, 0, 0}, true, 0},
        {"other magic", {'T', 'E', 'S', 'X', 0, 0, 0, 0}, false, 0},
        {"count above the rows", {'T', 'E', 'S', 'T', 0, 0, 0, 2, 1, 2, 3}, false, 0},
        {"count below the rows", {'T', 'E', 'S', 'T', 0, 0, 0, 0, 1, 2, 3}, false, 0},
        {"part of a row", {'T', 'E', 'S', 'T', 0, 0, 0, 1, 1, 2, 3, 4}, false, 0},
        {"count far above", {'T', 'E', 'S', 'T', 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3}, false, 0},
        {"one row", {'T', 'E', 'S', 'T', 0, 0, 0, 1, 1, 2, 3}, true, 1},
    };
    for (const Case& c : cases) {
        ncp_state::Rows<const uint8_t> rows;
        EXPECT_EQ(ncp_state::decode_rows(c.data, MAGIC, 3, &rows), c.sound) << c.name;
        if (c.sound) {
            EXPECT_EQ(rows.count(), c.rows) << c.name;
        }
    }
}

} // namespace

// --- The processor's memory, kept as one unit ---------------------------------------------------
namespace {

namespace fs = std::filesystem;
constexpr uint32_t TREE = 3128;
constexpr uint32_t REGION = 0x1F0012;

// A processor with one of everything its memory keeps: a loaded configuration, a register, a
// search-engine state block and two tree entries (one in the snapshot, one in the journal).
class NcpKeptUnit : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::remove_all(dir);
        ASSERT_TRUE(ncp_sim::set_state_dir(dir.string()));
        hdl = ncp_test::loadConfig();
        ASSERT_NE(hdl, nullptr);
        ncp_hdl_t dev = nullptr;
        ASSERT_EQ(ncp_config_dev_hdl_get(hdl, &dev), NCP_ST_SUCCESS);
        ASSERT_EQ(ncp_dev_write32(dev, REGION, 0x600, 0x1234), NCP_ST_SUCCESS);
        uint8_t word[4] = {0, 0, 0, 7};
        ncp_se_buffer_t buffer{word, sizeof word};
        ASSERT_EQ(ncp_se_state_set(hdl, 5, 0, &buffer), NCP_ST_SUCCESS);
        ASSERT_EQ(learn(0x01), NCP_ST_SUCCESS);
        ASSERT_TRUE(ncp_sim::set_state_dir(dir.string())); // the first entry goes to the snapshot
        ASSERT_EQ(learn(0x02), NCP_ST_SUCCESS);            // the second to the journal
    }
    void TearDown() override { fs::remove_all(dir); }

    ncp_st_t learn(uint32_t mac) {
        uint32_t words[3] = {0x0200, mac, 0};
        ncp_ptn_key_t key{words, 48, NCP_PTN_KEY_WIDTH - 48};
        ncp_ptn_data_t data{1, 0x800 + mac};
        return ncp_ptn_learn(hdl, TREE, &key, &data);
    }
    // Everything of the unit is there, or none of it.
    void expectWhole(bool whole, const std::string& name) {
        EXPECT_EQ(ncp_sim::configured(), whole) << name;
        ncp_hdl_t warm = nullptr;
        EXPECT_EQ(ncp_config_warm_restart(0, &warm),
                  whole ? NCP_ST_SUCCESS : NCP_ST_CONFIG_NOT_LOADED)
            << name;
        EXPECT_EQ(ncp_sim::register_value(REGION, 0x600, nullptr), whole) << name;
        uint32_t word = 0;
        EXPECT_TRUE(ncp_sim::se_state_word(5, 0, &word)) << name;
        EXPECT_EQ(word, whole ? 7u : 0u) << name;
        EXPECT_EQ(ncp_sim::tree_entries(TREE).size(), whole ? 2u : 0u) << name;
    }

    fs::path dir = ncp_test::stateDir("ncp-kept-unit");
    ncp_hdl_t hdl = nullptr;
};

void cutBy(const fs::path& file, uintmax_t bytes) {
    fs::resize_file(file, fs::file_size(file) - bytes);
}

} // namespace

TEST_F(NcpKeptUnit, AWholeUnitIsTakenUp) {
    ncp_sim::end_run();
    ASSERT_TRUE(ncp_sim::set_state_dir(dir.string()));
    expectWhole(true, "whole");
}

// One file of the unit that fails its check, is absent, or cannot be used drops every part of it,
// so the warm re-attach is refused and the board cold-starts.
TEST_F(NcpKeptUnit, OneFileThatFailsOrIsMissingDropsTheWholeUnit) {
    struct Case {
        const char* name;
        const char* file;
        void (*damage)(const fs::path& file);
        bool leftInPlace = false; // the board cannot save its own file there
    };
    const Case cases[] = {
        {"the configuration cut by a byte", "npu_config.bin",
         [](const fs::path& f) { cutBy(f, 1); }},
        {"the registers cut by a byte", "npu_registers.bin",
         [](const fs::path& f) { cutBy(f, 1); }},
        {"the registers removed", "npu_registers.bin", [](const fs::path& f) { fs::remove(f); }},
        {"the search-engine state removed", "npu_se_state.bin",
         [](const fs::path& f) { fs::remove(f); }},
        {"the search-engine state a folder", "npu_se_state.bin",
         [](const fs::path& f) {
             fs::remove(f);
             fs::create_directory(f);
         },
         true},
        {"the snapshot a FIFO", "npu_trees.bin",
         [](const fs::path& f) {
             fs::remove(f);
             mkfifo(f.c_str(), 0644);
         },
         true},
        {"the snapshot a link to itself", "npu_trees.bin",
         [](const fs::path& f) {
             fs::rename(f, f.string() + ".kept");
             fs::create_symlink(f.string() + ".kept", f);
         }},
        {"the journal cut inside a record", "npu_trees.log",
         [](const fs::path& f) { cutBy(f, 1); }},
        {"the journal cut at a record boundary", "npu_trees.log",
         [](const fs::path& f) { cutBy(f, 48); }},
        {"the journal removed", "npu_trees.log", [](const fs::path& f) { fs::remove(f); }},
        {"the journal unreadable", "npu_trees.log",
         [](const fs::path& f) { state_file::fail_opens(f.string(), EIO); }},
        {"the journal count cut by a byte", "npu_trees.count",
         [](const fs::path& f) { cutBy(f, 1); }},
    };
    for (const Case& c : cases) {
        SetUp();
        ncp_sim::end_run();
        c.damage(dir / c.file);
        ASSERT_TRUE(ncp_sim::set_state_dir(dir.string())) << c.name;
        expectWhole(false, c.name);
        state_file::fail_opens((dir / c.file).string(), 0);
        // The cold load that follows makes the unit whole again, unless what stands in a file's
        // place is left there: then the processor's state is not kept at all.
        hdl = ncp_test::loadConfig();
        ASSERT_TRUE(ncp_sim::set_state_dir(dir.string())) << c.name;
        EXPECT_EQ(ncp_sim::configured(), !c.leftInPlace) << c.name;
        fs::remove_all(dir);
    }
}

// Records sealed after the last count (a run killed outright) are taken; a count of more records
// than the journal has fails.
TEST_F(NcpKeptUnit, RecordsAfterTheLastCountAreTaken) {
    ASSERT_EQ(learn(0x03), NCP_ST_SUCCESS); // no end of the run: the count says 0
    ASSERT_TRUE(ncp_sim::set_state_dir(dir.string()));
    EXPECT_EQ(ncp_sim::tree_entries(TREE).size(), 3u);
    EXPECT_TRUE(ncp_sim::configured());
}

// A folder of an earlier build has no journal count: its journal is taken as it is, once.
TEST_F(NcpKeptUnit, AFolderWithoutAJournalCountTakesItsJournalOnce) {
    ncp_sim::end_run();
    fs::remove(dir / "npu_trees.count");
    fs::remove(dir / "npu_se_state.bin"); // an earlier build kept a part only once it changed
    testing::internal::CaptureStderr();
    ASSERT_TRUE(ncp_sim::set_state_dir(dir.string()));
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(ncp_sim::configured());
    EXPECT_EQ(ncp_sim::tree_entries(TREE).size(), 2u);
    EXPECT_EQ(said, "ncp: " + (dir / "npu_trees.log").string() +
                        " has no count of its records (a folder of an earlier build); the journal "
                        "is taken as it is\n");
    EXPECT_TRUE(fs::exists(dir / "npu_trees.count"));
    // The part it lacked is written as the empty part it was: the next start takes the unit whole.
    EXPECT_TRUE(fs::exists(dir / "npu_se_state.bin"));
    testing::internal::CaptureStderr();
    ASSERT_TRUE(ncp_sim::set_state_dir(dir.string()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(ncp_sim::configured());
    EXPECT_EQ(ncp_sim::tree_entries(TREE).size(), 2u);
}

// The files outside the unit keep their own check: a MAC file that fails drops nothing else.
TEST_F(NcpKeptUnit, AFileOutsideTheUnitStandsAlone) {
    ncp_sim::end_run();
    const fs::path stats = dir / "npu_stats.bin";
    fs::remove(stats);
    fs::create_directory(stats);
    ASSERT_TRUE(ncp_sim::set_state_dir(dir.string()));
    expectWhole(true, "statistics a folder");
}

// A snapshot that cannot be saved (something in the way of its temporary file) leaves the journal
// in place, so the trees are neither lost nor rolled back to the old snapshot.
TEST_F(NcpKeptUnit, ASnapshotThatCannotBeSavedKeepsTheJournal) {
    ncp_sim::end_run();
    fs::create_directory(dir / "npu_trees.bin.new");
    ASSERT_TRUE(ncp_sim::set_state_dir(dir.string())); // the compaction's snapshot fails
    EXPECT_TRUE(fs::exists(dir / "npu_trees.log"));
    ASSERT_EQ(learn(0x03), NCP_ST_SUCCESS);
    ncp_sim::end_run();
    fs::remove(dir / "npu_trees.bin.new");
    ASSERT_TRUE(ncp_sim::set_state_dir(dir.string()));
    EXPECT_TRUE(ncp_sim::configured());
    EXPECT_EQ(ncp_sim::tree_entries(TREE).size(), 3u);
}

// A file of the unit whose new contents cannot be saved is not left to be taken up stale: the
// next start finds the unit incomplete and refuses the warm re-attach.
TEST_F(NcpKeptUnit, AUnitFileThatCannotBeSavedIsNotTakenUpStale) {
    fs::create_directory(dir / "npu_registers.bin.new");
    ncp_hdl_t dev = nullptr;
    ASSERT_EQ(ncp_config_dev_hdl_get(hdl, &dev), NCP_ST_SUCCESS);
    ASSERT_EQ(ncp_dev_write32(dev, REGION, 0x600, 0x5678), NCP_ST_SUCCESS);
    ncp_sim::end_run();
    fs::remove(dir / "npu_registers.bin.new");
    ASSERT_TRUE(ncp_sim::set_state_dir(dir.string()));
    expectWhole(false, "the registers not saved");
}
