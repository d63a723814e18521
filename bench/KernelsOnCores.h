// The kernels' C++ form over one frame's work, its rows shared among all cores, and a streaming
// copy on all cores: what the CPU itself makes of the render's work, for comparison with PoCL.
#pragma once

#include <cstddef>

#include "Kernel/KernelParams.h"

namespace benchcpu {

// One output frame as the render pass makes it from `trail` frames already at the output size:
// `trail` PixelKernel passes over a bufW x bufH history, then MainKernel over the output.
// Returns the seconds it took.
double renderFrame(const KernelParams& params, int trail, int outW, int outH, int bufW, int bufH);

// Seconds to copy `bytes` from one buffer to another, shared among all cores (the fastest of
// `repeats` copies).
double streamingCopy(std::size_t bytes, int repeats);

}  // namespace benchcpu
