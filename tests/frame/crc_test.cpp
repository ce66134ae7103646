// Tests of the CRC tables: known check values, the empty buffer, buffers longer than one pass of
// the 16-bit byte index, and refused input.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "frame/crc.h"
#include "frame/te_handlers.h"
#include "platform/node/te_service.h"
#include "platform/ose/ose_sim.h"

namespace {

const uint8_t* bytesOf(std::string_view text) {
    return reinterpret_cast<const uint8_t*>(text.data());
}

// Multiplying by 7 alone would repeat every 256 bytes; the i >> 9 term shifts the pattern at every
// 512, so the bytes repeat only after 131072, more than the longest buffer used here. Index 0
// holds 3 and index 65536 holds 131, so an index that wrapped to the start would read other bytes
// and change the CRC.
std::vector<uint8_t> patternBuffer(size_t size) {
    std::vector<uint8_t> buffer(size);
    for (size_t i = 0; i < size; ++i)
        buffer[i] = static_cast<uint8_t>(i * 7 + (i >> 9) + 3);
    return buffer;
}

bool ramlogHas(std::string_view text) {
    std::vector<std::string> lines = ose::ramlog();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(text) != std::string::npos;
    });
}

} // namespace

TEST(Crc, KnownValues) {
    struct Case {
        const char* name;
        std::string_view data;
        uint16_t init;
        uint16_t expected;
    };
    const Case crc16Cases[] = {
        {"abc", "abc", 0xFFFF, 0x514A},
        {"abc from 0", "abc", 0x0000, 0x9DD6},
        {"check string", "123456789", 0xFFFF, 0x29B1},
        {"empty keeps init", "", 0x1234, 0x1234},
    };
    // The CRC-8 is the result's low byte.
    const Case crc8Cases[] = {
        {"abc", "abc", 0x00, 0xE8},
        {"check string", "123456789", 0x00, 0x2A},
        {"empty keeps init", "", 0x5A, 0x5A},
    };
    Crc_init();
    for (const Case& c : crc16Cases)
        EXPECT_EQ(Crc_crc16(bytesOf(c.data), static_cast<uint32_t>(c.data.size()), c.init),
                  c.expected)
            << c.name;
    for (const Case& c : crc8Cases)
        EXPECT_EQ(Crc_crc8(bytesOf(c.data), static_cast<uint32_t>(c.data.size()), c.init) & 0xFF,
                  c.expected)
            << "crc8 " << c.name;
    // With no bytes the null pointer is accepted and all 16 bits of the start value come back,
    // also from the CRC-8.
    EXPECT_EQ(Crc_crc8(nullptr, 0, 0xBEEF), 0xBEEF);
    EXPECT_EQ(Crc_crc16(nullptr, 0, 0xBEEF), 0xBEEF);
}

// A buffer longer than 65535 bytes is worked in pieces: the call ends and gives the result of
// feeding the same bytes in two calls.
TEST(Crc, LongBuffersEndWithTheOnePassResult) {
    struct Case {
        const char* name;
        uint32_t length;
        uint32_t split;
    };
    const Case cases[] = {
        {"one full piece", 65535, 1000},
        {"one byte more", 65536, 65535},
        {"70000 bytes", 70000, 40000},
        {"two pieces and one byte", 131071, 7},
    };
    Crc_init();
    for (const Case& c : cases) {
        std::vector<uint8_t> buffer = patternBuffer(c.length);
        const uint8_t* data = buffer.data();
        // The CRC of the first part is the start value for the rest. In the last case the rest is
        // 131064 bytes, so both sides of the comparison need more than one piece, cut at different
        // offsets.
        uint32_t rest = c.length - c.split;
        uint16_t crc16 = Crc_crc16(data, c.split, 0xFFFF);
        EXPECT_EQ(Crc_crc16(data, c.length, 0xFFFF), Crc_crc16(data + c.split, rest, crc16))
            << c.name;
        uint16_t crc8 = Crc_crc8(data, c.split, 0);
        EXPECT_EQ(Crc_crc8(data, c.length, 0), Crc_crc8(data + c.split, rest, crc8)) << c.name;
    }
}

TEST(Crc, BadInputIsRefusedWithAnError) {
    te_service_install();
    ose::spawn("tester", 20, 0, [] {
        Te_init();
        // The initializer sets element 0 to 0xAAAA and the others to zero, so element 0 is the
        // marker that shows a refused width left the table alone.
        uint16_t table[CRC_TABLE_SIZE] = {0xAAAA};
        // 7 and 17 lie just outside the accepted range of 8 to 16; 0 and 32 lie further out.
        for (uint32_t width : {0u, 7u, 17u, 32u}) {
            EXPECT_EQ(Crc_buildTable(0x85, width, table), CRC_BAD_WIDTH) << "width " << width;
            EXPECT_EQ(table[0], 0xAAAA) << "width " << width;
        }
        EXPECT_TRUE(ramlogHas("Crc_buildTable(): width 7 not supported (8 to 16)"));

        Crc_init();
        // A null pointer with a nonzero length returns the start value unchanged, as an empty
        // buffer does; the log line is what tells the two apart.
        EXPECT_EQ(Crc_crc16(nullptr, 5, 0x1234), 0x1234);
        EXPECT_EQ(Crc_crc8(nullptr, 5, 0x0042), 0x0042);
        EXPECT_TRUE(ramlogHas("Crc_crc16(): no data for 5 bytes"));
        EXPECT_TRUE(ramlogHas("Crc_crc8(): no data for 5 bytes"));
    });
    ose::settle();
    ose::shutdown();
}
