// Board handler (acp34OlvanProc): board-specific configuration attributes. Before a cold load
// it picks the attribute list that fits the board, from board parameters or a built-in list
// chosen by the module number; during the load the dynamic-configuration callback writes the
// list into the configuration map. Owns the module text of the board.
#include "board/acp34olvan_bh.h"

#include "frame/nvpi_proxy.h"
#include "frame/te_handlers.h"
#include "platform/ncp/ncp.h"
#include "platform/ose/ose.h"

namespace {

// The work is done in two stages whose order matters. getBoardSpecificAttributes stores the module
// text in boardModule and returns a list, built from board parameters in the caller's rows or
// taken from the constants; dynamicConfig later reads boardModule again and writes the ACP3421
// list, where it fits, and then the chosen list. A list is an array of id, type and value closed
// by id 0, and attributeIds turns each id into its map key. Writing stops at the first map
// failure, and nothing here takes back the rows written before it.
constexpr uint32_t MSG_INFO = 7;
// Room for 15 characters and the terminator. A module number such as "KLP900111/30" takes 12, and
// blanks in the parameter count as well because they are removed only after the read.
constexpr size_t PARAM_TEXT_SIZE = 16;
constexpr uint32_t FIRST_ID = 1;
// Ids 1 to 16 can come from board parameters and need a param name in the table; the ids above, up
// to LAST_ID, have none and are set only from the built-in lists.
constexpr uint32_t LAST_PARAM_ID = 16;
constexpr uint32_t LAST_ID = 28;
constexpr uint32_t TNA_PHY_ID = 16;

constexpr const char* MODULE_PARAM = "wvkmodule";
constexpr const char* TNA_PHY_PARAM = "tna_phy_mdio_addr";
constexpr const char* MODULE_KV2 = "KLP900111/30";
constexpr const char* MODULE_RTM58 = "KLP900111/32";
// These modules have no branch in chooseByModule, so they get the revision 3 list there;
// dynamicConfig adds the chip attributes, ids 17 to 28. The two sets of ids do not overlap.
constexpr const char* MODULES_ACP3421[] = {"KLP900111/31", "KLP900111/34"};

struct AttributeId {
    uint32_t id;
    const char* param; // nullptr: only the built-in lists set it
    const char* key;
    // Type given to a row that is built from the board parameter. Rows of the built-in lists get
    // theirs from u32Row, u64Row or textRow instead.
    ncp_map_type_t paramType;
};

constexpr AttributeId attributeIds[] = {
    {1, "cmem_deviceDensity", "ACP3.ExternalMemory.ClassifierMemory.SDRAM.deviceDensity",
     NCP_MAP_TYPE_UINT32},
    {2, "cmem_deviceWidth", "ACP3.ExternalMemory.ClassifierMemory.SDRAM.deviceWidth",
     NCP_MAP_TYPE_UINT32},
    {3, "cmem_CASLatency", "ACP3.ExternalMemory.ClassifierMemory.SDRAM.CASLatency",
     NCP_MAP_TYPE_UINT32},
    {4, "cmem_CASWriteLatency", "ACP3.ExternalMemory.ClassifierMemory.SDRAM.CASWriteLatency",
     NCP_MAP_TYPE_UINT32},
    {5, "cmem_singleBitMpr", "ACP3.ExternalMemory.ClassifierMemory.SDRAM.singleBitMpr",
     NCP_MAP_TYPE_BOOL},
    {6, "cmem_highTemperature", "ACP3.ExternalMemory.ClassifierMemory.SDRAM.highTemperature",
     NCP_MAP_TYPE_BOOL},
    {7, "cmem_RTTnom", "ACP3.ExternalMemory.ClassifierMemory.SDRAM.RTTnom", NCP_MAP_TYPE_UINT32},
    {8, "cmem_RTTwr", "ACP3.ExternalMemory.ClassifierMemory.SDRAM.RTTwr", NCP_MAP_TYPE_UINT32},
    {9, "cmem_outputDriverImpedance",
     "ACP3.ExternalMemory.ClassifierMemory.SDRAM.outputDriverImpedance", NCP_MAP_TYPE_UINT32},
    {10, "cmem_minCalibrationDelay", "ACP3.ExternalMemory.ClassifierMemory.PHY.minCalibrationDelay",
     NCP_MAP_TYPE_UINT32},
    {11, "cmem_rdcalCompareEven", "ACP3.ExternalMemory.ClassifierMemory.PHY.rdcalCompareEven",
     NCP_MAP_TYPE_UINT32},
    {12, "cmem_rdcalCompareOdd", "ACP3.ExternalMemory.ClassifierMemory.PHY.rdcalCompareOdd",
     NCP_MAP_TYPE_UINT32},
    {13, "cmem_addressControlImpedance",
     "ACP3.ExternalMemory.ClassifierMemory.PHY.addressControlImpedance", NCP_MAP_TYPE_UINT32},
    {14, "cmem_dataDriveImpedance", "ACP3.ExternalMemory.ClassifierMemory.PHY.dataDriveImpedance",
     NCP_MAP_TYPE_UINT32},
    {15, "cmem_receiveImpedance", "ACP3.ExternalMemory.ClassifierMemory.PHY.receiveImpedance",
     NCP_MAP_TYPE_UINT32},
    {16, "tna_phy_mdio_addr", "ACP3.Engines.EIOA0.GMAC1.phyAddress", NCP_MAP_TYPE_UINT32},
    {17, nullptr, "ACP3.chipName", NCP_MAP_TYPE_STRING},
    {18, nullptr, "ACP3.chipType", NCP_MAP_TYPE_UINT32},
    {19, nullptr, "ACP3.targetDevice", NCP_MAP_TYPE_STRING},
    {20, nullptr, "ACP3.targetChipType", NCP_MAP_TYPE_UINT32},
    {21, nullptr, "ACP3.Engines.MPP.Classification.numNtemc", NCP_MAP_TYPE_UINT32},
    {22, nullptr, "ACP3.Engines.MPP.Classification.numETACs", NCP_MAP_TYPE_UINT32},
    {23, nullptr, "ACP3.Engines.MPP.Classification.numNtimc", NCP_MAP_TYPE_UINT32},
    {24, nullptr, "ACP3.Engines.MPP.Classification.targetNumNtemc", NCP_MAP_TYPE_UINT32},
    {25, nullptr, "ACP3.Engines.MPP.Classification.targetNumETACs", NCP_MAP_TYPE_UINT32},
    {26, nullptr, "ACP3.Engines.MPP.Classification.targetNumNtimc", NCP_MAP_TYPE_UINT32},
    {27, nullptr, "ACP3.Engines.MPP.Classification.Memory.InternalTreeMemory.size",
     NCP_MAP_TYPE_UINT64},
    {28, nullptr, "ACP3.Engines.MPP.Classification.Memory.InternalTreeMemory.numControllers",
     NCP_MAP_TYPE_UINT32},
};
// Checks the number of rows only. The ids themselves must be kept unique by hand, because findId
// returns the first match.
static_assert(std::size(attributeIds) == LAST_ID);

// The id selects the key and the value goes in as it is: u32Row(7, 3) sets the RTTnom key to 3.
// The type has to equal the one the map already holds, or setBoardSpecificAttributes refuses the
// row.
constexpr BoardAttribute u32Row(uint32_t id, uint32_t value) {
    BoardAttribute a{};
    a.id = id;
    a.type = NCP_MAP_TYPE_UINT32;
    a.value.u32 = value;
    return a;
}
// Needed for id 27, whose table type is 64 bits wide; the type check does not widen a 32-bit row.
// Its value 0x80000 is 524288.
constexpr BoardAttribute u64Row(uint32_t id, uint64_t value) {
    BoardAttribute a{};
    a.id = id;
    a.type = NCP_MAP_TYPE_UINT64;
    a.value.u64 = value;
    return a;
}
// Keeps only the pointer, so the text must outlive the list; the literals used below do. The
// characters are copied when the row is written to the map.
constexpr BoardAttribute textRow(uint32_t id, const char* value) {
    BoardAttribute a{};
    a.id = id;
    a.type = NCP_MAP_TYPE_STRING;
    a.value.string = value;
    return a;
}
// Value-initialised, so its id is 0. That is why real ids start at 1: a row with id 0 ends the
// walk over the list.
constexpr BoardAttribute endRow() {
    return BoardAttribute{};
}

// RTM58 boards of revision P1x.
constexpr BoardAttribute boardAttrsP1x[] = {
    u32Row(2, 1), u32Row(7, 3), u32Row(9, 0), u32Row(13, 2), u32Row(14, 2), u32Row(15, 1), endRow(),
};
// RTM58 and RTN58 boards of revision 3 and later; also the default.
constexpr BoardAttribute boardAttrsRev3[] = {
    u32Row(2, 1),  u32Row(7, 3),  u32Row(9, 0),   u32Row(13, 2),
    u32Row(14, 2), u32Row(15, 1), u32Row(16, 17), endRow(),
};
// Boards that carry an ACP3421.
constexpr BoardAttribute boardAttrsAcp3421[] = {
    textRow(17, "ACP3421"),
    u32Row(18, 2),
    textRow(19, "ACP3421"),
    u32Row(20, 2),
    u32Row(21, 1),
    u32Row(22, 2),
    u32Row(23, 4),
    u32Row(24, 1),
    u32Row(25, 2),
    u32Row(26, 4),
    u64Row(27, 0x80000),
    u32Row(28, 4),
    endRow(),
};
// An empty list rather than a null pointer: the write loop sees the end row at once and reports
// success with the map unchanged.
constexpr BoardAttribute boardAttrsNone[] = {endRow()};

// --- Module state ----------------------------------------------------------------------------

// The board parameter "wvkmodule" without its blanks, kept from the choice of the list until
// the dynamic-configuration callback of the same load.
char boardModule[PARAM_TEXT_SIZE];

// The function name is an argument so that chooseByModule can report under the name of
// getBoardSpecificAttributes, for which it works.
#define ATTR_INFO(function, ...)                                                                   \
    Te_moduleMessage(acp34olvanBhObj, MSG_INFO, __FILE__, __LINE__, (function), __VA_ARGS__)
#define ATTR_ERROR(function, ...) Te_errorReport(__FILE__, __LINE__, (function), __VA_ARGS__)

const AttributeId* findId(uint32_t id);
bool isAcp3421Module(const char* module);
void removeBlanks(char* text);
const BoardAttribute* chooseByModule();

} // namespace

// The caller's rows must hold BH_ATTRIBUTE_ROWS entries and live as long as the returned list is
// used, since the result may point into them. Use the returned pointer and not rows: when a
// constant list is chosen, rows may hold a partial list with no end row.
const BoardAttribute* getBoardSpecificAttributes(BoardAttribute* rows) {
    TE_MODULE_ENTER(acp34olvanBhObj);
    constexpr const char* fn = "getBoardSpecificAttributes";
    // Removes the text of an earlier load, because dynamicConfig decides by this buffer later on.
    std::memset(boardModule, 0, sizeof boardModule);
    uint32_t r = QuorlNvpi_getBoardParam(MODULE_PARAM, boardModule, sizeof boardModule);
    // Without a module number the individual board parameters are not looked at either; the
    // revision 3 list is returned straight away.
    if (r != NVPI_OK) {
        ATTR_ERROR(fn, "Unable to get wvkmodule. QuorlNvpi_getBoardParam() returned %d",
                   static_cast<int>(r));
        TE_MODULE_RETURN(acp34olvanBhObj);
        return boardAttrsRev3;
    }
    boardModule[sizeof boardModule - 1] = '\0';
    // The module comparisons are exact, so "KLP 900111/31" has to become "KLP900111/31" first.
    removeBlanks(boardModule);

    size_t count = 0;
    bool fromParams = false;
    // The count + 1 in the condition keeps one row free for the end row. When the array is full,
    // the remaining ids are not read.
    for (uint32_t id = FIRST_ID; id <= LAST_PARAM_ID && count + 1 < BH_ATTRIBUTE_ROWS; ++id) {
        // Not checked for null: ids 1 to 16 are all in the table, each with a param name. Raising
        // LAST_PARAM_ID without adding names would break this.
        const AttributeId* a = findId(id);
        char text[PARAM_TEXT_SIZE] = {};
        // A parameter that is absent and one that cannot be read are treated alike: no row is made
        // for it.
        if (QuorlNvpi_getBoardParam(a->param, text, sizeof text) != NVPI_OK) continue;
        text[sizeof text - 1] = '\0';
        // Base 0 accepts several notations: "17" gives 17, "0x11" also 17 and "010" gives 8. Text
        // without a number gives 0.
        unsigned long number = std::strtoul(text, nullptr, 0);
        BoardAttribute row{};
        row.id = id;
        row.type = a->paramType;
        if (a->paramType == NCP_MAP_TYPE_BOOL)
            row.value.u8 = static_cast<uint8_t>(number & 0xFF);
        else
            row.value.u32 = static_cast<uint32_t>(number);
        rows[count++] = row;
        // The PHY address alone does not count as a set of board parameters, since chooseByModule
        // uses it to tell RTM58 revisions apart. With just that parameter present, the built-in
        // choice still applies.
        if (id != TNA_PHY_ID) fromParams = true;
    }
    // The parameters replace the built-in list and are not merged with it: with only
    // cmem_CASLatency present, the list is that one row and the end row.
    if (fromParams) {
        ATTR_INFO(fn, "Applying dynamic board settings from NVPI");
        rows[count] = endRow();
        TE_MODULE_RETURN(acp34olvanBhObj);
        return rows;
    }
    const BoardAttribute* list = chooseByModule();
    TE_MODULE_RETURN(acp34olvanBhObj);
    return list;
}

ncp_st_t dynamicConfig(ncp_map_t* map, const BoardAttribute* list) {
    TE_MODULE_ENTER(acp34olvanBhObj);
    // Tests the module text and not the list, so the chip attributes are written even when the
    // list came from board parameters. If they fail, the chosen list is not tried.
    if (isAcp3421Module(boardModule)) {
        ATTR_INFO("dynamicConfig", "Applying ACP3421 board settings for wvkmodule %s.",
                  boardModule);
        ncp_st_t st = setBoardSpecificAttributes(map, boardAttrsAcp3421);
        if (st != NCP_ST_SUCCESS) {
            TE_MODULE_RETURN(acp34olvanBhObj);
            return st;
        }
    }
    ncp_st_t st = setBoardSpecificAttributes(map, list);
    TE_MODULE_RETURN(acp34olvanBhObj);
    return st;
}

// A null list is accepted and counts as empty. Each return is preceded by TE_MODULE_RETURN to
// match the TE_MODULE_ENTER above; a new exit needs the same.
ncp_st_t setBoardSpecificAttributes(ncp_map_t* map, const BoardAttribute* list) {
    TE_MODULE_ENTER(acp34olvanBhObj);
    constexpr const char* fn = "setBoardSpecificAttributes";
    for (const BoardAttribute* row = list; row && row->id != 0; ++row) {
        const AttributeId* a = findId(row->id);
        // An unknown id is reported and skipped, so it does not make the load fail, unlike a
        // missing key or a wrong type below.
        if (!a) {
            ATTR_ERROR(fn, "Attribute id %u is not known.", row->id);
            continue;
        }
        ncp_map_value_t* current = nullptr;
        // The key is looked up before it is written, so a row can only change an attribute the
        // configuration already has, and its present type is known for the check below.
        ncp_st_t st = ncp_map_get_value(map, a->key, &current);
        if (st != NCP_ST_SUCCESS || current == nullptr) {
            // Success without a value is turned into an error status; otherwise the caller would
            // be told that all went well although the row was not written.
            if (st == NCP_ST_SUCCESS) st = NCP_ST_MAP_KEY_NOT_FOUND;
            ATTR_ERROR(fn, "%s does not exist in config. ncp_map_get_value() returned %s.", a->key,
                       ncpStatusNameGet(st));
            TE_MODULE_RETURN(acp34olvanBhObj);
            return st;
        }
        if (current->type != row->type) {
            ATTR_ERROR(
                fn, "Type mismatch: Trying to set %s with ncp_map_type_t %d. Expected type is %d.",
                a->key, static_cast<int>(row->type), static_cast<int>(current->type));
            TE_MODULE_RETURN(acp34olvanBhObj);
            return NCP_ST_MAP_INVALID_TYPE;
        }
        // An unsupported type is refused before anything is taken from the library's heap.
        if (row->type != NCP_MAP_TYPE_STRING && row->type != NCP_MAP_TYPE_UINT32 &&
            row->type != NCP_MAP_TYPE_BOOL && row->type != NCP_MAP_TYPE_UINT64) {
            ATTR_ERROR(fn, "Type %d specified for %s is not supported.",
                       static_cast<int>(row->type), a->key);
            continue;
        }
        auto* value = static_cast<ncp_map_value_t*>(ncpMapMalloc(sizeof(ncp_map_value_t)));
        if (value == nullptr) {
            ATTR_ERROR(fn, "Unable to set %s. ncpMapMalloc() returned NULL.", a->key);
            TE_MODULE_RETURN(acp34olvanBhObj);
            return NCP_ST_MAP_NO_MEMORY;
        }
        // Clears the whole record, so the bytes of the value that a string pointer does not cover
        // are 0.
        std::memset(value, 0, sizeof *value);
        value->type = row->type;
        if (row->type == NCP_MAP_TYPE_STRING) {
            const char* text = row->value.string ? row->value.string : "";
            // One more for the terminator: "ACP3421" has 7 characters and takes 8 bytes.
            size_t len = std::strlen(text) + 1;
            auto* copy = static_cast<char*>(ncpMapMalloc(len));
            if (copy == nullptr) {
                // The map has not seen the record yet, so it is released here before leaving.
                ncp_free(value);
                ATTR_ERROR(fn, "Unable to set %s. ncpMapMalloc() returned NULL.", a->key);
                TE_MODULE_RETURN(acp34olvanBhObj);
                return NCP_ST_MAP_NO_MEMORY;
            }
            std::memcpy(copy, text, len);
            value->value.string = copy;
        } else {
            value->value = row->value;
        }
        // A number is traced as the record is filled, a string once it is set.
        switch (row->type) {
        case NCP_MAP_TYPE_STRING:
            break;
        case NCP_MAP_TYPE_UINT32:
            ATTR_INFO(fn, "%s is set to %d.", a->key, static_cast<int>(row->value.u32));
            break;
        case NCP_MAP_TYPE_BOOL:
            ATTR_INFO(fn, "%s is set to %d.", a->key, static_cast<int>(row->value.u8));
            break;
        // Only NCP_MAP_TYPE_UINT64 gets here, as the other types were handled above or refused
        // earlier. A newly supported type needs its own case, or it would be traced as a 64-bit
        // number.
        default:
            ATTR_INFO(fn, "%s is set to %lld.", a->key, static_cast<long long>(row->value.u64));
            break;
        }
        st = ncp_map_set_value(map, a->key, value, 1);
        if (st != NCP_ST_SUCCESS) {
            ATTR_ERROR(fn, "Unable to set %s. ncp_map_set_value() returned %s.", a->key,
                       ncpStatusNameGet(st));
            TE_MODULE_RETURN(acp34olvanBhObj);
            return st;
        }
        // Traces the row's own text and not the copy, which has been passed to the map by now.
        if (row->type == NCP_MAP_TYPE_STRING)
            ATTR_INFO(fn, "%s is set to %s.", a->key, row->value.string ? row->value.string : "");
    }
    TE_MODULE_RETURN(acp34olvanBhObj);
    return NCP_ST_SUCCESS;
}

namespace {

// Returns a pointer into the constant table, or nullptr for an id that is not there. Ids are
// compared one by one, so the order of the table is free.
const AttributeId* findId(uint32_t id) {
    for (const AttributeId& a : attributeIds)
        if (a.id == id) return &a;
    return nullptr;
}

bool isAcp3421Module(const char* module) {
    for (const char* m : MODULES_ACP3421)
        if (std::strcmp(module, m) == 0) return true;
    return false;
}

// Works in place on a terminated text: out never gets ahead of in, so no character is overwritten
// before it is read. Only the space character is dropped; tabs stay.
void removeBlanks(char* text) {
    char* out = text;
    for (const char* in = text; *in; ++in)
        if (*in != ' ') *out++ = *in;
    *out = '\0';
}

// Needs boardModule filled and free of blanks. KV2 gets the empty list and modules other than
// RTM58 get revision 3; for RTM58 the PHY address parameter decides between P1x and revision 3.
const BoardAttribute* chooseByModule() {
    constexpr const char* fn = "getBoardSpecificAttributes";
    if (std::strcmp(boardModule, MODULE_KV2) == 0) {
        ATTR_INFO(fn, "Loading parameters for KV2 board, wvkmodule = %s", boardModule);
        return boardAttrsNone;
    }
    if (std::strcmp(boardModule, MODULE_RTM58) != 0) {
        ATTR_INFO(fn,
                  "WVK module %s detected with no specific pboot attributes. Applying RTM58/RTN58 "
                  "revision >= 3 settings as default.",
                  boardModule);
        return boardAttrsRev3;
    }
    char text[PARAM_TEXT_SIZE] = {};
    uint32_t r = QuorlNvpi_getBoardParam(TNA_PHY_PARAM, text, sizeof text);
    text[sizeof text - 1] = '\0';
    // Absence is itself the sign of a P1x board, so it is kept apart from a failed read, which
    // says nothing about the revision and falls back to revision 3.
    if (r == NVPI_ABSENT) {
        ATTR_INFO(fn, "RTM58 without TNA PHY address attribute detected. Loading parameters for "
                      "RTM58 P1x");
        return boardAttrsP1x;
    }
    if (r != NVPI_OK) {
        ATTR_ERROR(fn,
                   "Unable to resolve tna_phy_mdio_addr. QuorlNvpi_getBoardParam() returned %d. "
                   "Assuming RTM58/RTN58 revision >= 3.",
                   static_cast<int>(r));
        return boardAttrsRev3;
    }
    // Compared as text, not as a number. The list returned here writes the same address, 17,
    // through its row for id 16, whereas the P1x list leaves that key alone.
    if (std::strcmp(text, "17") == 0) {
        ATTR_INFO(fn,
                  "WVK module %s detected with tna_phy_mdio_addr=17. Applying RTM58/RTN58 "
                  "revision >= 3 settings",
                  boardModule);
        return boardAttrsRev3;
    }
    ATTR_INFO(fn,
              "RTM58 with unexpected TNA PHY address (%s) detected. Loading parameters for RTM58 "
              "P1x",
              text);
    return boardAttrsP1x;
}

} // namespace
