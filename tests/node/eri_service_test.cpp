// Error-report service stand-in: which restart request becomes the pending restart, records it
// cannot read, the bounds of the copied texts, the lines of `sim eri`, and the BIOS answers.
#include "platform/node/eri_service.h"
#include "frame/quorl_eri.h"
#include "platform/ose/ose_sim.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

class EriService : public ::testing::Test {
  protected:
    void SetUp() override {
        eri_service_install();
        // The handle is opened anew for each test, because TearDown shuts down the simulation it
        // came from.
        handle = biosOpen(QUORL_ERI_MODULE);
        ASSERT_NE(handle, 0u);
    }
    void TearDown() override { ose::shutdown(); }

    // The service names the reporting process in its records, so reports have to come from a
    // spawned process. ose::settle does not wait out a delay: a body that sleeps is still
    // unfinished when this returns, and its test must run the time on itself.
    static void runIn(const char* name, std::function<void()> body) {
        ose::spawn(name, 20, 0, std::move(body));
        ose::settle();
    }
    // What the client hands to error2, written out here so that bad records can be made too.
    static void report(OSERRCODE code, uint32_t type, const char* text, uint32_t textLength,
                       uint32_t mark = QUORL_ERI_RECORD_MARK) {
        // The record lives on this stack frame and only its address is passed, so the service must
        // copy what it keeps before ose_error2 returns. The log shows the record's own file
        // without its directory, eri_src.cpp; caller.cpp appears only when the record cannot be
        // read.
        EriReportRecord record{type, nullptr, 0, text, textLength, mark, 42, "dir/eri_src.cpp"};
        ose_error2(code, reinterpret_cast<OSADDRESS>(&record), "caller.cpp", 7);
    }
    // Static, like report, so that the lambdas in the case tables can call it without capturing
    // the fixture.
    static void restartRequest(uint32_t type) {
        report(QUORL_ERI_CODE_RESTART_REQUEST, type, "why", 3);
    }

    static OSADDRESS handle;
};
OSADDRESS EriService::handle = 0;

TEST_F(EriService, TheFirstRestartRequestOfABootIsThePendingOne) {
    struct Case {
        const char* name;
        std::function<void()> steps;
        // Optional, because type 0 is a real request (cold) and must differ from no pending
        // restart at all.
        std::optional<uint32_t> pending;
        std::string lastNote;
    };
    const Case cases[] = {
        {"one warm request", [] { restartRequest(2); }, 2, ""},
        {"a second request while one is pending",
         [] {
             // The first request wins: 0 stays pending, and the later 2 is recorded with a note
             // but does not replace it.
             restartRequest(0);
             restartRequest(2);
         },
         0, "a restart is already pending"},
        {"type 4 asks for none", [] { restartRequest(ERI_RESTART_NONE); }, std::nullopt,
         "no restart wanted"},
        {"a request after the pending one was taken",
         [] {
             restartRequest(0);
             // Taking the restart clears it, so the following request for type 5 finds nothing
             // pending and is accepted without a note.
             eri_service_take_restart();
             restartRequest(5);
         },
         5, ""},
        {"the next boot forgets a pending request",
         [] {
             restartRequest(0);
             eri_service_set_restart_type(2);
         },
         std::nullopt, ""},
    };
    for (const Case& c : cases) {
        // Setting the restart type counts as a new boot and drops a pending request, so no case
        // inherits one from the case before.
        eri_service_set_restart_type(0);
        runIn("reporter", c.steps);
        EXPECT_EQ(eri_service_take_restart(), c.pending) << c.name;
        EXPECT_EQ(eri_service_take_restart(), std::nullopt) << c.name << ": taken twice";
        // The last case reads its record after a new boot, so records must outlive the boot
        // although the pending request does not.
        EXPECT_EQ(eri_service_records().back().note, c.lastNote) << c.name;
    }
}

TEST_F(EriService, RecordsThatCannotBeReadAreKeptAsRefused) {
    struct Case {
        const char* name;
        std::function<void()> send;
        std::string note;
    };
    const Case cases[] = {
        {"no record", [] { ose_error2(QUORL_ERI_CODE_RESTART_REQUEST, 0, "caller.cpp", 7); },
         "no record"},
        {"error without an extra word",
         [] { ose_error(QUORL_ERI_CODE_RESTART_REQUEST, "caller.cpp", 7); }, "no record"},
        {"wrong mark", [] { report(QUORL_ERI_CODE_RESTART_REQUEST, 0, "t", 1, 0x12345678); },
         "record mark 0x12345678"},
        {"short report with a wrong mark",
         [] {
             // The fourth value is the mark. It is 0 here, which the note shows as 0x00000000.
             EriShortRecord record{1, 2, 3, 0, 4, "f"};
             ose_error2(QUORL_ERI_CODE_SHORT_REPORT, reinterpret_cast<OSADDRESS>(&record), "c", 1);
         },
         "record mark 0x00000000"},
    };
    for (const Case& c : cases) {
        runIn("reporter", c.send);
        // Stops the test before back() would be called on an empty vector.
        ASSERT_FALSE(eri_service_records().empty()) << c.name;
        EriRecord r = eri_service_records().back();
        EXPECT_EQ(r.kind, EriRecordKind::Refused) << c.name;
        EXPECT_EQ(r.note, c.note) << c.name;
        // Several of these cases carry the restart request code; a refused one must not leave a
        // restart pending.
        EXPECT_EQ(eri_service_take_restart(), std::nullopt) << c.name;
    }
    size_t kept = eri_service_records().size();
    // Error code 0x1234 is passed over without even a refused record, so the count stays as it
    // was.
    runIn("reporter", [] { ose_error2(0x1234, 0, "caller.cpp", 7); });
    EXPECT_EQ(eri_service_records().size(), kept) << "another code is not the service's";
}

TEST_F(EriService, TextsAreCopiedWithinTheirBounds) {
    static const std::string longText(300, 'a');
    struct Case {
        const char* name;
        // Pointer and length are kept apart so that a case can have characters after a NUL, or a
        // null pointer with a length of 10, which must give an empty text and not be read.
        const char* text;
        uint32_t length;
        std::string kept;
    };
    const Case cases[] = {
        {"cut at its length", "abcdef", 3, "abc"},
        {"stops at a NUL", "ab\0cd", 5, "ab"},
        {"at most 255 characters", longText.c_str(), 300, std::string(255, 'a')},
        {"control characters become blanks", "a\nb\tc", 5, "a b c"},
        {"no text", nullptr, 10, ""},
    };
    for (const Case& c : cases) {
        // An error report is used because it asks for no restart, so the cases leave nothing
        // pending behind.
        runIn("reporter", [&c] { report(QUORL_ERI_CODE_ERROR_REPORT, 1, c.text, c.length); });
        EXPECT_EQ(eri_service_records().back().text, c.kept) << c.name;
    }
}

TEST_F(EriService, LogLinesForSimEri) {
    runIn("reporter", [] {
        // 1500 ms of simulated time give the 1.500000 that starts each expected line.
        ose_delay(1500, __FILE__, __LINE__);
        restartRequest(0);
        restartRequest(2);
        report(QUORL_ERI_CODE_ERROR_REPORT, 9, "bad", 3);
        EriShortRecord s{1, 2, 3, QUORL_ERI_RECORD_MARK, 8, "short.cpp"};
        ose_error2(QUORL_ERI_CODE_SHORT_REPORT, reinterpret_cast<OSADDRESS>(&s), "c", 1);
        // The extra word is 0, so there is no record to take a file from. The line falls back to
        // the file of the error call, cut from /src/caller.cpp to caller.cpp.
        ose_error2(QUORL_ERI_CODE_RESTART_REQUEST, 0, "/src/caller.cpp", 7);
    });
    // runIn came back while the reporter was still in its delay. This runs on while fewer than
    // five records exist, for at most 2 simulated seconds.
    ose::run(ose::now_us() + 2'000'000, [] { return eri_service_records().size() < 5; });
    EXPECT_EQ(eri_service_log(),
              (std::vector<std::string>{
                  "[1.500000] restart request type 0 (cold) from reporter in eri_src.cpp \"why\"",
                  "[1.500000] restart request type 2 (warm) from reporter in eri_src.cpp \"why\" "
                  "(a restart is already pending)",
                  "[1.500000] error report kind 9 from reporter in eri_src.cpp \"bad\"",
                  "[1.500000] short report 1 2 3 from reporter in short.cpp",
                  "[1.500000] unreadable report code 0xF0F0F0F3 from reporter in caller.cpp (no "
                  "record)",
              }));
}

TEST_F(EriService, BiosFunctionsAnswerTheRestartTypeOrAreNotProvided) {
    struct Case {
        const char* name;
        uint32_t function;
        // Two levels give three states: outer unset means no script, outer set with an empty inner
        // means scripted as not provided, and a set inner is the scripted answer, such as 77.
        std::optional<std::optional<OSADDRESS>> script; // unset: the service's own answer
        OSADDRESS answer;
    };
    const Case cases[] = {
        {"function 4", QUORL_ERI_FN_RESTART_TYPE, {}, 3},
        {"function 2", QUORL_ERI_FN_RESTART_TYPE_V1, {}, 3},
        {"function 10", QUORL_ERI_FN_SHORT_REPORT, {}, 0},
        {"function 5", QUORL_ERI_FN_INFO5, {}, QUORL_ERI_NOT_PROVIDED},
        {"function 1", QUORL_ERI_FN_CALL1, {}, QUORL_ERI_NOT_PROVIDED},
        {"function 4 not provided", QUORL_ERI_FN_RESTART_TYPE, std::optional<OSADDRESS>{},
         QUORL_ERI_NOT_PROVIDED},
        {"function 9 scripted", QUORL_ERI_FN_CALL9, OSADDRESS{77}, 77},
    };
    // Functions 4 and 2 must both answer this 3 as long as no script is set for them.
    eri_service_set_restart_type(3);
    for (const Case& c : cases) {
        if (c.script) eri_service_script_function(c.function, *c.script);
        // Six different arguments, so that a lost or swapped one shows up in the recorded call.
        EXPECT_EQ(biosCall(handle, c.function, 1, 2, 3, 4, 5, 6), c.answer) << c.name;
        EriBiosCall last = eri_service_bios_calls().back();
        EXPECT_EQ(last.function, c.function) << c.name;
        EXPECT_EQ(last.args, (std::array<OSADDRESS, 6>{1, 2, 3, 4, 5, 6})) << c.name;
        // The script for function 4 is removed again so that it does not outlast its case; for
        // functions without a script the call has nothing to undo.
        eri_service_unscript_function(c.function);
    }
}

} // namespace
