/*
 * Runs each of the three kernels either by calling its C++ reference function or through a small
 * OpenCL harness, on host frames that hold four floats or four halves per pixel. On the OpenCL
 * path each frame is copied into a device buffer or image, and the arguments are bound in order:
 * images and buffers first, then the scalars of the args record. The kernel is launched over the
 * target size rounded up to multiples of 8, and the outputs are read back. ClHarness is a
 * singleton created on first use that holds the context, queue, program and a cache of kernels by
 * name. Each launch's memory objects are released when it returns, and maxDifference compares the
 * two forms' results.
 */
#include "kernel/KernelTestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "Kernel/KernelProgram.h"
#include "Kernel/KernelReference.h"

namespace kerneltest {

namespace ref = kernels::reference;

Frame::Frame(int w, int h, int p, bool hf)
    : width(w), height(h), pitch(p), half(hf), bytes(static_cast<std::size_t>(p) * h * (hf ? 8 : 16), 0) {}

std::array<float, 4> Frame::get(int x, int y) const {
    // Byte offset of the pixel; x may reach into the row padding up to pitch - 1, and the caller
    // must keep x < pitch and y < height.
    const std::size_t offset = (static_cast<std::size_t>(y) * pitch + x) * pixelBytes();
    std::array<float, 4> v{};
    if (half) {
        std::uint16_t h[4];
        std::memcpy(h, bytes.data() + offset, sizeof h);
        for (int i = 0; i < 4; ++i) v[i] = ref::HalfToFloat(h[i]);
    } else {
        std::memcpy(v.data(), bytes.data() + offset, 16);
    }
    return v;
}

void Frame::set(int x, int y, const std::array<float, 4>& v) {
    const std::size_t offset = (static_cast<std::size_t>(y) * pitch + x) * pixelBytes();
    if (half) {
        std::uint16_t h[4];
        for (int i = 0; i < 4; ++i) h[i] = ref::FloatToHalfRtz(v[i]);
        std::memcpy(bytes.data() + offset, h, sizeof h);
    } else {
        std::memcpy(bytes.data() + offset, v.data(), 16);
    }
}

Frame randomFrame(int width, int height, int pitch, bool half, std::mt19937& rng) {
    Frame f(width, height, pitch, half);
    // Levels 0 to 256 inclusive, so both 0 and 1.0 occur; level 1 gives 0.00390625.
    std::uniform_int_distribution<int> level(0, 256);
    // Every pixel of the buffer, padding included, so nothing a kernel may read is undefined.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < pitch; ++x)
            f.set(x, y, {level(rng) / 256.0f, level(rng) / 256.0f, level(rng) / 256.0f, level(rng) / 256.0f});
    return f;
}

// Any form other than Reference is named OpenCL.
const char* formName(Form form) { return form == Form::Reference ? "C++" : "OpenCL"; }

void clCheck(cl_int status, const char* what) {
    // Throws a message such as "clCreateBuffer failed with -61".
    if (status != CL_SUCCESS) throw std::runtime_error(std::string(what) + " failed with " + std::to_string(status));
}

namespace {

// Rounds up to a multiple of 8, to match the 8 × 8 local size launch uses: 13 gives 16, 8 stays 8,
// 0 stays 0.
std::uint32_t roundUp(std::uint32_t v) { return (v + 7u) / 8u * 8u; }

ref::float4* pixels(Frame& f) { return static_cast<ref::float4*>(f.data()); }
const ref::float4* pixels(const Frame& f) { return static_cast<const ref::float4*>(f.data()); }
// Image view built from the frame's data, width, height, pitch and a 1 or 0 half flag.
ref::GFImage imageOf(const Frame& f) { return ref::GFImage{f.data(), f.width, f.height, f.pitch, f.half ? 1 : 0}; }

// OpenCL memory objects released at the end of a launch.
struct MemList {
    std::vector<cl_mem> objects;
    cl_mem add(cl_mem m) {
        objects.push_back(m);
        return m;
    }
    ~MemList() {
        for (cl_mem m : objects) clReleaseMemObject(m);
    }
};

template <typename T>
std::pair<const void*, std::size_t> arg(const T& value) {
    return {&value, sizeof(T)};
}

}  // namespace

// The scalars of record `a`, after the images and buffers of a launch.
#define ARG_VALUE(name) a.name
#define ARG_BINDING(name) arg(a.name)

void runResize(Form form, const Frame& src, Frame& dst, const ResizeArgs& a) {
    // Both forms get the same rounded range, so they cover the same work items.
    const ref::GFRange range{roundUp(a.outWidth), roundUp(a.outHeight)};
    if (form == Form::Reference) {
        ref::ResizeKernel(range, pixels(src), pixels(dst) GF_SCALAR_ARGS(ResizeKernel_PARAMS, ARG_VALUE));
        return;
    }
    ClHarness& cl = ClHarness::instance();
    MemList mem;
    cl_mem s = mem.add(cl.buffer(src.data(), src.bytes.size()));
    cl_mem d = mem.add(cl.buffer(dst.data(), dst.bytes.size()));
    // The binding order (source, destination, then scalars) must match the kernel's parameter
    // order.
    cl.launch(cl.kernel("ResizeKernel"), {arg(s), arg(d) GF_SCALAR_ARGS(ResizeKernel_PARAMS, ARG_BINDING)}, range.width,
              range.height);
    cl.read(d, dst.data(), dst.bytes.size());
}

void runPixel(Form form, const Frame& src, const Frame& pre, Frame& mask, Frame& dst, const KernelParams& params,
              const PixelArgs& a, bool maskInPlace) {
    const ref::GFRange range{roundUp(a.outWidth), roundUp(a.outHeight)};
    const float* noise = kernels::noiseTable();
    if (form == Form::Reference) {
        // The noise table becomes a float image whose width, height and pitch are all
        // kNoiseTableSize.
        const ref::GFImage noiseImage{noise, kernels::kNoiseTableSize, kernels::kNoiseTableSize,
                                      kernels::kNoiseTableSize, 0};
        Frame maskBefore;
        // With two masks the C++ form reads a copy taken before the call, so its writes cannot
        // reach its reads; this matches the two device buffers both filled from the same host
        // mask.
        if (!maskInPlace) maskBefore = mask;
        const ref::float4* maskIn = maskInPlace ? pixels(mask) : pixels(maskBefore);
        ref::PixelKernel(range, noiseImage, pixels(src), pixels(pre), maskIn, pixels(dst), pixels(mask),
                         &params GF_SCALAR_ARGS(PixelKernel_PARAMS, ARG_VALUE));
        return;
    }
    ClHarness& cl = ClHarness::instance();
    MemList mem;
    cl_mem noiseImage =
        mem.add(cl.image(noise, kernels::kNoiseTableSize, kernels::kNoiseTableSize, kernels::kNoiseTableSize, false));
    cl_mem s = mem.add(cl.buffer(src.data(), src.bytes.size()));
    cl_mem p = mem.add(cl.buffer(pre.data(), pre.bytes.size()));
    cl_mem mIn = mem.add(cl.buffer(mask.data(), mask.bytes.size()));
    // In place, the output mask is the input buffer itself, and it is added to MemList only once.
    cl_mem mOut = maskInPlace ? mIn : mem.add(cl.buffer(mask.data(), mask.bytes.size()));
    cl_mem d = mem.add(cl.buffer(dst.data(), dst.bytes.size()));
    // Params are copied into a buffer, so the kernel receives them as a pointer, like the &params
    // of the C++ form.
    cl_mem prm = mem.add(cl.buffer(&params, sizeof params));
    cl.launch(cl.kernel("PixelKernel"),
              {arg(noiseImage), arg(s), arg(p), arg(mIn), arg(d), arg(mOut),
               arg(prm) GF_SCALAR_ARGS(PixelKernel_PARAMS, ARG_BINDING)},
              range.width, range.height);
    cl.read(d, dst.data(), dst.bytes.size());
    // Reading from mOut brings the new mask history back into the host mask in either mode.
    cl.read(mOut, mask.data(), mask.bytes.size());
}

void runMain(Form form, const Frame& pixBuffer, const Frame& pixBufferSecond, const Frame& src, Frame& dst,
             const KernelParams& params, const MainArgs& a) {
    // Unlike the other two kernels, MainKernel's range comes from the input size.
    const ref::GFRange range{roundUp(a.inWidth), roundUp(a.inHeight)};
    if (form == Form::Reference) {
        ref::MainKernel(range, imageOf(pixBuffer), imageOf(pixBufferSecond), pixels(src), pixels(dst),
                        &params GF_SCALAR_ARGS(MainKernel_PARAMS, ARG_VALUE));
        return;
    }
    ClHarness& cl = ClHarness::instance();
    MemList mem;
    cl_mem i1 = mem.add(cl.image(pixBuffer.data(), pixBuffer.width, pixBuffer.height, pixBuffer.pitch, pixBuffer.half));
    cl_mem i2 = mem.add(cl.image(pixBufferSecond.data(), pixBufferSecond.width, pixBufferSecond.height,
                                 pixBufferSecond.pitch, pixBufferSecond.half));
    cl_mem s = mem.add(cl.buffer(src.data(), src.bytes.size()));
    cl_mem d = mem.add(cl.buffer(dst.data(), dst.bytes.size()));
    cl_mem prm = mem.add(cl.buffer(&params, sizeof params));
    cl.launch(cl.kernel("MainKernel"),
              {arg(i1), arg(i2), arg(s), arg(d), arg(prm) GF_SCALAR_ARGS(MainKernel_PARAMS, ARG_BINDING)}, range.width,
              range.height);
    cl.read(d, dst.data(), dst.bytes.size());
}

ClHarness& ClHarness::instance() {
    // Never destroyed: the OpenCL runtime may already be gone when static objects are.
    static ClHarness* harness = new ClHarness;
    return *harness;
}

ClHarness::ClHarness() {
    cl_platform_id platform = nullptr;
    // Only the first platform and its first device of any type are used.
    clCheck(clGetPlatformIDs(1, &platform, nullptr), "clGetPlatformIDs");
    clCheck(clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 1, &device_, nullptr), "clGetDeviceIDs");
    cl_int status = CL_SUCCESS;
    context_ = clCreateContext(nullptr, 1, &device_, nullptr, nullptr, &status);
    clCheck(status, "clCreateContext");
    // Properties 0 give an in-order queue, so a launch finishes before a later read on the same
    // queue.
    queue_ = clCreateCommandQueue(context_, device_, 0, &status);
    clCheck(status, "clCreateCommandQueue");
    std::string log;
    // The source is built from two pieces, the prefix and then the embedded program text; the log
    // is kept for the error message.
    program_ = build(kernels::kOpenCLProgramPrefix, openCLProgramSource, kernels::kOpenCLBuildOptions, &log);
    if (program_ == nullptr) throw std::runtime_error("The kernel program does not build:\n" + log);
}

ClHarness::~ClHarness() {
    for (auto& k : kernels_) clReleaseKernel(k.second);
    if (program_) clReleaseProgram(program_);
    if (queue_) clReleaseCommandQueue(queue_);
    if (context_) clReleaseContext(context_);
}

cl_program ClHarness::build(const std::string& prefix, const std::string& text, const std::string& options,
                            std::string* log) {
    // Explicit lengths, so no terminating null is relied on.
    const char* strings[] = {prefix.c_str(), text.c_str()};
    const std::size_t lengths[] = {prefix.size(), text.size()};
    cl_int status = CL_SUCCESS;
    cl_program program = clCreateProgramWithSource(context_, 2, strings, lengths, &status);
    clCheck(status, "clCreateProgramWithSource");
    status = clBuildProgram(program, 1, &device_, options.c_str(), nullptr, nullptr);
    std::size_t size = 0;
    // The log is read whether the build succeeded or not: first its size, then its text.
    clGetProgramBuildInfo(program, device_, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size);
    std::string text_log(size, '\0');
    if (size > 0) clGetProgramBuildInfo(program, device_, CL_PROGRAM_BUILD_LOG, size, text_log.data(), nullptr);
    if (log) *log = text_log;
    if (status != CL_SUCCESS) {
        // A failed build releases the program and returns null, leaving the caller to report the
        // log.
        clReleaseProgram(program);
        return nullptr;
    }
    return program;
}

cl_kernel ClHarness::kernel(const char* name) {
    // Linear lookup; k.first is a std::string, so == compares the text, not the pointer.
    for (auto& k : kernels_)
        if (k.first == name) return k.second;
    cl_int status = CL_SUCCESS;
    cl_kernel k = clCreateKernel(program_, name, &status);
    clCheck(status, name);
    // The cached kernel is shared by later launches, each of which binds all of its arguments
    // again.
    kernels_.emplace_back(name, k);
    return k;
}

cl_mem ClHarness::buffer(const void* data, std::size_t bytes) {
    cl_int status = CL_SUCCESS;
    cl_mem m =
        clCreateBuffer(context_, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, bytes, const_cast<void*>(data), &status);
    clCheck(status, "clCreateBuffer");
    return m;
}

cl_mem ClHarness::image(const void* texels, int width, int height, int pitchTexels, bool half) {
    // Rows are packed here rather than handed over with a row pitch: Oclgrind ignores the pitch of
    // host data.
    const std::size_t texelBytes = half ? 8 : 16;
    // For example, width 7 in halves gives 56 packed bytes per row, read from rows 72 bytes apart
    // at pitch 9.
    const std::size_t rowBytes = static_cast<std::size_t>(width) * texelBytes;
    std::vector<unsigned char> packed(rowBytes * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y)
        std::memcpy(packed.data() + rowBytes * y,
                    static_cast<const unsigned char*>(texels) + static_cast<std::size_t>(pitchTexels) * texelBytes * y,
                    rowBytes);
    const cl_image_format format{CL_RGBA, static_cast<cl_channel_type>(half ? CL_HALF_FLOAT : CL_FLOAT)};
    // A zeroed descriptor leaves the row pitch at 0, which is correct for the packed rows.
    cl_image_desc desc{};
    desc.image_type = CL_MEM_OBJECT_IMAGE2D;
    desc.image_width = static_cast<std::size_t>(width);
    desc.image_height = static_cast<std::size_t>(height);
    cl_int status = CL_SUCCESS;
    // The data is copied at creation, so the packed vector may go out of scope on return.
    cl_mem m = clCreateImage(context_, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, &format, &desc, packed.data(), &status);
    clCheck(status, "clCreateImage");
    return m;
}

void ClHarness::read(cl_mem buffer, void* out, std::size_t bytes) {
    // CL_TRUE makes the read blocking, so `out` is filled when this returns.
    clCheck(clEnqueueReadBuffer(queue_, buffer, CL_TRUE, 0, bytes, out, 0, nullptr, nullptr), "clEnqueueReadBuffer");
}

void ClHarness::launch(cl_kernel kernel, const std::vector<std::pair<const void*, std::size_t>>& args,
                       std::size_t width, std::size_t height, std::size_t local) {
    for (std::size_t i = 0; i < args.size(); ++i)
        clCheck(clSetKernelArg(kernel, static_cast<cl_uint>(i), args[i].second, args[i].first), "clSetKernelArg");
    const std::size_t global[2] = {width, height};
    const std::size_t localSize[2] = {local, local};
    clCheck(clEnqueueNDRangeKernel(queue_, kernel, 2, nullptr, global, localSize, 0, nullptr, nullptr),
            "clEnqueueNDRangeKernel");
    // Waiting here surfaces execution errors at this call and makes the outputs complete before
    // any read.
    clCheck(clFinish(queue_), "clFinish");
}

double maxDifference(const Frame& a, const Frame& b) {
    // A shape mismatch returns infinity, so any tolerance check fails; pitches may differ, and
    // padding is never compared.
    if (a.width != b.width || a.height != b.height) return INFINITY;
    double worst = 0.0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            const auto p = a.get(x, y);
            const auto q = b.get(x, y);
            for (int i = 0; i < 4; ++i) {
                const double d = std::fabs(static_cast<double>(p[i]) - q[i]);
                // A NaN would otherwise be lost, because std::max(worst, NaN) returns worst; it is
                // reported as infinity instead.
                if (std::isnan(d)) return INFINITY;
                worst = std::max(worst, d);
            }
        }
    return worst;
}

}  // namespace kerneltest
