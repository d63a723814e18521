#include <windows.h>

#include <shellapi.h>

#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "orvane-render/OsFiles.h"

namespace orvane_render::os {

int processId() { return _getpid(); }

char** utf8Arguments(int& argc, char** argv) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return argv;
    static std::vector<std::string> texts;
    static std::vector<char*> pointers;
    for (int i = 0; i < count; ++i) {
        const int length = static_cast<int>(wcslen(wide[i]));
        // A lone surrogate becomes U+FFFD.
        std::string text(static_cast<std::size_t>(length) * 3, '\0');
        text.resize(static_cast<std::size_t>(WideCharToMultiByte(CP_UTF8, 0, wide[i], length, text.data(),
                                                                 static_cast<int>(text.size()), nullptr, nullptr)));
        texts.push_back(std::move(text));
    }
    LocalFree(wide);
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    argc = count;
    return pointers.data();
}

std::string whyNotAPath(const std::string& text) {
    const auto separator = [](char c) { return c == '\\' || c == '/'; };
    if (text.size() < 2 || !separator(text[0]) || !separator(text[1])) return {};
    // \\?\X:\... and \\.\X:\... name what X:\... names.
    const bool onDrive = text.size() >= 6 && (text[2] == '?' || text[2] == '.') && separator(text[3]) &&
                         std::isalpha(static_cast<unsigned char>(text[4])) && text[5] == ':';
    const std::string drive = onDrive ? text.substr(4) + (text.size() == 6 ? "\\" : "") : std::string();
    return text + " would be read as a path on the current drive (it begins with two separators): " +
           (onDrive ? "write it as " + drive : std::string("give it from a drive letter"));
}

std::string lastError() { return std::strerror(errno); }

std::optional<FileId> fileId(const std::filesystem::path& path) {
    // No access asked: only the file's information is read. Backup semantics open folders too.
    const HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const BOOL read = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    if (!read) return std::nullopt;
    return FileId{info.dwVolumeSerialNumber,
                  (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

NewFile::NewFile(const std::filesystem::path& path) {
    fd_ = _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (fd_ < 0) throw std::runtime_error(lastError());
}

NewFile::~NewFile() {
    if (fd_ >= 0) _close(fd_);
}

void NewFile::write(const char* data, std::size_t size) {
    if (_lseeki64(fd_, static_cast<__int64>(position_), SEEK_SET) < 0) throw std::runtime_error(lastError());
    while (size > 0) {
        const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30));
        const int n = _write(fd_, data, chunk);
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
    if (_close(fd) != 0) throw std::runtime_error(lastError());
}

FileLock::Result FileLock::take(const std::filesystem::path& path, std::string& why) {
    release();
    // Opened unshared: a second run cannot open it, and the system deletes it when the process
    // ends, however it ends.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code == ERROR_SHARING_VIOLATION) {
            why.clear();
            return Result::Busy;
        }
        why = std::system_category().message(static_cast<int>(code));
        return Result::Failed;
    }
    path_ = path;
    handle_ = reinterpret_cast<std::intptr_t>(h);
    return Result::Taken;
}

void FileLock::release() {
    if (handle_ == -1) return;
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = -1;
    path_.clear();
}

namespace {

void (*stopRun)(int, const char*) = nullptr;
volatile LONG requested = 0;

BOOL WINAPI onConsoleEvent(DWORD event) {
    if (InterlockedCompareExchange(&requested, 1, 0) != 0) return TRUE;
    // The system calls this on a thread of its own.
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)
        stopRun(SIGINT, "interrupted (Ctrl-C)");
    else
        stopRun(SIGTERM, "terminated");
    return TRUE;
}

}  // namespace

void onStopRequest(void (*stop)(int signal, const char* why)) {
    stopRun = stop;
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

bool stopRequested() { return requested != 0; }

void endStopped(int signal) { _exit(128 + signal); }

}  // namespace orvane_render::os
