// Interface-registry test processes. A tester sends QZ_IFSUPPORT_REGISTER_REQ to
// Qz_IfSupport_proc with its own pid and the name, takes the answer only from the registry, and
// remembers the entry address it carries; the board reads the entries through those addresses
// while the registry that handed them out lives (a restart of the load module forgets them).
// Testers run behind every firmware process and wait for further names until they are killed.
#include "platform/node/ifreg_tester.h"

#include "frame/ifsupport.h"
#include "platform/ose/ose_sim.h"

#include <cstdio>
#include <cstring>
#include <set>

namespace {

constexpr const char* REGISTRY = "Qz_IfSupport_proc";
constexpr const char* TESTER_NAME = "sim_ifreg";
constexpr OSPRIORITY TESTER_PRIORITY = 30;
// Board to tester: register the NUL-terminated name that follows the signal number.
constexpr SIGSELECT IFREG_TESTER_DO_SIG = 0x7E10;
constexpr size_t NAME_MAX_LENGTH = 255;

struct Answer {
    bool answered;
    PROCESS tester;
    IfSupportEntry* entry;
    uint16_t status;
};

// --- Module state --------------------------------------------------------------------------
Answer lastAnswer = {};
std::set<PROCESS> testers;
PROCESS registryPid = 0;                 // the registry the entries below came from
std::vector<const IfSupportEntry*> seen; // in the order they first came back

void testerBody(const std::string& name);
void registerName(const std::string& name);
int entryNumber(const IfSupportEntry* entry);
std::string hex(PROCESS pid);

} // namespace

// --- Functions others call -----------------------------------------------------------------
std::string ifreg_register(const std::string& name, PROCESS pid) {
    if (name.size() > NAME_MAX_LENGTH)
        return "sim ifreg: a name has at most " + std::to_string(NAME_MAX_LENGTH) + " characters";
    lastAnswer = Answer{};
    if (pid == 0) {
        pid = ose::spawn(TESTER_NAME, TESTER_PRIORITY, 0, [name] { testerBody(name); });
        testers.insert(pid);
    } else {
        if (testers.count(pid) == 0 || !ose::is_alive(pid))
            return "sim ifreg: " + hex(pid) + " is not a registry test process";
        ose::spawn("sim_tester", TESTER_PRIORITY, 0, [pid, name] {
            auto size = static_cast<OSBUFSIZE>(sizeof(SIGSELECT) + name.size() + 1);
            SIGNAL* sig = ose_alloc(size, IFREG_TESTER_DO_SIG, __FILE__, __LINE__);
            std::memcpy(reinterpret_cast<char*>(sig) + sizeof(SIGSELECT), name.c_str(),
                        name.size() + 1);
            ose_send(&sig, pid, __FILE__, __LINE__);
        });
    }
    ose::settle();
    if (!lastAnswer.answered)
        return "ifreg: " + name + " from " + hex(pid) + ": no answer from " + REGISTRY;
    char line[384];
    std::snprintf(line, sizeof line, "ifreg: %s registered from %s: entry #%d, status %u",
                  name.c_str(), hex(lastAnswer.tester).c_str(), entryNumber(lastAnswer.entry),
                  lastAnswer.status);
    return line;
}

std::vector<std::string> ifreg_list() {
    std::vector<std::string> lines;
    if (registryPid == 0 || ose::find_process(REGISTRY) != registryPid) {
        lines.push_back("ifreg: no entries answered by the registry of this boot");
        return lines;
    }
    for (size_t i = 0; i < seen.size(); ++i) {
        char line[384];
        std::snprintf(line, sizeof line, "ifreg: #%zu %s state %u pid %s", i + 1,
                      ifSupportEntryName(seen[i]), seen[i]->state, hex(seen[i]->pid).c_str());
        lines.push_back(line);
    }
    return lines;
}

// --- Internal helpers ----------------------------------------------------------------------
namespace {

void testerBody(const std::string& first) {
    registerName(first);
    static const SIGSELECT doSel[] = {1, IFREG_TESTER_DO_SIG};
    for (;;) {
        SIGNAL* sig = ose_receive(doSel, __FILE__, __LINE__);
        OSBUFSIZE size = ose_sigsize(&sig, __FILE__, __LINE__);
        const char* text = reinterpret_cast<const char*>(sig) + sizeof(SIGSELECT);
        std::string name(text, strnlen(text, size - sizeof(SIGSELECT)));
        ose_free_buf(&sig, __FILE__, __LINE__);
        registerName(name);
    }
}

void registerName(const std::string& name) {
    PROCESS registry = ose::find_process(REGISTRY);
    if (registry == 0) return;
    PROCESS self = ose_current_process(__FILE__, __LINE__);
    SIGNAL* sig = ose_alloc(qzIfSupportRequestSize(name.size()), QZ_IFSUPPORT_REGISTER_REQ,
                            __FILE__, __LINE__);
    auto* req = reinterpret_cast<QzIfSupportRegisterReq*>(sig);
    req->entry = nullptr;
    req->pid = self;
    req->status = 0xFFFF;
    std::memcpy(req->name, name.c_str(), name.size() + 1);
    ose_send(&sig, registry, __FILE__, __LINE__);
    static const SIGSELECT answerSel[] = {1, QZ_IFSUPPORT_REGISTER_REQ};
    for (;;) {
        SIGNAL* answer = ose_receive(answerSel, __FILE__, __LINE__);
        PROCESS from = ose_sender(&answer, __FILE__, __LINE__);
        if (from != registry) {
            ose_free_buf(&answer, __FILE__, __LINE__);
            continue;
        }
        const auto* a = reinterpret_cast<const QzIfSupportRegisterReq*>(answer);
        if (registryPid != registry) {
            registryPid = registry;
            seen.clear();
        }
        if (a->entry != nullptr && entryNumber(a->entry) == 0) seen.push_back(a->entry);
        lastAnswer = Answer{true, self, a->entry, a->status};
        ose_free_buf(&answer, __FILE__, __LINE__);
        return;
    }
}

// 1 for the first entry seen in this boot, ...; 0 for one not seen.
int entryNumber(const IfSupportEntry* entry) {
    for (size_t i = 0; i < seen.size(); ++i)
        if (seen[i] == entry) return static_cast<int>(i + 1);
    return 0;
}

std::string hex(PROCESS pid) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", pid);
    return text;
}

} // namespace
