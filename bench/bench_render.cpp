// Milliseconds per 1920 x 1080 frame rendered on PoCL through Orvane.aex, for Trail Frames 2, 10
// and 40 at Buffer Size 512 and 2048, with the share of that time spent outside the kernels and
// the peak of OpenCL memory during a frame. Every case runs several times (the median is the
// figure to compare). Beside each render, in the same run: the kernels' C++ form on all cores
// over the same work (render_over_cpp is the render's time over it), and a streaming copy of a
// history-sized buffer on all cores (pass_over_copy is one PixelKernel pass's time over it).
//
//   build/release/bench/orvane_bench [--benchmark_filter=...]
//
// Then orvane-render itself at 1920 x 1080, Trail Frames 10, PNG output, through each simulated host
// (After Effects; Premiere Pro on float and on half frames): the tool's own effect and wall times
// per frame, and wall_over_effect, the figure the tool is held to.
//
// The executable wraps clEnqueueNDRangeKernel (to time each launch with profiling events) and the
// OpenCL memory calls (to count live bytes); the effect, loaded with dlopen, binds to these first.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>
#include <sys/resource.h>

#include <CL/cl.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "KernelsOnCores.h"
#include "testhost/EffectSession.h"
#include "testhost/Library.h"
#include "Orvane_KernelData.h"

namespace {

// ---- OpenCL accounting ------------------------------------------------------------------------------

std::mutex accountMutex;
std::vector<std::pair<cl_event, bool>> launches;  // kernels launched since the last collect (PixelKernel?)
std::map<cl_mem, std::size_t> liveMemory;         // OpenCL memory objects and their bytes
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

struct KernelTimes {
    double seconds = 0.0;       // all kernels
    double pixelSeconds = 0.0;  // PixelKernel launches
    int pixelLaunches = 0;
};

// Kernel time since the last call; the events are released.
KernelTimes collectKernelTimes() {
    std::vector<std::pair<cl_event, bool>> events;
    {
        std::lock_guard<std::mutex> lock(accountMutex);
        events.swap(launches);
    }
    KernelTimes times;
    for (auto [e, pixel] : events) {
        cl_ulong start = 0, end = 0;
        clWaitForEvents(1, &e);
        clGetEventProfilingInfo(e, CL_PROFILING_COMMAND_START, sizeof start, &start, nullptr);
        clGetEventProfilingInfo(e, CL_PROFILING_COMMAND_END, sizeof end, &end, nullptr);
        const double seconds = static_cast<double>(end - start) * 1e-9;
        times.seconds += seconds;
        if (pixel) {
            times.pixelSeconds += seconds;
            ++times.pixelLaunches;
        }
        clReleaseEvent(e);
    }
    return times;
}

bool isPixelKernel(cl_kernel kernel) {
    char name[64] = {};
    clGetKernelInfo(kernel, CL_KERNEL_FUNCTION_NAME, sizeof name - 1, name, nullptr);
    return std::strcmp(name, "PixelKernel") == 0;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) cl_int clEnqueueNDRangeKernel(cl_command_queue queue, cl_kernel kernel,
                                                                     cl_uint dims, const size_t* offset,
                                                                     const size_t* global, const size_t* local,
                                                                     cl_uint waitCount, const cl_event* waitList,
                                                                     cl_event* event) {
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
        const bool pixel = isPixelKernel(kernel);
        std::lock_guard<std::mutex> lock(accountMutex);
        launches.emplace_back(own, pixel);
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
    // Warm up: the trail's frames reach the device once. The parameter block of this frame
    // drives the C++ form below.
    int frame = 100;
    KernelParams params{};
    testhost::RenderOptions warmUp;
    warmUp.inspectPreRenderData = [&params](const void* data) {
        params = static_cast<const KernelData*>(data)->params;
    };
    s.render.render(frame, warmUp);
    collectKernelTimes();

    double effectSeconds = 0.0;
    KernelTimes kernels;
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
        const KernelTimes k = collectKernelTimes();
        kernels.seconds += k.seconds;
        kernels.pixelSeconds += k.pixelSeconds;
        kernels.pixelLaunches += k.pixelLaunches;
        {
            std::lock_guard<std::mutex> lock(accountMutex);
            peak = std::max(peak, peakBytes - before);
        }
    }
    const double frames = static_cast<double>(state.iterations());
    const double msPerFrame = effectSeconds / frames * 1e3;
    state.counters["ms_per_frame"] = msPerFrame;
    state.counters["kernel_ms"] = kernels.seconds / frames * 1e3;
    state.counters["outside_kernels_%"] = effectSeconds > 0 ? (1.0 - kernels.seconds / effectSeconds) * 100.0 : 0.0;
    state.counters["peak_MiB"] = static_cast<double>(peak) / (1024.0 * 1024.0);

    // The same work on the CPU, outside the timed loop.
    const int outW = 1920, outH = 1080;
    const int bufH =
        static_cast<int>(static_cast<float>(bufferSize) * (static_cast<float>(outH) / static_cast<float>(outW)));
    const double cppMs = benchcpu::renderFrame(params, trail, outW, outH, bufferSize, bufH) * 1e3;
    const double passMs = kernels.pixelLaunches > 0 ? kernels.pixelSeconds / kernels.pixelLaunches * 1e3 : 0.0;
    const double copyMs = benchcpu::streamingCopy(static_cast<std::size_t>(bufferSize) * bufH * 16, 21) * 1e3;
    state.counters["cpp_ms"] = cppMs;
    state.counters["render_over_cpp"] = cppMs > 0 ? msPerFrame / cppMs : 0.0;
    state.counters["pass_ms"] = passMs;
    state.counters["copy_ms"] = copyMs;
    state.counters["pass_over_copy"] = copyMs > 0 ? passMs / copyMs : 0.0;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["process_peak_RSS_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Each case repeats (at least half a second of renders each time) so that a run gives a median
// that another run can be compared with.
BENCHMARK(BM_RenderFrame)
    ->ArgNames({"trail", "buffer"})
    ->ArgsProduct({{2, 10, 40}, {512, 2048}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// ---- the render tool ----------------------------------------------------------------------------------

// One run of orvane-render over 48 frames of the built-in clip into a folder removed afterwards;
// its last line gives the effect's and the wall time per frame.
void BM_RenderTool(benchmark::State& state, const std::string& hostOptions) {
    namespace fs = std::filesystem;
    const fs::path out = fs::temp_directory_path() / ("orvane-bench-" + std::to_string(::getpid()));
    const std::string command = std::string("'") + ORVANE_RENDER_TOOL +
                                "' --size 1920x1080 --set 'Trail Frames=10' --frames 0-47 " + hostOptions + " --out '" +
                                out.string() + "' 2>&1";
    double effectMs = 0.0, wallMs = 0.0;
    for (auto _ : state) {
        std::error_code ignored;
        fs::remove_all(out, ignored);
        FILE* tool = ::popen(command.c_str(), "r");
        if (tool == nullptr) {
            state.SkipWithError("orvane-render could not be started");
            return;
        }
        std::string output;
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, tool) != nullptr) output += buffer;
        const int status = ::pclose(tool);
        fs::remove_all(out, ignored);
        const std::size_t line = output.rfind("\nrendered ");
        if (status != 0 || line == std::string::npos ||
            std::sscanf(output.c_str() + line,
                        "\nrendered %*d frames of %*d x %*d: effect %lf ms per frame, wall %lf ms", &effectMs,
                        &wallMs) != 2) {
            state.SkipWithError(
                ("orvane-render failed: " + output.substr(output.size() > 400 ? output.size() - 400 : 0)).c_str());
            return;
        }
        state.SetIterationTime(wallMs * 1e-3);
    }
    state.counters["effect_ms"] = effectMs;
    state.counters["wall_ms"] = wallMs;
    state.counters["wall_over_effect"] = effectMs > 0 ? wallMs / effectMs : 0.0;
    double load[1] = {0.0};
    if (::getloadavg(load, 1) == 1) state.counters["load_average"] = load[0];
}

// A run takes several seconds: one per repetition, five repetitions for a median.
BENCHMARK_CAPTURE(BM_RenderTool, after_effects, std::string())
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_RenderTool, premiere, std::string("--host premiere"))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_RenderTool, premiere_half, std::string("--host premiere --half"))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
