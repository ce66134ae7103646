// Checked state files: every file a stand-in keeps in the board's state folder (the processor's
// state, the memory service's index, ...) is written and read through these, so that a file
// changed or cut outside the board is never trusted. The file holds its contents as they are,
// followed by a trailer of 12 bytes, big-endian: the magic "SCK1", the contents' size and their
// CRC-32 (the reflected polynomial 0xEDB88320, initial and final value 0xFFFFFFFF). A file whose
// trailer is missing or does not match counts as absent; the fact is reported on the console
// once per file, until the file is written again. No link is followed: a file is opened in its
// folder, which must not be a link itself, and only when it is a regular file, never in a way
// that can block. A link, a folder, a FIFO, a socket or a device where a state file belongs, or a
// file that cannot be read, is reported once (naming the file and the cause) and counts as
// absent; writing replaces a link in its place and leaves anything else that is not a regular
// file there, reporting once that the file could not be saved. No exception leaves these calls.
// The firmware's own files below STATE/fs/ are its data and do not go through here.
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
    Absent, // no such file
    Failed, // there, but a link, not a regular file, unreadable or failing its check: absent
};

uint32_t crc32(std::span<const uint8_t> bytes);
// The contents followed by their trailer.
std::vector<uint8_t> seal(std::span<const uint8_t> contents);
// The same added at the end of *out (records gathered for one write).
void seal_into(std::span<const uint8_t> contents, std::vector<uint8_t>* out);
// The contents of a sealed image; false when its trailer is missing or does not match.
bool unseal(std::span<const uint8_t> sealed, std::span<const uint8_t>* contents);

// Writes the sealed contents through a temporary file (created exclusively; a stale one is
// removed without being followed) and a rename, so a crash leaves the old file or the new one.
// False (with *error set) when it cannot.
bool write(const std::string& path, std::span<const uint8_t> contents, std::string* error);
// As write, and a failure is reported once on the console until the file is written again.
bool save(const std::string& path, std::span<const uint8_t> contents, const char* what);
// Reads and checks the file; a failing file is reported once ("what" names it in the line).
Read read(const std::string& path, std::vector<uint8_t>* contents, const char* what);
// Reads the file's bytes as they are (a journal of sealed records), with the same refusals.
Read read_bytes(const std::string& path, std::vector<uint8_t>* bytes, const char* what);
// Adds bytes at the end of the file, made when absent; false when the file is a link or not a
// regular file, or the bytes cannot be written, and that is reported once as a save is.
bool append(const std::string& path, std::span<const uint8_t> bytes, const char* what);
// Removes the file, or a link in its place; anything else is left where it is.
void remove(const std::string& path);
// The size of the regular file at path; 0 when there is none.
uint64_t size_of(const std::string& path);
// Opens a state file for reading and writing (made, or emptied, when create is set; a link in its
// place is then removed first); the descriptor, or -1 with *cause saying why ("" when the file is
// absent). The memory service maps its blocks through this.
int open_file(const std::string& path, bool create, std::string* cause);
// Makes the folder at path when it is not there (its parent must be): a link in its place is
// reported and replaced by a folder; anything else there is reported and refused (false, *error).
bool make_folder(const std::string& path, const char* what, std::string* error);
// Reports once that the file at path, or something it describes, fails its check.
void report_failed(const std::string& path, const char* what);

// A test's seam: every open of path fails with the error errnum (0: opens as usual again), as a
// file that cannot be read does.
void fail_opens(const std::string& path, int errnum);

} // namespace state_file
