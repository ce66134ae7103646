// Error-report client against the node's error-report service: the restart type and its
// fall-back, restart requests and reports as the service records them, the BIOS functions
// without a caller, the module opened once it exists, and the shutdown request.
#include "frame/quorl_eri.h"
#include "frame/te_handlers.h"
#include "platform/node/eri_service.h"
#include "platform/node/te_service.h"
#include "platform/ose/ose_sim.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr OSADDRESS NOT_PROVIDED = QUORL_ERI_NOT_PROVIDED;

class QuorlEri : public ::testing::Test {
  protected:
    void SetUp() override {
        te_service_install();
        Te_init();
        eri_service_install();
    }
    void TearDown() override { ose::shutdown(); }

    // Runs body in the process "tester" until it has ended.
    static void runTester(std::function<void()> body) {
        bool done = false;
        ose::spawn("tester", 20, 0, [body, &done] {
            body();
            done = true;
        });
        ose::run(ose::now_us() + 10'000'000, [&done] { return !done; });
        ASSERT_TRUE(done);
    }

    static std::vector<uint32_t> functionsCalled() {
        std::vector<uint32_t> functions;
        for (const EriBiosCall& call : eri_service_bios_calls())
            functions.push_back(call.function);
        return functions;
    }
};

TEST_F(QuorlEri, RestartTypeComesFromFunction4ElseFunction2) {
    struct Case {
        const char* name;
        std::optional<std::optional<OSADDRESS>> function4; // unset: the service's own answer
        std::optional<std::optional<OSADDRESS>> function2;
        EriRestartType expected;
        std::vector<uint32_t> calls;
    };
    const Case cases[] = {
        {"function 4 answers the boot's type", {}, {}, 2, {4}},
        {"function 4 not provided", std::optional<OSADDRESS>{}, OSADDRESS{5}, 5, {4, 2}},
        {"function 4 answers 0", OSADDRESS{0}, OSADDRESS{5}, 0, {4}},
        {"neither provided",
         std::optional<OSADDRESS>{},
         std::optional<OSADDRESS>{},
         static_cast<EriRestartType>(NOT_PROVIDED),
         {4, 2}},
    };
    eri_service_set_restart_type(2);
    for (const Case& c : cases) {
        size_t before = eri_service_bios_calls().size();
        if (c.function4) eri_service_script_function(QUORL_ERI_FN_RESTART_TYPE, *c.function4);
        if (c.function2) eri_service_script_function(QUORL_ERI_FN_RESTART_TYPE_V1, *c.function2);
        EriRestartType type = 99;
        runTester([&type] { type = QuorlEri_getRestartType(); });
        EXPECT_EQ(type, c.expected) << c.name;
        std::vector<uint32_t> calls = functionsCalled();
        EXPECT_EQ(std::vector<uint32_t>(calls.begin() + static_cast<long>(before), calls.end()),
                  c.calls)
            << c.name;
        eri_service_unscript_function(QUORL_ERI_FN_RESTART_TYPE);
        eri_service_unscript_function(QUORL_ERI_FN_RESTART_TYPE_V1);
    }
}

TEST_F(QuorlEri, RestartRequestHandsItsRecordToThePlatform) {
    static const char text[] = "ncp_config_warm_restart() failed with X";
    static const uint8_t data[3] = {1, 2, 3};
    runTester([] {
        QuorlEri_requestRestart(235, "acp34olvan_bh", ERI_RESTART_COLD, text, sizeof text - 1, data,
                                sizeof data);
    });
    std::vector<ose::ErrorRecord> errors = ose::errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, QUORL_ERI_CODE_RESTART_REQUEST);
    std::vector<EriRecord> records = eri_service_records();
    ASSERT_EQ(records.size(), 1u);
    const EriRecord& r = records[0];
    EXPECT_EQ(r.kind, EriRecordKind::RestartRequest);
    EXPECT_EQ(r.type, ERI_RESTART_COLD);
    EXPECT_EQ(r.text, text);
    EXPECT_EQ(r.dataLength, 3u);
    EXPECT_EQ(r.file, "acp34olvan_bh");
    EXPECT_EQ(r.line, 235u);
    EXPECT_EQ(r.process, "tester");
    EXPECT_EQ(eri_service_take_restart(), std::optional<uint32_t>{ERI_RESTART_COLD});
}

TEST_F(QuorlEri, RestartRequestOfType4ReportsNothing) {
    runTester([] { QuorlEri_requestRestart(1, "f", ERI_RESTART_NONE, "t", 1, nullptr, 0); });
    EXPECT_TRUE(ose::errors().empty());
    EXPECT_TRUE(eri_service_records().empty());
    EXPECT_EQ(eri_service_take_restart(), std::nullopt);
}

TEST_F(QuorlEri, ErrorAndShortReportsCarryTheirCodesAndFields) {
    runTester([] {
        QuorlEri_errorReport(10, "eri_file", 7, "broken", 6, nullptr, 0);
        EXPECT_EQ(QuorlEri_shortReport(20, "short_file", 1, 2, 3), 0u);
    });
    std::vector<EriRecord> records = eri_service_records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].code, QUORL_ERI_CODE_ERROR_REPORT);
    EXPECT_EQ(records[0].kind, EriRecordKind::ErrorReport);
    EXPECT_EQ(records[0].type, 7u);
    EXPECT_EQ(records[0].text, "broken");
    EXPECT_EQ(records[0].line, 10u);
    EXPECT_EQ(records[1].code, QUORL_ERI_CODE_SHORT_REPORT);
    EXPECT_EQ(records[1].kind, EriRecordKind::ShortReport);
    EXPECT_EQ(records[1].type, 1u);
    EXPECT_EQ(records[1].b, 2u);
    EXPECT_EQ(records[1].c, 3u);
    EXPECT_EQ(records[1].file, "short_file");
    EXPECT_EQ(records[1].line, 20u);
    EXPECT_EQ(eri_service_take_restart(), std::nullopt); // neither asks for a restart
}

TEST_F(QuorlEri, ShortReportNeedsFunction10) {
    eri_service_script_function(QUORL_ERI_FN_SHORT_REPORT, std::nullopt);
    uint32_t result = 0;
    runTester([&result] { result = QuorlEri_shortReport(20, "f", 1, 2, 3); });
    EXPECT_EQ(result, 1u);
    EXPECT_TRUE(ose::errors().empty());
}

TEST_F(QuorlEri, FurtherFunctionsReachTheirBiosFunctionWithTheirArguments) {
    struct Case {
        const char* name;
        uint32_t function;
        OSADDRESS (*call)();
        std::array<OSADDRESS, 6> args;
    };
    const Case cases[] = {
        {"call1",
         1,
         [] { return QuorlEri_call1(11, 12, 13, 14, 15, 16); },
         {11, 12, 13, 14, 15, 16}},
        {"call3", 3, [] { return QuorlEri_call3(31, 32); }, {31, 32, 0, 0, 0, 0}},
        {"call7", 7, [] { return QuorlEri_call7(71, 72, 73); }, {71, 72, 73, 0, 0, 0}},
        {"call8", 8, [] { return QuorlEri_call8(81, 82, 83); }, {81, 82, 83, 0, 0, 0}},
        {"call9", 9, [] { return QuorlEri_call9(91, 92, 93); }, {91, 92, 93, 0, 0, 0}},
        {"restart type v1", 2, [] { return OSADDRESS{QuorlEri_getRestartTypeV1()}; }, {}},
        {"info 5", 5, [] { return OSADDRESS{QuorlEri_getInfo5()}; }, {}},
    };
    for (const Case& c : cases) {
        eri_service_script_function(c.function, OSADDRESS{0x40 + c.function});
        OSADDRESS answer = 0;
        runTester([&] { answer = c.call(); });
        EXPECT_EQ(answer, 0x40 + c.function) << c.name;
        ASSERT_FALSE(eri_service_bios_calls().empty()) << c.name;
        EriBiosCall last = eri_service_bios_calls().back();
        EXPECT_EQ(last.function, c.function) << c.name;
        EXPECT_EQ(last.args, c.args) << c.name;
    }
}

TEST_F(QuorlEri, Info5NotProvidedGives6) {
    uint32_t info = 0;
    runTester([&info] { info = QuorlEri_getInfo5(); });
    EXPECT_EQ(info, QUORL_ERI_INFO5_DEFAULT);
}

TEST(QuorlEriModule, AModuleThatAppearsLaterIsOpenedByTheNextOperation) {
    te_service_install();
    Te_init();
    EriRestartType first = 0, second = 0;
    bool done = false;
    ose::spawn("tester", 20, 0, [&] {
        first = QuorlEri_getRestartType();
        eri_service_install();
        eri_service_set_restart_type(5);
        second = QuorlEri_getRestartType();
        done = true;
    });
    ose::run(ose::now_us() + 1'000'000, [&done] { return !done; });
    EXPECT_EQ(first, static_cast<EriRestartType>(NOT_PROVIDED));
    EXPECT_EQ(second, 5u);
    std::vector<std::string> ramlog = ose::ramlog();
    ASSERT_FALSE(ramlog.empty());
    EXPECT_NE(ramlog[0].find("BIOS module eriInit not found"), std::string::npos) << ramlog[0];
    ose::shutdown();
}

// The shutdown process appears after the request was made; two requests, one answer each.
TEST_F(QuorlEri, ShutdownRequestWaitsForTheProcessAndItsAnswer) {
    std::vector<uint32_t> words;
    int answered = 0;
    runTester([&] {
        ose::spawn("late_starter", 25, 0, [&] {
            ose_delay(100, __FILE__, __LINE__);
            ose::spawn(QUORL_ERI_SHUTDOWN_PROC, 10, 0, [&words] {
                static const SIGSELECT requestSel[] = {1, QUORL_ERI_SHUTDOWN_REQ};
                for (;;) {
                    SIGNAL* req = ose_receive(requestSel, __FILE__, __LINE__);
                    EXPECT_EQ(ose_sigsize(&req, __FILE__, __LINE__), 8u);
                    words.push_back(reinterpret_cast<QuorlEriShutdownReq*>(req)->word);
                    PROCESS from = ose_sender(&req, __FILE__, __LINE__);
                    ose_free_buf(&req, __FILE__, __LINE__);
                    SIGNAL* reply = ose_alloc(4, QUORL_ERI_SHUTDOWN_REPLY, __FILE__, __LINE__);
                    ose_send(&reply, from, __FILE__, __LINE__);
                }
            });
        });
        QuorlEri_requestShutdown(0xAB);
        ++answered;
        QuorlEri_requestShutdown(0xCD);
        ++answered;
    });
    EXPECT_EQ(answered, 2);
    EXPECT_EQ(words, (std::vector<uint32_t>{0xAB, 0xCD}));
}

} // namespace
