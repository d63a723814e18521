// What the library holds of the kernel program: the OpenCL C text, and the CUDA launch keys (the
// host-side entries the CUDA compiler generates for the module's kernels).
#pragma once

extern const char* const openCLProgramSource;

namespace kernels {
const void* resizeKernelLaunchKey();
const void* pixelKernelLaunchKey();
const void* mainKernelLaunchKey();
}  // namespace kernels
