// The engine's load-time tables, the texture records' starting values and the OpenCL status text.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "GPUUtils/KernelEngine.h"
#include "Orvane_Render.h"
#include "hostapi/AE_GPU.h"

// openCLErrorName returns a pointer to a status's text, or null when it has none. The samples
// cover both ends of the two ranges.
TEST(EngineTables, OpenCLStatusTexts) {
    const std::pair<int32_t, const char*> named[] = {
        {0, "Success"},
        {-5, "Out of resources"},
        {-19, "Kernel argument information not available"},
        {-30, "Invalid value"},
        {-36, "Invalid command queue"},
        {-59, "Invalid operation"},
        {-68, "Invalid device partition count"},
    };
    // Asserting non-null first keeps a missing entry from dereferencing null.
    for (const auto& [status, text] : named) {
        ASSERT_NE(openCLErrorName(status), nullptr) << status;
        EXPECT_EQ(*openCLErrorName(status), text) << status;
    }
    // -20 and -29 bound the gap between the two ranges, -69 lies just past the end, and 1 is a
    // positive status.
    for (const int32_t status : {-20, -29, -69, 1}) EXPECT_EQ(openCLErrorName(status), nullptr) << status;

    // Every OpenCL 1.2 status: 0, -1..-19, -30..-68.
    EXPECT_EQ(OpenCLErrorNames.size(), 59u);
    // 0..-19 gives 20 statuses and -30..-68 gives 39, which is 59. With the size check above, this
    // proves no key in the span sits outside the two ranges.
    for (int32_t status = 0; status >= -68; --status) {
        const bool expected = status >= -19 || status <= -30;
        EXPECT_EQ(OpenCLErrorNames.count(status) == 1, expected) << status;
    }
}

// The whole table: every OpenCL 1.2 status with its text, and nothing else.
TEST(EngineTables, EveryOpenCLStatusText) {
    // Being a map, a repeated key would collapse, so the size assertion below also catches a
    // duplicated or dropped row in this list.
    const std::map<int32_t, std::string> table = {
        {0, "Success"},
        {-1, "Device not found"},
        {-2, "Device not available"},
        {-3, "Compiler not available"},
        {-4, "Memory object allocation failure"},
        {-5, "Out of resources"},
        {-6, "Out of host memory"},
        {-7, "Profiling information not available"},
        {-8, "Memory copy overlap"},
        {-9, "Image format mismatch"},
        {-10, "Image format not supported"},
        {-11, "Build program failure"},
        {-12, "Map failure"},
        {-13, "Misaligned sub-buffer offset"},
        {-14, "Execution status error for events in wait list"},
        {-15, "Compile program failure"},
        {-16, "Linker not available"},
        {-17, "Link program failure"},
        {-18, "Device partition failed"},
        {-19, "Kernel argument information not available"},
        {-30, "Invalid value"},
        {-31, "Invalid device type"},
        {-32, "Invalid platform"},
        {-33, "Invalid device"},
        {-34, "Invalid context"},
        {-35, "Invalid queue properties"},
        {-36, "Invalid command queue"},
        {-37, "Invalid host pointer"},
        {-38, "Invalid memory object"},
        {-39, "Invalid image format descriptor"},
        {-40, "Invalid image size"},
        {-41, "Invalid sampler"},
        {-42, "Invalid binary"},
        {-43, "Invalid build options"},
        {-44, "Invalid program"},
        {-45, "Invalid program executable"},
        {-46, "Invalid kernel name"},
        {-47, "Invalid kernel definition"},
        {-48, "Invalid kernel"},
        {-49, "Invalid argument index"},
        {-50, "Invalid argument value"},
        {-51, "Invalid argument size"},
        {-52, "Invalid kernel arguments"},
        {-53, "Invalid work dimension"},
        {-54, "Invalid work group size"},
        {-55, "Invalid work item size"},
        {-56, "Invalid global offset"},
        {-57, "Invalid event wait list"},
        {-58, "Invalid event"},
        {-59, "Invalid operation"},
        {-60, "Invalid OpenGL object"},
        {-61, "Invalid buffer size"},
        {-62, "Invalid mipmap level"},
        {-63, "Invalid global work size"},
        {-64, "Invalid property"},
        {-65, "Invalid image descriptor"},
        {-66, "Invalid compiler options"},
        {-67, "Invalid linker options"},
        {-68, "Invalid device partition count"},
    };
    ASSERT_EQ(table.size(), 59u);
    EXPECT_EQ(OpenCLErrorNames.size(), table.size());
    for (const auto& [status, text] : table) {
        ASSERT_NE(openCLErrorName(status), nullptr) << status;
        EXPECT_EQ(*openCLErrorName(status), text) << status;
    }
    // The scan from 10 to -80 runs past the table's span on both sides, so an extra key near
    // either end shows as a non-null lookup.
    for (int32_t status = 10; status >= -80; --status) {
        if (table.count(status) == 0) {
            EXPECT_EQ(openCLErrorName(status), nullptr) << status;
        }
    }
}

// The status is printed as 32-bit two's-complement hex in upper case without leading zeros,
// followed by its text or "Unknown error". For example, -5 prints as 0xFFFFFFFB, and 5 has no
// entry, so it takes the fallback.
TEST(EngineTables, OpenCLErrorToString) {
    const std::pair<int32_t, const char*> cases[] = {
        {0, "Code: 0x0 (Success)"},
        {-5, "Code: 0xFFFFFFFB (Out of resources)"},
        {-20, "Code: 0xFFFFFFEC (Unknown error)"},
        {5, "Code: 0x5 (Unknown error)"},
        {-36, "Code: 0xFFFFFFDC (Invalid command queue)"},
    };
    for (const auto& [status, text] : cases) EXPECT_EQ(OpenCLErrorToString(status), text) << status;
}

// GPUFrameworkNames is read by the engine's framework value. gpuFrameworkName gives null for None
// and for 3, one past Metal.
TEST(EngineTables, FrameworkNames) {
    EXPECT_EQ(GPUFrameworkNames[0], "CUDA");
    EXPECT_EQ(GPUFrameworkNames[1], "OpenCL");
    EXPECT_EQ(GPUFrameworkNames[2], "Metal");
    ASSERT_NE(gpuFrameworkName(GPUFramework::Metal), nullptr);
    EXPECT_EQ(*gpuFrameworkName(GPUFramework::Metal), "Metal");
    EXPECT_EQ(gpuFrameworkName(GPUFramework::None), nullptr);
    EXPECT_EQ(gpuFrameworkName(static_cast<GPUFramework>(3)), nullptr);

    // The host's framework values are not the engine's.
    EXPECT_EQ(PF_GPU_Framework_NONE, 0);
    // OpenCL and Metal have the same numbers in both, but CUDA is 3 for the host and index 0 in
    // the engine's names.
    EXPECT_EQ(PF_GPU_Framework_OPENCL, 1);
    EXPECT_EQ(PF_GPU_Framework_METAL, 2);
    EXPECT_EQ(PF_GPU_Framework_CUDA, 3);
}

// Each row is one data type's expected bytes per pixel, CUDA channel bit widths and OpenCL order
// and channel type. For example, Half4 is four 16-bit channels, which is 8 bytes.
TEST(EngineTables, ImageFormats) {
    struct Row {
        TextureDataType type;
        uint64_t bytes;
        int bits[4];
        cl_channel_order order;
        cl_channel_type clType;
    };
    const Row rows[] = {
        {TextureDataType::Float4, 16, {32, 32, 32, 32}, CL_RGBA, CL_FLOAT},
        {TextureDataType::Float, 4, {32, 0, 0, 0}, CL_R, CL_FLOAT},
        {TextureDataType::Half4, 8, {16, 16, 16, 16}, CL_RGBA, CL_HALF_FLOAT},
        {TextureDataType::Half, 2, {16, 0, 0, 0}, CL_R, CL_HALF_FLOAT},
    };
    EXPECT_EQ(ImageFormatTable.size(), 4u);
    for (const Row& row : rows) {
        const ImageFormat* format = imageFormat(row.type);
        ASSERT_NE(format, nullptr) << static_cast<int>(row.type);
        EXPECT_EQ(format->bytesPerPixel, row.bytes);
        EXPECT_EQ(format->cudaFormat.x, row.bits[0]);
        EXPECT_EQ(format->cudaFormat.y, row.bits[1]);
        EXPECT_EQ(format->cudaFormat.z, row.bits[2]);
        EXPECT_EQ(format->cudaFormat.w, row.bits[3]);
        EXPECT_EQ(format->cudaFormat.f, cudaChannelFormatKindFloat);
        EXPECT_EQ(format->clFormat.image_channel_order, row.order);
        EXPECT_EQ(format->clFormat.image_channel_data_type, row.clType);
    }
    // The table has four entries, so 4 and -1 fall outside it and must give null, not a read past
    // the table.
    EXPECT_EQ(imageFormat(static_cast<TextureDataType>(4)), nullptr);
    EXPECT_EQ(imageFormat(static_cast<TextureDataType>(-1)), nullptr);
}

TEST(EngineTables, TextureRecordsStartEmpty) {
    struct Row {
        const Texture* record;
        uint64_t object;
        TextureCopyKind copy;
    };
    const Row rows[] = {
        {&noiseTexture, 1, TextureCopyKind::FromHost},
        {&pixBufferTexture, 2, TextureCopyKind::FromDeviceBuffer},
        {&pixBufferSecondTexture, 2, TextureCopyKind::FromDeviceBuffer},
    };
    // The two pixel-buffer records share texture object 2 and copy from a device buffer; the noise
    // record is object 1 and copies from the host. Every record starts as Float4 with wrap and
    // point sampling.
    for (const Row& row : rows) {
        EXPECT_EQ(row.record->handle, nullptr);
        EXPECT_EQ(row.record->textureObject, row.object);
        EXPECT_EQ(row.record->copyKind, row.copy);
        EXPECT_EQ(row.record->dataType, TextureDataType::Float4);
        EXPECT_EQ(row.record->addressMode, TextureAddressMode::Wrap);
        EXPECT_EQ(row.record->filterMode, TextureFilterMode::Point);
    }
}
