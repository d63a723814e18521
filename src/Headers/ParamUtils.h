// The host-neutral parameter model: descriptors, their turning into After Effects parameter
// definitions, the readers of current values and the writes made during parameter commands.
#pragma once

#include <cassert>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "hostapi/AE_Effect.h"

// A check of something the effect's own data never does; the caller's orderly return follows it.
#define PARAM_ASSERT(condition, message) assert((condition) && (message))

namespace param {

struct Float2 {
    float x = 0.0f, y = 0.0f;
    bool operator==(const Float2&) const = default;
};
struct Float3 {
    float x = 0.0f, y = 0.0f, z = 0.0f;
    bool operator==(const Float3&) const = default;
};
// A colour, each component in 0..1.
struct Float4 {
    float r = 0.0f, g = 0.0f, b = 0.0f, a = 0.0f;
    bool operator==(const Float4&) const = default;
};

enum ParamType : int32_t {
    GroupStart = 0,
    GroupEnd = 1,
    InputLayer = 2,  // the host's own input layer, host index 0; never added
    Button = 3,
    Popup = 4,
    CustomUI = 5,
    Checkbox = 6,
    Slider = 7,
    FloatSlider = 8,
    Angle = 9,
    Point = 10,
    Point3D = 11,
    Color = 12,
    Layer = 13,
};

// The alternative order of both variants is fixed: each kind takes its default from one of them.
using ParamValue = std::variant<int32_t, float, bool, std::string>;
using ParamDefault = std::variant<int32_t, float, bool, std::string, Float2, Float3, Float4>;

struct Param {
    int32_t id = 0;    // disk id: projects store the value under it
    int32_t type = 0;  // a ParamType
    std::string name = "undefined";
    std::optional<ParamValue> value{std::in_place, std::in_place_type<float>, 0.0f};  // popup item text, button label
    ParamDefault defaultValue = 0.0f;
    std::optional<float> minValue = 0.0f;    // slider minimum; UI width of a CustomUI
    std::optional<float> maxValue = 100.0f;  // slider maximum; UI height of a CustomUI
    std::optional<int32_t> precision = 1;
    std::optional<int32_t> uiFlags = 0;
    std::optional<int32_t> paramFlags = 0;
    std::optional<int16_t> displayFlags = 0;
};

// Host definitions for every entry of `list` (PF_Cmd_PARAMS_SETUP), and the custom-UI
// registration when the list has a CustomUI area.
int32_t buildParams(PF_InData* in_data, PF_OutData* out_data, const std::vector<Param>& list, bool verbose);

// Info lines naming the set PF_PUI_* bits 0 to 9.
void logUIFlags(int32_t flags);

// Number of '|'-separated items of a popup text ("a||b" has 3, "a|b|" has 2).
int32_t countPopupItems(const std::string& text);

// A downsample factor per axis, as the host's in_data carries them.
struct Downsample {
    PF_RationalScale x{1, 1};
    PF_RationalScale y{1, 1};
};

// Reads one parameter's current value by host index (0: the input layer). Each getter returns a
// host error code.
class ParamHandler {
public:
    virtual ~ParamHandler() = default;
    virtual int32_t getFloat(int32_t index, float* out, float divisor) = 0;
    virtual int32_t getInt(int32_t index, int32_t* out) = 0;
    virtual int32_t getFloatAsInt(int32_t index, int32_t* out) = 0;
    virtual int32_t getPopup(int32_t index, int32_t* out, int32_t offset) = 0;
    virtual int32_t getBool(int32_t index, bool* out) = 0;
    virtual int32_t getAngle(int32_t index, float* out, bool inRadians) = 0;
    virtual int32_t getColor(int32_t index, Float4* out) = 0;
    virtual int32_t getPoint(int32_t index, Float2* out, const Downsample* downsample) = 0;
    virtual int32_t getPoint3D(int32_t index, Float3* out, const Downsample* downsample) = 0;
};

// Reads through checkout_param/checkin_param at in_data's current time.
class AEParamHandler : public ParamHandler {
public:
    AEParamHandler(PF_InData* in_data, PF_OutData* out_data) : in_data(in_data), out_data(out_data) {}

    int32_t getFloat(int32_t index, float* out, float divisor) override;
    int32_t getInt(int32_t index, int32_t* out) override;
    int32_t getFloatAsInt(int32_t index, int32_t* out) override;
    int32_t getPopup(int32_t index, int32_t* out, int32_t offset) override;
    int32_t getBool(int32_t index, bool* out) override;
    int32_t getAngle(int32_t index, float* out, bool inRadians) override;
    int32_t getColor(int32_t index, Float4* out) override;
    int32_t getPoint(int32_t index, Float2* out, const Downsample* downsample) override;
    int32_t getPoint3D(int32_t index, Float3* out, const Downsample* downsample) override;

    PF_InData* in_data;
    PF_OutData* out_data;  // kept; the getters do not use it

private:
    template <typename Convert>
    int32_t read(int32_t index, Convert convert);
};

// Host index of the first entry with disk id `id`, or -1.
int32_t indexByDiskId(int32_t id, const std::vector<Param>& list, bool assertIfMissing);

// Stores `value` in the definition by its type and marks it changed; 514 for other types.
int32_t setParamVal(PF_ParamDef& definition, float value);

// Greys params[index] out (or back in) through a changed copy handed to the host.
int32_t setParamDisabled(PF_InData* in_data, PF_ParamDef* params[], int32_t index, bool disabled);

// Changes a value so that the host keeps it: through the parameter's AEGP stream in After
// Effects, into params[index] in Premiere Pro.
int32_t setStreamValue(int32_t aegpPluginId, PF_InData* in_data, PF_ParamDef* params[], int32_t index, double value);

}  // namespace param
