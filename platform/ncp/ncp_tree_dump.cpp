// Simulated network processor: the tree dumps and searches (ncpTreeDump, ncpTreeSearch,
// ncpTreeDumpType4/7/8), the tree statistics (ncpTreeStatsGet), and the entries the board plants.
//
// A tree holds one sort of entry. Pattern entries come from two places: the keys ncp_ptn_learn
// added (ncp_tree.cpp gives them in key order; an entry learned with data {1, action} is handed
// over as an action entry {kind 0, REAL = the action's low 24 bits, VIRT 0}) and the patterns
// the board planted; a dump merges both in key order. Virtual rules and range rules are only
// planted, and are visited by their index. A walk first takes a copy of what it visits, so a
// callback that changes the tree changes nothing of the walk; it visits each entry once, and a
// tree planted as corrupt ends the walk with NCP_ST_TREE_CORRUPT where the break lies.
//
// The planted entries are kept state, as the trees are: a snapshot (a checked state file) and a
// journal to which every plant, corruption and clear adds one sealed record, so a plant costs the
// same however many came before; the snapshot is rewritten (and the journal emptied) when the
// processor takes its state up, or when the journal far outnumbers the entries. The learn and
// unlearn counters of the statistics count since power-on or
// the last cold load. Every call records its tree and key, so that a test can see what the firmware
// asked for.
#include "platform/ncp/ncp.h"

#include "platform/ncp/ncp_be.h"
#include "platform/ncp/ncp_sim.h"
#include "platform/ncp/ncp_state.h"
#include "platform/ose/state_file.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <span>
#include <vector>

namespace {

using ncp_sim::PlantEntry;
using ncp_sim::PlantPattern;
using ncp_sim::PlantRange;
using ncp_sim::PlantSort;
using Words = std::array<uint32_t, NCP_TREE_PTN_WORDS_MAX>;

// Entry points and plant refuse ids above this bound, and loadPlants applies it again to ids read
// from the file.
constexpr uint32_t TREE_ID_MAX = 0xFFFF;
// Planted patterns may use this full width, while a learned key stops at NCP_PTN_KEY_WIDTH, so
// comparisons between the two sorts go through leftAligned.
constexpr uint32_t PTN_BITS_MAX = 32 * NCP_TREE_PTN_WORDS_MAX;
// The memory an entry takes in the statistics.
constexpr uint32_t ENTRY_BYTES = 32;
constexpr uint32_t RESULT_MASK = 0xFFFFFF;

constexpr const char* PLANTS_FILE = "npu_tree_plants.bin";
constexpr const char* PLANTS_JOURNAL_FILE = "npu_tree_plants.log";
constexpr uint8_t PLANTS_MAGIC[4] = {'N', 'C', 'P', 'P'};
constexpr uint32_t PLANTS_VERSION = 1;
// A journal record: its own byte count, op, tree id, then for a plant the entry as the snapshot
// holds it, for a corruption the count of entries after which the walk breaks, for a clear nothing.
constexpr uint32_t OP_PLANT = 1;
constexpr uint32_t OP_CORRUPT = 2;
constexpr uint32_t OP_CLEAR = 3;
// The journal is compacted when it holds more records than this beyond twice the entries.
constexpr uint64_t COMPACT_SLACK_RECORDS = 4096;

// The entries of one tree share a single sort. plant enforces this through sortIs, which looks at
// the first entry alone. A tree may also sit here without entries, just to carry a corrupt mark.
struct PlantedTree {
    std::vector<PlantEntry> entries; // patterns in key order, rules by index
    bool corrupt;
    // Means something only while corrupt is set. It counts the entries a walk gets through before
    // it breaks, so 0 breaks it before the first one.
    uint32_t corruptAfter;
};

// Lives in memory only and is not part of the plants file. The three counts add up to the writes
// figure of ncpTreeStatsGet.
struct TreeCounters {
    uint32_t learns;
    uint32_t unlearns;
    uint32_t plants;
};

// One pattern entry as a walk hands it over.
struct WalkPattern {
    // Right-aligned in the first ceil(bits / 32) words, the form the callbacks receive, with the
    // remaining words 0. Sorting and matching need the leftAligned form instead.
    Words words;
    uint32_t bits;
    uint32_t wild;
    ncp_tree_data_t data;
};

// --- Module state --------------------------------------------------------------------------
std::map<uint32_t, PlantedTree> planted;
uint64_t plantedEntries = 0; // in every tree together
uint64_t journalRecords = 0; // records in the plants' journal since the snapshot
std::map<uint32_t, TreeCounters> counters;
// Holds something to read only while lastCallMade is true; ncp_tree_dump_forget drops the flag and
// leaves the old contents in place.
ncp_sim::TreeCallRecord lastCall;
bool lastCallMade = false;
// Runs just before each callback with the entry's zero-based place in the walk. Entries the key
// filters out are counted in that place but do not trigger the hook.
std::function<void(uint32_t, size_t)> visitHook;

ncp_st_t checkCall(ncp_hdl_t ncpHdl, uint32_t treeId, const void* callback);
ncp_st_t checkKey(const uint32_t* pattern, uint32_t keyBits);
void recordCall(const char* call, uint32_t treeId, const uint32_t* pattern, uint32_t keyBits,
                uint32_t wildcardBits, bool keyGiven, bool hasTreeId, uint32_t keyTreeId);
bool sortIs(uint32_t treeId, PlantSort sort);
std::vector<WalkPattern> patternsOf(uint32_t treeId);
ncp_st_t walkPatterns(uint32_t treeId, const ncp_ptn_key_t* key, ncp_tree_entry_fn_t callback,
                      FILE* out);
ncp_st_t walkRules(uint32_t treeId, const ncp_vrule_key_t* key, ncp_vrule_entry_fn_t callback,
                   FILE* out);
ncp_st_t walkRanges(uint32_t treeId, const ncp_ptn_key_t* key, ncp_range_entry_fn_t callback,
                    FILE* out);
bool corruptAt(uint32_t treeId, size_t visited);
Words leftAligned(const uint32_t* words, uint32_t bits);
bool agrees(const uint32_t* words, uint32_t bits, const uint32_t* value, uint32_t valueBits);
bool patternBefore(const PlantPattern& a, const PlantPattern& b);
bool patternFits(const PlantPattern& p);
bool samePlant(const PlantEntry& a, const PlantEntry& b);
bool placePlant(PlantedTree& tree, const PlantEntry& entry);
void put(std::vector<uint8_t>& out, uint32_t value);
void encodeEntry(std::vector<uint8_t>& out, const PlantEntry& e);
void savePlants();
void journalPlant(uint32_t op, uint32_t treeId, const PlantEntry* entry, uint32_t after);
bool loadPlants(std::span<const uint8_t> in);
bool replayPlants(std::span<const uint8_t> journal);

} // namespace

// --- Functions others call -----------------------------------------------------------------
ncp_st_t ncpTreeDump(ncp_hdl_t ncpHdl, uint32_t treeId, ncp_tree_entry_fn_t callback, FILE* out) {
    // Comes ahead of the argument checks, so an injected status wins even over a null callback and
    // the call is not recorded.
    if (ncp_st_t injected = ncp_sim_injected(__func__)) return injected;
    // The cast serves only the null test in checkCall; the pointer is not called or read through
    // in this form.
    if (ncp_st_t st = checkCall(ncpHdl, treeId, reinterpret_cast<const void*>(callback))) return st;
    // Recorded after the argument checks but before the walk. A call refused for its arguments
    // leaves the previous record standing, while one that ends as the wrong kind or corrupt is
    // recorded.
    recordCall(__func__, treeId, nullptr, 0, 0, false, false, 0);
    return walkPatterns(treeId, nullptr, callback, out);
}

// Hands over the entries that agree with the key on the bits both of them give, so shorter and
// longer entries can both match. An 8-bit key 0x0A finds the 4-bit entry 0x0 as well as the 16-bit
// entry 0x0AFF. The key's wildcardBits are recorded but play no part in the match.
ncp_st_t ncpTreeSearch(ncp_hdl_t ncpHdl, uint32_t treeId, const ncp_ptn_key_t* key,
                       ncp_tree_entry_fn_t callback, FILE* out) {
    if (ncp_st_t injected = ncp_sim_injected(__func__)) return injected;
    if (key == nullptr) return NCP_ST_API_NULL_ARGUMENT;
    if (ncp_st_t st = checkCall(ncpHdl, treeId, reinterpret_cast<const void*>(callback))) return st;
    if (ncp_st_t st = checkKey(key->pattern, key->keyBits)) return st;
    recordCall(__func__, treeId, key->pattern, key->keyBits, key->wildcardBits, true, false, 0);
    return walkPatterns(treeId, key, callback, out);
}

// The same walk as ncpTreeDumpType7 makes with a null key.
ncp_st_t ncpTreeDumpType4(ncp_hdl_t ncpHdl, uint32_t treeId, ncp_vrule_entry_fn_t callback,
                          FILE* out) {
    if (ncp_st_t injected = ncp_sim_injected(__func__)) return injected;
    if (ncp_st_t st = checkCall(ncpHdl, treeId, reinterpret_cast<const void*>(callback))) return st;
    recordCall(__func__, treeId, nullptr, 0, 0, false, false, 0);
    return walkRules(treeId, nullptr, callback, out);
}

// A null key walks all the rules; otherwise the key narrows them by their first element.
ncp_st_t ncpTreeDumpType7(ncp_hdl_t ncpHdl, uint32_t treeId, const ncp_vrule_key_t* key,
                          ncp_vrule_entry_fn_t callback, FILE* out) {
    if (ncp_st_t injected = ncp_sim_injected(__func__)) return injected;
    if (ncp_st_t st = checkCall(ncpHdl, treeId, reinterpret_cast<const void*>(callback))) return st;
    if (key != nullptr) {
        if (ncp_st_t st = checkKey(key->pattern, key->keyBits)) return st;
        // The key names its tree a second time, and the two must be the same. A mismatch is
        // refused before the call is recorded.
        if (key->treeId != treeId) return NCP_ST_TREE_INVALID_KEY;
        recordCall(__func__, treeId, key->pattern, key->keyBits, key->wildcardBits, true, true,
                   key->treeId);
    } else {
        recordCall(__func__, treeId, nullptr, 0, 0, false, false, 0);
    }
    return walkRules(treeId, key, callback, out);
}

// The key, when given, is matched against the entry's set pattern; the range bounds take no part
// in the choice.
ncp_st_t ncpTreeDumpType8(ncp_hdl_t ncpHdl, uint32_t treeId, const ncp_ptn_key_t* key,
                          ncp_range_entry_fn_t callback, FILE* out) {
    if (ncp_st_t injected = ncp_sim_injected(__func__)) return injected;
    if (ncp_st_t st = checkCall(ncpHdl, treeId, reinterpret_cast<const void*>(callback))) return st;
    if (key != nullptr) {
        if (ncp_st_t st = checkKey(key->pattern, key->keyBits)) return st;
        recordCall(__func__, treeId, key->pattern, key->keyBits, key->wildcardBits, true, false, 0);
    } else {
        recordCall(__func__, treeId, nullptr, 0, 0, false, false, 0);
    }
    return walkRanges(treeId, key, callback, out);
}

ncp_st_t ncpTreeStatsGet(ncp_hdl_t ncpHdl, uint32_t treeId, ncp_tree_stats_t* stats) {
    if (ncp_st_t injected = ncp_sim_injected(__func__)) return injected;
    if (stats == nullptr) return NCP_ST_API_NULL_ARGUMENT;
    if (ncp_st_t st = checkCall(ncpHdl, treeId, stats)) return st;
    // Learned keys and planted entries are counted separately and added, so a pattern present in
    // both counts twice, just as a dump hands it over twice.
    size_t entries = ncp_sim::tree_entries(treeId).size();
    if (auto it = planted.find(treeId); it != planted.end()) entries += it->second.entries.size();
    // The lookup creates zeroed counters for a tree not counted before, so such a tree reports
    // zeros rather than an error.
    TreeCounters c = counters[treeId];
    // Starts zeroed, so a field of the struct that is not set below reaches the caller as 0.
    ncp_tree_stats_t s{};
    s.entries = static_cast<uint32_t>(entries);
    // A flat rate: 3 entries report 96 bytes whatever their widths or number of elements.
    s.memUsed = s.entries * ENTRY_BYTES;
    s.learns = c.learns;
    s.unlearns = c.unlearns;
    s.writes = c.learns + c.unlearns + c.plants;
    s.tableSize = NCP_TREE_TABLE_SIZE;
    *stats = s;
    return NCP_ST_SUCCESS;
}

// Called by ncp_tree.cpp after each successful learn or unlearn, including an unlearn that matched
// nothing. Replaying its kept state goes around this function, so taking the state up does not
// raise the counts.
void ncp_sim_tree_counted(uint32_t treeId, bool learned) {
    TreeCounters& c = counters[treeId];
    ++(learned ? c.learns : c.unlearns);
}

void ncp_tree_dump_forget() {
    planted.clear();
    plantedEntries = 0;
    journalRecords = 0;
    counters.clear();
    lastCallMade = false;
    ncp_state::remove(PLANTS_FILE);
    ncp_state::remove(PLANTS_JOURNAL_FILE);
}

void ncp_tree_dump_take_up() {
    planted.clear();
    plantedEntries = 0;
    journalRecords = 0;
    std::vector<uint8_t> data;
    bool sound = true;
    if (ncp_state::load(PLANTS_FILE, &data) && !loadPlants(data)) {
        sound = false;
        ncp_state::report_unsound(PLANTS_FILE);
    }
    // A journal that cannot be read as a file is reported by load_journal itself.
    state_file::Read journal = ncp_state::load_journal(PLANTS_JOURNAL_FILE, &data);
    if (journal == state_file::Read::Failed) {
        sound = false;
    } else if (sound && journal == state_file::Read::Ok && !replayPlants(data)) {
        sound = false;
        ncp_state::report_failed(PLANTS_JOURNAL_FILE);
    }
    if (!sound) {
        planted.clear();
        plantedEntries = 0;
    }
    if (sound && journalRecords == 0 && ncp_state::file_bytes(PLANTS_JOURNAL_FILE) == 0) return;
    savePlants();
}

namespace ncp_sim {

bool plant(uint32_t treeId, const PlantEntry& entry, std::string* why) {
    auto refuse = [why](const char* reason) {
        if (why != nullptr) *why = reason;
        return false;
    };
    if (treeId > TREE_ID_MAX) return refuse("no such tree (ids go up to 65535)");
    bool shapeSound = entry.sort == PlantSort::Rule
                          ? !entry.elements.empty() && entry.elements.size() <= PLANT_ELEMENTS_MAX
                          : entry.elements.size() == 1;
    if (!shapeSound || entry.ranges.size() > PLANT_ELEMENTS_MAX ||
        (entry.sort != PlantSort::Range && !entry.ranges.empty()))
        return refuse("the entry has the wrong number of elements or ranges");
    for (const PlantPattern& p : entry.elements) {
        if (p.wild > PTN_BITS_MAX) return refuse("a pattern leaves more than 384 bits open");
        if (!patternFits(p)) return refuse("a pattern's value is wider than its bits");
    }
    for (const PlantRange& r : entry.ranges)
        if (!patternFits({r.low, r.bits, 0, 0}) || !patternFits({r.high, r.bits, 0, 0}))
            return refuse("a range bound is wider than its bits");
    if (!sortIs(treeId, entry.sort)) return refuse("the tree holds entries of another sort");
    static_assert(PLANT_ENTRIES_MAX == 4096, "the refusal names the cap");
    if (!placePlant(planted[treeId], entry))
        return refuse("the tree holds 4096 planted entries, the most it takes");
    ++counters[treeId].plants;
    journalPlant(OP_PLANT, treeId, &entry, 0);
    return true;
}

bool plant_corrupt(uint32_t treeId, uint32_t after, std::string* why) {
    if (treeId > TREE_ID_MAX) {
        if (why != nullptr) *why = "no such tree (ids go up to 65535)";
        return false;
    }
    PlantedTree& tree = planted[treeId];
    tree.corrupt = true;
    tree.corruptAfter = after;
    journalPlant(OP_CORRUPT, treeId, nullptr, after);
    return true;
}

void clear_plants(uint32_t treeId) {
    auto it = planted.find(treeId);
    if (it == planted.end()) return;
    plantedEntries -= it->second.entries.size();
    planted.erase(it);
    journalPlant(OP_CLEAR, treeId, nullptr, 0);
}

size_t plant_count(uint32_t treeId) {
    auto it = planted.find(treeId);
    return it == planted.end() ? 0 : it->second.entries.size();
}

// Returns a copy, which is what lets walkRules and walkRanges go on undisturbed when a callback
// plants or clears entries.
std::vector<PlantEntry> plants(uint32_t treeId) {
    auto it = planted.find(treeId);
    return it == planted.end() ? std::vector<PlantEntry>{} : it->second.entries;
}

// Leaves *after untouched when the tree is not marked.
bool tree_corrupt(uint32_t treeId, uint32_t* after) {
    auto it = planted.find(treeId);
    if (it == planted.end() || !it->second.corrupt) return false;
    if (after != nullptr) *after = it->second.corruptAfter;
    return true;
}

// An empty function takes the hook away again, since the walks test it before calling.
void set_tree_visit_hook(std::function<void(uint32_t treeId, size_t visited)> hook) {
    visitHook = std::move(hook);
}

bool last_tree_call(TreeCallRecord* record) {
    if (!lastCallMade) return false;
    if (record != nullptr) *record = lastCall;
    return true;
}

} // namespace ncp_sim

// --- Internal helpers ----------------------------------------------------------------------
namespace {

// The order decides which status a call with several faults gets: null argument first, then the
// handle, then the tree id.
ncp_st_t checkCall(ncp_hdl_t ncpHdl, uint32_t treeId, const void* callback) {
    if (callback == nullptr) return NCP_ST_API_NULL_ARGUMENT;
    if (!ncp_sim_api_handle(ncpHdl)) return NCP_ST_HANDLE_NOT_OPEN;
    if (treeId > TREE_ID_MAX) return NCP_ST_TREE_INVALID_ID;
    return NCP_ST_SUCCESS;
}

// The width is tested first, so a key that is too wide is invalid even when its pattern is null. A
// zero-bit key needs no pattern. The bound also keeps recordCall from copying more than
// NCP_TREE_PTN_WORDS_MAX words.
ncp_st_t checkKey(const uint32_t* pattern, uint32_t keyBits) {
    if (keyBits > PTN_BITS_MAX) return NCP_ST_TREE_INVALID_KEY;
    if (keyBits != 0 && pattern == nullptr) return NCP_ST_API_NULL_ARGUMENT;
    return NCP_ST_SUCCESS;
}

void recordCall(const char* call, uint32_t treeId, const uint32_t* pattern, uint32_t keyBits,
                uint32_t wildcardBits, bool keyGiven, bool hasTreeId, uint32_t keyTreeId) {
    lastCall = ncp_sim::TreeCallRecord{call,      treeId, keyGiven, hasTreeId,
                                       keyTreeId, {},     keyBits,  wildcardBits};
    // The words are copied because the caller's key need not outlive the call. A 33-bit key takes
    // 2 words, a zero-bit key none.
    if (keyGiven && pattern != nullptr)
        lastCall.words.assign(pattern, pattern + (keyBits + 31) / 32);
    lastCallMade = true;
}

// The tree can take (or be walked for) entries of this sort: it is empty or holds that sort.
bool sortIs(uint32_t treeId, PlantSort sort) {
    auto it = planted.find(treeId);
    // A record without entries, one that only carries a corrupt mark, does not decide the sort;
    // the learned keys do.
    if (it != planted.end() && !it->second.entries.empty())
        return it->second.entries.front().sort == sort;
    // Learned keys are patterns, so they rule out the other two sorts. An entirely empty tree
    // passes for each sort and walks as empty.
    return sort == PlantSort::Pattern || ncp_sim::tree_entries(treeId).empty();
}

// The learned and the planted patterns of the tree, merged in key order.
std::vector<WalkPattern> patternsOf(uint32_t treeId) {
    std::vector<WalkPattern> out;
    for (const ncp_sim::TreeEntry& e : ncp_sim::tree_entries(treeId)) {
        WalkPattern w{};
        std::copy_n(e.words.begin(), e.wordCount, w.words.begin());
        w.bits = e.keyBits;
        w.wild = NCP_PTN_KEY_WIDTH - e.keyBits;
        // An entry learned with a count of 0 has no action and reports 0. A value of 0x01000005
        // comes out as 5.
        w.data = {NCP_TREE_KIND_ACTION, e.data.count >= 1 ? e.data.value & RESULT_MASK : 0, 0};
        out.push_back(w);
    }
    auto it = planted.find(treeId);
    if (it == planted.end() || it->second.entries.empty()) return out;
    std::vector<WalkPattern> plantedOnes;
    for (const PlantEntry& e : it->second.entries) {
        const PlantPattern& p = e.elements[0];
        WalkPattern w{};
        // Fits because patternFits limited the pattern to PTN_BITS_MAX bits before it was stored.
        std::copy(p.words.begin(), p.words.end(), w.words.begin());
        w.bits = p.bits;
        w.wild = p.wild;
        w.data = e.data;
        plantedOnes.push_back(w);
    }
    std::vector<WalkPattern> merged;
    merged.reserve(out.size() + plantedOnes.size());
    // std::merge needs both inputs sorted by this very comparison: the learned keys arrive in the
    // order of the tree's map, the planted ones in the order of patternBefore. Changing one order
    // means changing all three. When the same key is in both lists, both entries stay and the
    // learned one comes first.
    std::merge(out.begin(), out.end(), plantedOnes.begin(), plantedOnes.end(),
               std::back_inserter(merged), [](const WalkPattern& a, const WalkPattern& b) {
                   Words la = leftAligned(a.words.data(), a.bits);
                   Words lb = leftAligned(b.words.data(), b.bits);
                   return la != lb ? la < lb : a.bits < b.bits;
               });
    return merged;
}

ncp_st_t walkPatterns(uint32_t treeId, const ncp_ptn_key_t* key, ncp_tree_entry_fn_t callback,
                      FILE* out) {
    if (!sortIs(treeId, PlantSort::Pattern)) return NCP_ST_TREE_WRONG_KIND;
    std::vector<WalkPattern> entries = patternsOf(treeId);
    size_t visited = 0;
    for (const WalkPattern& e : entries) {
        // Tested before each entry, and entries the key skips count as visited. With a break after
        // 2, a full dump of 5 entries hands over two and then fails.
        if (corruptAt(treeId, visited)) return NCP_ST_TREE_CORRUPT;
        ++visited;
        if (key != nullptr && !agrees(e.words.data(), e.bits, key->pattern, key->keyBits)) continue;
        // Points into this walk's copy, so a callback that wants the words after the walk has to
        // copy them.
        ncp_tree_ptn_t pattern{e.words.data(), e.bits, e.wild};
        ncp_tree_data_t data = e.data;
        if (visitHook) visitHook(treeId, visited - 1);
        callback(out, treeId, &pattern, &data);
    }
    // Reached with the mark set when the break lies at or past the last entry: with a break after
    // 10 and 3 entries, all three are handed over and the walk still fails.
    return ncp_sim::tree_corrupt(treeId, nullptr) ? NCP_ST_TREE_CORRUPT : NCP_ST_SUCCESS;
}

ncp_st_t walkRules(uint32_t treeId, const ncp_vrule_key_t* key, ncp_vrule_entry_fn_t callback,
                   FILE* out) {
    if (!sortIs(treeId, PlantSort::Rule)) return NCP_ST_TREE_WRONG_KIND;
    std::vector<PlantEntry> entries = ncp_sim::plants(treeId);
    size_t visited = 0;
    for (const PlantEntry& e : entries) {
        if (corruptAt(treeId, visited)) return NCP_ST_TREE_CORRUPT;
        ++visited;
        const PlantPattern& first = e.elements[0];
        // Only the first element is matched against the key; a rule that passes is handed over
        // with all its elements.
        if (key != nullptr && !agrees(first.words.data(), first.bits, key->pattern, key->keyBits))
            continue;
        // The fixed size is enough because plant and loadPlants both refuse more elements. The
        // patterns point into the walk's copy of the entry.
        std::array<ncp_vptn_t, ncp_sim::PLANT_ELEMENTS_MAX> elements{};
        for (size_t i = 0; i < e.elements.size(); ++i)
            elements[i] = {e.elements[i].index,
                           {e.elements[i].words.data(), e.elements[i].bits, e.elements[i].wild}};
        ncp_tree_data_t data = e.data;
        if (visitHook) visitHook(treeId, visited - 1);
        callback(out, treeId, e.vruleIdx, static_cast<uint32_t>(e.elements.size()), elements.data(),
                 &data);
    }
    return ncp_sim::tree_corrupt(treeId, nullptr) ? NCP_ST_TREE_CORRUPT : NCP_ST_SUCCESS;
}

ncp_st_t walkRanges(uint32_t treeId, const ncp_ptn_key_t* key, ncp_range_entry_fn_t callback,
                    FILE* out) {
    if (!sortIs(treeId, PlantSort::Range)) return NCP_ST_TREE_WRONG_KIND;
    std::vector<PlantEntry> entries = ncp_sim::plants(treeId);
    size_t visited = 0;
    for (const PlantEntry& e : entries) {
        if (corruptAt(treeId, visited)) return NCP_ST_TREE_CORRUPT;
        ++visited;
        const PlantPattern& set = e.elements[0];
        if (key != nullptr && !agrees(set.words.data(), set.bits, key->pattern, key->keyBits))
            continue;
        std::array<ncp_rptn_t, ncp_sim::PLANT_ELEMENTS_MAX> ranges{};
        // Both bounds share one width, so a single bit count describes the two word lists.
        for (size_t i = 0; i < e.ranges.size(); ++i)
            ranges[i] = {e.ranges[i].bits, e.ranges[i].low.data(), e.ranges[i].high.data()};
        ncp_tree_ptn_t setPattern{set.words.data(), set.bits, set.wild};
        ncp_tree_data_t data = e.data;
        if (visitHook) visitHook(treeId, visited - 1);
        callback(out, treeId, &setPattern, e.vruleIdx, static_cast<uint32_t>(e.ranges.size()),
                 ranges.data(), &data);
    }
    return ncp_sim::tree_corrupt(treeId, nullptr) ? NCP_ST_TREE_CORRUPT : NCP_ST_SUCCESS;
}

// A corrupt tree breaks after its `after` first entries (a walk of fewer fails at its end).
bool corruptAt(uint32_t treeId, size_t visited) {
    // The mark is looked up afresh for each entry, not copied with the entries, so a callback that
    // sets or clears it affects the walk under way.
    uint32_t after = 0;
    return ncp_sim::tree_corrupt(treeId, &after) && visited >= after;
}

// The bit string of `bits` bits right-aligned in ceil(bits / 32) words, left-aligned in 384 bits.
Words leftAligned(const uint32_t* words, uint32_t bits) {
    // First the words are pushed to the far end of the array, then the whole is shifted left until
    // the first bit is on top. For 36 bits in {0x1, 0x23456789} the shift is 348, that is 10 words
    // and 28 bits, giving 0x12345678, 0x90000000 and zeros. A zero-bit string shifts by the full
    // width, skips the loop and stays 0.
    Words right{};
    uint32_t count = std::min((bits + 31) / 32, NCP_TREE_PTN_WORDS_MAX);
    for (uint32_t i = 0; i < count; ++i)
        right[NCP_TREE_PTN_WORDS_MAX - count + i] = words[i];
    uint32_t shift = PTN_BITS_MAX - std::min(bits, PTN_BITS_MAX);
    uint32_t wordShift = shift / 32, bitShift = shift % 32;
    Words left{};
    for (uint32_t i = 0; i + wordShift < NCP_TREE_PTN_WORDS_MAX; ++i) {
        uint32_t hi = right[i + wordShift];
        uint32_t lo = i + wordShift + 1 < NCP_TREE_PTN_WORDS_MAX ? right[i + wordShift + 1] : 0;
        // A shift by 32 is undefined for a 32-bit value, so a whole-word shift takes the word as
        // it is.
        left[i] = bitShift == 0 ? hi : hi << bitShift | lo >> (32 - bitShift);
    }
    return left;
}

// The first bits the two strings both give are equal.
bool agrees(const uint32_t* words, uint32_t bits, const uint32_t* value, uint32_t valueBits) {
    // Bits past the shorter string are wildcards on one side and are not compared. For lengths 40
    // and 64, n is 40: one whole word, then the top 8 bits of the next under mask 0xFF000000.
    uint32_t n = std::min(bits, valueBits);
    Words a = leftAligned(words, bits), b = leftAligned(value, valueBits);
    for (uint32_t i = 0; i < n / 32; ++i)
        if (a[i] != b[i]) return false;
    // Also covers n = 0, where everything agrees. Without this return the mask would need a shift
    // by 32, and at the full width a[n / 32] would lie past the end.
    if (n % 32 == 0) return true;
    uint32_t mask = ~0u << (32 - n % 32);
    return (a[n / 32] & mask) == (b[n / 32] & mask);
}

bool patternBefore(const PlantPattern& a, const PlantPattern& b) {
    Words la = leftAligned(a.words.data(), a.bits), lb = leftAligned(b.words.data(), b.bits);
    // Array comparison runs from the first word, so this is the order of the bit strings. The
    // length settles ties: 0x1 in 4 bits and 0x10 in 8 bits align to the same words, and the
    // shorter comes first.
    return la != lb ? la < lb : a.bits < b.bits;
}

// The words are exactly the pattern's and hold nothing above its bits.
bool patternFits(const PlantPattern& p) {
    uint32_t count = (p.bits + 31) / 32;
    if (p.bits > PTN_BITS_MAX || p.wild > PTN_BITS_MAX || p.words.size() != count) return false;
    // The number of bits used in the first word, which holds the highest ones. A 40-bit pattern
    // has 2 words and top = 8, so its first word must be below 256.
    uint32_t top = p.bits - 32 * (count == 0 ? 0 : count - 1);
    return count == 0 || top == 32 || (p.words[0] >> top) == 0;
}

// A pattern of the same key, or a rule of the same index.
bool samePlant(const PlantEntry& a, const PlantEntry& b) {
    if (a.sort != PlantSort::Pattern) return a.vruleIdx == b.vruleIdx;
    const PlantPattern &x = a.elements[0], &y = b.elements[0];
    return x.bits == y.bits && x.words == y.words;
}

// Puts the entry in its place in key or index order (found by halving), replacing an equal one;
// false when it is new and the tree is full.
bool placePlant(PlantedTree& tree, const PlantEntry& entry) {
    bool pattern = entry.sort == PlantSort::Pattern;
    auto before = [pattern](const PlantEntry& e, const PlantEntry& x) {
        return pattern ? patternBefore(e.elements[0], x.elements[0]) : e.vruleIdx < x.vruleIdx;
    };
    auto at = std::lower_bound(tree.entries.begin(), tree.entries.end(), entry, before);
    if (at != tree.entries.end() && samePlant(*at, entry)) {
        *at = entry;
        return true;
    }
    if (tree.entries.size() >= ncp_sim::PLANT_ENTRIES_MAX) return false;
    tree.entries.insert(at, entry);
    ++plantedEntries;
    return true;
}

// --- The kept plants -----------------------------------------------------------------------
// The file: magic, version, then per tree {id, corrupt, after, entries}, per entry {sort, index,
// kind, real, virt, elements, ranges}, per element {first word, bits, wild, words}, per range
// {bits, low words, high words}; all big-endian 32-bit words.
void put(std::vector<uint8_t>& out, uint32_t value) {
    size_t at = out.size();
    out.resize(at + 4);
    ncp_be::put_be32(std::span<uint8_t>(out).subspan(at).first<4>(), value);
}

// No word count is written: the reader works it out from the bits stored just before. That holds
// because plant lets through only lists whose size matches their bits.
void putWords(std::vector<uint8_t>& out, const std::vector<uint32_t>& words) {
    for (uint32_t w : words)
        put(out, w);
}

void encodeEntry(std::vector<uint8_t>& out, const PlantEntry& e) {
    put(out, static_cast<uint32_t>(e.sort));
    put(out, e.vruleIdx);
    put(out, e.data.kind);
    put(out, e.data.real);
    put(out, e.data.virt);
    put(out, static_cast<uint32_t>(e.elements.size()));
    put(out, static_cast<uint32_t>(e.ranges.size()));
    for (const PlantPattern& p : e.elements) {
        put(out, p.index);
        put(out, p.bits);
        put(out, p.wild);
        putWords(out, p.words);
    }
    for (const PlantRange& r : e.ranges) {
        put(out, r.bits);
        putWords(out, r.low);
        putWords(out, r.high);
    }
}

// Writes the snapshot and empties the journal.
void savePlants() {
    std::vector<uint8_t> out(PLANTS_MAGIC, PLANTS_MAGIC + sizeof PLANTS_MAGIC);
    put(out, PLANTS_VERSION);
    for (const auto& [id, tree] : planted) {
        put(out, id);
        put(out, tree.corrupt ? 1 : 0);
        put(out, tree.corruptAfter);
        put(out, static_cast<uint32_t>(tree.entries.size()));
        for (const PlantEntry& e : tree.entries)
            encodeEntry(out, e);
    }
    ncp_state::save(PLANTS_FILE, out);
    ncp_state::remove(PLANTS_JOURNAL_FILE);
    journalRecords = 0;
}

// The change is already made in memory; a compaction writes it with the rest.
void journalPlant(uint32_t op, uint32_t treeId, const PlantEntry* entry, uint32_t after) {
    if (journalRecords + 1 > 2 * plantedEntries + COMPACT_SLACK_RECORDS) {
        savePlants();
        return;
    }
    std::vector<uint8_t> record;
    put(record, 0); // its byte count, once known
    put(record, op);
    put(record, treeId);
    if (entry != nullptr) encodeEntry(record, *entry);
    if (op == OP_CORRUPT) put(record, after);
    ncp_be::put_be32(std::span<uint8_t>(record).first<4>(), static_cast<uint32_t>(record.size()));
    ncp_state::append(PLANTS_JOURNAL_FILE, record);
    ++journalRecords;
}

// Failure sticks: once ok is false, each further read gives 0 and moves nothing. loadPlants can
// therefore read several fields in a row and test ok once.
struct Reader {
    std::span<const uint8_t> in;
    size_t at;
    bool ok;
    uint32_t get() {
        // The subtraction cannot wrap, because at starts within the data and moves on only after 4
        // bytes were found to be there.
        if (!ok || in.size() - at < 4) {
            ok = false;
            return 0;
        }
        uint32_t v = ncp_be::get_be32(in.subspan(at).first<4>());
        at += 4;
        return v;
    }
    // A count that must not exceed max.
    uint32_t count(uint32_t max) {
        uint32_t v = get();
        if (v > max) ok = false;
        // Gives 0 on failure, so a bad count neither drives a loop nor sizes a vector.
        return ok ? v : 0;
    }
    // Allocates from bits before reading, so callers pass a value already bounded by count.
    std::vector<uint32_t> words(uint32_t bits) {
        std::vector<uint32_t> out((bits + 31) / 32);
        for (uint32_t& w : out)
            w = get();
        return out;
    }
};

// One entry as encodeEntry wrote it; false when it is not sound.
bool decodeEntry(Reader& r, PlantEntry* out) {
    PlantEntry e{};
    e.sort = static_cast<PlantSort>(r.count(static_cast<uint32_t>(PlantSort::Range)));
    e.vruleIdx = r.get();
    e.data = {r.get(), r.get(), r.get()};
    uint32_t elements = r.count(ncp_sim::PLANT_ELEMENTS_MAX);
    uint32_t ranges = r.count(ncp_sim::PLANT_ELEMENTS_MAX);
    for (uint32_t k = 0; r.ok && k < elements; ++k) {
        PlantPattern p{};
        p.index = r.get();
        p.bits = r.count(PTN_BITS_MAX);
        p.wild = r.count(PTN_BITS_MAX);
        p.words = r.words(p.bits);
        if (!patternFits(p)) r.ok = false;
        e.elements.push_back(std::move(p));
    }
    for (uint32_t k = 0; r.ok && k < ranges; ++k) {
        PlantRange range{};
        range.bits = r.count(PTN_BITS_MAX);
        range.low = r.words(range.bits);
        range.high = r.words(range.bits);
        e.ranges.push_back(std::move(range));
    }
    bool sound = r.ok &&
                 (e.sort == PlantSort::Rule ? !e.elements.empty() : e.elements.size() == 1) &&
                 (e.sort == PlantSort::Range || e.ranges.empty());
    if (sound) *out = std::move(e);
    return sound;
}

bool loadPlants(std::span<const uint8_t> in) {
    if (in.size() < 8 || std::memcmp(in.data(), PLANTS_MAGIC, sizeof PLANTS_MAGIC) != 0)
        return false;
    Reader r{in, 4, true};
    if (r.get() != PLANTS_VERSION) return false;
    while (r.ok && r.at < in.size()) {
        uint32_t id = r.get();
        PlantedTree tree{};
        tree.corrupt = r.count(1) == 1;
        tree.corruptAfter = r.get();
        uint32_t entries = r.count(ncp_sim::PLANT_ENTRIES_MAX);
        for (uint32_t i = 0; r.ok && i < entries; ++i) {
            PlantEntry e{};
            if (!decodeEntry(r, &e)) return false;
            tree.entries.push_back(std::move(e));
        }
        if (!r.ok || id > TREE_ID_MAX) return false;
        plantedEntries += tree.entries.size();
        planted[id] = std::move(tree);
    }
    return r.ok;
}

// Applies the journal's records in turn; false at the first that fails its check or is not
// sound (an entry of another sort than its tree's, or one too many, included).
bool replayPlants(std::span<const uint8_t> journal) {
    size_t at = 0;
    while (at < journal.size()) {
        std::span<const uint8_t> rest = journal.subspan(at), record;
        if (rest.size() < 4) return false;
        uint64_t size = uint64_t{ncp_be::get_be32(rest.first<4>())} + state_file::TRAILER_SIZE;
        if (size > rest.size() || !state_file::unseal(rest.first(size), &record)) return false;
        at += size;
        Reader r{record, 4, true};
        uint32_t op = r.get();
        uint32_t treeId = r.get();
        if (!r.ok || treeId > TREE_ID_MAX) return false;
        if (op == OP_PLANT) {
            PlantEntry e{};
            if (!decodeEntry(r, &e) || !sortIs(treeId, e.sort) || !placePlant(planted[treeId], e))
                return false;
        } else if (op == OP_CORRUPT) {
            PlantedTree& tree = planted[treeId];
            tree.corrupt = true;
            tree.corruptAfter = r.get();
        } else if (op == OP_CLEAR) {
            if (auto it = planted.find(treeId); it != planted.end()) {
                plantedEntries -= it->second.entries.size();
                planted.erase(it);
            }
        } else {
            return false;
        }
        if (!r.ok || r.at != record.size()) return false;
        ++journalRecords;
    }
    return true;
}

} // namespace
