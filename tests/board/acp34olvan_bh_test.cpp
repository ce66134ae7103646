// Board handler: boot options, restart rank and load path, product data, the configuration
// read callback and the start-up steps' failure rules.
#include "board/acp34olvan_bh.h"
#include "frame/acp34olvan_cmn.h"
#include "frame/lm_romfs.h"
#include "frame/te_handlers.h"
#include "platform/ncp/ncp_sim.h"
#include "platform/node/eri_service.h"
#include "platform/node/pboot_server.h"
#include "platform/node/procvar_server.h"
#include "platform/node/te_service.h"
#include "platform/ose/ose_sim.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

class BoardHandler : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() / ("bh-test-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir / "fs");
        ose::set_fs_root(dir.string());
        ncp_sim::set_state_dir((dir / "npu").string());
        te_service_install();
        te_service_set_mask("acp34OlvanProc", TE_SERVICE_ALL_GROUPS);
        te_service_set_mask("ACP34OLVAN_BH_OBJ", TE_SERVICE_ALL_GROUPS);
        te_service_set_mask("ACP34OLVAN_CMN_OBJ", TE_SERVICE_ALL_GROUPS);
        procvar_server_install();
        eri_service_install();
        pboot_server_install({});
        ose::settle();
    }
    void TearDown() override {
        ose::shutdown();
        std::filesystem::remove_all(dir);
    }

    // Runs the main process's start-up steps in a load-module block of its own, letting the
    // clock run until they are done.
    void boot(uint32_t restartType, bool full = true) {
        eri_service_set_restart_type(restartType);
        te_service_restart();
        te_service_clear_log();
        lmBlock = ose::create_block("acp34olvan");
        static bool done;
        done = false;
        ose::spawn("acp34OlvanProc", 18, lmBlock, [full] {
            Acp34OlvanBh_initTrace();
            Acp34OlvanCmn_initTrace();
            Te_init();
            Te_registerProcess();
            ProductInfo info;
            getProductInfo(&info);
            Acp34OlvanBh_initOlvan();
            Bh_initReq(&info);
            if (full && Acp34OlvanBh_loadFwReq("/host/config.cfg") == 1) {
                Acp34OlvanBh_startReq();
                Bh_activateInd();
            }
            done = true;
            static const SIGSELECT nothing[] = {1, 0};
            receive(nothing);
        });
        ose::run(ose::now_us() + 600'000'000, [] { return !done; });
        ASSERT_TRUE(done);
    }
    void endBoot() {
        ose_kill_proc(lmBlock, __FILE__, __LINE__);
        ose::settle();
    }
    bool logHas(const std::string& text) {
        for (const std::string& l : te_service_log())
            if (l.find(text) != std::string::npos) return true;
        return false;
    }

    std::filesystem::path dir;
    PROCESS lmBlock = 0;
};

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

TEST_F(BoardHandler, WithoutADeviceHandleNoModuleIsStartedOrActivated) {
    ncp_sim::fail("ncp_config_dev_hdl_get", 100, 3);
    boot(0);
    const BhBlock* bh = Acp34OlvanBh_block();
    EXPECT_EQ(bh->stFault, 1u);
    EXPECT_TRUE(logHas("Acp34OlvanBh_startReq(): Unable to update API handles"));
    EXPECT_FALSE(logHas("ENTER Acp34OlvanCmn_Activate"));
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
