// The CUDA runtime calls of the engine: the static runtime, linked into the library on Linux and
// on Windows alike.
#pragma once

#include <cuda_runtime_api.h>
