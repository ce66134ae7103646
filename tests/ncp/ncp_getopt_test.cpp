// The API's option parser and command-line runner: argv[0] skipped, no permuting, a stop at the
// first operand or "--", '?' for an unknown letter or a missing value, values in the same word
// or the next, and the runner's split at blanks.
#include "platform/ncp/ncp.h"
#include "platform/ncp/ncp_sim.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// The letters and values ncpGetopt gives for words, as "a b=VALUE ?=x", and the first operand.
std::string parse(std::vector<std::string> words, const char* options) {
    // words is the function's own copy, so the parser gets writable, null-terminated strings that
    // stay alive until the return.
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    std::string out;
    // The parser keeps its place in globals between calls; without the reset a case would start
    // where the last one stopped.
    ncpGetoptReset();
    for (int c; (c = ncpGetopt(static_cast<int>(words.size()), argv.data(), options)) != -1;) {
        if (!out.empty()) out += ' ';
        out += static_cast<char>(c);
        if (c == '?') out += std::string("=") + static_cast<char>(ncpOptopt);
        // Appended whenever ncpOptarg is set, so an expected "?=q r" also checks that it is null
        // after '?' and after a letter without a value.
        if (ncpOptarg != nullptr) out += std::string("=") + ncpOptarg;
    }
    // The blank before the bar is there even when no letter came out, hence the expected " |" and
    // " | -".
    out += " |";
    if (ncpOptind < static_cast<int>(words.size())) out += " " + words[ncpOptind];
    return out;
}

TEST(NcpGetopt, Semantics) {
    struct Case {
        std::vector<std::string> words;
        const char* options;
        const char* parsed;
    };
    // "-rsFAIL" gives r, then s with the rest of the word; "-d -r" gives r as d's value, not as an
    // option. "--" is consumed, while a lone "-" stays as the operand.
    const Case cases[] = {
        {{"ser"}, "holcrvzs:a:n:d:m:", " |"},
        {{"ser", "-r", "-v"}, "holcrvzs:a:n:d:m:", "r v |"},
        {{"ser", "-rv"}, "holcrvzs:a:n:d:m:", "r v |"},
        {{"ser", "-s", "FAIL", "-n5"}, "holcrvzs:a:n:d:m:", "s=FAIL n=5 |"},
        {{"ser", "-rsFAIL"}, "holcrvzs:a:n:d:m:", "r s=FAIL |"},
        {{"ser", "-q", "-r"}, "holcrvzs:a:n:d:m:", "?=q r |"},
        {{"ser", "-s"}, "holcrvzs:a:n:d:m:", "?=s |"},
        {{"ser", "-r", "word", "-v"}, "holcrvzs:a:n:d:m:", "r | word"},
        {{"ser", "-r", "--", "-v"}, "holcrvzs:a:n:d:m:", "r | -v"},
        {{"ser", "-", "-v"}, "holcrvzs:a:n:d:m:", " | -"},
        {{"ncastats", "-x"}, "trah", "?=x |"},
        {{"ncastats", "-:"}, "trah", "?=: |"},
        {{"ser", "-d", "-r"}, "holcrvzs:a:n:d:m:", "d=-r |"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse(c.words, c.options), c.parsed) << c.words.size() << " " << c.parsed;
}

TEST(NcpGetopt, ValuesPointIntoTheCallersWords) {
    std::string w0 = "ser", w1 = "-m", w2 = "ipsec,err";
    char* argv[] = {w0.data(), w1.data(), w2.data(), nullptr};
    ncpGetoptReset();
    ASSERT_EQ(ncpGetopt(3, argv, "m:"), 'm');
    EXPECT_EQ(ncpOptarg, argv[2]);
    // Index 5 is the comma; w2 keeps its size of 9, so the check below reads it through c_str().
    ncpOptarg[5] = '\0'; // the value is writable
    EXPECT_EQ(w2.c_str(), std::string("ipsec"));
    EXPECT_EQ(ncpGetopt(3, argv, "m:"), -1);
}

std::vector<std::string> seen;
int32_t record(int32_t argc, char** argv) {
    seen.assign(argv, argv + argc);
    // The result carries the word count: four words give 40, the name alone gives 10.
    return argc * 10;
}

TEST(NcpCmdLineRun, SplitsAtBlanksAndReturnsTheResult) {
    EXPECT_EQ(ncpCmdLineRun("ncpSeRead", "  -d  igr -r ", record), 40);
    EXPECT_EQ(seen, (std::vector<std::string>{"ncpSeRead", "-d", "igr", "-r"}));
    EXPECT_EQ(ncpCmdLineRun("ncpSeRead", "", record), 10);
    EXPECT_EQ(ncpCmdLineRun("ncpSeRead", nullptr, record), 10);
    EXPECT_EQ(ncpCmdLineRun("ncpSeRead", "-h", nullptr), -1);
    // Emptied so that the checks below show record was not called.
    seen.clear();
    EXPECT_EQ(ncpCmdLineRun("x", std::string(2000, 'a').c_str(), record), -1);
    std::string many;
    // 64 words besides the name are refused as a whole, not cut to fit.
    for (int i = 0; i < 64; ++i)
        many += "a ";
    EXPECT_EQ(ncpCmdLineRun("x", many.c_str(), record), -1);
    EXPECT_TRUE(seen.empty());
    // Armed for one call: the runner returns 775 itself and does not reach record.
    ASSERT_TRUE(ncp_sim::fail("ncpCmdLineRun", 775, 1));
    EXPECT_EQ(ncpCmdLineRun("x", "a", record), 775);
    EXPECT_TRUE(seen.empty());
}

} // namespace
