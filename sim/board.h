// The simulated board: the node stand-ins, the network processor and the load module, booted
// and restarted as the platform would. The console (console.cpp) drives it line by line.
#pragma once

#include "platform/ose/ose_sim.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

struct BoardOptions {
    std::string stateDir = "board-state";
    uint32_t restartType = 0; // 0 cold, 2 warm, 5 cold with hardware tests
    std::vector<std::pair<std::string, std::string>> params;
    std::vector<std::pair<std::string, uint32_t>> traces;
    bool realtime = false;
    bool echo = false; // the console writes each input line, prefixed "> ", before its output
};

// The exit status of `board`.
constexpr int EXIT_OK = 0;               // the load module is alive at the end of input
constexpr int EXIT_NO_BOARD = 1;         // the board could not be built or booted
constexpr int EXIT_BAD_OPTION = 2;       // a command-line option was refused
constexpr int EXIT_LM_ENDED = 3;         // the load module had ended at the end of input
constexpr int EXIT_START_UP_STALLED = 4; // its last start-up never reached the receive loop

constexpr uint32_t RESTART_COLD = 0;
constexpr uint32_t RESTART_WARM = 2;
constexpr uint32_t RESTART_HWTEST = 5;

// Parses "cold", "warm", "hwtest" or a number; false when it is none of them.
bool parseRestartType(const std::string& text, uint32_t* type);
// The accepted restart types, for refusals.
inline constexpr const char* RESTART_TYPES_TEXT =
    "cold, warm, hwtest or a restart type number from 0 to 4294967295";
// "2 (warm)": the number of a restart type and its name when it has one.
std::string describeRestartType(uint32_t type);
// Parses a trace mask: "all" or a number in any base.
bool parseTraceMask(const std::string& text, uint32_t* mask);
// Parses an unsigned 32-bit (64-bit) number in any base, with nothing after it.
bool parseU32(const std::string& text, uint32_t* value);
bool parseU64(const std::string& text, uint64_t* value);

class Board {
  public:
    explicit Board(BoardOptions options);
    // Boots the node and the processor once, then the load module.
    bool powerOn();
    // Ends the load module (when it still runs) and boots it again with the given type.
    void restart(uint32_t restartType);
    bool loadModuleAlive() const;
    // The last boot's main process did not reach its receive loop within the boot bound, and
    // has not reached it since.
    bool startUpStalled() const { return stalled_; }
    PROCESS loadModuleBlock() const { return lmBlock_; }
    // A symbol of the load module booted last (nullptr when it has none).
    void* loadModuleSymbol(const char* name) const;
    uint32_t restartType() const { return options_.restartType; }
    const BoardOptions& options() const { return options_; }
    // After every console line: notes a stalled start-up that went on, unloads an ended load
    // module and carries out a restart the firmware asked for, unless restarts are held.
    void restartIfAsked();
    void holdRestarts(bool hold) { holdRestarts_ = hold; }
    // Lets the load module's processes run until the line is done (or its time is up).
    void settleLine(const std::function<bool()>& stillBusy, uint64_t limitUs);

  private:
    bool bootLoadModule();
    // The load module lives and its main process has not reached its receive loop yet.
    bool startingUp() const;
    // boundPassed: the boot bound passed; else no timer was left that could move the boot on.
    void reportStall(bool boundPassed);
    // A stalled start-up that has gone on since (a service brought back) says so, once.
    void noteStartUpGoneOn();
    void reportUnknownTraceNames() const;
    // Unloads the copy of the load module once every process of its boot has ended.
    void unloadIfEnded();
    // The path of the copy of the load module to load; empty (reported) when none can be made.
    std::string firmwareCopy();
    BoardOptions options_;
    std::string firmwarePath_;
    bool holdRestarts_ = false;
    bool stalled_ = false;
    PROCESS lmBlock_ = 0;
    void* lm_ = nullptr; // this boot's copy of the load module
    int copyFd_ = -1;    // the in-memory copy of the load module, -1 before the first boot
};

// Runs the console on standard input until its end; returns the exit status.
int runConsole(Board& board);
