/*
 * Times the kernel program's C++ form over one frame's work on the CPU, and a plain memory copy,
 * both split across every hardware thread. renderFrame fills a synthetic source and runs
 * PixelKernel `trail` times, swapping two history buffers between passes. It then runs MainKernel
 * over the output. Each stage goes through onAllCores, which hands bands of rows to fresh threads
 * and joins them all before returning, so a pass has finished before the next pass reads its
 * result. streamingCopy keeps one thread per core alive across its repeats, gates every copy with
 * a barrier and returns the quickest repeat.
 */
#include "KernelsOnCores.h"

#include <algorithm>
#include <barrier>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "Kernel/KernelProgram.h"

// The kernel program's C++ form again, with entries that run a band of rows, so the rows of one
// launch can go to several threads.
#define GF_DEVICE_TARGET_CPP 1
namespace benchcpu::form {
#include "GPUUtils/KernelWrapper.h"
#undef GF_KERNEL_ENTRY
// Each entry covers rows [rowBegin, rowEnd) and every column of `range`, calling the kernel's
// delegate once per pixel; a band whose end lies past range.height stops at the range's last row.
#define GF_KERNEL_ENTRY(name, params)                                                                                \
    void name(GFRange range, uint rowBegin, uint rowEnd, GF_PARAM_DECLS(params)) {                                   \
        for (uint y = rowBegin; y < rowEnd && y < range.height; ++y)                                                 \
            for (uint x = 0; x < range.width; ++x) GF_DELEGATE_NAME(name)(GF_PARAM_NAMES(params), make_uint2(x, y)); \
    }
#include "Kernel/Orvane_Kernel.h"
}  // namespace benchcpu::form

namespace benchcpu {
namespace {

// Rounds up to a multiple of 8, e.g. 1080 stays 1080 and 500 becomes 504; the launch ranges below
// are padded this way, while the true sizes go to the kernels as separate arguments.
unsigned roundUp(int v) { return (static_cast<unsigned>(v) + 7u) / 8u * 8u; }

// Runs `band(begin, end)` over `rows`, split among all cores.
void onAllCores(unsigned rows, const std::function<void(unsigned, unsigned)>& band) {
    // hardware_concurrency may answer 0, so at least one thread is used.
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    // Ceiling division, so the bands cover every row: 1088 rows on 12 threads give step 91, eleven
    // bands of 91 rows and a last band of 87; 0 rows start no thread.
    const unsigned step = (rows + threads - 1) / threads;
    std::vector<std::thread> workers;
    for (unsigned begin = 0; begin < rows; begin += step) {
        workers.emplace_back(band, begin, std::min(rows, begin + step));
    }
    // Joining here means every band's writes are done when the caller continues.
    for (std::thread& t : workers) t.join();
}

}  // namespace

double renderFrame(const KernelParams& kernelParams, int trail, int outW, int outH, int bufW, int bufH) {
    using form::float4;
    const std::size_t outPixels = static_cast<std::size_t>(outW) * outH;
    const std::size_t bufPixels = static_cast<std::size_t>(bufW) * bufH;
    // The vectors are value-initialised, so both histories and the mask start as all-zero texels.
    std::vector<float4> source(outPixels), output(outPixels);
    std::vector<float4> historyA(bufPixels), historyB(bufPixels), mask(bufPixels);
    for (std::size_t i = 0; i < outPixels; ++i) {
        // A repeating ramp: i = 250 gives about 0.996, and i = 502 wraps back to 0.
        const float v = static_cast<float>(i % 251) / 251.0f;
        source[i] = form::float4{v, 1.0f - v, v * 0.5f, 1.0f};
    }
    KernelParams params = kernelParams;
    const form::GFImage noise{kernels::noiseTable(), kernels::kNoiseTableSize, kernels::kNoiseTableSize,
                              kernels::kNoiseTableSize, 0};

    const auto started = std::chrono::steady_clock::now();
    float4* read = historyA.data();
    float4* written = historyB.data();
    // k runs down from trail - 1, so iter_frame counts up 0, 1, 2 while blending falls 1, 0.5, 0
    // for trail 3; with trail 1 blending is 0, which avoids dividing by zero.
    for (int k = trail - 1; k >= 0; --k) {
        params.iter_frame = trail - 1 - k;
        params.blending = trail > 1 ? static_cast<float>(k) / static_cast<float>(trail - 1) : 0.0f;
        const form::GFRange range{roundUp(bufW), roundUp(bufH)};
        onAllCores(range.height, [&](unsigned begin, unsigned end) {
            form::PixelKernel(range, begin, end, noise, source.data(), read, mask.data(), written, mask.data(), &params,
                              outW, bufW, 0, 1, static_cast<unsigned>(outW), static_cast<unsigned>(outH),
                              static_cast<unsigned>(bufW), static_cast<unsigned>(bufH));
        });
        // The next pass reads what this one wrote; after the loop `read` holds the last pass's
        // output.
        std::swap(read, written);
    }
    const form::GFImage colour{read, bufW, bufH, bufW, 0};
    const form::GFImage maskImage{mask.data(), bufW, bufH, bufW, 0};
    const form::GFRange range{roundUp(outW), roundUp(outH)};
    onAllCores(range.height, [&](unsigned begin, unsigned end) {
        form::MainKernel(range, begin, end, colour, maskImage, source.data(), output.data(), &params, outW, 0, 1,
                         static_cast<unsigned>(outW), static_cast<unsigned>(outH));
    });
    // Allocation and the source fill come before `started`, so only the two kernel stages are
    // timed.
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

double streamingCopy(std::size_t bytes, int repeats) {
    std::vector<unsigned char> from(bytes, 1), to(bytes, 0);
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    // Each thread's share is rounded up to 64 bytes: 1000 bytes on 8 threads gives 128, so thread
    // 7 copies bytes 896 to 1000, and any thread whose share starts past the end copies nothing.
    const std::size_t part = (bytes / threads + 63) / 64 * 64;
    // The threads are started once and released together for each copy, so a copy's time is
    // the memory's, not the threads' start-up.
    std::barrier sync(static_cast<std::ptrdiff_t>(threads) + 1);
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            const std::size_t first = std::min(bytes, t * part);
            const std::size_t last = std::min(bytes, first + part);
            for (int r = 0; r < repeats; ++r) {
                // First phase: every worker and the timing thread arrive, which releases the copy.
                sync.arrive_and_wait();
                std::memcpy(to.data() + first, from.data() + first, last - first);
                // Second phase: the timing thread passes it only once every worker has finished
                // its part.
                sync.arrive_and_wait();
            }
        });
    }
    std::vector<double> times;
    for (int r = 0; r < repeats; ++r) {
        const auto started = std::chrono::steady_clock::now();
        // Matches the workers' two phases, so the time spans from the release until the last part
        // is copied.
        sync.arrive_and_wait();
        sync.arrive_and_wait();
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    }
    for (std::thread& t : workers) t.join();
    // The fastest copy: the floor that memory sets, whatever else the machine was doing.
    return *std::min_element(times.begin(), times.end());
}

}  // namespace benchcpu
