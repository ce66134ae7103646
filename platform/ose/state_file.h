// Checked state files: every file a stand-in keeps in the board's state folder (the processor's
// state, the memory service's index, ...) is written and read through these, so that a file
// changed or cut outside the board is never trusted. The file holds its contents as they are,
// followed by a trailer of 12 bytes, big-endian: the magic "SCK1", the contents' size and their
// CRC-32 (the reflected polynomial 0xEDB88320, initial and final value 0xFFFFFFFF). A file whose
// trailer is missing or does not match counts as absent; the fact is reported on the console
// once per file, until the file is written again. The firmware's own files below STATE/fs/ are
// its data and do not go through here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace state_file {

constexpr uint32_t TRAILER_MAGIC = 0x53434B31; // "SCK1"
constexpr size_t TRAILER_SIZE = 12;

enum class Read {
    Ok,     // the contents passed their check
    Absent, // no such file (or it cannot be opened)
    Failed, // there, but its check fails: to be treated as absent
};

uint32_t crc32(std::span<const uint8_t> bytes);
// The contents followed by their trailer.
std::vector<uint8_t> seal(std::span<const uint8_t> contents);
// The contents of a sealed image; false when its trailer is missing or does not match.
bool unseal(std::span<const uint8_t> sealed, std::span<const uint8_t>* contents);

// Writes the sealed contents through a temporary file and a rename, so a crash leaves the old
// file or the new one. False (with *error set) when it cannot.
bool write(const std::string& path, std::span<const uint8_t> contents, std::string* error);
// Reads and checks the file; a failing file is reported once ("what" names it in the line).
Read read(const std::string& path, std::vector<uint8_t>* contents, const char* what);
// Reports once that the file at path, or something it describes, fails its check.
void report_failed(const std::string& path, const char* what);

} // namespace state_file
