// The `board` program's hold on its state folder (see state_lock.h). The lock is a POSIX record
// lock on the whole lock file, taken without waiting; its descriptor stays open for the rest of
// the run and nothing else opens the file, since closing any descriptor of it would let the lock
// go. The file is opened without following a link (a link in its place is removed) and only when
// it is a regular file. The pid in the file is for people; the refusal names the pid that the
// host says holds the lock, and the file's only when the host gives none.
#include "sim/state_lock.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// --- Module state --------------------------------------------------------------------------
int heldFd = -1; // the lock file's descriptor, open until the process ends

int openLockFile(const std::string& path, std::string* cause);
long pidInFile(int fd);

} // namespace

namespace state_lock {

bool hold(const std::string& dir, std::string* refusal) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        *refusal = "board: cannot make the state folder " + dir + ": " + ec.message();
        return false;
    }
    const std::string path = dir + "/" + LOCK_FILE;
    std::string cause;
    int fd = openLockFile(path, &cause);
    if (fd < 0) {
        *refusal = "board: cannot use the lock file " + path + ": " + cause;
        return false;
    }
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fcntl(fd, F_SETLK, &lock) != 0) {
        const int error = errno;
        long pid = 0;
        struct flock holder {};
        holder.l_type = F_WRLCK;
        holder.l_whence = SEEK_SET;
        if (fcntl(fd, F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK) pid = holder.l_pid;
        if (pid <= 0) pid = pidInFile(fd);
        ::close(fd);
        if (error == EACCES || error == EAGAIN)
            *refusal =
                "board: the state folder " + dir + " is in use by pid " + std::to_string(pid);
        else
            *refusal = "board: cannot lock " + path + ": " + std::strerror(error);
        return false;
    }
    const std::string text = std::to_string(::getpid()) + "\n";
    if (ftruncate(fd, 0) != 0 || pwrite(fd, text.data(), text.size(), 0) < 0) {
        // The lock holds all the same; only the note for people is missing.
    }
    heldFd = fd;
    return true;
}

} // namespace state_lock

// --- Internal helpers ----------------------------------------------------------------------
namespace {

int openLockFile(const std::string& path, std::string* cause) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) ::unlink(path.c_str());
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        *cause = std::strerror(errno);
        return -1;
    }
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *cause = "it is not a regular file";
        return -1;
    }
    return fd;
}

long pidInFile(int fd) {
    char text[32] = {};
    ssize_t n = pread(fd, text, sizeof text - 1, 0);
    return n > 0 ? std::strtol(text, nullptr, 10) : 0;
}

} // namespace
