// The shared render pass on a CUDA engine over the stand-in runtime: every call of a whole render,
// the release of everything it made, and renders after a failed CUDA call.
#include <algorithm>
#include <map>
#include <set>

#include "cuda/CudaTestSupport.h"
#include "Kernel/KernelProgram.h"
#include "Orvane_Render.h"
#include "hostapi/AE_SmartRender.h"
#include "Orvane_KernelData.h"

namespace {

using cudatest::rt;
using cudatest::valueOf;

// The host's GPU frames as device memory of the stand-in.
struct Frame {
    // rowBytes counts bytes including any padding; the origin is where the frame sits on the
    // output, and getOrigin reports it.
    int32_t width, height, rowBytes, originX, originY;
    void* data;
};

// The render's frame manager: it owns every frame it makes in frames_ and frees any still there
// when it is destroyed, and it also copies each work frame the render creates into made so the
// checks can read it.
class CudaFrames : public IGPUBufferManager {
public:
    explicit CudaFrames(int32_t bytesPerPixel) : bpp_(bytesPerPixel) {}
    ~CudaFrames() override {
        for (Frame* f : frames_) {
            rt().freeHostDeviceMemory(f->data);
            delete f;
        }
    }
    Frame* make(int32_t width, int32_t height, int32_t padding = 0, int32_t originX = 0, int32_t originY = 0) {
        // Row bytes include the padding texels: make(15, 9, 3) at 16 bytes per pixel gives (15 +
        // 3) x 16 = 288 bytes, a pitch of 18 texels.
        const int32_t rowBytes = (width + padding) * bpp_;
        auto* f = new Frame{width,   height,  rowBytes,
                            originX, originY, rt().hostDeviceMemory(static_cast<std::size_t>(rowBytes) * height)};
        frames_.insert(f);
        return f;
    }
    // The render's work frames all come through here, unpadded and at the origin; the RenderInfo
    // is not read.
    int32_t createWorld(const RenderInfo&, int32_t width, int32_t height, void** world) override {
        Frame* f = make(width, height);
        made.push_back(*f);
        *world = f;
        return 0;
    }
    int32_t getWorldData(void* world, void** data) override {
        *data = static_cast<Frame*>(world)->data;
        return 0;
    }
    int32_t disposeWorld(void* world) override {
        auto* f = static_cast<Frame*>(world);
        // A frame not made here, or one already disposed, is refused with an error rather than
        // freed a second time.
        if (frames_.erase(f) == 0) return PF_Err_BAD_CALLBACK_PARAM;
        rt().freeHostDeviceMemory(f->data);
        delete f;
        ++disposed;
        return 0;
    }
    int32_t getRowBytes(void* world, int32_t* rowBytes) override {
        *rowBytes = static_cast<Frame*>(world)->rowBytes;
        return 0;
    }
    int32_t getSize(void* world, int32_t* width, int32_t* height) override {
        *width = static_cast<Frame*>(world)->width;
        *height = static_cast<Frame*>(world)->height;
        return 0;
    }
    // The two middle arguments are ignored; each frame reports the origin it was made with.
    int32_t getOrigin(void* world, int32_t, int32_t, int32_t* x, int32_t* y) override {
        *x = static_cast<Frame*>(world)->originX;
        *y = static_cast<Frame*>(world)->originY;
        return 0;
    }

    // These are copies, so each frame's size and data address stay readable after disposal; the
    // data pointers are only compared, since their memory has been freed.
    std::vector<Frame> made;  // the work frames as they were made, in order (all disposed by now)
    int disposed = 0;

private:
    int32_t bpp_;
    std::set<Frame*> frames_;
};

// One render of `trail` frames of 20 x 12 into a 20 x 12 output; the frames lie on the output, or
// (placed) at (2, 1) with padded rows, which takes them through the canvas.
struct RenderSetup {
    // Half renders use 8 bytes per pixel and float renders 16; the output is made first, then one
    // source per trail frame.
    explicit RenderSetup(bool half, bool placed, int32_t trail = 2)
        : half(half), frames(half ? 8 : 16), info{PF_PixelFormat_GPU_BGRA128, 1, 1, 0, 0, half ? 8 : 16, 8} {
        output = frames.make(20, 12);
        for (int32_t i = 0; i < trail; ++i) {
            // Placed sources are 15 x 9 with 3 texels of row padding at (2, 1), so they do not
            // cover the 20 x 12 output.
            sources.push_back(placed ? frames.make(15, 9, 3, 2, 1) : frames.make(20, 12));
        }
        kernelData.trailFrames = trail;
        // bufferSize sets the history width to 32; its height is 32 x 12 / 20 = 19.2, truncated to
        // 19 rows.
        kernelData.bufferSize = 32;
        kernelData.params.fadeAmount = 0.3f;
        kernelData.params.bits_x = 2;
        kernelData.params.is_bits_uniform = true;
    }
    int32_t render(KernelEngine& engine) {
        const std::vector<void*> list(sources.begin(), sources.end());
        return RenderUnified(frames, engine, info, list, OutputFrame{output, output->rowBytes, 20, 12}, kernelData,
                             half, true);
    }

    bool half;
    CudaFrames frames;
    RenderInfo info;
    Frame* output;
    std::vector<Frame*> sources;
    KernelData kernelData;
};

// A fixture of its own so these tests are grouped apart; it keeps the SetUp and TearDown of
// CudaEngineTest, which check that nothing is left live.
class CudaRender : public cudatest::CudaEngineTest {};

}  // namespace

// Every call of a render, in order, with its arguments; everything made is released.
TEST_F(CudaRender, EveryCallOfARender) {
    // All four combinations of precision and placement, each starting from a fresh runtime record
    // and a cleared log.
    for (const bool half : {false, true}) {
        for (const bool placed : {false, true}) {
            SCOPED_TRACE(testing::Message() << (half ? "half" : "float") << (placed ? ", placed" : ", in place"));
            rt().reset();
            log.clear();
            RenderSetup setup(half, placed);
            ASSERT_EQ(setup.render(engine), 0);
            EXPECT_TRUE(log.lines().empty());
            const std::size_t bpp = half ? 8 : 16;
            // canvas, history A and B, mask; the history is 32 x 19 (32 x 12 / 20).
            ASSERT_EQ(setup.frames.made.size(), 4u);
            const Frame* canvas = &setup.frames.made[0];
            const Frame* historyA = &setup.frames.made[1];
            const Frame* historyB = &setup.frames.made[2];
            const Frame* mask = &setup.frames.made[3];
            ASSERT_EQ(historyA->height, 19);
            // History frames have no padding, so this comes to 32 texels; rowBytes is divided by
            // bpp to turn bytes into texels.
            const int32_t historyPitch = historyA->rowBytes / static_cast<int32_t>(bpp);

            // The noise image: 256 x 256 four-float texels from the host table, wrapping, point sampled.
            ASSERT_EQ(rt().arrays.size(), 3u);
            EXPECT_TRUE(cudatest::sameFormat(rt().arrays[0].desc, {32, 32, 32, 32, cudaChannelFormatKindFloat}));
            EXPECT_EQ(rt().arrays[0].width, 256u);
            EXPECT_EQ(rt().arrays[0].height, 256u);
            ASSERT_EQ(rt().arrayCopies.size(), 3u);
            const cudastandin::ArrayCopyCall& noise = rt().arrayCopies[0];
            EXPECT_EQ(noise.src, kernels::noiseTable());
            // 256 texels of 16 bytes give 4096 bytes per row; the table is packed, so its pitch
            // and width are equal.
            EXPECT_EQ(noise.spitch, 4096u);
            EXPECT_EQ(noise.width, 4096u);
            EXPECT_EQ(noise.height, 256u);
            EXPECT_EQ(noise.kind, cudaMemcpyHostToDevice);

            // The two history images of the last pass: over the buffers the last pass wrote, copied
            // on the device, in the render's precision.
            const Frame* written = historyA;  // two passes: A -> B, then B -> A
            // The second history texture is built over the mask buffer, not over the other history
            // buffer.
            const void* historySources[2] = {written->data, mask->data};
            for (int i = 1; i <= 2; ++i) {
                const cudastandin::MallocArrayCall& array = rt().arrays[static_cast<std::size_t>(i)];
                const int bits = half ? 16 : 32;
                EXPECT_TRUE(cudatest::sameFormat(array.desc, {bits, bits, bits, bits, cudaChannelFormatKindFloat}))
                    << i;
                EXPECT_EQ(array.width, 32u);
                EXPECT_EQ(array.height, 19u);
                const cudastandin::ArrayCopyCall& copy = rt().arrayCopies[static_cast<std::size_t>(i)];
                EXPECT_EQ(copy.src, historySources[i - 1]) << i;
                EXPECT_EQ(copy.spitch, static_cast<std::size_t>(historyPitch) * bpp) << i;
                EXPECT_EQ(copy.width, 32u * bpp) << i;
                EXPECT_EQ(copy.height, 19u) << i;
                EXPECT_EQ(copy.kind, cudaMemcpyDeviceToDevice) << i;
            }
            ASSERT_EQ(rt().textures.size(), 3u);
            for (const cudastandin::TextureCall& t : rt().textures) {
                EXPECT_TRUE(
                    cudatest::sameDesc(t.texture, cudatest::textureDesc(cudaAddressModeWrap, cudaFilterModePoint)));
                EXPECT_EQ(t.resource.resType, cudaResourceTypeArray);
                EXPECT_FALSE(t.withView);
            }
            // Texture i sits over array i: the noise first, then the history written last, then
            // the mask.
            for (std::size_t i = 0; i < 3; ++i)
                EXPECT_EQ(rt().textures[i].resource.res.array.array, rt().arrays[i].array);

            // One parameter block per pass, with that pass's number and weight.
            ASSERT_EQ(rt().mallocs.size(), 2u);
            ASSERT_EQ(rt().memcpys.size(), 2u);
            for (int pass = 0; pass < 2; ++pass) {
                const cudastandin::MemcpyCall& copy = rt().memcpys[static_cast<std::size_t>(pass)];
                EXPECT_EQ(rt().mallocs[static_cast<std::size_t>(pass)].size, sizeof(KernelParams));
                EXPECT_EQ(copy.dst, rt().mallocs[static_cast<std::size_t>(pass)].pointer);
                EXPECT_EQ(copy.count, sizeof(KernelParams));
                EXPECT_EQ(copy.kind, cudaMemcpyHostToDevice);
                KernelParams params;
                ASSERT_EQ(copy.bytes.size(), sizeof params);
                std::memcpy(&params, copy.bytes.data(), sizeof params);
                EXPECT_EQ(params.iter_frame, pass);
                // The first pass blends fully and the later pass not at all, while fadeAmount
                // comes through from the setup unchanged.
                EXPECT_EQ(params.blending, pass == 0 ? 1.0f : 0.0f);
                EXPECT_EQ(params.fadeAmount, 0.3f);
            }

            // The launches, each waited for.
            std::vector<std::string> expected;
            // Placed renders resize each source onto the canvas before its pixel pass; MainKernel
            // runs once, after both passes.
            for (int pass = 0; pass < 2; ++pass) {
                if (placed) expected.push_back("ResizeKernel");
                expected.push_back("PixelKernel");
            }
            expected.push_back("MainKernel");
            std::vector<std::string> launched;
            for (const auto& l : rt().launches) launched.push_back(l.kernel);
            ASSERT_EQ(launched, expected);
            std::vector<std::string> afterLaunch;
            // This gathers the call that follows each launch; every one must be a synchronisation,
            // because the render asks for it.
            for (std::size_t i = 0; i + 1 < rt().calls.size(); ++i) {
                if (rt().calls[i] == "cudaLaunchKernel") afterLaunch.push_back(rt().calls[i + 1]);
            }
            EXPECT_EQ(afterLaunch, std::vector<std::string>(expected.size(), "cudaDeviceSynchronize"));

            // When placed, every kernel reads the canvas; in place, each pixel pass reads its own
            // source, and MainKernel reads the last one set.
            const void* source = placed ? canvas->data : nullptr;
            const int32_t pitch = setup.output->rowBytes / static_cast<int32_t>(bpp);
            // The 16-bit flag passed to all three kernels, 1 for half renders.
            const int32_t sixteen = half ? 1 : 0;
            std::size_t next = 0;
            for (int pass = 0; pass < 2; ++pass) {
                // Sources are taken last first: with two of them, pass 0 reads sources[1] and pass
                // 1 reads sources[0].
                const Frame* frame = setup.sources[static_cast<std::size_t>(1 - pass)];
                void* params = rt().mallocs[static_cast<std::size_t>(pass)].pointer;
                if (placed) {
                    // The resize grid covers the 20 x 12 output in 8 x 8 blocks: 20 / 8 rounds up
                    // to 3 and 12 / 8 to 2.
                    const cudastandin::LaunchCall& resize = rt().launches[next++];
                    EXPECT_EQ(resize.func, kernels::resizeKernelLaunchKey());
                    EXPECT_EQ(resize.grid.x, 3u);
                    EXPECT_EQ(resize.grid.y, 2u);
                    EXPECT_EQ(resize.block.x, 8u);
                    // 11 values: the source and canvas pointers, then nine scalars.
                    ASSERT_EQ(resize.values.size(), 11u);
                    EXPECT_EQ(valueOf<void*>(resize.values[0]), frame->data);
                    EXPECT_EQ(valueOf<void*>(resize.values[1]), canvas->data);
                    const int32_t scalars[9] = {
                        frame->rowBytes / static_cast<int32_t>(bpp), pitch, sixteen, 15, 9, 20, 12, 2, 1};
                    for (int i = 0; i < 9; ++i) EXPECT_EQ(valueOf<int32_t>(resize.values[2 + i]), scalars[i]) << i;
                } else {
                    source = frame->data;
                }
                const cudastandin::LaunchCall& pixel = rt().launches[next++];
                EXPECT_EQ(pixel.func, kernels::pixelKernelLaunchKey());
                // The pixel grid covers the 32 x 19 history, not the output: 32 / 8 = 4, and 19 /
                // 8 rounds up to 3.
                EXPECT_EQ(pixel.grid.x, 4u);
                EXPECT_EQ(pixel.grid.y, 3u);
                EXPECT_EQ(pixel.block.x, 8u);
                EXPECT_EQ(pixel.block.y, 8u);
                ASSERT_EQ(pixel.values.size(), 15u);
                EXPECT_EQ(valueOf<uint64_t>(pixel.values[0]), rt().textures[0].object);
                const Frame* read = pass == 0 ? historyA : historyB;
                const Frame* write = pass == 0 ? historyB : historyA;
                // Each pass reads one history buffer and writes the other; the mask appears both
                // as read and as written, and the pass's own parameter block comes last.
                const void* buffers[6] = {source, read->data, mask->data, write->data, mask->data, params};
                for (int i = 0; i < 6; ++i) EXPECT_EQ(valueOf<const void*>(pixel.values[1 + i]), buffers[i]) << i;
                const int32_t scalars[8] = {pitch, historyPitch, sixteen, 1, 20, 12, 32, 19};
                for (int i = 0; i < 8; ++i) EXPECT_EQ(valueOf<int32_t>(pixel.values[7 + i]), scalars[i]) << i;
            }
            const cudastandin::LaunchCall& main = rt().launches[next];
            EXPECT_EQ(main.func, kernels::mainKernelLaunchKey());
            EXPECT_EQ(main.grid.x, 3u);
            EXPECT_EQ(main.grid.y, 2u);
            // Ten values: two textures, the source, the output, the last pass's parameter block
            // and five scalars.
            ASSERT_EQ(main.values.size(), 10u);
            EXPECT_EQ(valueOf<uint64_t>(main.values[0]), rt().textures[1].object);
            EXPECT_EQ(valueOf<uint64_t>(main.values[1]), rt().textures[2].object);
            EXPECT_EQ(valueOf<const void*>(main.values[2]), source);
            EXPECT_EQ(valueOf<const void*>(main.values[3]), setup.output->data);
            EXPECT_EQ(valueOf<const void*>(main.values[4]), rt().mallocs[1].pointer);
            const int32_t scalars[5] = {pitch, sixteen, 1, 20, 12};
            for (int i = 0; i < 5; ++i) EXPECT_EQ(valueOf<int32_t>(main.values[5 + i]), scalars[i]) << i;

            // Everything made is released: each block, texture object and array once.
            std::multiset<void*> freed(rt().frees.begin(), rt().frees.end());
            EXPECT_EQ(freed, (std::multiset<void*>{rt().mallocs[0].pointer, rt().mallocs[1].pointer}));
            std::multiset<cudaTextureObject_t> destroyed(rt().destroyedTextures.begin(), rt().destroyedTextures.end());
            EXPECT_EQ(destroyed, (std::multiset<cudaTextureObject_t>{rt().textures[0].object, rt().textures[1].object,
                                                                     rt().textures[2].object}));
            std::multiset<cudaArray_t> arrays(rt().freedArrays.begin(), rt().freedArrays.end());
            EXPECT_EQ(arrays,
                      (std::multiset<cudaArray_t>{rt().arrays[0].array, rt().arrays[1].array, rt().arrays[2].array}));
            EXPECT_EQ(rt().liveAllocations(), 0u);
            EXPECT_EQ(rt().liveArrays(), 0u);
            EXPECT_EQ(rt().liveTextures(), 0u);
            // Four work frames are disposed; the output and the sources stay with setup.frames
            // until it goes out of scope.
            EXPECT_EQ(setup.frames.disposed, 4);
        }
    }
}

// A CUDA call that fails once fails its own step only: the render reports it with the runtime's
// text, releases what it made, leaves no error behind on the thread, and the next render works.
TEST_F(CudaRender, OneFailedCallThenRendersWorkAgain) {
    // nth picks which occurrence of the call fails; in this placed float render cudaMemcpy #2 is
    // the second pass's parameter copy, and cudaMallocArray #1 is the noise array.
    struct Case {
        const char* call;
        int nth;
        cudaError_t error;
        const char* function;  // the engine operation whose line reports it
        // This is what RenderUnified returns, namely the failing operation's own code: -20 for
        // buffers, -21 for textures and -14 for launches.
        int32_t code;
    };
    const Case cases[] = {
        {"cudaMalloc", 1, cudaErrorMemoryAllocation, "createBuffer", -20},
        {"cudaMemcpy", 2, cudaErrorInvalidValue, "createBuffer", -20},
        {"cudaMallocArray", 1, cudaErrorMemoryAllocation, "createTexture", -21},
        {"cudaMemcpy2DToArray", 2, cudaErrorInvalidValue, "createTexture", -21},
        {"cudaCreateTextureObject", 3, cudaErrorInvalidValue, "createTexture", -21},
        {"cudaLaunchKernel", 1, cudaErrorInvalidConfiguration, "runKernel", -14},
        {"cudaDeviceSynchronize", 3, cudaErrorLaunchFailure, "runKernel", -14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.call << " #" << c.nth);
        rt().reset();
        log.clear();
        {
            // Kept in its own scope so the failing render's frames are freed by its CudaFrames
            // before the renders below begin.
            RenderSetup failing(false, true);
            rt().faults.fail(c.call, c.error, c.nth);
            EXPECT_EQ(failing.render(engine), c.code);
            const std::vector<std::string> lines = log.lines();
            // Only the first line is checked; the render may log more lines after it.
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines[0], std::string("ERROR KernelEngine::") + c.function +
                                    " :: CUDA Assert: " + cudaGetErrorString(c.error));
            EXPECT_EQ(rt().liveAllocations(), 0u);
            EXPECT_EQ(rt().liveArrays(), 0u);
            EXPECT_EQ(rt().liveTextures(), 0u);
            EXPECT_EQ(cudaPeekAtLastError(), cudaSuccess);
            // Only objects this render made are destroyed: a stale one may be another render's.
            for (const cudaTextureObject_t destroyed : rt().destroyedTextures) {
                const bool made = std::any_of(rt().textures.begin(), rt().textures.end(),
                                              [&](const auto& call) { return call.object == destroyed; });
                // A zero object is accepted alongside the objects this render made.
                EXPECT_TRUE(destroyed == 0 || made) << "destroyed texture object " << destroyed;
            }
        }

        // A buffer on its own, then whole renders.
        log.clear();
        void* buffer = nullptr;
        const float host[4] = {1, 2, 3, 4};
        // The same engine, without a new init, must make a buffer and then two full renders
        // without logging anything.
        EXPECT_EQ(engine.createBuffer(&buffer, host, sizeof host), 0);
        EXPECT_EQ(engine.releaseBuffer(buffer), 0);
        for (int i = 0; i < 2; ++i) {
            RenderSetup next(false, true);
            EXPECT_EQ(next.render(engine), 0) << "render " << i;
        }
        EXPECT_EQ(log.lines(), std::vector<std::string>{});
    }
}

// A history taller than the device's 2-D arrays is refused from the device's own limits, before
// any frame, buffer or array is made.
TEST_F(CudaRender, HistoryBeyondTheDevicesArraysIsRefusedBeforeAnythingIsMade) {
    CudaFrames frames(16);
    // Output and source are 3 x 4096, so bufferSize 512 asks for a history of 512 x (512 x 4096 /
    // 3) = 512 x 699050, far above the device's 65536 rows.
    Frame* output = frames.make(3, 4096);
    Frame* source = frames.make(3, 4096);
    KernelData kernelData;
    kernelData.trailFrames = 1;
    kernelData.bufferSize = 512;  // a history of 512 x 699050
    const RenderInfo info{PF_PixelFormat_GPU_BGRA128, 1, 1, 0, 0, 16, 8};
    // RenderUnified returns -16 for a history beyond the device's limits.
    EXPECT_EQ(RenderUnified(frames, engine, info, {source}, OutputFrame{output, output->rowBytes, 3, 4096}, kernelData,
                            false, true),
              -16);
    EXPECT_TRUE(frames.made.empty());
    // Only the limit queries run (the device, two attributes and the memory), with no allocation,
    // array or launch.
    EXPECT_EQ(rt().calls, (std::vector<std::string>{"cudaGetDevice", "cudaDeviceGetAttribute", "cudaDeviceGetAttribute",
                                                    "cudaMemGetInfo"}));
    const std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    // The line names both the history size that was asked for and the device's 2-D array limits.
    EXPECT_NE(lines[0].find("512 x 699050"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("131072 x 65536"), std::string::npos) << lines[0];
}
