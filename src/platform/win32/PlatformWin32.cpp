// The Windows build's operating-system services.
#include "platform/Platform.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <d3d9.h>

namespace platform {

std::size_t tempPath(char* buffer, std::size_t size) {
    return ::GetTempPathA(static_cast<DWORD>(size), buffer);
}

void debuggerOutput(std::string_view text) { ::OutputDebugStringA(std::string(text).c_str()); }

const void* ownModuleHandle() {
    HMODULE module = nullptr;
    const DWORD flags = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
    if (!::GetModuleHandleExA(flags, reinterpret_cast<LPCSTR>(&ownModuleHandle), &module)) return nullptr;
    return module;
}

// "#255" is how Windows itself names a numeric resource type as text.
std::optional<Resource> detail::findResourceNative(std::string_view type, int id) {
    HMODULE module = static_cast<HMODULE>(const_cast<void*>(ownModuleHandle()));
    if (module == nullptr) return std::nullopt;
    const std::string typeText(type);
    HRSRC info = ::FindResourceA(module, MAKEINTRESOURCEA(id), typeText.c_str());
    if (info == nullptr) return std::nullopt;
    HGLOBAL loaded = ::LoadResource(module, info);
    if (loaded == nullptr) return std::nullopt;
    const void* data = ::LockResource(loaded);
    if (data == nullptr) return std::nullopt;
    return Resource{data, static_cast<std::size_t>(::SizeofResource(module, info))};
}

std::string osVersion() {
    OSVERSIONINFOEXA version{};
    version.dwOSVersionInfoSize = sizeof version;
#pragma warning(suppress : 4996)
    ::GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&version));
    return std::to_string(version.dwMajorVersion) + "." + std::to_string(version.dwMinorVersion);
}

std::optional<OSVersionNumber> osVersionNumber() {
    OSVERSIONINFOEXA version{};
    version.dwOSVersionInfoSize = sizeof version;
#pragma warning(suppress : 4996)
    if (!::GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&version))) return std::nullopt;
    return OSVersionNumber{version.dwMajorVersion, version.dwMinorVersion};
}

std::optional<AdapterIdentifier> detail::primaryAdapterNative() {
    IDirect3D9* d3d = ::Direct3DCreate9(D3D_SDK_VERSION);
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
