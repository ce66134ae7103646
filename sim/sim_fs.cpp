// The console's file-system and clock verbs: `sim fs` shows and removes the firmware's files
// below STATE/fs/ and makes its file calls fail, `sim clock zero` makes time() give 0, as on a
// board whose clock was never set. What they arm lives in the run-time stand-in, so it lasts
// across restarts of the load module within one run of `board`.
#include "platform/ose/ose_sim.h"
#include "sim/sim_verbs.h"

#include <iterator>
#include <string>

namespace {

void fsCat(Board&, const SimWords& w);
void fsRm(Board&, const SimWords& w);
void fsFail(Board&, const SimWords& w);
void setClockZero(bool zero);

// --- Static tables -------------------------------------------------------------------------
// The words of the whole line, "sim fs" or "sim clock" included.
constexpr SimSubVerb fsVerbs[] = {
    {"cat", 4, 4, fsCat, "PATH"},
    {"rm", 4, 4, fsRm, "PATH"},
    {"fail", 4, 5, fsFail, "mkdir|fopen [COUNT]"},
};
static_assert(std::size(fsVerbs) == 3);

constexpr SimSubVerb clockVerbs[] = {
    {"zero", 3, 3, [](Board&, const SimWords&) { setClockZero(true); }},
    {"normal", 3, 3, [](Board&, const SimWords&) { setClockZero(false); }},
};
static_assert(std::size(clockVerbs) == 2);

} // namespace

// --- Functions others call -----------------------------------------------------------------
std::span<const SimSubVerb> simFsSubVerbs() {
    return fsVerbs;
}

void simFs(Board& board, const SimWords& words) {
    simRunSubVerb(board, fsVerbs, words);
}

std::span<const SimSubVerb> simClockSubVerbs() {
    return clockVerbs;
}

void simClock(Board& board, const SimWords& words) {
    simRunSubVerb(board, clockVerbs, words);
}

// --- Internal helpers ----------------------------------------------------------------------
namespace {

void setClockZero(bool zero) {
    ose::set_clock_zero(zero);
    simSay(zero ? "clock: time() gives 0" : "clock: time() follows the clock");
}

// sim fs cat PATH: the file's contents, as they are.
void fsCat(Board&, const SimWords& w) {
    std::string contents;
    if (!ose::fs_read(w[3].c_str(), &contents)) {
        simSay("sim fs cat: no file " + w[3]);
        return;
    }
    simSay(contents.empty() ? "fs: " + w[3] + " is empty" : contents);
}

void fsRm(Board&, const SimWords& w) {
    std::string why;
    if (!ose::fs_remove(w[3].c_str(), &why)) {
        simSay("sim fs rm: " + w[3] + ": " + why);
        return;
    }
    simSay("fs: " + w[3] + " removed");
}

// sim fs fail mkdir|fopen [COUNT]: the next COUNT calls (1; 0 clears) fail.
void fsFail(Board&, const SimWords& w) {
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
