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
#include <functional>
#include <new>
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

namespace {

std::string systemMessage(DWORD code) { return std::system_category().message(static_cast<int>(code)); }

// A lock file is opened unshared: no other process can open it while it is held, and the system
// lets it go when its holder ends, however it ends. A link at its name is not followed.
HANDLE openLock(const std::filesystem::path& path, DWORD disposition, DWORD access) {
    return CreateFileW(path.c_str(), access, 0, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

constexpr DWORD kLinkOrFolder = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY;

// No link leads to it (no reparse point at the name: a junction, a symbolic link) and the file open
// at `h` is a file with one name.
bool plainFileAt(HANDLE h, const std::filesystem::path& path) {
    const DWORD named = GetFileAttributesW(path.c_str());
    BY_HANDLE_FILE_INFORMATION info{};
    return named != INVALID_FILE_ATTRIBUTES && (named & kLinkOrFolder) == 0 && GetFileInformationByHandle(h, &info) &&
           (info.dwFileAttributes & kLinkOrFolder) == 0 && info.nNumberOfLinks == 1;
}

std::string readText(HANDLE h) {
    char text[512];
    DWORD n = 0;
    return ReadFile(h, text, sizeof text, &n, nullptr) ? std::string(text, n) : std::string();
}

bool writeAt(HANDLE h, std::int64_t position, const std::string& text) {
    LARGE_INTEGER at{};
    at.QuadPart = position;
    DWORD written = 0;
    return SetFilePointerEx(h, at, nullptr, FILE_BEGIN) &&
           WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
}

bool writeText(HANDLE h, const std::string& text) {
    LARGE_INTEGER zero{};
    return SetFilePointerEx(h, zero, nullptr, FILE_BEGIN) && SetEndOfFile(h) && writeAt(h, 0, text);
}

// Deleted as the handle closes: the file open, whatever its name leads to by then.
void deleteOpen(HANDLE h) {
    FILE_DISPOSITION_INFO disposition{TRUE};
    SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition);
}

bool nameTaken(DWORD code) { return code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS; }

// Gives the file open at `h` the name `to` only if nothing has that name. Through the handle: the
// file is open unshared, so no other open (a rename by name) can reach it.
bool renameOpen(HANDLE h, const std::filesystem::path& to) {
    try {
        // The system's own spelling of the path, which every version takes here: \??\X:\... for
        // X:\... and \\?\X:\..., \??\UNC\server\share\... for \\server\share\....
        std::error_code ec;
        const std::wstring path = std::filesystem::absolute(to, ec).wstring();
        if (ec) {
            SetLastError(ERROR_BAD_PATHNAME);
            return false;
        }
        std::wstring name = L"\\??\\" + path;
        if (path.rfind(L"\\\\?\\", 0) == 0 || path.rfind(L"\\\\.\\", 0) == 0) {
            name = L"\\??\\" + path.substr(4);
        } else if (path.rfind(L"\\\\", 0) == 0) {
            name = L"\\??\\UNC\\" + path.substr(2);
        }
        std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
        auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
        info->ReplaceIfExists = FALSE;
        info->RootDirectory = nullptr;
        info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
        std::memcpy(info->FileName, name.c_str(), (name.size() + 1) * sizeof(wchar_t));
        return SetFileInformationByHandle(h, FileRenameInfo, info, static_cast<DWORD>(buffer.size()));
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
}

}  // namespace

FileLock::Result FileLock::make(const std::filesystem::path& path, std::string& why) {
    release();
    const auto fail = [&](HANDLE h) {
        const DWORD code = GetLastError();
        if (h != INVALID_HANDLE_VALUE) {
            deleteOpen(h);
            CloseHandle(h);
        }
        why = nameTaken(code) ? std::string() : systemMessage(code);
        return nameTaken(code) ? Result::Busy : Result::Failed;
    };
    const std::string text = ownText();
    // Made under a name of this process's own, marked, then renamed; open unshared from the start,
    // no other process reads it before it is whole.
    HANDLE h = INVALID_HANDLE_VALUE;
    for (int n = 0; h == INVALID_HANDLE_VALUE && n < 8; ++n) {
        h = openLock(unplacedLockName(path, n), CREATE_NEW, GENERIC_READ | GENERIC_WRITE | DELETE);
        if (h == INVALID_HANDLE_VALUE && !nameTaken(GetLastError())) break;
    }
    if (h == INVALID_HANDLE_VALUE) {
        why = systemMessage(GetLastError());
        return Result::Failed;
    }
    if (!writeText(h, text)) return fail(h);
    // Wine shows a link that leads nowhere as nothing, and renames over it; a new file cannot be
    // made there. Made unshared and deleted as it closes, it leaves nothing, and a run that comes
    // meanwhile finds the name busy.
    const HANDLE probe = CreateFileW(path.c_str(), DELETE, 0, nullptr, CREATE_NEW,
                                     FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (probe == INVALID_HANDLE_VALUE) return fail(h);
    CloseHandle(probe);
    if (!renameOpen(h, path)) return fail(h);
    path_ = path;
    handle_ = reinterpret_cast<std::intptr_t>(h);
    text_ = text;
    return Result::Taken;
}

FileLock::Result FileLock::takeExisting(const std::filesystem::path& path, bool write, std::string& why) {
    release();
    why.clear();
    const HANDLE h = openLock(path, OPEN_EXISTING, GENERIC_READ | DELETE | (write ? GENERIC_WRITE : 0));
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND) return Result::Failed;
        if (code == ERROR_SHARING_VIOLATION) return Result::Busy;  // its holder's process is not told
        why = systemMessage(code);
        return Result::Failed;
    }
    const auto let = [&](Result r) {
        CloseHandle(h);
        return r;
    };
    if (!plainFileAt(h, path)) return let(Result::NotOurs);
    std::string text = readText(h);
    if (text.rfind(kLockMark, 0) != 0) return let(Result::NotOurs);
    if (write) {
        text = ownText();
        if (!writeText(h, text)) {
            why = systemMessage(GetLastError());
            return let(Result::Failed);
        }
    }
    path_ = path;
    handle_ = reinterpret_cast<std::intptr_t>(h);
    text_ = std::move(text);
    return Result::Taken;
}

bool FileLock::note(const std::string& line) {
    const std::string added = line + "\n";
    if (handle_ == -1 || !writeAt(reinterpret_cast<HANDLE>(handle_), static_cast<std::int64_t>(text_.size()), added)) {
        return false;
    }
    text_ += added;
    return true;
}

void FileLock::release() {
    if (handle_ == -1) return;
    const HANDLE h = reinterpret_cast<HANDLE>(handle_);
    deleteOpen(h);
    CloseHandle(h);
    handle_ = -1;
    path_.clear();
    text_.clear();
}

namespace {

// Empties `folder` and removes it: a junction or link inside is removed itself, not followed.
bool removeTree(const std::wstring& folder) {
    bool all = true;
    WIN32_FIND_DATAW entry{};
    const HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = entry.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring child = folder + L"\\" + name;
            const DWORD a = entry.dwFileAttributes;
            if ((a & kLinkOrFolder) == FILE_ATTRIBUTE_DIRECTORY) {
                all = removeTree(child) && all;
            } else if (a & FILE_ATTRIBUTE_DIRECTORY) {
                all = RemoveDirectoryW(child.c_str()) && all;
            } else {
                if (a & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(child.c_str(), a & ~FILE_ATTRIBUTE_READONLY);
                all = DeleteFileW(child.c_str()) && all;
            }
        } while (FindNextFileW(find, &entry));
        FindClose(find);
    }
    return RemoveDirectoryW(folder.c_str()) && all;
}

// What the plain file at `path` holds is `text`.
bool plainFileHolds(const std::filesystem::path& path, const std::string& text) {
    const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool holds = plainFileAt(h, path) && readText(h) == text;
    CloseHandle(h);
    return holds;
}

}  // namespace

bool removeOwnFolder(const std::filesystem::path& path, const MadeFolder& made) {
    const DWORD a = GetFileAttributesW(path.c_str());
    if (a == INVALID_FILE_ATTRIBUTES || (a & kLinkOrFolder) != FILE_ATTRIBUTE_DIRECTORY || fileId(path) != made.id ||
        made.token.empty() || !plainFileHolds(path / kFolderTokenName, made.token)) {
        return false;
    }
    return removeTree(path.wstring());
}

bool isPlainFile(const std::filesystem::path& path) {
    const HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool plain = plainFileAt(h, path);
    CloseHandle(h);
    return plain;
}

namespace {

// Hands `write` what the plain file at `from` holds, chunk by chunk; false when it is not plain.
bool readPlainFile(const std::filesystem::path& from, const std::function<void(const char*, DWORD)>& write) {
    const HANDLE h = CreateFileW(from.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool plain = plainFileAt(h, from);
    try {
        char chunk[65536];
        DWORD n = 0;
        while (plain && ReadFile(h, chunk, sizeof chunk, &n, nullptr) && n > 0) write(chunk, n);
    } catch (...) {
        CloseHandle(h);
        throw;
    }
    CloseHandle(h);
    return plain;
}

// The system's path of what is open at `h` (`flags` as GetFinalPathNameByHandleW takes them),
// without a trailing separator; empty when unknown.
std::wstring finalPath(HANDLE h, DWORD flags) {
    std::wstring path(32768, L'\0');
    const DWORD n = GetFinalPathNameByHandleW(h, path.data(), static_cast<DWORD>(path.size()), flags);
    path.resize(n < path.size() ? n : 0);
    while (!path.empty() && path.back() == L'\\') path.pop_back();
    return path;
}

// The file open at `h` is the one `path` names in its folder, not what a link there leads to:
// Wine shows a Unix link to a file as the file, but its path is where the link leads.
bool reachedDirectly(HANDLE h, const std::filesystem::path& path) {
    const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : L".";
    // The name as the folder holds it: the entry spelled as asked where there is one (a folder that
    // tells letter case apart, as under Wine, opens that one), else the one entry of the name in any
    // letter case; of two or more such, which one was opened is unknown.
    const std::wstring wanted = path.filename().wstring();
    std::wstring name;
    int entries = 0;
    bool exact = false;
    WIN32_FIND_DATAW entry{};
    const HANDLE find = FindFirstFileW((parent / L"*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return false;
    do {
        if (CompareStringOrdinal(entry.cFileName, -1, wanted.c_str(), -1, TRUE) == CSTR_EQUAL) {
            name = entry.cFileName;
            ++entries;
        }
        exact = exact || wanted == entry.cFileName;
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    if (exact) name = wanted;
    if (!exact && entries != 1) return false;
    const HANDLE folder = CreateFileW(parent.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return false;
    bool same = false;
    // The volume's own path where the system can give one (some RAM disks cannot), else the path
    // as opened, which spells the name as asked.
    for (const DWORD flags : {DWORD{FILE_NAME_NORMALIZED}, DWORD{FILE_NAME_OPENED}}) {
        const std::wstring in = finalPath(folder, flags);
        const std::wstring file = finalPath(h, flags);
        if (in.empty() || file.empty()) continue;
        const std::wstring& spelled = flags == FILE_NAME_OPENED ? wanted : name;
        same = file.size() == in.size() + 1 + spelled.size() && file.compare(0, in.size(), in) == 0 &&
               file[in.size()] == L'\\' && file.compare(in.size() + 1, spelled.size(), spelled) == 0;
        break;
    }
    CloseHandle(folder);
    return same;
}

}  // namespace

bool copyPlainFile(const std::filesystem::path& from, NewFile& to) {
    return readPlainFile(from, [&](const char* data, DWORD size) { to.write(data, size); });
}

std::optional<std::uint64_t> appendWhereHeld(const std::filesystem::path& path, const std::filesystem::path& from) {
    // Held when it cannot be opened unshared because another has it open: an open file is not
    // replaced, whatever its opener shares.
    const HANDLE probe =
        CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (probe != INVALID_HANDLE_VALUE) {
        CloseHandle(probe);
        return std::nullopt;
    }
    if (GetLastError() != ERROR_SHARING_VIOLATION) return std::nullopt;
    const HANDLE h = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    LARGE_INTEGER size{};
    if (!plainFileAt(h, path) || !reachedDirectly(h, path) || !GetFileSizeEx(h, &size)) {
        CloseHandle(h);
        return std::nullopt;
    }
    try {
        if (!from.empty()) {
            readPlainFile(from, [&](const char* data, DWORD n) {
                DWORD written = 0;
                if (!WriteFile(h, data, n, &written, nullptr)) throw std::runtime_error(systemMessage(GetLastError()));
                if (written != n) throw std::runtime_error(systemMessage(ERROR_DISK_FULL));
            });
        }
    } catch (...) {
        CloseHandle(h);
        throw;
    }
    CloseHandle(h);
    return static_cast<std::uint64_t>(size.QuadPart);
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
