// Milliseconds per 1920 x 1080 frame rendered on PoCL through Orvane.aex, for Trail Frames 2, 10
// and 40 at Buffer Size 512 and 2048, with the share of that time spent outside the kernels and
// the peak of OpenCL memory during a frame.
//
//   build/release/bench/orvane_bench [--benchmark_filter=...]
//
// The executable wraps clEnqueueNDRangeKernel (to time each launch with profiling events) and the
// OpenCL memory calls (to count live bytes); the effect, loaded with dlopen, binds to these first.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sys/resource.h>

#include <CL/cl.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "testhost/EffectSession.h"
#include "testhost/Library.h"

namespace {

// ---- OpenCL accounting ------------------------------------------------------------------------------

std::mutex accountMutex;
std::vector<cl_event> launches;                // events of the kernels launched since the last collect
std::map<cl_mem, std::size_t> liveMemory;      // OpenCL memory objects and their bytes
std::size_t liveBytes = 0;
std::size_t peakBytes = 0;

template <typename F>
F real(const char* name) {
    void* f = ::dlsym(RTLD_NEXT, name);
    if (f == nullptr) {
        std::fprintf(stderr, "orvane_bench: %s not found\n", name);
        std::abort();
    }
    return reinterpret_cast<F>(f);
}

void track(cl_mem mem, std::size_t bytes) {
    if (mem == nullptr) return;
    std::lock_guard<std::mutex> lock(accountMutex);
    liveMemory[mem] = bytes;
    liveBytes += bytes;
    if (liveBytes > peakBytes) peakBytes = liveBytes;
}

std::size_t imageBytes(const cl_image_format* format, const cl_image_desc* desc) {
    std::size_t texel = 16;
    if (format != nullptr) {
        const std::size_t channels = format->image_channel_order == CL_R ? 1 : 4;
        const std::size_t size = format->image_channel_data_type == CL_HALF_FLOAT ? 2 : 4;
        texel = channels * size;
    }
    return desc == nullptr ? 0 : texel * desc->image_width * desc->image_height;
}

// Kernel time since the last call, in seconds; the events are released.
double collectKernelSeconds() {
    std::vector<cl_event> events;
    {
        std::lock_guard<std::mutex> lock(accountMutex);
        events.swap(launches);
    }
    double seconds = 0.0;
    for (cl_event e : events) {
        cl_ulong start = 0, end = 0;
        clWaitForEvents(1, &e);
        clGetEventProfilingInfo(e, CL_PROFILING_COMMAND_START, sizeof start, &start, nullptr);
        clGetEventProfilingInfo(e, CL_PROFILING_COMMAND_END, sizeof end, &end, nullptr);
        seconds += static_cast<double>(end - start) * 1e-9;
        clReleaseEvent(e);
    }
    return seconds;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) cl_int clEnqueueNDRangeKernel(
    cl_command_queue queue, cl_kernel kernel, cl_uint dims, const size_t* offset, const size_t* global,
    const size_t* local, cl_uint waitCount, const cl_event* waitList, cl_event* event) {
    using Fn = cl_int (*)(cl_command_queue, cl_kernel, cl_uint, const size_t*, const size_t*, const size_t*, cl_uint,
                          const cl_event*, cl_event*);
    static const Fn next = real<Fn>("clEnqueueNDRangeKernel");
    cl_event own = nullptr;
    const cl_int status = next(queue, kernel, dims, offset, global, local, waitCount, waitList, &own);
    if (status == CL_SUCCESS) {
        if (event != nullptr) {
            clRetainEvent(own);
            *event = own;
        }
        std::lock_guard<std::mutex> lock(accountMutex);
        launches.push_back(own);
    }
    return status;
}

__attribute__((visibility("default"))) cl_mem clCreateBuffer(cl_context context, cl_mem_flags flags, size_t size,
                                                             void* host, cl_int* status) {
    using Fn = cl_mem (*)(cl_context, cl_mem_flags, size_t, void*, cl_int*);
    static const Fn next = real<Fn>("clCreateBuffer");
    cl_mem mem = next(context, flags, size, host, status);
    track(mem, size);
    return mem;
}

__attribute__((visibility("default"))) cl_mem clCreateImage(cl_context context, cl_mem_flags flags,
                                                            const cl_image_format* format, const cl_image_desc* desc,
                                                            void* host, cl_int* status) {
    using Fn = cl_mem (*)(cl_context, cl_mem_flags, const cl_image_format*, const cl_image_desc*, void*, cl_int*);
    static const Fn next = real<Fn>("clCreateImage");
    cl_mem mem = next(context, flags, format, desc, host, status);
    // An image over a buffer shares the buffer's memory.
    track(mem, desc != nullptr && desc->buffer != nullptr ? 0 : imageBytes(format, desc));
    return mem;
}

__attribute__((visibility("default"))) cl_int clReleaseMemObject(cl_mem mem) {
    using Fn = cl_int (*)(cl_mem);
    static const Fn next = real<Fn>("clReleaseMemObject");
    {
        std::lock_guard<std::mutex> lock(accountMutex);
        if (auto it = liveMemory.find(mem); it != liveMemory.end()) {
            liveBytes -= it->second;
            liveMemory.erase(it);
        }
    }
    return next(mem);
}

}  // extern "C"

namespace {

// Four distinct frames of the generated clip, cycled: the host keeps them on the device, so a
// render pays only for what the effect does.
class CycledClip final : public testhost::FrameSource {
public:
    CycledClip(int w, int h) {
        testhost::GeneratedClip clip(w, h);
        for (int i = 0; i < 4; ++i) frames_.push_back(clip.frame(i * 7));
    }
    int width() const override { return frames_[0].width; }
    int height() const override { return frames_[0].height; }
    int frameCount() const override { return -1; }
    testhost::Image frame(int index) const override { return frames_[static_cast<std::size_t>(index & 3)]; }

private:
    std::vector<testhost::Image> frames_;
};

struct Bench {
    testhost::Library library{ORVANE_DEFAULT_AEX};
    testhost::EffectSession session{library.effectMain, true};

    Bench() {
        ::setenv("ORVANE_DEBUGGER_OUTPUT", "/dev/null", 1);
        if (session.start() != PF_Err_NONE) throw std::runtime_error("effect set-up failed");
        session.render.layer.source = std::make_shared<CycledClip>(1920, 1080);
        session.render.layer.cacheGPUFrames = true;
        if (session.render.setupDevice(PF_GPU_Framework_OPENCL) != PF_Err_NONE) {
            throw std::runtime_error("GPU device set-up failed");
        }
    }
    static Bench& instance() {
        static Bench bench;
        return bench;
    }
};

void BM_RenderFrame(benchmark::State& state) {
    Bench& bench = Bench::instance();
    testhost::EffectSession& s = bench.session;
    const int trail = static_cast<int>(state.range(0));
    const int bufferSize = static_cast<int>(state.range(1));
    if (!s.setParam("Trail Frames", std::to_string(trail)).empty() ||
        !s.setParam("Buffer Size", std::to_string(bufferSize)).empty()) {
        state.SkipWithError("parameters refused");
        return;
    }
    // Warm up: the trail's frames reach the device once.
    int frame = 100;
    s.render.render(frame);
    collectKernelSeconds();

    double effectSeconds = 0.0;
    double kernelSeconds = 0.0;
    std::size_t peak = 0;
    for (auto _ : state) {
        std::size_t before;
        {
            std::lock_guard<std::mutex> lock(accountMutex);
            before = liveBytes;
            peakBytes = liveBytes;
        }
        const testhost::RenderResult r = s.render.render(frame);
        if (r.preRenderErr != PF_Err_NONE || r.renderErr != PF_Err_NONE) {
            state.SkipWithError("render failed");
            return;
        }
        state.SetIterationTime(r.effectSeconds);
        effectSeconds += r.effectSeconds;
        kernelSeconds += collectKernelSeconds();
        {
            std::lock_guard<std::mutex> lock(accountMutex);
            peak = std::max(peak, peakBytes - before);
        }
    }
    const double frames = static_cast<double>(state.iterations());
    state.counters["ms_per_frame"] = effectSeconds / frames * 1e3;
    state.counters["kernel_ms"] = kernelSeconds / frames * 1e3;
    state.counters["outside_kernels_%"] = effectSeconds > 0 ? (1.0 - kernelSeconds / effectSeconds) * 100.0 : 0.0;
    state.counters["peak_MiB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["process_peak_RSS_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

BENCHMARK(BM_RenderFrame)
    ->ArgNames({"trail", "buffer"})
    ->ArgsProduct({{2, 10, 40}, {512, 2048}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
