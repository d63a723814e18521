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

// ---- param::PremiereParamHandler ----------------------------------------------------------------

namespace param {

template <typename Convert>
int32_t PremiereParamHandler::read(int32_t index, Convert convert) {
    // The host numbers parameters without the input layer.
    PrParam value{};
    const PrSuiteError result = videoSegmentSuite->GetParam(nodeId, index - 1, renderParams->clipTime, &value);
    if (result == kPrSuiteErrorNone) convert(value);
    return result;
}

int32_t PremiereParamHandler::getFloat(int32_t index, float* out, float divisor) {
    return read(index, [&](const PrParam& v) { *out = static_cast<float>(v.asFloat64 / static_cast<double>(divisor)); });
}

int32_t PremiereParamHandler::getInt(int32_t index, int32_t* out) {
    return read(index, [&](const PrParam& v) { *out = v.asInt32; });
}

int32_t PremiereParamHandler::getFloatAsInt(int32_t index, int32_t* out) {
    return read(index, [&](const PrParam& v) { *out = static_cast<int32_t>(v.asFloat64); });
}

int32_t PremiereParamHandler::getPopup(int32_t index, int32_t* out, int32_t offset) {
    // Premiere counts items from 0; only the first value byte carries the item.
    return read(index, [&](const PrParam& v) { *out = static_cast<int32_t>(v.asInt8) - offset + 1; });
}

int32_t PremiereParamHandler::getBool(int32_t index, bool* out) {
    return read(index, [&](const PrParam& v) { *out = v.asBool != 0; });
}

int32_t PremiereParamHandler::getAngle(int32_t index, float* out, bool inRadians) {
    // The same factor as the After Effects reader: 3.14159265359 / 180, not the exact one.
    constexpr double kRadiansPerDegree = 3.14159265359 / 180.0;
    return read(index, [&](const PrParam& v) {
        *out = inRadians ? static_cast<float>(static_cast<double>(v.asFloat32) * kRadiansPerDegree) : v.asFloat32;
    });
}

int32_t PremiereParamHandler::getColor(int32_t index, Float4* out) {
    // Four 16-bit channels, alpha in the top bits, then red, green and blue; each to its high byte.
    return read(index, [&](const PrParam& v) {
        const auto bits = static_cast<uint64_t>(v.asInt64);
        auto channel = [bits](int shift) { return static_cast<float>((bits >> shift) & 0xFFu) / 255.0f; };
        *out = Float4{channel(40), channel(24), channel(8), channel(56)};
    });
}

int32_t PremiereParamHandler::getPoint(int32_t index, Float2* out, const Downsample* /*downsample*/) {
    return read(index, [&](const PrParam& v) {
        *out = Float2{static_cast<float>(v.asPoint.x), static_cast<float>(v.asPoint.y)};
    });
}

int32_t PremiereParamHandler::getPoint3D(int32_t /*index*/, Float3* /*out*/, const Downsample* /*downsample*/) {
    PARAM_ASSERT(false, "Point 3D parameter is not available in Premiere");
    return PF_Err_UNRECOGNIZED_PARAM_TYPE;
}

}  // namespace param

// ---- GPUOrvane ----------------------------------------------------------------------------------

GPUOrvane::GPUOrvane() = default;

GPUOrvane::~GPUOrvane() {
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

    engine = std::make_unique<KernelEngine>(kernelTable);
    kernelData = std::make_unique<KernelData>();

    GPUFramework framework;
    const char* programSource = nullptr;
    switch (deviceInfo.framework) {
    case kPrGPUFrameworkCUDA:
        framework = GPUFramework::CUDA;
        break;
    case kPrGPUFrameworkOpenCL:
        framework = GPUFramework::OpenCL;
        programSource = openCLProgramSource;
        break;
    case kPrGPUFrameworkMetal:
        framework = GPUFramework::Metal;
        break;
    default:
        framework = GPUFramework::None;
        break;
    }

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
    const int64_t trailFrames = GetParam(index, renderParams->clipTime).asInt32;
    if (trailFrames - 1 < 1) return kPrSuiteErrorNone;

    const int64_t query = *ioQueryIndex;
    if (query < 0 || query > trailFrames - 2) return kPrSuiteErrorNone;

    const int64_t stepsBack = query + 1;
    const PrTime ticksPerFrame = renderParams->ticksPerFrame;
    outDependency->dependencyType = kPrGPUDependencyInputFrame;
    outDependency->sequenceTime = renderParams->sequenceTime - stepsBack * ticksPerFrame;

    const double expected = std::trunc(static_cast<double>(renderParams->sequenceTime) /
                                       static_cast<double>(ticksPerFrame) - static_cast<double>(stepsBack));
    const double asked = std::trunc(static_cast<double>(outDependency->sequenceTime) / static_cast<double>(ticksPerFrame));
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

    std::lock_guard<std::mutex> lock(renderMutex_);
    PrSuiteError err = kPrSuiteErrorNone;

    PrTime ticksPerSecond = 0;
    if ((err = timeSuite->GetTicksPerSecond(&ticksPerSecond)) != 0) return failed(err);
    // The tick counts are divided as they are: turned into floats first, a whole frame such as
    // 12 came out as 11.999999 and the block drift, which truncates, moved by a block.
    const auto clipTime = static_cast<double>(renderParams->clipTime);
    kernelData->params.time = static_cast<float>(clipTime / static_cast<double>(ticksPerSecond));
    kernelData->params.frame = static_cast<float>(clipTime / static_cast<double>(renderParams->ticksPerFrame));

    PrPixelFormat pixelFormat = kPrPixelFormatInvalid;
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
    const int32_t bytesPerPixel = isFloat ? 16 : 8;

    if ((err = gpuDeviceSuite->CreateGPUPPix(frameDevice, pixelFormat, width, height, parNum, parDen, fieldType,
                                             outFrame)) != 0) {
        return failed(err);
    }
    int32_t rowBytes = 0;
    if ((err = ppixSuite->GetRowBytes(*outFrame, &rowBytes)) != 0) return failed(err);

    PremiereGPUBufferManager manager(gpuDeviceSuite, ppixSuite);
    const RenderInfo info{static_cast<int32_t>(pixelFormat), parNum, parDen, fieldType,
                          static_cast<int32_t>(frameDevice), bytesPerPixel, 8};
    const OutputFrame output{*outFrame, rowBytes, width, height};
    auto handler = std::make_unique<param::PremiereParamHandler>(videoSegmentSuite, memoryManagerSuite, nodeId,
                                                                 renderParams);
    err = ProcessParams(handler.get(), kernelData.get());
    handler.reset();
    if (err != 0) return failed(err);

    // The trail as RenderUnified takes it: exactly trailFrames entries. Where the host gave fewer
    // frames, the oldest one it gave stands in for the older ones.
    const std::size_t trail = static_cast<std::size_t>(std::max(kernelData->trailFrames, 1));
    std::vector<void*> trailFrames(trail);
    for (std::size_t k = 0; k < trail; ++k) trailFrames[k] = frames[std::min(k, frameCount - 1)];

    if ((err = RenderUnified(manager, *engine, info, trailFrames, output, *kernelData, !isFloat, true)) != 0) {
        return failed(err);
    }
    return kPrSuiteErrorNone;
}

// ---- PremiereGPUBufferManager ------------------------------------------------------------------------

int32_t PremiereGPUBufferManager::createWorld(const RenderInfo& info, int32_t width, int32_t height, void** world) {
    PPixHand frame = nullptr;
    const PrSuiteError err =
        gpuDeviceSuite->CreateGPUPPix(static_cast<uint32_t>(info.deviceIndex), static_cast<PrPixelFormat>(info.pixelFormat),
                                      width, height, info.parNum, info.parDen, info.fieldType, &frame);
    if (err == kPrSuiteErrorNone) *world = frame;
    return err;
}

int32_t PremiereGPUBufferManager::getWorldData(void* world, void** data) {
    return gpuDeviceSuite->GetGPUPPixData(static_cast<PPixHand>(world), data);
}

int32_t PremiereGPUBufferManager::disposeWorld(void* world) { return ppixSuite->Dispose(static_cast<PPixHand>(world)); }

int32_t PremiereGPUBufferManager::getRowBytes(void* world, int32_t* rowBytes) {
    return ppixSuite->GetRowBytes(static_cast<PPixHand>(world), rowBytes);
}

int32_t PremiereGPUBufferManager::getSize(void* world, int32_t* width, int32_t* height) {
    PrRect bounds{};
    const PrSuiteError err = ppixSuite->GetBounds(static_cast<PPixHand>(world), &bounds);
    if (err == kPrSuiteErrorNone) {
        *width = bounds.right - bounds.left;
        *height = bounds.bottom - bounds.top;
    }
    return err;
}

int32_t PremiereGPUBufferManager::getOrigin(void* world, int32_t width, int32_t height, int32_t* x, int32_t* y) {
    // Premiere hands frames of another size centred on the canvas.
    int32_t frameWidth = 0;
    int32_t frameHeight = 0;
    const int32_t err = getSize(world, &frameWidth, &frameHeight);
    if (err == kPrSuiteErrorNone) {
        *x = (width - frameWidth) / 2;
        *y = (height - frameHeight) / 2;
    }
    return err;
}

// ---- the callbacks --------------------------------------------------------------------------------

namespace {
GPUOrvane* filterOf(PrGPUFilterInstance* instance) { return static_cast<GPUOrvane*>(instance->privateData); }
}  // namespace

PrSuiteError GPUFilterCreateInstance(PrGPUFilterInstance* instance) {
    auto* filter = new GPUOrvane();
    const PrSuiteError result = filter->Initialize(instance);
    if (result < 0) {
        delete filter;
        return result;
    }
    instance->privateData = filter;
    return result;
}

PrSuiteError GPUFilterDisposeInstance(PrGPUFilterInstance* instance) {
    delete filterOf(instance);
    instance->privateData = nullptr;
    return kPrSuiteErrorNone;
}

PrSuiteError GPUFilterGetFrameDependencies(PrGPUFilterInstance* instance, const PrGPUFilterRenderParams* renderParams,
                                           int32_t* ioQueryIndex, PrGPUFilterFrameDependency* outDependency) {
    return filterOf(instance)->GetFrameDependencies(renderParams, ioQueryIndex, outDependency);
}

PrSuiteError GPUFilterPrecompute(PrGPUFilterInstance* instance, const PrGPUFilterRenderParams* renderParams,
                                 int32_t index, PPixHand frame) {
    return filterOf(instance)->Precompute(renderParams, index, frame);
}

PrSuiteError GPUFilterRender(PrGPUFilterInstance* instance, const PrGPUFilterRenderParams* renderParams,
                             const PPixHand* frames, std::size_t frameCount, PPixHand* outFrame) {
    return filterOf(instance)->Render(renderParams, frames, frameCount, outFrame);
}

// ---- the entry -------------------------------------------------------------------------------------

extern "C" PrSuiteError xGPUFilterEntry(uint32_t /*hostInterfaceVersion*/, int32_t* ioIndex, int32_t isStartup,
                                        PrSuiteTable* /*piSuites*/, PrGPUFilterCallbacks* outFilter,
                                        PrGPUFilterInfo* outFilterInfo) {
    if (isStartup == 0) return kPrSuiteErrorNone;

    outFilter->CreateInstance = &GPUFilterCreateInstance;
    outFilter->DisposeInstance = &GPUFilterDisposeInstance;
    outFilter->GetFrameDependencies = &GPUFilterGetFrameDependencies;
    outFilter->Precompute = &GPUFilterPrecompute;
    outFilter->Render = &GPUFilterRender;

    // The library holds one filter: index 0.
    const int64_t next = static_cast<int64_t>(*ioIndex) + 1;
    if (next > 1) return kPrSuiteErrorInvalidParms;
    if (next < 1) *ioIndex = static_cast<int32_t>(next);

    outFilterInfo->interfaceVersion = kPrGPUFilterInterfaceVersion;
    std::memset(outFilterInfo->matchName, 0, sizeof outFilterInfo->matchName);
    return kPrSuiteErrorNone;
}
