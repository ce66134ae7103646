// Memory-service server stand-in. Qzl_msiServer_proc waits for any signal and looks its number
// up in a table of the requests it serves; other signals are logged and freed. Each answer is
// built whole and then sent at once, or kept with its due time when the server answers late and
// sent when the server's own timeout signal for it comes back. A block's memory is a shared
// mapping of its file in the state folder (or anonymous memory without one) at its slot's fixed
// address; the index file "blocks" lists "slot size check name" per line and is a checked state
// file (platform/ose/state_file.h): one that fails its check counts as absent, so every block it
// listed is forgotten. A block file must have exactly its mapped size, and its contents the CRC-32
// ("check", hexadecimal) that the index noted when it was last brought up to date: before every
// boot of the load module, when the blocks of a folder are let go, and when the board ends
// (msi_server_sync). A block that fails counts as absent, reported once. After a cold start, the
// first request for a block gives it the size asked for, larger or smaller than it was. The state
// is touched by the server and by the board between runs only, so it needs no lock.
#include "platform/node/msi_server.h"
#include "frame/quorl_msi.h"
#include "platform/node/node_server.h"
#include "platform/ose/ose_sim.h"
#include "platform/ose/state_file.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sstream>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// --- Constants and structures --------------------------------------------------------------
constexpr OSPRIORITY MSI_SERVER_PRIORITY = 5;
// The server's own timeout signal for a late answer.
constexpr SIGSELECT MSI_LATE_TICK_SIG = 0x60DBF;
constexpr const char* INDEX_FILE = "blocks";
constexpr size_t PAGE_SIZE = 4096;
constexpr uint32_t VERSION2_HIGHEST_PV = 2;

struct Block {
    std::string name;
    uint32_t slot;
    uint32_t size;
    size_t mapped; // bytes mapped: size rounded up to whole pages
    bool zeroed;
    uint32_t check; // CRC-32 of the block's size bytes when the index was last brought up to date
};

struct RequestRow {
    SIGSELECT sigNo;
    void (*serve)(SIGNAL* request, PROCESS from);
};

struct AnswerText {
    MsiAnswer answer;
    const char* text;
};

void serveInitiate(SIGNAL* request, PROCESS from);
void serveAlloc(SIGNAL* request, PROCESS from);

// --- Static tables -------------------------------------------------------------------------
constexpr RequestRow requestRows[] = {
    {QUORL_MSI_INITIATE_SERVICE_REQ, serveInitiate},
    {QUORL_MSI_S_MEM_RESIDENT_ALLOC, serveAlloc},
};
static_assert(std::size(requestRows) == 2);

constexpr AnswerText answerTexts[] = {
    {MsiAnswer::Normal, "answers normally"},
    {MsiAnswer::Reject, "rejects allocations"},
    {MsiAnswer::Silent, "does not answer allocations"},
    {MsiAnswer::Zero, "confirms allocations with address 0"},
    {MsiAnswer::Version2, "speaks protocol versions 1 and 2 only"},
    {MsiAnswer::Late, "answers late"},
};
static_assert(std::size(answerTexts) == 6);

// --- Module state --------------------------------------------------------------------------
std::string stateDir; // empty: blocks in memory only
bool installed = false;
std::vector<Block> blocks;
std::map<PROCESS, uint32_t> clients; // initiated clients and their selected version
MsiBehaviour behaviour;
NodeLog<std::string> logLines;
NodeLateQueue lateAnswers{MSI_LATE_TICK_SIG, {}};

void serve(SIGNAL*& sig);
template <typename T> void answer(const T& signal, PROCESS to, std::string logLine);
void rejectAlloc(PROCESS to, const char* name, uint32_t clientRef, uint32_t reason,
                 std::string logLine);
Block* findBlock(const std::string& name);
bool slotFree(uint32_t slot);
bool mapBlock(const Block& block, bool create, std::string* cause);
bool resizeBlock(Block& block, uint32_t size, std::string* cause);
uint32_t contentsCheck(const Block& block);
void syncChecks();
void unmapAll();
void takeUpIndex();
void saveIndex();
bool nameReadable(const char* field, std::string* name);
uintptr_t slotAddress(uint32_t slot);
std::string blockPath(uint32_t slot);
std::string format(const char* fmt, ...) __attribute__((format(__printf__, 1, 2)));
void say(const std::string& line);

} // namespace

// --- Functions others call -----------------------------------------------------------------
bool msi_server_install(const std::string& dir) {
    if (!installed || dir != stateDir) {
        std::error_code ec;
        std::string error;
        if (!dir.empty()) {
            std::filesystem::path parent = std::filesystem::path(dir).parent_path();
            if (!parent.empty()) std::filesystem::create_directories(parent, ec);
            if (ec) error = ec.message();
            if (!ec) state_file::make_folder(dir, "memory blocks", &error);
        }
        if (!error.empty()) {
            say(format("%s: cannot make the state folder %s: %s", QUORL_MSI_SERVER_NAME,
                       dir.c_str(), error.c_str()));
            return false;
        }
        syncChecks(); // the blocks of the old folder go with their checks up to date
        unmapAll();
        stateDir = dir;
        installed = true;
        try {
            takeUpIndex();
        } catch (const std::exception& e) { // no fault of a kept file ends the board
            unmapAll();
            say(format("%s: the blocks of %s could not be taken up (%s); none is kept",
                       QUORL_MSI_SERVER_NAME, dir.c_str(), e.what()));
        }
    }
    node_server_ensure(QUORL_MSI_SERVER_NAME, MSI_SERVER_PRIORITY, serve);
    return true;
}

void msi_server_boot(uint32_t restartType) {
    clients.clear();
    const bool cold = restartType == 0 || restartType == 5;
    if (cold)
        for (Block& block : blocks) {
            std::memset(reinterpret_cast<void*>(slotAddress(block.slot)), 0, block.mapped);
            block.zeroed = true;
        }
    // The previous boot's processes are gone: the blocks hold what they left.
    syncChecks();
    logLines.push_back(format("boot %s (restart type %u): %s %s", cold ? "cold" : "warm",
                              restartType, node_count(blocks.size(), "block", "blocks").c_str(),
                              cold ? "zeroed" : "kept"));
}

void msi_server_sync() {
    syncChecks();
}

void msi_server_set_behaviour(MsiBehaviour b) {
    behaviour = b;
}

MsiBehaviour msi_server_behaviour() {
    return behaviour;
}

std::string msi_server_describe(MsiBehaviour b) {
    std::string text;
    for (const AnswerText& row : answerTexts)
        if (row.answer == b.answer) text = row.text;
    if (b.answer == MsiAnswer::Late) text += format(" %u ms", b.lateMs);
    return text;
}

std::vector<MsiBlockInfo> msi_server_blocks() {
    std::vector<MsiBlockInfo> out;
    for (const Block& block : blocks)
        out.push_back(
            {block.name, static_cast<uint32_t>(slotAddress(block.slot)), block.size, block.zeroed});
    return out;
}

std::vector<std::string> msi_server_log() {
    std::vector<std::string> lines;
    if (logLines.dropped() > 0) lines.push_back(node_dropped_line(logLines.dropped()));
    lines.insert(lines.end(), logLines.begin(), logLines.end());
    return lines;
}

// --- Internal helpers ----------------------------------------------------------------------
namespace {

void serve(SIGNAL*& sig) {
    PROCESS from = ose_sender(&sig, __FILE__, __LINE__);
    if (node_server_tick(lateAnswers, sig, from)) return;
    const RequestRow* row = node_server_row(requestRows, sig->sig_no);
    if (row != nullptr)
        row->serve(sig, from);
    else
        logLines.push_back(format("signal 0x%x from %s: not served", sig->sig_no,
                                  node_process_name(from).c_str()));
}

void serveInitiate(SIGNAL* request, PROCESS from) {
    const uint32_t highest =
        behaviour.answer == MsiAnswer::Version2 ? VERSION2_HIGHEST_PV : MSI_SERVER_HIGHEST_PV;
    QuorlMsiInitiateServiceRej rej{QUORL_MSI_INITIATE_SERVICE_REJ, QUORL_MSI_SIGNAL_REVISION,
                                   highest, MSI_INIT_REJECT_BAD_REQUEST};
    clients.erase(from);
    if (ose_sigsize(&request, __FILE__, __LINE__) < sizeof(QuorlMsiInitiateServiceReq)) {
        answer(rej, from,
               format("initiate from %s: too short, rejected", node_process_name(from).c_str()));
        return;
    }
    const auto* req = reinterpret_cast<const QuorlMsiInitiateServiceReq*>(request);
    std::string line = format("initiate from %s wants %u,%u,%u: ", node_process_name(from).c_str(),
                              req->wantedPv[0], req->wantedPv[1], req->wantedPv[2]);
    for (uint32_t wanted : req->wantedPv)
        if (wanted >= 1 && wanted <= highest) {
            clients[from] = wanted;
            QuorlMsiInitiateServiceCfm cfm{QUORL_MSI_INITIATE_SERVICE_CFM,
                                           QUORL_MSI_SIGNAL_REVISION, wanted};
            answer(cfm, from, line + format("confirmed version %u", wanted));
            return;
        }
    rej.rejectReason = MSI_INIT_REJECT_NO_VERSION;
    answer(rej, from, line + format("rejected, highest version %u", highest));
}

void serveAlloc(SIGNAL* request, PROCESS from) {
    std::string name;
    if (ose_sigsize(&request, __FILE__, __LINE__) < sizeof(QuorlMsiSMemResidentAlloc) ||
        !nameReadable(reinterpret_cast<const QuorlMsiSMemResidentAlloc*>(request)->regionName,
                      &name)) {
        rejectAlloc(from, "", 0, MSI_REJECT_BAD_REQUEST,
                    format("alloc from %s: unreadable request", node_process_name(from).c_str()));
        return;
    }
    const auto* req = reinterpret_cast<const QuorlMsiSMemResidentAlloc*>(request);
    std::string line =
        format("alloc \"%s\" %u bytes words %u,%u,%u,%u from %s: ", name.c_str(), req->size,
               req->word8, req->word12, req->word16, req->word20, node_process_name(from).c_str());
    const uint32_t ref = req->word8;
    auto client = clients.find(from);
    if (behaviour.answer == MsiAnswer::Silent) {
        logLines.push_back(line + "no answer");
    } else if (behaviour.answer == MsiAnswer::Reject) {
        rejectAlloc(from, name.c_str(), ref, MSI_REJECT_SCRIPTED, line + "rejected as scripted");
    } else if (client == clients.end() || client->second < MSI_SERVER_RESIDENT_PV) {
        rejectAlloc(from, name.c_str(), ref, MSI_REJECT_NOT_INITIATED,
                    line + "rejected, not initiated for version 3");
    } else if (behaviour.answer == MsiAnswer::Zero) {
        QuorlMsiSMemAllocCfm cfm{QUORL_MSI_S_MEM_ALLOC_CFM, 0, QUORL_MSI_MEM_ALLOC, ref, {}};
        QuorlMsi_copyName(cfm.regionName, name.c_str());
        answer(cfm, from, line + "confirmed with address 0 as scripted");
    } else if (req->size == 0 || req->size > MSI_SERVER_SLOT_SIZE) {
        rejectAlloc(from, name.c_str(), ref, MSI_REJECT_BAD_SIZE,
                    line + format("rejected, size not 1 to %zu", size_t{MSI_SERVER_SLOT_SIZE}));
    } else {
        Block* block = findBlock(name);
        uint32_t result = QUORL_MSI_MEM_ALLOC;
        std::string cause;
        if (block != nullptr && block->zeroed && block->size != req->size &&
            !resizeBlock(*block, req->size, &cause)) {
            rejectAlloc(from, name.c_str(), ref, MSI_REJECT_NO_ROOM,
                        line + "rejected, the block cannot take its new size" +
                            (cause.empty() ? "" : ": " + cause));
            return;
        }
        if (block != nullptr && block->size < req->size) {
            rejectAlloc(from, name.c_str(), ref, MSI_REJECT_SIZE_DIFFERS,
                        line + format("rejected, the kept block has %u bytes", block->size));
            return;
        }
        if (block != nullptr) {
            result = block->zeroed ? QUORL_MSI_MEM_ALLOC : QUORL_MSI_MEM_RECOVER;
            block->zeroed = false;
        } else {
            uint32_t slot = 0;
            while (slot < MSI_SERVER_SLOTS && !slotFree(slot))
                ++slot;
            Block fresh{name,  slot, req->size, (req->size + PAGE_SIZE - 1) / PAGE_SIZE * PAGE_SIZE,
                        false, 0};
            if (slot == MSI_SERVER_SLOTS || !mapBlock(fresh, true, &cause)) {
                rejectAlloc(from, name.c_str(), ref, MSI_REJECT_NO_ROOM,
                            line + (cause.empty() ? "rejected, no room for the block"
                                                  : "rejected, " + cause));
                return;
            }
            fresh.check = contentsCheck(fresh);
            blocks.push_back(fresh);
            saveIndex();
            block = &blocks.back();
        }
        const auto address = static_cast<uint32_t>(slotAddress(block->slot));
        QuorlMsiSMemAllocCfm cfm{QUORL_MSI_S_MEM_ALLOC_CFM, address, result, ref, {}};
        QuorlMsi_copyName(cfm.regionName, name.c_str());
        answer(cfm, from,
               line + format("%s @ 0x%08x",
                             result == QUORL_MSI_MEM_RECOVER ? "recovered" : "new block", address));
    }
}

void rejectAlloc(PROCESS to, const char* name, uint32_t clientRef, uint32_t reason,
                 std::string logLine) {
    QuorlMsiSMemAllocRej rej{QUORL_MSI_S_MEM_ALLOC_REJ, reason, clientRef, {}};
    QuorlMsi_copyName(rej.regionName, name);
    answer(rej, to, std::move(logLine));
}

template <typename T> void answer(const T& signal, PROCESS to, std::string logLine) {
    std::vector<uint8_t> bytes(sizeof signal);
    std::memcpy(bytes.data(), &signal, sizeof signal);
    if (behaviour.answer != MsiAnswer::Late) {
        logLines.push_back(std::move(logLine));
        node_server_send(bytes, to);
        return;
    }
    logLines.push_back(logLine + format(", answered %u ms late", behaviour.lateMs));
    node_server_hold(lateAnswers, behaviour.lateMs, to, std::move(bytes));
}

Block* findBlock(const std::string& name) {
    for (Block& block : blocks)
        if (block.name == name) return &block;
    return nullptr;
}

bool slotFree(uint32_t slot) {
    for (const Block& block : blocks)
        if (block.slot == slot) return false;
    return true;
}

// Maps the block at its slot's address: its file (made, or emptied, when create is set) or
// anonymous memory without a state folder. A range that something else holds is not taken. A
// block file that cannot be used (a link, not a regular file, unreadable) gives *cause, naming
// the file and why, for the line that refuses or forgets the block.
bool mapBlock(const Block& block, bool create, std::string* cause) {
    void* at = reinterpret_cast<void*>(slotAddress(block.slot));
    void* got = MAP_FAILED;
    if (stateDir.empty()) {
        got = mmap(at, block.mapped, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    } else {
        std::string why;
        int fd = state_file::open_file(blockPath(block.slot), create, &why);
        if (fd < 0) {
            *cause = blockPath(block.slot) + " cannot be used (" +
                     (why.empty() ? "no such file" : why) + ")";
            return false;
        }
        struct stat st {};
        bool sized = create ? ftruncate(fd, static_cast<off_t>(block.mapped)) == 0
                            : fstat(fd, &st) == 0 && st.st_size == static_cast<off_t>(block.mapped);
        if (sized)
            got = mmap(at, block.mapped, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED_NOREPLACE,
                       fd, 0);
        ::close(fd);
    }
    if (got == MAP_FAILED) return false;
    if (got != at) { // a kernel that took the address as a hint only
        munmap(got, block.mapped);
        return false;
    }
    return true;
}

// A block zeroed by a cold start takes the size asked for: its file is made again, empty, at the
// same slot. On failure the block is forgotten.
bool resizeBlock(Block& block, uint32_t size, std::string* cause) {
    munmap(reinterpret_cast<void*>(slotAddress(block.slot)), block.mapped);
    block.size = size;
    block.mapped = (size_t{size} + PAGE_SIZE - 1) / PAGE_SIZE * PAGE_SIZE;
    bool mapped = mapBlock(block, true, cause);
    if (mapped) block.check = contentsCheck(block);
    if (!mapped) {
        const std::string name = block.name;
        std::erase_if(blocks, [&name](const Block& b) { return b.name == name; });
    }
    saveIndex();
    return mapped;
}

uint32_t contentsCheck(const Block& block) {
    return state_file::crc32(
        std::span(reinterpret_cast<const uint8_t*>(slotAddress(block.slot)), block.size));
}

// Brings every block's check in the index up to date with its contents.
void syncChecks() {
    if (stateDir.empty() || blocks.empty()) return;
    for (Block& block : blocks)
        block.check = contentsCheck(block);
    saveIndex();
}

void unmapAll() {
    for (const Block& block : blocks)
        munmap(reinterpret_cast<void*>(slotAddress(block.slot)), block.mapped);
    blocks.clear();
}

// Reads the index of the state folder and maps every block it lists; an index that fails its
// check lists nothing (state_file reports it), a row that is not sound, or whose file is missing
// or of another size, is forgotten with a console line.
void takeUpIndex() {
    if (stateDir.empty()) return;
    std::vector<uint8_t> bytes;
    state_file::Read read = state_file::read(stateDir + "/" + INDEX_FILE, &bytes, "memory blocks");
    if (read != state_file::Read::Ok) {
        if (read == state_file::Read::Failed) saveIndex(); // an empty index that passes
        return;
    }
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::string row;
    bool forgotten = false;
    while (std::getline(in, row)) {
        std::istringstream fields(row);
        uint32_t slot = 0;
        uint32_t size = 0;
        uint32_t check = 0;
        std::string name;
        fields >> slot >> size >> std::hex >> check;
        std::getline(fields >> std::ws, name);
        Block block{name,  slot, size, (size_t{size} + PAGE_SIZE - 1) / PAGE_SIZE * PAGE_SIZE,
                    false, check};
        std::string cause;
        if (!fields.fail() && slot < MSI_SERVER_SLOTS && slotFree(slot) && size != 0 &&
            size <= MSI_SERVER_SLOT_SIZE && !name.empty() && name.size() < QUORL_MSI_NAME_SIZE &&
            findBlock(name) == nullptr && mapBlock(block, false, &cause)) {
            if (contentsCheck(block) == check) {
                blocks.push_back(block);
                continue;
            }
            // Changed since the index last saw it: the block counts as absent.
            munmap(reinterpret_cast<void*>(slotAddress(block.slot)), block.mapped);
            state_file::report_failed(blockPath(block.slot), "memory block");
            forgotten = true;
        } else {
            say(format("%s: block row \"%s\" of %s is not sound", QUORL_MSI_SERVER_NAME,
                       row.c_str(), (stateDir + "/" + INDEX_FILE).c_str()) +
                (cause.empty() ? "" : ": " + cause) + "; the block is forgotten");
            forgotten = true;
        }
    }
    if (forgotten) saveIndex();
}

void saveIndex() {
    if (stateDir.empty()) return;
    std::ostringstream out;
    for (const Block& block : blocks)
        out << block.slot << ' ' << block.size << ' ' << std::hex << block.check << std::dec << ' '
            << block.name << '\n';
    const std::string text = out.str();
    // One that cannot be saved (something else in its place) is said once, not at every boot.
    state_file::save(stateDir + "/" + INDEX_FILE,
                     std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
                     "memory blocks");
}

// A name of 1 to 15 printable characters, NUL-terminated within its field.
bool nameReadable(const char* field, std::string* name) {
    size_t length = strnlen(field, QUORL_MSI_NAME_SIZE);
    if (length == 0 || length == QUORL_MSI_NAME_SIZE) return false;
    for (size_t i = 0; i < length; ++i)
        if (field[i] < 0x20 || field[i] > 0x7E) return false;
    name->assign(field, length);
    return true;
}

uintptr_t slotAddress(uint32_t slot) {
    return MSI_SERVER_BASE + slot * MSI_SERVER_SLOT_SIZE;
}

std::string blockPath(uint32_t slot) {
    return stateDir + format("/block-%02u", slot);
}

std::string format(const char* fmt, ...) {
    char text[256];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return text;
}

void say(const std::string& line) {
    ose::console_write(line + "\n");
}

} // namespace
