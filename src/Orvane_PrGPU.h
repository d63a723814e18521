// The Premiere Pro GPU filter: the exported entry, the five callbacks it hands the host, and the
// filter object made for every instance the host creates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "GPUUtils/PrGPUFilterModule.h"
#include "Orvane_Render.h"
#include "Headers/ParamUtils.h"
#include "hostapi/PrGPU.h"
#include "Orvane_KernelData.h"

namespace param {

// Reads parameter values through the video segment suite of a filter instance, at the clip time
// of the frame being rendered. Lives for one render call and owns nothing.
class PremiereParamHandler : public ParamHandler {
public:
    PremiereParamHandler(const PrSDKVideoSegmentSuite* videoSegmentSuite, const PrSDKMemoryManagerSuite* memorySuite,
                         int32_t nodeId, const PrGPUFilterRenderParams* renderParams)
        : videoSegmentSuite(videoSegmentSuite), memorySuite(memorySuite), nodeId(nodeId), renderParams(renderParams) {}

    int32_t getFloat(int32_t index, float* out, float divisor) override;
    int32_t getInt(int32_t index, int32_t* out) override;
    int32_t getFloatAsInt(int32_t index, int32_t* out) override;
    int32_t getPopup(int32_t index, int32_t* out, int32_t offset) override;
    int32_t getBool(int32_t index, bool* out) override;
    int32_t getAngle(int32_t index, float* out, bool inRadians) override;
    int32_t getColor(int32_t index, Float4* out) override;
    int32_t getPoint(int32_t index, Float2* out, const Downsample* downsample) override;
    int32_t getPoint3D(int32_t index, Float3* out, const Downsample* downsample) override;

    const PrSDKVideoSegmentSuite* videoSegmentSuite;
    const PrSDKMemoryManagerSuite* memorySuite;   // kept, never called
    int32_t nodeId;
    const PrGPUFilterRenderParams* renderParams;

private:
    template <typename Convert>
    int32_t read(int32_t index, Convert convert);
};

}  // namespace param

// The host's GPU frames for the render pass: made and given back through the instance's suites
// (borrowed), each frame centred on the canvas it is placed on. One per render call.
class PremiereGPUBufferManager : public IGPUBufferManager {
public:
    PremiereGPUBufferManager(const PrSDKGPUDeviceSuite* gpuDeviceSuite, const PrSDKPPixSuite* ppixSuite)
        : gpuDeviceSuite(gpuDeviceSuite), ppixSuite(ppixSuite) {}

    int32_t createWorld(const RenderInfo& info, int32_t width, int32_t height, void** world) override;
    int32_t getWorldData(void* world, void** data) override;
    int32_t disposeWorld(void* world) override;
    int32_t getRowBytes(void* world, int32_t* rowBytes) override;
    int32_t getSize(void* world, int32_t* width, int32_t* height) override;
    int32_t getOrigin(void* world, int32_t width, int32_t height, int32_t* x, int32_t* y) override;

    const PrSDKGPUDeviceSuite* gpuDeviceSuite;
    const PrSDKPPixSuite* ppixSuite;
};

class KernelEngine;

class GPUOrvane : public PrGPUFilterBase {
public:
    GPUOrvane();
    // No longer counts for the process-wide GPU flag, then destroys the engine and the record.
    ~GPUOrvane() override;

    PrSuiteError Initialize(PrGPUFilterInstance* instance) override;
    PrSuiteError GetFrameDependencies(const PrGPUFilterRenderParams* renderParams, int32_t* ioQueryIndex,
                                      PrGPUFilterFrameDependency* outDependency) override;
    PrSuiteError Render(const PrGPUFilterRenderParams* renderParams, const PPixHand* frames,
                        std::size_t frameCount, PPixHand* outFrame) override;

protected:
    const PrSDKTimeSuite* timeSuite = nullptr;
    std::unique_ptr<KernelEngine> engine;
    std::unique_ptr<KernelData> kernelData;   // reused for every frame

private:
    // Every render writes kernelData and the engine's launch state: one render at a time.
    std::mutex renderMutex_;
    bool countedLive_ = false;   // counted among the live GPU instances of the GPU flag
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
