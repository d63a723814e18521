#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "orvane-render/OsFiles.h"

namespace orvane_render::os {

int processId() { return static_cast<int>(::getpid()); }

char** utf8Arguments(int& /*argc*/, char** argv) { return argv; }

std::string whyNotAPath(const std::string& /*text*/) { return {}; }

std::string lastError() { return std::strerror(errno); }

std::optional<FileId> fileId(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return FileId{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

NewFile::NewFile(const std::filesystem::path& path) {
    do {
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) throw std::runtime_error(lastError());
}

NewFile::~NewFile() {
    if (fd_ >= 0) ::close(fd_);
}

void NewFile::write(const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::pwrite(fd_, data, size, static_cast<off_t>(position_));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error(n < 0 ? lastError() : std::strerror(ENOSPC));
        data += n;
        size -= static_cast<std::size_t>(n);
        position_ += static_cast<std::uint64_t>(n);
    }
}

void NewFile::seek(std::uint64_t position) { position_ = position; }

void NewFile::close() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) throw std::runtime_error(lastError());
}

namespace {

int openRetrying(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The file open at `fd` is a regular file of this user's with one name, and `path` names it still.
bool plainFileAt(int fd, const std::filesystem::path& path) {
    struct stat held {
    }, named{};
    return ::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_nlink == 1 && held.st_uid == ::geteuid() &&
           ::lstat(path.c_str(), &named) == 0 && sameFile(held, named);
}

// The start of a lock's text: a lock is a line or three.
std::string readText(int fd) {
    char text[512];
    const ssize_t n = ::pread(fd, text, sizeof text, 0);
    return n > 0 ? std::string(text, static_cast<std::size_t>(n)) : std::string();
}

// "process N" from a lock's text, for the message another run shows; empty when it has none.
std::string holderOf(const std::string& text) {
    const auto at = text.find("\nprocess ");
    if (at == std::string::npos) return {};
    const auto end = text.find('\n', at + 1);
    return text.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
}

bool writeText(int fd, const std::string& text) {
    return ::ftruncate(fd, 0) == 0 && ::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
}

// Gives the file at `from` the name `to` only if nothing has that name (not even a link); errno
// tells why not.
bool placeAt(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
    // A file system that cannot rename so (NFS): a second name, then the first let go. Held since it
    // was made, the lock reads as busy, not as a file with two names, meanwhile.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
}

// The folder `path` names a file in.
std::filesystem::path folderOf(const std::filesystem::path& path) {
    return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

// flock() without waiting: another process can hold the file only for the moment it looks at it.
bool holdSoon(int fd) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        ::usleep(2000);
    }
    return false;
}

// A lock placed by a second name (placeAt) whose holder was killed before it let go of the first
// has two: the first, an unplaced name of this lock's, is removed. False when it has no such name.
bool dropUnplacedName(int fd, const std::filesystem::path& path) {
    struct stat held {};
    if (::fstat(fd, &held) != 0 || held.st_nlink != 2) return false;
    std::error_code ec;
    const std::filesystem::path folder = folderOf(path);
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::filesystem::path& name = it->path();
        struct stat other {};
        if (placedName(name.filename()) == path.filename() && ::lstat(name.c_str(), &other) == 0 &&
            sameFile(held, other)) {
            return ::unlink(name.c_str()) == 0;
        }
    }
    return false;
}

}  // namespace

FileLock::Result FileLock::make(const std::filesystem::path& path, std::string& why) {
    release();
    // With no name, where the file system can make one so: nothing at all is left if the process
    // is killed before the lock is placed. Given its name through /proc.
    const std::filesystem::path folder = folderOf(path);
    const std::string text = ownText();
    const bool procFds = ::access("/proc/self/fd", X_OK) == 0;
    int fd = procFds ? openRetrying(folder.c_str(), O_TMPFILE | O_RDWR, 0600) : -1;
    if (procFds && fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        why = lastError();
        return Result::Failed;
    }
    std::filesystem::path unplaced;
    for (int n = 0; fd < 0 && n < 8; ++n) {
        unplaced = unplacedLockName(path, n);
        fd = openRetrying(unplaced.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        why = lastError();
        return Result::Failed;
    }
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    bool placed = holdSoon(fd) && writeText(fd, text);
    if (placed) {
        placed = unplaced.empty() ? ::linkat(AT_FDCWD, self, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0
                                  : placeAt(unplaced, path);
    }
    if (!placed) {
        const bool taken = errno == EEXIST;
        why = taken ? std::string() : lastError();
        if (!unplaced.empty()) ::unlink(unplaced.c_str());
        ::close(fd);
        return taken ? Result::Busy : Result::Failed;
    }
    path_ = path;
    handle_ = fd;
    text_ = text;
    return Result::Taken;
}

FileLock::Result FileLock::takeExisting(const std::filesystem::path& path, bool write, std::string& why) {
    release();
    why.clear();
    // Neither made nor followed if a link; a pipe at the name does not hold the open up.
    const int fd = openRetrying(path.c_str(), (write ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) return Result::Failed;
        if (errno == ELOOP) return Result::NotOurs;
        why = lastError();
        return Result::Failed;
    }
    const auto let = [&](Result r) {
        ::close(fd);
        return r;
    };
    struct stat held {};
    if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode) || held.st_uid != ::geteuid()) return let(Result::NotOurs);
    // Held first: a lock being placed can have a second name for a moment.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) {
            why = lastError();
            return let(Result::Failed);
        }
        why = holderOf(readText(fd));
        return let(Result::Busy);
    }
    // Its holder removes it before it lets go: taken after that, it is no longer at `path`.
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0 || !sameFile(held, named)) return let(Result::Failed);
    std::string text = readText(fd);
    if (text.rfind(kLockMark, 0) != 0) return let(Result::NotOurs);
    if (!plainFileAt(fd, path) && !(dropUnplacedName(fd, path) && plainFileAt(fd, path))) {
        return let(Result::NotOurs);
    }
    if (write) {
        text = ownText();
        if (!writeText(fd, text)) {
            why = lastError();
            return let(Result::Failed);
        }
    }
    path_ = path;
    handle_ = fd;
    text_ = std::move(text);
    return Result::Taken;
}

bool FileLock::note(const std::string& line) {
    const int fd = static_cast<int>(handle_);
    const std::string added = line + "\n";
    if (fd < 0 || ::pwrite(fd, added.data(), added.size(), static_cast<off_t>(text_.size())) !=
                      static_cast<ssize_t>(added.size())) {
        return false;
    }
    text_ += added;
    return true;
}

void FileLock::release() {
    if (handle_ < 0) return;
    const int fd = static_cast<int>(handle_);
    struct stat held {
    }, named{};
    if (::fstat(fd, &held) == 0 && ::lstat(path_.c_str(), &named) == 0 && sameFile(held, named)) {
        ::unlink(path_.c_str());
    }
    ::close(fd);
    handle_ = -1;
    path_.clear();
    text_.clear();
}

namespace {

// Empties the folder open at `dir`: its entries as they are, links removed, not followed.
bool removeContents(int dir) {
    const int listed = ::dup(dir);
    DIR* list = listed < 0 ? nullptr : ::fdopendir(listed);
    if (list == nullptr) {
        if (listed >= 0) ::close(listed);
        return false;
    }
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(list)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(list);
    bool all = true;
    for (const std::string& name : names) {
        struct stat entry {};
        if (::fstatat(dir, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(entry.st_mode)) {
            const int sub = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) {
                all = false;
                continue;
            }
            all = removeContents(sub) && all;
            ::close(sub);
            all = (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) && all;
        } else {
            all = (::unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT) && all;
        }
    }
    return all;
}

// The token file in the folder open at `dir` holds `token`.
bool holdsToken(int dir, const std::string& token) {
    int fd;
    do {
        fd = ::openat(dir, kFolderTokenName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    struct stat info {};
    const bool holds = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && readText(fd) == token;
    ::close(fd);
    return holds;
}

}  // namespace

bool removeOwnFolder(const std::filesystem::path& path, const MadeFolder& made) {
    const int dir = openRetrying(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (dir < 0) return false;
    struct stat info {};
    const bool ours =
        ::fstat(dir, &info) == 0 && info.st_uid == ::geteuid() &&
        FileId{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)} == made.id &&
        !made.token.empty() && holdsToken(dir, made.token);
    const bool emptied = ours && removeContents(dir);
    ::close(dir);
    return emptied && ::rmdir(path.c_str()) == 0;
}

bool isPlainFile(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1;
}

bool copyPlainFile(const std::filesystem::path& from, NewFile& to) {
    const int fd = openRetrying(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat info {};
    const bool plain = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1;
    try {
        char chunk[65536];
        for (ssize_t n = 0; plain && (n = ::read(fd, chunk, sizeof chunk)) != 0;) {
            if (n > 0) to.write(chunk, static_cast<std::size_t>(n));
            if (n < 0 && errno != EINTR) throw std::runtime_error(lastError());
        }
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    return plain;
}

std::optional<std::uint64_t> appendWhereHeld(const std::filesystem::path& /*path*/,
                                             const std::filesystem::path& /*from*/) {
    return std::nullopt;
}

}  // namespace orvane_render::os
