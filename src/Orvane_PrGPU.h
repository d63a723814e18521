// The Premiere Pro GPU filter: the exported entry, the five callbacks it hands the host, and the
// filter object made for every instance the host creates.
#pragma once

#include <cstddef>
#include <cstdint>

#include "GPUUtils/PrGPUFilterModule.h"
#include "hostapi/PrGPU.h"

class GPUOrvane : public PrGPUFilterBase {
public:
    GPUOrvane() = default;
    ~GPUOrvane() override;

    PrSuiteError Initialize(PrGPUFilterInstance* instance) override;
    PrSuiteError GetFrameDependencies(const PrGPUFilterRenderParams* renderParams, int32_t* ioQueryIndex,
                                      PrGPUFilterFrameDependency* outDependency) override;
    PrSuiteError Render(const PrGPUFilterRenderParams* renderParams, const PPixHand* frames,
                        std::size_t frameCount, PPixHand* outFrame) override;

protected:
    const PrSDKTimeSuite* timeSuite = nullptr;
};

PrSuiteError GPUFilterCreateInstance(PrGPUFilterInstance* instance);
PrSuiteError GPUFilterDisposeInstance(PrGPUFilterInstance* instance);
PrSuiteError GPUFilterGetFrameDependencies(PrGPUFilterInstance* instance, const PrGPUFilterRenderParams* renderParams,
                                           int32_t* ioQueryIndex, PrGPUFilterFrameDependency* outDependency);
PrSuiteError GPUFilterPrecompute(PrGPUFilterInstance* instance, const PrGPUFilterRenderParams* renderParams,
                                 int32_t index, PPixHand frame);
PrSuiteError GPUFilterRender(PrGPUFilterInstance* instance, const PrGPUFilterRenderParams* renderParams,
                             const PPixHand* frames, std::size_t frameCount, PPixHand* outFrame);

extern "C" __attribute__((visibility("default"))) PrSuiteError xGPUFilterEntry(
    uint32_t hostInterfaceVersion, int32_t* ioIndex, int32_t isStartup, PrSuiteTable* piSuites,
    PrGPUFilterCallbacks* outFilter, PrGPUFilterInfo* outFilterInfo);
