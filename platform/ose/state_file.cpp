// Checked state files (see state_file.h): the trailer is encoded and decoded only here, through
// the big-endian helpers; the set of files already reported lives here too.
#include "platform/ose/state_file.h"

#include "frame/byte_order.h"
#include "platform/ose/ose_sim.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>

namespace {

constexpr uint32_t CRC_POLYNOMIAL = 0xEDB88320;

// Each entry is the CRC of one byte value, worked out a bit at a time at compile time. For n =
// 0x80, seven shifts leave 1 and the eighth step gives 0xEDB88320.
constexpr std::array<uint32_t, 256> makeCrcTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? CRC_POLYNOMIAL ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

// --- Static tables -------------------------------------------------------------------------
constexpr std::array<uint32_t, 256> crcTable = makeCrcTable();

// --- Module state --------------------------------------------------------------------------
std::mutex reportedLock; // the board and server processes both read state files
// Guarded by reportedLock. Holds paths exactly as the callers spell them: report_failed adds one,
// a successful write removes it.
std::set<std::string> reported;

void forgetReported(const std::string& path);

} // namespace

namespace state_file {

// Takes one table lookup per byte, low bits first. Empty input gives 0, since the initial and
// final inversions cancel out.
uint32_t crc32(std::span<const uint8_t> bytes) {
    uint32_t c = 0xFFFFFFFF;
    for (uint8_t b : bytes)
        c = crcTable[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFF;
}

std::vector<uint8_t> seal(std::span<const uint8_t> contents) {
    std::vector<uint8_t> sealed(contents.begin(), contents.end());
    sealed.resize(contents.size() + TRAILER_SIZE);
    // Taken only after the resize, which may move the buffer and would leave an earlier span
    // dangling.
    std::span<uint8_t> trailer = std::span(sealed).last(TRAILER_SIZE);
    byte_order::put_be32(trailer.subspan<0, 4>(), TRAILER_MAGIC);
    byte_order::put_be32(trailer.subspan<4, 4>(), static_cast<uint32_t>(contents.size()));
    byte_order::put_be32(trailer.subspan<8, 4>(), crc32(contents));
    return sealed;
}

// On success *contents is a view into sealed, valid only as long as those bytes live; on failure
// it is left untouched.
bool unseal(std::span<const uint8_t> sealed, std::span<const uint8_t>* contents) {
    // Must come first: last() and the subtraction below need at least 12 bytes. A file of exactly
    // 12 can still pass, with empty contents.
    if (sealed.size() < TRAILER_SIZE) return false;
    std::span<const uint8_t> trailer = sealed.last(TRAILER_SIZE);
    std::span<const uint8_t> body = sealed.first(sealed.size() - TRAILER_SIZE);
    if (byte_order::get_be32(trailer.subspan<0, 4>()) != TRAILER_MAGIC ||
        byte_order::get_be32(trailer.subspan<4, 4>()) != body.size() ||
        byte_order::get_be32(trailer.subspan<8, 4>()) != crc32(body))
        return false;
    *contents = body;
    return true;
}

bool write(const std::string& path, std::span<const uint8_t> contents, std::string* error) {
    std::vector<uint8_t> sealed = seal(contents);
    // Lies beside the target, so the rename stays within one folder.
    std::string temporary = path + ".new";
    {
        // The enclosing block closes the stream, flushing its buffer, before the rename.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(sealed.data()),
                  static_cast<std::streamsize>(sealed.size()));
        if (!out) {
            *error = "cannot write " + temporary;
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(temporary, path, ec);
    if (ec) {
        *error = "cannot replace " + path + ": " + ec.message();
        return false;
    }
    // Reached only once the new file is in place; after a failed write, a path already reported
    // stays silent.
    forgetReported(path);
    return true;
}

Read read(const std::string& path, std::vector<uint8_t>* contents, const char* what) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Read::Absent;
    std::vector<uint8_t> sealed{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};
    std::span<const uint8_t> body;
    // An empty file that opens ends here as Failed, not Absent.
    if (in.bad() || !unseal(sealed, &body)) {
        report_failed(path, what);
        return Read::Failed;
    }
    // Copies because body points into the local sealed; the caller's vector changes only on Ok.
    contents->assign(body.begin(), body.end());
    return Read::Ok;
}

void report_failed(const std::string& path, const char* what) {
    {
        std::lock_guard guard(reportedLock);
        // Only the path counts, so a second report with another "what" prints nothing. The lock is
        // released before the console is written to.
        if (!reported.insert(path).second) return;
    }
    ose::console_write("state: " + path + " (" + what +
                       ") fails its check of size and CRC-32; taken as absent\n");
}

} // namespace state_file

// --- Internal helpers ----------------------------------------------------------------------
namespace {

void forgetReported(const std::string& path) {
    std::lock_guard guard(reportedLock);
    reported.erase(path);
}

} // namespace
