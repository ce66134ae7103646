// NCP API stand-in: the network-processor calls the firmware makes, under the names it uses.
// The processor behind them is simulated in platform/ncp/; every call returns an ncp_st_t, 0 on
// success, and can be made to fail through ncp_sim.h. Firmware includes this header before
// platform/ose/ose.h like any other.
#pragma once

#include <cstddef>
#include <cstdint>

using ncp_st_t = uint32_t;
// An opaque handle of the API. The simulated processor hands out the address of its own record
// for a command handle, and fixed values (the same on every run, as the firmware prints them) for
// the configuration handle and the device handle.
using ncp_hdl_t = void*;

// --- Status codes --------------------------------------------------------------------------
// The codes the firmware names.
constexpr ncp_st_t NCP_ST_SUCCESS = 0;
constexpr ncp_st_t NCP_ST_MAP_INVALID_TYPE = 19;
constexpr ncp_st_t NCP_ST_CAT_DATA_EOF = 748;
constexpr ncp_st_t NCP_ST_ALARM_NONE_PENDING = 756;
// Codes the simulated processor gives for bad calls.
constexpr ncp_st_t NCP_ST_API_NULL_ARGUMENT = 1;   // a required pointer argument is NULL
constexpr ncp_st_t NCP_ST_API_INVALID_DEVICE = 2;  // no such device (the board has device 0)
constexpr ncp_st_t NCP_ST_MAP_INVALID_HANDLE = 10; // not the map of a load in progress
constexpr ncp_st_t NCP_ST_MAP_KEY_NOT_FOUND = 11;  // no such key in the configuration
constexpr ncp_st_t NCP_ST_MAP_INVALID_KEY = 12;    // an empty or over-long key or path part
constexpr ncp_st_t NCP_ST_MAP_NO_MEMORY = 13;      // the NCP heap gave nothing (ncpMapMalloc)
constexpr ncp_st_t NCP_ST_CONFIG_NOT_READY = 40;   // the run-time is not ready for a load yet
constexpr ncp_st_t NCP_ST_CONFIG_BAD_IMAGE = 41;   // the image is not a sound "CFG3" image
constexpr ncp_st_t NCP_ST_CONFIG_READ_FAILED = 42; // the read callback gave fewer bytes than asked
constexpr ncp_st_t NCP_ST_CONFIG_NOT_LOADED = 43;  // the processor holds no configuration
constexpr ncp_st_t NCP_ST_CONFIG_INVALID_HANDLE = 44; // not the handle of the loaded configuration
constexpr ncp_st_t NCP_ST_DEV_INVALID_HANDLE = 100;   // not the device handle
constexpr ncp_st_t NCP_ST_DEV_INVALID_OFFSET = 101;   // a register offset that is not 4-aligned
constexpr ncp_st_t NCP_ST_HANDLE_NOT_OPEN = 160;      // the handle is not one that is open
constexpr ncp_st_t NCP_ST_HANDLE_TABLE_FULL = 161;    // every handle record is in use
constexpr ncp_st_t NCP_ST_TREE_INVALID_KEY = 200;     // key and wildcard bits are not the width
constexpr ncp_st_t NCP_ST_TREE_INVALID_ID = 201;      // no such tree
constexpr ncp_st_t NCP_ST_TREE_FULL = 202;            // the tree has no room for another key
constexpr ncp_st_t NCP_ST_TREE_CORRUPT = 203;         // a walk found the tree broken
constexpr ncp_st_t NCP_ST_TREE_WRONG_KIND = 204;      // the tree holds entries of another sort
constexpr ncp_st_t NCP_ST_EIOA_INVALID_CHANNEL = 380; // not one of the board's MAC channels
constexpr ncp_st_t NCP_ST_MBIST_INVALID_CMEM = 650;   // no such classifier memory (CMEM 0 only)
constexpr ncp_st_t NCP_ST_CAT_NOT_CAPTURED = 741;     // a crash-data read before any capture
constexpr ncp_st_t NCP_ST_ALARM_INVALID_COUNT = 757;  // an alarm request for other than one alarm
constexpr ncp_st_t NCP_ST_VP_NOT_FOUND = 450;         // no pipeline of that name is configured
constexpr ncp_st_t NCP_ST_VP_ENGINE_GROUP_MISMATCH = 451; // the pipeline is of another group
constexpr ncp_st_t NCP_ST_VP_COOKIE_MISMATCH = 452;       // the binding was made for another image
constexpr ncp_st_t NCP_ST_VP_INVALID_HANDLE = 453;  // not a pipeline handle of this configuration
constexpr ncp_st_t NCP_ST_VP_INVALID_ESID = 454;    // the pipeline has no such engine sequence
constexpr ncp_st_t NCP_ST_VP_INVALID_VERSION = 455; // a binding version the API does not know
constexpr ncp_st_t NCP_ST_VP_NO_PARAMS = 456;       // the pipeline has no such parameters

// Codes 0 to NCP_ST_NAME_COUNT - 1 have names.
constexpr ncp_st_t NCP_ST_NAME_COUNT = 782;
constexpr size_t NCP_ST_NAME_MAX = 58;

// --- Configuration map ---------------------------------------------------------------------
// The type of a configuration-map value: a value record's first word.
using ncp_map_type_t = uint32_t;
constexpr ncp_map_type_t NCP_MAP_TYPE_STRING = 1; // NUL-terminated text
constexpr ncp_map_type_t NCP_MAP_TYPE_MAP = 2;    // a nested map
constexpr ncp_map_type_t NCP_MAP_TYPE_BINARY = 3; // bytes with a size
constexpr ncp_map_type_t NCP_MAP_TYPE_UINT32 = 4;
constexpr ncp_map_type_t NCP_MAP_TYPE_UINT64 = 5;
constexpr ncp_map_type_t NCP_MAP_TYPE_FLOAT = 6; // 32-bit IEEE 754
constexpr ncp_map_type_t NCP_MAP_TYPE_BOOL = 7;  // 0 or 1
constexpr ncp_map_type_t NCP_MAP_TYPE_INT32 = 8; // a 32-bit value, signed

// The configuration map of a load in progress (opaque).
struct ncp_map_t;

// The 8-byte value of a map value record or of a board attribute.
union ncp_map_data_t {
    uint64_t u64;         // NCP_MAP_TYPE_UINT64
    uint32_t u32;         // NCP_MAP_TYPE_UINT32, in the first four bytes
    int32_t i32;          // NCP_MAP_TYPE_INT32
    uint8_t u8;           // NCP_MAP_TYPE_BOOL (or a small number), in the first byte
    float f32;            // NCP_MAP_TYPE_FLOAT
    const char* string;   // NCP_MAP_TYPE_STRING
    const uint8_t* bytes; // NCP_MAP_TYPE_BINARY (size in the record)
    ncp_map_t* map;       // NCP_MAP_TYPE_MAP
    uint8_t raw[8];
};
static_assert(sizeof(ncp_map_data_t) == 8 && alignof(ncp_map_data_t) == 8);

// A map value record (16 bytes). ncp_map_get_value hands out the map's own record, valid until
// the key is set again; a record for ncp_map_set_value comes from ncpMapMalloc, and so does the
// text a string record points at.
struct ncp_map_value_t {
    ncp_map_type_t type;
    uint32_t size; // bytes of a NCP_MAP_TYPE_BINARY value; not looked at for other types
    ncp_map_data_t value;
};
static_assert(sizeof(ncp_map_value_t) == 16 && offsetof(ncp_map_value_t, value) == 8);

// One row of a board-attribute list {id, type, 8-byte value}; a list ends with a row of id 0.
// Its type and value are those of a map value record, so they can be copied field by field.
struct BoardAttribute {
    uint32_t id;
    ncp_map_type_t type;
    ncp_map_data_t value;
};
static_assert(sizeof(BoardAttribute) == 16 && offsetof(BoardAttribute, type) == 4 &&
              offsetof(BoardAttribute, value) == 8);

// --- Configuration load --------------------------------------------------------------------
// Gives the next count bytes of the image (image is the address handed to ncp_config) into
// destination; returns the number of bytes given. The library asks strictly in sequence, from
// the image's first byte, and never past the length its header states.
using ncp_cfg_read_fn_t = uint32_t (*)(const uint8_t* image, uint8_t* destination, uint32_t count);
// Called once during the load with the configuration map and the attribute list handed to
// ncp_config; a non-zero status fails the load with that status.
using ncp_cfg_dynamic_fn_t = ncp_st_t (*)(ncp_map_t* map, const BoardAttribute* attributes);
// Called as the load proceeds: the chip name of the configuration, the event argument handed to
// ncp_config, the configuration module and its state (NCP_CFG_...).
using ncp_cfg_event_fn_t = void (*)(const char* chipName, void* arg, const char* moduleName,
                                    uint32_t state);

// States of the event callback.
constexpr uint32_t NCP_CFG_ERROR = 0;
constexpr uint32_t NCP_CFG_SUCCESS = 1;    // the whole configuration is loaded
constexpr uint32_t NCP_CFG_CONFIGURED = 2; // one configuration module is configured
constexpr uint32_t NCP_CFG_FAILED = 3;     // the load failed in this module
constexpr uint32_t NCP_CFG_NO_MAP = 4;     // the image holds no "ACP3" map
constexpr uint32_t NCP_CFG_NO_CFG_FN = 5;  // no dynamic-configuration callback was given
constexpr uint32_t NCP_CFG_NO_IMAGE = 6;   // the image could not be read or is not sound

// --- Calls ---------------------------------------------------------------------------------
// The code's NCP_ST_ name; a code without one gives "ERROR: Status Code Out of Bounds".
const char* ncpStatusNameGet(ncp_st_t status);

// A handle for one command on the device (0); every command releases the handle it got.
ncp_st_t ncpHandleGet(uint32_t device, ncp_hdl_t* handle);
ncp_st_t ncpHandleRelease(ncp_hdl_t handle);

// Waits until the processor's run-time module is up (the simulated one is up at once).
ncp_st_t ncpRteModuleWait();

// NCP_ST_SUCCESS once the run-time is ready for a configuration load; any other status: not yet.
ncp_st_t ncp_cold_start();
// Loads the configuration image of device 0: reads it only through read (from image), checks
// it, calls dynamic (attributes) with its map, then event (eventArg) per configuration module.
// A cold load first clears everything the processor kept. flags is 0; coldStartStatus is the
// status of the last ncp_cold_start, and a non-zero one is returned at once.
ncp_st_t ncp_config(uint32_t device, uint32_t flags, ncp_cfg_read_fn_t read, const uint8_t* image,
                    ncp_cfg_dynamic_fn_t dynamic, const BoardAttribute* attributes,
                    ncp_cfg_event_fn_t event, void* eventArg, ncp_st_t coldStartStatus,
                    ncp_hdl_t* ncpHdl);
// Re-attaches to the configuration the processor kept running: NCP_ST_CONFIG_NOT_LOADED when
// there is none.
ncp_st_t ncp_config_warm_restart(uint32_t device, ncp_hdl_t* ncpHdl);
// Ends the configuration: its handle is no longer valid and the processor holds none.
ncp_st_t ncp_config_destroy(ncp_hdl_t ncpHdl);
// The device handle of a configuration handle or of a command handle (ncpHandleGet).
ncp_st_t ncp_config_dev_hdl_get(ncp_hdl_t ncpHdl, ncp_hdl_t* devHdl);
// Starts the tree memory's periodic ZQ calibration, every periodMs.
ncp_st_t ncp_sm_treemem_autozq_start(ncp_hdl_t ncpHdl, uint32_t periodMs);

// Inside the dynamic-configuration callback only. key is a path of map keys joined by points
// ("ACP3.chipName"). get gives the map's own record of the key; set replaces the key's value
// with that of a record of the same type (a boolean's first byte counts, non-zero is 1). With
// takeOver 1 a set that succeeds frees the record and the text or bytes it points at, when they
// come from ncpMapMalloc; a refused record stays the caller's.
ncp_st_t ncp_map_get_value(ncp_map_t* map, const char* key, ncp_map_value_t** value);
ncp_st_t ncp_map_set_value(ncp_map_t* map, const char* key, ncp_map_value_t* value,
                           uint32_t takeOver);
// Memory from the NCP library's heap; NULL when it has none. ncp_malloc gives from the same
// heap, and ncp_free gives a block of it back (a block the library took over is not the
// caller's to free).
void* ncpMapMalloc(size_t size);
void* ncp_malloc(size_t size);
void ncp_free(void* block);

// --- Registers -----------------------------------------------------------------------------
// 32-bit registers of the device, by region id and byte offset (4-aligned). A register never
// written reads 0.
ncp_st_t ncp_dev_read32(ncp_hdl_t devHdl, uint32_t region, uint64_t offset, uint32_t* value);
ncp_st_t ncp_dev_write32(ncp_hdl_t devHdl, uint32_t region, uint64_t offset, uint32_t value);
// Writes count words to consecutive registers from offset on; all of them or none.
ncp_st_t ncpDevBlockWrite32(ncp_hdl_t devHdl, uint32_t region, uint64_t offset,
                            const uint32_t* words, uint32_t count);
ncp_st_t ncpRegWrite32(ncp_hdl_t devHdl, uint32_t region, uint64_t offset, uint32_t value);

// --- Ethernet MACs -------------------------------------------------------------------------
// A MAC channel of the Ethernet I/O adaptor. The board's three MACs: WP, DUXI and IDL1.
using ncp_macChan_t = uint32_t;
constexpr ncp_macChan_t NCP_GMAC4 = 4;  // IDL1
constexpr ncp_macChan_t NCP_GMAC9 = 6;  // DUXI
constexpr ncp_macChan_t NCP_GMAC10 = 7; // WP

// The statistics of one MAC: 64-bit counters by position; the named ones are those the firmware
// reads.
constexpr size_t NCP_EIOA_MAC_TX_COUNTERS = 27;
constexpr size_t NCP_EIOA_MAC_RX_COUNTERS = 28;
enum ncp_eioa_mac_tx_counter_t : uint32_t {
    TX_OCTETS = 0,
    TX_FRM = 2,
    TX_BAD_FRM = 3,
    TX_PAUSE = 6,
    TX_FCS = 7,
};
enum ncp_eioa_mac_rx_counter_t : uint32_t {
    RX_OCTETS = 0,
    RX_FRM = 2,
    RX_BAD_FRM = 3,
    RX_PAUSE = 7,
    RX_FCS = 9,
};
struct ncp_eioa_mac_tx_stats_t {
    uint64_t counter[NCP_EIOA_MAC_TX_COUNTERS];
};
struct ncp_eioa_mac_rx_stats_t {
    uint64_t counter[NCP_EIOA_MAC_RX_COUNTERS];
};
// The link of one MAC as the adaptor reports it.
struct ncp_eioa_mac_link_status_t {
    uint32_t linkUp;     // 1 up, 0 down
    uint32_t speedMbps;  // 1000 while up, 0 down
    uint32_t fullDuplex; // 1 while up
};

// Fills both records with the channel's counters; with clear 1 the counters start again from 0
// after the read. A failed call leaves the records as they were.
ncp_st_t ncp_eioa_mac_statistics_get(ncp_hdl_t ncpHdl, ncp_macChan_t channel,
                                     ncp_eioa_mac_tx_stats_t* tx, ncp_eioa_mac_rx_stats_t* rx,
                                     uint32_t clear);
// The channel's link: the status record and the link word, whose bit 0 is 1 while the link is up.
ncp_st_t ncp_eioa_mac_link_status_get(ncp_hdl_t ncpHdl, ncp_macChan_t channel,
                                      ncp_eioa_mac_link_status_t* status, uint32_t* link);

// --- Classification trees ------------------------------------------------------------------
// A tree's key is NCP_PTN_KEY_WIDTH bits wide; a pattern gives its first keyBits bits and leaves
// the other wildcardBits as wildcards, so the two always add up to the width.
constexpr uint32_t NCP_PTN_KEY_WIDTH = 76;
constexpr uint32_t NCP_PTN_KEY_WORDS = 3;
// The key record of the tree calls: the pattern's bits stand right-aligned in the first
// ceil(keyBits / 32) words, most significant word first; bits above keyBits are 0.
struct ncp_ptn_key_t {
    const uint32_t* pattern;
    uint32_t keyBits;
    uint32_t wildcardBits;
};
// The data record of an entry: a word count (1) and the entry's data word.
struct ncp_ptn_data_t {
    uint32_t count;
    uint32_t value;
};
// Adds the key with the data, or gives an entry with an equal key the new data.
ncp_st_t ncp_ptn_learn(ncp_hdl_t ncpHdl, uint32_t treeId, const ncp_ptn_key_t* key,
                       const ncp_ptn_data_t* data);
// Removes every entry the pattern covers (a key at least as long that begins with the pattern's
// bits; a pattern of 0 key bits covers the whole tree); succeeds when nothing matched. keyWidth
// is NCP_PTN_KEY_WIDTH; data and flags are not looked at beyond being given.
ncp_st_t ncp_ptn_unlearn_any(ncp_hdl_t ncpHdl, uint32_t treeId, const ncp_ptn_key_t* key,
                             uint32_t keyWidth, const ncp_ptn_data_t* data, uint32_t flags);

// --- Memory self-test ----------------------------------------------------------------------
// The CMEM test record: 64 bytes, its fields big-endian at the offsets below. The caller zeroes
// it and sets the input fields; the test fills the output fields.
constexpr size_t NCP_MBIST_CMEM_RECORD_SIZE = 64;
// Input fields (bytes 0, 1 and 3 are single bytes of their own).
constexpr size_t NCP_MBIST_OFF_BLOCK_SIZE = 2;    // u8: writes or reads before switching
constexpr size_t NCP_MBIST_OFF_USER_PATTERN = 4;  // 8 bytes: a pattern of the caller's
constexpr size_t NCP_MBIST_OFF_ENABLE_MODE = 12;  // u32: 1 one-shot single pass
constexpr size_t NCP_MBIST_OFF_TEST_PATTERN = 16; // u32
// Output fields.
constexpr size_t NCP_MBIST_OFF_TEST_STATUS = 20;  // u32: NCP_MBIST_STATUS_...
constexpr size_t NCP_MBIST_OFF_FAIL_ADDRESS = 28; // u32: the failing address (status FAILED)
constexpr size_t NCP_MBIST_OFF_EXPECTED = 32;     // two u32: the data expected there
constexpr size_t NCP_MBIST_OFF_ACTUAL = 48;       // two u32: the data found there
constexpr size_t NCP_MBIST_DATA_WORDS = 2;
// Test statuses.
constexpr uint32_t NCP_MBIST_STATUS_INACTIVE = 0;
constexpr uint32_t NCP_MBIST_STATUS_RUNNING = 1;
constexpr uint32_t NCP_MBIST_STATUS_TERMINATED = 2;
constexpr uint32_t NCP_MBIST_STATUS_PASSED = 3;
constexpr uint32_t NCP_MBIST_STATUS_FAILED = 4;

// Runs the built-in self-test of classifier memory cmem (0) of the loaded configuration to its
// end and fills the output fields of record (NCP_MBIST_CMEM_RECORD_SIZE bytes); flags is 0. A
// non-zero status: the test did not run and the record is untouched.
ncp_st_t ncp_mbist_cmem(ncp_hdl_t ncpHdl, uint32_t cmem, uint8_t* record, uint32_t flags);

// --- Alarms --------------------------------------------------------------------------------
// One hardware alarm: the interrupt, its source (source node in the high 16 bits, the target
// within it in the low 16; NCP_ALARM_SOURCE_UNKNOWN when unknown), the register offset and value.
struct ncp_alarm_t {
    uint32_t irq;
    uint32_t source;
    uint32_t offset;
    uint32_t value;
};
constexpr uint32_t NCP_ALARM_SOURCE_UNKNOWN = 0xffffffff;

// Takes the oldest pending alarm of the loaded configuration into alarm; count is the number of
// alarms the record holds (1). NCP_ST_ALARM_NONE_PENDING when none is pending.
ncp_st_t ncp_alarm_get(ncp_hdl_t ncpHdl, uint32_t count, ncp_alarm_t* alarm);

// --- Crash analysis ------------------------------------------------------------------------
// What ncpCatInfoGet gives: whether crash data was captured (1) or not (0), and its size in
// bytes.
struct ncp_cat_info_t {
    uint32_t captured;
    uint32_t size;
};
static_assert(sizeof(ncp_cat_info_t) == 8);

// Halts the engines' tasks (flags 0), so that the crash-analysis registers stand still.
ncp_st_t ncpTaskShutdown(uint32_t flags);
// Captures the crash-analysis registers into system memory; the reads start again at offset 0.
ncp_st_t ncpCatCapture(ncp_hdl_t devHdl);
ncp_st_t ncpCatInfoGet(ncp_hdl_t devHdl, ncp_cat_info_t* info);
// Reads up to length bytes of the captured data from *offset into buffer, advancing *offset by
// the bytes read (*bytesRead). NCP_ST_CAT_DATA_EOF, with no bytes, once the offset is at the end.
// The data's header fields are big-endian.
ncp_st_t ncpCatReadChunk(ncp_hdl_t devHdl, uint8_t* buffer, uint32_t length, uint64_t* offset,
                         uint32_t* bytesRead);
// A 32-bit value in the byte order the search-engine state stores (big-endian): its bytes in
// memory, copied into the state, read back as value.
uint32_t ncpValueConvert32(uint32_t value);
// --- Virtual pipelines --------------------------------------------------------------------
// A pipeline handle: valid while the configuration it was looked up in stays loaded; it is not a
// command handle and is never released.
using ncp_vp_hdl_t = void*;
// A parameter codec: a pack codec builds the big-endian parameter image from the host
// structure, an unpack codec the host structure from the image. Both sizes are the codec's own.
using ncp_vp_pack_fn_t = void (*)(void* image, const void* host);
using ncp_vp_unpack_fn_t = void (*)(void* host, const void* image);

// Engine groups of the lookup.
constexpr uint32_t NCP_VP_ENGINE_GROUP_EIOA = 0;
constexpr uint32_t NCP_VP_ENGINE_GROUP_MPP = 1;
constexpr uint32_t NCP_VP_ENGINE_GROUP_CPU = 2;
constexpr uint32_t NCP_VP_ENGINE_GROUP_EXPANDER = 3;
// The version of the generated binding's calls (the only one there is).
constexpr uint32_t NCP_VP_BINDING_VERSION = 1;
// The flow-data record: bytes 0 to 3 the flow id and 4 to 7 the size of the parameter image
// (big-endian), then the image, big-endian, zero-filled to the record's end.
constexpr size_t NCP_VP_FLOW_DATA_SIZE = 136;
constexpr size_t NCP_VP_FLOW_IMAGE_OFFSET = 8;
constexpr size_t NCP_VP_FLOW_IMAGE_MAX = NCP_VP_FLOW_DATA_SIZE - NCP_VP_FLOW_IMAGE_OFFSET;

// Looks the pipeline name of engine group engineGroup up in the loaded configuration and checks
// that the image's consistency cookie ("cCookie") is cookieHigh:cookieLow. On success writes
// the pipeline's handle to vpHdl and, when it is another pointer, to vpHdlOut; on failure
// writes nothing. ncpHdl is a command handle or the configuration handle.
ncp_st_t ncpVpHandleGet(ncp_hdl_t ncpHdl, ncp_vp_hdl_t* vpHdl, uint32_t cookieHigh,
                        uint32_t cookieLow, uint32_t version, uint32_t engineGroup,
                        const char* name, ncp_vp_hdl_t* vpHdlOut);
// Registers the task-parameter codecs of the pipeline's engine sequence esid, the pack codec of
// its input parameters, or the unpack codec of its output parameters (set 0). Registering again
// replaces what was registered.
ncp_st_t ncpVpParamCodecsRegister(ncp_vp_hdl_t vpHdl, uint32_t esid, ncp_vp_pack_fn_t pack,
                                  ncp_vp_unpack_fn_t unpack);
ncp_st_t ncpVpInParamCodecRegister(ncp_vp_hdl_t vpHdl, ncp_vp_pack_fn_t pack);
ncp_st_t ncpVpOutParamCodecRegister(ncp_vp_hdl_t vpHdl, uint32_t set, ncp_vp_unpack_fn_t unpack);
// Reads the data the processor holds for a flow of the pipeline's engine sequence esid into
// record (NCP_VP_FLOW_DATA_SIZE bytes); a flow that was never given data reads as zeros.
ncp_st_t ncp_vp_flow_data_read(ncp_vp_hdl_t vpHdl, uint8_t esid, uint32_t flowId, uint8_t* record);

// Runs the API's own command shell in the calling process: it waits in the kernel for ever and
// does not return (only when called outside a process, with 1).
int ncpOseCliMain(int argc, char** argv);

// --- Search-engine state, statistics, command line -----------------------------------------
#include "platform/ncp/ncp_getopt.h"
#include "platform/ncp/ncp_se_state.h"
#include "platform/ncp/ncp_stats.h"
#include "platform/ncp/ncp_tree_dump.h"
