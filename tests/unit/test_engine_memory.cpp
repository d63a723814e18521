// Device buffers and textures on PoCL, and the framework rows that make nothing (Metal, None).
#include <gtest/gtest.h>

#include <cstring>

#include "Orvane_Render.h"
#include "unit/test_engine_support.h"

using enginetest::clSpy;
using enginetest::openCL;
using Texel = std::array<float, 4>;

namespace {

// Tests how a KernelEngine on OpenCL makes and releases device buffers and textures. It reads what
// was created from the clSpy record and checks texel values by sampling each texture with
// SampleKernel. The expected values are computed on the host from generated float4 rows, with
// half-precision rounding and the padding past each row's width taken into account. The fixture's
// sample() binds one texture and an output frame, launches over width x height and reads the
// result back. Failures are caused by injected faults or a null command queue. They are checked by
// return code, exact log lines and a cleared texture handle.
std::vector<Texel> texels(int count, float scale) {
    std::vector<Texel> out(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        out[static_cast<std::size_t>(i)] = {i * scale, 0.5f + i * scale, 1.0f - i * scale,
                                            0.25f * static_cast<float>(i % 4)};
    }
    return out;
}

// Flattens the texels to four halves each, in channel order: the 8-bytes-per-texel layout a
// texture expects when is16f is true.
std::vector<_Float16> toHalves(const std::vector<Texel>& in) {
    std::vector<_Float16> out;
    for (const Texel& t : in) {
        for (float v : t) out.push_back(static_cast<_Float16>(v));
    }
    return out;
}

// Each channel is rounded through _Float16 and back, giving the values a half-float image yields.
// Expected values therefore include the precision loss.
Texel halfTexel(const Texel& t) {
    return {static_cast<float>(static_cast<_Float16>(t[0])), static_cast<float>(static_cast<_Float16>(t[1])),
            static_cast<float>(static_cast<_Float16>(t[2])), static_cast<float>(static_cast<_Float16>(t[3]))};
}

// The texels of rows of `width` out of rows `pitch` apart.
std::vector<Texel> visible(const std::vector<Texel>& rows, int width, int height, int pitch) {
    std::vector<Texel> out;
    for (int y = 0; y < height; ++y) {
        // Row y starts at y * pitch. With width 5 and pitch 7, texels 5 and 6 of each row are
        // skipped.
        for (int x = 0; x < width; ++x) out.push_back(rows[static_cast<std::size_t>(y * pitch + x)]);
    }
    return out;
}

class EngineMemory : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(engine.init(GPUFramework::OpenCL, openCL().queue, enginetest::kSampleProgram), 0);
        clSpy().reset();
        log.clear();
    }

    // Every texel of the texture, read by a kernel through a sampler as the effect's kernels read.
    std::vector<Texel> sample(const Texture& texture, int width, int height) {
        // The output buffer has no host data. This helper makes it and releases it after reading,
        // not the engine.
        cl_mem out = enginetest::makeBuffer(nullptr, sizeof(Texel) * width * height);
        const MainKernelArgs scalars{width, 0, 0, width, height};
        engine.resetArgs();
        engine.addTextureArg(texture);
        engine.addFrameArg(out);
        engine.args.scalars.setMain(scalars);
        // The global size covers every texel of the texture, rounded up to the 8-wide block.
        EXPECT_EQ(engine.setThreadBlockSize(width, height, 8), 0);
        EXPECT_EQ(engine.runKernel("SampleKernel", true, true), 0);
        auto result = enginetest::readBuffer(out, static_cast<std::size_t>(width * height));
        clReleaseMemObject(out);
        return result;
    }

    // A table with one entry, SampleKernel only. It is declared before engine so it exists when
    // the engine's program is built from it.
    std::array<KernelTableEntry, 1> table{enginetest::tableEntry("SampleKernel", nullptr)};
    KernelEngine engine{enginetest::program(table)};
    enginetest::EngineLog log;
};

}  // namespace

TEST_F(EngineMemory, BufferHoldsTheHostBytesAsTheyWereAtCreation) {
    auto host = texels(4, 0.125f);
    const auto original = host;
    void* buffer = nullptr;
    ASSERT_EQ(engine.createBuffer(&buffer, host.data(), sizeof(Texel) * host.size()), 0);
    ASSERT_NE(buffer, nullptr);
    // Overwriting host after creation shows that the buffer holds a copy taken at creation, which
    // matches CL_MEM_COPY_HOST_PTR in the flags below.
    host.assign(host.size(), Texel{9, 9, 9, 9});
    EXPECT_EQ(enginetest::readBuffer(static_cast<cl_mem>(buffer), 4), original);
    cl_mem_flags flags = 0;
    clGetMemObjectInfo(static_cast<cl_mem>(buffer), CL_MEM_FLAGS, sizeof flags, &flags, nullptr);
    EXPECT_EQ(flags, static_cast<cl_mem_flags>(CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR));

    EXPECT_EQ(engine.releaseBuffer(buffer), 0);
    // Release hands exactly the created object to clReleaseMemObject, once.
    EXPECT_EQ(clSpy().releasedMemObjects, std::vector<cl_mem>{static_cast<cl_mem>(buffer)});
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(EngineMemory, BufferFailures) {
    const float host[4] = {};
    void* buffer = reinterpret_cast<void*>(0x1);
    // A zero size fails with -16 and still clears the out pointer, even though it held a value.
    EXPECT_EQ(engine.createBuffer(&buffer, host, 0), -16);
    EXPECT_EQ(buffer, nullptr);

    // Releasing null also returns -16 and logs the runtime's invalid memory object error.
    EXPECT_EQ(engine.releaseBuffer(nullptr), -16);

    engine.commandQueue = nullptr;  // the queue's context can no longer be read
    buffer = reinterpret_cast<void*>(0x1);
    // Without a queue, creation fails with -18 instead, and the out pointer is still cleared.
    EXPECT_EQ(engine.createBuffer(&buffer, host, sizeof host), -18);
    EXPECT_EQ(buffer, nullptr);

    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "ERROR KernelEngine::createBuffer :: OpenCL Assert: Code: 0xFFFFFFC3 (Invalid buffer size)",
                  "ERROR KernelEngine::releaseBuffer :: OpenCL Assert: Code: 0xFFFFFFDA (Invalid memory object)",
                  "ERROR KernelEngine::createBuffer :: OpenCL Assert: Code: 0xFFFFFFDC (Invalid command queue)",
              }));
}

TEST_F(EngineMemory, NoiseTextureIsOneMebibyteCopiedAtCreation) {
    // 256 x 256 float4 texels at 16 bytes each come to 65536 x 16 = 1,048,576 bytes, the 1 << 20
    // checked below. The row pitch is 256 x 16 = 4096.
    auto host = texels(256 * 256, 1.0f / 65536);
    const auto original = host;
    Texture texture = noiseTexture;
    ASSERT_EQ(engine.createTexture(texture, host.data(), 256, 256, 256, false), 0);
    ASSERT_NE(texture.handle, nullptr);
    // The host data is zeroed after creation, so sampling the original values proves the image was
    // copied.
    host.assign(host.size(), Texel{});

    const auto image = static_cast<cl_mem>(texture.handle);
    std::size_t width = 0, height = 0, element = 0;
    clGetImageInfo(image, CL_IMAGE_WIDTH, sizeof width, &width, nullptr);
    clGetImageInfo(image, CL_IMAGE_HEIGHT, sizeof height, &height, nullptr);
    clGetImageInfo(image, CL_IMAGE_ELEMENT_SIZE, sizeof element, &element, nullptr);
    EXPECT_EQ(width * height * element, 1u << 20);
    ASSERT_EQ(clSpy().createdImages.size(), 1u);
    EXPECT_EQ(clSpy().createdImages[0].flags, static_cast<cl_mem_flags>(CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR));
    EXPECT_EQ(clSpy().createdImages[0].desc.image_row_pitch, 256u * 16);

    EXPECT_EQ(sample(texture, 256, 256), original);

    // Release clears the record's handle, and the last object the spy saw released is this image.
    EXPECT_EQ(engine.releaseTexture(texture), 0);
    EXPECT_EQ(texture.handle, nullptr);
    EXPECT_EQ(clSpy().releasedMemObjects.back(), image);
}

TEST_F(EngineMemory, HalfPrecisionTakesHalfFormatAndLeavesTheRecord) {
    // 90 texels of every 100-texel row: 8 bytes per texel with is16f, 16 without.
    constexpr int kWidth = 90, kHeight = 3, kPitch = 100;
    const auto rows = texels(kPitch * kHeight, 1.0f / 512);
    const auto halves = toHalves(rows);

    Texture texture = noiseTexture;
    ASSERT_EQ(engine.createTexture(texture, halves.data(), kWidth, kHeight, kPitch, true), 0);
    // is16f changes the image format but leaves the record's dataType at Float4.
    EXPECT_EQ(texture.dataType, TextureDataType::Float4);
    const auto& half = clSpy().createdImages.back();
    EXPECT_EQ(half.format.image_channel_order, static_cast<cl_channel_order>(CL_RGBA));
    EXPECT_EQ(half.format.image_channel_data_type, static_cast<cl_channel_type>(CL_HALF_FLOAT));
    // Half-float row pitch: 100 texels x 8 bytes = 800. The float image below uses 100 x 16 =
    // 1600.
    EXPECT_EQ(half.desc.image_row_pitch, 800u);
    std::vector<Texel> expected;
    for (const Texel& t : visible(rows, kWidth, kHeight, kPitch)) expected.push_back(halfTexel(t));
    EXPECT_EQ(sample(texture, kWidth, kHeight), expected);
    EXPECT_EQ(engine.releaseTexture(texture), 0);

    ASSERT_EQ(engine.createTexture(texture, rows.data(), kWidth, kHeight, kPitch, false), 0);
    EXPECT_EQ(clSpy().createdImages.back().format.image_channel_data_type, static_cast<cl_channel_type>(CL_FLOAT));
    EXPECT_EQ(clSpy().createdImages.back().desc.image_row_pitch, 1600u);
    EXPECT_EQ(sample(texture, kWidth, kHeight), visible(rows, kWidth, kHeight, kPitch));
    EXPECT_EQ(engine.releaseTexture(texture), 0);
}

TEST_F(EngineMemory, TextureFromBufferIsCopiedWhereImagesOverBuffersAreMissing) {
    struct Case {
        int width, height, pitch;
        bool is16f;
        int copies;  // one for packed rows, else one per row
    };
    // With openCLImagePitchAlignment at 0, a buffer-backed record gets its own image filled by
    // copies. 5x3 at pitch 7 copies each of its 3 rows, 6x4 at pitch 6 is packed and takes one
    // copy, and the half case at pitch 8 copies 3 rows again.
    const Case cases[] = {{5, 3, 7, false, 3}, {6, 4, 6, false, 1}, {5, 3, 8, true, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " pitch " << c.pitch << " half " << c.is16f);
        clSpy().reset();
        const auto rows = texels(c.pitch * c.height, 1.0f / 64);
        const auto halves = toHalves(rows);
        // Halves are 2 bytes each, so the half case has 8 x 3 texels x 4 channels = 96 halves, or
        // 192 bytes.
        const std::size_t bytes = c.is16f ? halves.size() * 2 : rows.size() * sizeof(Texel);
        cl_mem buffer = enginetest::makeBuffer(c.is16f ? static_cast<const void*>(halves.data()) : rows.data(), bytes);

        Texture texture = pixBufferTexture;
        ASSERT_EQ(engine.openCLImagePitchAlignment, 0u);
        ASSERT_EQ(engine.createTexture(texture, buffer, c.width, c.height, c.pitch, c.is16f), 0);
        EXPECT_EQ(clSpy().bufferToImageCopies, c.copies);
        const auto& made = clSpy().createdImages.back();
        EXPECT_EQ(made.flags, static_cast<cl_mem_flags>(CL_MEM_READ_ONLY));
        // The copied image has neither host data nor a backing buffer.
        EXPECT_FALSE(made.hostData);
        EXPECT_EQ(made.desc.buffer, nullptr);

        // The same values as a texture made from the host copy of the buffer.
        Texture fromHost = noiseTexture;
        ASSERT_EQ(engine.createTexture(fromHost, c.is16f ? static_cast<const void*>(halves.data()) : rows.data(),
                                       c.width, c.height, c.pitch, c.is16f),
                  0);
        const auto sampled = sample(texture, c.width, c.height);
        // The buffer-made and host-made textures must sample the same, and both must match the
        // visible part of the rows.
        EXPECT_EQ(sampled, sample(fromHost, c.width, c.height));
        std::vector<Texel> expected = visible(rows, c.width, c.height, c.pitch);
        if (c.is16f) {
            for (Texel& t : expected) t = halfTexel(t);
        }
        EXPECT_EQ(sampled, expected);

        EXPECT_EQ(engine.releaseTexture(texture), 0);
        EXPECT_EQ(engine.releaseTexture(fromHost), 0);
        clReleaseMemObject(buffer);
    }
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(EngineMemory, TextureOverBufferWhereTheDeviceOffersIt) {
    const auto rows = texels(7 * 3, 1.0f / 64);
    cl_mem buffer = enginetest::makeBuffer(rows.data(), rows.size() * sizeof(Texel));
    // Alignment 7 accepts the 7-texel pitch, so the image is made over the buffer itself. It is
    // read-write, carries the buffer in its descriptor, has a row pitch of 7 x 16 = 112 bytes and
    // needs no copies.
    engine.openCLImagePitchAlignment = 7;
    Texture texture = pixBufferTexture;
    const int32_t result = engine.createTexture(texture, buffer, 5, 3, 7, false);

    ASSERT_EQ(clSpy().createdImages.size(), 1u);
    const auto& made = clSpy().createdImages[0];
    EXPECT_EQ(made.flags, static_cast<cl_mem_flags>(CL_MEM_READ_WRITE));
    EXPECT_FALSE(made.hostData);
    EXPECT_EQ(made.desc.buffer, buffer);
    EXPECT_EQ(made.desc.image_row_pitch, 7u * 16);
    EXPECT_EQ(clSpy().bufferToImageCopies, 0);
    // The branch is chosen by the status the spy recorded for the image's creation, so the test
    // passes whether or not the runtime makes images over buffers.
    if (made.status == CL_SUCCESS) {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(sample(texture, 5, 3), visible(rows, 5, 3, 7));
        EXPECT_EQ(engine.releaseTexture(texture), 0);
    } else {
        // PoCL: no image over a buffer. The failure is reported and nothing is left in the record.
        EXPECT_EQ(result, -21);
        EXPECT_EQ(texture.handle, nullptr);
        EXPECT_EQ(log.lines(), std::vector<std::string>{"ERROR KernelEngine::createTexture :: OpenCL Assert: " +
                                                        OpenCLErrorToString(made.status)});
    }
    clReleaseMemObject(buffer);
}

// A device that makes images over buffers only at aligned pitches gets a copy for any other pitch.
TEST_F(EngineMemory, TextureOverBufferNeedsAPitchTheDeviceTakes) {
    const auto rows = texels(7 * 3, 1.0f / 64);
    cl_mem buffer = enginetest::makeBuffer(rows.data(), rows.size() * sizeof(Texel));
    // Alignment 4 does not divide the pitch of 7, so the image is made without a buffer and filled
    // by three row copies.
    engine.openCLImagePitchAlignment = 4;
    Texture texture = pixBufferTexture;
    ASSERT_EQ(engine.createTexture(texture, buffer, 5, 3, 7, false), 0);
    ASSERT_EQ(clSpy().createdImages.size(), 1u);
    EXPECT_EQ(clSpy().createdImages[0].desc.buffer, nullptr);
    EXPECT_EQ(clSpy().bufferToImageCopies, 3);
    EXPECT_EQ(sample(texture, 5, 3), visible(rows, 5, 3, 7));
    EXPECT_EQ(engine.releaseTexture(texture), 0);
    clReleaseMemObject(buffer);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(EngineMemory, TextureFailures) {
    const auto rows = texels(4, 0.25f);
    cl_mem buffer = enginetest::makeBuffer(rows.data(), rows.size() * sizeof(Texel));

    // The copy into the image fails: the image is released, the record left empty.
    clSpy().faults.fail("clEnqueueCopyBufferToImage", CL_OUT_OF_RESOURCES);
    Texture texture = pixBufferTexture;
    // The image already existed when the copy failed. It is released (one release is recorded),
    // -21 is returned and the handle is cleared.
    EXPECT_EQ(engine.createTexture(texture, buffer, 2, 2, 2, false), -21);
    EXPECT_EQ(texture.handle, nullptr);
    ASSERT_EQ(clSpy().createdImages.size(), 1u);
    EXPECT_EQ(clSpy().releasedMemObjects.size(), 1u);

    // Image creation itself fails.
    clSpy().faults.fail("clCreateImage", CL_IMAGE_FORMAT_NOT_SUPPORTED);
    texture = noiseTexture;
    // The handle is set beforehand so the test shows that a failed creation clears it.
    texture.handle = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(engine.createTexture(texture, rows.data(), 2, 2, 2, false), -21);
    EXPECT_EQ(texture.handle, nullptr);

    // A release that fails still empties the record.
    ASSERT_EQ(engine.createTexture(texture, rows.data(), 2, 2, 2, false), 0);
    clSpy().faults.fail("clReleaseMemObject", CL_INVALID_MEM_OBJECT);
    // A failed release returns -21, but the handle is cleared anyway.
    EXPECT_EQ(engine.releaseTexture(texture), -21);
    EXPECT_EQ(texture.handle, nullptr);

    // The queue's context cannot be read.
    void* const queue = engine.commandQueue;
    engine.commandQueue = nullptr;
    texture.handle = reinterpret_cast<void*>(0x1);
    // Without a queue the context cannot be found: -18, and the preset handle is cleared.
    EXPECT_EQ(engine.createTexture(texture, rows.data(), 2, 2, 2, false), -18);
    EXPECT_EQ(texture.handle, nullptr);
    engine.commandQueue = queue;

    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "ERROR KernelEngine::createTexture :: OpenCL Assert: Code: 0xFFFFFFFB (Out of resources)",
                  "ERROR KernelEngine::createTexture :: OpenCL Assert: Code: 0xFFFFFFF6 (Image format not supported)",
                  "ERROR KernelEngine::releaseTexture :: OpenCL Assert: Code: 0xFFFFFFDA (Invalid memory object)",
                  "ERROR KernelEngine::createTexture :: OpenCL Assert: Code: 0xFFFFFFDC (Invalid command queue)",
              }));
    clReleaseMemObject(buffer);
}

TEST_F(EngineMemory, RecordsTheProgramNeverMakesAreRefused) {
    const auto rows = texels(4, 0.25f);
    Texture badType = noiseTexture;
    // Values outside the enums. Release builds refuse them with -21 and a log line before any
    // image is created, and debug builds end the process with the same message.
    badType.dataType = static_cast<TextureDataType>(4);
    Texture badCopy = noiseTexture;
    badCopy.copyKind = static_cast<TextureCopyKind>(5);
    badCopy.handle = reinterpret_cast<void*>(0x1);
#ifdef NDEBUG
    EXPECT_EQ(engine.createTexture(badType, rows.data(), 2, 2, 2, false), -21);
    EXPECT_EQ(engine.createTexture(badCopy, rows.data(), 2, 2, 2, false), -21);
    EXPECT_EQ(badCopy.handle, nullptr);
    EXPECT_TRUE(clSpy().createdImages.empty());
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "ERROR KernelEngine::createTexture :: Invalid Texture Data Type",
                               "ERROR KernelEngine::createTexture :: Invalid Texture Copy Kind",
                           }));
#else
    EXPECT_DEATH(engine.createTexture(badType, rows.data(), 2, 2, 2, false), "Invalid Texture Data Type");
    EXPECT_DEATH(engine.createTexture(badCopy, rows.data(), 2, 2, 2, false), "Invalid Texture Copy Kind");
#endif
}

TEST(EngineMemoryFrameworks, MetalMakesNothingAndNoneRefusesBuffers) {
    auto table = enginetest::fakeKernelTable();
    enginetest::EngineLog log;
    const float host[4] = {};
    void* const untouched = reinterpret_cast<void*>(0x5);

    KernelEngine metal(enginetest::program(table));
    metal.framework = GPUFramework::Metal;  // init refuses Metal; the operations themselves accept it
    void* buffer = untouched;
    // Under Metal, all four calls return 0 and make nothing. The out pointer keeps its value, the
    // new texture's handle stays null, and release clears a handle set by hand.
    EXPECT_EQ(metal.createBuffer(&buffer, host, sizeof host), 0);
    EXPECT_EQ(buffer, untouched);
    EXPECT_EQ(metal.releaseBuffer(buffer), 0);
    Texture texture = noiseTexture;
    EXPECT_EQ(metal.createTexture(texture, host, 1, 1, 1, false), 0);
    EXPECT_EQ(texture.handle, nullptr);
    texture.handle = untouched;
    EXPECT_EQ(metal.releaseTexture(texture), 0);
    EXPECT_EQ(texture.handle, nullptr);
    EXPECT_TRUE(log.lines().empty());

    KernelEngine none(enginetest::program(table));
    buffer = untouched;
    // An engine with no framework set, logged as -1, refuses buffers with -12. Its texture calls
    // still return 0, and release still clears the handle.
    EXPECT_EQ(none.createBuffer(&buffer, host, sizeof host), -12);
    EXPECT_EQ(buffer, untouched);
    EXPECT_EQ(none.releaseBuffer(buffer), -12);
    EXPECT_EQ(none.createTexture(texture, host, 1, 1, 1, false), 0);
    texture.handle = untouched;
    EXPECT_EQ(none.releaseTexture(texture), 0);
    EXPECT_EQ(texture.handle, nullptr);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "ERROR KernelEngine::createBuffer :: Unknown GPU framework. Value: -1",
                               "ERROR KernelEngine::releaseBuffer :: Unknown GPU framework. Value: -1",
                           }));
}

TEST_F(EngineMemory, DeviceLimitsAreTheDevicesOwn) {
    std::size_t width = 0, height = 0;
    cl_ulong allocation = 0;
    ASSERT_EQ(clGetDeviceInfo(openCL().device, CL_DEVICE_IMAGE2D_MAX_WIDTH, sizeof width, &width, nullptr), CL_SUCCESS);
    ASSERT_EQ(clGetDeviceInfo(openCL().device, CL_DEVICE_IMAGE2D_MAX_HEIGHT, sizeof height, &height, nullptr),
              CL_SUCCESS);
    ASSERT_EQ(clGetDeviceInfo(openCL().device, CL_DEVICE_MAX_MEM_ALLOC_SIZE, sizeof allocation, &allocation, nullptr),
              CL_SUCCESS);
    DeviceLimits limits;
    // The engine's limits must equal the values read from the device directly.
    ASSERT_TRUE(engine.queryDeviceLimits(limits));
    EXPECT_EQ(limits.maxImageWidth, width);
    EXPECT_EQ(limits.maxImageHeight, height);
    EXPECT_EQ(limits.maxAllocation, allocation);

    // Without a queue nothing is known.
    KernelEngine broken(enginetest::program(table));
    broken.framework = GPUFramework::OpenCL;
    broken.commandQueue = nullptr;
    // Set to 1 beforehand to show that a failed query zeroes the limits. The query returns false
    // and logs nothing.
    limits.maxImageWidth = 1;
    EXPECT_FALSE(broken.queryDeviceLimits(limits));
    EXPECT_EQ(limits.maxImageWidth, 0u);
    EXPECT_TRUE(log.lines().empty());
}
