// Common module, persistent memory regions: the memory-service block "Acp34olvanCmnMsi", its
// directory of five named regions (a stored format, big-endian through frame/byte_order.h), the
// one-off DMA and page blocks and the command "acpolvancmn msi print". Runs in acp34OlvanProc;
// owns the block and directory addresses, the proxy memory, the DMA counters and the recovered
// flag. A directory found after a warm restart is used only when it is sound.
#include "frame/acp34olvan_cmn_msi.h"
#include "frame/acp34olvan_cmn_coli.h"
#include "frame/acp34olvan_cmn_error.h"
#include "frame/byte_order.h"
#include "frame/quorl_msi.h"
#include "frame/te_handlers.h"
#include "platform/ose/ose.h"

#include <iterator>

// --- Constants and structures --------------------------------------------------------------

// The function names that prefix the module's errors and messages.
static constexpr const char* INIT_MSI_FN = "initMsi";
// The escaped quotes are part of the text, so messages built with this name or the next show it in
// quotes, while initMsi and regAlloc appear bare.
static constexpr const char* CMN_MSI_INIT_FN = "\"CmnMsi_init\"";
static constexpr const char* MSI_ALLOC_FN = "\"msiAlloc\"";
static constexpr const char* REG_ALLOC_FN = "regAlloc";

static constexpr uint32_t CMN_MSI_GROUP_SETUP = 5;
static constexpr uint32_t CMN_MSI_GROUP_ALLOC = 10;
static constexpr uint32_t CMN_MSI_WANTED_PV = 3;
static constexpr uint64_t US_PER_MS = 1000;

// One kind of block request: what is added to the size asked and the four request words.
struct MsiKindRow {
    uint32_t kind;
    // Added to the size asked before the request goes out. For DMA the 4 bytes leave room for the
    // validity marker right behind the caller's data. A page gets none, so a marker in a page has
    // to fit inside the page size.
    uint32_t extraSize;
    uint32_t words[4]; // at request offsets 8, 12, 16 and 20
};

// Maps a result of a confirmed request to its trace text. The table holds just the recover result;
// resultName gives the alloc text for the rest.
struct MsiResultName {
    uint32_t result;
    const char* name;
};

// --- Static tables -------------------------------------------------------------------------

static constexpr MsiKindRow kindRows[] = {
    {CMN_MSI_KIND_REGION_BLOCK, 4, {0, 0, 2, 1}},
    {CMN_MSI_KIND_DMA, 4, {0, 1, 1, 1}},
    {CMN_MSI_KIND_PAGE, 0, {0, 0, 2, 1}},
};
static_assert(std::size(kindRows) == 3);

static constexpr MsiResultName resultNames[] = {
    {QUORL_MSI_MEM_RECOVER, "QUORL_MSI_MEM_RECOVER"},
};
static constexpr const char* OTHER_RESULT_NAME = "QUORL_MSI_MEM_ALLOC";

// Registered by setUpBlock as a non-local row. The handler must run in the owner process, because
// the directory address and the DMA counters it prints are statics of that process. Zero minimum
// arguments lets the three words stand alone.
static constexpr CmnColiRow msiPrintRow = {
    0, "acpolvancmn msi print", 0, msiPrint, {"acpolvancmn", "msi", "print", nullptr, nullptr}};

// An OSE selection array starts with the count of signal numbers that follow, here 2. Signals not
// listed stay in the queue while the code waits, so other traffic is neither lost nor handled
// here.
static constexpr SIGSELECT initAnswerSel[] = {2, QUORL_MSI_INITIATE_SERVICE_CFM,
                                              QUORL_MSI_INITIATE_SERVICE_REJ};
static constexpr SIGSELECT allocAnswerSel[] = {2, QUORL_MSI_S_MEM_ALLOC_CFM,
                                               QUORL_MSI_S_MEM_ALLOC_REJ};

// --- Module state --------------------------------------------------------------------------

static uint8_t* cmnMsiBlock = nullptr;       // NULL until the block is obtained
// Rounded up to a 4-byte boundary, so its distance from the block start depends on the block's
// address. Use dataOffset() for that distance instead of the constant.
static uint8_t* cmnMsiDataStart = nullptr;   // first region byte
static QuorlMsiProxy* cmnMsiProxy = nullptr; // NULL until the service is initiated
// Count of successful DMA requests since CmnMsi_init. Together with the total below it serves the
// print command; neither is kept in the persistent block, so both restart from 0.
static uint32_t cmnMsiDmaCount = 0;
static uint32_t cmnMsiDmaTotal = 0;
// 1 when the latest confirmed block request was answered with the recover result. DMA and page
// requests overwrite it too, so setUpBlock reads it directly after its own request.
static uint32_t cmnMsiRecovered = 0;
static uint32_t cmnMsiLastResult = 0; // result of the last confirmed block request

static uint32_t initMsi();
static uint32_t awaitInitiation();
static uint32_t setUpBlock(uint32_t warm);
static bool directoryFault(std::span<char> why);
static void clearBlock();
static const MsiKindRow* kindRow(uint32_t kind);
static void dropStaleAnswers();
static SIGNAL* awaitAnswer(const char* name);
static bool answerIsFor(const SIGNAL* answer, const char* name);
static void traceAllocAnswer(SIGNAL* answer);
static const char* resultName(uint32_t result);
static std::span<uint8_t, CMN_MSI_ENTRY_SIZE> entryBytes(uint32_t k);
static void putEntry(uint32_t k, const char* name, uint32_t address, uint32_t size);
static bool sameName(const CmnMsiRegion& entry, const char* name);
static uint32_t dataOffset();
static uint8_t* pointerOf(uint32_t address);
static uint32_t addressOf(const uint8_t* pointer);
static void setMarker(uint8_t* region, uint32_t size, uint32_t value);
static void appendLine(char* out, uint32_t outSize, uint32_t* outLen, const char* format, ...)
    __attribute__((format(__printf__, 4, 5)));

// Macros rather than functions, so that __FILE__ and __LINE__ name the place of the error and not
// this spot.
#define MSI_ERROR(function, ...) Te_errorReport(__FILE__, __LINE__, (function), __VA_ARGS__)
#define MSI_MSG(group, function, ...)                                                              \
    Te_moduleMessage(acp34olvanCmnObj, (group), __FILE__, __LINE__, (function), __VA_ARGS__)

// --- Functions others call -----------------------------------------------------------------

uint32_t CmnMsi_init(uint32_t warm) {
    TE_MODULE_ENTER(acp34olvanCmnObj);
    // Everything is reset first, so a failure further down leaves NULL pointers behind. Those are
    // what make the region and block functions return nullptr instead of using an old address.
    cmnMsiBlock = nullptr;
    cmnMsiDataStart = nullptr;
    cmnMsiProxy = nullptr;
    cmnMsiDmaCount = 0;
    cmnMsiDmaTotal = 0;
    cmnMsiRecovered = 0;
    cmnMsiLastResult = 0;
    // The service must be initiated before the block is requested: msiAlloc returns nullptr
    // without asking as long as no proxy is set.
    uint32_t result = initMsi();
    if (result == 0) result = setUpBlock(warm);
    TE_MODULE_RETURN(acp34olvanCmnObj);
    return result;
}

// Finds or creates a named region in the persistent block. One pass over the directory adds up the
// reserved sizes, which also gives the place of the next region, since regions lie back to back. A
// known name returns its stored address, which is how data is found again after a warm restart. A
// new name takes the first free entry. Returns nullptr before the block exists, for a missing or
// empty name, and when memory or entries run out. Regions are not given back one by one;
// clearBlock drops them together.
uint8_t* Acp34olvanCmnMsi_alloc(const char* name, uint32_t size) {
    TE_MODULE_ENTER(acp34olvanCmnObj);
    uint8_t* region = nullptr;
    if (cmnMsiBlock == nullptr) {
        TE_MODULE_RETURN(acp34olvanCmnObj);
        return nullptr;
    }
    if (name == nullptr || name[0] == '\0') {
        MSI_ERROR(REG_ALLOC_FN, "no region name given, size %u refused", size);
        TE_MODULE_RETURN(acp34olvanCmnObj);
        return nullptr;
    }
    // A longer name is still served, but stored cut. As sameName compares in full, asking again
    // with the long name finds no match and takes another entry. Names within the limit are needed
    // to get a region back.
    if (std::strlen(name) > CMN_MSI_NAME_MAX)
        TE_INFO("Length of internal MSI segment exceeds the limit of %d bytes; result will be "
                "truncated",
                static_cast<int>(CMN_MSI_NAME_MAX));

    // 64 bits wide so that neither this sum nor the limit test below can wrap.
    uint64_t totsize = 0;
    // -1 means no free entry yet. The signed 64-bit type holds that beside any 32-bit index.
    int64_t freeEntry = -1;
    for (uint32_t k = 0; k < CMN_MSI_REGIONS && freeEntry < 0; ++k) {
        CmnMsiRegion entry = CmnMsi_entry(k);
        totsize += entry.size;
        if (sameName(entry, name)) {
            MSI_MSG(CMN_MSI_GROUP_ALLOC, REG_ALLOC_FN,
                    "REALLOC region \"%19s\" size 0x%08x[Bytes] @ addr=0x%08x, segment=%u", name,
                    size, entry.address, k);
            TE_MODULE_RETURN(acp34olvanCmnObj);
            return pointerOf(entry.address);
        }
        // Stopping at the first free entry is enough: entries in use come first, a rule that
        // directoryFault enforces after a restart and this function keeps. So no match can follow,
        // and totsize already covers the regions in use.
        if (entry.name[0] == '\0') freeEntry = k;
    }
    MSI_MSG(CMN_MSI_GROUP_ALLOC, REG_ALLOC_FN,
            "totsize=%u, size=%u, ACP34OLVAN_MSI_CRC_BYTE_LEN=%u, MSI_ALLOC_SIZE=%u",
            static_cast<uint32_t>(totsize), size, ACP34OLVAN_MSI_CRC_BYTE_LEN, MSI_ALLOC_SIZE);
    // Rounded in 64 bits: a size near 4 GiB is refused, not wrapped into a tiny region.
    const uint64_t reserved = (uint64_t{size} + ACP34OLVAN_MSI_CRC_BYTE_LEN + 3) & ~uint64_t{3};
    // The limit counts the directory and alignment bytes before the first region as well. Example
    // of the rounding: with a marker length of 4, a size of 10 gives (10 + 4 + 3) & ~3 = 16
    // reserved bytes.
    if (dataOffset() + totsize + reserved > MSI_ALLOC_SIZE) {
        MSI_ERROR(REG_ALLOC_FN, "Out of free MSI memory");
    } else if (freeEntry < 0) {
        MSI_ERROR(REG_ALLOC_FN, "Out of free MSI regions");
    } else {
        auto k = static_cast<uint32_t>(freeEntry);
        // The new region starts where the last one ends. With regions of 16 and 32 bytes in use,
        // totsize is 48 and the region begins 48 bytes after the data start.
        region = cmnMsiDataStart + totsize;
        // The directory keeps the reserved size, not the size asked, because the next region's
        // place is computed from it. The entry lies in the persistent block itself, so nothing
        // else has to be saved.
        putEntry(k, name, addressOf(region), static_cast<uint32_t>(reserved));
        MSI_MSG(CMN_MSI_GROUP_ALLOC, REG_ALLOC_FN,
                "ALLOC region \"%19s\" size 0x%08x[Bytes] @ addr=0x%08x, segment=%u", name, size,
                addressOf(region), k);
    }
    TE_MODULE_RETURN(acp34olvanCmnObj);
    return region;
}

// Requests a block of its own from the memory service. It gets no entry in the region directory,
// so asking twice with one name sends two requests. The counters grow only on success.
uint8_t* Acp34olvanCmnMsi_dma_alloc(const char* name, uint32_t size) {
    TE_MODULE_ENTER(acp34olvanCmnObj);
    uint8_t* block = msiAlloc(CMN_MSI_KIND_DMA, name, size);
    if (block != nullptr) {
        ++cmnMsiDmaCount;
        // Counts the bytes the caller asked for, without the 4 extra bytes that msiAlloc adds to
        // the request.
        cmnMsiDmaTotal += size;
    }
    TE_MODULE_RETURN(acp34olvanCmnObj);
    return block;
}

uint8_t* Acp34olvanCmnMsi_page_alloc(const char* name) {
    TE_MODULE_ENTER(acp34olvanCmnObj);
    uint8_t* block = msiAlloc(CMN_MSI_KIND_PAGE, name, CMN_MSI_PAGE_SIZE);
    TE_MODULE_RETURN(acp34olvanCmnObj);
    return block;
}

// Writes the valid marker word behind the data. No checksum is computed, so the marker says that
// the owner declared the content complete, and a later change of the data goes unnoticed. An
// updater can mark the region not valid, write, then mark it valid, so that a restart in between
// leaves it not valid. The size must be the one used at allocation: it places the marker.
uint32_t Acp34olvanCmnMsi_setCrcOK(uint8_t* region, uint32_t size) {
    if (region == nullptr) {
        TE_ERROR("no region to mark valid");
        return 0;
    }
    setMarker(region, size, CMN_MSI_MARKER_VALID);
    return 0;
}

uint32_t Acp34olvanCmnMsi_setCrcNOK(uint8_t* region, uint32_t size) {
    if (region == nullptr) {
        TE_ERROR("no region to mark not valid");
        return 0;
    }
    setMarker(region, size, CMN_MSI_MARKER_NOT_VALID);
    return 0;
}

// Tests the marker word at region + size. A size other than the one used when marking reads a
// different place. Any word but the valid marker gives 0, as does a NULL region.
uint32_t Acp34olvanCmnMsi_isCrcOK(const uint8_t* region, uint32_t size) {
    if (region == nullptr) {
        TE_ERROR("no region to test");
        return 0;
    }
    return byte_order::get_be32(std::span<const uint8_t, 4>(region + size, 4)) ==
                   CMN_MSI_MARKER_VALID
               ? 1
               : 0;
}

uint32_t Acp34olvanCmnMsi_isRecovered() {
    return cmnMsiRecovered;
}

// Asks the memory service for one block and waits for the answer. The kind selects the extra bytes
// and the request words. Returns the block's address, or nullptr when the request is refused here,
// cannot be sent, times out, is rejected or is confirmed with address 0. Without a proxy it
// returns nullptr with no error report. The regions, DMA blocks and pages all depend on this one
// exchange, with a single request open at a time.
uint8_t* msiAlloc(uint32_t kind, const char* name, uint32_t size) {
    TE_MODULE_ENTER(acp34olvanCmnObj);
    uint8_t* block = nullptr;
    const MsiKindRow* row = kindRow(kind);
    if (row == nullptr) {
        MSI_ERROR(MSI_ALLOC_FN, "msiAlloc: unknown MSI_TYPE, %u\n", kind);
    } else if (cmnMsiProxy == nullptr) {
        // No memory-service client: nothing to ask.
    } else if (name == nullptr) {
        MSI_ERROR(MSI_ALLOC_FN, "no block name given, size %u refused", size);
    } else if (size > UINT32_MAX - row->extraSize) {
        MSI_ERROR(MSI_ALLOC_FN, "size %u too large for a block \"%.15s\", refused", size, name);
    } else {
        // Must come before sending: answers are matched by block name, so a late answer to an
        // earlier request with the same name would otherwise be taken for this one.
        dropStaleAnswers();
        uint32_t sent = QuorlMsi3_sMemAlloc(cmnMsiProxy, size + row->extraSize, row->words[0],
                                            row->words[1], row->words[2], row->words[3], name);
        SIGNAL* answer = nullptr;
        if (sent != QUORL_MSI_OK) {
            MSI_ERROR(MSI_ALLOC_FN, "QuorlMsi3_sMemAlloc() failed, returned=%u", sent);
        } else if ((answer = awaitAnswer(name)) == nullptr) {
            MSI_ERROR(MSI_ALLOC_FN, "QuorlMsi3_sMemAlloc() timed out");
        } else {
            traceAllocAnswer(answer);
            if (answer->sig_no == QUORL_MSI_S_MEM_ALLOC_CFM) {
                const auto* cfm = reinterpret_cast<const QuorlMsiSMemAllocCfm*>(answer);
                if (cfm->memAddress != 0) {
                    // Stored only with a usable address, so a confirmation with address 0 leaves
                    // the earlier outcome in place.
                    cmnMsiRecovered = cfm->result == QUORL_MSI_MEM_RECOVER ? 1 : 0;
                    cmnMsiLastResult = cfm->result;
                    MSI_MSG(CMN_MSI_GROUP_ALLOC, MSI_ALLOC_FN,
                            "Succeeded with QuorlMsi3_sMemAlloc, result=%s region \"%s\" "
                            "allocated size %u[Bytes] @ addr 0x%x",
                            resultName(cfm->result), name, size, cfm->memAddress);
                    block = pointerOf(cfm->memAddress);
                } else {
                    MSI_ERROR(MSI_ALLOC_FN,
                              "QuorlMsi3_sMemAlloc() succeeded but responded with addr=0");
                }
            } else {
                MSI_ERROR(MSI_ALLOC_FN, "QuorlMsi3_sMemAlloc() failed with rejectReason=%u",
                          reinterpret_cast<const QuorlMsiSMemAllocRej*>(answer)->rejectReason);
            }
            // The confirm and reject views point into this buffer, so their fields have to be read
            // before it is freed. The returned block is separate memory and stays.
            free_buf(&answer);
        }
    }
    TE_MODULE_RETURN(acp34olvanCmnObj);
    return block;
}

// Prints the directory and the totals. Free entries are listed too, with an empty name and zeros.
// The sizes shown are the reserved ones, marker and rounding included, so they can exceed what the
// caller asked for.
uint32_t msiPrint(char* out, uint32_t outSize, uint32_t* outLen, uint32_t, int, char**) {
    TE_MODULE_ENTER(acp34olvanCmnObj);
    if (out == nullptr || outLen == nullptr) {
        TE_MODULE_RETURN(acp34olvanCmnObj);
        return 0;
    }
    appendLine(out, outSize, outLen, "%16s | %10s | SIZE\n", "NAME", "ADDR");
    appendLine(out, outSize, outLen, "----------------------------------------\n");
    uint64_t used = 0;
    for (uint32_t k = 0; k < CMN_MSI_REGIONS; ++k) {
        CmnMsiRegion entry = CmnMsi_entry(k);
        // Free entries have size 0, so they can be added without a test.
        used += entry.size;
        appendLine(out, outSize, outLen, "%19s | 0x%08x | %u\n", entry.name, entry.address,
                   entry.size);
    }
    const auto usedBytes = static_cast<uint32_t>(used);
    appendLine(out, outSize, outLen,
               "\nNumber of regions    : %u\nUsed MSI memory      : %u\nFree MSI memory      : "
               "%u\nTotal MSI memory     : %u\nNumber of dma regions: %u\nTotal dma memory     : "
               "%u\n",
               CMN_MSI_REGIONS, usedBytes, MSI_ALLOC_SIZE - usedBytes, MSI_ALLOC_SIZE,
               cmnMsiDmaCount, cmnMsiDmaTotal);
    TE_MODULE_RETURN(acp34olvanCmnObj);
    return 0;
}

// Decodes a copy of one directory entry; changing the copy does not change the block. Without a
// block or with an index out of range it returns an all-zero entry, which reads as a free one.
CmnMsiRegion CmnMsi_entry(uint32_t k) {
    CmnMsiRegion entry = {};
    if (cmnMsiBlock == nullptr || k >= CMN_MSI_REGIONS) return entry;
    std::span<const uint8_t, CMN_MSI_ENTRY_SIZE> bytes = entryBytes(k);
    std::memcpy(entry.name, bytes.data(), CMN_MSI_NAME_SIZE);
    // Ends the name even if the stored bytes hold no NUL, so users of the copy can treat it as a
    // string. It also hides that damage, which is why directoryFault looks at the raw bytes.
    entry.name[CMN_MSI_NAME_MAX] = '\0';
    entry.address = byte_order::get_be32(bytes.subspan<CMN_MSI_ENTRY_ADDRESS, 4>());
    entry.size = byte_order::get_be32(bytes.subspan<CMN_MSI_ENTRY_SIZE_FIELD, 4>());
    return entry;
}

// --- Internal helpers ----------------------------------------------------------------------

// Starts the memory-service client and initiates the service; the proxy is kept only when the
// service confirmed.
static uint32_t initMsi() {
    MSI_MSG(CMN_MSI_GROUP_SETUP, INIT_MSI_FN, "Get memory pointer");
    QuorlMsiProxy* proxy = Quorl_Msi_initiateMemory();
    if (proxy == nullptr) {
        MSI_ERROR(INIT_MSI_FN, "QuorlMsi_initiateMemory() failed");
        return CMN_MSI_RET_CLIENT_ERR;
    }
    MSI_MSG(CMN_MSI_GROUP_SETUP, INIT_MSI_FN, "Initiate Service");
    uint32_t result = Quorl_Msi_initiateService(proxy, CMN_MSI_WANTED_PV, 0, 0);
    if (result != QUORL_MSI_OK) {
        MSI_ERROR(INIT_MSI_FN, "Quorl_Msi_initiateService() failed with %d",
                  static_cast<int>(result));
        return CMN_MSI_RET_CLIENT_ERR;
    }
    // Set before the wait because awaitInitiation compares senders with the proxy's server process
    // and passes the answer to the proxy. It is taken back below when the initiation fails.
    cmnMsiProxy = proxy;
    result = awaitInitiation();
    if (result != 0) cmnMsiProxy = nullptr;
    return result;
}

// Waits, without a time limit, for the server's answer to the initiation; answers that are too
// short or come from another process are dropped and the wait goes on.
static uint32_t awaitInitiation() {
    for (;;) {
        SIGNAL* answer = receive(initAnswerSel);
        PROCESS from = sender(&answer);
        const bool confirmed = answer->sig_no == QUORL_MSI_INITIATE_SERVICE_CFM;
        const OSBUFSIZE needed =
            confirmed ? sizeof(QuorlMsiInitiateServiceCfm) : sizeof(QuorlMsiInitiateServiceRej);
        // Checked before the traces below read fields of the answer, since a short buffer would be
        // read past its end.
        if (sigsize(&answer) < needed) {
            MSI_ERROR(INIT_MSI_FN, "initiation answer of %u bytes from 0x%x too short, dropped",
                      sigsize(&answer), from);
            free_buf(&answer);
            continue;
        }
        const char* name = confirmed ? "Rec: QUORL_MSI_INITIATE_SERVICE_CFM"
                                     : "Rec: QUORL_MSI_INITIATE_SERVICE_REJ";
        if (Te_procOn(TE_GROUP_REC_SIG))
            Te_traceRecSigProc(__FILE__, __LINE__, answer, name, teProcObject);
        if (Te_procOn(TE_GROUP_PARAM)) {
            if (confirmed) {
                const auto* cfm = reinterpret_cast<const QuorlMsiInitiateServiceCfm*>(answer);
                Te_traceProc(TE_GROUP_PARAM, __FILE__, __LINE__,
                             Te_format("pid=0x%x, signalRevision=%u, selectedProtocolVersion=%u",
                                       from, cfm->signalRevision, cfm->selectedPv),
                             teProcObject);
            } else {
                const auto* rej = reinterpret_cast<const QuorlMsiInitiateServiceRej*>(answer);
                Te_traceProc(TE_GROUP_PARAM, __FILE__, __LINE__,
                             Te_format("pid=0x%x, signalRevision=%u, higestAvailiblePv=%u, "
                                       "rejectReason=%u",
                                       from, rej->signalRevision, rej->highestPv,
                                       rej->rejectReason),
                             teProcObject);
            }
        }
        // Comes after the traces, so an answer from a foreign process is still visible there, but
        // it never reaches the proxy.
        if (from != cmnMsiProxy->serverPid) {
            MSI_ERROR(INIT_MSI_FN,
                      "initiation answer from 0x%x, not from the memory service 0x%x, "
                      "dropped",
                      from, cmnMsiProxy->serverPid);
            free_buf(&answer);
            continue;
        }
        // The proxy is given rejections as well as confirmations. The buffer is freed right after,
        // so the decisions below use only the values saved before.
        uint32_t taken = Quorl_Msi_internal(cmnMsiProxy, answer);
        free_buf(&answer);
        if (!confirmed) {
            MSI_ERROR(INIT_MSI_FN,
                      "Signal QUORL_MSI_INITIATE_SERVICE_REJ sent to proxy in function "
                      "Quorl_Msi_internal()");
            return CMN_MSI_RET_CLIENT_ERR;
        }
        if (taken != QUORL_MSI_OK) {
            MSI_ERROR(INIT_MSI_FN, "Illegal signal sent to proxy in function Quorl_Msi_internal()");
            return CMN_MSI_RET_CLIENT_ERR;
        }
        return 0;
    }
}

// Obtains the region block and decides whether its old content may be kept. That takes three
// things: a warm restart, a block handed back by the service, and a directory that passes
// directoryFault. Otherwise the block is zeroed, which makes all entries free. A cleared block is
// still a success; only a block that could not be obtained gives an error.
static uint32_t setUpBlock(uint32_t warm) {
    uint8_t* block = msiAlloc(CMN_MSI_KIND_REGION_BLOCK, CMN_MSI_BLOCK_NAME, MSI_ALLOC_SIZE);
    if (block == nullptr) {
        MSI_ERROR(CMN_MSI_INIT_FN, "Failed to initialize/restore MSI");
        return ACP34DR_RET_QUORL_ERR;
    }
    // Both pointers must be set before the directory is checked or cleared, as the helpers below
    // work from them.
    cmnMsiBlock = block;
    // Adding 3 and masking the low two bits rounds up to a multiple of 4: a sum of 0x1001 becomes
    // 0x1004, and 0x1004 stays.
    cmnMsiDataStart = pointerOf((addressOf(block) + CMN_MSI_DATA_OFFSET + 3) & ~uint32_t{3});
    char why[96] = "";
    if (warm == 0) {
        clearBlock();
    } else if (cmnMsiRecovered == 0) {
        MSI_ERROR(CMN_MSI_INIT_FN,
                  "MSI block not handed back after warm restart (result %u): cleared as after a "
                  "cold start",
                  cmnMsiLastResult);
        clearBlock();
    } else if (directoryFault(why)) {
        MSI_ERROR(CMN_MSI_INIT_FN,
                  "MSI region directory not sound after warm restart (%s): cleared as after a "
                  "cold start",
                  why);
        clearBlock();
    }
    // Done last, so the command exists only when there is a directory to print.
    addItem(&msiPrintRow, 0);
    return 0;
}

// A sound directory: every name terminated; the entries in use first, each region right after
// the one before and inside the block, with a reserved size; free entries all zero.
static bool directoryFault(std::span<char> why) {
    uint64_t totsize = 0;
    bool seenFree = false;
    for (uint32_t k = 0; k < CMN_MSI_REGIONS; ++k) {
        std::span<const uint8_t, CMN_MSI_ENTRY_SIZE> bytes = entryBytes(k);
        CmnMsiRegion entry = CmnMsi_entry(k);
        // Stored addresses are absolute, so a block that returns at another address fails here and
        // is cleared. Example: with data at 0x1000 and sizes 16 and 32, the entries must read
        // 0x1000 and 0x1010, and a third 0x1030.
        const uint64_t expected = uint64_t{addressOf(cmnMsiDataStart)} + totsize;
        if (std::memchr(bytes.data(), '\0', CMN_MSI_NAME_SIZE) == nullptr) {
            std::snprintf(why.data(), why.size(), "entry %u: name not terminated", k);
        } else if (entry.name[0] == '\0') {
            seenFree = true;
            if (entry.address == 0 && entry.size == 0) continue;
            std::snprintf(why.data(), why.size(), "entry %u: free with address 0x%08x size %u", k,
                          entry.address, entry.size);
        } else if (seenFree) {
            std::snprintf(why.data(), why.size(), "entry %u: in use after a free entry", k);
        } else if (entry.address != expected) {
            std::snprintf(why.data(), why.size(), "entry %u: address 0x%08x, expected 0x%08x", k,
                          entry.address, static_cast<uint32_t>(expected));
        } else if (entry.size < ACP34OLVAN_MSI_CRC_BYTE_LEN || entry.size % 4 != 0 ||
                   dataOffset() + totsize + entry.size > MSI_ALLOC_SIZE) {
            std::snprintf(why.data(), why.size(), "entry %u: size %u does not fit the block", k,
                          entry.size);
        } else {
            // Grows only after the entry has passed, so the next expected address rests on checked
            // sizes.
            totsize += entry.size;
            continue;
        }
        // Reached by the branches that wrote a reason; sound entries continue the loop before this
        // point.
        return true;
    }
    return false;
}

static void clearBlock() {
    std::memset(cmnMsiBlock, 0, MSI_ALLOC_SIZE);
}

static const MsiKindRow* kindRow(uint32_t kind) {
    for (const MsiKindRow& row : kindRows)
        if (row.kind == kind) return &row;
    return nullptr;
}

// An answer still queued belongs to an earlier request that gave up on it.
static void dropStaleAnswers() {
    while (SIGNAL* stale = receive_w_tmo(0, allocAnswerSel)) {
        MSI_ERROR(MSI_ALLOC_FN, "late memory-service answer 0x%x from 0x%x dropped", stale->sig_no,
                  sender(&stale));
        free_buf(&stale);
    }
}

// The server's answer for the block name within the time limit; NULL when none came. Answers
// from other processes, too short or for another block are dropped.
static SIGNAL* awaitAnswer(const char* name) {
    // The deadline is fixed once. Dropped answers therefore use up the remaining time instead of
    // starting the wait anew.
    const uint64_t deadline =
        static_cast<uint64_t>(clock()) + uint64_t{CMN_MSI_ANSWER_TMO_MS} * US_PER_MS;
    for (;;) {
        auto now = static_cast<uint64_t>(clock());
        // Rounds the rest up to whole milliseconds: 1 microsecond left gives (1 + 999) / 1000 = 1,
        // where rounding down would give 0. Past the deadline the wait is 0, which still takes an
        // answer that is already queued.
        auto leftMs =
            static_cast<OSTIME>(now >= deadline ? 0 : (deadline - now + US_PER_MS - 1) / US_PER_MS);
        SIGNAL* answer = receive_w_tmo(leftMs, allocAnswerSel);
        if (answer == nullptr) return nullptr;
        PROCESS from = sender(&answer);
        const OSBUFSIZE needed = answer->sig_no == QUORL_MSI_S_MEM_ALLOC_CFM
                                     ? sizeof(QuorlMsiSMemAllocCfm)
                                     : sizeof(QuorlMsiSMemAllocRej);
        if (from != cmnMsiProxy->serverPid) {
            MSI_ERROR(MSI_ALLOC_FN, "answer from 0x%x, not from the memory service 0x%x, dropped",
                      from, cmnMsiProxy->serverPid);
        } else if (sigsize(&answer) < needed) {
            MSI_ERROR(MSI_ALLOC_FN, "answer of %u bytes too short, dropped", sigsize(&answer));
        } else if (!answerIsFor(answer, name)) {
            MSI_ERROR(MSI_ALLOC_FN, "answer for another block than \"%.15s\" dropped", name);
        } else {
            // The buffer passes to the caller, who must free it; the dropped ones are freed below.
            return answer;
        }
        free_buf(&answer);
    }
}

// The answer names the block as it travelled: the first 15 characters of name.
static bool answerIsFor(const SIGNAL* answer, const char* name) {
    const char* field = answer->sig_no == QUORL_MSI_S_MEM_ALLOC_CFM
                            ? reinterpret_cast<const QuorlMsiSMemAllocCfm*>(answer)->regionName
                            : reinterpret_cast<const QuorlMsiSMemAllocRej*>(answer)->regionName;
    char asked[QUORL_MSI_NAME_SIZE];
    // The asked name is cut by the same helper before comparing, so a long name can match. Two
    // names with the same first 15 characters cannot be told apart here.
    QuorlMsi_copyName(asked, name);
    // The length test comes first because strcmp needs a terminated field; an unterminated name
    // counts as no match.
    return strnlen(field, QUORL_MSI_NAME_SIZE) < QUORL_MSI_NAME_SIZE &&
           std::strcmp(field, asked) == 0;
}

// Meant for an answer that awaitAnswer returned: its size and the end of its name are already
// checked, which the %s conversions below rely on.
static void traceAllocAnswer(SIGNAL* answer) {
    const bool confirmed = answer->sig_no == QUORL_MSI_S_MEM_ALLOC_CFM;
    if (Te_moduleOn(acp34olvanCmnObj, TE_GROUP_REC_SIG))
        Te_traceRecSig(__FILE__, __LINE__, answer,
                       confirmed ? "Rec: QUORL_MSI_S_MEM_ALLOC_CFM"
                                 : "Rec: QUORL_MSI_S_MEM_ALLOC_REJ",
                       teProcObject, acp34olvanCmnObj);
    if (!Te_moduleOn(acp34olvanCmnObj, TE_GROUP_PARAM)) return;
    const PROCESS from = sender(&answer);
    if (confirmed) {
        const auto* cfm = reinterpret_cast<const QuorlMsiSMemAllocCfm*>(answer);
        Te_trace(TE_GROUP_PARAM, __FILE__, __LINE__,
                 Te_format("pid=%u, memAddress=%u, result=%u, clientRef=%u, regionName=%s", from,
                           cfm->memAddress, cfm->result, cfm->clientRef, cfm->regionName),
                 teProcObject, acp34olvanCmnObj);
    } else {
        const auto* rej = reinterpret_cast<const QuorlMsiSMemAllocRej*>(answer);
        Te_trace(TE_GROUP_PARAM, __FILE__, __LINE__,
                 Te_format("pid=%u, rejectReason=%u, clientRef=%u, regionName=%s", from,
                           rej->rejectReason, rej->clientRef, rej->regionName),
                 teProcObject, acp34olvanCmnObj);
    }
}

static const char* resultName(uint32_t result) {
    for (const MsiResultName& row : resultNames)
        if (row.result == result) return row.name;
    return OTHER_RESULT_NAME;
}

// A view of the raw bytes of entry k, through which writes reach the persistent block. The block
// must exist and k must be below CMN_MSI_REGIONS; there is no check here.
static std::span<uint8_t, CMN_MSI_ENTRY_SIZE> entryBytes(uint32_t k) {
    return std::span<uint8_t, MSI_ALLOC_SIZE>(cmnMsiBlock, MSI_ALLOC_SIZE)
        .subspan(k * CMN_MSI_ENTRY_SIZE)
        .first<CMN_MSI_ENTRY_SIZE>();
}

static void putEntry(uint32_t k, const char* name, uint32_t address, uint32_t size) {
    std::span<uint8_t, CMN_MSI_ENTRY_SIZE> bytes = entryBytes(k);
    // Zeroing the whole name field first leaves a NUL after the copied characters and no remains
    // of an earlier name.
    std::memset(bytes.data(), 0, CMN_MSI_NAME_SIZE);
    std::memcpy(bytes.data(), name, strnlen(name, CMN_MSI_NAME_MAX));
    byte_order::put_be32(bytes.subspan<CMN_MSI_ENTRY_ADDRESS, 4>(), address);
    byte_order::put_be32(bytes.subspan<CMN_MSI_ENTRY_SIZE_FIELD, 4>(), size);
}

// The name asked for is compared in full, so a longer one never matches its stored cut.
static bool sameName(const CmnMsiRegion& entry, const char* name) {
    return entry.name[0] != '\0' && std::strcmp(entry.name, name) == 0;
}

static uint32_t dataOffset() {
    return static_cast<uint32_t>(cmnMsiDataStart - cmnMsiBlock);
}

// The memory service maps its blocks below 4 GiB, so their addresses fit the stored words.
static uint8_t* pointerOf(uint32_t address) {
    return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address));
}

static uint32_t addressOf(const uint8_t* pointer) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

static void setMarker(uint8_t* region, uint32_t size, uint32_t value) {
    // Works on single bytes, so the marker needs no alignment: for a size of 10 it occupies bytes
    // 10 to 13 of the region.
    byte_order::put_be32(std::span<uint8_t, 4>(region + size, 4), value);
}

static void appendLine(char* out, uint32_t outSize, uint32_t* outLen, const char* format, ...) {
    // Also protects the subtraction below, which is unsigned and would wrap to a huge length if
    // *outLen were larger than outSize.
    if (*outLen >= outSize) return;
    va_list args;
    va_start(args, format);
    int written = std::vsnprintf(out + *outLen, outSize - *outLen, format, args);
    va_end(args);
    if (written > 0) *outLen += static_cast<uint32_t>(written);
}
