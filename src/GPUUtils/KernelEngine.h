// The effect's one way to the GPU: one engine per host GPU device (After Effects) or per filter
// instance (Premiere Pro), over CUDA or OpenCL. A plain class; every operation switches on the
// engine's framework. Nothing here throws: failures are logged and returned as KernelEngineError.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "GPUUtils/KernelEngineTables.h"
#include "Kernel/KernelArgRecords.h"

// Results of the engine's operations: 0 for success, else one of these.
enum class KernelEngineError : int32_t {
    NotInitialized = -10,
    FrameworkNotAvailable = -11,
    UnknownFramework = -12,
    ProgramFailed = -13,
    KernelFailed = -14,
    MemoryObjectFailed = -16,
    ContextQueryFailed = -18,
    SetArgFailed = -19,
    CudaBufferFailed = -20,
    TextureFailed = -21,
};

// One kernel of the engine. `handle` is the CUDA launch key until OpenCL set-up replaces it with
// the OpenCL kernel object.
struct KernelTableEntry {
    char name[128];
    void* handle;
};

// What an effect hands each of its engines at construction: its kernels, and how the OpenCL text it
// passes to init is built (this prefix in front of the text, these options). The strings are the
// effect's constants and must outlive the engine.
struct KernelProgramDescription {
    std::span<const KernelTableEntry> kernels;
    const char* openCLPrefix;
    const char* openCLBuildOptions;
};

enum class KernelArgKind : int32_t {
    HostValue = 0,     // `value` points at `size` bytes passed as the argument
    DeviceHandle = 2,  // `value` is the 8-byte device handle itself
};

struct KernelArg {
    KernelArgKind kind;
    void* value;
    uint64_t size;
};

enum class KernelScalarKind : int32_t {
    Main = 0,
    Pixel = 1,
    Resize = 2,
};

// The scalars of the next launch. The setters point `values` at the fields of the caller's
// record, so the record must stay alive until the launch, and a change to it before the launch
// reaches the kernel.
struct KernelScalarArgs {
    KernelScalarKind kind;
    ResizeKernelArgs resize;
    PixelKernelArgs pixel;
    MainKernelArgs main;
    std::vector<KernelArg> values;

    void setResize(const ResizeKernelArgs& record);
    void setPixel(const PixelKernelArgs& record);
    void setMain(const MainKernelArgs& record);
    void setResize(const ResizeKernelArgs&&) = delete;
    void setPixel(const PixelKernelArgs&&) = delete;
    void setMain(const MainKernelArgs&&) = delete;
};

// The argument lists of the next launch. Kernels take images (CUDA: texture objects) first, then
// pixel buffers, then the parameter buffer, then scalars; the lists are bound in that order.
struct KernelArgs {
    std::vector<KernelArg> textures;  // CUDA texture objects
    std::vector<KernelArg> buffers;   // parameter buffers
    std::vector<KernelArg> frames;    // pixel buffers, in parameter order
    std::vector<KernelArg> images;    // OpenCL images
    KernelScalarArgs scalars;

    struct OpenCLArg {
        const void* value;
        std::size_t size;
    };
    // clSetKernelArg's pointer and size for each argument, in index order.
    std::vector<OpenCLArg> openCLArgs() const;
    // cudaLaunchKernel's argument pointers, in parameter order.
    std::vector<void*> cudaArgPointers() const;
};

// What one device can hold.
struct DeviceLimits {
    uint64_t maxImageWidth = 0;  // texels of a 2-D image (CUDA: of a 2-D texture array)
    uint64_t maxImageHeight = 0;
    uint64_t maxAllocation = 0;  // bytes of one memory object (CUDA: the device's whole memory)
};

// "Code: 0x<status as unsigned hex> (<text or Unknown error>)".
std::string OpenCLErrorToString(int32_t status);

class KernelEngine {
public:
    // Not initialised, framework None; `kernels` is a copy of the program's table.
    explicit KernelEngine(const KernelProgramDescription& program);
    ~KernelEngine();
    KernelEngine(const KernelEngine&) = delete;
    KernelEngine& operator=(const KernelEngine&) = delete;

    // Once per engine, before anything else. For OpenCL, `openCLSource` is the program text;
    // the program is built for the queue's device and the table's kernels created from it.
    int32_t init(GPUFramework framework, void* commandQueue, const char* openCLSource);
    int32_t InitializeOpenCL(void* commandQueue, const char* source);

    // Device buffer of `size` bytes holding a copy of `host`; on success `*out` is the buffer.
    int32_t createBuffer(void** out, const void* host, uint64_t size);
    int32_t releaseBuffer(void* buffer);
    // Width, height and pitch in texels. `source` is host memory or a device buffer according to
    // the record's copy kind; `is16f` reads Float4 texels as Half4 without changing the record.
    int32_t createTexture(Texture& texture, const void* source, int32_t width, int32_t height, int32_t pitch,
                          bool is16f);
    // Leaves `handle` null whatever happens.
    int32_t releaseTexture(Texture& texture);
    // The limits of the engine's device, asked afresh; false (and all zero) when the device cannot
    // be asked, as for a CUDA engine without a driver, or for a framework other than CUDA and
    // OpenCL. Logs nothing.
    bool queryDeviceLimits(DeviceLimits& limits) const;

    void resetArgs();
    // Under CUDA the record's textureObject is bound by address: keep the record until the launch.
    void addTextureArg(const Texture& texture);
    void addTextureArg(const Texture&&) = delete;
    void addBufferArg(void* buffer);
    void addFrameArg(void* frame);

    // `block` must be at least 1.
    int32_t setThreadBlockSize(int32_t width, int32_t height, int32_t block);
    int32_t runKernel(const char* name, bool finishOpenCL, bool syncCUDA);
    int32_t resetEncoder();
    KernelTableEntry* findKernel(const char* name);

    // Renders that share the engine hold this over the whole render: the argument lists and
    // work sizes are the state of one launch at a time.
    std::mutex& renderMutex() { return renderMutex_; }

    bool initialized = false;
    KernelArgs args;
    std::vector<KernelTableEntry> kernels;
    GPUFramework framework = GPUFramework::None;
    void* commandQueue = nullptr;
    std::array<uint32_t, 3> blockDim{1, 1, 1};
    std::array<uint32_t, 3> gridDim{1, 1, 1};
    std::array<uint64_t, 2> localSize{0, 0};
    std::array<uint64_t, 2> globalSize{0, 0};

    // The row-pitch alignment in texels that the OpenCL device needs of an image over a buffer
    // (OpenCL 2.0, or the extension cl_khr_image2d_from_buffer), or 0 when it makes none; decided at
    // OpenCL set-up. A texture from a device buffer whose pitch the device cannot take as it is
    // becomes a copy of the buffer made on the engine's queue.
    uint32_t openCLImagePitchAlignment = 0;

private:
    std::mutex renderMutex_;
    const char* openCLPrefix_;
    const char* openCLBuildOptions_;
};
