// The board handler's command "acpolvanbh": the status text of "info", the words that switch the
// fault indications, and the boot options that the mask bits set and clear.
#include "frame/acp34olvan_cmn_coli.h"
#include "tests/board/board_fixture.h"

namespace {

using Handler = uint32_t (*)(char*, uint32_t, uint32_t*, uint32_t, int, char**);

// Runs a handler with one word (or none) and gives its output.
std::string run(Handler handler, const char* word) {
    // The buffer is shared by all calls, so each run starts by ending it at its first byte. The
    // return makes a std::string of it, which is why two results can be held side by side in one
    // test.
    static char out[CMN_COLI_OUT_SIZE];
    out[0] = '\0';
    uint32_t used = 0;
    // The handler takes char**, so the word needs a writable copy. A null word gives a count of 0,
    // while an empty word gives a count of 1 and so reaches the handler as a parameter.
    std::string copy = word ? word : "";
    char* argv[] = {copy.data(), nullptr};
    EXPECT_EQ(handler(out, sizeof out, &used, 0, word ? 1 : 0, argv), 0u);
    // The count has to match the text without its terminator.
    EXPECT_EQ(used, std::strlen(out));
    return out;
}

TEST_F(BoardHandler, InfoShowsTheBlockAfterAColdBoot) {
    boot(0);
    std::string text;
    inMain([&] { text = run(printInfo, nullptr); });
    EXPECT_EQ(text, "WVK3 Board Handler Status Information\n\nACP Driver\n"
                    "==================================================\n"
                    "      state               = ST_ACTIVATE\n"
                    "      stFault             = No\n"
                    "      hwFault             = No\n"
                    "      swFault             = No\n"
                    "      restartRank         = Cold\n"
                    "\nBoard\n"
                    "==================================================\n"
                    "      productNumber       = ZHB9058314\n"
                    "      productName         = RXN7LAMEDQT4\n"
                    "      chipName            = ACP3448\n"
                    "\nBOOT Options\n"
                    "==================================================\n"
                    "      optNoHwFaultInd     = False\n"
                    "      optNoSwFaultInd     = False\n"
                    "      optNoNpuGwCellTest  = False\n");
}

TEST_F(BoardHandler, InfoAfterAWarmStartAndAFailedLoad) {
    // One failure is armed ahead of the boot, so it is the start-up's load that meets it. The
    // block then stays in ST_INIT with the hardware fault set and the chip name empty.
    ncp_sim::fail("ncp_config", 41, 1);
    pboot_server_set("acp34dr_bh_opt_mask", "0xe");
    boot(2);
    std::string text;
    inMain([&] { text = run(printInfo, nullptr); });
    EXPECT_NE(text.find("state               = ST_INIT\n"), std::string::npos) << text;
    EXPECT_NE(text.find("stFault             = Yes\n      hwFault             = Yes\n"),
              std::string::npos);
    EXPECT_NE(text.find("restartRank         = Warm\n"), std::string::npos);
    EXPECT_NE(text.find("chipName            = \n"), std::string::npos);
    EXPECT_NE(text.find("optNoHwFaultInd     = True\n      optNoSwFaultInd     = True\n      "
                        "optNoNpuGwCellTest  = True\n"),
              std::string::npos);
}

TEST_F(BoardHandler, TheWordsOfTheSwitches) {
    struct Case {
        const char* word;
        bool valid;
        uint32_t option; // optNoHwFaultInd afterwards, starting from 1
    };
    // Words must match whole and in lower case: "of" and "ON" are refused. The sense is inverted,
    // as "on" switches the indication on and so takes the "no indication" option to 0.
    const Case cases[] = {
        {"on", true, 0},  {"online", true, 0}, {"off", true, 1}, {"offline", true, 1},
        {"of", false, 1}, {"ON", false, 1},    {"o", false, 1},  {"", false, 1},
    };
    boot(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        std::string hw, sw;
        inMain([&] {
            // Both options go back to 1 in each round. Without this a refused word after "on"
            // would find 0 and could not show that it left the option alone.
            BhOlvan_setBoardOptions(BH_OPT_NO_HW_FAULT_IND | BH_OPT_NO_SW_FAULT_IND);
            hw = run(hwfaultCtrl, c.word);
            sw = run(swfaultCtrl, c.word);
        });
        // For the empty word this gives "Invalid parameter - , expected <on|off> ", with the space
        // at the end belonging to the text.
        std::string invalid =
            c.valid ? "" : std::string("Invalid parameter - ") + c.word + ", expected <on|off> ";
        EXPECT_EQ(hw, invalid);
        EXPECT_EQ(sw, invalid);
        EXPECT_EQ(Acp34OlvanBh_block()->optNoHwFaultInd, c.option);
        EXPECT_EQ(Acp34OlvanBh_block()->optNoSwFaultInd, c.option);
        EXPECT_EQ(Acp34OlvanBh_isHwFaultIndEnabled(), c.option ? 0u : 1u);
    }
}

TEST_F(BoardHandler, TheOptionMaskBits) {
    boot(0);
    inMain([] {
        // The low four bits are 0001, so none of the three option bits (together 0xE) is in this
        // mask.
        BhOlvan_setBoardOptions(0xFFFFFFF1); // other bits are ignored
    });
    EXPECT_EQ(Acp34OlvanBh_block()->optNoHwFaultInd, 0u);
    inMain([] { BhOlvan_setBoardOptions(BH_OPT_NO_NPU_GW_CELL_TEST); });
    EXPECT_EQ(Acp34OlvanBh_block()->optNoNpuGwCellTest, 1u);
    EXPECT_EQ(Acp34OlvanBh_block()->optNoSwFaultInd, 0u);
    // Set and clear work bit by bit: after 0xE sets all three options, clearing one leaves the
    // other two at 1.
    inMain([] { BhOlvan_setBoardOptions(0xE); });
    inMain([] { BhOlvan_clearBoardOptions(BH_OPT_NO_SW_FAULT_IND); });
    EXPECT_EQ(Acp34OlvanBh_block()->optNoHwFaultInd, 1u);
    EXPECT_EQ(Acp34OlvanBh_block()->optNoSwFaultInd, 0u);
    EXPECT_EQ(Acp34OlvanBh_block()->optNoNpuGwCellTest, 1u);
}

} // namespace
