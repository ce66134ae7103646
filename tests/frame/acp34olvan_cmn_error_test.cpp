// Result-code names and the NPU/API error report, run in a process "tester" against the real
// board handler and the trace-and-error, process-variable and error-report service stand-ins.
// A blocked process stands in for the main process, which an accepted software fault halts.
#include "frame/acp34olvan_cmn_error.h"
#include "board/acp34olvan_bh.h"
#include "frame/osemain.h"
#include "frame/te_handlers.h"
#include "platform/node/eri_service.h"
#include "platform/node/procvar_server.h"
#include "platform/node/te_service.h"
#include "platform/ose/ose_sim.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// A selection array with a count of 0 accepts any signal.
constexpr SIGSELECT ANY[] = {0};
constexpr uint32_t MSG_FAULT = 10; // the board handler's software-fault messages

// Turns a trace group number into its mask bit; the group must be below 32. bit(10) is 0x400.
constexpr uint32_t bit(uint32_t group) {
    return 1u << group;
}

TEST(Acp34OlvanCmnError, RetCodeNames) {
    struct Case {
        Acp34drRet code;
        const char* name;
    };
    // Each named code is a single bit, and the lookup needs an exact match. 5 is 0x1 | 0x4, both
    // known, yet it is not split into two names but falls to the common one, as do unused bits.
    const Case cases[] = {
        {ACP34DR_RET_OK, "ACP34DR_RET_OK"},     {0x1, "ACP34DR_RET_PARAM_ERR"},
        {0x2, "ACP34DR_RET_STATE_ERR"},         {0x4, "ACP34DR_RET_NPU_ERR"},
        {0x8, "ACP34DR_RET_QUORL_ERR"},         {0x10, "ACP34DR_RET_HW_ERR"},
        {0x20, "ACP34DR_RET_INVALID_VLAN_ERR"}, {0x40, "ACP34DR_RET_INVALID_HWADDR_ERR"},
        {0x80, "ACP34DR_RET_INVALID_IP_ERR"},   {0x100, "ACP34DR_RET_LIMIT_EXCEEDED_ERR"},
        {0x200, "ACP34DR_RET_FILE_ERR"},        {0x400, "ACP34DR_RET_FORMAT_ERR"},
        {0x800, "ACP34DR_RET_NO_PERM"},         {5, "ACP34DR_RET_OTHER_ERR"}, // two bits
        {0x1000, "ACP34DR_RET_OTHER_ERR"},      {0x80000000, "ACP34DR_RET_OTHER_ERR"},
        {0xFFFFFFFF, "ACP34DR_RET_OTHER_ERR"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(Acp34OlvanCmnError_retCode2Str(c.code), c.name)
            << "code 0x" << std::hex << c.code;
}

class NpuError : public ::testing::Test {
  protected:
    void SetUp() override {
        te_service_install();
        procvar_server_install();
        eri_service_install();
        // This process waits for a signal that the tests do not send, so it stays alive but idle,
        // and a stop can come only from the fault handling.
        mainProc = ose::spawn("acp34OlvanProc", 18, 0, [] {
            SIGNAL* never = ose_receive(ANY, __FILE__, __LINE__);
            ose_free_buf(&never, __FILE__, __LINE__);
        });
        acp34OlvanProc_pid = mainProc;
    }
    void TearDown() override { ose::shutdown(); }

    // Runs body in the process "tester" with the board handler's trace object registered.
    static void runRegistered(std::function<void()> body) {
        // Each call spawns a new process, so the registration is repeated every time. Settling
        // before the return lets a body capture the test's locals by reference.
        ose::spawn("tester", 20, 0, [body] {
            Te_registerObject("ACP34OLVAN_BH_OBJ", &acp34olvanBhObj);
            Te_registerProcess();
            body();
        });
        ose::settle();
    }

    PROCESS mainProc = 0;
};

// A board handler in the given state with nothing reported yet.
void freshBoardHandler(uint32_t state) {
    // Initialising clears the fault noted earlier, without which a second fault would be refused.
    // It leaves the handler in ST_INIT_OLVAN, so that state needs no further step.
    Acp34OlvanBh_initOlvan();
    if (state != ST_INIT_OLVAN) setState(state);
}

// Lists the restart requests from index from onwards as "TYPE TEXT", for example "0 first 1". The
// records pile up during a test, so a caller passes the earlier count to see just its own; other
// kinds of record are skipped.
std::vector<std::string> restartRequests(size_t from) {
    std::vector<std::string> texts;
    std::vector<EriRecord> records = eri_service_records();
    for (size_t i = from; i < records.size(); ++i)
        if (records[i].kind == EriRecordKind::RestartRequest)
            texts.push_back(std::to_string(records[i].type) + " " + records[i].text);
    return texts;
}

TEST_F(NpuError, ReportsRaiseTheSoftwareFault) {
    const std::string longMessage(255, 'm');
    // What the WithFormat call below must produce once its file, line, status name and port are
    // filled in.
    const std::string portMessage = "[file acp34olvan_ix_eeci.cpp, line 412]: ncp_se_state_set() "
                                    "failed with NCP_ST_SE_ERROR_300 for port=3";
    // Variable arguments cannot be kept in a table, so a row names one of the calls written out in
    // the switch.
    enum class Report { WithFormat, NoFormat, Long, PerCent };
    struct Case {
        const char* name;
        ncp_st_t status;
        uint32_t restart;
        Report report;
        uint32_t procMask; // of the process "tester"
        uint32_t state;    // the board handler's
        Acp34drRet result;
        std::string message;               // the fault's text; "" when none is raised
        std::vector<std::string> traces;   // the trace lines, in order
        std::vector<std::string> restarts; // "TYPE TEXT" of each restart request
        bool halted;                       // the main process is halted
    };
    const std::string bhPrefix = "Acp34OlvanBh_sendSwfault(): ";
    // Status 0 returns OK and leaves no trace, no restart request and no halt, even with a format
    // given. Any other status returns the NPU error, whether or not the fault is accepted. The
    // restart argument shows in the request's type: 0 gives type 0 and 1 gives type 2. Switching
    // off the error group silences the traces but not the fault.
    const Case cases[] = {
        {"status 0",
         0,
         0,
         Report::WithFormat,
         bit(1),
         ST_ACTIVATE,
         ACP34DR_RET_OK,
         "",
         {},
         {},
         false},
        {"format, cold restart",
         300,
         0,
         Report::WithFormat,
         bit(1),
         ST_ACTIVATE,
         ACP34DR_RET_NPU_ERR,
         portMessage,
         {"trace tester 1 " + portMessage, "trace tester 1 " + bhPrefix + portMessage},
         {"0 " + portMessage},
         true},
        {"no format, warm restart",
         7,
         1,
         Report::NoFormat,
         bit(1),
         ST_ACTIVATE,
         ACP34DR_RET_NPU_ERR,
         "ACP3421 NPU/API Error",
         {"trace tester 1 ACP3421 NPU/API Error",
          "trace tester 1 " + bhPrefix + "ACP3421 NPU/API Error"},
         {"2 ACP3421 NPU/API Error"},
         true},
        {"error group disabled",
         300,
         0,
         Report::WithFormat,
         0,
         ST_ACTIVATE,
         ACP34DR_RET_NPU_ERR,
         portMessage,
         {},
         {"0 " + portMessage},
         true},
        {"300 characters cut to 255",
         1,
         0,
         Report::Long,
         bit(1),
         ST_ACTIVATE,
         ACP34DR_RET_NPU_ERR,
         longMessage,
         {"trace tester 1 " + longMessage, "trace tester 1 " + bhPrefix + longMessage},
         {"0 " + longMessage},
         true},
        {"an argument with a per-cent sign stays text",
         1,
         0,
         Report::PerCent,
         0,
         ST_ACTIVATE,
         ACP34DR_RET_NPU_ERR,
         "key %s%n%d",
         {},
         {"0 key %s%n%d"},
         true},
        {"refused outside ST_ACTIVATE",
         300,
         0,
         Report::WithFormat,
         bit(1) | bit(21),
         ST_START,
         ACP34DR_RET_NPU_ERR,
         "",
         {"trace tester 1 " + portMessage,
          "trace tester ACP34OLVAN_BH_OBJ 10 " + std::string("Acp34OlvanBh_sendSwfault(): ") +
              "Can not request ERI restart, wrong state:ST_START and/or sw fault ind "
              "disabled:false"},
         {},
         false},
    };
    for (const Case& c : cases) {
        // Both logs grow over the whole loop, so their sizes are noted here and just the part
        // added by this case is compared.
        size_t ramlogBefore = ose::ramlog().size();
        size_t eriBefore = eri_service_records().size();
        // No row expects this value, so a report that did not run cannot pass.
        Acp34drRet result = 0xDEAD;
        te_service_set_mask("tester", c.procMask);
        // The board handler's message needs this bit and also bit 21 of the process, which the
        // refused row alone sets. The other rows therefore show no line from the module object.
        te_service_set_mask("ACP34OLVAN_BH_OBJ", bit(MSG_FAULT));
        runRegistered([&] {
            // An accepted fault in an earlier row left the main process stopped. It has to run
            // again, or the rows that expect no halt would find it halted.
            if (ose::is_stopped(mainProc)) ose_start(mainProc, __FILE__, __LINE__);
            freshBoardHandler(c.state);
            // Cleared after the preparation, so that traces of the initialising and the state
            // change do not count as the report's.
            te_service_clear_log();
            switch (c.report) {
            case Report::WithFormat:
                // The name for 300 is passed whatever status the row has, so the text stays the
                // same and the status argument alone decides whether anything is reported.
                result = Acp34OlvanCmnError_npuError(
                    c.status, c.restart,
                    "[file %s, line %d]: ncp_se_state_set() failed with %s for port=%u",
                    "acp34olvan_ix_eeci.cpp", 412, ncpStatusNameGet(300), 3u);
                break;
            case Report::NoFormat:
                result = Acp34OlvanCmnError_npuError(c.status, c.restart, nullptr);
                break;
            // The temporary string lives until the call has returned, so the pointer stays valid
            // while the text is formatted and cut from 300 to 255 characters.
            case Report::Long:
                result = Acp34OlvanCmnError_npuError(c.status, c.restart, "%s",
                                                     std::string(300, 'm').c_str());
                break;
            // The finished text contains conversions of its own. It must be handed on as an
            // argument: used as a format a second time, "%s%n%d" would read arguments that do not
            // exist and write through one of them.
            case Report::PerCent:
                result = Acp34OlvanCmnError_npuError(c.status, c.restart, "key %s", "%s%n%d");
                break;
            }
        });
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(te_service_log(), c.traces) << c.name;
        EXPECT_EQ(restartRequests(eriBefore), c.restarts) << c.name;
        // The report itself writes nothing to the RAM log; an accepted fault's error report does.
        std::vector<std::string> ramlog = ose::ramlog();
        std::vector<std::string> added(ramlog.begin() + ramlogBefore, ramlog.end());
        std::vector<std::string> expectedRamlog;
        // An accepted fault adds exactly one line, with the block's name in front. The refused row
        // and status 0 must add none.
        if (!c.restarts.empty()) expectedRamlog.push_back("acp34olvan: " + bhPrefix + c.message);
        EXPECT_EQ(added, expectedRamlog) << c.name;
        // The flag follows acceptance, not the result code: the refused row returns the NPU error
        // but leaves it at 0.
        EXPECT_EQ(Acp34OlvanBh_block()->swFault, c.restarts.empty() ? 0u : 1u) << c.name;
        EXPECT_EQ(ose::is_stopped(mainProc), c.halted) << c.name;
    }
}

TEST_F(NpuError, SecondFaultIsRefused) {
    // Bit 21 without bit 1 silences the report's own error trace and lets the board handler's
    // message through, so the log holds the refusal alone.
    te_service_set_mask("tester", bit(21));
    te_service_set_mask("ACP34OLVAN_BH_OBJ", bit(MSG_FAULT));
    Acp34drRet first = 0, second = 0;
    runRegistered([&] {
        freshBoardHandler(ST_ACTIVATE);
        first = Acp34OlvanCmnError_npuError(5, 0, "first %d", 1);
        // Removes what the first, accepted fault traced.
        te_service_clear_log();
        second = Acp34OlvanCmnError_npuError(6, 0, "second %d", 2);
    });
    EXPECT_EQ(first, ACP34DR_RET_NPU_ERR);
    // The caller gets the same error both times, so it cannot tell from the result that the second
    // fault was refused.
    EXPECT_EQ(second, ACP34DR_RET_NPU_ERR);
    // The text is that of the first fault; the second neither replaces it nor adds a request.
    EXPECT_EQ(restartRequests(0), (std::vector<std::string>{"0 first 1"}));
    // The state named here is ST_ACTIVATE, in which a first fault is accepted, so it is the fault
    // already raised that blocks this one.
    EXPECT_EQ(te_service_log(),
              (std::vector<std::string>{
                  "trace tester ACP34OLVAN_BH_OBJ 10 Acp34OlvanBh_sendSwfault(): Can not request "
                  "ERI restart, wrong state:ST_ACTIVATE and/or sw fault ind disabled:false"}));
}

} // namespace
