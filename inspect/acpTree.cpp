// Search-engine tree dump ("acpapi tree" and the NCP shell's "tree"): picks a row of the tree
// table, takes an NCP handle for the run and lets the NCP API walk the tree, whose entry callbacks
// print each entry raw or readable to the run's stream (the console or a file), gathered whole and
// written at once. A dump, search or statistics call that fails is said. Runs in the shell
// process of the command. The run's mode and table are kept per process for the callbacks, so two
// runs in two processes do not share them; treeDumpMode and treeIndex keep the last run's values.
#include "inspect/acpTree.h"

#include "platform/ncp/ncp.h"
#include "platform/ose/ose.h"

#include <initializer_list>

namespace {

// One field of a row as the table is written: name, width, print type.
struct TreeField {
    const char* name;
    // Width of the field in the key or result. The widths place every field: key fields are cut
    // from the pattern, and result fields from their 24-bit word, by adding up the widths of the
    // fields after them. One wrong width therefore shifts the fields before it as well.
    uint32_t bits;
    uint32_t printType;
};

constexpr uint32_t DEC = TREE_PRINT_DEC;
constexpr uint32_t HEX = TREE_PRINT_HEX;
constexpr uint32_t IP = TREE_PRINT_IP;
constexpr uint32_t HEX4 = TREE_PRINT_HEX4;

// The buffers of one entry's texts. An entry is gathered whole and written at once; one longer
// than ENTRY_TEXT_SIZE goes out in pieces, so no line is cut.
constexpr size_t ENTRY_TEXT_SIZE = 4096;
// Room for one key or result field's text, its name included. formatTreeField and add cut a longer
// text at this size instead of overrunning it.
constexpr size_t FIELD_TEXT_SIZE = 256;
// Eight hexadecimal digits for each word of the widest pattern and the closing NUL.
constexpr size_t HEX_TEXT_SIZE = 8 * NCP_TREE_PTN_WORDS_MAX + 1;
// The decimal digits of the widest pattern (384 bits: 116 digits) and their NUL.
constexpr size_t DECIMAL_TEXT_SIZE = 128;
// The largest power of ten whose remainders still print as a fixed count of digits from a 32-bit
// word. decimalText divides by it, and the "%09u" there must keep the same nine digits.
constexpr uint32_t DECIMAL_CHUNK = 1000000000; // nine digits
// 30103/100000 approximates log10(2), so bits times it, rounded down, plus one is the count of
// decimal digits. A larger NCP_TREE_PTN_WORDS_MAX that outgrows the buffer stops the build here.
static_assert(32 * NCP_TREE_PTN_WORDS_MAX * 30103 / 100000 + 1 < DECIMAL_TEXT_SIZE);
// The widest search key: a field of 128 bits.
constexpr uint32_t SEARCH_WORDS_MAX = 4;
// The virtual and real results of an entry are 24 bits wide; the bits above are cleared before
// printing. treeTableIsSound holds the result fields to the same width.
constexpr uint32_t RESULT_MASK = 0xFFFFFF;
// Runs that can hold a record at once, over all processes. A run that finds no free record goes on
// without one, and its callbacks then use treeDumpMode and tree_p.
constexpr size_t TREE_RUNS_MAX = 8;

// A result field with this name has no value to print. putActionValue compares the name, so the
// text here and the one in the ix_mac_lookup row must stay equal.
constexpr const char* NOT_APPLICABLE = "N/A";
// The six "too long" texts are used as printf formats, so the order of their values is fixed: bit
// count, length of the hexadecimal text, then that text. IP_TOO_LONG takes the first two only.
constexpr const char* DEC32_TOO_LONG_VPTN =
    "Support for dec printouts of patterns longer than 32 bits is currently not supported. "
    "vptn.ptn.noDataBits=%d strlen(tmpbuf2)=%d tmpbuf2=%s\n";
constexpr const char* DEC64_TOO_LONG_VPTN =
    "Support for dec printouts of patterns longer than 64 bits is currently not supported. "
    "vptn.ptn.noDataBits=%d, strlen(tmpbuf2)=%d tmpbuf2=%s \n";
constexpr const char* DEC32_TOO_LONG_SET =
    "Support for dec printouts of patterns longer than 32 bits is currently not supported. "
    "setId->noDataBits=%d strlen(tmpbuf2)=%d tmpbuf2=%s\n";
constexpr const char* DEC64_TOO_LONG_SET =
    "Support for dec printouts of patterns longer than 64 bits is currently not supported. "
    "setId->noDataBits=%d, strlen(tmpbuf2)=%d tmpbuf2=%s \n";
constexpr const char* DEC32_TOO_LONG_RPTN =
    "Support for dec printouts of patterns longer than 32 bits is currently not supported. "
    "rptn.noBits=%d strlen(tmpbuf2)=%d tmpbuf2=%s\n";
constexpr const char* DEC64_TOO_LONG_RPTN =
    "Support for dec printouts of patterns longer than 64 bits is currently not supported. "
    "rptn.noBits=%d, strlen(tmpbuf2)=%d tmpbuf2=%s \n";
constexpr const char* IP_TOO_LONG =
    "Unsupported length on IP-address (should be no longer than 128 bits).Provided length is %d "
    "bits. strlen(tmpbuf2)=%d This should never happen if the trees are written correctly. \n";
constexpr const char* PRINT_TYPE_ERROR = "\nERROR, this should never happen! "
                                         "tree_p[treeIndex].printType[i] should either be hex, "
                                         "dex or ip. \n\n";

// The mode and table of a run in progress, by its process.
struct TreeRun {
    PROCESS pid;  // 0: a free record
    uint32_t seq; // a run started within another run of the process is the later one
    // One of the TREE_MODE_ values. printTreeEntry reads it for each entry to choose between raw
    // and field text.
    int32_t mode;
    // A view, not a copy: the table handed to treeCmdOnTable must stay in place until the run
    // ends.
    std::span<const TreeDesc> table;
};

// The two sets of texts a dump callback writes a pattern element with.
struct ElementTexts {
    // For patterns of 33 to 64 bits; dec64TooLong is for those above 64. Up to 32 bits the value
    // itself is printed and neither text is used.
    const char* dec32TooLong;
    const char* dec64TooLong;
};

// A text being built in a fixed buffer; what does not fit is cut.
struct TextBuf {
    char* s;
    size_t size;
    // Characters written so far without the NUL. It stays below size, so s[len] is a valid place
    // for the next text.
    size_t len;
};

// One entry's text on its way to the run's stream (see ENTRY_TEXT_SIZE).
struct EntryOut {
    FILE* out;
    // Characters waiting in text; they reach the stream only through flushEntry. No destructor
    // does it, so each printer must flush before it returns or the rest of the entry is lost.
    size_t len;
    char text[ENTRY_TEXT_SIZE];
};

// Builds a row from three lists and lays their fields side by side: key first, then result group
// A, then group B. For ipv6_ad_to_laid that gives slot 0 for localV6_addr, slot 1 for flowId and
// slots 2 to 5 for isVlan to laId, with nKey 1, nResA 1 and nResB 4. The printers find a group by
// these counts alone, so the order must not change. Unused slots stay null or zero.
constexpr TreeDesc treeRow(uint32_t type, const char* name, int32_t treeId,
                           std::initializer_list<TreeField> key,
                           std::initializer_list<TreeField> resA,
                           std::initializer_list<TreeField> resB) {
    TreeDesc row{type,
                 name,
                 treeId,
                 static_cast<uint32_t>(key.size()),
                 static_cast<uint32_t>(resA.size()),
                 static_cast<uint32_t>(resB.size()),
                 {},
                 {},
                 {}};
    uint32_t at = 0;
    // The slot index runs on across the three groups. As tree_p is constexpr, a row with more
    // fields than the arrays hold is refused by the compiler instead of overrunning them.
    for (auto group : {key, resA, resB})
        for (const TreeField& f : group) {
            row.fieldName[at] = f.name;
            row.printType[at] = f.printType;
            row.bits[at] = f.bits;
            ++at;
        }
    return row;
}

} // namespace

// --- Static tables -------------------------------------------------------------------------
// Row i has tree id 3101 + i.
constexpr TreeDesc tree_p[TREE_COUNT] = {
    treeRow(2, "ipv6_ad_to_laid", 3101, {{"localV6_addr", 128, IP}}, {{"flowId", 8, DEC}},
            {{"isVlan", 1, DEC}, {"vlanId", 12, DEC}, {"addrType", 2, DEC}, {"laId", 6, DEC}}),
    treeRow(2, "ipv6_ilaid_vlan_vid_to_laid", 3102,
            {{"ilaId", 6, DEC}, {"vlanTag", 1, DEC}, {"vlanId", 12, DEC}}, {},
            {{"addrType", 2, DEC}, {"laId", 6, DEC}}),
    treeRow(2, "ing_port_dist_flow", 3103,
            {{"protoId", 1, DEC}, {"laId", 6, DEC}, {"localPort", 16, DEC}}, {},
            {{"flowId", 18, DEC}}),
    treeRow(2, "out_ipv6_dest_cache", 3104, {{"remoteIpv6Addr", 128, IP}},
            {{"disCard", 1, DEC}, {"tvMask", 8, DEC}, {"flowId", 12, DEC}},
            {{"tvAddr", 8, DEC}, {"pMtu", 16, DEC}}),
    treeRow(5, "ing_v6_udp_sess", 3105,
            {{"ipv6_laId_handle", 8, DEC},
             {"ipv6_remote_Addr_handle", 24, IP},
             {"ipv6_local_udp_Port_handle", 24, DEC}},
            {{"client_session_Id", 16, DEC}},
            {{"flow_Id", 8, DEC}, {"server_session_Id", 16, DEC}}),
    treeRow(2, "ipv6_remote_addr", 3106, {{"sourceIp", 128, DEC}}, {{"vHandle", 24, DEC}}, {}),
    treeRow(2, "ipv6_laid", 3107, {{"laId", 6, DEC}}, {{"vHandle", 8, DEC}}, {}),
    treeRow(2, "ipv6_local_udp_port", 3108, {{"localUdpPort", 16, DEC}}, {{"vHandle", 16, DEC}},
            {}),
    treeRow(2, "egr_path_cache", 3109, {{"PathId", 10, DEC}},
            {{"dropBit", 1, DEC}, {"tvMask", 8, DEC}}, {{"pMtu", 16, DEC}, {"tvAddr", 8, DEC}}),
    treeRow(2, "session_data", 3110, {{"sessionId", 16, DEC}}, {{"rPort", 16, DEC}},
            {{"pendRel", 1, DEC}, {"dropBit", 1, DEC}, {"lPort", 16, DEC}}),
    treeRow(2, "ing_get_action", 3111,
            {{"ethPresent", 1, DEC}, {"tagType", 1, DEC}, {"vlanId", 12, DEC}, {"ipDa", 32, IP}},
            {}, {{"trafficType", 4, DEC}, {"laId", 6, DEC}}),
    treeRow(2, "ing_vid_to_ipif", 3112, {{"vlanId", 12, DEC}}, {}, {{"ipIf", 3, DEC}}),
    treeRow(
        2, "ing_term_session", 3113, {{"laId", 6, DEC}, {"udpDestport", 16, DEC}},
        {{"clientSessionid", 16, DEC}},
        {{"flowId", 8, DEC}, {"serverSessionid", 14, DEC}, {"rpBit", 1, DEC}, {"dropBit", 1, DEC}}),
    treeRow(2, "ing_dist_flow", 3114, {{"ipIf", 3, DEC}, {"ipDa", 32, IP}}, {},
            {{"hostFlowid", 18, DEC}}),
    treeRow(2, "egr_get_dist_data", 3115, {{"ipSa", 32, IP}},
            {{"frameFormat", 1, DEC}, {"tagType", 1, DEC}, {"Ttl", 8, DEC}, {"Mtu", 13, DEC}},
            {{"Vpn", 1, DEC}, {"Laid", 6, DEC}, {"vlanId", 12, DEC}}),
    treeRow(2, "egr_dscp_to_tm_q", 3116, {{"Dscp", 6, DEC}, {"ipIf", 3, DEC}},
            {{"Queueid", 24, DEC}}, {{"Pbits", 3, DEC}, {"SharedParamIndex", 16, DEC}}),
    treeRow(2, "egr_dscp_to_q", 3117, {{"Dscp", 6, DEC}, {"ipIf", 3, DEC}}, {{"Queueid", 24, DEC}},
            {{"Pbits", 3, DEC}, {"SharedParamIndex", 16, DEC}}),
    treeRow(2, "egr_traf_vect", 3118, {{"ipIf", 3, DEC}, {"Flow", 13, DEC}}, {},
            {{"vectorAddress", 16, DEC}, {"Mask", 8, DEC}}),
    treeRow(2, "ing_get_rps_inst", 3119, {{"ipSrc", 32, IP}, {"ipDest", 32, IP}}, {},
            {{"rpsInstance", 16, DEC}}),
    treeRow(2, "egr_arp_cache_ip_dist", 3120,
            {{"ipIf", 3, DEC}, {"Vid", 12, DEC}, {"ipDa", 32, IP}}, {},
            {{"arpStatus", 2, DEC}, {"flowOffset", 13, DEC}}),
    treeRow(2, "laid_to_ipif", 3121, {{"globalLaid", 6, DEC}}, {}, {{"ipIf", 3, DEC}}),
    treeRow(2, "egr_sess_flow", 3122, {{"trafficType", 1, DEC}, {"sessionId", 16, DEC}},
            {{"laId", 6, DEC}, {"v6Session", 1, DEC}, {"sessionState", 1, DEC}},
            {{"Dscp", 6, DEC}, {"flowId", 14, DEC}}),
    treeRow(2, "ing_gtp_flow", 3123, {{"teidLsb", 16, DEC}}, {{"configuredTeidmsb", 16, DEC}},
            {{"flowId", 7, DEC}, {"sessionId", 16, DEC}, {"dropBit", 1, DEC}}),
    treeRow(2, "host_con_in", 3124, {{"laidId", 6, DEC}, {"portNo", 16, DEC}}, {},
            {{"Action", 3, HEX}, {"Priority", 4, DEC}, {"rxTs", 1, DEC}}),
    treeRow(2, "ntp_get_timer", 3125, {{"serverId", 8, DEC}}, {}, {{"Timer", 24, DEC}}),
    treeRow(2, "ing_session_tab", 3126, {{"sessionType", 1, DEC}, {"sessionId", 16, DEC}},
            {{"configuredUdpsrcport", 16, DEC}, {"configuredIpsrcsddrmsb", 8, HEX}},
            {{"configuredIpsrcaddrlsb", 24, HEX}}),
    treeRow(2, "egr_MTU_to_frag_tree", 3127, {{"ipIf", 3, DEC}, {"pduLength", 16, DEC}}, {},
            {{"fragTrue", 1, DEC}, {"numFragments", 16, DEC}}),
    treeRow(2, "ix_mac_lookup", 3128,
            {{"Mac", 48, HEX4}, {"etherType", 16, HEX4}, {"Vid", 12, HEX4}}, {}, {{"N/A", 0, DEC}}),
    treeRow(2, "get_rps_timer", 3129, {{"ipIf", 3, DEC}}, {}, {{"Timer", 24, DEC}}),
    treeRow(7, "ipsec_spd_in", 3130,
            {{"Laid", 6, DEC},
             {"ipSa", 32, IP},
             {"l4Protocol", 8, DEC},
             {"portSa", 16, DEC},
             {"portDa", 16, DEC},
             {"Flags", 2, DEC}},
            {}, {{"Action", 2, DEC}, {"policyId", 12, DEC}}),
    treeRow(7, "ipsec_spd_out", 3131,
            {{"Laid", 6, DEC},
             {"ipDa", 32, IP},
             {"Prot", 8, DEC},
             {"portSa", 16, DEC},
             {"portDa", 16, DEC},
             {"Flags", 2, DEC}},
            {}, {{"Action", 2, DEC}, {"tunnelId", 9, DEC}, {"policyId", 12, DEC}}),
    treeRow(7, "ipsec_sad_out", 3132,
            {{"tunnelId", 9, DEC},
             {"ipSa", 32, IP},
             {"ipDa", 32, IP},
             {"Prot", 8, DEC},
             {"portSa", 16, DEC},
             {"portDa", 16, DEC},
             {"Flags", 2, DEC}},
            {{"hdrAdj", 5, DEC}, {"drvSeqNo", 8, DEC}, {"Drop", 1, DEC}, {"saId", 10, DEC}},
            {{"Mtu", 16, DEC}}),
    treeRow(2, "ipsec_esp_spi", 3133, {{"Spi", 32, HEX}}, {{"vHandle", 12, HEX}}, {}),
    treeRow(2, "ipsec_ip_sa", 3134, {{"ipSa", 32, HEX}}, {{"vHandle", 12, HEX}}, {}),
    treeRow(2, "ipsec_ip_da", 3135, {{"ipDa", 32, HEX}}, {{"vHandle", 8, HEX}}, {}),
    treeRow(5, "ipsec_sad_in", 3136, {{"Spi", 12, DEC}, {"ipSa", 12, DEC}, {"ipDa", 8, DEC}},
            {{"unencryptedBytesOnSa", 6, DEC}, {"minLen", 16, DEC}},
            {{"saId", 10, DEC}, {"tunnelId", 9, DEC}}),
    treeRow(2, "ipsec_ipv6_sa", 3137, {{"ipSa", 128, IP}}, {{"vHandle", 12, HEX}}, {}),
    treeRow(2, "ipsec_ipv6_da", 3138, {{"ipDa", 128, IP}}, {{"vHandle", 8, HEX}}, {}),
    treeRow(5, "ipsec_sad_in_v6", 3139, {{"Spi", 12, DEC}, {"ipSa", 12, DEC}, {"ipDa", 8, DEC}},
            {{"unencryptedBytesOnSa", 7, DEC}, {"minLen", 16, DEC}},
            {{"saId", 10, DEC}, {"tunnelId", 9, DEC}}),
    treeRow(7, "ipsec_sa_verify", 3140,
            {{"saId", 10, DEC},
             {"ipSa", 32, IP},
             {"ipDa", 32, IP},
             {"Prot", 8, DEC},
             {"portSa", 16, DEC},
             {"portDa", 16, DEC},
             {"Flags", 2, DEC}},
            {}, {{"Result", 2, HEX}}),
    treeRow(2, "check_ptp_port", 3141,
            {{"portTag", 1, DEC}, {"Domain", 8, DEC}, {"portNumber", 80, HEX}}, {},
            {{"Drop", 1, DEC}}),
    treeRow(2, "check_ptp_message", 3142, {{"messageType", 4, DEC}}, {}, {{"checkType", 1, DEC}}),
    treeRow(5, "ipv6_multicast_session", 3143,
            {{"ipv6_laId_handle", 8, DEC},
             {"ipv6_remote_Addr_handle", 24, IP},
             {"gtp_Teid_handle", 24, DEC}},
            {{"client_session_Id", 16, DEC}}, {{"multicast_group_Id", 4, DEC}}),
    treeRow(2, "gtp_Teid", 3144, {{"receive_Teid", 32, DEC}}, {{"vHandle", 24, DEC}}, {}),
    treeRow(2, "ing_vlan_scan_action", 3145, {{"Mac", 48, HEX4}}, {}, {{"Drop", 1, DEC}}),
    treeRow(2, "egr_get_rps_action", 3146, {{"ipIf", 3, DEC}, {"rpsId", 16, DEC}}, {},
            {{"dropBit", 1, DEC}}),
    treeRow(2, "ipv4_multicast_session", 3147,
            {{"ipv4_laId", 6, DEC}, {"ipv4_remote_Addr", 32, IP}, {"ipv4_cTeid", 32, DEC}},
            {{"client_session_Id", 16, DEC}}, {{"multicast_group_Id", 4, DEC}}),
    treeRow(2, "egr_mcast_dest", 3148, {{"ipDa", 32, IP}}, {}, {{"flowOffset", 14, DEC}}),
    treeRow(2, "ipv4_addr", 3149, {{"ipAddr", 32, IP}}, {}, {{"addrExists", 1, DEC}}),
    treeRow(2, "ipsec_v6_spd_out_da", 3150, {{"ipDa", 128, IP}}, {{"vHandle", 12, HEX}}, {}),
    treeRow(2, "ipsec_v6_spd_out_protocol", 3151, {{"Protocol", 8, DEC}}, {{"vHandle", 4, HEX}},
            {}),
    treeRow(2, "ipsec_v6_spd_out_port_dst", 3152, {{"Port", 16, DEC}}, {{"vHandle", 16, HEX}}, {}),
    treeRow(2, "ipsec_v6_spd_out_port_src", 3153, {{"Port", 16, DEC}}, {{"vHandle", 16, HEX}}, {}),
    treeRow(2, "ipsec_v6_spd_out_flags", 3154, {{"Flags", 2, DEC}}, {{"vHandle", 4, HEX}}, {}),
    treeRow(8, "ipsec_spd_out_v6", 3155,
            {{"Laid", 6, DEC},
             {"ipDa", 128, IP},
             {"Protocol", 8, DEC},
             {"portSa", 16, DEC},
             {"portDa", 16, DEC},
             {"Flags", 2, DEC}},
            {}, {{"Action", 2, DEC}, {"tunnelId", 9, DEC}, {"policyId", 12, DEC}}),
    treeRow(2, "ipsec_v6_sad_out_protocol", 3156, {{"Protocol", 8, DEC}}, {{"vHandle", 4, HEX}},
            {}),
    treeRow(2, "ipsec_v6_sad_out_sa", 3157, {{"ipDa", 128, IP}}, {{"vHandle", 12, HEX}}, {}),
    treeRow(2, "ipsec_v6_sad_out_da", 3158, {{"ipDa", 128, IP}}, {{"vHandle", 12, HEX}}, {}),
    treeRow(2, "ipsec_v6_sad_out_port_src", 3159, {{"Port", 16, DEC}}, {{"vHandle", 16, HEX}}, {}),
    treeRow(2, "ipsec_v6_sad_out_port_dst", 3160, {{"Port", 16, DEC}}, {{"vHandle", 16, HEX}}, {}),
    treeRow(2, "ipsec_v6_sad_out_flags", 3161, {{"Flags", 2, DEC}}, {{"vHandle", 4, HEX}}, {}),
    treeRow(2, "ipsec_v6_sa_protocol", 3162, {{"Protocol", 8, DEC}}, {{"vHandle", 4, HEX}}, {}),
    treeRow(2, "ipsec_v6_sa_sa", 3163, {{"ipDa", 128, IP}}, {{"vHandle", 12, HEX}}, {}),
    treeRow(2, "ipsec_v6_sa_da", 3164, {{"ipDa", 128, IP}}, {{"vHandle", 12, HEX}}, {}),
    treeRow(2, "ipsec_v6_sa_port_src", 3165, {{"Port", 16, DEC}}, {{"vHandle", 16, HEX}}, {}),
    treeRow(2, "ipsec_v6_sa_port_dst", 3166, {{"Port", 16, DEC}}, {{"vHandle", 16, HEX}}, {}),
    treeRow(2, "ipsec_v6_sa_flags", 3167, {{"Flags", 2, DEC}}, {{"vHandle", 4, HEX}}, {}),
    treeRow(8, "ipsec_sad_out_v6", 3168,
            {{"tunnelId", 9, DEC},
             {"ipSa", 128, IP},
             {"ipDa", 128, IP},
             {"Protocol", 8, DEC},
             {"portSa", 16, DEC},
             {"portDa", 16, DEC},
             {"Flags", 2, DEC}},
            {{"hdrAdj", 5, DEC}, {"drvSeqNo", 8, DEC}, {"Drop", 1, DEC}, {"saId", 10, DEC}},
            {{"Mtu", 16, DEC}}),
    treeRow(8, "ipsec_sa_verify_v6", 3169,
            {{"saId", 10, DEC},
             {"ipSa", 128, IP},
             {"ipDa", 128, IP},
             {"Protocol", 8, DEC},
             {"portSa", 16, DEC},
             {"portDa", 16, DEC},
             {"Flags", 2, DEC}},
            {}, {{"Result", 2, HEX}}),
    treeRow(2, "is_ipif_vpn", 3170, {{"ipIf", 3, DEC}}, {}, {{"isVpn", 1, DEC}}),
    treeRow(2, "egr_dhcp_data", 3171, {{"vlanId", 12, DEC}}, {},
            {{"laId", 6, DEC}, {"tagType", 1, DEC}, {"frameFormat", 1, DEC}, {"Mtu", 13, DEC}}),
    treeRow(2, "nat_t_verify", 3172, {{"tunnelId", 9, DEC}, {"peerPort", 16, DEC}}, {},
            {{"isMatch", 1, DEC}}),
    treeRow(2, "nat_t_site", 3173, {{"tunnelId", 9, DEC}}, {}, {{"isRemote", 1, DEC}}),
    treeRow(2, "egr_ipsec_v6_pmtu", 3174,
            {{"saId", 10, DEC}, {"ipSrc", 128, IP}, {"ipDst", 128, IP}}, {}, {{"pMtu", 16, DEC}}),
    treeRow(2, "egr_MTU_to_frag_cnt_v6", 3175, {{"pathId", 10, DEC}, {"pduLength", 16, DEC}}, {},
            {{"fragTrue", 1, DEC}, {"numFragments", 16, DEC}}),
    treeRow(2, "ipflowmon_v4_filter_remoteaddr", 3176, {{"ipRemoteAddr", 32, IP}},
            {{"vHandle", 24, HEX}}, {}),
    treeRow(8, "ipflowmon_v4_filter", 3177, {{"ipIf", 3, DEC}, {"ipRemoteAddr", 32, IP}}, {},
            {{"ipflowmonId", 4, HEX}}),
    treeRow(2, "ipflowmon_v6_filter_remoteaddr", 3178, {{"ipRemoteAddr", 128, IP}},
            {{"vHandle", 24, HEX}}, {}),
    treeRow(8, "ipflowmon_v6_filter", 3179, {{"ipIf", 3, DEC}, {"ipRemoteAddr", 128, IP}}, {},
            {{"ipflowmonId", 4, HEX}}),
    treeRow(2, "ipsec_v6_spd_in_sa", 3180, {{"ipSa", 128, IP}}, {{"vHandle", 12, HEX}}, {}),
    treeRow(2, "ipsec_v6_spd_in_protocol", 3181, {{"Protocol", 8, DEC}}, {{"vHandle", 4, HEX}}, {}),
    treeRow(2, "ipsec_v6_spd_in_port_src", 3182, {{"Port", 16, DEC}}, {{"vHandle", 16, HEX}}, {}),
    treeRow(2, "ipsec_v6_spd_in_port_dst", 3183, {{"Port", 16, DEC}}, {{"vHandle", 16, HEX}}, {}),
    treeRow(2, "ipsec_v6_spd_in_flags", 3184, {{"Flags", 2, DEC}}, {{"vHandle", 4, HEX}}, {}),
    treeRow(8, "ipsec_spd_in_v6", 3185,
            {{"Laid", 6, DEC},
             {"ipSa", 128, IP},
             {"Protocol", 8, DEC},
             {"portSa", 16, DEC},
             {"portDa", 16, DEC},
             {"Flags", 2, DEC}},
            {}, {{"Action", 2, DEC}, {"policyId", 12, DEC}}),
    treeRow(2, "check_eth_oam_opcode", 3186, {{"opCode", 8, DEC}}, {}, {{"supportedFlag", 1, DEC}}),
};
constexpr uint32_t tree_p_count = TREE_COUNT;
// Changes together with TREE_COUNT when a tree is added or removed. The counts per type below must
// then be changed too.
static_assert(std::size(tree_p) == 86);

// Rows of one tree type, counted at compile time for the assertion below. The type decides which
// NCP dump call and which callback a run uses, so a mistyped one would send a tree to the wrong
// call.
constexpr uint32_t treesOfType(uint32_t type) {
    uint32_t n = 0;
    for (const TreeDesc& row : tree_p)
        n += row.type == type ? 1 : 0;
    return n;
}

// Row i is tree 3101 + i; no row has more than 12 fields, and each result group fits its word.
constexpr bool treeTableIsSound() {
    for (uint32_t i = 0; i < TREE_COUNT; ++i) {
        const TreeDesc& row = tree_p[i];
        // The ids follow on from 3101 without a gap, so a row inserted in the middle without
        // renumbering the later ones fails to compile.
        if (row.treeId != static_cast<int32_t>(3101 + i)) return false;
        uint32_t fields = row.nKey + row.nResA + row.nResB;
        // At least one key field is required because a search takes its width from bits[0], and a
        // range rule's pattern is printed as field 0.
        if (fields > TREE_FIELDS_MAX || row.nKey == 0) return false;
        uint32_t widthA = 0, widthB = 0;
        // Adds up the widths of each result group. Group A lives in the 24-bit virtual word and
        // group B in the 24-bit real word. In ipsec_sad_out, group A is 5 + 8 + 1 + 10 = 24 bits
        // and just fits; one bit more would fail the check below.
        for (uint32_t j = row.nKey; j < fields; ++j)
            (j < row.nKey + row.nResA ? widthA : widthB) += row.bits[j];
        if (widthA > 24 || widthB > 24) return false;
        // The used slots have a name and the ones after them have none. The printers rely on a
        // null name to mark an empty slot.
        for (uint32_t j = 0; j < TREE_FIELDS_MAX; ++j)
            if ((j < fields) != (row.fieldName[j] != nullptr)) return false;
    }
    return true;
}
static_assert(treeTableIsSound());
static_assert(treesOfType(2) == 72 && treesOfType(5) == 4 && treesOfType(7) == 4 &&
              treesOfType(8) == 6 && treesOfType(4) == 0);

// --- Module state --------------------------------------------------------------------------
int32_t treeDumpMode = TREE_MODE_PLAIN;
// Position of the last accepted tree in the table of its run, which need not be tree_p. It is set
// after the name and id checks, so a rejected name leaves the former value.
int32_t treeIndex = 0;

namespace {

// A record is free while its pid is 0. TreeRunScope fills and clears records, and currentRun
// searches them by process.
TreeRun treeRuns[TREE_RUNS_MAX];
// Raised for each run that gets a record, so the highest number among one process's records
// belongs to the innermost run.
uint32_t treeRunSeq = 0;

// Holds a run's mode and table for the callbacks for the length of the run.
class TreeRunScope {
  public:
    // Takes the first free record and leaves run_ null if there is none. The run is not refused in
    // that case: currentRun then finds no record for it and answers with treeDumpMode, set earlier
    // by the same command, and tree_p.
    TreeRunScope(int32_t mode, std::span<const TreeDesc> table) {
        for (TreeRun& run : treeRuns)
            if (run.pid == 0) {
                run = TreeRun{current_process(), ++treeRunSeq, mode, table};
                run_ = &run;
                break;
            }
    }
    // Clearing the whole record sets pid to 0 and so frees it. This happens on every return from
    // treeCmdOnTable, and an outer run of the same process becomes the current one again.
    ~TreeRunScope() {
        if (run_ != nullptr) *run_ = TreeRun{};
    }
    // A copy would clear the same record a second time, and by then the record could belong to
    // another run.
    TreeRunScope(const TreeRunScope&) = delete;
    TreeRunScope& operator=(const TreeRunScope&) = delete;

  private:
    TreeRun* run_ = nullptr;
};

void longHelp(std::span<const TreeDesc> table);
void shortHelp();
uint32_t searchValue(const char* text);
void reportFailedCall(const char* call, ncp_st_t status);
TreeRun currentRun();
const TreeDesc* rowOf(uint32_t treeId);
const char* fieldNameOf(const TreeDesc& row, uint32_t field);
// The format attributes let the compiler check the arguments against the format. The 0 in the
// va_list variant below means that there only the format itself can be checked.
void outPrintf(FILE* out, const char* format, ...) __attribute__((format(__printf__, 2, 3)));
void outVprintf(FILE* out, const char* format, va_list ap)
    __attribute__((format(__printf__, 2, 0)));
void add(TextBuf& text, const char* format, ...) __attribute__((format(__printf__, 2, 3)));
void put(EntryOut& entry, const char* format, ...) __attribute__((format(__printf__, 2, 3)));
void flushEntry(EntryOut& entry);
uint32_t hexText(char* text, size_t size, const uint32_t* words, uint32_t bits, bool blanks);
void decimalText(char* text, size_t size, const uint32_t* words, uint32_t count, uint32_t mask);
void putPattern(EntryOut& entry, const TreeDesc& row, const ncp_tree_ptn_t* pattern);
void putActionValue(EntryOut& entry, const TreeDesc& row, uint32_t field,
                    const ncp_tree_data_t* data);
void putElement(EntryOut& line, const TreeDesc& row, uint32_t field, const ncp_tree_ptn_t& ptn,
                const ElementTexts& texts);
void putRange(EntryOut& line, const TreeDesc& row, uint32_t field, const ncp_rptn_t& range);
void putIp4(EntryOut& line, uint32_t value);
void putResults(EntryOut& entry, const TreeDesc& row, const ncp_tree_data_t* data);
void putOutcome(EntryOut& entry, const TreeDesc& row, const ncp_tree_data_t* data,
                const char* lead);
uint32_t lowWord(const uint32_t* words, uint32_t bits);
uint32_t shr(uint32_t value, uint32_t by);
uint32_t shl(uint32_t value, uint32_t by);
uint32_t widthMask(uint32_t bits);
void shiftRight(uint32_t* words, uint32_t count, uint32_t by);

} // namespace

// --- Functions others call -----------------------------------------------------------------
int32_t treeCmd(int32_t argc, char** argv) {
    return treeCmdOnTable(tree_p, argc, argv);
}

// The guard is a local object, so it lasts until ncpCmdLineRun has returned. Without it the
// command is not run at all and the result is -1.
int32_t registerTreeCmd(const char* arg) {
    AcpapiRunGuard guard("tree");
    if (!guard.held()) return -1;
    return ncpCmdLineRun("tree", arg, treeCmd);
}

// Parses the words, finds the tree by its exact name and then, in this order, records the run,
// takes the handle, opens the file and makes one NCP call. The entries are printed by the
// callbacks while that call runs. What is opened here is closed here: the file first, then the
// handle. Help texts return 0; an unknown or unsupported tree, an inaccessible file and a failed
// NCP call return -1.
int32_t treeCmdOnTable(std::span<const TreeDesc> table, int32_t argc, char** argv) {
    treeDumpMode = TREE_MODE_PLAIN;
    FILE* out = stdout;
    if (argc < 2 || argv == nullptr) {
        longHelp(table);
        return 0;
    }
    int32_t mode = TREE_MODE_PLAIN;
    // A first word that is none of the options leaves the mode plain and is later taken as the
    // tree's name.
    if (std::strcmp(argv[1], "-r") == 0)
        mode = TREE_MODE_READABLE;
    else if (std::strcmp(argv[1], "-s") == 0)
        mode = TREE_MODE_STATS;
    else if (std::strcmp(argv[1], "-d") == 0)
        mode = TREE_MODE_EVERY;
    treeDumpMode = mode;
    // Too few words for a name and a pattern. "tree ipv4_addr" has argc 2 and "tree -r ipv4_addr"
    // has argc 3 with an option, so both give the long help. "tree ipv4_addr *" also has argc 3
    // but no option, and goes on.
    if (argc == 2 || (argc == 3 && mode != TREE_MODE_PLAIN)) {
        longHelp(table);
        return 0;
    }
    // Index of the tree's name, one later when an option comes before it. For "tree -r ipv4_addr *
    // out.txt", argc is 5 and first is 2, which leaves three words: name, pattern and file.
    int32_t first = mode == TREE_MODE_PLAIN ? 1 : 2;
    int32_t words = argc - first;
    if (words != 2 && words != 3) {
        shortHelp();
        return 0;
    }
    const char* id = argv[first];
    // Needed in statistics mode too, to keep the count of words, though its value is not looked at
    // there.
    const char* ptn = argv[first + 1];
    const char* file = words == 3 ? argv[first + 2] : nullptr;

    size_t index = 0;
    while (index < table.size() && std::strcmp(table[index].name, id) != 0)
        ++index;
    // Both cases are checked before anything is taken, so these returns have nothing to release.
    // The size test must come first, since index may be one past the last row.
    if (index == table.size() || table[index].treeId == TREE_ID_INVALID) {
        printf("error, invalid tree\n\r");
        return -1;
    }
    if (table[index].treeId == TREE_ID_NOT_SUPPORTED) {
        printf("info, tree not supported\n\r");
        return -1;
    }
    treeIndex = static_cast<int32_t>(index);
    const TreeDesc& row = table[index];
    auto treeId = static_cast<uint32_t>(row.treeId);
    // Must exist before the NCP call, whose callbacks look up their mode and table through it, and
    // must last until that call has returned.
    TreeRunScope run(mode, table);

    // The handle first: a run that cannot get one leaves an existing file as it was.
    ncp_hdl_t ncpHdl = nullptr;
    ncp_st_t status = ncpHandleGet(0, &ncpHdl);
    // A null handle counts as a failure even with a good status. A handle that came with a bad
    // status is still given back.
    if (status != NCP_ST_SUCCESS || ncpHdl == nullptr) {
        printf("\n Unable to get device/ncp handle, %s \n", ncpStatusNameGet(status));
        if (ncpHdl != nullptr) ncpHandleRelease(ncpHdl);
        return 0;
    }
    if (file != nullptr) {
        // Opening with "wb" empties an existing file, so this waits until the handle is held. From
        // here on each way out has to release the handle.
        out = fopen(file, "wb");
        if (out == nullptr) {
            printf("error, file %s not accessible\n\r", file);
            ncpHandleRelease(ncpHdl);
            return -1;
        }
    }

    // The run's dump, search or statistics call; status becomes its status.
    const char* call = nullptr;
    if (mode == TREE_MODE_STATS) {
        outPrintf(out, "Tree statistics for %s\n", id);
        ncp_tree_stats_t stats{};
        status = ncpTreeStatsGet(ncpHdl, treeId, &stats);
        call = "ncpTreeStatsGet";
        if (status == NCP_ST_SUCCESS)
            outPrintf(out,
                      "  mem used    = %u\n  nof learn   = %u\n  nof unlearn = %u\n"
                      "  nof writes  = %u\n  table size  = %u\n",
                      stats.memUsed, stats.learns, stats.unlearns, stats.writes, stats.tableSize);
        else
            reportFailedCall(call, status);
    } else {
        // The two callbacks for rule trees are chosen here. Plain mode and -d both get the raw
        // ones; -d makes a difference only for types 2 and 5, whose single callback,
        // printTreeEntry, looks up the mode itself.
        ncp_vrule_entry_fn_t ruleCallback =
            mode == TREE_MODE_READABLE ? printVirtualRule : printVirtualRuleRaw;
        ncp_range_entry_fn_t rangeCallback =
            mode == TREE_MODE_READABLE ? printRangeRule : printRangeRuleRaw;
        if (std::strcmp(ptn, "*") == 0) {
            outPrintf(out, "Tree dump for %s (all entries), this might take a few seconds...\n",
                      id);
            // The type selects the dump call, and with it the callback's shape: a pattern for 2
            // and 5, a list of pattern elements for 4 and 7, a set pattern with ranges for 8.
            switch (row.type) {
            case 2:
            case 5:
                status = ncpTreeDump(ncpHdl, treeId, printTreeEntry, out);
                call = "ncpTreeDump";
                break;
            case 7:
                // The null key asks for all entries; a search passes a key in the same place. The
                // type 8 call works alike.
                status = ncpTreeDumpType7(ncpHdl, treeId, nullptr, ruleCallback, out);
                call = "ncpTreeDumpType7";
                break;
            case 4:
                status = ncpTreeDumpType4(ncpHdl, treeId, ruleCallback, out);
                call = "ncpTreeDumpType4";
                break;
            case 8:
                status = ncpTreeDumpType8(ncpHdl, treeId, nullptr, rangeCallback, out);
                call = "ncpTreeDumpType8";
                break;
            default:
                printf("\n\nwrong treeType..\n\n");
                break;
            }
        } else {
            // A field wider than 32 bits is searched with a key of its full width that holds
            // the value in its low 32 bits.
            uint32_t width = std::min(row.bits[0], 32 * SEARCH_WORDS_MAX);
            uint32_t key[SEARCH_WORDS_MAX] = {};
            uint32_t keyWords = std::max(1u, (width + 31) / 32);
            key[keyWords - 1] = searchValue(ptn);
            if (row.type == 2 || row.type == 5) {
                ncp_ptn_key_t search{key, width, 0};
                status = ncpTreeSearch(ncpHdl, treeId, &search, printTreeEntry, out);
                call = "ncpTreeSearch";
            } else if (row.type == 7) {
                ncp_vrule_key_t search{treeId, key, width, 0};
                status = ncpTreeDumpType7(ncpHdl, treeId, &search, ruleCallback, out);
                call = "ncpTreeDumpType7";
            } else if (row.type == 8) {
                ncp_ptn_key_t search{key, width, 0};
                status = ncpTreeDumpType8(ncpHdl, treeId, &search, rangeCallback, out);
                call = "ncpTreeDumpType8";
            }
        }
        // A failed handle call has already returned, so a bad status can only come from one of the
        // calls above, and each of those has set call.
        if (status != NCP_ST_SUCCESS) reportFailedCall(call, status);
        printf("\r\ndone!\n");
    }
    // Only a stream opened here is closed; closing stdout would cut off the output of later
    // commands in the process.
    if (file != nullptr) fclose(out);
    ncpHandleRelease(ncpHdl);
    return status == NCP_ST_SUCCESS ? 0 : -1;
}

// Callback for trees of types 2 and 5. Raw mode writes the pattern as one hexadecimal number; the
// readable modes split it into named fields with putPattern and putOutcome. An entry whose tree is
// not in the run's table, or that lacks a pattern or data, prints nothing.
void printTreeEntry(FILE* out, uint32_t treeId, const ncp_tree_ptn_t* pattern,
                    const ncp_tree_data_t* data) {
    const TreeDesc* row = rowOf(treeId);
    if (row == nullptr || pattern == nullptr || data == nullptr) return;
    int32_t mode = currentRun().mode;
    EntryOut entry{out, 0, {}};
    // An entry with no data bits, one that is all wildcard, is shown only in TREE_MODE_EVERY.
    // Readable mode leaves it out here and falls through to the same test below, which ends the
    // call.
    if (mode == TREE_MODE_EVERY || (mode == TREE_MODE_READABLE && pattern->noDataBits != 0)) {
        put(entry, "\r");
        putPattern(entry, *row, pattern);
        putOutcome(entry, *row, data, ", ");
        flushEntry(entry);
        return;
    }
    if (pattern->noDataBits == 0) return;
    char hex[HEX_TEXT_SIZE];
    hexText(hex, sizeof hex, pattern->words, pattern->noDataBits, false);
    // The bit count covers the given bits, and BITS the open ones after them. A 32-bit address key
    // of which 10.1.2 is given prints as 0x0a0102:24 BITS:8.
    put(entry, "\r0x%s:%u BITS:%u ", hex, pattern->noDataBits, pattern->wildcardBits);
    // For a GOTO only the real word is printed, as its target; any other kind prints both words.
    if (data->kind == NCP_TREE_KIND_GOTO)
        put(entry, "GOTO(0x%06x);\n\r", data->real & RESULT_MASK);
    else
        put(entry, "VIRT(0x%06x:24); REAL(0x%06x:24);\n\r", data->virt & RESULT_MASK,
            data->real & RESULT_MASK);
    flushEntry(entry);
}

// Readable callback for virtual rules. Each element is written by putElement with the name and
// print type of the key field at the same position, then the result fields follow. A null vptn is
// accepted only together with a count of 0.
void printVirtualRule(FILE* out, uint32_t treeId, uint32_t vruleidx, uint32_t count,
                      const ncp_vptn_t* vptn, const ncp_tree_data_t* data) {
    const TreeDesc* row = rowOf(treeId);
    if (out == nullptr || row == nullptr || data == nullptr || (count != 0 && vptn == nullptr))
        return;
    EntryOut line{out, 0, {}};
    put(line, "treeid=%d ", static_cast<int>(treeId));
    put(line, "vruleidx = %d ", static_cast<int>(vruleidx));
    // Element i describes key field i.
    uint32_t elements = std::min({count, row->nKey, TREE_FIELDS_MAX});
    for (uint32_t i = 0; i < elements; ++i) {
        putElement(line, *row, i, vptn[i].ptn, {DEC32_TOO_LONG_VPTN, DEC64_TOO_LONG_VPTN});
        if (vptn[i].ptn.wildcardBits != 0)
            put(line, "BITS:%d, ", static_cast<int>(vptn[i].ptn.wildcardBits));
    }
    putOutcome(line, *row, data, "");
    flushEntry(line);
}

// Raw callback for virtual rules. It needs no table row, so it also prints entries of a tree the
// run's table does not hold. Each element appears as its index with the given bits and the
// wildcard count in angle brackets; one with neither shows as an empty pair.
void printVirtualRuleRaw(FILE* out, uint32_t treeId, uint32_t vruleidx, uint32_t count,
                         const ncp_vptn_t* vptn, const ncp_tree_data_t* data) {
    if (out == nullptr || data == nullptr || (count != 0 && vptn == nullptr)) return;
    EntryOut line{out, 0, {}};
    put(line, "vruleidx = %d ", static_cast<int>(vruleidx));
    put(line, "fnid (tree id) %d : ", static_cast<int>(treeId));
    for (uint32_t i = 0; i < std::min(count, TREE_FIELDS_MAX); ++i) {
        const ncp_tree_ptn_t& ptn = vptn[i].ptn;
        put(line, "%d<", static_cast<int>(vptn[i].index));
        if (ptn.noDataBits != 0) {
            char hex[HEX_TEXT_SIZE];
            hexText(hex, sizeof hex, ptn.words, ptn.noDataBits, true);
            put(line, "0x%s:%d ", hex, static_cast<int>(ptn.noDataBits));
        }
        if (ptn.wildcardBits != 0) put(line, "BITS:%d", static_cast<int>(ptn.wildcardBits));
        put(line, "> ");
    }
    if (data->kind == NCP_TREE_KIND_GOTO)
        put(line, "GOTO(0x%06x)", data->real & RESULT_MASK);
    else
        put(line, "VIRT(0x%06x:24); REAL(0x%06x:24)", data->virt & RESULT_MASK,
            data->real & RESULT_MASK);
    put(line, ";\n");
    flushEntry(line);
}

// Readable callback for range rules. Key field 0 is matched by the set pattern and each later key
// field by a range. In ipsec_spd_in_v6, Laid comes from setPattern, ipSa from rptn[0] and Flags
// from rptn[4].
void printRangeRule(FILE* out, uint32_t treeId, const ncp_tree_ptn_t* setPattern, uint32_t vruleidx,
                    uint32_t count, const ncp_rptn_t* rptn, const ncp_tree_data_t* data) {
    const TreeDesc* row = rowOf(treeId);
    // The nKey test protects the subtraction below: on an unsigned 0 it would wrap to a huge
    // count.
    if (out == nullptr || row == nullptr || row->nKey == 0 || setPattern == nullptr ||
        data == nullptr || (count != 0 && rptn == nullptr))
        return;
    EntryOut line{out, 0, {}};
    put(line, "treeid=%d vruleidx = %d, ", static_cast<int>(treeId), static_cast<int>(vruleidx));
    putElement(line, *row, 0, *setPattern, {DEC32_TOO_LONG_SET, DEC64_TOO_LONG_SET});
    // Range k is key field k.
    uint32_t ranges = std::min({count, row->nKey - 1, TREE_FIELDS_MAX - 1});
    for (uint32_t k = 1; k <= ranges; ++k)
        putRange(line, *row, k, rptn[k - 1]);
    putOutcome(line, *row, data, "");
    flushEntry(line);
}

// Raw callback for range rules: the set pattern, then each range as [low, high] and its bit count,
// in hexadecimal. Like printVirtualRuleRaw it works without a table row.
void printRangeRuleRaw(FILE* out, uint32_t treeId, const ncp_tree_ptn_t* setPattern,
                       uint32_t vruleidx, uint32_t count, const ncp_rptn_t* rptn,
                       const ncp_tree_data_t* data) {
    if (out == nullptr || setPattern == nullptr || data == nullptr ||
        (count != 0 && rptn == nullptr))
        return;
    EntryOut line{out, 0, {}};
    put(line, "vruleidx=%d fnid (tree id) %d : ", static_cast<int>(vruleidx),
        static_cast<int>(treeId));
    char low[HEX_TEXT_SIZE], high[HEX_TEXT_SIZE];
    hexText(low, sizeof low, setPattern->words, setPattern->noDataBits, false);
    put(line, "%s:%d ", low, static_cast<int>(setPattern->noDataBits));
    for (uint32_t k = 0; k < std::min(count, TREE_FIELDS_MAX); ++k) {
        hexText(low, sizeof low, rptn[k].low, rptn[k].noBits, false);
        hexText(high, sizeof high, rptn[k].high, rptn[k].noBits, false);
        put(line, "[%s, %s]:%d, ", low, high, static_cast<int>(rptn[k].noBits));
    }
    if (data->kind == NCP_TREE_KIND_GOTO)
        put(line, "GOTO(0x%06x)\n\r", data->real & RESULT_MASK);
    else
        put(line, "VIRT(0x%06x:24); REAL(0x%06x:24)\n\r", data->virt & RESULT_MASK,
            data->real & RESULT_MASK);
    flushEntry(line);
}

// Writes one field as name:width=value and returns the text's length. The words run from the most
// significant down; mask clears the bits of the first word that belong to the neighbouring field.
// width is the number of bits given, which may be less than the field's own width when the rest is
// wildcard, so an address is grouped by width but recognised by row.bits.
uint32_t formatTreeField(const TreeDesc& row, char* text, size_t size, const uint32_t* words,
                         uint32_t count, uint32_t mask, uint32_t field, uint32_t width) {
    if (text == nullptr || size == 0) return 0;
    TextBuf t{text, size, 0};
    text[0] = '\0';
    if (field >= TREE_FIELDS_MAX) return 0;
    const char* name = fieldNameOf(row, field);
    count = std::min(count, TREE_FIELDS_MAX);
    uint32_t first = count == 0 || words == nullptr ? 0 : words[0] & mask;
    uint32_t type = row.printType[field];
    if (type == TREE_PRINT_IP && row.bits[field] <= 32) {
        add(t, "%s:%u=", name, width);
        uint32_t bits = std::min(width, 32u);
        // Takes the groups from the top down, eight bits each. With 20 bits of 0xC0A81 the steps
        // are top 20, 12 and 4: 0xC0 gives 192, 0xA8 gives 168, and the last four bits are moved
        // to the top of their group, 1 << 4 = 16. The text is "192.168.16", without groups for the
        // bits that are not given.
        for (uint32_t top = bits; top > 0; top = top >= 8 ? top - 8 : 0) {
            uint32_t group =
                top >= 8 ? shr(first, top - 8) & 0xFF : (first & widthMask(top)) << (8 - top);
            add(t, "%u.", group);
        }
        // Each group was written with a dot after it; the last one is removed here.
        if (t.len > 0 && text[t.len - 1] == '.') text[--t.len] = '\0';
        return static_cast<uint32_t>(t.len);
    }
    // A decimal value wider than 32 bits is one number, not its words' numbers side by side.
    if (type == TREE_PRINT_DEC && width > 32 && count > 1 && words != nullptr) {
        char digits[DECIMAL_TEXT_SIZE];
        decimalText(digits, sizeof digits, words, count, mask);
        add(t, "%s:%u=%s", name, width, digits);
        return static_cast<uint32_t>(t.len);
    }
    if (type == TREE_PRINT_DEC)
        add(t, "%s:%u=%u", name, width, first);
    else if (type == TREE_PRINT_HEX4)
        add(t, "%s:%u=0x%04x", name, width, first);
    else
        add(t, "%s:%u=0x%x", name, width, first);
    // The further words carry no mask, and in hexadecimal they are padded to eight digits; without
    // the padding the digits of the whole number would move together.
    for (uint32_t i = 1; i < count && words != nullptr; ++i)
        add(t, type == TREE_PRINT_DEC ? "%u" : "%.8x", words[i]);
    return static_cast<uint32_t>(t.len);
}

void printTreePattern(FILE* out, const TreeDesc& row, const ncp_tree_ptn_t* pattern) {
    EntryOut entry{out, 0, {}};
    putPattern(entry, row, pattern);
    flushEntry(entry);
}

void printActionValue(FILE* out, const TreeDesc& row, uint32_t field, const ncp_tree_data_t* data) {
    EntryOut entry{out, 0, {}};
    putActionValue(entry, row, field, data);
    flushEntry(entry);
}

// --- Internal helpers ----------------------------------------------------------------------
namespace {

void longHelp(std::span<const TreeDesc> table) {
    printf("Usage: tree [-r | -s] <id> <ptn> [<file>]\n\r");
    printf("  -r  more readable output\n\r");
    printf("  -s  statistics\n\r");
    for (size_t i = 0; i < table.size(); ++i)
        printf(i == 0 ? "  id: %s\n" : "    : %s\n", table[i].name);
    printf(" ptn: search pattern, for otreeset setId, use * to list all (and when using -s).\n");
}

void shortHelp() {
    printf("Usage: tree [-r | -s] <id> [<file>]\n");
    printf("   -r  more readable output\n\r");
    printf("   -s  statistics\n\r");
    printf("   id:   string identity to tree\n");
    printf("   file: data can be dumped into file\n");
    printf("\n");
}

// The search value as strtoul(text, NULL, 0) reads it with a 32-bit long: blanks, a sign, "0x"
// for hexadecimal or a leading 0 for octal; an overflow gives 0xFFFFFFFF, a '-' negates modulo
// 2^32, and what follows the digits is not looked at.
uint32_t searchValue(const char* text) {
    const char* at = text;
    while (std::isspace(static_cast<unsigned char>(*at)))
        ++at;
    bool negative = *at == '-';
    if (*at == '-' || *at == '+') ++at;
    unsigned base = 10;
    // "0x" counts as a prefix only if a hexadecimal digit follows. In "0xg" the 0 is read as octal
    // and reading stops at the x, which gives 0.
    if (at[0] == '0' && (at[1] == 'x' || at[1] == 'X') &&
        std::isxdigit(static_cast<unsigned char>(at[2]))) {
        base = 16;
        at += 2;
    } else if (at[0] == '0') {
        // The 0 itself is left to be read as the first octal digit, so "0" gives 0, "010" gives 8,
        // and "08" stops at the 8 and gives 0.
        base = 8;
    }
    uint64_t value = 0;
    bool overflow = false;
    for (;; ++at) {
        int c = std::tolower(static_cast<unsigned char>(*at));
        // A character that is no digit in any base gets the value base, which ends the loop below.
        // So does one too large for the base, such as 'a' in a decimal number.
        unsigned digit = std::isdigit(c)        ? static_cast<unsigned>(c - '0')
                         : c >= 'a' && c <= 'f' ? static_cast<unsigned>(c - 'a' + 10)
                                                : base;
        if (digit >= base) break;
        value = value * base + digit;
        // Holding the value at the 32-bit limit keeps the next multiplication well within 64 bits,
        // however many digits follow.
        if (value > 0xFFFFFFFFull) {
            overflow = true;
            value = 0xFFFFFFFFull;
        }
    }
    // Tested before the sign: an overflowing number gives 0xFFFFFFFF with a '-' as well. Without
    // overflow "-1" gives the same value by the negation below.
    if (overflow) return 0xFFFFFFFFu;
    auto v = static_cast<uint32_t>(value);
    return negative ? 0u - v : v;
}

// A dump, search or statistics call that failed, on the console after what was written.
void reportFailedCall(const char* call, ncp_st_t status) {
    printf("%s() failed with %s\n", call, ncpStatusNameGet(status));
}

// The latest run of the calling process; outside a run, the last run's mode over the tree table.
TreeRun currentRun() {
    PROCESS self = current_process();
    const TreeRun* found = nullptr;
    if (self != 0)
        for (const TreeRun& run : treeRuns)
            if (run.pid == self && (found == nullptr || run.seq > found->seq)) found = &run;
    return found != nullptr ? *found : TreeRun{0, 0, treeDumpMode, tree_p};
}

// The row of the entry's own tree in the run's table.
const TreeDesc* rowOf(uint32_t treeId) {
    for (const TreeDesc& row : currentRun().table)
        if (row.treeId > 0 && static_cast<uint32_t>(row.treeId) == treeId) return &row;
    return nullptr;
}

// A field's name; "" for a slot without one.
const char* fieldNameOf(const TreeDesc& row, uint32_t field) {
    return field < TREE_FIELDS_MAX && row.fieldName[field] != nullptr ? row.fieldName[field] : "";
}

// The run-time's standard output is the console of the shell process.
void outPrintf(FILE* out, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    outVprintf(out, format, ap);
    va_end(ap);
}

// A null stream drops the text, so the printing functions that do not check their stream can still
// be called with one.
void outVprintf(FILE* out, const char* format, va_list ap) {
    if (out == nullptr) return;
    if (out == stdout)
        vprintf(format, ap);
    else
        std::vfprintf(out, format, ap);
}

// Appends to the entry; what does not fit sends the entry's text so far first, and a piece
// larger than the whole buffer goes out by itself.
// What an entry leads to, after `lead`: its GOTO, or its ACTION with the result fields.
void putOutcome(EntryOut& entry, const TreeDesc& row, const ncp_tree_data_t* data,
                const char* lead) {
    if (data->kind == NCP_TREE_KIND_GOTO) {
        put(entry, "%sGOTO(0x%06x);\n\r", lead, data->real & RESULT_MASK);
    } else {
        put(entry, "%sACTION: ", lead);
        putResults(entry, row, data);
        put(entry, ";\n\r");
    }
}

void put(EntryOut& entry, const char* format, ...) {
    va_list ap, again;
    va_start(ap, format);
    // The first vsnprintf uses up ap, and a text that did not fit has to be formatted again, so a
    // second list is kept. It must be copied before that first use.
    va_copy(again, ap);
    size_t room = sizeof entry.text - entry.len;
    int n = std::vsnprintf(entry.text + entry.len, room, format, ap);
    va_end(ap);
    // vsnprintf returns the full length even when it cuts, and one place is needed for the NUL.
    // With 4090 characters waiting, room is 6: a piece of 10 is cut, the 4090 are sent, and the
    // piece is written again at the start, which leaves len at 10.
    if (n >= 0 && static_cast<size_t>(n) >= room) {
        // Removes the cut beginning of the piece, which is formatted again in full below.
        entry.text[entry.len] = '\0';
        flushEntry(entry);
        if (static_cast<size_t>(n) < sizeof entry.text)
            std::vsnprintf(entry.text, sizeof entry.text, format, again);
        else
            outVprintf(entry.out, format, again);
        // A piece written straight to the stream leaves nothing waiting, so it must not be added
        // to len.
        n = static_cast<size_t>(n) < sizeof entry.text ? n : 0;
    }
    va_end(again);
    if (n > 0) entry.len += static_cast<size_t>(n);
}

// Writes what the entry gathered, as one write to the console.
void flushEntry(EntryOut& entry) {
    // The text goes through "%.*s" so that a '%' in it is not read as a format, and the precision
    // ends it at len rather than at a NUL.
    if (entry.len != 0) outPrintf(entry.out, "%.*s", static_cast<int>(entry.len), entry.text);
    entry.len = 0;
}

// A full buffer is left as it is. vsnprintf returns the length the text would have had, so the sum
// is capped: with 250 of 256 used, a text of 20 adds 5 characters and len becomes 255.
void add(TextBuf& text, const char* format, ...) {
    if (text.len + 1 >= text.size) return;
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(text.s + text.len, text.size - text.len, format, ap);
    va_end(ap);
    if (n > 0) text.len = std::min(text.len + static_cast<size_t>(n), text.size - 1);
}

// The hexadecimal word text of a bit string: ceil(r / 4) digits for the first word (r = bits mod
// 32, or 32), eight for each further one; padded with zeros, or with blanks.
uint32_t hexText(char* text, size_t size, const uint32_t* words, uint32_t bits, bool blanks) {
    TextBuf t{text, size, 0};
    text[0] = '\0';
    uint32_t count = std::min((bits + 31) / 32, NCP_TREE_PTN_WORDS_MAX);
    if (words == nullptr) return 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t r = bits % 32 == 0 ? 32 : bits % 32;
        int digits = i == 0 ? static_cast<int>((r + 3) / 4) : 8;
        add(t, blanks ? "%*x" : "%0*x", digits, words[i]);
    }
    return static_cast<uint32_t>(t.len);
}

// The key text of a pattern: the fields are taken from the last to the first (each takes its
// bits from the low end of the work number) and written from the first to the last.
void putPattern(EntryOut& entry, const TreeDesc& row, const ncp_tree_ptn_t* pattern) {
    if (pattern == nullptr) return;
    char fields[TREE_FIELDS_MAX][FIELD_TEXT_SIZE];
    uint32_t work[NCP_TREE_PTN_WORDS_MAX] = {};
    uint32_t count = (pattern->noDataBits + 31) / 32;
    // Cleared as soon as the pattern cannot match the row. The fields are gathered apart from the
    // entry, so a failure writes the error text alone and no half-finished key.
    bool sound = count <= NCP_TREE_PTN_WORDS_MAX && (count == 0 || pattern->words != nullptr);
    for (uint32_t i = 0; sound && i < count; ++i)
        work[i] = pattern->words[i];
    uint32_t wild = pattern->wildcardBits;
    uint32_t keys = std::min(row.nKey, TREE_FIELDS_MAX);
    for (uint32_t k = keys; sound && k > 0; --k) {
        uint32_t j = k - 1, w = row.bits[j];
        char* field = fields[j];
        // The whole field is open. Nothing of it is in the number, so work is not shifted and only
        // the wildcard count goes down.
        if (w <= wild) {
            TextBuf open{field, FIELD_TEXT_SIZE, 0};
            field[0] = '\0';
            add(open, "%s:%u=BITS:%u", fieldNameOf(row, j), w, w);
            wild -= w;
            continue;
        }
        uint32_t given = w - wild, q = given / 32, r = given % 32;
        uint32_t words = q + (r != 0 ? 1 : 0);
        // The field needs more words than the pattern has. Without this test the pointer passed
        // below would lie before the start of work.
        if (words > count) {
            sound = false;
            break;
        }
        // Clears what belongs to the fields before this one in its top word. For 48 given bits q
        // is 1 and r is 16, so two words are taken and the upper one is masked with 0xFFFF.
        uint32_t mask = r != 0 ? widthMask(r) : 0xFFFFFFFFu;
        // The number always ends in word count - 1, so a field of `words` words starts that many
        // places from the end.
        uint32_t len = formatTreeField(row, field, FIELD_TEXT_SIZE, work + (count - words), words,
                                       mask, j, given);
        TextBuf rest{field, FIELD_TEXT_SIZE, len};
        if (wild != 0) add(rest, " BITS:%u", wild);
        shiftRight(work, count, given);
        // At most one field is partly open. The wildcard bits are used up in it, and the fields
        // before it are given in full.
        wild = 0;
    }
    if (!sound) {
        put(entry, "%s", "Failed to parse pattern");
        return;
    }
    for (uint32_t j = 0; j < keys; ++j)
        put(entry, j == 0 ? "%s" : ", %s", fields[j]);
}

// Cuts one result field out of the entry's data and adds it to the text. Group A is read from the
// virtual word and group B from the real word, each with its last field at bit 0. An empty slot or
// a key beyond the array adds nothing.
void putActionValue(EntryOut& entry, const TreeDesc& row, uint32_t field,
                    const ncp_tree_data_t* data) {
    if (data == nullptr || field >= TREE_FIELDS_MAX || row.fieldName[field] == nullptr) return;
    if (std::strcmp(row.fieldName[field], NOT_APPLICABLE) == 0) {
        put(entry, "%s", NOT_APPLICABLE);
        return;
    }
    uint32_t w = row.bits[field];
    bool groupA = field < row.nKey + row.nResA;
    uint32_t value = 0;
    if (row.printType[field] == TREE_PRINT_IP) {
        if (!groupA) return;
        if (w < 8) {
            put(entry, "\n\rERROR in tree: printActionValue\n\r");
            return;
        }
        value = shr(data->real, w - 8) | shl(data->virt, 32 - std::min(w, 32u));
    } else {
        // The shift is the sum of the widths after the field within its own group. In
        // egr_get_dist_data, Ttl is followed by Mtu with 13 bits: a virtual word of 0x805DC gives
        // 0x805DC >> 13 = 64 for Ttl and, with no shift and a 13-bit mask, 1500 for Mtu.
        uint32_t last = groupA ? row.nKey + row.nResA : row.nKey + row.nResA + row.nResB;
        uint32_t shift = 0;
        for (uint32_t j = field + 1; j < last && j < TREE_FIELDS_MAX; ++j)
            shift += row.bits[j];
        value = shr(groupA ? data->virt : data->real, shift) & widthMask(w);
    }
    char text[FIELD_TEXT_SIZE];
    formatTreeField(row, text, sizeof text, &value, 1, 0xFFFFFFFFu, field, w);
    // The first result field stands directly after "ACTION: "; each later one brings its own
    // comma.
    put(entry, field == row.nKey ? "%s" : ", %s", text);
}

// A pattern element (or the set pattern of a range rule) as key field `field`.
void putElement(EntryOut& line, const TreeDesc& row, uint32_t field, const ncp_tree_ptn_t& ptn,
                const ElementTexts& texts) {
    const char* name = fieldNameOf(row, field);
    char h[HEX_TEXT_SIZE];
    auto digits = static_cast<int>(hexText(h, sizeof h, ptn.words, ptn.noDataBits, false));
    auto bits = static_cast<int>(ptn.noDataBits);
    switch (row.printType[field]) {
    case TREE_PRINT_DEC:
        if (ptn.noDataBits <= 32 && digits <= 8)
            put(line, "%s:%d=%d, ", name, bits,
                static_cast<int>(lowWord(ptn.words, ptn.noDataBits)));
        else if (ptn.noDataBits <= 64 && digits <= 16)
            put(line, texts.dec32TooLong, bits, digits, h);
        else
            put(line, texts.dec64TooLong, bits, digits, h);
        break;
    case TREE_PRINT_HEX:
        // hexText gives an empty text for no bits, so the zero is written out here.
        if (ptn.noDataBits == 0)
            put(line, "%s:%d=0x00, ", name, 0);
        else
            put(line, "%s:%d=0x%s, ", name, bits, h);
        break;
    case TREE_PRINT_IP:
        if (ptn.noDataBits > 128)
            put(line, IP_TOO_LONG, bits, digits);
        else if (row.bits[field] > 32)
            ptn.noDataBits == 0
                ? put(line, "IPv6 %s:%d=00000000000000000000000000000000, ", name, 0)
                : put(line, "IPv6 %s:%d=%s, ", name, bits, h);
        else if (ptn.noDataBits == 0)
            put(line, "%s:%d=0.0.0.0, ", name, 0);
        else {
            put(line, "%s:%d=", name, bits);
            // The given bits are moved to the top of the 32, so a short prefix prints as a full
            // address: 0x0A01 in 16 bits is shifted by 16 and gives 10.1.0.0. formatTreeField
            // would print 10.1 for the same bits.
            putIp4(line, shl(lowWord(ptn.words, ptn.noDataBits), 32 - std::min(bits, 32)));
            put(line, ", ");
        }
        break;
    // TREE_PRINT_HEX4 ends up here as well. In tree_p only trees of type 2 use it, and their
    // entries are printed by printTreeEntry, which does not come this way.
    default:
        put(line, "%s", PRINT_TYPE_ERROR);
        break;
    }
}

// Range `field` of a range rule.
void putRange(EntryOut& line, const TreeDesc& row, uint32_t field, const ncp_rptn_t& range) {
    const char* name = fieldNameOf(row, field);
    char low[HEX_TEXT_SIZE], high[HEX_TEXT_SIZE];
    auto digits = static_cast<int>(hexText(low, sizeof low, range.low, range.noBits, false));
    hexText(high, sizeof high, range.high, range.noBits, false);
    auto bits = static_cast<int>(range.noBits);
    switch (row.printType[field]) {
    case TREE_PRINT_DEC:
        if (range.noBits <= 32 && digits <= 8)
            put(line, "%s:%d=(%d, %d), ", name, bits,
                static_cast<int>(lowWord(range.low, range.noBits)),
                static_cast<int>(lowWord(range.high, range.noBits)));
        else if (range.noBits <= 64 && digits <= 16)
            put(line, DEC32_TOO_LONG_RPTN, bits, digits, low);
        else
            put(line, DEC64_TOO_LONG_RPTN, bits, digits, low);
        break;
    case TREE_PRINT_HEX:
        if (range.noBits == 0)
            put(line, "%s:%d=0x00, ", name, 0);
        else
            put(line, "%s:%d=(0x%s, 0x%s), ", name, bits, low, high);
        break;
    case TREE_PRINT_IP:
        if (range.noBits > 128)
            put(line, IP_TOO_LONG, bits, digits);
        else if (row.bits[field] > 32)
            range.noBits == 0 ? put(line, "IPv6 %s:%d=00000000000000000000000000000000, ", name, 0)
                              : put(line, "IPv6 %s:%d=(%s, %s), ", name, bits, low, high);
        else if (range.noBits == 0)
            put(line, "%s:%d=0.0.0.0, ", name, 0);
        else {
            // Both ends are moved up by the same amount, so they stay comparable as dotted
            // addresses; at 32 bits the shift is 0.
            uint32_t up = 32 - std::min(range.noBits, 32u);
            put(line, "%s:%d=(", name, bits);
            putIp4(line, shl(lowWord(range.low, range.noBits), up));
            put(line, ", ");
            putIp4(line, shl(lowWord(range.high, range.noBits), up));
            put(line, "), ");
        }
        break;
    default:
        put(line, "%s", PRINT_TYPE_ERROR);
        break;
    }
}

// Expects the address in the top bits of value, the first group in bits 24 to 31; shorter prefixes
// are shifted up by the callers.
void putIp4(EntryOut& line, uint32_t value) {
    put(line, "%d.%d.%d.%d", static_cast<int>(value >> 24), static_cast<int>(value >> 16 & 0xFF),
        static_cast<int>(value >> 8 & 0xFF), static_cast<int>(value & 0xFF));
}

// printActionValue for every result field.
void putResults(EntryOut& entry, const TreeDesc& row, const ncp_tree_data_t* data) {
    // Starts after the key fields and runs through group A and then group B, which is the order of
    // the slots in the row.
    uint32_t last = std::min(row.nKey + row.nResA + row.nResB, TREE_FIELDS_MAX);
    for (uint32_t j = row.nKey; j < last; ++j)
        putActionValue(entry, row, j, data);
}

// The decimal text of a number of count words, most significant first, the first masked.
void decimalText(char* text, size_t size, const uint32_t* words, uint32_t count, uint32_t mask) {
    uint32_t work[NCP_TREE_PTN_WORDS_MAX] = {};
    count = std::min(count, NCP_TREE_PTN_WORDS_MAX);
    for (uint32_t i = 0; i < count; ++i)
        work[i] = i == 0 ? words[i] & mask : words[i];
    // Nine digits at a time from the low end: the remainders of division by 10^9.
    uint32_t chunks[DECIMAL_TEXT_SIZE / 9 + 1];
    size_t n = 0;
    for (bool more = true; more && n < std::size(chunks);) {
        uint64_t remainder = 0;
        more = false;
        for (uint32_t i = 0; i < count; ++i) {
            // The remainder of the word before is below 10^9, so with 32 more bits it fits in 64,
            // and the quotient fits in 32 bits again.
            uint64_t part = remainder << 32 | work[i];
            work[i] = static_cast<uint32_t>(part / DECIMAL_CHUNK);
            remainder = part % DECIMAL_CHUNK;
            more = more || work[i] != 0;
        }
        // Runs at least once, even for a count of 0, so there is a chunk to print and zero comes
        // out as "0".
        chunks[n++] = static_cast<uint32_t>(remainder);
    }
    TextBuf t{text, size, 0};
    text[0] = '\0';
    add(t, "%u", chunks[n - 1]);
    // Every chunk but the top one keeps its leading zeros; without them 1000000005 would print as
    // 15.
    for (size_t k = n - 1; k > 0; --k)
        add(t, "%09u", chunks[k - 1]);
}

// The last (least significant) word of a bit string.
uint32_t lowWord(const uint32_t* words, uint32_t bits) {
    uint32_t count = std::min((bits + 31) / 32, NCP_TREE_PTN_WORDS_MAX);
    return count == 0 || words == nullptr ? 0 : words[count - 1];
}

// C++ leaves a shift of a 32-bit value by 32 or more undefined. Here it gives 0, so callers can
// pass sums of field widths; shl does the same in the other direction.
uint32_t shr(uint32_t value, uint32_t by) {
    return by >= 32 ? 0 : value >> by;
}

uint32_t shl(uint32_t value, uint32_t by) {
    return by >= 32 ? 0 : value << by;
}

// The full width is a case of its own because 1u << 32 is undefined. Three bits give 7 and no bits
// give 0.
uint32_t widthMask(uint32_t bits) {
    return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
}

// Shifts the count-word number right by `by` bits; zeros enter at the top.
void shiftRight(uint32_t* words, uint32_t count, uint32_t by) {
    uint32_t wordShift = by / 32, bitShift = by % 32;
    for (uint32_t k = count; k > 0; --k) {
        uint32_t i = k - 1;
        uint32_t hi = i >= wordShift ? words[i - wordShift] : 0;
        uint32_t lo = i >= wordShift + 1 ? words[i - wordShift - 1] : 0;
        // Without a bit part the word is moved whole; the other branch would shift lo by 32, which
        // is undefined.
        words[i] = bitShift == 0 ? hi : hi >> bitShift | lo << (32 - bitShift);
    }
}

} // namespace
