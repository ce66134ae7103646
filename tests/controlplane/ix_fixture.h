// A small board for the IX module's tests: the node services, the simulated processor and the
// real main process acp34OlvanProc in a load-module block, booted cold or warm; test EECI
// clients on the firmware's own proxy. Between steps the board is quiescent, so a test may look
// at (or, as the IXI side would, seed) the MAC list and the tree directly.
#pragma once

#include "board/acp34olvan_bh.h"
#include "controlplane/acp34olvan_ix.h"
#include "controlplane/acp34olvan_ix_eeci.h"
#include "controlplane/eeci_proxy.h"
#include "controlplane/eeci_server.h"
#include "frame/acp34olvan_cmn.h"
#include "frame/acp34olvan_proc.h"
#include "frame/osemain.h"
#include "frame/te_handlers.h"
#include "platform/ncp/ncp_sim.h"
#include "platform/node/eeci_client.h"
#include "platform/node/elg_server.h"
#include "platform/node/eri_service.h"
#include "platform/node/msi_server.h"
#include "platform/node/pboot_server.h"
#include "platform/node/procvar_server.h"
#include "platform/node/te_service.h"
#include "platform/node/temi_server.h"
#include "platform/ose/ose_sim.h"
#include "tests/controlplane/ix_board.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

class IxBoard : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() / ("ix-test-" + std::to_string(getpid()));
        ix_board::install(dir, {"acp34OlvanProc", "ACP34OLVAN_IX_OBJ"});
    }
    void TearDown() override {
        ose::shutdown();
        eeci_client_reset();
        std::filesystem::remove_all(dir);
    }

    // Boots the load module's main process (ending the one before), until it waits for signals.
    void boot(uint32_t restartType) { block = ix_board::boot(block, restartType); }
    // Starts a client that asks for the versions; its number.
    unsigned connect(uint32_t pv1 = 1, uint32_t pv2 = 0, uint32_t pv3 = 0) {
        return eeci_client_connect(&zorvEeciProxyOps, block, pv1, pv2, pv3);
    }
    const EeciClientInfo client(unsigned number) {
        for (const EeciClientInfo& c : eeci_clients())
            if (c.number == number) return c;
        return EeciClientInfo{};
    }
    bool set(unsigned c, uint32_t hi, uint32_t lo, uint32_t type = 0, uint32_t vid = 0,
             uint32_t id = 0) {
        std::string why;
        return eeci_client_set(c, id, lo, hi, vid, type, &why);
    }
    bool rem(unsigned c, uint32_t hi, uint32_t lo, uint32_t type = 0, uint32_t vid = 0) {
        std::string why;
        return eeci_client_rem(c, 0, lo, hi, vid, type, &why);
    }
    size_t logCount(unsigned c, const std::string& text) {
        size_t n = 0;
        for (const std::string& line : client(c).log)
            n += line.find(text) != std::string::npos;
        return n;
    }
    bool traced(const std::string& text) {
        for (const std::string& l : te_service_log())
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    bool ramlogHas(const std::string& text) {
        for (const std::string& l : ose::ramlog())
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    // The used list, newest first.
    std::vector<MacListEntry> listEntries() {
        std::vector<MacListEntry> out;
        for (uint32_t e = listUsedHead(); e != 0 && out.size() <= MAC_LIST_CAPACITY;
             e = listElem(e).next)
            out.push_back(listElem(e));
        return out;
    }
    // The IXI side's part, as its set handler would do it: learn with the port's action, record.
    void seedIxi(uint32_t hi, uint32_t lo, uint16_t port, uint32_t action) {
        uint32_t words[3] = {hi, lo, 0};
        ncp_ptn_key_t key{words, 48, 28};
        ncp_ptn_data_t data{1, action};
        ASSERT_EQ(ncp_ptn_learn(Acp34OlvanBh_getNcpHdl()->ncpHdl, IX_MAC_TREE_ID, &key, &data), 0u);
        addToList(hi, lo, port, 0, 0, MAC_OWNER_IXI);
    }

    std::filesystem::path dir;
    PROCESS block = 0;
};
