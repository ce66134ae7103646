// Board handler: the operator command "acpolvanbh" on the common module's command tree. Its
// handlers run in acp34OlvanProc: "info" shows the board-handler block, "hwfault" and "swfault"
// switch the fault indications of the running firmware. Owns only its constant rows.
#include "board/acp34olvan_bh.h"

#include "frame/acp34olvan_cmn_coli.h"
#include "frame/acp34olvan_proc.h"
#include "frame/te_handlers.h"
#include "platform/ose/ose.h"

namespace {

// One command with three sub-commands: addBhCommands hands the rows to the command tree, and each
// row names the handler that answers it. The handlers append to the caller's buffer through out,
// outSize and outLen. printInfo only reads the board-handler block, while hwfaultCtrl and
// swfaultCtrl share switchOption and differ only in the option mask they pass. Each handler
// returns 0, so a wrong argument shows up only in the reply text.
constexpr const char* BH_COMMAND = "acpolvanbh";
constexpr const char* BH_SYNTAX = "Syntax: acpolvanbh <SubMethod> <arg>...";
constexpr const char* BH_DESCRIPTION = "ACP34 Olvan BH status and control";

// --- Static tables -------------------------------------------------------------------------
constexpr CmnColiRow bhRows[] = {
    {0, "acpolvanbh info", 0, printInfo, {"acpolvanbh", "info", nullptr, nullptr, nullptr}},
    {0,
     "acpolvanbh hwfault <on|off>",
     1,
     hwfaultCtrl,
     {"acpolvanbh", "hwfault", nullptr, nullptr, nullptr}},
    {0,
     "acpolvanbh swfault <on|off>",
     1,
     swfaultCtrl,
     {"acpolvanbh", "swfault", nullptr, nullptr, nullptr}},
};
// A row added to the table has to be counted here too, or the build stops.
static_assert(std::size(bhRows) == 3);

const char* yesNo(uint32_t flag) {
    return flag != 0 ? "Yes" : "No";
}

// The options are negative: True for optNoHwFaultInd means that hardware faults are not indicated,
// the state "hwfault off" asks for.
const char* trueFalse(uint32_t option) {
    return option != 0 ? "True" : "False";
}

void switchOption(char* out, uint32_t outSize, uint32_t* outLen, int argc, char** argv,
                  uint32_t mask);

} // namespace

// --- Functions others call -----------------------------------------------------------------

void addBhCommands() {
    TE_MODULE_SCOPE(acp34olvanBhObj);
    // addItem gets the row's address, which stays valid because the table has static storage.
    for (const CmnColiRow& row : bhRows)
        addItem(&row, 0);
    registerCommand(BH_COMMAND, BH_SYNTAX, BH_DESCRIPTION);
}

// The reply is built in three blocks that share outLen; once it reaches outSize the remaining
// blocks are left out and the result is still 0.
uint32_t printInfo(char* out, uint32_t outSize, uint32_t* outLen, uint32_t, int, char**) {
    TE_MODULE_SCOPE(acp34olvanBhObj);
    const BhBlock* bh = Acp34OlvanBh_block();
    ProductInfo product;
    // Copied into a typed object instead of read through a cast pointer, so the bytes in the block
    // need no particular alignment.
    std::memcpy(&product, bh->productInfo, sizeof product);
    // The texts are shown within their fields.
    char chipName[BH_CHIP_NAME_SIZE + 1] = {};
    // The local buffer is one byte longer than the field and starts zeroed, so a name that fills
    // the field still ends in a terminator.
    std::memcpy(chipName, bh->chipName, BH_CHIP_NAME_SIZE);
    // Only restartRank 1 reads as Warm; 0, 2 and other values read as Cold.
    if (*outLen < outSize)
        cmnColiAppend(out, outSize, outLen,
                      "WVK3 Board Handler Status Information\n\nACP Driver\n"
                      "==================================================\n"
                      "      state               = %s\n"
                      "      stFault             = %s\n"
                      "      hwFault             = %s\n"
                      "      swFault             = %s\n"
                      "      restartRank         = %s\n",
                      getStateStr(bh->state), yesNo(bh->stFault), yesNo(bh->hwFault),
                      yesNo(bh->swFault), bh->restartRank == 1 ? "Warm" : "Cold");
    // The product texts may lack a terminator: strnlen stops at the field's size and %.*s prints
    // no more than that.
    if (*outLen < outSize)
        cmnColiAppend(
            out, outSize, outLen,
            "\nBoard\n"
            "==================================================\n"
            "      productNumber       = %.*s\n"
            "      productName         = %.*s\n"
            "      chipName            = %s\n",
            static_cast<int>(strnlen(product.productNumber, sizeof product.productNumber)),
            product.productNumber,
            static_cast<int>(strnlen(product.productName, sizeof product.productName)),
            product.productName, chipName);
    if (*outLen < outSize)
        cmnColiAppend(out, outSize, outLen,
                      "\nBOOT Options\n"
                      "==================================================\n"
                      "      optNoHwFaultInd     = %s\n"
                      "      optNoSwFaultInd     = %s\n"
                      "      optNoNpuGwCellTest  = %s\n",
                      trueFalse(bh->optNoHwFaultInd), trueFalse(bh->optNoSwFaultInd),
                      trueFalse(bh->optNoNpuGwCellTest));
    return 0;
}

uint32_t hwfaultCtrl(char* out, uint32_t outSize, uint32_t* outLen, uint32_t, int argc,
                     char** argv) {
    TE_MODULE_SCOPE(acp34olvanBhObj);
    switchOption(out, outSize, outLen, argc, argv, BH_OPT_NO_HW_FAULT_IND);
    return 0;
}

uint32_t swfaultCtrl(char* out, uint32_t outSize, uint32_t* outLen, uint32_t, int argc,
                     char** argv) {
    TE_MODULE_SCOPE(acp34olvanBhObj);
    switchOption(out, outSize, outLen, argc, argv, BH_OPT_NO_SW_FAULT_IND);
    return 0;
}

// --- Internal helpers ----------------------------------------------------------------------
namespace {

// "on" (its first two letters) switches the indication on, that is the option off; "off" (its
// first three) the other way round. Case-sensitive.
void switchOption(char* out, uint32_t outSize, uint32_t* outLen, int argc, char** argv,
                  uint32_t mask) {
    // A missing argument becomes an empty word, so strncmp and %s get no null pointer and the
    // invalid-parameter reply follows.
    const char* word = argc > 0 && argv != nullptr && argv[0] != nullptr ? argv[0] : "";
    // Only the leading letters count: "once" acts as on and "offline" as off, while "of" and "ON"
    // are refused.
    if (std::strncmp(word, "on", 2) == 0)
        BhOlvan_clearBoardOptions(mask);
    else if (std::strncmp(word, "off", 3) == 0)
        BhOlvan_setBoardOptions(mask);
    else if (*outLen < outSize)
        cmnColiAppend(out, outSize, outLen, "Invalid parameter - %s, expected <on|off> ", word);
}

} // namespace
