// The block-scramble helpers, in the C++ form and in the OpenCL text, on the worked examples.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Kernel/KernelProgram.h"
#include "Kernel/KernelReference.h"
#include "kernel/KernelTestSupport.h"

namespace {

using kerneltest::ClHarness;
namespace ref = kernels::reference;

// Each row is one bit-reversal case: bitinvN(x, n) is expected to give `expected`, and the rows
// fit reversing the low n bits of x. For example, 6 is 110, which reversed in 3 bits is 011 = 3.
// Likewise, -3 ends in the bits ...101, so its low 2 bits 01 become 10 = 2.
struct BitinvCase {
    int x, n, expected;
};
// The rows cover negative x, n = 0 (which always gives 0) and n = 15, where 1 becomes bit 14
// (16384) and -1 gives fifteen ones (32767). For 0x1234 with n = 4, only the low nibble 0100
// counts, and it reverses to 0010 = 2.
const BitinvCase kBitinv[] = {
    {-3, 3, 5}, {-3, 2, 2},     {6, 3, 3},       {1, 3, 4},      {5, 0, 0},
    {-1, 0, 0}, {1, 15, 16384}, {-1, 15, 32767}, {0x1234, 4, 2},
};

struct ScrambleCase {
    int p, res, off, b, expected;
};
// Each row is checked against both the C++ reference and the OpenCL text, so the two forms must
// agree on every case, including negative offsets and exponent 0.
const ScrambleCase kScramble[] = {
    {5, 16, 3, 2, 5},         {6, 16, 3, 2, 7},   {1, 16, -4, 2, 6},
    {0, 288, 20000, 15, 153}, {7, 16, 123, 0, 7},  // exponent 0: unscrambled
    {13, 16, 0, 2, 14},                            // in-block index 1 takes in-block index 2
    {0, 16, -1, 2, 4},                             // negative in-block index -1: its two low bits reversed (3)
    {1, 16, 2, 2, 1},                              // q = -2 wraps by res to 14, then 14 + 3 is reduced to 1
};

// The same cases through the OpenCL text's own functions.
std::vector<int> runOnDevice(const std::vector<int>& input, int perCase, const char* call) {
    ClHarness& cl = ClHarness::instance();
    // Each work item i reads perCase ints starting at in + perCase * i through `a`, then writes
    // the single int that `call` returns into out[i]. With perCase 2, item 3 reads in[6] and
    // in[7].
    const std::string probe =
        std::string("\n__kernel void HelperProbe(__global const int* in, __global int* out) {\n") +
        "    const int i = (int)get_global_id(0);\n    __global const int* a = in + " + std::to_string(perCase) +
        " * i;\n    out[i] = " + call + ";\n}\n";
    std::string log;
    // The probe is appended to the effect's own source and built with the production prefix and
    // options, so `call` runs the helpers exactly as the effect's kernels would.
    cl_program p = cl.build(kernels::kOpenCLProgramPrefix, std::string(openCLProgramSource) + probe,
                            kernels::kOpenCLBuildOptions, &log);
    // On a build failure the log goes into the test report and an empty vector comes back, so the
    // caller's size ASSERT then stops the test.
    if (!p) {
        ADD_FAILURE() << log;
        return {};
    }
    cl_int status = CL_SUCCESS;
    cl_kernel k = clCreateKernel(p, "HelperProbe", &status);
    kerneltest::clCheck(status, "clCreateKernel");
    // One work item runs per complete group of perCase ints; integer division drops any leftover
    // ints.
    const std::size_t count = input.size() / perCase;
    // The sentinel -12345 makes any slot the device never wrote stand out in a failure message.
    std::vector<int> out(count, -12345);
    cl_mem in = cl.buffer(input.data(), input.size() * sizeof(int));
    cl_mem o = cl.buffer(out.data(), out.size() * sizeof(int));
    cl.launch(k, {{&in, sizeof in}, {&o, sizeof o}}, count, 1, 1);
    cl.read(o, out.data(), out.size() * sizeof(int));
    clReleaseMemObject(in);
    clReleaseMemObject(o);
    clReleaseKernel(k);
    clReleaseProgram(p);
    return out;
}

TEST(KernelHelpers, BitReversal) {
    std::vector<int> input;
    for (const auto& c : kBitinv) {
        EXPECT_EQ(ref::bitinvN(c.x, c.n), c.expected) << "bitinvN(" << c.x << ", " << c.n << ")";
        input.insert(input.end(), {c.x, c.n});
    }
    // The input was flattened as x, n pairs in table order, so device[i] lines up with kBitinv[i].
    const auto device = runOnDevice(input, 2, "bitinvN(a[0], a[1])");
    ASSERT_EQ(device.size(), std::size(kBitinv));
    for (std::size_t i = 0; i < device.size(); ++i)
        EXPECT_EQ(device[i], kBitinv[i].expected) << "OpenCL bitinvN(" << kBitinv[i].x << ", " << kBitinv[i].n << ")";
}

TEST(KernelHelpers, BlockScramble) {
    std::vector<int> input;
    for (const auto& c : kScramble) {
        EXPECT_EQ(ref::MakeSomeBits(c.p, c.res, c.off, c.b), c.expected)
            << "MakeSomeBits(" << c.p << ", " << c.res << ", " << c.off << ", " << c.b << ")";
        input.insert(input.end(), {c.p, c.res, c.off, c.b});
    }
    const auto device = runOnDevice(input, 4, "MakeSomeBits(a[0], a[1], a[2], a[3])");
    ASSERT_EQ(device.size(), std::size(kScramble));
    for (std::size_t i = 0; i < device.size(); ++i) EXPECT_EQ(device[i], kScramble[i].expected) << "OpenCL case " << i;
}

// (iter_frame + frame) * drift + chromatic offset * k, in float, truncated toward zero.
TEST(KernelHelpers, ChannelOffsetTruncatesTowardZero) {
    KernelParams params{};
    params.iter_frame = 3;
    params.frame = 10.5f;
    params.off_x = 2;
    params.off_y = -3;
    params.chrome_offset = 4;
    // With k = 1, x is (3 + 10.5) * 2 + 4 = 31, and y is 13.5 * -3 + 4 = -36.5, which truncates to
    // -36. Flooring would give -37 instead, so the y column tells the two apart.
    const int expected[3][2] = {{31, -36}, {35, -32}, {39, -28}};  // y: -36.5, -32.5, -28.5
    for (int k = 1; k <= 3; ++k) {
        const ref::int2 o =
            ref::GetOffset(params.iter_frame, params.frame, params.off_x, params.off_y, params.chrome_offset, k);
        EXPECT_EQ(o.x, expected[k - 1][0]) << "k " << k;
        EXPECT_EQ(o.y, expected[k - 1][1]) << "k " << k;
    }
}

// The sampling coordinate x / width: the correctly rounded float quotient in both forms, whatever
// the device's relaxed division would give.
TEST(KernelHelpers, ExactRatioIsTheRoundedQuotient) {
    std::vector<int> input;
    std::vector<float> expected;
    auto add = [&](unsigned n, unsigned d) {
        input.insert(input.end(), {static_cast<int>(n), static_cast<int>(d)});
        // The lambda stores n, d as an int pair in `input` and records the host's float quotient
        // as the exact value both forms must produce.
        expected.push_back(static_cast<float>(n) / static_cast<float>(d));  // IEEE division on the host
    };
    for (unsigned x : {0u, 1u, 15u, 45u, 1919u}) add(x, 1920u);
    for (unsigned y : {9u, 27u, 1079u}) add(y, 1080u);
    add(1u, 3u);
    add(2u, 3u);
    add(16383u, 16384u);
    add(1u, 16777215u);
    // The fixed seed makes the 2000 random cases the same in every run. Each denominator lies in
    // 1..2^20 and each numerator below it, so every ratio is in [0, 1).
    std::mt19937 rng(9);
    for (int i = 0; i < 2000; ++i) {
        const unsigned d = std::uniform_int_distribution<unsigned>(1u, 1u << 20)(rng);
        add(std::uniform_int_distribution<unsigned>(0u, d - 1)(rng), d);
    }
    for (std::size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(ref::ExactRatio(static_cast<unsigned>(input[2 * i]), static_cast<unsigned>(input[2 * i + 1])),
                  expected[i])
            << input[2 * i] << " / " << input[2 * i + 1];
    // as_int passes the float's bits through the int output buffer unchanged; the memcpy below
    // turns them back into a float for an exact comparison.
    const auto device = runOnDevice(input, 2, "as_int(ExactRatio((uint)a[0], (uint)a[1]))");
    ASSERT_EQ(device.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        float f;
        std::memcpy(&f, &device[i], sizeof f);
        ASSERT_EQ(f, expected[i]) << "OpenCL " << input[2 * i] << " / " << input[2 * i + 1];
    }
}

}  // namespace
