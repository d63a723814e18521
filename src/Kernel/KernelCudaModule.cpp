// The CUDA kernel module: the fat binary nvcc makes of Orvane_Kernel.cu (cmake/Kernel.cmake embeds
// it as kernelModuleFatbin), registered with the CUDA runtime when the library loads, in the calls
// and the order of the host code the CUDA compiler generates, and unregistered at unload. The
// registration is written here rather than generated: nvcc's runs at the default constructor
// priority, after the effect's load-time tables, and the Windows build's compiler cannot build
// nvcc's host code. It is the same on both systems.
#include <builtin_types.h>

#include <initializer_list>

#include "Kernel/KernelProgram.h"

extern const unsigned long long kernelModuleFatbin[];

// The runtime's registration entry points, as its crt/host_runtime.h declares them (on 64-bit
// Windows the runtime's calling convention is the only one).
extern "C" {
void** __cudaRegisterFatBinary(void* fatCubin);
void __cudaRegisterFatBinaryEnd(void** fatCubinHandle);
void __cudaUnregisterFatBinary(void** fatCubinHandle);
void __cudaRegisterFunction(void** fatCubinHandle, const char* hostFun, char* deviceFun, const char* deviceName,
                            int thread_limit, uint3* tid, uint3* bid, dim3* bDim, dim3* gDim, int* wSize);
}

namespace {

// The wrapper the runtime is handed: magic, version 1 (a fat binary of its own, not a linked one),
// the fat binary. The runtime keeps its address while the module is registered.
struct FatbinWrapper {
    int magic;
    int version;
    const unsigned long long* data;
    void* filenameOrFatbins;
};
// Constant-initialised: whole before any constructor runs.
constinit FatbinWrapper moduleWrapper{0x466243b1, 1, kernelModuleFatbin, nullptr};

// The kernels' host-side entries: the addresses they are registered under and launched by
// (cudaLaunchKernel). They are never called; noipa keeps three distinct functions, so that no
// optimisation folds them into one address.
[[gnu::noipa]] void resizeKernelEntry() { __asm__ volatile(""); }
[[gnu::noipa]] void pixelKernelEntry() { __asm__ volatile(""); }
[[gnu::noipa]] void mainKernelEntry() { __asm__ volatile(""); }

struct KernelRegistration {
    void (*entry)();
    const char* deviceName;  // extern "C" kernels: the plain name
};

class Module {
public:
    // The fat binary, then each kernel under its device name with no thread limit (-1), then the
    // end of registration. Touches no device and logs nothing.
    Module() {
        handle_ = __cudaRegisterFatBinary(&moduleWrapper);
        for (const KernelRegistration& kernel :
             {KernelRegistration{resizeKernelEntry, "ResizeKernel"}, KernelRegistration{mainKernelEntry, "MainKernel"},
              KernelRegistration{pixelKernelEntry, "PixelKernel"}}) {
            __cudaRegisterFunction(handle_, reinterpret_cast<const char*>(kernel.entry),
                                   const_cast<char*>(kernel.deviceName), kernel.deviceName, -1, nullptr, nullptr,
                                   nullptr, nullptr, nullptr);
        }
        __cudaRegisterFatBinaryEnd(handle_);
    }
    ~Module() { __cudaUnregisterFatBinary(handle_); }
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

private:
    void** handle_ = nullptr;
};

// After the CUDA runtime's own start-up (the Linux static runtime's constructor has priority 150;
// the Windows one starts lazily) and before the effect's load-time tables (priority 1000 on), so
// destroyed after them: the module is unregistered after the effect's own unload work.
__attribute__((init_priority(200))) Module kernelModule;

}  // namespace

namespace kernels {
const void* resizeKernelLaunchKey() { return reinterpret_cast<const void*>(&resizeKernelEntry); }
const void* pixelKernelLaunchKey() { return reinterpret_cast<const void*>(&pixelKernelEntry); }
const void* mainKernelLaunchKey() { return reinterpret_cast<const void*>(&mainKernelEntry); }
}  // namespace kernels
