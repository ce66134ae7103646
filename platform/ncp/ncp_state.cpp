// Simulated network processor: the state folder (see ncp_state.h). The parts of the processor are
// rows of one table; setting the folder lets each take its state up from its file, a cold load
// lets each forget it. Every file is a checked state file (platform/ose/state_file.h): replaced
// through a temporary file and a rename, and taken as absent when its check fails.
#include "platform/ncp/ncp_state.h"

#include "platform/ncp/ncp_be.h"
#include "platform/ncp/ncp_sim.h"
#include "platform/ose/state_file.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// Keeps the folder name in stateDir, which set_state_dir fixes before it runs the take-up
// functions in table order. The parts come back with a bare file name: save replaces a whole file,
// append lengthens a journal, load and load_journal read them. While stateDir is empty the writers
// do nothing and the readers return false. decode_rows and encode_rows touch no file; they
// translate between a byte buffer and a header followed by equal rows.
struct StatePart {
    const char* name;
    void (*forget)();
    void (*takeUp)();
};

// --- Static tables -------------------------------------------------------------------------
constexpr StatePart stateParts[] = {
    {"configuration", ncp_config_forget, ncp_config_take_up},
    {"registers", ncp_dev_forget, ncp_dev_take_up},
    {"trees", ncp_tree_forget, ncp_tree_take_up},
    {"planted tree entries", ncp_tree_dump_forget, ncp_tree_dump_take_up},
    {"alarms", ncp_alarm_forget, ncp_alarm_take_up},
    {"crash analysis", ncp_cat_forget, ncp_cat_take_up},
    {"search-engine state", ncp_se_state_forget, ncp_se_state_take_up},
    {"statistics", ncp_stats_forget, ncp_stats_take_up},
    {"virtual pipelines", ncp_vp_forget, ncp_vp_take_up},
    {"MACs", ncp_mac_forget, ncp_mac_take_up},
};

// --- Module state --------------------------------------------------------------------------
std::string stateDir; // empty: the state lives in memory only

std::string pathOf(const char* file);

} // namespace

// --- Functions others call -----------------------------------------------------------------
namespace ncp_sim {

// An empty dir skips the creation and leaves ec clear, so it selects memory only and still runs
// every take-up.
bool set_state_dir(const std::string& dir) {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::create_directories(dir, ec);
    if (ec) {
        std::fprintf(stderr, "ncp: cannot make the state folder %s: %s\n", dir.c_str(),
                     ec.message().c_str());
        return false;
    }
    // Set before the loop, because a take-up such as ncp_stats_take_up reads through load, which
    // looks at stateDir. A failed creation has returned by now, leaving the earlier folder and the
    // parts as they were.
    stateDir = dir;
    for (const StatePart& part : stateParts)
        part.takeUp();
    return true;
}

// stateDir stays set, so later changes are saved in the same folder.
void reset() {
    ncp_state::forget_all();
}

} // namespace ncp_sim

namespace ncp_state {

void save(const char* file, std::span<const uint8_t> data) {
    if (stateDir.empty()) return;
    std::string error;
    if (!state_file::write(pathOf(file), data, &error))
        std::fprintf(stderr, "ncp: %s\n", error.c_str());
}

void append(const char* file, std::span<const uint8_t> record) {
    if (stateDir.empty()) return;
    std::string path = pathOf(file);
    std::vector<uint8_t> sealed = state_file::seal(record);
    // Append mode creates a missing file and leaves earlier records untouched; no temporary file
    // is involved, unlike in save.
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.write(reinterpret_cast<const char*>(sealed.data()),
              static_cast<std::streamsize>(sealed.size()));
    // A failed open leaves the stream in a failed state that the write keeps, so this test reports
    // it too.
    if (!out) std::fprintf(stderr, "ncp: cannot add to the state file %s\n", path.c_str());
}

// An existing but empty file gives true with no bytes, unlike a missing one.
bool load_journal(const char* file, std::vector<uint8_t>* data) {
    if (stateDir.empty()) return false;
    std::ifstream in(pathOf(file), std::ios::binary);
    if (!in) return false;
    data->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

void report_failed(const char* file) {
    state_file::report_failed(pathOf(file), "processor state");
}

uint64_t file_bytes(const char* file) {
    if (stateDir.empty()) return 0;
    std::error_code ec;
    auto size = std::filesystem::file_size(pathOf(file), ec);
    // On failure file_size returns the largest value of its type, so ec decides before size is
    // used.
    return ec ? 0 : size;
}

// A file that fails its check counts as absent (state_file reports it once).
bool load(const char* file, std::vector<uint8_t>* data) {
    if (stateDir.empty()) return false;
    return state_file::read(pathOf(file), data, "processor state") == state_file::Read::Ok;
}

void remove(const char* file) {
    if (stateDir.empty()) return;
    std::error_code ec;
    // The overload with ec does not throw, and a missing file is no error to it.
    std::filesystem::remove(pathOf(file), ec);
}

void report_unsound(const char* file) {
    std::fprintf(stderr, "ncp: the state file %s is not sound; that part starts cleared\n",
                 pathOf(file).c_str());
}

void forget_all() {
    for (const StatePart& part : stateParts)
        part.forget();
}

// The rows are a view into data, which must outlive them; *rows is written only on success.
bool decode_rows(std::span<const uint8_t> data, std::span<const uint8_t, 4> magic, size_t rowSize,
                 Rows<const uint8_t>* rows) {
    // The size is tested before memcmp and subspan, which need the whole header, and a zero
    // rowSize would divide by zero below.
    if (rowSize == 0 || data.size() < ROWS_HEADER_SIZE ||
        std::memcmp(data.data(), magic.data(), magic.size()) != 0)
        return false;
    std::span<const uint8_t> body = data.subspan(ROWS_HEADER_SIZE);
    // The remainder is tested as well because the division rounds down: 30 bytes of 12-byte rows
    // would otherwise pass for a count of 2.
    if (body.size() % rowSize != 0 ||
        body.size() / rowSize != ncp_be::get_be32(data.subspan<4, 4>()))
        return false;
    *rows = Rows<const uint8_t>{body, rowSize};
    return true;
}

// The rows returned point into *data, so the vector must not be resized while they are in use.
// Three rows of 12 bytes make a file of 8 + 36 = 44 bytes.
Rows<uint8_t> encode_rows(std::vector<uint8_t>* data, std::span<const uint8_t, 4> magic,
                          size_t rowSize, size_t count) {
    data->assign(ROWS_HEADER_SIZE + rowSize * count, 0);
    std::span<uint8_t> out(*data);
    std::memcpy(out.data(), magic.data(), magic.size());
    ncp_be::put_be32(out.subspan<4, 4>(), static_cast<uint32_t>(count));
    return Rows<uint8_t>{out.subspan(ROWS_HEADER_SIZE), rowSize};
}

} // namespace ncp_state

// --- Internal helpers ----------------------------------------------------------------------
namespace {

// With an empty stateDir this would name a file in the root folder, so the functions that open,
// measure or delete a file return before calling it.
std::string pathOf(const char* file) {
    return stateDir + "/" + file;
}

} // namespace
