/*
 * Loads the effect library with the platform's loader and looks up its four exports by name. When
 * any export is missing, the library is closed again and the constructor throws one error that
 * names every missing export. The destructor closes the library. The handle is kept as void* so
 * that both loaders share the same member and helpers.
 */
#include "testhost/Library.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstdlib>
#include <stdexcept>
#include <utility>

#include "testhost/System.h"

namespace testhost {
namespace {
// The system's loader, as a host uses it: LoadLibrary/GetProcAddress on Windows, dlopen elsewhere.
#ifdef _WIN32
void* openLibrary(const std::string& path) {
    // Converts the UTF-8 path to the wide form that LoadLibraryW takes.
    HMODULE module = ::LoadLibraryW(pathFromUtf8(path).c_str());
    if (module == nullptr) {
        // The message carries the numeric error from GetLastError.
        throw std::runtime_error("LoadLibrary failed for " + path + ": error " + std::to_string(::GetLastError()));
    }
    return module;
}
void* findSymbol(void* handle, const char* name) {
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle), name));
}
void closeLibrary(void* handle) { ::FreeLibrary(static_cast<HMODULE>(handle)); }
#else
// ThreadSanitizer runs the library's exit-time destructors at process exit, not at dlclose; the
// library must still be mapped then.
#if defined(__SANITIZE_THREAD__)
constexpr int kKeepLoaded = RTLD_NODELETE;
#else
constexpr int kKeepLoaded = 0;
#endif
void* openLibrary(const std::string& path) {
    // RTLD_NOW resolves every symbol at load time, so an unresolved one fails here. RTLD_LOCAL
    // keeps the library's symbols out of the global lookup scope.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | kKeepLoaded);
    // dlerror supplies the loader's reason as text.
    if (handle == nullptr) throw std::runtime_error(std::string("dlopen failed: ") + ::dlerror());
    return handle;
}
void* findSymbol(void* handle, const char* name) { return ::dlsym(handle, name); }
void closeLibrary(void* handle) { ::dlclose(handle); }
#endif
}  // namespace

// Without the variable, the bare file name goes to the loader, which resolves it by its own search
// rules.
std::string Library::defaultPath() { return getEnv("ORVANE_AEX").value_or("Orvane.aex"); }

Library::Library(const std::string& path) : path_(path) {
    handle_ = openLibrary(path);
    effectMain = reinterpret_cast<PF_EffectMainFunc>(findSymbol(handle_, "EffectMain"));
    pluginDataEntry = reinterpret_cast<PluginDataEntryFunc>(findSymbol(handle_, "PluginDataEntryFunction"));
    gpuFilterEntry = reinterpret_cast<GPUFilterEntryFunc>(findSymbol(handle_, "xGPUFilterEntry"));
    // This export is data rather than a function, so it is kept as a pointer to int32_t.
    nvOptimusEnablementCuda = static_cast<const int32_t*>(findSymbol(handle_, "NvOptimusEnablementCuda"));
    std::string lacking;
    const std::pair<const char*, const void*> exports[] = {
        {"EffectMain", reinterpret_cast<const void*>(effectMain)},
        {"PluginDataEntryFunction", reinterpret_cast<const void*>(pluginDataEntry)},
        {"xGPUFilterEntry", reinterpret_cast<const void*>(gpuFilterEntry)},
        {"NvOptimusEnablementCuda", nvOptimusEnablementCuda},
    };
    for (const auto& [name, address] : exports) {
        // Builds a comma-separated list. Missing EffectMain and xGPUFilterEntry gives "EffectMain,
        // xGPUFilterEntry", and the comma selects the plural "exports".
        if (address == nullptr) lacking += (lacking.empty() ? "" : ", ") + std::string(name);
    }
    if (!lacking.empty()) {
        // Closed here because a constructor that throws never runs its destructor.
        closeLibrary(handle_);
        throw std::runtime_error(path + " is not the Orvane effect: it lacks the export" +
                                 (lacking.find(',') == std::string::npos ? " " : "s ") + lacking);
    }
}

Library::~Library() {
    // The check on handle_ keeps the destructor from passing a null handle to the loader.
    if (handle_ != nullptr) closeLibrary(handle_);
}

}  // namespace testhost
