// Operating-system services the effect needs, behind one small interface. The POSIX
// implementation serves this machine; the Win32 one is the Windows build's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The folder separator the log paths are built with.
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// Texts are UTF-8, and so is every text these services hand back. Windows turns paths into UTF-16
// for its wide calls, so any user name works whatever the ANSI code page, and turns what an ANSI
// call gives (the adapter's names) from that code page into UTF-8; POSIX passes bytes as they are.

// A path's length as the system counts it against its path limit: UTF-16 code units on Windows
// (MAX_PATH), bytes on POSIX.
std::size_t pathLength(std::string_view path);

// The user's temporary directory, ending in a separator, into `path`. Returns its length as
// pathLength counts it; 0 when there is none; a value of `limit` or more, the length needed with
// its terminator, when it does not fit a buffer of `limit` (`path` is then left as it was).
std::size_t tempPath(std::string& path, std::size_t limit);

enum class PathKind { missing, folder, other };
PathKind pathKind(const std::string& path);

// Deletes a file; false when it could not (none there, among other reasons).
bool removeFile(const std::string& path);

// Makes a folder and its missing parents. Returns an empty text, or what went wrong.
std::string makeFolders(const std::string& path);

// Opens a file for appending bytes, made when missing, shared with other readers and writers.
std::FILE* openForAppend(const std::string& path);

// One text on the debugger output; Windows sends it as UTF-16, so a debugger shows any name. On
// POSIX that is stderr, or the file named by the environment variable ORVANE_DEBUGGER_OUTPUT when it
// is set, so a host can capture the lines.
void debuggerOutput(std::string_view text);

// A resource linked into this library. `type` is a name ("PIPL") or a number written "#255".
struct Resource {
    const void* data = nullptr;
    std::size_t size = 0;
};
std::optional<Resource> findResource(std::string_view type, int id);

// The library's own module handle (the address it is loaded at).
const void* ownModuleHandle();

// A readable operating-system version, e.g. "Linux 6.1.0 x86_64".
std::string osVersion();

// The operating system's major and minor version (Windows: GetVersionExA; POSIX: the first two
// numbers of the kernel release), or nothing when they cannot be read.
struct OSVersionNumber {
    unsigned long major = 0;
    unsigned long minor = 0;
};
std::optional<OSVersionNumber> osVersionNumber();

// Identification of the first display adapter (Direct3D 9 adapter 0), or nothing when it cannot
// be had (always nothing on POSIX, which has no Direct3D 9).
struct AdapterIdentifier {
    std::string deviceName;
    std::string driver;
    std::string description;
};
std::optional<AdapterIdentifier> primaryAdapter();

// Test seams: replace what the resource and adapter lookups find. Reset with an empty optional.
namespace testing {
void overrideResource(std::string_view type, int id, std::optional<Resource> resource);
void clearResourceOverrides();
void overrideAdapter(std::optional<std::optional<AdapterIdentifier>> adapter);
}  // namespace testing

namespace detail {
// What each operating system provides; the public lookups above add the test seams.
std::optional<Resource> findResourceNative(std::string_view type, int id);
std::optional<AdapterIdentifier> primaryAdapterNative();
}  // namespace detail

// A resource as the build embeds it (see cmake/Resources.cmake).
struct EmbeddedResource {
    const char* type;
    int id;
    int language;
    const unsigned char* data;
    std::size_t size;
};

}  // namespace platform
