/*
 * Implements the Premiere GPU filter made for each instance. Initialize checks the host suites,
 * builds the kernel engine and the reused KernelData, picks the GPU framework and counts the
 * instance in SharedState. GetFrameDependencies asks the host for the Trail Frames - 1 previous
 * frames, one per query. Render, under a mutex, reads timing and frame properties, creates the
 * output PPix, fills KernelData through a PremiereParamHandler, pads the trail to full length and
 * hands all of it to RenderUnified with a PremiereGPUBufferManager.
 */
#include "Orvane_PrGPU.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "GPUUtils/KernelEngine.h"
#include "Kernel/KernelProgram.h"
#include "Headers/LogsController.h"
#include "Orvane_GPUInfo.h"
#include "Orvane_KernelData.h"
#include "Orvane_SharedState.h"
#include "Orvane_DiskIds.h"
#include "Orvane_PrBufferManager.h"
#include "Orvane_PrParams.h"
#include "Orvane_Render.h"
#include "Orvane_Kernels.h"

GPUOrvane::GPUOrvane() = default;

GPUOrvane::~GPUOrvane() {
    // The instance is removed only if it was counted, so a failed init is not removed twice.
    if (countedLive_) SharedState::instance().removeGpuInstance();
    engine.reset();
    kernelData.reset();
}

PrSuiteError GPUOrvane::Initialize(PrGPUFilterInstance* instance) {
    PrGPUFilterBase::Initialize(instance);
    timeSuite = acquire<PrSDKTimeSuite>();
    // The host's refusal of a suite the filter calls would only show later, as a crash.
    if (gpuDeviceSuite == nullptr || ppixSuite == nullptr || ppix2Suite == nullptr || videoSegmentSuite == nullptr ||
        timeSuite == nullptr) {
        LOG_ERROR("Error. Code: " << PFErrToString(kPrSuiteErrorFail));
        return kPrSuiteErrorFail;
    }

    // Every engine is built from the same program description, kernelProgram.
    engine = std::make_unique<KernelEngine>(kernelProgram);
    kernelData = std::make_unique<KernelData>();

    GPUFramework framework;
    const char* programSource = nullptr;
    // Only OpenCL gets program text. CUDA and Metal pass null, and any other framework maps to
    // None.
    switch (deviceInfo.framework) {
        case kPrGPUFrameworkCUDA: framework = GPUFramework::CUDA; break;
        case kPrGPUFrameworkOpenCL:
            framework = GPUFramework::OpenCL;
            programSource = openCLProgramSource;
            break;
        case kPrGPUFrameworkMetal: framework = GPUFramework::Metal; break;
        default: framework = GPUFramework::None; break;
    }

    // The instance is counted before init and uncounted again if init fails, so countedLive_
    // matches the shared count.
    SharedState::instance().addGpuInstance();
    countedLive_ = true;
    const int32_t result = engine->init(framework, deviceInfo.commandQueueHandle, programSource);
    if (result != 0) {
        SharedState::instance().removeGpuInstance();
        countedLive_ = false;
    }
    return result;
}

PrSuiteError GPUOrvane::GetFrameDependencies(const PrGPUFilterRenderParams* renderParams, int32_t* ioQueryIndex,
                                             PrGPUFilterFrameDependency* outDependency) {
    // Trail Frames is an integer slider: read from the member the host fills for one, as
    // getInt reads it for the render, so both agree on the trail's length.
    const int32_t index = param::indexByDiskId(diskid::TrailFrames, SharedState::instance().params, false);
    // The value is held in 64 bits so that the - 1 and - 2 below cannot overflow.
    const int64_t trailFrames = GetParam(index, renderParams->clipTime).asInt32;
    // A trail of 1 frame or fewer needs no earlier frame. *ioQueryIndex is left as it is.
    if (trailFrames - 1 < 1) return kPrSuiteErrorNone;

    const int64_t query = *ioQueryIndex;
    // Valid queries run from 0 to trailFrames - 2. With 5 trail frames, queries 0 to 3 ask for the
    // frames 1 to 4 back.
    if (query < 0 || query > trailFrames - 2) return kPrSuiteErrorNone;

    const int64_t stepsBack = query + 1;
    const PrTime ticksPerFrame = renderParams->ticksPerFrame;
    outDependency->dependencyType = kPrGPUDependencyInputFrame;
    // For example, at frame 10 query 0 gives stepsBack 1, which is frame 9 in ticks.
    outDependency->sequenceTime = renderParams->sequenceTime - stepsBack * ticksPerFrame;

    const double expected =
        std::trunc(static_cast<double>(renderParams->sequenceTime) / static_cast<double>(ticksPerFrame) -
                   static_cast<double>(stepsBack));
    const double asked =
        std::trunc(static_cast<double>(outDependency->sequenceTime) / static_cast<double>(ticksPerFrame));
    // This check only logs, and the dependency is still returned.
    if (expected != asked) LOG_ERROR("Frame numbers are wrong!");

    ++*ioQueryIndex;
    return kPrSuiteErrorNone;
}

PrSuiteError GPUOrvane::Render(const PrGPUFilterRenderParams* renderParams, const PPixHand* frames,
                               std::size_t frameCount, PPixHand* outFrame) {
    DescribeGPUIfUnknown();
    if (outFrame == nullptr) {
        LOG_ERROR("Destination buffer is not available.");
        return kPrSuiteErrorFail;
    }
    auto failed = [](PrSuiteError code) {
        LOG_ERROR("Error. Code: " << PFErrToString(code));
        return code;
    };
    // Every later step reads the current frame.
    if (frames == nullptr || frameCount == 0) return failed(kPrSuiteErrorInvalidParms);

    // The lock is taken after the argument checks, so rejected calls never wait.
    std::lock_guard<std::mutex> lock(renderMutex_);
    PrSuiteError err = kPrSuiteErrorNone;

    PrTime ticksPerSecond = 0;
    if ((err = timeSuite->GetTicksPerSecond(&ticksPerSecond)) != 0) return failed(err);
    // The tick counts are divided as they are: turned into floats first, a whole frame such as
    // 12 came out as 11.999999 and the block drift, which truncates, moved by a block.
    const auto clipTime = static_cast<double>(renderParams->clipTime);
    kernelData->params.time = static_cast<float>(clipTime / static_cast<double>(ticksPerSecond));
    // For example, a clipTime of 12 * ticksPerFrame gives a frame of exactly 12.0.
    kernelData->params.frame = static_cast<float>(clipTime / static_cast<double>(renderParams->ticksPerFrame));

    PrPixelFormat pixelFormat = kPrPixelFormatInvalid;
    // The format is read from the frame the host passed in, before CreateGPUPPix below replaces
    // *outFrame with a new frame.
    if ((err = ppixSuite->GetPixelFormat(*outFrame, &pixelFormat)) != 0) return failed(err);
    const auto width = static_cast<int32_t>(renderParams->renderWidth);
    const auto height = static_cast<int32_t>(renderParams->renderHeight);
    uint32_t frameDevice = 0;
    if ((err = gpuDeviceSuite->GetGPUPPixDeviceIndex(frames[0], &frameDevice)) != 0) return failed(err);
    int32_t parNum = 0;
    int32_t parDen = 0;
    if ((err = ppixSuite->GetPixelAspectRatio(frames[0], &parNum, &parDen)) != 0) return failed(err);
    PrFieldType fieldType = kPrFieldsNone;
    if ((err = ppix2Suite->GetFieldOrder(frames[0], &fieldType)) != 0) return failed(err);

    // Any format but four 32-bit floats is taken as four half floats.
    const bool isFloat = pixelFormat == kPrPixelFormatGPU_BGRA_32f;
    // That is 16 bytes for four 32-bit floats and 8 for four half floats.
    const int32_t bytesPerPixel = isFloat ? 16 : 8;

    if ((err = gpuDeviceSuite->CreateGPUPPix(frameDevice, pixelFormat, width, height, parNum, parDen, fieldType,
                                             outFrame)) != 0) {
        return failed(err);
    }
    int32_t rowBytes = 0;
    if ((err = ppixSuite->GetRowBytes(*outFrame, &rowBytes)) != 0) return failed(err);

    PremiereGPUBufferManager manager(gpuDeviceSuite, ppixSuite);
    const RenderInfo info{static_cast<int32_t>(pixelFormat), parNum,        parDen, fieldType,
                          static_cast<int32_t>(frameDevice), bytesPerPixel, 8};
    const OutputFrame output{*outFrame, rowBytes, width, height};
    auto handler =
        std::make_unique<param::PremiereParamHandler>(videoSegmentSuite, memoryManagerSuite, nodeId, renderParams);
    // The handler lives only for this read and is released before any error return.
    err = ProcessParams(handler.get(), kernelData.get());
    handler.reset();
    if (err != 0) return failed(err);

    // The trail as RenderUnified takes it: exactly trailFrames entries. Where the host gave fewer
    // frames, the oldest one it gave stands in for the older ones.
    const std::size_t trail = static_cast<std::size_t>(std::max(kernelData->trailFrames, 1));
    std::vector<void*> trailFrames(trail);
    for (std::size_t k = 0; k < trail; ++k) trailFrames[k] = frames[std::min(k, frameCount - 1)];

    // !isFloat is true for the formats taken as half floats.
    if ((err = RenderUnified(manager, *engine, info, trailFrames, output, *kernelData, !isFloat, true)) != 0) {
        return failed(err);
    }
    return kPrSuiteErrorNone;
}
