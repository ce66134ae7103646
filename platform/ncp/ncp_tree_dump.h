// NCP API stand-in: the tree dump calls. A dump walks one tree and calls the caller's entry
// callback once per entry, in the tree's order, with the stream the caller named; a search does
// the same for the entries whose key begins with the search value. The records handed to the
// callbacks live only for the length of the callback. Included by ncp.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct ncp_ptn_key_t;

// The pattern of a pattern-tree entry, and the set pattern of a range rule: noDataBits key bits
// right-aligned in ceil(noDataBits / 32) words, most significant word first, without the
// wildcardBits low key bits the pattern leaves open. Holds an address: laid out natively.
struct ncp_tree_ptn_t {
    const uint32_t* words;
    uint32_t noDataBits;
    uint32_t wildcardBits;
};
static_assert(offsetof(ncp_tree_ptn_t, noDataBits) == sizeof(void*) &&
              offsetof(ncp_tree_ptn_t, wildcardBits) == sizeof(void*) + 4);

// One element (one key field) of a virtual rule: its first word and its pattern.
struct ncp_vptn_t {
    uint32_t index;
    ncp_tree_ptn_t ptn;
};
static_assert(offsetof(ncp_vptn_t, ptn) == sizeof(void*));

// One range of a range rule: the width of its bounds and the bounds' words, most significant
// first (ceil(noBits / 32) words each).
struct ncp_rptn_t {
    uint32_t noBits;
    const uint32_t* low;
    const uint32_t* high;
};
static_assert(offsetof(ncp_rptn_t, low) == sizeof(void*) &&
              offsetof(ncp_rptn_t, high) == 2 * sizeof(void*));

// The data of an entry: kind 1 is a GOTO entry (real is its target); any other kind is an action
// entry whose result words are real and virt. 12 bytes, no addresses.
constexpr uint32_t NCP_TREE_KIND_ACTION = 0;
constexpr uint32_t NCP_TREE_KIND_GOTO = 1;
struct ncp_tree_data_t {
    uint32_t kind;
    uint32_t real;
    uint32_t virt;
};
static_assert(sizeof(ncp_tree_data_t) == 12 && offsetof(ncp_tree_data_t, real) == 4 &&
              offsetof(ncp_tree_data_t, virt) == 8);

// The key of a rule-list search: the tree id, then the search value as in ncp_ptn_key_t.
struct ncp_vrule_key_t {
    uint32_t treeId;
    const uint32_t* pattern;
    uint32_t keyBits;
    uint32_t wildcardBits;
};
static_assert(offsetof(ncp_vrule_key_t, pattern) == sizeof(void*));

// A tree's statistics: six 32-bit words, no addresses. Memory used in bytes, the entries held,
// learns and unlearns since power-on or the last cold load, writes to the tree (learns, unlearns
// and entries planted), and the most entries a tree holds.
struct ncp_tree_stats_t {
    uint32_t memUsed;
    uint32_t entries;
    uint32_t learns;
    uint32_t unlearns;
    uint32_t writes;
    uint32_t tableSize;
};
static_assert(sizeof(ncp_tree_stats_t) == 24);

// Entry callbacks: a pattern-tree entry; a virtual rule (its index and elements); a range rule
// (its set pattern, index and ranges).
using ncp_tree_entry_fn_t = void (*)(FILE* out, uint32_t treeId, const ncp_tree_ptn_t* pattern,
                                     const ncp_tree_data_t* data);
using ncp_vrule_entry_fn_t = void (*)(FILE* out, uint32_t treeId, uint32_t vruleIdx, uint32_t count,
                                      const ncp_vptn_t* elements, const ncp_tree_data_t* data);
using ncp_range_entry_fn_t = void (*)(FILE* out, uint32_t treeId, const ncp_tree_ptn_t* setPattern,
                                      uint32_t vruleIdx, uint32_t count, const ncp_rptn_t* ranges,
                                      const ncp_tree_data_t* data);

// The most words of a pattern or a search value (384 bits).
constexpr uint32_t NCP_TREE_PTN_WORDS_MAX = 12;
// The most entries a tree holds.
constexpr uint32_t NCP_TREE_TABLE_SIZE = 1u << 20;

// Every call takes a command handle (or the configuration handle) and the tree id. A tree holds
// one sort of entry: patterns (those ncp_ptn_learn adds among them), virtual rules or range
// rules; a walk of another sort fails with NCP_ST_TREE_WRONG_KIND (an empty tree is every sort).
// A walk that finds the tree corrupt ends there with NCP_ST_TREE_CORRUPT, after the entries it
// visited before. A search value gives the first keyBits key bits (right-aligned, as a learn
// key); an entry matches when the bits it gives agree with the value's (its open bits match
// anything).
ncp_st_t ncpTreeDump(ncp_hdl_t ncpHdl, uint32_t treeId, ncp_tree_entry_fn_t callback, FILE* out);
ncp_st_t ncpTreeSearch(ncp_hdl_t ncpHdl, uint32_t treeId, const ncp_ptn_key_t* key,
                       ncp_tree_entry_fn_t callback, FILE* out);
// Every virtual rule of the tree, by index.
ncp_st_t ncpTreeDumpType4(ncp_hdl_t ncpHdl, uint32_t treeId, ncp_vrule_entry_fn_t callback,
                          FILE* out);
// The virtual rules; with a key (its tree id the call's), those whose first element matches it.
ncp_st_t ncpTreeDumpType7(ncp_hdl_t ncpHdl, uint32_t treeId, const ncp_vrule_key_t* key,
                          ncp_vrule_entry_fn_t callback, FILE* out);
// The range rules; with a key, those whose set pattern matches it.
ncp_st_t ncpTreeDumpType8(ncp_hdl_t ncpHdl, uint32_t treeId, const ncp_ptn_key_t* key,
                          ncp_range_entry_fn_t callback, FILE* out);
// Fills stats; a failed call leaves it as it was.
ncp_st_t ncpTreeStatsGet(ncp_hdl_t ncpHdl, uint32_t treeId, ncp_tree_stats_t* stats);
