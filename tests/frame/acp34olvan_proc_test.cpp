// Main process: the dispatch loop's rules, the product data and the "acpolvanproc" command.
#include "frame/acp34olvan_proc.h"
#include "frame/ipi_cmn_coli.h"
#include "frame/te_handlers.h"
#include "platform/node/procvar_server.h"
#include "platform/node/te_service.h"
#include "platform/ose/ose_sim.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// Runs the main process's functions one at a time inside a simulated process, without starting the
// dispatch loop itself. inProcess() gives each body a traced process named "tester", and the tests
// then read results, signal counts and trace lines from outside. The trace mask is set for that
// name, so a body run under another name would not get it from here.
class MainProcess : public ::testing::Test {
  protected:
    void SetUp() override {
        te_service_install();
        te_service_set_mask("tester", TE_SERVICE_ALL_GROUPS);
        procvar_server_install();
        ose::settle();
    }
    void TearDown() override { ose::shutdown(); }

    // Runs body in a registered tracing process of the load module's own block.
    void inProcess(std::function<void()> body) {
        PROCESS block = ose::create_block("acp34olvan");
        ose::spawn("tester", 18, block, [body] {
            Te_init();
            Te_registerProcess();
            body();
        });
        ose::settle();
    }

    std::vector<std::string> traces() {
        std::vector<std::string> out;
        for (const std::string& l : te_service_log())
            if (l.rfind("trace ", 0) == 0) out.push_back(l);
        return out;
    }
};

// The serving function owns the signal it is given whether or not a handler took it: the pointer
// comes back null, the number of signals in use is as before, and no error shows a second free.
// The return value tells the two cases apart, and just the untaken signal leaves an "Unexpected
// signal" trace.
TEST_F(MainProcess, SignalsNoRowTakesAreReportedAndFreedTheRestAreFreedOnce) {
    struct Case {
        const char* name;
        SIGSELECT signo;
        uint32_t taken;
        bool reportedUnexpected;
    };
    const Case cases[] = {
        {"command execution request", COLI_EXEC_REQ, 1, false},
        {"a signal of nobody", 4660, 0, true},
    };
    for (const Case& c : cases) {
        te_service_clear_log();
        size_t before = ose::signals_in_use();
        uint32_t taken = 99;
        inProcess([&] {
            uint32_t flag = 1;
            SIGNAL* sig = ose_alloc(8, c.signo, __FILE__, __LINE__);
            taken = Acp34OlvanProc_serveSignal(&sig, &flag);
            EXPECT_EQ(sig, nullptr) << c.name;
        });
        EXPECT_EQ(taken, c.taken) << c.name;
        EXPECT_EQ(ose::signals_in_use(), before) << c.name;
        EXPECT_TRUE(ose::errors().empty()) << c.name; // no second free
        bool unexpected = false;
        for (const std::string& t : traces())
            unexpected |=
                t.find("Unexpected signal 4660 received from tester") != std::string::npos;
        EXPECT_EQ(unexpected, c.reportedUnexpected) << c.name;
    }
}

// The order matters: the stray signal goes first, while the flag is still 0. After the taken
// request has set the flag, a stray one could no longer show that it leaves it alone.
TEST_F(MainProcess, TheTestResultIsRetriedOnlyAfterATakenSignal) {
    uint32_t flag = 0;
    inProcess([&] {
        SIGNAL* stray = ose_alloc(8, 4660, __FILE__, __LINE__);
        Acp34OlvanProc_serveSignal(&stray, &flag);
        EXPECT_EQ(flag, 0u); // a signal nobody took does not count
        SIGNAL* req = ose_alloc(8, COLI_EXEC_REQ, __FILE__, __LINE__);
        Acp34OlvanProc_serveSignal(&req, &flag);
    });
    EXPECT_NE(flag, 0u);
}

TEST_F(MainProcess, ProductDataDefaultsEndInAZeroByte) {
    ProductInfo info;
    // Filling the structure with 0xAA first means that every zero found later was written by
    // getProductInfo and was not there by chance.
    std::memset(&info, 0xAA, sizeof info);
    inProcess([&] { getProductInfo(&info); });
    EXPECT_STREQ(info.productNumber, "ZHB9058314");
    EXPECT_STREQ(info.productRevision, "PA1");
    EXPECT_STREQ(info.productName, "RXN7LAMEDQT4");
    EXPECT_STREQ(info.productionDate, "20110625");
    // "PA1" ends at index 3, so a zero at index 7 shows that the field is closed there as well and
    // not just after the text.
    EXPECT_EQ(info.productRevision[7], 0);
    EXPECT_EQ(traces(),
              (std::vector<std::string>{"trace tester 2 getProductInfo", "trace tester 3"}));
}

// "info" is matched with its case, so "Info" gives the usage text and result 20, as does a missing
// word. Words after "info" are ignored.
TEST_F(MainProcess, AcpolvanprocPrintsTheTableOrItsUsage) {
    const std::string table =
        "\nACP34OLVAN SWU Status Information\n\nSWU              | Id | Enabled\n"
        "Bh               | 01 | Yes\nCmn              | 02 | Yes\n"
        "Ix               | 03 | Yes\n";
    const std::string usage = "ACP34 Olvan PROC status and control\n\nSupported commands:\n"
                              "acpolvanproc info \n";
    struct Case {
        const char* line;
        int result;
        std::string output;
    };
    const Case cases[] = {
        {"acpolvanproc info", 0, table},
        {"acpolvanproc info x", 0, table},
        {"acpolvanproc", 20, usage},
        {"acpolvanproc Info", 20, usage},
    };
    inProcess([] {
        Acp34OlvanProc_coliInit();
        // A selection list starts with its count: one signal number follows, 0, which nothing here
        // sends, so the process waits for good.
        static const SIGSELECT nothing[] = {1, 0};
        ose_receive(nothing, __FILE__, __LINE__); // the command lives as long as its block
    });
    for (const Case& c : cases) {
        std::string out;
        int result = -1;
        std::string line = c.line;
        PROCESS shell = ose::run_command(line, [&](std::string_view t) { out += t; });
        ASSERT_NE(shell, 0u) << c.line;
        ose::settle();
        // argv points into these strings, so the list is complete before the first pointer is
        // taken; a later push_back could move them.
        std::vector<std::string> words;
        std::istringstream in(line);
        for (std::string w; in >> w;)
            words.push_back(w);
        std::vector<char*> argv;
        for (auto& w : words)
            argv.push_back(w.data());
        // The shell run delivers the output but not the handler's return value, so the handler is
        // called a second time directly to get it. The locals captured by reference stay valid
        // because settle() runs before the loop body ends.
        ose::spawn("direct", 20, 0,
                   [&] { result = acpOlvanProcColiHandler(int(argv.size()), argv.data()); });
        ose::settle();
        EXPECT_EQ(out, c.output) << c.line;
        EXPECT_EQ(result, c.result) << c.line;
    }
}

} // namespace
