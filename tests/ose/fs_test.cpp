// The run-time stand-in's file system on the board's side: the platform's folders made at
// power-on, a look at and the removal of files, the run-time's rename and remove, armed failures
// of fopen, mkdir, rename and remove, and a clock that gives 0.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/ose/ose_sim.h"

namespace {

// Gives a test a folder of its own on the host. The tree under "fs" holds the board's files, so
// the board's path "/d/x" is the host's dir/fs/d/x, which lets a test look at the same file from
// both sides.
class Fs : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test programs that run at the same time apart. Tests within one
        // process share the name, so the removal in TearDown is what gives the next test an empty
        // tree.
        dir = std::filesystem::temp_directory_path() / ("fs-test-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir / "fs");
        ose::set_fs_root(dir.string());
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::filesystem::path dir;
};

TEST_F(Fs, PowerOnMakesThePlatformFolderAndKeepsWhatIsInIt) {
    ASSERT_TRUE(ose::fs_power_on());
    EXPECT_EQ(ose_access("/d/systemfiles/quorl", F_OK), 0);
    FILE* f = ose_fopen("/d/systemfiles/quorl/note.txt", "w");
    ASSERT_NE(f, nullptr);
    std::fputs("kept\n", f);
    std::fclose(f);
    // The second power-on finds the folder already there. It must still report success and leave
    // the note in place, as flash contents outlast a restart.
    ASSERT_TRUE(ose::fs_power_on());
    std::string text;
    ASSERT_TRUE(ose::fs_read("/d/systemfiles/quorl/note.txt", &text));
    EXPECT_EQ(text, "kept\n");
}

TEST_F(Fs, FilesAreReadAndRemovedOnlyBelowTheBoardsFolder) {
    ASSERT_TRUE(ose::fs_power_on());
    std::string text, why;
    EXPECT_FALSE(ose::fs_read("/d/systemfiles/quorl", &text)); // a folder
    // The path climbs out of the root with "..", and the read must refuse it rather than follow it
    // on the host.
    EXPECT_FALSE(ose::fs_read("/../outside", &text));
    EXPECT_FALSE(ose::fs_read("/romfs/config.cfg", &text));
    EXPECT_FALSE(ose::fs_remove("/", &why));
    EXPECT_FALSE(ose::fs_remove("/romfs", &why));
    EXPECT_FALSE(ose::fs_remove("/d/nosuch", &why));
    EXPECT_EQ(why, "no such file");
    // Removal is not recursive: systemfiles still holds quorl and is refused, while quorl itself
    // is empty and goes on the next line.
    EXPECT_FALSE(ose::fs_remove("/d/systemfiles", &why)); // not empty
    EXPECT_TRUE(ose::fs_remove("/d/systemfiles/quorl", &why)) << why;
    EXPECT_NE(ose_access("/d/systemfiles/quorl", F_OK), 0);
}

TEST_F(Fs, RenameAndRemoveWorkOnTheBoardsFiles) {
    ASSERT_TRUE(ose::fs_power_on());
    // The lambda returns void because ASSERT_NE leaves its function with a plain return. A failed
    // open therefore ends the lambda, not the test.
    auto write = [](const char* path, const char* text) {
        FILE* f = ose_fopen(path, "w");
        ASSERT_NE(f, nullptr) << path;
        std::fputs(text, f);
        std::fclose(f);
    };
    write("/d/systemfiles/quorl/old.txt", "old\n");
    write("/d/systemfiles/quorl/new.txt", "new\n");
    // A rename replaces the file of the new name.
    EXPECT_EQ(ose_rename("/d/systemfiles/quorl/new.txt", "/d/systemfiles/quorl/old.txt"), 0);
    std::string text;
    ASSERT_TRUE(ose::fs_read("/d/systemfiles/quorl/old.txt", &text));
    EXPECT_EQ(text, "new\n");
    EXPECT_FALSE(ose::fs_read("/d/systemfiles/quorl/new.txt", &text));
    // A failed call gives -1 and puts the reason in errno, which is read at once, before another
    // call can change it. A missing source gives ENOENT, a target under /romfs gives EROFS.
    EXPECT_EQ(ose_rename("/d/systemfiles/quorl/nosuch", "/d/systemfiles/quorl/x"), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(ose_rename("/d/systemfiles/quorl/old.txt", "/romfs/config.cfg"), -1);
    EXPECT_EQ(errno, EROFS);
    EXPECT_EQ(ose_rename(nullptr, "/d/x"), -1);
    EXPECT_EQ(ose_remove("/romfs/config.cfg"), -1);
    EXPECT_EQ(ose_remove(nullptr), -1);
    EXPECT_EQ(ose_remove("/d/systemfiles/quorl/old.txt"), 0);
    EXPECT_FALSE(ose::fs_read("/d/systemfiles/quorl/old.txt", &text));
    // The file went two lines above, so a second removal has nothing to find and reports failure.
    EXPECT_EQ(ose_remove("/d/systemfiles/quorl/old.txt"), -1);
}

// A link below the board's folder is followed by no file call, rename and remove included.
TEST_F(Fs, RenameAndRemoveFollowNoLink) {
    ASSERT_TRUE(ose::fs_power_on());
    const std::filesystem::path quorl = dir / "fs/d/systemfiles/quorl";
    std::filesystem::create_directories(quorl / "real");
    // The link is made with the host's own library, and points to a folder that is itself inside
    // the board's tree. A refusal therefore comes from the link, not from a target outside the
    // root.
    std::filesystem::create_directory_symlink(quorl / "real", quorl / "link");
    FILE* f = ose_fopen("/d/systemfiles/quorl/real/f.txt", "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    struct Case {
        const char* name;
        int (*call)();
    };
    // Lambdas without captures convert to plain function pointers, so a row can hold a whole call
    // with its paths.
    const Case cases[] = {
        {"rename from a linked folder",
         [] { return ose_rename("/d/systemfiles/quorl/link/f.txt", "/d/systemfiles/quorl/g"); }},
        {"rename into a linked folder",
         [] {
             return ose_rename("/d/systemfiles/quorl/real/f.txt", "/d/systemfiles/quorl/link/g");
         }},
        {"remove in a linked folder", [] { return ose_remove("/d/systemfiles/quorl/link/f.txt"); }},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), -1) << c.name;
        EXPECT_EQ(errno, ENOENT) << c.name;
        // These checks catch a call that reports failure after doing the work: f.txt must still be
        // in place, g would appear from the first row, and real/g from the second, written through
        // the link.
        EXPECT_TRUE(std::filesystem::exists(quorl / "real/f.txt")) << c.name;
        EXPECT_FALSE(std::filesystem::exists(quorl / "g")) << c.name;
        EXPECT_FALSE(std::filesystem::exists(quorl / "real/g")) << c.name;
    }
    // The link itself is removed, not what it names.
    EXPECT_EQ(ose_remove("/d/systemfiles/quorl/link"), 0);
    EXPECT_FALSE(std::filesystem::is_symlink(quorl / "link"));
    EXPECT_TRUE(std::filesystem::exists(quorl / "real/f.txt"));
}

TEST_F(Fs, ArmedFailuresOfFopenAndMkdir) {
    // The number counts failing calls. With 2 armed, the first two mkdir calls fail with EIO and
    // the third makes the folder. A call name that cannot be armed, such as "unlink", is refused
    // with false.
    ASSERT_TRUE(ose::fs_fail("mkdir", 2));
    EXPECT_FALSE(ose::fs_fail("unlink", 1));
    EXPECT_EQ(ose_mkdir("/a", 0770), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(ose_mkdir("/a", 0770), -1);
    EXPECT_EQ(ose_mkdir("/a", 0770), 0);
    ASSERT_TRUE(ose::fs_fail("fopen", 1));
    EXPECT_EQ(ose_fopen("/a/f", "w"), nullptr);
    FILE* f = ose_fopen("/a/f", "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    // Arming again replaces the count that is left: the 0 wipes out the 5, so the next open
    // succeeds.
    ASSERT_TRUE(ose::fs_fail("fopen", 5));
    ASSERT_TRUE(ose::fs_fail("fopen", 0)); // cleared
    f = ose_fopen("/a/f", "r");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
}

// An armed rename or remove fails with EIO and leaves the files as they were.
TEST_F(Fs, ArmedFailuresOfRenameAndRemove) {
    ASSERT_TRUE(ose::fs_power_on());
    const char* from = "/d/systemfiles/quorl/from.txt";
    const char* to = "/d/systemfiles/quorl/to.txt";
    FILE* f = ose_fopen(from, "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    std::string text;
    ASSERT_TRUE(ose::fs_fail("rename", 1));
    EXPECT_EQ(ose_rename(from, to), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_TRUE(ose::fs_read(from, &text));
    EXPECT_FALSE(ose::fs_read(to, &text));
    // Both armed failures are used up by the two removals below. The file is still there to be
    // renamed afterwards, which shows that a failing call stops before it touches the disk.
    ASSERT_TRUE(ose::fs_fail("remove", 2));
    EXPECT_EQ(ose_remove(from), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(ose_remove(from), -1);
    EXPECT_TRUE(ose::fs_read(from, &text));
    // Spent, the calls work again.
    EXPECT_EQ(ose_rename(from, to), 0);
    EXPECT_EQ(ose_remove(to), 0);
    EXPECT_FALSE(ose::fs_read(to, &text));
}

TEST_F(Fs, AClockAtZero) {
    ose::set_clock_zero(true);
    time_t out = 99;
    EXPECT_EQ(ose_time(&out), 0);
    EXPECT_EQ(out, 0);
    ose::set_clock_zero(false);
    EXPECT_NE(ose_time(nullptr), 0);
}

} // namespace
