// Board handler: boot options, restart rank and load path, product data, the configuration
// read callback and the start-up steps' failure rules.
#include "tests/board/board_fixture.h"

namespace {

TEST_F(BoardHandler, BootOptionsComeFromTheOptionMask) {
    struct Case {
        const char* name;
        const char* value; // nullptr: absent
        bool silent;       // the server does not answer
        uint32_t hw, sw, cell;
        bool error;
    };
    const Case cases[] = {
        {"absent", nullptr, false, 0, 0, 0, false},  {"hex 0x0E", "0x0E", false, 1, 1, 1, false},
        {"decimal 14", "14", false, 1, 1, 1, false}, {"octal 016", "016", false, 1, 1, 1, false},
        {"no digits", "abc", false, 0, 0, 0, false}, {"6", "6", false, 1, 1, 0, false},
        {"1", "1", false, 0, 0, 0, false},           {"no answer", "14", true, 0, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.value)
            pboot_server_set("acp34dr_bh_opt_mask", c.value);
        else
            pboot_server_remove("acp34dr_bh_opt_mask");
        PbootBehaviour b;
        b.answer = c.silent ? PbootAnswer::Silent : PbootAnswer::Normal;
        pboot_server_set_behaviour("acp34dr_bh_opt_mask", b);
        boot(0, false);
        const BhBlock* bh = Acp34OlvanBh_block();
        EXPECT_EQ(bh->optNoHwFaultInd, c.hw);
        EXPECT_EQ(bh->optNoSwFaultInd, c.sw);
        EXPECT_EQ(bh->optNoNpuGwCellTest, c.cell);
        EXPECT_EQ(logHas("setBootOptions(): QuorlNvpi_getBoardParam() failed for "
                         "acp34dr_bh_opt_mask, returned 1"),
                  c.error);
        endBoot();
    }
}

TEST_F(BoardHandler, RestartTypeDecidesTheRankAndTheLoadPath) {
    pboot_server_set("WarmRestartSupported", "0"); // present: "0" counts
    boot(0);                                       // a cold load first, for the warm ones to find
    endBoot();
    for (uint32_t type = 0; type <= 6; ++type) {
        SCOPED_TRACE(type);
        bool warm = type != 0 && type != 5;
        boot(type);
        EXPECT_EQ(Acp34OlvanBh_block()->restartRank, warm ? 1 : 0);
        EXPECT_EQ(Acp34OlvanBh_block()->warmRestartSupported, 1u);
        EXPECT_TRUE(logHas(warm ? "Initiating WARM start of NPU" : "Initiating COLD start of NPU"));
        EXPECT_FALSE(
            logHas(warm ? "Initiating COLD start of NPU" : "Initiating WARM start of NPU"));
        EXPECT_EQ(Acp34OlvanBh_block()->state, ST_ACTIVATE);
        endBoot();
    }
}

TEST_F(BoardHandler, ProductDataIsCopiedWithItsOwnSize) {
    boot(0, false);
    const BhBlock* bh = Acp34OlvanBh_block();
    EXPECT_STREQ(reinterpret_cast<const char*>(bh->productInfo), "ZHB9058314");
    for (size_t i = sizeof(ProductInfo); i < BH_PRODUCT_INFO_SIZE; ++i)
        EXPECT_EQ(bh->productInfo[i], 0) << i;
}

TEST_F(BoardHandler, TheReadCallbackNeverPassesTheImage) {
    boot(0);
    ASSERT_EQ(Acp34OlvanBh_block()->state, ST_ACTIVATE);
    // The load has read the whole image: nothing is left to give.
    uint8_t buf[16];
    std::memset(buf, 0xAB, sizeof buf);
    const OseRomFile* image = Lm_romFile("config.cfg");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(readCfgData(image->data, buf, sizeof buf), 0u);
    EXPECT_EQ(buf[0], 0xAB);
    EXPECT_EQ(readCfgData(nullptr, buf, sizeof buf), 0u);
}

// No module is started without a device handle, yet every activate hook is called; the IX
// hook, which needs the handles, says it has none and does nothing else.
TEST_F(BoardHandler, WithoutADeviceHandleNoModuleIsStartedButEveryOneIsActivated) {
    ncp_sim::fail("ncp_config_dev_hdl_get", 100, 3);
    boot(0);
    const BhBlock* bh = Acp34OlvanBh_block();
    EXPECT_EQ(bh->stFault, 1u);
    EXPECT_TRUE(logHas("Acp34OlvanBh_startReq(): Unable to update API handles"));
    EXPECT_TRUE(logHas("ENTER Acp34OlvanCmn_Activate"));
    EXPECT_TRUE(logHas("Acp34OlvanIxActivate(): no NCP handles, the IX module is not activated"));
    EXPECT_TRUE(logHas("state = ST_ACTIVATE"));
    EXPECT_FALSE(logHas("state = ST_START"));
}

TEST_F(BoardHandler, AFailedLoadSetsTheFaultFlags) {
    ncp_sim::fail("ncp_config", 41, 1);
    boot(0);
    const BhBlock* bh = Acp34OlvanBh_block();
    EXPECT_EQ(bh->stFault, 1u);
    EXPECT_EQ(bh->hwFault, 1u);
    EXPECT_STREQ(bh->faultText, "COLD load of NPU failed");
    EXPECT_STREQ(bh->faultCode, "R02");
    EXPECT_EQ(bh->state, ST_INIT);
}

TEST_F(BoardHandler, StateNames) {
    EXPECT_STREQ(getStateStr(0), "ST_UNCONF");
    EXPECT_STREQ(getStateStr(6), "ST_ACTIVATE");
    EXPECT_STREQ(getStateStr(7), "UNKNOWN");
}

} // namespace
