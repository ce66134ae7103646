// The console's file-system and clock verbs: `sim fs` shows and removes the firmware's files
// below STATE/fs/ and makes its file calls fail, `sim clock zero` makes time() give 0, as on a
// board whose clock was never set. What they arm lives in the run-time stand-in, so it lasts
// across restarts of the load module within one run of `board`.
#include "platform/ose/ose_sim.h"
#include "sim/sim_verbs.h"

#include <string>

namespace {

constexpr const char* FS_USAGE = "sim fs: give cat PATH, rm PATH or fail mkdir|fopen [COUNT]";

void fsCat(const SimWords& w);
void fsRm(const SimWords& w);
void fsFail(const SimWords& w);

} // namespace

// --- Functions others call -----------------------------------------------------------------
void simFs(Board&, const SimWords& words) {
    if (words.size() == 4 && words[2] == "cat")
        fsCat(words);
    else if (words.size() == 4 && words[2] == "rm")
        fsRm(words);
    else if ((words.size() == 4 || words.size() == 5) && words[2] == "fail")
        fsFail(words);
    else
        simSay(FS_USAGE);
}

void simClock(Board&, const SimWords& words) {
    if (words.size() == 3 && (words[2] == "zero" || words[2] == "normal")) {
        bool zero = words[2] == "zero";
        ose::set_clock_zero(zero);
        simSay(zero ? "clock: time() gives 0" : "clock: time() follows the clock");
        return;
    }
    simSay("sim clock: give zero or normal");
}

// --- Internal helpers ----------------------------------------------------------------------
namespace {

// sim fs cat PATH: the file's contents, as they are.
void fsCat(const SimWords& w) {
    std::string contents;
    if (!ose::fs_read(w[3].c_str(), &contents)) {
        simSay("sim fs cat: no file " + w[3]);
        return;
    }
    simSay(contents.empty() ? "fs: " + w[3] + " is empty" : contents);
}

void fsRm(const SimWords& w) {
    std::string why;
    if (!ose::fs_remove(w[3].c_str(), &why)) {
        simSay("sim fs rm: " + w[3] + ": " + why);
        return;
    }
    simSay("fs: " + w[3] + " removed");
}

// sim fs fail mkdir|fopen [COUNT]: the next COUNT calls (1; 0 clears) fail.
void fsFail(const SimWords& w) {
    uint32_t count = 1;
    if ((w[3] != "mkdir" && w[3] != "fopen") || (w.size() == 5 && !parseU32(w[4], &count))) {
        simSay("sim fs fail: give mkdir or fopen and a count");
        return;
    }
    ose::fs_fail(w[3].c_str(), count);
    if (count == 0)
        simSay("fs: " + w[3] + " no longer fails");
    else
        simSay("fs: " + w[3] + " fails for the next " + std::to_string(count) +
               (count == 1 ? " call" : " calls"));
}

} // namespace
