#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "orvane-render/OsFiles.h"

namespace orvane_render::os {

int processId() { return static_cast<int>(::getpid()); }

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

namespace {

int stopPipe[2] = {-1, -1};
volatile std::sig_atomic_t requested = 0;

void onSignal(int signal) {
    const int saved = errno;
    requested = signal;
    const auto byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(stopPipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

void onStopRequest(void (*stop)(int signal, const char* why)) {
    if (::pipe(stopPipe) != 0) return;
    ::fcntl(stopPipe[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(stopPipe[1], F_SETFD, FD_CLOEXEC);
    std::thread([stop] {
        unsigned char byte = 0;
        while (::read(stopPipe[0], &byte, 1) != 1) {
        }
        switch (byte) {
            case SIGINT: stop(SIGINT, "interrupted (SIGINT)"); break;
            case SIGTERM: stop(SIGTERM, "terminated (SIGTERM)"); break;
            default: stop(SIGPIPE, "its output was closed (SIGPIPE)"); break;
        }
    }).detach();
    struct sigaction action {};
    action.sa_handler = onSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGPIPE}) ::sigaction(s, &action, nullptr);
}

bool stopRequested() { return requested != 0; }

void endStopped(int signal) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
}

}  // namespace orvane_render::os
