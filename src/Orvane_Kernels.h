// The effect's kernels as its GPU engines take them: the kernel table and the program description
// every creator hands to a new engine, with the OpenCL text (openCLProgramSource) at init.
#pragma once

#include <array>

#include "GPUUtils/KernelEngine.h"

// ResizeKernel, PixelKernel and MainKernel with their CUDA launch keys, in that order.
extern const std::array<KernelTableEntry, 3> kernelTable;

// kernelTable, with the prefix and the build options of the OpenCL text.
extern const KernelProgramDescription kernelProgram;
