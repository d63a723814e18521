/*
 * Exposes the filter to Premiere. The entry fills the host's callback table, and each callback
 * recovers the GPUOrvane stored in the instance's privateData and forwards to it inside Guarded,
 * which turns any escaping exception into kPrSuiteErrorFail. Create makes and initialises the
 * object and stores it only when set-up does not fail. Dispose deletes it and clears the pointer,
 * and the other three callbacks read privateData as set.
 */
#include "Orvane_PrEntry.h"

#include <cstring>
#include <memory>

#include "Headers/LogsController.h"
#include "Orvane_PrGPU.h"

namespace {

// The host keeps the filter object only as the untyped privateData, so it is cast back here.
GPUOrvane* filterOf(PrGPUFilterInstance* instance) { return static_cast<GPUOrvane*>(instance->privateData); }

// No exception leaves a callback for the host: one that comes (an allocation that failed) is the
// host's generic failure, with one error line when there is memory left to write it.
template <typename Call>
PrSuiteError Guarded(const char* callback, Call&& call) noexcept {
    try {
        return call();
    } catch (...) {
        // Logging can throw too, for example when an allocation fails, so it is wrapped again. An
        // exception leaving this noexcept function would call std::terminate.
        try {
            LOG_ERROR_IN(callback, "Error. Code: " << PFErrToString(kPrSuiteErrorFail));
        } catch (...) {
        }
        return kPrSuiteErrorFail;
    }
}

}  // namespace

PrSuiteError GPUFilterCreateInstance(PrGPUFilterInstance* instance) {
    return Guarded("GPUFilterCreateInstance", [&] {
        // A failed or throwing set-up destroys the half-made filter again.
        auto filter = std::make_unique<GPUOrvane>();
        const PrSuiteError result = filter->Initialize(instance);
        // Only negative codes count as failure. The unique_ptr then destroys the filter, and
        // privateData is not written.
        if (result < 0) return result;
        // Ownership passes to the host's instance until GPUFilterDisposeInstance deletes it.
        instance->privateData = filter.release();
        return result;
    });
}

PrSuiteError GPUFilterDisposeInstance(PrGPUFilterInstance* instance) {
    return Guarded("GPUFilterDisposeInstance", [&] {
        // Deleting a null pointer does nothing.
        delete filterOf(instance);
        instance->privateData = nullptr;
        return kPrSuiteErrorNone;
    });
}

PrSuiteError GPUFilterGetFrameDependencies(PrGPUFilterInstance* instance, const PrGPUFilterRenderParams* renderParams,
                                           int32_t* ioQueryIndex, PrGPUFilterFrameDependency* outDependency) {
    return Guarded("GPUFilterGetFrameDependencies",
                   [&] { return filterOf(instance)->GetFrameDependencies(renderParams, ioQueryIndex, outDependency); });
}

PrSuiteError GPUFilterPrecompute(PrGPUFilterInstance* instance, const PrGPUFilterRenderParams* renderParams,
                                 int32_t index, PPixHand frame) {
    return Guarded("GPUFilterPrecompute", [&] { return filterOf(instance)->Precompute(renderParams, index, frame); });
}

PrSuiteError GPUFilterRender(PrGPUFilterInstance* instance, const PrGPUFilterRenderParams* renderParams,
                             const PPixHand* frames, std::size_t frameCount, PPixHand* outFrame) {
    return Guarded("GPUFilterRender",
                   [&] { return filterOf(instance)->Render(renderParams, frames, frameCount, outFrame); });
}

extern "C" PrSuiteError xGPUFilterEntry(uint32_t /*hostInterfaceVersion*/, int32_t* ioIndex, int32_t isStartup,
                                        PrSuiteTable* /*piSuites*/, PrGPUFilterCallbacks* outFilter,
                                        PrGPUFilterInfo* outFilterInfo) {
    // The shutdown call has nothing to release.
    if (isStartup == 0) return kPrSuiteErrorNone;

    // The callback table is filled before the index check, so it is written even when the index is
    // refused.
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
    // The whole matchName buffer is zeroed, so it is terminated whatever its size.
    std::memset(outFilterInfo->matchName, 0, sizeof outFilterInfo->matchName);
    return kPrSuiteErrorNone;
}
