// The console's `sim npu` verbs of the Ethernet MACs: `sim npu link` shows or pulls the cable of
// a MAC channel (IDL1 when none is named), `sim npu macstat` shows or sets a MAC's counters. What
// they set lives in the simulated processor and its state folder.
#include "platform/ncp/ncp_sim.h"
#include "sim/sim_verbs.h"

#include <iterator>
#include <string>

namespace {

// Each verb resolves its channel through one table of three MACs, calls the simulated processor
// and prints the outcome. The same table serves parsing, display and the bare link listing, so a
// channel outside it cannot be named on the console. The verbs keep no state themselves, and a
// refused line returns before any setter runs.
struct ChannelName {
    ncp_macChan_t channel;
    const char* name;
    const char* port;
};

constexpr ChannelName channelNames[] = {
    {NCP_GMAC10, "NCP_GMAC10", "WP"},
    {NCP_GMAC9, "NCP_GMAC9", "DUXI"},
    {NCP_GMAC4, "NCP_GMAC4", "IDL1"},
};
// A new row stops the build until this count is raised; CHANNEL_HINT spells out the same channels
// by hand and has to change with it.
static_assert(std::size(channelNames) == 3);

constexpr const char* CHANNEL_HINT = "a MAC channel (7 or NCP_GMAC10 for WP, 6 or NCP_GMAC9 for "
                                     "DUXI, 4 or NCP_GMAC4 for IDL1)";

bool parseChannel(const std::string& text, ncp_macChan_t* channel);
std::string channelText(ncp_macChan_t channel);

} // namespace

// --- Functions others call -----------------------------------------------------------------
// sim npu link [up|down [CHANNEL]]
void npuLink(Board&, const SimWords& w) {
    if (w.size() == 3) {
        for (const ChannelName& row : channelNames)
            simSay("npu: link of " + channelText(row.channel) + " " +
                   (ncp_sim::link_up(row.channel) ? "up" : "down"));
        return;
    }
    // IDL1 stays the channel when the line ends at up or down; w[4] is read only when there are
    // five words.
    ncp_macChan_t channel = NCP_GMAC4;
    if ((w[3] != "up" && w[3] != "down") || (w.size() == 5 && !parseChannel(w[4], &channel))) {
        simSay(std::string("sim npu link: give nothing, or up or down and ") + CHANNEL_HINT);
        return;
    }
    ncp_sim::set_link(channel, w[3] == "up");
    simSay("npu: link of " + channelText(channel) + " " + w[3]);
}

// sim npu macstat CHANNEL [FIELD VALUE]
void npuMacstat(Board&, const SimWords& w) {
    ncp_macChan_t channel = 0;
    if (!parseChannel(w[3], &channel)) {
        simSay(std::string("sim npu macstat: give ") + CHANNEL_HINT);
        return;
    }
    if (w.size() == 4) {
        std::string text;
        // Transmit counters come first, then receive. Zero counters are left out, so an empty text
        // is what prints as "all 0".
        for (bool tx : {true, false})
            for (size_t i = 0; i < (tx ? NCP_EIOA_MAC_TX_COUNTERS : NCP_EIOA_MAC_RX_COUNTERS);
                 ++i) {
                uint64_t value = 0;
                if (ncp_sim::mac_counter(channel, tx, i, &value) && value != 0)
                    text += (text.empty() ? " " : ", ") + ncp_sim::mac_counter_name(tx, i) + " " +
                            std::to_string(value);
            }
        simSay("npu: counters of " + channelText(channel) + ":" + (text.empty() ? " all 0" : text));
        return;
    }
    bool tx = false;
    size_t index = 0;
    uint64_t value = 0;
    // The size test has to come first: the verb table also admits five words, a FIELD without its
    // VALUE, and w[5] would then lie past the end.
    if (w.size() != 6 || !ncp_sim::parse_mac_counter(w[4], &tx, &index) ||
        !parseU64(w[5], &value)) {
        simSay("sim npu macstat: give a channel, a counter (TX_OCTETS, TX_FRM, TX_BAD_FRM, "
               "TX_PAUSE, TX_FCS, RX_OCTETS, RX_FRM, RX_BAD_FRM, RX_PAUSE, RX_FCS, tx0 to tx26 or "
               "rx0 to rx27) and a 64-bit value");
        return;
    }
    ncp_sim::set_mac_counter(channel, tx, index, value);
    simSay("npu: " + ncp_sim::mac_counter_name(tx, index) + " of " + channelText(channel) + " = " +
           std::to_string(value));
}

// --- Internal helpers ----------------------------------------------------------------------
namespace {

// Accepts the exact constant name, the port name or the number of a row. 5 parses as a number but
// matches no row, so it is refused and *channel is left as it was.
bool parseChannel(const std::string& text, ncp_macChan_t* channel) {
    uint32_t number = 0;
    for (const ChannelName& row : channelNames)
        if (text == row.name || text == row.port ||
            (parseU32(text, &number) && number == row.channel)) {
            *channel = row.channel;
            return true;
        }
    return false;
}

// NCP_GMAC4 gives "NCP_GMAC4 (IDL1)"; a channel without a row would show as its bare number.
std::string channelText(ncp_macChan_t channel) {
    for (const ChannelName& row : channelNames)
        if (row.channel == channel) return std::string(row.name) + " (" + row.port + ")";
    return std::to_string(channel);
}

} // namespace
