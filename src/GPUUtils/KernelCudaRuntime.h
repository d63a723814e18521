// The CUDA runtime calls of the engine. Builds without the CUDA runtime (ORVANE_NO_CUDA: the
// Windows build, which has no CUDA runtime for Windows at hand) keep the runtime's types, from the
// toolkit's headers, and get calls that only fail: KernelEngine::init refuses CUDA devices there,
// so no engine reaches them, and if one ever did it would fail, never pretend to have run.
#pragma once

#ifndef ORVANE_NO_CUDA
#include <cuda_runtime_api.h>
#else
#include <builtin_types.h>

#include <cstddef>

namespace cuda_absent {
inline cudaError_t refuse() { return cudaErrorNotSupported; }
}  // namespace cuda_absent

inline cudaError_t cudaPeekAtLastError() { return cuda_absent::refuse(); }
inline cudaError_t cudaGetLastError() { return cuda_absent::refuse(); }
inline const char* cudaGetErrorString(cudaError_t) { return "this build has no CUDA runtime"; }
// Fills a record only, as the runtime's own does.
inline cudaChannelFormatDesc cudaCreateChannelDesc(int x, int y, int z, int w, cudaChannelFormatKind f) {
    return cudaChannelFormatDesc{x, y, z, w, f};
}
inline cudaError_t cudaMalloc(void**, std::size_t) { return cuda_absent::refuse(); }
inline cudaError_t cudaFree(void*) { return cuda_absent::refuse(); }
inline cudaError_t cudaMemcpy(void*, const void*, std::size_t, cudaMemcpyKind) { return cuda_absent::refuse(); }
inline cudaError_t cudaMallocArray(cudaArray_t*, const cudaChannelFormatDesc*, std::size_t, std::size_t, unsigned) {
    return cuda_absent::refuse();
}
inline cudaError_t cudaMemcpy2DToArray(cudaArray_t, std::size_t, std::size_t, const void*, std::size_t, std::size_t,
                                       std::size_t, cudaMemcpyKind) {
    return cuda_absent::refuse();
}
inline cudaError_t cudaFreeArray(cudaArray_t) { return cuda_absent::refuse(); }
inline cudaError_t cudaCreateTextureObject(cudaTextureObject_t*, const cudaResourceDesc*, const cudaTextureDesc*,
                                           const cudaResourceViewDesc*) {
    return cuda_absent::refuse();
}
inline cudaError_t cudaDestroyTextureObject(cudaTextureObject_t) { return cuda_absent::refuse(); }
inline cudaError_t cudaLaunchKernel(const void*, dim3, dim3, void**, std::size_t, cudaStream_t) {
    return cuda_absent::refuse();
}
inline cudaError_t cudaDeviceSynchronize() { return cuda_absent::refuse(); }
inline cudaError_t cudaGetDevice(int*) { return cuda_absent::refuse(); }
inline cudaError_t cudaDeviceGetAttribute(int*, cudaDeviceAttr, int) { return cuda_absent::refuse(); }
inline cudaError_t cudaMemGetInfo(std::size_t*, std::size_t*) { return cuda_absent::refuse(); }
#endif
