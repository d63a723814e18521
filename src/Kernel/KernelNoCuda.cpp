// Builds without the CUDA module (Windows, where the CUDA runtime for Windows is not at hand):
// there are no CUDA kernels, so no launch keys. KernelEngine::init refuses CUDA devices there.
#include "Kernel/KernelProgram.h"

namespace kernels {

const void* resizeKernelLaunchKey() { return nullptr; }
const void* pixelKernelLaunchKey() { return nullptr; }
const void* mainKernelLaunchKey() { return nullptr; }

}  // namespace kernels
