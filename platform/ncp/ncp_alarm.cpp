// Simulated network processor: the hardware alarms (ncp_alarm_get).
//
// Alarms are queued by the board (sim npu alarm) or a test (ncp_sim::push_alarm) and taken one at
// a time, oldest first, by whoever polls the loaded configuration. The queue is the processor's
// state in the state folder (magic, count, then rows of irq, source, offset and value, all
// big-endian), so an alarm still pending at a warm restart is found by the next firmware; a cold
// load clears it.
#include "platform/ncp/ncp.h"

#include "platform/ncp/ncp_be.h"
#include "platform/ncp/ncp_sim.h"
#include "platform/ncp/ncp_state.h"

#include <deque>
#include <vector>

namespace {

constexpr const char* STATE_FILE = "npu_alarms.bin";
constexpr uint8_t STATE_MAGIC[4] = {'N', 'C', 'P', 'A'};
constexpr size_t STATE_ROW_SIZE = 16;

// --- Module state --------------------------------------------------------------------------
std::deque<ncp_alarm_t> pending;

void saveAlarms();

} // namespace

// --- Functions others call -----------------------------------------------------------------
ncp_st_t ncp_alarm_get(ncp_hdl_t ncpHdl, uint32_t count, ncp_alarm_t* alarm) {
    if (ncp_st_t injected = ncp_sim_injected(__func__)) return injected;
    if (alarm == nullptr) return NCP_ST_API_NULL_ARGUMENT;
    if (!ncp_sim_config_handle(ncpHdl)) return NCP_ST_CONFIG_INVALID_HANDLE;
    if (count != 1) return NCP_ST_ALARM_INVALID_COUNT;
    if (pending.empty()) return NCP_ST_ALARM_NONE_PENDING;
    *alarm = pending.front();
    pending.pop_front();
    saveAlarms();
    return NCP_ST_SUCCESS;
}

void ncp_alarm_forget() {
    pending.clear();
    ncp_state::remove(STATE_FILE);
}

void ncp_alarm_take_up() {
    pending.clear();
    std::vector<uint8_t> data;
    if (!ncp_state::load(STATE_FILE, &data)) return;
    ncp_state::Rows<const uint8_t> rows;
    if (!ncp_state::decode_rows(data, STATE_MAGIC, STATE_ROW_SIZE, &rows) ||
        rows.count() > ncp_sim::ALARM_QUEUE_MAX) {
        ncp_state::report_unsound(STATE_FILE);
        return;
    }
    for (size_t i = 0; i < rows.count(); ++i) {
        std::span<const uint8_t> row = rows[i];
        pending.push_back(ncp_alarm_t{ncp_be::get_be32(row.first<4>()),
                                      ncp_be::get_be32(row.subspan(4).first<4>()),
                                      ncp_be::get_be32(row.subspan(8).first<4>()),
                                      ncp_be::get_be32(row.subspan(12).first<4>())});
    }
}

namespace ncp_sim {

bool push_alarm(const ncp_alarm_t& alarm) {
    if (pending.size() >= ALARM_QUEUE_MAX) return false;
    pending.push_back(alarm);
    saveAlarms();
    return true;
}

size_t pending_alarms() {
    return pending.size();
}

} // namespace ncp_sim

// --- Internal helpers ----------------------------------------------------------------------
namespace {

void saveAlarms() {
    std::vector<uint8_t> data;
    ncp_state::Rows<uint8_t> rows =
        ncp_state::encode_rows(&data, STATE_MAGIC, STATE_ROW_SIZE, pending.size());
    size_t i = 0;
    for (const ncp_alarm_t& alarm : pending) {
        std::span<uint8_t> row = rows[i++];
        ncp_be::put_be32(row.first<4>(), alarm.irq);
        ncp_be::put_be32(row.subspan(4).first<4>(), alarm.source);
        ncp_be::put_be32(row.subspan(8).first<4>(), alarm.offset);
        ncp_be::put_be32(row.subspan(12).first<4>(), alarm.value);
    }
    ncp_state::save(STATE_FILE, data);
}

} // namespace
