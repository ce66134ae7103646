// Memory-service server stand-in: version selection, blocks at fixed slots that come back with
// their contents after a warm start and zeroed after a cold one, blocks taken up again from the
// state folder, refused requests, the scripted answers and the log.
#include "platform/node/msi_server.h"
#include "frame/quorl_msi.h"
#include "platform/ose/ose_sim.h"
#include "platform/ose/state_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// An answer copied out of its signal buffer, with the OSE time at which it was received. Offsets
// count from the start of the signal, so offset 0 is the signal number and 4 the first word after
// it.
struct Answer {
    SIGSELECT sigNo = 0;
    std::vector<uint8_t> bytes;
    uint64_t atUs = 0;

    // The copy avoids an unaligned read. The offset isn't checked: four bytes must exist from
    // there on, so tests compare sigNo, which tells the layout, along with the words.
    uint32_t word(size_t offset) const {
        uint32_t w = 0;
        std::memcpy(&w, bytes.data() + offset, sizeof w);
        return w;
    }
    std::string name(size_t offset) const {
        const char* field = reinterpret_cast<const char*>(bytes.data() + offset);
        // The length is bounded by the field, so a name that fills it without a NUL is still read
        // within its bounds.
        return std::string(field, strnlen(field, QUORL_MSI_NAME_SIZE));
    }
};

// A client of the server in a process of its own: what it sends and the answers it gets.
struct Client {
    // Sends size bytes of body, which includes the place of the signal number. The size may be
    // less than the full structure, for the tests of short requests.
    void send(SIGSELECT sigNo, const void* body, size_t size) {
        SIGNAL* sig = ose_alloc(static_cast<OSBUFSIZE>(size), sigNo, __FILE__, __LINE__);
        std::memcpy(sig, body, size);
        // Copying the body also overwrites the number set by ose_alloc. Setting it again lets a
        // caller send a body whose first word is something else, as the log test does with a zero
        // word and signal 0x12345.
        sig->sig_no = sigNo;
        // The server is looked up by name on each send, so the client needs no pid from the test,
        // even after the server was installed again.
        ose_send(&sig, ose::find_process(QUORL_MSI_SERVER_NAME), __FILE__, __LINE__);
    }
    // Versions are listed in order of preference; 0 marks an unused choice.
    void initiate(uint32_t pv1, uint32_t pv2 = 0, uint32_t pv3 = 0) {
        QuorlMsiInitiateServiceReq req{QUORL_MSI_INITIATE_SERVICE_REQ, 200, 0, 0, {pv1, pv2, pv3}};
        send(req.sigNo, &req, sizeof req);
    }
    // Builds a well-formed request: the region name is copied into a zeroed field. ref and the
    // three constants after it are what the log shows as "words 0,0,2,1" when ref is 0.
    void alloc(uint32_t size, const char* name, uint32_t ref = 0) {
        QuorlMsiSMemResidentAlloc req{QUORL_MSI_S_MEM_RESIDENT_ALLOC, size, ref, 0, 2, 1, {}};
        QuorlMsi_copyName(req.regionName, name);
        send(req.sigNo, &req, sizeof req);
    }
    // Takes the next signal of whatever number, or returns nullopt when none arrives in time. The
    // size and bytes are read before the buffer is freed.
    std::optional<Answer> await(OSTIME ms = 100) {
        static const SIGSELECT any[] = {0};
        SIGNAL* sig = ose_receive_w_tmo(ms, any, __FILE__, __LINE__);
        if (sig == nullptr) return std::nullopt;
        Answer a;
        a.sigNo = sig->sig_no;
        const auto* bytes = reinterpret_cast<const uint8_t*>(sig);
        a.bytes.assign(bytes, bytes + ose_sigsize(&sig, __FILE__, __LINE__));
        a.atUs = ose::now_us();
        ose_free_buf(&sig, __FILE__, __LINE__);
        return a;
    }
    // Initiates version 3 and asks for a block; the confirmation's address (0: none came).
    uint32_t block(uint32_t size, const char* name, uint32_t* result = nullptr) {
        initiate(3);
        // The answer to the initiation is taken off the queue and dropped; left there, it would be
        // mistaken for the answer to the allocation below.
        await();
        alloc(size, name);
        std::optional<Answer> a = await();
        if (!a || a->sigNo != QUORL_MSI_S_MEM_ALLOC_CFM) return 0;
        // result tells a new block from a recovered one. It is written only on a confirmation, so
        // after a refusal the caller's variable keeps its earlier value.
        if (result) *result = a->word(8);
        return a->word(4);
    }
};

// The server's blocks are mapped in the address space of the test, at the 32-bit address given in
// the confirmation. A test can thus read and write a block directly, also outside a client, as
// long as the block exists.
uint8_t* at(uint32_t address) {
    return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address));
}

// Each test gets a temporary folder and starts with the server on its subfolder "a". Installing
// the server on another subfolder ends the run on the present one; going back to "a" then acts as
// a later power-on with the files left there.
class MsiServer : public ::testing::Test {
  protected:
    void SetUp() override {
        console.clear();
        // The console is captured before the server is installed, so messages about unusable
        // files, which come during installation, are caught as well.
        ose::set_console([this](std::string_view text) { console += text; });
        char dir[] = "/tmp/msi-server-XXXXXX";
        // mkdtemp replaces the X characters in the array itself, so dir must be a writable array,
        // and it holds the real path afterwards.
        ASSERT_NE(mkdtemp(dir), nullptr);
        stateDir = dir;
        ASSERT_TRUE(msi_server_install(stateDir + "/a"));
    }
    void TearDown() override {
        // The server is stopped before its folder is deleted, since the block files belong to the
        // running server.
        ose::shutdown();
        std::filesystem::remove_all(stateDir);
    }

    // Runs body with a new Client in a process of its own and returns once it has ended, with a
    // limit of 60 s. Each call is a new process, so an initiation made in one call doesn't count
    // for the next.
    static void runClient(const std::function<void(Client&)>& body) {
        bool done = false;
        ose::spawn("client", 20, 0, [&body, &done] {
            Client client;
            body(client);
            done = true;
        });
        ose::run(ose::now_us() + 60'000'000, [&done] { return !done; });
        ASSERT_TRUE(done);
    }

    std::string stateDir;
    std::string console;
};

// The server takes the first wanted version it speaks: of 4, 2, 1 it selects 2. Zeros are no
// choice, so 0, 0, 0 is rejected like 4, 5, 6. A rejection gives the highest version spoken
// instead, which drops from 3 to 2 when the server is set to version 2.
TEST_F(MsiServer, InitiationSelectsTheFirstWantedVersionItSpeaks) {
    struct Case {
        const char* name;
        MsiAnswer answer;
        uint32_t wanted[3];
        SIGSELECT sigNo;
        uint32_t selectedOrHighest;
    };
    const Case cases[] = {
        {"version 3", MsiAnswer::Normal, {3, 0, 0}, QUORL_MSI_INITIATE_SERVICE_CFM, 3},
        {"second choice", MsiAnswer::Normal, {4, 2, 1}, QUORL_MSI_INITIATE_SERVICE_CFM, 2},
        {"no choice", MsiAnswer::Normal, {0, 0, 0}, QUORL_MSI_INITIATE_SERVICE_REJ, 3},
        {"none spoken", MsiAnswer::Normal, {4, 5, 6}, QUORL_MSI_INITIATE_SERVICE_REJ, 3},
        {"version 2 server, 3 wanted",
         MsiAnswer::Version2,
         {3, 0, 0},
         QUORL_MSI_INITIATE_SERVICE_REJ,
         2},
        {"version 2 server, 3 or 2 wanted",
         MsiAnswer::Version2,
         {3, 2, 0},
         QUORL_MSI_INITIATE_SERVICE_CFM,
         2},
    };
    for (const Case& c : cases) {
        msi_server_set_behaviour({c.answer});
        std::optional<Answer> a;
        runClient([&](Client& client) {
            client.initiate(c.wanted[0], c.wanted[1], c.wanted[2]);
            a = client.await();
        });
        ASSERT_TRUE(a) << c.name;
        EXPECT_EQ(a->sigNo, c.sigNo) << c.name;
        EXPECT_EQ(a->word(4), QUORL_MSI_SIGNAL_REVISION) << c.name;
        // The word at offset 8 is the selected version in a confirmation and the highest available
        // one in a rejection, hence one expected value for both. The reason at offset 12 is
        // checked for rejections only.
        EXPECT_EQ(a->word(8), c.selectedOrHighest) << c.name;
        if (c.sigNo == QUORL_MSI_INITIATE_SERVICE_REJ) {
            EXPECT_EQ(a->word(12), MSI_INIT_REJECT_NO_VERSION) << c.name;
        }
    }
    std::optional<Answer> shortAnswer;
    runClient([&](Client& client) {
        // Two words are less than a full initiation, so the server has to refuse by size, with
        // another reason than for a version it doesn't speak.
        uint32_t body[2] = {QUORL_MSI_INITIATE_SERVICE_REQ, 200};
        client.send(QUORL_MSI_INITIATE_SERVICE_REQ, body, sizeof body);
        shortAnswer = client.await();
    });
    ASSERT_TRUE(shortAnswer);
    EXPECT_EQ(shortAnswer->sigNo, QUORL_MSI_INITIATE_SERVICE_REJ);
    EXPECT_EQ(shortAnswer->word(12), MSI_INIT_REJECT_BAD_REQUEST);
}

// Restart types 2, 1 and 4 keep the contents of blocks, and types 0 and 5 zero them. The address
// stays the same either way, because a name keeps its slot.
TEST_F(MsiServer, BlocksLiveAtFixedSlotsAndComeBackAfterAWarmStart) {
    msi_server_boot(0);
    uint32_t first = 0, second = 0, again = 0;
    uint32_t firstResult = 0, againResult = 0;
    runClient([&](Client& client) {
        first = client.block(1000004, "Acp34olvanCmnMs", &firstResult);
        client.alloc(4096, "page");
        second = client.await()->word(4);
    });
    EXPECT_EQ(first, MSI_SERVER_BASE);
    EXPECT_EQ(firstResult, QUORL_MSI_MEM_ALLOC);
    // The second name takes the next slot, a full slot size further on, however small the first
    // block is.
    EXPECT_EQ(second, MSI_SERVER_BASE + MSI_SERVER_SLOT_SIZE);
    std::memcpy(at(first), "kept", 4);
    // This is the last byte of the block, 1000004 - 1. Checking it together with the first four
    // shows that the whole length survives and not just the beginning.
    at(first)[1000003] = 0x5A;

    for (uint32_t restartType : {2u, 1u, 4u}) {
        msi_server_boot(restartType);
        runClient([&](Client& client) {
            again = client.block(1000004, "Acp34olvanCmnMs", &againResult);
        });
        EXPECT_EQ(again, first) << "restart type " << restartType;
        EXPECT_EQ(againResult, QUORL_MSI_MEM_RECOVER) << "restart type " << restartType;
        EXPECT_EQ(std::memcmp(at(again), "kept", 4), 0) << "restart type " << restartType;
        EXPECT_EQ(at(again)[1000003], 0x5A) << "restart type " << restartType;
    }
    for (uint32_t restartType : {0u, 5u}) {
        // The mark is written again in each round, because the previous cold start has cleared it;
        // otherwise the zero below would prove nothing.
        std::memcpy(at(first), "kept", 4);
        msi_server_boot(restartType);
        // Zeroing happens at boot, before a client asks. The zeroed flag then stays set until the
        // first request, which is answered as a new block rather than a recovered one and clears
        // the flag.
        EXPECT_TRUE(msi_server_blocks()[0].zeroed) << "restart type " << restartType;
        EXPECT_EQ(at(first)[0], 0) << "restart type " << restartType;
        runClient([&](Client& client) {
            again = client.block(1000004, "Acp34olvanCmnMs", &againResult);
        });
        EXPECT_EQ(again, first) << "restart type " << restartType;
        EXPECT_EQ(againResult, QUORL_MSI_MEM_ALLOC) << "restart type " << restartType;
        EXPECT_FALSE(msi_server_blocks()[0].zeroed) << "restart type " << restartType;
    }
    // A smaller size gets the kept block too.
    runClient([&](Client& client) { again = client.block(100, "Acp34olvanCmnMs", &againResult); });
    EXPECT_EQ(again, first);
    EXPECT_EQ(againResult, QUORL_MSI_MEM_RECOVER);
}

// The wanted block is the second one, so the test also shows that a block returns to its own slot
// and not simply to the first free one.
TEST_F(MsiServer, BlocksAreTakenUpAgainFromTheStateFolder) {
    uint32_t address = 0;
    runClient([&](Client& client) {
        client.block(4096, "first");
        address = client.block(10000, "keep");
    });
    std::memcpy(at(address), "from the file", 13);
    // Another folder lets these blocks go; coming back takes them up from their files.
    ASSERT_TRUE(msi_server_install(stateDir + "/b"));
    EXPECT_TRUE(msi_server_blocks().empty());
    ASSERT_TRUE(msi_server_install(stateDir + "/a"));
    std::vector<MsiBlockInfo> blocks = msi_server_blocks();
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[1].name, "keep");
    EXPECT_EQ(blocks[1].address, address);
    EXPECT_EQ(blocks[1].size, 10000u);
    msi_server_boot(2);
    uint32_t again = 0, result = 0;
    runClient([&](Client& client) { again = client.block(10000, "keep", &result); });
    EXPECT_EQ(again, address);
    EXPECT_EQ(result, QUORL_MSI_MEM_RECOVER);
    EXPECT_EQ(std::memcmp(at(again), "from the file", 13), 0);
    // Leaving a folder and coming back to it in good order reports nothing.
    EXPECT_TRUE(console.empty()) << console;
}

TEST_F(MsiServer, UnsoundRowsOfTheIndexAreForgotten) {
    const std::string dir = stateDir + "/c";
    std::filesystem::create_directories(dir);
    const std::string rows = "0 4096 nofile\n" // no block file
                             "99 4096 far\n"   // no such slot
                             "x y\n"           // not a row
                             "1 0 empty\n";    // no size
    std::string error;
    // The rows go through state_file::write so that the file passes its check as a whole. Written
    // as plain text it would be taken as absent, and the single rows would never be looked at.
    ASSERT_TRUE(state_file::write(
        dir + "/blocks", std::span(reinterpret_cast<const uint8_t*>(rows.data()), rows.size()),
        &error));
    ASSERT_TRUE(msi_server_install(dir));
    EXPECT_TRUE(msi_server_blocks().empty());
    EXPECT_NE(console.find("block row \"0 4096 nofile\""), std::string::npos) << console;
    EXPECT_NE(console.find("block row \"99 4096 far\""), std::string::npos) << console;
    EXPECT_NE(console.find("block row \"x y\""), std::string::npos) << console;
    EXPECT_NE(console.find("block row \"1 0 empty\""), std::string::npos) << console;
    // The vector starts with one byte, so finding it empty shows that the read replaced it. The
    // index itself must be valid and hold no rows, so the forgotten ones don't come back at the
    // next installation.
    std::vector<uint8_t> rest{0};
    EXPECT_EQ(state_file::read(dir + "/blocks", &rest, "test"), state_file::Read::Ok);
    EXPECT_TRUE(rest.empty());
}

// A row of the index edited to a plausible wrong size fails the index's check: its blocks count
// as absent (reported once) and the next request gets a new block of the size it asks for.
TEST_F(MsiServer, AnIndexEditedOutsideTheBoardIsNotTrusted) {
    runClient([&](Client& client) { client.block(1000004, "Acp34olvanCmnMs"); });
    ASSERT_TRUE(msi_server_install(stateDir + "/b")); // this board's run ends
    const std::string index = stateDir + "/a/blocks";
    std::string text;
    {
        std::ifstream in(index, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // rfind with position 0 tests whether the text starts with this row: slot 0, then the size,
    // then the name.
    ASSERT_EQ(text.rfind("0 1000004 ", 0), 0u);
    // Nine characters are replaced by nine, so the length stays the same and the new size would
    // still fit a slot. The row alone gives no hint of the change; the check has to find it.
    text.replace(0, 9, "0 1000000");
    // The temporary stream is closed at the end of this statement, so the changed text is on disk
    // before the server reads it.
    std::ofstream(index, std::ios::binary | std::ios::trunc) << text;

    for (const char* dir : {"/a", "/b", "/a"}) // power-on twice, with another board between
        ASSERT_TRUE(msi_server_install(stateDir + dir));
    EXPECT_TRUE(msi_server_blocks().empty());
    // Comparing the whole console text proves that the message came once, although folder "a" was
    // installed twice.
    EXPECT_EQ(console,
              "state: " + index +
                  " (memory blocks) fails its check of size and CRC-32; taken as absent\n");
    msi_server_boot(0);
    uint32_t address = 0, result = 0;
    // As the old row is gone, the name gets slot 0 again with the full size it asks for, as a new
    // block.
    runClient([&](Client& client) { address = client.block(1000004, "Acp34olvanCmnMs", &result); });
    EXPECT_EQ(address, MSI_SERVER_BASE);
    EXPECT_EQ(result, QUORL_MSI_MEM_ALLOC);
}

// A block file whose bytes changed outside the board after the index noted its check counts as
// absent (reported once); the other blocks come back.
TEST_F(MsiServer, ABlockChangedOutsideTheBoardIsNotTrusted) {
    uint32_t kept = 0;
    runClient([&](Client& client) {
        client.block(4096, "spoilt");
        kept = client.block(8192, "kept");
    });
    std::memcpy(at(kept), "kept", 4);
    ASSERT_TRUE(msi_server_install(stateDir + "/b")); // lets the blocks go, checks noted
    {
        // Opening for reading and writing keeps the file's length, so one byte at offset 100
        // differs and the size still matches; the checksum has to catch it. The inner scope closes
        // the file before the next installation.
        std::fstream block(stateDir + "/a/block-00",
                           std::ios::in | std::ios::out | std::ios::binary);
        block.seekp(100);
        block.put('X');
    }
    ASSERT_TRUE(msi_server_install(stateDir + "/a"));
    std::vector<MsiBlockInfo> blocks = msi_server_blocks();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].name, "kept");
    // The contents are there right after the installation, before a client has asked for the
    // block.
    EXPECT_EQ(std::memcmp(at(kept), "kept", 4), 0);
    EXPECT_EQ(console, "state: " + stateDir +
                           "/a/block-00 (memory block) fails its check of size and CRC-32; taken "
                           "as absent\n");
}

// After a cold start the first request gives a kept block the size it asks for, larger or
// smaller; after a warm one a larger request is still refused.
TEST_F(MsiServer, AColdStartGivesEveryBlockItsRequestedSizeAgain) {
    runClient([&](Client& client) { client.block(4096, "grows"); });
    struct Step {
        uint32_t restartType;
        uint32_t size;
        bool confirmed;
        uint32_t keptSize;
    };
    const Step steps[] = {
        {0, 100000, true, 100000}, {2, 200000, false, 100000}, {5, 200000, true, 200000},
        {0, 50, true, 50},         {2, 50, true, 50},
    };
    for (const Step& step : steps) {
        msi_server_boot(step.restartType);
        uint32_t address = 0;
        runClient([&](Client& client) { address = client.block(step.size, "grows"); });
        // block returns 0 for a refusal, so a nonzero address stands for a confirmation.
        EXPECT_EQ(address != 0, step.confirmed) << step.restartType << " " << step.size;
        ASSERT_EQ(msi_server_blocks().size(), 1u);
        EXPECT_EQ(msi_server_blocks()[0].size, step.keptSize)
            << step.restartType << " " << step.size;
        EXPECT_EQ(msi_server_blocks()[0].address, MSI_SERVER_BASE);
    }
    // The block is taken up again from its folder with its new size.
    ASSERT_TRUE(msi_server_install(stateDir + "/b"));
    // Coming back to the folder must bring the last size, 50, and not the 4096 the block was first
    // made with.
    ASSERT_TRUE(msi_server_install(stateDir + "/a"));
    ASSERT_EQ(msi_server_blocks().size(), 1u);
    EXPECT_EQ(msi_server_blocks()[0].size, 50u);
    EXPECT_TRUE(console.empty()) << console;
}

// Each case runs in a new process, so the initiation of an earlier case can't make a later one
// succeed. An initiation for version 2 is answered like none at all, since allocation needs
// version 3.
TEST_F(MsiServer, RequestsItCannotServeAreRejected) {
    struct Case {
        const char* name;
        bool initiated;
        uint32_t pv;
        uint32_t size;
        std::string regionName; // 16 bytes travel; "" is an empty name
        bool unterminated;
        uint32_t reason;
    };
    const Case cases[] = {
        {"not initiated", false, 3, 64, "x", false, MSI_REJECT_NOT_INITIATED},
        {"initiated for version 2", true, 2, 64, "x", false, MSI_REJECT_NOT_INITIATED},
        {"size 0", true, 3, 0, "x", false, MSI_REJECT_BAD_SIZE},
        {"more than a slot", true, 3, MSI_SERVER_SLOT_SIZE + 1, "x", false, MSI_REJECT_BAD_SIZE},
        {"empty name", true, 3, 64, "", false, MSI_REJECT_BAD_REQUEST},
        {"name without its NUL", true, 3, 64, "ABCDEFGHIJKLMNOP", true, MSI_REJECT_BAD_REQUEST},
        {"larger than the kept block", true, 3, 8193, "kept", false, MSI_REJECT_SIZE_DIFFERS},
    };
    // The last case needs this block: 8193 bytes is one more than the 8192 kept, while it would
    // still fit a slot.
    runClient([](Client& client) { client.block(8192, "kept"); });
    for (const Case& c : cases) {
        std::optional<Answer> a;
        runClient([&](Client& client) {
            if (c.initiated) {
                client.initiate(c.pv);
                client.await();
            }
            QuorlMsiSMemResidentAlloc req{QUORL_MSI_S_MEM_RESIDENT_ALLOC, c.size, 7, 0, 2, 1, {}};
            // Copying all 16 characters leaves no room for the NUL. QuorlMsi_copyName is not used
            // here, as the test needs the field filled to its end.
            if (c.unterminated)
                std::memcpy(req.regionName, c.regionName.data(), QUORL_MSI_NAME_SIZE);
            else
                QuorlMsi_copyName(req.regionName, c.regionName.c_str());
            client.send(req.sigNo, &req, sizeof req);
            a = client.await();
        });
        ASSERT_TRUE(a) << c.name;
        EXPECT_EQ(a->sigNo, QUORL_MSI_S_MEM_ALLOC_REJ) << c.name;
        EXPECT_EQ(a->word(4), c.reason) << c.name;
        // The reference 7 and the name are compared where the request itself was well formed; for
        // a bad request the reason alone counts.
        if (c.reason != MSI_REJECT_BAD_REQUEST) {
            EXPECT_EQ(a->word(8), 7u) << c.name << ": the client reference comes back";
            EXPECT_EQ(a->name(12), c.regionName) << c.name;
        }
    }
    std::optional<Answer> shortAnswer;
    runClient([&](Client& client) {
        client.initiate(3);
        client.await();
        uint32_t body[2] = {QUORL_MSI_S_MEM_RESIDENT_ALLOC, 64};
        client.send(QUORL_MSI_S_MEM_RESIDENT_ALLOC, body, sizeof body);
        shortAnswer = client.await();
    });
    ASSERT_TRUE(shortAnswer);
    EXPECT_EQ(shortAnswer->sigNo, QUORL_MSI_S_MEM_ALLOC_REJ);
    EXPECT_EQ(shortAnswer->word(4), MSI_REJECT_BAD_REQUEST);
    // Only the block made before the loop exists, so none of the refused requests left a block
    // behind.
    EXPECT_EQ(msi_server_blocks().size(), 1u);
}

// Fills every slot with a block of its own name. One more name must then be refused for lack of
// room, even though the blocks are just 16 bytes: slots are counted, not bytes.
TEST_F(MsiServer, SlotsRunOut) {
    uint32_t last = 1;
    runClient([&](Client& client) {
        char name[8];
        for (uint32_t n = 0; n < MSI_SERVER_SLOTS; ++n) {
            std::snprintf(name, sizeof name, "b%u", n);
            ASSERT_NE(client.block(16, name), 0u) << name;
        }
        client.alloc(16, "one too many");
        std::optional<Answer> a = client.await();
        // 0 stands for a missing answer or one that isn't a rejection, so neither can pass for the
        // expected reason.
        last = a && a->sigNo == QUORL_MSI_S_MEM_ALLOC_REJ ? a->word(4) : 0;
    });
    EXPECT_EQ(last, MSI_REJECT_NO_ROOM);
    EXPECT_EQ(msi_server_blocks().back().address,
              MSI_SERVER_BASE + (MSI_SERVER_SLOTS - 1) * MSI_SERVER_SLOT_SIZE);
}

TEST_F(MsiServer, ScriptedAnswers) {
    struct Case {
        const char* name;
        MsiBehaviour behaviour;
        std::optional<SIGSELECT> sigNo; // nullopt: no answer
        uint32_t word4;                 // address or reject reason
        uint64_t lateMs;
    };
    const Case cases[] = {
        {"reject", {MsiAnswer::Reject}, QUORL_MSI_S_MEM_ALLOC_REJ, MSI_REJECT_SCRIPTED, 0},
        {"address 0", {MsiAnswer::Zero}, QUORL_MSI_S_MEM_ALLOC_CFM, 0, 0},
        {"silent", {MsiAnswer::Silent}, std::nullopt, 0, 0},
        {"late", {MsiAnswer::Late, 800}, QUORL_MSI_S_MEM_ALLOC_CFM, MSI_SERVER_BASE, 800},
        {"normal", {}, QUORL_MSI_S_MEM_ALLOC_CFM, MSI_SERVER_BASE, 0},
    };
    for (const Case& c : cases) {
        std::optional<Answer> a;
        uint64_t askedUs = 0;
        runClient([&](Client& client) {
            client.initiate(3);
            client.await();
            // The behaviour is set after the initiation was answered, so it affects the allocation
            // alone. It is put back to normal before the client ends, so the next case can
            // initiate as usual.
            msi_server_set_behaviour(c.behaviour);
            askedUs = ose::now_us();
            client.alloc(64, "blk");
            // The wait of 10 s is well above the 800 ms of the late answer. In the silent case it
            // runs out completely, which gives nullopt.
            a = client.await(10000);
            msi_server_set_behaviour({});
        });
        EXPECT_EQ(a.has_value(), c.sigNo.has_value()) << c.name;
        if (!a || !c.sigNo) continue;
        EXPECT_EQ(a->sigNo, *c.sigNo) << c.name;
        EXPECT_EQ(a->word(4), c.word4) << c.name;
        // Time is OSE time in microseconds; dividing by 1000 gives whole milliseconds, so a delay
        // below 1 ms counts as 0.
        EXPECT_EQ((a->atUs - askedUs) / 1000, c.lateMs) << c.name;
    }
    EXPECT_EQ(msi_server_describe({MsiAnswer::Late, 6000}), "answers late 6000 ms");
    EXPECT_EQ(msi_server_describe({}), "answers normally");
}

// The whole log is compared, so an extra, missing or reordered line fails too. The first boot
// finds no blocks, and the second, a warm one, finds the one made in between.
TEST_F(MsiServer, TheLogTellsBootsRequestsAndAnswers) {
    msi_server_boot(0);
    runClient([](Client& client) {
        client.block(1000004, "Acp34olvanCmnMs");
        uint32_t word = 0;
        // The client doesn't wait for an answer to this unknown signal; the log must name it as
        // not served.
        client.send(0x12345, &word, sizeof word);
    });
    msi_server_boot(2);
    runClient([](Client& client) { client.block(1000004, "Acp34olvanCmnMs"); });
    // Lets the simulation finish outstanding work before the log is read.
    ose::settle();
    EXPECT_EQ(msi_server_log(),
              (std::vector<std::string>{
                  "boot cold (restart type 0): no blocks zeroed",
                  "initiate from client wants 3,0,0: confirmed version 3",
                  "alloc \"Acp34olvanCmnMs\" 1000004 bytes words 0,0,2,1 from client: new block @ "
                  "0x40000000",
                  "signal 0x12345 from client: not served",
                  "boot warm (restart type 2): 1 block kept",
                  "initiate from client wants 3,0,0: confirmed version 3",
                  "alloc \"Acp34olvanCmnMs\" 1000004 bytes words 0,0,2,1 from client: recovered @ "
                  "0x40000000",
              }));
}

// An empty folder name means there are no files to take the block from, so its contents must
// outlast the warm start in memory.
TEST_F(MsiServer, WithoutAStateFolderBlocksLiveInMemory) {
    ASSERT_TRUE(msi_server_install(""));
    uint32_t address = 0, again = 0, result = 0;
    runClient([&](Client& client) { address = client.block(64, "mem"); });
    ASSERT_EQ(address, MSI_SERVER_BASE);
    std::memcpy(at(address), "mem", 3);
    msi_server_boot(2);
    runClient([&](Client& client) { again = client.block(64, "mem", &result); });
    EXPECT_EQ(again, address);
    EXPECT_EQ(result, QUORL_MSI_MEM_RECOVER);
    EXPECT_EQ(std::memcmp(at(again), "mem", 3), 0);
}

} // namespace

// A block file that is a link, or something that is not a regular file, is never followed or
// mapped: its row is forgotten with the file and the cause named, and the block made again takes
// the link's place without touching what the link names.
TEST_F(MsiServer, ABlockFileThatIsALinkOrNotAFileIsNeverMapped) {
    // plant puts something other than a regular file at the block's path. madeAgain tells whether
    // the next request can replace it: a link gives way to a new file, while a folder or FIFO
    // stays and the request is refused.
    struct Case {
        const char* name;
        void (*plant)(const std::string& block, const std::string& victim);
        const char* cause;
        bool madeAgain;
    };
    const Case cases[] = {
        {"a link",
         [](const std::string& b, const std::string& v) { symlink(v.c_str(), b.c_str()); },
         "(it is a link, not followed)", true},
        {"a folder", [](const std::string& b, const std::string&) { mkdir(b.c_str(), 0755); },
         "(it is a folder, not a regular file)", false},
        {"a FIFO", [](const std::string& b, const std::string&) { mkfifo(b.c_str(), 0644); },
         "(it is a FIFO, not a regular file)", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case has its own folder and victim file, so what one case planted can't influence
        // the next.
        const std::string dir = stateDir + "/case" + std::to_string(++n);
        const std::string victim = stateDir + "/victim" + std::to_string(n);
        std::ofstream(victim) << "victim";
        ASSERT_TRUE(msi_server_install(dir));
        runClient([](Client& client) { client.block(4096, "Acp34olvanCmnMs"); });
        ASSERT_TRUE(msi_server_install(stateDir + "/a")); // the run ends: the checks are noted
        const std::string block = dir + "/block-00";
        // The real block file has to go first, as a link, folder or FIFO can't be created at a
        // path that is taken. Its row stays in the index and now leads to the planted entry.
        std::filesystem::remove(block);
        c.plant(block, victim);
        // Earlier messages are dropped, so the text found below comes from the installation that
        // follows.
        console.clear();
        ASSERT_TRUE(msi_server_install(dir)) << c.name;
        EXPECT_TRUE(msi_server_blocks().empty()) << c.name;
        EXPECT_NE(console.find(block + " cannot be used " + c.cause + "; the block is forgotten"),
                  std::string::npos)
            << c.name << ": " << console;
        msi_server_boot(2);
        std::optional<Answer> a;
        runClient([&a](Client& client) {
            client.initiate(3);
            client.await();
            client.alloc(4096, "Acp34olvanCmnMs");
            a = client.await();
        });
        ASSERT_TRUE(a) << c.name;
        EXPECT_EQ(a->sigNo, c.madeAgain ? QUORL_MSI_S_MEM_ALLOC_CFM : QUORL_MSI_S_MEM_ALLOC_REJ)
            << c.name;
        if (!c.madeAgain) {
            // The reason code is the same as for slots that have run out, so the cause can be told
            // only from the log line.
            EXPECT_EQ(a->word(4), MSI_REJECT_NO_ROOM) << c.name;
            std::vector<std::string> log = msi_server_log();
            EXPECT_NE(log.back().find("rejected, " + block + " cannot be used " + c.cause),
                      std::string::npos)
                << c.name << ": " << log.back();
        }
        // The link named this file, so its unchanged text shows that the new block was not written
        // through the link.
        std::ifstream in(victim);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "victim") << c.name;
        // Leaves the case's folder, so the next case starts with the server on "a".
        ASSERT_TRUE(msi_server_install(stateDir + "/a"));
    }
}

// A block file that cannot be read (through the seam: the tests run with every permission) is
// named with its cause when its row is forgotten, and the refusal of the block made again names
// it too, with the reason code of a block that has no room.
TEST_F(MsiServer, AnUnreadableBlockFileIsRefusedWithItsCause) {
    const std::string dir = stateDir + "/unreadable";
    ASSERT_TRUE(msi_server_install(dir));
    runClient([](Client& client) { client.block(4096, "Acp34olvanCmnMs"); });
    ASSERT_TRUE(msi_server_install(stateDir + "/a"));
    const std::string block = dir + "/block-00";
    // From here on, opening this path fails with EACCES, whatever permissions the test process
    // has. The setting stays until it is lifted, so both the installation and the later request
    // meet it.
    state_file::fail_opens(block, EACCES);
    console.clear();
    ASSERT_TRUE(msi_server_install(dir));
    EXPECT_NE(console.find(block + " cannot be used (Permission denied); the block is forgotten"),
              std::string::npos)
        << console;
    msi_server_boot(2);
    std::optional<Answer> a;
    runClient([&a](Client& client) {
        client.initiate(3);
        client.await();
        client.alloc(4096, "Acp34olvanCmnMs");
        a = client.await();
    });
    // The failure is lifted before the checks, because a failing ASSERT returns at once and would
    // leave it in place for later tests.
    state_file::fail_opens(block, 0);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->sigNo, QUORL_MSI_S_MEM_ALLOC_REJ);
    EXPECT_EQ(a->word(4), MSI_REJECT_NO_ROOM);
    EXPECT_NE(
        msi_server_log().back().find("rejected, " + block + " cannot be used (Permission denied)"),
        std::string::npos)
        << msi_server_log().back();
}

// An index that is a FIFO is neither opened (it would block) nor replaced: it is reported once
// as unreadable and once as not kept, however often the server would save it.
TEST_F(MsiServer, AnIndexThatIsAFifoIsReportedOnceAndLeftThere) {
    const std::string dir = stateDir + "/fifo";
    std::filesystem::create_directories(dir);
    // The FIFO must exist before the installation, so the server meets it on its first read of the
    // index.
    ASSERT_EQ(mkfifo((dir + "/blocks").c_str(), 0644), 0);
    console.clear();
    ASSERT_TRUE(msi_server_install(dir));
    // Three cold boots, each with an allocation, and the sync afterwards give the server several
    // occasions to save the index. The exact text below allows one message for reading and one for
    // saving.
    for (int boot = 0; boot < 3; ++boot) {
        msi_server_boot(0);
        runClient([](Client& client) { client.block(4096, "Acp34olvanCmnMs"); });
    }
    msi_server_sync();
    EXPECT_EQ(console, "state: " + dir +
                           "/blocks (memory blocks) cannot be read (it is a FIFO, not a regular "
                           "file); taken as absent\nstate: " +
                           dir +
                           "/blocks (memory blocks) cannot be saved (it is a FIFO, not a regular "
                           "file); it is not kept\n");
    // Saving must not have put a regular file in the FIFO's place.
    EXPECT_TRUE(std::filesystem::is_fifo(dir + "/blocks"));
}
