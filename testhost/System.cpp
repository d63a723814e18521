#include "testhost/System.h"

#include <cstdlib>
#include <stdexcept>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#else
#include <unistd.h>
#endif

namespace testhost {

#ifdef _WIN32

void setEnv(const std::string& name, const std::string& value) {
    ::_putenv((name + "=" + value).c_str());
    ::SetEnvironmentVariableA(name.c_str(), value.c_str());
}

void unsetEnv(const std::string& name) {
    ::_putenv((name + "=").c_str());
    ::SetEnvironmentVariableA(name.c_str(), nullptr);
}

namespace {
std::string uniqueTempName(const std::string& stem) {
    static std::atomic<unsigned> counter{0};
    char dir[MAX_PATH + 1] = {};
    const DWORD n = ::GetTempPathA(sizeof dir, dir);
    if (n == 0 || n >= sizeof dir) throw std::runtime_error("GetTempPath failed");
    return std::string(dir) + stem + "-" + std::to_string(::GetCurrentProcessId()) + "-" +
           std::to_string(::GetTickCount64()) + "-" + std::to_string(counter++);
}
}  // namespace

std::string makeTempFile(const std::string& stem) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = uniqueTempName(stem);
        HANDLE file = ::CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            ::CloseHandle(file);
            return name;
        }
    }
    throw std::runtime_error("cannot make a temporary file");
}

std::string makeTempDir(const std::string& stem) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = uniqueTempName(stem);
        if (::CreateDirectoryA(name.c_str(), nullptr)) return name;
    }
    throw std::runtime_error("cannot make a temporary folder");
}

const char* tempDirVariable() { return "TMP"; }

namespace {

// The text as a debugger reads it, in the ANSI code page, put into UTF-8.
std::string fromAnsi(const char* text, std::size_t length) {
    std::wstring wide(length, L'\0');
    wide.resize(static_cast<std::size_t>(
        ::MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), wide.data(), static_cast<int>(length))));
    std::string out(wide.size() * 3, '\0');
    out.resize(
        static_cast<std::size_t>(::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                                       out.data(), static_cast<int>(out.size()), nullptr, nullptr)));
    return out;
}

// OutputDebugStringA raises this with the text's length (NUL included) and address; a debugger
// gets it first, then vectored handlers. OutputDebugStringW ends here too, its text turned into the
// ANSI code page, unless a debugger takes it as UTF-16 first. The handler lets it pass on to the
// system's own handling.
LONG CALLBACK onDebugPrint(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    if (record->ExceptionCode != DBG_PRINTEXCEPTION_C || record->NumberParameters < 2) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    char target[MAX_PATH + 1] = {};
    const DWORD n = ::GetEnvironmentVariableA("ORVANE_DEBUGGER_OUTPUT", target, sizeof target);
    if (n == 0 || n >= sizeof target) return EXCEPTION_CONTINUE_SEARCH;
    const auto length = static_cast<std::size_t>(record->ExceptionInformation[0]);
    const auto* text = reinterpret_cast<const char*>(record->ExceptionInformation[1]);
    if (text == nullptr || length == 0) return EXCEPTION_CONTINUE_SEARCH;
    const std::string utf8 = fromAnsi(text, length - 1);
    // One append per text, one at a time: Wine's append is a seek and a write, so appends from two
    // threads could land on the same place.
    static std::mutex appendMutex;
    std::lock_guard<std::mutex> lock(appendMutex);
    HANDLE file = ::CreateFileA(target, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        ::WriteFile(file, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
        ::CloseHandle(file);
    }
    return EXCEPTION_CONTINUE_SEARCH;
}
}  // namespace

void listenToDebuggerOutput() {
    static void* const handler = ::AddVectoredExceptionHandler(1, &onDebugPrint);
    if (handler == nullptr) throw std::runtime_error("AddVectoredExceptionHandler failed");
}

#else

void setEnv(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }
void unsetEnv(const std::string& name) { ::unsetenv(name.c_str()); }

std::string makeTempFile(const std::string& stem) {
    std::string name = "/tmp/" + stem + "-XXXXXX";
    const int fd = ::mkstemp(name.data());
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    ::close(fd);
    return name;
}

std::string makeTempDir(const std::string& stem) {
    std::string name = "/tmp/" + stem + "-XXXXXX";
    if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return name;
}

const char* tempDirVariable() { return "TMPDIR"; }

void listenToDebuggerOutput() {}

#endif

}  // namespace testhost
