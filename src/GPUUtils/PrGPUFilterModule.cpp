#include "GPUUtils/PrGPUFilterModule.h"

#include <cstring>

#include "Headers/LogsController.h"

PrGPUFilterBase::~PrGPUFilterBase() {
    for (auto it = held_.rbegin(); it != held_.rend(); ++it) basic_->ReleaseSuite(it->name, it->version);
}

const void* PrGPUFilterBase::acquireSuite(const char* name, int32_t version) {
    if (basic_ == nullptr) return nullptr;
    // Room for its record first: a suite acquired and then not recorded would never go back.
    held_.reserve(held_.size() + 1);
    const void* suite = nullptr;
    if (basic_->AcquireSuite(name, version, &suite) != 0 || suite == nullptr) return nullptr;
    held_.push_back({name, version});
    return suite;
}

PrSuiteError PrGPUFilterBase::Initialize(PrGPUFilterInstance* instance) {
    piSuites = instance->piSuites;
    deviceIndex = instance->deviceIndex;
    timelineId = instance->timelineId;
    nodeId = instance->nodeId;

    if (piSuites != nullptr && piSuites->utilFuncs != nullptr && piSuites->utilFuncs->getSPBasicSuite != nullptr) {
        basic_ = piSuites->utilFuncs->getSPBasicSuite();
    }
    gpuDeviceSuite = acquire<PrSDKGPUDeviceSuite>();
    gpuImageProcessingSuite = acquire<PrSDKGPUImageProcessingSuite>();
    memoryManagerSuite = acquire<PrSDKMemoryManagerSuite>();
    ppixSuite = acquire<PrSDKPPixSuite>();
    ppix2Suite = acquire<PrSDKPPix2Suite>();
    transitionSuite = acquire<PrSDKTransitionSuite>();
    videoSegmentSuite = acquire<PrSDKVideoSegmentSuite>();

    // Its result is not looked at: a refusal leaves the record zero-filled.
    if (gpuDeviceSuite != nullptr) gpuDeviceSuite->GetDeviceInfo(kPrGPUDeviceInfoVersion, deviceIndex, &deviceInfo);
    return kPrSuiteErrorNone;
}

PrSuiteError PrGPUFilterBase::Precompute(const PrGPUFilterRenderParams* /*renderParams*/, int32_t /*index*/,
                                         PPixHand /*frame*/) {
    return kPrSuiteErrorNotImplemented;
}

PrParam PrGPUFilterBase::GetParam(int32_t index, PrTime time) {
    // Every byte: braces would only zero the union's first member, and a refused read returns
    // the record as the host left it.
    PrParam value;
    std::memset(&value, 0, sizeof value);
    const PrSuiteError result =
        videoSegmentSuite != nullptr ? videoSegmentSuite->GetParam(nodeId, index - 1, time, &value) : kPrSuiteErrorFail;
    if (result != kPrSuiteErrorNone) LOG_ERROR(result);
    return value;
}
