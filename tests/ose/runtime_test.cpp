// Run-time stand-in: output routing, shell commands, heap, BIOS modules and files.
#include "platform/ose/ose_sim.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

// Runs the simulated kernel through shells, printf, heap, BIOS handles, files and the clock, and
// checks what comes out. Work done inside processes follows one pattern: spawn them, call
// ose::settle() so that they run until they block or end, then look at the results from the test.
// Kernel state is global, so the fixture shuts the world down and clears the logged errors after
// each case. The file cases each build a folder of their own, point the firmware's root at it and
// compare what the firmware calls return with what std::filesystem sees on the host.
constexpr SIGSELECT ANY[] = {0};

class Runtime : public ::testing::Test {
  protected:
    void SetUp() override {
        // The callback appends, so a case that wants only its latest output has to clear the
        // string itself.
        ose::set_console([this](std::string_view t) { console += t; });
    }
    void TearDown() override {
        ose::shutdown();
        // The callback captured this fixture, so it has to be detached before the fixture and its
        // string are destroyed.
        ose::set_console(nullptr);
        ose::clear_errors();
    }
    std::string console;
};

// A command that waits for a go signal so that two shells can run at once.
int talkHandler(int argc, char** argv) {
    // Printed before blocking, the rest after the signal, so each shell has an unfinished line
    // while the other one runs.
    ose_printf("%s says", argv[0]);
    SIGNAL* go = ose_receive(ANY, __FILE__, __LINE__);
    // The receiver owns the buffer it was given and has to free it.
    ose_free_buf(&go, __FILE__, __LINE__);
    for (int i = 1; i < argc; ++i)
        ose_printf(" %s", argv[i]);
    ose_printf("\n");
    return 0;
}

TEST_F(Runtime, EachShellGetsItsOwnText) {
    PROCESS lm = ose::create_block("lm");
    ose::spawn("owner", 18, lm, [] {
        ose_shell_add_cmd("talk", "talk WORDS", "says words", talkHandler);
        // Nothing is sent to the owner, so it stays blocked here and its block keeps a live
        // process while the command is used.
        ose_receive(ANY, __FILE__, __LINE__);
    });
    // The command is registered by the owner process, so that process must have run before
    // run_command can find the name.
    ose::settle();
    std::string a, b;
    PROCESS sa = ose::run_command("talk one two", [&](std::string_view t) { a += t; });
    PROCESS sb = ose::run_command("talk three", [&](std::string_view t) { b += t; });
    ose::settle();
    // The shell started last is released first, so the right text in each string cannot come
    // merely from the order of starting.
    for (PROCESS s : {sb, sa}) {
        // talkHandler receives with ANY, so the signal number 1 has no special meaning here.
        SIGNAL* go = ose_alloc(4, 1, __FILE__, __LINE__);
        ose_send(&go, s, __FILE__, __LINE__);
    }
    ose::settle();
    EXPECT_EQ(a, "talk says one two\n");
    EXPECT_EQ(b, "talk says three\n");
    // An unknown command starts no shell and gives process 0.
    EXPECT_EQ(ose::run_command("nosuch", nullptr), 0u);
}

TEST_F(Runtime, ACommandGivesItsResultWhenItReturns) {
    PROCESS lm = ose::create_block("lm");
    ose::spawn("owner", 18, lm, [] {
        ose_shell_add_cmd("talk", "talk WORDS", "says words", talkHandler);
        ose_shell_add_cmd("usage", "usage", "fails", [](int, char**) { return 20; });
        ose_receive(ANY, __FILE__, __LINE__);
    });
    ose::settle();
    std::vector<int> results;
    // Results are collected in the order in which commands finish: 20 from "usage" at once, then 0
    // from "talk" after its signal.
    auto done = [&](int r) { results.push_back(r); };
    ose::run_command("usage", nullptr, done);
    ose::settle();
    EXPECT_EQ(results, std::vector<int>{20});
    PROCESS talk = ose::run_command("talk", nullptr, done);
    ose::settle();
    EXPECT_EQ(results.size(), 1u); // still waiting for its go
    SIGNAL* go = ose_alloc(4, 1, __FILE__, __LINE__);
    ose_send(&go, talk, __FILE__, __LINE__);
    ose::settle();
    EXPECT_EQ(results, (std::vector<int>{20, 0}));
}

TEST_F(Runtime, CommandsOfAnEndedBlockAreGone) {
    PROCESS lm = ose::create_block("lm");
    ose::spawn("owner", 18, lm, [] {
        ose_shell_add_cmd("talk", "talk", "says", talkHandler);
        ose_receive(ANY, __FILE__, __LINE__);
    });
    ose::settle();
    // Shows that the command was registered, without which the null result at the end would prove
    // nothing.
    ASSERT_NE(ose::find_command("talk"), nullptr);
    // The kill names the block, not the owner process; the block's commands go with it.
    ose_kill_proc(lm, __FILE__, __LINE__);
    ose::settle();
    EXPECT_EQ(ose::find_command("talk"), nullptr);
}

TEST_F(Runtime, PrintfOutsideAShellGoesToThePrintProcess) {
    std::string printed;
    ose::spawn(ose::PRINT_PROCESS, 12, 0, [&] {
        for (;;) {
            SIGNAL* s = ose_receive(ANY, __FILE__, __LINE__);
            // The text starts right behind the signal number and is read up to its terminating
            // null.
            printed += reinterpret_cast<const char*>(s) + sizeof(SIGSELECT);
            ose_free_buf(&s, __FILE__, __LINE__);
        }
    });
    // This process was spawned directly and is no command's shell, so its text is sent as a signal
    // to the process named PRINT_PROCESS.
    ose::spawn("worker", 18, 0, [] { ose_printf("value %d\n", 42); });
    ose::settle();
    EXPECT_EQ(printed, "value 42\n");
    // The print process takes the text in place of the console; it must not appear in both.
    EXPECT_EQ(console, "");
}

// A text printed outside any process reaches the console as printf would give it, for the
// formats taken as they are (no conversion, one whole string) and for those formatted.
TEST_F(Runtime, PrintfGivesTheTextOfEveryFormat) {
    const char* none = nullptr;
    // With "-7" behind it the result is 5002 characters, which must arrive whole and be counted in
    // full.
    const std::string longText(5000, 'x');
    struct Case {
        const char* name;
        std::function<int()> print;
        std::string expected;
    };
    // A negative precision counts as none, so -1 gives all of "abcdef". A null string prints as
    // "(null)", but as nothing when cut to 3, since those six characters do not fit.
    const Case cases[] = {
        {"no conversion", [] { return ose_printf("plain text\n"); }, "plain text\n"},
        {"empty", [] { return ose_printf("%s", ""); }, ""},
        {"percent", [] { return ose_printf("100%%\n"); }, "100%\n"},
        {"one string", [] { return ose_printf("%s", "a whole text"); }, "a whole text"},
        {"cut string", [] { return ose_printf("%.*s", 3, "abcdef"); }, "abc"},
        {"short string", [] { return ose_printf("%.*s", 10, "abc"); }, "abc"},
        {"no precision", [] { return ose_printf("%.*s", -1, "abcdef"); }, "abcdef"},
        {"null string", [&] { return ose_printf("%s", none); }, "(null)"},
        {"null cut", [&] { return ose_printf("%.*s", 3, none); }, ""},
        {"formatted", [] { return ose_printf("value %d %s\n", 42, "x"); }, "value 42 x\n"},
        {"longer than its buffer", [&] { return ose_printf("%s-%d", longText.c_str(), 7); },
         longText + "-7"},
    };
    for (const Case& c : cases) {
        console.clear();
        int n = c.print();
        EXPECT_EQ(console, c.expected) << c.name;
        // The return value is the number of characters printed, as with printf: 5 for "100%\n",
        // where the doubled percent sign counts once.
        EXPECT_EQ(n, static_cast<int>(c.expected.size())) << c.name;
    }
}

TEST_F(Runtime, HeapFailuresAndBadFrees) {
    // Makes just the next allocation fail; the one after it succeeds again.
    ose::heap_fail(1);
    EXPECT_EQ(ose_malloc(16, __FILE__, __LINE__), nullptr);
    void* p = ose_malloc(16, __FILE__, __LINE__);
    ASSERT_NE(p, nullptr);
    // The failed allocation is not counted.
    EXPECT_EQ(ose::heap_blocks_in_use(), 1u);
    ose_free(p, __FILE__, __LINE__);
    EXPECT_EQ(ose::heap_blocks_in_use(), 0u);
    // The address of a local variable never came from ose_malloc; freeing it is logged as an error
    // and the program goes on.
    int local = 0;
    ose_free(&local, __FILE__, __LINE__);
    ASSERT_EQ(ose::errors().size(), 1u);
    EXPECT_EQ(ose::errors()[0].code, ose::ERR_FREE_UNKNOWN_HEAP);
}

TEST_F(Runtime, BiosModulesAnswerThroughTheirHandler) {
    // The handler gets the function number and the argument array, so function 5 with first
    // argument 10 gives 15.
    ose::bios_register("demoInit", [](OSADDRESS fn, const OSADDRESS a[6]) { return fn + a[0]; });
    OSADDRESS h = biosOpen("demoInit");
    ASSERT_NE(h, 0u);
    EXPECT_EQ(biosCall(h, 5, 10), 15u);
    EXPECT_EQ(biosOpen("missing"), 0u);
    // A call on a handle that no module has gives all bits set, while a failed open gives 0.
    EXPECT_EQ(biosCall(99, 1), static_cast<OSADDRESS>(-1));
}

TEST_F(Runtime, FilesLiveBelowTheStateFolderAndTheRomIsReadOnly) {
    // The process id in the name keeps test programs running at the same time out of each other's
    // folders.
    auto dir = std::filesystem::temp_directory_path() / ("ose-runtime-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "fs");
    // The root is the state folder; firmware paths start one level lower, so "/d/note.txt" becomes
    // fs/d/note.txt below it.
    ose::set_fs_root(dir.string());
    EXPECT_EQ(ose_mkdir("/d", 0770), 0);
    FILE* f = ose_fopen("/d/note.txt", "w");
    ASSERT_NE(f, nullptr);
    std::fputs("hello", f);
    std::fclose(f);
    EXPECT_TRUE(std::filesystem::exists(dir / "fs/d/note.txt"));
    EXPECT_EQ(ose_access("/d/note.txt", F_OK), 0);

    static const uint8_t image[] = {'C', 'F', 'G', '3'};
    // Both arrays are static and so outlast the case, as the fixture does not take the ROM table
    // back.
    static const OseRomFile rom[] = {{"config.cfg", image, sizeof image}};
    ose::set_romfs(rom, 1);
    FILE* r = ose_fopen("/romfs/config.cfg", "rb");
    ASSERT_NE(r, nullptr);
    // The image has four bytes and no terminator; the zeroed buffer ends the string after them.
    char buf[8] = {};
    EXPECT_EQ(std::fread(buf, 1, sizeof buf, r), 4u);
    std::fclose(r);
    EXPECT_EQ(std::string(buf), "CFG3");
    // The same name opened for reading above, so it is the write mode that is refused here.
    EXPECT_EQ(ose_fopen("/romfs/config.cfg", "wb"), nullptr);
    EXPECT_EQ(ose_fopen("/romfs/other", "rb"), nullptr);
    std::filesystem::remove_all(dir);
}

TEST_F(Runtime, ShellsOfABlockAreTheOnesRunningItsCommands) {
    PROCESS lm = ose::create_block("lm");
    ose::spawn("owner", 18, lm, [] {
        ose_shell_add_cmd("talk", "talk", "says", talkHandler);
        ose_receive(ANY, __FILE__, __LINE__);
    });
    ose::settle();
    // The shell stays blocked inside talkHandler, which keeps it among the block's shells until it
    // is killed.
    PROCESS shell = ose::run_command("talk waiting", nullptr);
    ose::settle();
    EXPECT_EQ(ose::shells_of(lm), std::vector<PROCESS>{shell});
    EXPECT_TRUE(ose::shells_of(ose::create_block("other")).empty());
    ose_kill_proc(shell, __FILE__, __LINE__);
    // There is no settle after the kill: the shell must be off the list as soon as ose_kill_proc
    // returns.
    EXPECT_TRUE(ose::shells_of(lm).empty());
}

TEST_F(Runtime, HeapBlocksOfUnloadedCodeAreReleased) {
    // The allocating file name is what places a block in a load module's memory.
    static const char unloaded[] = "unloaded.cpp";
    size_t before = ose::heap_blocks_in_use(), errorsBefore = ose::errors().size();
    // The block is tied to the address of the name string, not to its text, so it belongs to
    // whatever range holds that array.
    void* theirs = ose_malloc(16, unloaded, 1);
    void* ours = ose_malloc(16, __FILE__, __LINE__);
    ASSERT_EQ(ose::heap_blocks_in_use(), before + 2);
    auto begin = reinterpret_cast<OSADDRESS>(unloaded);
    // The range ends one past the array's last byte, 13 bytes from its start with the terminator.
    // The literal from __FILE__ lies elsewhere, so the other block stays.
    ose::heap_release_from(begin, begin + sizeof unloaded);
    EXPECT_EQ(ose::heap_blocks_in_use(), before + 1);
    ose_free(ours, __FILE__, __LINE__);
    EXPECT_EQ(ose::heap_blocks_in_use(), before);
    // Releasing the range logs no error, nor does freeing the remaining block. The released
    // pointer must not be freed again.
    EXPECT_EQ(ose::errors().size(), errorsBefore);
    (void)theirs;
}

// A path with ".." components, or one that a link leads outside, is not found; nothing is made
// or written outside STATE/fs/.
TEST_F(Runtime, NoFirmwarePathLeadsOutsideTheStateFolder) {
    namespace fs = std::filesystem;
    auto dir = fs::temp_directory_path() / ("ose-paths-" + std::to_string(getpid()));
    fs::create_directories(dir / "state/fs/d");
    fs::create_directories(dir / "outside");
    fs::create_symlink(dir / "outside", dir / "state/fs/link");
    ose::set_fs_root((dir / "state").string());
    // Paths with ".." are refused, not resolved: "/d/.." fails although it would only lead back to
    // the firmware's root.
    const char* refused[] = {
        "/../outside/x", "/d/../../outside/x", "/../../../../../../tmp/x", "..", "/d/..", "/link/x",
        "/link",         "d/../../x",
    };
    for (const char* path : refused) {
        // Cleared for each path, so that the ENOENT checked below cannot be left over from the
        // path before.
        errno = 0;
        EXPECT_EQ(ose_fopen(path, "w"), nullptr) << path;
        EXPECT_EQ(errno, ENOENT) << path;
        EXPECT_EQ(ose_mkdir(path, 0770), -1) << path;
        EXPECT_EQ(ose_access(path, F_OK), -1) << path;
    }
    EXPECT_TRUE(fs::is_empty(dir / "outside"));
    EXPECT_FALSE(fs::exists(dir / "x"));
    // Empty and "." components drop out, so this spelling names the plain d/note.
    EXPECT_EQ(ose::host_path("//d/./note"), (dir / "state/fs/d/note").string());
    FILE* f = ose_fopen("/d/./note", "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_TRUE(fs::exists(dir / "state/fs/d/note"));
    FILE* dotted = ose_fopen("/d/..x", "w"); // a name that only starts with ".."
    ASSERT_NE(dotted, nullptr);
    std::fclose(dotted);
    fs::remove_all(dir);
}

// No link below STATE/fs/ is followed, not even one that stays inside, and nothing that is not a
// regular file is opened (a FIFO would block the call): the firmware's files are its own.
TEST_F(Runtime, NoLinkBelowTheFirmwaresFolderIsFollowedAndNoFifoOpened) {
    namespace fs = std::filesystem;
    auto dir = fs::temp_directory_path() / ("ose-links-" + std::to_string(getpid()));
    // Leftovers under the same name would make the link and FIFO calls below fail, as these do not
    // replace what exists.
    fs::remove_all(dir);
    fs::create_directories(dir / "state/fs/d/real");
    std::ofstream(dir / "state/fs/d/real/note") << "inside";
    fs::create_directory_symlink(dir / "state/fs/d/real", dir / "state/fs/d/inner");
    fs::create_symlink(dir / "state/fs/d/real/note", dir / "state/fs/d/alias");
    ASSERT_EQ(mkfifo((dir / "state/fs/d/pipe").c_str(), 0644), 0);
    ose::set_fs_root((dir / "state").string());
    struct Case {
        const char* path;
        int error;
    };
    // A link looks like a missing file, while a FIFO and a folder have errors of their own; the
    // error is the same in each open mode.
    const Case cases[] = {
        {"/d/inner/note", ENOENT}, // a folder on the way that is a link
        {"/d/alias", ENOENT},      // the file itself a link
        {"/d/pipe", ENXIO},        // a FIFO
        {"/d/real", EISDIR},       // a folder
    };
    for (const Case& c : cases) {
        for (const char* mode : {"r", "w", "a", "r+"}) {
            errno = 0;
            EXPECT_EQ(ose_fopen(c.path, mode), nullptr) << c.path << " " << mode;
            EXPECT_EQ(errno, c.error) << c.path << " " << mode;
        }
        std::string contents;
        EXPECT_FALSE(ose::fs_read(c.path, &contents)) << c.path;
    }
    EXPECT_EQ(ose_access("/d/alias", F_OK), -1);
    EXPECT_EQ(ose_mkdir("/d/inner/x", 0770), -1);
    // Had the link been followed, the new folder would have appeared here, in the folder the link
    // names.
    EXPECT_FALSE(fs::exists(dir / "state/fs/d/real/x"));
    // A rename or a removal through a folder that is a link touches nothing where it leads.
    errno = 0;
    EXPECT_EQ(ose_rename("/d/inner/note", "/d/moved"), -1);
    EXPECT_EQ(errno, ENOENT);
    // The rename before went through the link at its source; this one does so at its target.
    EXPECT_EQ(ose_rename("/d/real/note", "/d/inner/moved"), -1);
    EXPECT_FALSE(fs::exists(dir / "state/fs/d/real/moved"));
    errno = 0;
    EXPECT_EQ(ose_remove("/d/inner/note"), -1);
    EXPECT_EQ(errno, ENOENT);
    // The text is still whole, so none of the "w" opens truncated the file through a link.
    std::ifstream in(dir / "state/fs/d/real/note");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "inside");
    std::string why;
    EXPECT_TRUE(ose::fs_remove("/d/alias", &why)) << why; // the link goes, not what it names
    EXPECT_TRUE(fs::exists(dir / "state/fs/d/real/note"));
    fs::remove_all(dir);
}

// A link where one of the platform's folders belongs gives way to a folder of the board's own
// at power-on; nothing is made where it led.
TEST_F(Runtime, PowerOnMakesThePlatformsFoldersInPlaceOfLinks) {
    namespace fs = std::filesystem;
    auto dir = fs::temp_directory_path() / ("ose-power-on-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "state/fs");
    fs::create_directories(dir / "outside");
    fs::create_directory_symlink(dir / "outside", dir / "state/fs/d");
    ose::set_fs_root((dir / "state").string());
    ASSERT_TRUE(ose::fs_power_on());
    // symlink_status looks at the entry itself; a plain is_directory on the path would also accept
    // a link to a folder.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir / "state/fs/d")));
    EXPECT_TRUE(fs::is_directory(dir / "state/fs/d/systemfiles/quorl"));
    EXPECT_TRUE(fs::is_empty(dir / "outside"));
    EXPECT_NE(console.find("is a link, not followed"), std::string::npos) << console;
    fs::remove_all(dir);
}

TEST_F(Runtime, TimeFollowsTheSimulatedClock) {
    // From a whole second on, whatever earlier cases of this program did with the clock.
    if (uint64_t part = ose::now_us() % 1'000'000) ose::advance((1'000'000 - part + 999) / 1000);
    // Starting less than a millisecond past a whole second makes the difference exact: from 2.0003
    // s, a sleep of 2.5 s ends near 4.5 s, and 4 - 2 is 2. A start at 2.6 s would give 3.
    time_t t0 = ose_time(nullptr);
    ose::spawn("sleeper", 10, 0, [] { ose_delay(2500, __FILE__, __LINE__); });
    // The predicate means "keep going": the run stops once the sleeper has ended, with ten
    // simulated seconds as the upper limit.
    ose::run(ose::now_us() + 10'000'000, [] { return ose::find_process("sleeper") != 0; });
    EXPECT_EQ(ose_time(nullptr) - t0, 2);
    EXPECT_EQ(ose_clock(), static_cast<clock_t>(ose::now_us()));
}

} // namespace
