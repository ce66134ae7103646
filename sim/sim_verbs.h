// The `sim` verbs of the console, each a function of the words of its line (words[0] is "sim",
// words[1] the verb). The core verbs live in console.cpp; the node's and the processor's own
// verbs live beside them in sim_node.cpp and sim_npu.cpp.
#pragma once

#include "platform/ncp/ncp.h"
#include "platform/node/node_text.h"
#include "sim/board.h"

#include <cstddef>
#include <span>
#include <string>
#include <vector>

using SimWords = std::vector<std::string>;

// A row of a verb's table of sub-verbs (`sim npu fail`, `sim eeci set`, ...): its name, the words
// the whole line may have ("sim" and the verb included), what runs it and the words it takes
// after its name, for its usage line and `sim help VERB`. Every verb with sub-verbs has one
// table, so its sub-verbs, their usage and `sim help VERB` come from one place.
struct SimSubVerb {
    const char* name;
    size_t minWords;
    size_t maxWords;
    void (*run)(Board& board, const SimWords& words);
    const char* args = "";
};

// Writes a console line of the simulator.
void simSay(const std::string& text);
// A printf-formatted text, as long as it comes out.
std::string simFormat(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Runs the row that words[2] names when the line has as many words as it takes. Otherwise says
// what is wrong in one line: no sub-verb or an unknown one (`sim help VERB` lists them), or the
// row's own usage line.
void simRunSubVerb(Board& board, std::span<const SimSubVerb> rows, const SimWords& words);
// "usage: sim VERB NAME ARGS" of the row that words[2] names, for a row whose word count alone
// does not tell a wrong line.
void simSayUsage(std::span<const SimSubVerb> rows, const SimWords& words);
// "sim VERB NAME ARGS", one line per row: what `sim help VERB` gives.
void simListSubVerbs(const char* verb, std::span<const SimSubVerb> rows);

// sim_node.cpp
void simNode(Board& board, const SimWords& words); // sim node [start NAME]
std::span<const SimSubVerb> simNodeSubVerbs();
void simParam(Board& board, const SimWords& words); // sim param [NAME VALUE | -d NAME]
void simEri(Board& board, const SimWords& words);   // sim eri [hold|go]
std::span<const SimSubVerb> simEriSubVerbs();

// sim_msi.cpp
void simMsi(Board& board, const SimWords& words); // sim msi [reject|silent|late MS|...]
std::span<const SimSubVerb> simMsiSubVerbs();

// sim_npu.cpp
void simNpu(Board& board, const SimWords& words); // sim npu fail|map|reg|maptype ...
std::span<const SimSubVerb> simNpuSubVerbs();
bool simNpuParseStatus(const std::string& text, ncp_st_t* status); // a number or an NCP_ST_ name

// sim_npu_inspect.cpp: the processor's search-engine state, statistics and handles
void simNpuSeState(Board&, const SimWords& words); // sim npu sestate ID INDEX [VALUE]
void simNpuFailKey(Board&, const SimWords& words); // sim npu failkey CALL KEY STATUS [COUNT]
void simNpuHandles(Board&, const SimWords& words); // sim npu handles
void simNpuMtmQueue(Board&,
                    const SimWords& words); // sim npu mtmq QUEUE [ENQUEUED DROPPED MAX CURRENT]
void simNpuNcaStat(Board&, const SimWords& words); // sim npu ncastat OFFSET [VALUE]
void simNpuSmonLog(Board&, const SimWords& words); // sim npu smonlog

// sim_npu_mac.cpp: rows of the `sim npu` table (words from "sim" on)
void npuLink(Board&, const SimWords& words);    // sim npu link [up|down [CHANNEL]]
void npuMacstat(Board&, const SimWords& words); // sim npu macstat CHANNEL [FIELD VALUE]

// sim_npu_tree.cpp: planted tree entries and the last dump or search call
void simNpuPlant(Board&,
                 const SimWords& words); // sim npu plant TREE ptn|rule|range|corrupt|clear ...
void simNpuTreeKey(Board&, const SimWords& words); // sim npu treekey

// sim_iexs.cpp
void simIexs(Board& board, const SimWords& words); // sim iexs [log|reject|setmac|send|...]
std::span<const SimSubVerb> simIexsSubVerbs();

// sim_eeci.cpp
void simEeci(Board& board, const SimWords& words); // sim eeci [connect|set|rem|send|log ...]
std::span<const SimSubVerb> simEeciSubVerbs();
void simNpuTree(Board&, const SimWords& words); // sim npu tree ID

// sim_elog_temi.cpp
void simElog(Board& board, const SimWords& words); // sim elog [absent|normal]
std::span<const SimSubVerb> simElogSubVerbs();
void simTemi(Board& board, const SimWords& words); // sim temi do-test TYPE|log|reject|...
std::span<const SimSubVerb> simTemiSubVerbs();

// sim_fs.cpp
void simFs(Board& board, const SimWords& words); // sim fs cat|rm PATH, fail mkdir|fopen
std::span<const SimSubVerb> simFsSubVerbs();
void simClock(Board& board, const SimWords& words); // sim clock zero|normal
std::span<const SimSubVerb> simClockSubVerbs();

// sim_ifreg.cpp
void simIfreg(Board& board, const SimWords& words); // sim ifreg NAME [PID] | list
