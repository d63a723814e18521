// Orvane.aex loaded with dlopen (LoadLibrary on Windows), its four exports resolved, as a host loads it.
#pragma once

#include <cstdint>
#include <string>

#include "hostapi/AE_Effect.h"

namespace testhost {

using GPUFilterEntryFunc = int32_t (*)(uint32_t, int32_t*, int32_t, void*, void*, void*);
using PluginDataEntryFunc = PF_Err (*)(void*, PF_PluginDataCB, struct SPBasicSuite*, const char*, const char*);

class Library {
public:
    // The path defaults to the environment variable ORVANE_AEX (set by the test runner).
    explicit Library(const std::string& path = defaultPath());
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    static std::string defaultPath();
    const std::string& path() const { return path_; }

    PF_EffectMainFunc effectMain = nullptr;
    PluginDataEntryFunc pluginDataEntry = nullptr;
    GPUFilterEntryFunc gpuFilterEntry = nullptr;
    const int32_t* nvOptimusEnablementCuda = nullptr;

private:
    std::string path_;
    void* handle_ = nullptr;
};

}  // namespace testhost
