// Crafts a kept MAC list as someone editing the state folder would: the memory service's index in
// STATE/msi is taken up, one field of the first used element of the list (in the common module's
// block, region "IXI_audit_reg") is set, and the index is sealed again with the block's new
// CRC-32, so the block passes its check and only the list's own check of its values is left.
// Usage: craft_mac_list STATE port|owner VALUE. Prints the element's number; status 1 on failure.
#include "controlplane/acp34olvan_ix.h"
#include "frame/acp34olvan_cmn_msi.h"
#include "frame/quorl_msi.h"
#include "platform/node/msi_server.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: craft_mac_list STATE port|owner VALUE\n");
        return 1;
    }
    const std::string field = argv[2];
    const auto value = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 0));
    if (field != "port" && field != "owner") {
        std::fprintf(stderr, "craft_mac_list: no field %s\n", field.c_str());
        return 1;
    }
    if (!msi_server_install(std::string(argv[1]) + "/msi")) return 1;
    const std::string blockName =
        std::string(CMN_MSI_BLOCK_NAME).substr(0, QUORL_MSI_NAME_SIZE - 1);
    uint8_t* block = nullptr;
    for (const MsiBlockInfo& info : msi_server_blocks())
        if (info.name == blockName && info.size >= CMN_MSI_DATA_OFFSET + MAC_LIST_REGION_SIZE)
            block = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(info.address));
    // The list is the block's first region.
    if (block == nullptr || std::strncmp(reinterpret_cast<const char*>(block), MAC_LIST_REGION_NAME,
                                         CMN_MSI_NAME_SIZE) != 0) {
        std::fprintf(stderr, "craft_mac_list: no kept MAC list in %s\n", argv[1]);
        return 1;
    }
    std::span<uint8_t> list(block + CMN_MSI_DATA_OFFSET, MAC_LIST_REGION_SIZE);
    auto record = [&list](uint32_t elem) {
        return list.subspan(elem * MAC_LIST_RECORD_SIZE).first<MAC_LIST_RECORD_SIZE>();
    };
    const uint32_t elem = MacListEntry_decode(record(0)).next; // the used head
    if (elem == 0 || elem > MAC_LIST_CAPACITY) {
        std::fprintf(stderr, "craft_mac_list: the kept MAC list has no used element\n");
        return 1;
    }
    MacListEntry entry = MacListEntry_decode(record(elem));
    if (field == "port")
        entry.portId = static_cast<uint16_t>(value);
    else
        entry.owner = value;
    MacListEntry_encode(entry, record(elem));
    msi_server_sync(); // the block's new check, sealed into the index
    std::printf("%u\n", elem);
    return 0;
}
