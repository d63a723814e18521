// A simulated Premiere Pro host for the GPU filter: it calls xGPUFilterEntry, owns the instance
// records, asks for frame dependencies until the index stops advancing, and renders with GPU
// frames (PPix) in OpenCL memory on one PoCL context and in-order queue. It serves the GPU Device,
// PPix, PPix 2, Time and Video Segment suites (and the three the filter acquires but never calls)
// through the basic suite of an AEHost in Premiere mode, which also drives the effect's commands.
//
// One PremiereHost is live at a time (the suites' callbacks carry no context).
#pragma once

#include <CL/cl.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "hostapi/PrGPU.h"
#include "testhost/AEHost.h"
#include "testhost/FrameRows.h"
#include "testhost/FrameSource.h"
#include "testhost/Library.h"

namespace testhost {

class PremiereHost {
public:
    static constexpr PrTime kTicksPerSecond = 254016000000;
    static constexpr PrTime kTicksPerFrame24 = kTicksPerSecond / 24;

    explicit PremiereHost(const Library& library);
    // The effect's entries linked in directly (unit tests).
    PremiereHost(PF_EffectMainFunc effectMain, PrGPUFilterEntryFunc filterEntry);
    ~PremiereHost();
    PremiereHost(const PremiereHost&) = delete;
    PremiereHost& operator=(const PremiereHost&) = delete;

    static PremiereHost* current();

    // The effect's command side (global setup, parameter setup, CPU render) in Premiere mode.
    AEHost ae;
    Faults& faults;  // ae's: any suite call below can be made to fail by its name

    // Global and parameter setup through EffectMain, then the parameters' values loaded.
    PF_Err setupEffect();
    // The filter's parameter values from the stored definitions (ae.params), in the forms
    // Premiere keeps them.
    void loadParamValues();
    // Global setdown, sent only after a global setup of setupEffect that succeeded.
    PF_Err setdownEffect();

    // ---- the filter entry ----
    PrSuiteError startup(int32_t* ioIndex = nullptr);
    PrSuiteError shutdown();
    PrGPUFilterEntryFunc entry;
    PrGPUFilterCallbacks filter{};
    PrGPUFilterInfo filterInfo{};
    PrSuiteTable suiteTable{};

    // ---- instances ----
    PrGPUFilterInstance newInstanceRecord(int32_t nodeId = 1) const;
    PrSuiteError createInstance(PrGPUFilterInstance& record) { return filter.CreateInstance(&record); }
    PrSuiteError disposeInstance(PrGPUFilterInstance& record) { return filter.DisposeInstance(&record); }

    // ---- device ----
    int32_t framework = kPrGPUFrameworkOpenCL;  // what GetDeviceInfo reports
    cl_context context() const { return context_; }
    cl_command_queue queue() const { return queue_; }
    cl_device_id device() const { return device_; }
    // References held on the context: the host's own plus one per live OpenCL object made on it.
    // The OpenCL runtime may drop what a finished command held a moment after clFinish, so this
    // waits (up to about a second) for the count to come down to `expected` (by default the
    // host's own count) or else to hold still for 50 ms, and returns the count it saw last.
    cl_uint contextReferences(std::optional<cl_uint> expected = std::nullopt) const;
    cl_uint baseContextReferences() const { return baseReferences_; }

    // ---- frames ----
    struct FrameInfo {
        int32_t width = 0;
        int32_t height = 0;
        int32_t rowBytes = 0;
        PrPixelFormat format = 0;
        int32_t parNum = 1;
        int32_t parDen = 1;
        PrFieldType fieldType = kPrFieldsNone;
        uint32_t deviceIndex = 0;
    };
    static int32_t bytesPerPixel(PrPixelFormat format);
    // A frame holding `image` (RGBA, stored B, G, R, A; half frames round to nearest even).
    PPixHand makeFrame(const Image& image, PrPixelFormat format);
    PPixHand makeBlankFrame(int32_t width, int32_t height, PrPixelFormat format);
    Image readFrame(PPixHand frame) const;
    // A frame's bytes as the device holds them (rowBytes x height).
    std::vector<unsigned char> readRaw(PPixHand frame) const;
    FrameInfo frameInfo(PPixHand frame) const;
    bool isFrame(PPixHand frame) const;
    void disposeFrame(PPixHand frame);
    int liveFrames() const;
    // Extra bytes at the end of every row of new frames (0: rows packed).
    int32_t rowPadding = 0;
    // Value every component of a frame made by CreateGPUPPix starts with.
    float newFrameFill = 0.0f;
    // Why CreateGPUPPix last failed to make a frame it was asked for; empty until it does.
    std::string hostError;

    // ---- parameters (indexed as the video segment suite numbers them: After Effects index - 1) ----
    std::vector<PrParam> paramValues;
    // Changes a value at a time before GetParam hands it over.
    std::function<void(int32_t index, PrTime time, PrParam& value)> paramAtTime;
    // After Effects index of the parameter with a disk id, from the definitions of parameter setup.
    int32_t aeIndexOfDiskId(int32_t diskId) const;
    void setParam(int32_t aeIndex, const PrParam& value);
    void setInt(int32_t aeIndex, int32_t value);
    void setFloat(int32_t aeIndex, double value);
    void setBool(int32_t aeIndex, bool value);
    static PrParam intParam(int32_t value);
    static PrParam floatParam(double value);
    static PrParam boolParam(bool value);

    // ---- rendering ----
    // The sequence frame at which the clip starts: clip frame n is sequence frame n + sequenceStart.
    int64_t sequenceStart = 0;
    // Clip frame `frameNumber`, at the clip's place in the sequence.
    PrGPUFilterRenderParams renderParams(int64_t frameNumber, uint32_t width, uint32_t height,
                                         PrTime ticksPerFrame = kTicksPerFrame24) const;
    // Asks with query index 0, 1, ... until a call leaves the index where it was.
    std::vector<PrGPUFilterFrameDependency> frameDependencies(PrGPUFilterInstance& instance,
                                                              const PrGPUFilterRenderParams& params);

    using Clip = std::function<Image(int64_t frameNumber)>;
    struct RenderResult {
        PrSuiteError code = 0;
        bool newOutput = false;  // the filter put a new frame into the output slot
        Image output;
        FrameInfo outputInfo;
        std::size_t framesGiven = 0;
    };
    // One frame as the host renders it: dependencies, the input frames from `clip` in `inputFormat`
    // (at most `frameLimit` of them when not negative), an output slot frame in `outputFormat`, the
    // render call, then the output read back and every frame of the call disposed.
    RenderResult renderFrame(PrGPUFilterInstance& instance, int64_t frameNumber, uint32_t width, uint32_t height,
                             PrPixelFormat outputFormat, const Clip& clip, PrPixelFormat inputFormat = 0,
                             int frameLimit = -1);

    // ---- the record of suite calls, by function name ----
    std::vector<std::string> calls() const;
    void clearCalls();

private:
    struct Frame {
        FrameInfo info;
        cl_mem memory = nullptr;
    };
    void record(const char* call);
    Frame* find(PPixHand frame) const;
    // A new frame, filled with newFrameFill unless `fill` is false (its bytes are then undefined).
    PPixHand newFrame(const FrameInfo& info, PrSuiteError* code, bool fill = true);
    PPixHand makeFrameOf(int32_t width, int32_t height, PrPixelFormat format, bool fill);

    static SPBasicSuite* getSPBasicSuite();
    static PrSuiteError getDeviceInfo(uint32_t infoVersion, uint32_t deviceIndex, PrGPUDeviceInfo* outInfo);
    static PrSuiteError createGPUPPix(uint32_t deviceIndex, PrPixelFormat pixelFormat, int32_t width, int32_t height,
                                      int32_t parNum, int32_t parDen, PrFieldType fieldType, PPixHand* outFrame);
    static PrSuiteError getGPUPPixData(PPixHand frame, void** outData);
    static PrSuiteError getGPUPPixDeviceIndex(PPixHand frame, uint32_t* outDeviceIndex);
    static PrSuiteError ppixDispose(PPixHand frame);
    static PrSuiteError getPixelFormat(PPixHand frame, PrPixelFormat* outFormat);
    static PrSuiteError getRowBytes(PPixHand frame, int32_t* outRowBytes);
    static PrSuiteError getBounds(PPixHand frame, PrRect* outBounds);
    static PrSuiteError getPixelAspectRatio(PPixHand frame, int32_t* outNum, int32_t* outDen);
    static PrSuiteError getFieldOrder(PPixHand frame, PrFieldType* outFieldType);
    static PrSuiteError getTicksPerSecond(PrTime* outTicks);
    static PrSuiteError getParam(int32_t nodeId, int32_t index, PrTime time, PrParam* outParam);

    cl_platform_id platform_ = nullptr;
    cl_device_id device_ = nullptr;
    cl_context context_ = nullptr;
    cl_command_queue queue_ = nullptr;
    cl_uint baseReferences_ = 0;
    bool globalSetUp_ = false;

    PrUtilityFuncs utilFuncs_{};
    PrSDKGPUDeviceSuite gpuDeviceSuite_{};
    PrSDKGPUImageProcessingSuite imageProcessingSuite_{};
    PrSDKMemoryManagerSuite memorySuite_{};
    PrSDKPPixSuite ppixSuite_{};
    PrSDKPPix2Suite ppix2Suite_{};
    PrSDKTransitionSuite transitionSuite_{};
    PrSDKVideoSegmentSuite videoSegmentSuite_{};
    PrSDKTimeSuite timeSuite_{};

    mutable std::mutex mutex_;
    std::map<PPixHand, std::unique_ptr<Frame>> frames_;
    std::vector<std::string> calls_;
};

}  // namespace testhost
