// Test support for the kernel program: host pixel frames, a tiny OpenCL harness (context, queue,
// program, buffers, images, launches) and one call per kernel that runs it either in the C++
// reference form or in the OpenCL form on the first OpenCL device (PoCL here, Oclgrind under it).
#pragma once

#include <CL/cl.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "Kernel/KernelParams.h"
#include "GPUUtils/KernelArgList.h"
#include "Kernel/KernelSignatures.h"

namespace kerneltest {

// A pixel buffer as the kernels see it: rows of `pitch` pixels, each four floats or four halves.
// Components are in memory order (no channel swap here).
struct Frame {
    int width = 0;
    int height = 0;
    int pitch = 0;
    bool half = false;
    std::vector<std::uint8_t> bytes;

    Frame() = default;
    Frame(int width, int height, int pitch, bool half);  // all bytes 0

    std::size_t pixelBytes() const { return half ? 8 : 16; }
    void* data() { return bytes.data(); }
    const void* data() const { return bytes.data(); }
    std::array<float, 4> get(int x, int y) const;
    void set(int x, int y, const std::array<float, 4>& v);  // halves rounded toward zero
};

// Every component a multiple of 1/256 in [0, 1]: exact as floats and as halves, and sums of
// products of differences stay exact, so both forms take the same exchange decisions.
Frame randomFrame(int width, int height, int pitch, bool half, std::mt19937& rng);

// Scalar arguments, in the kernels' parameter order and with their types.
struct ResizeArgs {
    GF_SCALAR_TYPED_FIELDS(ResizeKernel_PARAMS)
};
struct PixelArgs {
    GF_SCALAR_TYPED_FIELDS(PixelKernel_PARAMS)
};
struct MainArgs {
    GF_SCALAR_TYPED_FIELDS(MainKernel_PARAMS)
};

enum class Form { Reference, OpenCL };
const char* formName(Form form);

// Work sizes are the target rounded up to whole 8 x 8 groups, as the engine launches them.
void runResize(Form form, const Frame& src, Frame& dst, const ResizeArgs& args);

// `mask` holds the mask history before the pass and receives it after. With maskInPlace the
// kernel reads and writes one mask buffer (as the render pass binds it), else two.
void runPixel(Form form, const Frame& src, const Frame& pre, Frame& mask, Frame& dst, const KernelParams& params,
              const PixelArgs& args, bool maskInPlace = true);

// PixBuffer and PixBufferSecond are made from the two frames (their size, pitch and precision).
void runMain(Form form, const Frame& pixBuffer, const Frame& pixBufferSecond, const Frame& src, Frame& dst,
             const KernelParams& params, const MainArgs& args);

// The OpenCL side: one context and in-order queue on the first device, the program built once
// from the embedded text as device set-up builds it. Failures throw std::runtime_error.
class ClHarness {
public:
    static ClHarness& instance();

    cl_context context() const { return context_; }
    cl_device_id device() const { return device_; }
    cl_command_queue queue() const { return queue_; }
    cl_program program() const { return program_; }

    // Builds prefix + text with the options; returns null and fills `log` when it fails.
    cl_program build(const std::string& prefix, const std::string& text, const std::string& options, std::string* log);
    cl_kernel kernel(const char* name);  // from the effect's program; owned by the harness

    cl_mem buffer(const void* data, std::size_t bytes);  // read-write, copied from host
    cl_mem image(const void* texels, int width, int height, int pitchTexels, bool half);
    void read(cl_mem buffer, void* out, std::size_t bytes);

    // Binds {pointer, size} arguments in order and runs a 2-D range, waiting for it.
    void launch(cl_kernel kernel, const std::vector<std::pair<const void*, std::size_t>>& args, std::size_t width,
                std::size_t height, std::size_t local = 8);

    ClHarness(const ClHarness&) = delete;
    ClHarness& operator=(const ClHarness&) = delete;

private:
    ClHarness();
    ~ClHarness();
    cl_context context_ = nullptr;
    cl_device_id device_ = nullptr;
    cl_command_queue queue_ = nullptr;
    cl_program program_ = nullptr;
    std::vector<std::pair<std::string, cl_kernel>> kernels_;
};

void clCheck(cl_int status, const char* what);

// Largest absolute difference between two frames of the same shape over their width x height.
double maxDifference(const Frame& a, const Frame& b);

}  // namespace kerneltest
