// The console's `sim npu` verbs for what the inspection commands read: the search engine's state
// (the ASI counters among it), the MTM queue counters and the NCA statistics the board plants,
// failures of one key of a call, the event monitors switched off and the command handles open.
// Like the other npu verbs, what they set lives in the processor and outlasts load-module restarts.
#include "platform/ncp/ncp_sim.h"
#include "sim/sim_verbs.h"

#include <string>

namespace {

bool parseKey(const std::string& call, const std::string& text, uint64_t* key);
std::string keyText(const std::string& call, uint64_t key);
bool isSeCall(const std::string& call);

} // namespace

// --- Functions others call -----------------------------------------------------------------
// sim npu sestate ID INDEX [VALUE]: the big-endian 32-bit word at byte INDEX of state block ID;
// with a value, sets it first.
void simNpuSeState(Board&, const SimWords& w) {
    uint32_t id = 0, index = 0, value = 0;
    bool setting = w.size() == 6;
    if (!parseU32(w[3], &id) || !parseU32(w[4], &index) || (setting && !parseU32(w[5], &value)) ||
        (setting ? !ncp_sim::set_se_state_word(id, index, value)
                 : !ncp_sim::se_state_word(id, index, &value))) {
        simSay(simFormat("sim npu sestate: give a state id up to 0x%X, a byte index up to %u and "
                         "a 32-bit value to set",
                         NCP_SE_STATE_ID_MAX, NCP_SE_STATE_BLOCK_SIZE - 4));
        return;
    }
    simSay(simFormat("npu: se state 0x%06X index %u = 0x%08X", id, index, value));
}

// sim npu failkey CALL KEY STATUS [COUNT]: KEY is ID:INDEX for the search-engine state calls and
// a queue for the MTM calls; status 0 clears, COUNT 0 (the default) fails until cleared.
void simNpuFailKey(Board&, const SimWords& w) {
    uint64_t key = 0;
    ncp_st_t status = 0;
    uint32_t count = 0;
    if (!ncp_sim::is_keyed_call(w[3].c_str())) {
        simSay("sim npu failkey: " + w[3] +
               " has no keys (ncp_se_state_get, ncp_se_state_set, ncpSeStateGetMulti, "
               "ncp_mtm_shared_param_get, ncp_mtm_node_stats_get have)");
        return;
    }
    if (!parseKey(w[3], w[4], &key) || !simNpuParseStatus(w[5], &status) ||
        (w.size() == 7 && !parseU32(w[6], &count))) {
        simSay(isSeCall(w[3]) ? "sim npu failkey: give ID:INDEX, a status and a count"
                              : simFormat("sim npu failkey: give a queue %u to %u, a status and "
                                          "a count",
                                          NCP_MTM_QUEUE_FIRST, NCP_MTM_QUEUE_LAST));
        return;
    }
    if (!ncp_sim::fail_key(w[3].c_str(), key, status, count)) {
        simSay("sim npu failkey: no room for another key failure");
        return;
    }
    std::string what = w[3] + " at " + keyText(w[3], key);
    if (status == NCP_ST_SUCCESS)
        simSay("npu: " + what + " no longer fails");
    else if (count == 0)
        simSay(simFormat("npu: %s fails with %s (%u) until cleared", what.c_str(),
                         ncpStatusNameGet(status), status));
    else
        simSay(simFormat("npu: %s fails with %s (%u) for the next %u call%s", what.c_str(),
                         ncpStatusNameGet(status), status, count, count == 1 ? "" : "s"));
}

void simNpuHandles(Board&, const SimWords&) {
    simSay("npu: " + node_count(ncp_sim::open_handles(), "command handle", "command handles") +
           " open");
}

// sim npu mtmq QUEUE [ENQUEUED DROPPED MAX CURRENT]: a queue's counters; with values, sets them.
void simNpuMtmQueue(Board&, const SimWords& w) {
    uint32_t queue = 0;
    ncp_sim::MtmQueueCounters c = {};
    bool setting = w.size() == 8;
    bool sound = (w.size() == 4 || setting) && parseU32(w[3], &queue);
    if (sound && setting)
        sound = parseU32(w[4], &c.enqueued) && parseU32(w[5], &c.dropped) &&
                parseU32(w[6], &c.maximum) && parseU32(w[7], &c.current);
    if (sound) sound = setting ? ncp_sim::set_mtm_queue(queue, c) : ncp_sim::mtm_queue(queue, &c);
    if (!sound) {
        simSay(simFormat("sim npu mtmq: give a queue %u to %u and, to set them, four 32-bit "
                         "counters (enqueued, dropped, max, current)",
                         NCP_MTM_QUEUE_FIRST, NCP_MTM_QUEUE_LAST));
        return;
    }
    simSay(simFormat("npu: queue %u enqueued %u dropped %u max %u current %u", queue, c.enqueued,
                     c.dropped, c.maximum, c.current));
}

// sim npu ncastat OFFSET [VALUE]: the NCA statistics word at a byte offset; with a value, sets it.
void simNpuNcaStat(Board&, const SimWords& w) {
    uint32_t offset = 0, value = 0;
    bool setting = w.size() == 5;
    if (!parseU32(w[3], &offset) || (setting && !parseU32(w[4], &value)) ||
        (setting ? !ncp_sim::set_nca_stat(offset, value) : !ncp_sim::nca_stat(offset, &value))) {
        simSay("sim npu ncastat: give a 4-aligned byte offset below 160 and a 32-bit value to set");
        return;
    }
    simSay(simFormat("npu: nca statistics word at %u = %u", offset, value));
}

// sim npu smonlog: the ncpSmonDisable calls since power-on, as module.sub-monitor; a failed one
// is marked with its status.
void simNpuSmonLog(Board&, const SimWords&) {
    auto log = ncp_sim::smon_disable_log();
    std::string line =
        "npu: " + node_count(log.size(), "ncpSmonDisable call", "ncpSmonDisable calls");
    for (size_t i = 0; i < log.size(); ++i) {
        line += simFormat("%s%u.%u", i == 0 ? ": " : " ", log[i].module, log[i].subMonitor);
        if (log[i].status != NCP_ST_SUCCESS)
            line += simFormat("(failed: %s)", ncpStatusNameGet(log[i].status));
    }
    simSay(line);
}

// --- Internal helpers ----------------------------------------------------------------------
namespace {

bool isSeCall(const std::string& call) {
    return call.find("se_state") != std::string::npos || call == "ncpSeStateGetMulti";
}

bool parseKey(const std::string& call, const std::string& text, uint64_t* key) {
    if (!isSeCall(call)) {
        uint32_t queue = 0;
        if (!parseU32(text, &queue) || queue < NCP_MTM_QUEUE_FIRST || queue > NCP_MTM_QUEUE_LAST)
            return false;
        *key = queue;
        return true;
    }
    size_t colon = text.find(':');
    uint32_t id = 0, index = 0;
    if (colon == std::string::npos || !parseU32(text.substr(0, colon), &id) ||
        !parseU32(text.substr(colon + 1), &index) || id > NCP_SE_STATE_ID_MAX ||
        index >= NCP_SE_STATE_BLOCK_SIZE)
        return false;
    *key = ncp_sim::se_key(id, index);
    return true;
}

std::string keyText(const std::string& call, uint64_t key) {
    if (!isSeCall(call)) return simFormat("queue %u", static_cast<uint32_t>(key));
    return simFormat("0x%06X:%u", static_cast<uint32_t>(key >> 8),
                     static_cast<uint32_t>(key & 0xFF));
}

} // namespace
