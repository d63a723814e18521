// Our declarations of the After Effects GPU interface the effect uses: the framework values the
// host reports for a GPU device.
#pragma once

#include "hostapi/AE_Effect.h"

extern "C" {

typedef A_long PF_GPU_Framework;
enum : PF_GPU_Framework {
    PF_GPU_Framework_NONE = 0,
    PF_GPU_Framework_OPENCL = 1,
    PF_GPU_Framework_METAL = 2,
    PF_GPU_Framework_CUDA = 3,
};

}  // extern "C"
