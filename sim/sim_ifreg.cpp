// The console's interface-registry verb: `sim ifreg NAME [PID]` registers a name with the load
// module's Qz_IfSupport_proc from a new test process (or from the test process PID) and prints
// the answer; `sim ifreg list` shows the entries answered in this boot. `sim kill PID` ends a
// test process, so the registry sees its server go.
#include "platform/node/ifreg_tester.h"
#include "sim/sim_verbs.h"

void simIfreg(Board&, const SimWords& words) {
    if (words.size() == 3 && words[2] == "list") {
        for (const std::string& line : ifreg_list())
            simSay(line);
        return;
    }
    uint32_t pid = 0;
    if (words.size() < 3 || words.size() > 4 || (words.size() == 4 && !parseU32(words[3], &pid)) ||
        (words.size() == 4 && pid == 0)) {
        simSay("sim ifreg: give NAME, NAME PID (a test process of sim ifreg) or list");
        return;
    }
    simSay(ifreg_register(words[2], pid));
}
