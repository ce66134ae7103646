// Board handler (acp34OlvanProc): the board-handler block, its states and the module hooks, the
// network processor's configuration load or warm re-attach, and the configuration-loaded
// phantom process. Owns BhBlock, the restart type of this start, the configuration read offset
// and the fault-text buffer.
#include "board/acp34olvan_bh.h"

#include "controlplane/acp34olvan_ix.h"
#include "frame/acp34olvan_cmn.h"
#include "frame/lm_romfs.h"
#include "frame/nvpi_proxy.h"
#include "frame/osemain.h"
#include "frame/quorl_elgi.h"
#include "frame/quorl_eri.h"
#include "frame/quorl_temi_proxy.h"
#include "frame/te_handlers.h"
#include "platform/ncp/ncp.h"
#include "platform/ose/ose.h"

namespace {

constexpr uint32_t MSG_STEP = 8;   // start-up steps
constexpr uint32_t MSG_DETAIL = 9; // handles and configuration events
constexpr uint32_t MSG_PHANTOM = 10;

constexpr const char* OPT_MASK_PARAM = "acp34dr_bh_opt_mask";
constexpr const char* WARM_RESTART_PARAM = "WarmRestartSupported";
// Holds exactly the default text "0x00000000": ten characters and the terminating zero.
constexpr size_t OPT_MASK_TEXT_SIZE = 11;
constexpr size_t WARM_RESTART_TEXT_SIZE = 32;
// The three option bits must stay equal to the BH_OPT_ constants in the header. Bit 1 is 0x2, bit
// 2 is 0x4 and bit 3 is 0x8, so a mask of 0x6 names the two fault-indication options.
constexpr uint32_t OPT_BIT_NO_HW_FAULT_IND = 1u << 1;
constexpr uint32_t OPT_BIT_NO_SW_FAULT_IND = 1u << 2;
constexpr uint32_t OPT_BIT_NO_NPU_GW_CELL_TEST = 1u << 3;

constexpr const char* IMAGE_NAME = "config.cfg";
constexpr const char* CFG_LOADED_PHANTOM = "acp34drCfgLoadedPhantomProc";
// The last try is not followed by a wait, so 301 calls have 300 waits of 100 ms between them:
// about 30 seconds before a cold load gives up.
constexpr unsigned COLD_START_TRIES = 301;
constexpr OSTIME COLD_START_RETRY_MS = 100;
constexpr uint32_t TREEMEM_AUTOZQ_INTERVAL = 100;
constexpr double CLOCKS_PER_SECOND = 1000000.0;

constexpr uint32_t GMAC_REGION = 0x1F0012;
constexpr uint64_t GMAC4_AUTONEG_OFFSET = 0x564;
constexpr uint32_t GMAC4_AUTONEG_BIT = 1u << 1;
constexpr uint32_t OVERSIZE_PACKET_LIMIT = 0x47F8;

struct RegisterAddress {
    uint32_t region;
    uint64_t offset;
};

constexpr RegisterAddress oversizeRegisters[] = {
    {0x1F0012, 0xD0C}, {0x1F0012, 0xD10}, {0x1F0012, 0xD14},
    {0x1F0012, 0xD18}, {0x170012, 0xD0C}, {0x170012, 0xD10},
};
static_assert(std::size(oversizeRegisters) == 6);

// Indexed by the BhState value, so the names must keep the order of the enum. The assertion below
// catches a missing or extra name, but not two that are swapped.
constexpr const char* stateNames[] = {
    "ST_UNCONF", "ST_INIT_OLVAN", "ST_INIT", "ST_NPU_LOAD", "ST_START", "ST_HWTEST", "ST_ACTIVATE",
};
static_assert(std::size(stateNames) == ST_ACTIVATE + 1);

// Indexed by the state number given to configEventCallback. The count of seven is also written out
// in that function's "STATE %d/7" text, so the two must change together.
constexpr const char* cfgStateNames[] = {
    "NCP_CFG_ERROR",  "NCP_CFG_SUCCESS",   "NCP_CFG_CONFIGURED", "NCP_CFG_FAILED",
    "NCP_CFG_NO_MAP", "NCP_CFG_NO_CFG_FN", "NCP_CFG_NO_IMAGE",
};
static_assert(std::size(cfgStateNames) == 7);

// The three empty hooks let each table row hold a callable pointer, so the loops over the table
// need no null checks. Zero counts as success for the init and start hooks.
uint32_t nopInit(uint32_t) {
    return 0;
}
uint32_t nopStart(NcpHandles*) {
    return 0;
}
uint32_t nopActivate() {
    return 0;
}

// Walked from the first row to the last for every hook.
constexpr BhModule moduleTable[] = {
    {nopInit, "Nop", nopStart, "Nop", Acp34OlvanCmn_Activate, "Cmn", 2},
    {Acp34olvanixinit, "Ix", Acp34OlvanIxStart, "Ix", Acp34OlvanIxActivate, "Ix", 3},
    {nopInit, "Nop", nopStart, "Nop", nopActivate, "Nop", 0},
};
static_assert(std::size(moduleTable) == 3);

// --- Module state ----------------------------------------------------------------------------

BhBlock bh;
// Set from the ERI at the start of Bh_initReq, and overwritten by Acp34OlvanBh_sendSwfault with
// the type it requests. After such a request the accessor gives the requested type, not the one
// this start came from.
uint32_t restartType = 0;
// Position of the next byte readCfgData will hand out. It must go back to 0 before each load, or
// the library would get the image from the middle.
uint32_t cfgReadOffset = 0;
// The image's bytes, as the ROM file table gives them; the read callback never passes its end.
const uint8_t* cfgImage = nullptr;
uint32_t cfgImageSize = 0;
// One buffer shared by the module-init and warm-restart fault texts, and by whoever takes it
// through Acp34OlvanBh_faultBuffer. A text in it lasts only until the next one is written.
char faultBuffer[BH_FAULT_BUFFER_SIZE];

// Names the kind of start that was asked for, from the restart rank alone. With rank 1 but no
// warm-restart permission it says "WARM" although BhOlvan_loadNpu takes the cold road.
const char* startKind() {
    return bh.restartRank != 0 ? "WARM" : "COLD";
}

void setBootOptions();
void readWarmRestartPermission();
void setFwData(const char* path);
uint32_t coldLoad();
void startSmTreememAutoZq();
void enableAutoNegForGMAC4();
void increaseOversizePacketLimit();
uint32_t BhOlvan_startModules();
void copyText(char* to, size_t size, const char* from);
void setOptions(uint32_t mask, uint32_t value);

// Messages of the load carry the name of the load step that reports them.
#define LOAD_ERROR(...) Te_errorReport(__FILE__, __LINE__, "BhOlvan_loadNpu", __VA_ARGS__)
#define LOAD_MSG(group, ...)                                                                       \
    Te_moduleMessage(acp34olvanBhObj, (group), __FILE__, __LINE__, "BhOlvan_loadNpu", __VA_ARGS__)

} // namespace

// --- Start-up steps ----------------------------------------------------------------------------

uint32_t Acp34OlvanBh_initTrace() {
    return Te_registerObject("ACP34OLVAN_BH_OBJ", &acp34olvanBhObj);
}

void Acp34OlvanBh_initOlvan() {
    TE_MODULE_ENTER(acp34olvanBhObj);
    // Clears the whole block, handles, options and fault records included, so this step has to
    // come before those that fill it. Run later, it would drop the processor handles.
    std::memset(&bh, 0, sizeof bh);
    setState(ST_UNCONF);
    bh.restartRank = 0;
    setState(ST_INIT_OLVAN);
    TE_MODULE_RETURN(acp34olvanBhObj);
}

// Returns 1 on success and 0 on failure, the reverse of the module hooks and of BhOlvan_loadNpu,
// where 0 is success. Acp34OlvanBh_loadFwReq follows the same convention as this function.
uint32_t Bh_initReq(const ProductInfo* productInfo) {
    TE_MODULE_ENTER(acp34olvanBhObj);
    restartType = QuorlEri_getRestartType();
    // Any type other than the two cold ones counts as warm. By the values given in the header, 0
    // and 5 yield rank 0, while 2 yields rank 1.
    uint8_t rank = restartType != ERI_RESTART_COLD && restartType != ERI_RESTART_COLD_HWTEST;
    bh.hwFault = 0;
    bh.swFault = 0;
    // Must be cleared before readWarmRestartPermission, which only ever sets it to 1 and leaves it
    // alone when the parameter is absent or can't be read.
    bh.warmRestartSupported = 0;
    BhOlvan_initTemi();
    setBootOptions();
    readWarmRestartPermission();
    // The product data has a size of its own; the rest of the field stays zero.
    std::memset(bh.productInfo, 0, sizeof bh.productInfo);
    // The copy relies on ProductInfo being no larger than the 69 bytes of the field. A null
    // pointer is accepted and leaves the field all zero.
    if (productInfo) std::memcpy(bh.productInfo, productInfo, sizeof(ProductInfo));
    bh.restartRank = rank;
    Acp34OlvanCmn_init(bh.restartRank);
    addBhCommands();
    for (const BhModule& m : moduleTable) {
        if (m.init(bh.restartRank) == 0) continue;
        // The first failing row ends the start-up step: later rows are not initialised, earlier
        // ones are not undone, and the state does not move on to ST_INIT.
        bh.stFault = 1;
        TE_ERROR("Initiation of %s Module failed", m.initName);
        std::snprintf(faultBuffer, sizeof faultBuffer, "Initiation of %s SWU failed", m.initName);
        Acp34OlvanBh_sendSwfault(0, faultBuffer);
        // TE_MODULE_RETURN does not leave the function by itself, so every early exit needs its
        // own return statement after it.
        TE_MODULE_RETURN(acp34olvanBhObj);
        return 0;
    }
    if (Te_procOn(TE_GROUP_INFO)) TE_INFO("Acp34olvan modules are activated.");
    setState(ST_INIT);
    TE_MODULE_RETURN(acp34olvanBhObj);
    return 1;
}

uint32_t Acp34OlvanBh_loadFwReq(const char* path) {
    TE_MODULE_ENTER(acp34olvanBhObj);
    // The path is only recorded in the block. The cold load takes its bytes from the ROM file
    // named by IMAGE_NAME, whatever path is given here.
    setFwData(path);
    if (BhOlvan_loadNpu() != 0) {
        bh.stFault = 1;
        bh.hwFault = 1;
        std::snprintf(bh.faultText, sizeof bh.faultText, "%s load of NPU failed", startKind());
        copyText(bh.faultCode, sizeof bh.faultCode, "R02");
        TE_MODULE_RETURN(acp34olvanBhObj);
        return 0;
    }
    setState(ST_NPU_LOAD);
    TE_MODULE_RETURN(acp34olvanBhObj);
    return 1;
}

void Acp34OlvanBh_configLoaded() {
    TE_MODULE_ENTER(acp34olvanBhObj);
    // A phantom process has no code to run, hence the null entry point and the zero sizes. What
    // matters is that a process of this name exists, which other processes can hunt for.
    PROCESS pid =
        create_process(OS_PHANTOM, CFG_LOADED_PHANTOM, nullptr, 0, 0, 0, 0, nullptr, 0, 0);
    TE_MODULE_MSG(acp34olvanBhObj, MSG_PHANTOM, "CFG Loaded phantomPid = 0x%x", pid);
    TE_MODULE_RETURN(acp34olvanBhObj);
}

void Acp34OlvanBh_startReq() {
    TE_MODULE_ENTER(acp34olvanBhObj);
    // The device handle has to be fetched before the modules start, because their start hooks
    // receive a pointer to this same handle pair.
    if (BhOlvan_updateApiHandles() != 0) {
        bh.stFault = 1;
        TE_ERROR("Unable to update API handles");
        TE_MODULE_RETURN(acp34olvanBhObj);
        return;
    }
    // Nothing is returned to the caller: success shows only as the move to ST_START. When a hook
    // fails the state stays as it was, and BhOlvan_startModules records the fault.
    if (BhOlvan_startModules() == 0) setState(ST_START);
    TE_MODULE_RETURN(acp34olvanBhObj);
}

void Bh_activateInd() {
    TE_MODULE_ENTER(acp34olvanBhObj);
    // Every row is called, also without a device handle: a hook that needs the processor's
    // handles checks for them itself.
    for (const BhModule& m : moduleTable)
        m.activate();
    BhHwsup_init();
    BhOlvanHwsup_run();
    TE_MODULE_MSG(acp34olvanBhObj, MSG_STEP, "All modules activated.");
    // Set last, after the hooks and the hardware supervision. From here on
    // Acp34OlvanBh_sendSwfault may request a restart; in earlier states it only traces that it
    // can't.
    setState(ST_ACTIVATE);
    TE_MODULE_RETURN(acp34olvanBhObj);
}

uint32_t Acp34OlvanBh_dispatch(SIGNAL** sig) {
    TE_MODULE_SCOPE(acp34olvanBhObj);
    if (!sig || !*sig) return 0;
    return BhOlvan_dispatchTemiSignals(sig);
}

void Acp34OlvanBh_afterSignal() {
    TE_MODULE_SCOPE(acp34olvanBhObj);
}

// --- Configuration load ------------------------------------------------------------------------

uint32_t BhOlvan_loadNpu() {
    TE_MODULE_ENTER(acp34olvanBhObj);
    clock_t startTime = clock();
    cfgReadOffset = 0;
    TE_INFO("Waiting for LL RTE kernel module to be ready ...");
    ncpRteModuleWait();
    TE_INFO("LL RTE Kernel module is ready");
    TE_INFO("Requested %s start of NPU", startKind());
    // A warm re-attach needs both the stored permission and a warm rank. If either is missing, the
    // configuration is loaded from the start, even when the restart itself was warm.
    if (bh.warmRestartSupported == 1 && bh.restartRank == 1) {
        TE_INFO("Initiating WARM start of NPU");
        ncp_st_t st = ncp_config_warm_restart(0, &bh.handles.ncpHdl);
        if (st != NCP_ST_SUCCESS) {
            LOAD_ERROR("ncp_config_warm_restart() failed with %s, requesting COLD restart",
                       ncpStatusNameGet(st));
            int n = std::snprintf(faultBuffer, sizeof faultBuffer,
                                  "ncp_config_warm_restart() failed with %s", ncpStatusNameGet(st));
            // A failed re-attach does not fall through to coldLoad: it asks for a cold restart of
            // the board and reports the load as failed. snprintf returns the length the full text
            // would have had, so the length is capped at the 127 characters the buffer can hold; a
            // text of 140 would be reported as 127.
            QuorlEri_requestRestart(
                __LINE__, "acp34olvan_bh", ERI_RESTART_COLD, faultBuffer,
                static_cast<uint32_t>(std::min<size_t>(n, sizeof faultBuffer - 1)), nullptr, 0);
            TE_MODULE_RETURN(acp34olvanBhObj);
            return BH_LOAD_FAILED;
        }
    } else if (coldLoad() != 0) {
        TE_MODULE_RETURN(acp34olvanBhObj);
        return BH_LOAD_FAILED;
    }
    // These three steps use the handle that the warm or cold road has just filled in, so they
    // can't come earlier. Each reports its own errors and returns nothing, so a failure in them
    // leaves the load successful.
    startSmTreememAutoZq();
    enableAutoNegForGMAC4();
    increaseOversizePacketLimit();
    TE_INFO("Loading of NPU was completed successfully in %.1f seconds",
            static_cast<double>(clock() - startTime) / CLOCKS_PER_SECOND);
    TE_INFO("LOADED CFG FILE");
    TE_MODULE_RETURN(acp34olvanBhObj);
    return 0;
}

// Drops the present configuration and loads again through BhOlvan_loadNpu. A failed destroy is
// only logged and the load is still tried; success puts the state back to ST_NPU_LOAD, so the
// modules have not been started again when this returns.
uint32_t BhOlvan_reloadNpu() {
    TE_MODULE_ENTER(acp34olvanBhObj);
    ncp_st_t st = ncp_config_destroy(bh.handles.ncpHdl);
    if (st != NCP_ST_SUCCESS)
        TE_INFO("ncp_config_destroy() failed with %s. Trying to load new configuration",
                ncpStatusNameGet(st));
    cfgReadOffset = 0;
    uint32_t result = BhOlvan_loadNpu();
    if (result != 0) {
        bh.stFault = 1;
        bh.hwFault = 1;
        copyText(bh.faultText, sizeof bh.faultText, "Load of NPU failed");
        copyText(bh.faultCode, sizeof bh.faultCode, "R02");
        TE_MODULE_RETURN(acp34olvanBhObj);
        return result;
    }
    setState(ST_NPU_LOAD);
    TE_MODULE_RETURN(acp34olvanBhObj);
    return 0;
}

uint32_t BhOlvan_updateApiHandles() {
    TE_MODULE_ENTER(acp34olvanBhObj);
    TE_MODULE_MSG(acp34olvanBhObj, MSG_STEP, "Calling ncp_config_dev_hdl_get():");
    TE_MODULE_MSG(acp34olvanBhObj, MSG_DETAIL, "Calling ncp_config_dev_hdl_get():ncpHdl=0x%x",
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(bh.handles.ncpHdl)));
    ncp_st_t st = ncp_config_dev_hdl_get(bh.handles.ncpHdl, &bh.handles.devHdl);
    if (st != NCP_ST_SUCCESS) {
        TE_ERROR("ncp_config_dev_hdl_get() failed with %s", ncpStatusNameGet(st));
        TE_MODULE_RETURN(acp34olvanBhObj);
        return BH_LOAD_FAILED;
    }
    TE_MODULE_RETURN(acp34olvanBhObj);
    return 0;
}

NcpHandles* Acp34OlvanBh_getNcpHdl() {
    TE_MODULE_SCOPE(acp34olvanBhObj);
    // This is the live pair inside the block, not a copy: a caller sees new values after a reload
    // and can also change them.
    return &bh.handles;
}

uint32_t readCfgData(const uint8_t* image, uint8_t* destination, uint32_t count) {
    TE_MODULE_SCOPE(acp34olvanBhObj);
    // The library reads within the image's stated length; a request past the end of the image
    // gives only what is left, never bytes beyond it.
    if (image != cfgImage || cfgReadOffset >= cfgImageSize || destination == nullptr) return 0;
    // The check above guarantees that the offset is below the size, so the subtraction can't wrap.
    // For an image of 1000 bytes read in pieces of 400, the calls return 400, 400, 200 and then 0.
    uint32_t n = std::min(count, cfgImageSize - cfgReadOffset);
    std::memcpy(destination, image + cfgReadOffset, n);
    cfgReadOffset += n;
    return n;
}

void configEventCallback(const char* chipName, void*, const char* module, uint32_t state) {
    TE_MODULE_SCOPE(acp34olvanBhObj);
    // copyText needs a real string, so a null name becomes an empty one. A name longer than 15
    // characters is cut.
    copyText(bh.chipName, sizeof bh.chipName, chipName ? chipName : "");
    // States count from 0 but are shown from 1, so state 0 prints "STATE 1/7". A number of 7 or
    // more has no name and gets the unknown text below.
    TE_MODULE_MSG(acp34olvanBhObj, MSG_DETAIL, "STATE %d/7 ", static_cast<int>(state + 1));
    TE_MODULE_MSG(acp34olvanBhObj, MSG_DETAIL, "cfgModule: %s", module ? module : "");
    TE_MODULE_MSG(acp34olvanBhObj, MSG_DETAIL, "%s",
                  state < std::size(cfgStateNames) ? cfgStateNames[state]
                                                   : "<<<< UNKNOWN STATE>>>>");
}

// --- Accessors ---------------------------------------------------------------------------------

uint8_t Acp34OlvanBh_getRestartRank() {
    TE_MODULE_SCOPE(acp34olvanBhObj);
    return bh.restartRank;
}

uint32_t Acp34OlvanBh_isWarmRestartSupported() {
    TE_MODULE_SCOPE(acp34olvanBhObj);
    return bh.warmRestartSupported;
}

// Stores whatever number it is given, without checking that the move from the present state is a
// legal one; the order of states rests on the callers. An out-of-range number is traced as
// "UNKNOWN".
void setState(uint32_t state) {
    TE_MODULE_SCOPE(acp34olvanBhObj);
    const char* name = getStateStr(state);
    bh.state = state;
    TE_MODULE_MSG(acp34olvanBhObj, TE_GROUP_STATE_CHANGE, "state = %s", name);
}

const char* getStateStr(uint32_t state) {
    TE_MODULE_SCOPE(acp34olvanBhObj);
    return state < std::size(stateNames) ? stateNames[state] : "UNKNOWN";
}

const BhBlock* Acp34OlvanBh_block() {
    return &bh;
}

uint32_t Acp34OlvanBh_restartType() {
    return restartType;
}

char* Acp34OlvanBh_faultBuffer() {
    return faultBuffer;
}

// --- Fault reports -----------------------------------------------------------------------------

void Acp34OlvanBh_sendSwfault(uint32_t restart, const char* text) {
    TE_MODULE_ENTER(acp34olvanBhObj);
    // A request goes out only in the activated state, only once (swFault stays set after the
    // first), and only while the option doesn't suppress it. Every refusal gives the same trace
    // text, so a repeated request shows up as state ST_ACTIVATE with "false".
    if (bh.state != ST_ACTIVATE || bh.swFault != 0 || bh.optNoSwFaultInd != 0) {
        TE_MODULE_MSG(acp34olvanBhObj, MSG_PHANTOM,
                      "Can not request ERI restart, wrong state:%s and/or sw fault ind disabled:%s",
                      getStateStr(bh.state), bh.optNoSwFaultInd ? "true" : "false");
        TE_MODULE_RETURN(acp34olvanBhObj);
        return;
    }
    const char* reason = text ? text : "";
    // The text is an argument, never a format.
    TE_ERROR("%s", reason);
    // A non-zero argument asks for a warm restart and zero for a cold one.
    restartType = restart != 0 ? ERI_RESTART_WARM : ERI_RESTART_COLD;
    TE_MODULE_MSG(acp34olvanBhObj, MSG_PHANTOM, "Requesting ERI restart type %d",
                  static_cast<int>(restartType));
    QuorlEri_requestRestart(__LINE__, "acp34olvan_bh", restartType, reason,
                            static_cast<uint32_t>(std::strlen(reason)), nullptr, 0);
    bh.swFault = 1;
    TE_MODULE_RETURN(acp34olvanBhObj);
    // Has to be the last statement: when the main process itself is the caller, it stops here and
    // nothing after this line would run.
    stop(acp34OlvanProc_pid);
}

void Acp34OlvanBh_sendHwfault(const char* text) {
    TE_MODULE_ENTER(acp34olvanBhObj);
    // The option is examined here and not in Acp34OlvanBh_temi_restart, so a direct call to that
    // function reports the fault and stops the main process whatever the option says.
    if (bh.optNoHwFaultInd == 0) Acp34OlvanBh_temi_restart(text);
    TE_MODULE_RETURN(acp34olvanBhObj);
}

void Acp34OlvanBh_temi_restart(const char* text) {
    TE_MODULE_ENTER(acp34olvanBhObj);
    const char* reason = text ? text : "";
    TE_MODULE_MSG(acp34olvanBhObj, MSG_DETAIL,
                  "QuorlTemi_testResultInd sent with fault indication");
    uint32_t r = QuorlTemi_testResultInd(Acp34OlvanBh_temiMem(), 1, BH_TEMI_CLIENT_NAME, 2, 1,
                                         reason, 2, reason, 1, 0, 0, "", 1);
    // A failed send is only traced; the main process is stopped all the same.
    if (r != 0) Acp34OlvanBh_temiSendFailed(r);
    TE_MODULE_RETURN(acp34olvanBhObj);
    stop(acp34OlvanProc_pid);
}

void Acp34OlvanBh_logHwfault(const char* text, const char* faultCode) {
    TE_MODULE_ENTER(acp34olvanBhObj);
    // Unlike Acp34OlvanBh_sendHwfault, this road only writes the fault to the log and the error
    // trace, and the main process keeps running. The same option silences both. A null text is
    // replaced by an empty one, but the fault code is passed on as it came.
    if (bh.optNoHwFaultInd != 0) {
        TE_MODULE_RETURN(acp34olvanBhObj);
        return;
    }
    const char* reason = text ? text : "";
    if (Quorl_elgiWrite(faultCode, 0, 1, reason, nullptr) != 0)
        TE_MODULE_MSG(acp34olvanBhObj, MSG_PHANTOM, "Quorl_elgiWrite call is unsuccessful");
    TE_ERROR("%s", reason);
    TE_MODULE_RETURN(acp34olvanBhObj);
}

uint32_t Acp34OlvanBh_isHwFaultIndEnabled() {
    TE_MODULE_SCOPE(acp34olvanBhObj);
    // The option is stored in the negative, so 0 in the block means that the indication is
    // enabled.
    return bh.optNoHwFaultInd == 0 ? 1 : 0;
}

void Acp34OlvanBh_temiSendFailed(uint32_t result) {
    // Traced in the error group only: no RAM-log line.
    if (Te_procOn(TE_GROUP_ERROR))
        Te_traceProc(
            TE_GROUP_ERROR, __FILE__, __LINE__,
            Te_format("Send temi test response failed, result = %d", static_cast<int>(result)),
            teProcObject);
}

void Acp34OlvanBh_setHwTestFault(const char* text) {
    bh.stFault = 1;
    bh.hwFault = 1;
    copyText(bh.faultText, sizeof bh.faultText, text ? text : "");
    copyText(bh.faultCode, sizeof bh.faultCode, "R03");
}

void BhOlvan_setBoardOptions(uint32_t mask) {
    TE_MODULE_SCOPE(acp34olvanBhObj);
    setOptions(mask, 1);
}

void BhOlvan_clearBoardOptions(uint32_t mask) {
    TE_MODULE_SCOPE(acp34olvanBhObj);
    setOptions(mask, 0);
}

// --- Internal helpers --------------------------------------------------------------------------

namespace {

void setBootOptions() {
    TE_MODULE_SCOPE(acp34olvanBhObj);
    char text[OPT_MASK_TEXT_SIZE];
    // Prefilled with a zero mask, so that an absent parameter, which is not treated as an error,
    // parses to "no option set" as long as the call leaves the buffer alone.
    copyText(text, sizeof text, "0x00000000");
    uint32_t result = QuorlNvpi_getBoardParam(OPT_MASK_PARAM, text, sizeof text);
    if (result != NVPI_OK && result != NVPI_ABSENT) {
        TE_ERROR("QuorlNvpi_getBoardParam() failed for %s, returned %d", OPT_MASK_PARAM,
                 static_cast<int>(result));
        // A mask that could not be read leaves all fault indications and the cell test enabled.
        bh.optNoHwFaultInd = bh.optNoSwFaultInd = bh.optNoNpuGwCellTest = 0;
        return;
    }
    // Guarantees an end for strtoul even if the parameter filled the whole buffer.
    text[sizeof text - 1] = '\0';
    // Base 0 lets the text choose its own form: "0x0A" and "10" both give 10, while a leading
    // plain zero means octal. The value 10 has bits 1 and 3 set, so hardware fault indications and
    // the cell test are switched off and software fault indications stay on.
    auto value = static_cast<uint32_t>(std::strtoul(text, nullptr, 0));
    bh.optNoHwFaultInd = (value & OPT_BIT_NO_HW_FAULT_IND) != 0;
    bh.optNoSwFaultInd = (value & OPT_BIT_NO_SW_FAULT_IND) != 0;
    bh.optNoNpuGwCellTest = (value & OPT_BIT_NO_NPU_GW_CELL_TEST) != 0;
}

// A step of Bh_initReq, whose name its messages carry.
void readWarmRestartPermission() {
    char text[WARM_RESTART_TEXT_SIZE] = {};
    uint32_t result = QuorlNvpi_getBoardParam(WARM_RESTART_PARAM, text, sizeof text);
    if (result == NVPI_OK) {
        // The parameter's presence is the permission; its value is not examined.
        Te_moduleMessage(acp34olvanBhObj, MSG_STEP, __FILE__, __LINE__, "Bh_initReq",
                         "IDL2 warm restart support is enabled");
        bh.warmRestartSupported = 1;
    } else if (result == NVPI_ABSENT) {
        Te_moduleMessage(acp34olvanBhObj, MSG_STEP, __FILE__, __LINE__, "Bh_initReq",
                         "IDL2 warm restart support is disabled");
    } else {
        // The permission stays at the 0 written by Bh_initReq, so a failed read leads to a cold
        // load, just as an absent parameter does.
        Te_errorReport(__FILE__, __LINE__, "Bh_initReq", "NVPI getBoardParam failed with %u",
                       result);
    }
}

void setFwData(const char* path) {
    TE_MODULE_SCOPE(acp34olvanBhObj);
    std::memset(bh.fwPath, 0, sizeof bh.fwPath);
    if (path) copyText(bh.fwPath, sizeof bh.fwPath, path);
}

// Waits for the run-time environment and loads the built-in image; 0 on success.
uint32_t coldLoad() {
    TE_INFO("Initiating COLD start of NPU");
    ncp_st_t st = NCP_ST_SUCCESS;
    // The loop is left either by the break with NCP_ST_SUCCESS or by the return on the last try,
    // so the code after it can rely on a started run-time environment.
    for (unsigned call = 1; call <= COLD_START_TRIES; ++call) {
        st = ncp_cold_start();
        if (st == NCP_ST_SUCCESS) break;
        if (call == COLD_START_TRIES) {
            LOAD_ERROR("ncp_cold_start() failed with %s", ncpStatusNameGet(st));
            return BH_LOAD_FAILED;
        }
        LOAD_MSG(MSG_STEP, "Waiting for LL RTE to be initialized. ncpStatus = %s",
                 ncpStatusNameGet(st));
        delay(COLD_START_RETRY_MS);
    }
    // A local array: the attribute list made from it is valid only until this function returns,
    // which covers the ncp_config call below.
    BoardAttribute rows[BH_ATTRIBUTE_ROWS];
    const BoardAttribute* list = getBoardSpecificAttributes(rows);
    const OseRomFile* image = Lm_romFile(IMAGE_NAME);
    // Without the ROM file the pointer is null and the size 0, and readCfgData then answers every
    // request with 0 bytes.
    cfgImage = image ? image->data : nullptr;
    cfgImageSize = image ? image->size : 0;
    cfgReadOffset = 0;
    // The image pointer handed over here must be cfgImage itself, because readCfgData compares
    // what it gets with that pointer and returns nothing for any other. The handle that this call
    // writes is the one all later steps use.
    st = ncp_config(0, 0, readCfgData, cfgImage, dynamicConfig, list, configEventCallback, nullptr,
                    st, &bh.handles.ncpHdl);
    if (st != NCP_ST_SUCCESS) {
        LOAD_ERROR("ncp_config() failed with %s", ncpStatusNameGet(st));
        return BH_LOAD_FAILED;
    }
    return 0;
}

void startSmTreememAutoZq() {
    TE_MODULE_SCOPE(acp34olvanBhObj);
    ncp_st_t st = ncp_sm_treemem_autozq_start(bh.handles.ncpHdl, TREEMEM_AUTOZQ_INTERVAL);
    if (st != NCP_ST_SUCCESS)
        TE_ERROR("ncp_sm_treemem_autozq_start failed with %s", ncpStatusNameGet(st));
}

void enableAutoNegForGMAC4() {
    TE_MODULE_SCOPE(acp34olvanBhObj);
    // Fetched here because this runs during the load, before BhOlvan_updateApiHandles is called
    // from the start step.
    ncp_st_t st = ncp_config_dev_hdl_get(bh.handles.ncpHdl, &bh.handles.devHdl);
    if (st != NCP_ST_SUCCESS) {
        TE_ERROR("ncp_config_dev_hdl_get failed with %s", ncpStatusNameGet(st));
        return;
    }
    uint32_t value = 0;
    st = ncp_dev_read32(bh.handles.devHdl, GMAC_REGION, GMAC4_AUTONEG_OFFSET, &value);
    if (st != NCP_ST_SUCCESS) {
        TE_ERROR("ncp_dev_read32() failed with %s", ncpStatusNameGet(st));
        return;
    }
    // Only this one bit may change, so the register is read first and written back with the bit
    // added: 0x5 becomes 0x7. If the bit is already set, as in 0x2, nothing is written.
    if (value & GMAC4_AUTONEG_BIT) return;
    st = ncp_dev_write32(bh.handles.devHdl, GMAC_REGION, GMAC4_AUTONEG_OFFSET,
                         value | GMAC4_AUTONEG_BIT);
    if (st != NCP_ST_SUCCESS) TE_ERROR("ncp_dev_write32() failed with %s", ncpStatusNameGet(st));
}

void increaseOversizePacketLimit() {
    TE_MODULE_SCOPE(acp34olvanBhObj);
    ncp_st_t st = ncp_config_dev_hdl_get(bh.handles.ncpHdl, &bh.handles.devHdl);
    if (st != NCP_ST_SUCCESS) {
        TE_ERROR("ncp_config_dev_hdl_get failed with %s", ncpStatusNameGet(st));
        return;
    }
    // Every register gets the same limit, 0x47F8 or 18424. The first failed write ends the loop,
    // so the registers before it keep the new limit and those after it keep their old one.
    for (const RegisterAddress& r : oversizeRegisters) {
        st = ncp_dev_write32(bh.handles.devHdl, r.region, r.offset, OVERSIZE_PACKET_LIMIT);
        if (st != NCP_ST_SUCCESS) {
            TE_ERROR("ncp_dev_write32() failed with %s", ncpStatusNameGet(st));
            return;
        }
    }
}

uint32_t BhOlvan_startModules() {
    TE_MODULE_SCOPE(acp34olvanBhObj);
    for (const BhModule& m : moduleTable) {
        if (m.start(&bh.handles) == 0) continue;
        // A failing hook counts as a board fault only during the first start. With the modules
        // already started or under hardware test, the caller gets just the error code and no fault
        // is recorded.
        if (bh.state != ST_START && bh.state != ST_HWTEST) {
            bh.stFault = 1;
            TE_ERROR("Start of %s failed", m.startName);
        }
        return BH_START_FAILED;
    }
    return 0;
}

void setOptions(uint32_t mask, uint32_t value) {
    // The mask chooses which options change and the value is what they become; options outside the
    // mask keep their setting. Mask 0x6 with value 0 enables both fault indications and leaves the
    // cell test option as it was.
    if (mask & OPT_BIT_NO_HW_FAULT_IND) bh.optNoHwFaultInd = value;
    if (mask & OPT_BIT_NO_SW_FAULT_IND) bh.optNoSwFaultInd = value;
    if (mask & OPT_BIT_NO_NPU_GW_CELL_TEST) bh.optNoNpuGwCellTest = value;
}

void copyText(char* to, size_t size, const char* from) {
    if (size == 0) return;
    // One byte is kept for the terminating zero, so the result is always a complete string, cut if
    // needed. In the 4-byte fault code "R02" just fits, while a fifth character or even a fourth
    // would be lost. The source must not be null.
    size_t n = std::min(std::strlen(from), size - 1);
    std::memcpy(to, from, n);
    to[n] = '\0';
}

} // namespace
