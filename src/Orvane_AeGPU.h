// The After Effects GPU path: GPU device set-up and set-down, and the GPU step of smart render
// with its buffer manager over the host's GPU worlds.
#pragma once

#include "Orvane_Render.h"
#include "hostapi/AE_SmartRender.h"
#include "Orvane_KernelData.h"

// PF_Cmd_GPU_DEVICE_SETUP: one KernelEngine for the device, in a host handle kept as gpu_data.
// Returns 0 or the engine's set-up code.
PF_Err GPUDeviceSetup(PF_InData* in_data, PF_OutData* out_data, PF_GPUDeviceSetupExtra* extra);
// PF_Cmd_GPU_DEVICE_SETDOWN: destroys the device's engine and gives its handle back.
PF_Err GPUDeviceSetdown(PF_InData* in_data, PF_OutData* out_data, PF_GPUDeviceSetdownExtra* extra);

// Renders the checked-out frames (kernelData->trailFrames of them) into `output` on the device's
// engine.
PF_Err SmartRenderGPU(PF_InData* in_data, PF_OutData* out_data, PF_PixelFormat pixelFormat, PF_EffectWorld** frames,
                      PF_EffectWorld* output, PF_SmartRenderExtra* extra, KernelData* kernelData);

// The host's GPU worlds for one render call. Frame handles are PF_EffectWorld pointers.
class AEGPUBufferManager : public IGPUBufferManager {
public:
    // Acquires "PF GPU Device Suite" 1; throws the integer 13 when the host refuses it.
    explicit AEGPUBufferManager(PF_InData* in_data);
    ~AEGPUBufferManager() override;
    AEGPUBufferManager(const AEGPUBufferManager&) = delete;
    AEGPUBufferManager& operator=(const AEGPUBufferManager&) = delete;

    int32_t createWorld(const RenderInfo& info, int32_t width, int32_t height, void** world) override;
    int32_t getWorldData(void* world, void** data) override;
    int32_t disposeWorld(void* world) override;
    int32_t getRowBytes(void* world, int32_t* rowBytes) override;
    int32_t getSize(void* world, int32_t* width, int32_t* height) override;
    int32_t getOrigin(void* world, int32_t width, int32_t height, int32_t* x, int32_t* y) override;

    PF_ProgPtr effectRef;
    const PF_GPUDeviceSuite1* gpuDeviceSuite = nullptr;
    SPBasicSuite* pica;
};
