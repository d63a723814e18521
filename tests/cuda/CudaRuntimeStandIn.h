// A stand-in for the CUDA runtime, linked in its place into a test build of the library's objects
// (never into Orvane.aex): the cuda* functions the engine calls, each recorded with its arguments
// and each succeeding, or failing with an error a test chose. Device memory, arrays and texture
// objects are host memory here and nothing runs on a GPU, but the bookkeeping is the runtime's:
// what is made stays alive until it is released, copies must stay inside what they copy to and
// from, a failing call becomes the thread's last error (read by cudaPeekAtLastError, read and
// cleared by cudaGetLastError) and stays there until cudaGetLastError takes it.
#pragma once

#include <cuda_runtime_api.h>

#include <array>

#include <cstddef>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "testhost/Faults.h"

namespace cudastandin {

struct MallocCall {
    std::size_t size;
    void* pointer;  // null when the call failed
};
struct MemcpyCall {
    void* dst;
    const void* src;
    std::size_t count;
    cudaMemcpyKind kind;
    std::vector<unsigned char> bytes;  // what was copied (empty when the call failed)
};
struct MallocArrayCall {
    cudaChannelFormatDesc desc;
    std::size_t width;
    std::size_t height;
    unsigned int flags;
    cudaArray_t array;  // null when the call failed
};
struct ArrayCopyCall {
    cudaArray_t array;
    std::size_t wOffset;
    std::size_t hOffset;
    const void* src;
    std::size_t spitch;
    std::size_t width;  // bytes per row
    std::size_t height;
    cudaMemcpyKind kind;
};
struct TextureCall {
    cudaResourceDesc resource;
    cudaTextureDesc texture;
    bool withView;
    cudaTextureObject_t object;  // 0 when the call failed
};
struct LaunchCall {
    const void* func;
    std::string kernel;  // the device name the function was registered under
    dim3 grid;
    dim3 block;
    std::size_t sharedMem;
    cudaStream_t stream;
    std::vector<void*> args;                         // the argument pointers as passed
    std::vector<std::vector<unsigned char>> values;  // the bytes each pointed at during the call
};

struct FunctionRegistration {
    const void* hostFun;
    std::string deviceFun;
    std::string deviceName;
    int threadLimit;
    bool boundsGiven;  // any of tid, bid, bDim, gDim, wSize not null
};

class Runtime {
public:
    // What the library's load did with the runtime, in order; reset() keeps it. The module's
    // registration ("__cudaRegisterFatBinary", "__cudaRegisterFunction <device name>",
    // "__cudaRegisterFatBinaryEnd") and the channel formats of the load-time tables
    // ("cudaCreateChannelDesc").
    std::vector<std::string> loadSequence;
    // The fat binary wrapper passed to __cudaRegisterFatBinary, as it was during the call.
    std::array<unsigned char, 24> fatbinWrapper{};
    std::vector<FunctionRegistration> registeredFunctions;

    // Every call by name, in call order, failed ones included.
    std::vector<std::string> calls;
    std::vector<MallocCall> mallocs;
    std::vector<MemcpyCall> memcpys;
    std::vector<void*> frees;
    std::vector<MallocArrayCall> arrays;
    std::vector<ArrayCopyCall> arrayCopies;
    std::vector<TextureCall> textures;
    std::vector<cudaTextureObject_t> destroyedTextures;
    std::vector<cudaArray_t> freedArrays;
    std::vector<LaunchCall> launches;
    int synchronizes = 0;

    // By function name ("cudaMalloc", ...): the n-th call fails with the chosen cudaError_t and
    // does nothing else.
    testhost::Faults faults;

    // Forgets the records and the faults and clears the calling thread's last error. What is
    // alive stays alive.
    void reset();

    // Device memory the host made (a frame), as opposed to the engine's cudaMalloc: copies may read
    // it, it is not the engine's to free, and it is not counted among the engine's objects.
    void* hostDeviceMemory(std::size_t bytes);
    void freeHostDeviceMemory(void* memory);

    // What the engine made and has not released.
    std::size_t liveAllocations() const;
    std::size_t liveArrays() const;
    std::size_t liveTextures() const;

    // The bytes of an array, rows packed (width x element size), after the copies into it.
    std::vector<unsigned char> arrayBytes(cudaArray_t array) const;

    // Makes a launch key known, as module registration does for the real kernels; a launch reads
    // `parameterSizes.size()` argument pointers, each of that many bytes.
    void registerKernel(const void* key, const std::string& name, std::vector<std::size_t> parameterSizes);

    // ---- used by the stand-in's entry points -----------------------------------------------------
    struct Array {
        cudaChannelFormatDesc desc;
        std::size_t width;
        std::size_t height;
        std::vector<unsigned char> bytes;
    };
    struct Kernel {
        std::string name;
        std::vector<std::size_t> parameterSizes;
    };
    mutable std::recursive_mutex mutex;
    std::map<const unsigned char*, std::size_t> engineMemory;  // start -> bytes
    std::map<const unsigned char*, std::size_t> hostMemory;
    std::map<cudaArray_t, Array*> liveArrayMap;
    std::map<cudaTextureObject_t, cudaArray_t> liveTextureMap;
    std::map<const void*, Kernel> kernels;
    cudaTextureObject_t nextTexture = 0x7E000001;

    // True when [p, p + bytes) lies inside one block of device memory (the engine's or the host's).
    bool isDeviceRange(const void* p, std::size_t bytes) const;
    bool isDeviceMemory(const void* p) const { return isDeviceRange(p, 1); }
};

Runtime& runtime();

}  // namespace cudastandin
