// The Premiere Pro GPU frames of a render pass, as the render pass asks for them.
#pragma once

#include <cstdint>

#include "Orvane_Render.h"
#include "hostapi/PrGPU.h"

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
