// The ASI counters ("ser", "ncpSeRead"): the counter table's invariants, the list with its
// filters and clear-on-read, the refusals, the selection runs, and reads or clears that fail in
// the middle of a list.
#include "inspect/seRead.h"
#include "platform/ncp/ncp_getopt.h"
#include "tests/inspect/inspect_fixture.h"

#include <regex>
#include <set>

namespace {

// The rows a list printed, by index (-1 for a value without a row), in order.
std::vector<int> rowsShown(const std::string& output) {
    // Takes the index from the text between a line break and the "0x" of the value column. The
    // header line is passed over because it starts with a letter after its blank, and so are error
    // lines, so a refused command gives an empty vector.
    std::vector<int> rows;
    static const std::regex row("\n (-?[0-9]+) +[A-Za-z_0-9]+ +0x");
    // Each match ends at "0x", before the next line break, so consecutive rows are all found and
    // keep the order in which they were printed.
    for (auto it = std::sregex_iterator(output.begin(), output.end(), row);
         it != std::sregex_iterator(); ++it)
        rows.push_back(std::stoi((*it)[1]));
    return rows;
}

// Counters are 8 bytes apart, so row 3 is at 0x30018018 and row 304 at 0x30018980.
// RowsAddressesAndTables checks the same formula against the real table, which is what lets the
// other tests name counters by row.
uint32_t addrOf(uint32_t row) {
    return 0x30018000 + 8 * row;
}

// Stores a counter as two 32-bit words, high word first: 0x123456789 puts 1 at the counter's
// address and 0x23456789 four bytes above it. The ASI address is split into state id and index by
// the same helpers the table test checks.
void setCounter(uint32_t row, uint64_t value) {
    uint32_t a = addrOf(row);
    ncp_sim::set_se_state_word(asiStateId(a), asiStateIndex(a), static_cast<uint32_t>(value >> 32));
    ncp_sim::set_se_state_word(asiStateId(a), asiStateIndex(a) + 4, static_cast<uint32_t>(value));
}

// Reads the counter back from the simulator without going through the command, so a test can tell
// what was cleared from what was merely printed. The high word is widened before the shift, since
// shifting a 32-bit value by 32 is undefined.
uint64_t counter(uint32_t row) {
    uint32_t a = addrOf(row), high = 0, low = 0;
    ncp_sim::se_state_word(asiStateId(a), asiStateIndex(a), &high);
    ncp_sim::se_state_word(asiStateId(a), asiStateIndex(a) + 4, &low);
    return (uint64_t{high} << 32) | low;
}

// Commands run within one test share the simulated counters and whatever options the command keeps
// between runs. Several tests rely on this: they run a second command to show that an option of
// the first one has not survived.
class SeRead : public InspectBoard {
  protected:
    // A few counters of each direction and class mix.
    void plant() {
        // The value row + 1 is never 0, not even for row 0, so a planted row missing from a list
        // was left out by a filter. It also tells the rows apart. Calling this again restores
        // counters that an earlier run cleared.
        for (uint32_t row : plantedRows)
            setCounter(row, row + 1);
    }
    // The expected rows in the filter tests are worked out by hand from the directions and classes
    // noted here, so a row added or removed changes those lists too. The order is not ascending:
    // 303 comes after 335.
    static constexpr uint32_t plantedRows[] = {
        0,   // IGR; ERR, ICMP
        3,   // IGR; ERR, NA
        7,   // BOTH; HWERR
        41,  // EGR; DBG, TERM
        80,  // BOTH; ERR, TERM
        137, // IGR; DBG, IPSEC
        138, // IGR; ERR, IPSEC
        189, // EGR; ERR, IPSEC
        304, // EGR; DBG, DBG
        335, // EGR; DBG, DBG
        303, // IGR; NA, NA, NA
        480, // IGR; ERR, NA
    };
};

TEST(AsiCounterTable, RowsAddressesAndTables) {
    // A fatal check, because the loop and the direct use of row 480 below would read past a
    // shorter table.
    ASSERT_EQ(NUM_ASICNTRARRAY_ELEMS, 481u);
    std::set<std::string> names;
    for (uint32_t i = 0; i < NUM_ASICNTRARRAY_ELEMS; ++i) {
        const AsiCounter& c = asiCounterArray[i];
        EXPECT_EQ(c.asiAddr, 0x30018000 + 8 * i) << i;
        EXPECT_LE(std::strlen(c.name), 50u) << i;
        // The set refuses a name it already holds. Names must be unique because -s selects the
        // starting row by name alone.
        EXPECT_TRUE(names.insert(c.name).second) << "twice: " << c.name;
        // The direction is a number from asiCntrDirTable, whose four ids run from 0 to 3.
        EXPECT_LE(c.direction, 3u) << i;
        // The counters live in state ids 0x300180 to 0x30018F at indexes 0 to 248.
        EXPECT_GE(asiStateId(c.asiAddr), 0x300180u) << i;
        EXPECT_LE(asiStateId(c.asiAddr), 0x30018Fu) << i;
        // One state id covers 256 bytes, which is 32 counters. Row 31 is id 0x300180 at index 248,
        // and row 32 starts id 0x300181 at index 0.
        EXPECT_LE(asiStateIndex(c.asiAddr), 248u) << i;
    }
    // 480 is 15 times 32, so the last row is alone in the sixteenth state id, at index 0.
    EXPECT_EQ(asiCounterArray[480].asiAddr, 0x30018F00u);
    EXPECT_EQ(asiStateId(0x30018F00), 0x30018Fu);
    ASSERT_EQ(NUM_ASICNTRDIRTABLE_ELEMS, 4u);
    ASSERT_EQ(NUM_ASICNTRCLASSTABLE_ELEMS, 20u);
    const char* dirs[] = {"NA", "IGR", "EGR", "BOTH"};
    for (uint32_t i = 0; i < 4; ++i) {
        // Each id equals its position, so a row's direction number can be read straight from this
        // table: 3 is BOTH.
        EXPECT_EQ(asiCntrDirTable[i].id, i);
        EXPECT_STREQ(asiCntrDirTable[i].name, dirs[i]);
    }
    const char* classes[] = {"NA",   "DBG",   "ERR",    "IPSEC", "DIST", "TERM", "ARP",
                             "HOST", "REASM", "HWDIAG", "ICMP",  "NTP",  "IPV6", "HWERR",
                             "SCTP", "GTP",   "UDP",    "TCP",   "ESP",  "DREG"};
    for (uint32_t i = 0; i < 20; ++i) {
        // The same rule holds for classes: 2 is ERR, 10 is ICMP and 13 is HWERR, with 0, NA,
        // filling the unused places of a row.
        EXPECT_EQ(asiCntrClassTable[i].id, i);
        EXPECT_STREQ(asiCntrClassTable[i].name, classes[i]);
    }
}

// Compares chosen rows field by field with literal text. Blanks count: the description of row 0
// starts with one, and that of row 159 ends with one where row 211 has none.
TEST(AsiCounterTable, RowsAsWritten) {
    struct Row {
        uint32_t index;
        const char* name;
        uint32_t direction, class0, class1, class2;
        const char* description;
    };
    // The numbers after the name are the direction and three classes, so 1, 2, 10, 0 in row 0
    // reads IGR; ERR, ICMP, NA.
    const Row rows[] = {
        {0, "IPV4_ICMPERR_TOHOST_LIMIT_EXCEED", 1, 2, 10, 0,
         " ICMP error error packets to driver, stack and SCTP host"},
        {3, "FAIL_L4_CHCKSUM", 1, 2, 0, 0, "ip checksum failed"},
        {35, "ETAC_SOFTWARE_ERR", 3, 13, 0, 0, ""},
        {159, "IGR_SPP_NONFATAL_UNR", 1, 2, 3, 0,
         "Unrecognised nonfatal error code from SPP in egress direction "},
        {211, "EGR_SPP_NONFATAL_UNR", 2, 2, 3, 0,
         "Unrecognised nonfatal error code from SPP in egress direction"},
        {303, "REASS_HASH_ENTRY_RETURNS_ERR", 1, 0, 0, 0, ""},
        {304, "PFC_RECEIVED", 2, 1, 1, 0, "Total PFC frames received"},
        {312, "PFC_LR_PEV7", 2, 1, 1, 0, "PFC Last Received PEV7 value"},
        {320, "PFC_LR_TIME7", 2, 1, 1, 0, "PFC Last Received time7 value"},
        {325, "PFC_PAUSE_Q3", 2, 1, 1, 0, "Total times that PFC intended to pause Q3"},
        {333, "PFC_Q3_STATUS", 2, 1, 1, 0,
         "Status of DUXI Q3. 0 if queue is normal and 1 if queue is paused. This is not 100 "
         "percent reliable since it is triggered in MPP"},
        {352, "IPV6_IN_MCAST_UDP_ERROR", 1, 2, 12, 5,
         "IPV6 Multicast frames with L4=UDP, dst.port!=GTP port"},
        {414, "MAX_DUXI_LEN_EXCEEDED_DIST_INTRA", 1, 1, 4, 0,
         "Dropped packets due to Maximum DUXI Length Exceeded"},
        {480, "INTRA_TO_DUXI_POLICER_DROP_LIMIT_EXCEEDED", 1, 2, 0, 0,
         "Ingress GTP or UDP pps limit exeeded towards BB"},
    };
    for (const Row& r : rows) {
        const AsiCounter& c = asiCounterArray[r.index];
        EXPECT_STREQ(c.name, r.name) << r.index;
        EXPECT_EQ(c.direction, r.direction) << r.index;
        EXPECT_EQ(c.classes[0], r.class0) << r.index;
        EXPECT_EQ(c.classes[1], r.class1) << r.index;
        EXPECT_EQ(c.classes[2], r.class2) << r.index;
        EXPECT_STREQ(c.description, r.description) << r.index;
    }
    // The totals guard the rows not listed above: a description lost or a direction changed to or
    // from BOTH anywhere in the table shifts one of them.
    size_t described = 0, bothDirections = 0;
    for (uint32_t i = 0; i < NUM_ASICNTRARRAY_ELEMS; ++i) {
        // A row without a description holds an empty string, not a null pointer; the first
        // character is read without a check.
        described += asiCounterArray[i].description[0] != '\0' ? 1 : 0;
        bothDirections += asiCounterArray[i].direction == 3 ? 1 : 0;
    }
    EXPECT_EQ(described, 104u);
    EXPECT_EQ(bothDirections, 107u);
}

TEST_F(SeRead, AListShowsTheCountersThatAreNotZero) {
    plant();
    CommandRun r = run("acpapi ser");
    EXPECT_EQ(r.result, 0);
    std::vector<int> expected(std::begin(plantedRows), std::end(plantedRows));
    // The list is printed in ascending row order, while plantedRows is not sorted.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(rowsShown(r.output), expected);
    // Position 0 means the note comes before everything else the command prints.
    EXPECT_EQ(r.output.find("\n !NOTE!: -n option not provided. Assuming 1. (Not applicable when "
                            "using -l) \n"),
              0u);
    // Row 304 holds 305, which is 0x131. The hex value is padded with zeros to 16 digits and the
    // decimal one with blanks to 20 places.
    EXPECT_NE(r.output.find("\n 304                                          PFC_RECEIVED   "
                            "0x30018980   0x0000000000000131 (                 305)  EGR     "
                            "DBG,    DBG"),
              std::string::npos);
    EXPECT_EQ(r.output.substr(r.output.size() - 3), "\n\r\n");
    // With -z the rows that hold 0 are listed as well, so the count is that of the whole table.
    EXPECT_EQ(rowsShown(run("acpapi ser -z").output).size(), 481u);
}

TEST_F(SeRead, TheHeaderAndVerboseRows) {
    // The largest 64-bit value fills both number columns, 16 hex digits and 20 decimal ones, and
    // would show as -1 if it were printed as signed.
    setCounter(3, 0xFFFFFFFFFFFFFFFFull);
    CommandRun r = run("acpapi ser -v");
    std::string header = "\n AsiCounterArrayIndex                         Counter Name   CntrAddr  "
                         "     HexVal           (              IntVal)  Dir         Classes \t"
                         "Description\n" +
                         std::string(161 + 31, '=');
    EXPECT_NE(r.output.find(header), std::string::npos) << r.output;
    // Two classes are shown, the second being NA here, and -v adds the description after a tab.
    // The closing line follows at once because no other counter is set.
    EXPECT_NE(r.output.find("\n 3                                         FAIL_L4_CHCKSUM   "
                            "0x30018018   0xffffffffffffffff (18446744073709551615)  IGR     "
                            "ERR,     NA\tip checksum failed\n\r\n"),
              std::string::npos)
        << r.output;
    // -v acts on one run only.
    EXPECT_EQ(run("acpapi ser").output.find("Description"), std::string::npos);
}

// Every planted counter is non-zero, so only the filters decide what is listed. A direction of igr
// or egr also takes the BOTH rows, while both takes those alone; na and * take every row.
TEST_F(SeRead, FiltersByDirectionAndClass) {
    plant();
    struct Case {
        const char* line;
        std::vector<int> rows;
    };
    // With two classes, two of the row's class entries must be among those asked for. For dbg,err,
    // row 304 (DBG, DBG) reaches two, while row 80 (ERR, TERM) and row 41 (DBG, TERM) reach one
    // and stay out. Repeating -m adds to the same selection, so "-m dbg -m term" works as one
    // list.
    const Case cases[] = {
        {"acpapi ser -d igr", {0, 3, 7, 80, 137, 138, 303, 480}},
        {"acpapi ser -d EGR", {7, 41, 80, 189, 304, 335}},
        {"acpapi ser -d BoTh", {7, 80}},
        {"acpapi ser -d *", {0, 3, 7, 41, 80, 137, 138, 189, 303, 304, 335, 480}},
        {"acpapi ser -d na", {0, 3, 7, 41, 80, 137, 138, 189, 303, 304, 335, 480}},
        {"acpapi ser -m ipsec,err", {138, 189}},
        {"acpapi ser -m err", {0, 3, 80, 138, 189, 480}},
        // DBG listed twice counts twice.
        {"acpapi ser -m dbg,err", {304, 335}},
        {"acpapi ser -m dbg -m term", {41, 304, 335}},
        {"acpapi ser -m *,err", {0, 3, 80, 138, 189, 480}},
        {"acpapi ser -m IPSEC -d egr", {189}},
        {"acpapi ser -m na", {0, 3, 7, 41, 80, 137, 138, 189, 303, 304, 335, 480}},
        // Three classes: each must be among the row's; "*" matches any row.
        {"acpapi ser -m err,term,*", {80}},
        {"acpapi ser -m dbg,dbg,term", {41, 304, 335}},
        {"acpapi ser -m err -m icmp,na", {0}},
    };
    for (const Case& c : cases) {
        CommandRun r = run(c.line);
        EXPECT_EQ(r.result, 0) << c.line;
        EXPECT_EQ(rowsShown(r.output), c.rows) << c.line;
    }
}

TEST_F(SeRead, BlanksSeparateClassNamesAsCommasDo) {
    plant();
    // The fixture splits its line at blanks and could not pass "ipsec err" as one argument. The
    // handler therefore ignores the words it is given and calls ncpSeRead directly with an argv of
    // its own.
    CommandRun r = run("ser -m x", [](int, char**) {
        // Arrays rather than literals, because argv holds pointers to writable char.
        char w0[] = "ser", w1[] = "-m", w2[] = "ipsec err";
        char* argv[] = {w0, w1, w2, nullptr};
        return ncpSeRead(3, argv);
    });
    EXPECT_EQ(rowsShown(r.output), (std::vector<int>{138, 189}));
}

// Any -m or -d turns clearing off, wherever -r stands on the line. That includes "-d *" and "-d
// na", which leave no row out of the list.
TEST_F(SeRead, ClearOnReadClearsWhatWasListedWithoutFilters) {
    struct Case {
        const char* line;
        bool cleared;
    };
    const Case cases[] = {
        {"acpapi ser -r", true},         {"acpapi ser -r -z", true},
        {"acpapi ser -r -m err", false}, {"acpapi ser -r -d *", false},
        {"acpapi ser -r -d na", false},  {"acpapi ser -d egr -r", false},
    };
    for (const Case& c : cases) {
        // Planted anew for each case, since the case before may have set these counters to 0.
        plant();
        CommandRun r = run(c.line);
        EXPECT_EQ(r.result, 0) << c.line;
        for (uint32_t row : plantedRows)
            EXPECT_EQ(counter(row), c.cleared ? 0 : row + 1) << c.line << " row " << row;
        // Clear-on-read acts on one run only.
        plant();
        // A plain list: if -r were still in force from the run before, it would clear row 3 here.
        run("acpapi ser");
        EXPECT_EQ(counter(3), 4u) << c.line;
    }
}

// Every refusal returns -1, prints its text first, and stops before the list header and before any
// counter is touched. helpAtEnd tells whether the full help text follows the error.
TEST_F(SeRead, RefusalsAndTheirTexts) {
    // Whether this note comes first shows how far the options got. A bad -d, -m or -a value, and
    // -s together with -a, are refused before it; an unknown counter name and the list refusals
    // come after it, unless -n was given.
    const std::string note =
        "\n !NOTE!: -n option not provided. Assuming 1. (Not applicable when using -l) \n";
    // A command with neither -s nor -a counts as a list even without -l, which is why "-n 5" alone
    // gets this text. Its last line is already the start of the help.
    const std::string listRefusal =
        "\n ERROR: When -l option is provided the only other option can be -v. \n"
        "\nCommand to print SE Debug and Error counters\n";
    struct Case {
        const char* line;
        std::string begins;
        bool helpAtEnd;
    };
    const Case cases[] = {
        {"acpapi ser -h", "\nCommand to print SE Debug and Error counters\n", true},
        {"acpapi ser -n 5", listRefusal, true},
        {"acpapi ser -o", note + listRefusal, true},
        {"acpapi ser -c", note + listRefusal, true},
        {"acpapi ser -l -s FAIL_L4_CHCKSUM", note + listRefusal, true},
        {"acpapi ser -s A -a 0x30018000",
         "\n ERROR: -s and -a options cannot be provided together. \n\nCommand to print", true},
        {"acpapi ser -a foo", "\n -a <..> Invalid Argument. sscanf failure.\n\n", false},
        {"acpapi ser -d up",
         "\n Invalid counter direction : up\n\n\n            Valid Counter "
         "Directions are as follows: \n               : NA",
         true},
        {"acpapi ser -m x,y,z,w",
         "\n TOO MANY INPUT CLASSES: x\n\n One or more of the counter classes in x is invalid.\n\n"
         "\n            Valid Counter Classes are as follows: \n               : NA",
         true},
        {"acpapi ser -m dbg,err,ipsec,term", "\n TOO MANY INPUT CLASSES: dbg\n", true},
        {"acpapi ser -m ipsec,foo", "\n One or more of the counter classes in ipsec is invalid.",
         true},
        {"acpapi ser -s NO_SUCH_COUNTER",
         note + "\n ERROR: ncpSeRead: counter name (NO_SUCH_COUNTER) not present in "
                "asiCounterArray\n\n",
         false},
        {"acpapi ser -s FAIL_L4_CHCKSUM -n 5x", "\n -n <count> Invalid Argument.", false},
        {"acpapi ser -s FAIL_L4_CHCKSUM -n -1", "\n -n <count> Invalid Argument.", false},
    };
    // Row 3 is FAIL_L4_CHCKSUM, the counter several of the refused lines name, so its value shows
    // whether a refusal came too late.
    setCounter(3, 9);
    for (const Case& c : cases) {
        CommandRun r = run(c.line);
        EXPECT_EQ(r.result, -1) << c.line;
        // Searching backwards from position 0 can match only there, which makes this a test of how
        // the output begins.
        EXPECT_EQ(r.output.rfind(c.begins, 0), 0u) << c.line << "\n" << r.output;
        const std::string helpEnd = "among the first 40 indices in the AsiCounterArray \n\n\r\n";
        // The size is compared first because the subtraction is unsigned: on a shorter output it
        // would wrap, and substr would throw.
        bool endsWithHelp = r.output.size() >= helpEnd.size() &&
                            r.output.substr(r.output.size() - helpEnd.size()) == helpEnd;
        EXPECT_EQ(endsWithHelp, c.helpAtEnd) << c.line;
        EXPECT_EQ(r.output.find("AsiCounterArrayIndex"), std::string::npos) << c.line;
        EXPECT_EQ(counter(3), 9u) << c.line; // nothing read, nothing cleared
    }
    // A name of 512 characters is too long; one of 511 is only not a counter.
    std::string longName(512, 'A');
    CommandRun r = run("acpapi ser -r -s " + longName);
    // The whole output is compared, so neither the note nor the help may accompany this refusal.
    EXPECT_EQ(r.output, "\n -s <cntrName> too long. Max 511 chars.\n");
    EXPECT_EQ(r.result, -1);
    r = run("acpapi ser -s " + longName.substr(1));
    EXPECT_NE(r.output.find("not present in asiCounterArray"), std::string::npos);
    // A refusal clears the options: the next run does not clear on read.
    run("acpapi ser -r -a foo");
    // Had -r survived the refusal, this list without filters would clear row 3; -z does not count
    // as a filter.
    run("acpapi ser -z");
    EXPECT_EQ(counter(3), 9u);
}

TEST_F(SeRead, TheHelpTextAsWritten) {
    CommandRun r = run("acpapi ser -h");
    const char* lines[] = {
        "\nCommand to print SE Debug and Error counters\n"
        "=============================================\n\n"
        "Usage: ncpSeRead or ser \n            { -h | \n              { ( { -s <counter_name> | "
        "-a <counter_addr> }\n                  [-n <count>] [{-o | -c}] \n                ) |\n"
        "                -l\n              }\n              [-d ] \n              [-m ] \n"
        "              [-r] \n              [-v] \n            }\n\n",
        "       -h : help \n",
        "       -d : Print counters of a specific direction.\n            Valid Counter "
        "Directions are as follows: \n               : NA\n               : IGR\n"
        "               : EGR\n               : BOTH\n          : !!NOTE!!. Both is",
        "       -m : Print counters of specific classes(Comma seperated, Max: 3 classes.\n"
        "            Valid Counter Classes are as follows: \n               : NA\n",
        "               : DREG\n          : e.g. -m ipsec,err \n",
        "          :           classified as \"both\". !! This option does not mean both ingress "
        "and egress counters\n",
        "       -z : Print all counters including whose values are 0. \n\n\n"
        "  e.g. \"asir -m ipsec,err\" would print all the IPSec Error counters \n"
        "  e.g. \"asir -s FAIL_L4_CHCKSUM -n 40 -d egr\" would print the Egress counters among "
        "the first 40 indices in the AsiCounterArray \n\n\r\n",
    };
    // Each piece is searched for on its own, so the text between the pieces is not compared.
    for (const char* line : lines)
        EXPECT_NE(r.output.find(line), std::string::npos) << line;
}

TEST_F(SeRead, NoHandleAfterTheHeader) {
    setCounter(3, 9);
    // Status 161 is the one the command prints as NCP_ST_HANDLE_TABLE_FULL.
    ncp_sim::fail("ncpHandleGet", 161, 1);
    CommandRun r = run("acpapi ser -r");
    // Once the options are accepted the command returns 0 even if the hardware access fails, so
    // the failure shows only in the output.
    EXPECT_EQ(r.result, 0);
    const std::string failure = "\n Unable to get ncp handle, NCP_ST_HANDLE_TABLE_FULL \n";
    ASSERT_GE(r.output.size(), failure.size());
    EXPECT_EQ(r.output.substr(r.output.size() - failure.size()), failure);
    // The header is printed before the handle is asked for, so it appears although no counter
    // could be read.
    EXPECT_NE(r.output.find("AsiCounterArrayIndex"), std::string::npos);
    EXPECT_EQ(counter(3), 9u);
    // The options were cleared: the next run does not clear.
    run("acpapi ser");
    EXPECT_EQ(counter(3), 9u);
}

// Makes row 138 fail, with planted rows on both sides of it. Counters keep row + 1 unless cleared:
// 137 shows what happened before the failure, 138 the failed row itself, and 189 that the run
// stopped there.
TEST_F(SeRead, AFailedReadInTheMiddleOfAList) {
    struct Case {
        const char* name;
        const char* line;
        const char* call;
        std::vector<int> rows;           // rows printed
        bool closing;                    // "\n\r\n" printed
        uint64_t row137, row138, row189; // the counters afterwards
    };
    // With -r each row is read and cleared in turn, so the rows up to 137 are already 0 in the
    // hardware and must be shown, or their values would be lost. When the clear fails, row 138 has
    // been read but is neither shown nor changed.
    const Case cases[] = {
        // Without -r a failed read prints no rows.
        {"read, no clear", "acpapi ser", "ncp_se_state_get", {}, false, 138, 139, 190},
        // With -r the rows read and cleared before it are shown; the failed one is not cleared.
        {"read, clear",
         "acpapi ser -r",
         "ncp_se_state_get",
         {0, 3, 7, 41, 80, 137},
         true,
         0,
         139,
         190},
        {"clear fails",
         "acpapi ser -r",
         "ncp_se_state_set",
         {0, 3, 7, 41, 80, 137},
         true,
         0,
         139,
         190},
    };
    for (const Case& c : cases) {
        plant();
        uint32_t a = addrOf(138);
        // The failure is tied to one state word: row 138 is at 0x30018450, which is state id
        // 0x300184 and index 0x50. Other counters still read and clear normally.
        ncp_sim::fail_key(c.call, ncp_sim::se_key(asiStateId(a), asiStateIndex(a)), 330, 1);
        CommandRun r = run(c.line);
        EXPECT_EQ(r.result, 0) << c.name;
        EXPECT_EQ(rowsShown(r.output), c.rows) << c.name;
        // A failed clear is reported under ncp_asi_stats_clear, although the simulated call that
        // fails is ncp_se_state_set.
        const std::string text =
            std::string(c.call) == "ncp_se_state_get"
                ? "\n ERROR: ncp_se_state_get() failed with NCP_ST_SE_ERROR_330"
                : "\n ERROR: ncp_asi_stats_clear() failed with "
                  "NCP_ST_SE_ERROR_330";
        EXPECT_NE(r.output.find(text), std::string::npos) << c.name << r.output;
        EXPECT_EQ(r.output.substr(r.output.size() - 3) == "\n\r\n", c.closing) << c.name;
        EXPECT_EQ(counter(137), c.row137) << c.name;
        EXPECT_EQ(counter(138), c.row138) << c.name;
        EXPECT_EQ(counter(189), c.row189) << c.name;
        // Removed here so that no failure is carried into the next case.
        ncp_sim::clear_key_failures();
    }
}

TEST_F(SeRead, TheValueArrayTheHeapCannotGive) {
    setCounter(3, 9);
    // The heap failure is set inside the shell process, just before the command, so that it meets
    // the command's own allocation and not the fixture's preparation.
    CommandRun r = run("acpapi ser -r", [](int argc, char** argv) {
        ose::heap_fail(1);
        return ColiCmd(argc, argv);
    });
    EXPECT_EQ(r.result, 0);
    EXPECT_NE(r.output.find("\n ERROR: out of memory for 481 counters\n"), std::string::npos);
    // The array is obtained before any counter is read, so even with -r nothing is cleared.
    EXPECT_EQ(counter(3), 9u);
}

TEST_F(SeRead, SelectionRuns) {
    for (uint32_t row = 0; row < 10; ++row)
        setCounter(row, row + 1);
    setCounter(478, 0x123456789ull);
    setCounter(480, 7);
    struct Case {
        const char* line;
        std::vector<int> rows;
        const char* shows;
    };
    const Case cases[] = {
        {"acpapi ser -s FAIL_L4_CHCKSUM -n 3", {3, 4, 5}, "\n\r\n\n\r\n"},
        {"acpapi ser -s FAIL_L4_CHCKSUM -n 3 -o", {3, 4, 5}, ""},
        {"acpapi ser -s FAIL_L4_CHCKSUM", {3}, "Assuming 1."},
        {"acpapi ser -a 0x30018008 -n 2", {1, 2}, ""},
        {"acpapi ser -a 805404688 -n 1", {2}, ""}, // 0x30018010 in decimal
        {"acpapi ser -a 0x30018004 -n 2",
         {},
         "\n ERROR: getCntrsFromJLArray: asiCntrStartAddr(0x30018004) not present in "
         "asiCounterArray\n\n"},
        {"acpapi ser -s FAIL_L4_CHCKSUM -n 3 -c", {3, 4, 5}, ""},
        {"acpapi ser -a 0x30018EF0 -c -n 3 -z", {478, 479, 480}, ""},
        {"acpapi ser -s ETAC_SOFTWARE_ERR -n 446", {478, 480}, ""},
        {"acpapi ser -s ETAC_SOFTWARE_ERR -n 447",
         {},
         "\n ERROR: getCntrsFromAsiCounterArray: asiCntrArrIx(35)+numCounters(447)=482 > "
         "NUM_ASICNTRARRAY_ELEMS(481)\n"},
        // No wrap-around of the row count, no state outside the counters.
        {"acpapi ser -s FAIL_L4_CHCKSUM -n 4294967295",
         {},
         "asiCntrArrIx(3)+numCounters(4294967295)=4294967298 > NUM_ASICNTRARRAY_ELEMS(481)"},
        {"acpapi ser -s FAIL_L4_CHCKSUM -c -n 4294967295", {}, "ERROR: getCntrsContiguous"},
        {"acpapi ser -a 0x30018F00 -c -n 2", {}, "ERROR: getCntrsContiguous"},
        {"acpapi ser -a 0x30017FF8 -c -n 2", {}, "ERROR: getCntrsContiguous"},
        {"acpapi ser -a 0x30020000 -c", {}, "ERROR: getCntrsContiguous"},
    };
    for (const Case& c : cases) {
        CommandRun r = run(c.line);
        EXPECT_EQ(r.result, 0) << c.line;
        EXPECT_EQ(rowsShown(r.output), c.rows) << c.line << "\n" << r.output;
        EXPECT_NE(r.output.find(c.shows), std::string::npos) << c.line << "\n" << r.output;
    }
    EXPECT_EQ(counter(5), 6u); // nothing was cleared
    // A selection run with -r clears the rows it read.
    run("acpapi ser -s FAIL_L4_CHCKSUM -n 2 -r");
    EXPECT_EQ(counter(3), 0u);
    EXPECT_EQ(counter(4), 0u);
    EXPECT_EQ(counter(5), 6u);
}

// A contiguous read starts at a counter's own address: one from inside a counter would read
// across two counters and clear half of each unseen.
TEST_F(SeRead, AContiguousReadFromInsideACounterIsRefused) {
    const std::string refusal = "\n -a <addr> Invalid Argument. Not a counter address.\n\n";
    const char* lines[] = {
        "acpapi ser -a 0x30018004 -c -n 1 -r", "acpapi ser -a 0x30018001 -c -n 2 -r -z",
        "acpapi ser -c -a 0x30018EEC -n 2",
        "acpapi ser -a 0x30018F04 -c -n 1 -r", // inside the last counter
    };
    ncp_sim::set_se_state_word(0x300180, 4, 2); // counter 0's low word
    ncp_sim::set_se_state_word(0x300180, 8, 3); // counter 1's high word
    setCounter(480, 5);
    for (const char* line : lines) {
        CommandRun r = run(line);
        EXPECT_EQ(r.result, -1) << line;
        EXPECT_EQ(r.output, refusal) << line;
        EXPECT_EQ(counter(0), 2u) << line;
        EXPECT_EQ(counter(1), uint64_t{3} << 32) << line;
        EXPECT_EQ(counter(480), 5u) << line;
    }
    // A refusal clears the options: the next run does not clear on read.
    CommandRun r = run("acpapi ser -z -s IPV4_ICMPERR_TOHOST_LIMIT_EXCEED -n 2");
    EXPECT_EQ(rowsShown(r.output), (std::vector<int>{0, 1}));
    EXPECT_EQ(counter(0), 2u);
    // From a counter's own address the read goes on as before, and clears what it shows.
    r = run("acpapi ser -a 0x30018008 -c -n 1 -r");
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(rowsShown(r.output), std::vector<int>{1});
    EXPECT_EQ(counter(1), 0u);
    EXPECT_EQ(counter(0), 2u);
}

TEST_F(SeRead, ThroughTheApiShell) {
    setCounter(3, 9);
    // The entry for the API shell takes the options as one string without the command name. It
    // still runs inside a shell process so that its output reaches the test; row 3 is IGR and
    // passes the filter.
    CommandRun r = run("ncpSeRead", [](int, char**) { return registerNcpSeReadCmd("-d igr"); });
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(rowsShown(r.output), std::vector<int>{3});
}

} // namespace
