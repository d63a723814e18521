// The C++ form of the kernel program, built only for tests: the same kernel bodies run on the CPU,
// one call of the body per work item, over host memory, with the same half conversions and with
// images sampled as OpenCL samples them (normalised, repeat, nearest).
//
//   kernels::reference::ResizeKernel(GFRange{w, h}, inSrc, outDst, ...)   and so on, with the
//   OpenCL and CUDA parameter lists; buffers are host pixel arrays, images are GFImage views.
#pragma once

#include <bit>
#include <cmath>
#include <cstring>

#include "Kernel/KernelParams.h"

#define GF_DEVICE_TARGET_CPP 1

namespace kernels::reference {

#define ORVANE_KERNEL_SIGNATURES_ONLY
#include "Kernel/Orvane_Kernel.h"
#undef ORVANE_KERNEL_SIGNATURES_ONLY

GF_KERNEL_DECLARATION(ResizeKernel, ResizeKernel_PARAMS);
GF_KERNEL_DECLARATION(PixelKernel, PixelKernel_PARAMS);
GF_KERNEL_DECLARATION(MainKernel, MainKernel_PARAMS);
}  // namespace kernels::reference
