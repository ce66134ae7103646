// Tests of flow-data decoding ("acpapi flow"), calling the handler directly: the help text, the
// pipeline names, the option table (-i, -r, -e with their formats, limits and repeats), the
// decoding of each of the seven pipelines from planted flow images, and the failure messages of
// the NCP handle, the pipeline getters and the flow-data read.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "frame/lm_romfs.h"
#include "inspect/acpFlow.h"
#include "platform/ncp/ncp.h"
#include "platform/ncp/ncp_sim.h"
#include "platform/ose/ose_sim.h"

namespace {

// Loads a configuration into the simulated processor, hands Acp34drAcp34api_flowCmd an argument
// list made from a string, and compares the captured console text and the result. Flow contents
// are planted by pipeline, engine sequence and flow id as hex strings, so a decoded value can be
// traced back to its bytes. Failures are armed by function name just before a run, and the run
// after that shows whether the command carries on. Comparisons are exact, including the mix of
// "\n\r" and "\n" line ends, so a change in the command's texts has to be made here too.
const std::string USAGE =
    "Usage: flow <name> -i <id> [-r <range>] [-e <esid>]\n\r"
    "  -i  <id>    Flow id\n\r"
    "  -r  <range> Number of flows to print starting from <id>\n\r"
    "  -e  <esid>  Engine sequence id (or branch id), see Virtual Pipieline definition.\n\r"
    "  name: egr_UDP_flow\n"
    "        egr_to_EIOA0\n"
    "        ing_to_EIOA0\n"
    "        ing_to_EIOA1\n"
    "        ing_to_CPU_flow\n"
    "        ing_IPDistV6_to_intra\n"
    "        unchanged_to_CPU\n";

struct FlowRun {
    int32_t result;
    std::string output;
};

// Source and read position of readCallback. SetUp has to reset both together: with readAt left at
// the end of the last load, the next load would get no bytes.
std::vector<uint8_t> image;
size_t readAt = 0;

// Ignores its first argument and continues from readAt. The last block may be shorter than asked
// for, and after that it returns 0. readAt cannot pass the end, as it grows only by what was
// copied.
uint32_t readCallback(const uint8_t*, uint8_t* destination, uint32_t count) {
    size_t n = std::min<size_t>(count, image.size() - readAt);
    std::memcpy(destination, image.data() + readAt, n);
    readAt += n;
    return static_cast<uint32_t>(n);
}

// Spaces are dropped first, so an image can be written field by field: "09 000401" gives the bytes
// 09 00 04 01. A single digit left over at the end is ignored.
std::vector<uint8_t> hex(const std::string& text) {
    std::vector<uint8_t> bytes;
    std::string digits;
    for (char c : text)
        if (c != ' ') digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return bytes;
}

// The processor with the built-in configuration loaded and the console captured.
class FlowCommand : public ::testing::Test {
  protected:
    void SetUp() override {
        // The simulated processor keeps its state between tests, so planted flows and armed
        // failures of an earlier test are cleared before the configuration is loaded.
        ncp_sim::reset();
        ncp_sim::clear_failures();
        const OseRomFile* rom = Lm_romFile("config.cfg");
        ASSERT_NE(rom, nullptr);
        image.assign(rom->data, rom->data + rom->size);
        readAt = 0;
        ncp_hdl_t config = nullptr;
        ASSERT_EQ(ncp_config(0, 0, readCallback, image.data(), nullptr, nullptr, nullptr, nullptr,
                             NCP_ST_SUCCESS, &config),
                  NCP_ST_SUCCESS);
        // Attached after the configuration load, so output_ holds nothing from it. The lambda
        // keeps this fixture's address, which is why TearDown has to detach it.
        ose::set_console([this](std::string_view text) { output_ += text; });
    }
    void TearDown() override {
        ose::set_console(nullptr);
        // Checked after each test of the fixture, so the paths with failures must release their
        // handle too.
        EXPECT_EQ(ncp_sim::open_handles(), 0u) << "the command left a handle open";
    }

    // Runs "flow" with the words of args.
    FlowRun flow(const std::string& args) {
        std::vector<std::string> words = {"flow"};
        std::istringstream in(args);
        for (std::string w; in >> w;)
            words.push_back(w);
        // Pointers are taken only after the last word has been added; a growing vector could move
        // the strings and leave them dangling. The closing nullptr is not part of the count passed
        // on.
        std::vector<char*> argv;
        for (std::string& w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        output_.clear();
        int32_t result = Acp34drAcp34api_flowCmd(static_cast<int32_t>(words.size()), argv.data());
        return FlowRun{result, output_};
    }

    static void plant(const char* pipeline, uint32_t esid, uint32_t flowId,
                      const std::string& bytes) {
        std::string why;
        std::vector<uint8_t> b = hex(bytes);
        // An ASSERT here leaves only plant, not the calling test. The reason goes into the failure
        // message, since the flow would then read as zeros.
        ASSERT_TRUE(ncp_sim::set_flow(pipeline, esid, flowId, b, &why)) << why;
    }

    // The flow ids a run printed, in order.
    static std::vector<uint32_t> flowIds(const std::string& output) {
        std::vector<uint32_t> ids;
        const std::string mark = "Flow id: ";
        // Conversion stops at the line end after the number. Messages such as "flowId 16." do not
        // contain the mark, so a failed flow is not counted as printed.
        for (size_t at = output.find(mark); at != std::string::npos; at = output.find(mark, at + 1))
            ids.push_back(static_cast<uint32_t>(std::stoul(output.substr(at + mark.size()))));
        return ids;
    }

    std::string output_;
};

} // namespace

// Only the missing name gives the help text with result 0. A wrong option prints the same text
// with result -1, as the option table below shows.
TEST_F(FlowCommand, AloneItPrintsTheHelpTextAndGetsNoHandle) {
    ASSERT_TRUE(ncp_sim::fail("ncpHandleGet", NCP_ST_HANDLE_TABLE_FULL, 0));
    FlowRun run = flow("");
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.output, USAGE);
}

// The names differ from a valid one by case, a missing last letter or an extra one, or are not in
// the table at all, so neither prefix nor case-insensitive matching would pass.
TEST_F(FlowCommand, NamesMustMatchARowExactly) {
    for (const char* name : {"EGR_UDP_flow", "egr_UDP_flo", "egr_UDP_flow_", "Ing_Mutlicast",
                             "egr_aggregated_to_CPU"}) {
        FlowRun run = flow(name);
        EXPECT_EQ(run.result, -1) << name;
        EXPECT_EQ(run.output, "Error: Invalid flow name.\n\r") << name;
    }
}

TEST_F(FlowCommand, OptionsAreReadAsTheirFormatsSayAndTheLastValidValueCounts) {
    // egr_UDP_flow's engine sequences hold different scripts, so the esid read shows.
    for (uint32_t esid = 0; esid < 3; ++esid)
        for (uint32_t id : {0u, 2u, 8u, 10u, 16u, 4294967295u})
            plant("egr_UDP_flow", esid, id, "000000 0" + std::to_string(esid));
    struct Case {
        const char* args;
        int32_t result;
        std::vector<uint32_t> ids;
        int esid;           // of the first flow printed; -1: not looked at
        const char* output; // the whole output when no flow is printed
    };
    // These strings have to outlive the table and stay unchanged, since the rows keep pointers
    // from c_str().
    const std::string tooLong = "\n -r <range> too long. Max 128 entries.\n";
    const std::string badId = "\n -i Invalid flow id (format: integer or hex).\n" + USAGE;
    const std::string badBranch = "Erro: Invalid branch id (or engine sequence id).\n";
    std::vector<uint32_t> eight = {0, 1, 2, 3, 4, 5, 6, 7};
    std::vector<uint32_t> all(128);
    for (uint32_t i = 0; i < 128; ++i)
        all[i] = i;
    // Shows how each option converts its value. -i tries a "0x" hex form, then plain decimal, so
    // 010 is 10 and 0X10 stops after the 0. -r also takes octal, so 010 is 8, and 0x80 is 128, the
    // largest range allowed; -1 becomes a huge unsigned value and is refused. -e must be below the
    // pipeline's number of engine sequences, 3 for egr_UDP_flow. Flow ids wrap, so a range of 2
    // from 4294967295 ends at 0.
    const Case cases[] = {
        {"egr_UDP_flow", 0, {0}, 0, nullptr},
        {"egr_UDP_flow -i 0x10", 0, {16}, 0, nullptr},
        {"egr_UDP_flow -i 010", 0, {10}, 0, nullptr},   // "%u": no octal
        {"egr_UDP_flow -i 0X10", 0, {0}, 0, nullptr},   // "0x" is the format's own text
        {"egr_UDP_flow -i0x10", 0, {16}, 0, nullptr},   // the value in the option's word
        {"egr_UDP_flow -i 8 -i 2", 0, {2}, 0, nullptr}, // the last one counts
        {"egr_UDP_flow -i -1", 0, {4294967295u}, 0, nullptr},
        {"egr_UDP_flow -i 99999999999", 0, {4294967295u}, 0, nullptr}, // as a 32-bit long
        {"egr_UDP_flow -i 4294967295 -r 2", 0, {4294967295u, 0}, 0, nullptr},
        {"egr_UDP_flow -r 010", 0, eight, -1, nullptr}, // "%i": octal
        {"egr_UDP_flow -r 0x80", 0, all, -1, nullptr},
        {"egr_UDP_flow -r 129", -1, {}, 0, tooLong.c_str()},
        {"egr_UDP_flow -r 4294967295", -1, {}, 0, tooLong.c_str()},
        {"egr_UDP_flow -r -1", -1, {}, 0, tooLong.c_str()},
        {"egr_UDP_flow -i 0x", 0, {0}, 0, nullptr}, // "%u" converts the 0
        {"egr_UDP_flow -r 0", 0, {}, 0, ""},
        {"egr_UDP_flow -e 2", 0, {0}, 2, nullptr},
        {"egr_UDP_flow -e 0x1", 0, {0}, 1, nullptr},
        {"egr_UDP_flow -e 02", 0, {0}, 2, nullptr},
        {"egr_UDP_flow -e x", 0, {0}, 0, nullptr}, // no number: ignored
        {"egr_UDP_flow -e 2 -e x", 0, {0}, 2, nullptr},
        {"egr_UDP_flow -e 3", -1, {}, 0, badBranch.c_str()},
        {"egr_UDP_flow -e 1 -e 5", -1, {}, 0, badBranch.c_str()},
        {"egr_to_EIOA0 -e 1", -1, {}, 0, badBranch.c_str()},
        {"egr_UDP_flow -i abc", -1, {}, 0, badId.c_str()},
        {"egr_UDP_flow -r abc", -1, {}, 0, USAGE.c_str()},
        {"egr_UDP_flow -h", -1, {}, 0, USAGE.c_str()},
        {"egr_UDP_flow -z", -1, {}, 0, USAGE.c_str()},
        {"egr_UDP_flow -i", -1, {}, 0, USAGE.c_str()}, // a missing value
    };
    for (const Case& c : cases) {
        FlowRun run = flow(c.args);
        EXPECT_EQ(run.result, c.result) << c.args;
        EXPECT_EQ(flowIds(run.output), c.ids) << c.args;
        if (c.output != nullptr) {
            EXPECT_EQ(run.output, c.output) << c.args;
        }
        if (c.esid >= 0 && !c.ids.empty()) {
            std::string first = run.output.substr(0, run.output.find("\n\n"));
            // The blank after the number keeps 1 from matching 10 or 18. Only the text up to the
            // first empty line is searched, so a later flow cannot satisfy the check.
            EXPECT_NE(first.find("scriptId:  " + std::to_string(c.esid) + " "), std::string::npos)
                << c.args << "\n"
                << run.output;
        }
    }
}

// With no flow to print, only the armed failure shows that a handle is requested at all. The
// second run is silent, and TearDown finds out whether its handle was released.
TEST_F(FlowCommand, ARangeOfZeroStillTakesAndReleasesTheHandle) {
    ASSERT_TRUE(ncp_sim::fail("ncpHandleGet", NCP_ST_HANDLE_TABLE_FULL, 1));
    FlowRun run = flow("ing_to_EIOA0 -r 0");
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.output, "\n Unable to get device/ncp handle, NCP_ST_HANDLE_TABLE_FULL \n");
    run = flow("ing_to_EIOA0 -r 0");
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.output, "");
}

TEST_F(FlowCommand, EachPipelineIsDecodedWithItsOwnFields) {
    struct Case {
        const char* args;
        const char* pipeline;
        uint32_t esid;
        uint32_t flowId;
        const char* image;
        const char* output;
    };
    // Multi-byte fields are read with the highest byte first: 000401 is 1025. Field order differs
    // between pipelines: 00002A 07 is a three-byte queueId and then a one-byte receive queue,
    // while 09 000401 has them the other way round. The 32 bytes of FF before the fields of
    // ing_to_EIOA0 must not show up in the output.
    const Case cases[] = {
        {"egr_UDP_flow -i 5 -e 1", "egr_UDP_flow", 1, 5, "ABCDEF 12",
         "Flow id: 5\n  param1Ptr: 11259375 (0xabcdef)\n  scriptId:  18 (0x12)\n\n"},
        {"egr_to_EIOA0 -i 5", "egr_to_EIOA0", 0, 5, "010203 FF",
         "Flow id: 5\n  param1Ptr:  66051 (0x10203)\n\n"},
        {"ing_to_EIOA0 -i 5", "ing_to_EIOA0", 0, 5,
         "FFFFFFFF FFFFFFFF FFFFFFFF FFFFFFFF FFFFFFFF FFFFFFFF FFFFFFFF FFFFFFFF 123456 78 9ABCDE",
         "Flow id: 5\n  param1Ptr:  1193046 (0x123456)\n  scriptId:   120 (0x78)\n"
         "  queueId:    10140894 (0x9abcde)\n\n"},
        {"ing_to_EIOA1 -i 5 -e 1", "ing_to_EIOA1", 1, 5, "000100",
         "Flow id: 5\n  param1Ptr: 256 (0x100)\n\n"},
        {"ing_to_CPU_flow -i 5", "ing_to_CPU_flow", 0, 5, "00002A 07",
         "Flow id: 5\n  queueId:     42 (0x2a)\n  taskReceiveQueueuId:  7 (0x7)\n\n"},
        {"ing_IPDistV6_to_intra -i 5", "ing_IPDistV6_to_intra", 0, 5, "FFFFFF",
         "Flow id: 5\n  param1Ptr:            16777215 (0xffffff)\n\n"},
        {"unchanged_to_CPU -i 5", "unchanged_to_CPU", 0, 5, "09 000401",
         "Flow id: 5\n  taskReceiveQueueId:    9 (0x9)\n  queueId:               1025 (0x401)\n\n"},
    };
    for (const Case& c : cases) {
        // Planted under the row's own engine sequence; a command reading another sequence would
        // print zeros instead of these values.
        plant(c.pipeline, c.esid, c.flowId, c.image);
        FlowRun run = flow(c.args);
        EXPECT_EQ(run.result, 0) << c.args;
        EXPECT_EQ(run.output, c.output) << c.args;
    }
    // A flow never given data reads as zeros.
    EXPECT_EQ(flow("ing_to_EIOA1 -i 6").output, "Flow id: 6\n  param1Ptr: 0 (0x0)\n\n");
}

// The failure is armed for one call, so flow 7 loses its output and flow 8 is printed normally,
// with result 0. The message for egr_UDP_flow has no line end, so the next flow follows on the
// same line.
TEST_F(FlowCommand, AGetterFailurePrintsItsRowsMessageAndTheNextFlowIsTried) {
    struct Case {
        const char* pipeline;
        const char* message;
    };
    const Case cases[] = {
        {"egr_UDP_flow", "ncp_vp_handle_get_mpp_egr_UDP_flow() failed with NCP_ST_VP_NOT_FOUND."},
        {"egr_to_EIOA0", "ncp_vp_handle_get_mpp_egr_to_EIOA0() failed with NCP_ST_VP_NOT_FOUND.\n"},
        {"ing_to_EIOA0", "ncp_vp_handle_get_mpp_ing_to_EIOA0() failed with NCP_ST_VP_NOT_FOUND.\n"},
        {"ing_to_EIOA1", "ncp_vp_handle_get_mpp_ing_to_EIOA1() failed with NCP_ST_VP_NOT_FOUND.\n"},
        {"ing_to_CPU_flow",
         " ncp_vp_handle_get_mpp_ing_to_CPU_flow() failed with NCP_ST_VP_NOT_FOUND.\n"},
        {"ing_IPDistV6_to_intra",
         " ncp_vp_handle_get_mpp_ing_IPDistV6_to_intra() failed with NCP_ST_VP_NOT_FOUND.\n"},
        {"unchanged_to_CPU",
         " ncp_vp_handle_get_mpp_unchanged_to_CPU() failed with NCP_ST_VP_NOT_FOUND.\n"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(ncp_sim::fail("ncpVpHandleGet", NCP_ST_VP_NOT_FOUND, 1));
        FlowRun run = flow(std::string(c.pipeline) + " -i 7 -r 2");
        EXPECT_EQ(run.result, 0) << c.pipeline;
        // An ASSERT, because the next check cuts the output at the message's length, and substr
        // throws when the output is shorter than that.
        ASSERT_EQ(run.output.substr(0, std::strlen(c.message)), c.message) << c.pipeline;
        EXPECT_EQ(run.output.substr(std::strlen(c.message), 12), "Flow id: 8\n ") << c.pipeline;
        EXPECT_EQ(flowIds(run.output), std::vector<uint32_t>{8}) << c.pipeline;
    }
    // A failed codec registration fails the getter as well.
    ASSERT_TRUE(ncp_sim::fail("ncpVpOutParamCodecRegister", NCP_ST_VP_NO_PARAMS, 1));
    // Just one flow is asked for, so the message is the whole output. The failed registration is
    // reported under the getter's name, not its own.
    EXPECT_EQ(flow("unchanged_to_CPU").output,
              " ncp_vp_handle_get_mpp_unchanged_to_CPU() failed with NCP_ST_VP_NO_PARAMS.\n");
}

// The id is given in hex but reported in decimal, 0x10 as 16. The loop then goes on to flow 17,
// which reads as zeros because nothing was planted there.
TEST_F(FlowCommand, AFailedReadNamesThePipelineAndTheNextFlowIsTried) {
    ASSERT_TRUE(ncp_sim::fail("ncp_vp_flow_data_read", NCP_ST_VP_INVALID_HANDLE, 1));
    FlowRun run = flow("ing_to_CPU_flow -i 0x10 -r 2");
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.output,
              "ncp_vp_flow_data_read() failed with NCP_ST_VP_INVALID_HANDLE for ing_to_CPU_flow "
              "flowId 16.\n"
              "Flow id: 17\n  queueId:     0 (0x0)\n  taskReceiveQueueuId:  0 (0x0)\n\n");
}

// The message appears once although three flows were asked for, so the handle is obtained before
// the loop and its failure ends the command.
TEST_F(FlowCommand, TheHandleFailureIsPrintedAndTheResultIsZero) {
    ASSERT_TRUE(ncp_sim::fail("ncpHandleGet", NCP_ST_HANDLE_TABLE_FULL, 1));
    FlowRun run = flow("egr_UDP_flow -i 1 -r 3");
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.output, "\n Unable to get device/ncp handle, NCP_ST_HANDLE_TABLE_FULL \n");
}

// Three flow ids times three engine sequences make nine registrations, even though only sequence 0
// is read. The repeated lookups still leave a single pipeline handle, so they do not add one per
// flow.
TEST_F(FlowCommand, ThePipelineIsLookedUpAndItsCodecsRegisteredForEveryFlowId) {
    ncp_sim::clear_vp_registrations();
    FlowRun run = flow("egr_UDP_flow -i 1 -r 3");
    EXPECT_EQ(flowIds(run.output), (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(ncp_sim::vp_registrations().size(), 9u); // three esids, three times
    EXPECT_EQ(ncp_sim::vp_handles(), 1u);
}

// The table is checked without the fixture, since it needs neither processor nor console. The
// names' order matches the list in the help text.
TEST(FlowTable, RowsAreThoseOfThePipelinesTheCommandDecodes) {
    struct Row {
        const char* name;
        uint32_t esidCount;
    };
    const Row rows[] = {{"egr_UDP_flow", 3},    {"egr_to_EIOA0", 1},
                        {"ing_to_EIOA0", 1},    {"ing_to_EIOA1", 2},
                        {"ing_to_CPU_flow", 1}, {"ing_IPDistV6_to_intra", 1},
                        {"unchanged_to_CPU", 1}};
    // An ASSERT, because a longer table would make the loop index past the end of rows.
    ASSERT_EQ(flowTableSize, 7u);
    for (uint32_t i = 0; i < flowTableSize; ++i) {
        EXPECT_STREQ(flowTable[i].name, rows[i].name);
        EXPECT_EQ(flowTable[i].esidCount, rows[i].esidCount) << rows[i].name;
        // Used entries hold their own index and the unused ones up to FLOW_ESIDS_MAX are zero: for
        // ing_to_EIOA1 that is 0, 1 and then zeros.
        for (uint32_t e = 0; e < FLOW_ESIDS_MAX; ++e)
            EXPECT_EQ(flowTable[i].esids[e], e < rows[i].esidCount ? e : 0) << rows[i].name;
    }
}
