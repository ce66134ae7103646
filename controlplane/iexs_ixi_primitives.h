// IXI service primitives: the services of the IXI interface, the primitive numbers, the reject
// reasons, the sizes of the messages, and the records their payloads carry (the MAC resource, the
// PM record and the port descriptor). The records are wire formats: big-endian inside the
// host-order signals, written and read only through the codecs below. Shared by the IXI client
// and the IEXS server stand-in; the header of every primitive is iexs_ixi_proxy.h's.
#pragma once

#include "controlplane/iexs_ixi_proxy.h"
#include "frame/byte_order.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>

// --- Services ------------------------------------------------------------------------------
constexpr uint32_t IEXS_IXI_MAC = 1;
constexpr uint32_t IEXS_IXI_PORT_STATE = 2;
constexpr uint32_t IEXS_IXI_PM_DATA = 3;
constexpr uint32_t IEXS_IXI_PORT_MAP = 4;

struct IexsIxiServiceName {
    uint32_t service;
    const char* name;
};
constexpr IexsIxiServiceName iexsIxiServiceNames[] = {
    {IEXS_IXI_MAC, "IEXS_IXI_MAC"},
    {IEXS_IXI_PORT_STATE, "IEXS_IXI_PORT_STATE"},
    {IEXS_IXI_PM_DATA, "IEXS_IXI_PM_DATA"},
    {IEXS_IXI_PORT_MAP, "IEXS_IXI_PORT_MAP"},
};
static_assert(std::size(iexsIxiServiceNames) == 4);

// The service's name; NULL for a value that is none.
constexpr const char* IexsIxi_serviceName(uint32_t service) {
    for (const IexsIxiServiceName& row : iexsIxiServiceNames)
        if (row.service == service) return row.name;
    return nullptr;
}

// --- Service primitives --------------------------------------------------------------------
constexpr uint32_t IEXS_IXI_SET_MAC_RESOURCE_REQ = 1;
constexpr uint32_t IEXS_IXI_SET_MAC_RESOURCE_CFM = 2;
constexpr uint32_t IEXS_IXI_DELETE_MAC_RESOURCE_REQ = 3;
constexpr uint32_t IEXS_IXI_DELETE_MAC_RESOURCE_CFM = 4;
constexpr uint32_t IEXS_IXI_GET_MAC_RESOURCE_REQ = 5;
constexpr uint32_t IEXS_IXI_GET_MAC_RESOURCE_CFM = 6;
constexpr uint32_t IEXS_IXI_GET_PM_DATA_RESOURCE_REQ = 7;
constexpr uint32_t IEXS_IXI_GET_PM_DATA_RESOURCE_CFM = 8;
constexpr uint32_t IEXS_IXI_PORT_STATE_RESOURCE_REQ = 9;
constexpr uint32_t IEXS_IXI_PORT_STATE_RESOURCE_CFM = 10;
constexpr uint32_t IEXS_IXI_PORT_STATE_RESOURCE_IND = 11;
constexpr uint32_t IEXS_IXI_PORT_MAP_REQ = 12;
constexpr uint32_t IEXS_IXI_PORT_MAP_CFM = 13;
constexpr uint32_t IEXS_IXI_SERVICE_REJ = 31;

// A primitive, its service and whether the server sends it (in IEXS_IXI_CLIENT_SIG).
struct IexsIxiPrimitiveRow {
    uint32_t servPrim;
    const char* name;
    uint32_t service; // 0: any (the reject)
    bool toClient;
};
constexpr IexsIxiPrimitiveRow iexsIxiPrimitiveRows[] = {
    {IEXS_IXI_SET_MAC_RESOURCE_REQ, "IEXS_IXI_SET_MAC_RESOURCE_REQ", IEXS_IXI_MAC, true},
    {IEXS_IXI_SET_MAC_RESOURCE_CFM, "IEXS_IXI_SET_MAC_RESOURCE_CFM", IEXS_IXI_MAC, false},
    {IEXS_IXI_DELETE_MAC_RESOURCE_REQ, "IEXS_IXI_DELETE_MAC_RESOURCE_REQ", IEXS_IXI_MAC, true},
    {IEXS_IXI_DELETE_MAC_RESOURCE_CFM, "IEXS_IXI_DELETE_MAC_RESOURCE_CFM", IEXS_IXI_MAC, false},
    {IEXS_IXI_GET_MAC_RESOURCE_REQ, "IEXS_IXI_GET_MAC_RESOURCE_REQ", IEXS_IXI_MAC, true},
    {IEXS_IXI_GET_MAC_RESOURCE_CFM, "IEXS_IXI_GET_MAC_RESOURCE_CFM", IEXS_IXI_MAC, false},
    {IEXS_IXI_GET_PM_DATA_RESOURCE_REQ, "IEXS_IXI_GET_PM_DATA_RESOURCE_REQ", IEXS_IXI_PM_DATA,
     true},
    {IEXS_IXI_GET_PM_DATA_RESOURCE_CFM, "IEXS_IXI_GET_PM_DATA_RESOURCE_CFM", IEXS_IXI_PM_DATA,
     false},
    {IEXS_IXI_PORT_STATE_RESOURCE_REQ, "IEXS_IXI_PORT_STATE_RESOURCE_REQ", IEXS_IXI_PORT_STATE,
     true},
    {IEXS_IXI_PORT_STATE_RESOURCE_CFM, "IEXS_IXI_PORT_STATE_RESOURCE_CFM", IEXS_IXI_PORT_STATE,
     false},
    {IEXS_IXI_PORT_STATE_RESOURCE_IND, "IEXS_IXI_PORT_STATE_RESOURCE_IND", IEXS_IXI_PORT_STATE,
     false},
    {IEXS_IXI_PORT_MAP_REQ, "IEXS_IXI_PORT_MAP_REQ", IEXS_IXI_PORT_MAP, true},
    {IEXS_IXI_PORT_MAP_CFM, "IEXS_IXI_PORT_MAP_CFM", IEXS_IXI_PORT_MAP, false},
    {IEXS_IXI_SERVICE_REJ, "IEXS_IXI_SERVICE_REJ", 0, false},
};
static_assert(std::size(iexsIxiPrimitiveRows) == 14);

// The primitive's row; NULL for a number that is none.
constexpr const IexsIxiPrimitiveRow* IexsIxi_primitiveRow(uint32_t servPrim) {
    for (const IexsIxiPrimitiveRow& row : iexsIxiPrimitiveRows)
        if (row.servPrim == servPrim) return &row;
    return nullptr;
}

// --- Reject reasons ------------------------------------------------------------------------
constexpr uint32_t IEXS_IXI_REJ_RESOURCE_EXISTS = 0x73;
constexpr uint32_t IEXS_IXI_REJ_RESOURCE_NOT_OWNED = 0x74;
constexpr uint32_t IEXS_IXI_REJ_NPU_ERROR = 0x75;
constexpr uint32_t IEXS_IXI_REJ_INVALID_PARAMETER = 0x82;

// --- Ports ---------------------------------------------------------------------------------
constexpr uint32_t IXI_PORT_MP = 0;
constexpr uint32_t IXI_PORT_WP = 1;
constexpr uint32_t IXI_PORT_IP = 2;
constexpr uint32_t IXI_PORT_DUXI = 3;
constexpr uint32_t IXI_PORT_IDL1 = 4;
constexpr uint32_t IXI_PORT_COUNT = 5;

// --- Records -------------------------------------------------------------------------------
constexpr size_t IXI_MAC_BYTES = 6;
constexpr size_t IXI_MAC_RESOURCE_SIZE = 8;
constexpr size_t IXI_PM_RECORD_SIZE = 64;
constexpr size_t IXI_PM_COUNTERS = 14;
constexpr size_t IXI_PORT_DESCRIPTOR_SIZE = 6;

// The MAC resource: {u16 portId; 6 bytes macAddr, byte 0 first}.
struct IxiMacResource {
    uint16_t portId;
    std::array<uint8_t, IXI_MAC_BYTES> macAddr;
};

// The PM record of one port: {u16 portId; u16 pad; u32 validCounters; 14 u32 counters}. Counter
// i is the i-th field after validCounters; bit i of validCounters marks it as holding a value.
struct IxiPmRecord {
    uint16_t portId;
    uint32_t validCounters;
    uint32_t rxTotalBytes;
    uint32_t rxTotalFrames;
    uint32_t rxDiscardedFramesCRCErr;
    uint32_t rxDiscardedFramesCongestion;
    uint32_t rxDiscardedFramesUnknownDest;
    uint32_t rxPauseCtrlFrames;
    uint32_t rxErrors;
    uint32_t txTotalBytes;
    uint32_t txTotalFrames;
    uint32_t txDiscardedFramesCRCErr;
    uint32_t txDiscardedFramesCongestion;
    uint32_t txDiscardedFramesUnknownDest;
    uint32_t txPauseCtrlFrames;
    uint32_t txErrors;
};

// The port descriptor: {u8 value; u8 pad; u16 portId; u8 attribute; u8 attribute}.
struct IxiPortDescriptor {
    uint8_t value; // the port's state in an indication; a fixed value in the port map
    uint16_t portId;
    uint8_t firstAttribute;
    uint8_t secondAttribute;
};

// The PM record's counters in their order, with their names as the server shows them.
struct IxiPmCounterRow {
    uint32_t IxiPmRecord::*field;
    const char* name;
};
constexpr IxiPmCounterRow ixiPmCounterRows[] = {
    {&IxiPmRecord::rxTotalBytes, "rxTotalBytes"},
    {&IxiPmRecord::rxTotalFrames, "rxTotalFrames"},
    {&IxiPmRecord::rxDiscardedFramesCRCErr, "rxDiscardedFramesCRCErr"},
    {&IxiPmRecord::rxDiscardedFramesCongestion, "rxDiscardedFramesCongestion"},
    {&IxiPmRecord::rxDiscardedFramesUnknownDest, "rxDiscardedFramesUnknownDest"},
    {&IxiPmRecord::rxPauseCtrlFrames, "rxPauseCtrlFrames"},
    {&IxiPmRecord::rxErrors, "rxErrors"},
    {&IxiPmRecord::txTotalBytes, "txTotalBytes"},
    {&IxiPmRecord::txTotalFrames, "txTotalFrames"},
    {&IxiPmRecord::txDiscardedFramesCRCErr, "txDiscardedFramesCRCErr"},
    {&IxiPmRecord::txDiscardedFramesCongestion, "txDiscardedFramesCongestion"},
    {&IxiPmRecord::txDiscardedFramesUnknownDest, "txDiscardedFramesUnknownDest"},
    {&IxiPmRecord::txPauseCtrlFrames, "txPauseCtrlFrames"},
    {&IxiPmRecord::txErrors, "txErrors"},
};
static_assert(std::size(ixiPmCounterRows) == IXI_PM_COUNTERS);

// --- Codecs --------------------------------------------------------------------------------
constexpr void IxiMacResource_encode(const IxiMacResource& resource,
                                     std::span<uint8_t, IXI_MAC_RESOURCE_SIZE> out) {
    byte_order::put_be16(out.first<2>(), resource.portId);
    for (size_t i = 0; i < IXI_MAC_BYTES; ++i)
        out[2 + i] = resource.macAddr[i];
}

constexpr IxiMacResource IxiMacResource_decode(std::span<const uint8_t, IXI_MAC_RESOURCE_SIZE> in) {
    IxiMacResource resource{byte_order::get_be16(in.first<2>()), {}};
    for (size_t i = 0; i < IXI_MAC_BYTES; ++i)
        resource.macAddr[i] = in[2 + i];
    return resource;
}

constexpr void IxiPmRecord_encode(const IxiPmRecord& record,
                                  std::span<uint8_t, IXI_PM_RECORD_SIZE> out) {
    byte_order::put_be16(out.first<2>(), record.portId);
    byte_order::put_be16(out.subspan<2, 2>(), 0);
    byte_order::put_be32(out.subspan<4, 4>(), record.validCounters);
    for (size_t i = 0; i < IXI_PM_COUNTERS; ++i)
        byte_order::put_be32(out.subspan(8 + 4 * i).first<4>(), record.*ixiPmCounterRows[i].field);
}

constexpr IxiPmRecord IxiPmRecord_decode(std::span<const uint8_t, IXI_PM_RECORD_SIZE> in) {
    IxiPmRecord record{};
    record.portId = byte_order::get_be16(in.first<2>());
    record.validCounters = byte_order::get_be32(in.subspan<4, 4>());
    for (size_t i = 0; i < IXI_PM_COUNTERS; ++i)
        record.*ixiPmCounterRows[i].field = byte_order::get_be32(in.subspan(8 + 4 * i).first<4>());
    return record;
}

constexpr void IxiPortDescriptor_encode(const IxiPortDescriptor& descriptor,
                                        std::span<uint8_t, IXI_PORT_DESCRIPTOR_SIZE> out) {
    out[0] = descriptor.value;
    out[1] = 0;
    byte_order::put_be16(out.subspan<2, 2>(), descriptor.portId);
    out[4] = descriptor.firstAttribute;
    out[5] = descriptor.secondAttribute;
}

constexpr IxiPortDescriptor
IxiPortDescriptor_decode(std::span<const uint8_t, IXI_PORT_DESCRIPTOR_SIZE> in) {
    return IxiPortDescriptor{in[0], byte_order::get_be16(in.subspan<2, 2>()), in[4], in[5]};
}

// --- Messages ------------------------------------------------------------------------------
// The payload of a primitive starts after the header; the sizes are of whole messages.
constexpr uint32_t IEXS_IXI_PAYLOAD_OFFSET = IEXS_IXI_HEADER_SIZE;
constexpr uint32_t IEXS_IXI_MAC_RESOURCE_MSG_SIZE = 36; // a set or delete, request or confirmation
constexpr uint32_t IEXS_IXI_SERVICE_REJ_SIZE = 36;      // {u32 reason; u32 refused servPrim}
constexpr uint32_t IEXS_IXI_PM_DATA_CFM_SIZE = 28 + IXI_PORT_COUNT * IXI_PM_RECORD_SIZE;
constexpr uint32_t IEXS_IXI_PORT_STATE_CFM_SIZE = 32;
constexpr uint32_t IEXS_IXI_PORT_TABLE_SIZE = 60; // the indication and the port map: 5 descriptors
static_assert(IEXS_IXI_PM_DATA_CFM_SIZE == 348);
static_assert(28 + IXI_PORT_COUNT * IXI_PORT_DESCRIPTOR_SIZE + 2 == IEXS_IXI_PORT_TABLE_SIZE);

// The get confirmation for n listed resources: 28 + 8 n bytes, 36 for none.
constexpr uint32_t IexsIxi_getMacCfmSize(uint32_t n) {
    return IEXS_IXI_HEADER_SIZE + IXI_MAC_RESOURCE_SIZE * (n == 0 ? 1 : n);
}

// The service reject's payload, host order like the header.
struct IexsIxiServiceRej {
    IexsIxiHeader header; // servPrim IEXS_IXI_SERVICE_REJ
    uint32_t reason;
    uint32_t servPrim; // the refused request's
};
static_assert(offsetof(IexsIxiServiceRej, reason) == 28);
static_assert(offsetof(IexsIxiServiceRej, servPrim) == 32);
static_assert(sizeof(IexsIxiServiceRej) == IEXS_IXI_SERVICE_REJ_SIZE);

static_assert([] {
    uint8_t bytes[IXI_PM_RECORD_SIZE] = {};
    IxiPmRecord record{};
    record.portId = 4;
    record.validCounters = 0x33f7;
    record.txErrors = 0x01020304;
    IxiPmRecord_encode(record, bytes);
    IxiPmRecord back = IxiPmRecord_decode(bytes);
    uint8_t mac[IXI_MAC_RESOURCE_SIZE] = {};
    IxiMacResource_encode({2, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}}, mac);
    return bytes[1] == 4 && bytes[6] == 0x33 && bytes[60] == 1 && bytes[63] == 4 &&
           back.txErrors == 0x01020304 && mac[1] == 2 && mac[2] == 0 && mac[7] == 0x55 &&
           IxiMacResource_decode(mac).macAddr[5] == 0x55;
}());
