// Shared pieces of the CUDA engine tests: an engine set up for CUDA over the stand-in runtime,
// and readers for what the stand-in recorded.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cuda/CudaRuntimeStandIn.h"
#include "GPUUtils/KernelEngine.h"
#include "unit/test_engine_support.h"

namespace cudatest {

inline cudastandin::Runtime& rt() { return cudastandin::runtime(); }

template <typename T>
T valueOf(const std::vector<unsigned char>& bytes) {
    T value{};
    EXPECT_EQ(bytes.size(), sizeof value);
    if (bytes.size() == sizeof value) std::memcpy(&value, bytes.data(), sizeof value);
    return value;
}

// The texture description the engine gives every texture: the address mode of the first two
// coordinates and the filter from the record, the third coordinate wrapping, element reads,
// normalised coordinates, every other field zero.
inline cudaTextureDesc textureDesc(cudaTextureAddressMode mode, cudaTextureFilterMode filter) {
    cudaTextureDesc desc;
    std::memset(&desc, 0, sizeof desc);
    desc.addressMode[0] = mode;
    desc.addressMode[1] = mode;
    desc.addressMode[2] = cudaAddressModeWrap;
    desc.filterMode = filter;
    desc.readMode = cudaReadModeElementType;
    desc.normalizedCoords = 1;
    return desc;
}

inline bool sameDesc(const cudaTextureDesc& a, const cudaTextureDesc& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

inline bool sameFormat(const cudaChannelFormatDesc& a, const cudaChannelFormatDesc& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w && a.f == b.f;
}

// A CUDA engine over the kernel table, with the stand-in's records and faults cleared.
class CudaEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        rt().reset();
        ASSERT_EQ(engine.init(GPUFramework::CUDA, nullptr, nullptr), 0);
        log.clear();
        alive = live();
    }
    // The test released everything it made (what an earlier failed test left is not counted).
    void TearDown() override { EXPECT_EQ(live(), alive); }

    static std::array<std::size_t, 3> live() {
        return {rt().liveAllocations(), rt().liveArrays(), rt().liveTextures()};
    }
    std::array<std::size_t, 3> alive{};

    KernelEngine engine{kernelProgram};
    enginetest::EngineLog log;
};

}  // namespace cudatest
