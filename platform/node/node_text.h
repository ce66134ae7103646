// Texts of the node stand-ins' record lists and of the console's verbs: a bounded text field of a
// signal shown as one quoted console word, a pid shown by its process's name or as 0x0001000E,
// and a count with its noun ("1 entry", "3 entries", "no entries"). Shared by the servers, which
// read fields of signals that need not hold a NUL, and by the `sim` verbs.
#pragma once

#include "platform/ose/ose_sim.h"

#include <cstdio>
#include <string>

// The field's text up to its NUL or its end, in double quotes, unprintable bytes, the quote and
// the backslash as \xHH.
inline std::string node_quoted_field(const char* field, size_t size) {
    std::string text = "\"";
    for (size_t i = 0; i < size && field[i] != '\0'; ++i) {
        auto c = static_cast<unsigned char>(field[i]);
        if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            text += escaped;
        } else {
            text += static_cast<char>(c);
        }
    }
    return text + "\"";
}

// A pid as every console text shows it: "0x0001000E".
inline std::string node_pid_text(PROCESS pid) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(pid));
    return text;
}

// The name of the process pid, or the pid in hex when it has ended.
inline std::string node_process_name(PROCESS pid) {
    for (const ose::ProcessInfo& p : ose::processes())
        if (p.pid == pid) return p.name;
    return node_pid_text(pid);
}

// "no entries", "1 entry", "3 entries": a count and the noun in the form it takes.
inline std::string node_count(size_t count, const char* one, const char* many) {
    if (count == 0) return std::string("no ") + many;
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// "[seconds.microseconds] " of a record's simulated time.
inline std::string node_time_prefix(uint64_t time_us) {
    char text[40];
    std::snprintf(text, sizeof text, "[%llu.%06llu] ",
                  static_cast<unsigned long long>(time_us / 1000000),
                  static_cast<unsigned long long>(time_us % 1000000));
    return text;
}
