// Simulated network processor: what it keeps in the board's state folder, shared by its parts.
//
// Each part of the processor (the loaded configuration, the register file, ...) keeps its state
// in static storage and writes it, big-endian through ncp_be.h, to a file of its own in the
// folder after every change. The board names the folder at power-on; then every part takes its
// state up again from its file, so the processor is found as it was left. A cold load makes
// every part forget what it kept. Without a folder (unit tests) the state lives in memory only.
//
// The processor's memory (its configuration, registers, search-engine state and trees) is one
// unit: a kept configuration is taken up only with all the unit's other files, each passing its
// check; when one fails, or is absent while the configuration is there, the whole unit counts as
// absent (the configuration with it, so a warm re-attach is refused). A load of the configuration
// writes every file of the unit. The other parts' files stand alone.
#pragma once

#include "platform/ncp/ncp.h"
#include "platform/ose/state_file.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace ncp_state {

// The files of the processor's memory, the unit taken whole or not at all.
constexpr const char* CONFIG_FILE = "npu_config.bin";
constexpr const char* REGISTERS_FILE = "npu_registers.bin";
constexpr const char* SE_STATE_FILE = "npu_se_state.bin";
constexpr const char* TREES_FILE = "npu_trees.bin";
constexpr const char* JOURNAL_FILE = "npu_trees.log";
// The number of records the journal holds, written when the processor takes its state up and
// when the board's run ends.
constexpr const char* JOURNAL_COUNT_FILE = "npu_trees.count";

// Writes a part's file as a checked state file (through a temporary file, so a crash leaves the
// old or the new one); nothing when there is no folder. False when it cannot be saved (reported
// once); the old file of a part of the unit then goes, so it is not taken up stale.
bool save(const char* file, std::span<const uint8_t> data);
// A journal: a file that grows by sealed records (state_file::seal, each checked on its own)
// instead of being rewritten at every change. append adds one; load_journal gives the bytes as
// they are, for the part to unseal record by record (Absent also without a folder; Failed: a
// link, not a regular file or unreadable, reported once).
void append(const char* file, std::span<const uint8_t> record);
state_file::Read load_journal(const char* file, std::vector<uint8_t>* data);
// Reports once that a part's file fails its check.
void report_failed(const char* file);
// False when there is no folder, no such file, or a file that fails its check (reported once).
bool load(const char* file, std::vector<uint8_t>* data);
void remove(const char* file);
// The file's size in bytes; 0 when there is no folder or no such file.
uint64_t file_bytes(const char* file);
// A file that is there but not sound: one line on the host's error stream; the part starts
// cleared.
void report_unsound(const char* file);
// Every part forgets its state (a cold load).
void forget_all();
// Every part of the unit writes its file as it is (after a load of the configuration).
void keep_unit();
// What taking up a file found: load() notes it for each file; a part that checks a file itself
// (the journal) notes it here. Only the unit's files are looked at.
void note_taken(const char* file, state_file::Read read);
// What taking up found in the file (Absent when nothing was noted).
state_file::Read taken_of(const char* file);
// The path of a part's file (empty without a folder).
std::string path_of(const char* file);

// A part's file of fixed-size rows: a 4-byte magic, the row count (big-endian, 32 bits), then the
// rows one after the other. Each part decodes and checks its own rows.
constexpr size_t ROWS_HEADER_SIZE = 8;

// The rows of such a file, after its header: row i is rows[i].
template <typename Byte> struct Rows {
    std::span<Byte> bytes;
    size_t rowSize = 1;

    size_t count() const { return bytes.size() / rowSize; }
    std::span<Byte> operator[](size_t i) const { return bytes.subspan(i * rowSize, rowSize); }
};

// False when the file is shorter than its header, its magic is not the part's, or its row count
// does not match its size.
bool decode_rows(std::span<const uint8_t> data, std::span<const uint8_t, 4> magic, size_t rowSize,
                 Rows<const uint8_t>* rows);
// Makes *data a file of count rows with its header written and the rows zero, for the part to
// fill in place.
Rows<uint8_t> encode_rows(std::vector<uint8_t>* data, std::span<const uint8_t, 4> magic,
                          size_t rowSize, size_t count);

} // namespace ncp_state

// The parts, walked by ncp_state.cpp: forget clears the part and its file, take_up reads it again.
void ncp_config_forget();
void ncp_config_take_up();
void ncp_dev_forget();
void ncp_dev_take_up();
void ncp_tree_forget();
void ncp_tree_take_up();
void ncp_tree_dump_forget();
void ncp_tree_dump_take_up();
void ncp_alarm_forget();
void ncp_alarm_take_up();
void ncp_cat_forget();
void ncp_cat_take_up();
void ncp_se_state_forget();
void ncp_se_state_take_up();
void ncp_stats_forget();
void ncp_stats_take_up();
void ncp_vp_forget();
void ncp_vp_take_up();
void ncp_mac_forget();
void ncp_mac_take_up();
// The unit's parts write their files as they are (ncp_state::keep_unit).
void ncp_dev_keep();
void ncp_se_state_keep();
void ncp_tree_keep();
// The trees note how many records their journal holds (the board's run ends).
void ncp_tree_count_journal();

// The device handle of device 0 (the registers' record).
ncp_hdl_t ncp_dev_handle();
