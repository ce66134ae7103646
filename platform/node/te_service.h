// Trace-and-error service stand-in: the node's BIOS module "traceAndErrorInit", which the
// firmware's trace-and-error client (frame/te_handlers.h) calls with biosCall, in the calling
// process. It owns the trace objects and keeps every registration and trace record it is given.
//
// Objects live in storage that shrinks only when the load module is unloaded, so an address handed
// out stays valid while anything can use it. A module
// object is found or made by its name, a process object by the calling process's name. A new
// object's enabled mask is 0 (or the mask te_service_set_every_mask set) unless a preset names
// it: te_service_set_mask sets the mask of the live objects of a name and keeps it as the preset
// for that name. te_service_restart (the load module restarts) forgets the objects; presets,
// scripted answers and records stay, as the node outlives the firmware. The service tests no mask:
// the client's callers do.
//
// te_service_log gives one line per record, without times or line numbers, so that expected
// outputs stay the same when code moves:
//   register object NAME          function 2: a module object registered under NAME
//   register process NAME         function 3: the object of the process NAME
//   create object NAME            function 4: an object made for the process NAME
//   unregister object NAME        function 1
//   trace FIRST [SECOND] GROUP [TEXT] [data=N]
//                                 function 5: a trace record; SECOND only when the record names
//                                 two different objects, TEXT omitted when empty or NULL, data=N
//                                 when it carries N bytes of data; control characters of TEXT
//                                 are shown as spaces
//   data OBJECT N                 function 8: a data trace of N bytes the service took
// For example: trace acp34OlvanProc ACP34OLVAN_BH_OBJ 6 ENTER Bh_initReq
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The mask of `--trace NAME=all`.
constexpr uint32_t TE_SERVICE_ALL_GROUPS = 0xFFFFFFFF;

enum class TeServiceKind {
    RegisterObject,
    RegisterProcess,
    CreateObject,
    UnregisterObject,
    Trace,
    Data,
};

struct TeServiceRecord {
    TeServiceKind kind;
    uint64_t time_us;
    std::string process; // the calling process
    std::string first;   // registrations: the object's name; traces: the first object's name
    std::string second;  // traces: the second object's name ("" when it is the first object)
    uint32_t group;
    std::string file; // basename of the source file
    uint32_t line;
    std::string text; // "" when NULL
    uint32_t data_length;
};

// Registers the BIOS module; the service's state is kept.
void te_service_install();
// The load module restarts: its objects are forgotten.
void te_service_restart();
// The load module's code and data are gone (unloaded): nothing can point at the objects made so
// far or at the format buffers lent to ended processes any more, so they are freed.
void te_service_unload();

// Sets the enabled mask of the live objects named name and keeps it for later ones.
void te_service_set_mask(std::string_view name, uint32_t mask);
// Sets the enabled mask of every live object and of every later one; presets set before it are
// forgotten, and those set after it win for their names.
void te_service_set_every_mask(uint32_t mask);
// The enabled mask of the newest live object named name.
std::optional<uint32_t> te_service_mask(std::string_view name);
// The status mask of the newest live object named name: what its owner was reported since it
// last cleared it. Setting it stands for a status that another part of the node raised there.
std::optional<uint32_t> te_service_status(std::string_view name);
bool te_service_set_status(std::string_view name, uint32_t mask);

// The answer of function 9 (lend a buffer): 0 lends, any other value refuses.
void te_service_set_lend_result(uint32_t result);
// The answer of function 8 (data trace): 0 takes the data, any other value refuses it.
void te_service_set_data_result(uint32_t result);

std::vector<TeServiceRecord> te_service_records();
std::vector<std::string> te_service_log();
void te_service_clear_log();
