// Memory-service server stand-in: the node's process Qzl_msiServer_proc, which answers the
// firmware's memory-service client (the signals of frame/quorl_msi.h).
//
// A client initiates the service with up to three wanted protocol versions; the server speaks
// versions 1 to 3 and selects the first wanted one it speaks, else it rejects and names its
// highest. A resident allocation from an initiated client (version 3) names a block of at most
// 15 characters. The server keeps each block in a slot of its own: slot n lives at the fixed
// address MSI_SERVER_BASE + n * MSI_SERVER_SLOT_SIZE (below 4 GiB, mapped with
// MAP_FIXED_NOREPLACE), the same in every run, so 32-bit addresses stored inside a block stay
// valid. With a state folder each block is a file there, mapped shared, and an index file maps
// names to slots, so blocks come back with their contents in a later run of `board` too; without
// one they live in anonymous memory for the run. A request for a name the server already keeps
// gets the same block at the same address with the result QUORL_MSI_MEM_RECOVER; a new name, or
// a block zeroed by a cold start and not handed out since, gets QUORL_MSI_MEM_ALLOC. The board
// calls msi_server_boot before every boot of the load module: a cold start (restart type 0 or 5)
// zeroes every block. The server can be scripted to reject allocations, stay silent, confirm
// with address 0, answer late (from a timer of its own, so it goes on serving), or speak only
// versions 1 and 2. Blocks, behaviour and log live in statics the board never resets, so what
// the sim sets lasts across restarts of the load module.
#pragma once

#include "platform/ose/ose.h"

#include <cstdint>
#include <string>
#include <vector>

constexpr uintptr_t MSI_SERVER_BASE = 0x40000000;
constexpr uintptr_t MSI_SERVER_SLOT_SIZE = 0x01000000; // the largest block: 16 MiB
constexpr uint32_t MSI_SERVER_SLOTS = 32;
static_assert(MSI_SERVER_BASE + MSI_SERVER_SLOTS * MSI_SERVER_SLOT_SIZE <= 0x80000000);

constexpr uint32_t MSI_SERVER_HIGHEST_PV = 3;
// The protocol version that resident allocations need.
constexpr uint32_t MSI_SERVER_RESIDENT_PV = 3;

// Reject reasons of the initiation.
constexpr uint32_t MSI_INIT_REJECT_NO_VERSION = 1; // no wanted version is spoken
constexpr uint32_t MSI_INIT_REJECT_BAD_REQUEST = 2;

// Reject reasons of an allocation.
constexpr uint32_t MSI_REJECT_SCRIPTED = 1;
constexpr uint32_t MSI_REJECT_NOT_INITIATED = 2; // the client has not initiated version 3
constexpr uint32_t MSI_REJECT_BAD_REQUEST = 3;   // too short, or a name empty or unreadable
constexpr uint32_t MSI_REJECT_BAD_SIZE = 4;      // 0, or more than a slot holds
constexpr uint32_t MSI_REJECT_SIZE_DIFFERS = 5;  // the kept block is smaller than asked
constexpr uint32_t MSI_REJECT_NO_ROOM = 6;       // no free slot, or its memory cannot be mapped

enum class MsiAnswer {
    Normal,
    Reject,   // allocations are rejected with MSI_REJECT_SCRIPTED
    Silent,   // allocations get no answer
    Zero,     // allocations are confirmed with address 0
    Version2, // the server speaks versions 1 and 2 only
    Late,     // every answer comes lateMs after its request
};

struct MsiBehaviour {
    MsiAnswer answer = MsiAnswer::Normal;
    uint32_t lateMs = 0; // Late
};

struct MsiBlockInfo {
    std::string name;
    uint32_t address;
    uint32_t size;
    bool zeroed; // zeroed by a cold start and not handed out since
};

// Takes the blocks up from dir (made when missing; empty: memory only) and spawns the server when
// it does not run. Called again with another folder, it lets the blocks of the old one go first.
// false when the folder cannot be made.
bool msi_server_install(const std::string& dir);
// The load module is about to boot with restartType: a cold start zeroes every block, and the
// clients of the previous boot are forgotten.
void msi_server_boot(uint32_t restartType);
// Notes every block's check in the index, so that the blocks are taken up again in a later run;
// the board calls it when it ends.
void msi_server_sync();

void msi_server_set_behaviour(MsiBehaviour behaviour);
MsiBehaviour msi_server_behaviour();
// "answers normally", "rejects allocations", "answers late 6000 ms", ...
std::string msi_server_describe(MsiBehaviour behaviour);

std::vector<MsiBlockInfo> msi_server_blocks();
// One line per boot, request and answer, for `sim msi`, for example
//   boot warm (restart type 2): 1 block kept
//   initiate from acp34OlvanProc wants 3,0,0: confirmed version 3
//   alloc "Acp34olvanCmnMs" 1000004 bytes words 0,0,2,1 from acp34OlvanProc: recovered @ 0x40000000
std::vector<std::string> msi_server_log();
