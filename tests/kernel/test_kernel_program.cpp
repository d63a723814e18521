// The kernel program as the library holds it: the OpenCL text (builds on the device with the
// set-up prefix and options, exact signatures, the parameter block as the device sees it, the half
// conversions), the CUDA module inside Orvane.aex, and the launch keys.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "Kernel/KernelProgram.h"
#include "Kernel/KernelReference.h"
#include "kernel/KernelTestSupport.h"

namespace {

using kerneltest::clCheck;
using kerneltest::ClHarness;
namespace ref = kernels::reference;

std::string programText() { return openCLProgramSource; }

// Builds the effect's text plus `extra` kernels as device set-up builds it.
cl_program buildWith(const std::string& extra, const std::string& moreOptions = "") {
    std::string log;
    cl_program p = ClHarness::instance().build(kernels::kOpenCLProgramPrefix, programText() + extra,
                                               std::string(kernels::kOpenCLBuildOptions) + moreOptions, &log);
    EXPECT_NE(p, nullptr) << log;
    return p;
}

TEST(KernelProgram, PrefixAndOptionsAreTheSetUpOnes) {
    // The 33 characters are the whole define line with its trailing newline.
    EXPECT_EQ(std::strlen(kernels::kOpenCLProgramPrefix), 33u);
    EXPECT_STREQ(kernels::kOpenCLProgramPrefix, "#define GF_OPENCL_SUPPORTS_16F 1\n");
    EXPECT_STREQ(kernels::kOpenCLBuildOptions, "-cl-single-precision-constant -cl-fast-relaxed-math");
    // The half switch is decided by the prefix, so it must still be in the text.
    EXPECT_NE(programText().find("\n#if GF_OPENCL_SUPPORTS_16F\n"), std::string::npos);
    EXPECT_EQ(programText().find("GF_PRESERVE"), std::string::npos);
}

TEST(KernelProgram, BuildsWithoutTheHalfPaths) {
    std::string log;
    // With the macro defined as 0, the `#if GF_OPENCL_SUPPORTS_16F` branches drop out, so this
    // build checks that the text also compiles without the half paths.
    cl_program p = ClHarness::instance().build("#define GF_OPENCL_SUPPORTS_16F 0\n", programText(),
                                               kernels::kOpenCLBuildOptions, &log);
    ASSERT_NE(p, nullptr) << log;
    clReleaseProgram(p);
}

struct ExpectedArg {
    const char* name;
    const char* type;
    bool isConst;
};

// The lists follow the host's binding order. Any name other than ResizeKernel or PixelKernel gets
// the MainKernel list.
std::vector<ExpectedArg> argsOf(const std::string& kernel) {
    if (kernel == "ResizeKernel")
        return {{"inSrc", "float4*", true},   {"outDst", "float4*", false}, {"inSrcPitch", "int", false},
                {"inDstPitch", "int", false}, {"in16f", "int", false},      {"inWidth", "uint", false},
                {"inHeight", "uint", false},  {"outWidth", "uint", false},  {"outHeight", "uint", false},
                {"inOffsetX", "int", false},  {"inOffsetY", "int", false}};
    if (kernel == "PixelKernel")
        return {{"Noise", "image2d_t", false},     {"inSrc", "float4*", true},   {"inPre", "float4*", true},
                {"inPreBuf", "float4*", true},     {"outDst", "float4*", false}, {"outDstBuf", "float4*", false},
                {"params", "KernelParams*", true}, {"inPitch", "int", false},    {"outPitch", "int", false},
                {"in16f", "int", false},           {"inBGRA", "int", false},     {"inWidth", "uint", false},
                {"inHeight", "uint", false},       {"outWidth", "uint", false},  {"outHeight", "uint", false}};
    return {{"PixBuffer", "image2d_t", false}, {"PixBufferSecond", "image2d_t", false},
            {"inSrc", "float4*", true},        {"outDst", "float4*", false},
            {"params", "KernelParams*", true}, {"inPitch", "int", false},
            {"in16f", "int", false},           {"inBGRA", "int", false},
            {"inWidth", "uint", false},        {"inHeight", "uint", false}};
}

// The first call asks only for the size, and the second fills a string of that size. The size
// counts the terminating NUL, which is then removed so the result compares equal to a plain name.
std::string argInfoString(cl_kernel k, cl_uint i, cl_kernel_arg_info what) {
    std::size_t size = 0;
    clCheck(clGetKernelArgInfo(k, i, what, 0, nullptr, &size), "clGetKernelArgInfo");
    std::string s(size, '\0');
    clCheck(clGetKernelArgInfo(k, i, what, size, s.data(), nullptr), "clGetKernelArgInfo");
    if (!s.empty() && s.back() == '\0') s.pop_back();
    return s;
}

// Every kernel is found by its exact name, with the parameters in the binding order the host uses.
TEST(KernelProgram, KernelsHaveTheBindingSignatures) {
    // The -cl-kernel-arg-info option is what makes argument names and type names available to
    // clGetKernelArgInfo.
    cl_program p = buildWith("", " -cl-kernel-arg-info");
    ASSERT_NE(p, nullptr);
    for (const char* name : {"ResizeKernel", "PixelKernel", "MainKernel"}) {
        SCOPED_TRACE(name);
        cl_int status = CL_SUCCESS;
        cl_kernel k = clCreateKernel(p, name, &status);
        ASSERT_EQ(status, CL_SUCCESS);
        const auto expected = argsOf(name);
        cl_uint count = 0;
        clCheck(clGetKernelInfo(k, CL_KERNEL_NUM_ARGS, sizeof count, &count, nullptr), "clGetKernelInfo");
        ASSERT_EQ(count, expected.size());
        for (cl_uint i = 0; i < count; ++i) {
            EXPECT_EQ(argInfoString(k, i, CL_KERNEL_ARG_NAME), expected[i].name) << "argument " << i;
            EXPECT_EQ(argInfoString(k, i, CL_KERNEL_ARG_TYPE_NAME), expected[i].type) << "argument " << i;
            cl_kernel_arg_type_qualifier q = 0;
            clCheck(clGetKernelArgInfo(k, i, CL_KERNEL_ARG_TYPE_QUALIFIER, sizeof q, &q, nullptr), "qualifier");
            // The const qualifier here is the one on the pointed-to type, so only the read-only
            // image buffers and the parameter block are expected to carry it.
            EXPECT_EQ((q & CL_KERNEL_ARG_TYPE_CONST) != 0, expected[i].isConst) << "argument " << i;
        }
        clReleaseKernel(k);
    }
    cl_int status = CL_SUCCESS;
    // Kernel names are case-sensitive, so a lowercase first letter must fail with
    // CL_INVALID_KERNEL_NAME.
    cl_kernel wrongCase = clCreateKernel(p, "mainKernel", &status);
    EXPECT_EQ(wrongCase, nullptr);
    EXPECT_EQ(status, CL_INVALID_KERNEL_NAME);
    clReleaseProgram(p);
}

// ---- the parameter block as the device reads it -----------------------------------------------

struct Field {
    const char* name;
    std::size_t offset;
    // Each row gives a field's byte offset and the way the probe converts its value to an int.
    char kind;  // 'i' int, 'f' float, 'b' bool, 'v' float2
};
// clang-format off
const Field kFields[] = {
    {"inverseResA", 0, 'v'},    {"inverseResB", 16, 'v'},      {"inverseResC", 32, 'v'},
    {"inverseResD", 48, 'v'},   {"padding", 64, 'f'},          {"bits_x", 68, 'i'},
    {"bits_y", 72, 'i'},        {"off_x", 76, 'i'},            {"off_y", 80, 'i'},
    {"debug", 84, 'i'},         {"reserved", 88, 'i'},         {"time", 92, 'f'},
    {"frame", 96, 'f'},         {"fadeAmount", 100, 'f'},      {"blending", 104, 'f'},
    {"noise_fade", 108, 'f'},   {"noise_edge", 112, 'i'},      {"iter_frame", 116, 'i'},
    {"chrome_offset", 120, 'i'}, {"is_noise_before", 124, 'b'}, {"is_noise_windows", 125, 'b'},
    {"is_bits_uniform", 126, 'b'}, {"use_buffer_mask", 127, 'b'}, {"mask_preview", 128, 'b'},
    {"mask_softness", 132, 'f'}, {"mask_threshold", 136, 'f'},
};
// clang-format on
constexpr std::size_t kFieldCount = sizeof kFields / sizeof kFields[0];

// A kernel that reports the block's size, each field's offset, and each field's value as it reads it.
std::string paramProbeSource() {
    // The output layout is out[0] = sizeof(KernelParams), out[1 + i] = the offset of field i, and
    // out[1 + kFieldCount + i] = its value. With 26 fields, the last value lands in out[52].
    std::string s =
        "\n__kernel void ParamProbe(__global const KernelParams* p, __global int* out) {\n"
        "    __global const char* base = (__global const char*)p;\n"
        "    out[0] = (int)sizeof(KernelParams);\n";
    for (std::size_t i = 0; i < kFieldCount; ++i) {
        const std::string f = kFields[i].name;
        const std::string at = std::to_string(1 + i);
        const std::string val = std::to_string(1 + kFieldCount + i);
        s += "    out[" + at + "] = (int)((__global const char*)&p->" + f + " - base);\n";
        switch (kFields[i].kind) {
            case 'i': s += "    out[" + val + "] = p->" + f + ";\n"; break;
            // Floats are returned as their raw bits, so the comparison with the host bytes is
            // exact and has no rounding.
            case 'f': s += "    out[" + val + "] = as_int(p->" + f + ");\n"; break;
            // Bools are normalised to 0 or 1; the host side reads the stored byte, which for true
            // is 1.
            case 'b': s += "    out[" + val + "] = p->" + f + " ? 1 : 0;\n"; break;
            // For float2 fields only .y is reported, so a second half placed at the wrong offset
            // still shows up.
            default: s += "    out[" + val + "] = as_int(p->" + f + ".y);\n"; break;
        }
    }
    return s + "}\n";
}

TEST(KernelParamsOnDevice, OffsetsAndValuesMatchTheHost) {
    ClHarness& cl = ClHarness::instance();
    cl_program p = buildWith(paramProbeSource());
    ASSERT_NE(p, nullptr);
    cl_int status = CL_SUCCESS;
    cl_kernel k = clCreateKernel(p, "ParamProbe", &status);
    ASSERT_EQ(status, CL_SUCCESS);

    // Distinct values everywhere; bools alternate so a shifted byte shows.
    KernelParams params{};
    params.inverseResA = {1.5f, 2.5f};
    params.inverseResB = {3.5f, 4.5f};
    params.inverseResC = {5.5f, 6.5f};
    params.inverseResD = {7.5f, 8.5f};
    params.padding = 9.25f;
    params.bits_x = 3;
    params.bits_y = 13;
    params.off_x = -7;
    params.off_y = 11;
    params.debug = 4;
    params.reserved = 0x5A5A;
    params.time = 1.25f;
    params.frame = 30.5f;
    params.fadeAmount = 0.3f;
    params.blending = 0.75f;
    params.noise_fade = 0.125f;
    params.noise_edge = 17;
    params.iter_frame = 19;
    params.chrome_offset = 6;
    params.is_noise_before = true;
    params.is_noise_windows = false;
    params.is_bits_uniform = true;
    params.use_buffer_mask = false;
    params.mask_preview = true;
    params.mask_softness = 0.25f;
    params.mask_threshold = 0.05f;

    cl_mem in = cl.buffer(&params, sizeof params);
    // The buffer is 1 + 2 * 26 = 53 ints, filled with -1 so that any slot the probe never wrote
    // stands out.
    std::vector<int> out(1 + 2 * kFieldCount, -1);
    cl_mem outMem = cl.buffer(out.data(), out.size() * sizeof(int));
    cl.launch(k, {{&in, sizeof in}, {&outMem, sizeof outMem}}, 1, 1, 1);
    cl.read(outMem, out.data(), out.size() * sizeof(int));

    // The table implies 140 bytes up to the end of mask_threshold (136 + 4), while the device size
    // is expected to be 144.
    EXPECT_EQ(out[0], 144);
    // Expected values are read from the host struct's bytes at the table's offsets, so a
    // disagreement between the table, the host layout or the device layout shows up as a mismatch.
    // A 'b' field reads one byte, and a 'v' field reads the four bytes at offset + 4, which is .y.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&params);
    for (std::size_t i = 0; i < kFieldCount; ++i) {
        SCOPED_TRACE(kFields[i].name);
        EXPECT_EQ(out[1 + i], static_cast<int>(kFields[i].offset));
        int expected = 0;
        switch (kFields[i].kind) {
            case 'b': expected = bytes[kFields[i].offset]; break;
            case 'v': std::memcpy(&expected, bytes + kFields[i].offset + 4, 4); break;
            default: std::memcpy(&expected, bytes + kFields[i].offset, 4); break;
        }
        EXPECT_EQ(out[1 + kFieldCount + i], expected);
    }
    clReleaseMemObject(in);
    clReleaseMemObject(outMem);
    clReleaseKernel(k);
    clReleaseProgram(p);
}

// ---- half conversions: the C++ form against the OpenCL built-ins ------------------------------

TEST(KernelHalf, ReferenceConversionsMatchOpenCL) {
    ClHarness& cl = ClHarness::instance();
    // Each work item handles four elements: vload_half4 widens four halves to floats, and
    // vstore_half4_rtz narrows four floats to halves with rounding toward zero.
    cl_program p = buildWith(
        "\n__kernel void HalfProbe(__global const half* halves, __global float* floats,\n"
        "                        __global const float* values, __global half* rounded) {\n"
        "    const size_t i = get_global_id(0);\n"
        "    vstore4(vload_half4(i, halves), i, floats);\n"
        "    vstore_half4_rtz(vload4(i, values), i, rounded);\n"
        "}\n");
    ASSERT_NE(p, nullptr);
    cl_int status = CL_SUCCESS;
    cl_kernel k = clCreateKernel(p, "HalfProbe", &status);
    ASSERT_EQ(status, CL_SUCCESS);

    // Every half; floats around every half boundary, the subnormal range and beyond the largest half.
    std::vector<float> values;
    // The step of 3 walks the finite non-negative half patterns below 0x7C00. Each one adds its
    // own value, the floats just above and below it, and its negation.
    for (std::uint32_t h = 0; h < 0x7C00u; h += 3) {
        const float f = ref::HalfToFloat(static_cast<unsigned short>(h));
        for (float v : {f, std::nextafter(f, 1e9f), std::nextafter(f, -1e9f), -f}) values.push_back(v);
    }
    for (float v : {65504.0f, 65519.0f, 65520.0f, 1e6f, -1e6f, 3.0e38f, 1e-8f, 5.96e-8f, 2.9e-8f, 1e-40f, -0.0f})
        values.push_back(v);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> unit(-2.0f, 2.0f);
    while (values.size() % 4 != 0 || values.size() < 65536) values.push_back(unit(rng));
    const std::size_t items = values.size() / 4;
    std::vector<std::uint16_t> halves(values.size(), 0);
    // The first 65536 slots hold each 16-bit pattern once; the rest stay zero and are not checked.
    for (std::size_t i = 0; i < 65536; ++i) halves[i] = static_cast<std::uint16_t>(i);

    std::vector<float> floats(values.size(), 0.0f);
    std::vector<std::uint16_t> rounded(values.size(), 0);
    cl_mem hMem = cl.buffer(halves.data(), halves.size() * 2);
    cl_mem fMem = cl.buffer(floats.data(), floats.size() * 4);
    cl_mem vMem = cl.buffer(values.data(), values.size() * 4);
    cl_mem rMem = cl.buffer(rounded.data(), rounded.size() * 2);
    cl.launch(k, {{&hMem, sizeof hMem}, {&fMem, sizeof fMem}, {&vMem, sizeof vMem}, {&rMem, sizeof rMem}}, items, 1, 1);
    cl.read(fMem, floats.data(), floats.size() * 4);
    cl.read(rMem, rounded.data(), rounded.size() * 2);

    int mismatches = 0;
    // Two NaNs count as a match whatever their payload bits, but every other result must match bit
    // for bit, so +0 and -0 are told apart. The mismatch count is shared with the loop below and
    // caps the report at 10 failures.
    for (std::size_t i = 0; i < 65536 && mismatches < 10; ++i) {
        const float mine = ref::HalfToFloat(halves[i]);
        if (std::isnan(mine) && std::isnan(floats[i])) continue;
        std::uint32_t a, b;
        std::memcpy(&a, &mine, 4);
        std::memcpy(&b, &floats[i], 4);
        if (a != b) {
            ++mismatches;
            ADD_FAILURE() << "half 0x" << std::hex << halves[i] << ": C++ " << mine << ", OpenCL " << floats[i];
        }
    }
    for (std::size_t i = 0; i < values.size() && mismatches < 10; ++i) {
        const std::uint16_t mine = ref::FloatToHalfRtz(values[i]);
        if (mine != rounded[i]) {
            ++mismatches;
            ADD_FAILURE() << "float " << values[i] << ": C++ 0x" << std::hex << mine << ", OpenCL 0x" << rounded[i];
        }
    }
    for (cl_mem m : {hMem, fMem, vMem, rMem}) clReleaseMemObject(m);
    clReleaseKernel(k);
    clReleaseProgram(p);
}

// ---- the CUDA module in the library ------------------------------------------------------------

template <typename T>
T readAt(const std::vector<char>& b, std::size_t at) {
    // A read that would run past the end returns a zero-valued T, so a truncated or malformed file
    // yields zeros instead of reading out of bounds.
    T v{};
    if (at + sizeof(T) <= b.size()) std::memcpy(&v, b.data() + at, sizeof(T));
    return v;
}

struct FatbinEntry {
    std::uint16_t kind;  // 1 PTX, 2 machine code (ELF)
    std::uint32_t arch;
    std::string payload;
};

// The fat binaries of an ELF shared object: its .nv_fatbin section, read directly.
std::vector<FatbinEntry> fatbinEntries(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<char> b((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<FatbinEntry> entries;
    // The file must hold at least 64 bytes, the size of an ELF64 header, and start with the ELF
    // magic. Anything else yields no entries.
    if (b.size() < 64 || std::memcmp(b.data(),
                                     "\x7f"
                                     "ELF",
                                     4) != 0)
        return entries;
    // These are the ELF64 header fields e_shoff, e_shentsize, e_shnum and e_shstrndx, read in host
    // byte order.
    const auto shoff = readAt<std::uint64_t>(b, 0x28);
    const auto shentsize = readAt<std::uint16_t>(b, 0x3A);
    const auto shnum = readAt<std::uint16_t>(b, 0x3C);
    const auto shstrndx = readAt<std::uint16_t>(b, 0x3E);
    // Offset 24 in an ELF64 section header is sh_offset, here for the section-name string table.
    const auto strtab = readAt<std::uint64_t>(b, shoff + std::size_t{shstrndx} * shentsize + 24);
    for (std::size_t s = 0; s < shnum; ++s) {
        const std::size_t sh = shoff + s * shentsize;
        // The first word of a section header is the offset of its name inside that string table.
        const std::string name(b.data() + strtab + readAt<std::uint32_t>(b, sh));
        if (name != ".nv_fatbin") continue;
        // The section's file offset and size sit at 24 and 32, the ELF64 sh_offset and sh_size.
        const auto start = readAt<std::uint64_t>(b, sh + 24);
        const auto size = readAt<std::uint64_t>(b, sh + 32);
        std::size_t at = start;
        // The section holds consecutive containers, each starting with the magic word. The walk
        // stops at the first word that does not match or when fewer than 16 bytes remain.
        while (at + 16 <= start + size && readAt<std::uint32_t>(b, at) == 0xBA55ED50u) {
            // The container header gives its own size at +6 and the size of its entries at +8;
            // entries begin right after the header.
            const auto headerSize = readAt<std::uint16_t>(b, at + 6);
            const auto fatSize = readAt<std::uint64_t>(b, at + 8);
            std::size_t e = at + headerSize;
            const std::size_t end = e + fatSize;
            while (e + 32 <= end) {
                FatbinEntry entry;
                entry.kind = readAt<std::uint16_t>(b, e);
                // Each entry has its kind at +0, its header size at +4, its payload size at +8 and
                // its arch at +28, and its payload follows the entry header.
                const auto entryHeader = readAt<std::uint32_t>(b, e + 4);
                const auto payloadSize = readAt<std::uint64_t>(b, e + 8);
                entry.arch = readAt<std::uint32_t>(b, e + 28);
                // A payload reaching past the end of the file ends the walk of this container.
                if (e + entryHeader + payloadSize > b.size()) break;
                entry.payload.assign(b.data() + e + entryHeader, payloadSize);
                entries.push_back(std::move(entry));
                e += entryHeader + payloadSize;
            }
            // The next container starts at `end` rounded up to a multiple of 8; for example, 1001
            // becomes 1008.
            at = (end + 7) / 8 * 8;
        }
    }
    return entries;
}

TEST(KernelCudaModule, LibraryHoldsSm75CodeAndPtxWithTheThreeKernels) {
    const char* aex = std::getenv("ORVANE_AEX");
    ASSERT_NE(aex, nullptr);
    const auto entries = fatbinEntries(aex);
    ASSERT_EQ(entries.size(), 2u) << "one machine-code and one PTX entry";
    const FatbinEntry* sass = nullptr;
    const FatbinEntry* ptx = nullptr;
    // Kind 2 counts as machine code and every other kind as PTX; with exactly two entries, one of
    // each is required.
    for (const auto& e : entries) (e.kind == 2 ? sass : ptx) = &e;
    ASSERT_NE(sass, nullptr);
    ASSERT_NE(ptx, nullptr);
    EXPECT_EQ(sass->arch, 75u);
    EXPECT_EQ(ptx->arch, 75u);
    EXPECT_EQ(sass->payload.compare(0, 4,
                                    "\x7f"
                                    "ELF"),
              0);
    EXPECT_NE(ptx->payload.find(".target sm_75"), std::string::npos);
    for (const char* name : {"ResizeKernel", "PixelKernel", "MainKernel"}) {
        SCOPED_TRACE(name);
        // C linkage: the device names are the plain names, not mangled ones.
        EXPECT_NE(ptx->payload.find(std::string(".entry ") + name + "("), std::string::npos);
        // The machine-code string table names each kernel's section `.text.<name>` followed by a
        // NUL, so a longer name sharing that prefix does not match.
        EXPECT_NE(sass->payload.find(std::string(".text.") + name + '\0'), std::string::npos);
    }
    EXPECT_EQ(ptx->payload.find("_Z12ResizeKernel"), std::string::npos);
}

TEST(KernelCudaModule, LaunchKeysAreThreeDistinctEntriesInTableOrder) {
    // The combined keys must equal the per-kernel functions, be non-null and be pairwise distinct.
    const kernels::LaunchKeys keys = kernels::launchKeys();
    EXPECT_EQ(keys.resize, kernels::resizeKernelLaunchKey());
    EXPECT_EQ(keys.pixel, kernels::pixelKernelLaunchKey());
    EXPECT_EQ(keys.main, kernels::mainKernelLaunchKey());
    EXPECT_NE(keys.resize, nullptr);
    EXPECT_NE(keys.pixel, nullptr);
    EXPECT_NE(keys.main, nullptr);
    EXPECT_NE(keys.resize, keys.pixel);
    EXPECT_NE(keys.pixel, keys.main);
    EXPECT_NE(keys.resize, keys.main);
}

}  // namespace
