// Engine set-up and tear-down under each framework: the program build on PoCL and its failures,
// CUDA without a GPU call, Metal and unknown frameworks.
#include <gtest/gtest.h>

#include <algorithm>

#include "Kernel/KernelProgram.h"
#include "unit/test_engine_support.h"

using enginetest::clSpy;
using enginetest::openCL;

namespace {

// Opens the shared device first, then clears the spy's records and faults and the captured log, so
// each test sees only the calls it makes.
class EngineSetup : public ::testing::Test {
protected:
    void SetUp() override {
        openCL();
        clSpy().reset();
        log.clear();
    }
    enginetest::EngineLog log;
    // The three kernel names with made-up handle values, in the real program's order.
    std::array<KernelTableEntry, 3> table = enginetest::fakeKernelTable();
};

// Asks OpenCL for a kernel's function name. One byte of the zeroed buffer is held back so the
// result stays terminated.
std::string kernelName(void* kernel) {
    char name[128] = {};
    clGetKernelInfo(static_cast<cl_kernel>(kernel), CL_KERNEL_FUNCTION_NAME, sizeof name - 1, name, nullptr);
    return name;
}

}  // namespace

// A constructed engine touches no device. It has no framework and no queue, unit block and grid
// sizes, zero launch sizes, empty argument lists, and a kernel table copied from the description
// as given.
TEST_F(EngineSetup, NewEngineIsEmpty) {
    KernelEngine engine(enginetest::program(table));
    EXPECT_FALSE(engine.initialized);
    EXPECT_EQ(engine.framework, GPUFramework::None);
    EXPECT_EQ(engine.commandQueue, nullptr);
    EXPECT_EQ(engine.blockDim, (std::array<uint32_t, 3>{1, 1, 1}));
    EXPECT_EQ(engine.gridDim, (std::array<uint32_t, 3>{1, 1, 1}));
    EXPECT_EQ(engine.localSize, (std::array<uint64_t, 2>{0, 0}));
    EXPECT_EQ(engine.globalSize, (std::array<uint64_t, 2>{0, 0}));
    EXPECT_TRUE(engine.args.textures.empty() && engine.args.buffers.empty() && engine.args.frames.empty() &&
                engine.args.images.empty() && engine.args.scalars.values.empty());
    ASSERT_EQ(engine.kernels.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_STREQ(engine.kernels[i].name, table[i].name);
        EXPECT_EQ(engine.kernels[i].handle, table[i].handle);
    }
}

TEST_F(EngineSetup, OpenCLBuildsTheProgramAndDestructionReleasesTheThreeKernels) {
    // The handles are kept here so the release order can be checked after the engine is gone.
    std::vector<void*> kernels;
    {
        KernelEngine engine(enginetest::program(table));
        ASSERT_EQ(engine.init(GPUFramework::OpenCL, openCL().queue, enginetest::kProbeProgram), 0);
        EXPECT_TRUE(engine.initialized);
        EXPECT_EQ(engine.framework, GPUFramework::OpenCL);
        EXPECT_EQ(engine.commandQueue, openCL().queue);
        EXPECT_EQ(log.lines(), std::vector<std::string>{"Initializing new device: OpenCL..."});
        // PoCL offers no image over a buffer: textures from buffers are copies.
        EXPECT_EQ(engine.openCLImagePitchAlignment, 0u);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(kernelName(engine.kernels[i].handle), table[i].name);
            kernels.push_back(engine.kernels[i].handle);
        }
        EXPECT_TRUE(clSpy().releasedKernels.empty());
        // The kernels keep the program alive; the engine holds no reference of its own.
        EXPECT_EQ(clSpy().programsCreated, 1);
        EXPECT_EQ(clSpy().programsReleased, 1);
    }
    // Destruction releases exactly the three kernels, in table order.
    EXPECT_EQ(clSpy().releasedKernels,
              (std::vector<cl_kernel>{static_cast<cl_kernel>(kernels[0]), static_cast<cl_kernel>(kernels[1]),
                                      static_cast<cl_kernel>(kernels[2])}));
}

// What reaches the OpenCL build: the prefix and the text as two strings of their own lengths, then
// a build for the queue's one device with the build options and no callback.
TEST_F(EngineSetup, ProgramTextAndBuildOptionsReachTheBuild) {
    // With the real program description, the OpenCL prefix reaches the build as a string of its
    // own, ahead of the program text.
    KernelEngine engine(kernelProgram);
    ASSERT_EQ(engine.init(GPUFramework::OpenCL, openCL().queue, openCLProgramSource), 0);
    ASSERT_EQ(clSpy().programSources.size(), 1u);
    EXPECT_EQ(clSpy().programSources[0],
              (std::vector<std::string>{"#define GF_OPENCL_SUPPORTS_16F 1\n", openCLProgramSource}));
    ASSERT_EQ(clSpy().builds.size(), 1u);
    const enginetest::BuildCall& build = clSpy().builds[0];
    EXPECT_EQ(build.devices, std::vector<cl_device_id>{openCL().device});
    EXPECT_TRUE(build.withOptions);
    EXPECT_EQ(build.options, "-cl-single-precision-constant -cl-fast-relaxed-math");
    EXPECT_FALSE(build.withCallback);
}

// A source that fails to compile returns -10 and leaves the engine as new: uninitialized, with no
// framework and no queue.
TEST_F(EngineSetup, ProgramThatDoesNotCompile) {
    KernelEngine engine(enginetest::program(table));
    EXPECT_EQ(engine.init(GPUFramework::OpenCL, openCL().queue, "__kernel void ResizeKernel( { nonsense"), -10);
    EXPECT_FALSE(engine.initialized);
    EXPECT_EQ(engine.framework, GPUFramework::None);
    EXPECT_EQ(engine.commandQueue, nullptr);

    const auto lines = log.lines();
    // EngineLog::lines folds the compiler's multi-line log into the entry that starts it, so the
    // four entries are the info line, the build log, the kernel failure and the init failure.
    ASSERT_EQ(lines.size(), 4u) << testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "Initializing new device: OpenCL...");
    const std::string buildLine = "ERROR KernelEngine::InitializeOpenCL :: Build log:\n";
    EXPECT_EQ(lines[1].substr(0, buildLine.size()), buildLine);
    EXPECT_GT(lines[1].size(), buildLine.size() + 10) << "the compiler's log is missing";
    // The log text must carry no NUL, as it would if a buffer were copied together with its
    // terminator.
    EXPECT_EQ(lines[1].find('\0'), std::string::npos);
    // The failed build is reported as the first kernel, ResizeKernel, not being made.
    EXPECT_EQ(lines[2], "ERROR KernelEngine::InitializeOpenCL :: Can't initialize kernel function \"ResizeKernel\"");
    EXPECT_EQ(lines[3], "ERROR KernelEngine::init :: Failed to initialize OpenCL");
    // No kernel was made: the table still holds the launch keys.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(engine.kernels[i].handle, table[i].handle);
    // The program is created once and released once on the failure path as well.
    EXPECT_EQ(clSpy().programsCreated, 1);
    EXPECT_EQ(clSpy().programsReleased, 1);
}

TEST_F(EngineSetup, InvalidQueue) {
    KernelEngine engine(enginetest::program(table));
    // A null queue fails before any kernel exists. The code 0xFFFFFFDC is -36 printed as a 32-bit
    // value, followed by its OpenCL name.
    EXPECT_EQ(engine.init(GPUFramework::OpenCL, nullptr, enginetest::kProbeProgram), -10);
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "Initializing new device: OpenCL...",
                  "ERROR KernelEngine::InitializeOpenCL :: OpenCL Assert: Code: 0xFFFFFFDC (Invalid command queue)",
                  "ERROR KernelEngine::InitializeOpenCL :: Can't initialize kernel function \"ResizeKernel\"",
                  "ERROR KernelEngine::init :: Failed to initialize OpenCL",
              }));
    EXPECT_FALSE(engine.initialized);
}

TEST_F(EngineSetup, MissingKernelReleasesThoseMadeBeforeIt) {
    // The program has ResizeKernel and PixelKernel, but no MainKernel.
    const std::string source = std::string(enginetest::kProbeProgram)
                                   .substr(0, std::string(enginetest::kProbeProgram).find("__kernel void MainKernel"));
    KernelEngine engine(enginetest::program(table));
    EXPECT_EQ(engine.init(GPUFramework::OpenCL, openCL().queue, source.c_str()), -10);
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "Initializing new device: OpenCL...",
                  "ERROR KernelEngine::InitializeOpenCL :: OpenCL Assert: Code: 0xFFFFFFD2 (Invalid kernel name)",
                  "ERROR KernelEngine::InitializeOpenCL :: Can't initialize kernel function \"MainKernel\"",
                  "ERROR KernelEngine::init :: Failed to initialize OpenCL",
              }));
    // The two kernels that were made are released and their entries set to null. MainKernel's
    // entry keeps its launch key.
    EXPECT_EQ(clSpy().releasedKernels.size(), 2u);
    EXPECT_EQ(engine.kernels[0].handle, nullptr);
    EXPECT_EQ(engine.kernels[1].handle, nullptr);
    EXPECT_EQ(engine.kernels[2].handle, table[2].handle);
    EXPECT_EQ(clSpy().programsCreated, 1);
    EXPECT_EQ(clSpy().programsReleased, 1);
}

TEST_F(EngineSetup, CudaTouchesNoGPU) {
    // Every CUDA call fails here (no driver), so success and the one info line show that set-up
    // made no GPU call; the launch keys stay in place.
    {
        KernelEngine engine(enginetest::program(table));
        // For CUDA, the opaque queue value 0x77 is stored as given, and a null program text is
        // accepted.
        EXPECT_EQ(engine.init(GPUFramework::CUDA, reinterpret_cast<void*>(0x77), nullptr), 0);
        EXPECT_TRUE(engine.initialized);
        EXPECT_EQ(engine.framework, GPUFramework::CUDA);
        EXPECT_EQ(engine.commandQueue, reinterpret_cast<void*>(0x77));
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(engine.kernels[i].handle, table[i].handle);
    }
    // Nor did destruction take the launch keys for OpenCL kernels, or log anything.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Initializing new device: CUDA..."});
    EXPECT_TRUE(clSpy().releasedKernels.empty());
}

// Metal is refused with -11, and None and out-of-range values with -12. None logs as -1, so that
// is its enum value; 7 stands for a value outside the enum. Each refusal leaves the engine unset.
TEST_F(EngineSetup, RefusedFrameworks) {
    struct Case {
        GPUFramework framework;
        int32_t result;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {GPUFramework::Metal,
         -11,
         {"Initializing new device: Metal...", "ERROR KernelEngine::init :: Metal is not available"}},
        {GPUFramework::None,
         -12,
         {"Initializing new device: Unknown (-1)...", "ERROR KernelEngine::init :: Unknown GPU framework. Value: -1"}},
        {static_cast<GPUFramework>(7),
         -12,
         {"Initializing new device: Unknown (7)...", "ERROR KernelEngine::init :: Unknown GPU framework. Value: 7"}},
    };
    for (const Case& c : cases) {
        log.clear();
        {
            KernelEngine engine(enginetest::program(table));
            EXPECT_EQ(engine.init(c.framework, openCL().queue, nullptr), c.result);
            EXPECT_FALSE(engine.initialized);
            EXPECT_EQ(engine.framework, GPUFramework::None);
            EXPECT_EQ(engine.commandQueue, nullptr);
        }
        EXPECT_EQ(log.lines(), c.lines);
    }
    // The fake handles were never released: the destructors only forgot them.
    EXPECT_TRUE(clSpy().releasedKernels.empty());
}

TEST_F(EngineSetup, FailedKernelReleaseIsLoggedAndDestructionGoesOn) {
    {
        KernelEngine engine(enginetest::program(table));
        ASSERT_EQ(engine.init(GPUFramework::OpenCL, openCL().queue, enginetest::kProbeProgram), 0);
        log.clear();
        // Arms the spy to refuse clReleaseKernel with CL_INVALID_KERNEL during the destruction
        // that follows.
        clSpy().faults.fail("clReleaseKernel", CL_INVALID_KERNEL, 2);
    }
    // The refused kernel is still held by PoCL; the two others are gone.
    EXPECT_EQ(clSpy().releasedKernels.size(), 3u);
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{
                  "ERROR KernelEngine::~KernelEngine :: OpenCL Assert: Code: 0xFFFFFFD0 (Invalid kernel)"});
    // The second recorded release was the refused one. Releasing it here frees the kernel that
    // PoCL still holds.
    clReleaseKernel(clSpy().releasedKernels[1]);
}
