// The board's and the tests' side of the tree dumps: plant entries of any sort in any tree (and a
// corrupt tree), and see the key of the last dump or search call. The firmware never includes it.
#pragma once

#include "platform/ncp/ncp.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ncp_sim {

// A pattern as the dump hands it over: bits right-aligned in ceil(bits / 32) words, wild open
// bits after them; index is the first word of a rule element.
struct PlantPattern {
    std::vector<uint32_t> words;
    uint32_t bits;
    uint32_t wild;
    uint32_t index;
};
struct PlantRange {
    uint32_t bits;
    std::vector<uint32_t> low;
    std::vector<uint32_t> high;
};
enum class PlantSort { Pattern, Rule, Range };
// One planted entry: a pattern (elements[0] its key), a virtual rule (its elements) or a range
// rule (elements[0] its set pattern, then its ranges).
struct PlantEntry {
    PlantSort sort;
    uint32_t vruleIdx;
    std::vector<PlantPattern> elements;
    std::vector<PlantRange> ranges;
    ncp_tree_data_t data;
};

// The most elements of a rule and ranges of a range rule, and planted entries of one tree.
constexpr uint32_t PLANT_ELEMENTS_MAX = 12;
constexpr uint32_t PLANT_ENTRIES_MAX = 4096;

// Adds the entry to the tree, or replaces the planted one of the same key (a pattern) or index
// (a rule). False, with the reason, for a tree of another sort, a pattern whose words do not
// fit its bits, or a full tree. Planted entries are the processor's kept state.
bool plant(uint32_t treeId, const PlantEntry& entry, std::string* why);
// From now on a walk of the tree finds it corrupt after visiting `after` entries.
bool plant_corrupt(uint32_t treeId, uint32_t after, std::string* why);
// Forgets what was planted in the tree and mends it; learned entries stay.
void clear_plants(uint32_t treeId);
std::vector<PlantEntry> plants(uint32_t treeId);
// How many entries are planted in the tree.
size_t plant_count(uint32_t treeId);
bool tree_corrupt(uint32_t treeId, uint32_t* after);

// The last dump or search call: its name, tree id and key (keyGiven false for a call without
// one); words are the ceil(keyBits / 32) words the key pointed at.
struct TreeCallRecord {
    std::string call;
    uint32_t treeId;
    bool keyGiven;
    bool keyHasTreeId; // a rule-list key, whose first word is a tree id
    uint32_t keyTreeId;
    std::vector<uint32_t> words;
    uint32_t keyBits;
    uint32_t wildcardBits;
};
bool last_tree_call(TreeCallRecord* record);

// Called by a walk before each entry it hands to the callback (tests run a second command in the
// middle of a dump with it); an empty function removes it.
void set_tree_visit_hook(std::function<void(uint32_t treeId, size_t visited)> hook);

} // namespace ncp_sim

// For the simulated tree calls: a learn or unlearn (learned false) that changed the tree.
void ncp_sim_tree_counted(uint32_t treeId, bool learned);
