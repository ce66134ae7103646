// Flow-data decoding ("acpapi flow"): for each flow id of a range, reads a virtual pipeline's flow
// data through the NCP API and prints its task parameters as named fields. Runs in the shell
// process of the command with one NCP handle for the run; options and handle are the run's own.
#include "inspect/acpFlow.h"

#include "inspect/vp_binding.h"
#include "platform/ncp/ncp.h"
#include "platform/ncp/ncp_getopt.h"
#include "platform/ose/ose.h"

namespace {

// One printed field: its format (the value once as "%u", once as "0x%x") and where it lies in
// the parameter image (record byte NCP_VP_FLOW_IMAGE_OFFSET + offset on).
struct FlowField {
    const char* format;
    uint32_t offset;
    uint32_t bytes; // 1 or 3
};

// What a pipeline's printer gets and prints.
struct FlowDecoder {
    const char* name;
    ncp_st_t (*getter)(ncp_hdl_t ncpHdl, ncp_vp_hdl_t* vpHdl);
    const char* handleFailure; // takes the status name
    std::span<const FlowField> fields;
};

// How an option's value is read: as the formats "0x%x", "%u" and "%i" read it on the target.
enum class NumberFormat { Hex0x, Unsigned, Integer };

constexpr const char* OPTIONS = "i:r:e:h";

// --- Static tables -------------------------------------------------------------------------
constexpr FlowField egrUdpFields[] = {
    {"  param1Ptr: %u (0x%x)\n", 0, 3},
    {"  scriptId:  %u (0x%x)\n", 3, 1},
};
constexpr FlowField egrToEioa0Fields[] = {{"  param1Ptr:  %u (0x%x)\n", 0, 3}};
constexpr FlowField ingToEioa0Fields[] = {
    {"  param1Ptr:  %u (0x%x)\n", 32, 3},
    {"  scriptId:   %u (0x%x)\n", 35, 1},
    {"  queueId:    %u (0x%x)\n", 36, 3},
};
constexpr FlowField ingToEioa1Fields[] = {{"  param1Ptr: %u (0x%x)\n", 0, 3}};
constexpr FlowField ingToCpuFields[] = {
    {"  queueId:     %u (0x%x)\n", 0, 3},
    {"  taskReceiveQueueuId:  %u (0x%x)\n", 3, 1},
};
constexpr FlowField ingIpDistV6Fields[] = {{"  param1Ptr:            %u (0x%x)\n", 0, 3}};
constexpr FlowField unchangedToCpuFields[] = {
    {"  taskReceiveQueueId:    %u (0x%x)\n", 0, 1},
    {"  queueId:               %u (0x%x)\n", 1, 3},
};

constexpr FlowDecoder egrUdpDecoder = {"egr_UDP_flow", ncp_vp_handle_get_mpp_egr_UDP_flow,
                                       "ncp_vp_handle_get_mpp_egr_UDP_flow() failed with %s.",
                                       egrUdpFields};
constexpr FlowDecoder egrToEioa0Decoder = {"egr_to_EIOA0", ncp_vp_handle_get_mpp_egr_to_EIOA0,
                                           "ncp_vp_handle_get_mpp_egr_to_EIOA0() failed with %s.\n",
                                           egrToEioa0Fields};
constexpr FlowDecoder ingToEioa0Decoder = {"ing_to_EIOA0", ncp_vp_handle_get_mpp_ing_to_EIOA0,
                                           "ncp_vp_handle_get_mpp_ing_to_EIOA0() failed with %s.\n",
                                           ingToEioa0Fields};
constexpr FlowDecoder ingToEioa1Decoder = {"ing_to_EIOA1", ncp_vp_handle_get_mpp_ing_to_EIOA1,
                                           "ncp_vp_handle_get_mpp_ing_to_EIOA1() failed with %s.\n",
                                           ingToEioa1Fields};
constexpr FlowDecoder ingToCpuDecoder = {
    "ing_to_CPU_flow", ncp_vp_handle_get_mpp_ing_to_CPU_flow,
    " ncp_vp_handle_get_mpp_ing_to_CPU_flow() failed with %s.\n", ingToCpuFields};
constexpr FlowDecoder ingIpDistV6Decoder = {
    "ing_IPDistV6_to_intra", ncp_vp_handle_get_mpp_ing_IPDistV6_to_intra,
    " ncp_vp_handle_get_mpp_ing_IPDistV6_to_intra() failed with %s.\n", ingIpDistV6Fields};
constexpr FlowDecoder unchangedToCpuDecoder = {
    "unchanged_to_CPU", ncp_vp_handle_get_mpp_unchanged_to_CPU,
    " ncp_vp_handle_get_mpp_unchanged_to_CPU() failed with %s.\n", unchangedToCpuFields};

constexpr const char* FLOW_USAGE[] = {
    "Usage: flow <name> -i <id> [-r <range>] [-e <esid>]\n\r",
    "  -i  <id>    Flow id\n\r",
    "  -r  <range> Number of flows to print starting from <id>\n\r",
    "  -e  <esid>  Engine sequence id (or branch id), see Virtual Pipieline definition.\n\r",
};

void printFlow(const FlowDecoder& decoder, ncp_hdl_t ncpHdl, uint32_t flowId, uint32_t esidIndex);
uint32_t imageField(const uint8_t* record, const FlowField& field);
bool scanNumber(const char* text, NumberFormat format, uint32_t* value);
bool scanEither(const char* text, NumberFormat second, uint32_t* value);

} // namespace

constexpr FlowTableRow flowTable[] = {
    {"egr_UDP_flow", Acp34drAcp34api_printFlow_egr_UDP_flow, 3, {0, 1, 2}},
    {"egr_to_EIOA0", Acp34drAcp34api_printFlow_egr_to_EIOA0, 1, {0}},
    {"ing_to_EIOA0", Acp34drAcp34api_printFlow_ing_to_EIOA0, 1, {0}},
    {"ing_to_EIOA1", Acp34drAcp34api_printFlow_ing_to_EIOA1, 2, {0, 1}},
    {"ing_to_CPU_flow", Acp34drAcp34api_printFlow_ing_to_CPU_flow, 1, {0}},
    {"ing_IPDistV6_to_intra", Acp34drAcp34api_printFlow_ing_IPDistV6_to_intra, 1, {0}},
    {"unchanged_to_CPU", Acp34drAcp34api_printFlow_unchanged_to_CPU, 1, {0}},
};
constexpr uint32_t flowTableSize = 7;
static_assert(std::size(flowTable) == flowTableSize);

// --- Functions others call -----------------------------------------------------------------
int32_t Acp34drAcp34api_flowCmd(int32_t argc, char** argv) {
    if (argc <= 1) {
        Acp34drAcp34api_flowUsage();
        return 0;
    }
    const FlowTableRow* row = nullptr;
    for (uint32_t i = 0; i < flowTableSize && row == nullptr; ++i)
        if (std::strcmp(argv[1], flowTable[i].name) == 0) row = &flowTable[i];
    if (row == nullptr) {
        printf("Error: Invalid flow name.\n\r");
        return -1;
    }

    // The pipeline name stands where a command name would; the options follow it.
    uint32_t flowId = 0, range = 1, esidIndex = 0, value = 0;
    ncpGetoptReset();
    for (int option; (option = ncpGetopt(argc - 1, argv + 1, OPTIONS)) != -1;) {
        switch (option) {
        case 'i':
            if (!scanEither(ncpOptarg, NumberFormat::Unsigned, &flowId)) {
                printf("\n -i Invalid flow id (format: integer or hex).\n");
                Acp34drAcp34api_flowUsage();
                return -1;
            }
            break;
        case 'r':
            if (!scanEither(ncpOptarg, NumberFormat::Integer, &range)) {
                Acp34drAcp34api_flowUsage();
                return -1;
            }
            if (range > FLOW_RANGE_MAX) {
                printf("\n -r <range> too long. Max 128 entries.\n");
                return -1;
            }
            break;
        case 'e': {
            if (!scanEither(ncpOptarg, NumberFormat::Integer, &value)) break; // ignored
            uint32_t at = 0;
            while (at < row->esidCount && at < FLOW_ESIDS_MAX && row->esids[at] != value)
                ++at;
            if (at == row->esidCount || at == FLOW_ESIDS_MAX) {
                printf("Erro: Invalid branch id (or engine sequence id).\n");
                return -1;
            }
            esidIndex = at;
            break;
        }
        default:
            Acp34drAcp34api_flowUsage();
            return -1;
        }
    }

    ncp_hdl_t ncpHdl = nullptr;
    ncp_st_t status = ncpHandleGet(0, &ncpHdl);
    if (status != NCP_ST_SUCCESS || ncpHdl == nullptr) {
        printf("\n Unable to get device/ncp handle, %s \n", ncpStatusNameGet(status));
        if (ncpHdl != nullptr) ncpHandleRelease(ncpHdl);
        return 0;
    }
    for (uint32_t i = 0; i < range; ++i)
        row->printer(ncpHdl, flowId + i, esidIndex); // flow ids wrap at 2^32
    ncpHandleRelease(ncpHdl);
    return 0;
}

void Acp34drAcp34api_flowUsage() {
    for (const char* line : FLOW_USAGE)
        printf("%s", line);
    printf("  name: %s\n", flowTable[0].name);
    for (uint32_t i = 1; i < flowTableSize; ++i)
        printf("        %s\n", flowTable[i].name);
}

uint32_t Acp34drAcp34api_flowDataRead(ncp_vp_hdl_t vpHdl, uint8_t esid, uint32_t flowId,
                                      uint8_t* record, const char* name) {
    ncp_st_t status = ncp_vp_flow_data_read(vpHdl, esid, flowId, record);
    if (status != NCP_ST_SUCCESS) {
        printf("ncp_vp_flow_data_read() failed with %s for %s flowId %u.\n",
               ncpStatusNameGet(status), name, flowId);
        return 0;
    }
    return 1;
}

void Acp34drAcp34api_printFlow_egr_UDP_flow(ncp_hdl_t ncpHdl, uint32_t flowId, uint32_t esidIndex) {
    printFlow(egrUdpDecoder, ncpHdl, flowId, esidIndex);
}

void Acp34drAcp34api_printFlow_egr_to_EIOA0(ncp_hdl_t ncpHdl, uint32_t flowId, uint32_t esidIndex) {
    printFlow(egrToEioa0Decoder, ncpHdl, flowId, esidIndex);
}

void Acp34drAcp34api_printFlow_ing_to_EIOA0(ncp_hdl_t ncpHdl, uint32_t flowId, uint32_t esidIndex) {
    printFlow(ingToEioa0Decoder, ncpHdl, flowId, esidIndex);
}

void Acp34drAcp34api_printFlow_ing_to_EIOA1(ncp_hdl_t ncpHdl, uint32_t flowId, uint32_t esidIndex) {
    printFlow(ingToEioa1Decoder, ncpHdl, flowId, esidIndex);
}

void Acp34drAcp34api_printFlow_ing_to_CPU_flow(ncp_hdl_t ncpHdl, uint32_t flowId,
                                               uint32_t esidIndex) {
    printFlow(ingToCpuDecoder, ncpHdl, flowId, esidIndex);
}

void Acp34drAcp34api_printFlow_ing_IPDistV6_to_intra(ncp_hdl_t ncpHdl, uint32_t flowId,
                                                     uint32_t esidIndex) {
    printFlow(ingIpDistV6Decoder, ncpHdl, flowId, esidIndex);
}

void Acp34drAcp34api_printFlow_unchanged_to_CPU(ncp_hdl_t ncpHdl, uint32_t flowId,
                                                uint32_t esidIndex) {
    printFlow(unchangedToCpuDecoder, ncpHdl, flowId, esidIndex);
}

// --- Internal helpers ----------------------------------------------------------------------
namespace {

// The pipeline handle is got again for every flow id; it is never released.
void printFlow(const FlowDecoder& decoder, ncp_hdl_t ncpHdl, uint32_t flowId, uint32_t esidIndex) {
    ncp_vp_hdl_t vpHdl = nullptr;
    ncp_st_t status = decoder.getter(ncpHdl, &vpHdl);
    if (status != NCP_ST_SUCCESS) {
        printf(decoder.handleFailure, ncpStatusNameGet(status));
        return;
    }
    // Zeroed, so that nothing of an earlier use shows where the read leaves bytes alone.
    uint8_t record[NCP_VP_FLOW_DATA_SIZE] = {};
    if (Acp34drAcp34api_flowDataRead(vpHdl, static_cast<uint8_t>(esidIndex), flowId, record,
                                     decoder.name) == 0)
        return;
    printf("Flow id: %u\n", flowId);
    for (const FlowField& field : decoder.fields) {
        uint32_t value = imageField(record, field);
        printf(field.format, value, value);
    }
    printf("\n");
}

// A field of image bytes, most significant first (a 24-bit field: byte a x 65536 + ...).
uint32_t imageField(const uint8_t* record, const FlowField& field) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < field.bytes; ++i)
        value = value << 8 | record[NCP_VP_FLOW_IMAGE_OFFSET + field.offset + i];
    return value;
}

// Reads with "0x%x", and when that converts nothing with the second format.
bool scanEither(const char* text, NumberFormat second, uint32_t* value) {
    return scanNumber(text, NumberFormat::Hex0x, value) || scanNumber(text, second, value);
}

// One conversion of the formats "0x%x", "%u" and "%i" as the target's library makes it (its long
// has 32 bits): leading blanks, a sign, the digits; "%u" and "%x" take an unsigned long (an
// overflow gives 0xFFFFFFFF, a '-' negates modulo 2^32), "%i" a signed one (an overflow gives
// the nearest end). False when no digit converts; what follows the number is not looked at.
bool scanNumber(const char* text, NumberFormat format, uint32_t* value) {
    if (text == nullptr) return false;
    const char* at = text;
    if (format == NumberFormat::Hex0x) {
        if (at[0] != '0' || at[1] != 'x') return false; // the format's own "0x"
        at += 2;
    }
    while (std::isspace(static_cast<unsigned char>(*at)))
        ++at;
    bool negative = *at == '-';
    if (*at == '-' || *at == '+') ++at;
    unsigned base = format == NumberFormat::Unsigned ? 10 : 16;
    bool prefixed = false;
    if (format != NumberFormat::Unsigned && at[0] == '0' && (at[1] == 'x' || at[1] == 'X')) {
        at += 2;
        prefixed = true;
    } else if (format == NumberFormat::Integer) {
        base = at[0] == '0' ? 8 : 10;
    }
    uint64_t magnitude = 0;
    bool digits = false, overflow = false;
    for (;; ++at) {
        int c = std::tolower(static_cast<unsigned char>(*at));
        unsigned digit = std::isdigit(c)        ? static_cast<unsigned>(c - '0')
                         : c >= 'a' && c <= 'f' ? static_cast<unsigned>(c - 'a' + 10)
                                                : base;
        if (digit >= base) break;
        digits = true;
        magnitude = magnitude * base + digit;
        if (magnitude > 0xFFFFFFFFull) {
            overflow = true;
            magnitude = 0xFFFFFFFFull;
        }
    }
    if (!digits && !prefixed) return false; // "0x" alone converts its 0
    if (format == NumberFormat::Integer) {
        if (!negative)
            *value =
                overflow || magnitude > 0x7FFFFFFF ? 0x7FFFFFFFu : static_cast<uint32_t>(magnitude);
        else
            *value = overflow || magnitude > 0x80000000u
                         ? 0x80000000u
                         : static_cast<uint32_t>(0 - static_cast<uint32_t>(magnitude));
        return true;
    }
    *value = overflow   ? 0xFFFFFFFFu
             : negative ? static_cast<uint32_t>(0 - static_cast<uint32_t>(magnitude))
                        : static_cast<uint32_t>(magnitude);
    return true;
}

} // namespace
