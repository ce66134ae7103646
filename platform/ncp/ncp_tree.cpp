// Simulated network processor: the classification trees (ncp_ptn_learn, ncp_ptn_unlearn_any).
//
// A tree holds keys as bit strings with a length: a pattern gives the first keyBits bits of the
// NCP_PTN_KEY_WIDTH-bit key and leaves the rest as wildcards. Learning an equal key replaces its
// data; "unlearn any" removes every key that begins with the pattern's bits and is at least as
// long, and succeeds when nothing matched. Keys are kept left-aligned in 128 bits and ordered by
// (bits, length), so a pattern's keys are one contiguous run of the ordered map.
//
// The trees are part of the processor's kept state, in two checked files of the state folder: a
// snapshot (one learn record per entry, a checked state file) and a journal that grows by one
// sealed record per learn or unlearn after it, so filling a tree costs the same per entry however
// full it is. The snapshot is rewritten (and the journal emptied) only when the processor takes
// its state up, or when the journal far outnumbers the entries. Replaying a journal over a
// snapshot that already holds its changes gives the same trees, so a crash between the two
// writes loses nothing. A third small checked file holds the number of records the journal had
// when the processor took its state up (0, after the compaction) and when the board's run ended,
// so a journal cut at a record boundary fails too; records added after the last count (a run
// killed outright) are still taken. A snapshot or journal record that fails its check makes the
// trees start empty, and the fact is reported; the trees are part of the processor's memory,
// taken whole or not at all (ncp_state.h).
#include "platform/ncp/ncp.h"

#include "platform/ncp/ncp_be.h"
#include "platform/ncp/ncp_sim.h"
#include "platform/ncp/ncp_state.h"
#include "platform/ose/state_file.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <span>
#include <vector>

namespace {

__extension__ typedef unsigned __int128 KeyBits128;

// A key: its bits left-aligned (bit 127 is the first), the bits past its length 0.
struct TreeKey {
    KeyBits128 bits;
    uint32_t length;
    bool operator<(const TreeKey& other) const {
        return bits != other.bits ? bits < other.bits : length < other.length;
    }
};

// The trees' nodes: one given back is kept on a free list for the next learn, so an unlearn
// (and a learn after one) makes no trip to the heap. The list only grows, to the most entries
// the trees held at once; the processor's calls come one at a time.
struct FreeNode {
    FreeNode* next;
};

template <class T> struct NodeAllocator {
    using value_type = T;
    static_assert(sizeof(T) >= sizeof(FreeNode) && alignof(T) >= alignof(FreeNode));
    inline static FreeNode* freeNodes = nullptr;

    NodeAllocator() = default;
    template <class U> NodeAllocator(const NodeAllocator<U>&) {}
    T* allocate(size_t n) {
        if (n != 1 || freeNodes == nullptr) return static_cast<T*>(::operator new(n * sizeof(T)));
        FreeNode* node = freeNodes;
        freeNodes = node->next;
        return reinterpret_cast<T*>(node);
    }
    void deallocate(T* p, size_t n) {
        if (n != 1) {
            ::operator delete(p);
            return;
        }
        freeNodes = new (static_cast<void*>(p)) FreeNode{freeNodes};
    }
    template <class U> bool operator==(const NodeAllocator<U>&) const { return true; }
};

using Tree = std::map<TreeKey, ncp_ptn_data_t, std::less<TreeKey>,
                      NodeAllocator<std::pair<const TreeKey, ncp_ptn_data_t>>>;

constexpr uint32_t TREE_ID_MAX = 0xFFFF;
constexpr size_t TREE_ENTRIES_MAX = 1u << 20;

constexpr const char* SNAPSHOT_FILE = ncp_state::TREES_FILE;
constexpr const char* JOURNAL_FILE = ncp_state::JOURNAL_FILE;
constexpr const char* COUNT_FILE = ncp_state::JOURNAL_COUNT_FILE;
// The journal's count: magic, then the number of records (u64).
constexpr uint8_t COUNT_MAGIC[4] = {'N', 'C', 'P', 'J'};
constexpr size_t COUNT_SIZE = 12;
// The snapshot: magic and version, then records. A record: op, tree id, key bits, the key's 128
// bits (two u64), data count and data value. A journal record is one record, sealed.
constexpr uint8_t STATE_MAGIC[4] = {'N', 'C', 'P', 'T'};
constexpr uint32_t STATE_VERSION = 2;
constexpr size_t STATE_HEADER_SIZE = 8;
constexpr size_t RECORD_SIZE = 36;
constexpr size_t SEALED_RECORD_SIZE = RECORD_SIZE + state_file::TRAILER_SIZE;
constexpr uint32_t OP_LEARN = 1;
constexpr uint32_t OP_UNLEARN = 2;
// The journal is compacted when it holds more records than this beyond twice the entries.
constexpr uint64_t COMPACT_SLACK_RECORDS = 4096;

// --- Module state --------------------------------------------------------------------------
std::map<uint32_t, Tree> trees;
uint64_t journalRecords = 0; // records in the journal since the snapshot

ncp_st_t checkCall(ncp_hdl_t ncpHdl, uint32_t treeId, const ncp_ptn_key_t* key);
TreeKey keyOf(const ncp_ptn_key_t* key);
bool fieldsFit(const ncp_ptn_key_t* key);
void learnKey(uint32_t treeId, const TreeKey& key, const ncp_ptn_data_t& data);
void unlearnCovered(uint32_t treeId, const TreeKey& pattern);
void journal(uint32_t op, uint32_t treeId, const TreeKey& key, const ncp_ptn_data_t& data);
void encodeRecord(std::span<uint8_t, RECORD_SIZE> out, uint32_t op, uint32_t treeId,
                  const TreeKey& key, const ncp_ptn_data_t& data);
bool replay(std::span<const uint8_t, RECORD_SIZE> record);
void compact();
void saveCount(uint64_t records);
bool decodeCount(std::span<const uint8_t> data, uint64_t* records);
bool takeUpJournal(std::span<const uint8_t> in, uint64_t* records);
KeyBits128 maskOf(uint32_t length);

} // namespace

// --- Functions others call -----------------------------------------------------------------
ncp_st_t ncp_ptn_learn(ncp_hdl_t ncpHdl, uint32_t treeId, const ncp_ptn_key_t* key,
                       const ncp_ptn_data_t* data) {
    if (ncp_st_t injected = ncp_sim_injected(__func__)) return injected;
    if (data == nullptr) return NCP_ST_API_NULL_ARGUMENT;
    if (ncp_st_t st = checkCall(ncpHdl, treeId, key)) return st;
    TreeKey k = keyOf(key);
    Tree& tree = trees[treeId];
    if (tree.size() >= TREE_ENTRIES_MAX && tree.find(k) == tree.end()) return NCP_ST_TREE_FULL;
    learnKey(treeId, k, *data);
    journal(OP_LEARN, treeId, k, *data);
    ncp_sim_tree_counted(treeId, true); // the tree statistics (ncp_tree_dump.cpp)
    return NCP_ST_SUCCESS;
}

ncp_st_t ncp_ptn_unlearn_any(ncp_hdl_t ncpHdl, uint32_t treeId, const ncp_ptn_key_t* key,
                             uint32_t keyWidth, const ncp_ptn_data_t* data, uint32_t) {
    if (ncp_st_t injected = ncp_sim_injected(__func__)) return injected;
    if (data == nullptr) return NCP_ST_API_NULL_ARGUMENT;
    if (keyWidth != NCP_PTN_KEY_WIDTH) return NCP_ST_TREE_INVALID_KEY;
    if (ncp_st_t st = checkCall(ncpHdl, treeId, key)) return st;
    TreeKey k = keyOf(key);
    unlearnCovered(treeId, k);
    journal(OP_UNLEARN, treeId, k, *data);
    ncp_sim_tree_counted(treeId, false); // the tree statistics (ncp_tree_dump.cpp)
    return NCP_ST_SUCCESS;
}

void ncp_tree_forget() {
    trees.clear();
    journalRecords = 0;
    ncp_state::remove(SNAPSHOT_FILE);
    ncp_state::remove(JOURNAL_FILE);
    ncp_state::remove(COUNT_FILE);
}

void ncp_tree_take_up() {
    trees.clear();
    journalRecords = 0;
    std::vector<uint8_t> data;
    bool sound = true;
    const bool snapshot = ncp_state::load(SNAPSHOT_FILE, &data);
    if (snapshot) {
        std::span<const uint8_t> in(data);
        sound = in.size() >= STATE_HEADER_SIZE &&
                std::memcmp(in.data(), STATE_MAGIC, sizeof STATE_MAGIC) == 0 &&
                ncp_be::get_be32(in.subspan(4).first<4>()) == STATE_VERSION &&
                (in.size() - STATE_HEADER_SIZE) % RECORD_SIZE == 0;
        for (size_t at = STATE_HEADER_SIZE; sound && at < in.size(); at += RECORD_SIZE)
            sound = replay(in.subspan(at).first<RECORD_SIZE>());
        if (!sound) ncp_state::report_unsound(SNAPSHOT_FILE);
    }
    std::vector<uint8_t> countData;
    uint64_t counted = 0;
    const bool hasCount = ncp_state::load(COUNT_FILE, &countData);
    if (hasCount && !decodeCount(countData, &counted)) {
        ncp_state::report_unsound(COUNT_FILE);
        sound = false;
    }
    std::vector<uint8_t> journalBytes;
    state_file::Read journal = ncp_state::load_journal(JOURNAL_FILE, &journalBytes);
    uint64_t records = 0;
    if (journal == state_file::Read::Failed) {
        ncp_state::note_taken(JOURNAL_FILE, journal);
        sound = false;
    } else if (sound && (!takeUpJournal(journalBytes, &records) || records < counted)) {
        ncp_state::report_failed(JOURNAL_FILE);
        sound = false;
    }
    journalRecords = records;
    if (sound && ncp_state::taken_of(COUNT_FILE) == state_file::Read::Absent &&
        (snapshot || journal == state_file::Read::Ok))
        std::fprintf(stderr,
                     "ncp: %s has no count of its records (a folder of an earlier build); the "
                     "journal is taken as it is\n",
                     ncp_state::path_of(JOURNAL_FILE).c_str());
    if (!sound) trees.clear();
    compact();
}

void ncp_tree_keep() {
    compact();
}

void ncp_tree_count_journal() {
    saveCount(journalRecords);
}

namespace ncp_sim {

std::vector<TreeEntry> tree_entries(uint32_t treeId) {
    std::vector<TreeEntry> out;
    auto it = trees.find(treeId);
    if (it == trees.end()) return out;
    for (const auto& [key, data] : it->second) {
        TreeEntry e{};
        e.keyBits = key.length;
        e.wordCount = (key.length + 31) / 32;
        e.data = data;
        // Back to the right-aligned words of the key record.
        KeyBits128 value = key.length == 0 ? 0 : key.bits >> (128 - key.length);
        for (uint32_t w = 0; w < e.wordCount; ++w)
            e.words[e.wordCount - 1 - w] = static_cast<uint32_t>(value >> (32 * w));
        out.push_back(e);
    }
    return out;
}

std::vector<uint32_t> tree_ids() {
    std::vector<uint32_t> ids;
    for (const auto& [id, tree] : trees)
        if (!tree.empty()) ids.push_back(id);
    return ids;
}

uint64_t tree_file_bytes() {
    return ncp_state::file_bytes(SNAPSHOT_FILE) + ncp_state::file_bytes(JOURNAL_FILE);
}

} // namespace ncp_sim

// --- Internal helpers ----------------------------------------------------------------------
namespace {

ncp_st_t checkCall(ncp_hdl_t ncpHdl, uint32_t treeId, const ncp_ptn_key_t* key) {
    if (key == nullptr || (key->keyBits != 0 && key->pattern == nullptr))
        return NCP_ST_API_NULL_ARGUMENT;
    if (!ncp_sim_config_handle(ncpHdl)) return NCP_ST_CONFIG_INVALID_HANDLE;
    if (treeId > TREE_ID_MAX) return NCP_ST_TREE_INVALID_ID;
    if (key->keyBits > NCP_PTN_KEY_WIDTH || key->wildcardBits > NCP_PTN_KEY_WIDTH ||
        key->keyBits + key->wildcardBits != NCP_PTN_KEY_WIDTH || !fieldsFit(key))
        return NCP_ST_TREE_INVALID_KEY;
    return NCP_ST_SUCCESS;
}

// The words above the key's bits must be 0: a key is never cut silently.
bool fieldsFit(const ncp_ptn_key_t* key) {
    uint32_t words = (key->keyBits + 31) / 32;
    if (words == 0) return true;
    uint32_t topBits = key->keyBits - 32 * (words - 1);
    return topBits == 32 || (key->pattern[0] >> topBits) == 0;
}

TreeKey keyOf(const ncp_ptn_key_t* key) {
    uint32_t words = (key->keyBits + 31) / 32;
    KeyBits128 value = 0;
    for (uint32_t w = 0; w < words; ++w)
        value = value << 32 | key->pattern[w];
    return {key->keyBits == 0 ? 0 : value << (128 - key->keyBits), key->keyBits};
}

KeyBits128 maskOf(uint32_t length) {
    return length == 0 ? 0 : ~KeyBits128{0} << (128 - length);
}

void learnKey(uint32_t treeId, const TreeKey& key, const ncp_ptn_data_t& data) {
    trees[treeId][key] = data;
}

void unlearnCovered(uint32_t treeId, const TreeKey& pattern) {
    auto found = trees.find(treeId);
    if (found == trees.end()) return;
    Tree& tree = found->second;
    KeyBits128 mask = maskOf(pattern.length);
    auto it = tree.lower_bound(pattern);
    while (it != tree.end() && (it->first.bits & mask) == pattern.bits)
        it = tree.erase(it);
}

void journal(uint32_t op, uint32_t treeId, const TreeKey& key, const ncp_ptn_data_t& data) {
    size_t entries = 0;
    for (const auto& [id, tree] : trees)
        entries += tree.size();
    // The change is already made: a compaction writes it with the rest.
    if (journalRecords + 1 > 2 * static_cast<uint64_t>(entries) + COMPACT_SLACK_RECORDS) {
        compact();
        return;
    }
    std::array<uint8_t, RECORD_SIZE> record{};
    encodeRecord(record, op, treeId, key, data);
    ncp_state::append(JOURNAL_FILE, record);
    ++journalRecords;
}

void encodeRecord(std::span<uint8_t, RECORD_SIZE> out, uint32_t op, uint32_t treeId,
                  const TreeKey& key, const ncp_ptn_data_t& data) {
    ncp_be::put_be32(out.first<4>(), op);
    ncp_be::put_be32(out.subspan<4, 4>(), treeId);
    ncp_be::put_be32(out.subspan<8, 4>(), key.length);
    ncp_be::put_be64(out.subspan<12, 8>(), static_cast<uint64_t>(key.bits >> 64));
    ncp_be::put_be64(out.subspan<20, 8>(), static_cast<uint64_t>(key.bits));
    ncp_be::put_be32(out.subspan<28, 4>(), data.count);
    ncp_be::put_be32(out.subspan<32, 4>(), data.value);
}

// Applies one record; false for a record whose fields are not sound.
bool replay(std::span<const uint8_t, RECORD_SIZE> r) {
    uint32_t op = ncp_be::get_be32(r.first<4>());
    uint32_t treeId = ncp_be::get_be32(r.subspan<4, 4>());
    TreeKey key{static_cast<KeyBits128>(ncp_be::get_be64(r.subspan<12, 8>())) << 64 |
                    ncp_be::get_be64(r.subspan<20, 8>()),
                ncp_be::get_be32(r.subspan<8, 4>())};
    ncp_ptn_data_t value{ncp_be::get_be32(r.subspan<28, 4>()),
                         ncp_be::get_be32(r.subspan<32, 4>())};
    if ((op != OP_LEARN && op != OP_UNLEARN) || treeId > TREE_ID_MAX ||
        key.length > NCP_PTN_KEY_WIDTH || (key.bits & ~maskOf(key.length)) != 0)
        return false;
    if (op == OP_LEARN)
        learnKey(treeId, key, value);
    else
        unlearnCovered(treeId, key);
    return true;
}

// Writes the snapshot (one learn record per entry) and empties the journal.
void compact() {
    size_t entries = 0;
    for (const auto& [id, tree] : trees)
        entries += tree.size();
    std::vector<uint8_t> file(STATE_HEADER_SIZE);
    file.reserve(STATE_HEADER_SIZE + entries * RECORD_SIZE);
    std::memcpy(file.data(), STATE_MAGIC, sizeof STATE_MAGIC);
    ncp_be::put_be32(std::span<uint8_t>(file).subspan<4, 4>(), STATE_VERSION);
    for (const auto& [id, tree] : trees)
        for (const auto& [key, data] : tree) {
            size_t at = file.size();
            file.resize(at + RECORD_SIZE);
            encodeRecord(std::span<uint8_t>(file).subspan(at).first<RECORD_SIZE>(), OP_LEARN, id,
                         key, data);
        }
    // A snapshot that cannot be saved leaves the old one and the whole journal, which hold the
    // trees.
    if (!ncp_state::save(SNAPSHOT_FILE, file)) return;
    journalRecords = 0;
    // A crash before the journal goes leaves records that the snapshot already holds: replaying
    // them again changes nothing.
    saveCount(0);
    ncp_state::remove(JOURNAL_FILE);
}

void saveCount(uint64_t records) {
    std::array<uint8_t, COUNT_SIZE> data{};
    std::memcpy(data.data(), COUNT_MAGIC, sizeof COUNT_MAGIC);
    ncp_be::put_be64(std::span(data).subspan<4, 8>(), records);
    ncp_state::save(COUNT_FILE, data);
}

bool decodeCount(std::span<const uint8_t> data, uint64_t* records) {
    if (data.size() != COUNT_SIZE || std::memcmp(data.data(), COUNT_MAGIC, sizeof COUNT_MAGIC) != 0)
        return false;
    *records = ncp_be::get_be64(data.subspan<4, 8>());
    return true;
}

// Replays every sealed record of the journal; false when one fails its check or the journal
// ends inside a record.
bool takeUpJournal(std::span<const uint8_t> in, uint64_t* records) {
    if (in.size() % SEALED_RECORD_SIZE != 0) return false;
    for (size_t at = 0; at < in.size(); at += SEALED_RECORD_SIZE) {
        std::span<const uint8_t> record;
        if (!state_file::unseal(in.subspan(at, SEALED_RECORD_SIZE), &record) ||
            record.size() != RECORD_SIZE || !replay(record.first<RECORD_SIZE>()))
            return false;
        ++*records;
    }
    return true;
}

} // namespace
