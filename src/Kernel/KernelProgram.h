// What the library holds of the kernel program: the OpenCL C text, the CUDA launch keys (the
// host-side entries the CUDA compiler generates for the module's kernels) and the noise table the
// render pass uploads as PixelKernel's Noise image.
#pragma once

#include <cstddef>

// The OpenCL C text of ResizeKernel, PixelKernel and MainKernel, NUL-terminated.
extern const char* const openCLProgramSource;

namespace kernels {

// How the OpenCL text is built at device set-up: this prefix in front of the text, and these options.
inline constexpr char kOpenCLProgramPrefix[] = "#define GF_OPENCL_SUPPORTS_16F 1\n";
inline constexpr char kOpenCLBuildOptions[] = "-cl-single-precision-constant -cl-fast-relaxed-math";

// CUDA launch keys, one per kernel.
const void* resizeKernelLaunchKey();
const void* pixelKernelLaunchKey();
const void* mainKernelLaunchKey();

// The three launch keys in kernel-table order: ResizeKernel, PixelKernel, MainKernel.
struct LaunchKeys {
    const void* resize;
    const void* pixel;
    const void* main;
};
inline LaunchKeys launchKeys() { return {resizeKernelLaunchKey(), pixelKernelLaunchKey(), mainKernelLaunchKey()}; }

// The noise table: kNoiseTableSize x kNoiseTableSize texels of four floats (R, G, B, A), rows in
// order, 1 MiB. White noise over the 256 levels k/255, the same in every run. Made on first use
// (safe from any thread) and never freed.
inline constexpr int kNoiseTableSize = 256;
inline constexpr std::size_t kNoiseTableFloats = std::size_t{kNoiseTableSize} * kNoiseTableSize * 4;
const float* noiseTable();

}  // namespace kernels
