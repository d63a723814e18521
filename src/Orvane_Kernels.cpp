/*
 * Builds the kernel table, each kernel name with its CUDA launch key, and wraps it with the OpenCL
 * prefix and build options into the program description engines are built from.
 */
#include "Orvane_Kernels.h"

#include "Kernel/KernelProgram.h"

// sizeof counts the terminating null, hence the minus one.
static_assert(sizeof kernels::kOpenCLProgramPrefix - 1 == 33);

const std::array<KernelTableEntry, 3> kernelTable = {{
    {"ResizeKernel", const_cast<void*>(kernels::resizeKernelLaunchKey())},
    {"PixelKernel", const_cast<void*>(kernels::pixelKernelLaunchKey())},
    {"MainKernel", const_cast<void*>(kernels::mainKernelLaunchKey())},
}};

const KernelProgramDescription kernelProgram = {kernelTable, kernels::kOpenCLProgramPrefix,
                                                kernels::kOpenCLBuildOptions};
