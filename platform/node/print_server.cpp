// Print-process stand-in. The kernel's printf sends the text of a process that is not a shell
// command to Qz_printf_proc in an OSE_PRINT_TEXT_SIG signal {signal number, NUL-terminated text};
// this process receives each one and writes the text with ose::console_write. It runs at a
// better priority than the firmware, so a text reaches the console as soon as it is sent and
// texts keep their order. A text without its NUL is written up to the end of the buffer, a
// signal with no text (nothing after its number, or a NUL first) writes nothing; any other
// signal is reported on the console and freed.
#include "platform/node/print_server.h"
#include "platform/node/node_server.h"
#include "platform/ose/ose_sim.h"

#include <cstring>
#include <string_view>

namespace {

constexpr OSPRIORITY PRINT_SERVER_PRIORITY = 2;
constexpr OSBUFSIZE PRINT_TEXT_OFFSET = sizeof(SIGSELECT);

void print(SIGNAL*& sig);
std::string_view textOf(SIGNAL* sig);

} // namespace

// --- Functions others call -----------------------------------------------------------------
void print_server_install() {
    node_server_spawn(ose::PRINT_PROCESS, PRINT_SERVER_PRIORITY, print);
}

// --- Internal helpers ----------------------------------------------------------------------
namespace {

void print(SIGNAL*& sig) {
    if (sig->sig_no == ose::OSE_PRINT_TEXT_SIG) {
        std::string_view text = textOf(sig);
        if (!text.empty()) ose::console_write(text); // a signal with no text writes nothing
    } else
        node_server_say_unexpected(ose::PRINT_PROCESS, sig->sig_no,
                                   ose_sender(&sig, __FILE__, __LINE__));
}

// The text up to its NUL, bounded by the buffer's size.
std::string_view textOf(SIGNAL* sig) {
    OSBUFSIZE size = ose_sigsize(&sig, __FILE__, __LINE__);
    if (size <= PRINT_TEXT_OFFSET) return {};
    const char* text = reinterpret_cast<const char*>(sig) + PRINT_TEXT_OFFSET;
    size_t limit = size - PRINT_TEXT_OFFSET;
    const void* nul = std::memchr(text, '\0', limit);
    return {text, nul ? static_cast<size_t>(static_cast<const char*>(nul) - text) : limit};
}

} // namespace
