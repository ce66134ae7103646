// The tree dump ("acpapi tree"): the 86-row table, the help texts by word count, raw and readable
// dumps of planted entries, searches and the keys they hand the API, statistics into a file, the
// refusals, a failed handle or statistics request, a corrupt tree, substituted rows for the type-4
// and unsupported branches, and the callbacks' texts for every print type.
#include "inspect/acpTree.h"
#include "tests/inspect/inspect_fixture.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>

namespace {

namespace fs = std::filesystem;
using ncp_sim::PlantEntry;
using ncp_sim::PlantPattern;
using ncp_sim::PlantRange;
using ncp_sim::PlantSort;

// Tree ids run in step with the rows of tree_p: id - 3101 is the row's index, so 3149 is row 48.
// The tests below use that subtraction to reach a row, and HoldsTheEightySixRowsInOrder checks the
// rule for the whole table.
constexpr uint32_t IPV4_ADDR = 3149;
constexpr uint32_t MAC_LOOKUP = 3128;
constexpr uint32_t SPD_IN = 3130;     // type 7
constexpr uint32_t FLOWMON_V4 = 3177; // type 8
constexpr uint32_t SAD_OUT_V6 = 3168; // type 8, IPv6 ranges

// The rows a test hands the command in place of the tree table.
TreeDesc* substitutedRows = nullptr;

// The arguments come in the order the raw dump prints them, VIRT and then REAL, while the struct
// is filled with REAL first. Swapping the two in the initialiser would still compile.
ncp_tree_data_t action(uint32_t virt, uint32_t real) {
    return {NCP_TREE_KIND_ACTION, real, virt};
}
// A GOTO keeps its target in the slot where an action keeps its REAL value, and the other slot is
// zero.
ncp_tree_data_t jump(uint32_t target) {
    return {NCP_TREE_KIND_GOTO, target, 0};
}

// Words are most significant first and right-aligned: a 48-bit pattern {0x11, 0x22334455} means
// 0x001122334455, with the odd 16 bits in the first word. bits counts the given bits and wild the
// open ones after them, so together they normally make up the key width, such as 48 + 28 = 76 for
// the MAC lookup.
void plantPattern(uint32_t tree, std::vector<uint32_t> words, uint32_t bits, uint32_t wild,
                  ncp_tree_data_t data) {
    PlantEntry e{PlantSort::Pattern, 0, {{std::move(words), bits, wild, 0}}, {}, data};
    std::string why;
    // A failed ASSERT leaves only this helper, not the test that called it. The test is marked as
    // failed but runs on without the entry, so look at the first message when several follow.
    ASSERT_TRUE(ncp_sim::plant(tree, e, &why)) << why;
}

// The index becomes the vruleidx of the printed line. The elements line up with the row's key
// fields by position, so the first element given is printed under the first field name.
void plantRule(uint32_t tree, uint32_t index, std::vector<PlantPattern> elements,
               ncp_tree_data_t data) {
    PlantEntry e{PlantSort::Rule, index, std::move(elements), {}, data};
    std::string why;
    ASSERT_TRUE(ncp_sim::plant(tree, e, &why)) << why;
}

// A range rule has two parts: set is an exact pattern for the row's first key field, and ranges
// holds low and high bounds for the key fields after it, in order.
void plantRange(uint32_t tree, uint32_t index, PlantPattern set, std::vector<PlantRange> ranges,
                ncp_tree_data_t data) {
    PlantEntry e{PlantSort::Range, index, {std::move(set)}, std::move(ranges), data};
    std::string why;
    ASSERT_TRUE(ncp_sim::plant(tree, e, &why)) << why;
}

// Text written to a stream by the callbacks when they are called directly.
class Capture {
  public:
    // The stream keeps the addresses of buffer_ and size_ and writes through them later. stream_
    // is declared after both, so their initialisers have already run when open_memstream is
    // called; declared first, it would have its results overwritten with null and zero.
    Capture() : stream_(open_memstream(&buffer_, &size_)) {}
    ~Capture() {
        // The stream is closed before the buffer is freed, because fclose can still flush into the
        // buffer and move it. The buffer comes from open_memstream, so the caller has to release
        // it with free.
        if (stream_ != nullptr) std::fclose(stream_);
        std::free(buffer_);
    }
    FILE* stream() { return stream_; }
    std::string text() {
        // buffer_ and size_ are brought up to date only by a flush or a close, so without this the
        // text could be old or absent. The stream stays open, and more can be written and read
        // again afterwards.
        std::fflush(stream_);
        return std::string(buffer_, size_);
    }

  private:
    char* buffer_ = nullptr;
    size_t size_ = 0;
    FILE* stream_;
};

// Gives a test the simulated board of InspectBoard plus a file system root of its own in the
// temporary directory. Files named on a command line land in the "fs" directory below that root,
// which is where fileText looks for them.
class TreeDump : public InspectBoard {
  protected:
    void SetUp() override {
        InspectBoard::SetUp();
        // The process id keeps test processes that run at the same time out of each other's files.
        // Ids are reused, so the next line clears whatever an earlier process may have left under
        // the same name.
        dir = fs::temp_directory_path() / ("acp-tree-" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "fs");
        // The root handed over is dir and not dir/fs: a command that names "stats.txt" writes
        // dir/fs/stats.txt.
        ose::set_fs_root(dir.string());
        // The mode outlives a run, as the -d test below checks, so it is set back here. Otherwise
        // a test that calls the printing functions directly would depend on which test ran before
        // it.
        treeDumpMode = TREE_MODE_PLAIN;
    }
    void TearDown() override {
        InspectBoard::TearDown();
        fs::remove_all(dir);
    }
    // Binary mode keeps the "\n\r" endings as they were written. A file that cannot be opened
    // reads as an empty string.
    std::string fileText(const std::string& name) {
        std::ifstream in(dir / "fs" / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // When no tree call was recorded the test is marked as failed and gets a zeroed record, so the
    // checks that follow compare against zeros and empty words instead of stopping.
    ncp_sim::TreeCallRecord lastCall() {
        ncp_sim::TreeCallRecord r{};
        EXPECT_TRUE(ncp_sim::last_tree_call(&r));
        return r;
    }
    fs::path dir;
};

// The comparison is exact, upper and lower case included, and an unknown name gives nullptr.
// Callers assert on that before they use the row.
const TreeDesc* rowNamed(const char* name) {
    for (const TreeDesc& row : tree_p)
        if (std::strcmp(row.name, name) == 0) return &row;
    return nullptr;
}

// Guards the rules the rest of the code builds on: consecutive ids from 3101, types below 9,
// distinct names, and used fields packed at the front of a row with nothing behind them.
TEST(TreeTable, HoldsTheEightySixRowsInOrder) {
    ASSERT_EQ(tree_p_count, 86u);
    uint32_t ofType[9] = {};
    std::set<std::string> names;
    for (uint32_t i = 0; i < tree_p_count; ++i) {
        const TreeDesc& row = tree_p[i];
        EXPECT_EQ(row.treeId, static_cast<int32_t>(3101 + i)) << row.name;
        // This has to be an ASSERT: the type is used as an index into ofType on the next line, and
        // a value of 9 or more would write past the array.
        ASSERT_LT(row.type, 9u) << row.name;
        ++ofType[row.type];
        names.insert(row.name);
        // A row's fields are stored as one run: nKey key fields, then the nResA results of group
        // A, then the nResB results of group B. A new row must therefore have exactly this many
        // names, and null names with zero widths after them.
        uint32_t fields = row.nKey + row.nResA + row.nResB;
        EXPECT_LE(fields, TREE_FIELDS_MAX) << row.name;
        for (uint32_t j = 0; j < TREE_FIELDS_MAX; ++j) {
            EXPECT_EQ(j < fields, row.fieldName[j] != nullptr) << row.name << " " << j;
            if (j >= fields) {
                EXPECT_EQ(row.bits[j], 0u) << row.name << " " << j;
            }
        }
    }
    // The four counts add up to the whole table: 72 + 4 + 4 + 6 = 86. So no row has type 4, and
    // that branch of the command can only be reached with substituted rows.
    EXPECT_EQ(ofType[2], 72u);
    EXPECT_EQ(ofType[5], 4u);
    EXPECT_EQ(ofType[7], 4u);
    EXPECT_EQ(ofType[8], 6u);
    EXPECT_EQ(ofType[4], 0u);
    // The set drops duplicates, so 86 names means that no two rows share one. A repeated name
    // would leave one of its rows out of reach of a lookup by name.
    EXPECT_EQ(names.size(), 86u);
    EXPECT_STREQ(tree_p[0].name, "ipv6_ad_to_laid");
    EXPECT_STREQ(tree_p[85].name, "check_eth_oam_opcode");
}

// Pins four rows field by field, one from each of types 5 and 8 and two of type 2. The lists hold
// keys, then group A, then group B: ing_session_tab has 2 + 2 + 1 = 5 entries.
TEST(TreeTable, RowsAsWritten) {
    struct Field {
        const char* name;
        uint32_t bits;
        uint32_t printType;
    };
    struct Case {
        const char* tree;
        uint32_t type, nKey, nResA, nResB;
        std::vector<Field> fields;
    };
    const Case cases[] = {
        {"ix_mac_lookup",
         2,
         3,
         0,
         1,
         {{"Mac", 48, TREE_PRINT_HEX4},
          {"etherType", 16, TREE_PRINT_HEX4},
          {"Vid", 12, TREE_PRINT_HEX4},
          {"N/A", 0, TREE_PRINT_DEC}}},
        {"ing_session_tab",
         2,
         2,
         2,
         1,
         {{"sessionType", 1, 0},
          {"sessionId", 16, 0},
          {"configuredUdpsrcport", 16, 0},
          {"configuredIpsrcsddrmsb", 8, TREE_PRINT_HEX},
          {"configuredIpsrcaddrlsb", 24, TREE_PRINT_HEX}}},
        {"ipsec_sad_out_v6",
         8,
         7,
         4,
         1,
         {{"tunnelId", 9, 0},
          {"ipSa", 128, TREE_PRINT_IP},
          {"ipDa", 128, TREE_PRINT_IP},
          {"Protocol", 8, 0},
          {"portSa", 16, 0},
          {"portDa", 16, 0},
          {"Flags", 2, 0},
          {"hdrAdj", 5, 0},
          {"drvSeqNo", 8, 0},
          {"Drop", 1, 0},
          {"saId", 10, 0},
          {"Mtu", 16, 0}}},
        {"ipsec_sad_in_v6",
         5,
         3,
         2,
         2,
         {{"Spi", 12, 0},
          {"ipSa", 12, 0},
          {"ipDa", 8, 0},
          {"unencryptedBytesOnSa", 7, 0},
          {"minLen", 16, 0},
          {"saId", 10, 0},
          {"tunnelId", 9, 0}}},
    };
    for (const Case& c : cases) {
        // The row is looked up by name, so this test does not depend on row positions. The ASSERT
        // below it prevents a null pointer from being used when a name is misspelt.
        const TreeDesc* row = rowNamed(c.tree);
        ASSERT_NE(row, nullptr) << c.tree;
        EXPECT_EQ(row->type, c.type) << c.tree;
        EXPECT_EQ(row->nKey, c.nKey) << c.tree;
        EXPECT_EQ(row->nResA, c.nResA) << c.tree;
        EXPECT_EQ(row->nResB, c.nResB) << c.tree;
        for (size_t j = 0; j < c.fields.size(); ++j) {
            EXPECT_STREQ(row->fieldName[j], c.fields[j].name) << c.tree << " " << j;
            EXPECT_EQ(row->bits[j], c.fields[j].bits) << c.tree << " " << j;
            EXPECT_EQ(row->printType[j], c.fields[j].printType) << c.tree << " " << j;
        }
    }
}

// What counts is the number of words after the optional switch: none or one gives the long text,
// five give the short one. The result is 0 either way, so a caller cannot tell a help text from a
// finished dump by the result.
TEST_F(TreeDump, HelpTextsByWordCount) {
    std::string longHelp = "Usage: tree [-r | -s] <id> <ptn> [<file>]\n\r"
                           "  -r  more readable output\n\r"
                           "  -s  statistics\n\r"
                           "  id: ipv6_ad_to_laid\n";
    // The loop starts at 1 because row 0 already stands on the "id:" line. The expected text is
    // built from the table, so a new or renamed row changes both sides together.
    for (uint32_t i = 1; i < tree_p_count; ++i)
        longHelp += std::string("    : ") + tree_p[i].name + "\n";
    longHelp +=
        " ptn: search pattern, for otreeset setId, use * to list all (and when using -s).\n";
    const std::string shortHelp = "Usage: tree [-r | -s] <id> [<file>]\n"
                                  "   -r  more readable output\n\r"
                                  "   -s  statistics\n\r"
                                  "   id:   string identity to tree\n"
                                  "   file: data can be dumped into file\n"
                                  "\n";
    struct Case {
        const char* line;
        bool isLong;
    };
    const Case cases[] = {
        {"tree", true},
        {"tree -r", true},
        {"tree -s ipv4_addr", true},
        {"tree ipv4_addr", true},
        {"tree -r ipv4_addr", true},
        {"tree a b c d e", false},
        {"tree -r a b c d e", false},
        {"tree -d a", true},
    };
    for (const Case& c : cases) {
        CommandRun r = run(c.line, treeCmd);
        EXPECT_EQ(r.result, 0) << c.line;
        EXPECT_EQ(r.output, c.isLong ? longHelp : shortHelp) << c.line;
    }
}

// Covers the three kinds of entry in raw form: an action with VIRT and REAL, a GOTO, and an empty
// pattern. Three entries are planted and two lines are expected.
TEST_F(TreeDump, RawDumpOfIpv4Addr) {
    plantPattern(IPV4_ADDR, {0x0A000001}, 32, 0, action(0x000002, 0x000001));
    plantPattern(IPV4_ADDR, {0x0A000002}, 32, 0, jump(0x000123));
    plantPattern(IPV4_ADDR, {}, 0, 32, action(0, 0)); // empty pattern: no raw line
    CommandRun r = run("acpapi tree ipv4_addr *");
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.output, "Tree dump for ipv4_addr (all entries), this might take a few seconds...\n"
                        "\r0x0a000001:32 BITS:0 VIRT(0x000002:24); REAL(0x000001:24);\n\r"
                        "\r0x0a000002:32 BITS:0 GOTO(0x000123);\n\r"
                        "\r\ndone!\n");
    // "*" must lead to the dump call and not to a search, which the text alone would not prove,
    // since a matching search prints its entries in the same form.
    EXPECT_EQ(lastCall().call, "ncpTreeDump");
}

TEST_F(TreeDump, ReadableDumpSkipsAnEmptyPatternWhichTheHiddenModeShows) {
    plantPattern(IPV4_ADDR, {}, 0, 32, action(0, 0));
    plantPattern(IPV4_ADDR, {0x0A000001}, 32, 0, action(0, 1));
    const char* header =
        "Tree dump for ipv4_addr (all entries), this might take a few seconds...\n";
    // With -r the entry without given bits is left out, although its 32 open bits are a legal
    // pattern. With -d the same tree shows it as "BITS:32" ahead of the address entry.
    EXPECT_EQ(run("acpapi tree -r ipv4_addr *").output,
              std::string(header) + "\ripAddr:32=10.0.0.1, ACTION: addrExists:1=1;\n\r\r\ndone!\n");
    EXPECT_EQ(run("acpapi tree -d ipv4_addr *").output,
              std::string(header) + "\ripAddr:32=BITS:32, ACTION: addrExists:1=0;\n\r"
                                    "\ripAddr:32=10.0.0.1, ACTION: addrExists:1=1;\n\r\r\ndone!\n");
    EXPECT_EQ(treeDumpMode, TREE_MODE_EVERY); // kept after the run
    // The index of the last tree is kept as well: 3149 - 3101 = 48. SetUp does not reset this one.
    EXPECT_EQ(treeIndex, static_cast<int32_t>(IPV4_ADDR - 3101));
}

// The same MAC is given with 48, 64 and 76 bits, so the fields after it go from open to given one
// at a time. In the longest entry the digits 001 12233445 5080000A split into 001122334455, 0800
// and 00a. The row's only result field has no width, so the planted 0x809 does not show.
TEST_F(TreeDump, MacLookupShowsTheMacAndNotApplicable) {
    plantPattern(MAC_LOOKUP, {0x00000011, 0x22334455}, 48, 28, action(0, 0x809));
    plantPattern(MAC_LOOKUP, {0x00112233, 0x44550800}, 64, 12, action(0, 0x809));
    plantPattern(MAC_LOOKUP, {0x00000001, 0x12233445, 0x5080000A}, 76, 0, jump(0x42));
    CommandRun r = run("acpapi tree -r ix_mac_lookup *");
    EXPECT_EQ(r.output,
              "Tree dump for ix_mac_lookup (all entries), this might take a few seconds...\n"
              "\rMac:48=0x001122334455, etherType:16=BITS:16, Vid:12=BITS:12, ACTION: N/A;\n\r"
              "\rMac:48=0x001122334455, etherType:16=0x0800, Vid:12=BITS:12, ACTION: N/A;\n\r"
              "\rMac:48=0x001122334455, etherType:16=0x0800, Vid:12=0x000a, GOTO(0x000042);\n\r"
              "\r\ndone!\n");
}

TEST_F(TreeDump, OpenBitsOfAKeyShowAsBits) {
    // ing_get_action: 46 key bits, the 32 of ipDa open.
    plantPattern(3111, {0x1801}, 14, 32, action(0, 0x51));
    // The 14 bits of 0x1801 split as 0, 1 and 0x801, which gives ethPresent 0, tagType 1 and
    // vlanId 2049. In the result 0x51 the low 6 bits are laId, 17, and the 4 bits above them are
    // trafficType, 1.
    CommandRun r = run("acpapi tree -r ing_get_action *");
    EXPECT_NE(r.output.find("\rethPresent:1=0, tagType:1=1, vlanId:12=2049, ipDa:32=BITS:32, "
                            "ACTION: trafficType:4=1, laId:6=17;\n\r"),
              std::string::npos)
        << r.output;
}

TEST_F(TreeDump, APatternTooShortForItsFieldsFailsToParse) {
    // 16 bits and none open for a 76-bit key: the MAC field finds no words left.
    plantPattern(MAC_LOOKUP, {0xABCD}, 16, 0, action(0, 1));
    CommandRun r = run("acpapi tree -r ix_mac_lookup *");
    // The failure text takes the place of the key fields only. The result part is still printed
    // after it, so the entry keeps a line of its own.
    EXPECT_NE(r.output.find("\rFailed to parse pattern, ACTION: N/A;\n\r"), std::string::npos)
        << r.output;
}

// A statistics run into a file leaves the console empty, unlike a dump, which still says "done!"
// there. The two writes counted are the two planted entries.
TEST_F(TreeDump, StatisticsGoIntoTheFileWithoutDone) {
    plantPattern(IPV4_ADDR, {0x0A000001}, 32, 0, action(0, 1));
    plantPattern(IPV4_ADDR, {0x0A000002}, 32, 0, action(0, 1));
    CommandRun r = run("acpapi tree -s ipv4_addr * stats.txt");
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(fileText("stats.txt"), "Tree statistics for ipv4_addr\n"
                                     "  mem used    = 64\n"
                                     "  nof learn   = 0\n"
                                     "  nof unlearn = 0\n"
                                     "  nof writes  = 2\n"
                                     "  table size  = 1048576\n");
}

TEST_F(TreeDump, ADumpIntoAFileLeavesDoneOnTheConsole) {
    plantPattern(IPV4_ADDR, {0x0A000001}, 32, 0, action(0, 1));
    CommandRun r = run("acpapi tree -r ipv4_addr * /dumps/../ipv4.txt");
    EXPECT_EQ(r.result, -1); // ".." leaves the file system
    EXPECT_EQ(r.output, "error, file /dumps/../ipv4.txt not accessible\n\r");
    // The leading slash does not mean the host's root: the file appears in the fixture's "fs"
    // directory. The heading goes into the file with the entries.
    r = run("acpapi tree -r ipv4_addr * /ipv4.txt");
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.output, "\r\ndone!\n");
    EXPECT_EQ(fileText("ipv4.txt"),
              "Tree dump for ipv4_addr (all entries), this might take a few seconds...\n"
              "\ripAddr:32=10.0.0.1, ACTION: addrExists:1=1;\n\r");
}

TEST_F(TreeDump, AFailedHandleRequestLeavesAnExistingFileAlone) {
    { std::ofstream(dir / "fs" / "kept.txt") << "earlier dump\n"; }
    // The last argument is how many calls fail, here the next one only. The earlier text survives
    // only if the handle is requested before the file is opened for writing, since opening would
    // empty it. This refusal returns 0, while a refused tree or file returns -1.
    ASSERT_TRUE(ncp_sim::fail("ncpHandleGet", NCP_ST_HANDLE_TABLE_FULL, 1));
    CommandRun r = run("acpapi tree ipv4_addr * kept.txt");
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.output, "\n Unable to get device/ncp handle, NCP_ST_HANDLE_TABLE_FULL \n");
    EXPECT_EQ(fileText("kept.txt"), "earlier dump\n");
}

// The failure is said on the console in place of the statistics lines, which would be zeros.
TEST_F(TreeDump, AFailedStatisticsRequestIsSaidInPlaceOfItsLines) {
    plantPattern(IPV4_ADDR, {0x0A000001}, 32, 0, action(0, 1));
    ASSERT_TRUE(ncp_sim::fail("ncpTreeStatsGet", 7, 1));
    CommandRun r = run("acpapi tree -s ipv4_addr *");
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.output,
              "Tree statistics for ipv4_addr\nncpTreeStatsGet() failed with NCP_ST_API_ERROR_7\n");
    // The first failure was used up by the run above, so it has to be armed again for the run with
    // a file.
    ASSERT_TRUE(ncp_sim::fail("ncpTreeStatsGet", 7, 1));
    r = run("acpapi tree -s ipv4_addr * stats.txt");
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.output, "ncpTreeStatsGet() failed with NCP_ST_API_ERROR_7\n");
    // The heading was already written when the request failed, so it stays in the file. The reason
    // goes to the console, where the operator sees it.
    EXPECT_EQ(fileText("stats.txt"), "Tree statistics for ipv4_addr\n");
    EXPECT_EQ(ncp_sim::open_handles(), 0u);
}

// Tree names are matched with case, and a switch that is not known ends up as an invalid tree too.
// The open handle count shows that a refusal leaves no handle behind.
TEST_F(TreeDump, RefusedTreesAndFiles) {
    struct Case {
        const char* line;
        int result;
        const char* output;
    };
    const Case cases[] = {
        {"acpapi tree nosuch *", -1, "error, invalid tree\n\r"},
        {"acpapi tree -r IPV4_ADDR *", -1, "error, invalid tree\n\r"},
        {"acpapi tree -x ipv4_addr *", -1, "error, invalid tree\n\r"},
        {"acpapi tree ipv4_addr * nodir/x.txt", -1, "error, file nodir/x.txt not accessible\n\r"},
    };
    for (const Case& c : cases) {
        CommandRun r = run(c.line);
        EXPECT_EQ(r.result, c.result) << c.line;
        EXPECT_EQ(r.output, c.output) << c.line;
        EXPECT_EQ(ncp_sim::open_handles(), 0u) << c.line;
    }
}

// The two kinds of rule tree take different keys. Type 7 gets the tree id along with the value,
// type 8 gets the value only. The key is as wide as the row's first field: 6 bits for Laid, 3 bits
// for ipIf. In both trees two rules are planted and only the matching one is printed.
TEST_F(TreeDump, SearchesOfTheRuleTreesHandTheApiTheirKeys) {
    plantRule(SPD_IN, 1, {{{5}, 6, 0, 0}, {{0x0A000001}, 32, 0, 0}}, action(0, 0x1005));
    plantRule(SPD_IN, 2, {{{4}, 6, 0, 0}, {{0x0A000002}, 32, 0, 0}}, action(0, 0x1006));
    CommandRun r = run("acpapi tree ipsec_spd_in 5");
    EXPECT_EQ(r.output, "vruleidx = 1 fnid (tree id) 3130 : 0<0x 5:6 > 0<0x a000001:32 > "
                        "VIRT(0x000000:24); REAL(0x001005:24);\n\r\ndone!\n");
    ncp_sim::TreeCallRecord k = lastCall();
    EXPECT_EQ(k.call, "ncpTreeDumpType7");
    EXPECT_TRUE(k.keyHasTreeId);
    EXPECT_EQ(k.keyTreeId, SPD_IN);
    EXPECT_EQ(k.words, std::vector<uint32_t>{5});
    EXPECT_EQ(k.keyBits, 6u);
    EXPECT_EQ(k.wildcardBits, 0u);

    plantRange(FLOWMON_V4, 7, {{2}, 3, 0, 0}, {{32, {0x0A000000}, {0x0A0000FF}}}, action(0, 3));
    plantRange(FLOWMON_V4, 8, {{1}, 3, 0, 0}, {{32, {0x0B000000}, {0x0B0000FF}}}, jump(9));
    r = run("acpapi tree -r ipflowmon_v4_filter 0x2");
    EXPECT_EQ(r.output, "treeid=3177 vruleidx = 7, ipIf:3=2, ipRemoteAddr:32=(10.0.0.0, "
                        "10.0.0.255), ACTION: ipflowmonId:4=0x3;\n\r\r\ndone!\n");
    k = lastCall();
    EXPECT_EQ(k.call, "ncpTreeDumpType8");
    EXPECT_FALSE(k.keyHasTreeId);
    EXPECT_EQ(k.words, std::vector<uint32_t>{2});
    EXPECT_EQ(k.keyBits, 3u);
    EXPECT_EQ(k.wildcardBits, 0u);
}

// The results are those of an unsigned long of 32 bits, so a 64-bit host must not show through:
// 4294967296 stops at 0xFFFFFFFF instead of passing the limit. -1 wraps round to 0xFFFFFFFF, while
// -99999999999 is out of range and gives the limit itself. A leading 0 means octal, so "010" is 8
// and "09" ends at the 9 with 0.
TEST_F(TreeDump, SearchValuesReadAsAThirtyTwoBitStrtoul) {
    struct Case {
        const char* value;
        uint32_t key;
    };
    const Case cases[] = {
        {"10", 10},
        {"010", 8},
        {"0x10", 16},
        {"0X1f", 31},
        {"12abc", 12},
        {"abc", 0},
        {"0x", 0},
        {"-1", 0xFFFFFFFF},
        {"-0x10", 0xFFFFFFF0},
        {"4294967295", 0xFFFFFFFF},
        {"4294967296", 0xFFFFFFFF},
        {"-99999999999", 0xFFFFFFFF},
        {"+7", 7},
        {"09", 0},
    };
    for (const Case& c : cases) {
        CommandRun r = run(std::string("acpapi tree ipv4_addr ") + c.value);
        // Nothing is planted, so the search finds no entry and the console shows only the ending.
        // The value is checked through the recorded key instead.
        EXPECT_EQ(r.output, "\r\ndone!\n") << c.value;
        ncp_sim::TreeCallRecord k = lastCall();
        EXPECT_EQ(k.call, "ncpTreeSearch") << c.value;
        EXPECT_EQ(k.words, std::vector<uint32_t>{c.key}) << c.value;
        EXPECT_EQ(k.keyBits, 32u) << c.value;
    }
}

// The typed value fills the lowest word and the words above it are zero. 0x22334455 therefore
// finds the MAC 0x000022334455 and not 0x001122334455, whose upper 16 bits are 0x0011. A 128-bit
// first field gives a key of four words in the same way.
TEST_F(TreeDump, AWideFirstFieldIsSearchedWithAKeyOfItsFullWidth) {
    plantPattern(MAC_LOOKUP, {0x00000000, 0x22334455}, 48, 28, action(0, 0x809));
    plantPattern(MAC_LOOKUP, {0x00000011, 0x22334455}, 48, 28, action(0, 0x809));
    CommandRun r = run("acpapi tree -r ix_mac_lookup 0x22334455");
    EXPECT_EQ(r.output, "\rMac:48=0x000022334455, etherType:16=BITS:16, Vid:12=BITS:12, ACTION: "
                        "N/A;\n\r\r\ndone!\n");
    EXPECT_EQ(lastCall().words, (std::vector<uint32_t>{0, 0x22334455}));
    EXPECT_EQ(lastCall().keyBits, 48u);
    run("acpapi tree ipv6_ad_to_laid 7");
    EXPECT_EQ(lastCall().words, (std::vector<uint32_t>{0, 0, 0, 7}));
    EXPECT_EQ(lastCall().keyBits, 128u);
}

TEST_F(TreeDump, ACorruptTreeEndsTheWalkAndTheCommandSaysSo) {
    plantPattern(IPV4_ADDR, {0x0A000001}, 32, 0, action(0, 1));
    plantPattern(IPV4_ADDR, {0x0A000002}, 32, 0, action(0, 1));
    std::string why;
    // The damage sits behind the first entry, so the walk has something to print before it fails.
    // Text already written stays, then the failure is named, and "done!" still follows; only the
    // result of -1 tells a script that the dump is cut short.
    ASSERT_TRUE(ncp_sim::plant_corrupt(IPV4_ADDR, 1, &why));
    CommandRun r = run("acpapi tree -r ipv4_addr *");
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.output, "Tree dump for ipv4_addr (all entries), this might take a few seconds...\n"
                        "\ripAddr:32=10.0.0.1, ACTION: addrExists:1=1;\n\r"
                        "ncpTreeDump() failed with NCP_ST_TREE_CORRUPT\n\r\ndone!\n");
}

TEST_F(TreeDump, EntriesAreDecodedWithTheRowOfTheirOwnTree) {
    // Set to the wrong row on purpose. If printTreeEntry decoded by this index instead of by the
    // tree id it is handed, the address would come out under the MAC fields.
    treeIndex = static_cast<int32_t>(MAC_LOOKUP - 3101); // another tree's row
    treeDumpMode = TREE_MODE_READABLE;
    uint32_t words[] = {0x0A000001};
    ncp_tree_ptn_t pattern{words, 32, 0};
    ncp_tree_data_t data = action(0, 1);
    Capture out;
    printTreeEntry(out.stream(), IPV4_ADDR, &pattern, &data);
    // Id 4000 lies beyond the last row, 3101 + 85 = 3186, so no row describes the entry and no
    // text may be added.
    printTreeEntry(out.stream(), 4000, &pattern, &data); // no row: nothing
    EXPECT_EQ(out.text(), "\ripAddr:32=10.0.0.1, ACTION: addrExists:1=1;\n\r");
}

// Starts a readable dump of a second tree while a raw dump stands between its first and second
// entry. The outer run must print its second entry raw, which it would not do if the mode set by
// the inner run stayed in force. treeCmd is called directly because the acpapi frame would refuse
// the second run.
TEST_F(TreeDump, ARunInsideAnotherKeepsEachRunsOwnMode) {
    plantPattern(IPV4_ADDR, {0x0A000001}, 32, 0, action(0, 1));
    plantPattern(IPV4_ADDR, {0x0A000002}, 32, 0, action(0, 0));
    plantPattern(3170, {0x5}, 3, 0, action(0, 1)); // is_ipif_vpn
    bool nested = false;
    ncp_sim::set_tree_visit_hook([&](uint32_t treeId, size_t visited) {
        // The hook is also in place during the inner walk, so it acts only for the outer tree,
        // after one entry, and once.
        if (treeId != IPV4_ADDR || visited != 1 || nested) return;
        nested = true;
        char w0[] = "tree", w1[] = "-r", w2[] = "is_ipif_vpn", w3[] = "*";
        char* argv[] = {w0, w1, w2, w3, nullptr};
        treeCmd(4, argv);
    });
    CommandRun r = run("tree ipv4_addr *", treeCmd);
    // The hook refers to the local variable nested, so it has to be taken out before the test
    // returns.
    ncp_sim::set_tree_visit_hook({});
    EXPECT_EQ(r.output,
              "Tree dump for ipv4_addr (all entries), this might take a few seconds...\n"
              "\r0x0a000001:32 BITS:0 VIRT(0x000000:24); REAL(0x000001:24);\n\r"
              "Tree dump for is_ipif_vpn (all entries), this might take a few seconds...\n"
              "\ripIf:3=5, ACTION: isVpn:1=1;\n\r\r\ndone!\n"
              "\r0x0a000002:32 BITS:0 VIRT(0x000000:24); REAL(0x000000:24);\n\r"
              "\r\ndone!\n");
}

TEST_F(TreeDump, SubstitutedRowsShowTheTypeFourAndUnsupportedBranches) {
    // These are copies, so changing them leaves tree_p as it is for the other tests. The array
    // length must agree with the 4 passed to treeCmdOnTable below.
    TreeDesc rows[4] = {tree_p[SPD_IN - 3101], tree_p[0], tree_p[1], tree_p[IPV4_ADDR - 3101]};
    rows[0].type = 4;
    rows[0].name = "rules4";
    // The bad print type sits on the third key field, and the rule planted below has a third
    // element so that the field is reached. The message appears in the middle of the line and the
    // result part still follows: 0x1005 gives Action 1 above the 12 bits of policyId 5.
    rows[0].printType[2] = TREE_PRINT_HEX4; // a print type a rule tree does not know
    rows[1].name = "unsupported";
    rows[1].treeId = TREE_ID_NOT_SUPPORTED;
    rows[2].name = "invalid";
    rows[2].treeId = TREE_ID_INVALID;
    rows[3].type = 9;
    rows[3].name = "type9";
    plantRule(SPD_IN, 1, {{{5}, 6, 0, 0}, {{0x0A000001}, 32, 0, 0}, {{6}, 8, 0, 0}},
              action(0, 0x1005));
    // The handler inside captures nothing and finds the rows through the namespace-level pointer,
    // so substitutedRows has to be set before runOn is called.
    auto runOn = [&](const std::string& line) {
        return run(line, [](int argc, char** argv) -> int {
            return treeCmdOnTable({substitutedRows, 4}, argc, argv);
        });
    };
    substitutedRows = rows;
    CommandRun r = runOn("tree -r rules4 *");
    EXPECT_EQ(r.output,
              "Tree dump for rules4 (all entries), this might take a few seconds...\n"
              "treeid=3130 vruleidx = 1 Laid:6=5, ipSa:32=10.0.0.1, \nERROR, this should never "
              "happen! tree_p[treeIndex].printType[i] should either be hex, dex or ip. \n\nACTION: "
              "Action:2=1, policyId:12=5;\n\r\r\ndone!\n");
    EXPECT_EQ(lastCall().call, "ncpTreeDumpType4");
    // Listing a type 4 tree passes no key at all.
    EXPECT_FALSE(lastCall().keyGiven);
    ncp_sim::reset(); // forgets the last call too
    r = runOn("tree rules4 3");
    EXPECT_EQ(r.output, "\r\ndone!\n");
    // After the reset there is no recorded call, so false here proves that a search value on a
    // type 4 tree makes no API call. The command just ends with "done!".
    EXPECT_FALSE(ncp_sim::last_tree_call(nullptr));
    r = runOn("tree unsupported *");
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.output, "info, tree not supported\n\r");
    r = runOn("tree invalid *");
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.output, "error, invalid tree\n\r");
    // An unknown type is reported only when listing with "*"; a search value on the same row
    // prints just the ending. The result is not checked here.
    r = runOn("tree type9 *");
    EXPECT_EQ(r.output, "Tree dump for type9 (all entries), this might take a few "
                        "seconds...\n\n\nwrong treeType..\n\n\r\ndone!\n");
    r = runOn("tree type9 7");
    EXPECT_EQ(r.output, "\r\ndone!\n");
    // Statistics work for a type 4 row as well.
    r = runOn("tree -s rules4 *");
    EXPECT_EQ(r.result, 0);
    EXPECT_NE(r.output.find("Tree statistics for rules4\n"), std::string::npos);
}

TEST_F(TreeDump, TheNcpShellEntryRunsTheCommand) {
    plantPattern(IPV4_ADDR, {0x0A000001}, 32, 0, action(0, 1));
    // The shell entry takes the words after the command name as one string, so "tree" itself is
    // not part of it.
    CommandRun r = run("tree", [](int, char**) { return registerTreeCmd("-r ipv4_addr *"); });
    EXPECT_EQ(r.result, 0);
    EXPECT_NE(r.output.find("\ripAddr:32=10.0.0.1, ACTION: addrExists:1=1;\n\r\r\ndone!\n"),
              std::string::npos);
    r = run("tree", [](int, char**) {
        // The guard needs a name to live until the lambda returns. An unnamed temporary would be
        // gone at the end of this line, and the call below would go through.
        AcpapiRunGuard held("ser");
        return registerTreeCmd("-r ipv4_addr *");
    });
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.output, "\n acpapi tree: another run is in progress\n");
}

// Runs the calls behind dump and search through a failure, with and without a file.
// ncpTreeDumpType4 is only checked as a known name, because no row of the table has that type.
TEST_F(TreeDump, EveryDumpCallCanBeMadeToFail) {
    plantPattern(IPV4_ADDR, {0x0A000001}, 32, 0, action(0, 1));
    for (const char* call : {"ncpTreeDump", "ncpTreeSearch", "ncpTreeDumpType4", "ncpTreeDumpType7",
                             "ncpTreeDumpType8", "ncpTreeStatsGet"})
        EXPECT_TRUE(ncp_sim::is_call(call)) << call;
    // Each failing call is named on the console before "done!", whatever stream the dump has.
    struct Case {
        const char* call;
        const char* line;
        const char* written; // on the dump's stream before the failure
    };
    const char* header =
        "Tree dump for ipv4_addr (all entries), this might take a few seconds...\n";
    const Case cases[] = {
        {"ncpTreeDump", "acpapi tree -r ipv4_addr *", header},
        {"ncpTreeDump", "acpapi tree -r ipv4_addr * dump.txt", header},
        {"ncpTreeSearch", "acpapi tree ipv4_addr 5", ""},
        {"ncpTreeDumpType7", "acpapi tree ipsec_spd_in *",
         "Tree dump for ipsec_spd_in (all entries), this might take a few seconds...\n"},
        {"ncpTreeDumpType7", "acpapi tree -r ipsec_spd_in 3", ""},
        {"ncpTreeDumpType8", "acpapi tree ipflowmon_v4_filter *",
         "Tree dump for ipflowmon_v4_filter (all entries), this might take a few seconds...\n"},
        {"ncpTreeDumpType8", "acpapi tree ipflowmon_v4_filter 2", ""},
    };
    for (const Case& c : cases) {
        // One failure is armed per case and the run uses it up, so the cases do not affect each
        // other. The call fails before any entry is visited, which is why the planted entry is in
        // none of the expected texts.
        ASSERT_TRUE(ncp_sim::fail(c.call, 205, 1)) << c.line;
        CommandRun r = run(c.line);
        EXPECT_EQ(r.result, -1) << c.line;
        const std::string said = std::string(c.call) + "() failed with NCP_ST_TREE_ERROR_205\n";
        bool toFile = std::string(c.line).ends_with(".txt");
        // With a file, the heading goes there and the console holds only the failure and the
        // ending. Without one, the console holds the three parts in this order.
        EXPECT_EQ(r.output, (toFile ? "" : std::string(c.written)) + said + "\r\ndone!\n")
            << c.line;
        if (toFile) {
            EXPECT_EQ(fileText("dump.txt"), c.written) << c.line;
        }
        EXPECT_EQ(ncp_sim::open_handles(), 0u) << c.line;
    }
}

// --- The callbacks' texts ------------------------------------------------------------------
TEST_F(TreeDump, VirtualRuleElementsByPrintType) {
    // ipsec_sad_out: tunnelId:9 dec, ipSa:32 ip, ipDa:32 ip, Prot:8, ...; ipsec_spd_out_v6 is
    // type 8; for IPv6 elements ipsec_sa_verify_v6 (type 8) is not a rule tree, so the row of
    // ipsec_sa_verify (saId dec, ipSa ip ...) and sad_out cover the forms.
    struct Case {
        const char* what;
        uint32_t tree;
        std::vector<PlantPattern> elements;
        const char* line;
    };
    // The digit counts in the expected texts follow from these widths at 4 bits a digit: 40 bits
    // give 10 digits, 80 give 20 and 160 give 40. The first word supplies only the bits beyond
    // whole words, such as 0x12 for 40 bits.
    std::vector<uint32_t> w40 = {0x12, 0x34567890};
    std::vector<uint32_t> w80 = {0x1234, 0, 1};
    std::vector<uint32_t> w160 = {1, 0, 0, 0, 2};
    const Case cases[] = {
        {"decimal", 3132, {{{300}, 9, 0, 0}}, "treeid=3132 vruleidx = 3 tunnelId:9=300, "},
        {"decimal over 32 bits",
         3132,
         {{w40, 40, 0, 0}},
         "treeid=3132 vruleidx = 3 Support for dec printouts of patterns longer than 32 bits is "
         "currently not supported. vptn.ptn.noDataBits=40 strlen(tmpbuf2)=10 "
         "tmpbuf2=1234567890\n"},
        {"decimal over 64 bits",
         3132,
         {{w80, 80, 0, 0}},
         "treeid=3132 vruleidx = 3 Support for dec printouts of patterns longer than 64 bits is "
         "currently not supported. vptn.ptn.noDataBits=80, strlen(tmpbuf2)=20 "
         "tmpbuf2=12340000000000000001 \n"},
        {"ip of 32 bits with open bits",
         3132,
         {{{300}, 9, 0, 0}, {{0x0A0102}, 24, 8, 0}},
         "treeid=3132 vruleidx = 3 tunnelId:9=300, ipSa:24=10.1.2.0, BITS:8, "},
        {"ip of no bits",
         3132,
         {{{300}, 9, 0, 0}, {{}, 0, 32, 0}},
         "treeid=3132 vruleidx = 3 tunnelId:9=300, ipSa:0=0.0.0.0, BITS:32, "},
        {"ip over 128 bits",
         3132,
         {{{300}, 9, 0, 0}, {w160, 160, 0, 0}},
         "treeid=3132 vruleidx = 3 tunnelId:9=300, Unsupported length on IP-address (should be "
         "no longer than 128 bits).Provided length is 160 bits. strlen(tmpbuf2)=40 This should "
         "never happen if the trees are written correctly. \n"},
    };
    for (const Case& c : cases) {
        std::vector<ncp_vptn_t> v;
        // The views point into the words of the planted patterns, so the loop variable must stay a
        // reference. A copy would be destroyed after each round and leave the views pointing at
        // freed memory.
        for (const PlantPattern& p : c.elements)
            v.push_back({p.index, {p.words.data(), p.bits, p.wild}});
        // The same GOTO is used throughout, so the line ending is identical and a difference can
        // only come from the elements.
        ncp_tree_data_t data = jump(0x77);
        Capture out;
        printVirtualRule(out.stream(), c.tree, 3, static_cast<uint32_t>(v.size()), v.data(), &data);
        EXPECT_EQ(out.text(), std::string(c.line) + "GOTO(0x000077);\n\r") << c.what;
    }
    Capture none;
    ncp_tree_data_t data = jump(1);
    // The printing functions accept a null stream and return without output. The next call has a
    // stream but an id without a row, which gives no text either.
    printVirtualRule(nullptr, 3132, 1, 0, nullptr, &data); // no stream: nothing, no crash
    printVirtualRule(none.stream(), 4000, 1, 0, nullptr, &data);
    EXPECT_EQ(none.text(), "");
}

// A line of any length is written whole with its ending: the next entry starts a line of its own.
TEST_F(TreeDump, ALongRuleLineIsWrittenWhole) {
    // The 12 words of 32 bits make 384 bits and 96 hex digits. One element then takes 107
    // characters in the raw line, and seven of them 749.
    const std::vector<uint32_t> wide(12, 0xEEEEEEEE); // 96 hex digits, 384 bits
    const std::string hex = "0x" + std::string(96, 'e') + ":384 ";
    std::vector<PlantPattern> longRule;
    for (uint32_t i = 1; i <= 7; ++i)
        longRule.push_back({wide, 384, 0, i});
    plantRule(SPD_IN, 1, longRule, action(1, 2));
    plantRule(SPD_IN, 2, {{{1}, 6, 0, 0}, {{2}, 32, 0, 0}}, action(1, 2));
    CommandRun r = run("acpapi tree ipsec_spd_in *");
    EXPECT_EQ(r.result, 0);
    std::string first = "vruleidx = 1 fnid (tree id) 3130 : ";
    for (uint32_t i = 1; i <= 7; ++i)
        first += std::to_string(i) + "<" + hex + "> ";
    first += "VIRT(0x000001:24); REAL(0x000002:24);\n";
    // Checks the test's own premise: if the expected line were 512 characters or shorter, a cut at
    // that length would go unnoticed.
    EXPECT_GT(first.size(), 512u);
    const std::string second = "vruleidx = 2 fnid (tree id) 3130 : 0<0x 1:6 > 0<0x       2:32 > "
                               "VIRT(0x000001:24); REAL(0x000002:24);\n";
    EXPECT_EQ(r.output, "Tree dump for ipsec_spd_in (all entries), this might take a few "
                        "seconds...\n" +
                            first + second + "\r\ndone!\n");
    // Readable, every element says it is too long for a decimal or an address, all of it kept.
    r = run("acpapi tree -r ipsec_spd_in *");
    // The search text joins the ending of the first rule to the start of the second, so it is
    // found only if the first line kept its ending. The ASSERT comes before the subtraction below,
    // which would be meaningless with npos.
    size_t end = r.output.find(";\n\rtreeid=3130 vruleidx = 2 Laid:6=1, ipSa:32=0.0.0.2, ");
    ASSERT_NE(end, std::string::npos) << r.output;
    size_t start = r.output.find("treeid=3130 vruleidx = 1 ");
    ASSERT_NE(start, std::string::npos);
    EXPECT_GT(end - start, 1024u);
    EXPECT_EQ(count(r.output.substr(start, end - start), std::string(96, 'e')), 5u); // not ipSa
    EXPECT_NE(r.output.find("Provided length is 384 bits"), std::string::npos);
}

// Each entry goes to the console as one write, so a dump costs about what it does into a file.
TEST_F(TreeDump, EachEntryIsOneWriteToTheConsole) {
    // Counts writes instead of comparing the joined text, because splitting an entry into several
    // writes would give the same text.
    for (uint32_t i = 1; i <= 3; ++i)
        plantPattern(IPV4_ADDR, {0x0A000000 + i}, 32, 0, action(0, 1));
    std::vector<std::string> writes;
    PROCESS block = ose::create_block("shell");
    ose::set_env(block, "ARGV", "tree"); // a shell process's output goes to its console
    ose::set_block_output(block, [&writes](std::string_view text) { writes.emplace_back(text); });
    ose::spawn("ose_shell", ose::SHELL_PRIORITY, block, [] {
        for (const char* line : {"tree -r ipv4_addr *", "tree ipv4_addr *"}) {
            // strtok cuts this string in place and argv points into it, so it has to stay alive
            // until treeCmd returns.
            std::string words = line;
            std::vector<char*> argv;
            for (char* w = std::strtok(words.data(), " "); w != nullptr;
                 w = std::strtok(nullptr, " "))
                argv.push_back(w);
            treeCmd(static_cast<int32_t>(argv.size()), argv.data());
        }
    });
    // The spawned process must have finished before writes is read. The output callback also
    // refers to that local vector.
    ose::settle();
    // An ASSERT, since fixed positions are read below. The first dump takes writes 0 to 4 and the
    // second 5 to 9, so number 8 is the third entry of the raw dump.
    ASSERT_EQ(writes.size(), 10u); // per dump: the header, three entries and "done!"
    EXPECT_EQ(writes[1], "\ripAddr:32=10.0.0.1, ACTION: addrExists:1=1;\n\r");
    EXPECT_EQ(writes[8], "\r0x0a000003:32 BITS:0 VIRT(0x000000:24); REAL(0x000001:24);\n\r");
}

TEST_F(TreeDump, RawRuleWordsArePaddedWithBlanks) {
    // The number of digits follows the width: 6 bits take two places, so 5 is printed as " 5". For
    // 40 bits the first word takes two places and the second eight, giving " 1" and "     abc".
    // The third element has no words and a null pointer, and shows its open bits only.
    uint32_t a[] = {0x5}, b[] = {0x1, 0x00000ABC};
    ncp_vptn_t v[] = {{3, {a, 6, 0}}, {4, {b, 40, 2}}, {5, {nullptr, 0, 8}}};
    ncp_tree_data_t data = action(0x10, 0x1234567); // REAL shows its low 24 bits
    Capture out;
    printVirtualRuleRaw(out.stream(), 3131, 9, 3, v, &data);
    EXPECT_EQ(out.text(), "vruleidx = 9 fnid (tree id) 3131 : 3<0x 5:6 > 4<0x 1     abc:40 BITS:2> "
                          "5<BITS:8> VIRT(0x000010:24); REAL(0x234567:24);\n");
}

TEST_F(TreeDump, RangeRulesReadableAndRaw) {
    ncp_tree_data_t data = action(0, 0x1005);
    // ipsec_sad_out_v6: tunnelId dec, ipSa and ipDa IPv6, Protocol, portSa, portDa dec.
    std::vector<uint32_t> lo6 = {0x20010DB8, 0, 0, 1}, hi6 = {0x20010DB8, 0, 0, 0xFF};
    // Two bounds of 40 bits for a decimal field. Such a range is not printed as a pair: the
    // message shows the low bound only, as 0100000002.
    std::vector<uint32_t> lo40 = {1, 2}, hi40 = {1, 3};
    uint32_t set[] = {7}, p0[] = {6}, p1[] = {17};
    // The ranges belong to the key fields after tunnelId in order: ipSa, ipDa, Protocol and
    // portSa. The fields behind them have no range here and are left out of the line. The second
    // range has no bits and null bounds, and prints one address of zeros.
    ncp_rptn_t ranges[] = {
        {128, lo6.data(), hi6.data()},
        {0, nullptr, nullptr},
        {8, p0, p1},
        {40, lo40.data(), hi40.data()},
    };
    ncp_tree_ptn_t setPattern{set, 9, 0};
    Capture out;
    printRangeRule(out.stream(), SAD_OUT_V6, &setPattern, 4, 4, ranges, &data);
    EXPECT_EQ(
        out.text(),
        "treeid=3168 vruleidx = 4, tunnelId:9=7, IPv6 ipSa:128=(20010db8000000000000000000000001, "
        "20010db80000000000000000000000ff), IPv6 ipDa:0=00000000000000000000000000000000, "
        "Protocol:8=(6, 17), Support for dec printouts of patterns longer than 32 bits is "
        "currently not supported. rptn.noBits=40 strlen(tmpbuf2)=10 tmpbuf2=0100000002\n"
        "ACTION: hdrAdj:5=0, drvSeqNo:8=0, Drop:1=0, saId:10=0, Mtu:16=4101;\n\r");
    Capture raw;
    // The arguments after the set pattern are the rule index and the number of ranges, so this
    // prints rule 4 with the first two ranges only. The set value is padded with zeros, 007 for 9
    // bits, unlike the blanks of the raw rule elements.
    printRangeRuleRaw(raw.stream(), SAD_OUT_V6, &setPattern, 4, 2, ranges, &data);
    EXPECT_EQ(raw.text(),
              "vruleidx=4 fnid (tree id) 3168 : 007:9 [20010db8000000000000000000000001, "
              "20010db80000000000000000000000ff]:128, [, ]:0, VIRT(0x000000:24); "
              "REAL(0x001005:24)\n\r");
    // ipflowmon_v4_filter: an IPv4 range, hex results; a GOTO.
    uint32_t ipIf[] = {2}, lo4[] = {0xC0A800}, hi4[] = {0xC0A8FF};
    // An address of fewer than 32 bits fills the octets from the left: the 24 bits 0xC0A8FF print
    // as 192.168.255.0.
    ncp_rptn_t v4[] = {{24, lo4, hi4}};
    ncp_tree_ptn_t ipIfSet{ipIf, 3, 0};
    ncp_tree_data_t go = jump(0xABCDEF);
    Capture v4out;
    printRangeRule(v4out.stream(), FLOWMON_V4, &ipIfSet, 1, 1, v4, &go);
    EXPECT_EQ(v4out.text(), "treeid=3177 vruleidx = 1, ipIf:3=2, ipRemoteAddr:24=(192.168.0.0, "
                            "192.168.255.0), GOTO(0xabcdef);\n\r");
}

TEST_F(TreeDump, FieldTextsByPrintType) {
    const TreeDesc& mac = tree_p[MAC_LOOKUP - 3101];
    const TreeDesc& v6 = tree_p[0];               // localV6_addr:128 ip, flowId:8, isVlan:1, ...
    const TreeDesc& sess = tree_p[3105 - 3101];   // ipv6_remote_Addr_handle:24 ip
    const TreeDesc& hexRow = tree_p[3126 - 3101]; // configuredIpsrcsddrmsb:8 hex
    const TreeDesc& remote = tree_p[3106 - 3101]; // sourceIp:128 dec
    struct Case {
        const TreeDesc* row;
        std::vector<uint32_t> words;
        uint32_t mask, field, width;
        const char* text;
    };
    // The mask cuts the first word only: {0x1FF, 0xFFFFFFFF} with 0xFF gives 2^40 - 1 =
    // 1099511627775. Addresses print just the octets they have bits for, so 0xABC in 12 bits
    // becomes 0xAB and 0xC0, or 171.192. A decimal field of up to 32 bits prints its words one
    // after the other, so {7, 8} gives "78".
    const Case cases[] = {
        {&mac, {0x11, 0x22334455}, 0xFFFF, 0, 48, "Mac:48=0x001122334455"},
        {&mac, {0x8}, 0xFFFF, 1, 16, "etherType:16=0x0008"},
        {&v6,
         {0x20010DB8, 0, 0, 1},
         0xFFFFFFFF,
         0,
         128,
         "localV6_addr:128=0x20010db8000000000000000000000001"},
        {&v6, {7, 8}, 0xFFFFFFFF, 1, 8, "flowId:8=78"},
        {&sess, {0x0A0B0C}, 0xFFFFFFFF, 1, 24, "ipv6_remote_Addr_handle:24=10.11.12"},
        {&sess, {0xABC}, 0xFFFFFFFF, 1, 12, "ipv6_remote_Addr_handle:12=171.192"},
        {&sess, {0}, 0xFFFFFFFF, 1, 0, "ipv6_remote_Addr_handle:0="},
        {&hexRow, {0x1AB}, 0xFF, 3, 8, "configuredIpsrcsddrmsb:8=0xab"},
        // A decimal value wider than 32 bits is one number.
        {&remote,
         {1, 2, 3, 0xFFFFFFFF},
         0xFFFFFFFF,
         0,
         128,
         "sourceIp:128=79228162551157825758142922751"},
        {&remote, {0x1FF, 0xFFFFFFFF}, 0xFF, 0, 40, "sourceIp:40=1099511627775"},
        {&remote, {0, 0, 0, 0}, 0xFFFFFFFF, 0, 128, "sourceIp:128=0"},
        {&remote, {0, 1000000000}, 0xFFFFFFFF, 0, 64, "sourceIp:64=1000000000"},
        {&remote, std::vector<uint32_t>(12, 0xFFFFFFFF), 0xFFFFFFFF, 0, 384,
         "sourceIp:384=3940200619639447921227904010014361380507973927046544666794829340424572177"
         "1497210611414266254884915640806627990306815"},
    };
    for (const Case& c : cases) {
        char text[256];
        // The return value is the length of the text without the terminating zero.
        uint32_t n =
            formatTreeField(*c.row, text, sizeof text, c.words.data(),
                            static_cast<uint32_t>(c.words.size()), c.mask, c.field, c.width);
        EXPECT_STREQ(text, c.text) << c.text;
        EXPECT_EQ(n, std::strlen(c.text)) << c.text;
    }
}

TEST_F(TreeDump, ResultFieldsComeFromTheirGroupsWords) {
    // ing_term_session: A clientSessionid:16 in VIRT; B flowId:8, serverSessionid:14, rpBit:1,
    // dropBit:1 in REAL, the last field in the lowest bits.
    const TreeDesc& row = tree_p[3113 - 3101];
    // The widths 8 + 14 + 1 + 1 fill the 24 bits of REAL exactly: dropBit is bit 0, rpBit bit 1,
    // serverSessionid starts at bit 2 and flowId at bit 16.
    ncp_tree_data_t data = action(0xBEEF, (0x12u << 16) | (0x1234u << 2) | (1u << 1) | 0u);
    Capture out;
    // The index runs over the whole row, so the results begin at nKey. printActionValue uses it to
    // pick the group and to place the separating commas.
    for (uint32_t j = row.nKey; j < row.nKey + row.nResA + row.nResB; ++j)
        printActionValue(out.stream(), row, j, &data);
    EXPECT_EQ(out.text(), "clientSessionid:16=48879, flowId:8=18, serverSessionid:14=4660, "
                          "rpBit:1=1, dropBit:1=0");
    // An IP result: nothing in group B, an error below 8 bits in group A, else VIRT and REAL.
    TreeDesc ipRow = tree_p[3107 - 3101]; // ipv6_laid: laId:6; A vHandle:8
    // ipRow is a copy, so the altered print type and width do not reach the table.
    ipRow.printType[1] = TREE_PRINT_IP;
    Capture ip;
    ncp_tree_data_t both = action(0x0A, 0x0B);
    printActionValue(ip.stream(), ipRow, 1, &both);
    EXPECT_EQ(ip.text(), "vHandle:8=11"); // (REAL >> 0) | (VIRT << 24) in the field's 8 bits
    ipRow.bits[1] = 6;
    Capture narrow;
    printActionValue(narrow.stream(), ipRow, 1, &both);
    EXPECT_EQ(narrow.text(), "\n\rERROR in tree: printActionValue\n\r");
}

} // namespace
