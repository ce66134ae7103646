// The console's `sim npu` verbs for the tree dumps: plant entries of any sort in any tree (and a
// corrupt tree) for the firmware's dump to find, and show the key of the last dump or search
// call. What they plant is the processor's kept state, like the entries the firmware learns.
#include "platform/ncp/ncp_sim.h"
#include "sim/sim_verbs.h"

#include <cctype>
#include <string>
#include <vector>

namespace {

// Turns the words of a plant line into one PlantEntry for the simulated processor, and prints the
// processor's record of the last tree call. simNpuPlant settles clear and corrupt first, then
// reads the result from the end of the line and the patterns or ranges in front of it. Patterns
// and range bounds all pass through parseHexWords, so they share one layout of 32-bit words, most
// significant first. An entry is handed over only once the whole line has parsed, so a malformed
// line plants nothing.
constexpr const char* PLANT_USAGE =
    "sim npu plant: give TREE ptn PATTERN RESULT, TREE rule INDEX ELEMENT... RESULT, TREE range "
    "INDEX SET LOW-HIGH:BITS... RESULT, TREE corrupt [AFTER] or TREE clear; a pattern is "
    "HEX:BITS[:WILD] (an element [FIRST@]HEX:BITS[:WILD]), a result goto TARGET or action VIRT "
    "REAL";
constexpr size_t HEX_DIGITS_MAX = 8 * NCP_TREE_PTN_WORDS_MAX;

bool parseHexWords(const std::string& hex, uint32_t bits, std::vector<uint32_t>* words);
bool parsePattern(const std::string& text, bool element, ncp_sim::PlantPattern* pattern);
bool parseRange(const std::string& text, ncp_sim::PlantRange* range);
bool parseResult(const SimWords& w, size_t at, ncp_tree_data_t* data);
std::vector<std::string> split(const std::string& text, char at);
std::string sortName(ncp_sim::PlantSort sort);

} // namespace

// --- Functions others call -----------------------------------------------------------------
// sim npu plant TREE ptn|rule|range ... RESULT, TREE corrupt [AFTER], TREE clear.
void simNpuPlant(Board&, const SimWords& w) {
    uint32_t treeId = 0;
    // The verb table lets a line of four words through, so the length is checked here before w[4]
    // is read.
    if (w.size() < 5 || !parseU32(w[3], &treeId)) {
        simSay(PLANT_USAGE);
        return;
    }
    const std::string& how = w[4];
    std::string why;
    if (how == "clear" && w.size() == 5) {
        ncp_sim::clear_plants(treeId);
        simSay(simFormat("npu: tree %u holds no planted entries and is sound", treeId));
        return;
    }
    // Without AFTER the count is 0. A clear or corrupt line with too many words matches neither
    // branch and reaches the usage through the last else below.
    if (how == "corrupt" && w.size() <= 6) {
        uint32_t after = 0;
        if ((w.size() == 6 && !parseU32(w[5], &after)) ||
            !ncp_sim::plant_corrupt(treeId, after, &why)) {
            simSay(why.empty() ? std::string(PLANT_USAGE) : "sim npu plant: " + why);
            return;
        }
        simSay(simFormat("npu: a walk of tree %u finds it corrupt after %s", treeId,
                         node_count(after, "entry", "entries").c_str()));
        return;
    }
    ncp_sim::PlantEntry entry{};
    // The words from the pattern, element or set on; the result takes the last two or three.
    size_t resultAt = w.size() >= 3 && w[w.size() - 2] == "goto" ? w.size() - 2 : w.size() - 3;
    // "sim npu plant 3 ptn 0A:8 goto 5" has 8 words, the fewest an entry can have, and its result
    // starts at word 6; ending in "action 1 2" it has 9 words and the result still starts at 6.
    bool sound = w.size() >= 8 && parseResult(w, resultAt, &entry.data);
    size_t from = 5;
    if (sound && how == "ptn") {
        entry.sort = ncp_sim::PlantSort::Pattern;
        entry.elements.resize(1);
        sound = resultAt == 6 && parsePattern(w[5], false, &entry.elements[0]);
    } else if (sound && (how == "rule" || how == "range")) {
        entry.sort = how == "rule" ? ncp_sim::PlantSort::Rule : ncp_sim::PlantSort::Range;
        // Word 5 is the index, so a result starting at word 6 would leave no element.
        sound = parseU32(w[5], &entry.vruleIdx) && resultAt > 6;
        from = 6;
        for (size_t i = from; sound && i < resultAt; ++i) {
            // In a range rule the first word is the set, a pattern that may not carry FIRST@, and
            // the words after it are LOW-HIGH ranges. In a virtual rule every word is an element
            // and may carry FIRST@.
            bool set = entry.sort == ncp_sim::PlantSort::Range && i == from;
            if (entry.sort == ncp_sim::PlantSort::Rule || set) {
                ncp_sim::PlantPattern p{};
                sound = parsePattern(w[i], !set, &p);
                entry.elements.push_back(p);
            } else {
                ncp_sim::PlantRange r{};
                sound = parseRange(w[i], &r);
                entry.ranges.push_back(r);
            }
        }
    } else {
        sound = false;
    }
    if (!sound) {
        simSay(PLANT_USAGE);
        return;
    }
    if (!ncp_sim::plant(treeId, entry, &why)) {
        simSay("sim npu plant: " + why);
        return;
    }
    simSay(simFormat(
        "npu: planted a %s in tree %u (%s)", sortName(entry.sort).c_str(), treeId,
        node_count(ncp_sim::plant_count(treeId), "planted entry", "planted entries").c_str()));
}

// sim npu treekey: the last dump or search call, its tree and its key.
void simNpuTreeKey(Board&, const SimWords&) {
    ncp_sim::TreeCallRecord r;
    if (!ncp_sim::last_tree_call(&r)) {
        simSay("npu: no tree dump or search call since power-on");
        return;
    }
    if (!r.keyGiven) {
        simSay(simFormat("npu: %s of tree %u without a key", r.call.c_str(), r.treeId));
        return;
    }
    std::string value;
    // A single word prints in decimal, as 10; several print in hex, as 0x00000001/0x23456789.
    for (size_t i = 0; i < r.words.size(); ++i)
        value += r.words.size() == 1 ? simFormat("%u", r.words[i])
                                     : simFormat("%s0x%08x", i == 0 ? "" : "/", r.words[i]);
    if (r.words.empty()) value = "(none)";
    std::string lead = r.keyHasTreeId ? simFormat("%u, ", r.keyTreeId) : "";
    simSay(simFormat("npu: %s of tree %u with the key {%s%s, %u, %u}", r.call.c_str(), r.treeId,
                     lead.c_str(), value.c_str(), r.keyBits, r.wildcardBits));
}

// --- Internal helpers ----------------------------------------------------------------------
namespace {

// Hex digits (an optional 0x) right-aligned in ceil(bits / 32) words; false when they are not
// hex or the value is wider than bits.
bool parseHexWords(const std::string& hex, uint32_t bits, std::vector<uint32_t>* words) {
    std::string digits = hex;
    if (digits.size() >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
        digits.erase(0, 2);
    // These limits protect the arithmetic below: too many digits would index before the start of
    // value, and too large a bits would make the word count exceed the buffer.
    if (digits.empty() || digits.size() > HEX_DIGITS_MAX || bits > 32 * NCP_TREE_PTN_WORDS_MAX)
        return false;
    for (char c : digits)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    std::vector<uint32_t> value(NCP_TREE_PTN_WORDS_MAX, 0);
    for (size_t i = 0; i < digits.size(); ++i) {
        size_t fromEnd = digits.size() - 1 - i; // digit position, least significant 0
        uint32_t digit = static_cast<uint32_t>(std::stoul(std::string(1, digits[i]), nullptr, 16));
        // Eight digits fill a word, and the ninth from the right starts the word before it:
        // 123456789 puts 0x23456789 in the last word and 1 in the one before.
        value[NCP_TREE_PTN_WORDS_MAX - 1 - fromEnd / 8] |= digit << (4 * (fromEnd % 8));
    }
    uint32_t count = (bits + 31) / 32;
    for (uint32_t i = 0; i < NCP_TREE_PTN_WORDS_MAX - count; ++i)
        if (value[i] != 0) return false;
    words->assign(value.end() - count, value.end());
    // The bits used in the first kept word: 36 bits take 2 words and leave 4, so a first word of 1
    // passes and 0x10 fails. A full word is accepted before the shift, because shifting a 32-bit
    // value by 32 is undefined. With 0 bits only a zero value gets this far, and words is empty.
    uint32_t top = bits - 32 * (count == 0 ? 0 : count - 1);
    return count == 0 || top == 32 || ((*words)[0] >> top) == 0;
}

// HEX:BITS[:WILD], and for an element an optional FIRST@ before it.
bool parsePattern(const std::string& text, bool element, ncp_sim::PlantPattern* pattern) {
    std::string rest = text;
    size_t at = rest.find('@');
    // 2@0A:8:3 gives index 2, digits 0A, bits 8 and wild 3; without FIRST@ the index keeps the
    // value the caller set.
    if (at != std::string::npos) {
        if (!element || !parseU32(rest.substr(0, at), &pattern->index)) return false;
        rest.erase(0, at + 1);
    }
    std::vector<std::string> parts = split(rest, ':');
    if (parts.size() < 2 || parts.size() > 3 || !parseU32(parts[1], &pattern->bits)) return false;
    if (parts.size() == 3 && !parseU32(parts[2], &pattern->wild)) return false;
    return parseHexWords(parts[0], pattern->bits, &pattern->words);
}

// LOW-HIGH:BITS.
bool parseRange(const std::string& text, ncp_sim::PlantRange* range) {
    std::vector<std::string> parts = split(text, ':');
    if (parts.size() != 2 || !parseU32(parts[1], &range->bits)) return false;
    std::vector<std::string> bounds = split(parts[0], '-');
    return bounds.size() == 2 && parseHexWords(bounds[0], range->bits, &range->low) &&
           parseHexWords(bounds[1], range->bits, &range->high);
}

// goto TARGET, or action VIRT REAL, from w[at] to the end of the line.
bool parseResult(const SimWords& w, size_t at, ncp_tree_data_t* data) {
    if (at >= w.size()) return false;
    // The result has to end the line exactly, so extra words are refused. A goto target is stored
    // in real, the field that also takes the REAL of an action.
    if (w[at] == "goto" && at + 2 == w.size()) {
        *data = {NCP_TREE_KIND_GOTO, 0, 0};
        return parseU32(w[at + 1], &data->real);
    }
    if (w[at] == "action" && at + 3 == w.size()) {
        *data = {NCP_TREE_KIND_ACTION, 0, 0};
        return parseU32(w[at + 1], &data->virt) && parseU32(w[at + 2], &data->real);
    }
    return false;
}

// The end of the text counts as a separator, so there is one part more than separators and empty
// parts are kept: "a::b" gives three. The callers' checks of the number of parts rely on that.
std::vector<std::string> split(const std::string& text, char at) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i)
        if (i == text.size() || text[i] == at) {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    return parts;
}

std::string sortName(ncp_sim::PlantSort sort) {
    switch (sort) {
    case ncp_sim::PlantSort::Pattern:
        return "pattern";
    case ncp_sim::PlantSort::Rule:
        return "virtual rule";
    case ncp_sim::PlantSort::Range:
        return "range rule";
    }
    return "entry";
}

} // namespace
