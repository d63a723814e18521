/*
 * Provides the POSIX side of the platform layer: temporary-folder lookup, path checks, file
 * removal, folder creation, opening for append, debug-text output, embedded-resource search, the
 * module's base address and the kernel version. Resource lookups scan the linked-in table
 * orvaneEmbeddedResources, and the shared findResource reaches them only when no test override
 * matches. Debug text goes to the file named by ORVANE_DEBUGGER_OUTPUT, read again on each call,
 * and to stderr when that variable is unset or the file is refused. The adapter lookup has no
 * native source here and always reports none.
 */
#include "platform/Platform.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

extern const platform::EmbeddedResource orvaneEmbeddedResources[];
extern const std::size_t orvaneEmbeddedResourceCount;

namespace platform {

std::size_t pathLength(std::string_view path) { return path.size(); }

// Returns 0 when neither TMPDIR nor /tmp names a folder. It returns the needed size, terminator
// counted, when the path with its trailing slash does not fit. Otherwise it returns the stored
// length. For example "/tmp" becomes "/tmp/": with limit 5 it returns 6 and leaves path untouched,
// and with limit 6 it stores the path and returns 5.
std::size_t tempPath(std::string& path, std::size_t limit) {
    const char* dir = std::getenv("TMPDIR");
    if (dir == nullptr || *dir == '\0') dir = "/tmp";
    std::string found(dir);
    struct stat st {};
    if (::stat(found.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
    if (found.back() != '/') found.push_back('/');
    if (found.size() + 1 > limit) return found.size() + 1;
    path = std::move(found);
    return path.size();
}

PathKind pathKind(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return PathKind::missing;
    return S_ISDIR(st.st_mode) ? PathKind::folder : PathKind::other;
}

bool removeFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

std::string makeFolders(const std::string& path) {
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(path), error);
    if (error) return error.message();
    // Success is judged by a folder being there afterwards, so an empty answer means the folder
    // exists, whether made now or earlier.
    return pathKind(path) == PathKind::folder ? std::string() : std::string("no folder was made");
}

std::FILE* openForAppend(const std::string& path) { return std::fopen(path.c_str(), "ab"); }

void debuggerOutput(std::string_view text) {
    const char* target = std::getenv("ORVANE_DEBUGGER_OUTPUT");
    if (target != nullptr && *target != '\0') {
        // One append per text keeps lines from several threads whole. Never through a link: a
        // symbolic link, or a second name of a file, leads to a file that is not the log.
        const int fd = ::open(target, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
        struct stat st {};
        // A non-regular target such as a pipe or terminal is written whatever its link count, and
        // a regular file only while it has a single name.
        if (fd >= 0 && ::fstat(fd, &st) == 0 && (!S_ISREG(st.st_mode) || st.st_nlink == 1)) {
            [[maybe_unused]] const ssize_t n = ::write(fd, text.data(), text.size());
            ::close(fd);
            return;
        }
        if (fd >= 0) ::close(fd);
    }
    // The fallback is taken both when the variable is unset and when the file cannot be opened or
    // is refused.
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

std::optional<Resource> detail::findResourceNative(std::string_view type, int id) {
    for (std::size_t i = 0; i < orvaneEmbeddedResourceCount; ++i) {
        const EmbeddedResource& r = orvaneEmbeddedResources[i];
        if (type == r.type && id == r.id) return Resource{r.data, r.size};
    }
    return std::nullopt;
}

const void* ownModuleHandle() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<const void*>(&ownModuleHandle), &info) == 0) return nullptr;
    return info.dli_fbase;
}

std::string osVersion() {
    struct utsname u {};
    if (::uname(&u) != 0) return {};
    return std::string(u.sysname) + " " + u.release + " " + u.machine;
}

// The kernel release ("6.1.0-18-amd64") stands for the version: its first two numbers.
std::optional<OSVersionNumber> osVersionNumber() {
    struct utsname u {};
    if (::uname(&u) != 0) return std::nullopt;
    char* end = nullptr;
    // "6.1.0-18-amd64" gives major 6, stops at the '.', then minor 1, so the result is {6, 1}. A
    // release of just "6", or one with no digits after the dot, gives nullopt.
    const unsigned long major = std::strtoul(u.release, &end, 10);
    if (end == u.release || *end != '.') return std::nullopt;
    const char* minorText = end + 1;
    const unsigned long minor = std::strtoul(minorText, &end, 10);
    if (end == minorText) return std::nullopt;
    return OSVersionNumber{major, minor};
}

// No Direct3D 9 here: the adapter is never identified.
std::optional<AdapterIdentifier> detail::primaryAdapterNative() { return std::nullopt; }

}  // namespace platform
