// The common module's command tree: paths of up to five words, minimum arguments, the node pool,
// the shell entry's argument limit, owner commands of several shells, the line-by-line printing
// and the refusal of command indications that no shell of the tree sent. An owner process of a
// block "acp34olvan" serves the common module's dispatcher as the main loop does.
#include "frame/acp34olvan_cmn.h"
#include "frame/acp34olvan_cmn_coli.h"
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

// The handlers' calls, in order: "userData: word word ...".
std::vector<std::string> calls;
// The process each handler call ran in.
std::vector<PROCESS> ranIn;

// Records the call, then sends the same text back as output, so a test can compare both. The
// number in front is the matched row's first value, and argv holds just the words below the
// matched path: "a b c d e f" gives "1: e f", and "a b c d" gives "1:" with no trailing blank.
uint32_t wordsHandler(char* out, uint32_t outSize, uint32_t* outLen, uint32_t userData, int argc,
                      char** argv) {
    std::string call = std::to_string(userData) + ":";
    for (int i = 0; i < argc; ++i)
        call += std::string(" ") + argv[i];
    calls.push_back(call);
    ranIn.push_back(ose_current_process(__FILE__, __LINE__));
    cmnColiAppend(out, outSize, outLen, "%s\n", call.c_str());
    return 0;
}

// Two lines, the second without its newline.
uint32_t twoLinesHandler(char* out, uint32_t outSize, uint32_t* outLen, uint32_t, int, char**) {
    // The expected output of "acpolvancmn two" ends in a newline although this text does not, so
    // the printing side has to complete the last line.
    cmnColiAppend(out, outSize, outLen, "first line\nsecond line");
    return 0;
}

// Writes "abc" and reports far more than the buffer holds.
uint32_t overReportHandler(char* out, uint32_t, uint32_t* outLen, uint32_t, int, char**) {
    // Four bytes, because the NUL must go along: it is the one thing that ends the text once the
    // length below is useless. The expected output is "abc" and a newline.
    std::memcpy(out, "abc", 4);
    *outLen = 0xFFFFFFFF;
    return 0;
}

// Fills the whole buffer without a NUL and reports more than its size.
uint32_t fullBufferHandler(char* out, uint32_t outSize, uint32_t* outLen, uint32_t, int, char**) {
    // With no NUL in the buffer and a reported length beyond it, the buffer's size is the last
    // limit that can stop the printing. The newline at index 99 makes a first line of 99
    // characters.
    std::memset(out, 'f', outSize);
    out[99] = '\n';
    *outLen = outSize + 1000;
    return 0;
}

// Each row gives the user data, the usage text, the minimum number of words after the path, the
// handler and the path. The order counts, since the usage lists the rows from last added to first.
// The sixth row repeats the path of the second, so "need x" must still answer with 2, not 6.
const CmnColiRow rows[] = {
    {1, "acpolvancmn a b c d <word>...", 0, wordsHandler, {"acpolvancmn", "a", "b", "c", "d"}},
    {2, "acpolvancmn need <x>", 1, wordsHandler, {"acpolvancmn", "need"}},
    {3, "acpolvancmn two", 0, twoLinesHandler, {"acpolvancmn", "two"}},
    {4, "acpolvancmn over", 0, overReportHandler, {"acpolvancmn", "over"}},
    {5, "acpolvancmn full", 0, fullBufferHandler, {"acpolvancmn", "full"}},
    {6, "acpolvancmn need again", 0, wordsHandler, {"acpolvancmn", "need"}}, // ignored
};
// Kept apart from the array because it is added with the flag 1, which makes its handler run in
// the calling shell. The array's rows get 0 and run in the owner.
const CmnColiRow localRow = {7, "acpolvancmn here", 0, wordsHandler, {"acpolvancmn", "here"}};

using coli_test::LineResult;
using coli_test::ramlogHas;

class CmnColiTree : public ::testing::Test {
  protected:
    // The recorders are globals that outlive a test, so they are emptied first. The trace mask
    // opens all groups for the owner's name, because the syntax and node pool tests read its trace
    // lines from the log.
    void SetUp() override {
        calls.clear();
        ranIn.clear();
        te_service_install();
        procvar_server_install();
        te_service_set_mask("acp34OlvanProc", TE_SERVICE_ALL_GROUPS);
        ose::settle();
    }
    void TearDown() override { ose::shutdown(); }

    // Stores the owner's block in lm and its process in owner. The registration callback fills the
    // tree on the owner's side before commands are served.
    void startOwner(std::function<void()> registration) {
        owner = coli_test::startOwner(&lm, std::move(registration), Acp34OlvanCmn_dispatch);
    }
    // The local row goes in last and therefore heads the usage text. The command is registered
    // after its rows here, while the node pool test registers it before them; both orders have to
    // work.
    void startStandardOwner() {
        startOwner([] {
            for (const CmnColiRow& row : rows)
                addItem(&row, 0);
            addItem(&localRow, 1);
            registerCommand("acpolvancmn", "Syntax: acpolvancmn <SubMethod> <arg>...",
                            "ACP34OLVAN CMN status and control");
        });
    }

    // Starts a shell for the words and returns without letting it finish, so a test can have
    // several commands under way. The shell fills *r later, hence r must stay alive until the
    // board has settled.
    static PROCESS startLine(const std::vector<std::string>& words, LineResult* r) {
        return coli_test::startLine(words, words.empty() ? "" : words[0], coliCmdHandler, r);
    }
    // Runs one line to its end. Settling comes before the return because the shell writes into the
    // local r while it runs.
    static LineResult runLine(const std::string& line) {
        LineResult r;
        startLine(coli_test::split(line), &r);
        ose::settle();
        return r;
    }

    PROCESS lm = 0;
    PROCESS owner = 0;
};

// The rows in reverse order of adding, with the local row first. "need again" is missing, since
// its path was already taken when it was added.
const std::string usageLines = "acpolvancmn here\n"
                               "acpolvancmn full\n"
                               "acpolvancmn over\n"
                               "acpolvancmn two\n"
                               "acpolvancmn need <x>\n"
                               "acpolvancmn a b c d <word>...\n";

TEST_F(CmnColiTree, WordsReachTheirHandlerOrTheUsageBelowTheDeepestMatch) {
    startStandardOwner();
    struct Case {
        const char* line;
        std::string output;
        std::vector<std::string> calls;
    };
    // An unknown word falls back to the last node that matched: "nosuch" stops at the command
    // itself and lists everything, "a b" stops at b and lists the one row below it. "need" matches
    // its full path but has 0 of 1 required words, so it prints its usage and no handler runs.
    const Case cases[] = {
        {"acpolvancmn", "Supported commands:\n" + usageLines, {}},
        {"acpolvancmn nosuch", "Supported commands:\n" + usageLines, {}},
        {"acpolvancmn a b c d", "1:\n", {"1:"}},
        {"acpolvancmn a b c d e f", "1: e f\n", {"1: e f"}}, // a sixth word is an argument
        {"acpolvancmn a b", "Supported commands:\nacpolvancmn a b c d <word>...\n", {}},
        {"acpolvancmn need", "Supported commands:\nacpolvancmn need <x>\n", {}},
        {"acpolvancmn need x", "2: x\n", {"2: x"}}, // the first row for the path stays
        {"acpolvancmn two", "first line\nsecond line\n", {}},
    };
    for (const Case& c : cases) {
        calls.clear();
        LineResult r = runLine(c.line);
        // The result is 0 for the usage cases too: an unknown or incomplete command is not a
        // failure of the shell entry.
        EXPECT_EQ(r.result, 0) << c.line;
        EXPECT_EQ(r.output, c.output) << c.line;
        EXPECT_EQ(calls, c.calls) << c.line;
    }
    EXPECT_EQ(ose::heap_blocks_in_use(), 0u); // buffers, word copies and arrays were freed
}

// Tells the two kinds of row apart by the process that ran the handler. Both lines share r, whose
// output accumulates, so one comparison covers both texts and their order.
TEST_F(CmnColiTree, OwnerRowsRunInTheOwnerAndLocalRowsInTheShell) {
    startStandardOwner();
    LineResult r;
    PROCESS shell = startLine({"acpolvancmn", "here", "w"}, &r);
    ose::settle();
    startLine({"acpolvancmn", "need", "w"}, &r);
    ose::settle();
    EXPECT_EQ(r.output, "7: w\n2: w\n");
    EXPECT_EQ(ranIn, (std::vector<PROCESS>{shell, owner}));
}

// The user sees just the usage for a missing argument, so the trace, in group 4, is what marks it
// as a syntax error. The whole log is searched because other trace lines may surround it.
TEST_F(CmnColiTree, TooFewWordsAreTracedAsIncorrectSyntax) {
    startStandardOwner();
    runLine("acpolvancmn need");
    bool traced = false;
    for (const std::string& l : te_service_log())
        traced |= l.find(" 4 Incorrect Syntax") != std::string::npos;
    EXPECT_TRUE(traced);
}

// The limit counts the command word and the path as well. 128 words are five of path and 123
// arguments and still run; the 129th is refused with result 20. The number of recorded calls stays
// at 1, which shows that the refused line reached no handler.
TEST_F(CmnColiTree, MoreThan128WordsAreRefusedInTheShell) {
    startStandardOwner();
    std::vector<std::string> words = {"acpolvancmn", "a", "b", "c", "d"};
    while (words.size() < 128)
        words.push_back("w");
    LineResult ok;
    startLine(words, &ok);
    ose::settle();
    EXPECT_EQ(ok.result, 0);
    ASSERT_EQ(calls.size(), 1u);
    words.push_back("w");
    LineResult refused;
    startLine(words, &refused);
    ose::settle();
    EXPECT_EQ(refused.output, "To many arguments, argc=129\n");
    EXPECT_EQ(refused.result, 20);
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(CmnColiTree, The65thNodeIsRefused) {
    // A deque leaves its elements in place when it grows at the end, so pointers from c_str() stay
    // valid. A vector would move the strings, and short ones keep their characters inside the
    // object. Static storage keeps the names alive after the registration callback returns.
    static std::deque<std::string> names; // node names are not copied
    startOwner([] {
        registerCommand("big", "big ...", "many commands"); // node 1
        for (int i = 0; i < 62; ++i) {                      // nodes 2 to 63
            names.push_back(std::string("c").append(std::to_string(i)));
            CmnColiRow row = {static_cast<uint32_t>(i), "big c", 0, wordsHandler, {}};
            row.path[0] = "big";
            row.path[1] = names.back().c_str();
            addItem(&row, 0);
        }
        // Node 64 is created, the 65th is refused: "big x" stays without a command.
        const CmnColiRow row = {500, "big x y z", 0, wordsHandler, {"big", "x", "y", "z"}};
        // x takes the last free node and y is the one refused. One error line is expected, not a
        // second for z, so adding the row ends at the first node it cannot get.
        addItem(&row, 0);
    });
    std::vector<std::string> errors;
    for (const std::string& l : te_service_log())
        if (l.rfind("trace acp34OlvanProc 1 ", 0) == 0) errors.push_back(l);
    EXPECT_EQ(errors, std::vector<std::string>{
                          "trace acp34OlvanProc 1 createItem: max command items reached"});
    // The line matches down to x, which has no command at or below it, so the heading stands
    // alone. The next check shows that c61, in node 63, still works after the refusal.
    EXPECT_EQ(runLine("big x y z").output, "Supported commands:\n");
    EXPECT_EQ(runLine("big c61 q").output, "61: q\n");
}

TEST_F(CmnColiTree, TwoShellsRunningOwnerCommandsEachGetTheirOwnText) {
    startStandardOwner();
    // With the owner stopped, the second request arrives before the first is answered. Text kept
    // in one shared buffer would then reach the wrong shell or be overwritten.
    ose_stop(owner, __FILE__, __LINE__); // both requests wait in the owner's queue
    LineResult a, b;
    startLine({"acpolvancmn", "need", "one"}, &a);
    startLine({"acpolvancmn", "a", "b", "c", "d", "two", "three"}, &b);
    ose::settle();
    EXPECT_EQ(a.output, "");
    ose_start(owner, __FILE__, __LINE__);
    ose::settle();
    EXPECT_EQ(a.output, "2: one\n");
    EXPECT_EQ(b.output, "1: two three\n");
    // The owner serves the waiting requests in the order they were sent.
    EXPECT_EQ(calls, (std::vector<std::string>{"2: one", "1: two three"}));
}

TEST_F(CmnColiTree, PrintingNeverReadsPastTheBufferWhateverTheHandlerReports) {
    startStandardOwner();
    EXPECT_EQ(runLine("acpolvancmn over").output, "abc\n");
    // The second line has 122880 - 100 = 122780 characters, and its newline is added by the
    // printing. A longer last line would mean that bytes behind the buffer were read.
    const std::string full = runLine("acpolvancmn full").output;
    // 99 characters, the newline, then the rest of the 122880 bytes as a last line.
    EXPECT_EQ(full, std::string(99, 'f') + "\n" + std::string(CMN_COLI_OUT_SIZE - 100, 'f') + "\n");
}

// The first two cases send a complete indication, so the sender alone decides: belonging to the
// owner's block is not enough. The third comes from that block as well but is too short to hold
// its fields, and is reported by its size.
TEST_F(CmnColiTree, IndicationsThatNoShellOfTheTreeSentAreRefused) {
    startStandardOwner();
    struct Case {
        const char* name;
        PROCESS block;
        size_t size;
    };
    const Case cases[] = {
        {"a process of another block", 0, sizeof(CmnColiCmdInd)},
        {"a process of the own block", lm, sizeof(CmnColiCmdInd)},
        {"an indication too short for its pointers", lm, 12},
    };
    for (const Case& c : cases) {
        calls.clear();
        // Starts as true so that a sender that did not run fails the test instead of passing as
        // unanswered.
        bool answered = true;
        PROCESS from = ose::spawn("intruder", 20, c.block, [&] {
            static char out[CMN_COLI_OUT_SIZE];
            std::string words[] = {"acpolvancmn", "need", "x"};
            char* argv[] = {words[0].data(), words[1].data(), words[2].data(), nullptr};
            SIGNAL* s = ose_alloc(static_cast<OSBUFSIZE>(c.size), ACP34OLVAN_CMN_COLI_CMD_IND,
                                  __FILE__, __LINE__);
            // The short signal gets no fields, since writing them would run past its 12 bytes.
            if (c.size >= sizeof(CmnColiCmdInd)) {
                auto* ind = reinterpret_cast<CmnColiCmdInd*>(s);
                ind->out = out;
                ind->outSize = CMN_COLI_OUT_SIZE;
                ind->argc = 3;
                ind->argv = argv;
            }
            ose_send(&s, owner, __FILE__, __LINE__);
            static const SIGSELECT rsp[] = {1, ACP34OLVAN_CMN_COLI_CMD_RSP};
            // A timeout of 0 polls: NULL comes back when no response is queued. The selection
            // array starts with its count, here one signal number.
            SIGNAL* reply = ose_receive_w_tmo(0, rsp, __FILE__, __LINE__);
            answered = reply != nullptr;
            if (reply) ose_free_buf(&reply, __FILE__, __LINE__);
        });
        ose::settle();
        EXPECT_FALSE(answered) << c.name;
        EXPECT_TRUE(calls.empty()) << c.name;
        char text[96];
        if (c.size < sizeof(CmnColiCmdInd))
            std::snprintf(text, sizeof text, "ACP34OLVAN_CMN_COLI_CMD_IND of %zu bytes from 0x%x",
                          c.size, from);
        else
            std::snprintf(text, sizeof text, "ACP34OLVAN_CMN_COLI_CMD_IND from 0x%x refused", from);
        EXPECT_TRUE(ramlogHas(std::string("serveCommandInd(): ") + text)) << c.name;
    }
    // After the refusals the owner must still serve a real shell.
    EXPECT_EQ(runLine("acpolvancmn need y").output, "2: y\n");
}

TEST_F(CmnColiTree, TheDispatcherTakesItsTwoSignalsOnly) {
    struct Case {
        const char* name;
        SIGSELECT signo;
        uint32_t taken;
    };
    const Case cases[] = {
        {"log timeout", ACP34OLVAN_CMN_LOG_TMO_IND, 1},
        {"command indication", ACP34OLVAN_CMN_COLI_CMD_IND, 1},
        {"another signal", 0x4242, 0},
    };
    for (const Case& c : cases) {
        // 99 is neither possible answer, so a dispatcher call that did not happen shows up.
        uint32_t taken = 99;
        ose::spawn("tester", 18, 0, [&] {
            SIGNAL* s = ose_alloc(sizeof(CmnColiCmdInd), c.signo, __FILE__, __LINE__);
            // Taken means recognised, not carried out: the command indication counts as 1 although
            // its sender is no shell of the tree. The signal stays with the caller in either case.
            taken = Acp34OlvanCmn_dispatch(&s);
            EXPECT_NE(s, nullptr) << c.name; // the main loop releases it
            ose_free_buf(&s, __FILE__, __LINE__);
        });
        ose::settle();
        EXPECT_EQ(taken, c.taken) << c.name;
    }
    uint32_t nothing = 99;
    ose::spawn("tester", 18, 0, [&] {
        // Covers both an empty signal pointer and no pointer at all. With answers of 0 or 1, the
        // sum is 0 only if both calls return 0.
        SIGNAL* none = nullptr;
        nothing = Acp34OlvanCmn_dispatch(&none) + Acp34OlvanCmn_dispatch(nullptr);
    });
    ose::settle();
    EXPECT_EQ(nothing, 0u);
}

} // namespace
