// The processor parts' files of fixed-size rows: the header written on encode and checked on
// decode (size, magic, row count), and the rows found where the part wrote them.
#include "platform/ncp/ncp_state.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

constexpr uint8_t MAGIC[4] = {'T', 'E', 'S', 'T'};

TEST(NcpStateRows, EncodeWritesHeaderAndDecodeFindsTheRows) {
    std::vector<uint8_t> data;
    // Rows are a view into data and own nothing: the bytes written through out appear in the
    // vector, and resizing it would leave the view dangling.
    ncp_state::Rows<uint8_t> out = ncp_state::encode_rows(&data, MAGIC, 3, 2);
    ASSERT_EQ(out.count(), 2u);
    out[0][0] = 0xA1;
    out[1][2] = 0xB3;
    // The row count is big-endian, 0, 0, 0, 2. With an 8-byte header and rows of 3 bytes,
    // out[1][2] is byte 8 + 1 * 3 + 2 = 13, the last of 14.
    const std::vector<uint8_t> expected = {'T', 'E', 'S', 'T', 0, 0, 0, 2, 0xA1, 0, 0, 0, 0, 0xB3};
    EXPECT_EQ(data, expected);

    ncp_state::Rows<const uint8_t> in;
    ASSERT_TRUE(ncp_state::decode_rows(data, MAGIC, 3, &in));
    ASSERT_EQ(in.count(), 2u);
    EXPECT_EQ(in[0][0], 0xA1);
    EXPECT_EQ(in[1][2], 0xB3);
}

TEST(NcpStateRows, DecodeRefusesABadHeader) {
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        bool sound;
        size_t rows;
    };
    // A sound file is exactly 8 + 3 * count bytes long, so too many bytes are refused just like
    // too few. The count 0xFFFFFFFF is there for the arithmetic: in 32 bits that length would wrap
    // round to 5.
    const Case cases[] = {
        {"empty", {}, false, 0},
        {"header cut short", {'T', 'E', 'S', 'T', 0, 0, 0}, false, 0},
        {"no rows", {'T', 'E', 'S', 'T', 0, 0, 0, 0}, true, 0},
        {"other magic", {'T', 'E', 'S', 'X', 0, 0, 0, 0}, false, 0},
        {"count above the rows", {'T', 'E', 'S', 'T', 0, 0, 0, 2, 1, 2, 3}, false, 0},
        {"count below the rows", {'T', 'E', 'S', 'T', 0, 0, 0, 0, 1, 2, 3}, false, 0},
        {"part of a row", {'T', 'E', 'S', 'T', 0, 0, 0, 1, 1, 2, 3, 4}, false, 0},
        {"count far above", {'T', 'E', 'S', 'T', 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3}, false, 0},
        {"one row", {'T', 'E', 'S', 'T', 0, 0, 0, 1, 1, 2, 3}, true, 1},
    };
    for (const Case& c : cases) {
        ncp_state::Rows<const uint8_t> rows;
        EXPECT_EQ(ncp_state::decode_rows(c.data, MAGIC, 3, &rows), c.sound) << c.name;
        if (c.sound) {
            EXPECT_EQ(rows.count(), c.rows) << c.name;
        }
    }
}

} // namespace
