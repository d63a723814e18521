#include "Orvane_Render.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>

#include "GPUUtils/KernelEngine.h"
#include "Kernel/KernelProgram.h"
#include "Headers/LogsController.h"
#include "Orvane_KernelData.h"
#include "Orvane_Kernels.h"
#include "Orvane_Params.h"

// Constant-initialised, so they hold their values before any load-time code runs. The texture
// object values carry no meaning; every texture made in a copy replaces them.
constinit const Texture noiseTexture = {
    nullptr, 1, TextureCopyKind::FromHost, TextureDataType::Float4, TextureAddressMode::Wrap, TextureFilterMode::Point,
};
constinit const Texture pixBufferTexture = {
    nullptr,
    2,
    TextureCopyKind::FromDeviceBuffer,
    TextureDataType::Float4,
    TextureAddressMode::Wrap,
    TextureFilterMode::Point,
};
constinit const Texture pixBufferSecondTexture = {
    nullptr,
    2,
    TextureCopyKind::FromDeviceBuffer,
    TextureDataType::Float4,
    TextureAddressMode::Wrap,
    TextureFilterMode::Point,
};

GPUWorld::GPUWorld(IGPUBufferManager* manager, const RenderInfo& info, int32_t width, int32_t height, int32_t* result)
    : manager(manager) {
    void* made = nullptr;
    int32_t err = manager->createWorld(info, width, height, &made);
    if (err == 0) {
        err = manager->getWorldData(made, &data);
        if (err != 0) {
            status = manager->disposeWorld(made);
            made = nullptr;
            data = nullptr;
        }
    } else {
        made = nullptr;  // nothing was made, whatever the host left there
    }
    world = made;
    *result = err;
}

GPUWorld::~GPUWorld() {
    if (world != nullptr) status = manager->disposeWorld(world);
}

int32_t HistoryHeight(int32_t bufferWidth, int32_t outWidth, int32_t outHeight) {
    const float ratio = static_cast<float>(outHeight) / static_cast<float>(outWidth);
    const float rows = static_cast<float>(bufferWidth) * ratio;
    // An output without pixels gives no rows; one too tall for the type, the most there are.
    if (!(rows >= 0.0f)) return 0;
    if (rows >= 2147483648.0f) return INT32_MAX;
    return static_cast<int32_t>(rows);
}

namespace {

// A parameter buffer of one pass, released when it goes out of scope unless released before.
class ParamBuffer {
public:
    explicit ParamBuffer(KernelEngine& engine) : engine_(engine) {}
    ~ParamBuffer() {
        try {
            release();
        } catch (...) {
            // Only the failed release's line could not be made; the buffer is given back.
        }
    }
    void release() {
        void* const held = buffer;
        buffer = nullptr;
        if (held != nullptr) engine_.releaseBuffer(held);
    }
    void* buffer = nullptr;

private:
    KernelEngine& engine_;
};

// A render's own copy of a texture record, released when it goes out of scope while it holds a
// texture (also a half-made one, as a failed CUDA copy leaves it).
class TextureCopy {
public:
    TextureCopy(KernelEngine& engine, const Texture& defaults) : texture(defaults), engine_(engine) {}
    ~TextureCopy() {
        try {
            release();
        } catch (...) {
            // Only the failed release's line could not be made; the texture is given back.
        }
    }
    void release() {
        if (texture.handle != nullptr) engine_.releaseTexture(texture);
    }
    Texture texture;

private:
    KernelEngine& engine_;
};

// Why the device cannot hold the work frames and images of a render, or an empty text. Limits
// the device does not tell (zero) bound nothing.
std::string workFramesProblem(const DeviceLimits& limits, int32_t outW, int32_t outH, int32_t canvasW, int32_t bufW,
                              int32_t bufH, int32_t bpp) {
    std::ostringstream why;
    why << "Frame refused: an output of " << outW << " x " << outH;
    if (outW < 1 || outH < 1) {
        why << " has no pixels";
        return why.str();
    }
    why << " needs a history of " << bufW << " x " << bufH;
    if (bufW < 1 || bufH < 1) {
        why << ", which has no pixels";
        return why.str();
    }
    if ((limits.maxImageWidth != 0 && static_cast<uint64_t>(bufW) > limits.maxImageWidth) ||
        (limits.maxImageHeight != 0 && static_cast<uint64_t>(bufH) > limits.maxImageHeight)) {
        why << ", larger than the device's images (at most " << limits.maxImageWidth << " x " << limits.maxImageHeight
            << ")";
        return why.str();
    }
    const uint64_t canvasBytes =
        static_cast<uint64_t>(canvasW) * static_cast<uint64_t>(outH) * static_cast<uint64_t>(bpp);
    const uint64_t historyBytes =
        static_cast<uint64_t>(bufW) * static_cast<uint64_t>(bufH) * static_cast<uint64_t>(bpp);
    if (limits.maxAllocation != 0 && std::max(canvasBytes, historyBytes) > limits.maxAllocation) {
        why << " and a canvas of " << canvasW << " x " << outH << ", frames of " << std::max(canvasBytes, historyBytes)
            << " bytes, more than the device allocates at once (" << limits.maxAllocation << " bytes)";
        return why.str();
    }
    return {};
}

}  // namespace

int32_t RenderUnified(IGPUBufferManager& manager, KernelEngine& engine, const RenderInfo& info,
                      const std::vector<void*>& frames, const OutputFrame& output, KernelData& kernelData, bool in16f,
                      bool inBGRA) {
    // The engine holds the argument lists of the next launch: one render at a time.
    std::lock_guard<std::mutex> lock(engine.renderMutex());

    const int32_t n = kernelData.trailFrames;
    if (n < 1 || frames.size() < static_cast<std::size_t>(n)) {
        LOG_ERROR("A trail of " << n << " frames cannot be rendered from " << frames.size() << " frames");
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    const int32_t outW = output.width;
    const int32_t outH = output.height;
    const int32_t bpp = info.bytesPerPixel;
    const int32_t block = info.threadBlockSize;
    const int32_t sixteen = in16f ? 1 : 0;
    const int32_t bgra = inBGRA ? 1 : 0;

    // 1. The history size.
    const int32_t bufW = kernelData.bufferSize;
    const int32_t bufH = HistoryHeight(bufW, outW, outH);

    auto notMade = [](int32_t code) {
        LOG_ERROR("Error while creating buffers");
        return code;
    };
    auto failed = [](int32_t code) {
        LOG_ERROR("Error. Code: " << PFErrToString(code));
        return code;
    };

    // The kernels address the source and the output with the output's row length, and the
    // canvas can be the source: it is made as wide as the output's rows, so any padding fits.
    const int32_t outPitch = output.rowBytes / bpp;
    const int32_t canvasW = std::max(outW, outPitch);

    // Refused before anything is made when the device cannot hold it: a history too large would
    // exhaust memory or fail deep in the runtime, one with no rows fails without saying why.
    DeviceLimits limits;
    engine.queryDeviceLimits(limits);  // a device that does not tell is bounded by nothing
    if (const std::string problem = workFramesProblem(limits, outW, outH, canvasW, bufW, bufH, bpp); !problem.empty()) {
        LOG_ERROR(problem);
        return static_cast<int32_t>(KernelEngineError::MemoryObjectFailed);
    }

    // 2. The work frames, given back in reverse order when this function returns.
    int32_t err = 0;
    GPUWorld canvas(&manager, info, canvasW, outH, &err);
    if (err != 0) return notMade(err);
    GPUWorld historyA(&manager, info, bufW, bufH, &err);
    if (err != 0) return notMade(err);
    GPUWorld historyB(&manager, info, bufW, bufH, &err);
    if (err != 0) return notMade(err);
    GPUWorld mask(&manager, info, bufW, bufH, &err);
    if (err != 0) return notMade(err);

    // 3. The device addresses of the current frame and of the output.
    void* currentData = nullptr;
    void* outputData = nullptr;
    if ((err = manager.getWorldData(frames[0], &currentData)) != 0) return failed(err);
    if ((err = manager.getWorldData(output.frame, &outputData)) != 0) return failed(err);

    // 4. Pitches in pixels.
    int32_t historyRowBytes = 0;
    if ((err = manager.getRowBytes(historyA.world, &historyRowBytes)) != 0) return failed(err);
    const int32_t historyPitch = historyRowBytes / bpp;

    // 5. The noise image: always four 32-bit floats.
    TextureCopy noise(engine, noiseTexture);
    if ((err = engine.createTexture(noise.texture, kernels::noiseTable(), kernels::kNoiseTableSize,
                                    kernels::kNoiseTableSize, kernels::kNoiseTableSize, false)) != 0) {
        return failed(err);
    }

    // 6. One pass per trail frame, oldest first. Each pass reads one colour history and writes
    // the other.
    GPUWorld* readHistory = &historyA;
    GPUWorld* writeHistory = &historyB;
    for (int32_t k = n - 1; k >= 0; --k) {
        KernelParams& params = kernelData.params;
        params.iter_frame = n - 1 - k;
        // 1 in the first pass, 0 in the last; a single frame is its own first pass.
        params.blending = n > 1 ? static_cast<float>(k) / static_cast<float>(n - 1) : 1.0f;

        void* frameData = nullptr;
        int32_t frameW = 0, frameH = 0, originX = 0, originY = 0, frameRowBytes = 0;
        if ((err = manager.getWorldData(frames[static_cast<std::size_t>(k)], &frameData)) != 0) return failed(err);
        if ((err = manager.getSize(frames[static_cast<std::size_t>(k)], &frameW, &frameH)) != 0) return failed(err);
        if ((err = manager.getOrigin(frames[static_cast<std::size_t>(k)], outW, outH, &originX, &originY)) != 0) {
            return failed(err);
        }
        if ((err = manager.getRowBytes(frames[static_cast<std::size_t>(k)], &frameRowBytes)) != 0) return failed(err);
        const int32_t framePitch = frameRowBytes / bpp;

        // A fresh parameter block per pass, so each pass sees its own iter_frame and blending.
        ParamBuffer paramBuffer(engine);
        if ((err = engine.createBuffer(&paramBuffer.buffer, &params, sizeof(KernelParams))) != 0) return failed(err);

        // The source: the frame itself when it lies exactly on the output, else placed on the canvas.
        void* source = frameData;
        const bool inPlace = originX == 0 && originY == 0 && frameW == outW && frameH == outH && framePitch == outPitch;
        if (!inPlace) {
            const ResizeKernelArgs resize{.inSrcPitch = framePitch,
                                          .inDstPitch = outPitch,
                                          .in16f = sixteen,
                                          .inWidth = frameW,
                                          .inHeight = frameH,
                                          .outWidth = outW,
                                          .outHeight = outH,
                                          .inOffsetX = originX,
                                          .inOffsetY = originY};
            bindKernelArgs(engine, {.inSrc = frameData, .outDst = canvas.data}, resize);
            if ((err = engine.setThreadBlockSize(outW, outH, block)) != 0) return failed(err);
            if ((err = engine.runKernel("ResizeKernel", false, true)) != 0) return failed(err);
            source = canvas.data;
        }

        const PixelKernelArgs pixel{.inPitch = outPitch,
                                    .outPitch = historyPitch,
                                    .in16f = sixteen,
                                    .inBGRA = bgra,
                                    .inWidth = outW,
                                    .inHeight = outH,
                                    .outWidth = bufW,
                                    .outHeight = bufH};
        bindKernelArgs(engine,
                       {.Noise = &noise.texture,
                        .inSrc = source,
                        .inPre = readHistory->data,
                        .inPreBuf = mask.data,
                        .outDst = writeHistory->data,
                        .outDstBuf = mask.data,
                        .params = paramBuffer.buffer},
                       pixel);
        if ((err = engine.setThreadBlockSize(bufW, bufH, block)) != 0) return failed(err);
        if ((err = engine.runKernel("PixelKernel", true, true)) != 0) return failed(err);
        std::swap(readHistory, writeHistory);  // readHistory now holds what this pass wrote

        if (k == 0) {
            TextureCopy history(engine, pixBufferTexture);
            TextureCopy historyMask(engine, pixBufferSecondTexture);
            if ((err = engine.createTexture(history.texture, readHistory->data, bufW, bufH, historyPitch, in16f)) !=
                0) {
                return failed(err);
            }
            if ((err = engine.createTexture(historyMask.texture, mask.data, bufW, bufH, historyPitch, in16f)) != 0) {
                return failed(err);
            }
            const MainKernelArgs main{
                .inPitch = outPitch, .in16f = sixteen, .inBGRA = bgra, .inWidth = outW, .inHeight = outH};
            bindKernelArgs(engine,
                           {.PixBuffer = &history.texture,
                            .PixBufferSecond = &historyMask.texture,
                            .inSrc = source,
                            .outDst = outputData,
                            .params = paramBuffer.buffer},
                           main);
            if ((err = engine.setThreadBlockSize(outW, outH, block)) != 0) return failed(err);
            if ((err = engine.runKernel("MainKernel", true, true)) != 0) return failed(err);
            history.release();
            historyMask.release();
        }
        paramBuffer.release();
    }

    // 7. The noise image, then the work frames in reverse order (their holders).
    noise.release();
    (void)currentData;
    return 0;
}
