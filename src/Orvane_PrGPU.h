// The Premiere Pro GPU filter: the object made for every instance the host creates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "GPUUtils/PrGPUFilterModule.h"
#include "hostapi/PrGPU.h"
#include "Orvane_KernelData.h"

class KernelEngine;

class GPUOrvane : public PrGPUFilterBase {
public:
    GPUOrvane();
    // No longer counts for the process-wide GPU flag, then destroys the engine and the record.
    ~GPUOrvane() override;

    PrSuiteError Initialize(PrGPUFilterInstance* instance) override;
    PrSuiteError GetFrameDependencies(const PrGPUFilterRenderParams* renderParams, int32_t* ioQueryIndex,
                                      PrGPUFilterFrameDependency* outDependency) override;
    PrSuiteError Render(const PrGPUFilterRenderParams* renderParams, const PPixHand* frames, std::size_t frameCount,
                        PPixHand* outFrame) override;

protected:
    const PrSDKTimeSuite* timeSuite = nullptr;
    std::unique_ptr<KernelEngine> engine;
    std::unique_ptr<KernelData> kernelData;  // reused for every frame

private:
    // Every render writes kernelData and the engine's launch state: one render at a time.
    std::mutex renderMutex_;
    bool countedLive_ = false;  // counted among the live GPU instances of the GPU flag
};
