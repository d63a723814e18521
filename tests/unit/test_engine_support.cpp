/*
 * Shared fixtures for the engine tests: one OpenCL device opened on first use, a spy that records
 * chosen OpenCL calls and can inject failures, a reader that strips the engine's log prefixes,
 * fake kernel tables, probe programs and buffer helpers. The OpenCL entry points defined at the
 * end of the file stand in front of the loader's. Each one records its call in the spy under the
 * spy's mutex, checks the fault list, and passes the call on to the real entry, found by name once
 * per entry point. Tests call clSpy().reset() before each case, so records and faults start empty.
 */
#include "unit/test_engine_support.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstring>
#include <stdexcept>

#include "GPUUtils/KernelArgList.h"
#include "Kernel/KernelSignatures.h"

namespace enginetest {

namespace {

// Takes the first platform and its first device of any type, then makes one context and one queue
// with default properties. Any failure throws. A throw from the constructor of a function-local
// static leaves that static unbuilt, so the next call to openCL() tries again.
struct OpenCLDeviceOwner {
    OpenCLDevice device;
    OpenCLDeviceOwner() {
        cl_platform_id platform = nullptr;
        if (clGetPlatformIDs(1, &platform, nullptr) != CL_SUCCESS) throw std::runtime_error("no OpenCL platform");
        if (clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 1, &device.device, nullptr) != CL_SUCCESS) {
            throw std::runtime_error("no OpenCL device");
        }
        cl_int status = CL_SUCCESS;
        device.context = clCreateContext(nullptr, 1, &device.device, nullptr, nullptr, &status);
        if (status != CL_SUCCESS) throw std::runtime_error("no OpenCL context");
        device.queue = clCreateCommandQueue(device.context, device.device, 0, &status);
        if (status != CL_SUCCESS) throw std::runtime_error("no OpenCL queue");
    }
    // The queue is released before the context it was made in.
    ~OpenCLDeviceOwner() {
        clReleaseCommandQueue(device.queue);
        clReleaseContext(device.context);
    }
};

// On POSIX, RTLD_NEXT skips the executable's own definitions below and finds the next one, the
// loader's. On Windows the entry is looked up in the OpenCL.dll module directly. A missing entry
// throws instead of returning null.
template <typename F>
F realEntry(const char* name) {
#ifdef _WIN32
    // The test's own definitions stand in front of OpenCL.dll's, which the program imports.
    void* entry = reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("OpenCL.dll"), name));
#else
    void* entry = dlsym(RTLD_NEXT, name);
#endif
    if (entry == nullptr) throw std::runtime_error(std::string("no OpenCL entry ") + name);
    return reinterpret_cast<F>(entry);
}

}  // namespace

// A single device for the whole test binary, made on first call and destroyed at program exit.
const OpenCLDevice& openCL() {
    static OpenCLDeviceOwner owner;
    return owner.device;
}

ClSpy& clSpy() {
    static ClSpy spy;
    return spy;
}

// Clears every record and counter and the fault list under the lock, so entry points running on
// other threads never see a half-cleared spy.
void ClSpy::reset() {
    std::lock_guard lock(mutex);
    setArgs.clear();
    builds.clear();
    programSources.clear();
    releasedKernels.clear();
    releasedMemObjects.clear();
    createdImages.clear();
    enqueues = 0;
    finishes = 0;
    bufferToImageCopies = 0;
    programsCreated = 0;
    programsReleased = 0;
    faults.reset();
}

// Arguments are recorded as raw bytes. A pointer-sized argument is read back as a handle; any
// other size gives null.
void* ClSpy::handleOf(const SetArgCall& call) {
    void* handle = nullptr;
    if (call.bytes.size() == sizeof handle) std::memcpy(&handle, call.bytes.data(), sizeof handle);
    return handle;
}

// Reads a 4-byte argument as an int; any other size gives 0.
int32_t ClSpy::intOf(const SetArgCall& call) {
    int32_t value = 0;
    if (call.bytes.size() == sizeof value) std::memcpy(&value, call.bytes.data(), sizeof value);
    return value;
}

// Turns captured raw lines into comparable messages. For example, "P :: ERROR
// [a.cpp:12:KernelEngine::init] :: text" becomes "ERROR KernelEngine::init :: text". The part
// after the second colon in the brackets is kept whole, so the "::" of the function name survives.
std::vector<std::string> EngineLog::lines() const {
    std::vector<std::string> out;
    for (const std::string& raw : capture_.lines()) {
        // "<prefix> :: <message>", the prefix without blanks (empty before the log is set up).
        const auto separator = raw.find(" :: ");
        // A line without the separator, or with a blank before it, continues the previous message,
        // as multi-line build logs do. It is joined to that message with a newline, or dropped if
        // no message came before it.
        if (separator == std::string::npos || raw.find(' ') < separator) {
            if (!out.empty()) out.back() += "\n" + raw;
            continue;
        }
        const std::string message = raw.substr(separator + 4);
        // "ERROR [<file>:<line>:<function>] :: <text>"
        const auto close = message.find("] :: ");
        // The rfind at position 0 tests that the message starts with "ERROR [".
        if (message.rfind("ERROR [", 0) == 0 && close != std::string::npos) {
            const std::string where = message.substr(7, close - 7);
            const auto afterFile = where.find(':');
            const auto afterLine = afterFile == std::string::npos ? afterFile : where.find(':', afterFile + 1);
            if (afterLine != std::string::npos) {
                out.push_back("ERROR " + where.substr(afterLine + 1) + " :: " + message.substr(close + 5));
                continue;
            }
        }
        out.push_back(message);
    }
    return out;
}

// Copies at most size - 1 bytes into the zeroed entry, so the name stays terminated. A longer name
// is cut.
KernelTableEntry tableEntry(const char* name, void* handle) {
    KernelTableEntry entry{};
    std::strncpy(entry.name, name, sizeof entry.name - 1);
    entry.handle = handle;
    return entry;
}

// Pairs the given table with the real program's OpenCL prefix and build options, so fake tables
// are built the same way as the real program.
KernelProgramDescription program(std::span<const KernelTableEntry> table) {
    return {table, kernelProgram.openCLPrefix, kernelProgram.openCLBuildOptions};
}

// Distinct non-null handle values that the tests compare kernel entries against.
std::array<KernelTableEntry, 3> fakeKernelTable() {
    return {tableEntry("ResizeKernel", reinterpret_cast<void*>(0x1001)),
            tableEntry("PixelKernel", reinterpret_cast<void*>(0x1002)),
            tableEntry("MainKernel", reinterpret_cast<void*>(0x1003))};
}

// The probes' parameter lists are the kernels' own; the probes read the parameter block as ints.
const char* const kProbeProgram = R"CL(
__constant sampler_t kProbeSampler = CLK_NORMALIZED_COORDS_TRUE | CLK_ADDRESS_REPEAT | CLK_FILTER_NEAREST;
typedef int KernelParams;

__kernel void ResizeKernel()CL" GF_OPENCL_PARAM_TEXT(ResizeKernel_PARAMS) R"CL() {
    if (get_global_id(0) != 0 || get_global_id(1) != 0) return;
    outDst[0] = (float4)(inSrcPitch, inDstPitch, in16f, inWidth);
    outDst[1] = (float4)(inHeight, outWidth, outHeight, inOffsetX);
    outDst[2] = (float4)(inOffsetY, inSrc[0].x, 0.0f, 0.0f);
}

__kernel void PixelKernel()CL" GF_OPENCL_PARAM_TEXT(PixelKernel_PARAMS) R"CL() {
    if (get_global_id(0) != 0 || get_global_id(1) != 0) return;
    outDst[0] = (float4)(inPitch, outPitch, in16f, inBGRA);
    outDst[1] = (float4)(inWidth, inHeight, outWidth, outHeight);
    outDst[2] = (float4)(inSrc[0].x, inPre[0].x, inPreBuf[0].x, params[17]);
    outDst[3] = read_imagef(Noise, kProbeSampler, (float2)(0.5f / get_image_width(Noise),
                                                           0.5f / get_image_height(Noise)));
    outDstBuf[0] = (float4)(5.0f, 5.0f, 5.0f, 5.0f);
}

__kernel void MainKernel()CL" GF_OPENCL_PARAM_TEXT(MainKernel_PARAMS) R"CL() {
    if (get_global_id(0) != 0 || get_global_id(1) != 0) return;
    outDst[0] = (float4)(inPitch, in16f, inBGRA, inWidth);
    outDst[1] = (float4)(inHeight, inSrc[0].x, params[17], 0.0f);
    outDst[2] = read_imagef(PixBuffer, kProbeSampler, (float2)(0.0f, 0.0f));
    outDst[3] = read_imagef(PixBufferSecond, kProbeSampler, (float2)(0.0f, 0.0f));
}
)CL";

// Samples the image once per pixel with normalized nearest-neighbour coordinates (x / inWidth, y /
// inHeight); for example, x = 2 of width 4 reads at 0.5. It writes a float4 at y * inPitch + x, so
// the pitch counts float4 elements. Work items outside the width and height return at once.
const char* const kSampleProgram = R"CL(
__constant sampler_t kSampler = CLK_NORMALIZED_COORDS_TRUE | CLK_ADDRESS_REPEAT | CLK_FILTER_NEAREST;

__kernel void SampleKernel(read_only image2d_t image, __global float4* out, int inPitch, int in16f, int inBGRA,
                           int inWidth, int inHeight) {
    const int x = get_global_id(0);
    const int y = get_global_id(1);
    if (x >= inWidth || y >= inHeight) return;
    out[y * inPitch + x] = read_imagef(image, kSampler, (float2)((float)x / inWidth, (float)y / inHeight));
}
)CL";

// A blocking read of the first count float4 values of the buffer. It throws on failure.
std::vector<std::array<float, 4>> readBuffer(cl_mem buffer, std::size_t count) {
    std::vector<std::array<float, 4>> out(count);
    if (clEnqueueReadBuffer(openCL().queue, buffer, CL_TRUE, 0, count * sizeof(out[0]), out.data(), 0, nullptr,
                            nullptr) != CL_SUCCESS) {
        throw std::runtime_error("clEnqueueReadBuffer failed");
    }
    return out;
}

// Makes a read-write buffer of the given size. With data, the host bytes are copied in at
// creation; with null, no copy is asked for. It throws on failure.
cl_mem makeBuffer(const void* data, std::size_t bytes) {
    cl_int status = CL_SUCCESS;
    cl_mem buffer = clCreateBuffer(openCL().context, CL_MEM_READ_WRITE | (data != nullptr ? CL_MEM_COPY_HOST_PTR : 0),
                                   bytes, const_cast<void*>(data), &status);
    if (status != CL_SUCCESS) throw std::runtime_error("clCreateBuffer failed");
    return buffer;
}

}  // namespace enginetest

// ---- the recorded OpenCL entry points ----------------------------------------------------------
// Defined in the executable, they take the place of the loader's for the library code linked
// into it; each passes the call on to the loader's own entry.

using enginetest::clSpy;

extern "C" {

CL_API_ENTRY cl_int CL_API_CALL clSetKernelArg(cl_kernel kernel, cl_uint index, size_t size, const void* value) {
    // The real entry is resolved once per function, on its first call.
    static const auto real = enginetest::realEntry<decltype(&clSetKernelArg)>("clSetKernelArg");
    const auto* bytes = static_cast<const unsigned char*>(value);
    std::unique_lock lock(clSpy().mutex);
    // Records a copy of the argument bytes, or no bytes for a null value. The record is kept even
    // when a fault is injected, so tests see every attempted call.
    clSpy().setArgs.push_back(
        {kernel, index, size,
         bytes != nullptr ? std::vector<unsigned char>(bytes, bytes + size) : std::vector<unsigned char>{}});
    lock.unlock();
    if (const int32_t fault = clSpy().faults.check("clSetKernelArg")) return fault;
    return real(kernel, index, size, value);
}

CL_API_ENTRY cl_int CL_API_CALL clEnqueueNDRangeKernel(cl_command_queue queue, cl_kernel kernel, cl_uint dims,
                                                       const size_t* offset, const size_t* global, const size_t* local,
                                                       cl_uint waits, const cl_event* waitList, cl_event* event) {
    static const auto real = enginetest::realEntry<decltype(&clEnqueueNDRangeKernel)>("clEnqueueNDRangeKernel");
    {
        std::lock_guard lock(clSpy().mutex);
        // Counts the launch before the fault check, so refused launches are counted too.
        ++clSpy().enqueues;
    }
    if (const int32_t fault = clSpy().faults.check("clEnqueueNDRangeKernel")) return fault;
    return real(queue, kernel, dims, offset, global, local, waits, waitList, event);
}

CL_API_ENTRY cl_int CL_API_CALL clFinish(cl_command_queue queue) {
    static const auto real = enginetest::realEntry<decltype(&clFinish)>("clFinish");
    {
        std::lock_guard lock(clSpy().mutex);
        ++clSpy().finishes;
    }
    if (const int32_t fault = clSpy().faults.check("clFinish")) return fault;
    return real(queue);
}

CL_API_ENTRY cl_int CL_API_CALL clReleaseKernel(cl_kernel kernel) {
    static const auto real = enginetest::realEntry<decltype(&clReleaseKernel)>("clReleaseKernel");
    {
        std::lock_guard lock(clSpy().mutex);
        // Records the kernel before the fault check, so a refused release still appears in
        // releasedKernels.
        clSpy().releasedKernels.push_back(kernel);
    }
    if (const int32_t fault = clSpy().faults.check("clReleaseKernel")) return fault;
    return real(kernel);
}

CL_API_ENTRY cl_int CL_API_CALL clReleaseMemObject(cl_mem object) {
    static const auto real = enginetest::realEntry<decltype(&clReleaseMemObject)>("clReleaseMemObject");
    {
        std::lock_guard lock(clSpy().mutex);
        clSpy().releasedMemObjects.push_back(object);
    }
    // Unlike the other entry points, this one always runs the real release, and an injected fault
    // only replaces the returned status.
    const int32_t fault = clSpy().faults.check("clReleaseMemObject");
    const cl_int status = real(object);
    return fault != 0 ? fault : status;
}

CL_API_ENTRY cl_mem CL_API_CALL clCreateImage(cl_context context, cl_mem_flags flags, const cl_image_format* format,
                                              const cl_image_desc* desc, void* host, cl_int* status) {
    static const auto real = enginetest::realEntry<decltype(&clCreateImage)>("clCreateImage");
    cl_int result = CL_SUCCESS;
    cl_mem image = nullptr;
    // On an injected fault the real call is skipped. A null image is returned, and the fault is
    // written to status when status is given.
    if (const int32_t fault = clSpy().faults.check("clCreateImage")) {
        result = fault;
    } else {
        image = real(context, flags, format, desc, host, &result);
    }
    {
        std::lock_guard lock(clSpy().mutex);
        // Keeps the flags, format, descriptor, whether a host pointer was given, and the result of
        // the call.
        clSpy().createdImages.push_back({flags, *format, *desc, host != nullptr, result});
    }
    if (status != nullptr) *status = result;
    return image;
}

CL_API_ENTRY cl_int CL_API_CALL clEnqueueCopyBufferToImage(cl_command_queue queue, cl_mem buffer, cl_mem image,
                                                           size_t offset, const size_t* origin, const size_t* region,
                                                           cl_uint waits, const cl_event* waitList, cl_event* event) {
    static const auto real = enginetest::realEntry<decltype(&clEnqueueCopyBufferToImage)>("clEnqueueCopyBufferToImage");
    {
        std::lock_guard lock(clSpy().mutex);
        // Counts copies from buffer to image before the fault check.
        ++clSpy().bufferToImageCopies;
    }
    if (const int32_t fault = clSpy().faults.check("clEnqueueCopyBufferToImage")) return fault;
    return real(queue, buffer, image, offset, origin, region, waits, waitList, event);
}

CL_API_ENTRY cl_program CL_API_CALL clCreateProgramWithSource(cl_context context, cl_uint count, const char** strings,
                                                              const size_t* lengths, cl_int* status) {
    static const auto real = enginetest::realEntry<decltype(&clCreateProgramWithSource)>("clCreateProgramWithSource");
    cl_program program = real(context, count, strings, lengths, status);
    std::vector<std::string> texts;
    for (cl_uint i = 0; strings != nullptr && i < count; ++i) {
        // Under OpenCL's rules, a null length array or a zero length means the string is
        // NUL-terminated. Each string is therefore recorded at its given length or up to its
        // terminator.
        texts.push_back(lengths != nullptr && lengths[i] != 0 ? std::string(strings[i], lengths[i])
                                                              : std::string(strings[i]));
    }
    std::lock_guard lock(clSpy().mutex);
    clSpy().programSources.push_back(std::move(texts));
    // Only programs that were actually made are counted.
    if (program != nullptr) ++clSpy().programsCreated;
    return program;
}

CL_API_ENTRY cl_int CL_API_CALL clBuildProgram(cl_program program, cl_uint count, const cl_device_id* devices,
                                               const char* options, void(CL_CALLBACK* notify)(cl_program, void*),
                                               void* data) {
    static const auto real = enginetest::realEntry<decltype(&clBuildProgram)>("clBuildProgram");
    {
        std::lock_guard lock(clSpy().mutex);
        // Records the devices, whether options were given and their text, and whether a callback
        // was passed. This entry injects no fault.
        clSpy().builds.push_back(
            {program,
             devices != nullptr ? std::vector<cl_device_id>(devices, devices + count) : std::vector<cl_device_id>{},
             options != nullptr, options != nullptr ? options : "", notify != nullptr});
    }
    return real(program, count, devices, options, notify, data);
}

CL_API_ENTRY cl_int CL_API_CALL clReleaseProgram(cl_program program) {
    static const auto real = enginetest::realEntry<decltype(&clReleaseProgram)>("clReleaseProgram");
    {
        std::lock_guard lock(clSpy().mutex);
        // Counts each release, whatever the real call returns.
        ++clSpy().programsReleased;
    }
    return real(program);
}

}  // extern "C"
