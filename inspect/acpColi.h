// The "acpapi" inspection commands: one shell command whose sub-commands inspect the network
// processor. Every handler runs in the shell process that runs the command, with an NCP handle
// of its own for the length of one run.
#pragma once

#include <cstdint>

// A sub-command handler: (argc, argv) with argv[0] the sub-command's word.
using AcpapiHandler = int32_t (*)(int32_t argc, char** argv);

struct AcpapiSubCmd {
    const char* name;
    const char* args;
    AcpapiHandler handler;
};

constexpr int32_t ACPAPI_USAGE_ERROR = 20;
constexpr uint32_t ACPAPI_SUBCMD_COUNT = 6;
extern const AcpapiSubCmd acpapiSubCmdTable[ACPAPI_SUBCMD_COUNT];

// --- The frame (acpColi) -------------------------------------------------------------------
void Acp34drAcp34api_coliInit();
int ColiCmd(int argc, char** argv);
void Acp34drAcp34api_printSubCmdUsage(uint32_t index);

// Runs of the commands share option state (the API's option parser, the counter options) and a
// module handle, so they must not overlap: a run holds this guard for its length. A run that
// finds it held prints "\n acpapi %s: another run is in progress\n" and gives -1. A plain flag
// (the commands run under the kernel's run token; a host lock would deadlock there).
class AcpapiRunGuard {
  public:
    explicit AcpapiRunGuard(const char* name);
    ~AcpapiRunGuard();
    AcpapiRunGuard(const AcpapiRunGuard&) = delete;
    AcpapiRunGuard& operator=(const AcpapiRunGuard&) = delete;
    // False when another run held the guard; the refusal is printed then.
    bool held() const { return held_; }

  private:
    bool held_;
};

// --- The sub-commands ----------------------------------------------------------------------
int32_t ncpSeRead(int32_t argc, char** argv);                    // seRead
int32_t registerNcpSeReadCmd(const char* arg);                   // seRead
int32_t Acp34drAcp34api_flowCmd(int32_t argc, char** argv);      // acpFlow
int32_t Acp34drAcp34api_ncaStatsCmd(int32_t argc, char** argv);  // acpNcaStats
int32_t smonCmd(int32_t argc, char** argv);                      // smon
int32_t Acp34drAcp34api_mtmQueuesCmd(int32_t argc, char** argv); // acpMtmQueues
int32_t treeCmd(int32_t argc, char** argv);                      // acpTree
