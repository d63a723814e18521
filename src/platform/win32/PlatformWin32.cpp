// The Windows build's operating-system services.
#include "platform/Platform.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <d3d9.h>

#include <cstdlib>
#include <string>

namespace platform {

// GetTempPathA already answers as tempPath does: the length written, 0 on failure, or the size
// needed (with its NUL, so at least `size`) when the buffer is too small.
std::size_t tempPath(char* buffer, std::size_t size) {
    if (size > MAXDWORD) size = MAXDWORD;
    return ::GetTempPathA(static_cast<DWORD>(size), buffer);
}

void debuggerOutput(std::string_view text) { ::OutputDebugStringA(std::string(text).c_str()); }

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
        adapter = AdapterIdentifier{identifier.DeviceName, identifier.Driver, identifier.Description};
    }
    d3d->Release();
    return adapter;
}

}  // namespace platform
