// Board-parameter server stand-in: the node's process Qz_pbootServer_proc, which answers the
// firmware's board-parameter client (the signals of frame/nvpi_proxy.h).
//
// The server keeps named text values: a built-in default set, then the `--param NAME=VALUE`
// values given to `board` (which override or add), then what `sim param` changes. A read of a
// parameter answers result 0 with the value (NUL-padded, cut to the size asked for) or
// PBOOT_RESULT_NOT_FOUND. A parameter, whether it is set or not, can be scripted to answer
// "absent", a chosen error result, nothing at all, or late: a late reply is sent from a timer of
// the server's own, so the server goes on answering other reads meanwhile. A request the server
// cannot read (too short, a name without its NUL) gets QUORL_NVPI_SERVER_NOT_ACCEPTED. The
// values, the behaviours and the record of requests live in statics that the board never resets,
// so what the sim verbs set lasts across restarts of the load module.
//
// The default set is one board whose parameters select a built-in attribute list of the
// board-specific configuration: module number "KLP900111/32" (an RTM58 board) with
// "tna_phy_mdio_addr" "17", which is the RTM58/RTN58 revision 3 list. `sim param -d NAME`
// removes a default like any other value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/ose/ose.h"

// Results the server replies besides the ones the client names.
constexpr uint32_t PBOOT_RESULT_NOT_FOUND = 0x01000012;
constexpr uint32_t PBOOT_RESULT_TOO_LARGE = 0x01000014; // the size asked for does not fit a signal

// The longest value the server keeps.
constexpr size_t PBOOT_VALUE_MAX = 1024;

struct PbootDefault {
    const char* name;
    const char* value;
};
inline constexpr PbootDefault PBOOT_DEFAULTS[] = {
    {"wvkmodule", "KLP900111/32"},
    {"tna_phy_mdio_addr", "17"},
};

enum class PbootAnswer {
    Normal, // the value, or PBOOT_RESULT_NOT_FOUND when it is not set
    Absent, // PBOOT_RESULT_NOT_FOUND whatever is set
    Error,  // the behaviour's code
    Silent, // no reply
    Late,   // the normal reply, lateMs after the request
};

struct PbootBehaviour {
    PbootAnswer answer = PbootAnswer::Normal;
    uint32_t code = 0;   // Error
    uint32_t lateMs = 0; // Late
};

// One request the server received (a signal it does not know is recorded too, without a name).
struct PbootRequest {
    uint64_t time_us;
    PROCESS sender;
    SIGSELECT sigNo;
    std::string name;
    uint32_t size;
    uint32_t word;                  // QUORL_NVPI_REQUEST_REQ only
    std::optional<uint32_t> result; // nullopt: no reply
    PbootAnswer answer;
};

// Sets the defaults and then params (over them), and spawns the server when it does not run.
// A parameter with a bad name or value is refused with a console line; false when one was.
bool pboot_server_install(const std::vector<std::pair<std::string, std::string>>& params);

// A name of 1 to 31 characters, a value of at most PBOOT_VALUE_MAX; false when refused.
bool pboot_server_set(std::string_view name, std::string_view value);
// false when the name is not set.
bool pboot_server_remove(std::string_view name);
// Normal forgets a scripted behaviour. false for a bad name or an error answer of 0.
bool pboot_server_set_behaviour(std::string_view name, PbootBehaviour behaviour);
std::optional<std::string> pboot_server_value(std::string_view name);
bool pboot_server_name_ok(std::string_view name);

// One line per parameter set or scripted, in name order, for `sim param`, for example
//   wvkmodule = "KLP900111/32" (default)
//   WarmRestartSupported = "0", answers late 800 ms
//   cmem_RTTnom not set, answers error 0x00000005
std::vector<std::string> pboot_server_list();
std::vector<PbootRequest> pboot_server_requests();
