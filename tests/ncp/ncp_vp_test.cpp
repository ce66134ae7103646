// Tests of the simulated network processor's virtual pipelines: the lookup by name, engine group
// and cookie, the codec registrations, the flow-data record, the flows set from the board and kept
// in the state folder, and the failures that can be armed.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "frame/lm_romfs.h"
#include "platform/ncp/ncp.h"
#include "platform/ncp/ncp_cfgmap.h"
#include "platform/ncp/ncp_sim.h"

namespace {

namespace fs = std::filesystem;

// egr_UDP_flow as the configuration describes it.
constexpr uint32_t UDP_HIGH = 0x5A3C0001;
constexpr uint32_t UDP_LOW = 0x0001B010;
constexpr uint32_t MPP = NCP_VP_ENGINE_GROUP_MPP;

// The image and the read position are shared by load, which sets them, and readCallback, which
// consumes them. They sit at file scope because the callback ignores its first argument and so has
// no other way to reach them.
std::vector<uint8_t> image;
size_t readAt = 0;

// Hands out the image piece by piece. The count is clamped to what is left, so a request for 100
// bytes with 30 remaining copies and returns 30, and a request after the end returns 0.
uint32_t readCallback(const uint8_t*, uint8_t* destination, uint32_t count) {
    size_t n = std::min<size_t>(count, image.size() - readAt);
    std::memcpy(destination, image.data() + readAt, n);
    readAt += n;
    return static_cast<uint32_t>(n);
}

// Loads an image (the built-in one by default) as the board handler does.
ncp_st_t load(std::vector<uint8_t> bytes = {}) {
    // An empty vector stands for the built-in configuration, so an empty image cannot be loaded
    // through this helper.
    if (bytes.empty()) {
        const OseRomFile* rom = Lm_romFile("config.cfg");
        bytes.assign(rom->data, rom->data + rom->size);
    }
    // Both must be set before ncp_config, which reads the image through the callback; an old
    // position would start in the middle of the new image.
    image = std::move(bytes);
    readAt = 0;
    // The handle is dropped here. Tests that need one get it from ncpHandleGet or
    // ncp_config_warm_restart.
    ncp_hdl_t handle = nullptr;
    return ncp_config(0, 0, readCallback, image.data(), nullptr, nullptr, nullptr, nullptr,
                      NCP_ST_SUCCESS, &handle);
}

// The codecs do nothing because the tests look at how they are registered, not at what they
// convert.
void void_pack(void*, const void*) {}
void void_unpack(void*, const void*) {}
// A second pack function, so that a repeated registration can be told from the first by its
// address.
void other_pack(void*, const void*) {}

// The test that receives a session releases ncp itself. The pipeline handle is not released:
// ncpHandleRelease refuses it, and it lasts until the configuration is replaced.
struct Session {
    ncp_hdl_t ncp = nullptr;
    ncp_vp_hdl_t udp = nullptr;
};

// Uses EXPECT because the ASSERT macros cannot be used in a function that returns a value. A
// failed lookup therefore shows up as a null udp in the session.
Session openUdp() {
    Session s;
    EXPECT_EQ(load(), NCP_ST_SUCCESS);
    EXPECT_EQ(ncpHandleGet(0, &s.ncp), NCP_ST_SUCCESS);
    // The same variable is given for both output arguments, which is allowed: on success both
    // receive the same handle.
    EXPECT_EQ(ncpVpHandleGet(s.ncp, &s.udp, UDP_HIGH, UDP_LOW, NCP_VP_BINDING_VERSION, MPP,
                             "egr_UDP_flow", &s.udp),
              NCP_ST_SUCCESS);
    return s;
}

// Gives a path that does not exist yet, with the process id in it so that parallel runs stay
// apart. Calling it again with the same name deletes the folder, so a test that wants to return to
// its folder must keep the string.
std::string tempDir(const char* name) {
    fs::path dir = fs::temp_directory_path() /
                   (std::string("ncp_vp_test_") + name + "_" + std::to_string(getpid()));
    fs::remove_all(dir);
    return dir.string();
}

} // namespace

TEST(NcpVpHandle, LookupMatchesNameGroupAndCookieHighWordFirst) {
    ASSERT_EQ(load(), NCP_ST_SUCCESS);
    ncp_hdl_t ncp = nullptr;
    ASSERT_EQ(ncpHandleGet(0, &ncp), NCP_ST_SUCCESS);
    // Its address serves as a handle that the simulator did not give out.
    int stranger = 0;
    struct Case {
        const char* name;
        ncp_hdl_t ncp;
        uint32_t high, low, version, group;
        const char* pipeline;
        ncp_st_t status;
    };
    // The handle is copied into the table, so it has to be opened first. Most rows change one
    // argument of the matching call, which ties the status to that argument. The swapped row shows
    // that the cookie's high word comes first, and the last row that names are compared as the
    // configuration spells them.
    const Case cases[] = {
        {"match", ncp, UDP_HIGH, UDP_LOW, 1, MPP, "egr_UDP_flow", NCP_ST_SUCCESS},
        {"words swapped", ncp, UDP_LOW, UDP_HIGH, 1, MPP, "egr_UDP_flow",
         NCP_ST_VP_COOKIE_MISMATCH},
        {"other cookie", ncp, UDP_HIGH, UDP_LOW + 1, 1, MPP, "egr_UDP_flow",
         NCP_ST_VP_COOKIE_MISMATCH},
        {"other group", ncp, UDP_HIGH, UDP_LOW, 1, NCP_VP_ENGINE_GROUP_CPU, "egr_UDP_flow",
         NCP_ST_VP_ENGINE_GROUP_MISMATCH},
        {"case differs", ncp, UDP_HIGH, UDP_LOW, 1, MPP, "EGR_UDP_flow", NCP_ST_VP_NOT_FOUND},
        {"a path", ncp, UDP_HIGH, UDP_LOW, 1, MPP, "egr_UDP_flow.cCookie", NCP_ST_VP_NOT_FOUND},
        {"empty name", ncp, UDP_HIGH, UDP_LOW, 1, MPP, "", NCP_ST_VP_NOT_FOUND},
        {"no name", ncp, UDP_HIGH, UDP_LOW, 1, MPP, nullptr, NCP_ST_API_NULL_ARGUMENT},
        {"version 2", ncp, UDP_HIGH, UDP_LOW, 2, MPP, "egr_UDP_flow", NCP_ST_VP_INVALID_VERSION},
        {"no NCP handle", &stranger, UDP_HIGH, UDP_LOW, 1, MPP, "egr_UDP_flow",
         NCP_ST_HANDLE_NOT_OPEN},
        {"misspelt as configured", ncp, 0x5A3C0001, 0x0003D026, 1, NCP_VP_ENGINE_GROUP_EXPANDER,
         "Ing_Mutlicast", NCP_ST_SUCCESS},
    };
    for (const Case& c : cases) {
        ncp_vp_hdl_t first = nullptr, second = nullptr;
        EXPECT_EQ(
            ncpVpHandleGet(c.ncp, &first, c.high, c.low, c.version, c.group, c.pipeline, &second),
            c.status)
            << c.name;
        // Both outputs start as null and must still be null after a refusal; after a success they
        // must be equal and set.
        EXPECT_EQ(first != nullptr, c.status == NCP_ST_SUCCESS) << c.name;
        EXPECT_EQ(second, first) << c.name;
    }
    ncp_vp_hdl_t out = nullptr;
    // The first output is required even when the second is given. The second may be null, as the
    // calls below show.
    EXPECT_EQ(ncpVpHandleGet(ncp, nullptr, UDP_HIGH, UDP_LOW, 1, MPP, "egr_UDP_flow", &out),
              NCP_ST_API_NULL_ARGUMENT);
    EXPECT_EQ(ncpHandleRelease(ncp), NCP_ST_SUCCESS);

    // The configuration handle serves as well; without a configuration nothing is found.
    ncp_hdl_t config = nullptr;
    ASSERT_EQ(ncp_config_warm_restart(0, &config), NCP_ST_SUCCESS);
    EXPECT_EQ(ncpVpHandleGet(config, &out, UDP_HIGH, UDP_LOW, 1, MPP, "egr_UDP_flow", nullptr),
              NCP_ST_SUCCESS);
    ASSERT_EQ(ncp_config_destroy(config), NCP_ST_SUCCESS);
    // A processor handle can still be opened after the configuration is destroyed, so the lookup
    // fails for the lack of a configuration and not for a bad handle.
    ASSERT_EQ(ncpHandleGet(0, &ncp), NCP_ST_SUCCESS);
    EXPECT_EQ(ncpVpHandleGet(ncp, &out, UDP_HIGH, UDP_LOW, 1, MPP, "egr_UDP_flow", nullptr),
              NCP_ST_CONFIG_NOT_LOADED);
    EXPECT_EQ(ncpHandleRelease(ncp), NCP_ST_SUCCESS);
}

TEST(NcpVpHandle, PipelineHandlesAreNotCommandHandlesAndAreNeverUsedUp) {
    Session s = openUdp();
    ASSERT_NE(s.udp, nullptr);
    // A lookup returns the handle already given out for that pipeline. After 500 rounds the counts
    // are still one open handle and one pipeline handle.
    for (int i = 0; i < 500; ++i) {
        ncp_vp_hdl_t again = nullptr;
        ASSERT_EQ(ncpVpHandleGet(s.ncp, &again, UDP_HIGH, UDP_LOW, 1, MPP, "egr_UDP_flow", &again),
                  NCP_ST_SUCCESS);
        ASSERT_EQ(again, s.udp);
    }
    EXPECT_EQ(ncp_sim::open_handles(), 1u);
    EXPECT_EQ(ncp_sim::vp_handles(), 1u);
    // Pipeline handles are kept apart from command handles, so this release is refused and s.ncp
    // stays open for the next line.
    EXPECT_EQ(ncpHandleRelease(s.udp), NCP_ST_HANDLE_NOT_OPEN);
    EXPECT_EQ(ncpHandleRelease(s.ncp), NCP_ST_SUCCESS);
    EXPECT_EQ(ncp_sim::open_handles(), 0u);
    // A new load ends the pipeline handles of the old one.
    ASSERT_EQ(load(), NCP_ST_SUCCESS);
    // s.udp still holds its old value after the second load. It must be refused, not taken for a
    // pipeline of the new configuration, and the count is 0 because nothing has been looked up
    // since.
    uint8_t record[NCP_VP_FLOW_DATA_SIZE];
    EXPECT_EQ(ncp_vp_flow_data_read(s.udp, 0, 0, record), NCP_ST_VP_INVALID_HANDLE);
    EXPECT_EQ(ncp_sim::vp_handles(), 0u);
}

TEST(NcpVpCodecs, RegistrationsAreCheckedKeptInOrderAndMayBeRepeated) {
    Session s = openUdp();
    // Three kinds of pipeline are needed: egr_UDP_flow takes parameter codecs for sequences 0 to
    // 2, the CPU one takes an input and one output codec, and the EIOA one has no task parameters.
    ncp_vp_hdl_t cpu = nullptr, eioa = nullptr;
    ASSERT_EQ(ncpVpHandleGet(s.ncp, &cpu, 0x5A3C0001, 0x0002C025, 1, NCP_VP_ENGINE_GROUP_CPU,
                             "NCA_WARM_RESTART", &cpu),
              NCP_ST_SUCCESS);
    ASSERT_EQ(ncpVpHandleGet(s.ncp, &eioa, 0x5A3C0001, 0x0000A001, 1, NCP_VP_ENGINE_GROUP_EIOA,
                             "EIOA0_ing_flow", &eioa),
              NCP_ST_SUCCESS);
    int stranger = 0;
    struct Case {
        const char* name;
        std::function<ncp_st_t()> call;
        ncp_st_t status;
    };
    // The rows run in this order, and the order matters: the list checked at the end follows it.
    // The lambdas capture by reference, so they use the handles opened above.
    const Case cases[] = {
        {"esid 0", [&] { return ncpVpParamCodecsRegister(s.udp, 0, void_pack, void_unpack); }, 0},
        {"esid 2", [&] { return ncpVpParamCodecsRegister(s.udp, 2, void_pack, void_unpack); }, 0},
        {"esid 0 again",
         [&] { return ncpVpParamCodecsRegister(s.udp, 0, other_pack, void_unpack); }, 0},
        {"esid 3", [&] { return ncpVpParamCodecsRegister(s.udp, 3, void_pack, void_unpack); },
         NCP_ST_VP_INVALID_ESID},
        {"no pack", [&] { return ncpVpParamCodecsRegister(s.udp, 0, nullptr, void_unpack); },
         NCP_ST_API_NULL_ARGUMENT},
        {"not a pipeline",
         [&] { return ncpVpParamCodecsRegister(&stranger, 0, void_pack, void_unpack); },
         NCP_ST_VP_INVALID_HANDLE},
        {"no task parameters",
         [&] { return ncpVpParamCodecsRegister(eioa, 0, void_pack, void_unpack); },
         NCP_ST_VP_NO_PARAMS},
        {"input", [&] { return ncpVpInParamCodecRegister(cpu, void_pack); }, 0},
        {"output", [&] { return ncpVpOutParamCodecRegister(cpu, 0, void_unpack); }, 0},
        {"output set 1", [&] { return ncpVpOutParamCodecRegister(cpu, 1, void_unpack); },
         NCP_ST_VP_NO_PARAMS},
        {"no input", [&] { return ncpVpInParamCodecRegister(s.udp, void_pack); },
         NCP_ST_VP_NO_PARAMS},
        {"no output", [&] { return ncpVpOutParamCodecRegister(s.udp, 0, void_unpack); },
         NCP_ST_VP_NO_PARAMS},
        {"no output codec", [&] { return ncpVpOutParamCodecRegister(cpu, 0, nullptr); },
         NCP_ST_API_NULL_ARGUMENT},
    };
    // Empties the record so that the list below holds nothing but the registrations of this table.
    ncp_sim::clear_vp_registrations();
    for (const Case& c : cases)
        EXPECT_EQ(c.call(), c.status) << c.name;
    // Each registration becomes a string of pipeline, kind and sequence, so a repeat with the
    // other pack function reads egr_UDP_flow/0/0/other.
    std::vector<std::string> seen;
    for (const ncp_sim::VpRegistration& r : ncp_sim::vp_registrations())
        seen.push_back(r.pipeline + "/" + std::to_string(static_cast<int>(r.kind)) + "/" +
                       std::to_string(r.esid) +
                       (r.pack == reinterpret_cast<const void*>(other_pack) ? "/other" : ""));
    // Five calls succeed and five entries are listed, so a refused call leaves no trace. The
    // repeat for sequence 0 is appended and does not replace the first. Kinds 0, 1 and 2 are the
    // parameter, input and output codecs.
    EXPECT_EQ(seen, (std::vector<std::string>{"egr_UDP_flow/0/0", "egr_UDP_flow/0/2",
                                              "egr_UDP_flow/0/0/other", "NCA_WARM_RESTART/1/0",
                                              "NCA_WARM_RESTART/2/0"}));
    EXPECT_EQ(ncpHandleRelease(s.ncp), NCP_ST_SUCCESS);
}

TEST(NcpVpFlows, RecordHoldsTheImageFromByteEightAndZerosForFlowsNeverSet) {
    Session s = openUdp();
    uint8_t record[NCP_VP_FLOW_DATA_SIZE];
    // The filler shows up any byte that the read leaves unwritten, since the whole record is
    // compared.
    std::memset(record, 0xEE, sizeof record);
    ASSERT_EQ(ncp_vp_flow_data_read(s.udp, 1, 0x12345678, record), NCP_ST_SUCCESS);
    std::vector<uint8_t> expected(NCP_VP_FLOW_DATA_SIZE, 0);
    // The flow id comes first with its high byte leading. A flow that was not set still reads
    // successfully, with its id and image size filled in and a zero image.
    expected[0] = 0x12, expected[1] = 0x34, expected[2] = 0x56, expected[3] = 0x78;
    expected[7] = 4; // the image size of egr_UDP_flow's sequences
    EXPECT_EQ(std::vector<uint8_t>(record, record + sizeof record), expected);

    std::string why;
    const uint8_t udp[] = {0xAB, 0xCD, 0xEF, 0x07};
    ASSERT_TRUE(ncp_sim::set_flow("egr_UDP_flow", 1, 0x12345678, udp, &why)) << why;
    ASSERT_EQ(ncp_vp_flow_data_read(s.udp, 1, 0x12345678, record), NCP_ST_SUCCESS);
    // Setting the flow changes the image bytes alone; the id and the size before them stay as
    // expected above.
    std::memcpy(expected.data() + NCP_VP_FLOW_IMAGE_OFFSET, udp, sizeof udp);
    EXPECT_EQ(std::vector<uint8_t>(record, record + sizeof record), expected);
    // The same flow id of another engine sequence is another flow.
    ASSERT_EQ(ncp_vp_flow_data_read(s.udp, 2, 0x12345678, record), NCP_ST_SUCCESS);
    EXPECT_EQ(record[NCP_VP_FLOW_IMAGE_OFFSET], 0);

    // A short image is zero-filled to the sequence's size.
    ncp_vp_hdl_t eioa0 = nullptr;
    ASSERT_EQ(
        ncpVpHandleGet(s.ncp, &eioa0, 0x5A3C0001, 0x0001B01A, 1, MPP, "ing_to_EIOA0", nullptr),
        NCP_ST_SUCCESS);
    std::vector<uint8_t> kept;
    const uint8_t shortImage[] = {1, 2, 3};
    // Three bytes are given for a sequence whose image has 40. The kept image is the full 40, and
    // in the record byte 10 (8 + 2) is the last byte given and byte 11 the first one filled.
    ASSERT_TRUE(ncp_sim::set_flow("ing_to_EIOA0", 0, 16, shortImage, &why)) << why;
    ASSERT_TRUE(ncp_sim::flow_image("ing_to_EIOA0", 0, 16, &kept));
    EXPECT_EQ(kept.size(), 40u);
    ASSERT_EQ(ncp_vp_flow_data_read(eioa0, 0, 16, record), NCP_ST_SUCCESS);
    EXPECT_EQ(record[7], 40);
    EXPECT_EQ(record[10], 3);
    EXPECT_EQ(record[11], 0);

    // The pipeline has sequences 0 to 2, so 3 is the first one refused.
    EXPECT_EQ(ncp_vp_flow_data_read(s.udp, 3, 0, record), NCP_ST_VP_INVALID_ESID);
    EXPECT_EQ(ncp_vp_flow_data_read(s.udp, 0, 0, nullptr), NCP_ST_API_NULL_ARGUMENT);
    EXPECT_EQ(ncpHandleRelease(s.ncp), NCP_ST_SUCCESS);
}

TEST(NcpVpFlows, SettingAFlowIsCheckedAgainstTheConfiguration) {
    std::string why;
    const uint8_t four[4] = {};
    const uint8_t five[5] = {};
    EXPECT_FALSE(ncp_sim::set_flow("egr_UDP_flow", 0, 0, four, &why));
    EXPECT_EQ(why, "the processor holds no configuration");
    ASSERT_EQ(load(), NCP_ST_SUCCESS);
    // An empty why marks a row that must be accepted; otherwise it is the exact text of the
    // refusal.
    struct Case {
        const char* pipeline;
        uint32_t esid;
        std::span<const uint8_t> image;
        const char* why;
    };
    const Case cases[] = {
        {"egr_UDP_flow", 2, four, ""},
        {"egr_udp_flow", 0, four, "no virtual pipeline egr_udp_flow in the loaded configuration"},
        {"egr_UDP_flow", 3, four, "the pipeline has no engine sequence 3"},
        {"egr_UDP_flow", 0, five, "the image of that engine sequence has 4 bytes, not 5"},
        {"EIOA0_ing_flow", 0, four, "that engine sequence has no flow parameters"},
    };
    for (const Case& c : cases) {
        // A successful call is expected to leave the text empty, so the message of the row before
        // has to be cleared first.
        why.clear();
        bool set = ncp_sim::set_flow(c.pipeline, c.esid, 7, c.image, &why);
        EXPECT_EQ(set, why.empty()) << c.pipeline;
        EXPECT_EQ(why, c.why) << c.pipeline;
    }
    uint32_t size = 0;
    EXPECT_TRUE(ncp_sim::flow_image_size("Ing_Mutlicast", 0, &size));
    EXPECT_EQ(size, 24u);
    // This pipeline has sequence 0 but no sequence 1, and the size query reports that by returning
    // false.
    EXPECT_FALSE(ncp_sim::flow_image_size("Ing_Mutlicast", 1, &size));
}

TEST(NcpVpFlows, FlowsAreKeptInTheStateFolderAndAColdLoadForgetsThem) {
    std::string dir = tempDir("kept");
    ASSERT_TRUE(ncp_sim::set_state_dir(dir));
    ASSERT_EQ(load(), NCP_ST_SUCCESS);
    std::string why;
    const uint8_t udp[] = {0xAB, 0xCD, 0xEF, 0x07};
    // The highest flow id is used to show that it is an ordinary id and not reserved.
    ASSERT_TRUE(ncp_sim::set_flow("egr_UDP_flow", 2, 0xFFFFFFFF, udp, &why)) << why;

    // Another board's folder holds no flows; this one gives them back.
    ASSERT_TRUE(ncp_sim::set_state_dir(tempDir("empty")));
    // A null output asks just whether the flow is there.
    EXPECT_FALSE(ncp_sim::flow_image("egr_UDP_flow", 2, 0xFFFFFFFF, nullptr));
    ASSERT_TRUE(ncp_sim::set_state_dir(dir));
    std::vector<uint8_t> kept;
    ASSERT_TRUE(ncp_sim::flow_image("egr_UDP_flow", 2, 0xFFFFFFFF, &kept));
    EXPECT_EQ(kept, std::vector<uint8_t>(udp, udp + 4));

    // A file cut short counts as absent.
    fs::path file = fs::path(dir) / "npu_flows.bin";
    std::vector<uint8_t> bytes;
    {
        // The enclosing block closes the reader before the same file is opened for writing.
        std::ifstream in(file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_GT(bytes.size(), 12u);
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size() - 1));
    // One missing byte is enough for the file to be ignored: the call still succeeds, but the flow
    // is gone.
    ASSERT_TRUE(ncp_sim::set_state_dir(dir));
    EXPECT_FALSE(ncp_sim::flow_image("egr_UDP_flow", 2, 0xFFFFFFFF, nullptr));

    // Writes a good file again under another flow id, so that the cold load has something to
    // forget. The load must drop the flow from memory and delete the file as well.
    ASSERT_TRUE(ncp_sim::set_flow("egr_UDP_flow", 2, 1, udp, &why)) << why;
    ASSERT_EQ(load(), NCP_ST_SUCCESS);
    EXPECT_FALSE(ncp_sim::flow_image("egr_UDP_flow", 2, 1, nullptr));
    EXPECT_FALSE(fs::exists(file));
    ASSERT_TRUE(ncp_sim::set_state_dir(""));
    fs::remove_all(dir);
    fs::remove_all(tempDir("empty"));
}

TEST(NcpVpCalls, EveryPipelineCallCanBeMadeToFail) {
    Session s = openUdp();
    ncp_vp_hdl_t out = nullptr;
    uint8_t record[NCP_VP_FLOW_DATA_SIZE];
    struct Case {
        // The name by which the failure is armed; it has to match the call made in run.
        const char* call;
        std::function<ncp_st_t()> run;
    };
    const Case cases[] = {
        {"ncpVpHandleGet",
         [&] {
             return ncpVpHandleGet(s.ncp, &out, UDP_HIGH, UDP_LOW, 1, MPP, "egr_UDP_flow", &out);
         }},
        {"ncpVpParamCodecsRegister",
         [&] { return ncpVpParamCodecsRegister(s.udp, 0, void_pack, void_unpack); }},
        {"ncpVpInParamCodecRegister", [&] { return ncpVpInParamCodecRegister(s.udp, void_pack); }},
        {"ncpVpOutParamCodecRegister",
         [&] { return ncpVpOutParamCodecRegister(s.udp, 0, void_unpack); }},
        {"ncp_vp_flow_data_read", [&] { return ncp_vp_flow_data_read(s.udp, 0, 0, record); }},
    };
    // The failure is armed for one call. The second run is compared with 777 and not with success,
    // because some calls then give their own refusal: egr_UDP_flow has no input or output
    // parameters, so those two return NCP_ST_VP_NO_PARAMS.
    for (const Case& c : cases) {
        ASSERT_TRUE(ncp_sim::fail(c.call, 777, 1)) << c.call;
        EXPECT_EQ(c.run(), 777u) << c.call;
        EXPECT_NE(c.run(), 777u) << c.call << " fails only once";
    }
    EXPECT_EQ(ncpHandleRelease(s.ncp), NCP_ST_SUCCESS);
}
