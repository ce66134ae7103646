// Trace-and-error service stand-in: masks and presets by name across a load-module restart, and
// the record log's lines, reached through biosCall as the client reaches it.
#include "platform/node/te_service.h"
#include "frame/te_handlers.h"
#include "platform/ose/ose_sim.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Each test installs the service, opens it by name and makes its calls through the one handle.
// Registration happens inside a process started by runIn, because the service names a process
// object after its caller, while masks, presets and the log are set and read from outside through
// the te_service functions.
class TeService : public ::testing::Test {
  protected:
    void SetUp() override {
        te_service_install();
        handle = biosOpen("traceAndErrorInit");
        ASSERT_NE(handle, 0u);
    }
    void TearDown() override { ose::shutdown(); }

    // Runs body in a process of the given name.
    static void runIn(const char* name, std::function<void()> body) {
        // The bodies used here never block, so settle runs them to their end. That is why a body
        // may capture the test's locals by reference, as LogLines does.
        ose::spawn(name, 20, 0, std::move(body));
        ose::settle();
    }
    // The service writes the object's address through the first argument and returns 0 on success.
    // A failure is recorded by EXPECT, since ASSERT cannot be used in a function that returns a
    // value.
    static TeObject* registerModule(const char* name) {
        TeObject* object = nullptr;
        EXPECT_EQ(biosCall(handle, TE_FN_REGISTER_OBJECT, reinterpret_cast<OSADDRESS>(&object),
                           reinterpret_cast<OSADDRESS>(name)),
                  0u);
        return object;
    }
    // No name is passed: the object takes the name of the running process, so this has to be
    // called inside runIn.
    static TeObject* registerProcess() {
        TeObject* object = nullptr;
        EXPECT_EQ(biosCall(handle, TE_FN_REGISTER_PROCESS, reinterpret_cast<OSADDRESS>(&object)),
                  0u);
        return object;
    }

    // Static so that the static helpers, and the lambdas without captures that call them, can
    // reach it. SetUp fills it again for every test.
    static inline OSADDRESS handle = 0;
};

// Presets may come before the object exists: they are applied when a module or process of that
// name registers. Registering a name twice gives the same object.
TEST_F(TeService, MasksAndPresetsByName) {
    te_service_set_mask("ACP34OLVAN_BH_OBJ", 0x40);
    te_service_set_mask("mainProc", TE_SERVICE_ALL_GROUPS);
    runIn("mainProc", [] {
        EXPECT_EQ(registerModule("ACP34OLVAN_BH_OBJ")->enabledMask, 0x40u);
        EXPECT_EQ(registerModule("ACP34OLVAN_IX_OBJ")->enabledMask, 0u);
        TeObject* proc = registerProcess();
        EXPECT_STREQ(proc->name, "mainProc");
        EXPECT_EQ(proc->enabledMask, TE_SERVICE_ALL_GROUPS);
        EXPECT_EQ(registerModule("ACP34OLVAN_BH_OBJ"), registerModule("ACP34OLVAN_BH_OBJ"));
    });
    // This object is already live, so the mask changes at once. It is also kept as a preset, which
    // the registration after the restart shows.
    te_service_set_mask("ACP34OLVAN_IX_OBJ", 0x80);
    EXPECT_EQ(te_service_mask("ACP34OLVAN_IX_OBJ"), 0x80u);

    // The restart drops the objects, so a mask lookup gives nullopt until the name registers
    // again, but it keeps the presets.
    te_service_restart();
    EXPECT_EQ(te_service_mask("ACP34OLVAN_BH_OBJ"), std::nullopt);
    runIn("mainProc", [] {
        EXPECT_EQ(registerModule("ACP34OLVAN_BH_OBJ")->enabledMask, 0x40u);
        EXPECT_EQ(registerModule("ACP34OLVAN_IX_OBJ")->enabledMask, 0x80u);
        EXPECT_EQ(registerProcess()->enabledMask, TE_SERVICE_ALL_GROUPS);
        EXPECT_EQ(registerModule("OTHER_OBJ")->enabledMask, 0u);
    });
}

// The order of the calls decides: the mask for every object replaces the earlier 0x40, so
// ACP34OLVAN_BH_OBJ gets 0x3, while mainProc, named afterwards, gets 0x100.
TEST_F(TeService, AMaskForEveryObjectCoversLiveAndLaterOnesUntilANameOverridesIt) {
    te_service_set_mask("ACP34OLVAN_BH_OBJ", 0x40); // forgotten by the mask for every object
    runIn("mainProc", [] { registerModule("ACP34OLVAN_IX_OBJ"); });
    te_service_set_every_mask(0x3);
    EXPECT_EQ(te_service_mask("ACP34OLVAN_IX_OBJ"), 0x3u);
    te_service_set_mask("mainProc", 0x100);
    te_service_restart();
    runIn("mainProc", [] {
        EXPECT_EQ(registerModule("ACP34OLVAN_BH_OBJ")->enabledMask, 0x3u);
        EXPECT_EQ(registerModule("OTHER_OBJ")->enabledMask, 0x3u);
        EXPECT_EQ(registerProcess()->enabledMask, 0x100u);
    });
}

// Once the load module is unloaded its objects go; presets stay for the next boot's objects.
TEST_F(TeService, AnUnloadForgetsTheObjectsAndKeepsThePresets) {
    te_service_set_mask("ACP34OLVAN_BH_OBJ", 0x40);
    // Writing enabledMask directly changes the live object only. The service reports 0x7 now, yet
    // after the unload the new object starts from the preset 0x40.
    runIn("mainProc", [] { registerModule("ACP34OLVAN_BH_OBJ")->enabledMask = 0x7; });
    EXPECT_EQ(te_service_mask("ACP34OLVAN_BH_OBJ"), 0x7u);
    te_service_unload();
    EXPECT_EQ(te_service_mask("ACP34OLVAN_BH_OBJ"), std::nullopt);
    runIn("mainProc", [] {
        TeObject* fresh = registerModule("ACP34OLVAN_BH_OBJ");
        EXPECT_EQ(fresh->enabledMask, 0x40u);
        EXPECT_STREQ(fresh->name, "ACP34OLVAN_BH_OBJ");
    });
}

// An object from before the restart must stay readable through an old pointer, although the same
// name now gives a different object.
TEST_F(TeService, ObjectsKeepTheirAddressAcrossRestart) {
    static TeObject* before = nullptr;
    runIn("mainProc", [] { before = registerModule("ACP34OLVAN_BH_OBJ"); });
    te_service_restart();
    runIn("mainProc", [] {
        EXPECT_NE(registerModule("ACP34OLVAN_BH_OBJ"), before);
        // Many new objects give the service's storage every chance to grow or be reused, which
        // would spoil the old name if objects could move.
        for (int i = 0; i < 1000; ++i)
            registerModule(("OBJ_" + std::to_string(i)).c_str());
    });
    EXPECT_STREQ(before->name, "ACP34OLVAN_BH_OBJ");
}

TEST_F(TeService, LogLines) {
    static const uint8_t data[3] = {1, 2, 3};
    struct Case {
        const char* name;
        // When false, both object fields of the record hold the process object, and the line then
        // prints that name once instead of twice.
        bool twoObjects;
        uint32_t group;
        const char* text;
        const void* data;
        uint16_t length;
        const char* line;
    };
    const Case cases[] = {
        {"one object printed once", false, 2, "Bh_initReq", nullptr, 0,
         "trace mainProc 2 Bh_initReq"},
        {"two objects", true, 6, "ENTER Bh_initReq", nullptr, 0,
         "trace mainProc ACP34OLVAN_BH_OBJ 6 ENTER Bh_initReq"},
        {"NULL text", false, 3, nullptr, nullptr, 0, "trace mainProc 3"},
        {"control characters shown as spaces", false, 4, "a\nb\tc", nullptr, 0,
         "trace mainProc 4 a b c"},
        {"data", true, 9, "bus", data, 3, "trace mainProc ACP34OLVAN_BH_OBJ 9 bus data=3"},
    };
    runIn("mainProc", [&] {
        TeObject* module = registerModule("ACP34OLVAN_BH_OBJ");
        TeObject* proc = registerProcess();
        for (const Case& c : cases) {
            te_service_clear_log();
            // The path is given in full here; the decoded record must keep its last part only. Of
            // the data, the line shows just the length, as in data=3.
            TeLogRecord record = {
                c.group, "/work/src/frame/acp34olvan_bh.cpp", 1234,   c.text, c.data, c.length,
                proc,    c.twoObjects ? module : proc,        nullptr};
            EXPECT_EQ(biosCall(handle, TE_FN_WRITE_RECORD, reinterpret_cast<OSADDRESS>(&record)),
                      0u)
                << c.name;
            EXPECT_EQ(te_service_log(), std::vector<std::string>{c.line}) << c.name;
            std::vector<TeServiceRecord> records = te_service_records();
            ASSERT_EQ(records.size(), 1u) << c.name;
            EXPECT_EQ(records[0].process, "mainProc") << c.name;
            EXPECT_EQ(records[0].file, "acp34olvan_bh.cpp") << c.name;
            EXPECT_EQ(records[0].line, 1234u) << c.name;
            EXPECT_EQ(records[0].text, c.text ? c.text : "") << c.name;
        }
    });
}

// Refused calls return their own codes: 2 for an object already unregistered, -1 for an unknown
// function, 1 for null arguments. None of them adds a line to the log.
TEST_F(TeService, RegistrationLinesInOrderAndUnknownFunction) {
    runIn("mainProc", [] {
        TeObject* module = registerModule("ACP34OLVAN_BH_OBJ");
        registerProcess();
        TeObject* made = nullptr;
        biosCall(handle, TE_FN_CREATE_OBJECT, reinterpret_cast<OSADDRESS>(&made));
        biosCall(handle, TE_FN_UNREGISTER_OBJECT, reinterpret_cast<OSADDRESS>(module));
        EXPECT_EQ(biosCall(handle, TE_FN_UNREGISTER_OBJECT, reinterpret_cast<OSADDRESS>(module)),
                  2u);
        EXPECT_EQ(biosCall(handle, 77), static_cast<OSADDRESS>(-1));
        EXPECT_EQ(biosCall(handle, TE_FN_REGISTER_OBJECT, 0, 0), 1u);
    });
    EXPECT_EQ(te_service_log(), (std::vector<std::string>{
                                    "register object ACP34OLVAN_BH_OBJ",
                                    "register process mainProc",
                                    "create object mainProc",
                                    "unregister object ACP34OLVAN_BH_OBJ",
                                }));
    EXPECT_EQ(te_service_mask("ACP34OLVAN_BH_OBJ"), std::nullopt);
}

} // namespace
