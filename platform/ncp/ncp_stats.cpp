// Simulated network processor: the statistics the inspection commands read.
//
// The traffic manager's queues 352 to 465 each count enqueued and dropped tasks, their maximum
// and their current fill; the NCA keeps one record of forty 32-bit counters. Both are the
// processor's state in the state folder (magic, then every counter big-endian), rewritten when
// the board sets one, so a warm restart finds them and a cold load clears them. The engines'
// event monitors are only switched off: each ncpSmonDisable call is logged with its status.
#include "platform/ncp/ncp.h"

#include "platform/ncp/ncp_be.h"
#include "platform/ncp/ncp_sim.h"
#include "platform/ncp/ncp_state.h"

#include <array>
#include <cstring>
#include <deque>
#include <vector>

namespace {

// Serves counters from two statics, mtmQueues and ncaStats, that the API calls copy out after
// checking for an armed failure, the handle and the arguments. The ncp_sim functions reach the
// same statics without a handle or armed failures, and their counter setters end in saveStats,
// which rewrites the whole file. ncp_stats_take_up reads the words in the order saveStats puts
// them, so the two must change together. smonLog is not part of the file, and forgetting or taking
// up the state leaves it alone.
constexpr uint32_t MTM_QUEUES = NCP_MTM_QUEUE_LAST - NCP_MTM_QUEUE_FIRST + 1;
constexpr uint32_t MTM_RESULT_WORDS = 3; // dropped, enqueued, maximum

constexpr const char* STATE_FILE = "npu_stats.bin";
constexpr uint8_t STATE_MAGIC[4] = {'N', 'C', 'P', 'T'};
// 114 queues of four words and 40 NCA words are 496 words, so the file is 4 + 4 * 496 = 1988
// bytes.
constexpr size_t STATE_SIZE = 4 + 4 * (4 * MTM_QUEUES + NCP_NCA_STATS_WORDS);

// --- Module state --------------------------------------------------------------------------
std::array<ncp_sim::MtmQueueCounters, MTM_QUEUES> mtmQueues;
ncp_nca_stats_t ncaStats;
std::deque<ncp_sim::SmonDisableCall> smonLog;

bool isQueue(uint32_t queue);
void saveStats();

} // namespace

// --- Functions others call -----------------------------------------------------------------
ncp_st_t ncp_mtm_shared_param_get(ncp_hdl_t ncpHdl, ncp_mtm_shared_param_t* request) {
    // An armed failure comes before the argument checks, so it wins over a bad handle or a null
    // request. __func__ must match the name in the list of simulated calls.
    if (ncp_st_t injected = ncp_sim_injected(__func__)) return injected;
    if (!ncp_sim_api_handle(ncpHdl)) return NCP_ST_HANDLE_NOT_OPEN;
    if (request == nullptr || request->resultArea == nullptr) return NCP_ST_API_NULL_ARGUMENT;
    if (request->resultLength < 4 * MTM_RESULT_WORDS || request->resultLength > NCP_MTM_RESULT_MAX)
        return NCP_ST_MTM_INVALID_LENGTH;
    if (!isQueue(request->queueId)) return NCP_ST_MTM_INVALID_QUEUE;
    // Asked only after isQueue, so a queue out of range gets its own status and uses up no armed
    // count.
    if (ncp_st_t st = ncp_sim_injected_key(__func__, request->queueId, request->queueId)) return st;
    // Queue 352 is index 0 and 465 is index 113; a lower number would wrap in this unsigned
    // subtraction, hence the check above.
    const ncp_sim::MtmQueueCounters& q = mtmQueues[request->queueId - NCP_MTM_QUEUE_FIRST];
    const uint32_t words[MTM_RESULT_WORDS] = {q.dropped, q.enqueued, q.maximum};
    // The whole area is cleared first, so with a resultLength of 64 bytes 12 to 63 read as zero.
    // The current fill is not among the words.
    std::memset(request->resultArea, 0, request->resultLength);
    std::memcpy(request->resultArea, words, sizeof words);
    return NCP_ST_SUCCESS;
}

ncp_st_t ncp_mtm_node_stats_get(ncp_hdl_t ncpHdl, uint32_t queueId, ncp_mtm_node_stats_t* stats) {
    if (ncp_st_t injected = ncp_sim_injected(__func__)) return injected;
    if (!ncp_sim_api_handle(ncpHdl)) return NCP_ST_HANDLE_NOT_OPEN;
    if (stats == nullptr) return NCP_ST_API_NULL_ARGUMENT;
    if (!isQueue(queueId)) return NCP_ST_MTM_INVALID_QUEUE;
    if (ncp_st_t st = ncp_sim_injected_key(__func__, queueId, queueId)) return st;
    // The record orders its fields differently from MtmQueueCounters, so they are placed one by
    // one.
    const ncp_sim::MtmQueueCounters& q = mtmQueues[queueId - NCP_MTM_QUEUE_FIRST];
    *stats = ncp_mtm_node_stats_t{q.enqueued, q.current, q.maximum, q.dropped};
    return NCP_ST_SUCCESS;
}

ncp_st_t ncpNcaStatsGet(ncp_hdl_t ncpHdl, ncp_nca_stats_t* stats) {
    if (ncp_st_t injected = ncp_sim_injected(__func__)) return injected;
    if (!ncp_sim_api_handle(ncpHdl)) return NCP_ST_HANDLE_NOT_OPEN;
    if (stats == nullptr) return NCP_ST_API_NULL_ARGUMENT;
    *stats = ncaStats;
    return NCP_ST_SUCCESS;
}

ncp_st_t ncpSmonDisable(ncp_hdl_t ncpHdl, uint32_t module, uint32_t subMonitor) {
    ncp_st_t st = ncp_sim_injected(__func__);
    if (st == NCP_ST_SUCCESS && !ncp_sim_api_handle(ncpHdl)) st = NCP_ST_HANDLE_NOT_OPEN;
    if (smonLog.size() == ncp_sim::SMON_LOG_MAX) smonLog.pop_front();
    smonLog.push_back(ncp_sim::SmonDisableCall{module, subMonitor, st});
    return st;
}

void ncp_stats_forget() {
    mtmQueues = {};
    ncaStats = {};
    // Without this the next take-up would bring the old counters back.
    ncp_state::remove(STATE_FILE);
}

void ncp_stats_take_up() {
    // Cleared before loading, so a missing or rejected file leaves zeros and not the counters held
    // before.
    mtmQueues = {};
    ncaStats = {};
    std::vector<uint8_t> data;
    if (!ncp_state::load(STATE_FILE, &data)) return;
    std::span<const uint8_t> in(data);
    // The exact size is what lets next read without a bounds check: the last word ends at byte
    // 1988.
    if (in.size() != STATE_SIZE || std::memcmp(in.data(), STATE_MAGIC, sizeof STATE_MAGIC) != 0) {
        ncp_state::report_unsound(STATE_FILE);
        return;
    }
    size_t at = 4;
    auto next = [&] {
        uint32_t word = ncp_be::get_be32(in.subspan(at).first<4>());
        at += 4;
        return word;
    };
    // Braces evaluate their initializers from left to right, so the four calls fill enqueued,
    // dropped, maximum and current in file order; function arguments would not promise that.
    for (ncp_sim::MtmQueueCounters& q : mtmQueues)
        q = ncp_sim::MtmQueueCounters{next(), next(), next(), next()};
    for (uint32_t& word : ncaStats.word)
        word = next();
}

namespace ncp_sim {

bool mtm_queue(uint32_t queue, MtmQueueCounters* counters) {
    if (!isQueue(queue)) return false;
    *counters = mtmQueues[queue - NCP_MTM_QUEUE_FIRST];
    return true;
}

bool set_mtm_queue(uint32_t queue, const MtmQueueCounters& counters) {
    if (!isQueue(queue)) return false;
    mtmQueues[queue - NCP_MTM_QUEUE_FIRST] = counters;
    saveStats();
    return true;
}

bool nca_stat(uint32_t offset, uint32_t* value) {
    // Offsets 0 to 156 pass, and 156 / 4 = 39 is the last word.
    if (offset % 4 != 0 || offset >= sizeof(ncp_nca_stats_t)) return false;
    *value = ncaStats.word[offset / 4];
    return true;
}

bool set_nca_stat(uint32_t offset, uint32_t value) {
    if (offset % 4 != 0 || offset >= sizeof(ncp_nca_stats_t)) return false;
    ncaStats.word[offset / 4] = value;
    saveStats();
    return true;
}

std::vector<SmonDisableCall> smon_disable_log() {
    return {smonLog.begin(), smonLog.end()};
}

void clear_smon_disable_log() {
    smonLog.clear();
}

} // namespace ncp_sim

// --- Internal helpers ----------------------------------------------------------------------
namespace {

bool isQueue(uint32_t queue) {
    return queue >= NCP_MTM_QUEUE_FIRST && queue <= NCP_MTM_QUEUE_LAST;
}

void saveStats() {
    std::vector<uint8_t> data(STATE_SIZE);
    std::span<uint8_t> out(data);
    std::memcpy(out.data(), STATE_MAGIC, sizeof STATE_MAGIC);
    size_t at = 4;
    auto put = [&](uint32_t word) {
        ncp_be::put_be32(out.subspan(at).first<4>(), word);
        at += 4;
    };
    // This order is the file format that ncp_stats_take_up expects.
    for (const ncp_sim::MtmQueueCounters& q : mtmQueues) {
        put(q.enqueued);
        put(q.dropped);
        put(q.maximum);
        put(q.current);
    }
    for (uint32_t word : ncaStats.word)
        put(word);
    ncp_state::save(STATE_FILE, data);
}

} // namespace
