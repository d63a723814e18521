#include "Orvane_PrEntry.h"

#include <cstring>

#include "Orvane_PrGPU.h"

namespace {
GPUOrvane* filterOf(PrGPUFilterInstance* instance) { return static_cast<GPUOrvane*>(instance->privateData); }
}  // namespace

PrSuiteError GPUFilterCreateInstance(PrGPUFilterInstance* instance) {
    auto* filter = new GPUOrvane();
    const PrSuiteError result = filter->Initialize(instance);
    if (result < 0) {
        delete filter;
        return result;
    }
    instance->privateData = filter;
    return result;
}

PrSuiteError GPUFilterDisposeInstance(PrGPUFilterInstance* instance) {
    delete filterOf(instance);
    instance->privateData = nullptr;
    return kPrSuiteErrorNone;
}

PrSuiteError GPUFilterGetFrameDependencies(PrGPUFilterInstance* instance, const PrGPUFilterRenderParams* renderParams,
                                           int32_t* ioQueryIndex, PrGPUFilterFrameDependency* outDependency) {
    return filterOf(instance)->GetFrameDependencies(renderParams, ioQueryIndex, outDependency);
}

PrSuiteError GPUFilterPrecompute(PrGPUFilterInstance* instance, const PrGPUFilterRenderParams* renderParams,
                                 int32_t index, PPixHand frame) {
    return filterOf(instance)->Precompute(renderParams, index, frame);
}

PrSuiteError GPUFilterRender(PrGPUFilterInstance* instance, const PrGPUFilterRenderParams* renderParams,
                             const PPixHand* frames, std::size_t frameCount, PPixHand* outFrame) {
    return filterOf(instance)->Render(renderParams, frames, frameCount, outFrame);
}

extern "C" PrSuiteError xGPUFilterEntry(uint32_t /*hostInterfaceVersion*/, int32_t* ioIndex, int32_t isStartup,
                                        PrSuiteTable* /*piSuites*/, PrGPUFilterCallbacks* outFilter,
                                        PrGPUFilterInfo* outFilterInfo) {
    if (isStartup == 0) return kPrSuiteErrorNone;

    outFilter->CreateInstance = &GPUFilterCreateInstance;
    outFilter->DisposeInstance = &GPUFilterDisposeInstance;
    outFilter->GetFrameDependencies = &GPUFilterGetFrameDependencies;
    outFilter->Precompute = &GPUFilterPrecompute;
    outFilter->Render = &GPUFilterRender;

    // The library holds one filter: index 0.
    const int64_t next = static_cast<int64_t>(*ioIndex) + 1;
    if (next > 1) return kPrSuiteErrorInvalidParms;
    if (next < 1) *ioIndex = static_cast<int32_t>(next);

    outFilterInfo->interfaceVersion = kPrGPUFilterInterfaceVersion;
    std::memset(outFilterInfo->matchName, 0, sizeof outFilterInfo->matchName);
    return kPrSuiteErrorNone;
}
