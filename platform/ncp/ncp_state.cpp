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
#include <exception>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct StatePart {
    const char* name;
    void (*forget)();
    void (*takeUp)();
    void (*keep)(); // a part of the unit: writes its file as it is (nullptr: stands alone)
};

using Read = state_file::Read;

// --- Static tables -------------------------------------------------------------------------
void keepConfig() {} // a load writes the configuration itself

constexpr StatePart stateParts[] = {
    {"configuration", ncp_config_forget, ncp_config_take_up, keepConfig},
    {"registers", ncp_dev_forget, ncp_dev_take_up, ncp_dev_keep},
    {"trees", ncp_tree_forget, ncp_tree_take_up, ncp_tree_keep},
    {"planted tree entries", ncp_tree_dump_forget, ncp_tree_dump_take_up, nullptr},
    {"alarms", ncp_alarm_forget, ncp_alarm_take_up, nullptr},
    {"crash analysis", ncp_cat_forget, ncp_cat_take_up, nullptr},
    {"search-engine state", ncp_se_state_forget, ncp_se_state_take_up, ncp_se_state_keep},
    {"statistics", ncp_stats_forget, ncp_stats_take_up, nullptr},
    {"virtual pipelines", ncp_vp_forget, ncp_vp_take_up, nullptr},
    {"MACs", ncp_mac_forget, ncp_mac_take_up, nullptr},
};

// The unit's files that a kept configuration needs beside it (the journal may be empty).
constexpr const char* unitCompanions[] = {
    ncp_state::REGISTERS_FILE,
    ncp_state::SE_STATE_FILE,
    ncp_state::TREES_FILE,
    ncp_state::JOURNAL_COUNT_FILE,
};
constexpr const char* unitFiles[] = {
    ncp_state::CONFIG_FILE, ncp_state::REGISTERS_FILE, ncp_state::SE_STATE_FILE,
    ncp_state::TREES_FILE,  ncp_state::JOURNAL_FILE,   ncp_state::JOURNAL_COUNT_FILE,
};

// Noted in place of a file when a part of the unit could not be taken up at all.
constexpr const char* UNIT_FAULT = "";

// --- Module state --------------------------------------------------------------------------
std::string stateDir;                   // empty: the state lives in memory only
std::map<std::string, Read> taken;      // what taking up found in each file
std::map<std::string, uint64_t> writes; // writes to each file (whole or added to), since the start
// A journal's records waiting for their one write, as they were given: each is sealed only when
// it is written, so records that a journal's removal drops (a compaction) are never sealed.
struct HeldRecords {
    std::vector<uint8_t> bytes;  // the records one after the other
    std::vector<uint32_t> sizes; // the size of each
};

// While the state is held: the records of each journal waiting for their one write, and the
// latest contents of each small file waiting for theirs. The maps compare names as they are
// given, without making a string of each.
bool holdingWrites = false;
std::map<std::string, HeldRecords, std::less<>> heldRecords;
// The journal of the last held append, found again without a look-up when the same name comes
// (a clean-up appends thousands of records to one journal); nullptr when heldRecords changed.
std::string lastHeldName;
HeldRecords* lastHeld = nullptr;
std::map<std::string, std::vector<uint8_t>, std::less<>> heldSaves;
// Larger files are written at once: holding them would only copy them.
constexpr size_t HELD_SAVE_MAX = 64 * 1024;

std::string pathOf(const char* file);
Read takenOf(const char* file);
void takeUpPart(const StatePart& part);
void takeUnitWholeOrNot();
void writeHeld();
void writeHeldSaves();
bool writeSave(const char* file, std::span<const uint8_t> data);

} // namespace

// --- Functions others call -----------------------------------------------------------------
namespace ncp_sim {

bool set_state_dir(const std::string& dir) {
    std::error_code ec;
    std::string error;
    if (!dir.empty()) {
        std::filesystem::path parent = std::filesystem::path(dir).parent_path();
        if (!parent.empty()) std::filesystem::create_directories(parent, ec);
        if (ec) error = ec.message();
        if (!ec) state_file::make_folder(dir, "the processor's state", &error);
    }
    if (!error.empty()) {
        std::fprintf(stderr, "ncp: cannot make the state folder %s: %s\n", dir.c_str(),
                     error.c_str());
        return false;
    }
    write_held(); // to the folder they belong to
    stateDir = dir;
    taken.clear();
    for (const StatePart& part : stateParts)
        takeUpPart(part);
    takeUnitWholeOrNot();
    return true;
}

void end_run() {
    write_held();
    ncp_tree_count_journal();
}

void hold_writes() {
    holdingWrites = true;
}

void write_held() {
    holdingWrites = false;
    writeHeld();
}

uint64_t state_writes(const char* file) {
    auto it = writes.find(file);
    return it == writes.end() ? 0 : it->second;
}

// stateDir stays set, so later changes are saved in the same folder.
void reset() {
    ncp_state::forget_all();
}

} // namespace ncp_sim

namespace ncp_state {

bool save(const char* file, std::span<const uint8_t> data) {
    if (stateDir.empty()) return true;
    if (holdingWrites && data.size() <= HELD_SAVE_MAX) {
        heldSaves[file].assign(data.begin(), data.end());
        return true;
    }
    if (auto it = heldSaves.find(std::string_view(file)); it != heldSaves.end())
        heldSaves.erase(it);
    return writeSave(file, data);
}

void append(const char* file, std::span<const uint8_t> record) {
    if (stateDir.empty()) return;
    if (holdingWrites) {
        if (lastHeld == nullptr || lastHeldName != file) {
            auto it = heldRecords.find(std::string_view(file));
            if (it == heldRecords.end()) it = heldRecords.emplace(file, HeldRecords{}).first;
            lastHeldName = file;
            lastHeld = &it->second;
        }
        lastHeld->bytes.insert(lastHeld->bytes.end(), record.begin(), record.end());
        lastHeld->sizes.push_back(static_cast<uint32_t>(record.size()));
        return;
    }
    ++writes[file];
    state_file::append(pathOf(file), state_file::seal(record), "processor state");
}

Read load_journal(const char* file, std::vector<uint8_t>* data) {
    if (stateDir.empty()) return Read::Absent;
    writeHeld();
    return state_file::read_bytes(pathOf(file), data, "processor state");
}

void report_failed(const char* file) {
    note_taken(file, Read::Failed);
    state_file::report_failed(pathOf(file), "processor state");
}

uint64_t file_bytes(const char* file) {
    if (stateDir.empty()) return 0;
    writeHeld();
    return state_file::size_of(pathOf(file));
}

// A file that fails its check counts as absent (state_file reports it once).
bool load(const char* file, std::vector<uint8_t>* data) {
    if (stateDir.empty()) return false;
    writeHeld();
    Read read = state_file::read(pathOf(file), data, "processor state");
    note_taken(file, read);
    return read == Read::Ok;
}

void remove(const char* file) {
    if (stateDir.empty()) return;
    if (auto it = heldRecords.find(std::string_view(file)); it != heldRecords.end()) {
        heldRecords.erase(it); // a journal emptied: what it held goes with it
        lastHeld = nullptr;
    }
    if (auto it = heldSaves.find(std::string_view(file)); it != heldSaves.end())
        heldSaves.erase(it);
    writeHeldSaves(); // what was saved before (a snapshot) is there before the file goes
    state_file::remove(pathOf(file));
}

void report_unsound(const char* file) {
    note_taken(file, Read::Failed);
    std::fprintf(stderr, "ncp: the state file %s is not sound; that part starts cleared\n",
                 pathOf(file).c_str());
}

void forget_all() {
    for (const StatePart& part : stateParts)
        part.forget();
}

void keep_unit() {
    for (const StatePart& part : stateParts)
        if (part.keep != nullptr) part.keep();
}

void note_taken(const char* file, Read read) {
    taken[file] = read;
}

Read taken_of(const char* file) {
    return takenOf(file);
}

std::string path_of(const char* file) {
    return stateDir.empty() ? std::string() : pathOf(file);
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

void writeHeldSaves() {
    std::map<std::string, std::vector<uint8_t>, std::less<>> held;
    held.swap(heldSaves);
    for (const auto& [file, bytes] : held)
        writeSave(file.c_str(), bytes);
}

// Writes one processor file. A file of the unit left as it was would be taken up stale: without
// it the unit counts as absent, so the next warm restart is refused. The trees' snapshot is left:
// its journal still holds every change since.
bool writeSave(const char* file, std::span<const uint8_t> data) {
    ++writes[file];
    if (state_file::save(pathOf(file), data, "processor state")) return true;
    for (const char* stale :
         {ncp_state::CONFIG_FILE, ncp_state::REGISTERS_FILE, ncp_state::SE_STATE_FILE})
        if (std::strcmp(file, stale) == 0) state_file::remove(pathOf(file));
    return false;
}

// The held files, then each journal's held records, each sealed, in one write.
void writeHeld() {
    writeHeldSaves();
    std::map<std::string, HeldRecords, std::less<>> held;
    held.swap(heldRecords);
    lastHeld = nullptr;
    std::vector<uint8_t> sealed;
    for (const auto& [file, records] : held) {
        sealed.clear();
        sealed.reserve(records.bytes.size() + records.sizes.size() * state_file::TRAILER_SIZE);
        std::span<const uint8_t> rest(records.bytes);
        for (uint32_t size : records.sizes) {
            state_file::seal_into(rest.first(size), &sealed);
            rest = rest.subspan(size);
        }
        ++writes[file];
        state_file::append(pathOf(file.c_str()), sealed, "processor state");
    }
}

// With an empty stateDir this would name a file in the root folder, so the functions that open,
// measure or delete a file return before calling it.
std::string pathOf(const char* file) {
    return stateDir + "/" + file;
}

// A part whose taking up throws (its file asked for more memory than there is, say) starts
// cleared, and the fact is reported; for a part of the unit the whole unit counts as absent.
void takeUpPart(const StatePart& part) {
    try {
        part.takeUp();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ncp: the %s could not be taken up (%s); that part starts cleared\n",
                     part.name, e.what());
        if (part.keep != nullptr) taken[UNIT_FAULT] = Read::Failed;
        part.forget();
    }
}

Read takenOf(const char* file) {
    auto it = taken.find(file);
    return it == taken.end() ? Read::Absent : it->second;
}

// A file of the unit that failed (reported by its check), or a kept configuration without one of
// its companions, makes every part of the unit forget what it took up. A folder that has the
// configuration but no journal count was made by an earlier build, which kept a part's file only
// once the part changed: there an absent companion is an empty part, written as such.
void takeUnitWholeOrNot() {
    const char* why = takenOf(UNIT_FAULT) == Read::Failed ? UNIT_FAULT : nullptr;
    for (const char* file : unitFiles)
        if (takenOf(file) == Read::Failed) why = file;
    const bool legacy = takenOf(ncp_state::JOURNAL_COUNT_FILE) == Read::Absent;
    if (why == nullptr && takenOf(ncp_state::CONFIG_FILE) == Read::Ok && !legacy)
        for (const char* file : unitCompanions)
            if (takenOf(file) == Read::Absent) {
                std::fprintf(stderr,
                             "ncp: the processor state in %s has no %s; none of it is taken\n",
                             stateDir.c_str(), file);
                why = file;
                break;
            }
    if (why == nullptr) {
        // A sound folder of an earlier build gets the unit's files now, so it is whole next time.
        if (legacy && takenOf(ncp_state::CONFIG_FILE) == Read::Ok) ncp_state::keep_unit();
        return;
    }
    for (const StatePart& part : stateParts)
        if (part.keep != nullptr) part.forget();
}

} // namespace
