// The board's and the tests' side of the simulated network processor: failures injected into
// its calls, the state folder, and a look inside (handles left open, the loaded configuration,
// registers). The firmware never includes it.
//
// Each simulated call first asks ncp_sim_injected with its own name; a failure armed for that
// call makes it return the chosen status at once and do nothing else. Arming happens while the
// board is quiescent or from inside a process, so, like the calls, it needs no lock.
#pragma once

#include "platform/ncp/ncp.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace ncp_sim {

// Makes the next count calls of call fail with status (count 0: every call until cleared).
// False, arming nothing, for an unknown call, a status of 0 or a full injection table.
bool fail(const char* call, ncp_st_t status, unsigned count);
void clear(const char* call);
void clear_failures();
// A call of the simulated API that fail() accepts.
bool is_call(const char* call);

// Handles got with ncpHandleGet and not released yet.
size_t open_handles();

// --- The processor's kept state ------------------------------------------------------------
// The board's state folder for the processor: the processor powers on with the state found in
// it (nothing found: cleared) and writes every change to it. An empty name: memory only. False
// when the folder cannot be made.
bool set_state_dir(const std::string& dir);
// The board's run ends: what the processor keeps is noted for the next run (the number of
// records in the trees' journal).
void end_run();
// Clears everything the processor keeps, as a cold load does.
void reset();
// From now on the processor's writes are held in memory: each journal's records until one write
// of them all, each small file's latest contents until one write of it (a file removed meanwhile
// first lets the files saved before it go out, so a snapshot is there before its journal goes).
// The board holds them while it boots the load module, so a warm clean-up of many entries, or a
// register written a dozen times, costs one write; write_held writes them when the boot is over,
// before the memory blocks' checks are next synced, so the MAC list and the trees stay in step.
// Reading a file, a new folder and end_run write them too.
void hold_writes();
void write_held();
// How many times the processor has written to the file (one of the state folder, by its name),
// whole or adding records, since the program began: what a step costs.
uint64_t state_writes(const char* file);

// --- Configuration -------------------------------------------------------------------------
bool configured();
// A copy of the loaded configuration's record of a key; a text or bytes it points at stay valid
// until the next load. False when nothing is loaded or the key is not there.
bool map_get(const char* key, ncp_map_value_t* value);
// The value and type of a key of the loaded configuration as a line of text ("ACP3448
// (string)"); false as map_get.
bool map_text(const char* key, std::string* text);
// The next load gives the key this type (with an empty value) before the dynamic-configuration
// callback runs. False for an unknown type or a key that cannot be one.
bool set_map_type(const char* key, ncp_map_type_t type);
void clear_map_types();
// Whether the tree memory's auto-ZQ runs, and its period.
bool treemem_autozq(uint32_t* periodMs);
// Blocks of the NCP heap (ncpMapMalloc, ncp_malloc) neither taken over nor freed.
size_t map_heap_blocks();

// --- Registers -----------------------------------------------------------------------------
// Makes the next count accesses (reads and writes; count 0: every one until cleared) of one
// register fail with status; status 0 clears it. False for a full table.
bool fail_register(uint32_t region, uint64_t offset, ncp_st_t status, unsigned count = 0);
void clear_register_failures();
// The register's value (0 when never written); false when it was never written.
bool register_value(uint32_t region, uint64_t offset, uint32_t* value);

// --- Ethernet MACs -------------------------------------------------------------------------
// The board's MAC channels (NCP_GMAC10, NCP_GMAC9, NCP_GMAC4) and the counters of each. The
// counters are the processor's kept state (a cold load clears them); the links are the board's
// cables: up at power-on, kept in the state folder too, and left alone by a cold load.
bool is_mac_channel(ncp_macChan_t channel);
// A counter by its record (tx or rx) and position; false for a channel or position that is none.
bool set_mac_counter(ncp_macChan_t channel, bool tx, size_t index, uint64_t value);
bool mac_counter(ncp_macChan_t channel, bool tx, size_t index, uint64_t* value);
// A counter named "TX_OCTETS" (or another named one), "tx5" or "rx27": its record and position.
bool parse_mac_counter(const std::string& name, bool* tx, size_t* index);
// The name of a counter, "TX_FCS" for a named one, else "tx8".
std::string mac_counter_name(bool tx, size_t index);
bool set_link(ncp_macChan_t channel, bool up);
bool link_up(ncp_macChan_t channel);

// --- Memory self-test ----------------------------------------------------------------------
// What the next runs of ncp_mbist_cmem find: the test status (any value, NCP_MBIST_STATUS_PASSED
// at power-on) and, for NCP_MBIST_STATUS_FAILED, the failing address with the data expected and
// found there. Lasts until set again; a failing call is armed with fail("ncp_mbist_cmem", ...).
struct MbistOutcome {
    uint32_t status;
    uint32_t failingAddress;
    uint32_t expected[NCP_MBIST_DATA_WORDS];
    uint32_t actual[NCP_MBIST_DATA_WORDS];
};
// The failing address and data that set_mbist(status) gives a failed test.
constexpr MbistOutcome MBIST_DEFAULT_FAILURE = {
    NCP_MBIST_STATUS_FAILED, 0x00012340, {0xAAAAAAAA, 0x55555555}, {0xAAAAAAAB, 0x55555555}};
void set_mbist(uint32_t status);
void set_mbist(const MbistOutcome& outcome);
MbistOutcome mbist_outcome();
// Runs of ncp_mbist_cmem that ran the test, and the record the last of them was given (its
// input, before the test filled it); false when none ran.
unsigned mbist_runs();
bool last_mbist_record(std::array<uint8_t, NCP_MBIST_CMEM_RECORD_SIZE>* record);

// --- Classification trees ------------------------------------------------------------------
// One entry as the tree holds it: the key's words right-aligned as the key record gives them
// (ceil(keyBits / 32) words), its key bits and its data record.
struct TreeEntry {
    std::array<uint32_t, NCP_PTN_KEY_WORDS> words;
    uint32_t wordCount;
    uint32_t keyBits;
    ncp_ptn_data_t data;
};
// The tree's entries in key order (a key before the longer keys it begins).
std::vector<TreeEntry> tree_entries(uint32_t treeId);
// The tree ids that hold entries, ascending.
std::vector<uint32_t> tree_ids();
// Bytes of the trees' state file (0 without a folder or file): it grows by one record per learn
// or unlearn and is compacted only when the processor takes its state up or the records far
// outnumber the entries.
uint64_t tree_file_bytes();

// --- Alarms --------------------------------------------------------------------------------
// Queues a hardware alarm for ncp_alarm_get (oldest first). False when ALARM_QUEUE_MAX are
// pending already.
constexpr size_t ALARM_QUEUE_MAX = 64;
bool push_alarm(const ncp_alarm_t& alarm);
size_t pending_alarms();

// --- Crash analysis ------------------------------------------------------------------------
// The crash data the next captures hold: size bytes (CAT_DEFAULT_SIZE at power-on), made the same
// on every run, with its header fields big-endian. With failChunk n (1 for the first read after a
// capture; 0 for none) the n-th chunk read fails with failStatus, or, for status 0, succeeds with
// no bytes. A setting of the simulated chip: it lasts across restarts of the firmware.
constexpr uint32_t CAT_DEFAULT_SIZE = 256;
constexpr uint32_t CAT_SIZE_MAX = 1u << 20;
struct CatSetting {
    uint32_t size;
    uint32_t failChunk;
    ncp_st_t failStatus;
};
bool set_cat(const CatSetting& setting); // false for a size above CAT_SIZE_MAX
CatSetting cat_setting();
// The crash data of a given size, as a capture holds it.
std::vector<uint8_t> cat_data(uint32_t size);
// What the crash-analysis calls left: the tasks halted, data captured, chunks read since.
struct CatState {
    bool tasksShutDown;
    bool captured;
    uint32_t chunksRead;
};
CatState cat_state();

// --- Virtual pipelines ---------------------------------------------------------------------
// Gives a flow of a configured pipeline's engine sequence its parameter image (big-endian, at
// most the sequence's image size; shorter is zero-filled). False, with the reason, when the
// pipeline or sequence is not configured, has no flow parameters, or the image is too long.
bool set_flow(const char* pipeline, uint32_t esid, uint32_t flowId, std::span<const uint8_t> image,
              std::string* why);
// The image set for a flow; false when none was set.
bool flow_image(const char* pipeline, uint32_t esid, uint32_t flowId, std::vector<uint8_t>* image);
// The parameter-image size of a configured engine sequence; false when there is no such one.
bool flow_image_size(const char* pipeline, uint32_t esid, uint32_t* size);

// One codec registration that the processor accepted, in call order.
struct VpRegistration {
    enum class Kind { Params, InParams, OutParams };
    std::string pipeline;
    Kind kind;
    uint32_t esid; // Params: the engine sequence; OutParams: the set
    const void* pack;
    const void* unpack;
};
std::vector<VpRegistration> vp_registrations();
void clear_vp_registrations();
// Pipeline records in use (one per pipeline looked up since the last load).
size_t vp_handles();

} // namespace ncp_sim

// --- For the simulated calls ---------------------------------------------------------------
// The status injected for this call, consuming one count; 0 when none is armed.
ncp_st_t ncp_sim_injected(const char* call);
// The handle is one that ncpHandleGet gave and that is not released yet.
bool ncp_sim_handle_open(ncp_hdl_t handle);
// The handle is the configuration handle of the loaded configuration.
bool ncp_sim_config_handle(ncp_hdl_t handle);

// Search-engine state, statistics and failures of one key.
#include "platform/ncp/ncp_sim_stats.h"
// Planted tree entries and the last dump or search call.
#include "platform/ncp/ncp_sim_tree.h"
