#include "GPUUtils/KernelEngineTables.h"

#include "GPUUtils/KernelCudaRuntime.h"

// Built at load after the log tables (1000, 1001) and SharedState (1002); destroyed at unload in
// the reverse order: ImageFormatTable, OpenCLErrorNames, GPUFrameworkNames.
__attribute__((init_priority(1003))) const std::string GPUFrameworkNames[kGPUFrameworkNameCount] = {
    "CUDA",
    "OpenCL",
    "Metal",
};

__attribute__((init_priority(1005))) const std::map<int32_t, std::string> OpenCLErrorNames = {
    {0, "Success"},
    {-1, "Device not found"},
    {-2, "Device not available"},
    {-3, "Compiler not available"},
    {-4, "Memory object allocation failure"},
    {-5, "Out of resources"},
    {-6, "Out of host memory"},
    {-7, "Profiling information not available"},
    {-8, "Memory copy overlap"},
    {-9, "Image format mismatch"},
    {-10, "Image format not supported"},
    {-11, "Build program failure"},
    {-12, "Map failure"},
    {-13, "Misaligned sub-buffer offset"},
    {-14, "Execution status error for events in wait list"},
    {-15, "Compile program failure"},
    {-16, "Linker not available"},
    {-17, "Link program failure"},
    {-18, "Device partition failed"},
    {-19, "Kernel argument information not available"},
    {-30, "Invalid value"},
    {-31, "Invalid device type"},
    {-32, "Invalid platform"},
    {-33, "Invalid device"},
    {-34, "Invalid context"},
    {-35, "Invalid queue properties"},
    {-36, "Invalid command queue"},
    {-37, "Invalid host pointer"},
    {-38, "Invalid memory object"},
    {-39, "Invalid image format descriptor"},
    {-40, "Invalid image size"},
    {-41, "Invalid sampler"},
    {-42, "Invalid binary"},
    {-43, "Invalid build options"},
    {-44, "Invalid program"},
    {-45, "Invalid program executable"},
    {-46, "Invalid kernel name"},
    {-47, "Invalid kernel definition"},
    {-48, "Invalid kernel"},
    {-49, "Invalid argument index"},
    {-50, "Invalid argument value"},
    {-51, "Invalid argument size"},
    {-52, "Invalid kernel arguments"},
    {-53, "Invalid work dimension"},
    {-54, "Invalid work group size"},
    {-55, "Invalid work item size"},
    {-56, "Invalid global offset"},
    {-57, "Invalid event wait list"},
    {-58, "Invalid event"},
    {-59, "Invalid operation"},
    {-60, "Invalid OpenGL object"},
    {-61, "Invalid buffer size"},
    {-62, "Invalid mipmap level"},
    {-63, "Invalid global work size"},
    {-64, "Invalid property"},
    {-65, "Invalid image descriptor"},
    {-66, "Invalid compiler options"},
    {-67, "Invalid linker options"},
    {-68, "Invalid device partition count"},
};

namespace {
// A float channel format of these bit widths. cudaCreateChannelDesc only fills a record and needs
// no device, but it returns the record by value across two compilers' conventions in the Windows
// build, and there it answers zeros: its record is kept only when it is the one asked for, and
// otherwise filled here, as the call itself would.
cudaChannelFormatDesc floatChannels(int x, int y, int z, int w) {
    const cudaChannelFormatDesc made = cudaCreateChannelDesc(x, y, z, w, cudaChannelFormatKindFloat);
    if (made.x == x && made.y == y && made.z == z && made.w == w && made.f == cudaChannelFormatKindFloat) return made;
    return cudaChannelFormatDesc{x, y, z, w, cudaChannelFormatKindFloat};
}
}  // namespace

__attribute__((init_priority(1006))) const std::map<TextureDataType, ImageFormat> ImageFormatTable = {
    {TextureDataType::Float4, {16, floatChannels(32, 32, 32, 32), {CL_RGBA, CL_FLOAT}}},
    {TextureDataType::Float, {4, floatChannels(32, 0, 0, 0), {CL_R, CL_FLOAT}}},
    {TextureDataType::Half4, {8, floatChannels(16, 16, 16, 16), {CL_RGBA, CL_HALF_FLOAT}}},
    {TextureDataType::Half, {2, floatChannels(16, 0, 0, 0), {CL_R, CL_HALF_FLOAT}}},
};

const std::string* gpuFrameworkName(GPUFramework framework) {
    const auto index = static_cast<int32_t>(framework);
    return (index >= 0 && index < kGPUFrameworkNameCount) ? &GPUFrameworkNames[index] : nullptr;
}

const std::string* openCLErrorName(int32_t status) {
    const auto it = OpenCLErrorNames.find(status);
    return it != OpenCLErrorNames.end() ? &it->second : nullptr;
}

const ImageFormat* imageFormat(TextureDataType type) {
    const auto it = ImageFormatTable.find(type);
    return it != ImageFormatTable.end() ? &it->second : nullptr;
}
