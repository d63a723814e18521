// The shared render pass and what it hands to the kernels: the host-neutral interface over the
// host's GPU frames, the frame descriptions, and RenderUnified.
#pragma once

#include <cstdint>
#include <vector>

#include "GPUUtils/KernelEngineTables.h"

// The process-wide starting values of the render pass's three textures. They hold no texture:
// each render makes, binds and releases its textures in its own copies of them.
extern const Texture noiseTexture;            // PixelKernel's Noise, from host memory
extern const Texture pixBufferTexture;        // MainKernel's PixBuffer, over the colour history
extern const Texture pixBufferSecondTexture;  // MainKernel's PixBufferSecond, over the mask history

class KernelEngine;
struct KernelData;

// What a host path tells the render pass about the frames of one render.
struct RenderInfo {
    int32_t pixelFormat;  // host pixel format of the output, used for every work frame
    int32_t parNum;       // pixel aspect ratio
    int32_t parDen;
    int32_t fieldType;
    int32_t deviceIndex;      // the host's GPU device
    int32_t bytesPerPixel;    // 16 for four 32-bit floats, 8 for four half floats
    int32_t threadBlockSize;  // edge of the square work group
};

// The host's GPU frame memory, host-neutral. A frame handle is the host's own (an After Effects
// GPU world, a Premiere Pro GPU frame); its device address is what the kernels get for a buffer.
// Every operation returns a host error code, 0 for success.
class IGPUBufferManager {
public:
    // A new frame of width x height pixels in the info's pixel format, pixel aspect, field order
    // and device.
    virtual int32_t createWorld(const RenderInfo& info, int32_t width, int32_t height, void** world) = 0;
    // The device address of the frame's pixels: a CUDA device pointer or an OpenCL memory object.
    virtual int32_t getWorldData(void* world, void** data) = 0;
    // Gives a frame made by createWorld back to the host.
    virtual int32_t disposeWorld(void* world) = 0;
    virtual int32_t getRowBytes(void* world, int32_t* rowBytes) = 0;
    virtual int32_t getSize(void* world, int32_t* width, int32_t* height) = 0;
    // Where the frame's pixel (0, 0) lies on a canvas of width x height.
    virtual int32_t getOrigin(void* world, int32_t width, int32_t height, int32_t* x, int32_t* y) = 0;
    virtual ~IGPUBufferManager() {}
};

// The destination of a render.
struct OutputFrame {
    void* frame;
    int32_t rowBytes;
    int32_t width;
    int32_t height;
};

// One work frame of a render, made at construction and given back at destruction.
class GPUWorld {
public:
    // `result` receives the code of the last host call; when making or addressing the frame
    // fails, a frame already made is given back at once and `world` stays empty.
    GPUWorld(IGPUBufferManager* manager, const RenderInfo& info, int32_t width, int32_t height, int32_t* result);
    ~GPUWorld();
    GPUWorld(const GPUWorld&) = delete;
    GPUWorld& operator=(const GPUWorld&) = delete;

    IGPUBufferManager* manager;
    void* world = nullptr;
    void* data = nullptr;
    int32_t status = 0;  // result of the last dispose
};

// Renders one output frame on the GPU from `frames` (index 0 the current frame, index K the frame
// K steps earlier; kernelData.trailFrames of them), the same way for both hosts. Holds the
// engine's render lock for the whole render. Leaves the last pass's iter_frame and blending in
// kernelData.params. Returns 0 or the code of the first step that failed; everything it made is
// released either way.
int32_t RenderUnified(IGPUBufferManager& manager, KernelEngine& engine, const RenderInfo& info,
                      const std::vector<void*>& frames, const OutputFrame& output, KernelData& kernelData, bool in16f,
                      bool inBGRA);

// Height of the history for an output of outWidth x outHeight and a history bufferWidth wide.
int32_t HistoryHeight(int32_t bufferWidth, int32_t outWidth, int32_t outHeight);
