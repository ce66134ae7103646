// Tests of the generated virtual-pipeline binding: its members against the pipeline table, the
// two worked layouts, every pack/unpack pair (all ones gives exactly the used bits, unpack then
// pack is the identity on them), the output unpack and input pack codecs, the getters' lookups
// and registrations with their failures, and the image's pipelines as the binding's pair.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "config/acp3_virtual_pipelines.h"
#include "frame/lm_romfs.h"
#include "inspect/vp_binding.h"
#include "platform/ncp/ncp.h"
#include "platform/ncp/ncp_cfgmap.h"
#include "platform/ncp/ncp_sim.h"

namespace {

using vp_binding::CodecKind;

// The pipeline table: per pipeline its group, its task-parameter codecs (esid, image bytes,
// field widths in image order; "8*32" is 32 fields of 8 bits), the used bytes of its output
// record and its input image (bytes, widths).
struct TaskCodec {
    uint32_t esid;
    // The field widths rounded up to whole 32-bit words: "24 8 24" uses 7 bytes of an 8-byte
    // image. The bytes left over must be packed as 0.
    uint32_t imageSize;
    const char* widths;
};
struct Member {
    const char* pipeline;
    uint32_t group;
    // Each entry stands for a Pack and an Unpack codec that share one layout. An empty list means
    // that the getter registers no task parameters.
    std::vector<TaskCodec> task;
    const char* outBytes; // "0-3 30 31"; empty: no output codec
    uint32_t inSize;      // 0: no input codec
    const char* inWidths;
};

// These values are compared with the binding's engineGroup and the image's engineGroup, and they
// index the words in groupWord, so the numbers matter and not just the names.
constexpr uint32_t EIOA = 0, MPP = 1, CPU = 2, EXP = 3;
// The first word of the output record and the low half of its last word, bytes 30 and 31.
const char* const OUT_WORD = "0-3 30 31";

// The position of a row counts: row i is compared with getter i of the binding and with entry i of
// the image's pipelines. Rows are sorted by group and, within a group, by the bytes of the name,
// so upper case comes before lower case. A new pipeline has to go in at its sorted place, and the
// counts in the first test change with it.
const std::vector<Member> members = {
    {"EIOA0_ing_flow", EIOA, {}, "", 0, ""},
    {"EIOA_10_ing_flow", EIOA, {}, "", 0, ""},
    {"EIOA_4_ing_flow", EIOA, {}, "", 0, ""},
    {"EIOA_9_ing_flow", EIOA, {}, "", 0, ""},
    {"Egr_IPv6_Path_to_CPU", MPP, {{0, 12, "24 8 32 24"}}, "", 0, ""},
    {"Gtp_Multicast", MPP, {}, "", 0, ""},
    {"Ing_GtpUdpV6_to_EIOA1", MPP, {{0, 4, "24"}}, "", 0, ""},
    {"PFC_ing_to_DUXI_flow", MPP, {}, "", 0, ""},
    {"egr_IPDistV6_to_CPU", MPP, {}, "", 0, ""},
    {"egr_IPDistV6_to_EIOA0", MPP, {{0, 4, "24 8"}}, "", 0, ""},
    {"egr_RPS_flow", MPP, {{0, 4, "24"}}, "", 0, ""},
    {"egr_SPP_flow", MPP, {}, "", 0, ""},
    {"egr_SessionV6_to_EIOA0", MPP, {{0, 4, "24 8"}}, "", 0, ""},
    {"egr_SessionV6_to_MPP", MPP, {{0, 4, "24 8"}}, "", 0, ""},
    {"egr_TWAMP", MPP, {}, "", 0, ""},
    {"egr_UDP_flow", MPP, {{0, 4, "24 8"}, {1, 4, "24 8"}, {2, 4, "24 8"}}, "", 0, ""},
    {"egr_aggregated_to_CPU", MPP, {}, OUT_WORD, 0, ""},
    {"egr_aggregated_to_EIOA0", MPP, {}, "", 0, ""},
    {"egr_to_CPU_flow", MPP, {{0, 16, "8 24 8 24 32 8"}}, OUT_WORD, 0, ""},
    {"egr_to_EIOA0", MPP, {{0, 4, "24"}}, "", 0, ""},
    {"egr_to_PAB_flow", MPP, {}, "", 0, ""},
    {"ing_IPDistV6_to_intra", MPP, {{0, 4, "24"}}, "", 0, ""},
    {"ing_IX_to_CPU_flow", MPP, {}, "0 30 31", 0, ""},
    {"ing_SESS_to_EIOA1", MPP, {{0, 8, "24 8 24"}}, "", 0, ""},
    {"ing_to_CPU_flow", MPP, {{0, 4, "24 8"}}, OUT_WORD, 0, ""},
    {"ing_to_EIOA0", MPP, {{0, 40, "8*32 24 8 24"}}, "", 0, ""},
    {"ing_to_EIOA1", MPP, {{0, 4, "24"}, {1, 4, "24"}}, "", 0, ""},
    {"ing_to_PAB_flow", MPP, {}, "", 0, ""},
    {"ing_to_SPP_flow", MPP, {}, "", 0, ""},
    {"intra_ing_to_EIOA_flow", MPP, {}, "", 0, ""},
    {"loop_back_to_CPU", MPP, {}, "", 0, ""},
    {"unchangedToEIOA0", MPP, {}, "", 0, ""},
    {"unchangedToEIOA0_SCTPv6", MPP, {}, "", 0, ""},
    {"unchanged_to_CPU", MPP, {{0, 4, "8 24"}}, OUT_WORD, 0, ""},
    {"CPU_IP_egr_flow", CPU, {}, "", 4, "32"},
    {"CPU_IX_egr_flow", CPU, {}, "", 4, "32"},
    {"NCA_WARM_RESTART", CPU, {}, "30 31", 32, "8*32"},
    {"Ing_Mutlicast", EXP, {{0, 24, "8*22"}}, "", 0, ""},
};

// Expands a width list: "8*32 24 8 24" gives 32 eights and then 24, 8 and 24, which is 35 widths.
// An empty text gives an empty list.
std::vector<uint32_t> widthsOf(const char* text) {
    std::vector<uint32_t> widths;
    std::istringstream in(text);
    std::string word;
    while (in >> word) {
        size_t star = word.find('*');
        // Without a star, star is npos and substr returns the whole word, so a plain width needs
        // no branch here.
        uint32_t width = std::stoul(word.substr(0, star));
        uint32_t count = star == std::string::npos ? 1 : std::stoul(word.substr(star + 1));
        widths.insert(widths.end(), count, width);
    }
    return widths;
}

// Expands a byte list whose ranges include both ends: "0-3 30 31" gives 0, 1, 2, 3, 30 and 31.
std::vector<uint32_t> bytesOf(const char* text) {
    std::vector<uint32_t> bytes;
    std::istringstream in(text);
    std::string word;
    while (in >> word) {
        size_t dash = word.find('-');
        uint32_t first = std::stoul(word.substr(0, dash));
        uint32_t last = dash == std::string::npos ? first : std::stoul(word.substr(dash + 1));
        for (uint32_t b = first; b <= last; ++b)
            bytes.push_back(b);
    }
    return bytes;
}

uint32_t usedBytes(const char* widths) {
    uint32_t bits = 0;
    for (uint32_t w : widthsOf(widths))
        bits += w;
    // The division is exact because the widths in the table are multiples of 8: "24 8 24" is 56
    // bits, or 7 bytes.
    return bits / 8;
}

// Gives the group's part of a getter name. There is no range check, so group must be one of the
// four constants above.
const char* groupWord(uint32_t group) {
    static const char* const words[] = {"eioa", "mpp", "cpu", "expander"};
    return words[group];
}

// Host structures are 32-bit words in the host's order; byte n of one means byte n % 4 (from the
// most significant) of word n / 4, as on the big-endian target.
uint8_t hostByte(const std::vector<uint8_t>& host, size_t n) {
    uint32_t word = 0;
    // Rounds n down to the start of its word. For n = 6 the word begins at byte 4 and the shift is
    // 24 - 16 = 8, the third byte from the top... memcpy reads it without an alignment demand on
    // the buffer.
    std::memcpy(&word, host.data() + n / 4 * 4, 4);
    return static_cast<uint8_t>(word >> (24 - 8 * (n % 4)));
}

// The reverse of hostByte: every four bytes, most significant first, become one word in the host's
// order. The size must be a multiple of 4, because each round reads four bytes.
std::vector<uint8_t> hostOfBytes(const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> host(bytes.size());
    for (size_t i = 0; i < bytes.size(); i += 4) {
        // The bytes are widened before the shift; as plain int, a byte of 0x80 or more moved up by
        // 24 would reach the sign bit.
        uint32_t word = uint32_t{bytes[i]} << 24 | uint32_t{bytes[i + 1]} << 16 |
                        uint32_t{bytes[i + 2]} << 8 | bytes[i + 3];
        std::memcpy(host.data() + i, &word, 4);
    }
    return host;
}

// Finds a codec by its full name and returns a pointer into the binding's own table, or nullptr
// when the name is unknown. The tests that build names from the member table assert the result
// first, so a missing codec fails by name.
const vp_binding::CodecInfo* codec(const std::string& name) {
    for (const vp_binding::CodecInfo& c : vp_binding::codecs)
        if (c.name == name) return &c;
    return nullptr;
}

// A buffer larger than the image, so that a write past the image shows.
constexpr size_t SLACK = 8;
// Differs from both 0xFF and 0x00, the two values a pack of all ones may write, so an overrun
// cannot pass for an untouched byte.
constexpr uint8_t CANARY = 0xC5;

// The bytes that readCallback serves and its position in them. Both are shared by all tests here,
// and load sets them anew each time.
std::vector<uint8_t> image;
size_t readAt = 0;

// Hands out the image piece by piece and returns the number of bytes copied, which is less than
// count near the end and 0 once all is read. The first argument is ignored, because the data comes
// from image.
uint32_t readCallback(const uint8_t*, uint8_t* destination, uint32_t count) {
    // readAt grows only by clipped amounts, so it never passes image.size() and the subtraction
    // cannot wrap.
    size_t n = std::min<size_t>(count, image.size() - readAt);
    std::memcpy(destination, image.data() + readAt, n);
    readAt += n;
    return static_cast<uint32_t>(n);
}

// Returns a fresh copy of the built-in configuration, so a test may decode, change and load it
// without touching the original.
std::vector<uint8_t> romImage() {
    const OseRomFile* rom = Lm_romFile("config.cfg");
    return std::vector<uint8_t>(rom->data, rom->data + rom->size);
}

// Configures the simulated device from bytes. The buffer and the read position must be set before
// ncp_config, which pulls the image through readCallback. The resulting handle is not passed on;
// tests take their own with ncpHandleGet.
ncp_st_t load(std::vector<uint8_t> bytes) {
    image = std::move(bytes);
    readAt = 0;
    ncp_hdl_t handle = nullptr;
    return ncp_config(0, 0, readCallback, image.data(), nullptr, nullptr, nullptr, nullptr,
                      NCP_ST_SUCCESS, &handle);
}

} // namespace

TEST(VpBinding, MembersAreThoseOfThePipelineTableInItsOrder) {
    // A fatal check, because the loop below indexes the getters by the position in members.
    ASSERT_EQ(members.size(), vp_binding::GETTER_COUNT);
    ASSERT_EQ(vp_binding::GETTER_COUNT, 38u);
    ASSERT_EQ(vp_binding::CODEC_COUNT, 47u);
    std::map<CodecKind, int> kinds;
    std::map<uint32_t, int> groups;
    // Runs through the codec table across all members and is not reset per member, so the table
    // must list the codecs in member order without gaps or extras.
    size_t next = 0;
    for (size_t i = 0; i < members.size(); ++i) {
        const Member& m = members[i];
        const vp_binding::GetterInfo& g = vp_binding::getters[i];
        EXPECT_STREQ(g.pipeline, m.pipeline);
        // For example mpp and egr_UDP_flow give ncp_vp_handle_get_mpp_egr_UDP_flow.
        EXPECT_EQ(g.name,
                  std::string("ncp_vp_handle_get_") + groupWord(m.group) + "_" + m.pipeline);
        EXPECT_EQ(g.engineGroup, m.group) << m.pipeline;
        ++groups[g.engineGroup];

        // The codecs of the member, in the order its getter registers them.
        struct Expected {
            std::string name;
            CodecKind kind;
            uint32_t esid, size;
            std::vector<uint32_t> widths;
        };
        std::vector<Expected> expected;
        // Pack comes before Unpack for each esid, and the esids follow the table's order. The
        // input codec comes next and the output codec last, which matters for NCA_WARM_RESTART,
        // the one member that has both.
        for (const TaskCodec& t : m.task) {
            std::string suffix = std::string(m.pipeline) + "_" + std::to_string(t.esid);
            expected.push_back({"vpParamPack_" + suffix, CodecKind::Pack, t.esid, t.imageSize,
                                widthsOf(t.widths)});
            expected.push_back({"vpParamUnpack_" + suffix, CodecKind::Unpack, t.esid, t.imageSize,
                                widthsOf(t.widths)});
        }
        if (m.inSize != 0)
            expected.push_back({std::string("vpInParamPack_") + m.pipeline, CodecKind::InPack, 0,
                                m.inSize, widthsOf(m.inWidths)});
        if (m.outBytes[0] != '\0')
            expected.push_back(
                {std::string("vpOutParamUnpack_") + m.pipeline, CodecKind::OutUnpack, 0, 32, {}});
        for (const Expected& e : expected) {
            // Stops the test before a missing codec could make the next line read past the end of
            // the table.
            ASSERT_LT(next, vp_binding::CODEC_COUNT) << e.name;
            const vp_binding::CodecInfo& c = vp_binding::codecs[next++];
            EXPECT_EQ(c.name, e.name);
            EXPECT_STREQ(c.pipeline, m.pipeline) << e.name;
            EXPECT_EQ(c.kind, e.kind) << e.name;
            EXPECT_EQ(c.esid, e.esid) << e.name;
            EXPECT_EQ(c.imageSize, e.size) << e.name;
            // Pack and InPack entries must have only the pack pointer set. Since two conditions
            // are compared, an Unpack or OutUnpack entry that looks like that fails as well.
            EXPECT_EQ(c.kind == CodecKind::Pack || c.kind == CodecKind::InPack,
                      c.pack != nullptr && c.unpack == nullptr)
                << e.name;
            ++kinds[c.kind];
            // Output records are described by used bytes, not by field widths, so there is no
            // layout to compare here; the output test below checks them by running the codec.
            if (e.kind == CodecKind::OutUnpack) continue;
            std::vector<uint32_t> widths;
            // Fields must lie back to back from bit 0: the widths 24, 8, 32 and 24 start at bits
            // 0, 24, 32 and 64.
            uint32_t bit = 0;
            for (const vp_binding::FieldInfo& f : c.fields) {
                widths.push_back(f.width);
                EXPECT_EQ(f.bit, bit) << e.name << " " << f.name;
                bit += f.width;
            }
            EXPECT_EQ(widths, e.widths) << e.name;
        }
    }
    // Catches codecs in the binding that no member of the table accounts for.
    EXPECT_EQ(next, vp_binding::CODEC_COUNT);
    // 19 task layouts with two codecs each, 6 output and 3 input codecs make the 47 of
    // CODEC_COUNT.
    EXPECT_EQ(kinds, (std::map<CodecKind, int>{{CodecKind::Pack, 19},
                                               {CodecKind::Unpack, 19},
                                               {CodecKind::OutUnpack, 6},
                                               {CodecKind::InPack, 3}}));
    // 4 + 30 + 3 + 1 is the 38 of GETTER_COUNT.
    EXPECT_EQ(groups, (std::map<uint32_t, int>{{EIOA, 4}, {MPP, 30}, {CPU, 3}, {EXP, 1}}));
}

TEST(VpBinding, LayoutsWhoseFieldsCrossAWordAreRefused) {
    // The codecs shift each field within its own 32-bit word; a layout that lets a field cross
    // into the next word cannot be generated.
    using acp3_config::Field;
    // Field b would run from bit 8 to bit 40 and so cross the word end at bit 32.
    constexpr Field crossing[] = {{"a", 8}, {"b", 32}};
    // The third value repeats a field: four times 8 bits fill word 0, and b starts cleanly at bit
    // 32.
    constexpr Field bytesThenWord[] = {{"a", 8, 4}, {"b", 32}};
    // Fields may share a word as long as they fit (24 + 8 = 32), and the last word may stay partly
    // empty, as with the 24 bits of d.
    constexpr Field pairAndWord[] = {{"a", 24}, {"b", 8}, {"c", 32}, {"d", 24}};
    static_assert(!acp3_config::fieldsStayInTheirWords(crossing));
    static_assert(acp3_config::fieldsStayInTheirWords(bytesThenWord));
    static_assert(acp3_config::fieldsStayInTheirWords(pairAndWord));
    EXPECT_TRUE(acp3_config::layoutsAreSound());
}

TEST(VpBinding, WorkedLayoutOfEgrUdpFlow) {
    for (const char* esid : {"0", "1", "2"}) {
        std::string name = std::string("egr_UDP_flow_") + esid;
        // The first field takes the top 24 bits of the word. The image must be AB CD EF 12
        // whatever the byte order of the host.
        const uint32_t host = 0xABCDEF12; // param1Ptr 0xABCDEF, scriptId 0x12
        uint8_t out[4] = {};
        vpParamPack_egr_UDP_flow_0(out, &host);
        codec("vpParamPack_" + name)->pack(out, &host);
        EXPECT_EQ(std::vector<uint8_t>(out, out + 4),
                  (std::vector<uint8_t>{0xAB, 0xCD, 0xEF, 0x12}))
            << name;
        const uint8_t in[4] = {0x01, 0x02, 0x03, 0x04};
        uint32_t back = 0;
        // Bytes 01 02 03 04 must come back as the word 0x01020304, so the upper 24 bits are
        // 0x010203 and the low byte is 0x04.
        codec("vpParamUnpack_" + name)->unpack(&back, in);
        EXPECT_EQ(back >> 8, 0x010203u) << name; // byte 0 x 65536 + byte 1 x 256 + byte 2
        EXPECT_EQ(back & 0xFF, 0x04u) << name;
    }
}

TEST(VpBinding, WorkedLayoutOfEgrIpv6PathToCpu) {
    // Word 0: 24 and 8 bits; word 1: 32 bits; word 2: 24 bits and 8 unused bits.
    const uint32_t host[3] = {0x11223344, 0x55667788, 0x99AABBCC};
    uint8_t out[12];
    // Filled with a value that appears nowhere in the expected image, so the last byte can only be
    // 0 if the pack writes it. The low byte of host word 2, 0xCC, lies in the unused bits and must
    // be dropped.
    std::memset(out, 0xEE, sizeof out);
    vpParamPack_Egr_IPv6_Path_to_CPU_0(out, host);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 12),
              (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA,
                                    0xBB, 0x00}));
    // The 0xFF sits in the unused byte 11 and must not reach the structure: the low byte of
    // back[2] stays 0.
    const uint8_t in[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0xFF};
    uint32_t back[3] = {};
    vpParamUnpack_Egr_IPv6_Path_to_CPU_0(back, in);
    EXPECT_EQ(back[0], 0x01020304u);
    EXPECT_EQ(back[1], 0x05060708u);
    EXPECT_EQ(back[2], 0x090A0B00u);
}

TEST(VpBinding, EveryPackOfAllOnesGivesExactlyTheUsedBits) {
    for (const Member& m : members)
        for (const TaskCodec& t : m.task) {
            std::string name =
                std::string("vpParamPack_") + m.pipeline + "_" + std::to_string(t.esid);
            const vp_binding::CodecInfo* c = codec(name);
            ASSERT_NE(c, nullptr) << name;
            // The unused bits of the structure are ones as well, so a pack that fails to mask them
            // shows up in the bytes after the used ones.
            std::vector<uint8_t> host(t.imageSize, 0xFF);
            std::vector<uint8_t> out(t.imageSize + SLACK, CANARY);
            c->pack(out.data(), host.data());
            uint32_t used = usedBytes(t.widths);
            for (size_t b = 0; b < out.size(); ++b) {
                // Three zones: used bytes are all ones, the filler up to the image size is 0, and
                // what lies beyond is untouched. For ing_to_EIOA0 these are bytes 0-38, byte 39
                // and bytes 40-47.
                uint8_t expected = b < used ? 0xFF : b < t.imageSize ? 0x00 : CANARY;
                EXPECT_EQ(out[b], expected) << name << " byte " << b;
            }
        }
}

TEST(VpBinding, EveryUnpackThenPackIsTheIdentityOnTheUsedBits) {
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(14);
    for (const Member& m : members)
        for (const TaskCodec& t : m.task) {
            std::string suffix = std::string(m.pipeline) + "_" + std::to_string(t.esid);
            const vp_binding::CodecInfo* pack = codec("vpParamPack_" + suffix);
            const vp_binding::CodecInfo* unpack = codec("vpParamUnpack_" + suffix);
            ASSERT_TRUE(pack != nullptr && unpack != nullptr) << suffix;
            uint32_t used = usedBytes(t.widths);
            // Round 0 uses all ones, which shows lost or unmasked bits; the other three use random
            // bytes, which also show fields that were swapped.
            for (int round = 0; round < 4; ++round) {
                std::vector<uint8_t> in(t.imageSize);
                for (uint8_t& b : in)
                    b = round == 0 ? 0xFF : static_cast<uint8_t>(random());
                // Filling the whole buffer beforehand checks two things: unused bits inside the
                // structure must be cleared, and the bytes after it must stay as they are.
                std::vector<uint8_t> host(t.imageSize + SLACK, CANARY);
                unpack->unpack(host.data(), in.data());
                for (size_t b = 0; b < t.imageSize; ++b)
                    EXPECT_EQ(hostByte(host, b), b < used ? in[b] : 0) << suffix << " " << b;
                for (size_t b = t.imageSize; b < host.size(); ++b)
                    EXPECT_EQ(host[b], CANARY) << suffix << " writes past its structure";
                std::vector<uint8_t> out(t.imageSize);
                // Packs what the unpack just produced, so the image must match the input in its
                // used bytes and hold 0 in the others.
                pack->pack(out.data(), host.data());
                for (size_t b = 0; b < t.imageSize; ++b)
                    EXPECT_EQ(out[b], b < used ? in[b] : 0) << suffix << " " << b;
            }
        }
}

TEST(VpBinding, OutputUnpackCopiesTheNamedBytesAndZeroesEveryOther) {
    size_t seen = 0;
    for (const Member& m : members) {
        if (m.outBytes[0] == '\0') continue;
        ++seen;
        std::string name = std::string("vpOutParamUnpack_") + m.pipeline;
        const vp_binding::CodecInfo* c = codec(name);
        ASSERT_NE(c, nullptr) << name;
        std::vector<uint32_t> used = bytesOf(m.outBytes);
        std::vector<uint8_t> in(32);
        // The values run from 0xA0 to 0xBF, all different and none 0, so a byte from the wrong
        // place or a zeroed one cannot look right.
        for (size_t b = 0; b < in.size(); ++b)
            in[b] = static_cast<uint8_t>(0xA0 + b);
        std::vector<uint8_t> host(32 + SLACK, 0xAB); // whatever the destination held
        c->unpack(host.data(), in.data());
        for (size_t b = 0; b < 32; ++b) {
            bool copied = std::find(used.begin(), used.end(), b) != used.end();
            EXPECT_EQ(hostByte(host, b), copied ? in[b] : 0) << name << " byte " << b;
        }
        for (size_t b = 32; b < host.size(); ++b)
            EXPECT_EQ(host[b], 0xAB) << name << " writes past the record";
    }
    // Guards against a table whose output column was emptied, which would let the loop pass
    // without testing anything.
    EXPECT_EQ(seen, 6u);
    // The three shapes, as words.
    std::vector<uint8_t> ones(32, 0xFF);
    // Left unset on purpose of the check: each unpack must write all eight words, including those
    // it only zeroes.
    uint32_t words[8];
    // Bytes 0-3 fill word 0, and bytes 30 and 31 are the low half of word 7, hence 0x0000FFFF.
    vpOutParamUnpack_ing_to_CPU_flow(words, ones.data());
    EXPECT_EQ(std::vector<uint32_t>(words, words + 8),
              (std::vector<uint32_t>{0xFFFFFFFF, 0, 0, 0, 0, 0, 0, 0x0000FFFF}));
    // Only byte 0 of the first word is copied here, and it is the most significant one, hence
    // 0xFF000000.
    vpOutParamUnpack_ing_IX_to_CPU_flow(words, ones.data());
    EXPECT_EQ(std::vector<uint32_t>(words, words + 8),
              (std::vector<uint32_t>{0xFF000000, 0, 0, 0, 0, 0, 0, 0x0000FFFF}));
    vpOutParamUnpack_NCA_WARM_RESTART(words, ones.data());
    EXPECT_EQ(std::vector<uint32_t>(words, words + 8),
              (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 0, 0x0000FFFF}));
}

TEST(VpBinding, InputPackBuildsTheBigEndianImage) {
    for (const char* name : {"vpInParamPack_CPU_IP_egr_flow", "vpInParamPack_CPU_IX_egr_flow"}) {
        const uint32_t host = 0x12345678;
        std::vector<uint8_t> out(4 + SLACK, CANARY);
        codec(name)->pack(out.data(), &host);
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 4),
                  (std::vector<uint8_t>{0x12, 0x34, 0x56, 0x78}))
            << name;
        EXPECT_EQ(out[4], CANARY) << name;
    }
    std::vector<uint8_t> bytes(32);
    // The values run from 1 to 218 without wrapping, so all 32 bytes differ and a swap within or
    // between words shows.
    for (size_t b = 0; b < bytes.size(); ++b)
        bytes[b] = static_cast<uint8_t>(b * 7 + 1);
    // The pack takes words in host order, so the bytes are turned into such words first; packing
    // must then give back the original bytes.
    std::vector<uint8_t> host = hostOfBytes(bytes);
    std::vector<uint8_t> out(32 + SLACK, CANARY);
    vpInParamPack_NCA_WARM_RESTART(out.data(), host.data());
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 32), bytes);
    EXPECT_EQ(out[32], CANARY);
}

TEST(VpBindingGetters, EachLooksItsPipelineUpAndRegistersItsCodecsInOrder) {
    // The image must be loaded first, because the getters look their pipelines up in it.
    ASSERT_EQ(load(romImage()), NCP_ST_SUCCESS);
    ncp_hdl_t ncp = nullptr;
    ASSERT_EQ(ncpHandleGet(0, &ncp), NCP_ST_SUCCESS);
    for (size_t i = 0; i < vp_binding::GETTER_COUNT; ++i) {
        const vp_binding::GetterInfo& g = vp_binding::getters[i];
        const Member& m = members[i];
        // Twice: registering the same codecs again is accepted and gives the same handle.
        ncp_vp_hdl_t first = nullptr;
        for (int round = 0; round < 2; ++round) {
            // Emptied in each round, so that the comparison below sees the registrations of one
            // getter call alone.
            ncp_sim::clear_vp_registrations();
            ncp_vp_hdl_t vp = nullptr;
            ASSERT_EQ(g.get(ncp, &vp), NCP_ST_SUCCESS) << g.name;
            ASSERT_NE(vp, nullptr) << g.name;
            if (round == 0) first = vp;
            EXPECT_EQ(vp, first) << g.name;
            // Both lists hold one line per registration, such as "params 0
            // vpParamPack_egr_UDP_flow_0 vpParamUnpack_egr_UDP_flow_0". For a member without
            // codecs both must be empty.
            std::vector<std::string> expected, seen;
            for (const TaskCodec& t : m.task) {
                std::string suffix = std::string(m.pipeline) + "_" + std::to_string(t.esid);
                expected.push_back("params " + std::to_string(t.esid) + " " +
                                   codec("vpParamPack_" + suffix)->name + " " +
                                   codec("vpParamUnpack_" + suffix)->name);
            }
            if (m.inSize != 0) expected.push_back(std::string("in vpInParamPack_") + m.pipeline);
            if (m.outBytes[0] != '\0')
                expected.push_back(std::string("out 0 vpOutParamUnpack_") + m.pipeline);
            for (const ncp_sim::VpRegistration& r : ncp_sim::vp_registrations()) {
                EXPECT_EQ(r.pipeline, m.pipeline);
                // Turns a registered function pointer back into its codec name through the
                // binding's table. A pointer the table does not hold gives "?", which matches no
                // expected line.
                auto nameOf = [](const void* fn) -> std::string {
                    for (const vp_binding::CodecInfo& c : vp_binding::codecs)
                        if (reinterpret_cast<const void*>(c.pack) == fn ||
                            reinterpret_cast<const void*>(c.unpack) == fn)
                            return c.name;
                    return "?";
                };
                switch (r.kind) {
                case ncp_sim::VpRegistration::Kind::Params:
                    seen.push_back("params " + std::to_string(r.esid) + " " + nameOf(r.pack) + " " +
                                   nameOf(r.unpack));
                    break;
                case ncp_sim::VpRegistration::Kind::InParams:
                    seen.push_back("in " + nameOf(r.pack));
                    break;
                case ncp_sim::VpRegistration::Kind::OutParams:
                    seen.push_back("out " + std::to_string(r.esid) + " " + nameOf(r.unpack));
                    break;
                }
            }
            // Compares order as well as content: task parameters by esid, then input, then output.
            EXPECT_EQ(seen, expected) << g.name;
        }
    }
    // Pipeline handles are not command handles.
    EXPECT_EQ(ncp_sim::open_handles(), 1u);
    EXPECT_EQ(ncpHandleRelease(ncp), NCP_ST_SUCCESS);
    EXPECT_EQ(ncp_sim::open_handles(), 0u);
}

TEST(VpBindingGetters, AFailedStepEndsTheGetterWithItsStatus) {
    ASSERT_EQ(load(romImage()), NCP_ST_SUCCESS);
    ncp_hdl_t ncp = nullptr;
    ASSERT_EQ(ncpHandleGet(0, &ncp), NCP_ST_SUCCESS);
    struct Case {
        const char* name;
        const char* call;
        ncp_st_t (*get)(ncp_hdl_t, ncp_vp_hdl_t*);
        size_t registered; // what was registered before the failing call
    };
    // Each case fails another step of a getter. The count shows how far it came: only the last
    // case has a registration behind it, the task parameters of ing_to_CPU_flow that precede its
    // output codec.
    const Case cases[] = {
        {"lookup", "ncpVpHandleGet", ncp_vp_handle_get_mpp_egr_UDP_flow, 0},
        {"esid 0 skips esid 1 and 2", "ncpVpParamCodecsRegister",
         ncp_vp_handle_get_mpp_egr_UDP_flow, 0},
        {"input skips output", "ncpVpInParamCodecRegister", ncp_vp_handle_get_cpu_NCA_WARM_RESTART,
         0},
        {"output after the task parameters", "ncpVpOutParamCodecRegister",
         ncp_vp_handle_get_mpp_ing_to_CPU_flow, 1},
    };
    for (const Case& c : cases) {
        ncp_sim::clear_vp_registrations();
        ncp_vp_hdl_t vp = nullptr;
        ASSERT_TRUE(ncp_sim::fail(c.call, 123, 1)) << c.name;
        // The status of the failed call must come back unchanged.
        EXPECT_EQ(c.get(ncp, &vp), 123u) << c.name;
        EXPECT_EQ(ncp_sim::vp_registrations().size(), c.registered) << c.name;
        // Drops what the failed call had registered before the getter is tried again, which must
        // work now that the one failure is used up.
        ncp_sim::clear_vp_registrations();
        EXPECT_EQ(c.get(ncp, &vp), NCP_ST_SUCCESS) << c.name << " fails only once";
    }
    // A lookup that fails writes no handle.
    ncp_vp_hdl_t untouched = reinterpret_cast<ncp_vp_hdl_t>(0x1234);
    ASSERT_TRUE(ncp_sim::fail("ncpVpHandleGet", 77, 1));
    EXPECT_EQ(ncp_vp_handle_get_mpp_ing_to_EIOA0(ncp, &untouched), 77u);
    EXPECT_EQ(untouched, reinterpret_cast<ncp_vp_hdl_t>(0x1234));
    EXPECT_EQ(ncpHandleRelease(ncp), NCP_ST_SUCCESS);
}

TEST(VpBindingGetters, AnImageWithAnotherCookieIsNotMatched) {
    ncp_map_t map;
    ASSERT_EQ(ncp_cfg::decode_image(romImage(), &map), NCP_ST_SUCCESS);
    ncp_cfg::Entry* cookie =
        ncp_cfg::find(map, "ACP3.VirtualPipelines.ing_to_EIOA0.cCookie", nullptr);
    ASSERT_NE(cookie, nullptr);
    // Bit 40 lies in the upper 32 bits of the cookie, so a comparison of the low word alone would
    // still find a match.
    cookie->number ^= 1ull << 40; // the high word differs
    ASSERT_EQ(load(ncp_cfg::encode_image(map)), NCP_ST_SUCCESS);
    ncp_hdl_t ncp = nullptr;
    ASSERT_EQ(ncpHandleGet(0, &ncp), NCP_ST_SUCCESS);
    ncp_vp_hdl_t vp = nullptr;
    ncp_sim::clear_vp_registrations();
    EXPECT_EQ(ncp_vp_handle_get_mpp_ing_to_EIOA0(ncp, &vp), NCP_ST_VP_COOKIE_MISMATCH);
    // The mismatch must end the getter before it registers a codec.
    EXPECT_TRUE(ncp_sim::vp_registrations().empty());
    // The cookie is checked per pipeline: another pipeline of the same changed image is still
    // found.
    EXPECT_EQ(ncp_vp_handle_get_mpp_egr_to_EIOA0(ncp, &vp), NCP_ST_SUCCESS);
    EXPECT_EQ(ncpHandleRelease(ncp), NCP_ST_SUCCESS);
}

TEST(VpBindingImage, TheImageHoldsEveryPipelineWithTheBindingsCookie) {
    std::vector<uint8_t> bytes = romImage();
    EXPECT_EQ(bytes.size(), 1847725u); // the pipelines do not change the image's size
    ncp_map_t map;
    ASSERT_EQ(ncp_cfg::decode_image(bytes, &map), NCP_ST_SUCCESS);
    ncp_cfg::Entry* pipelines = ncp_cfg::find(map, "ACP3.VirtualPipelines", nullptr);
    ASSERT_NE(pipelines, nullptr);
    // A fatal check, because entries are read by index below. The image must list the pipelines in
    // the same order as the table.
    ASSERT_EQ(pipelines->map.entries.size(), members.size());
    for (size_t i = 0; i < members.size(); ++i) {
        const Member& m = members[i];
        const vp_binding::GetterInfo& g = vp_binding::getters[i];
        std::string base = std::string("ACP3.VirtualPipelines.") + m.pipeline + ".";
        EXPECT_EQ(pipelines->map.entries[i]->key, m.pipeline);
        ncp_cfg::Entry* cookie = ncp_cfg::find(map, base + "cCookie", nullptr);
        ncp_cfg::Entry* group = ncp_cfg::find(map, base + "engineGroup", nullptr);
        ASSERT_TRUE(cookie != nullptr && group != nullptr) << m.pipeline;
        EXPECT_EQ(cookie->type, NCP_MAP_TYPE_UINT64) << m.pipeline;
        EXPECT_EQ(cookie->number, g.cCookie) << m.pipeline;
        // An upper word of 0 would leave half of the 64-bit comparison without effect.
        EXPECT_GT(cookie->number >> 32, 0u) << m.pipeline << ": both words count";
        EXPECT_EQ(group->number, m.group) << m.pipeline;
        // Task-parameter codecs exactly for the sequences with a flow-parameter size.
        ncp_cfg::Entry* sequences = ncp_cfg::find(map, base + "EngineSequences", nullptr);
        ASSERT_NE(sequences, nullptr) << m.pipeline;
        size_t withParams = 0;
        for (const auto& s : sequences->map.entries) {
            ncp_cfg::Entry* size = ncp_cfg::find(s->map, "flowParamSize", nullptr);
            ncp_cfg::Entry* esid = ncp_cfg::find(s->map, "esid", nullptr);
            ASSERT_TRUE(size != nullptr && esid != nullptr) << m.pipeline;
            // A sequence with no flow parameters has no codec pair and is not counted.
            if (size->number == 0) continue;
            ++withParams;
            bool found = false;
            for (const TaskCodec& t : m.task)
                if (t.esid == esid->number) {
                    found = true;
                    EXPECT_EQ(size->number, usedBytes(t.widths)) << m.pipeline;
                    // Rounds up to whole words: 7 bytes give 8, 22 give 24, 39 give 40, and 4 stay
                    // 4.
                    EXPECT_EQ((size->number + 3) / 4 * 4, t.imageSize) << m.pipeline;
                }
            EXPECT_TRUE(found) << m.pipeline << " esid " << esid->number;
        }
        // The loop above finds a codec for each sequence with parameters; the equal count shows
        // that the table has no codec left over.
        EXPECT_EQ(withParams, m.task.size()) << m.pipeline;
    }
    // The two named sequences of the flow command's pipelines.
    for (const char* key : {"ACP3.VirtualPipelines.egr_UDP_flow.EngineSequences.egr_NTP.esid",
                            "ACP3.VirtualPipelines.ing_to_EIOA1.EngineSequences.ingIPTerm.esid"}) {
        ncp_cfg::Entry* e = ncp_cfg::find(map, key, nullptr);
        ASSERT_NE(e, nullptr) << key;
        // Both must be esid 1, the number under which the member table lists the second codec pair
        // of each of these pipelines.
        EXPECT_EQ(e->number, 1u) << key;
    }
}
