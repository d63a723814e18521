// What the engine asks of the CUDA runtime on its success paths: allocation sizes, copy kinds and
// directions, array formats, texture and resource descriptions, launch geometry and arguments,
// synchronisation, and the release of everything it made.
#include <array>
#include <numeric>

#include "cuda/CudaTestSupport.h"
#include "Kernel/KernelProgram.h"
#include "Orvane_Render.h"

namespace {

using cudatest::CudaEngineTest;
using cudatest::rt;
using cudatest::valueOf;

using Calls = std::vector<std::string>;

}  // namespace

// createBuffer makes one cudaMalloc of exactly the host size and one host-to-device cudaMemcpy
// into that pointer; releaseBuffer frees that same pointer, and nothing is logged when all goes
// well.
TEST_F(CudaEngineTest, BufferIsAllocatedFilledFromTheHostAndFreed) {
    std::array<unsigned char, 144> host{};
    // Bytes 1 to 144 rather than zeros, so the memcmp below proves the data arrived; it can read
    // the returned pointer directly because rt() hands out device memory that lives in this
    // process.
    std::iota(host.begin(), host.end(), 1);
    void* buffer = nullptr;
    ASSERT_EQ(engine.createBuffer(&buffer, host.data(), host.size()), 0);
    ASSERT_EQ(rt().mallocs.size(), 1u);
    EXPECT_EQ(rt().mallocs[0].size, 144u);
    EXPECT_EQ(rt().mallocs[0].pointer, buffer);
    ASSERT_EQ(rt().memcpys.size(), 1u);
    EXPECT_EQ(rt().memcpys[0].dst, buffer);
    EXPECT_EQ(rt().memcpys[0].src, host.data());
    EXPECT_EQ(rt().memcpys[0].count, 144u);
    EXPECT_EQ(rt().memcpys[0].kind, cudaMemcpyHostToDevice);
    EXPECT_EQ(std::memcmp(buffer, host.data(), host.size()), 0);

    EXPECT_EQ(engine.releaseBuffer(buffer), 0);
    EXPECT_EQ(rt().frees, std::vector<void*>{buffer});
    // The whole call record is compared, so any extra runtime call, such as a synchronisation or a
    // second copy, fails the test.
    EXPECT_EQ(rt().calls, (Calls{"cudaMalloc", "cudaMemcpy", "cudaFree"}));
    EXPECT_TRUE(log.lines().empty());
}

// Each texture: an array of the data type's format, the rows copied in from host memory or from a
// device buffer, a texture object over it; released object first, then the array.
TEST_F(CudaEngineTest, TexturesFromHostAndDeviceMemory) {
    // Each row gives the record's inputs and then, after the marker, the channel format, texel
    // size, copy kind and CUDA modes the engine must derive from them.
    struct Case {
        const char* what;
        TextureCopyKind copy;
        TextureDataType type;
        bool is16f;
        TextureAddressMode address;
        TextureFilterMode filter;
        int32_t width, height, pitch;
        // expected
        cudaChannelFormatDesc format;
        std::size_t texelBytes;
        cudaMemcpyKind kind;
        // The last case gives out-of-range address and filter values, and the engine is expected
        // to fall back to clamp and point.
        cudaTextureAddressMode cudaAddress;
        cudaTextureFilterMode cudaFilter;
    };
    const auto f = cudaChannelFormatKindFloat;
    // clang-format off
    const Case cases[] = {
        {"noise as the render makes it", TextureCopyKind::FromHost, TextureDataType::Float4, false,
         TextureAddressMode::Wrap, TextureFilterMode::Point, 5, 3, 5, {32, 32, 32, 32, f}, 16, cudaMemcpyHostToDevice,
         cudaAddressModeWrap, cudaFilterModePoint},
        {"history as the render makes it", TextureCopyKind::FromDeviceBuffer, TextureDataType::Float4, false,
         TextureAddressMode::Wrap, TextureFilterMode::Point, 5, 3, 7, {32, 32, 32, 32, f}, 16,
         cudaMemcpyDeviceToDevice, cudaAddressModeWrap, cudaFilterModePoint},
        {"half history", TextureCopyKind::FromDeviceBuffer, TextureDataType::Float4, true, TextureAddressMode::Wrap,
         TextureFilterMode::Point, 5, 3, 6, {16, 16, 16, 16, f}, 8, cudaMemcpyDeviceToDevice, cudaAddressModeWrap,
         cudaFilterModePoint},
        {"one float, clamped, linear", TextureCopyKind::FromHost, TextureDataType::Float, false,
         TextureAddressMode::Clamp, TextureFilterMode::Linear, 4, 2, 4, {32, 0, 0, 0, f}, 4, cudaMemcpyHostToDevice,
         cudaAddressModeClamp, cudaFilterModeLinear},
        {"one half (16f leaves it), border", TextureCopyKind::FromDeviceBuffer, TextureDataType::Half, true,
         TextureAddressMode::Border, TextureFilterMode::Point, 3, 4, 8, {16, 0, 0, 0, f}, 2,
         cudaMemcpyDeviceToDevice, cudaAddressModeBorder, cudaFilterModePoint},
        {"four halves, unknown modes", TextureCopyKind::FromHost, TextureDataType::Half4, false,
         static_cast<TextureAddressMode>(7), static_cast<TextureFilterMode>(5), 2, 2, 3, {16, 16, 16, 16, f}, 8,
         cudaMemcpyHostToDevice, cudaAddressModeClamp, cudaFilterModePoint},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rt().reset();
        // The host data covers the full pitch: for the history case it is 7 x 3 x 16 = 336 bytes,
        // though only 5 texels of each 7-texel row are copied.
        const std::size_t bytes = static_cast<std::size_t>(c.pitch) * c.height * c.texelBytes;
        std::vector<unsigned char> host(bytes);
        std::iota(host.begin(), host.end(), 7);
        void* device = nullptr;
        const void* source = host.data();
        // In the device-buffer cases the same bytes are put in runtime device memory, so the copy
        // source is a device pointer and the copy kind must be device-to-device.
        if (c.copy == TextureCopyKind::FromDeviceBuffer) {
            device = rt().hostDeviceMemory(bytes);
            std::memcpy(device, host.data(), bytes);
            source = device;
        }

        Texture texture{nullptr, 99, c.copy, c.type, c.address, c.filter};
        // is16f narrows the channels to 16 bits: Float4 with is16f gives 16-bit channels and
        // 8-byte texels, while Half stays 16-bit either way.
        ASSERT_EQ(engine.createTexture(texture, source, c.width, c.height, c.pitch, c.is16f), 0);
        EXPECT_EQ(texture.dataType, c.type);  // the record keeps its own type

        ASSERT_EQ(rt().arrays.size(), 1u);
        const cudastandin::MallocArrayCall& array = rt().arrays[0];
        EXPECT_TRUE(cudatest::sameFormat(array.desc, c.format));
        EXPECT_EQ(array.width, static_cast<std::size_t>(c.width));
        EXPECT_EQ(array.height, static_cast<std::size_t>(c.height));
        EXPECT_EQ(array.flags, 0u);
        // The record's handle is the CUDA array itself, which releaseTexture clears again.
        EXPECT_EQ(texture.handle, array.array);

        ASSERT_EQ(rt().arrayCopies.size(), 1u);
        const cudastandin::ArrayCopyCall& copy = rt().arrayCopies[0];
        EXPECT_EQ(copy.array, array.array);
        EXPECT_EQ(copy.wOffset, 0u);
        EXPECT_EQ(copy.hOffset, 0u);
        EXPECT_EQ(copy.src, source);
        // The source pitch is the row length in texels times the texel size, and the width is only
        // the visible part: pitch 7, width 5 and 16-byte texels give spitch 112 and width 80, so
        // 32 bytes of each row are skipped.
        EXPECT_EQ(copy.spitch, static_cast<std::size_t>(c.pitch) * c.texelBytes);
        EXPECT_EQ(copy.width, static_cast<std::size_t>(c.width) * c.texelBytes);
        EXPECT_EQ(copy.height, static_cast<std::size_t>(c.height));
        EXPECT_EQ(copy.kind, c.kind);
        // The rows arrived packed, without the source's pitch padding.
        const std::vector<unsigned char> texels = rt().arrayBytes(array.array);
        const std::size_t rowBytes = static_cast<std::size_t>(c.width) * c.texelBytes;
        ASSERT_EQ(texels.size(), rowBytes * c.height);
        for (int32_t y = 0; y < c.height; ++y) {
            // Row y of the array must equal row y of the source read at its pitch, so a copy that
            // used the width as the pitch would fail the padded cases.
            EXPECT_EQ(std::memcmp(texels.data() + y * rowBytes, host.data() + y * copy.spitch, rowBytes), 0) << y;
        }

        ASSERT_EQ(rt().textures.size(), 1u);
        const cudastandin::TextureCall& made = rt().textures[0];
        EXPECT_EQ(made.resource.resType, cudaResourceTypeArray);
        EXPECT_EQ(made.resource.res.array.array, array.array);
        // The description is compared byte for byte, so a stray non-zero field also fails; the
        // message prints only the fields the engine sets.
        EXPECT_TRUE(cudatest::sameDesc(made.texture, cudatest::textureDesc(c.cudaAddress, c.cudaFilter)))
            << "address " << made.texture.addressMode[0] << "/" << made.texture.addressMode[1] << "/"
            << made.texture.addressMode[2] << ", filter " << made.texture.filterMode << ", read "
            << made.texture.readMode << ", normalised " << made.texture.normalizedCoords;
        EXPECT_FALSE(made.withView);
        EXPECT_EQ(texture.textureObject, made.object);

        const cudaTextureObject_t object = texture.textureObject;
        // Release destroys the texture object before it frees the array, as the call list below
        // checks, and it clears the handle.
        EXPECT_EQ(engine.releaseTexture(texture), 0);
        EXPECT_EQ(texture.handle, nullptr);
        EXPECT_EQ(rt().destroyedTextures, std::vector<cudaTextureObject_t>{object});
        EXPECT_EQ(rt().freedArrays, std::vector<cudaArray_t>{array.array});
        EXPECT_EQ(rt().calls, (Calls{"cudaMallocArray", "cudaMemcpy2DToArray", "cudaCreateTextureObject",
                                     "cudaDestroyTextureObject", "cudaFreeArray"}));
        // Memory made here through rt() belongs to the test and must be freed here; the engine
        // only copied from it.
        if (device != nullptr) rt().freeHostDeviceMemory(device);
    }
    EXPECT_TRUE(log.lines().empty());
}

// A launch passes the kernel's launch key, the engine's grid and block, no shared memory, the
// default stream and the argument pointers in parameter order; synchronisation follows when asked.
TEST_F(CudaEngineTest, LaunchGeometryArgumentsAndSynchronisation) {
    // A copy of the shared noise record with its own object value, so the address of its field
    // belongs to this test.
    Texture noise = noiseTexture;
    noise.textureObject = 0x5151;
    void* frames[5] = {reinterpret_cast<void*>(0x11), reinterpret_cast<void*>(0x12), reinterpret_cast<void*>(0x13),
                       reinterpret_cast<void*>(0x14), reinterpret_cast<void*>(0x15)};
    void* params = reinterpret_cast<void*>(0x20);
    const PixelKernelArgs scalars{1, 2, 3, 4, 5, 6, 7, 8};
    engine.resetArgs();
    engine.addTextureArg(noise);
    for (void* frame : frames) engine.addFrameArg(frame);
    engine.addBufferArg(params);
    engine.args.scalars.setPixel(scalars);

    struct Case {
        int32_t width, height, block;
        bool sync;
        dim3 grid, blockDim;
    };
    // The grid is the size divided by the block, rounded up: 1921 / 8 = 240.125 gives 241 and 1081
    // / 8 gives 136, while 33 x 17 in blocks of 16 gives 3 x 2.
    const Case cases[] = {
        {1920, 1080, 8, true, {240, 135, 1}, {8, 8, 1}},
        {1921, 1081, 8, false, {241, 136, 1}, {8, 8, 1}},
        {33, 17, 16, true, {3, 2, 1}, {16, 16, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " in blocks of " << c.block);
        rt().reset();
        ASSERT_EQ(engine.setThreadBlockSize(c.width, c.height, c.block), 0);
        // The arguments are set once above and checked again in every case, so they must survive
        // both setThreadBlockSize and earlier launches.
        ASSERT_EQ(engine.runKernel("PixelKernel", true, c.sync), 0);
        const Calls expected = c.sync ? Calls{"cudaLaunchKernel", "cudaDeviceSynchronize"} : Calls{"cudaLaunchKernel"};
        EXPECT_EQ(rt().calls, expected);
        ASSERT_EQ(rt().launches.size(), 1u);
        const cudastandin::LaunchCall& launch = rt().launches[0];
        EXPECT_EQ(launch.func, kernels::pixelKernelLaunchKey());
        EXPECT_EQ(launch.kernel, "PixelKernel");
        EXPECT_EQ((std::array<unsigned, 3>{launch.grid.x, launch.grid.y, launch.grid.z}),
                  (std::array<unsigned, 3>{c.grid.x, c.grid.y, c.grid.z}));
        EXPECT_EQ((std::array<unsigned, 3>{launch.block.x, launch.block.y, launch.block.z}),
                  (std::array<unsigned, 3>{c.blockDim.x, c.blockDim.y, c.blockDim.z}));
        EXPECT_EQ(launch.sharedMem, 0u);
        EXPECT_EQ(launch.stream, nullptr);
        // 15 values: one texture, five frames, one buffer and eight scalars, in the order they
        // were added.
        ASSERT_EQ(launch.values.size(), 15u);
        EXPECT_EQ(launch.args[0], &noise.textureObject);  // bound by address: the record's own field
        EXPECT_EQ(valueOf<uint64_t>(launch.values[0]), 0x5151u);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(valueOf<void*>(launch.values[1 + i]), frames[i]) << i;
        EXPECT_EQ(valueOf<void*>(launch.values[6]), params);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(valueOf<int32_t>(launch.values[7 + i]), i + 1) << i;
    }
    EXPECT_TRUE(log.lines().empty());
}

// The device's limits come from the current device: its 2-D array width and height and its memory.
// A query that fails leaves all zero and no error behind on the thread.
TEST_F(CudaEngineTest, DeviceLimitsFromTheCurrentDevice) {
    DeviceLimits limits;
    ASSERT_TRUE(engine.queryDeviceLimits(limits));
    // These are the values rt() reports for the current device, passed through unchanged; 8 << 30
    // bytes is 8 GiB.
    EXPECT_EQ(limits.maxImageWidth, 131072u);
    EXPECT_EQ(limits.maxImageHeight, 65536u);
    EXPECT_EQ(limits.maxAllocation, uint64_t{8} << 30);

    for (const char* call : {"cudaGetDevice", "cudaDeviceGetAttribute", "cudaMemGetInfo"}) {
        SCOPED_TRACE(call);
        rt().reset();
        // Each of the three queries fails in turn, and any one failure makes the whole query fail
        // and zeroes all three limits, not only the one that query feeds.
        rt().faults.fail(call, cudaErrorInsufficientDriver);
        EXPECT_FALSE(engine.queryDeviceLimits(limits));
        EXPECT_EQ(limits.maxImageWidth, 0u);
        EXPECT_EQ(limits.maxImageHeight, 0u);
        EXPECT_EQ(limits.maxAllocation, 0u);
        // The injected error must not remain as the thread's last error, or a later CUDA check
        // somewhere else would report it.
        EXPECT_EQ(cudaPeekAtLastError(), cudaSuccess);
    }
    EXPECT_TRUE(log.lines().empty());
}

// The runtime may have no text for an error (the Windows runtime without a driver answers null):
// the line then carries the error's name, or failing that its number, and never a null pointer.
TEST_F(CudaEngineTest, AnErrorWithoutTextIsReportedByNameOrNumber) {
    struct Case {
        std::vector<const char*> refused;
        std::string line;
    };
    // Refusing only the error text leaves the name; refusing the name as well leaves the number,
    // where 35 is the value of cudaErrorInsufficientDriver.
    for (const Case& c : {Case{{"cudaGetErrorString"}, "CUDA Assert: cudaErrorInsufficientDriver"},
                          Case{{"cudaGetErrorString", "cudaGetErrorName"}, "CUDA Assert: CUDA error 35"}}) {
        SCOPED_TRACE(c.line);
        rt().reset();
        log.clear();
        rt().faults.fail("cudaMalloc", cudaErrorInsufficientDriver);
        for (const char* call : c.refused) rt().faults.fail(call, 1);
        void* buffer = nullptr;
        // createBuffer fails with -20 and logs exactly one line that names the operation.
        EXPECT_EQ(engine.createBuffer(&buffer, "x", 1), -20);
        EXPECT_EQ(log.lines(), std::vector<std::string>{"ERROR KernelEngine::createBuffer :: " + c.line});
    }
}
