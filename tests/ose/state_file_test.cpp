// Checked state files: the trailer's encoding, the images it refuses, and reading a file that
// fails its check (absent, reported once until it is written again).
#include "platform/ose/ose_sim.h"
#include "platform/ose/state_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Copies the characters without a terminating null, so "abc" gives three bytes and a stored size
// of 3.
std::vector<uint8_t> bytesOf(std::string_view text) {
    return {text.begin(), text.end()};
}

} // namespace

TEST(StateFile, TheTrailerHoldsMagicSizeAndCrc32BigEndian) {
    // This is the published check value of the common CRC-32, which pins the polynomial, bit order
    // and final inversion.
    EXPECT_EQ(state_file::crc32(bytesOf("123456789")), 0xCBF43926u);
    std::vector<uint8_t> sealed = state_file::seal(bytesOf("abc"));
    // The contents come first and unchanged, then 12 bytes of trailer: the magic "SCK1", the size
    // 3 as 0, 0, 0, 3, and the CRC 0x352441C2, high byte first.
    const std::vector<uint8_t> expected = {'a', 'b', 'c', 'S',  'C',  'K',  '1', 0,
                                           0,   0,   3,   0x35, 0x24, 0x41, 0xC2};
    EXPECT_EQ(sealed, expected);
    std::span<const uint8_t> contents;
    ASSERT_TRUE(state_file::unseal(sealed, &contents));
    EXPECT_EQ(std::vector<uint8_t>(contents.begin(), contents.end()), bytesOf("abc"));
    // Empty contents are valid: the image is then the trailer alone.
    ASSERT_TRUE(state_file::unseal(state_file::seal({}), &contents));
    EXPECT_TRUE(contents.empty());
}

// The trailer's CRC-32 by its definition, a bit at a time.
static uint32_t crcByDefinition(std::span<const uint8_t> bytes) {
    uint32_t c = 0xFFFFFFFF;
    for (uint8_t b : bytes) {
        c ^= b;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320 ^ (c >> 1) : c >> 1;
    }
    return c ^ 0xFFFFFFFF;
}

TEST(StateFile, TheCrc32IsTheOneItsDefinitionGives) {
    std::vector<uint8_t> large(1 << 20);
    uint32_t x = 12345;
    for (uint8_t& b : large) {
        x = x * 1103515245 + 12345;
        b = static_cast<uint8_t>(x >> 16);
    }
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {{"empty", {}},
                          {"one byte", {0x80}},
                          {"check string", bytesOf("123456789")},
                          {"odd length", std::vector<uint8_t>(large.begin(), large.begin() + 1027)},
                          {"a mebibyte", large}};
    for (const Case& c : cases)
        EXPECT_EQ(state_file::crc32(c.bytes), crcByDefinition(c.bytes)) << c.name;
}

TEST(StateFile, ImagesThatFailTheirCheckAreRefused) {
    const std::vector<uint8_t> good = state_file::seal(bytesOf("slot 1 229404 IXI_audit_reg"));
    struct Case {
        const char* name;
        void (*spoil)(std::vector<uint8_t>&);
    };
    // Each entry breaks a different rule. Changing byte 7 turns 229404 into 929404 and keeps the
    // length, so only the CRC can tell. Removing or adding a byte at the front leaves the trailer
    // whole, but its size no longer fits. Five bytes cannot hold the 12-byte trailer, and the
    // magic starts 12 bytes from the end.
    const Case cases[] = {
        {"a changed byte", [](std::vector<uint8_t>& b) { b[7] = '9'; }},
        {"cut short", [](std::vector<uint8_t>& b) { b.erase(b.begin()); }},
        {"a byte more", [](std::vector<uint8_t>& b) { b.insert(b.begin(), ' '); }},
        {"no trailer", [](std::vector<uint8_t>& b) { b.resize(b.size() - 12); }},
        {"shorter than a trailer", [](std::vector<uint8_t>& b) { b.resize(5); }},
        {"another magic", [](std::vector<uint8_t>& b) { b[b.size() - 12] = 'X'; }},
    };
    for (const Case& c : cases) {
        // Every case spoils a fresh copy, so one fault never hides behind another.
        std::vector<uint8_t> spoilt = good;
        c.spoil(spoilt);
        std::span<const uint8_t> contents;
        EXPECT_FALSE(state_file::unseal(spoilt, &contents)) << c.name;
    }
}

TEST(StateFile, AFileThatFailsCountsAsAbsentAndIsReportedOnce) {
    // Static storage lets the sink below use the string without capturing it.
    static std::string console;
    ose::set_console([](std::string_view text) { console += text; });
    fs::path dir = fs::temp_directory_path() / ("state-file-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::string path = (dir / "kept.bin").string();
    std::vector<uint8_t> read;
    EXPECT_EQ(state_file::read(path, &read, "test"), state_file::Read::Absent);

    std::string error;
    ASSERT_TRUE(state_file::write(path, bytesOf("kept"), &error)) << error;
    // No file with the ".new" suffix may remain beside the target after a successful write.
    EXPECT_FALSE(fs::exists(path + ".new"));
    ASSERT_EQ(state_file::read(path, &read, "test"), state_file::Read::Ok);
    EXPECT_EQ(read, bytesOf("kept"));

    // Opening for both input and output keeps the old contents, so only the first byte changes,
    // "kept" to "Kept". The temporary stream closes at the end of the statement, which puts the
    // byte on disk before the next read.
    std::fstream(path, std::ios::in | std::ios::out | std::ios::binary).put('K');
    // Emptied first, so that the check below proves the failed reads handed out no bytes.
    read.clear();
    EXPECT_EQ(state_file::read(path, &read, "test"), state_file::Read::Failed);
    EXPECT_EQ(state_file::read(path, &read, "test"), state_file::Read::Failed);
    EXPECT_TRUE(read.empty());
    const std::string line =
        "state: " + path + " (test) fails its check of size and CRC-32; taken as absent\n";
    // Three reads found no usable file, yet there is one line: the missing file was not reported,
    // nor was the second failure.
    EXPECT_EQ(console, line);

    // Written again, it is sound; spoilt again, it is reported again.
    ASSERT_TRUE(state_file::write(path, bytesOf("kept"), &error));
    EXPECT_EQ(state_file::read(path, &read, "test"), state_file::Read::Ok);
    std::fstream(path, std::ios::in | std::ios::out | std::ios::binary).put('K');
    EXPECT_EQ(state_file::read(path, &read, "test"), state_file::Read::Failed);
    EXPECT_EQ(console, line + line);
    fs::remove_all(dir);
}

namespace {

// A state folder of the test's own, with a file outside it that nothing may touch.
// Each folder has a path of its own, so what one case reported does not hide another's report.
struct Folder {
    static inline int made = 0;
    fs::path dir = fs::temp_directory_path() /
                   ("state-file-odd-" + std::to_string(getpid()) + "-" + std::to_string(++made));
    fs::path outside = dir / "outside";
    Folder() {
        fs::remove_all(dir);
        fs::create_directories(dir / "state");
        std::ofstream(outside) << "victim";
    }
    ~Folder() { fs::remove_all(dir); }
    std::string file() const { return (dir / "state" / "kept.bin").string(); }
    std::string outsideText() const {
        std::ifstream in(outside);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

void makeFifo(const std::string& path) {
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0) << path;
}

void makeSocket(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
    close(fd);
}

} // namespace

// Whatever stands where a state file belongs, reading it never follows a link and never opens
// something that is not a regular file (a FIFO would block); each is reported once, naming the
// file and the cause, and counts as absent. Writing replaces a link (what it names stays as it
// is) and leaves anything else in place; adding and removing do the same.
TEST(StateFile, ALinkOrAnOddFileInAStateFilesPlaceIsReportedAndCountsAsAbsent) {
    struct Case {
        const char* name;
        void (*plant)(const Folder& f);
        const char* cause;
        bool writable; // the board's own file can take its place
    };
    const Case cases[] = {
        {"a link to a sound file",
         [](const Folder& f) {
             std::string error;
             ASSERT_TRUE(state_file::write((f.dir / "sound.bin").string(), bytesOf("x"), &error));
             fs::create_symlink(f.dir / "sound.bin", f.file());
         },
         "(it is a link, not followed)", true},
        {"a link outside", [](const Folder& f) { fs::create_symlink(f.outside, f.file()); },
         "(it is a link, not followed)", true},
        {"a folder", [](const Folder& f) { fs::create_directory(f.file()); },
         "(it is a folder, not a regular file)", false},
        {"a FIFO", [](const Folder& f) { makeFifo(f.file()); },
         "(it is a FIFO, not a regular file)", false},
        {"a socket", [](const Folder& f) { makeSocket(f.file()); },
         "(it is a socket, not a regular file)", false},
    };
    for (const Case& c : cases) {
        static std::string console;
        console.clear();
        ose::set_console([](std::string_view text) { console += text; });
        Folder f;
        c.plant(f);
        std::vector<uint8_t> read{1};
        EXPECT_EQ(state_file::read(f.file(), &read, "test"), state_file::Read::Failed) << c.name;
        EXPECT_EQ(state_file::read_bytes(f.file(), &read, "test"), state_file::Read::Failed)
            << c.name;
        EXPECT_TRUE(read.empty()) << c.name;
        EXPECT_EQ(console, "state: " + f.file() + " (test) cannot be read " + c.cause +
                               "; taken as absent\n")
            << c.name;
        console.clear();
        EXPECT_FALSE(state_file::append(f.file(), bytesOf("more"), "test")) << c.name;
        EXPECT_FALSE(state_file::append(f.file(), bytesOf("more"), "test")) << c.name;
        EXPECT_EQ(console, "state: " + f.file() + " (test) cannot be saved " + c.cause +
                               "; it is not kept\n")
            << c.name;
        std::string error;
        EXPECT_EQ(state_file::size_of(f.file()), 0u) << c.name;
        int fd = state_file::open_file(f.file(), false, &error);
        EXPECT_EQ(fd, -1) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;

        EXPECT_EQ(state_file::write(f.file(), bytesOf("own"), &error), c.writable) << c.name;
        if (c.writable) {
            EXPECT_FALSE(fs::is_symlink(f.file())) << c.name;
            EXPECT_EQ(state_file::read(f.file(), &read, "test"), state_file::Read::Ok) << c.name;
            EXPECT_EQ(read, bytesOf("own")) << c.name;
        } else {
            EXPECT_NE(error.find("not a regular file"), std::string::npos) << c.name << error;
            state_file::remove(f.file());
            EXPECT_TRUE(fs::exists(fs::symlink_status(f.file()))) << c.name;
        }
        EXPECT_EQ(f.outsideText(), "victim") << c.name;
        EXPECT_TRUE(fs::exists(f.outside)) << c.name;
    }
}

TEST(StateFile, ALinkIsRemovedItselfAndNeverWhatItNames) {
    Folder f;
    fs::create_symlink(f.outside, f.file());
    state_file::remove(f.file());
    EXPECT_FALSE(fs::exists(fs::symlink_status(f.file())));
    EXPECT_EQ(f.outsideText(), "victim");

    // A block file's place: opened to be made, the link gives way to a file of the board's own.
    fs::create_symlink(f.outside, f.file());
    std::string cause;
    int fd = state_file::open_file(f.file(), true, &cause);
    ASSERT_GE(fd, 0) << cause;
    ASSERT_EQ(::write(fd, "block", 5), 5);
    close(fd);
    EXPECT_FALSE(fs::is_symlink(f.file()));
    EXPECT_EQ(fs::file_size(f.file()), 5u);
    EXPECT_EQ(f.outsideText(), "victim");
}

// The temporary file of a write is made exclusively: a stale one, or a link planted in its
// place, is removed without being followed; something that cannot be removed stops the write.
TEST(StateFile, ATemporaryFileIsNeverOneThatAlreadyExists) {
    struct Case {
        const char* name;
        void (*plant)(const Folder& f);
        bool written;
    };
    const Case cases[] = {
        {"a link outside",
         [](const Folder& f) { fs::create_symlink(f.outside, f.file() + ".new"); }, true},
        {"a link to nothing",
         [](const Folder& f) { fs::create_symlink(f.dir / "nothing", f.file() + ".new"); }, true},
        {"a stale file", [](const Folder& f) { std::ofstream(f.file() + ".new") << "stale"; },
         true},
        {"a FIFO", [](const Folder& f) { makeFifo(f.file() + ".new"); }, true},
        {"a folder", [](const Folder& f) { fs::create_directory(f.file() + ".new"); }, false},
    };
    for (const Case& c : cases) {
        Folder f;
        c.plant(f);
        std::string error;
        EXPECT_EQ(state_file::write(f.file(), bytesOf("own"), &error), c.written)
            << c.name << ": " << error;
        std::vector<uint8_t> read;
        EXPECT_EQ(state_file::read(f.file(), &read, "test"),
                  c.written ? state_file::Read::Ok : state_file::Read::Absent)
            << c.name;
        if (c.written) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(f.file() + ".new"))) << c.name;
        }
        EXPECT_EQ(f.outsideText(), "victim") << c.name;
        EXPECT_FALSE(fs::exists(f.dir / "nothing")) << c.name;
    }
}

// A folder on the way that is a link is not followed; made again, the link gives way to a folder
// of the board's own, reported once.
TEST(StateFile, AFolderThatIsALinkIsNotFollowed) {
    static std::string console;
    ose::set_console([](std::string_view text) { console += text; });
    Folder f;
    fs::create_directory(f.dir / "elsewhere");
    fs::create_symlink(f.dir / "elsewhere", f.dir / "state" / "npu");
    const std::string file = (f.dir / "state" / "npu" / "kept.bin").string();
    std::string error;
    EXPECT_FALSE(state_file::write(file, bytesOf("own"), &error));
    EXPECT_NE(error.find("is a link, not followed"), std::string::npos) << error;
    std::vector<uint8_t> read;
    EXPECT_EQ(state_file::read(file, &read, "test"), state_file::Read::Failed);
    EXPECT_FALSE(state_file::append(file, bytesOf("more"), "test"));
    EXPECT_TRUE(fs::is_empty(f.dir / "elsewhere"));

    console.clear();
    const std::string folder = (f.dir / "state" / "npu").string();
    ASSERT_TRUE(state_file::make_folder(folder, "test", &error)) << error;
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(folder)));
    EXPECT_EQ(console, "state: " + folder +
                           " (test) is a link, not followed; a folder of the board's own takes "
                           "its place\n");
    ASSERT_TRUE(state_file::write(file, bytesOf("own"), &error)) << error;
    EXPECT_TRUE(fs::is_empty(f.dir / "elsewhere"));

    // Anything else where the folder belongs is left there and refused.
    const std::string taken = (f.dir / "state" / "msi").string();
    std::ofstream(taken) << "a file";
    EXPECT_FALSE(state_file::make_folder(taken, "test", &error));
    EXPECT_EQ(error, taken + " (test) is a file, not a folder");
    EXPECT_TRUE(fs::is_regular_file(taken));
}

// A file that cannot be read (here through the seam, as the tests run with every permission) is
// reported once, naming the file and the cause, and counts as absent.
TEST(StateFile, AFileThatCannotBeReadIsReportedOnceWithItsCause) {
    static std::string console;
    ose::set_console([](std::string_view text) { console += text; });
    Folder f;
    std::string error;
    ASSERT_TRUE(state_file::write(f.file(), bytesOf("kept"), &error));
    state_file::fail_opens(f.file(), EACCES);
    std::vector<uint8_t> read;
    EXPECT_EQ(state_file::read(f.file(), &read, "test"), state_file::Read::Failed);
    EXPECT_EQ(state_file::read(f.file(), &read, "test"), state_file::Read::Failed);
    std::string cause;
    EXPECT_EQ(state_file::open_file(f.file(), false, &cause), -1);
    EXPECT_EQ(cause, "Permission denied");
    EXPECT_EQ(console, "state: " + f.file() +
                           " (test) cannot be read (Permission denied); taken as absent\n");
    state_file::fail_opens(f.file(), 0);
    EXPECT_EQ(state_file::read(f.file(), &read, "test"), state_file::Read::Ok);
    EXPECT_EQ(read, bytesOf("kept"));
}

// A file that cannot be saved is reported once until it is saved again.
TEST(StateFile, AFileThatCannotBeSavedIsReportedOnce) {
    static std::string console;
    ose::set_console([](std::string_view text) { console += text; });
    Folder f;
    fs::create_directory(f.file());
    EXPECT_FALSE(state_file::save(f.file(), bytesOf("own"), "test"));
    EXPECT_FALSE(state_file::save(f.file(), bytesOf("own"), "test"));
    const std::string line = "state: " + f.file() +
                             " (test) cannot be saved (it is a folder, not a regular file); it is "
                             "not kept\n";
    EXPECT_EQ(console, line);
    fs::remove(f.file());
    EXPECT_TRUE(state_file::save(f.file(), bytesOf("own"), "test"));
    fs::remove(f.file());
    fs::create_directory(f.file());
    EXPECT_FALSE(state_file::save(f.file(), bytesOf("own"), "test"));
    EXPECT_EQ(console, line + line);
}
