// The Windows build's operating-system services.
#include "platform/Platform.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <d3d9.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace platform {

namespace {

// `flags` 0 lets the system put U+FFFD (or the code page's default character) in place of what does
// not convert; MB_ERR_INVALID_CHARS and WC_ERR_INVALID_CHARS refuse such a text instead.
std::optional<std::wstring> toWide(std::string_view text, UINT codePage, DWORD flags) {
    if (text.empty()) return std::wstring();
    const int size = static_cast<int>(text.size());
    const int n = ::MultiByteToWideChar(codePage, flags, text.data(), size, nullptr, 0);
    if (n <= 0) return std::nullopt;
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    if (::MultiByteToWideChar(codePage, flags, text.data(), size, out.data(), n) != n) return std::nullopt;
    return out;
}

std::optional<std::string> toUtf8(std::wstring_view text, DWORD flags) {
    if (text.empty()) return std::string();
    const int size = static_cast<int>(text.size());
    const int n = ::WideCharToMultiByte(CP_UTF8, flags, text.data(), size, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::nullopt;
    std::string out(static_cast<std::size_t>(n), '\0');
    if (::WideCharToMultiByte(CP_UTF8, flags, text.data(), size, out.data(), n, nullptr, nullptr) != n) {
        return std::nullopt;
    }
    return out;
}

// A path is refused when it does not convert whole, never guessed at.
std::optional<std::wstring> widePath(const std::string& path) { return toWide(path, CP_UTF8, MB_ERR_INVALID_CHARS); }

// A text an ANSI call hands in, in the ANSI code page, as UTF-8.
std::string fromAnsi(std::string_view text) {
    const std::optional<std::wstring> wide = toWide(text, CP_ACP, 0);
    return wide ? toUtf8(*wide, 0).value_or(std::string()) : std::string();
}

// A fixed field of an ANSI structure, which need not hold its terminator.
template <std::size_t N>
std::string fromAnsiField(const char (&field)[N]) {
    return fromAnsi(std::string_view(field, ::strnlen(field, N)));
}

}  // namespace

std::size_t pathLength(std::string_view path) {
    if (path.empty()) return 0;
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
    return n > 0 ? static_cast<std::size_t>(n) : path.size();
}

// The wide call: the ANSI one gives "?" for every character of the user's name outside the ANSI
// code page. A path no UTF-8 can carry (a lone surrogate) counts as none.
std::size_t tempPath(std::string& path, std::size_t limit) {
    std::wstring wide(limit, L'\0');
    const DWORD n = ::GetTempPathW(static_cast<DWORD>(wide.size()), wide.data());
    if (n == 0) return 0;
    if (n >= wide.size()) return n;  // the length needed, its terminator included
    wide.resize(n);
    std::optional<std::string> utf8 = toUtf8(wide, WC_ERR_INVALID_CHARS);
    if (!utf8) return 0;
    path = std::move(*utf8);
    return n;
}

PathKind pathKind(const std::string& path) {
    const std::optional<std::wstring> wide = widePath(path);
    if (!wide) return PathKind::missing;
    const DWORD attributes = ::GetFileAttributesW(wide->c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::missing;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::folder : PathKind::other;
}

bool removeFile(const std::string& path) {
    const std::optional<std::wstring> wide = widePath(path);
    return wide && ::DeleteFileW(wide->c_str()) != FALSE;
}

// std::filesystem on a wide path makes its folders with the wide calls too.
std::string makeFolders(const std::string& path) {
    const std::optional<std::wstring> wide = widePath(path);
    if (!wide) return "the path is not UTF-8";
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(*wide), error);
    if (error) return error.message();
    return pathKind(path) == PathKind::folder ? std::string() : std::string("no folder was made");
}

// _wfopen shares the file with other readers and writers, as fopen does.
std::FILE* openForAppend(const std::string& path) {
    const std::optional<std::wstring> wide = widePath(path);
    return wide ? ::_wfopen(wide->c_str(), L"ab") : nullptr;
}

// OutputDebugStringA would have the debugger read UTF-8 in the ANSI code page.
void debuggerOutput(std::string_view text) {
    const std::optional<std::wstring> wide = toWide(text, CP_UTF8, 0);
    if (wide) ::OutputDebugStringW(wide->c_str());
}

// The module that holds this code: the library, not the host's executable.
const void* ownModuleHandle() {
    HMODULE module = nullptr;
    const DWORD flags = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
    if (!::GetModuleHandleExA(flags, reinterpret_cast<LPCSTR>(&ownModuleHandle), &module)) return nullptr;
    return module;
}

// A type written "#255" is the numeric type 255, passed as an integer resource identifier.
std::optional<Resource> detail::findResourceNative(std::string_view type, int id) {
    HMODULE module = static_cast<HMODULE>(const_cast<void*>(ownModuleHandle()));
    if (module == nullptr) return std::nullopt;
    const std::string typeText(type);
    LPCSTR typeName = typeText.c_str();
    if (typeText.size() > 1 && typeText[0] == '#') {
        char* end = nullptr;
        const unsigned long number = std::strtoul(typeText.c_str() + 1, &end, 10);
        if (*end != '\0' || number > 0xFFFF) return std::nullopt;
        typeName = MAKEINTRESOURCEA(number);
    }
    HRSRC info = ::FindResourceA(module, MAKEINTRESOURCEA(id), typeName);
    if (info == nullptr) return std::nullopt;
    HGLOBAL loaded = ::LoadResource(module, info);
    if (loaded == nullptr) return std::nullopt;
    const void* data = ::LockResource(loaded);
    if (data == nullptr) return std::nullopt;
    return Resource{data, static_cast<std::size_t>(::SizeofResource(module, info))};
}

namespace {

// GetVersionExA is deprecated in the SDK, but it is the call whose answer the effect reports.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
bool readVersion(OSVERSIONINFOEXA& version) {
    version = {};
    version.dwOSVersionInfoSize = sizeof version;
    return ::GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&version)) != FALSE;
}
#pragma GCC diagnostic pop

static_assert(sizeof(OSVERSIONINFOEXA) == 156);

}  // namespace

std::string osVersion() {
    OSVERSIONINFOEXA version;
    readVersion(version);
    return std::to_string(version.dwMajorVersion) + "." + std::to_string(version.dwMinorVersion);
}

std::optional<OSVersionNumber> osVersionNumber() {
    OSVERSIONINFOEXA version;
    if (!readVersion(version)) return std::nullopt;
    return OSVersionNumber{version.dwMajorVersion, version.dwMinorVersion};
}

std::optional<AdapterIdentifier> detail::primaryAdapterNative() {
    constexpr UINT kSdkVersion = 32;
    static_assert(kSdkVersion == D3D_SDK_VERSION);
    IDirect3D9* d3d = ::Direct3DCreate9(kSdkVersion);
    if (d3d == nullptr) return std::nullopt;
    D3DADAPTER_IDENTIFIER9 identifier{};
    std::optional<AdapterIdentifier> adapter;
    if (SUCCEEDED(d3d->GetAdapterIdentifier(0, 0, &identifier))) {
        adapter = AdapterIdentifier{fromAnsiField(identifier.DeviceName), fromAnsiField(identifier.Driver),
                                    fromAnsiField(identifier.Description)};
    }
    d3d->Release();
    return adapter;
}

}  // namespace platform
