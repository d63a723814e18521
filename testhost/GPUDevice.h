// The simulated host's GPU device: one OpenCL context and one in-order command queue on the first
// OpenCL device (PoCL here), and the GPU worlds the host makes on it. A GPU world is a host
// PF_EffectWorld whose pixels live in an OpenCL buffer of rowbytes x height bytes, four 32-bit
// floats per pixel in the order B, G, R, A.
//
// Thread-safe: worlds may be made, filled, read and disposed from several threads at once.
#pragma once

#include <CL/cl.h>

#include <optional>

#include "hostapi/AE_SmartRender.h"
#include "testhost/FrameSource.h"
#include "testhost/WorldRegistry.h"

namespace testhost {

struct GPUWorldSpec {
    int width = 0;
    int height = 0;
    int rowPadding = 0;  // pixels past the width in every row
    int originX = 0;     // where the world's pixel (0, 0) lies on the output
    int originY = 0;
    PF_PixelFormat format = PF_PixelFormat_GPU_BGRA128;
    PF_RationalScale pixelAspect{1, 1};
    bool clear = true;
};

class GPUDevice {
public:
    // With `profiling` the queue records when each command ran (for benchmarks).
    explicit GPUDevice(bool profiling = false);
    ~GPUDevice();
    GPUDevice(const GPUDevice&) = delete;
    GPUDevice& operator=(const GPUDevice&) = delete;

    cl_platform_id platform = nullptr;
    cl_device_id device = nullptr;
    cl_context context = nullptr;
    cl_command_queue queue = nullptr;

    static constexpr int kBytesPerPixel = 16;

    // Null when the buffer cannot be made (the OpenCL status goes to `status` when given).
    PF_EffectWorld* createWorld(const GPUWorldSpec& spec, cl_int* status = nullptr);
    // False for a world this device did not make (or already disposed).
    bool disposeWorld(PF_EffectWorld* world);
    bool owns(const PF_EffectWorld* world) const;
    cl_mem memory(const PF_EffectWorld* world) const;  // null for a world it did not make
    PF_PixelFormat format(const PF_EffectWorld* world) const;

    // Image pixels (RGBA) into the world's rows (BGRA); the pixels past the width get `padding`.
    void write(PF_EffectWorld* world, const Image& image, float padding = 0.0f);
    Image read(const PF_EffectWorld* world) const;
    // The image in a world's buffer as readRaw gives it.
    static Image imageFromRows(const PF_EffectWorld& world, const std::vector<float>& rows);
    // The world's whole buffer, rowbytes x height bytes, as floats.
    std::vector<float> readRaw(const PF_EffectWorld* world) const;

    int liveWorlds() const;
    // References held on the context: the queue's, the host's worlds' and whatever the effect
    // still holds (buffers, images, programs, kernels). Back to its starting value when the
    // effect has released everything it made.
    cl_uint contextReferences() const;
    // The count once the device has let go of what finished commands held: the OpenCL runtime
    // may drop a command's references a moment after the command completes. Waits (up to about
    // a second) for the count to come down to `expected`, or without one until it holds still
    // for 50 ms, and returns the count it saw last.
    cl_uint settledContextReferences(std::optional<cl_uint> expected = std::nullopt) const;

private:
    struct Record {
        PF_EffectWorld world{};
        cl_mem memory = nullptr;
        PF_PixelFormat format = 0;
    };
    cl_int clear(cl_mem memory, std::size_t bytes);
    WorldRegistry<Record> worlds_;
};

}  // namespace testhost
