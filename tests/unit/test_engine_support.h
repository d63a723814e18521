// Shared pieces of the engine tests: one PoCL context with an in-order queue, a recorder of the
// OpenCL calls the engine makes (with fault injection), the engine's log lines, and small test
// programs with the three kernels' signatures.
#pragma once

#include <CL/cl.h>

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "GPUUtils/KernelEngine.h"
#include "Orvane_Kernels.h"
#include "testhost/AEHost.h"
#include "testhost/Faults.h"

namespace enginetest {

// One OpenCL device for the whole test process: the first PoCL device, its context and an
// in-order queue.
struct OpenCLDevice {
    cl_device_id device = nullptr;
    cl_context context = nullptr;
    cl_command_queue queue = nullptr;
};
const OpenCLDevice& openCL();

// What the engine asked of the OpenCL runtime. The test executable defines these OpenCL entry
// points itself, records each call and passes it on to the real loader, unless a fault says
// the call fails.
struct SetArgCall {
    cl_kernel kernel;
    cl_uint index;
    std::size_t size;
    std::vector<unsigned char> bytes;
};
struct CreateImageCall {
    cl_mem_flags flags;
    cl_image_format format;
    cl_image_desc desc;
    bool hostData;
    cl_int status;
};
struct BuildCall {
    cl_program program;
    std::vector<cl_device_id> devices;
    bool withOptions;
    std::string options;
    bool withCallback;
};
struct ClSpy {
    std::vector<SetArgCall> setArgs;
    std::vector<BuildCall> builds;
    // The strings of each program made from source, each as long as the length passed with it.
    std::vector<std::vector<std::string>> programSources;
    std::vector<cl_kernel> releasedKernels;
    std::vector<cl_mem> releasedMemObjects;
    std::vector<CreateImageCall> createdImages;
    int enqueues = 0;
    int finishes = 0;
    int bufferToImageCopies = 0;
    int programsCreated = 0;
    int programsReleased = 0;
    // By OpenCL function name. A failing clReleaseMemObject still releases, so nothing leaks.
    testhost::Faults faults;
    // Held while a call is recorded: renders on several threads may share the executable.
    std::mutex mutex;

    void reset();
    // The handle value an 8-byte argument carried.
    static void* handleOf(const SetArgCall& call);
    static int32_t intOf(const SetArgCall& call);
};
ClSpy& clSpy();

// The engine's log lines as the debugger received them, without the log prefix: an info line is
// its message, an error line "ERROR <function> :: <message>" (file and line number dropped).
// Continuation lines of a multi-line message are joined with '\n'.
class EngineLog {
public:
    std::vector<std::string> lines() const;
    void clear() { capture_.clear(); }

private:
    testhost::DebuggerCapture capture_;
};

// A kernel table of the three kernels with made-up CUDA launch keys.
std::array<KernelTableEntry, 3> fakeKernelTable();
KernelTableEntry tableEntry(const char* name, void* handle);
// A table handed to an engine with the effect's OpenCL prefix and build options, as the effect
// hands over its own.
KernelProgramDescription program(std::span<const KernelTableEntry> table);

// OpenCL text with the three kernels' exact parameter lists. Each kernel writes what it received
// into its first output buffer, so a test can read back the bindings (see the source).
extern const char* const kProbeProgram;
// One kernel, SampleKernel(image, out, width, height): out[y * width + x] is the image's texel at
// (x, y), read as the kernels read images (normalised, repeat, nearest).
extern const char* const kSampleProgram;

// Reads `count` float4 texels of a buffer (blocking).
std::vector<std::array<float, 4>> readBuffer(cl_mem buffer, std::size_t count);
cl_mem makeBuffer(const void* data, std::size_t bytes);

}  // namespace enginetest
