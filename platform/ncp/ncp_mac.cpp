// Simulated network processor: the Ethernet MACs of the I/O adaptor (ncp_eioa_mac_*).
//
// The board has three MAC channels, NCP_GMAC10 (WP), NCP_GMAC9 (DUXI) and NCP_GMAC4 (IDL1). Each
// keeps a transmit record of 27 and a receive record of 28 64-bit counters and a link. Nothing
// passes frames here: the counters move only when the board sets them (sim npu macstat) and
// start again from 0 after a read with the clear flag. The counters are the processor's state,
// kept in the state folder so a warm restart finds them, and cleared by a cold load; the links
// stand for the cables: up at power-on, kept in the same file, and not touched by a cold load.
// The file is written big-endian through ncp_be.h inside the state files' own check, and its
// contents are checked too (magic, version, channels, size) when read.
#include "platform/ncp/ncp.h"

#include "platform/ncp/ncp_be.h"
#include "platform/ncp/ncp_sim.h"
#include "platform/ncp/ncp_state.h"

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace {

// --- Constants and structures --------------------------------------------------------------
constexpr size_t CHANNEL_COUNT = 3;

struct MacChannel {
    ncp_macChan_t channel;
    bool linkUp;
    ncp_eioa_mac_tx_stats_t tx;
    ncp_eioa_mac_rx_stats_t rx;
};

struct CounterName {
    bool tx;
    size_t index;
    const char* name;
};

constexpr uint32_t LINK_SPEED_MBPS = 1000;

constexpr const char* STATE_FILE = "npu_mac.bin";
// The state file: magic, version, channel count, then per channel its number, its link (1 up)
// and its transmit and receive counters.
constexpr uint8_t STATE_MAGIC[4] = {'N', 'C', 'P', 'M'};
constexpr uint32_t STATE_VERSION = 1;
constexpr size_t STATE_HEADER_SIZE = 12;
constexpr size_t STATE_CHANNEL_SIZE = 8 + 8 * (NCP_EIOA_MAC_TX_COUNTERS + NCP_EIOA_MAC_RX_COUNTERS);

// --- Static tables -------------------------------------------------------------------------
constexpr CounterName counterNames[] = {
    {true, TX_OCTETS, "TX_OCTETS"},   {true, TX_FRM, "TX_FRM"},
    {true, TX_BAD_FRM, "TX_BAD_FRM"}, {true, TX_PAUSE, "TX_PAUSE"},
    {true, TX_FCS, "TX_FCS"},         {false, RX_OCTETS, "RX_OCTETS"},
    {false, RX_FRM, "RX_FRM"},        {false, RX_BAD_FRM, "RX_BAD_FRM"},
    {false, RX_PAUSE, "RX_PAUSE"},    {false, RX_FCS, "RX_FCS"},
};
static_assert(std::size(counterNames) == 10);

// --- Module state --------------------------------------------------------------------------
// In the order of the state file.
MacChannel channels[CHANNEL_COUNT] = {
    {NCP_GMAC10, true, {}, {}},
    {NCP_GMAC9, true, {}, {}},
    {NCP_GMAC4, true, {}, {}},
};

MacChannel* channelOf(ncp_macChan_t channel);
ncp_st_t checkCall(ncp_hdl_t ncpHdl, ncp_macChan_t channel);
void saveMacs();

} // namespace

// --- Functions others call -----------------------------------------------------------------
ncp_st_t ncp_eioa_mac_statistics_get(ncp_hdl_t ncpHdl, ncp_macChan_t channel,
                                     ncp_eioa_mac_tx_stats_t* tx, ncp_eioa_mac_rx_stats_t* rx,
                                     uint32_t clear) {
    if (ncp_st_t injected = ncp_sim_injected(__func__)) return injected;
    if (tx == nullptr || rx == nullptr) return NCP_ST_API_NULL_ARGUMENT;
    if (ncp_st_t st = checkCall(ncpHdl, channel)) return st;
    MacChannel* mac = channelOf(channel);
    *tx = mac->tx;
    *rx = mac->rx;
    if (clear != 0) {
        mac->tx = {};
        mac->rx = {};
        saveMacs();
    }
    return NCP_ST_SUCCESS;
}

ncp_st_t ncp_eioa_mac_link_status_get(ncp_hdl_t ncpHdl, ncp_macChan_t channel,
                                      ncp_eioa_mac_link_status_t* status, uint32_t* link) {
    if (ncp_st_t injected = ncp_sim_injected(__func__)) return injected;
    if (status == nullptr || link == nullptr) return NCP_ST_API_NULL_ARGUMENT;
    if (ncp_st_t st = checkCall(ncpHdl, channel)) return st;
    bool up = channelOf(channel)->linkUp;
    *status = ncp_eioa_mac_link_status_t{up ? 1u : 0u, up ? LINK_SPEED_MBPS : 0u, up ? 1u : 0u};
    *link = up ? 1u : 0u;
    return NCP_ST_SUCCESS;
}

// A cold load clears the counters; the links stay as the cables are.
void ncp_mac_forget() {
    for (MacChannel& mac : channels) {
        mac.tx = {};
        mac.rx = {};
    }
    saveMacs();
}

void ncp_mac_take_up() {
    for (MacChannel& mac : channels)
        mac = MacChannel{mac.channel, true, {}, {}};
    std::vector<uint8_t> data;
    if (!ncp_state::load(STATE_FILE, &data)) return;
    std::span<const uint8_t> in(data);
    bool sound = in.size() == STATE_HEADER_SIZE + CHANNEL_COUNT * STATE_CHANNEL_SIZE &&
                 std::memcmp(in.data(), STATE_MAGIC, sizeof STATE_MAGIC) == 0 &&
                 ncp_be::get_be32(in.subspan<4, 4>()) == STATE_VERSION &&
                 ncp_be::get_be32(in.subspan<8, 4>()) == CHANNEL_COUNT;
    for (size_t c = 0; sound && c < CHANNEL_COUNT; ++c) {
        std::span<const uint8_t> row = in.subspan(STATE_HEADER_SIZE + c * STATE_CHANNEL_SIZE);
        uint32_t link = ncp_be::get_be32(row.subspan<4, 4>());
        sound = ncp_be::get_be32(row.first<4>()) == channels[c].channel && link <= 1;
        channels[c].linkUp = link == 1;
        size_t at = 8;
        for (uint64_t& counter : channels[c].tx.counter) {
            counter = ncp_be::get_be64(row.subspan(at).first<8>());
            at += 8;
        }
        for (uint64_t& counter : channels[c].rx.counter) {
            counter = ncp_be::get_be64(row.subspan(at).first<8>());
            at += 8;
        }
    }
    if (!sound) {
        for (MacChannel& mac : channels)
            mac = MacChannel{mac.channel, true, {}, {}};
        ncp_state::report_unsound(STATE_FILE);
    }
}

namespace ncp_sim {

bool is_mac_channel(ncp_macChan_t channel) {
    return channelOf(channel) != nullptr;
}

bool set_mac_counter(ncp_macChan_t channel, bool tx, size_t index, uint64_t value) {
    MacChannel* mac = channelOf(channel);
    size_t count = tx ? NCP_EIOA_MAC_TX_COUNTERS : NCP_EIOA_MAC_RX_COUNTERS;
    if (mac == nullptr || index >= count) return false;
    (tx ? mac->tx.counter : mac->rx.counter)[index] = value;
    saveMacs();
    return true;
}

bool mac_counter(ncp_macChan_t channel, bool tx, size_t index, uint64_t* value) {
    const MacChannel* mac = channelOf(channel);
    size_t count = tx ? NCP_EIOA_MAC_TX_COUNTERS : NCP_EIOA_MAC_RX_COUNTERS;
    if (mac == nullptr || index >= count || value == nullptr) return false;
    *value = (tx ? mac->tx.counter : mac->rx.counter)[index];
    return true;
}

bool parse_mac_counter(const std::string& name, bool* tx, size_t* index) {
    for (const CounterName& row : counterNames)
        if (name == row.name) {
            *tx = row.tx;
            *index = row.index;
            return true;
        }
    bool isTx = name.rfind("tx", 0) == 0;
    if (!isTx && name.rfind("rx", 0) != 0) return false;
    std::string digits = name.substr(2);
    if (digits.empty() || digits.size() > 2 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    size_t position = std::stoul(digits);
    if (position >= (isTx ? NCP_EIOA_MAC_TX_COUNTERS : NCP_EIOA_MAC_RX_COUNTERS)) return false;
    *tx = isTx;
    *index = position;
    return true;
}

std::string mac_counter_name(bool tx, size_t index) {
    for (const CounterName& row : counterNames)
        if (row.tx == tx && row.index == index) return row.name;
    return (tx ? "tx" : "rx") + std::to_string(index);
}

bool set_link(ncp_macChan_t channel, bool up) {
    MacChannel* mac = channelOf(channel);
    if (mac == nullptr) return false;
    mac->linkUp = up;
    saveMacs();
    return true;
}

bool link_up(ncp_macChan_t channel) {
    const MacChannel* mac = channelOf(channel);
    return mac != nullptr && mac->linkUp;
}

} // namespace ncp_sim

// --- Internal helpers ----------------------------------------------------------------------
namespace {

MacChannel* channelOf(ncp_macChan_t channel) {
    for (MacChannel& mac : channels)
        if (mac.channel == channel) return &mac;
    return nullptr;
}

// The calls take the configuration handle of the loaded configuration and a board channel.
ncp_st_t checkCall(ncp_hdl_t ncpHdl, ncp_macChan_t channel) {
    if (!ncp_sim_config_handle(ncpHdl)) return NCP_ST_CONFIG_INVALID_HANDLE;
    if (channelOf(channel) == nullptr) return NCP_ST_EIOA_INVALID_CHANNEL;
    return NCP_ST_SUCCESS;
}

void saveMacs() {
    std::vector<uint8_t> out(STATE_HEADER_SIZE + CHANNEL_COUNT * STATE_CHANNEL_SIZE);
    std::span<uint8_t> bytes(out);
    std::memcpy(bytes.data(), STATE_MAGIC, sizeof STATE_MAGIC);
    ncp_be::put_be32(bytes.subspan<4, 4>(), STATE_VERSION);
    ncp_be::put_be32(bytes.subspan<8, 4>(), CHANNEL_COUNT);
    for (size_t c = 0; c < CHANNEL_COUNT; ++c) {
        std::span<uint8_t> row = bytes.subspan(STATE_HEADER_SIZE + c * STATE_CHANNEL_SIZE);
        ncp_be::put_be32(row.first<4>(), channels[c].channel);
        ncp_be::put_be32(row.subspan<4, 4>(), channels[c].linkUp ? 1 : 0);
        size_t at = 8;
        for (uint64_t counter : channels[c].tx.counter) {
            ncp_be::put_be64(row.subspan(at).first<8>(), counter);
            at += 8;
        }
        for (uint64_t counter : channels[c].rx.counter) {
            ncp_be::put_be64(row.subspan(at).first<8>(), counter);
            at += 8;
        }
    }
    ncp_state::save(STATE_FILE, out);
}

} // namespace
