// Checked state files: the trailer's encoding, the images it refuses, and reading a file that
// fails its check (absent, reported once until it is written again).
#include "platform/ose/ose_sim.h"
#include "platform/ose/state_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> bytesOf(std::string_view text) {
    return {text.begin(), text.end()};
}

} // namespace

TEST(StateFile, TheTrailerHoldsMagicSizeAndCrc32BigEndian) {
    EXPECT_EQ(state_file::crc32(bytesOf("123456789")), 0xCBF43926u);
    std::vector<uint8_t> sealed = state_file::seal(bytesOf("abc"));
    const std::vector<uint8_t> expected = {'a', 'b', 'c', 'S',  'C',  'K',  '1', 0,
                                           0,   0,   3,   0x35, 0x24, 0x41, 0xC2};
    EXPECT_EQ(sealed, expected);
    std::span<const uint8_t> contents;
    ASSERT_TRUE(state_file::unseal(sealed, &contents));
    EXPECT_EQ(std::vector<uint8_t>(contents.begin(), contents.end()), bytesOf("abc"));
    ASSERT_TRUE(state_file::unseal(state_file::seal({}), &contents));
    EXPECT_TRUE(contents.empty());
}

// The trailer's CRC-32 by its definition, a bit at a time.
static uint32_t crcByDefinition(std::span<const uint8_t> bytes) {
    uint32_t c = 0xFFFFFFFF;
    for (uint8_t b : bytes) {
        c ^= b;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320 ^ (c >> 1) : c >> 1;
    }
    return c ^ 0xFFFFFFFF;
}

TEST(StateFile, TheCrc32IsTheOneItsDefinitionGives) {
    std::vector<uint8_t> large(1 << 20);
    uint32_t x = 12345;
    for (uint8_t& b : large) {
        x = x * 1103515245 + 12345;
        b = static_cast<uint8_t>(x >> 16);
    }
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {{"empty", {}},
                          {"one byte", {0x80}},
                          {"check string", bytesOf("123456789")},
                          {"odd length", std::vector<uint8_t>(large.begin(), large.begin() + 1027)},
                          {"a mebibyte", large}};
    for (const Case& c : cases)
        EXPECT_EQ(state_file::crc32(c.bytes), crcByDefinition(c.bytes)) << c.name;
}

TEST(StateFile, ImagesThatFailTheirCheckAreRefused) {
    const std::vector<uint8_t> good = state_file::seal(bytesOf("slot 1 229404 IXI_audit_reg"));
    struct Case {
        const char* name;
        void (*spoil)(std::vector<uint8_t>&);
    };
    const Case cases[] = {
        {"a changed byte", [](std::vector<uint8_t>& b) { b[7] = '9'; }},
        {"cut short", [](std::vector<uint8_t>& b) { b.erase(b.begin()); }},
        {"a byte more", [](std::vector<uint8_t>& b) { b.insert(b.begin(), ' '); }},
        {"no trailer", [](std::vector<uint8_t>& b) { b.resize(b.size() - 12); }},
        {"shorter than a trailer", [](std::vector<uint8_t>& b) { b.resize(5); }},
        {"another magic", [](std::vector<uint8_t>& b) { b[b.size() - 12] = 'X'; }},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> spoilt = good;
        c.spoil(spoilt);
        std::span<const uint8_t> contents;
        EXPECT_FALSE(state_file::unseal(spoilt, &contents)) << c.name;
    }
}

TEST(StateFile, AFileThatFailsCountsAsAbsentAndIsReportedOnce) {
    static std::string console;
    ose::set_console([](std::string_view text) { console += text; });
    fs::path dir = fs::temp_directory_path() / ("state-file-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::string path = (dir / "kept.bin").string();
    std::vector<uint8_t> read;
    EXPECT_EQ(state_file::read(path, &read, "test"), state_file::Read::Absent);

    std::string error;
    ASSERT_TRUE(state_file::write(path, bytesOf("kept"), &error)) << error;
    EXPECT_FALSE(fs::exists(path + ".new"));
    ASSERT_EQ(state_file::read(path, &read, "test"), state_file::Read::Ok);
    EXPECT_EQ(read, bytesOf("kept"));

    std::fstream(path, std::ios::in | std::ios::out | std::ios::binary).put('K');
    read.clear();
    EXPECT_EQ(state_file::read(path, &read, "test"), state_file::Read::Failed);
    EXPECT_EQ(state_file::read(path, &read, "test"), state_file::Read::Failed);
    EXPECT_TRUE(read.empty());
    const std::string line =
        "state: " + path + " (test) fails its check of size and CRC-32; taken as absent\n";
    EXPECT_EQ(console, line);

    // Written again, it is sound; spoilt again, it is reported again.
    ASSERT_TRUE(state_file::write(path, bytesOf("kept"), &error));
    EXPECT_EQ(state_file::read(path, &read, "test"), state_file::Read::Ok);
    std::fstream(path, std::ios::in | std::ios::out | std::ios::binary).put('K');
    EXPECT_EQ(state_file::read(path, &read, "test"), state_file::Read::Failed);
    EXPECT_EQ(console, line + line);
    fs::remove_all(dir);
}
