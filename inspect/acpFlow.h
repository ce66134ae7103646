// Flow-data decoding ("acpapi flow"): prints the task parameters that the network processor holds
// for a range of flows of one of seven virtual pipelines, each decoded by its pipeline's printer.
#pragma once

#include "platform/ncp/ncp.h"

#include <cstdint>

// A pipeline's printer: one flow id of the esid at position esidIndex of its row.
using FlowPrinter = void (*)(ncp_hdl_t ncpHdl, uint32_t flowId, uint32_t esidIndex);

constexpr uint32_t FLOW_ESIDS_MAX = 6;
constexpr uint32_t FLOW_RANGE_MAX = 128;

struct FlowTableRow {
    const char* name;
    FlowPrinter printer;
    uint32_t esidCount;
    uint32_t esids[FLOW_ESIDS_MAX];
};

extern const FlowTableRow flowTable[];
extern const uint32_t flowTableSize; // 7: bounds every loop over the table

int32_t Acp34drAcp34api_flowCmd(int32_t argc, char** argv);
void Acp34drAcp34api_flowUsage();
// 1 when the record was read, 0 after printing the failure.
uint32_t Acp34drAcp34api_flowDataRead(ncp_vp_hdl_t vpHdl, uint8_t esid, uint32_t flowId,
                                      uint8_t* record, const char* name);

void Acp34drAcp34api_printFlow_egr_UDP_flow(ncp_hdl_t ncpHdl, uint32_t flowId, uint32_t esidIndex);
void Acp34drAcp34api_printFlow_egr_to_EIOA0(ncp_hdl_t ncpHdl, uint32_t flowId, uint32_t esidIndex);
void Acp34drAcp34api_printFlow_ing_to_EIOA0(ncp_hdl_t ncpHdl, uint32_t flowId, uint32_t esidIndex);
void Acp34drAcp34api_printFlow_ing_to_EIOA1(ncp_hdl_t ncpHdl, uint32_t flowId, uint32_t esidIndex);
void Acp34drAcp34api_printFlow_ing_to_CPU_flow(ncp_hdl_t ncpHdl, uint32_t flowId,
                                               uint32_t esidIndex);
void Acp34drAcp34api_printFlow_ing_IPDistV6_to_intra(ncp_hdl_t ncpHdl, uint32_t flowId,
                                                     uint32_t esidIndex);
void Acp34drAcp34api_printFlow_unchanged_to_CPU(ncp_hdl_t ncpHdl, uint32_t flowId,
                                                uint32_t esidIndex);
