// Checked state files (see state_file.h): the trailer is encoded and decoded only here, through
// the big-endian helpers; the set of files already reported lives here too. Every file is reached
// through its folder's descriptor (opened with O_NOFOLLOW), looked at with fstatat before it is
// opened and checked with fstat after, so neither a link nor a FIFO planted there is ever used.
#include "platform/ose/state_file.h"

#include "frame/byte_order.h"
#include "platform/ose/ose_sim.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace {

// open_file tests for this text with starts_with to tell a link from other refusals, so
// openRegular has to put it at the very start of *cause.
constexpr const char* LINK_CAUSE = "it is a link, not followed";
// The key of a file's "cannot be saved" report in the set of reported files.
constexpr const char* SAVE_KEY = "\n(save)";

// --- Module state --------------------------------------------------------------------------
std::mutex reportedLock; // the board and server processes both read state files
// Two kinds of key live here: the plain path for read, check and replaced-link reports, and the
// path with SAVE_KEY for failed saves and appends. One file can so give one line of each kind.
// Paths are compared as spelled. reportedLock guards this set and failingOpens.
std::set<std::string> reported;
std::map<std::string, int> failingOpens; // the test's seam: path and the error of its opens

// A state file's folder, opened without following a link in its place, and the file's name.
struct Folder {
    int fd = -1; // -1: no such folder (*cause empty) or not one to use (*cause says why)
    // The last part of the path, used with fstatat, openat, unlinkat and renameat relative to fd,
    // so the folder's path is not walked again once it is open.
    std::string name;
    Folder(const std::string& path, std::string* cause);
    ~Folder();
    // The destructor closes fd, so a copy would close the same descriptor twice.
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
};

const char* kindOf(mode_t mode);
int seamError(const std::string& path);
int openRegular(const Folder& folder, const std::string& path, int flags, std::string* cause);
int openNew(const Folder& folder, const std::string& name, int flags, std::string* cause);
bool readAll(int fd, std::vector<uint8_t>* bytes, std::string* cause);
bool writeAll(int fd, std::span<const uint8_t> bytes, std::string* cause);
std::array<uint8_t, state_file::TRAILER_SIZE> trailerOf(std::span<const uint8_t> contents);
bool writeSealed(const std::string& path, std::span<const uint8_t> contents, std::string* cause);
void reportOnce(const std::string& key, const std::string& line);
void forgetReported(const std::string& path);

} // namespace

namespace state_file {

// zlib's CRC-32 is the trailer's (reflected 0xEDB88320, initial and final value 0xFFFFFFFF).
uint32_t crc32(std::span<const uint8_t> bytes) {
    // The inner call yields zlib's starting value. crc32_z takes its length as size_t, so a large
    // span is not cut to a narrower integer. An empty span gives 0.
    return static_cast<uint32_t>(::crc32_z(::crc32_z(0, nullptr, 0), bytes.data(), bytes.size()));
}

std::vector<uint8_t> seal(std::span<const uint8_t> contents) {
    std::vector<uint8_t> sealed;
    seal_into(contents, &sealed);
    return sealed;
}

// Appends without clearing *out, so records can follow one another: two records of 5 bytes each
// make 2 x (5 + 12) = 34 bytes.
void seal_into(std::span<const uint8_t> contents, std::vector<uint8_t>* out) {
    std::array<uint8_t, TRAILER_SIZE> trailer = trailerOf(contents);
    out->insert(out->end(), contents.begin(), contents.end());
    out->insert(out->end(), trailer.begin(), trailer.end());
}

// The trailer is looked for at the very end and everything before it counts as the body, so the
// span must hold exactly one record. Two 5-byte records passed together (34 bytes) fail: the body
// would be 22 bytes and the last trailer says 5. On success *contents is a view into sealed and
// lives no longer than its bytes; on failure it is left alone.
bool unseal(std::span<const uint8_t> sealed, std::span<const uint8_t>* contents) {
    // Without this the subtraction below would wrap for a short file. Exactly 12 bytes is allowed
    // and means empty contents.
    if (sealed.size() < TRAILER_SIZE) return false;
    std::span<const uint8_t> trailer = sealed.last(TRAILER_SIZE);
    std::span<const uint8_t> body = sealed.first(sealed.size() - TRAILER_SIZE);
    // The cheap comparisons come first: a wrong magic or size ends the test before the CRC is run
    // over the whole body.
    if (byte_order::get_be32(trailer.subspan<0, 4>()) != TRAILER_MAGIC ||
        byte_order::get_be32(trailer.subspan<4, 4>()) != body.size() ||
        byte_order::get_be32(trailer.subspan<8, 4>()) != crc32(body))
        return false;
    *contents = body;
    return true;
}

// A failure goes to the caller through *error and not to the console; on success *error is left
// untouched.
bool write(const std::string& path, std::span<const uint8_t> contents, std::string* error) {
    try {
        std::string cause;
        if (writeSealed(path, contents, &cause)) return true;
        *error = "cannot write " + path + ": " + cause;
    } catch (const std::exception& e) {
        *error = "cannot write " + path + ": " + e.what();
    }
    return false;
}

bool save(const std::string& path, std::span<const uint8_t> contents, const char* what) {
    std::string cause;
    try {
        if (writeSealed(path, contents, &cause)) return true;
    } catch (const std::exception& e) {
        cause = e.what();
    }
    // The key differs from the one read_bytes uses, so an earlier report that the file cannot be
    // read does not hide this one.
    reportOnce(path + SAVE_KEY, "state: " + path + " (" + what + ") cannot be saved (" + cause +
                                    "); it is not kept\n");
    return false;
}

Read read(const std::string& path, std::vector<uint8_t>* contents, const char* what) {
    std::vector<uint8_t> sealed;
    // Absent and Failed pass straight through: read_bytes has already reported what needed
    // reporting, and *contents keeps its old value unless the result is Ok.
    Read got = read_bytes(path, &sealed, what);
    if (got != Read::Ok) return got;
    std::span<const uint8_t> body;
    if (!unseal(sealed, &body)) {
        report_failed(path, what);
        return Read::Failed;
    }
    // body points into the local vector sealed, so the bytes are copied out before it goes away.
    contents->assign(body.begin(), body.end());
    return Read::Ok;
}

Read read_bytes(const std::string& path, std::vector<uint8_t>* bytes, const char* what) {
    std::string cause;
    try {
        Folder folder(path, &cause);
        // The folder's own cause must survive when it could not be opened, and openRegular clears
        // *cause, so it is called only with a usable folder.
        int fd = folder.fd < 0 ? -1 : openRegular(folder, path, O_RDONLY, &cause);
        if (fd >= 0) {
            bool whole = readAll(fd, bytes, &cause);
            ::close(fd);
            if (whole) return Read::Ok;
        }
    } catch (const std::exception& e) {
        cause = e.what();
    }
    // A read that broke off part way may have left bytes here; the caller gets none of them.
    bytes->clear();
    // An empty cause is the sign for "not there", set when either the folder or the file gives
    // ENOENT. It is an ordinary result and prints nothing.
    if (cause.empty()) return Read::Absent;
    reportOnce(path, "state: " + path + " (" + what + ") cannot be read (" + cause +
                         "); taken as absent\n");
    return Read::Failed;
}

bool append(const std::string& path, std::span<const uint8_t> bytes, const char* what) {
    std::string cause;
    try {
        Folder folder(path, &cause);
        int fd = -1;
        if (folder.fd >= 0) {
            fd = openRegular(folder, path, O_WRONLY | O_APPEND, &cause);
            // Only a file that is truly absent is made. A refusal leaves a cause, and creating is
            // then not tried.
            if (fd < 0 && cause.empty())
                fd = openNew(folder, folder.name, O_WRONLY | O_APPEND, &cause);
        } else if (cause.empty()) {
            cause = "no such folder";
        }
        if (fd >= 0) {
            bool whole = writeAll(fd, bytes, &cause);
            // close can deliver a write error that came late, so its result counts too; an earlier
            // error from writeAll keeps its own cause.
            if (::close(fd) != 0 && whole) {
                whole = false;
                cause = std::strerror(errno);
            }
            if (whole) return true;
        }
    } catch (const std::exception& e) {
        cause = e.what();
    }
    reportOnce(path + SAVE_KEY, "state: " + path + " (" + what + ") cannot be saved (" + cause +
                                    "); it is not kept\n");
    return false;
}

void remove(const std::string& path) {
    std::string cause;
    Folder folder(path, &cause);
    struct stat st {};
    if (folder.fd < 0 || fstatat(folder.fd, folder.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    // unlinkat acts on the name itself, so for a link the link goes and its target stays.
    if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) unlinkat(folder.fd, folder.name.c_str(), 0);
}

uint64_t size_of(const std::string& path) {
    std::string cause;
    Folder folder(path, &cause);
    struct stat st {};
    // A link counts as no file here: its own size is not given, nor that of its target.
    if (folder.fd < 0 || fstatat(folder.fd, folder.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode))
        return 0;
    return static_cast<uint64_t>(st.st_size);
}

int open_file(const std::string& path, bool create, std::string* cause) {
    cause->clear();
    try {
        Folder folder(path, cause);
        if (folder.fd < 0) {
            if (cause->empty()) *cause = "no such folder";
            return -1;
        }
        if (!create) return openRegular(folder, path, O_RDWR, cause);
        // O_TRUNC takes effect only in openRegular's openat, after the name was seen to be a
        // regular file, so a refused object is not emptied.
        if (int fd = openRegular(folder, path, O_RDWR | O_TRUNC, cause); fd >= 0) return fd;
        if (cause->empty() || cause->starts_with(LINK_CAUSE)) {
            // The result needs no test: if the link is still there, O_EXCL in openNew makes the
            // creation fail and that cause is returned.
            if (!cause->empty()) unlinkat(folder.fd, folder.name.c_str(), 0);
            return openNew(folder, folder.name, O_RDWR, cause);
        }
        return -1;
    } catch (const std::exception& e) {
        *cause = e.what();
        return -1;
    }
}

bool make_folder(const std::string& path, const char* what, std::string* error) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        if (!S_ISLNK(st.st_mode)) {
            *error = path + " (" + what + ") is " + kindOf(st.st_mode) + ", not a folder";
            return false;
        }
        // Said before the unlink, so the line appears even if the link then cannot be removed.
        reportOnce(path, "state: " + path + " (" + what +
                             ") is a link, not followed; a folder of the board's own takes its "
                             "place\n");
        if (::unlink(path.c_str()) != 0) {
            *error = "cannot remove the link " + path + ": " + std::strerror(errno);
            return false;
        }
    } else if (errno != ENOENT) {
        *error = "cannot look at " + path + ": " + std::strerror(errno);
        return false;
    }
    // EEXIST is let through because another process may have made the folder since the lstat
    // above; the check that follows decides whether what is there now is a folder.
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
        *error = "cannot make " + path + ": " + std::strerror(errno);
        return false;
    }
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *error = path + " (" + what + ") is not a folder";
        return false;
    }
    return true;
}

// Uses the plain path as key, as read_bytes does, so an unreadable file that later fails its check
// is not reported a second time until it is written.
void report_failed(const std::string& path, const char* what) {
    reportOnce(path, "state: " + path + " (" + what +
                         ") fails its check of size and CRC-32; taken as absent\n");
}

// The path must be spelled just as the later call spells it, since openRegular looks it up as a
// string.
void fail_opens(const std::string& path, int errnum) {
    std::lock_guard guard(reportedLock);
    if (errnum == 0)
        failingOpens.erase(path);
    else
        failingOpens[path] = errnum;
}

} // namespace state_file

// --- Internal helpers ----------------------------------------------------------------------
namespace {

Folder::Folder(const std::string& path, std::string* cause) {
    size_t slash = path.rfind('/');
    // "state/a.bin" gives "state" and "a.bin"; "a.bin" gives "." and "a.bin"; "/a.bin" gives "/"
    // and "a.bin". The root needs its own case because substr(0, 0) would be empty.
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    name = slash == std::string::npos ? path : path.substr(slash + 1);
    fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) return;
    struct stat st {};
    // An empty cause means the folder does not exist: read_bytes turns that into Absent, while
    // append, open_file and writeSealed make it "no such folder".
    if (errno == ENOENT)
        cause->clear();
    else if (::lstat(dir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
        *cause = "its folder " + dir + " is " + kindOf(st.st_mode) + ", not followed";
    else
        *cause = "its folder " + dir + ": " + std::strerror(errno);
}

Folder::~Folder() {
    if (fd >= 0) ::close(fd);
}

const char* kindOf(mode_t mode) {
    if (S_ISREG(mode)) return "a file";
    if (S_ISLNK(mode)) return "a link";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "not a regular file";
}

int seamError(const std::string& path) {
    std::lock_guard guard(reportedLock);
    auto it = failingOpens.find(path);
    return it == failingOpens.end() ? 0 : it->second;
}

// The regular file in its folder, never a link and never opened when it is something else, so no
// open can block; -1 with *cause empty when there is no such file.
int openRegular(const Folder& folder, const std::string& path, int flags, std::string* cause) {
    // Callers take -1 with an empty cause as "absent", so text left from an earlier step would
    // turn a missing file into a failed one.
    cause->clear();
    // Asked before the file is looked at, so the error set by a test applies even when no such
    // file exists.
    if (int errnum = seamError(path)) {
        *cause = std::strerror(errnum);
        return -1;
    }
    struct stat st {};
    if (fstatat(folder.fd, folder.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) *cause = std::strerror(errno);
        return -1;
    }
    if (S_ISLNK(st.st_mode)) {
        *cause = LINK_CAUSE;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        *cause = std::string("it is ") + kindOf(st.st_mode) + ", not a regular file";
        return -1;
    }
    // The name may have changed since fstatat. O_NOFOLLOW then fails with ELOOP on a link, and
    // O_NONBLOCK keeps the open from waiting on a FIFO.
    int fd = openat(folder.fd, folder.name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *cause = errno == ELOOP ? LINK_CAUSE : std::strerror(errno);
        return -1;
    }
    // This looks at the object actually opened, not at the name, and so settles what the earlier
    // check could only expect.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *cause = "it is not a regular file";
        return -1;
    }
    return fd;
}

// A file made in its folder that was not there before: never one that already exists.
int openNew(const Folder& folder, const std::string& name, int flags, std::string* cause) {
    int fd = openat(folder.fd, name.c_str(),
                    flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) *cause = std::strerror(errno);
    return fd;
}

bool readAll(int fd, std::vector<uint8_t>* bytes, std::string* cause) {
    bytes->clear();
    struct stat st {};
    // The size is only a hint that saves reallocations; the loop reads until end of file, so a
    // file that grows or shrinks meanwhile is still read to its end.
    if (fstat(fd, &st) == 0 && st.st_size > 0) bytes->reserve(static_cast<size_t>(st.st_size));
    std::array<uint8_t, 65536> chunk{};
    for (;;) {
        ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *cause = std::strerror(errno);
            return false;
        }
        if (n == 0) return true;
        bytes->insert(bytes->end(), chunk.begin(), chunk.begin() + n);
    }
}

// One write may take only part of the bytes: if 4096 of 10000 are taken, the span moves on and
// 5904 remain. An empty span succeeds without a write, so empty contents leave a file of just the
// trailer.
bool writeAll(int fd, std::span<const uint8_t> bytes, std::string* cause) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        // A result of 0 is treated as a failure, since retrying it could loop forever.
        if (n <= 0) {
            *cause = n < 0 ? std::strerror(errno) : "nothing written";
            return false;
        }
        bytes = bytes.subspan(static_cast<size_t>(n));
    }
    return true;
}

// The temporary file is the file's name and ".new": a stale one (a file or a link) is removed
// without being followed, and the new one is made exclusively. The file itself may be a link
// (the rename replaces the link, not what it names) but nothing else that is not a regular file.
// The trailer is encoded here only.
std::array<uint8_t, state_file::TRAILER_SIZE> trailerOf(std::span<const uint8_t> contents) {
    // The three fields sit at offsets 0, 4 and 8, where unseal reads them. The size field has 32
    // bits, so contents must be smaller than 4 GiB to match on reading.
    std::array<uint8_t, state_file::TRAILER_SIZE> trailer{};
    std::span<uint8_t, state_file::TRAILER_SIZE> out(trailer);
    byte_order::put_be32(out.subspan<0, 4>(), state_file::TRAILER_MAGIC);
    byte_order::put_be32(out.subspan<4, 4>(), static_cast<uint32_t>(contents.size()));
    byte_order::put_be32(out.subspan<8, 4>(), state_file::crc32(contents));
    return trailer;
}

// The contents and their trailer, written as they are (no sealed copy of a large file).
bool writeSealed(const std::string& path, std::span<const uint8_t> contents, std::string* cause) {
    Folder folder(path, cause);
    if (folder.fd < 0) {
        if (cause->empty()) *cause = "no such folder";
        return false;
    }
    struct stat st {};
    // A failing fstatat is not an error here, as the file may simply not exist yet.
    if (fstatat(folder.fd, folder.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
        *cause = std::string("it is ") + kindOf(st.st_mode) + ", not a regular file";
        return false;
    }
    // It lies in the same folder as the file, so the rename stays within one file system and can
    // replace the old file in a single step.
    const std::string temporary = folder.name + ".new";
    int fd = openNew(folder, temporary, O_WRONLY, cause);
    if (fd < 0 && errno == EEXIST) {
        // One retry only. With flags 0 unlinkat does not remove a folder, so a folder of that name
        // stays and the second openNew fails.
        unlinkat(folder.fd, temporary.c_str(), 0);
        fd = openNew(folder, temporary, O_WRONLY, cause);
    }
    if (fd < 0) {
        *cause = "its temporary file " + temporary + ": " + *cause;
        return false;
    }
    const std::array<uint8_t, state_file::TRAILER_SIZE> trailer = trailerOf(contents);
    bool whole = writeAll(fd, contents, cause) && writeAll(fd, trailer, cause);
    // Checked before the rename, so a write error that shows up only at close leaves the old file
    // in place.
    if (::close(fd) != 0 && whole) {
        whole = false;
        *cause = std::strerror(errno);
    }
    if (!whole) {
        unlinkat(folder.fd, temporary.c_str(), 0);
        *cause = "its temporary file " + temporary + ": " + *cause;
        return false;
    }
    if (renameat(folder.fd, temporary.c_str(), folder.fd, folder.name.c_str()) != 0) {
        *cause = std::string("the rename: ") + std::strerror(errno);
        unlinkat(folder.fd, temporary.c_str(), 0);
        return false;
    }
    // Reached only once the new file is in place; a later failure is then news again and gets its
    // own line.
    forgetReported(path);
    return true;
}

void reportOnce(const std::string& key, const std::string& line) {
    {
        // The lock covers only the set, not the console write. Inserting first means that of two
        // threads with the same key just one prints.
        std::lock_guard guard(reportedLock);
        if (!reported.insert(key).second) return;
    }
    ose::console_write(line);
}

void forgetReported(const std::string& path) {
    std::lock_guard guard(reportedLock);
    reported.erase(path);
    reported.erase(path + SAVE_KEY);
}

} // namespace
