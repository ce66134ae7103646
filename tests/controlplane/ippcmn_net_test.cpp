// IP and MAC address conversions: text forms, the parsers without validation, the validating
// IPv4 parser and the comparison, with the traces they write in group 11 of a process "tester".
#include "controlplane/ippcmn_net.h"
#include "frame/te_handlers.h"
#include "platform/node/procvar_server.h"
#include "platform/node/te_service.h"
#include "platform/ose/ose_sim.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace {

using Octets = std::array<uint8_t, 4>;
using Groups = std::array<uint16_t, 8>;
using Mac = std::array<uint8_t, 6>;

// Starts from a value-initialised record, so the bytes after the four octets are zero. The 16-byte
// comparison in FromStrChoosesTheParserByTheText relies on that.
IpAddr v4(Octets o) {
    IpAddr ip{};
    ip.version = IPADDR_VERSION_V4;
    std::copy(o.begin(), o.end(), ip.address.ipv4);
    return ip;
}

// Groups are plain 16-bit values with the first text group at index 0, and a short list such as
// v6({1}) leaves the remaining groups 0.
IpAddr v6(Groups g) {
    IpAddr ip{};
    ip.version = IPADDR_VERSION_V6;
    std::copy(g.begin(), g.end(), ip.address.ipv6);
    return ip;
}

Octets octetsOf(const IpAddr& ip) {
    return {ip.address.ipv4[0], ip.address.ipv4[1], ip.address.ipv4[2], ip.address.ipv4[3]};
}

Groups groupsOf(const IpAddr& ip) {
    Groups g;
    std::copy(std::begin(ip.address.ipv6), std::end(ip.address.ipv6), g.begin());
    return g;
}

// Gives each test its own trace and process-variable services and shuts the simulator down
// afterwards. Conversions whose traces matter go through traced(), while the other tests call the
// functions directly.
class IppcmnNet : public ::testing::Test {
  protected:
    void SetUp() override {
        te_service_install();
        procvar_server_install();
        // The mask is keyed by process name and set before traced() spawns a "tester". A test that
        // wants other groups sets the mask again before it calls traced().
        te_service_set_mask("tester", TE_SERVICE_ALL_GROUPS);
    }
    void TearDown() override { ose::shutdown(); }

    // Runs body in the registered process "tester" and gives the traces it wrote.
    static std::vector<std::string> traced(std::function<void()> body) {
        // The log is cleared after registration and just before body, so the result holds neither
        // start-up lines nor traces of an earlier case in the same test.
        ose::spawn("tester", 20, 0, [body] {
            Te_init();
            Te_registerProcess();
            te_service_clear_log();
            body();
        });
        // body runs in the spawned process while the simulator settles, not at the spawn call.
        // Callers pass lambdas that write to their locals by reference, which works because this
        // wait ends before traced() returns.
        ose::settle();
        std::vector<std::string> out;
        // The prefix "trace tester 11 " is 16 characters long, hence substr(16), which leaves only
        // the message text. If the process name or the group changes, the prefix and the count
        // must change together.
        for (const std::string& line : te_service_log())
            if (line.rfind("trace tester 11 ", 0) == 0) out.push_back(line.substr(16));
        return out;
    }
};

TEST_F(IppcmnNet, TextFormsOfAddresses) {
    struct Case {
        const char* name;
        IpAddr ip;
        uint32_t size;
        const char* text;
    };
    IpAddr none{};
    none.version = IPADDR_VERSION_NONE;
    const Case cases[] = {
        {"ipv4", v4({10, 0, 0, 1}), IPADDR_V4_TEXT_SIZE, "10.0.0.1"},
        {"widest ipv4", v4({255, 255, 255, 255}), IPADDR_V4_TEXT_SIZE, "255.255.255.255"},
        {"ipv6", v6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}), IPADDR_V6_TEXT_SIZE,
         "2001:0db8:0000:0000:0000:0000:0000:0001"},
        {"no address", none, IPADDR_V6_TEXT_SIZE, ""},
        {"cut to the buffer", v4({10, 0, 0, 1}), 5, "10.0"},
    };
    for (const Case& c : cases) {
        char buffer[64];
        // The filler makes an overrun visible: buffer[c.size] is the first byte the function may
        // not touch. Each size in the table must therefore stay below 64.
        std::memset(buffer, 'z', sizeof buffer);
        EXPECT_EQ(IpAddr_toStr(&c.ip, buffer, c.size), buffer) << c.name;
        EXPECT_STREQ(buffer, c.text) << c.name;
        EXPECT_EQ(buffer[c.size], 'z') << c.name; // nothing written past the size
    }

    const uint8_t mac[6] = {0x00, 0x11, 0x22, 0xaa, 0xbb, 0xcc};
    char buffer[MACADDR_TEXT_SIZE];
    EXPECT_STREQ(MacAddr_toStr(mac, buffer, sizeof buffer), "00:11:22:aa:bb:cc");
    // The most significant byte is the first octet: 0xc0a8010a splits into c0, a8, 01, 0a, which
    // is 192.168.1.10.
    EXPECT_STREQ(IpV4_toStr(0xc0a8010a, buffer, sizeof buffer), "192.168.1.10");
}

TEST_F(IppcmnNet, AZeroSizeBufferIsNotWritten) {
    const IpAddr ip = v4({10, 0, 0, 1});
    const uint8_t mac[6] = {1, 2, 3, 4, 5, 6};
    struct Case {
        const char* name;
        std::function<char*(char*)> call;
    };
    const Case cases[] = {
        {"IpAddr_toStr", [&](char* b) { return IpAddr_toStr(&ip, b, 0); }},
        {"MacAddr_toStr", [&](char* b) { return MacAddr_toStr(mac, b, 0); }},
        {"IpV4_toStr", [&](char* b) { return IpV4_toStr(0x01020304, b, 0); }},
    };
    for (const Case& c : cases) {
        // The function gets a pointer to the middle byte, so a stray terminator would replace 'b'
        // and a write on either side would hit 'a' or 'c'. The pointer must still come back
        // unchanged.
        char guard[3] = {'a', 'b', 'c'};
        EXPECT_EQ(c.call(guard + 1), guard + 1) << c.name;
        EXPECT_EQ(std::string(guard, 3), "abc") << c.name;
    }
}

TEST_F(IppcmnNet, Ipv4TextsParseWithoutValidation) {
    struct Case {
        const char* name;
        const char* text;
        Octets octets;
    };
    // Octets fill from the left and are cut to 8 bits: 300 is 0x12C, so 0x2C or 44 remains.
    // 99999999999 is 0x174876E7FF, whose low byte is 0xFF. In the 20-character case the leading
    // blanks push the 6 past the limit, so only the 5 is read.
    const Case cases[] = {
        {"four octets", "192.168.1.10", {192, 168, 1, 10}},
        {"an octet above 255 keeps its low 8 bits", "192.168.1.300", {192, 168, 1, 44}},
        {"missing octets are 0", "10.1", {10, 1, 0, 0}},
        {"a fifth part is not read", "1.2.3.4.5", {1, 2, 3, 4}},
        {"reading stops at the first non-number", "1.x.3.4", {1, 0, 0, 0}},
        {"trailing characters after a number", "7abc", {7, 0, 0, 0}},
        {"no number at all", "a.b", {0, 0, 0, 0}},
        {"minus one is 255", "-1.2.3.4", {255, 2, 3, 4}},
        {"a number beyond 32 bits keeps its low bits", "99999999999.1", {0xFF, 1, 0, 0}},
        {"only the first 20 characters", "                   5.6", {5, 0, 0, 0}},
        {"empty", "", {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        IpAddr ip;
        // With 0xAA everywhere beforehand, a 0 in a missing octet proves that the parser wrote it.
        // The pad check below uses the same filler to show that this field is left alone.
        std::memset(&ip, 0xAA, sizeof ip);
        EXPECT_EQ(IpAddr_v4FromStr(c.text, &ip), &ip) << c.name;
        EXPECT_EQ(ip.version, IPADDR_VERSION_V4) << c.name;
        EXPECT_EQ(octetsOf(ip), c.octets) << c.name;
        EXPECT_EQ(ip.pad, 0xAA) << c.name;
    }
}

TEST_F(IppcmnNet, Ipv6TextsParseOnlyInTheFullForm) {
    struct Case {
        const char* name;
        const char* text;
        Groups groups;
    };
    // An empty group is skipped rather than expanded to zeros, so in "2001:db8::1" the 1 lands in
    // the third group, not the eighth. Callers need the full eight-group form to get the address
    // they mean.
    const Case cases[] = {
        {"eight groups", "2001:db8:0:0:0:0:0:1", {0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}},
        {"\"::\" yields fewer groups", "2001:db8::1", {0x2001, 0xdb8, 1, 0, 0, 0, 0, 0}},
        {"\"::\" in front", "::1", {1, 0, 0, 0, 0, 0, 0, 0}},
        {"a group keeps its low 16 bits", "1ffff:2", {0xffff, 2, 0, 0, 0, 0, 0, 0}},
        {"0x prefixes", "0x10:0X20", {0x10, 0x20, 0, 0, 0, 0, 0, 0}},
        {"reading stops at the first non-number", "1:g:3", {1, 0, 0, 0, 0, 0, 0, 0}},
        {"a ninth group is not read", "1:2:3:4:5:6:7:8:9", {1, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const Case& c : cases) {
        IpAddr ip;
        std::memset(&ip, 0xAA, sizeof ip);
        IpAddr_v6FromStr(c.text, &ip);
        EXPECT_EQ(ip.version, IPADDR_VERSION_V6) << c.name;
        EXPECT_EQ(groupsOf(ip), c.groups) << c.name;
    }
}

TEST_F(IppcmnNet, FromStrChoosesTheParserByTheText) {
    struct Case {
        const char* name;
        const char* text;
        IpAddr expected;
    };
    IpAddr none{};
    none.version = IPADDR_VERSION_NONE;
    // A null pointer and an empty text both give the record without an address, not an error.
    const Case cases[] = {
        {"empty text", "", none},
        {"no text", nullptr, none},
        {"ipv4", "10.0.0.1", v4({10, 0, 0, 1})},
        {"ipv6", "::1", v6({1, 0, 0, 0, 0, 0, 0, 0})},
    };
    for (const Case& c : cases) {
        IpAddr ip;
        std::memset(&ip, 0xAA, sizeof ip);
        IpAddr_fromStr(c.text, &ip);
        EXPECT_EQ(ip.version, c.expected.version) << c.name;
        // All 16 bytes are compared, so for IPv4 the 12 bytes behind the octets must have been
        // cleared from 0xAA, and without an address the whole field must have been.
        EXPECT_EQ(0, std::memcmp(ip.address.bytes, c.expected.address.bytes, 16)) << c.name;
    }
}

TEST_F(IppcmnNet, MacTextsParseInGroupsOfTwoDigits) {
    struct Case {
        const char* name;
        const char* text;
        Mac mac;
    };
    // A byte ends after two digits or at a separator: "123:4" is read as 12, 3 and 4, and the
    // remaining three bytes become 0.
    const Case cases[] = {
        {"six groups", "00:11:22:aa:bb:cc", {0x00, 0x11, 0x22, 0xaa, 0xbb, 0xcc}},
        {"missing bytes are 0", "0:1:2", {0, 1, 2, 0, 0, 0}},
        {"no separators", "001122334455", {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}},
        {"a long group is read two digits at a time", "123:4", {0x12, 0x03, 0x04, 0, 0, 0}},
        {"no number", "zz:11", {0, 0, 0, 0, 0, 0}},
        {"upper case", "AB:CD:EF:01:02:03", {0xab, 0xcd, 0xef, 0x01, 0x02, 0x03}},
    };
    for (const Case& c : cases) {
        Mac mac;
        mac.fill(0xEE);
        EXPECT_EQ(MacAddr_fromStr(c.text, mac.data()), mac.data()) << c.name;
        EXPECT_EQ(mac, c.mac) << c.name;
    }
}

TEST_F(IppcmnNet, TheValidatingParserGivesTheAddressOrTracesWhyNot) {
    struct Case {
        const char* name;
        const char* text;
        uint32_t result;
        uint32_t address;
        std::vector<std::string> traces;
    };
    const Case cases[] = {
        {"leading zeros in later parts", "192.168.001.010", 1, 0xc0a8010a, {}},
        {"leading zeros skipped", "010.0.0.1", 1, 0x0a000001, {}},
        {"parts missing at the front", "1.2", 1, 0x00000102, {}},
        {"an empty part", "1..2.3", 1, 0x01000203, {}},
        {"a dot at the end", "1.2.3.", 1, 0x01020300, {}},
        {"a first character that separates", "x1.2.3.4", 1, 0x01020304, {}},
        {"only zeros", "000", 1, 0, {}},
        {"long only before the zeros are skipped", "0000000001.2.3.4", 1, 0x01020304, {}},
        {"out of range", "256.1.1.1", 0, 0xDEADBEEF, {"IpV4Address out of range: 256.1.1.1"}},
        {"not a digit", "1.2.3.x", 0, 0xDEADBEEF, {"Character x ipV4Str[6] not a digit"}},
        {"16 characters", "1234567890123456", 0, 0xDEADBEEF, {"IpV4Address exceeds length"}},
        {"five parts", "1.2.3.4.5", 0, 0xDEADBEEF, {"IpV4Address has more than four parts"}},
        {"empty", "", 0, 0xDEADBEEF, {"IpV4Address is empty"}},
        {"a huge part",
         "99999999999.1",
         0,
         0xDEADBEEF,
         {"IpV4Address out of range: 0.0.4294967295.1"}},
    };
    for (const Case& c : cases) {
        uint32_t result = 99;
        // A rejected text must leave the output untouched, so the failing cases expect this marker
        // back. The 99 in result likewise differs from both valid answers, 0 and 1.
        uint32_t address = 0xDEADBEEF;
        auto traces = traced([&] { result = IpV4_fromStr(c.text, &address); });
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(address, c.address) << c.name;
        EXPECT_EQ(traces, c.traces) << c.name;
    }
}

TEST_F(IppcmnNet, ComparisonSaysWhatDiffers) {
    IpAddr none{};
    none.version = IPADDR_VERSION_NONE;
    IpAddr otherNone = none;
    otherNone.address.bytes[3] = 7; // no address: the bytes do not count
    IpAddr v4WithTail = v4({10, 0, 0, 1});
    v4WithTail.address.bytes[8] = 1; // only the four octets count for IPv4
    struct Case {
        const char* name;
        IpAddr a;
        IpAddr b;
        uint32_t equal;
        std::vector<std::string> traces;
    };
    // Versions are compared first and a mismatch is traced by number, without the addresses. Equal
    // records trace nothing.
    const Case cases[] = {
        {"two records without an address", none, otherNone, 1, {}},
        {"ipv4 against ipv6", v4({10, 0, 0, 1}), v6({}), 0, {"ip.version 0 != 1"}},
        {"equal ipv4", v4({10, 0, 0, 1}), v4WithTail, 1, {}},
        {"different ipv4",
         v4({10, 0, 0, 1}),
         v4({10, 0, 0, 2}),
         0,
         {"ip.address.ipv4 10.0.0.1 != 10.0.0.2"}},
        {"different ipv6",
         v6({1}),
         v6({2}),
         0,
         {"ip.address.ipv6 0001:0000:0000:0000:0000:0000:0000:0000 != "
          "0002:0000:0000:0000:0000:0000:0000:0000"}},
    };
    for (const Case& c : cases) {
        uint32_t equal = 99;
        auto traces = traced([&] { equal = IpAddr_equal(&c.a, &c.b); });
        EXPECT_EQ(equal, c.equal) << c.name;
        EXPECT_EQ(traces, c.traces) << c.name;
    }
}

TEST_F(IppcmnNet, TracesAreWrittenOnlyWhenGroup11IsOn) {
    // Clears just the one bit and leaves the other groups on. The text below is out of range and
    // does write a trace under the full mask, so an empty result comes from the mask.
    te_service_set_mask("tester", TE_SERVICE_ALL_GROUPS & ~(1u << IPPCMN_NET_TRACE_GROUP));
    uint32_t address = 0;
    auto traces = traced([&] { IpV4_fromStr("256.1.1.1", &address); });
    EXPECT_TRUE(traces.empty());
}

} // namespace
