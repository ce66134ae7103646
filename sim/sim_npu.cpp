// The console's `sim npu` verbs: arm failures of the simulated network processor's calls and
// registers, and look at what a load left (configuration keys, registers). What they arm lives in
// the processor, so it lasts across restarts of the load module within one run of `board`. They
// also set the outcome of the processor's memory self-test and the flow data of the virtual
// pipelines.
#include "platform/ncp/ncp_cfgmap.h"
#include "platform/ncp/ncp_sim.h"
#include "platform/ose/ose_sim.h"
#include "sim/sim_verbs.h"

#include <cctype>
#include <string>
#include <vector>

namespace {

// sim npu notready arms this status for ncp_cold_start.
constexpr ncp_st_t NOT_READY_STATUS = NCP_ST_CONFIG_NOT_READY;
constexpr const char* IMAGE_FILE = "config.cfg";
// sim npu flow: the words of the line up to the image, and at most this many image words.
constexpr size_t FLOW_WORDS = 6;
constexpr size_t FLOW_HEX_WORDS_MAX = 128;

void npuFail(Board&, const SimWords& w);
void npuNotReady(Board&, const SimWords& w);
void npuFailReg(Board&, const SimWords& w);
void npuMap(Board&, const SimWords& w);
void npuReg(Board&, const SimWords& w);
void npuMapType(Board&, const SimWords& w);
void npuMbist(Board&, const SimWords& w);
void npuFlow(Board&, const SimWords& w);
void npuAlarm(Board&, const SimWords& w);
void npuCat(Board&, const SimWords& w);

// --- Static tables -------------------------------------------------------------------------
// The words of the whole line, "sim npu" included.
constexpr SimSubVerb npuVerbs[] = {
    {"fail", 5, 6, npuFail, "CALL STATUS [COUNT]"},
    {"notready", 4, 4, npuNotReady, "N|always"},
    {"failreg", 6, 7, npuFailReg, "REGION OFFSET STATUS [COUNT]"},
    {"map", 4, 4, npuMap, "KEY"},
    {"reg", 5, 6, npuReg, "REGION OFFSET [VALUE]"},
    {"maptype", 5, 5, npuMapType, "KEY TYPE"},
    {"mbist", 4, 4, npuMbist, "STATUS"},
    {"sestate", 5, 6, simNpuSeState, "ID INDEX [VALUE]"},
    {"failkey", 6, 7, simNpuFailKey, "CALL KEY STATUS [COUNT]"},
    {"handles", 3, 3, simNpuHandles},
    {"mtmq", 4, 8, simNpuMtmQueue, "QUEUE [ENQUEUED DROPPED MAX CURRENT]"},
    {"ncastat", 4, 5, simNpuNcaStat, "OFFSET [VALUE]"},
    {"smonlog", 3, 3, simNpuSmonLog},
    {"flow", FLOW_WORDS, FLOW_WORDS + FLOW_HEX_WORDS_MAX, npuFlow, "PIPELINE ESID FLOWID [HEX]..."},
    {"link", 3, 5, npuLink, "[up|down [CHANNEL]]"},
    {"macstat", 4, 6, npuMacstat, "CHANNEL [FIELD VALUE]"},
    {"tree", 4, 4, simNpuTree, "ID"},
    {"plant", 4, 64, simNpuPlant, "TREE ptn|rule|range|corrupt|clear ..."},
    {"treekey", 3, 3, simNpuTreeKey},
    {"alarm", 7, 7, npuAlarm, "IRQ SOURCE OFFSET VALUE"},
    {"cat", 3, 6, npuCat, "[SIZE [FAILCHUNK STATUS]]"},
};
static_assert(std::size(npuVerbs) == 21);

bool parseCount(const SimWords& w, size_t at, unsigned* count);
bool parseType(const std::string& text, ncp_map_type_t* type);
bool parseHexBytes(const SimWords& w, size_t from, std::vector<uint8_t>* bytes);
std::string hexOf(const std::vector<uint8_t>& bytes);
std::string forCalls(unsigned count);

} // namespace

// --- Functions others call -----------------------------------------------------------------
std::span<const SimSubVerb> simNpuSubVerbs() {
    return npuVerbs;
}

void simNpu(Board& board, const SimWords& words) {
    if (words.size() == 2) return simListSubVerbs("npu", npuVerbs);
    simRunSubVerb(board, npuVerbs, words);
}

// --- Internal helpers ----------------------------------------------------------------------
namespace {

// sim npu fail CALL STATUS [COUNT]: status 0 clears; COUNT 0 fails every call until cleared.
void npuFail(Board&, const SimWords& w) {
    ncp_st_t status = 0;
    unsigned count = 1;
    if (!ncp_sim::is_call(w[3].c_str())) {
        simSay("sim npu fail: " + w[3] + " is not a call of the simulated processor");
        return;
    }
    if (!simNpuParseStatus(w[4], &status) || !parseCount(w, 5, &count)) {
        simSay("sim npu fail: give a status (a number or an NCP_ST_ name) and a count");
        return;
    }
    if (status == NCP_ST_SUCCESS) {
        ncp_sim::clear(w[3].c_str());
        simSay("npu: " + w[3] + " no longer fails");
        return;
    }
    if (!ncp_sim::fail(w[3].c_str(), status, count)) {
        simSay("sim npu fail: no room for another failure");
        return;
    }
    simSay(simFormat("npu: %s fails with %s (%u) %s", w[3].c_str(), ncpStatusNameGet(status),
                     status, forCalls(count).c_str()));
}

// sim npu notready N|always: ncp_cold_start is not ready for the next N calls (0 clears).
void npuNotReady(Board&, const SimWords& w) {
    uint32_t count = 0;
    if (w[3] != "always" && !parseU32(w[3], &count)) {
        simSay("sim npu notready: give a number of calls or always");
        return;
    }
    if (w[3] != "always" && count == 0) {
        ncp_sim::clear("ncp_cold_start");
        simSay("npu: ncp_cold_start is ready");
        return;
    }
    ncp_sim::fail("ncp_cold_start", NOT_READY_STATUS, count);
    simSay("npu: ncp_cold_start is not ready " + forCalls(count));
}

// sim npu failreg REGION OFFSET STATUS [COUNT]: reads and writes of one register fail.
void npuFailReg(Board&, const SimWords& w) {
    uint32_t region = 0, offset = 0;
    ncp_st_t status = 0;
    unsigned count = 0;
    if (!parseU32(w[3], &region) || !parseU32(w[4], &offset) || !simNpuParseStatus(w[5], &status) ||
        !parseCount(w, 6, &count)) {
        simSay("sim npu failreg: give a region, an offset, a status and a count");
        return;
    }
    if (!ncp_sim::fail_register(region, offset, status, count)) {
        simSay("sim npu failreg: no room for another register failure");
        return;
    }
    if (status == NCP_ST_SUCCESS)
        simSay(simFormat("npu: register 0x%X 0x%X no longer fails", region, offset));
    else
        simSay(simFormat("npu: register 0x%X 0x%X fails with %s (%u) %s", region, offset,
                         ncpStatusNameGet(status), status, forCalls(count).c_str()));
}

// sim npu map KEY: the value the last load left for the key.
void npuMap(Board&, const SimWords& w) {
    std::string text;
    if (!ncp_sim::configured()) {
        simSay("sim npu map: the processor holds no configuration");
        return;
    }
    if (!ncp_sim::map_text(w[3].c_str(), &text)) {
        simSay("sim npu map: no key " + w[3] + " in the loaded configuration");
        return;
    }
    simSay(w[3] + " = " + text);
}

// sim npu reg REGION OFFSET [VALUE]: a register of the device; with a value, sets it first (as an
// engine would count).
void npuReg(Board&, const SimWords& w) {
    uint32_t region = 0, offset = 0, value = 0;
    if (!parseU32(w[3], &region) || !parseU32(w[4], &offset) || offset % 4 != 0 ||
        (w.size() == 6 && !parseU32(w[5], &value))) {
        simSay("sim npu reg: give a region, a 4-aligned offset and a 32-bit value to set");
        return;
    }
    if (w.size() == 6) ncp_sim::set_register(region, offset, value);
    bool written = ncp_sim::register_value(region, offset, &value);
    simSay(simFormat("npu: register 0x%X 0x%X = 0x%08X%s", region, offset, value,
                     written ? "" : " (never written)"));
}

// sim npu maptype KEY TYPE: the next load gives the key another type.
void npuMapType(Board&, const SimWords& w) {
    ncp_map_type_t type = 0;
    if (!parseType(w[4], &type)) {
        simSay("sim npu maptype: give a type 1 to 8 or its name (string, map, binary, uint32, "
               "uint64, float, bool, int32)");
        return;
    }
    // The key must be one of the image, when the load module's image is at hand.
    if (const OseRomFile* rom = ose::rom_file(IMAGE_FILE)) {
        ncp_map_t image;
        if (ncp_cfg::decode_image({rom->data, rom->size}, &image) == NCP_ST_SUCCESS &&
            ncp_cfg::find(image, w[3], nullptr) == nullptr) {
            simSay("sim npu maptype: no key " + w[3] + " in the image");
            return;
        }
    }
    if (!ncp_sim::set_map_type(w[3].c_str(), type)) {
        simSay("sim npu maptype: " + w[3] + " cannot be a key, or too many keys are changed");
        return;
    }
    simSay(simFormat("npu: the next load gives %s the type %u (%s)", w[3].c_str(), type,
                     ncp_cfg::type_name(type)));
}

// sim npu mbist STATUS: the test status the next self-tests report (3 passed, 4 failed, ...).
void npuMbist(Board&, const SimWords& w) {
    uint32_t status = 0;
    if (!parseU32(w[3], &status)) {
        simSay("sim npu mbist: give a test status (0 inactive, 1 running, 2 terminated, 3 passed, "
               "4 failed, or any other number)");
        return;
    }
    ncp_sim::set_mbist(status);
    if (status == NCP_MBIST_STATUS_FAILED) {
        const ncp_sim::MbistOutcome& f = ncp_sim::MBIST_DEFAULT_FAILURE;
        simSay(simFormat("npu: the CMEM self-test reports status 4 at address 0x%08X (expected "
                         "0x%08X 0x%08X, actual 0x%08X 0x%08X)",
                         f.failingAddress, f.expected[0], f.expected[1], f.actual[0], f.actual[1]));
        return;
    }
    simSay(simFormat("npu: the CMEM self-test reports status %u", status));
}

// sim npu alarm IRQ SOURCE OFFSET VALUE: queues a hardware alarm for the next poll.
void npuAlarm(Board&, const SimWords& w) {
    ncp_alarm_t alarm = {};
    if (!parseU32(w[3], &alarm.irq) || !parseU32(w[4], &alarm.source) ||
        !parseU32(w[5], &alarm.offset) || !parseU32(w[6], &alarm.value)) {
        simSay("sim npu alarm: give an IRQ, a source, an offset and a value (32-bit numbers)");
        return;
    }
    if (!ncp_sim::push_alarm(alarm)) {
        simSay(
            simFormat("sim npu alarm: %zu alarms are pending already", ncp_sim::ALARM_QUEUE_MAX));
        return;
    }
    simSay(simFormat("npu: alarm IRQ %u source 0x%08X offset 0x%X value 0x%08X pending (%zu)",
                     alarm.irq, alarm.source, alarm.offset, alarm.value,
                     ncp_sim::pending_alarms()));
}

// sim npu cat [SIZE [FAILCHUNK STATUS]]: the crash data of the next captures, and one chunk read
// that fails (status 0: it gives no bytes); without words, what the crash analysis holds.
void npuCat(Board&, const SimWords& w) {
    if (w.size() == 4 || w.size() == 6) {
        ncp_sim::CatSetting setting = {0, 0, 0};
        if (!parseU32(w[3], &setting.size) ||
            (w.size() == 6 && (!parseU32(w[4], &setting.failChunk) ||
                               !simNpuParseStatus(w[5], &setting.failStatus))) ||
            !ncp_sim::set_cat(setting)) {
            simSay(
                simFormat("sim npu cat: give a size up to %u bytes, then a chunk number (1 for the "
                          "first) and the status it fails with",
                          ncp_sim::CAT_SIZE_MAX));
            return;
        }
    } else if (w.size() != 3) {
        simSay("sim npu cat: give nothing, SIZE, or SIZE FAILCHUNK STATUS");
        return;
    }
    ncp_sim::CatSetting s = ncp_sim::cat_setting();
    ncp_sim::CatState state = ncp_sim::cat_state();
    std::string fails = s.failChunk == 0 ? "no chunk fails"
                        : s.failStatus == 0
                            ? simFormat("chunk %u gives no bytes", s.failChunk)
                            : simFormat("chunk %u fails with %s (%u)", s.failChunk,
                                        ncpStatusNameGet(s.failStatus), s.failStatus);
    uint32_t logStatus = 0;
    ncp_sim::se_state_word(0x3001b1, 24, &logStatus);
    simSay(simFormat("npu: crash data of %u bytes, %s; tasks %s, %s, CAT log status %u", s.size,
                     fails.c_str(), state.tasksShutDown ? "shut down" : "running",
                     state.captured ? "captured" : "not captured", logStatus));
}

// sim npu flow PIPELINE ESID FLOWID [HEX]...: gives a flow of a pipeline's engine sequence its
// parameter image (hex digits, in any number of words; a short image is zero-filled), or shows
// the image it has.
void npuFlow(Board&, const SimWords& w) {
    uint32_t esid = 0, flowId = 0;
    std::vector<uint8_t> image;
    if (!parseU32(w[4], &esid) || !parseU32(w[5], &flowId) ||
        !parseHexBytes(w, FLOW_WORDS, &image)) {
        simSay("sim npu flow: give a pipeline, an engine sequence id, a flow id and the image "
               "as hex digits (two per byte)");
        return;
    }
    const char* pipeline = w[3].c_str();
    std::string what = simFormat("npu: flow %u of %s esid %u", flowId, pipeline, esid);
    if (w.size() == FLOW_WORDS) {
        uint32_t size = 0;
        if (!ncp_sim::flow_image_size(pipeline, esid, &size)) {
            simSay("sim npu flow: no engine sequence " + w[4] + " of " + w[3] +
                   " in the loaded configuration");
            return;
        }
        if (!ncp_sim::flow_image(pipeline, esid, flowId, &image)) image.assign(size, 0);
        simSay(what + (image.empty() ? " has no flow parameters" : " = " + hexOf(image)));
        return;
    }
    std::string why;
    if (!ncp_sim::set_flow(pipeline, esid, flowId, image, &why)) {
        simSay("sim npu flow: " + why);
        return;
    }
    ncp_sim::flow_image(pipeline, esid, flowId, &image);
    simSay(what + " = " + hexOf(image));
}

} // namespace

// A status as a number or as its NCP_ST_ name.
bool simNpuParseStatus(const std::string& text, ncp_st_t* status) {
    if (parseU32(text, status)) return true;
    for (ncp_st_t code = 0; code < NCP_ST_NAME_COUNT; ++code)
        if (text == ncpStatusNameGet(code)) {
            *status = code;
            return true;
        }
    return false;
}

namespace {

// The optional count at w[at]; the default stays when it is not given.
bool parseCount(const SimWords& w, size_t at, unsigned* count) {
    if (w.size() <= at) return true;
    uint32_t value = 0;
    if (!parseU32(w[at], &value)) return false;
    *count = value;
    return true;
}

bool parseType(const std::string& text, ncp_map_type_t* type) {
    uint32_t number = 0;
    if (parseU32(text, &number) && ncp_cfg::is_type(number)) {
        *type = number;
        return true;
    }
    for (ncp_map_type_t t = NCP_MAP_TYPE_STRING; t <= NCP_MAP_TYPE_INT32; ++t)
        if (text == ncp_cfg::type_name(t)) {
            *type = t;
            return true;
        }
    return false;
}

// The hex digits of w[from] on, two per byte ("0x" before a word is allowed).
bool parseHexBytes(const SimWords& w, size_t from, std::vector<uint8_t>* bytes) {
    std::string digits;
    for (size_t i = from; i < w.size(); ++i) {
        std::string word = w[i];
        if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X'))
            word.erase(0, 2);
        digits += word;
    }
    if (digits.size() % 2 != 0) return false;
    for (size_t i = 0; i < digits.size(); i += 2) {
        if (!std::isxdigit(static_cast<unsigned char>(digits[i])) ||
            !std::isxdigit(static_cast<unsigned char>(digits[i + 1])))
            return false;
        bytes->push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return true;
}

std::string hexOf(const std::vector<uint8_t>& bytes) {
    std::string text;
    for (size_t i = 0; i < bytes.size(); ++i)
        text += simFormat("%s%02X", i > 0 && i % 4 == 0 ? " " : "", bytes[i]);
    return text;
}

std::string forCalls(unsigned count) {
    if (count == 0) return "until cleared";
    return simFormat("for the next %u call%s", count, count == 1 ? "" : "s");
}

} // namespace
