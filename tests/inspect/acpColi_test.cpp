// The "acpapi" frame: the listing, the search of the sub-command table, the results handed
// back unchanged, the shell registration and the guard that keeps two runs from overlapping.
#include "tests/inspect/inspect_fixture.h"

namespace {

using AcpapiFrame = InspectBoard;

TEST_F(AcpapiFrame, TheTableHasTheSixRowsInOrder) {
    const char* names[] = {"ser", "flow", "ncastats", "smon", "mtmqueues", "tree"};
    for (uint32_t i = 0; i < ACPAPI_SUBCMD_COUNT; ++i)
        EXPECT_STREQ(acpapiSubCmdTable[i].name, names[i]) << i;
    EXPECT_STREQ(acpapiSubCmdTable[5].args, "[-r | -s] <id> <ptn> [<file>]");
}

TEST_F(AcpapiFrame, ResultsOfTheSubCommands) {
    struct Case {
        const char* line;
        int result;
        const char* shows; // a text the output holds ("" for no output at all)
    };
    const Case cases[] = {
        {"acpapi", 20,
         "ACP34DR ACP34API status and control\n\nSupported commands:\nacpapi ser -h\n"},
        {"acpapi FLOW", 20, ""},
        {"acpapi bogus", 20, ""},
        {"acpapi flow", 0, "Usage: flow <name> -i <id> [-r <range>] [-e <esid>]\n\r"},
        {"acpapi tree -r 1 2", -1, "error, invalid tree\n\r"},
        {"acpapi ser -h", -1, "Command to print SE Debug and Error counters"},
        {"acpapi ser", 0, "\n\r\n"},
        {"acpapi ncastats", 0, "RxTaskDispatched = 0\n"},
        {"acpapi ncastats -x", -1, "Usage: ncastats  [-t] [-r] [-a]\n\r"},
        {"acpapi smon", 0, "Usage: smon enable | read | reset | disable\n\r"},
        {"acpapi smon foo", 0, "Usage: smon enable"},
        {"acpapi smon reset", 1, ""},
        {"acpapi mtmqueues", 0, "Usage: mtmqueues all | <name>\n\r"},
        {"acpapi mtmqueues all", 1, "Queue group"},
        {"acpapi mtmqueues ALL", 0, "Usage: mtmqueues all | <name>\n\r"},
    };
    for (const Case& c : cases) {
        CommandRun r = run(c.line);
        EXPECT_EQ(r.result, c.result) << c.line;
        if (c.shows[0] == '\0')
            EXPECT_EQ(r.output, "") << c.line;
        else
            EXPECT_NE(r.output.find(c.shows), std::string::npos) << c.line << "\n" << r.output;
        EXPECT_EQ(ncp_sim::open_handles(), 0u) << c.line;
    }
}

TEST_F(AcpapiFrame, TheListingIsTheSixRows) {
    EXPECT_EQ(run("acpapi").output, "ACP34DR ACP34API status and control\n\n"
                                    "Supported commands:\n"
                                    "acpapi ser -h\n"
                                    "acpapi flow -h\n"
                                    "acpapi ncastats -h\n"
                                    "acpapi smon -h\n"
                                    "acpapi mtmqueues -h\n"
                                    "acpapi tree [-r | -s] <id> <ptn> [<file>]\n");
}

TEST_F(AcpapiFrame, InitRegistersTheShellCommand) {
    Acp34drAcp34api_coliInit();
    const ose::ShellCommand* c = ose::find_command("acpapi");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->usage, "Syntax: acpapi <SubMethod> <arg>...");
    EXPECT_EQ(c->description, "ACP34DR ACP34API status and control");
    EXPECT_EQ(c->handler, &ColiCmd);
}

TEST_F(AcpapiFrame, ASecondRunWhileOneIsInProgressIsRefused) {
    // The first run is still in progress (it holds the guard) when the second one starts.
    CommandRun outer = run("acpapi ser", [](int, char**) -> int {
        AcpapiRunGuard first("ser");
        char word0[] = "acpapi", word1[] = "ncastats";
        char* argv[] = {word0, word1, nullptr};
        return first.held() ? ColiCmd(2, argv) : 99;
    });
    EXPECT_EQ(outer.result, -1);
    EXPECT_EQ(outer.output, "\n acpapi ncastats: another run is in progress\n");
    // Once the run has ended, the next one goes through.
    EXPECT_EQ(run("acpapi ncastats -t").result, 0);
    // The API shell's entry takes the same guard.
    CommandRun shell = run("ncpSeRead", [](int, char**) -> int {
        AcpapiRunGuard first("ser");
        return registerNcpSeReadCmd("-h");
    });
    EXPECT_EQ(shell.result, -1);
    EXPECT_EQ(shell.output, "\n acpapi ncpSeRead: another run is in progress\n");
    CommandRun help = run("ncpSeRead", [](int, char**) { return registerNcpSeReadCmd("-h"); });
    EXPECT_EQ(help.result, -1);
    EXPECT_EQ(help.output.find("\nCommand to print SE Debug and Error counters"), 0u);
}

TEST_F(AcpapiFrame, TheSubCommandWordReachesTheHandlerAsArgvZero) {
    // "ser -h" reaches ncpSeRead with argc 2: its help text, no counter read.
    CommandRun r = run("acpapi ser -h");
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.output.find("AsiCounterArrayIndex"), std::string::npos);
}

} // namespace
