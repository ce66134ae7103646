// EECI part of the IX module (acp34OlvanProc): the set and remove requests of the one served
// EECI client become entries of the MAC tree (id 3128) and of the MAC list, which never disagree:
// a list change that follows a tree call is made only once the call succeeded, and a request
// that cannot be carried out changes nothing and is not confirmed. Owns the server record, the
// lent processor handles and, beside the list, the EECI action of each entry (in memory only:
// EECI entries do not survive a warm restart).
#include "controlplane/acp34olvan_ix_eeci.h"

#include "board/acp34olvan_bh.h"
#include "controlplane/acp34olvan_ix.h"
#include "controlplane/eeci_server.h"
#include "frame/acp34olvan_cmn_error.h"
#include "frame/te_handlers.h"
#include "platform/ncp/ncp.h"
#include "platform/ose/ose.h"

#include <algorithm>
#include <vector>

namespace {

// The source file's name in the NPU error reports.
constexpr const char* SOURCE_FILE = "acp34olvan_ix_eeci.cpp";
constexpr uint32_t GROUP_REMOVE = 5;
constexpr uint32_t GROUP_LEARN = 13;
constexpr uint32_t KEY_WIDTH = NCP_PTN_KEY_WIDTH;
constexpr uint32_t WILDCARD_MAC_ONLY = 28;
constexpr uint32_t WILDCARD_MAC_TYPE = 12;
constexpr uint32_t DATA_COUNT = 1;
constexpr uint32_t BROADCAST_MAC_LO = 0xFFFFFFFF;

// The IXI ports' actions, by port id (MP, WP, IP, DUXI, IDL1).
constexpr uint32_t portActions[] = {0x808, 0x806, 0x807, 0x805, 0x804};
// The IXI part learns its entries from a table with the same values. Both tables must change
// together, or relearnCovered would put an IXI entry back with another action than it was set
// with.
static_assert(std::size(portActions) == 5);

// A key in the form the tree calls take.
struct Pattern {
    // The key below points at these words, so a copied Pattern would still refer to the words of
    // its source. The helpers therefore take a Pattern by pointer or reference.
    uint32_t words[NCP_PTN_KEY_WORDS];
    ncp_ptn_key_t key;
};

// The EECI action the tree holds for a list element; known is false when none was learned since
// this start.
struct EeciAction {
    uint32_t value;
    bool known;
};

// Keys whose unlearn may have taken longer keys with them: MAC only, and MAC with type.
struct RemovedPatterns {
    std::vector<uint64_t> macOnly, macType; // in the order noted, until the list is asked about
    bool sorted = false;                    // both sorted, at the first question of wasNoted
};

// --- Module state --------------------------------------------------------------------------
ZorvEeciServerRecord* eeciServer = nullptr;
NcpHandles* eeciHandles = nullptr;
uint8_t eeciWarm = 0;
EeciAction eeciAction[MAC_LIST_ELEMENTS];

void makePattern(Pattern* p, uint32_t hi, uint32_t lo, uint32_t ethType, uint32_t vid);
uint32_t learn(const Pattern& p, uint32_t action, int line);
uint32_t unlearn(const Pattern& p, int line);
bool fromServedClient(SIGNAL* sig, const char* name, const char* function);
bool fieldsFit(const ZorvEeciMacTabEntryReq* req, const char* function);
bool setAllowed(const ZorvEeciMacTabEntryReq* req, const char* function);
void tracePattern(const char* text, const Pattern& p);
void relearnCovered(RemovedPatterns* noted);
bool wasNoted(RemovedPatterns* noted, const std::vector<uint64_t>& keys, uint64_t key);
void noteRemoved(RemovedPatterns* removed, uint32_t hi, uint32_t lo, uint32_t ethType,
                 uint32_t vid);
bool currentAction(uint32_t elem, const MacListEntry& e, uint32_t* action);
void forgetAction(uint32_t elem);
bool isBroadcast(uint32_t hi, uint32_t lo, uint32_t ethType, uint32_t vid);
uint64_t macKey(uint32_t hi, uint32_t lo);
uint64_t macTypeKey(uint32_t hi, uint32_t lo, uint32_t ethType);

} // namespace

// --- Functions others call -----------------------------------------------------------------
uint32_t IxEeci_init(uint32_t warm) {
    TE_MODULE_SCOPE(acp34olvanIxObj);
    eeciWarm = static_cast<uint8_t>(warm);
    // Nothing of the last start is kept: its server record went with its process.
    eeciServer = nullptr;
    eeciHandles = nullptr;
    std::fill(std::begin(eeciAction), std::end(eeciAction), EeciAction{0, false});
    return 0;
}

// Must run before IxEeci_activate, whose clean-up and broadcast learn already use the NPU handle.
uint32_t IxEeci_start(NcpHandles* handles) {
    TE_MODULE_SCOPE(acp34olvanIxObj);
    eeciHandles = handles;
    return 0;
}

// Publishes the server first, then cleans up, then learns the broadcast entry. When publishing
// fails it returns 0x1000 before the tree or the list is touched.
uint32_t IxEeci_activate() {
    TE_MODULE_SCOPE(acp34olvanIxObj);
    eeciServer = ZorvEeciServer_initialiseMemory();
    if (ZorvEeciServer_publish(eeciServer) != ZORV_EECI_SERVER_OK) {
        TE_ERROR("EECI Interface could not be published");
        return IX_EECI_PUBLISH_FAILED;
    }
    TE_INFO("EECI Server published");
    // The clean-up runs only for the value 1. It comes before the client can set anything, so each
    // EECI entry it finds dates from before the restart.
    if (eeciWarm == 1) cleanEeciMAcAddr();
    return learnBrMacAddr();
}

uint32_t learnBrMacAddr() {
    TE_MODULE_SCOPE(acp34olvanIxObj);
    Pattern p{};
    p.words[0] = IX_MAC_HI_MAX;
    p.words[1] = BROADCAST_MAC_LO;
    p.key = {p.words, KEY_WIDTH - WILDCARD_MAC_ONLY, WILDCARD_MAC_ONLY};
    return learn(p, IX_ACTION_BROADCAST, __LINE__);
}

// Packs the fields right-aligned, the MAC address foremost, so that a shorter key is a prefix of
// the longer ones. A vid or type of 0 means not given. The key words of a shorter form end
// earlier, which is why each form shifts differently.
uint32_t preparePattern(uint32_t key[NCP_PTN_KEY_WORDS], uint32_t macAddr_hi, uint32_t macAddr_lo,
                        uint32_t ethType, uint32_t vid) {
    // The full 76-bit key. MAC 00:11:22:33:44:55 with type 0x0800 and vid 5 gives 0x00000001,
    // 0x12233445, 0x50800005. With a vid but type 0, the 16 type bits are zero key bits, not
    // wildcards.
    if (vid != 0) {
        key[0] = macAddr_hi >> 4;
        key[1] = macAddr_hi << 28 | macAddr_lo >> 4;
        key[2] = macAddr_lo << 28 | ethType << 12 | vid;
        return 0;
    }
    // The 64-bit key. The same address with type 0x0800 gives 0x00112233, 0x44550800.
    if (ethType != 0) {
        key[0] = macAddr_hi << 16 | macAddr_lo >> 16;
        key[1] = macAddr_lo << 16 | ethType;
        key[2] = 0;
        return WILDCARD_MAC_TYPE;
    }
    // The 48-bit key: 0x00000011, 0x22334455 for the same address.
    key[0] = macAddr_hi;
    key[1] = macAddr_lo;
    key[2] = 0;
    return WILDCARD_MAC_ONLY;
}

// The server record takes up the client here; fromServedClient compares the sender of later
// requests with the clientPid in that record.
void handleEeciInitiateServiceReq(SIGNAL* sig) {
    TE_MODULE_SCOPE(acp34olvanIxObj);
    uint32_t result = ZorvEeciServer_internal(eeciServer, sig);
    if (result != ZORV_EECI_SERVER_OK)
        TE_ERROR("Initiate service request could not be handled. ZorvEeciServer_internal() "
                 "returned %u",
                 result);
}

void handleEeciSetMacTableEntryReq(SIGNAL* sig) {
    TE_MODULE_SCOPE(acp34olvanIxObj);
    if (!fromServedClient(sig, "ZORV_EECI_SETMACTABENTRY_REQ", __func__)) return;
    const auto* req = reinterpret_cast<const ZorvEeciMacTabEntryReq*>(sig);
    if (!fieldsFit(req, __func__) || !setAllowed(req, __func__)) return;
    const uint32_t hi = req->dstMacAddrHigh, lo = req->dstMacAddrLow;
    // The element holding the key tells its owner (as searchList would) and where its action goes.
    uint32_t elem = findListElem(hi, lo, req->type, req->vid);
    const bool known = elem != 0;
    uint32_t owner = known ? listElem(elem).owner : MAC_OWNER_FREE;
    owner = owner == MAC_OWNER_IXI || owner == MAC_OWNER_BOTH ? MAC_OWNER_BOTH : MAC_OWNER_EECI;
    if (!known && !listHasRoom()) {
        TE_ERROR("No more free elements in idle list: macAddr_hi=0x%x macAddr_lo=0x%x, "
                 "ethType=0x%x, vlanId=%u not set",
                 hi, lo, req->type, req->vid);
        return;
    }
    Pattern p{};
    makePattern(&p, hi, lo, req->type, req->vid);
    const uint32_t action = IX_ACTION_EECI_BASE + req->clientID;
    tracePattern("handleEeciSetMacTableEntryReq ncp_ptn_learn", p);
    if (learn(p, action, __LINE__) != 0) {
        TE_ERROR("macAddr_hi=0x%x macAddr_lo=0x%x, ethType=0x%x, vlanId=%u could not be learned; "
                 "not set",
                 hi, lo, req->type, req->vid);
        return;
    }
    TE_MODULE_MSG(acp34olvanIxObj, GROUP_LEARN,
                  "Learned macAddr_hi=0x%x macAddr_lo=0x%x, ethType=0x%x, vlanId=%u, action 0x%x",
                  hi, lo, req->type, req->vid, action);
    addToList(hi, lo, 0, req->type, req->vid, owner);
    // A new key is at the used list's head.
    if (!known) elem = listUsedHead();
    if (elem != 0 && elem < MAC_LIST_ELEMENTS) eeciAction[elem] = {action, true};
    uint32_t result = Zorv_EeciSetMacTabEntryCfm(eeciServer);
    if (result != ZORV_EECI_SERVER_OK) TE_ERROR("Zorv_EeciSetMacTabEntryCfm returned %u", result);
}

void handleEeciRemMacTableEntryReq(SIGNAL* sig) {
    TE_MODULE_SCOPE(acp34olvanIxObj);
    if (!fromServedClient(sig, "ZORV_EECI_REMMACTABENTRY_REQ", __func__)) return;
    const auto* req = reinterpret_cast<const ZorvEeciMacTabEntryReq*>(sig);
    if (!fieldsFit(req, __func__)) return;
    const uint32_t hi = req->dstMacAddrHigh, lo = req->dstMacAddrLow;
    uint32_t elem = findListElem(hi, lo, req->type, req->vid);
    uint32_t owner = listElem(elem).owner;
    if (elem == 0) {
        TE_MODULE_MSG(acp34olvanIxObj, GROUP_REMOVE,
                      "MAC pattern is not in list macAddr_hi=0x%x macAddr_lo=0x%x ethtype=0x%x "
                      "vlanid=0x%x",
                      hi, lo, req->type, req->vid);
    } else if (owner == MAC_OWNER_IXI) {
        TE_MODULE_MSG(acp34olvanIxObj, GROUP_REMOVE,
                      "MAC patern leared only by IXI can't be deleted by EECI, macAddr_hi=0x%x "
                      "macAddr_lo=0x%x",
                      hi, lo);
    } else if (owner == MAC_OWNER_BOTH) {
        Pattern p{};
        makePattern(&p, hi, lo, req->type, req->vid);
        tracePattern("handleEeciRemMacTableEntryReq ncp_ptn_learn - relearn tree with IXI data", p);
        if (learn(p, IX_ACTION_MP, __LINE__) != 0) {
            TE_ERROR("macAddr_hi=0x%x macAddr_lo=0x%x could not be handed back to IXI; not "
                     "removed",
                     hi, lo);
            return;
        }
        changeList(hi, lo, req->type, req->vid, MAC_OWNER_IXI);
        forgetAction(elem);
        TE_MODULE_MSG(acp34olvanIxObj, GROUP_LEARN,
                      "Learned macAddr_hi=0x%x macAddr_lo=0x%x, ethType=0x%x, vlanId=%u, action "
                      "0x%x",
                      hi, lo, req->type, req->vid, IX_ACTION_MP);
    } else {
        Pattern p{};
        makePattern(&p, hi, lo, req->type, req->vid);
        if (unlearn(p, __LINE__) != 0) {
            TE_ERROR("macAddr_hi=0x%x macAddr_lo=0x%x, ethType=0x%x, vlanId=%u could not be "
                     "unlearned; not removed",
                     hi, lo, req->type, req->vid);
            return;
        }
        TE_MODULE_MSG(acp34olvanIxObj, GROUP_LEARN,
                      "Unlearned macAddr_hi=0x%x macAddr_lo=0x%x, ethType=0x%x, vlanId=%u, action "
                      "0x%x",
                      hi, lo, req->type, req->vid, IX_ACTION_UNLEARN);
        deleteFromList(hi, lo, req->type, req->vid);
        forgetAction(elem);
        RemovedPatterns removed;
        noteRemoved(&removed, hi, lo, req->type, req->vid);
        relearnCovered(&removed);
    }
    uint32_t result = Zorv_EeciRemMacTabEntryCfm(eeciServer);
    if (result != ZORV_EECI_SERVER_OK) TE_ERROR("Zorv_EeciRemMacTabEntryCfm returned %u", result);
}

void cleanEeciMAcAddr() {
    TE_MODULE_SCOPE(acp34olvanIxObj);
    RemovedPatterns removed;
    uint32_t kept = 0;
    uint32_t steps = 0;
    for (uint32_t elem = listUsedHead();
         elem != 0 && elem <= MAC_LIST_CAPACITY && steps < MAC_LIST_CAPACITY; ++steps) {
        MacListEntry e = listElem(elem);
        const uint32_t next = e.next; // taken before the element changes
        Pattern p{};
        if (e.owner == MAC_OWNER_EECI) {
            makePattern(&p, e.macAddr_hi, e.macAddr_lo, e.ethType, e.vlanId);
            if (unlearn(p, __LINE__) == 0) {
                TE_MODULE_MSG(acp34olvanIxObj, GROUP_LEARN,
                              "Unlearned macAddr_hi=0x%x macAddr_lo=0x%x ethType=0x%x, vlanId=%u, "
                              "action 0x%x, msiElem %d, prevElem %d",
                              e.macAddr_hi, e.macAddr_lo, e.ethType, e.vlanId, IX_ACTION_UNLEARN,
                              elem, kept);
                setListElem(elem, MacListEntry{});
                deleteListElem(elem, kept);
                forgetAction(elem);
                noteRemoved(&removed, e.macAddr_hi, e.macAddr_lo, e.ethType, e.vlanId);
            } else {
                TE_ERROR("macAddr_hi=0x%x macAddr_lo=0x%x, ethType=0x%x, vlanId=%u could not be "
                         "unlearned; msiElem %u stays",
                         e.macAddr_hi, e.macAddr_lo, e.ethType, e.vlanId, elem);
                kept = elem;
            }
        } else if (e.owner == MAC_OWNER_BOTH) {
            makePattern(&p, e.macAddr_hi, e.macAddr_lo, e.ethType, e.vlanId);
            tracePattern("cleanEeciMAcAddr ncp_ptn_learn - relearn tree with IXI data", p);
            if (learn(p, IX_ACTION_MP, __LINE__) == 0) {
                e.owner = MAC_OWNER_IXI;
                setListElem(elem, e);
                forgetAction(elem);
                TE_MODULE_MSG(acp34olvanIxObj, GROUP_LEARN,
                              "Learned macAddr_hi=0x%x macAddr_lo=0x%x, ethType=0x%x, vlanId=%u, "
                              "action 0x%x, msiElem %d, prevElem %d",
                              e.macAddr_hi, e.macAddr_lo, e.ethType, e.vlanId, IX_ACTION_MP, elem,
                              elem);
            } else {
                TE_ERROR("macAddr_hi=0x%x macAddr_lo=0x%x could not be handed back to IXI; "
                         "msiElem %u stays",
                         e.macAddr_hi, e.macAddr_lo, elem);
            }
            kept = elem;
        } else if (e.owner == MAC_OWNER_IXI) {
            kept = elem;
        } else {
            TE_MODULE_MSG(acp34olvanIxObj, GROUP_LEARN, "Something is wrong with List");
            kept = elem;
        }
        elem = next;
    }
    relearnCovered(&removed);
}

// With 0 key bits and 76 wildcard bits the pattern matches every key, the broadcast entry
// included. The MAC list and the stored actions are not changed.
uint32_t IxEeci_flushMacTree() {
    TE_MODULE_SCOPE(acp34olvanIxObj);
    Pattern p{};
    p.key = {p.words, 0, KEY_WIDTH};
    return unlearn(p, __LINE__);
}

void IxEeci_relearnLonger(uint32_t macAddr_hi, uint32_t macAddr_lo) {
    TE_MODULE_SCOPE(acp34olvanIxObj);
    RemovedPatterns removed;
    noteRemoved(&removed, macAddr_hi, macAddr_lo, 0, 0);
    relearnCovered(&removed);
}

ZorvEeciServerRecord* IxEeci_server() {
    return eeciServer;
}

uint32_t IxEeci_action(uint32_t elem) {
    return elem < MAC_LIST_ELEMENTS && eeciAction[elem].known ? eeciAction[elem].value : 0;
}

bool IxEeci_actionKnown(uint32_t elem) {
    return elem < MAC_LIST_ELEMENTS && eeciAction[elem].known;
}

bool IxEeci_isBroadcastMac(uint32_t macAddr_hi, uint32_t macAddr_lo) {
    return isBroadcast(macAddr_hi, macAddr_lo, 0, 0);
}

// --- Internal helpers ----------------------------------------------------------------------
namespace {

// Key bits and wildcard bits add up to 76: 48 and 28, 64 and 12, or 76 and 0. The Pattern must
// outlive the tree call, as its key points into it.
void makePattern(Pattern* p, uint32_t hi, uint32_t lo, uint32_t ethType, uint32_t vid) {
    uint32_t wildcard = preparePattern(p->words, hi, lo, ethType, vid);
    p->key = {p->words, KEY_WIDTH - wildcard, wildcard};
}

// 0, or 4 when the learn failed and the board handler declined the fault (when it accepts it,
// the process halts in the report and never returns here).
uint32_t learn(const Pattern& p, uint32_t action, int line) {
    const ncp_ptn_data_t data{DATA_COUNT, action};
    ncp_hdl_t hdl = eeciHandles != nullptr ? eeciHandles->ncpHdl : nullptr;
    ncp_st_t st = ncp_ptn_learn(hdl, IX_MAC_TREE_ID, &p.key, &data);
    return Acp34OlvanCmnError_npuError(
        st, 0, "[file %s, line %d]: ncp_ptn_learn() failed with %s for tree id = %u", SOURCE_FILE,
        line, ncpStatusNameGet(st), IX_MAC_TREE_ID);
}

// Takes the key and the longer keys beginning with it from the tree. A caller that keeps list
// entries must pass the key to noteRemoved and then call relearnCovered.
uint32_t unlearn(const Pattern& p, int line) {
    const ncp_ptn_data_t data{DATA_COUNT, IX_ACTION_UNLEARN};
    ncp_hdl_t hdl = eeciHandles != nullptr ? eeciHandles->ncpHdl : nullptr;
    ncp_st_t st = ncp_ptn_unlearn_any(hdl, IX_MAC_TREE_ID, &p.key, KEY_WIDTH, &data, 1);
    return Acp34OlvanCmnError_npuError(
        st, 0, "[file %s, line %d]: ncp_ptn_unlearn_any() failed with %s for tree id = %u",
        SOURCE_FILE, line, ncpStatusNameGet(st), IX_MAC_TREE_ID);
}

// Only the client the server took up is served; any other request is dropped unanswered.
bool fromServedClient(SIGNAL* sig, const char* name, const char* function) {
    PROCESS from = sender(&sig);
    // The null test comes first because requests can arrive before activation has made the record.
    if (eeciServer != nullptr && eeciServer->availabilityState == ZORV_EECI_SERVER_AVAILABLE &&
        from == eeciServer->clientPid)
        return true;
    Te_moduleMessage(acp34olvanIxObj, GROUP_REMOVE, __FILE__, __LINE__, function,
                     "%s from 0x%x dropped: not the served client", name, from);
    return false;
}

// A value wider than its field would run into its neighbour, and two list keys into one tree key.
bool fieldsFit(const ZorvEeciMacTabEntryReq* req, const char* function) {
    if (req->dstMacAddrHigh <= IX_MAC_HI_MAX && req->type <= IX_ETHTYPE_MAX &&
        req->vid <= IX_VLAN_MAX)
        return true;
    Te_errorReport(__FILE__, __LINE__, function,
                   "dstMacAddrHigh=0x%x, type=0x%x or vid=0x%x is wider than its field; request "
                   "dropped",
                   req->dstMacAddrHigh, req->type, req->vid);
    return false;
}

// The broadcast entry is the board's own, and an action past 32 bits would wrap into another
// client's (or a port's): either set is refused, unconfirmed.
bool setAllowed(const ZorvEeciMacTabEntryReq* req, const char* function) {
    if (isBroadcast(req->dstMacAddrHigh, req->dstMacAddrLow, req->type, req->vid)) {
        Te_errorReport(__FILE__, __LINE__, function,
                       "macAddr_hi=0x%x macAddr_lo=0x%x is the broadcast entry; not set",
                       req->dstMacAddrHigh, req->dstMacAddrLow);
        return false;
    }
    if (req->clientID > IX_EECI_CLIENT_ID_MAX) {
        Te_errorReport(__FILE__, __LINE__, function,
                       "clientID=%u would take the action 0x%x plus it past 32 bits; not set",
                       req->clientID, IX_ACTION_EECI_BASE);
        return false;
    }
    return true;
}

void tracePattern(const char* text, const Pattern& p) {
    if (!Te_moduleOn(acp34olvanIxObj, TE_GROUP_PARAM)) return;
    Te_trace(TE_GROUP_PARAM, __FILE__, __LINE__,
             Te_format("%s: noWildCardBits=%u noDataBits=%u pbuf[0]=%x pbuf[1]=%x pbuf[2]=%x", text,
                       p.key.wildcardBits, p.key.keyBits, p.words[0], p.words[1], p.words[2]),
             teProcObject, acp34olvanIxObj);
}

// An unlearn removes every longer key that begins with the pattern: the list entries it took
// from the tree are learned again with the action they hold now. One that cannot be (its action
// is not known since this start, or the learn fails) is freed from the list with an error, so
// the list keeps only what the tree holds. A covered broadcast entry is learned again too.
void relearnCovered(RemovedPatterns* noted) {
    if (noted->macOnly.empty() && noted->macType.empty()) return;
    uint32_t steps = 0;
    for (uint32_t elem = listUsedHead();
         elem != 0 && elem <= MAC_LIST_CAPACITY && steps < MAC_LIST_CAPACITY; ++steps) {
        MacListEntry e = listElem(elem);
        const uint32_t next = e.next; // taken before the element is freed
        bool longer = e.ethType != 0 || e.vlanId != 0;
        bool covered =
            (longer && wasNoted(noted, noted->macOnly, macKey(e.macAddr_hi, e.macAddr_lo))) ||
            (e.vlanId != 0 && e.ethType != 0 &&
             wasNoted(noted, noted->macType, macTypeKey(e.macAddr_hi, e.macAddr_lo, e.ethType)));
        uint32_t action = 0;
        if (covered && !currentAction(elem, e, &action)) {
            TE_ERROR("macAddr_hi=0x%x macAddr_lo=0x%x, ethType=0x%x, vlanId=%u has no known action "
                     "to be learned again with; msiElem %u is freed",
                     e.macAddr_hi, e.macAddr_lo, e.ethType, e.vlanId, elem);
            deleteFromList(e.macAddr_hi, e.macAddr_lo, e.ethType, e.vlanId);
            forgetAction(elem);
        } else if (covered) {
            Pattern p{};
            makePattern(&p, e.macAddr_hi, e.macAddr_lo, e.ethType, e.vlanId);
            if (learn(p, action, __LINE__) == 0) {
                TE_MODULE_MSG(acp34olvanIxObj, GROUP_LEARN,
                              "Learned macAddr_hi=0x%x macAddr_lo=0x%x, ethType=0x%x, vlanId=%u, "
                              "action 0x%x",
                              e.macAddr_hi, e.macAddr_lo, e.ethType, e.vlanId, action);
            } else {
                TE_ERROR("macAddr_hi=0x%x macAddr_lo=0x%x, ethType=0x%x, vlanId=%u could not be "
                         "learned again; msiElem %u is freed",
                         e.macAddr_hi, e.macAddr_lo, e.ethType, e.vlanId, elem);
                deleteFromList(e.macAddr_hi, e.macAddr_lo, e.ethType, e.vlanId);
                forgetAction(elem);
            }
        }
        elem = next;
    }
    // One question, where sorting would cost more than a look at each key.
    const std::vector<uint64_t>& macOnly = noted->macOnly;
    if (std::find(macOnly.begin(), macOnly.end(), macKey(IX_MAC_HI_MAX, BROADCAST_MAC_LO)) !=
        macOnly.end())
        learnBrMacAddr();
}

void noteRemoved(RemovedPatterns* removed, uint32_t hi, uint32_t lo, uint32_t ethType,
                 uint32_t vid) {
    if (vid != 0) return; // a 76-bit key covers only itself
    removed->sorted = false;
    if (ethType != 0)
        removed->macType.push_back(macTypeKey(hi, lo, ethType));
    else
        removed->macOnly.push_back(macKey(hi, lo));
}

// EECI and BOTH entries carry the EECI client's action, when one was learned since this start;
// IXI entries their port's. False when the entry has no known action.
bool currentAction(uint32_t elem, const MacListEntry& e, uint32_t* action) {
    if (e.owner == MAC_OWNER_EECI || e.owner == MAC_OWNER_BOTH) {
        *action = eeciAction[elem].value;
        return eeciAction[elem].known;
    }
    if (e.owner == MAC_OWNER_IXI && e.portId < std::size(portActions)) {
        *action = portActions[e.portId];
        return true;
    }
    return false;
}

void forgetAction(uint32_t elem) {
    if (elem < MAC_LIST_ELEMENTS) eeciAction[elem] = EeciAction{0, false};
}

// The 48-bit key ff:ff:ff:ff:ff:ff: the board's own entry.
bool isBroadcast(uint32_t hi, uint32_t lo, uint32_t ethType, uint32_t vid) {
    return hi == IX_MAC_HI_MAX && lo == BROADCAST_MAC_LO && ethType == 0 && vid == 0;
}

uint64_t macKey(uint32_t hi, uint32_t lo) {
    return static_cast<uint64_t>(hi) << 32 | lo;
}

// 16 + 32 + 16 bits fill the number exactly: 00:11:22:33:44:55 with type 0x0800 gives
// 0x0011223344550800.
uint64_t macTypeKey(uint32_t hi, uint32_t lo, uint32_t ethType) {
    return static_cast<uint64_t>(hi & 0xFFFF) << 48 | static_cast<uint64_t>(lo) << 16 |
           (ethType & 0xFFFF);
}

// Whether keys (noted's macOnly or macType) holds the key; the first question sorts both.
bool wasNoted(RemovedPatterns* noted, const std::vector<uint64_t>& keys, uint64_t key) {
    if (!noted->sorted) {
        std::sort(noted->macOnly.begin(), noted->macOnly.end());
        std::sort(noted->macType.begin(), noted->macType.end());
        noted->sorted = true;
    }
    return std::binary_search(keys.begin(), keys.end(), key);
}

} // namespace
