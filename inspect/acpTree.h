// Search-engine tree dump ("acpapi tree", and "tree" of the NCP API's command shell): prints the
// entries of one classification tree, all of them or those a search value selects, raw or
// readable, or the tree's statistics, to the console or a file.
#pragma once

#include "inspect/acpColi.h"
#include "platform/ncp/ncp.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

constexpr uint32_t TREE_FIELDS_MAX = 12;
// Print types of a field.
constexpr uint32_t TREE_PRINT_DEC = 0;
constexpr uint32_t TREE_PRINT_HEX = 1;
constexpr uint32_t TREE_PRINT_IP = 2;
constexpr uint32_t TREE_PRINT_HEX4 = 3; // hexadecimal with at least four digits
// Tree ids that mark a row.
constexpr int32_t TREE_ID_NOT_SUPPORTED = 0;
constexpr int32_t TREE_ID_INVALID = -1;
// treeDumpMode.
constexpr int32_t TREE_MODE_PLAIN = 0;
constexpr int32_t TREE_MODE_READABLE = 1; // -r
constexpr int32_t TREE_MODE_STATS = 2;    // -s
constexpr int32_t TREE_MODE_EVERY = 3;    // -d: readable, entries with an empty pattern too

// One tree: its type, the name the operator types, its NCP tree id and its fields (key fields,
// then the result fields of group A, held in the VIRT word, then those of group B, in REAL).
struct TreeDesc {
    uint32_t type;
    const char* name;
    int32_t treeId;
    uint32_t nKey;
    uint32_t nResA;
    uint32_t nResB;
    const char* fieldName[TREE_FIELDS_MAX];
    uint32_t printType[TREE_FIELDS_MAX];
    uint32_t bits[TREE_FIELDS_MAX];
};

constexpr uint32_t TREE_COUNT = 86;
extern const TreeDesc tree_p[TREE_COUNT];
extern const uint32_t tree_p_count; // 86

// The mode and row of the last run; they keep their values after it.
extern int32_t treeDumpMode;
extern int32_t treeIndex;

// treeCmd is declared in acpColi.h. The NCP shell's "tree" command; no part of the firmware
// calls it.
int32_t registerTreeCmd(const char* arg);
// The command over another table of trees (treeCmd runs it over tree_p).
int32_t treeCmdOnTable(std::span<const TreeDesc> table, int32_t argc, char** argv);

// Entry callbacks the NCP API calls once per entry.
void printTreeEntry(FILE* out, uint32_t treeId, const ncp_tree_ptn_t* pattern,
                    const ncp_tree_data_t* data);
void printVirtualRule(FILE* out, uint32_t treeId, uint32_t vruleidx, uint32_t count,
                      const ncp_vptn_t* vptn, const ncp_tree_data_t* data);
void printVirtualRuleRaw(FILE* out, uint32_t treeId, uint32_t vruleidx, uint32_t count,
                         const ncp_vptn_t* vptn, const ncp_tree_data_t* data);
void printRangeRule(FILE* out, uint32_t treeId, const ncp_tree_ptn_t* setPattern, uint32_t vruleidx,
                    uint32_t count, const ncp_rptn_t* rptn, const ncp_tree_data_t* data);
void printRangeRuleRaw(FILE* out, uint32_t treeId, const ncp_tree_ptn_t* setPattern,
                       uint32_t vruleidx, uint32_t count, const ncp_rptn_t* rptn,
                       const ncp_tree_data_t* data);

// Formatting: the text of field `field` of row (count words, the first masked) into text of
// size bytes; the characters written.
uint32_t formatTreeField(const TreeDesc& row, char* text, size_t size, const uint32_t* words,
                         uint32_t count, uint32_t mask, uint32_t field, uint32_t width);
void printTreePattern(FILE* out, const TreeDesc& row, const ncp_tree_ptn_t* pattern);
void printActionValue(FILE* out, const TreeDesc& row, uint32_t field, const ncp_tree_data_t* data);
