// The board's hold on its state folder: a second holder is refused with the first one's pid,
// the hold goes when its process ends, and the lock file is never reached through a link.
#include "sim/state_lock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

std::string textOf(const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(StateLock, AFolderHeldByAnotherProcessIsRefusedWithItsPid) {
    const fs::path dir = fs::temp_directory_path() / ("state-lock-" + std::to_string(getpid()));
    fs::remove_all(dir);
    int held[2], done[2];
    ASSERT_EQ(pipe(held), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) { // the first board: holds the folder until told to end
        std::string refusal;
        char byte = state_lock::hold(dir.string(), &refusal) ? 'y' : 'n';
        (void)!write(held[1], &byte, 1);
        (void)!read(done[0], &byte, 1);
        _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(read(held[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'y');
    std::string refusal;
    EXPECT_FALSE(state_lock::hold(dir.string(), &refusal));
    EXPECT_EQ(refusal, "board: the state folder " + dir.string() + " is in use by pid " +
                           std::to_string(holder));
    EXPECT_EQ(textOf(dir / state_lock::LOCK_FILE), std::to_string(holder) + "\n");

    // However the holder ends, its hold goes with it.
    ASSERT_EQ(write(done[1], "x", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(holder, &status, 0), holder);
    EXPECT_TRUE(state_lock::hold(dir.string(), &refusal)) << refusal;
    EXPECT_EQ(textOf(dir / state_lock::LOCK_FILE), std::to_string(getpid()) + "\n");
    fs::remove_all(dir);
}

TEST(StateLock, ALinkInTheLockFilesPlaceIsNotFollowed) {
    const fs::path dir =
        fs::temp_directory_path() / ("state-lock-link-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "state");
    std::ofstream(dir / "victim") << "victim";
    fs::create_symlink(dir / "victim", dir / "state" / state_lock::LOCK_FILE);
    std::string refusal;
    EXPECT_TRUE(state_lock::hold((dir / "state").string(), &refusal)) << refusal;
    EXPECT_FALSE(fs::is_symlink(dir / "state" / state_lock::LOCK_FILE));
    EXPECT_EQ(textOf(dir / "victim"), "victim");
    fs::remove_all(dir);
}

} // namespace
