// Generic command framework: registration, the shell entry with its parse messages and usage
// lists, typed parameters, commands run in their owner process and the output paths. An owner
// process of a block "acp34olvan" registers the commands and serves COLI_EXEC_REQ as the main
// loop does; command lines run in shell processes of blocks of their own.
#include "frame/ipi_cmn_coli.h"
#include "frame/te_handlers.h"
#include "platform/node/procvar_server.h"
#include "platform/node/te_service.h"
#include "platform/ose/ose_sim.h"
#include "tests/frame/coli_fixture.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace {

// A selection array starts with its count, so this takes text indications and leaves signals of
// other numbers in the queue.
constexpr SIGSELECT TEXT_IND[] = {1, COLI_TEXT_IND};

// What the handlers saw, in the order they ran.
std::vector<std::string> seen;

// Turns a parameter list into one line, in list order with single blanks between items, so a test
// can compare tags, types, values and order as one string. An empty list gives an empty string.
std::string describe(coli_param* params) {
    std::string d;
    for (coli_param* p = params; p != nullptr; p = p->next) {
        char item[128];
        switch (p->type) {
        case COLI_PARAM_PPID:
            // The process id differs from run to run, so it is shown as a fixed word that the
            // expected strings can hold.
            std::snprintf(item, sizeof item, "%s=pid", p->tag);
            break;
        case COLI_PARAM_UINT:
            std::snprintf(item, sizeof item, "%s=%u", p->tag, p->value.u32);
            break;
        case COLI_PARAM_STRING:
            std::snprintf(item, sizeof item, "%s='%s'", p->tag, p->value.str);
            break;
        case COLI_PARAM_IPADDR: {
            char text[IPADDR_V6_TEXT_SIZE];
            // The version is printed as its raw number: the cases expect v0 in front of an IPv4
            // address and v1 in front of an IPv6 one.
            std::snprintf(item, sizeof item, "%s=v%d:%s", p->tag, p->value.addr.version,
                          IpAddr_toStr(&p->value.addr, text, sizeof text));
            break;
        }
        case COLI_PARAM_FLAG:
            std::snprintf(item, sizeof item, "%s", p->tag);
            break;
        case COLI_PARAM_INT64:
            std::snprintf(item, sizeof item, "%s=%lld", p->tag,
                          static_cast<long long>(p->value.i64));
            break;
        default:
            // A type unknown here has no value to read, so the item shows its number instead: type
            // 9 of "-q" gives "-q?9".
            std::snprintf(item, sizeof item, "%s?%u", p->tag, p->type);
        }
        if (!d.empty()) d += ' ';
        d += item;
    }
    return d;
}

// Leaves two traces of a run: an entry in seen, led by the command's number, and a line of output
// through the list. The number tells which registration ran; the output shows that the text found
// its way back to the shell that was waiting.
void recordHandler(uint32_t userData, coli_param* params) {
    seen.push_back(std::to_string(userData) + ": " + describe(params));
    coli_printf(params, "ran %u\n", userData);
}

// Prints the text of its "-text" parameter, repeated "-times" times, with coli_printf.
void echoHandler(uint32_t, coli_param* params) {
    const std::string text = get_string_param(params, "-text", "?");
    const uint32_t times = get_uint_param(params, "-times", 1);
    // The text is put together first and printed by a single call, because the 511 character limit
    // applies to one coli_printf. Six calls of 100 characters would each fit and the cut would not
    // show.
    std::string all;
    for (uint32_t i = 0; i < times; ++i)
        all += text;
    coli_printf(params, "%s", all.c_str());
}

// The third field picks where the handler runs: 0 runs it in the shell that read the line, 1 sends
// it to the owner process. This definition and the next differ in that field, their number and
// their path, so differences in their results come from where they run.
const coli_cmd_def typedLocal = {1,
                                 "tst set [-n N] [-s TEXT] [-a ADDR] [-f] [-i N]",
                                 0,
                                 recordHandler,
                                 {{"-n", COLI_PARAM_UINT},
                                  {"-s", COLI_PARAM_STRING},
                                  {"-a", COLI_PARAM_IPADDR},
                                  {"-f", COLI_PARAM_FLAG},
                                  {"-i", COLI_PARAM_INT64}},
                                 {"tst", "set"}};
const coli_cmd_def typedOwner = {2,
                                 "tst own [-n N] [-s TEXT] [-a ADDR] [-f] [-i N]",
                                 1,
                                 recordHandler,
                                 {{"-n", COLI_PARAM_UINT},
                                  {"-s", COLI_PARAM_STRING},
                                  {"-a", COLI_PARAM_IPADDR},
                                  {"-f", COLI_PARAM_FLAG},
                                  {"-i", COLI_PARAM_INT64}},
                                 {"tst", "own"}};
// Type 9 is none of the parameter types that describe() knows. The flag after it shows whether
// parsing goes on in step once the odd parameter and its value word are passed.
const coli_cmd_def oddType = {3,
                              "tst odd [-q N] [-f]",
                              0,
                              recordHandler,
                              {{"-q", 9}, {"-f", COLI_PARAM_FLAG}},
                              {"tst", "odd"}};
const coli_cmd_def echoOwner = {4,
                                "tst echo -text TEXT [-times N]",
                                1,
                                echoHandler,
                                {{"-text", COLI_PARAM_STRING}, {"-times", COLI_PARAM_UINT}},
                                {"tst", "echo"}};
const coli_cmd_def echoLocal = {5,
                                "tst lecho -text TEXT [-times N]",
                                0,
                                echoHandler,
                                {{"-text", COLI_PARAM_STRING}, {"-times", COLI_PARAM_UINT}},
                                {"tst", "lecho"}};
// The same path again: the first registration stays.
const coli_cmd_def typedLocalAgain = {9, "tst set again", 0, recordHandler, {}, {"tst", "set"}};

using coli_test::LineResult;
using coli_test::ramlogHas;

// Each test starts an owner with its own registrations, runs command lines against it and looks at
// their output, at seen and at the logs. The simulated processes write into the test's variables,
// so a test must call ose::settle() before it reads them.
class ColiFramework : public ::testing::Test {
  protected:
    void SetUp() override {
        // The list is global to the file and would otherwise carry the entries of the test before.
        seen.clear();
        te_service_install();
        procvar_server_install();
        // The mask is set by process name before the owner exists, so traces made during
        // registration are already logged for traces().
        te_service_set_mask("acp34OlvanProc", TE_SERVICE_ALL_GROUPS);
        ose::set_console([this](std::string_view t) { console += t; });
        ose::settle();
    }
    void TearDown() override {
        // The simulator goes down first: output made during the shutdown still finds the hook and
        // the console string. The hook holds this fixture's address and must be gone before the
        // fixture is destroyed.
        ose::shutdown();
        ose::set_console(nullptr);
    }

    // The owner: registers what register() asks for, then serves signals as the main loop does.
    void startOwner(std::function<void()> registration) {
        owner = coli_test::startOwner(&lm, std::move(registration), handle_exec_signal);
    }
    void startStandardOwner() {
        // The order matters to the tests: usage lists run from newest to oldest, so tstUsage is
        // this order reversed. typedLocalAgain must come after typedLocal, as it is there to lose
        // against the path already registered.
        startOwner([] {
            for (const coli_cmd_def* d :
                 {&typedLocal, &typedOwner, &oddType, &echoOwner, &echoLocal, &typedLocalAgain})
                register_cmd(d);
            register_group("tst", "tst <command> ...", "test commands");
        });
    }

    // Starts a command line in a shell process of its own; its output and result land in r.
    static PROCESS startLine(const std::string& line, LineResult* r) {
        return coli_test::startLine(coli_test::split(line), line, coli_cmd_handler, r);
    }
    // The shell writes through a pointer to r, so the board must be quiescent before r is
    // returned. If the handler has not returned by then, result still holds the -99 that the start
    // put there.
    static LineResult runLine(const std::string& line) {
        LineResult r;
        startLine(line, &r);
        ose::settle();
        return r;
    }
    // Asks for a match at position 0, so a line that holds the prefix further on is not taken. The
    // lines keep the order of the log.
    std::vector<std::string> traces(const std::string& prefix) {
        std::vector<std::string> out;
        for (const std::string& l : te_service_log())
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }

    PROCESS lm = 0;
    PROCESS owner = 0;
    std::string console;
};

// typedLocalAgain's usage, "tst set again", is absent because its registration does not replace
// the first one.
const std::string tstUsage = "tst lecho -text TEXT [-times N]\n"
                             "tst echo -text TEXT [-times N]\n"
                             "tst odd [-q N] [-f]\n"
                             "tst own [-n N] [-s TEXT] [-a ADDR] [-f] [-i N]\n"
                             "tst set [-n N] [-s TEXT] [-a ADDR] [-f] [-i N]\n";

TEST_F(ColiFramework, TypedParametersReachTheHandlerInTheShellOrInTheOwner) {
    startStandardOwner();
    struct Case {
        const char* line;
        std::string seen;
        std::string output;
    };
    // Owner commands get a leading _ppid_ item that names the waiting shell; shell commands do
    // not. Numbers beyond the signed 32-bit range stop at its ends: 99999999999 gives 2147483647.
    // Address parts wrap at a byte: 300 - 256 = 44. Missing address parts are zero, so 10.1 reads
    // as 10.1.0.0. A repeated tag stays in the list twice.
    const Case cases[] = {
        {"tst set -n 42 -s hello -a 10.1 -f -i -12x",
         "1: -n=42 -s='hello' -a=v0:10.1.0.0 -f -i=-12", "ran 1\n"},
        {"tst own -n 42 -s hello -a 2001:db8::1 -f -i 7",
         "2: _ppid_=pid -n=42 -s='hello' -a=v1:2001:0db8:0001:0000:0000:0000:0000:0000 -f -i=7",
         "ran 2\n"},
        {"tst set", "1: ", "ran 1\n"},
        {"tst own", "2: _ppid_=pid", "ran 2\n"},
        {"tst set -n -1", "1: -n=4294967295", "ran 1\n"},
        {"tst set -n 99999999999", "1: -n=2147483647", "ran 1\n"},
        {"tst set -n -99999999999", "1: -n=2147483648", "ran 1\n"},
        {"tst set -n 12abc -n 3", "1: -n=12 -n=3", "ran 1\n"},
        {"tst set -n -f", "1: -n=0", "ran 1\n"}, // a tag taken as the value word
        {"tst set -a 192.168.1.300", "1: -a=v0:192.168.1.44", "ran 1\n"},
        {"tst set -f", "1: -f", "ran 1\n"}, // a flag as the last word
    };
    for (const Case& c : cases) {
        seen.clear();
        LineResult r = runLine(c.line);
        EXPECT_EQ(r.result, 0) << c.line;
        EXPECT_EQ(r.output, c.output) << c.line;
        ASSERT_EQ(seen.size(), 1u) << c.line;
        EXPECT_EQ(seen[0], c.seen) << c.line;
    }
    EXPECT_EQ(ose::heap_blocks_in_use(), 0u); // every list and string copy was freed
}

TEST_F(ColiFramework, GettersTakeTheFirstParameterOfTheTagAndType) {
    startOwner([] {});
    // Runs as a process of the owner's block, since parse_params is given the calling process's
    // id. An ASSERT that fails in here leaves the lambda and so ends this process, while the test
    // body goes on.
    ose::spawn("getters", 20, lm, [] {
        coli_param* list = nullptr;
        coli_item* node = nullptr;
        coli_item* head = nullptr;
        node = create_item("x", &head);
        // The node is filled by hand with the tag definitions of typedLocal, so the parser can be
        // called without registering a command or starting a shell.
        std::copy(std::begin(typedLocal.params), std::end(typedLocal.params), node->params);
        std::string words[] = {"-n", "3", "-n", "4", "-f", "-i", "-5", "-a", "10.0.0.1"};
        std::vector<char*> argv;
        for (auto& w : words)
            argv.push_back(w.data());
        ASSERT_EQ(parse_params(static_cast<int>(argv.size()), argv.data(), node,
                               ose_current_process(__FILE__, __LINE__), &list),
                  0u);
        const IpAddr def{};
        // The list holds -n as 3 and then 4, and the first one counts. A missing tag and a tag of
        // another type both give the caller's default, here 7.
        EXPECT_EQ(get_uint_param(list, "-n", 7), 3u);
        EXPECT_EQ(get_uint_param(list, "-port", 7), 7u);
        EXPECT_EQ(get_uint_param(list, "-f", 7), 7u); // the type does not match
        EXPECT_EQ(has_param(list, "-f"), 1u);
        EXPECT_EQ(has_param(list, "-s"), 0u);
        EXPECT_STREQ(get_string_param(list, "-s", "none"), "none");
        EXPECT_EQ(get_int64_param(list, "-i", 0), -5);
        EXPECT_EQ(get_int64_param(list, "-n", 9), 9);
        EXPECT_EQ(get_addr_param(list, "-a", &def)->address.ipv4[3], 1);
        // Without a match the getter hands back the caller's own pointer, so the default must live
        // as long as the result is used.
        EXPECT_EQ(get_addr_param(list, "-n", &def), &def);
        free_params(list);
    });
    ose::settle();
    EXPECT_EQ(ose::heap_blocks_in_use(), 0u);
}

// A number word without a leading digit still reads as 0; the list says whether one was typed.
TEST_F(ColiFramework, AUintParameterSaysWhetherItsWordHeldANumber) {
    struct Case {
        std::vector<std::string> words;
        uint32_t value;
        uint32_t number;
    };
    // The columns are the words, the value get_uint_param gives with default 7, and what
    // is_uint_param_number answers. "x" and "-f" both read as 0, and only the last column tells
    // them apart. Without an -n the value is the default 7 and the answer is 1.
    const std::vector<Case> cases = {
        {{"-n", "3"}, 3, 1},
        {{"-n", "3x"}, 3, 1},
        {{"-n", "-3"}, 0xFFFFFFFDu, 1},
        {{"-n", "+7"}, 7, 1},
        {{"-n", "x"}, 0, 0},
        {{"-n", "-x"}, 0, 0},
        {{"-n", "+"}, 0, 0},
        {{"-n", ""}, 0, 0},
        {{"-n", "mp"}, 0, 0},
        {{"-n", "-f"}, 0, 1}, // another tag of the command reads 0 as the framework always read it
        {{"-s", "x"}, 7, 1},  // no -n: nothing to refuse
        {{"-n", "x", "-n", "4"}, 0, 0}, // the first of the tag counts, as for the value
    };
    startOwner([] {});
    ose::spawn("numbers", 20, lm, [&cases] {
        coli_item* head = nullptr;
        coli_item* node = create_item("x", &head);
        std::copy(std::begin(typedLocal.params), std::end(typedLocal.params), node->params);
        for (const Case& c : cases) {
            // The parser takes writable char pointers while the case is const, so each round
            // parses a copy. The copy has to outlive the argv that points into it.
            std::vector<std::string> words = c.words;
            std::vector<char*> argv;
            for (auto& w : words)
                argv.push_back(w.data());
            coli_param* list = nullptr;
            ASSERT_EQ(parse_params(static_cast<int>(argv.size()), argv.data(), node,
                                   ose_current_process(__FILE__, __LINE__), &list),
                      0u)
                << words[1];
            EXPECT_EQ(get_uint_param(list, "-n", 7), c.value) << words[1];
            EXPECT_EQ(is_uint_param_number(list, "-n"), c.number) << words[1];
            EXPECT_EQ(is_uint_param_number(list, "-s"), 1u) << words[1]; // not a number tag
            free_params(list);
        }
    });
    ose::settle();
    EXPECT_EQ(ose::heap_blocks_in_use(), 0u);
}

TEST_F(ColiFramework, NumberParsersKeepTheirResultsWithoutOverflow) {
    struct UintCase {
        const char* text;
        uint32_t value;
    };
    // The number is limited to the signed 32-bit range and then returned as unsigned. So
    // 2147483648 becomes 0x7FFFFFFF, and -2147483649 becomes 0x80000000. Leading blanks and a plus
    // sign are accepted, and reading ends at the first character that is no decimal digit, which
    // makes "0x10" read as 0.
    const UintCase uints[] = {
        {"42", 42},
        {"-1", 0xFFFFFFFF},
        {"2147483647", 0x7FFFFFFF},
        {"2147483648", 0x7FFFFFFF},
        {"-2147483648", 0x80000000},
        {"-2147483649", 0x80000000},
        {"99999999999999999999999", 0x7FFFFFFF},
        {"12abc", 12},
        {"abc", 0},
        {"", 0},
        {"  +8", 8},
        {"0x10", 0},
    };
    for (const UintCase& c : uints)
        EXPECT_EQ(coli_parse_uint(c.text), c.value) << "uint '" << c.text << "'";
    struct Int64Case {
        const char* text;
        int64_t value;
    };
    // The 64-bit parser differs from the 32-bit one in its sign: a leading plus is not accepted,
    // so "+5" gives 0 where the other would give 5. Values out of range stop at INT64_MIN or
    // INT64_MAX.
    const Int64Case int64s[] = {
        {"-12x", -12},
        {"", 0},
        {"-", 0},
        {"x5", 0},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"-99999999999999999999", INT64_MIN},
        {"+5", 0},
    };
    for (const Int64Case& c : int64s)
        EXPECT_EQ(coli_parse_int64(c.text), c.value) << "int64 '" << c.text << "'";
}

TEST_F(ColiFramework, UsageListsAreNewestFirstAndEndOnANodeThatIsNoCommand) {
    startStandardOwner();
    const std::string listing = "Supported commands:\n" + tstUsage;
    // The path may end on a group or run into an unknown word; words after the unknown one do not
    // change the answer. All three lines list the whole group.
    for (const char* line : {"tst", "tst nosuch", "tst nosuch -n 1"}) {
        LineResult r = runLine(line);
        EXPECT_EQ(r.result, COLI_RESULT_NO_COMMAND) << line;
        EXPECT_EQ(r.output, listing) << line;
    }
    EXPECT_TRUE(seen.empty());
    // The first registration of a path stays.
    LineResult r = runLine("tst set");
    // The entry starts with 1, the number of typedLocal; typedLocalAgain would have left a 9.
    EXPECT_EQ(seen, std::vector<std::string>{"1: "});
}

TEST_F(ColiFramework, ParseErrorsPrintTheirMessageAndTheUsageAndRunNothing) {
    startStandardOwner();
    struct Case {
        const char* line;
        std::string output;
        std::vector<std::string> seen;
    };
    const std::string setUsage = "tst set [-n N] [-s TEXT] [-a ADDR] [-f] [-i N]\n";
    const std::string ownUsage = "tst own [-n N] [-s TEXT] [-a ADDR] [-f] [-i N]\n";
    // A wrong tag or a missing value word stops the command before its handler, in the shell and
    // for owner commands alike, and prints the usage of that one command, not the whole group's.
    const Case cases[] = {
        {"tst set -zz 1", "unexpected parameter tag (-zz)\n" + setUsage, {}},
        {"tst set -n", "unexpected number of parameters\n" + setUsage, {}},
        {"tst own -n 1 -s", "unexpected number of parameters\n" + ownUsage, {}},
        {"tst own -zz", "unexpected parameter tag (-zz)\n" + ownUsage, {}},
        // An unknown type keeps its tag without a value, skips the value word, and runs.
        {"tst odd -q 5 -f", "unexpected parameter type (9)\nran 3\n", {"3: -q?9 -f"}},
    };
    for (const Case& c : cases) {
        seen.clear();
        LineResult r = runLine(c.line);
        // The result is 0 even when parsing failed, so the output and seen are what tells a
        // refused line from one that ran.
        EXPECT_EQ(r.result, 0) << c.line;
        EXPECT_EQ(r.output, c.output) << c.line;
        EXPECT_EQ(seen, c.seen) << c.line;
    }
    EXPECT_EQ(ose::heap_blocks_in_use(), 0u);
}

TEST_F(ColiFramework, ColiPrintfCutsAt511CharactersInTheOwnerAndInTheShell) {
    startStandardOwner();
    // The line asks for 6 times 100 = 600 characters, of which 511 arrive. "echo" runs in the
    // owner and sends its text to the shell; "lecho" prints in the shell itself.
    for (const char* group : {"echo", "lecho"}) {
        std::string line =
            std::string("tst ") + group + " -text " + std::string(100, 'x') + " -times 6";
        LineResult r = runLine(line);
        EXPECT_EQ(r.output, std::string(511, 'x')) << group;
    }
}

TEST_F(ColiFramework, LongTextTravelsInPiecesOf511) {
    struct Case {
        size_t length;
        std::vector<size_t> pieces;
    };
    // An empty text still sends one empty piece, and an exact multiple of 511 adds no empty piece
    // at the end. From 6000 characters 4999 are left, which is 9 times 511 = 4599 and a last piece
    // of 400.
    const Case cases[] = {
        {0, {0}},
        {511, {511}},
        {512, {511, 1}},
        {1022, {511, 511}},
        {6000, {511, 511, 511, 511, 511, 511, 511, 511, 511, 400}}, // cut at 4999
    };
    for (const Case& c : cases) {
        std::vector<size_t> pieces;
        std::string joined;
        ose::spawn("waiter", 20, 0, [&] {
            // The process plays the waiting shell: a one-item list with its own id as _ppid_ makes
            // coli_printf_long send the pieces to the process that calls it.
            coli_param ppid{};
            std::strcpy(ppid.tag, COLI_PPID_TAG);
            ppid.type = COLI_PARAM_PPID;
            ppid.value.u32 = ose_current_process(__FILE__, __LINE__);
            coli_printf_long(&ppid, "%s", std::string(c.length, 'y').c_str());
            // With a time-out of 0 the receive does not wait. The pieces are in the queue by now,
            // so an empty queue ends the loop.
            while (SIGNAL* s = ose_receive_w_tmo(0, TEXT_IND, __FILE__, __LINE__)) {
                auto* ind = reinterpret_cast<ColiTextInd*>(s);
                EXPECT_EQ(ind->final, 0u);
                pieces.push_back(std::strlen(ind->text));
                joined += ind->text;
                ose_free_buf(&s, __FILE__, __LINE__);
            }
        });
        ose::settle();
        EXPECT_EQ(pieces, c.pieces) << c.length;
        EXPECT_EQ(joined, std::string(std::min<size_t>(c.length, 4999), 'y')) << c.length;
    }
    // Without a waiting shell the text is printed whole.
    LineResult r;
    PROCESS block = ose::create_block("shell");
    ose::set_env(block, "ARGV", "x");
    ose::set_block_output(block, [&](std::string_view t) { r.output += t; });
    // A null list names no waiting shell, so the text goes to the block's output; its 700
    // characters exceed one piece and still come out complete.
    ose::spawn("printer", 20, block,
               [] { coli_printf_long(nullptr, "%s", std::string(700, 'z').c_str()); });
    ose::settle();
    EXPECT_EQ(r.output, std::string(700, 'z'));
}

TEST_F(ColiFramework, The129thNodeIsRefused) {
    // The nodes keep pointers into these strings. A deque leaves its elements in place when it
    // grows, whereas a vector would move them and leave the earlier pointers dangling. Being
    // static, the names also outlive the lambda that makes them.
    static std::deque<std::string> names; // node names are not copied
    startOwner([] {
        register_group("big", "big ...", "many commands"); // node 1
        for (int i = 0; i < 126; ++i) {                    // nodes 2 to 127
            names.push_back(std::string("c").append(std::to_string(i)));
            // The definition is a local that is gone after each round, yet "big c125" runs below:
            // registration takes over what it needs, apart from the word strings.
            coli_cmd_def d = {static_cast<uint32_t>(i), "big c", 0, recordHandler, {}, {}};
            d.words[0] = "big";
            d.words[1] = names.back().c_str();
            register_cmd(&d);
        }
        // Node 128 is created, the 129th is refused: "big x" stays without a command.
        coli_cmd_def d = {500, "big x y", 0, recordHandler, {}, {"big", "x", "y"}};
        register_cmd(&d);
    });
    EXPECT_EQ(
        traces("trace acp34OlvanProc 1 "),
        std::vector<std::string>{"trace acp34OlvanProc 1 create_item: max command items reached"});
    // "x" got the last node, but its child "y" found none. The path therefore ends on a node that
    // is no command and has no command below it, which leaves the list empty after its heading.
    LineResult r = runLine("big x y");
    EXPECT_EQ(r.result, COLI_RESULT_NO_COMMAND);
    EXPECT_EQ(r.output, "Supported commands:\n");
    r = runLine("big c125");
    EXPECT_EQ(r.output, "ran 125\n");
}

TEST_F(ColiFramework, RequestsThatNoShellOfTheFrameworkSentAreRefused) {
    startStandardOwner();
    // A genuine pool node and parameter list, sent by processes that did not run the command.
    static coli_item* head = nullptr;
    coli_item* node = nullptr;
    // The node is made in the owner's block and completed into a runnable command. If a request
    // below were accepted, the handler would run and leave an entry starting with 77 in seen.
    ose::spawn("maker", 18, lm, [&] {
        node = create_item("forged", &head);
        node->isCommand = 1;
        node->handler = recordHandler;
        node->userData = 77;
    });
    ose::settle();
    struct Case {
        const char* name;
        PROCESS block;
        size_t size;
        bool withList;
    };
    // The first two cases send a complete request and differ in the sender's block, so belonging
    // to the owner's block is not enough to be served. The other two lack the list or the room for
    // the pointers.
    const Case cases[] = {
        {"a process of another block", 0, sizeof(ColiExecReq), true},
        {"a process of the own block", lm, sizeof(ColiExecReq), true},
        {"a request without a list", lm, sizeof(ColiExecReq), false},
        {"a request too short for its pointers", lm, 8, true},
    };
    for (const Case& c : cases) {
        seen.clear();
        PROCESS from = ose::spawn("intruder", 20, c.block, [&] {
            coli_param* list = nullptr;
            if (c.withList) {
                std::string words[] = {"-n", "1"};
                char* argv[] = {words[0].data(), words[1].data()};
                coli_item def{};
                def.params[0] = {"-n", COLI_PARAM_UINT};
                parse_params(2, argv, &def, owner, &list);
            }
            SIGNAL* s =
                ose_alloc(static_cast<OSBUFSIZE>(c.size), COLI_EXEC_REQ, __FILE__, __LINE__);
            // A signal of 8 bytes has no room for both fields, so writing them would run past its
            // buffer.
            if (c.size >= sizeof(ColiExecReq)) {
                auto* req = reinterpret_cast<ColiExecReq*>(s);
                req->item = node;
                req->params = list;
            }
            ose_send(&s, owner, __FILE__, __LINE__);
            if (list) free_params(list); // the owner did not take it
        });
        ose::settle();
        EXPECT_TRUE(seen.empty()) << c.name;
        char pid[32];
        std::snprintf(pid, sizeof pid, "0x%x", from);
        // The log also holds the lines of the earlier cases, so the sender's id in hex ties the
        // line to this case.
        EXPECT_TRUE(ramlogHas(std::string("handle_exec_signal(): COLI_EXEC_REQ ") +
                              (c.size < sizeof(ColiExecReq) ? "of 8 bytes from " : "from ") + pid))
            << c.name;
    }
    EXPECT_EQ(ose::heap_blocks_in_use(), 0u);
    // The owner still serves the commands its shells send.
    EXPECT_EQ(runLine("tst own -n 5").output, "ran 2\n");
}

TEST_F(ColiFramework, TwoShellsRunningOwnerCommandsEachGetTheirOwnText) {
    startStandardOwner();
    // With the owner stopped, settle() returns while both shells are still waiting, so two
    // requests are pending at once. A reply sent to the wrong shell would then show up as mixed
    // text.
    ose_stop(owner, __FILE__, __LINE__); // both requests wait in the owner's queue
    LineResult a, b;
    startLine("tst echo -text first", &a);
    startLine("tst echo -text second -times 2", &b);
    ose::settle();
    // Nothing may be printed yet; otherwise the commands would have run one after the other and
    // the test would show nothing about two pending requests.
    EXPECT_EQ(a.output, "");
    ose_start(owner, __FILE__, __LINE__);
    ose::settle();
    EXPECT_EQ(a.output, "first");
    EXPECT_EQ(b.output, "secondsecond");
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(b.result, 0);
}

} // namespace
