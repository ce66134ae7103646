// Trace-and-error client: gating rules, the error-text path, the formatter and the signal traces,
// run in a process "tester" against the trace-and-error service and process-variable stand-ins.
#include "frame/te_handlers.h"
#include "platform/node/procvar_server.h"
#include "platform/node/te_service.h"
#include "platform/ose/ose_sim.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

// Runs the trace client inside simulated processes and compares what reaches the service, and for
// errors the RAM log, with the exact lines expected. Many tests go through runRegistered, which
// registers two objects and the process; the body then sets masks by name, clears the log, fires a
// trace and reads the log back. The traces sit in small helper functions because several texts
// carry the function's name. Handles such as acp34olvanBhObj and teProcObject are shared globals,
// so the log has to be cleared right before the traced call, and ose::settle has to run before
// results are read outside the process.
constexpr SIGSELECT TEST_SIG = 0x1234;
// An OSE selection list starts with the count of signal numbers that follow; a count of zero
// accepts any signal, whereas {1, TEST_SIG} further down takes that one number and leaves others
// queued.
constexpr SIGSELECT ANY[] = {0};
// Takes the place of the caller's formatted text when no service is installed, both in what
// Te_format returns and in error reports.
constexpr const char* NO_SERVICE_TEXT = "Can not handle STR format. Wrong version of OLVAN";

// The group must stay below 32, since a wider shift of a 32-bit value is undefined. bit(6) is 0x40
// and bit(21) is 0x200000.
constexpr uint32_t bit(uint32_t group) {
    return 1u << group;
}

// Gives lower-case digits with no prefix or leading zeros, the form in which signal traces print
// process ids: 0x2A becomes "2a". Eight digits and the terminator fit easily in 16 characters.
std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

// Both services are installed before a test spawns its first process, because registration depends
// on them: without them a handle stays at teDefaultObject, as TeHandlersWithoutService shows.
class TeHandlers : public ::testing::Test {
  protected:
    void SetUp() override {
        te_service_install();
        procvar_server_install();
    }
    void TearDown() override { ose::shutdown(); }

    // Runs body in the process "tester", registered with the service first.
    static void runRegistered(std::function<void()> body) {
        // The closure copies body, but a body that captures by reference still points at locals of
        // the calling test. The ose::settle below therefore has to come before the return, while
        // those locals are alive.
        ose::spawn("tester", 20, 0, [body] {
            Te_registerObject("ACP34OLVAN_BH_OBJ", &acp34olvanBhObj);
            Te_registerObject("ZORV_EECI_PROXY_IF", &zorvEeciProxyIf);
            Te_registerProcess();
            // Drops the "register ..." lines, so a body that never clears the log itself, such as
            // the one in StatusReportCheckedTrace, can still be checked against the whole log.
            te_service_clear_log();
            body();
        });
        ose::settle();
    }
};

// Traces as the firmware's files write them; __func__ names the function in the text.
void Bh_initReq() {
    // Traced in group 6 as "ENTER " plus the function's name, so renaming this function changes
    // the line that two tests expect.
    TE_MODULE_ENTER(acp34olvanBhObj);
}
void coliInfo() {
    // Traced in group 4 of the process. Unlike the error and module messages, this text gets no
    // function name in front: the log shows just "info 4".
    TE_INFO("info %d", 4);
}
void ZorvEeciProxy_init() {
    // Traced in group 2 with the bare function name as text, without the "ENTER " that a module
    // entry has.
    TE_PROXY_ENTER(zorvEeciProxyIf);
}
void proxyState() {
    // The gate is tested by the caller before the trace call. For group 7 the interface's own bit
    // decides; the same bit in the process mask does not open it.
    if (Te_proxyOn(zorvEeciProxyIf, 7))
        Te_trace(7, __FILE__, __LINE__, "Available", teProcObject, zorvEeciProxyIf);
}
void proxyReceived() {
    SIGNAL* sig = ose_alloc(8, TEST_SIG, __FILE__, __LINE__);
    // Same gate for received signals, group 17. The test sets that bit in the process mask only
    // and expects no line.
    if (Te_proxyOn(zorvEeciProxyIf, TE_GROUP_REC_SIG))
        Te_traceRecSig(__FILE__, __LINE__, sig, "req", teProcObject, zorvEeciProxyIf);
    // Tracing leaves the signal with the caller, so it is freed here whether or not the gate was
    // open.
    ose_free_buf(&sig, __FILE__, __LINE__);
}
void reportFailure() {
    // An error goes to the RAM log whatever the masks say, and also to the service when process
    // bit 1 is set. Both texts start with "reportFailure(): ".
    TE_ERROR("load failed, status %d", 7);
}
void reportLong() {
    // Exceeds the 255 characters an error message may have. The limit counts the formatted message
    // only; "reportLong(): " comes on top of it.
    TE_ERROR("%s", std::string(300, 'x').c_str());
}
void loadNpu() {
    // The caller picks the group, here 8. The line needs bit 8 of the module and bit 21 of the
    // process, and its text starts with "loadNpu(): ".
    TE_MODULE_MSG(acp34olvanBhObj, 8, "loaded %s", "config.cfg");
}

// A module trace needs the module's bit for its group and process bit 21; a process trace needs
// the process's own bit; a proxy entry passes with either bit; the other proxy groups look at the
// interface alone. The refused rows set bits that must not count, such as process bits 6 and 21
// with an empty module mask, so a gate reading the wrong mask would write a line and fail the row.
TEST_F(TeHandlers, GatingRules) {
    enum class Site { ModuleEntry, ModuleMessage, ProcInfo, ProxyEntry, ProxyOther, ProxySignal };
    struct Case {
        const char* name;
        Site site;
        uint32_t moduleMask; // of ACP34OLVAN_BH_OBJ or ZORV_EECI_PROXY_IF
        uint32_t procMask;   // of the process "tester"
        const char* line;    // nullptr: not written
    };
    const Case cases[] = {
        {"module entry, module bit and process bit 21", Site::ModuleEntry, bit(6), bit(21),
         "trace tester ACP34OLVAN_BH_OBJ 6 ENTER Bh_initReq"},
        {"module entry, module bit without process bit 21", Site::ModuleEntry, bit(6), 0, nullptr},
        {"module entry, process bits only", Site::ModuleEntry, 0, bit(6) | bit(21), nullptr},
        {"module message, both bits", Site::ModuleMessage, bit(8), bit(21),
         "trace tester ACP34OLVAN_BH_OBJ 8 loadNpu(): loaded config.cfg"},
        {"module message, process bit 21 missing", Site::ModuleMessage, bit(8), bit(8), nullptr},
        {"process trace, process bit", Site::ProcInfo, 0, bit(4), "trace tester 4 info 4"},
        {"process trace, module bit only", Site::ProcInfo, bit(4), bit(21), nullptr},
        {"proxy entry, process bit only", Site::ProxyEntry, 0, bit(2),
         "trace tester ZORV_EECI_PROXY_IF 2 ZorvEeciProxy_init"},
        {"proxy entry, module bit only", Site::ProxyEntry, bit(2), 0,
         "trace tester ZORV_EECI_PROXY_IF 2 ZorvEeciProxy_init"},
        {"proxy entry, neither", Site::ProxyEntry, bit(3), bit(3) | bit(21), nullptr},
        {"proxy state, module bit", Site::ProxyOther, bit(7), 0,
         "trace tester ZORV_EECI_PROXY_IF 7 Available"},
        {"proxy state, process bit only", Site::ProxyOther, 0, bit(7) | bit(21), nullptr},
        {"proxy received signal, process bit only", Site::ProxySignal, 0, bit(17), nullptr},
    };
    runRegistered([&] {
        for (const Case& c : cases) {
            // Decides which object gets the row's moduleMask. The other one is set to 0, so a bit
            // left from an earlier row cannot open a gate.
            bool proxy = c.site == Site::ProxyEntry || c.site == Site::ProxyOther ||
                         c.site == Site::ProxySignal;
            te_service_set_mask("ACP34OLVAN_BH_OBJ", proxy ? 0 : c.moduleMask);
            te_service_set_mask("ZORV_EECI_PROXY_IF", proxy ? c.moduleMask : 0);
            te_service_set_mask("tester", c.procMask);
            // Cleared after the masks are set and right before the trace, so the log holds only
            // what this row's call wrote.
            te_service_clear_log();
            switch (c.site) {
            case Site::ModuleEntry:
                Bh_initReq();
                break;
            case Site::ModuleMessage:
                loadNpu();
                break;
            case Site::ProcInfo:
                coliInfo();
                break;
            case Site::ProxyEntry:
                ZorvEeciProxy_init();
                break;
            case Site::ProxyOther:
                proxyState();
                break;
            case Site::ProxySignal:
                proxyReceived();
                break;
            }
            // Stays empty for a refused trace. Comparing the whole vector catches a missing line
            // as well as a surplus one.
            std::vector<std::string> expected;
            if (c.line) expected.push_back(c.line);
            EXPECT_EQ(te_service_log(), expected) << c.name;
        }
    });
}

// The refusal code 5 comes back from Te_registerProcess and teProcObject stays at the default
// object, whose name is "-". Traces still work through that object's mask, which is why the log
// lines start with "trace -".
TEST_F(TeHandlers, RefusedRegistrationTracesThroughDefaultObject) {
    procvar_server_fail_next(5);
    ose::spawn("tester", 20, 0, [] {
        Te_registerObject("ACP34OLVAN_BH_OBJ", &acp34olvanBhObj);
        te_service_set_mask("ACP34OLVAN_BH_OBJ", bit(6));
        EXPECT_EQ(Te_registerProcess(), 5u);
        EXPECT_EQ(teProcObject, &teDefaultObject);
        te_service_clear_log();
        Bh_initReq(); // bit 21 of the default object is set
        coliInfo();   // and so is bit 4
        // A proxy entry passes if bit 2 is on in the process or the interface mask. The expected
        // log has no third line, so it is off in both here.
        ZorvEeciProxy_init();
    });
    ose::settle();
    EXPECT_EQ(te_service_log(), (std::vector<std::string>{
                                    "trace - ACP34OLVAN_BH_OBJ 6 ENTER Bh_initReq",
                                    "trace - 4 info 4",
                                }));
}

// Checks both destinations of an error report: the RAM log line appears with group 1 on or off,
// the service line only with it on. The prefix "acp34olvan: " belongs to the RAM log alone.
TEST_F(TeHandlers, ErrorReports) {
    const std::string longText = "reportLong(): " + std::string(255, 'x');
    struct Case {
        const char* name;
        void (*report)();
        uint32_t procMask;
        unsigned heapFailures;
        std::string ramlog; // "" : nothing written
        std::string trace;  // "" : nothing traced
    };
    const Case cases[] = {
        {"group 1 disabled", reportFailure, 0, 0,
         "acp34olvan: reportFailure(): load failed, status 7", ""},
        {"group 1 enabled", reportFailure, bit(1), 0,
         "acp34olvan: reportFailure(): load failed, status 7",
         "trace tester 1 reportFailure(): load failed, status 7"},
        {"300 characters cut to 255", reportLong, bit(1), 0, "acp34olvan: " + longText,
         "trace tester 1 " + longText},
        {"no heap block", reportFailure, bit(1), 1, "", ""},
    };
    runRegistered([&] {
        for (const Case& c : cases) {
            te_service_set_mask("tester", c.procMask);
            te_service_clear_log();
            // The RAM log is not cleared between rows, so its length before the report marks where
            // this row's lines begin.
            size_t ramlogBefore = ose::ramlog().size();
            size_t heapBefore = ose::heap_blocks_in_use();
            // Armed right before the report so that the failure hits the report's own request.
            // With 1 both lines are lost, since the text has no block to be built in; with 0
            // nothing is made to fail.
            ose::heap_fail(c.heapFailures);
            c.report();
            std::vector<std::string> ramlog = ose::ramlog();
            // Both iterators come from the one local copy; two separate calls of ose::ramlog()
            // might not refer to the same vector.
            std::vector<std::string> added(ramlog.begin() + ramlogBefore, ramlog.end());
            EXPECT_EQ(added, c.ramlog.empty() ? std::vector<std::string>{}
                                              : std::vector<std::string>{c.ramlog})
                << c.name;
            EXPECT_EQ(te_service_log(), c.trace.empty() ? std::vector<std::string>{}
                                                        : std::vector<std::string>{c.trace})
                << c.name;
            // Holds for the cut text and for the failed allocation too, so a block taken by the
            // report is given back before it returns.
            EXPECT_EQ(ose::heap_blocks_in_use(), heapBefore) << c.name;
        }
    });
}

void infoLong() {
    // 600 characters exceed the 511 that fit, so the expected line ends after 511 of them.
    TE_INFO("%s", std::string(600, 'i').c_str());
}

// An information trace keeps up to 511 characters and needs no heap block.
TEST_F(TeHandlers, InformationTracesUseTheFormattersBlockOf511Characters) {
    runRegistered([] {
        te_service_set_mask("tester", bit(4));
        size_t heapBefore = ose::heap_blocks_in_use();
        // With a heap failure pending the line still has to appear complete, which shows that this
        // path does not ask the heap. An error report in the same state writes nothing.
        ose::heap_fail(1);
        infoLong();
        // Withdraws the failure that was never used up, so it cannot hit a later allocation.
        ose::heap_fail(0);
        EXPECT_EQ(ose::heap_blocks_in_use(), heapBefore);
    });
    EXPECT_EQ(te_service_log(),
              std::vector<std::string>{"trace tester 4 " + std::string(511, 'i')});
}

TEST_F(TeHandlers, ModuleMessageNeverGoesToRamLog) {
    runRegistered([] {
        te_service_set_mask("ACP34OLVAN_BH_OBJ", bit(8));
        te_service_set_mask("tester", bit(21));
        loadNpu();
    });
    // The one service line proves that the gate was open; without it an empty RAM log would show
    // nothing.
    EXPECT_EQ(te_service_log().size(), 1u);
    EXPECT_TRUE(ose::ramlog().empty());
}

// The text holds the signal number in decimal, 0x1234 being 4660, and the sender's name as long as
// that process exists. The group's status bit is recorded even when the trace itself is disabled.
TEST_F(TeHandlers, UnexpectedSignalNamesItsSender) {
    struct Case {
        const char* name;
        bool senderEnds;
        uint32_t procMask;
        const char* line; // nullptr: not written
    };
    const Case cases[] = {
        {"sender alive", false, bit(1), "trace tester 1 Unexpected signal 4660 received from peer"},
        {"sender ended", true, bit(1),
         "trace tester 1 Unexpected signal 4660 received from an unknown process"},
        {"group disabled", false, 0, nullptr},
    };
    for (const Case& c : cases) {
        te_service_clear_log();
        uint32_t status = 0;
        // The peer sends on the tester's word and then ends or waits for ever.
        PROCESS peer = ose::spawn("peer", 30, 0, [&c] {
            // Waiting here lets the tester attach first and tells the peer whom to answer, through
            // the sender of the go signal.
            SIGNAL* go = ose_receive(ANY, __FILE__, __LINE__);
            // The sender is read before the signal is freed, because afterwards there is no buffer
            // left to ask.
            PROCESS tester = ose_sender(&go, __FILE__, __LINE__);
            ose_free_buf(&go, __FILE__, __LINE__);
            SIGNAL* sig = ose_alloc(8, TEST_SIG, __FILE__, __LINE__);
            ose_send(&sig, tester, __FILE__, __LINE__);
            // Waiting keeps the process alive so that its name can be found; returning instead
            // ends it.
            if (!c.senderEnds) ose_receive(ANY, __FILE__, __LINE__);
        });
        ose::spawn("tester", 20, 0, [&c, &status, peer] {
            Te_init();
            Te_registerProcess();
            te_service_set_mask("tester", c.procMask);
            // Attached before the go signal is sent, so the peer cannot end unnoticed. OSE reports
            // the end of an attached process with OS_ATTACH_SIG when no signal of one's own is
            // given.
            if (c.senderEnds) ose_attach(nullptr, peer, __FILE__, __LINE__);
            SIGNAL* go = ose_alloc(4, 1, __FILE__, __LINE__);
            ose_send(&go, peer, __FILE__, __LINE__);
            // Selects the test signal alone, so an attach signal that is already queued stays
            // there for the second receive.
            static const SIGSELECT testSig[] = {1, TEST_SIG};
            SIGNAL* sig = ose_receive(testSig, __FILE__, __LINE__);
            // Waits until the peer is known to be gone; otherwise the trace could still find the
            // name "peer".
            if (c.senderEnds) {
                static const SIGSELECT attachSig[] = {1, OS_ATTACH_SIG};
                SIGNAL* ended = ose_receive(attachSig, __FILE__, __LINE__);
                ose_free_buf(&ended, __FILE__, __LINE__);
            }
            te_service_clear_log();
            // Clears bits left by earlier traces, so the value read after the call comes from this
            // call alone.
            teProcObject->statusMask = 0;
            Te_unexpectedSignal(TE_GROUP_ERROR, __FILE__, __LINE__, sig);
            status = teProcObject->statusMask;
            ose_free_buf(&sig, __FILE__, __LINE__);
        });
        ose::settle();
        std::vector<std::string> expected;
        if (c.line) expected.push_back(c.line);
        EXPECT_EQ(te_service_log(), expected) << c.name;
        // Expected in the disabled row as well: with TE_GROUP_ERROR being 1 the value is 2,
        // although no line was written.
        EXPECT_EQ(status, bit(TE_GROUP_ERROR)) << c.name;
    }
}

// Builds the expected text from three parts: signal number, process id and tail. The tail starts
// with a space even when the text is NULL, so that case ends in a single blank.
TEST_F(TeHandlers, SignalTraceTexts) {
    enum class Kind { Received, ReceivedOneObject, Sent, SentOneObject };
    enum class Text { Literal, Null, FromFormat };
    struct Case {
        const char* name;
        Kind kind;
        Text text;
        const char* expectedTail;
    };
    const Case cases[] = {
        {"received, two objects", Kind::Received, Text::Literal, " hello"},
        {"received, NULL text", Kind::Received, Text::Null, " "},
        {"received, one object, text from Te_format", Kind::ReceivedOneObject, Text::FromFormat,
         " entry 42"},
        {"sent, NULL text", Kind::Sent, Text::Null, " "},
        {"sent, one object, text from Te_format", Kind::SentOneObject, Text::FromFormat,
         " entry 42"},
    };
    runRegistered([&] {
        PROCESS self = ose_current_process(__FILE__, __LINE__);
        for (const Case& c : cases) {
            SIGNAL* sig = ose_alloc(8, TEST_SIG, __FILE__, __LINE__);
            // Sending the signal to itself gives it a known sender, whose id the received-signal
            // trace has to print.
            ose_send(&sig, self, __FILE__, __LINE__);
            sig = ose_receive(ANY, __FILE__, __LINE__);
            // Counted while the test holds the signal. The same count after the trace shows that
            // the call neither freed it nor kept one of its own.
            size_t signalsBefore = ose::signals_in_use();
            te_service_clear_log();
            const char* text = c.text == Text::Literal ? "hello"
                               : c.text == Text::Null  ? nullptr
                                                       : Te_format("entry %d", 42);
            switch (c.kind) {
            case Kind::Received:
                Te_traceRecSig(__FILE__, __LINE__, sig, text, teProcObject, acp34olvanBhObj);
                break;
            case Kind::ReceivedOneObject:
                Te_traceRecSigProc(__FILE__, __LINE__, sig, text, teProcObject);
                break;
            case Kind::Sent:
                // A sent trace takes the signal number and receiver as plain values, not a buffer.
                // They are printed in hex, giving "signo:2a receiver :10042".
                Te_traceSendSig(__FILE__, __LINE__, 0x2A, 0x10042, text, teProcObject,
                                acp34olvanBhObj);
                break;
            case Kind::SentOneObject:
                Te_traceSendSigProc(__FILE__, __LINE__, 0x2A, 0x10042, text, teProcObject);
                break;
            }
            EXPECT_EQ(ose::signals_in_use(), signalsBefore) << c.name;
            ose_free_buf(&sig, __FILE__, __LINE__);
            bool received = c.kind == Kind::Received || c.kind == Kind::ReceivedOneObject;
            bool twoObjects = c.kind == Kind::Received || c.kind == Kind::Sent;
            std::string expectedText = received ? "signo:1234 sender :" + hex(self)
                                                : std::string("signo:2a receiver :10042");
            expectedText += c.expectedTail;
            std::vector<TeServiceRecord> records = te_service_records();
            // An ASSERT, because records[0] below must not be read from an empty vector. It leaves
            // the process body, so the remaining rows are skipped.
            ASSERT_EQ(records.size(), 1u) << c.name;
            EXPECT_EQ(records[0].group, received ? 17u : 18u) << c.name;
            EXPECT_EQ(records[0].text, expectedText) << c.name;
            EXPECT_EQ(records[0].first, "tester") << c.name;
            // The variants ending in Proc pass no second object, and the record then holds an
            // empty second name.
            EXPECT_EQ(records[0].second, twoObjects ? "ACP34OLVAN_BH_OBJ" : "") << c.name;
            // The record keeps the bare file name, although __FILE__ may hold a path.
            EXPECT_EQ(records[0].file, "te_handlers_test.cpp") << c.name;
        }
    });
}

// Whatever the service answers to the lending request, Te_format has to give the same text and cut
// at the same 511 characters, so callers need not know which buffer was used.
TEST_F(TeHandlers, FormatterWithLentOrServiceBuffer) {
    struct Case {
        const char* name;
        uint32_t lendResult;
    };
    const Case cases[] = {{"buffer lent", 0}, {"lending refused", 1}, {"not provided", 0xFFFFFFFF}};
    runRegistered([&] {
        for (const Case& c : cases) {
            te_service_set_lend_result(c.lendResult);
            EXPECT_STREQ(Te_format("a%sb%d", "-", 7), "a-b7") << c.name;
            std::string full(600, 'y');
            EXPECT_EQ(std::string(Te_format("%s", full.c_str())), std::string(511, 'y')) << c.name;
        }
    });
}

// A plain TEST, since the fixture would install the service. Registration leaves the handle at the
// default object, and the error report keeps its function name but carries the fixed text instead
// of "load failed, status 7".
TEST(TeHandlersWithoutService, EveryTextIsTheFixedText) {
    ose::spawn("tester", 20, 0, [] {
        Te_init();
        Te_registerObject("ACP34OLVAN_BH_OBJ", &acp34olvanBhObj);
        EXPECT_STREQ(Te_format("value %d", 1), NO_SERVICE_TEXT);
        EXPECT_EQ(acp34olvanBhObj, &teDefaultObject);
        reportFailure();
    });
    ose::settle();
    EXPECT_EQ(ose::ramlog(), (std::vector<std::string>{
                                 std::string("acp34olvan: reportFailure(): ") + NO_SERVICE_TEXT}));
    // No fixture means no TearDown, so the simulation is shut down here.
    ose::shutdown();
}

// Objects may be registered before Te_init and before the process. The log keeps the order of the
// calls, and Te_init adds no line.
TEST_F(TeHandlers, RegistrationOrder) {
    ose::spawn("tester", 20, 0, [] {
        Te_registerObject("ACP34OLVAN_BH_OBJ", &acp34olvanBhObj);
        Te_registerObject("ACP34OLVAN_CMN_OBJ", &acp34olvanCmnObj);
        Te_registerObject("ACP34OLVAN_IX_OBJ", &acp34olvanIxObj);
        Te_registerObject("ZORV_EECI_PROXY_IF", &zorvEeciProxyIf);
        Te_registerObject("ZORV_EECI_SERVER_IF", &zorvEeciServerIf);
        Te_init();
        Te_registerProcess();
        EXPECT_STREQ(teProcObject->name, "tester");
    });
    ose::settle();
    EXPECT_EQ(te_service_log(), (std::vector<std::string>{
                                    "register object ACP34OLVAN_BH_OBJ",
                                    "register object ACP34OLVAN_CMN_OBJ",
                                    "register object ACP34OLVAN_IX_OBJ",
                                    "register object ZORV_EECI_PROXY_IF",
                                    "register object ZORV_EECI_SERVER_IF",
                                    "register process tester",
                                }));
    struct Handle {
        TeObject* object;
        const char* name;
    };
    // Filled after ose::settle because it copies the handles' present values; filled earlier it
    // would hold the pointers from before registration. Handles not registered here still lead to
    // the default object, named "-".
    const Handle handles[] = {
        {acp34olvanBhObj, "ACP34OLVAN_BH_OBJ"},
        {acp34olvanCmnObj, "ACP34OLVAN_CMN_OBJ"},
        {acp34olvanIxObj, "ACP34OLVAN_IX_OBJ"},
        {zorvEeciProxyIf, "ZORV_EECI_PROXY_IF"},
        {zorvEeciServerIf, "ZORV_EECI_SERVER_IF"},
        {iexsIxiIf, "-"},
        {quorlMsiIf, "-"},
        {quorlTemiIf, "-"},
        {acp34apiRteUtilsObj, "-"},
    };
    for (const Handle& h : handles)
        EXPECT_STREQ(h.object->name, h.name);
}

// The checked trace records its group in statusMask before or without writing a line: groups 0 and
// 4 give 0x11, while only group 0 is enabled and logged.
TEST_F(TeHandlers, StatusReportCheckedTrace) {
    runRegistered([] {
        te_service_set_mask("tester", bit(0));
        teProcObject->statusMask = 0;
        Te_traceProcChecked(TE_GROUP_STATUS, __FILE__, __LINE__, "ERROR STATUS");
        Te_traceProcChecked(TE_GROUP_INFO, __FILE__, __LINE__, "not enabled");
        EXPECT_EQ(teProcObject->statusMask, bit(0) | bit(4));
    });
    EXPECT_EQ(te_service_log(), (std::vector<std::string>{"trace tester 0 ERROR STATUS"}));
}

// A dataResult of 0 means the service took the data trace; with 1 the client falls back to an
// ordinary trace whose line ends in the data length. Group 9 of the named trace is written as an
// ordinary trace even though the answer is 0.
TEST_F(TeHandlers, DataAndNamedTraces) {
    struct Case {
        const char* name;
        uint32_t dataResult; // the service's answer to a data trace
        std::function<void()> trace;
        std::vector<std::string> lines;
    };
    // Static, so the lambdas in the table can use it without a capture.
    static const uint8_t data[6] = {1, 2, 3, 4, 5, 6};
    const Case cases[] = {
        {"bus trace taken as data",
         0,
         [] { Te_traceBus(teProcObject, 9, __FILE__, __LINE__, "bus", data, 6); },
         {"data tester 6"}},
        {"bus trace refused as data",
         1,
         [] { Te_traceBus(teProcObject, 9, __FILE__, __LINE__, "bus", data, 6); },
         {"trace tester 9 bus data=6"}},
        {"named trace, group 15 taken as data",
         0,
         [] { Te_traceNamed("NAMED_OBJ", 15, __FILE__, __LINE__, "n", data, 6); },
         {"data NAMED_OBJ 6"}},
        {"named trace, group 9",
         0,
         [] { Te_traceNamed("NAMED_OBJ", 9, __FILE__, __LINE__, "n", nullptr, 0); },
         {"trace NAMED_OBJ 9 n"}},
        {"two named objects, name cut to 127",
         1,
         [] {
             // The 200-character name is cut to 127 before it reaches the service, while the short
             // second name passes whole.
             Te_traceNamed2(std::string(200, 'N').c_str(), "SECOND", 16, __FILE__, __LINE__, "n2",
                            data, 2);
         },
         {"trace " + std::string(127, 'N') + " SECOND 16 n2 data=2"}},
    };
    runRegistered([&] {
        for (const Case& c : cases) {
            te_service_set_data_result(c.dataResult);
            te_service_clear_log();
            c.trace();
            EXPECT_EQ(te_service_log(), c.lines) << c.name;
        }
    });
}

// While the callback runs, teProcObject is the newly created object; afterwards the former one is
// back. Unregistering resets the handle to the default object, so later traces through it still
// have a valid target.
TEST_F(TeHandlers, RunWithObjectAndUnregister) {
    // Static, because the callback has no captures and so cannot reach an ordinary local.
    static TeObject* seen = nullptr;
    runRegistered([] {
        TeObject* made = nullptr;
        TeObject* before = teProcObject;
        EXPECT_EQ(Te_runWithObject([] { seen = teProcObject; }, &made), 0u);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(seen, made);
        EXPECT_EQ(teProcObject, before);
        EXPECT_EQ(Te_unregisterObject(&acp34olvanBhObj), 0u);
        EXPECT_EQ(acp34olvanBhObj, &teDefaultObject);
    });
    EXPECT_EQ(te_service_log(), (std::vector<std::string>{"create object tester",
                                                          "unregister object ACP34OLVAN_BH_OBJ"}));
}

// The payload holds file, name, second name, text and data one after another, the strings with
// their terminators. For the small record that is 6 + 4 + 1 + 4 + 4 = 19 bytes, a NULL second name
// counting as an empty string.
TEST_F(TeHandlers, RecordSignalIsBounded) {
    ose::spawn("tester", 20, 0, [] {
        const uint8_t data[4] = {9, 8, 7, 6};
        SIGNAL* small = Te_buildRecord("a.cpp", "OBJ", nullptr, "txt", data, 4);
        auto* r = reinterpret_cast<TeRecordSignal*>(small);
        EXPECT_EQ(r->sigNo, TE_RECORD_SIG);
        EXPECT_EQ(r->fileLength, 6);
        EXPECT_EQ(r->nameLength, 4);
        EXPECT_EQ(r->secondLength, 1);
        EXPECT_EQ(r->textLength, 4);
        EXPECT_EQ(r->dataLength, 4);
        EXPECT_EQ(r->payloadLength, 19);
        // The name starts right after the 6 bytes of "a.cpp" and its terminator.
        EXPECT_STREQ(reinterpret_cast<const char*>(r->payload + 6), "OBJ");
        // Data begins at 6 + 4 + 1 + 4 = 15.
        EXPECT_EQ(r->payload[15], 9);
        ose_free_buf(&small, __FILE__, __LINE__);

        std::string longText(700, 't');
        SIGNAL* big = Te_buildRecord("a.cpp", "OBJ", "TWO", longText.c_str(), data, 4);
        r = reinterpret_cast<TeRecordSignal*>(big);
        EXPECT_EQ(r->payloadLength, TE_RECORD_PAYLOAD_SIZE);
        // The text gets what file, name and second name leave over, 14 bytes less than the whole,
        // with its terminator included. Nothing remains for the data, so its length is 0.
        EXPECT_EQ(r->textLength, TE_RECORD_PAYLOAD_SIZE - 6 - 4 - 4);
        EXPECT_EQ(r->payload[TE_RECORD_PAYLOAD_SIZE - 1], 0);
        EXPECT_EQ(r->dataLength, 0);
        ose_free_buf(&big, __FILE__, __LINE__);
    });
    ose::settle();
}

} // namespace
