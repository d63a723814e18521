// The base of a Premiere Pro GPU filter: it takes the instance's identity from the host's instance
// record, acquires the host suites every filter uses and reads parameter values. A filter derives
// from it and answers the host's frame-dependency and render calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "hostapi/PrGPU.h"

class PrGPUFilterBase {
public:
    PrGPUFilterBase() = default;
    // Releases the suites that Initialize acquired.
    virtual ~PrGPUFilterBase();
    PrGPUFilterBase(const PrGPUFilterBase&) = delete;
    PrGPUFilterBase& operator=(const PrGPUFilterBase&) = delete;

    // Copies the instance's identity, acquires the base suites and asks for the device's
    // information. Always 0: what the host refuses stays null.
    virtual PrSuiteError Initialize(PrGPUFilterInstance* instance);
    virtual PrSuiteError GetFrameDependencies(const PrGPUFilterRenderParams* renderParams, int32_t* ioQueryIndex,
                                              PrGPUFilterFrameDependency* outDependency) = 0;
    // The filter needs no precompute pass.
    virtual PrSuiteError Precompute(const PrGPUFilterRenderParams* renderParams, int32_t index, PPixHand frame);
    virtual PrSuiteError Render(const PrGPUFilterRenderParams* renderParams, const PPixHand* frames,
                                std::size_t frameCount, PPixHand* outFrame) = 0;

    // The value of the parameter at `index` (numbered as After Effects numbers it) at `time`; a
    // refusal is logged and the record holds what the host left in it.
    PrParam GetParam(int32_t index, PrTime time);

protected:
    // Acquires a suite through the host's basic suite; null when refused. Held until destruction.
    const void* acquireSuite(const char* name, int32_t version);
    template <typename Suite>
    const Suite* acquire() {
        return static_cast<const Suite*>(acquireSuite(Suite::kName, Suite::kVersion));
    }

    const PrSDKGPUDeviceSuite* gpuDeviceSuite = nullptr;
    const PrSDKGPUImageProcessingSuite* gpuImageProcessingSuite = nullptr;
    const PrSDKMemoryManagerSuite* memoryManagerSuite = nullptr;
    const PrSDKPPixSuite* ppixSuite = nullptr;
    const PrSDKPPix2Suite* ppix2Suite = nullptr;
    const PrSDKTransitionSuite* transitionSuite = nullptr;
    const PrSDKVideoSegmentSuite* videoSegmentSuite = nullptr;
    PrSuiteTable* piSuites = nullptr;
    uint32_t timelineId = 0;
    int32_t nodeId = 0;
    uint32_t deviceIndex = 0;
    PrGPUDeviceInfo deviceInfo{};

private:
    struct Held {
        const char* name;
        int32_t version;
    };
    SPBasicSuite* basic_ = nullptr;
    std::vector<Held> held_;
};
