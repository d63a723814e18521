#include "testhost/System.h"

#include <cstdlib>
#include <stdexcept>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>
#include <mutex>
#else
#include <unistd.h>
#endif

namespace testhost {

#ifdef _WIN32

namespace {

// UTF-8 to UTF-16 and back; text that is not valid becomes U+FFFD.
std::wstring wide(const std::string& text) {
    std::wstring out(text.size(), L'\0');
    out.resize(static_cast<std::size_t>(::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                                              out.data(), static_cast<int>(out.size()))));
    return out;
}

std::string utf8(const wchar_t* text, std::size_t length) {
    std::string out(length * 3, '\0');
    out.resize(static_cast<std::size_t>(::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(),
                                                              static_cast<int>(out.size()), nullptr, nullptr)));
    return out;
}

}  // namespace

std::filesystem::path pathFromUtf8(const std::string& text) { return std::filesystem::path(wide(text)); }

std::FILE* openFile(const std::string& path, const char* mode) {
    return ::_wfopen(wide(path).c_str(), wide(mode).c_str());
}

std::optional<std::string> getEnv(const std::string& name) {
    const std::wstring key = wide(name);
    std::wstring value(256, L'\0');
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD n = ::GetEnvironmentVariableW(key.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (n == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        if (n < value.size()) return utf8(value.data(), n);
        value.resize(n);  // the size it needs, its NUL included
    }
}

void setEnv(const std::string& name, const std::string& value) {
    ::_wputenv(wide(name + "=" + value).c_str());
    ::SetEnvironmentVariableW(wide(name).c_str(), wide(value).c_str());
}

void unsetEnv(const std::string& name) {
    ::_wputenv(wide(name + "=").c_str());
    ::SetEnvironmentVariableW(wide(name).c_str(), nullptr);
}

namespace {
std::wstring uniqueTempName(const std::string& stem) {
    static std::atomic<unsigned> counter{0};
    wchar_t dir[MAX_PATH + 1] = {};
    const DWORD n = ::GetTempPathW(MAX_PATH + 1, dir);
    if (n == 0 || n > MAX_PATH) throw std::runtime_error("GetTempPath failed");
    return dir + wide(stem + "-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(::GetTickCount64()) +
                      "-" + std::to_string(counter++));
}
}  // namespace

std::string makeTempFile(const std::string& stem) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::wstring name = uniqueTempName(stem);
        HANDLE file = ::CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            ::CloseHandle(file);
            return utf8(name.data(), name.size());
        }
    }
    throw std::runtime_error("cannot make a temporary file");
}

std::string makeTempDir(const std::string& stem) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::wstring name = uniqueTempName(stem);
        if (::CreateDirectoryW(name.c_str(), nullptr)) return utf8(name.data(), name.size());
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
    return utf8(wide.data(), wide.size());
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
    wchar_t target[MAX_PATH + 1] = {};
    const DWORD n = ::GetEnvironmentVariableW(L"ORVANE_DEBUGGER_OUTPUT", target, MAX_PATH + 1);
    if (n == 0 || n > MAX_PATH) return EXCEPTION_CONTINUE_SEARCH;
    const auto length = static_cast<std::size_t>(record->ExceptionInformation[0]);
    const auto* text = reinterpret_cast<const char*>(record->ExceptionInformation[1]);
    if (text == nullptr || length == 0) return EXCEPTION_CONTINUE_SEARCH;
    const std::string utf8 = fromAnsi(text, length - 1);
    // One append per text, one at a time: Wine's append is a seek and a write, so appends from two
    // threads could land on the same place.
    static std::mutex appendMutex;
    std::lock_guard<std::mutex> lock(appendMutex);
    // Never through a link: a junction or symbolic link, or a second name of a file, leads to a file
    // that is not the log.
    HANDLE file = ::CreateFileW(target, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        BY_HANDLE_FILE_INFORMATION info{};
        const DWORD named = ::GetFileAttributesW(target);
        if (named != INVALID_FILE_ATTRIBUTES && (named & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
            ::GetFileInformationByHandle(file, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
            info.nNumberOfLinks == 1) {
            DWORD written = 0;
            ::WriteFile(file, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
        }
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

std::filesystem::path pathFromUtf8(const std::string& text) { return std::filesystem::path(text); }

std::FILE* openFile(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

std::optional<std::string> getEnv(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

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
