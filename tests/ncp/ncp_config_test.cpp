// Tests of the simulated network processor's configuration: the generated image, the load through
// the read and dynamic-configuration callbacks, the map calls, the state kept in the state folder
// (warm re-attach, cold clearing), the register file and the failures that can be armed.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "frame/lm_romfs.h"
#include "platform/ncp/ncp.h"
#include "platform/ncp/ncp_be.h"
#include "platform/ncp/ncp_cfgmap.h"
#include "platform/ncp/ncp_sim.h"
#include "platform/ncp/ncp_state.h"
#include "platform/ose/ose_sim.h"
#include "platform/ose/state_file.h"

namespace {

namespace fs = std::filesystem;

// Size in bytes of the whole generated image, with the 8 bytes of tag and length at its front. The
// tests feed such an image, as it is or changed, through the callbacks below into ncp_config, then
// look at what the callbacks recorded and at the simulated processor through ncp_sim. The
// callbacks share file-level variables that load partly resets, so a test sets dynamicBody before
// it calls load.
constexpr uint32_t IMAGE_SIZE = 1847725;
// Region used by most register tests; it appears as the bytes 00 1F 00 12 in the kept register
// file.
constexpr uint32_t GMAC_REGION = 0x1F0012;

// What the read callback serves and what it saw.
struct ReadSource {
    std::vector<uint8_t> bytes;
    // Number of bytes served so far; it never passes bytes.size(), because readCallback cuts each
    // request to what is left.
    size_t at = 0;
    // Only the address is compared, never what it points to.
    const uint8_t* expectedImage = nullptr;
    bool wrongImage = false;
    // The counts asked for, not the counts delivered, so that a request past the end of the image
    // would show.
    std::vector<uint32_t> chunks;
};
// Kept at file level because the read callback gets no argument that could carry it.
ReadSource source;

// The texts are copied into strings, so an event stays readable after the callback has returned,
// whatever happens to the caller's buffers.
struct Event {
    std::string chip;
    void* arg;
    std::string module;
    uint32_t state;
};
std::vector<Event> events;

// What the dynamic-configuration callback does, and the list it was handed.
std::function<ncp_st_t(ncp_map_t*)> dynamicBody;
// The pointer itself is kept, to show that the load hands the list on unchanged.
const BoardAttribute* seenAttributes = nullptr;

// Serves the next bytes of source and returns how many there were: fewer than asked near the end,
// and 0 once everything is served. With the three bytes "CFG", a request for 8 returns 3.
uint32_t readCallback(const uint8_t* image, uint8_t* destination, uint32_t count) {
    // The flag is set and not taken back, so one wrong pointer in any of the many calls is enough
    // to fail the check after the load.
    if (image != source.expectedImage) source.wrongImage = true;
    source.chunks.push_back(count);
    size_t n = std::min<size_t>(count, source.bytes.size() - source.at);
    std::memcpy(destination, source.bytes.data() + source.at, n);
    source.at += n;
    return static_cast<uint32_t>(n);
}

// With no body set the callback reports success and leaves the map alone, so a test that does not
// care about it loads the image as it is.
ncp_st_t dynamicCallback(ncp_map_t* map, const BoardAttribute* attributes) {
    seenAttributes = attributes;
    return dynamicBody ? dynamicBody(map) : NCP_ST_SUCCESS;
}

void eventCallback(const char* chip, void* arg, const char* module, uint32_t state) {
    events.push_back(Event{chip, arg, module, state});
}

// Returns a copy that the caller may change. It is empty when the ROM file system has no such
// file, which a size check or the decoding then shows.
std::vector<uint8_t> romImage() {
    const OseRomFile* rom = Lm_romFile("config.cfg");
    if (rom == nullptr) return {};
    return std::vector<uint8_t>(rom->data, rom->data + rom->size);
}

// Loads image through the callbacks, as the board handler does.
ncp_st_t load(std::vector<uint8_t> image, ncp_hdl_t* handle,
              const BoardAttribute* attributes = nullptr) {
    // Stands for the image address and holds no image. The loader can get the real bytes only by
    // passing this pointer to readCallback, so a direct read of the image could not succeed.
    static const uint8_t sentinel = 0;
    // Source and events start afresh with each load; dynamicBody and seenAttributes do not. A body
    // set once therefore serves several loads in a row.
    source = ReadSource{};
    source.bytes = std::move(image);
    source.expectedImage = &sentinel;
    events.clear();
    // &source is the argument that comes back with each event; the status before the handle is
    // NCP_ST_SUCCESS, since any other would be an error handed in by the caller.
    return ncp_config(0, 0, readCallback, &sentinel, dynamicCallback, attributes, eventCallback,
                      &source, NCP_ST_SUCCESS, handle);
}

// The generated image, changed through its decoded map.
std::vector<uint8_t> changedImage(const std::function<void(ncp_map_t&)>& change) {
    // Goes through decode and encode instead of patching bytes, so the lengths and counts fit the
    // changed content. A load that then fails does so because of the change itself and not because
    // of a broken layout.
    ncp_map_t map;
    std::vector<uint8_t> image = romImage();
    // EXPECT and not ASSERT, because a GoogleTest ASSERT returns without a value and this function
    // has to return one.
    EXPECT_EQ(ncp_cfg::decode_image(image, &map), NCP_ST_SUCCESS);
    change(map);
    return ncp_cfg::encode_image(map);
}

// Gives nullptr when the path does not exist, so callers that are not sure of a key check the
// result before using it.
ncp_cfg::Entry* entry(ncp_map_t& map, const char* key) {
    return ncp_cfg::find(map, key, nullptr);
}

// The process number in the name keeps test programs that run at the same time apart. The folder
// is removed but not created, and a second call with the same name deletes what the first user
// left there.
std::string tempDir(const char* name) {
    fs::path dir = fs::temp_directory_path() /
                   (std::string("ncp_config_test_") + name + "_" + std::to_string(getpid()));
    fs::remove_all(dir);
    return dir.string();
}

// Reads the raw file, including the check that state_file adds to the contents. A file that cannot
// be opened gives an empty vector.
std::vector<uint8_t> fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// One key the image must hold, with its type. The value is compared only where the firmware tests
// depend on it being exactly this; nullptr leaves it open.
struct KeyCase {
    const char* key;
    ncp_map_type_t type;
    const char* value; // as ncp_cfg::describe gives it; NULL: not checked
};

// Every key the configuration load and the board attributes read, with the image's value.
const KeyCase firmwareKeys[] = {
    {"ACP3.chipName", NCP_MAP_TYPE_STRING, "ACP3448 (string)"},
    {"ACP3.targetDevice", NCP_MAP_TYPE_STRING, "ACP3448 (string)"},
    {"ACP3.chipType", NCP_MAP_TYPE_UINT32, "1 (0x1) (uint32)"},
    {"ACP3.targetChipType", NCP_MAP_TYPE_UINT32, "1 (0x1) (uint32)"},
    {"ACP3.modelVersion", NCP_MAP_TYPE_STRING, nullptr},
    {"ACP3.VirtualPipelines", NCP_MAP_TYPE_MAP, nullptr},
    {"ACP3.Engines", NCP_MAP_TYPE_MAP, nullptr},
    {"ACP3.ExternalMemory.ClassifierMemory.SDRAM.deviceDensity", NCP_MAP_TYPE_UINT32, nullptr},
    {"ACP3.ExternalMemory.ClassifierMemory.SDRAM.deviceWidth", NCP_MAP_TYPE_UINT32, nullptr},
    {"ACP3.ExternalMemory.ClassifierMemory.SDRAM.CASLatency", NCP_MAP_TYPE_UINT32, nullptr},
    {"ACP3.ExternalMemory.ClassifierMemory.SDRAM.CASWriteLatency", NCP_MAP_TYPE_UINT32, nullptr},
    {"ACP3.ExternalMemory.ClassifierMemory.SDRAM.singleBitMpr", NCP_MAP_TYPE_BOOL, nullptr},
    {"ACP3.ExternalMemory.ClassifierMemory.SDRAM.highTemperature", NCP_MAP_TYPE_BOOL, nullptr},
    {"ACP3.ExternalMemory.ClassifierMemory.SDRAM.RTTnom", NCP_MAP_TYPE_UINT32, nullptr},
    {"ACP3.ExternalMemory.ClassifierMemory.SDRAM.RTTwr", NCP_MAP_TYPE_UINT32, nullptr},
    {"ACP3.ExternalMemory.ClassifierMemory.SDRAM.outputDriverImpedance", NCP_MAP_TYPE_UINT32,
     nullptr},
    {"ACP3.ExternalMemory.ClassifierMemory.PHY.minCalibrationDelay", NCP_MAP_TYPE_UINT32, nullptr},
    {"ACP3.ExternalMemory.ClassifierMemory.PHY.rdcalCompareEven", NCP_MAP_TYPE_UINT32, nullptr},
    {"ACP3.ExternalMemory.ClassifierMemory.PHY.rdcalCompareOdd", NCP_MAP_TYPE_UINT32, nullptr},
    {"ACP3.ExternalMemory.ClassifierMemory.PHY.addressControlImpedance", NCP_MAP_TYPE_UINT32,
     nullptr},
    {"ACP3.ExternalMemory.ClassifierMemory.PHY.dataDriveImpedance", NCP_MAP_TYPE_UINT32, nullptr},
    {"ACP3.ExternalMemory.ClassifierMemory.PHY.receiveImpedance", NCP_MAP_TYPE_UINT32, nullptr},
    {"ACP3.Engines.EIOA0.GMAC1.phyAddress", NCP_MAP_TYPE_UINT32, "1 (0x1) (uint32)"},
    {"ACP3.Engines.MPP.Classification.numNtemc", NCP_MAP_TYPE_UINT32, "2 (0x2) (uint32)"},
    {"ACP3.Engines.MPP.Classification.numETACs", NCP_MAP_TYPE_UINT32, "4 (0x4) (uint32)"},
    {"ACP3.Engines.MPP.Classification.numNtimc", NCP_MAP_TYPE_UINT32, "8 (0x8) (uint32)"},
    {"ACP3.Engines.MPP.Classification.targetNumNtemc", NCP_MAP_TYPE_UINT32, "2 (0x2) (uint32)"},
    {"ACP3.Engines.MPP.Classification.targetNumETACs", NCP_MAP_TYPE_UINT32, "4 (0x4) (uint32)"},
    {"ACP3.Engines.MPP.Classification.targetNumNtimc", NCP_MAP_TYPE_UINT32, "8 (0x8) (uint32)"},
    {"ACP3.Engines.MPP.Classification.Memory.InternalTreeMemory.size", NCP_MAP_TYPE_UINT64,
     nullptr},
    {"ACP3.Engines.MPP.Classification.Memory.InternalTreeMemory.numControllers",
     NCP_MAP_TYPE_UINT32, nullptr},
};

} // namespace

TEST(NcpConfigImage, GeneratedImageHoldsTheKeysTheFirmwareReads) {
    std::vector<uint8_t> image = romImage();
    ASSERT_EQ(image.size(), IMAGE_SIZE);
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(image.data()), 4), "CFG3");
    // The length word follows the four-byte tag and counts only what comes after itself: 1847725 -
    // 8 = 1847717.
    EXPECT_EQ(ncp_be::get_be32(std::span<const uint8_t>(image).subspan(4).first<4>()),
              IMAGE_SIZE - 8);
    ncp_map_t map;
    ASSERT_EQ(ncp_cfg::decode_image(image, &map), NCP_ST_SUCCESS);
    // The checks of size and key are ASSERTs because the next lines index entries[0].
    ASSERT_EQ(map.entries.size(), 1u);
    ASSERT_EQ(map.entries[0]->key, "ACP3");
    EXPECT_EQ(map.entries[0]->map.entries.size(), 20u);
    for (const KeyCase& c : firmwareKeys) {
        ncp_cfg::Entry* e = entry(map, c.key);
        ASSERT_NE(e, nullptr) << c.key;
        EXPECT_EQ(e->type, c.type) << c.key;
        if (c.value != nullptr) {
            EXPECT_EQ(ncp_cfg::describe(*e), c.value) << c.key;
        }
    }
}

TEST(NcpConfigImage, DecodeAndEncodeGiveTheSameBytes) {
    std::vector<uint8_t> image = romImage();
    ncp_map_t map;
    ASSERT_EQ(ncp_cfg::decode_image(image, &map), NCP_ST_SUCCESS);
    // Equal bytes, not just equal values: encoding must keep the order of the entries and add
    // nothing of its own, or changedImage would alter more than its caller asked for.
    EXPECT_EQ(ncp_cfg::encode_image(map), image);

    // Every type, through an image and back.
    ncp_map_t built;
    // The number holds the raw bits whatever the type is: 0x40490FDB is the single-precision
    // pattern of about 3.14159, and 0xFFFFFFEC is -20 in two's complement.
    struct Row {
        const char* key;
        ncp_map_type_t type;
        uint64_t number;
        const char* text;
    };
    const Row rows[] = {
        {"A.text", NCP_MAP_TYPE_STRING, 0, "hello"},
        {"A.sub.word", NCP_MAP_TYPE_UINT32, 0xDEADBEEF, nullptr},
        {"A.sub.wide", NCP_MAP_TYPE_UINT64, 0x0123456789ABCDEFull, nullptr},
        {"A.real", NCP_MAP_TYPE_FLOAT, 0x40490FDB, nullptr},
        {"A.flag", NCP_MAP_TYPE_BOOL, 1, nullptr},
        {"A.signed", NCP_MAP_TYPE_INT32, 0xFFFFFFEC, nullptr},
        {"A.blob", NCP_MAP_TYPE_BINARY, 0, nullptr},
    };
    for (const Row& r : rows) {
        // The maps on the way to a key are made as needed: "A.sub.word" is added although neither
        // "A.sub" nor its other entries exist yet.
        ncp_cfg::Entry* e = ncp_cfg::add(built, r.key, r.type);
        ASSERT_NE(e, nullptr) << r.key;
        e->number = r.number;
        if (r.text != nullptr) e->text = r.text;
        if (r.type == NCP_MAP_TYPE_BINARY) e->bytes = {0, 1, 2, 0xFF};
    }
    ncp_map_t back;
    ASSERT_EQ(ncp_cfg::decode_image(ncp_cfg::encode_image(built), &back), NCP_ST_SUCCESS);
    for (const Row& r : rows) {
        ncp_cfg::Entry* a = entry(built, r.key);
        ncp_cfg::Entry* b = entry(back, r.key);
        ASSERT_NE(b, nullptr) << r.key;
        EXPECT_EQ(b->type, a->type) << r.key;
        // The described text covers type and value together; the raw bytes of a binary entry are
        // compared separately on the next line.
        EXPECT_EQ(ncp_cfg::describe(*b), ncp_cfg::describe(*a)) << r.key;
        EXPECT_EQ(b->bytes, a->bytes) << r.key;
    }
    EXPECT_EQ(ncp_cfg::describe(*entry(back, "A.signed")), "-20 (int32)");
    // Three keys that add must refuse: one that exists already, one below a value that is not a
    // map, and one with an empty part between its points.
    EXPECT_EQ(ncp_cfg::add(built, "A.text", NCP_MAP_TYPE_UINT32), nullptr);
    EXPECT_EQ(ncp_cfg::add(built, "A.text.below", NCP_MAP_TYPE_UINT32), nullptr);
    EXPECT_EQ(ncp_cfg::add(built, "A..x", NCP_MAP_TYPE_UINT32), nullptr);
}

TEST(NcpConfigLoad, ReadsTheImageOnlyThroughTheCallbackInVaryingChunks) {
    ncp_hdl_t handle = nullptr;
    ASSERT_EQ(load(romImage(), &handle), NCP_ST_SUCCESS);
    EXPECT_NE(handle, nullptr);
    EXPECT_FALSE(source.wrongImage);
    // This counts bytes delivered, while total below counts bytes asked for. Both equal the image
    // size only if no request went past the end.
    EXPECT_EQ(source.at, IMAGE_SIZE);
    ASSERT_FALSE(source.chunks.empty());
    // The first request is for the tag and length alone; how much more to read is known only after
    // that.
    EXPECT_EQ(source.chunks[0], 8u);
    uint64_t total = 0;
    for (uint32_t chunk : source.chunks)
        total += chunk;
    EXPECT_EQ(total, IMAGE_SIZE); // nothing asked past the stated length
    // At least five different request sizes, so a callback that relied on one fixed size would not
    // do.
    EXPECT_GE(std::set<uint32_t>(source.chunks.begin(), source.chunks.end()).size(), 5u);
    EXPECT_TRUE(ncp_sim::configured());

    // The configuration modules, then the whole load, with the image's chip name.
    std::vector<std::string> modules;
    for (const Event& e : events) {
        EXPECT_EQ(e.chip, "ACP3448") << e.module;
        EXPECT_EQ(e.arg, &source) << e.module;
        // Joins module and state, so that one comparison covers names, states, order and number of
        // the events: "Engines/2" is module Engines with state 2.
        modules.push_back(e.module + "/" + std::to_string(e.state));
    }
    EXPECT_EQ(modules, (std::vector<std::string>{"ExternalMemory/2", "Engines/2",
                                                 "VirtualPipelines/2", "ACP3/1"}));
}

TEST(NcpConfigLoad, BadImagesFailCleanly) {
    // The image is a function and not a vector, so each one is built only when its case runs, and
    // the table does not hold many copies of nearly 2 MB.
    struct Case {
        const char* name;
        std::function<std::vector<uint8_t>()> image;
        ncp_st_t status;
        uint32_t event;
    };
    // Makes an image builder that patches a fresh copy and leaves all lengths as they were. The
    // point in a key, for example, goes to offset 18, the third character of "ACP3", and gives
    // "AC.3".
    auto withBytes = [](std::function<void(std::vector<uint8_t>&)> change) {
        // Captured by value, because the parameter is gone by the time the returned function runs.
        return [change] {
            std::vector<uint8_t> image = romImage();
            change(image);
            return image;
        };
    };
    // Writes big-endian, as the image is. In the length word the right value is IMAGE_SIZE - 8:
    // IMAGE_SIZE asks for 8 bytes more than there are and fails as a read, while IMAGE_SIZE - 9
    // leaves one byte out and fails as a bad image.
    auto setWord = [](std::vector<uint8_t>& image, size_t at, uint32_t value) {
        ncp_be::put_be32(std::span<uint8_t>(image).subspan(at).first<4>(), value);
    };
    // Offsets in the generated image: the root's count (8), the key "ACP3" (16), its type (20),
    // the first entry's type (48).
    const Case cases[] = {
        {"not CFG3", withBytes([](auto& i) { i[3] = '4'; }), NCP_ST_CONFIG_BAD_IMAGE,
         NCP_CFG_NO_IMAGE},
        {"shorter than its header",
         [] {
             return std::vector<uint8_t>{'C', 'F', 'G'};
         },
         NCP_ST_CONFIG_READ_FAILED, NCP_CFG_NO_IMAGE},
        {"length past the data", withBytes([&](auto& i) { setWord(i, 4, IMAGE_SIZE); }),
         NCP_ST_CONFIG_READ_FAILED, NCP_CFG_NO_IMAGE},
        {"length short of the data", withBytes([&](auto& i) { setWord(i, 4, IMAGE_SIZE - 9); }),
         NCP_ST_CONFIG_BAD_IMAGE, NCP_CFG_NO_IMAGE},
        {"length of 1 GiB", withBytes([&](auto& i) { setWord(i, 4, 1u << 30); }),
         NCP_ST_CONFIG_BAD_IMAGE, NCP_CFG_NO_IMAGE},
        {"entry count too large", withBytes([&](auto& i) { setWord(i, 8, 0x10000000); }),
         NCP_ST_CONFIG_BAD_IMAGE, NCP_CFG_NO_IMAGE},
        {"unknown type", withBytes([&](auto& i) { setWord(i, 48, 9); }), NCP_ST_CONFIG_BAD_IMAGE,
         NCP_CFG_NO_IMAGE},
        {"map length past its parent", withBytes([&](auto& i) { setWord(i, 24, 0x7FFFFFFF); }),
         NCP_ST_CONFIG_BAD_IMAGE, NCP_CFG_NO_IMAGE},
        {"a point in a key", withBytes([](auto& i) { i[18] = '.'; }), NCP_ST_CONFIG_BAD_IMAGE,
         NCP_CFG_NO_IMAGE},
        {"no ACP3 map",
         [] { return changedImage([](ncp_map_t& m) { m.entries[0]->key = std::string("X"); }); },
         NCP_ST_CONFIG_BAD_IMAGE, NCP_CFG_NO_MAP},
        {"ACP3 not a map",
         [] { return changedImage([](ncp_map_t& m) { ncp_cfg::retype(*m.entries[0], 4); }); },
         NCP_ST_CONFIG_BAD_IMAGE, NCP_CFG_NO_MAP},
        {"no chip name",
         [] {
             // The key is still there, but its type is no longer string. This counts as having no
             // usable map, the same event as an absent "ACP3".
             return changedImage(
                 [](ncp_map_t& m) { ncp_cfg::retype(*entry(m, "ACP3.chipName"), 4); });
         },
         NCP_ST_CONFIG_BAD_IMAGE, NCP_CFG_NO_MAP},
        {"no Engines",
         [] {
             // Here the root map and chip name are sound, so the load gets further and ends with
             // NCP_CFG_FAILED, not NCP_CFG_NO_MAP.
             return changedImage([](ncp_map_t& m) { entry(m, "ACP3.Engines")->key = "Motors"; });
         },
         NCP_ST_CONFIG_BAD_IMAGE, NCP_CFG_FAILED},
    };
    // All cases share one process, so each also shows that the failed load before it does not
    // disturb the next.
    for (const Case& c : cases) {
        ncp_hdl_t handle = nullptr;
        EXPECT_EQ(load(c.image(), &handle), c.status) << c.name;
        EXPECT_EQ(handle, nullptr) << c.name;
        EXPECT_LE(source.at, source.bytes.size()) << c.name;
        ASSERT_FALSE(events.empty()) << c.name;
        // The last event is the one that tells the outcome; earlier ones are not checked here.
        EXPECT_EQ(events.back().state, c.event) << c.name;
        EXPECT_FALSE(ncp_sim::configured()) << c.name;
        // A refused image must leave nothing that a warm restart would accept as a loaded
        // configuration.
        EXPECT_EQ(ncp_config_warm_restart(0, &handle), NCP_ST_CONFIG_NOT_LOADED) << c.name;
    }
}

TEST(NcpConfigLoad, BoolWordOtherThanZeroOrOneIsABadImage) {
    std::vector<uint8_t> image = changedImage([](ncp_map_t& m) {
        ncp_cfg::Entry* e = entry(m, "ACP3.debugLogging");
        // Inside the lambda this ASSERT leaves only the lambda, not the test; it keeps the null
        // entry from being written to.
        ASSERT_NE(e, nullptr);
        // The encoder writes the 2 unchanged, so it is the loader that has to refuse it.
        e->number = 2;
    });
    ncp_hdl_t handle = nullptr;
    EXPECT_EQ(load(image, &handle), NCP_ST_CONFIG_BAD_IMAGE);
}

TEST(NcpConfigLoad, FailingDynamicCallbackFailsTheLoadWithItsStatus) {
    // The last row is all zero and ends the list. The test compares only the address of the list
    // with what the callback received.
    const BoardAttribute list[] = {{16, 4, {.u32 = 17}}, {0, 0, {}}};
    dynamicBody = [](ncp_map_t*) { return NCP_ST_MAP_INVALID_TYPE; };
    ncp_hdl_t handle = nullptr;
    EXPECT_EQ(load(romImage(), &handle, list), NCP_ST_MAP_INVALID_TYPE);
    EXPECT_EQ(seenAttributes, list);
    EXPECT_EQ(handle, nullptr);
    EXPECT_FALSE(ncp_sim::configured());
    // One event only: the load stops at the callback, before it reports any of the configuration
    // modules.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].module, "dynamic");
    EXPECT_EQ(events[0].state, NCP_CFG_FAILED);
}

TEST(NcpConfigLoad, DynamicCallbackChangesValuesThroughTheMapCalls) {
    dynamicBody = [](ncp_map_t* map) {
        struct Set {
            const char* key;
            ncp_map_type_t type;
            ncp_map_data_t value;
        };
        // The text has to come from the map heap, since the map takes it over with the record.
        // Eight bytes hold the seven characters of "ACP3421" and the terminating zero.
        char* text = static_cast<char*>(ncpMapMalloc(8));
        std::memcpy(text, "ACP3421", 8);
        const Set sets[] = {
            {"ACP3.chipName", NCP_MAP_TYPE_STRING, {.string = text}},
            {"ACP3.Engines.MPP.Classification.Memory.InternalTreeMemory.size",
             NCP_MAP_TYPE_UINT64,
             {.u64 = 0x80000}},
            {"ACP3.Engines.EIOA0.GMAC1.phyAddress", NCP_MAP_TYPE_UINT32, {.u32 = 17}},
            {"ACP3.ExternalMemory.ClassifierMemory.SDRAM.singleBitMpr",
             NCP_MAP_TYPE_BOOL,
             {.u8 = 1}},
        };
        for (const Set& s : sets) {
            ncp_map_value_t* current = nullptr;
            // The status is tested as a condition: NCP_ST_SUCCESS is 0, and any other status
            // leaves the body and becomes the result of the load.
            if (ncp_st_t st = ncp_map_get_value(map, s.key, &current)) return st;
            // A value of another type would be refused by the set call as well; checking first
            // means no record has been allocated yet.
            if (current->type != s.type) return NCP_ST_MAP_INVALID_TYPE;
            // A new record for each value, because a successful set with 1 as its last argument
            // takes the record over. It must not be freed or reused here afterwards.
            auto* record = static_cast<ncp_map_value_t*>(ncpMapMalloc(sizeof(ncp_map_value_t)));
            record->type = s.type;
            // Only the first byte of a boolean is set; the rest is what the heap left there.
            if (s.type == NCP_MAP_TYPE_BOOL)
                record->value.u8 = s.value.u8;
            else
                record->value = s.value;
            if (ncp_st_t st = ncp_map_set_value(map, s.key, record, 1)) return st;
            // The record that get gave shows the new value.
            if (current->type == NCP_MAP_TYPE_UINT32 && current->value.u32 != s.value.u32)
                return NCP_ST_MAP_INVALID_TYPE;
        }
        return NCP_ST_SUCCESS;
    };
    ncp_hdl_t handle = nullptr;
    ASSERT_EQ(load(romImage(), &handle), NCP_ST_SUCCESS);
    EXPECT_EQ(ncp_sim::map_heap_blocks(), 0u); // every record and text was taken over
    struct Case {
        const char* key;
        const char* text;
    };
    // Only chipName was changed, so targetDevice must still show the image's value. 0x80000 is
    // 524288 in the described text.
    const Case cases[] = {
        {"ACP3.chipName", "ACP3421 (string)"},
        {"ACP3.targetDevice", "ACP3448 (string)"},
        {"ACP3.Engines.MPP.Classification.Memory.InternalTreeMemory.size",
         "524288 (0x80000) (uint64)"},
        {"ACP3.Engines.EIOA0.GMAC1.phyAddress", "17 (0x11) (uint32)"},
        {"ACP3.ExternalMemory.ClassifierMemory.SDRAM.singleBitMpr", "1 (bool)"},
    };
    for (const Case& c : cases) {
        std::string text;
        EXPECT_TRUE(ncp_sim::map_text(c.key, &text)) << c.key;
        EXPECT_EQ(text, c.text) << c.key;
    }
    ASSERT_FALSE(events.empty());
    // The events carry the name set by the callback, not the one in the image: the chip name is
    // read after the callback has run.
    for (const Event& e : events)
        EXPECT_EQ(e.chip, "ACP3421") << e.module;
}

TEST(NcpMap, CallsCheckTheMapTheKeyAndTheType) {
    struct Case {
        const char* name;
        std::function<ncp_st_t(ncp_map_t*)> call;
        ncp_st_t expected;
    };
    // Static, so that the lambdas in the table can use it without capturing it.
    static ncp_map_value_t wrongType{};
    wrongType.type = NCP_MAP_TYPE_UINT32;
    wrongType.value.u32 = 4;
    static ncp_map_value_t* got = nullptr;
    const Case cases[] = {
        {"missing key", [](ncp_map_t* m) { return ncp_map_get_value(m, "ACP3.nothing", &got); },
         NCP_ST_MAP_KEY_NOT_FOUND},
        {"path through a value",
         [](ncp_map_t* m) { return ncp_map_get_value(m, "ACP3.chipName.x", &got); },
         NCP_ST_MAP_KEY_NOT_FOUND},
        {"empty path part", [](ncp_map_t* m) { return ncp_map_get_value(m, "ACP3..x", &got); },
         NCP_ST_MAP_INVALID_KEY},
        {"no key", [](ncp_map_t* m) { return ncp_map_get_value(m, nullptr, &got); },
         NCP_ST_API_NULL_ARGUMENT},
        {"no place for the record",
         [](ncp_map_t* m) { return ncp_map_get_value(m, "ACP3.chipName", nullptr); },
         NCP_ST_API_NULL_ARGUMENT},
        {"another map",
         [](ncp_map_t*) {
             // A map of the right type, but not the one being loaded. The call goes by the
             // identity of the map and does not search whatever it is given.
             ncp_map_t other;
             return ncp_map_get_value(&other, "ACP3.chipName", &got);
         },
         NCP_ST_MAP_INVALID_HANDLE},
        {"set with another type",
         [](ncp_map_t* m) { return ncp_map_set_value(m, "ACP3.chipName", &wrongType, 1); },
         NCP_ST_MAP_INVALID_TYPE},
        {"set of a map",
         [](ncp_map_t* m) {
             // The record lies on the stack, so the last argument is 0 and it is not handed over
             // to the map heap.
             ncp_map_value_t record{};
             record.type = NCP_MAP_TYPE_MAP;
             return ncp_map_set_value(m, "ACP3.Engines", &record, 0);
         },
         NCP_ST_MAP_INVALID_TYPE},
        {"set of a string without text",
         [](ncp_map_t* m) {
             // The record is zeroed, so its string pointer is null although its type is right. The
             // type check alone would let it pass.
             ncp_map_value_t record{};
             record.type = NCP_MAP_TYPE_STRING;
             return ncp_map_set_value(m, "ACP3.chipName", &record, 0);
         },
         NCP_ST_API_NULL_ARGUMENT},
        {"get", [](ncp_map_t* m) { return ncp_map_get_value(m, "ACP3.chipName", &got); },
         NCP_ST_SUCCESS},
    };
    std::vector<ncp_st_t> results;
    // The map can be used only while a load is running, so the calls are made in the callback and
    // judged afterwards. The body refers to locals of this test and must not run after it returns.
    dynamicBody = [&](ncp_map_t* map) {
        for (const Case& c : cases)
            results.push_back(c.call(map));
        return NCP_ST_SUCCESS;
    };
    ncp_hdl_t handle = nullptr;
    ASSERT_EQ(load(romImage(), &handle), NCP_ST_SUCCESS);
    // Must hold before the loop below indexes results; it would be shorter if the callback had not
    // run.
    ASSERT_EQ(results.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(results[i], cases[i].expected) << cases[i].name;
    std::string text;
    ASSERT_TRUE(ncp_sim::map_text("ACP3.chipName", &text));
    EXPECT_EQ(text, "ACP3448 (string)"); // nothing refused was set

    // Outside a load the map is no longer there.
    ncp_map_value_t* record = nullptr;
    ncp_map_t stale;
    EXPECT_EQ(ncp_map_get_value(&stale, "ACP3.chipName", &record), NCP_ST_MAP_INVALID_HANDLE);
}

TEST(NcpMap, HeapBlocksAreCountedAndCanRunOut) {
    void* block = ncpMapMalloc(16);
    ASSERT_NE(block, nullptr);
    // The count is of blocks, not bytes: 16 bytes make one block.
    EXPECT_EQ(ncp_sim::map_heap_blocks(), 1u);
    // A request for no bytes gives no block and leaves the count at 1, as the count of 2 after the
    // next success shows.
    EXPECT_EQ(ncpMapMalloc(0), nullptr);
    // Only the next allocation fails; the one after it works again without any clearing.
    ASSERT_TRUE(ncp_sim::fail("ncpMapMalloc", NCP_ST_MAP_NO_MEMORY, 1));
    EXPECT_EQ(ncpMapMalloc(16), nullptr);
    void* second = ncpMapMalloc(16);
    EXPECT_NE(second, nullptr);
    EXPECT_EQ(ncp_sim::map_heap_blocks(), 2u);
    // ncp_malloc and ncpMapMalloc share one count, and ncp_free takes back the blocks of both.
    void* third = ncp_malloc(4097);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(ncp_sim::map_heap_blocks(), 3u);
    for (void* given : {block, second, third})
        ncp_free(given);
    int notOurs = 0;
    ncp_free(&notOurs); // reported, nothing else
    ncp_free(nullptr);
    EXPECT_EQ(ncp_sim::map_heap_blocks(), 0u);
}

TEST(NcpMap, TypeChangeAppliesToTheNextLoadOnly) {
    // The change is stored until a load uses it; no configuration needs to be loaded yet. The two
    // calls below are refused for an unknown type number and for an empty part in the key.
    ASSERT_TRUE(ncp_sim::set_map_type("ACP3.Engines.EIOA0.GMAC1.phyAddress", NCP_MAP_TYPE_STRING));
    EXPECT_FALSE(ncp_sim::set_map_type("ACP3.x", 9));
    EXPECT_FALSE(ncp_sim::set_map_type("ACP3..x", 4));
    std::vector<ncp_map_type_t> seen;
    dynamicBody = [&](ncp_map_t* map) {
        ncp_map_value_t* record = nullptr;
        if (ncp_st_t st = ncp_map_get_value(map, "ACP3.Engines.EIOA0.GMAC1.phyAddress", &record))
            return st;
        seen.push_back(record->type);
        return NCP_ST_SUCCESS;
    };
    ncp_hdl_t handle = nullptr;
    ASSERT_EQ(load(romImage(), &handle), NCP_ST_SUCCESS);
    // The first load used the change up, so the same image now shows the type it really holds:
    // string first, uint32 second.
    ASSERT_EQ(load(romImage(), &handle), NCP_ST_SUCCESS);
    EXPECT_EQ(seen, (std::vector<ncp_map_type_t>{NCP_MAP_TYPE_STRING, NCP_MAP_TYPE_UINT32}));
}

TEST(NcpConfigState, WarmRestartFindsWhatTheProcessorKept) {
    std::string dir = tempDir("warm");
    // The folder is set before the load, because what the processor keeps is written there as it
    // changes.
    ASSERT_TRUE(ncp_sim::set_state_dir(dir));
    ncp_hdl_t handle = nullptr, dev = nullptr;
    ASSERT_EQ(load(romImage(), &handle), NCP_ST_SUCCESS);
    ASSERT_EQ(ncp_sm_treemem_autozq_start(handle, 100), NCP_ST_SUCCESS);
    ASSERT_EQ(ncp_config_dev_hdl_get(handle, &dev), NCP_ST_SUCCESS);
    // This is the only register written, which is why the kept file below holds exactly one row.
    ASSERT_EQ(ncp_dev_write32(dev, GMAC_REGION, 0x564, 0x12345678), NCP_ST_SUCCESS);

    // The register file is stored big-endian: magic, count, region, offset, value; then the
    // check of a state file.
    const std::vector<uint8_t> expected = {'N',  'C',  'P',  'R',  0,    0,    0,    1,
                                           0x00, 0x1F, 0x00, 0x12, 0,    0,    0,    0,
                                           0,    0,    5,    0x64, 0x12, 0x34, 0x56, 0x78};
    std::vector<uint8_t> kept = fileBytes(fs::path(dir) / "npu_registers.bin");
    std::span<const uint8_t> contents;
    // The file on disk is longer than expected by its check; unseal verifies that and gives the
    // contents without it. They are 8 bytes of magic and count and one row of 16: region 4, offset
    // 8, value 4.
    ASSERT_TRUE(state_file::unseal(kept, &contents));
    EXPECT_EQ(std::vector<uint8_t>(contents.begin(), contents.end()), expected);

    // Another board's folder holds nothing; this one gives everything back.
    ASSERT_TRUE(ncp_sim::set_state_dir(tempDir("empty")));
    // Changing the folder also drops what was held in memory. Without that, the warm restart below
    // could succeed without reading a file.
    EXPECT_FALSE(ncp_sim::configured());
    EXPECT_EQ(ncp_config_warm_restart(0, &handle), NCP_ST_CONFIG_NOT_LOADED);
    ASSERT_TRUE(ncp_sim::set_state_dir(dir));
    ncp_hdl_t warm = nullptr;
    ASSERT_EQ(ncp_config_warm_restart(0, &warm), NCP_ST_SUCCESS);
    EXPECT_EQ(ncp_config_dev_hdl_get(warm, &dev), NCP_ST_SUCCESS);
    // Both start at 0, so the expected values can only come from the calls below.
    uint32_t value = 0, period = 0;
    EXPECT_EQ(ncp_dev_read32(dev, GMAC_REGION, 0x564, &value), NCP_ST_SUCCESS);
    EXPECT_EQ(value, 0x12345678u);
    EXPECT_TRUE(ncp_sim::treemem_autozq(&period));
    EXPECT_EQ(period, 100u);
    std::string text;
    EXPECT_TRUE(ncp_sim::map_text("ACP3.chipName", &text));
    EXPECT_EQ(text, "ACP3448 (string)");
    fs::remove_all(dir);
    // tempDir already deletes the folder before it returns the name; the outer call then finds
    // nothing to remove.
    fs::remove_all(tempDir("empty"));
}

TEST(NcpConfigState, ColdLoadClearsTheProcessor) {
    std::string dir = tempDir("cold");
    ASSERT_TRUE(ncp_sim::set_state_dir(dir));
    ncp_hdl_t handle = nullptr, dev = nullptr;
    ASSERT_EQ(load(romImage(), &handle), NCP_ST_SUCCESS);
    ASSERT_EQ(ncp_sm_treemem_autozq_start(handle, 100), NCP_ST_SUCCESS);
    ASSERT_EQ(ncp_config_dev_hdl_get(handle, &dev), NCP_ST_SUCCESS);
    // Gives the second load something to clear, as does the autozq start above.
    ASSERT_EQ(ncp_dev_write32(dev, GMAC_REGION, 0xD0C, 0x47F8), NCP_ST_SUCCESS);

    ASSERT_EQ(load(romImage(), &handle), NCP_ST_SUCCESS);
    // Starts at 1 to show that register_value stores 0 for a register that does not exist, besides
    // returning false.
    uint32_t value = 1;
    EXPECT_FALSE(ncp_sim::register_value(GMAC_REGION, 0xD0C, &value));
    EXPECT_EQ(value, 0u);
    EXPECT_FALSE(ncp_sim::treemem_autozq(nullptr));
    // The load writes the registers' file with the rest of the processor's memory: no register.
    std::vector<uint8_t> kept;
    ASSERT_EQ(state_file::read((fs::path(dir) / "npu_registers.bin").string(), &kept, "test"),
              state_file::Read::Ok);
    ASSERT_GE(kept.size(), ncp_state::ROWS_HEADER_SIZE);
    // A file with a header and no rows, as opposed to no file: the read above must have returned
    // Ok.
    EXPECT_EQ(kept.size(), ncp_state::ROWS_HEADER_SIZE);

    // A failed cold load leaves nothing to re-attach to, here or after a restart.
    ASSERT_EQ(load({'C', 'F', 'G', '3'}, &handle), NCP_ST_CONFIG_READ_FAILED);
    // Setting the same folder again makes the simulation take its state from the files, which is
    // how these tests imitate a restart.
    ASSERT_TRUE(ncp_sim::set_state_dir(dir));
    EXPECT_EQ(ncp_config_warm_restart(0, &handle), NCP_ST_CONFIG_NOT_LOADED);
    fs::remove_all(dir);
}

TEST(NcpConfigState, UnsoundStateFilesStartCleared) {
    std::string dir = tempDir("unsound");
    ASSERT_TRUE(ncp_sim::set_state_dir(dir));
    ncp_hdl_t handle = nullptr, dev = nullptr;
    ASSERT_EQ(load(romImage(), &handle), NCP_ST_SUCCESS);
    ASSERT_EQ(ncp_config_dev_hdl_get(handle, &dev), NCP_ST_SUCCESS);
    ASSERT_EQ(ncp_dev_write32(dev, GMAC_REGION, 0x564, 2), NCP_ST_SUCCESS);
    // One byte less in each file, so that both the configuration and the registers have to be
    // rejected for their size.
    for (const char* file : {"npu_config.bin", "npu_registers.bin"}) {
        std::vector<uint8_t> bytes = fileBytes(fs::path(dir) / file);
        bytes.resize(bytes.size() - 1);
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete before the folder is read again.
        std::ofstream(fs::path(dir) / file, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    ASSERT_TRUE(ncp_sim::set_state_dir(dir));
    EXPECT_FALSE(ncp_sim::configured());
    EXPECT_FALSE(ncp_sim::register_value(GMAC_REGION, 0x564, nullptr));
    fs::remove_all(dir);
}

// A byte changed inside a kept value (the file keeps its size) is not trusted by a warm
// re-attach: the file counts as absent, and that is reported once.
TEST(NcpConfigState, ChangedBytesInsideAKeptValueAreNotTrusted) {
    // Static, because the console function is a lambda without captures.
    static std::string console;
    ose::set_console([](std::string_view text) { console += text; });
    std::string dir = tempDir("changed");
    ASSERT_TRUE(ncp_sim::set_state_dir(dir));
    ncp_hdl_t handle = nullptr;
    ASSERT_EQ(load(romImage(), &handle), NCP_ST_SUCCESS);
    fs::path file = fs::path(dir) / "npu_config.bin";
    std::vector<uint8_t> bytes = fileBytes(file);
    ASSERT_GT(bytes.size(), 64u);
    // One flipped bit in the middle keeps the size right, so only the CRC-32 can notice it.
    bytes[bytes.size() / 2] ^= 0x01;
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    // The folder is taken up twice, but the console text below must hold the message once: the
    // second round rejects the file again without another report.
    for (int takeUp = 0; takeUp < 2; ++takeUp) {
        ASSERT_TRUE(ncp_sim::set_state_dir(dir));
        EXPECT_FALSE(ncp_sim::configured());
        ncp_hdl_t warm = nullptr;
        EXPECT_EQ(ncp_config_warm_restart(0, &warm), NCP_ST_CONFIG_NOT_LOADED);
    }
    EXPECT_EQ(console, "state: " + file.string() +
                           " (processor state) fails its check of size and CRC-32; taken as "
                           "absent\n");
    fs::remove_all(dir);
}

TEST(NcpConfig, HandlesAndDestroy) {
    ncp_hdl_t handle = nullptr, dev = nullptr, command = nullptr;
    int other = 0;
    EXPECT_EQ(ncp_config_dev_hdl_get(&other, &dev), NCP_ST_CONFIG_INVALID_HANDLE);
    // A handle from ncpHandleGet leads to the device without any configuration load.
    ASSERT_EQ(ncpHandleGet(0, &command), NCP_ST_SUCCESS);
    EXPECT_EQ(ncp_config_dev_hdl_get(command, &dev), NCP_ST_SUCCESS);
    EXPECT_NE(dev, nullptr);
    EXPECT_EQ(ncpHandleRelease(command), NCP_ST_SUCCESS);

    ASSERT_EQ(load(romImage(), &handle), NCP_ST_SUCCESS);
    ncp_hdl_t fromLoad = nullptr;
    EXPECT_EQ(ncp_config_dev_hdl_get(handle, &fromLoad), NCP_ST_SUCCESS);
    // Both ways give the same device handle, also after the command handle used first has been
    // released.
    EXPECT_EQ(fromLoad, dev);
    EXPECT_EQ(ncp_config_dev_hdl_get(handle, nullptr), NCP_ST_API_NULL_ARGUMENT);
    EXPECT_EQ(ncp_config_destroy(handle), NCP_ST_SUCCESS);
    // The first destroy made the handle invalid, so the second is refused, as are the calls below
    // that take it.
    EXPECT_EQ(ncp_config_destroy(handle), NCP_ST_CONFIG_INVALID_HANDLE);
    EXPECT_EQ(ncp_config_dev_hdl_get(handle, &dev), NCP_ST_CONFIG_INVALID_HANDLE);
    EXPECT_EQ(ncp_sm_treemem_autozq_start(handle, 100), NCP_ST_CONFIG_INVALID_HANDLE);
    // Destroying also drops the loaded state, so there is nothing to re-attach to.
    EXPECT_EQ(ncp_config_warm_restart(0, &handle), NCP_ST_CONFIG_NOT_LOADED);

    // Bad load arguments.
    EXPECT_EQ(
        ncp_config(1, 0, readCallback, nullptr, nullptr, nullptr, nullptr, nullptr, 0, &handle),
        NCP_ST_API_INVALID_DEVICE);
    EXPECT_EQ(ncp_config(0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, &handle),
              NCP_ST_API_NULL_ARGUMENT);
    // An error status passed in by the caller ends the load and is returned as it is.
    EXPECT_EQ(ncp_config(0, 0, readCallback, nullptr, nullptr, nullptr, nullptr, nullptr,
                         NCP_ST_CONFIG_NOT_READY, &handle),
              NCP_ST_CONFIG_NOT_READY);
}

TEST(NcpColdStart, NotReadyForTheArmedNumberOfCalls) {
    ASSERT_TRUE(ncp_sim::fail("ncp_cold_start", NCP_ST_CONFIG_NOT_READY, 3));
    std::vector<ncp_st_t> results;
    for (int i = 0; i < 5; ++i)
        results.push_back(ncp_cold_start());
    // 40 is the number of NCP_ST_CONFIG_NOT_READY: three armed failures, then success with no
    // clearing in between.
    EXPECT_EQ(results, (std::vector<ncp_st_t>{40, 40, 40, 0, 0}));

    // A count of 0 means no limit; the failure lasts until it is cleared by name.
    ASSERT_TRUE(ncp_sim::fail("ncp_cold_start", NCP_ST_CONFIG_NOT_READY, 0));
    for (int i = 0; i < 301; ++i)
        ASSERT_EQ(ncp_cold_start(), NCP_ST_CONFIG_NOT_READY) << i;
    ncp_sim::clear("ncp_cold_start");
    EXPECT_EQ(ncp_cold_start(), NCP_ST_SUCCESS);
}

TEST(NcpRegisters, OneRegisterCanBeMadeToFail) {
    ncp_hdl_t dev = nullptr, command = nullptr;
    ASSERT_EQ(ncpHandleGet(0, &command), NCP_ST_SUCCESS);
    ASSERT_EQ(ncp_config_dev_hdl_get(command, &dev), NCP_ST_SUCCESS);
    // Without a count the failure stays, so several cases below can meet it in turn.
    ASSERT_TRUE(ncp_sim::fail_register(GMAC_REGION, 0xD14, 105));
    struct Case {
        const char* name;
        ncp_st_t status;
        ncp_st_t expected;
    };
    uint32_t value = 0;
    const uint32_t words[] = {1, 2, 3};
    // The calls run while the table is being filled, from top to bottom; the loop only compares.
    // The block of 3 words at 0xD0C covers 0xD0C, 0xD10 and 0xD14, so its last word hits the
    // failing register.
    const Case cases[] = {
        {"write beside it", ncp_dev_write32(dev, GMAC_REGION, 0xD10, 0x47F8), 0},
        {"write of it", ncp_dev_write32(dev, GMAC_REGION, 0xD14, 0x47F8), 105},
        {"read of it", ncp_dev_read32(dev, GMAC_REGION, 0xD14, &value), 105},
        {"same offset, other region", ncp_dev_write32(dev, 0x170012, 0xD14, 0x47F8), 0},
        {"block over it", ncpDevBlockWrite32(dev, GMAC_REGION, 0xD0C, words, 3), 105},
        {"reg write of it", ncpRegWrite32(dev, GMAC_REGION, 0xD14, 1), 105},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.status, c.expected) << c.name;
    // The block wrote nothing, not even the registers before the failing one.
    EXPECT_FALSE(ncp_sim::register_value(GMAC_REGION, 0xD0C, nullptr));
    // 0xD10 still holds 0x47F8 from the first case and not 2, the word the block had for it.
    EXPECT_TRUE(ncp_sim::register_value(GMAC_REGION, 0xD10, &value));
    EXPECT_EQ(value, 0x47F8u);

    // Status 0 removes the failure, and the same block now goes through: 0xD14 gets its third
    // word, 3.
    ASSERT_TRUE(ncp_sim::fail_register(GMAC_REGION, 0xD14, 0)); // cleared
    EXPECT_EQ(ncpDevBlockWrite32(dev, GMAC_REGION, 0xD0C, words, 3), NCP_ST_SUCCESS);
    EXPECT_TRUE(ncp_sim::register_value(GMAC_REGION, 0xD14, &value));
    EXPECT_EQ(value, 3u);

    // Reads and writes use up the same count: one read and one write fail, the third access
    // succeeds.
    ASSERT_TRUE(ncp_sim::fail_register(GMAC_REGION, 0x564, 106, 2));
    EXPECT_EQ(ncp_dev_read32(dev, GMAC_REGION, 0x564, &value), 106u);
    EXPECT_EQ(ncp_dev_write32(dev, GMAC_REGION, 0x564, 2), 106u);
    EXPECT_EQ(ncp_dev_write32(dev, GMAC_REGION, 0x564, 2), NCP_ST_SUCCESS);
    EXPECT_EQ(ncpHandleRelease(command), NCP_ST_SUCCESS);
}

TEST(NcpRegisters, BadAccessesAreRefused) {
    ncp_hdl_t dev = nullptr, command = nullptr;
    ASSERT_EQ(ncpHandleGet(0, &command), NCP_ST_SUCCESS);
    ASSERT_EQ(ncp_config_dev_hdl_get(command, &dev), NCP_ST_SUCCESS);
    uint32_t value = 0;
    const uint32_t words[] = {1};
    struct Case {
        const char* name;
        ncp_st_t status;
        ncp_st_t expected;
    };
    // These calls also run as the table is filled. UINT64_MAX - 3 is a multiple of 4, so alignment
    // is not the reason for the refusal: one word there would end past the largest offset.
    const Case cases[] = {
        {"not the device", ncp_dev_read32(command, GMAC_REGION, 0, &value),
         NCP_ST_DEV_INVALID_HANDLE},
        {"unaligned read", ncp_dev_read32(dev, GMAC_REGION, 2, &value), NCP_ST_DEV_INVALID_OFFSET},
        {"unaligned write", ncp_dev_write32(dev, GMAC_REGION, 6, 1), NCP_ST_DEV_INVALID_OFFSET},
        {"no place for the value", ncp_dev_read32(dev, GMAC_REGION, 0, nullptr),
         NCP_ST_API_NULL_ARGUMENT},
        {"no words", ncpDevBlockWrite32(dev, GMAC_REGION, 0, nullptr, 2), NCP_ST_API_NULL_ARGUMENT},
        {"block past the offsets", ncpDevBlockWrite32(dev, GMAC_REGION, UINT64_MAX - 3, words, 1),
         NCP_ST_DEV_INVALID_OFFSET},
        {"never written reads 0", ncp_dev_read32(dev, GMAC_REGION, 0x40, &value), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.status, c.expected) << c.name;
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(ncpHandleRelease(command), NCP_ST_SUCCESS);
}

TEST(NcpCalls, EveryConfigurationCallCanBeMadeToFail) {
    ncp_hdl_t handle = nullptr, dev = nullptr;
    ASSERT_EQ(load(romImage(), &handle), NCP_ST_SUCCESS);
    ASSERT_EQ(ncp_config_dev_hdl_get(handle, &dev), NCP_ST_SUCCESS);
    uint32_t value = 0;
    ncp_map_value_t* record = nullptr;
    // Receives the handles of the warm restart and the last load. Writing them to handle would
    // change what the cases that capture it by reference use.
    ncp_hdl_t out = nullptr;
    struct Case {
        const char* call;
        std::function<ncp_st_t()> run;
    };
    // The order matters: ncp_config_destroy ends the handle that cases above it need, so it comes
    // after them, and the fresh load comes last.
    const Case cases[] = {
        {"ncp_cold_start", [] { return ncp_cold_start(); }},
        {"ncp_config_warm_restart", [&] { return ncp_config_warm_restart(0, &out); }},
        {"ncp_config_dev_hdl_get", [&] { return ncp_config_dev_hdl_get(handle, &out); }},
        {"ncp_sm_treemem_autozq_start", [&] { return ncp_sm_treemem_autozq_start(handle, 1); }},
        {"ncp_dev_read32", [&] { return ncp_dev_read32(dev, 1, 0, &value); }},
        {"ncp_dev_write32", [&] { return ncp_dev_write32(dev, 1, 0, 1); }},
        {"ncpDevBlockWrite32", [&] { return ncpDevBlockWrite32(dev, 1, 0, &value, 1); }},
        {"ncpRegWrite32", [&] { return ncpRegWrite32(dev, 1, 0, 1); }},
        {"ncp_map_get_value", [&] { return ncp_map_get_value(nullptr, "ACP3", &record); }},
        {"ncp_map_set_value", [&] { return ncp_map_set_value(nullptr, "ACP3", record, 0); }},
        {"ncp_config_destroy", [&] { return ncp_config_destroy(handle); }},
        {"ncp_config", [&] { return load(romImage(), &out); }},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(ncp_sim::fail(c.call, 777, 1)) << c.call;
        EXPECT_EQ(c.run(), 777u) << c.call;
        // The second call may fail for a reason of its own, as the map calls do with their null
        // map; it only must not return the armed 777 again.
        EXPECT_NE(c.run(), 777u) << c.call << " fails only once";
    }
}
