// IX operator commands (acp34OlvanProc): the "acpix" definitions and their handlers. They print
// through coli_printf, so the text goes back to the shell that called the command.
#include "controlplane/acp34olvan_ix_coli.h"

#include "controlplane/acp34olvan_ix.h"
#include "frame/ipi_cmn_coli.h"
#include "frame/te_handlers.h"

#include <iterator>

namespace {

// --- Static tables -------------------------------------------------------------------------
constexpr coli_cmd_def ixCommands[] = {
    {0, "acpix macstatus", 1, printMacStatus, {}, {"acpix", "macstatus", nullptr}},
};
static_assert(std::size(ixCommands) == 1);

const char* ownerText(uint32_t owner);

} // namespace

// --- Functions others call -----------------------------------------------------------------
void Acp34OlvanIx_registerCommands() {
    TE_MODULE_SCOPE(acp34olvanIxObj);
    for (const coli_cmd_def& def : ixCommands)
        register_cmd(&def);
}

void printMacStatus(uint32_t, coli_param* params) {
    TE_MODULE_SCOPE(acp34olvanIxObj);
    coli_printf(params, "   MAC address       portId   ethType   vlanId   MACinterface\n");
    coli_printf(params, "-------------------------------------------------------------\n");
    uint32_t steps = 0;
    for (uint32_t elem = listUsedHead();
         elem != 0 && elem <= MAC_LIST_CAPACITY && steps < MAC_LIST_CAPACITY; ++steps) {
        MacListEntry e = listElem(elem);
        coli_printf(params,
                    "%02x:%02x:%02x:%02x:%02x:%02x      %02u       %02u        %02u         %s\n",
                    (e.macAddr_hi >> 8) & 0xFF, e.macAddr_hi & 0xFF, e.macAddr_lo >> 24,
                    (e.macAddr_lo >> 16) & 0xFF, (e.macAddr_lo >> 8) & 0xFF, e.macAddr_lo & 0xFF,
                    static_cast<uint32_t>(e.portId), e.ethType, e.vlanId, ownerText(e.owner));
        elem = e.next;
    }
}

// --- Internal helpers ----------------------------------------------------------------------
namespace {

const char* ownerText(uint32_t owner) {
    switch (owner) {
    case MAC_OWNER_IXI:
        return "IXI";
    case MAC_OWNER_EECI:
        return "EECI";
    case MAC_OWNER_BOTH:
        return "BOTH";
    default:
        return "----";
    }
}

} // namespace
