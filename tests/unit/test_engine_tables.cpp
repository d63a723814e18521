// The engine's load-time tables, the texture records' starting values and the OpenCL status text.
#include <gtest/gtest.h>

#include "KernelEngine.h"
#include "Orvane_Render.h"
#include "hostapi/AE_GPU.h"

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
    for (const auto& [status, text] : named) {
        ASSERT_NE(openCLErrorName(status), nullptr) << status;
        EXPECT_EQ(*openCLErrorName(status), text) << status;
    }
    for (const int32_t status : {-20, -29, -69, 1}) EXPECT_EQ(openCLErrorName(status), nullptr) << status;

    // Every OpenCL 1.2 status: 0, -1..-19, -30..-68.
    EXPECT_EQ(OpenCLErrorNames.size(), 59u);
    for (int32_t status = 0; status >= -68; --status) {
        const bool expected = status >= -19 || status <= -30;
        EXPECT_EQ(OpenCLErrorNames.count(status) == 1, expected) << status;
    }
}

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
    EXPECT_EQ(PF_GPU_Framework_OPENCL, 1);
    EXPECT_EQ(PF_GPU_Framework_METAL, 2);
    EXPECT_EQ(PF_GPU_Framework_CUDA, 3);
}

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
    for (const Row& row : rows) {
        EXPECT_EQ(row.record->handle, nullptr);
        EXPECT_EQ(row.record->textureObject, row.object);
        EXPECT_EQ(row.record->copyKind, row.copy);
        EXPECT_EQ(row.record->dataType, TextureDataType::Float4);
        EXPECT_EQ(row.record->addressMode, TextureAddressMode::Wrap);
        EXPECT_EQ(row.record->filterMode, TextureFilterMode::Point);
    }
}
