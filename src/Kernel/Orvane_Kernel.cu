// The CUDA form of the kernel program: nvcc builds the three kernels into the module's fat binary
// (sm_75 machine code and compute_75 PTX, cmake/Kernel.cmake); KernelCudaModule.cpp embeds and
// registers it.
#include <cuda_fp16.h>
#include <cuda_runtime.h>

#define GF_DEVICE_TARGET_CUDA 1
#include "Kernel/Orvane_Kernel.h"
