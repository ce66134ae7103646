// Persistent memory regions against the node's memory-service server: the reserved sizes, the
// exhaustion messages, names, warm restarts that keep bytes and rows, cold starts that zero, the
// checked directory, the marker word, DMA and page blocks, the print and every memory-service
// fault with its RAM-log lines and result.
#include "frame/acp34olvan_cmn_coli.h"
#include "frame/acp34olvan_cmn_error.h"
#include "frame/acp34olvan_cmn_msi.h"
#include "frame/byte_order.h"
#include "frame/quorl_msi.h"
#include "frame/te_handlers.h"
#include "platform/node/msi_server.h"
#include "platform/node/te_service.h"
#include "platform/ose/ose_sim.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr uintptr_t BLOCK = MSI_SERVER_BASE; // the first block the server hands out
// The block opens with the directory of five 40-byte entries: a 32-byte name, the address at byte
// 32 and the reserved size at byte 36. Bytes 200 to 799 belong to no entry, and the first region
// starts at byte 800, so DATA is 0x40000320. The addresses spelled out in the tests rest on this
// layout.
constexpr uint32_t DATA = static_cast<uint32_t>(BLOCK) + CMN_MSI_DATA_OFFSET;
// The cold-start and warm-restart tests split the types in two: 0 and 5 make the service forget
// the block, while 1, 2, 3, 4 and 6 let it give the kept block back.
constexpr uint32_t RESTART_WARM = 2;
constexpr uint32_t RESTART_COLD = 0;
constexpr uint32_t RESTART_HWTEST = 5;

// The simulated block lies at its node address in the test's own memory, so a test can inspect or
// spoil its bytes directly, without going through the region functions.
uint8_t* blockBytes() {
    return reinterpret_cast<uint8_t*>(BLOCK);
}

// Region addresses are kept as 32-bit values. The widening to uintptr_t comes first so that the
// cast to a pointer is made from an integer of the host's pointer size.
uint8_t* at(uint32_t address) {
    return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address));
}

// The byte-order helpers take a span of exactly four bytes, so the caller must make sure that four
// bytes exist at p. No alignment is needed.
std::span<uint8_t, 4> word(uint8_t* p) {
    return std::span<uint8_t, 4>(p, 4);
}

std::string line(const std::string& text) {
    return "acp34olvan: " + text;
}

// Each test gets its own memory-service server with a fresh state directory. A test starts the
// firmware's side with boot() and makes later calls through runTester(), which uses the same
// process name, then compares returned pointers, directory entries, raw block bytes and new
// RAM-log lines. Calling boot() again within a test plays a restart, because the server and its
// block stay in place between the two.
class CmnMsi : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so the template must be a writable array
        // and not a pointer to a literal.
        char dir[] = "/tmp/cmn-msi-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        stateDir = dir;
        te_service_install();
        Te_init();
        ASSERT_TRUE(msi_server_install(stateDir));
    }
    void TearDown() override {
        // The simulation is stopped before its directory goes, so that the server does not lose
        // its state files while still running.
        ose::shutdown();
        std::filesystem::remove_all(stateDir);
    }

    // Boots the firmware's part: the server learns the restart type, then one process runs the
    // set-up and body (block requests must come from the process that initiated the service).
    uint32_t boot(uint32_t restartType, uint32_t warm, std::function<void()> body = {}) {
        // The server must know the restart type before CmnMsi_init asks for the block, since the
        // type decides whether the old block is handed back.
        msi_server_boot(restartType);
        // 99 is no result the tests expect, so a process that never got as far as CmnMsi_init
        // shows up as a failure and not as success.
        uint32_t result = 99;
        runTester([&] {
            result = CmnMsi_init(warm);
            if (body) body();
        });
        return result;
    }

    // Runs body to its end in a simulated process and returns after that, which is why bodies may
    // write to the caller's locals by reference. A failed ASSERT inside a body leaves the body
    // alone; the test itself goes on.
    static void runTester(std::function<void()> body) {
        bool done = false;
        ose::spawn("acp34OlvanProc", 20, 0, [body, &done] {
            body();
            done = true;
        });
        // The simulation advances until body is done or 60 simulated seconds have passed. The
        // limit has to exceed the longest chain of waits in a test, such as the 11 seconds of a
        // 6-second late answer followed by a 5-second timeout.
        ose::run(ose::now_us() + 60'000'000, [&done] { return !done; });
        ASSERT_TRUE(done);
    }

    // The RAM-log lines written since the count before.
    static std::vector<std::string> ramlogSince(size_t before) {
        // The RAM log is read as a list that grows at its end, so before must be a size taken
        // earlier in the same test. A larger number than the present size would put the start
        // iterator past the end.
        std::vector<std::string> all = ose::ramlog();
        return std::vector<std::string>(all.begin() + static_cast<long>(before), all.end());
    }

    // Counts by the first byte of the name, the sign of a free entry, and so also finds entries
    // that lie behind a gap.
    static uint32_t regionsInUse() {
        uint32_t n = 0;
        for (uint32_t k = 0; k < CMN_MSI_REGIONS; ++k)
            if (CmnMsi_entry(k).name[0] != '\0') ++n;
        return n;
    }

    // Returns the text as a reader of the buffer would see it, while reported receives the length
    // msiPrint claims, which can be larger than outSize when the output was cut.
    static std::string print(uint32_t outSize = CMN_COLI_OUT_SIZE, uint32_t* reported = nullptr) {
        // One extra zero byte and the bounded strnlen keep the conversion to a string inside the
        // vector, even if msiPrint fills the buffer to its last byte.
        std::vector<char> out(outSize + 1, '\0');
        uint32_t len = 0;
        msiPrint(out.data(), outSize, &len, 0, 0, nullptr);
        if (reported) *reported = len;
        return std::string(out.data(), strnlen(out.data(), outSize));
    }

    std::string stateDir;
};

// The reserved size is the requested size plus the 4-byte marker word, rounded up to a multiple of
// 4: 1 gives 5 and so 8, 3 gives 7 and so 8, 4 gives exactly 8, and 0 still takes 4 for the
// marker. Regions are packed without gaps, so each address is the one before plus its reserved
// size.
TEST_F(CmnMsi, ReservedSizesFollowOneAnotherFromTheDataStart) {
    struct Case {
        const char* name;
        uint32_t size;
        uint32_t reserved;
    };
    const Case cases[] = {
        {"IXI_audit_reg", 229404, 229408},
        {"one", 1, 8},
        {"zero", 0, 4},
        {"three", 3, 8},
        {"four", 4, 8},
    };
    ASSERT_EQ(boot(RESTART_COLD, 0), 0u);
    uint32_t next = DATA;
    uint32_t k = 0;
    for (const Case& c : cases) {
        uint8_t* region = nullptr;
        runTester([&] { region = Acp34olvanCmnMsi_alloc(c.name, c.size); });
        EXPECT_EQ(region, at(next)) << c.name;
        // The entry is checked twice, through CmnMsi_entry in host order and then in the raw block
        // bytes. The raw check pins the stored format, which a warm restart has to read back.
        CmnMsiRegion entry = CmnMsi_entry(k);
        EXPECT_STREQ(entry.name, c.name) << c.name;
        EXPECT_EQ(entry.address, next) << c.name;
        EXPECT_EQ(entry.size, c.reserved) << c.name;
        // The stored words are big-endian.
        EXPECT_EQ(byte_order::get_be32(word(blockBytes() + 40 * k + 36)), c.reserved) << c.name;
        EXPECT_EQ(byte_order::get_be32(word(blockBytes() + 40 * k + 32)), next) << c.name;
        next += c.reserved;
        ++k;
    }
    // A region of size 0 has its marker word at its first byte.
    runTester([] {
        // Asking for "zero" again returns the region made in the loop, so this is no sixth request
        // for one of the five entries.
        uint8_t* zero = Acp34olvanCmnMsi_alloc("zero", 0);
        Acp34olvanCmnMsi_setCrcOK(zero, 0);
        EXPECT_EQ(zero[0], 0xEE);
        EXPECT_EQ(zero[3], 0xEE);
    });
}

// The name is looked up before the size is considered. The first request reserves 104 bytes for
// 100, and later ones get that region back unchanged, even the request for 1000000 bytes, which
// could never be met as a new region. A caller therefore cannot enlarge a region by asking again.
TEST_F(CmnMsi, TheSameNameGivesTheSameRegionWhateverSize) {
    ASSERT_EQ(boot(RESTART_COLD, 0), 0u);
    for (uint32_t size : {100u, 5000u, 0u, 1000000u}) {
        uint8_t* region = nullptr;
        runTester([&] { region = Acp34olvanCmnMsi_alloc("IXI_audit_reg", size); });
        EXPECT_EQ(region, at(DATA)) << "size " << size;
    }
    EXPECT_EQ(regionsInUse(), 1u);
    EXPECT_EQ(CmnMsi_entry(0).size, 104u);
}

// The regions share 1000000 - 800 = 999200 bytes, so 999196 plus its 4 marker bytes fits exactly
// and 999197 does not. After 500000 and 400000, which reserve 900008, there are 99192 bytes left:
// 99188 would still fit, 99189 does not. A refusal returns null, writes one RAM-log line and
// leaves the directory as it was.
TEST_F(CmnMsi, ExhaustionOfRegionsAndMemory) {
    struct Case {
        const char* name;
        std::vector<uint32_t> before; // sizes of the regions made first
        uint32_t size;
        bool made;
        const char* error;
    };
    // With five regions made and a size that is too large, both limits are hit; the expected line
    // shows that memory is tested before the entries. 0xFFFFFFFD plus 4 wraps to 1 in 32 bits and
    // would round up to a harmless-looking 4, so the size must be tested before or without the
    // wrapping sum.
    const Case cases[] = {
        {"a sixth name that fits", {16, 16, 16, 16, 16}, 16, false, "Out of free MSI regions"},
        {"the largest region", {}, 999196, true, nullptr},
        {"one byte more than fits", {}, 999197, false, "Out of free MSI memory"},
        {"does not fit after others", {500000, 400000}, 99189, false, "Out of free MSI memory"},
        {"both apply, memory wins", {16, 16, 16, 16, 16}, 999200, false, "Out of free MSI memory"},
        {"a size that would wrap to 4", {}, 0xFFFFFFFD, false, "Out of free MSI memory"},
        {"the largest size", {}, 0xFFFFFFFF, false, "Out of free MSI memory"},
    };
    for (const Case& c : cases) {
        // The cold boot empties the directory, which lets every case start with five free entries
        // and the full data area.
        ASSERT_EQ(boot(RESTART_COLD, 0), 0u) << c.name;
        uint8_t* region = nullptr;
        size_t ramlogBefore = 0;
        runTester([&] {
            // The names run r0, r1, r2 and so on by raising the digit. They must differ, or the
            // second request would return the first region and use up nothing.
            char name[8] = "r0";
            for (uint32_t size : c.before) {
                ASSERT_NE(Acp34olvanCmnMsi_alloc(name, size), nullptr) << c.name;
                ++name[1];
            }
            // Counted after the preparing requests, so the expected list covers the last request
            // alone.
            ramlogBefore = ose::ramlog().size();
            region = Acp34olvanCmnMsi_alloc("last", c.size);
        });
        EXPECT_EQ(region != nullptr, c.made) << c.name;
        std::vector<std::string> expected;
        if (c.error) expected.push_back(line(std::string("regAlloc(): ") + c.error));
        EXPECT_EQ(ramlogSince(ramlogBefore), expected) << c.name;
        EXPECT_EQ(regionsInUse(), c.before.size() + (c.made ? 1 : 0)) << c.name;
    }
}

// An entry keeps at most 31 characters and a terminator, but the lookup compares the full name
// asked. The 32-character name therefore never equals its stored cut form, and each request for it
// takes a new region. A 31-character name equal to the cut form does match, and gets the first of
// the two.
TEST_F(CmnMsi, ALongNameIsStoredCutAndNeverMatchesAgain) {
    const std::string name32(32, 'n');
    const std::string name31(31, 'n');
    ASSERT_EQ(boot(RESTART_COLD, 0), 0u);
    te_service_clear_log();
    uint8_t* first = nullptr;
    uint8_t* second = nullptr;
    uint8_t* cut = nullptr;
    runTester([&] {
        first = Acp34olvanCmnMsi_alloc(name32.c_str(), 8);
        second = Acp34olvanCmnMsi_alloc(name32.c_str(), 8);
        cut = Acp34olvanCmnMsi_alloc(name31.c_str(), 8);
    });
    EXPECT_EQ(first, at(DATA));
    // Eight bytes plus the marker word reserve 12, so the second region starts 12 bytes after the
    // first.
    EXPECT_EQ(second, at(DATA + 12));
    EXPECT_EQ(cut, first);
    EXPECT_EQ(std::string(CmnMsi_entry(0).name), name31);
    EXPECT_EQ(std::string(CmnMsi_entry(1).name), name31);
    EXPECT_EQ(regionsInUse(), 2u);
    // Two reports are expected, one for each request with the 32-character name; the name of 31
    // characters fits and causes none.
    size_t infos = 0;
    for (const std::string& l : te_service_log())
        if (l.find("Length of internal MSI segment exceeds the limit of 31 bytes; result will be "
                   "truncated") != std::string::npos)
            ++infos;
    EXPECT_EQ(infos, 2u);
}

// An empty name marks a free entry in the directory, so a region stored under one would look
// unused. A null and an empty name are both refused with a RAM-log line before an entry is taken.
TEST_F(CmnMsi, ARegionWithoutANameIsRefused) {
    ASSERT_EQ(boot(RESTART_COLD, 0), 0u);
    for (const char* name : {static_cast<const char*>(nullptr), ""}) {
        size_t before = ose::ramlog().size();
        // The pointer starts as a non-null value so that the null check proves the call returned
        // null and did not merely leave the variable alone. Other tests here use the same device.
        uint8_t* region = reinterpret_cast<uint8_t*>(1);
        runTester([&] { region = Acp34olvanCmnMsi_alloc(name, 16); });
        EXPECT_EQ(region, nullptr);
        EXPECT_EQ(ramlogSince(before), std::vector<std::string>{line(
                                           "regAlloc(): no region name given, size 16 refused")});
    }
    EXPECT_EQ(regionsInUse(), 0u);
}

// No boot() here: CmnMsi_init has not run, so there is neither a block nor a client for the
// service. The three allocation functions must then return null quietly, without a RAM-log line
// and without sending a request that nobody would answer.
TEST_F(CmnMsi, NothingIsHandedOutWithoutTheBlock) {
    size_t before = ose::ramlog().size();
    runTester([] {
        EXPECT_EQ(Acp34olvanCmnMsi_alloc("IXI_audit_reg", 16), nullptr);
        EXPECT_EQ(Acp34olvanCmnMsi_dma_alloc("dma", 16), nullptr);
        EXPECT_EQ(Acp34olvanCmnMsi_page_alloc("page"), nullptr);
    });
    EXPECT_TRUE(ramlogSince(before).empty());
    EXPECT_TRUE(msi_server_log().empty()) << "nothing was asked of the memory service";
}

TEST_F(CmnMsi, AWarmRestartKeepsBytesAndRows) {
    ASSERT_EQ(boot(RESTART_COLD, 0,
                   [] {
                       uint8_t* region = Acp34olvanCmnMsi_alloc("IXI_audit_reg", 229404);
                       // The pattern i * 7 cut to a byte repeats only after 256 bytes, so bytes
                       // moved by a few positions would be noticed as well as bytes cleared.
                       for (uint32_t i = 0; i < 229404; ++i)
                           region[i] = static_cast<uint8_t>(i * 7);
                       Acp34olvanCmnMsi_setCrcOK(region, 229404);
                       Acp34olvanCmnMsi_alloc("second", 10);
                   }),
              0u);
    // The printed table serves as a snapshot of the directory: names, addresses, sizes and totals
    // are compared in one step after every restart.
    const std::string table = print();
    // The restarts follow one another on the same block without a cold start between them, so the
    // contents written once must survive five in a row.
    for (uint32_t restartType : {1u, 2u, 3u, 4u, 6u}) {
        size_t before = ose::ramlog().size();
        uint8_t* region = nullptr;
        uint32_t recovered = 0;
        ASSERT_EQ(boot(restartType, 1,
                       [&] {
                           recovered = Acp34olvanCmnMsi_isRecovered();
                           region = Acp34olvanCmnMsi_alloc("IXI_audit_reg", 229404);
                       }),
                  0u)
            << "restart type " << restartType;
        EXPECT_EQ(recovered, 1u) << "restart type " << restartType;
        EXPECT_EQ(region, at(DATA)) << "restart type " << restartType;
        bool kept = true;
        for (uint32_t i = 0; i < 229404 && kept; ++i)
            kept = region[i] == static_cast<uint8_t>(i * 7);
        EXPECT_TRUE(kept) << "restart type " << restartType;
        uint32_t valid = 0;
        runTester([&] { valid = Acp34olvanCmnMsi_isCrcOK(region, 229404); });
        EXPECT_EQ(valid, 1u) << "restart type " << restartType;
        EXPECT_EQ(print(), table) << "restart type " << restartType;
        EXPECT_TRUE(ramlogSince(before).empty()) << "restart type " << restartType;
    }
}

// Two things are told apart here: isRecovered() reports what the service answered, while the
// argument of CmnMsi_init decides whether the contents may be kept. In the third case the service
// does hand the old block back, so recovered is 1, yet the cold rank still has it zeroed.
TEST_F(CmnMsi, AColdStartZeroesTheBlock) {
    struct Case {
        const char* name;
        uint32_t restartType;
        uint32_t recovered; // the memory service's answer
    };
    const Case cases[] = {
        {"cold start", RESTART_COLD, 0},
        {"cold start with hardware tests", RESTART_HWTEST, 0},
        {"block kept by the service, cold rank", RESTART_WARM, 1},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(boot(RESTART_COLD, 0,
                       [] {
                           uint8_t* region = Acp34olvanCmnMsi_alloc("IXI_audit_reg", 64);
                           std::memset(region, 0xAB, 64);
                       }),
                  0u)
            << c.name;
        // These 600 bytes lie between the end of the directory at 200 and the data start at 800.
        // No region covers them, so clearing regions and entries one by one would leave them
        // behind.
        std::memset(blockBytes() + 200, 0x5A, 600); // the unused bytes too
        uint32_t recovered = 9;
        ASSERT_EQ(boot(c.restartType, 0, [&] { recovered = Acp34olvanCmnMsi_isRecovered(); }), 0u)
            << c.name;
        EXPECT_EQ(recovered, c.recovered) << c.name;
        EXPECT_EQ(regionsInUse(), 0u) << c.name;
        bool zero = true;
        // The whole of MSI_ALLOC_SIZE is scanned, well past the one small region made, because a
        // cold start promises a zeroed block and not just an empty directory.
        for (uint32_t i = 0; i < MSI_ALLOC_SIZE && zero; ++i)
            zero = blockBytes()[i] == 0;
        EXPECT_TRUE(zero) << c.name;
    }
}

// After a warm restart the directory is believed only if it could have been built by allocation:
// terminated names, addresses that follow one another from DATA, sizes that are multiples of 4 and
// stay within the block, and no used entry behind a free one. One fault in any entry clears
// everything, the regions' bytes included, but CmnMsi_init still returns 0 because the block
// itself is usable.
TEST_F(CmnMsi, AWarmRestartChecksTheDirectory) {
    struct Case {
        const char* name;
        std::function<void(uint8_t* dir)> spoil; // the directory as the block keeps it
        const char* fault;                       // nullptr: the directory is sound
    };
    // Spoiled values are written big-endian like the stored words; in host order the fault would
    // be a different number from the one the message is expected to quote.
    auto put = [](uint8_t* p, uint32_t value) { byte_order::put_be32(word(p), value); };
    // The three regions reserve 72, 12 and 12 bytes, so entry 1 belongs at DATA + 72 = 0x40000368.
    // Size 70 is refused for not being a multiple of 4. Size 999200 equals the whole data area,
    // but entry 1 starts 72 bytes into it and would run over the end. Offsets 40 and 120 lead to
    // entries 1 and 3.
    const Case cases[] = {
        {"sound", [](uint8_t*) {}, nullptr},
        {"name not terminated", [](uint8_t* d) { std::memset(d, 'x', 32); },
         "entry 0: name not terminated"},
        {"address off the layout", [&](uint8_t* d) { put(d + 40 + 32, DATA + 72 + 4); },
         "entry 1: address 0x4000036c, expected 0x40000368"},
        {"size not reserved", [&](uint8_t* d) { put(d + 36, 70); },
         "entry 0: size 70 does not fit the block"},
        {"size beyond the block", [&](uint8_t* d) { put(d + 40 + 36, 999200); },
         "entry 1: size 999200 does not fit the block"},
        {"empty name with a region", [](uint8_t* d) { d[0] = '\0'; },
         "entry 0: free with address 0x40000320 size 72"},
        {"free entry with a size", [&](uint8_t* d) { put(d + 120 + 36, 8); },
         "entry 3: free with address 0x00000000 size 8"},
        {"in use after a free entry", [](uint8_t* d) { std::memset(d + 40, 0, 40); },
         "entry 2: in use after a free entry"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(boot(RESTART_COLD, 0,
                       [] {
                           std::memset(Acp34olvanCmnMsi_alloc("first", 68), 0xAB, 68);
                           Acp34olvanCmnMsi_alloc("second", 8);
                           Acp34olvanCmnMsi_alloc("third", 8);
                       }),
                  0u)
            << c.name;
        // The spoiling happens between the two boots, straight in the block, as if the bytes had
        // changed while the firmware was down.
        c.spoil(blockBytes());
        size_t before = ose::ramlog().size();
        ASSERT_EQ(boot(RESTART_WARM, 1), 0u) << c.name;
        std::vector<std::string> expected;
        if (c.fault)
            expected.push_back(line(std::string("\"CmnMsi_init\"(): MSI region directory not "
                                                "sound after warm restart (") +
                                    c.fault + "): cleared as after a cold start"));
        EXPECT_EQ(ramlogSince(before), expected) << c.name;
        EXPECT_EQ(regionsInUse(), c.fault ? 0u : 3u) << c.name;
        // The first region was filled with 0xAB, so its first byte tells whether the data went
        // along with the directory or was kept.
        EXPECT_EQ(at(DATA)[0], c.fault ? 0 : 0xAB) << c.name;
    }
}

// The firmware is told that the restart is warm, but the service answers with result 8, a new
// allocation. The old contents cannot be relied on then, so the block is cleared without looking
// at its directory: the log holds this one line and nothing about an unsound entry.
TEST_F(CmnMsi, AWarmRestartWithABlockNotHandedBackClearsIt) {
    ASSERT_EQ(boot(RESTART_COLD, 0, [] { Acp34olvanCmnMsi_alloc("IXI_audit_reg", 64); }), 0u);
    // The service starts afresh; what it hands out holds what some earlier owner left.
    msi_server_boot(RESTART_COLD);
    // The bytes must be filled after the server's boot and before CmnMsi_init, which is why this
    // test does not use boot(), where the two follow directly on each other.
    std::memset(blockBytes(), 0x77, MSI_ALLOC_SIZE);
    size_t before = ose::ramlog().size();
    uint32_t result = 99;
    uint32_t recovered = 9;
    runTester([&] {
        result = CmnMsi_init(1);
        recovered = Acp34olvanCmnMsi_isRecovered();
    });
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(recovered, 0u);
    EXPECT_EQ(ramlogSince(before),
              std::vector<std::string>{line("\"CmnMsi_init\"(): MSI block not handed back after "
                                            "warm restart (result 8): cleared as after a cold "
                                            "start")});
    EXPECT_EQ(regionsInUse(), 0u);
    // The last byte still held 0x77 before, so a zero here shows that the clearing reaches the end
    // of the block.
    EXPECT_EQ(blockBytes()[MSI_ALLOC_SIZE - 1], 0);
}

// The set-up has two exchanges with the service, initiation and allocation, and fails differently
// in each. A failed initiation gives CMN_MSI_RET_CLIENT_ERR and one line. A failed allocation
// gives ACP34DR_RET_QUORL_ERR with a line for the cause and one for the failed set-up. In both
// cases the later region request must return null.
TEST_F(CmnMsi, MemoryServiceFaultsGiveTheirLinesAndResults) {
    struct Case {
        const char* name;
        MsiBehaviour behaviour;
        bool killServer;
        uint32_t result;
        std::vector<std::string> lines;
        uint64_t tookMs; // simulated time the set-up took
    };
    const std::string failed = line("\"CmnMsi_init\"(): Failed to initialize/restore MSI");
    const std::string timedOut = line("\"msiAlloc\"(): QuorlMsi3_sMemAlloc() timed out");
    // A late server delays both answers, hence 2000 + 2000. The allocation wait ends after 5000 ms
    // but the initiation wait does not, so with a delay of 6000 the set-up takes the full 6000 and
    // then 5000 more. The silent server still answers the initiation, which leaves one wait of
    // 5000. The case without a server has to stay last, because the loop does not install the
    // server again.
    const Case cases[] = {
        {"normal", {}, false, 0, {}, 0},
        {"late within the limit", {MsiAnswer::Late, 2000}, false, 0, {}, 2000 + 2000},
        {"allocation rejected",
         {MsiAnswer::Reject},
         false,
         ACP34DR_RET_QUORL_ERR,
         {line("\"msiAlloc\"(): QuorlMsi3_sMemAlloc() failed with rejectReason=1"), failed},
         0},
        {"address 0",
         {MsiAnswer::Zero},
         false,
         ACP34DR_RET_QUORL_ERR,
         {line("\"msiAlloc\"(): QuorlMsi3_sMemAlloc() succeeded but responded with addr=0"),
          failed},
         0},
        {"no answer", {MsiAnswer::Silent}, false, ACP34DR_RET_QUORL_ERR, {timedOut, failed}, 5000},
        {"answer after the limit",
         {MsiAnswer::Late, 6000},
         false,
         ACP34DR_RET_QUORL_ERR,
         {timedOut, failed},
         6000 + 5000},
        {"initiation rejected",
         {MsiAnswer::Version2},
         false,
         CMN_MSI_RET_CLIENT_ERR,
         {line("initMsi(): Signal QUORL_MSI_INITIATE_SERVICE_REJ sent to proxy in function "
               "Quorl_Msi_internal()")},
         0},
        {"no server",
         {},
         true,
         CMN_MSI_RET_CLIENT_ERR,
         {line("initMsi(): Quorl_Msi_initiateService() failed with 4")},
         0},
    };
    for (const Case& c : cases) {
        msi_server_set_behaviour(c.behaviour);
        if (c.killServer) {
            ose_kill_proc(ose::find_process(QUORL_MSI_SERVER_NAME), __FILE__, __LINE__);
            // Lets the simulation carry out the kill before the set-up looks for the server.
            ose::settle();
        }
        msi_server_boot(RESTART_COLD);
        size_t before = ose::ramlog().size();
        uint64_t start = ose::now_us();
        uint64_t tookUs = 0;
        uint32_t result = 99;
        uint8_t* region = reinterpret_cast<uint8_t*>(1);
        uint8_t* dma = reinterpret_cast<uint8_t*>(1);
        std::vector<std::string> lines;
        runTester([&] {
            result = CmnMsi_init(0);
            // Time and lines are taken right after the set-up, so the region request that follows
            // cannot add to either.
            tookUs = ose::now_us() - start;
            lines = ramlogSince(before);
            region = Acp34olvanCmnMsi_alloc("IXI_audit_reg", 16);
            // Without the client, a DMA request is not even asked for.
            if (result == CMN_MSI_RET_CLIENT_ERR) dma = Acp34olvanCmnMsi_dma_alloc("dma", 16);
        });
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(lines, c.lines) << c.name;
        EXPECT_EQ(region != nullptr, c.result == 0) << c.name;
        if (c.result == CMN_MSI_RET_CLIENT_ERR) {
            EXPECT_EQ(dma, nullptr) << c.name;
            // Counted from the same starting point as before, the log must still hold just the
            // set-up's lines: the refused region and DMA requests add none of their own.
            EXPECT_EQ(ramlogSince(before), c.lines) << c.name;
        }
        EXPECT_GE(tookUs / 1000, c.tookMs) << c.name;
        // The simulated clock may run up to 100 ms past the expected waits, room for signal
        // handling but far too little to hide an extra wait or a missing one.
        EXPECT_LT(tookUs / 1000, c.tookMs + 100) << c.name;
    }
}

// An answer that comes after its request has timed out stays a danger to the next request, and two
// different guards are tested. The answer for dmaA arrives while dmaB is waited for and is dropped
// by its block name. The old answer for dmaB cannot be told by name from an answer to the second
// dmaB request, so it has to be taken out of the queue before that request is sent.
TEST_F(CmnMsi, ALateAnswerIsDroppedNotTakenForTheNextRequest) {
    size_t before = 0;
    uint8_t* first = reinterpret_cast<uint8_t*>(1);
    uint8_t* second = reinterpret_cast<uint8_t*>(1);
    uint8_t* third = reinterpret_cast<uint8_t*>(1);
    ASSERT_EQ(boot(RESTART_COLD, 0,
                   [&] {
                       msi_server_set_behaviour({MsiAnswer::Late, 6000});
                       before = ose::ramlog().size();
                       // Answered at +6000, while the next request of another name waits.
                       first = Acp34olvanCmnMsi_dma_alloc("dmaA", 16);
                       second = Acp34olvanCmnMsi_dma_alloc("dmaB", 16);
                       // The answer for dmaB is queued by now; the service turns silent.
                       ose_delay(2000, __FILE__, __LINE__);
                       // With the service silent from here on, a non-null third pointer could come
                       // from nothing but the stale answer.
                       msi_server_set_behaviour({MsiAnswer::Silent});
                       third = Acp34olvanCmnMsi_dma_alloc("dmaB", 16);
                   }),
              0u);
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(third, nullptr);
    std::vector<std::string> lines = ramlogSince(before);
    const std::string timedOut = line("\"msiAlloc\"(): QuorlMsi3_sMemAlloc() timed out");
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], timedOut);
    EXPECT_EQ(lines[1], line("\"msiAlloc\"(): answer for another block than \"dmaB\" dropped"));
    EXPECT_EQ(lines[2], timedOut);
    // Tested as a prefix, since the process number that follows differs from run to run.
    EXPECT_EQ(lines[3].rfind(line("\"msiAlloc\"(): late memory-service answer 0x601f2 from 0x"), 0),
              0u)
        << lines[3];
    EXPECT_EQ(lines[4], timedOut);
}

// The forged answer has the right signal number, the right block name, a good result and a
// plausible address, so the sender is the one thing that gives it away. After dropping it the
// request goes on waiting and ends in the normal timeout.
TEST_F(CmnMsi, AnAnswerFromAnotherProcessIsDropped) {
    // A process of the test forges a confirmation for the block asked, a second after the ask.
    ose::spawn("forger", 25, 0, [] {
        ose_delay(1000, __FILE__, __LINE__);
        SIGNAL* sig =
            ose_alloc(sizeof(QuorlMsiSMemAllocCfm), QUORL_MSI_S_MEM_ALLOC_CFM, __FILE__, __LINE__);
        auto* cfm = reinterpret_cast<QuorlMsiSMemAllocCfm*>(sig);
        cfm->memAddress = 0x50000000;
        cfm->result = QUORL_MSI_MEM_ALLOC;
        // Without the matching name the answer could be dropped as one for another block, and the
        // check of the sender would go untested.
        QuorlMsi_copyName(cfm->regionName, "dma");
        // ose_send hands the buffer over to the receiver, so the forger must not use or free the
        // signal afterwards.
        ose_send(&sig, ose::find_process("acp34OlvanProc"), __FILE__, __LINE__);
    });
    size_t before = 0;
    uint8_t* block = reinterpret_cast<uint8_t*>(1);
    ASSERT_EQ(boot(RESTART_COLD, 0,
                   [&] {
                       msi_server_set_behaviour({MsiAnswer::Silent});
                       before = ose::ramlog().size();
                       block = Acp34olvanCmnMsi_dma_alloc("dma", 16);
                   }),
              0u);
    EXPECT_EQ(block, nullptr);
    std::vector<std::string> lines = ramlogSince(before);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("\"msiAlloc\"(): answer from 0x"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(", not from the memory service 0x"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], line("\"msiAlloc\"(): QuorlMsi3_sMemAlloc() timed out"));
}

// The service's name field holds 15 characters, so the 16 of "Acp34olvanCmnMsi" lose their last
// one on the way. The size asked is 1000004, the 1000000 bytes of the block plus a 4-byte marker
// word.
TEST_F(CmnMsi, TheBlockTravelsUnderItsCutName) {
    ASSERT_EQ(boot(RESTART_COLD, 0), 0u);
    std::vector<MsiBlockInfo> blocks = msi_server_blocks();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].name, "Acp34olvanCmnMs");
    EXPECT_EQ(blocks[0].size, 1000004u);
    EXPECT_EQ(blocks[0].address, BLOCK);
    std::vector<std::string> log = msi_server_log();
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.back().find("alloc \"Acp34olvanCmnMs\" 1000004 bytes words 0,0,2,1 from "
                              "acp34OlvanProc: new block @ 0x40000000"),
              std::string::npos)
        << log.back();
}

// The marker sits directly behind the requested size, not at the rounded end, so sizes 1, 2, 3 and
// 229405 put it at odd or unaligned addresses where it must be written byte by byte or as safely.
// The bytes 0x42 before it and 0x24 after it show that exactly four bytes change.
TEST_F(CmnMsi, TheMarkerWordIsBigEndianAtAnyAlignment) {
    ASSERT_EQ(boot(RESTART_COLD, 0), 0u);
    for (uint32_t size : {0u, 1u, 2u, 3u, 229405u}) {
        runTester([size] {
            char name[16];
            std::snprintf(name, sizeof name, "m%u", size);
            uint8_t* region = Acp34olvanCmnMsi_alloc(name, size);
            ASSERT_NE(region, nullptr);
            uint8_t* marker = region + size;
            if (size > 0) region[size - 1] = 0x42;
            marker[4] = 0x24; // the next region's first byte, or the unused space
            EXPECT_EQ(Acp34olvanCmnMsi_setCrcOK(region, size), 0u);
            EXPECT_EQ(std::vector<uint8_t>(marker, marker + 4),
                      (std::vector<uint8_t>{0xEE, 0xEE, 0xEE, 0xEE}))
                << "size " << size;
            EXPECT_EQ(Acp34olvanCmnMsi_isCrcOK(region, size), 1u) << "size " << size;
            EXPECT_EQ(Acp34olvanCmnMsi_setCrcNOK(region, size), 0u);
            EXPECT_EQ(std::vector<uint8_t>(marker, marker + 4),
                      (std::vector<uint8_t>{0x11, 0x11, 0x11, 0x11}))
                << "size " << size;
            EXPECT_EQ(Acp34olvanCmnMsi_isCrcOK(region, size), 0u) << "size " << size;
            // One bit away from the valid marker: a region counts as valid on an exact match of
            // all four bytes, not merely when it lacks the invalid pattern 0x11111111.
            std::memcpy(marker, "\xEE\xEE\xEE\xEF", 4);
            EXPECT_EQ(Acp34olvanCmnMsi_isCrcOK(region, size), 0u) << "size " << size;
            if (size > 0) {
                EXPECT_EQ(region[size - 1], 0x42) << "size " << size;
            }
            EXPECT_EQ(marker[4], 0x24) << "size " << size;
        });
    }
    // A null region is reported and otherwise ignored: marking returns 0 as usual, and testing
    // returns 0, meaning not valid.
    size_t before = ose::ramlog().size();
    runTester([] {
        EXPECT_EQ(Acp34olvanCmnMsi_setCrcOK(nullptr, 4), 0u);
        EXPECT_EQ(Acp34olvanCmnMsi_isCrcOK(nullptr, 4), 0u);
    });
    EXPECT_EQ(ramlogSince(before), (std::vector<std::string>{
                                       line("Acp34olvanCmnMsi_setCrcOK(): no region to mark valid"),
                                       line("Acp34olvanCmnMsi_isCrcOK(): no region to test")}));
}

// These blocks bypass the region directory. Each is a block of its own at the server, in the slots
// after the main block, and a repeated name returns the same address. isRecovered() follows the
// latest answer of the service: 0 after the new DMA block, 1 after the page was asked for a second
// time.
TEST_F(CmnMsi, DmaAndPageBlocksComeStraightFromTheService) {
    uint8_t* dma = nullptr;
    uint8_t* page = nullptr;
    uint8_t* pageAgain = nullptr;
    uint32_t recoveredAfterDma = 9;
    uint32_t recoveredAfterPage = 9;
    size_t before = 0;
    ASSERT_EQ(boot(RESTART_COLD, 0,
                   [&] {
                       dma = Acp34olvanCmnMsi_dma_alloc("dmaBuffer", 100);
                       recoveredAfterDma = Acp34olvanCmnMsi_isRecovered();
                       page = Acp34olvanCmnMsi_page_alloc("page");
                       pageAgain = Acp34olvanCmnMsi_page_alloc("page");
                       recoveredAfterPage = Acp34olvanCmnMsi_isRecovered();
                       before = ose::ramlog().size();
                       // 0xFFFFFFFC plus the 4 marker bytes would wrap to 0, so the size is
                       // refused before it is sent. The null name and the unknown type 7 are
                       // likewise stopped on the firmware's side.
                       EXPECT_EQ(Acp34olvanCmnMsi_dma_alloc("huge", 0xFFFFFFFC), nullptr);
                       EXPECT_EQ(Acp34olvanCmnMsi_dma_alloc(nullptr, 16), nullptr);
                       EXPECT_EQ(msiAlloc(7, "x", 16), nullptr);
                   }),
              0u);
    EXPECT_EQ(dma, at(static_cast<uint32_t>(BLOCK + MSI_SERVER_SLOT_SIZE)));
    EXPECT_EQ(page, at(static_cast<uint32_t>(BLOCK + 2 * MSI_SERVER_SLOT_SIZE)));
    EXPECT_EQ(pageAgain, page);
    EXPECT_EQ(recoveredAfterDma, 0u);
    EXPECT_EQ(recoveredAfterPage, 1u);
    EXPECT_EQ(ramlogSince(before),
              (std::vector<std::string>{
                  line("\"msiAlloc\"(): size 4294967292 too large for a block \"huge\", refused"),
                  line("\"msiAlloc\"(): no block name given, size 16 refused"),
                  line("\"msiAlloc\"(): msiAlloc: unknown MSI_TYPE, 7")}));
    std::vector<std::string> log = msi_server_log();
    ASSERT_GE(log.size(), 3u);
    // The refused requests never reached the server, so its last three entries are the DMA block
    // and the two page requests. The DMA size grows from 100 to 104 by the marker word; a page is
    // asked for as a plain 4096.
    EXPECT_NE(log[log.size() - 3].find("alloc \"dmaBuffer\" 104 bytes words 0,1,1,1"),
              std::string::npos)
        << log[log.size() - 3];
    EXPECT_NE(log[log.size() - 2].find("alloc \"page\" 4096 bytes words 0,0,2,1"),
              std::string::npos)
        << log[log.size() - 2];
    const std::string table = print();
    // The total counts the 100 bytes requested, without the marker word, and page blocks do not
    // appear in it.
    EXPECT_NE(table.find("Number of dma regions: 1\nTotal dma memory     : 100\n"),
              std::string::npos)
        << table;
}

// Free entries are printed too, and "Number of regions" is the size of the directory, not the
// count in use. Used memory adds the reserved sizes, 229408 + 16 = 229424, and free memory is
// 1000000 less that, 770576. The second address is 0x40000320 + 0x38020 = 0x40038340.
TEST_F(CmnMsi, ThePrintListsEveryEntryAndTheTotals) {
    ASSERT_EQ(boot(RESTART_COLD, 0,
                   [] {
                       Acp34olvanCmnMsi_alloc("IXI_audit_reg", 229404);
                       Acp34olvanCmnMsi_alloc("second", 10);
                   }),
              0u);
    const std::string expected = "            NAME |       ADDR | SIZE\n"
                                 "----------------------------------------\n"
                                 "      IXI_audit_reg | 0x40000320 | 229408\n"
                                 "             second | 0x40038340 | 16\n"
                                 "                    | 0x00000000 | 0\n"
                                 "                    | 0x00000000 | 0\n"
                                 "                    | 0x00000000 | 0\n"
                                 "\n"
                                 "Number of regions    : 5\n"
                                 "Used MSI memory      : 229424\n"
                                 "Free MSI memory      : 770576\n"
                                 "Total MSI memory     : 1000000\n"
                                 "Number of dma regions: 0\n"
                                 "Total dma memory     : 0\n";
    uint32_t reported = 0;
    EXPECT_EQ(print(CMN_COLI_OUT_SIZE, &reported), expected);
    EXPECT_EQ(reported, expected.size());
    // Through the command tree, as "acpolvancmn msi print" runs it.
    std::vector<char> out(CMN_COLI_OUT_SIZE, '\0');
    uint32_t len = 0;
    // The arguments are writable arrays because argv takes char pointers, which string literals
    // cannot supply.
    char w0[] = "acpolvancmn", w1[] = "msi", w2[] = "print";
    char* argv[] = {w0, w1, w2};
    uint32_t result = 99;
    runTester([&] { result = executeCommand(out.data(), CMN_COLI_OUT_SIZE, &len, 3, argv); });
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(std::string(out.data(), len), expected);
    // A small buffer: lines stop once the length reached its size, which the last one passed.
    const std::string first = "            NAME |       ADDR | SIZE\n";
    // The header line takes 37 characters, so 13 of the 50 bytes remain: 12 dashes and the
    // terminator. The reported length counts the whole second line, 37 + 41 = 78, and since that
    // has passed 50 no further line is added. A caller must therefore not take the length as the
    // number of bytes in the buffer.
    std::string cut = print(50, &reported);
    EXPECT_EQ(reported, first.size() + 41);
    EXPECT_EQ(cut, first + std::string("----------------------------------------\n").substr(0, 12));
}

// Pins the order of the traces through set-up and two requests for one name: the first is traced
// as ALLOC, the second as REALLOC at the same address.
TEST_F(CmnMsi, AllocationTracesInTheModuleObject) {
    Te_registerObject("ACP34OLVAN_CMN_OBJ", &acp34olvanCmnObj);
    // Registration comes before the mask, and both before the boot, because the set-up itself
    // produces the first five of the expected traces.
    te_service_set_mask("ACP34OLVAN_CMN_OBJ",
                        1u << 5 | 1u << 10 | 1u << TE_GROUP_REC_SIG | 1u << TE_GROUP_PARAM);
    te_service_clear_log();
    ASSERT_EQ(boot(RESTART_COLD, 0,
                   [] {
                       Acp34olvanCmnMsi_alloc("IXI_audit_reg", 229404);
                       Acp34olvanCmnMsi_alloc("IXI_audit_reg", 229404);
                   }),
              0u);
    std::vector<std::string> texts;
    // The log also receives records of other kinds and objects; filtering by object keeps the
    // count of eight independent of them.
    for (const TeServiceRecord& r : te_service_records())
        if (r.kind == TeServiceKind::Trace && r.second == "ACP34OLVAN_CMN_OBJ")
            texts.push_back(std::to_string(r.group) + " " + r.text);
    ASSERT_EQ(texts.size(), 8u);
    EXPECT_EQ(texts[0], "5 initMsi(): Get memory pointer");
    EXPECT_EQ(texts[1], "5 initMsi(): Initiate Service");
    EXPECT_EQ(texts[2].rfind("17 signo:601f2 sender :", 0), 0u) << texts[2];
    EXPECT_NE(texts[2].find(" Rec: QUORL_MSI_S_MEM_ALLOC_CFM"), std::string::npos) << texts[2];
    // The address is printed in decimal here, 1073741824 being 0x40000000, and the name is the cut
    // one from the signal, while the next trace uses the full name.
    EXPECT_EQ(texts[3].rfind("19 pid=", 0), 0u) << texts[3];
    EXPECT_NE(texts[3].find(", memAddress=1073741824, result=8, clientRef=0, "
                            "regionName=Acp34olvanCmnMs"),
              std::string::npos)
        << texts[3];
    EXPECT_EQ(texts[4], "10 \"msiAlloc\"(): Succeeded with QuorlMsi3_sMemAlloc, "
                        "result=QUORL_MSI_MEM_ALLOC region \"Acp34olvanCmnMsi\" allocated size "
                        "1000000[Bytes] @ addr 0x40000000");
    EXPECT_EQ(texts[5], "10 regAlloc(): totsize=0, size=229404, ACP34OLVAN_MSI_CRC_BYTE_LEN=4, "
                        "MSI_ALLOC_SIZE=1000000");
    // The size shown is the requested one, 0x3801c = 229404, not the 229408 reserved.
    EXPECT_EQ(texts[6], "10 regAlloc(): ALLOC region \"      IXI_audit_reg\" size "
                        "0x0003801c[Bytes] @ addr=0x40000320, segment=0");
    EXPECT_EQ(texts[7], "10 regAlloc(): REALLOC region \"      IXI_audit_reg\" size "
                        "0x0003801c[Bytes] @ addr=0x40000320, segment=0");
}

} // namespace
