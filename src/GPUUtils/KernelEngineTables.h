// The GPU engine's process-wide lookup tables (framework names, OpenCL status texts, texel
// formats) and the texture record. The tables are built while the library loads and only read
// afterwards, so any thread may read them without a lock.
#pragma once

#include <CL/cl.h>
#include <driver_types.h>

#include <cstdint>
#include <map>
#include <string>

// Framework of an engine. None is the value of an engine until its set-up succeeds.
enum class GPUFramework : int32_t {
    None = -1,
    CUDA = 0,
    OpenCL = 1,
    Metal = 2,
};

// Display names, indexed by the framework value 0..2. None has no name.
inline constexpr int kGPUFrameworkNameCount = 3;
extern const std::string GPUFrameworkNames[kGPUFrameworkNameCount];

// The display name of a framework, or null for a value outside the table.
const std::string* gpuFrameworkName(GPUFramework framework);

// Text of every OpenCL 1.2 status code (59 entries).
extern const std::map<int32_t, std::string> OpenCLErrorNames;

// The text of an OpenCL status code, or null when it has none.
const std::string* openCLErrorName(int32_t status);

enum class TextureDataType : int32_t {
    Float4 = 0,
    Float = 1,
    Half4 = 2,
    Half = 3,
};

struct ImageFormat {
    uint64_t bytesPerPixel;
    cudaChannelFormatDesc cudaFormat;
    cl_image_format clFormat;
};

extern const std::map<TextureDataType, ImageFormat> ImageFormatTable;

// The format of a texel type, or null when the type has no entry.
const ImageFormat* imageFormat(TextureDataType type);

enum class TextureCopyKind : int32_t {
    FromHost = 0,
    FromDeviceBuffer = 1,
};

// Any value outside these acts as Clamp.
enum class TextureAddressMode : int32_t {
    Clamp = 0,
    Wrap = 1,
    Border = 2,
};

// Any value outside these acts as Point.
enum class TextureFilterMode : int32_t {
    Point = 0,
    Linear = 1,
};

// One 2-D texture as the engine makes, binds and releases it. `handle` is the CUDA array or the
// OpenCL image; null while the record holds no texture. `textureObject` is CUDA's only.
struct Texture {
    void* handle;
    uint64_t textureObject;
    TextureCopyKind copyKind;
    TextureDataType dataType;
    TextureAddressMode addressMode;
    TextureFilterMode filterMode;
};
