// The CUDA form of the kernel program: nvcc builds the three kernels into the library's module
// (sm_75 machine code and compute_75 PTX) and generates its registration at load. The host-side
// entries it generates for the kernels are the launch keys the engine passes to cudaLaunchKernel.
#include <cuda_fp16.h>
#include <cuda_runtime.h>

#define GF_DEVICE_TARGET_CUDA 1
#include "Kernel/Orvane_Kernel.h"

#include "Kernel/KernelProgram.h"

namespace kernels {
const void* resizeKernelLaunchKey() { return reinterpret_cast<const void*>(&ResizeKernel); }
const void* pixelKernelLaunchKey() { return reinterpret_cast<const void*>(&PixelKernel); }
const void* mainKernelLaunchKey() { return reinterpret_cast<const void*>(&MainKernel); }
}  // namespace kernels
