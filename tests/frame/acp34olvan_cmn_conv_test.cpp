// MAC text conversion: the texts a MAC address may be typed as, the ones refused (with the output
// left as it was, also for groups far too long for a word), and the entry and return traces.
#include "frame/acp34olvan_cmn_conv.h"
#include "frame/te_handlers.h"
#include "platform/node/procvar_server.h"
#include "platform/node/te_service.h"
#include "platform/ose/ose_sim.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Mac = std::array<uint8_t, ACP34OLVAN_MAC48_SIZE>;

// A pattern that no accepted row expects as its whole address, so a refused text that changed even
// one byte is noticed.
constexpr Mac UNTOUCHED = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};

struct Case {
    const char* name;
    const char* text;
    Acp34drRet result;
    Mac mac; // the output afterwards
};

// Both the conversion test and the scan comparison walk this table, so a new row is checked twice.
// A refused row expects UNTOUCHED, also when its first groups are good: "00:11:22:33:44:100" has
// five valid bytes, and none of them may reach the output.
const Case cases[] = {
    {"one digit each", "0:1:2:3:4:5", ACP34DR_RET_OK, {0, 1, 2, 3, 4, 5}},
    {"two digits, lower case",
     "00:11:22:aa:bb:cc",
     ACP34DR_RET_OK,
     {0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC}},
    {"upper and mixed case",
     "AA:Bb:cC:DD:eE:Ff",
     ACP34DR_RET_OK,
     {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}},
    {"0x prefixes",
     "0x00:0X11:0x2:0xff:0x44:0x55",
     ACP34DR_RET_OK,
     {0x00, 0x11, 0x02, 0xFF, 0x44, 0x55}},
    {"leading zeros", "000000ff:0001:2:3:4:5", ACP34DR_RET_OK, {0xFF, 1, 2, 3, 4, 5}},
    {"a seventh group is ignored",
     "00:11:22:33:44:55:66",
     ACP34DR_RET_OK,
     {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}},
    {"text after the sixth group is ignored", "1:2:3:4:5:6zz", ACP34DR_RET_OK, {1, 2, 3, 4, 5, 6}},
    {"a sixth group above a byte is refused even with text after it", "1:2:3:4:5:100zz",
     ACP34DR_RET_PARAM_ERR, UNTOUCHED},
    {"white space before a group", " 1:\t2:3:4:5:6", ACP34DR_RET_OK, {1, 2, 3, 4, 5, 6}},
    {"a plus sign", "+1:2:3:4:5:6", ACP34DR_RET_OK, {1, 2, 3, 4, 5, 6}},
    {"minus zero", "-0:2:3:4:5:6", ACP34DR_RET_OK, {0, 2, 3, 4, 5, 6}},
    {"0x without digits reads 0", "0x:1:2:3:4:0x", ACP34DR_RET_OK, {0, 1, 2, 3, 4, 0}},
    {"five groups", "00:11:22:33:44", ACP34DR_RET_PARAM_ERR, UNTOUCHED},
    {"a group above 0xFF", "00:11:22:33:44:100", ACP34DR_RET_PARAM_ERR, UNTOUCHED},
    {"the first group above 0xFF", "1ff:11:22:33:44:55", ACP34DR_RET_PARAM_ERR, UNTOUCHED},
    {"a group past 32 bits", "00:11:22:33:44:100000000", ACP34DR_RET_PARAM_ERR, UNTOUCHED},
    {"a group past 64 bits", "00:ffffffffffffffffffffffffffffffff:22:33:44:55",
     ACP34DR_RET_PARAM_ERR, UNTOUCHED},
    {"a group of 0x100000000 that wraps to 0 in 32 bits", "0x100000000:1:2:3:4:5",
     ACP34DR_RET_PARAM_ERR, UNTOUCHED},
    {"a negative group", "-1:2:3:4:5:6", ACP34DR_RET_PARAM_ERR, UNTOUCHED},
    {"white space before a colon", "1 :2:3:4:5:6", ACP34DR_RET_PARAM_ERR, UNTOUCHED},
    {"an empty group", "1::3:4:5:6", ACP34DR_RET_PARAM_ERR, UNTOUCHED},
    {"an empty last group", "1:2:3:4:5:", ACP34DR_RET_PARAM_ERR, UNTOUCHED},
    {"a sign alone", "1:2:3:4:5:-", ACP34DR_RET_PARAM_ERR, UNTOUCHED},
    {"another separator", "00-11-22-33-44-55", ACP34DR_RET_PARAM_ERR, UNTOUCHED},
    {"no hex digit", "gg:11:22:33:44:55", ACP34DR_RET_PARAM_ERR, UNTOUCHED},
    {"two prefixes", "0x0x1:2:3:4:5:6", ACP34DR_RET_PARAM_ERR, UNTOUCHED},
    {"empty text", "", ACP34DR_RET_PARAM_ERR, UNTOUCHED},
    {"NULL text", nullptr, ACP34DR_RET_PARAM_ERR, UNTOUCHED},
};

TEST(Acp34OlvanCmnConv, MacTextTable) {
    for (const Case& c : cases) {
        // Filled again for each row; otherwise the bytes of an accepted row would still be there
        // when a refused one is compared.
        Mac mac = UNTOUCHED;
        EXPECT_EQ(Acp34OlvanCmnConv_mac48Str2Bin(c.text, mac), c.result) << c.name;
        EXPECT_EQ(mac, c.mac) << c.name;
    }
}

// A text whose every run of hexadecimal digits fits 32 bits, so that "%x" reads it defined.
bool everyGroupFitsAWord(const char* text) {
    // Counts consecutive hexadecimal digits; any other character starts the count again. Eight
    // digits make 32 bits, so "000000ff" passes, while "0x100000000" restarts at the x, reaches
    // nine and fails. Leading zeros count too, which can only leave out more texts than needed.
    size_t run = 0;
    for (; *text != '\0'; ++text) {
        // The cast matters where char is signed: isxdigit is undefined for negative values other
        // than EOF.
        run = std::isxdigit(static_cast<unsigned char>(*text)) ? run + 1 : 0;
        if (run > 8) return false;
    }
    return true;
}

// The results are those of reading the six groups with "%x:%x:%x:%x:%x:%x" wherever that read is
// defined (every group fits 32 bits), and a group above a byte is refused.
TEST(Acp34OlvanCmnConv, ResultsAreThoseOfTheHexScan) {
    for (const Case& c : cases) {
        // The NULL row has to be dropped first, since both the helper and sscanf would read
        // through the pointer.
        if (c.text == nullptr || !everyGroupFitsAWord(c.text)) continue;
        unsigned v[6] = {};
        // The return value counts the groups that were read, so a missing or empty last group
        // gives 5, and empty text gives EOF. Text after the sixth group does not change it, which
        // is why "1:2:3:4:5:6zz" is accepted.
        int n = std::sscanf(c.text, "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
        bool accepted = n == 6;
        // This also catches signs: %x accepts "-1" and yields 0xFFFFFFFF, which is above a byte,
        // while "-0" yields 0 and passes.
        for (unsigned value : v)
            accepted = accepted && value <= 0xFF;
        // The scan is compared with the table's expected result, not with a new conversion.
        // MacTextTable ties the converter to the same table, so together they tie it to the scan.
        EXPECT_EQ(c.result == ACP34DR_RET_OK, accepted) << c.name;
    }
}

TEST(Acp34OlvanCmnConv, EntryAndReturnTracesFollowTheModuleObject) {
    struct TraceCase {
        const char* name;
        uint32_t moduleMask;
        uint32_t procMask;
        const char* text;
        std::vector<std::string> lines;
    };
    const std::vector<std::string> both = {
        "trace tester ACP34OLVAN_CMN_OBJ 6 ENTER \"Acp34OlvanCmnConv_mac48Str2Bin\"",
        "trace tester ACP34OLVAN_CMN_OBJ 6 RETURN",
    };
    // A line needs two bits at once: bit 6 in the module object's mask and bit 21 in the process's
    // mask. The last row sets bit 6 in the process mask instead, which must not stand in for the
    // module's. The refused text shows that an early failure still traces its return.
    const TraceCase traceCases[] = {
        {"accepted, both bits", 1u << 6, 1u << 21, "0:1:2:3:4:5", both},
        {"refused, both bits", 1u << 6, 1u << 21, "0:1:2:3:4", both},
        {"module bit without process bit 21", 1u << 6, 0, "0:1:2:3:4:5", {}},
        {"process bits only", 0, (1u << 6) | (1u << 21), "0:1:2:3:4:5", {}},
    };
    te_service_install();
    procvar_server_install();
    // The lambda refers to the local tables, so the board must settle before this test returns.
    // Object and process are registered first, because the masks are set by their names.
    ose::spawn("tester", 20, 0, [&] {
        Te_registerObject("ACP34OLVAN_CMN_OBJ", &acp34olvanCmnObj);
        Te_registerProcess();
        for (const TraceCase& c : traceCases) {
            te_service_set_mask("ACP34OLVAN_CMN_OBJ", c.moduleMask);
            te_service_set_mask("tester", c.procMask);
            // Drops the lines of the case before, so the comparison below sees one conversion.
            te_service_clear_log();
            Mac mac = UNTOUCHED;
            // The result is left aside here; MacTextTable checks it for the same kinds of text.
            Acp34OlvanCmnConv_mac48Str2Bin(c.text, mac);
            EXPECT_EQ(te_service_log(), c.lines) << c.name;
        }
    });
    ose::settle();
    ose::shutdown();
}

} // namespace
