#include "Orvane_PrParams.h"

#include <cmath>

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
    return read(index,
                [&](const PrParam& v) { *out = static_cast<float>(v.asFloat64 / static_cast<double>(divisor)); });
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
