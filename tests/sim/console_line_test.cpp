// Completion at the terminal: a line's first word, the verb after "sim" and the sub-verb after
// "sim VERB" complete from what the console knows; other words complete to nothing.
#include "sim/console_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(ConsoleLine, CompletionOffersTheWordsThatFitWhereTheCursorIs) {
    const ConsoleWords words{
        {"sim", "acpolvanproc", "acpix", "acpapi", "exit", "quit"},
        {"help", "ps", "param", "npu"},
        {{"npu", {"fail", "failreg", "tree", "treekey"}}, {"ps", {}}},
    };
    struct Case {
        const char* before;
        const char* partial;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"", "", {"sim", "acpolvanproc", "acpix", "acpapi", "exit", "quit"}},
        {"", "acp", {"acpolvanproc", "acpix", "acpapi"}},
        {"  ", "q", {"quit"}},
        {"sim ", "p", {"ps", "param"}},
        {"sim ", "x", {}},
        {"sim npu ", "tre", {"tree", "treekey"}},
        {"sim  npu\t", "fail", {"fail", "failreg"}},
        {"sim ps ", "", {}},
        {"sim nosuch ", "", {}},
        {"sim npu tree ", "", {}},
        {"acpix ", "", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(consoleCompletions(words, c.before, c.partial), c.expected)
            << "\"" << c.before << "\" + \"" << c.partial << "\"";
}
