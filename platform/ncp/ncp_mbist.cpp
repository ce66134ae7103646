// Simulated network processor: the built-in self-test of the classifier memory (ncp_mbist_cmem).
//
// The board has one classifier memory, CMEM 0. A test runs at once to its end and reports the
// outcome the board or a test set (ncp_sim::set_mbist; passed at power-on) in the record's
// big-endian output fields. The outcome is a setting of the simulated chip, not state it keeps:
// it lives in memory, lasts across restarts of the firmware and is not cleared by a cold load.
// The memory's contents are not modelled, so a test leaves the loaded configuration as it was.
#include "platform/ncp/ncp.h"

#include "platform/ncp/ncp_be.h"
#include "platform/ncp/ncp_sim.h"

#include <algorithm>
#include <array>
#include <span>

namespace {

constexpr uint32_t CMEM_COUNT = 1;

using Record = std::span<uint8_t, NCP_MBIST_CMEM_RECORD_SIZE>;

// --- Module state --------------------------------------------------------------------------
ncp_sim::MbistOutcome outcome = {NCP_MBIST_STATUS_PASSED, 0, {0, 0}, {0, 0}};
unsigned runs = 0;
std::array<uint8_t, NCP_MBIST_CMEM_RECORD_SIZE> lastRecord = {};

void putWord(Record record, size_t offset, uint32_t value);

} // namespace

// --- Functions others call -----------------------------------------------------------------
ncp_st_t ncp_mbist_cmem(ncp_hdl_t ncpHdl, uint32_t cmem, uint8_t* bytes, uint32_t) {
    if (ncp_st_t injected = ncp_sim_injected(__func__)) return injected;
    if (bytes == nullptr) return NCP_ST_API_NULL_ARGUMENT;
    if (!ncp_sim_config_handle(ncpHdl)) return NCP_ST_CONFIG_INVALID_HANDLE;
    if (cmem >= CMEM_COUNT) return NCP_ST_MBIST_INVALID_CMEM;
    Record record(bytes, NCP_MBIST_CMEM_RECORD_SIZE);
    std::copy(record.begin(), record.end(), lastRecord.begin());
    ++runs;
    bool failed = outcome.status == NCP_MBIST_STATUS_FAILED;
    putWord(record, NCP_MBIST_OFF_TEST_STATUS, outcome.status);
    putWord(record, NCP_MBIST_OFF_FAIL_ADDRESS, failed ? outcome.failingAddress : 0);
    for (size_t i = 0; i < NCP_MBIST_DATA_WORDS; ++i) {
        putWord(record, NCP_MBIST_OFF_EXPECTED + 4 * i, failed ? outcome.expected[i] : 0);
        putWord(record, NCP_MBIST_OFF_ACTUAL + 4 * i, failed ? outcome.actual[i] : 0);
    }
    return NCP_ST_SUCCESS;
}

namespace ncp_sim {

void set_mbist(uint32_t status) {
    MbistOutcome next = MBIST_DEFAULT_FAILURE;
    next.status = status;
    set_mbist(next);
}

void set_mbist(const MbistOutcome& next) {
    outcome = next;
}

MbistOutcome mbist_outcome() {
    return outcome;
}

unsigned mbist_runs() {
    return runs;
}

bool last_mbist_record(std::array<uint8_t, NCP_MBIST_CMEM_RECORD_SIZE>* record) {
    if (runs == 0 || record == nullptr) return false;
    *record = lastRecord;
    return true;
}

} // namespace ncp_sim

// --- Internal helpers ----------------------------------------------------------------------
namespace {

void putWord(Record record, size_t offset, uint32_t value) {
    ncp_be::put_be32(record.subspan(offset).first<4>(), value);
}

} // namespace
