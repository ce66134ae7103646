// Simulated network processor: what it keeps in the board's state folder, shared by its parts.
//
// Each part of the processor (the loaded configuration, the register file, ...) keeps its state
// in static storage and writes it, big-endian through ncp_be.h, to a file of its own in the
// folder after every change. The board names the folder at power-on; then every part takes its
// state up again from its file, so the processor is found as it was left. A cold load makes
// every part forget what it kept. Without a folder (unit tests) the state lives in memory only.
#pragma once

#include "platform/ncp/ncp.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ncp_state {

// Writes a part's file as a checked state file (through a temporary file, so a crash leaves the
// old or the new one); nothing when there is no folder.
void save(const char* file, std::span<const uint8_t> data);
// A journal: a file that grows by sealed records (state_file::seal, each checked on its own)
// instead of being rewritten at every change. append adds one; load_journal gives the bytes as
// they are, for the part to unseal record by record (false: no folder or no such file).
void append(const char* file, std::span<const uint8_t> record);
bool load_journal(const char* file, std::vector<uint8_t>* data);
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

// The device handle of device 0 (the registers' record).
ncp_hdl_t ncp_dev_handle();
