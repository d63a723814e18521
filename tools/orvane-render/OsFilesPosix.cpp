#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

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

FileLock::Result FileLock::take(const std::filesystem::path& path, std::string& why) {
    release();
    // The holder removes the file before it lets go, so a lock taken on a file no longer at `path`
    // is taken again on the new one.
    for (;;) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) {
            why = lastError();
            return Result::Failed;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const bool busy = errno == EWOULDBLOCK;
            why = lastError();
            if (busy) {
                char text[32] = {};
                const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
                why = n > 0 ? "process " + std::string(text, static_cast<std::size_t>(n)) : std::string();
                while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
            }
            ::close(fd);
            return busy ? Result::Busy : Result::Failed;
        }
        struct stat held {
        }, named{};
        if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
            held.st_dev == named.st_dev) {
            const std::string pid = std::to_string(::getpid()) + "\n";
            if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) < 0) {
                // The pid is only for the message another run shows; the lock holds without it.
            }
            path_ = path;
            handle_ = fd;
            return Result::Taken;
        }
        ::close(fd);
    }
}

void FileLock::release() {
    if (handle_ < 0) return;
    ::unlink(path_.c_str());
    ::close(static_cast<int>(handle_));
    handle_ = -1;
    path_.clear();
}

}  // namespace orvane_render::os
