// The Premiere Pro parameter reader: parameter values through a filter instance's video segment
// suite.
#pragma once

#include <cstdint>

#include "Headers/ParamUtils.h"
#include "hostapi/PrGPU.h"

namespace param {

// Reads parameter values through the video segment suite of a filter instance, at the clip time
// of the frame being rendered. Lives for one render call and owns nothing.
class PremiereParamHandler : public ParamHandler {
public:
    PremiereParamHandler(const PrSDKVideoSegmentSuite* videoSegmentSuite, const PrSDKMemoryManagerSuite* memorySuite,
                         int32_t nodeId, const PrGPUFilterRenderParams* renderParams)
        : videoSegmentSuite(videoSegmentSuite), memorySuite(memorySuite), nodeId(nodeId), renderParams(renderParams) {}

    int32_t getFloat(int32_t index, float* out, float divisor) override;
    int32_t getInt(int32_t index, int32_t* out) override;
    int32_t getFloatAsInt(int32_t index, int32_t* out) override;
    int32_t getPopup(int32_t index, int32_t* out, int32_t offset) override;
    int32_t getBool(int32_t index, bool* out) override;
    int32_t getAngle(int32_t index, float* out, bool inRadians) override;
    int32_t getColor(int32_t index, Float4* out) override;
    int32_t getPoint(int32_t index, Float2* out, const Downsample* downsample) override;
    int32_t getPoint3D(int32_t index, Float3* out, const Downsample* downsample) override;

    const PrSDKVideoSegmentSuite* videoSegmentSuite;
    const PrSDKMemoryManagerSuite* memorySuite;  // kept, never called
    int32_t nodeId;
    const PrGPUFilterRenderParams* renderParams;

private:
    template <typename Convert>
    int32_t read(int32_t index, Convert convert);
};

}  // namespace param
