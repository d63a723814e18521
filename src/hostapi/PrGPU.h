// Our declarations of the Premiere Pro GPU filter interface: the records the host and the filter
// exchange, the callback table the filter hands over, the suites it acquires and the host's result
// codes. The host's records use 4-byte packing (8-byte members on 4-byte boundaries); the offsets
// below are checked at compile time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hostapi/AE_Suites.h"

extern "C" {

typedef int32_t PrSuiteError;
typedef int64_t PrTime;  // host ticks
typedef uint32_t PrPixelFormat;
typedef int32_t PrFieldType;
typedef struct PPixOpaque* PPixHand;  // a host frame

// ---- the host's result codes --------------------------------------------------------------------
enum : PrSuiteError {
    kPrSuiteErrorNone = 0,
    kPrSuiteErrorFail = static_cast<PrSuiteError>(0x80000000u),
    kPrSuiteErrorInvalidParms = static_cast<PrSuiteError>(0x80000001u),
    kPrSuiteErrorNotImplemented = static_cast<PrSuiteError>(0x80000004u),
};

// ---- pixel formats ------------------------------------------------------------------------------
enum : PrPixelFormat {
    kPrPixelFormatGPU_BGRA_32f = 0x41444340u,  // four 32-bit floats, B G R A
    kPrPixelFormatGPU_BGRA_16f = 0x41444341u,  // four half floats, B G R A
    kPrPixelFormatInvalid = 0x66646162u,       // 'b','a','d','f' in memory
};

// ---- GPU frameworks of the device information record -------------------------------------------------
enum : int32_t {
    kPrGPUFrameworkCUDA = 0,
    kPrGPUFrameworkOpenCL = 1,
    kPrGPUFrameworkMetal = 2,
};

// ---- field orders ---------------------------------------------------------------------------------
enum : PrFieldType {
    kPrFieldsNone = 0,
    kPrFieldsUpperFirst = 1,
    kPrFieldsLowerFirst = 2,
};

// ---- dependency types -----------------------------------------------------------------------------
enum : int32_t {
    kPrGPUDependencyInputFrame = 1,
};

// ---- the host's suite table -----------------------------------------------------------------------
struct PrUtilityFuncs {
    SPBasicSuite* (*getSPBasicSuite)();
};
struct PrSuiteTable {
    int32_t version;
    PrUtilityFuncs* utilFuncs;
};

#pragma pack(push, 4)

// One filter instance, owned by the host.
struct PrGPUFilterInstance {
    PrSuiteTable* piSuites;  // 0
    uint32_t deviceIndex;    // 8
    uint32_t timelineId;     // 12
    int32_t nodeId;          // 16
    void* privateData;       // 20: the filter's own object
};

// Per call, owned by the host.
struct PrGPUFilterRenderParams {
    PrTime clipTime;         // 0
    PrTime sequenceTime;     // 8
    uint32_t reserved16[3];  // 16
    uint32_t renderWidth;    // 28
    uint32_t renderHeight;   // 32
    uint32_t reserved36[3];  // 36
    PrTime ticksPerFrame;    // 48
};

// One frame the filter needs besides the current one.
struct PrGPUFilterFrameDependency {
    int32_t dependencyType;  // 0: kPrGPUDependencyInputFrame
    int32_t reserved4;       // 4
    PrTime sequenceTime;     // 8
};

// Filled by the GPU device suite's GetDeviceInfo.
struct PrGPUDeviceInfo {
    int32_t framework;         // 0: kPrGPUFramework*
    uint32_t reserved4;        // 4
    void* reserved8[3];        // 8
    void* commandQueueHandle;  // 32
};
enum : uint32_t { kPrGPUDeviceInfoVersion = 2 };

// A parameter value as the video segment suite hands it: a type tag, then the value in one form.
enum : int32_t {
    kPrParamTypeNone = 0,
    kPrParamTypeInt8 = 1,
    kPrParamTypeInt16 = 2,
    kPrParamTypeInt32 = 3,
    kPrParamTypeInt64 = 4,
    kPrParamTypeFloat32 = 5,
    kPrParamTypeFloat64 = 6,
    kPrParamTypeBool = 7,
    kPrParamTypePoint = 8,
};
struct PrParamPoint {
    double x;
    double y;
};
struct PrParam {
    int32_t type;  // 0
    union {        // 4
        int8_t asInt8;
        int16_t asInt16;
        int32_t asInt32;
        int64_t asInt64;
        float asFloat32;
        double asFloat64;
        uint8_t asBool;
        PrParamPoint asPoint;
    };
};

// Written by xGPUFilterEntry.
struct PrGPUFilterInfo {
    uint32_t interfaceVersion;  // 0
    uint8_t matchName[16];      // 4 .. 19
};

#pragma pack(pop)

typedef PrSuiteError (*PrGPUFilterCreateInstanceFunc)(PrGPUFilterInstance* instance);
typedef PrSuiteError (*PrGPUFilterDisposeInstanceFunc)(PrGPUFilterInstance* instance);
typedef PrSuiteError (*PrGPUFilterGetFrameDependenciesFunc)(PrGPUFilterInstance* instance,
                                                            const PrGPUFilterRenderParams* renderParams,
                                                            int32_t* ioQueryIndex,
                                                            PrGPUFilterFrameDependency* outDependency);
typedef PrSuiteError (*PrGPUFilterPrecomputeFunc)(PrGPUFilterInstance* instance,
                                                  const PrGPUFilterRenderParams* renderParams, int32_t index,
                                                  PPixHand frame);
typedef PrSuiteError (*PrGPUFilterRenderFunc)(PrGPUFilterInstance* instance,
                                              const PrGPUFilterRenderParams* renderParams, const PPixHand* frames,
                                              std::size_t frameCount, PPixHand* outFrame);

// The five callbacks of one filter, in the host's order.
struct PrGPUFilterCallbacks {
    PrGPUFilterCreateInstanceFunc CreateInstance;
    PrGPUFilterDisposeInstanceFunc DisposeInstance;
    PrGPUFilterGetFrameDependenciesFunc GetFrameDependencies;
    PrGPUFilterPrecomputeFunc Precompute;
    PrGPUFilterRenderFunc Render;
};

typedef PrSuiteError (*PrGPUFilterEntryFunc)(uint32_t hostInterfaceVersion, int32_t* ioIndex, int32_t isStartup,
                                             PrSuiteTable* piSuites, PrGPUFilterCallbacks* outFilter,
                                             PrGPUFilterInfo* outFilterInfo);
enum : uint32_t { kPrGPUFilterInterfaceVersion = 2 };

// ---- suites ----------------------------------------------------------------------------------------
struct PrRect {
    int32_t left, top, right, bottom;
};

struct PrSDKGPUDeviceSuite {
    static constexpr const char* kName = "MediaCore GPU Device Suite";
    static constexpr int32_t kVersion = 2;

    PrSuiteError (*GetDeviceInfo)(uint32_t infoVersion, uint32_t deviceIndex, PrGPUDeviceInfo* outInfo);
    PrSuiteError (*CreateGPUPPix)(uint32_t deviceIndex, PrPixelFormat pixelFormat, int32_t width, int32_t height,
                                  int32_t parNum, int32_t parDen, PrFieldType fieldType, PPixHand* outFrame);
    PrSuiteError (*GetGPUPPixData)(PPixHand frame, void** outData);
    PrSuiteError (*GetGPUPPixDeviceIndex)(PPixHand frame, uint32_t* outDeviceIndex);
};

struct PrSDKGPUImageProcessingSuite {
    static constexpr const char* kName = "MediaCore GPU Image Processing Suite";
    static constexpr int32_t kVersion = 1;
    void* reserved;  // the effect never calls it
};

struct PrSDKMemoryManagerSuite {
    static constexpr const char* kName = "Premiere Memory Manager Suite";
    static constexpr int32_t kVersion = 4;
    void* reserved;  // the effect never calls it
};

struct PrSDKPPixSuite {
    static constexpr const char* kName = "Premiere PPix Suite";
    static constexpr int32_t kVersion = 1;

    PrSuiteError (*Dispose)(PPixHand frame);
    PrSuiteError (*GetPixelFormat)(PPixHand frame, PrPixelFormat* outFormat);
    PrSuiteError (*GetRowBytes)(PPixHand frame, int32_t* outRowBytes);
    PrSuiteError (*GetBounds)(PPixHand frame, PrRect* outBounds);
    PrSuiteError (*GetPixelAspectRatio)(PPixHand frame, int32_t* outNum, int32_t* outDen);
};

struct PrSDKPPix2Suite {
    static constexpr const char* kName = "Premiere PPix 2 Suite";
    static constexpr int32_t kVersion = 3;

    PrSuiteError (*GetFieldOrder)(PPixHand frame, PrFieldType* outFieldType);
};

struct PrSDKTransitionSuite {
    static constexpr const char* kName = "PF Transition Suite";
    static constexpr int32_t kVersion = 2;
    void* reserved;  // the effect never calls it
};

struct PrSDKVideoSegmentSuite {
    static constexpr const char* kName = "MediaCore Video Segment Suite";
    static constexpr int32_t kVersion = 9;

    PrSuiteError (*GetParam)(int32_t nodeId, int32_t index, PrTime time, PrParam* outParam);
};

struct PrSDKTimeSuite {
    static constexpr const char* kName = "Premiere Time Suite";
    static constexpr int32_t kVersion = 1;

    PrSuiteError (*GetTicksPerSecond)(PrTime* outTicks);
};

}  // extern "C"

static_assert(offsetof(PrGPUFilterInstance, piSuites) == 0);
static_assert(offsetof(PrGPUFilterInstance, deviceIndex) == 8);
static_assert(offsetof(PrGPUFilterInstance, timelineId) == 12);
static_assert(offsetof(PrGPUFilterInstance, nodeId) == 16);
static_assert(offsetof(PrGPUFilterInstance, privateData) == 20);
static_assert(sizeof(PrGPUFilterInstance) == 28);

static_assert(offsetof(PrGPUFilterRenderParams, clipTime) == 0);
static_assert(offsetof(PrGPUFilterRenderParams, sequenceTime) == 8);
static_assert(offsetof(PrGPUFilterRenderParams, renderWidth) == 28);
static_assert(offsetof(PrGPUFilterRenderParams, renderHeight) == 32);
static_assert(offsetof(PrGPUFilterRenderParams, ticksPerFrame) == 48);
static_assert(sizeof(PrGPUFilterRenderParams) == 56);

static_assert(offsetof(PrGPUFilterFrameDependency, dependencyType) == 0);
static_assert(offsetof(PrGPUFilterFrameDependency, sequenceTime) == 8);
static_assert(sizeof(PrGPUFilterFrameDependency) == 16);

static_assert(offsetof(PrGPUDeviceInfo, framework) == 0);
static_assert(offsetof(PrGPUDeviceInfo, commandQueueHandle) == 32);
static_assert(sizeof(PrGPUDeviceInfo) == 40);

static_assert(offsetof(PrParam, type) == 0);
static_assert(offsetof(PrParam, asInt8) == 4);
static_assert(offsetof(PrParam, asInt64) == 4);
static_assert(offsetof(PrParam, asFloat64) == 4);
static_assert(offsetof(PrParam, asPoint) == 4);
static_assert(offsetof(PrParam, asPoint.y) == 12);
static_assert(sizeof(PrParam) == 20);

static_assert(offsetof(PrGPUFilterInfo, interfaceVersion) == 0);
static_assert(offsetof(PrGPUFilterInfo, matchName) == 4);
static_assert(sizeof(PrGPUFilterInfo) == 20);

static_assert(sizeof(PrGPUFilterCallbacks) == 5 * sizeof(void*));
