// The CUDA kernel module's registration at load, as the stand-in saw it: the calls the CUDA
// compiler's generated host code makes, in its order, and all of them before the effect's
// load-time tables are built.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cuda/CudaRuntimeStandIn.h"
#include "Kernel/KernelProgram.h"

namespace {

TEST(CudaModule, RegisteredAtLoadBeforeTheLoadTimeTables) {
    const cudastandin::Runtime& rt = cudastandin::runtime();
    // The image format table is the effect's last load-time table; its four channel formats come
    // after the module's registration.
    EXPECT_EQ(rt.loadSequence, (std::vector<std::string>{
                                   "__cudaRegisterFatBinary",
                                   "__cudaRegisterFunction ResizeKernel",
                                   "__cudaRegisterFunction MainKernel",
                                   "__cudaRegisterFunction PixelKernel",
                                   "__cudaRegisterFatBinaryEnd",
                                   "cudaCreateChannelDesc",
                                   "cudaCreateChannelDesc",
                                   "cudaCreateChannelDesc",
                                   "cudaCreateChannelDesc",
                               }));
}

TEST(CudaModule, KernelsUnderTheirDeviceNamesWithTheirLaunchKeysAndNoLimit) {
    const auto& registered = cudastandin::runtime().registeredFunctions;
    ASSERT_EQ(registered.size(), 3u);
    const struct {
        const char* name;
        const void* key;
    } expected[] = {{"ResizeKernel", kernels::resizeKernelLaunchKey()},
                    {"MainKernel", kernels::mainKernelLaunchKey()},
                    {"PixelKernel", kernels::pixelKernelLaunchKey()}};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(registered[i].hostFun, expected[i].key);
        EXPECT_EQ(registered[i].deviceFun, expected[i].name);
        EXPECT_EQ(registered[i].deviceName, expected[i].name);
        EXPECT_EQ(registered[i].threadLimit, -1);
        EXPECT_FALSE(registered[i].boundsGiven);
    }
}

TEST(CudaModule, FatBinaryWrapperHoldsTheModule) {
    struct Wrapper {
        int magic;
        int version;
        const unsigned long long* data;
        void* filenameOrFatbins;
    };
    // As the runtime read it when the library loaded.
    static_assert(sizeof(Wrapper) == sizeof cudastandin::runtime().fatbinWrapper);
    Wrapper wrapper{};
    std::memcpy(&wrapper, cudastandin::runtime().fatbinWrapper.data(), sizeof wrapper);
    EXPECT_EQ(static_cast<std::uint32_t>(wrapper.magic), 0x466243b1u);
    EXPECT_EQ(wrapper.version, 1);
    EXPECT_EQ(wrapper.filenameOrFatbins, nullptr);
    ASSERT_NE(wrapper.data, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(wrapper.data) % 8, 0u);
    // The fat binary's header: magic, version 1, header size 16, then the size of what follows.
    std::uint32_t magic = 0;
    std::uint16_t version = 0;
    std::uint16_t headerSize = 0;
    std::memcpy(&magic, wrapper.data, 4);
    std::memcpy(&version, reinterpret_cast<const char*>(wrapper.data) + 4, 2);
    std::memcpy(&headerSize, reinterpret_cast<const char*>(wrapper.data) + 6, 2);
    EXPECT_EQ(magic, 0xBA55ED50u);
    EXPECT_EQ(version, 1u);
    EXPECT_EQ(headerSize, 16u);
}

}  // namespace
