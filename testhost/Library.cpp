#include "testhost/Library.h"

#include <dlfcn.h>

#include <cstdlib>
#include <stdexcept>

namespace testhost {
namespace {
// ThreadSanitizer runs the library's exit-time destructors at process exit, not at dlclose; the
// library must still be mapped then.
#if defined(__SANITIZE_THREAD__)
constexpr int kKeepLoaded = RTLD_NODELETE;
#else
constexpr int kKeepLoaded = 0;
#endif
}  // namespace

std::string Library::defaultPath() {
    const char* p = std::getenv("ORVANE_AEX");
    return p != nullptr ? std::string(p) : std::string("Orvane.aex");
}

Library::Library(const std::string& path) : path_(path) {
    handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | kKeepLoaded);
    if (handle_ == nullptr) throw std::runtime_error(std::string("dlopen failed: ") + ::dlerror());
    effectMain = reinterpret_cast<PF_EffectMainFunc>(::dlsym(handle_, "EffectMain"));
    pluginDataEntry = reinterpret_cast<PluginDataEntryFunc>(::dlsym(handle_, "PluginDataEntryFunction"));
    gpuFilterEntry = reinterpret_cast<GPUFilterEntryFunc>(::dlsym(handle_, "xGPUFilterEntry"));
    nvOptimusEnablementCuda = static_cast<const int32_t*>(::dlsym(handle_, "NvOptimusEnablementCuda"));
    if (!effectMain || !pluginDataEntry || !gpuFilterEntry || !nvOptimusEnablementCuda) {
        ::dlclose(handle_);
        throw std::runtime_error("Orvane.aex lacks one of its exports");
    }
}

Library::~Library() {
    if (handle_ != nullptr) ::dlclose(handle_);
}

}  // namespace testhost
