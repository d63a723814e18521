/*
 * Takes the place of the CUDA runtime's C entry points, so the engine's calls land here and are
 * recorded in the single Runtime. Each API call goes through enter, which logs its name and asks
 * the test's faults whether it fails, and through finish, which keeps any failure as the thread's
 * last error. A fault is checked before any argument check and leaves nothing made. The module
 * registration calls fill the kernel table that cudaLaunchKernel looks up. The maps of live
 * memory, arrays and textures make a second free, or a free of an unknown handle, fail with
 * cudaErrorInvalidValue. The mutex is recursive because some calls hold it while isDeviceRange
 * locks it again.
 */
#include "cuda/CudaRuntimeStandIn.h"

#include <cstdlib>
#include <cstring>
#include <iterator>

namespace cudastandin {

namespace {

// Each thread keeps its own last error, so reset clears only the calling thread's.
thread_local cudaError_t lastError = cudaSuccess;

// A call's outcome: a failure also becomes the thread's last error, as the runtime keeps it.
cudaError_t finish(cudaError_t error) {
    // A success never overwrites a pending failure, so an earlier error is still there until
    // cudaGetLastError takes it.
    if (error != cudaSuccess) lastError = error;
    return error;
}

// Records the call by name; returns the error a fault chose for it, or cudaSuccess.
cudaError_t enter(const char* name) {
    Runtime& rt = runtime();
    {
        std::lock_guard lock(rt.mutex);
        // The name is logged before the fault check, so calls that a fault fails still appear in
        // calls.
        rt.calls.push_back(name);
    }
    // A non-zero answer from faults is used as the error code as it stands; zero means
    // cudaSuccess.
    return static_cast<cudaError_t>(rt.faults.check(name));
}

// The runtime reads each kernel's parameter list from the module; the stand-in has no module to
// read and knows the effect's three: images (64-bit texture objects) and buffers are 8 bytes, the
// scalars 4.
std::vector<std::size_t> effectKernelParameters(const std::string& name) {
    // list(2, 9) gives two 8-byte entries then nine 4-byte ones, 11 in all, and cudaLaunchKernel
    // reads exactly that many argument pointers. Any other name gets an empty list, so its
    // launches read no arguments.
    auto list = [](int handles, int scalars) {
        std::vector<std::size_t> sizes(static_cast<std::size_t>(handles), 8);
        sizes.insert(sizes.end(), static_cast<std::size_t>(scalars), 4);
        return sizes;
    };
    if (name == "ResizeKernel") return list(2, 9);
    if (name == "PixelKernel") return list(7, 8);
    if (name == "MainKernel") return list(5, 5);
    return {};
}

std::size_t elementBytes(const cudaChannelFormatDesc& desc) {
    // The element size is the sum of the channel bit widths over 8: four 32-bit channels give 128
    // / 8 = 16 bytes. A descriptor of all zero widths gives 0, which cudaMallocArray rejects.
    return static_cast<std::size_t>(desc.x + desc.y + desc.z + desc.w) / 8;
}

// Its address serves as the module handle; the later registration calls compare against it to tag
// calls made with any other handle.
void* registeredHandle = nullptr;

}  // namespace

Runtime& runtime() {
    // A single instance made on first use, which may be the load-time registration before any test
    // runs.
    static Runtime instance;
    return instance;
}

void Runtime::reset() {
    std::lock_guard lock(mutex);
    calls.clear();
    mallocs.clear();
    memcpys.clear();
    frees.clear();
    arrays.clear();
    arrayCopies.clear();
    textures.clear();
    destroyedTextures.clear();
    freedArrays.clear();
    launches.clear();
    synchronizes = 0;
    // loadSequence, registeredFunctions, the kernel table, the live maps and nextTexture are left
    // as they are, so objects made before a reset still count as live.
    faults.reset();
    lastError = cudaSuccess;
}

void* Runtime::hostDeviceMemory(std::size_t bytes) {
    // At least one byte is allocated so a zero-size request still gets a distinct address. The
    // recorded size stays 0, so isDeviceRange finds no byte inside such a block.
    auto* memory = static_cast<unsigned char*>(std::calloc(bytes == 0 ? 1 : bytes, 1));
    std::lock_guard lock(mutex);
    hostMemory[memory] = bytes;
    return memory;
}

void Runtime::freeHostDeviceMemory(void* memory) {
    std::lock_guard lock(mutex);
    // Only pointers that hostDeviceMemory handed out are freed; any other pointer is ignored.
    if (hostMemory.erase(static_cast<unsigned char*>(memory)) == 1) std::free(memory);
}

std::size_t Runtime::liveAllocations() const {
    std::lock_guard lock(mutex);
    // Only the engine's cudaMalloc blocks count; frames made with hostDeviceMemory are kept apart
    // in hostMemory.
    return engineMemory.size();
}

std::size_t Runtime::liveArrays() const {
    std::lock_guard lock(mutex);
    return liveArrayMap.size();
}

std::size_t Runtime::liveTextures() const {
    std::lock_guard lock(mutex);
    return liveTextureMap.size();
}

std::vector<unsigned char> Runtime::arrayBytes(cudaArray_t array) const {
    std::lock_guard lock(mutex);
    const auto found = liveArrayMap.find(array);
    // Returns a copy; an array that is not live gives an empty vector.
    return found == liveArrayMap.end() ? std::vector<unsigned char>{} : found->second->bytes;
}

void Runtime::registerKernel(const void* key, const std::string& name, std::vector<std::size_t> parameterSizes) {
    std::lock_guard lock(mutex);
    // Registering the same key again replaces the earlier name and sizes.
    kernels[key] = Kernel{name, std::move(parameterSizes)};
}

bool Runtime::isDeviceRange(const void* p, std::size_t bytes) const {
    const auto* start = static_cast<const unsigned char*>(p);
    std::lock_guard lock(mutex);
    for (const auto* blocks : {&engineMemory, &hostMemory}) {
        // upper_bound finds the first block that starts after p, so the block just before it is
        // the only one that can contain p.
        auto after = blocks->upper_bound(start);
        if (after == blocks->begin()) continue;
        const auto& [base, size] = *std::prev(after);
        const std::size_t offset = static_cast<std::size_t>(start - base);
        // For a 16-byte block at B, p = B + 4 with 12 bytes passes and 13 bytes fails. Comparing
        // with size - offset instead of offset + bytes keeps the sum from wrapping.
        if (offset < size && bytes <= size - offset) return true;
    }
    return false;
}

}  // namespace cudastandin

using cudastandin::runtime;
using cudastandin::Runtime;

extern "C" {

// ---- module registration, as the library calls it at load and unload ------------------------------

void** __cudaRegisterFatBinary(void* wrapper) {
    runtime().loadSequence.push_back("__cudaRegisterFatBinary");
    // Copies the first 24 bytes of the wrapper, the size of fatbinWrapper, as they are during the
    // call.
    std::memcpy(runtime().fatbinWrapper.data(), wrapper, runtime().fatbinWrapper.size());
    return &cudastandin::registeredHandle;
}
void __cudaRegisterFatBinaryEnd(void** handle) {
    runtime().loadSequence.push_back(handle == &cudastandin::registeredHandle
                                         ? "__cudaRegisterFatBinaryEnd"
                                         : "__cudaRegisterFatBinaryEnd (other handle)");
}
// Unregistering does nothing, so the kernel table keeps its entries.
void __cudaUnregisterFatBinary(void**) {}
void __cudaRegisterFunction(void** handle, const char* hostFun, char* deviceFun, const char* deviceName,
                            int threadLimit, uint3* tid, uint3* bid, dim3* bDim, dim3* gDim, int* wSize) {
    Runtime& rt = runtime();
    rt.loadSequence.push_back(std::string("__cudaRegisterFunction ") + deviceName +
                              (handle == &cudastandin::registeredHandle ? "" : " (other handle)"));
    rt.registeredFunctions.push_back(
        {hostFun, deviceFun, deviceName, threadLimit,
         tid != nullptr || bid != nullptr || bDim != nullptr || gDim != nullptr || wSize != nullptr});
    // The key is the host function pointer, which is exactly what cudaLaunchKernel receives as
    // func.
    rt.registerKernel(hostFun, deviceName, cudastandin::effectKernelParameters(deviceName));
}

// ---- the runtime API ------------------------------------------------------------------------------

cudaChannelFormatDesc cudaCreateChannelDesc(int x, int y, int z, int w, cudaChannelFormatKind f) {
    // Logged in loadSequence, not in calls, and never faulted.
    runtime().loadSequence.push_back("cudaCreateChannelDesc");
    return cudaChannelFormatDesc{x, y, z, w, f};
}

// A fault on "cudaGetErrorString" or "cudaGetErrorName" makes the call answer null, as the Windows
// runtime answers for some codes without a driver.
const char* cudaGetErrorString(cudaError_t error) {
    // These two names bypass enter, so the calls are not logged in calls and never set the last
    // error.
    if (runtime().faults.check("cudaGetErrorString") != 0) return nullptr;
    switch (error) {
        case cudaSuccess: return "no error";
        case cudaErrorInvalidValue: return "invalid argument";
        case cudaErrorMemoryAllocation: return "out of memory";
        case cudaErrorInvalidConfiguration: return "invalid configuration argument";
        case cudaErrorInsufficientDriver: return "CUDA driver version is insufficient for CUDA runtime version";
        case cudaErrorInvalidDeviceFunction: return "invalid device function";
        case cudaErrorIllegalAddress: return "an illegal memory access was encountered";
        case cudaErrorInvalidResourceHandle: return "invalid resource handle";
        case cudaErrorLaunchFailure: return "unspecified launch failure";
        case cudaErrorNotSupported: return "operation not supported";
        default: return "unrecognized error code";
    }
}

const char* cudaGetErrorName(cudaError_t error) {
    if (runtime().faults.check("cudaGetErrorName") != 0) return nullptr;
    switch (error) {
        case cudaSuccess: return "cudaSuccess";
        case cudaErrorInsufficientDriver: return "cudaErrorInsufficientDriver";
        case cudaErrorNotSupported: return "cudaErrorNotSupported";
        default: return "cudaErrorUnknown";
    }
}

// Reads without clearing; cudaGetLastError below both reads and clears.
cudaError_t cudaPeekAtLastError() { return cudastandin::lastError; }

cudaError_t cudaGetLastError() {
    const cudaError_t error = cudastandin::lastError;
    cudastandin::lastError = cudaSuccess;
    return error;
}

cudaError_t cudaGetDeviceCount(int* count) {
    if (const cudaError_t fault = cudastandin::enter("cudaGetDeviceCount")) return cudastandin::finish(fault);
    // Argument checks come after the fault check, so a faulted call with a null pointer reports
    // the fault's error.
    if (count == nullptr) return cudastandin::finish(cudaErrorInvalidValue);
    *count = 1;
    return cudaSuccess;
}

cudaError_t cudaGetDevice(int* device) {
    if (const cudaError_t fault = cudastandin::enter("cudaGetDevice")) return cudastandin::finish(fault);
    if (device == nullptr) return cudastandin::finish(cudaErrorInvalidValue);
    *device = 0;
    return cudaSuccess;
}

// The device's limits, as a device of compute capability 7.5 with 8 GiB reports them.
cudaError_t cudaDeviceGetAttribute(int* value, cudaDeviceAttr attribute, int device) {
    if (const cudaError_t fault = cudastandin::enter("cudaDeviceGetAttribute")) return cudastandin::finish(fault);
    // Only device 0 exists, matching the count of 1 that cudaGetDeviceCount reports.
    if (value == nullptr || device != 0) return cudastandin::finish(cudaErrorInvalidValue);
    switch (attribute) {
        case cudaDevAttrMaxTexture2DWidth: *value = 131072; break;
        case cudaDevAttrMaxTexture2DHeight: *value = 65536; break;
        case cudaDevAttrMaxThreadsPerBlock: *value = 1024; break;
        case cudaDevAttrComputeCapabilityMajor: *value = 7; break;
        case cudaDevAttrComputeCapabilityMinor: *value = 5; break;
        // Any attribute not listed reads as 0 and still succeeds.
        default: *value = 0; break;
    }
    return cudaSuccess;
}

cudaError_t cudaMemGetInfo(size_t* free, size_t* total) {
    if (const cudaError_t fault = cudastandin::enter("cudaMemGetInfo")) return cudastandin::finish(fault);
    if (free == nullptr || total == nullptr) return cudastandin::finish(cudaErrorInvalidValue);
    *total = std::size_t{8} << 30;
    *free = *total;
    return cudaSuccess;
}

cudaError_t cudaMalloc(void** pointer, size_t size) {
    Runtime& rt = runtime();
    const cudaError_t fault = cudastandin::enter("cudaMalloc");
    void* made = nullptr;
    cudaError_t error = fault;
    if (error == cudaSuccess && pointer == nullptr) error = cudaErrorInvalidValue;
    if (error == cudaSuccess) {
        // A zero-size request still gets a distinct non-null block, recorded with size 0.
        made = std::calloc(size == 0 ? 1 : size, 1);
        std::lock_guard lock(rt.mutex);
        rt.engineMemory[static_cast<unsigned char*>(made)] = size;
        *pointer = made;
    }
    std::lock_guard lock(rt.mutex);
    // Every call is logged, failed ones with a null pointer, and the lock is taken again here
    // after the allocation's own lock was released.
    rt.mallocs.push_back({size, made});
    return cudastandin::finish(error);
}

cudaError_t cudaFree(void* pointer) {
    Runtime& rt = runtime();
    cudaError_t error = cudastandin::enter("cudaFree");
    std::lock_guard lock(rt.mutex);
    // The pointer is logged before any check; freeing null succeeds unless a fault fails the call.
    rt.frees.push_back(pointer);
    if (error != cudaSuccess || pointer == nullptr) return cudastandin::finish(error);
    if (rt.engineMemory.erase(static_cast<unsigned char*>(pointer)) != 1)
        return cudastandin::finish(cudaErrorInvalidValue);
    std::free(pointer);
    return cudaSuccess;
}

cudaError_t cudaMemcpy(void* dst, const void* src, size_t count, cudaMemcpyKind kind) {
    Runtime& rt = runtime();
    cudaError_t error = cudastandin::enter("cudaMemcpy");
    if (error == cudaSuccess) {
        const bool dstDevice = kind == cudaMemcpyHostToDevice || kind == cudaMemcpyDeviceToDevice;
        const bool srcDevice = kind == cudaMemcpyDeviceToHost || kind == cudaMemcpyDeviceToDevice;
        const bool known = kind == cudaMemcpyHostToDevice || kind == cudaMemcpyDeviceToDevice ||
                           kind == cudaMemcpyDeviceToHost || kind == cudaMemcpyHostToHost;
        // isDeviceRange(dst, count) must agree with whether the kind names a device destination. A
        // device source must lie wholly inside one block, while a host source need only not start
        // in device memory. HostToHost, for instance, refuses a destination that lies inside
        // device memory.
        if (!known || dst == nullptr || src == nullptr || rt.isDeviceRange(dst, count) != dstDevice ||
            (srcDevice ? !rt.isDeviceRange(src, count) : rt.isDeviceMemory(src))) {
            error = cudaErrorInvalidValue;
        }
    }
    std::vector<unsigned char> bytes;
    if (error == cudaSuccess) {
        std::memcpy(dst, src, count);
        // The source bytes are kept so tests can check what was uploaded; a failed call keeps
        // none.
        bytes.assign(static_cast<const unsigned char*>(src), static_cast<const unsigned char*>(src) + count);
    }
    std::lock_guard lock(rt.mutex);
    rt.memcpys.push_back({dst, src, count, kind, std::move(bytes)});
    return cudastandin::finish(error);
}

cudaError_t cudaMallocArray(cudaArray_t* array, const cudaChannelFormatDesc* desc, size_t width, size_t height,
                            unsigned int flags) {
    Runtime& rt = runtime();
    cudaError_t error = cudastandin::enter("cudaMallocArray");
    if (error == cudaSuccess &&
        (array == nullptr || desc == nullptr || width == 0 || cudastandin::elementBytes(*desc) == 0)) {
        error = cudaErrorInvalidValue;
    }
    cudaArray_t made = nullptr;
    if (error == cudaSuccess) {
        auto* storage = new Runtime::Array{*desc, width, height,
                                           std::vector<unsigned char>(width * (height == 0 ? 1 : height) *
                                                                      cudastandin::elementBytes(*desc))};
        // The handle is the Array pointer itself, and liveArrayMap maps it back to its storage.
        made = reinterpret_cast<cudaArray_t>(storage);
        std::lock_guard lock(rt.mutex);
        rt.liveArrayMap[made] = storage;
        *array = made;
    }
    std::lock_guard lock(rt.mutex);
    // Logged even when the call failed; a null descriptor is logged as an empty one.
    rt.arrays.push_back({desc != nullptr ? *desc : cudaChannelFormatDesc{}, width, height, flags, made});
    return cudastandin::finish(error);
}

cudaError_t cudaFreeArray(cudaArray_t array) {
    Runtime& rt = runtime();
    cudaError_t error = cudastandin::enter("cudaFreeArray");
    std::lock_guard lock(rt.mutex);
    // The handle is logged before any check; a null handle succeeds, as freeing null does.
    rt.freedArrays.push_back(array);
    if (error != cudaSuccess || array == nullptr) return cudastandin::finish(error);
    const auto found = rt.liveArrayMap.find(array);
    if (found == rt.liveArrayMap.end()) return cudastandin::finish(cudaErrorInvalidValue);
    delete found->second;
    rt.liveArrayMap.erase(found);
    return cudaSuccess;
}

cudaError_t cudaMemcpy2DToArray(cudaArray_t array, size_t wOffset, size_t hOffset, const void* src, size_t spitch,
                                size_t width, size_t height, cudaMemcpyKind kind) {
    Runtime& rt = runtime();
    cudaError_t error = cudastandin::enter("cudaMemcpy2DToArray");
    std::lock_guard lock(rt.mutex);
    // Logged before any check, so failed copies appear too.
    rt.arrayCopies.push_back({array, wOffset, hOffset, src, spitch, width, height, kind});
    if (error != cudaSuccess) return cudastandin::finish(error);
    const auto found = rt.liveArrayMap.find(array);
    if (found == rt.liveArrayMap.end() || src == nullptr) return cudastandin::finish(cudaErrorInvalidValue);
    Runtime::Array& target = *found->second;
    // wOffset and width are in bytes, so they are checked against the array's row size in bytes,
    // not its width in elements.
    const std::size_t rowBytes = target.width * cudastandin::elementBytes(target.desc);
    const std::size_t rows = target.height == 0 ? 1 : target.height;
    // span runs from the first source byte to the last: spitch 256, width 64, height 3 gives 256 ×
    // 2 + 64 = 576. Height 0 copies nothing and spans 0.
    const std::size_t span = height == 0 ? 0 : spitch * (height - 1) + width;
    // The rows must fit the array and the source pitch; the source must be the memory the kind says.
    if (spitch < width || wOffset + width > rowBytes || hOffset + height > rows) {
        return cudastandin::finish(cudaErrorInvalidValue);
    }
    if (kind == cudaMemcpyDeviceToDevice) {
        if (!rt.isDeviceRange(src, span)) return cudastandin::finish(cudaErrorInvalidValue);
    } else if (kind == cudaMemcpyHostToDevice) {
        // For a host source only the first byte is tested against device memory.
        if (rt.isDeviceMemory(src)) return cudastandin::finish(cudaErrorInvalidValue);
    } else {
        // Any other kind, DeviceToHost included, is refused before a byte is copied.
        return cudastandin::finish(cudaErrorInvalidMemcpyDirection);
    }
    for (std::size_t row = 0; row < height; ++row) {
        // Each source row is read at row × spitch and written at its target row and byte offset,
        // so the array's rows stay packed.
        std::memcpy(target.bytes.data() + (hOffset + row) * rowBytes + wOffset,
                    static_cast<const unsigned char*>(src) + row * spitch, width);
    }
    return cudaSuccess;
}

cudaError_t cudaCreateTextureObject(cudaTextureObject_t* object, const cudaResourceDesc* resource,
                                    const cudaTextureDesc* texture, const cudaResourceViewDesc* view) {
    Runtime& rt = runtime();
    cudaError_t error = cudastandin::enter("cudaCreateTextureObject");
    std::lock_guard lock(rt.mutex);
    if (error == cudaSuccess &&
        (object == nullptr || resource == nullptr || texture == nullptr || resource->resType != cudaResourceTypeArray ||
         rt.liveArrayMap.count(resource->res.array.array) == 0)) {
        error = cudaErrorInvalidValue;
    }
    cudaTextureObject_t made = 0;
    if (error == cudaSuccess) {
        // Handles are consecutive values of nextTexture, which starts above zero, so 0 is left to
        // mean a failed call.
        made = rt.nextTexture++;
        rt.liveTextureMap[made] = resource->res.array.array;
        *object = made;
    }
    rt.textures.push_back({resource != nullptr ? *resource : cudaResourceDesc{},
                           texture != nullptr ? *texture : cudaTextureDesc{}, view != nullptr, made});
    return cudastandin::finish(error);
}

// Destroying object 0 is taken as a no-op, as freeing a null pointer is.
cudaError_t cudaDestroyTextureObject(cudaTextureObject_t object) {
    Runtime& rt = runtime();
    cudaError_t error = cudastandin::enter("cudaDestroyTextureObject");
    std::lock_guard lock(rt.mutex);
    rt.destroyedTextures.push_back(object);
    if (error != cudaSuccess || object == 0) return cudastandin::finish(error);
    // An unknown handle, or one already destroyed, is refused.
    if (rt.liveTextureMap.erase(object) != 1) return cudastandin::finish(cudaErrorInvalidValue);
    return cudaSuccess;
}

cudaError_t cudaLaunchKernel(const void* func, dim3 grid, dim3 block, void** args, size_t sharedMem,
                             cudaStream_t stream) {
    Runtime& rt = runtime();
    cudaError_t error = cudastandin::enter("cudaLaunchKernel");
    std::lock_guard lock(rt.mutex);
    // The call record is built before any check, so unknown functions and faulted launches are
    // logged as well.
    cudastandin::LaunchCall call{func, "", grid, block, sharedMem, stream, {}, {}};
    const auto kernel = rt.kernels.find(func);
    if (kernel != rt.kernels.end()) {
        call.kernel = kernel->second.name;
        // The values are read during the call, as the runtime reads them.
        for (std::size_t i = 0; args != nullptr && i < kernel->second.parameterSizes.size(); ++i) {
            call.args.push_back(args[i]);
            const auto* bytes = static_cast<const unsigned char*>(args[i]);
            call.values.emplace_back(bytes, bytes + kernel->second.parameterSizes[i]);
        }
    }
    rt.launches.push_back(call);
    if (error != cudaSuccess) return cudastandin::finish(error);
    // The checks run in a fixed order: the fault, an unregistered function, missing arguments,
    // then the launch shape.
    if (kernel == rt.kernels.end()) return cudastandin::finish(cudaErrorInvalidDeviceFunction);
    if (args == nullptr && !kernel->second.parameterSizes.empty()) return cudastandin::finish(cudaErrorInvalidValue);
    // The product is taken in unsigned long long so it cannot wrap: a block of 32 × 32 × 1 gives
    // 1024 and passes, while 32 × 32 × 2 gives 2048 and fails.
    const unsigned long long threads = static_cast<unsigned long long>(block.x) * block.y * block.z;
    if (grid.x == 0 || grid.y == 0 || grid.z == 0 || threads == 0 || threads > 1024) {
        return cudastandin::finish(cudaErrorInvalidConfiguration);
    }
    return cudaSuccess;
}

cudaError_t cudaDeviceSynchronize() {
    Runtime& rt = runtime();
    const cudaError_t error = cudastandin::enter("cudaDeviceSynchronize");
    std::lock_guard lock(rt.mutex);
    // The count goes up even when a fault fails the call.
    ++rt.synchronizes;
    return cudastandin::finish(error);
}

}  // extern "C"
