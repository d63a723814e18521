/*
 * Turns the host-neutral `Param` descriptors into After Effects parameter definitions, reads
 * current values back, and writes values during parameter commands. `buildParams` walks the list
 * in order, fills one `PF_ParamDef` per entry and hands it to `add_param`, registering the custom
 * UI once at the end if any entry asked for it. `AEParamHandler` getters all go through `read`,
 * which checks a parameter out at the current time, converts the fields for its kind and checks it
 * back in. The host stores points and angles as 16.16 fixed values, so both building and reading
 * convert through 65536.
 */
#include "Headers/ParamUtils.h"

#include <array>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "Headers/LogsController.h"
#include "hostapi/AEGP_Suites.h"
#include "hostapi/AE_Params.h"
#include "hostapi/AE_SuiteHandling.h"

namespace param {
namespace {

// The host's popup item buffer: 255 characters and a terminator.
constexpr std::size_t kPopupTextSize = 256;

// Copies at most `sizeof def.name - 1` bytes and always writes the terminator, so a longer name is
// cut rather than overrunning the field.
void copyName(PF_ParamDef& def, const std::string& name) {
    const std::size_t n = std::min(name.size(), sizeof def.name - 1);
    std::memcpy(def.name, name.data(), n);
    def.name[n] = '\0';
}

// Truncates toward zero, as `static_cast` does: 2.7 gives 2 and -2.7 gives -2.
A_long trunc32(double v) { return static_cast<A_long>(v); }

}  // namespace

// Counts one item per segment started before the end of the text. An empty text gives 0, and a
// trailing bar starts no new item because `pos` then equals `size()`.
int32_t countPopupItems(const std::string& text) {
    int32_t count = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t bar = text.find('|', pos);
        ++count;
        if (bar == std::string::npos) break;
        pos = bar + 1;
    }
    return count;
}

// The name table is indexed by bit number, so bit 5 (value 32) maps to "PF_PUI_DISABLED".
void logUIFlags(int32_t flags) {
    static const char* const kNames[10] = {
        "PF_PUI_TOPIC",         "PF_PUI_CONTROL",   "PF_PUI_STD_CONTROL_ONLY", "PF_PUI_NO_ECW_UI",
        "PF_PUI_ECW_SEPARATOR", "PF_PUI_DISABLED",  "PF_PUI_DONT_ERASE_TOPIC", "PF_PUI_DONT_ERASE_CONTROL",
        "PF_PUI_RADIO_BUTTON",  "PF_PUI_INVISIBLE",
    };
    // Zero logs nothing, not even the heading. For example, 0x21 logs "Flags:", "PF_PUI_TOPIC" and
    // "PF_PUI_DISABLED". Bits 10 and above are never named.
    if (flags == 0) return;
    LOG_INFO("Flags:");
    for (int bit = 0; bit < 10; ++bit) {
        if (flags & (1 << bit)) LOG_INFO(kNames[bit]);
    }
}

// Returns at the first failure. Definitions added before it stay added, and the custom UI is then
// not registered.
int32_t buildParams(PF_InData* in_data, PF_OutData* out_data, const std::vector<Param>& list, bool verbose) {
    // The count includes `InputLayer` entries even though they are never passed to `add_param`,
    // because the host supplies that parameter itself.
    out_data->num_params = static_cast<A_long>(list.size());
    if (list.empty()) return PF_Err_NONE;

    const bool premiere = in_data->appl_id == PF_APPL_ID_PREMIERE;
    bool needsCustomUI = false;

    // Each iteration starts from a zero-filled definition, so fields a case does not set reach the
    // host as zero.
    for (const Param& p : list) {
        PF_ParamDef def{};
        // The popup's item text; the host reads it during add_param.
        std::array<char, kPopupTextSize> items{};

        if (verbose) LOG_INFO("Parameter: " << p.type << ", name: " << p.name << ", id: " << p.id);
        if (p.uiFlags) {
            if (verbose) logUIFlags(*p.uiFlags);
            def.ui_flags = *p.uiFlags;
        }
        // Every definition gets `PF_ParamFlag_SKIP_REVEAL_WHEN_UNHIDDEN` plus the descriptor's own
        // parameter flags. The Button and FloatSlider cases reset `def` and clear these again.
        def.flags = PF_ParamFlag_SKIP_REVEAL_WHEN_UNHIDDEN | p.paramFlags.value_or(0);

        switch (p.type) {
            case GroupStart:
                def.param_type = PF_Param_GROUP_START;
                copyName(def, p.name);
                break;
            case GroupEnd: def.param_type = PF_Param_GROUP_END; break;
            // Skips `add_param` and the id assignment for this entry and moves on to the next one.
            case InputLayer: continue;
            case Button:
                def = PF_ParamDef{};
                def.param_type = PF_Param_BUTTON;
                copyName(def, p.name);
                // `c_str()` points into the descriptor's own string, which `list` keeps alive
                // through the `add_param` call below.
                def.u.button_d.namesptr = p.value ? std::get<std::string>(*p.value).c_str() : "";
                // The reset above cleared the UI flags set before the switch, so they are set
                // again here.
                def.ui_flags = p.uiFlags.value_or(0);
                break;
            case Popup: {
                PARAM_ASSERT(p.value.has_value(), "Popup needs its item text");
                PARAM_ASSERT(p.value && std::holds_alternative<std::string>(*p.value), "Popup item text must be text");
                PARAM_ASSERT(std::holds_alternative<int32_t>(p.defaultValue), "Popup default must be an item number");
                const std::string& text = std::get<std::string>(p.value.value());
                const int32_t dflt = std::get<int32_t>(p.defaultValue);
                // A text of 256 characters or more would leave no room for the terminator.
                // Anything shorter leaves the rest of `items` zero, so the copy is always
                // terminated.
                if (text.size() >= kPopupTextSize) {
                    PARAM_ASSERT(false, "Popup item text longer than 255 characters");
                    throw std::length_error("Popup item text of " + p.name + " is longer than 255 characters");
                }
                std::memcpy(items.data(), text.data(), text.size());
                def.param_type = PF_Param_POPUP;
                copyName(def, p.name);
                // `items` belongs to this iteration, which is enough because the host reads it
                // during this iteration's `add_param`.
                def.u.pd.namesptr = items.data();
                // The item count comes from the bars, e.g. "Low|Mid|High" gives 3 choices.
                def.u.pd.num_choices = static_cast<A_short>(countPopupItems(text));
                def.u.pd.dephault = static_cast<A_short>(dflt);
                def.u.pd.value = static_cast<A_short>(dflt);
                break;
            }
            case CustomUI:
                PARAM_ASSERT(p.minValue.has_value(), "CustomUI needs its UI width");
                PARAM_ASSERT(p.maxValue.has_value(), "CustomUI needs its UI height");
                def.param_type = PF_Param_NO_DATA;
                copyName(def, p.name);
                // The control and no-erase flags are always set, and the descriptor's flags are
                // added to them.
                def.ui_flags = PF_PUI_CONTROL | PF_PUI_DONT_ERASE_CONTROL | p.uiFlags.value_or(0);
                // For this kind, `minValue` and `maxValue` carry the UI area's width and height.
                // The fraction is dropped before narrowing to `A_short`.
                def.ui_width = static_cast<A_short>(trunc32(p.minValue.value()));
                def.ui_height = static_cast<A_short>(trunc32(p.maxValue.value()));
                needsCustomUI = true;
                break;
            case Checkbox: {
                // `std::get` throws `std::bad_variant_access` when the default is not a bool.
                const bool on = std::get<bool>(p.defaultValue);
                def.param_type = PF_Param_CHECKBOX;
                copyName(def, p.name);
                def.u.bd.value = on ? 1 : 0;
                def.u.bd.dephault = on ? 1 : 0;
                def.u.bd.nameptr = "";
                break;
            }
            case Slider: {
                // The valid range and the slider range are the same, and all three values are
                // truncated to whole numbers, e.g. a default of 7.9 becomes 7.
                const A_long lo = trunc32(p.minValue.value());
                const A_long hi = trunc32(p.maxValue.value());
                const A_long dflt = trunc32(std::get<float>(p.defaultValue));
                def.param_type = PF_Param_SLIDER;
                copyName(def, p.name);
                def.u.sd.valid_min = def.u.sd.slider_min = lo;
                def.u.sd.valid_max = def.u.sd.slider_max = hi;
                def.u.sd.value = def.u.sd.dephault = dflt;
                break;
            }
            case FloatSlider: {
                const float lo = p.minValue.value();
                const float hi = p.maxValue.value();
                const float dflt = std::get<float>(p.defaultValue);
                // `value()` throws `std::bad_optional_access` if precision or display flags were
                // reset to empty.
                const int32_t precision = p.precision.value();
                const int16_t displayFlags = p.displayFlags.value();
                // The reset clears the flags and UI flags set before the switch, so this kind
                // reaches the host with neither.
                def = PF_ParamDef{};
                def.param_type = PF_Param_FLOAT_SLIDER;
                copyName(def, p.name);
                def.u.fs_d.valid_min = def.u.fs_d.slider_min = lo;
                def.u.fs_d.valid_max = def.u.fs_d.slider_max = hi;
                def.u.fs_d.value = static_cast<double>(dflt);
                def.u.fs_d.dephault = dflt;
                def.u.fs_d.precision = static_cast<A_short>(precision);
                def.u.fs_d.display_flags = displayFlags;
                def.u.fs_d.curve_tolerance = 0.05f;
                def.u.fs_d.fs_flags = 0;
                break;
            }
            case Angle: {
                // Degrees to 16.16 fixed, truncated. For example, 45.5 degrees becomes 45.5 ×
                // 65536 = 2981888.
                const PF_Fixed v = trunc32(static_cast<double>(std::get<float>(p.defaultValue)) * 65536.0);
                def.param_type = PF_Param_ANGLE;
                copyName(def, p.name);
                def.u.ad.value = def.u.ad.dephault = v;
                break;
            }
            case Point: {
                Float2 d;
                // A default of any other alternative leaves the point at (0, 0).
                if (const auto* f = std::get_if<Float2>(&p.defaultValue)) d = *f;
                def.param_type = PF_Param_POINT;
                copyName(def, p.name);
                // The fraction is dropped before the shift into 16.16.
                def.u.td.x_value = def.u.td.x_dephault = trunc32(d.x) * 65536;
                // For example, 12.7 becomes 12 and then 786432.
                def.u.td.y_value = def.u.td.y_dephault = trunc32(d.y) * 65536;
                def.u.td.restrict_bounds = 0;
                break;
            }
            case Point3D: {
                // Premiere Pro gets no 3D point. The whole build stops here, leaving the earlier
                // definitions added.
                if (premiere) {
                    LOG_ERROR("Error during add parameter #" << p.type << ", name: " << p.name << ", id: " << p.id);
                    return PF_Err_UNRECOGNIZED_PARAM_TYPE;
                }
                Float3 d;
                if (const auto* f = std::get_if<Float3>(&p.defaultValue)) d = *f;
                def.param_type = PF_Param_POINT_3D;
                copyName(def, p.name);
                def.u.point3d_d.x_value = def.u.point3d_d.x_dephault = d.x;
                def.u.point3d_d.y_value = def.u.point3d_d.y_dephault = d.y;
                def.u.point3d_d.z_value = def.u.point3d_d.z_dephault = d.z;
                break;
            }
            case Color: {
                // White is used unless the default is a `Float4`. Alpha always stays 255, even
                // when a colour is given.
                PF_Pixel c{255, 255, 255, 255};
                if (const auto* f = std::get_if<Float4>(&p.defaultValue)) {
                    // Truncated, e.g. 0.5 × 255 = 127.5 gives 127.
                    c.red = static_cast<A_u_char>(trunc32(f->r * 255.0f));
                    c.green = static_cast<A_u_char>(trunc32(f->g * 255.0f));
                    c.blue = static_cast<A_u_char>(trunc32(f->b * 255.0f));
                }
                def.param_type = PF_Param_COLOR;
                copyName(def, p.name);
                def.u.cd.value = def.u.cd.dephault = c;
                break;
            }
            case Layer:
                def.param_type = PF_Param_LAYER;
                copyName(def, p.name);
                // The default layer comes from the int alternative and throws when another
                // alternative is held.
                def.u.layer_dephault = std::get<int32_t>(p.defaultValue);
                break;
            default:
                LOG_ERROR("Unimplemented parameter: " << p.type << ", name: " << p.name << ", id: " << p.id);
                LOG_ERROR("Error during add parameter #" << p.type << ", name: " << p.name << ", id: " << p.id);
                // Unknown kinds stop the build after two error lines.
                return PF_Err_INVALID_INDEX;
        }

        // The disk id lets the host match this definition with values stored in projects.
        def.uu_id = p.id;
        // Index -1 appends the definition after those already added.
        const PF_Err err = in_data->inter.add_param(in_data->effect_ref, -1, &def);
        if (err != PF_Err_NONE) {
            if (p.type == Point3D) {
                LOG_ERROR("Error during add parameter #" << p.type << ", name: " << p.name << ", id: " << p.id);
            }
            return err;
        }
    }

    // The registration is made once for all CustomUI entries, and only after every definition has
    // been added.
    if (!needsCustomUI) return PF_Err_NONE;
    PF_CustomUIInfo ui{};
    ui.events = PF_CustomEFlag_COMP | PF_CustomEFlag_LAYER | PF_CustomEFlag_EFFECT;
    return in_data->inter.register_ui(in_data->effect_ref, &ui);
}

// ---- reading ----------------------------------------------------------------------------------

template <typename Convert>
int32_t AEParamHandler::read(int32_t index, Convert convert) {
    PF_ParamDef def{};
    const PF_Err checkout = in_data->inter.checkout_param(in_data->effect_ref, index, in_data->current_time,
                                                          in_data->time_step, in_data->time_scale, &def);
    // Converted and checked in also after a failed checkout: the definition is then what the
    // host left in it (zero-filled when it wrote nothing).
    convert(def);
    const PF_Err checkin = in_data->inter.checkin_param(in_data->effect_ref, &def);
    // A checkout error takes precedence. A checkin error is reported only when checkout succeeded.
    return checkout != PF_Err_NONE ? checkout : checkin;
}

int32_t AEParamHandler::getFloat(int32_t index, float* out, float divisor) {
    // The stored value is divided, e.g. 50 with divisor 100 reads as 0.5.
    return read(index, [&](const PF_ParamDef& d) {
        *out = static_cast<float>(d.u.fs_d.value / static_cast<double>(divisor));
    });
}

int32_t AEParamHandler::getInt(int32_t index, int32_t* out) {
    return read(index, [&](const PF_ParamDef& d) { *out = d.u.sd.value; });
}

int32_t AEParamHandler::getFloatAsInt(int32_t index, int32_t* out) {
    // The fraction is dropped toward zero, e.g. 3.9 reads as 3.
    return read(index, [&](const PF_ParamDef& d) { *out = static_cast<int32_t>(d.u.fs_d.value); });
}

int32_t AEParamHandler::getPopup(int32_t index, int32_t* out, int32_t offset) {
    // The offset is subtracted from the host's item number, e.g. offset 1 turns item 1 into 0.
    return read(index, [&](const PF_ParamDef& d) { *out = d.u.pd.value - offset; });
}

int32_t AEParamHandler::getBool(int32_t index, bool* out) {
    return read(index, [&](const PF_ParamDef& d) { *out = d.u.bd.value != 0; });
}

int32_t AEParamHandler::getAngle(int32_t index, float* out, bool inRadians) {
    return read(index, [&](const PF_ParamDef& d) {
        // 16.16 to degrees, e.g. 5898240 is 90, or about 1.5708 in radians.
        double degrees = static_cast<double>(d.u.ad.value) * (1.0 / 65536.0);
        if (inRadians) degrees = degrees * 3.14159265359 / 180.0;
        *out = static_cast<float>(degrees);
    });
}

int32_t AEParamHandler::getColor(int32_t index, Float4* out) {
    return read(index, [&](const PF_ParamDef& d) {
        const PF_Pixel& c = d.u.cd.value;
        *out = Float4{static_cast<float>(c.red) / 255.0f, static_cast<float>(c.green) / 255.0f,
                      static_cast<float>(c.blue) / 255.0f, static_cast<float>(c.alpha) / 255.0f};
    });
}

int32_t AEParamHandler::getPoint(int32_t index, Float2* out, const Downsample* downsample) {
    return read(index, [&](const PF_ParamDef& d) {
        // 16.16 to pixels, then scaled by den/num to undo the downsample. For example, 786432 is
        // 12, which becomes 24 at a 1/2 factor.
        const double x = static_cast<double>(d.u.td.x_value) * (1.0 / 65536.0) * downsample->x.den / downsample->x.num;
        const double y = static_cast<double>(d.u.td.y_value) * (1.0 / 65536.0) * downsample->y.den / downsample->y.num;
        *out = Float2{static_cast<float>(x), static_cast<float>(y)};
    });
}

int32_t AEParamHandler::getPoint3D(int32_t index, Float3* out, const Downsample* downsample) {
    return read(index, [&](const PF_ParamDef& d) {
        const PF_Point3DDef& p = d.u.point3d_d;
        // z follows the y ratio: the host has no depth downsample.
        const double x = downsample->x.den * p.x_value / downsample->x.num;
        const double y = downsample->y.den * p.y_value / downsample->y.num;
        const double z = downsample->y.den * p.z_value / downsample->y.num;
        *out = Float3{static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
    });
}

// ---- lookups and writes -------------------------------------------------------------------------

int32_t indexByDiskId(int32_t id, const std::vector<Param>& list, bool assertIfMissing) {
    // Returns the list position of the first match. This equals the host index because the list
    // order is the order the host was given, input layer included. Later duplicates are never
    // found.
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].id == id) return static_cast<int32_t>(i);
    }
    if (assertIfMissing) PARAM_ASSERT(false, "Parameter with given Disk ID not found");
    return -1;
}

int32_t setParamVal(PF_ParamDef& definition, float value) {
    switch (definition.param_type) {
        // Slider, checkbox and popup values are truncated toward zero, e.g. 2.9 stores 2.
        case PF_Param_SLIDER: definition.u.sd.value = static_cast<A_long>(value); break;
        case PF_Param_CHECKBOX: definition.u.bd.value = static_cast<A_long>(value); break;
        case PF_Param_POPUP: definition.u.pd.value = static_cast<A_long>(value); break;
        case PF_Param_ANGLE: {
            // Nearest 16.16 value, halves away from zero.
            double fixed = static_cast<double>(value * 65536.0f);
            // For example, 0.00001 × 65536 ≈ 0.655, which becomes 1.155 and then 1. The negative
            // value gives -1.
            fixed += value < 0.0f ? -0.5 : 0.5;
            definition.u.ad.value = static_cast<PF_Fixed>(fixed);
            break;
        }
        case PF_Param_FLOAT_SLIDER: definition.u.fs_d.value = static_cast<double>(value); break;
        default:
            LOG_ERROR("Please implement this param type: " << static_cast<int32_t>(definition.param_type));
            PARAM_ASSERT(false, "Unsupported parameter type");
            return PF_Err_UNRECOGNIZED_PARAM_TYPE;
    }
    // Only a stored value is marked changed. The unsupported branch returns before this line.
    definition.change_flags = PF_ChangeFlag_CHANGED_VALUE;
    return PF_Err_NONE;
}

int32_t setParamDisabled(PF_InData* in_data, PF_ParamDef* params[], int32_t index, bool disabled) {
    // Edits a copy, so `params[index]` itself keeps its flags and only the host's UI is updated.
    PF_ParamDef copy = *params[index];
    if (disabled)
        copy.ui_flags |= PF_PUI_DISABLED;
    else
        copy.ui_flags &= ~PF_PUI_DISABLED;
    // Every update also sets the collapse flag, whether the parameter is being disabled or
    // enabled.
    copy.flags |= PF_ParamFlag_COLLAPSE_TWIRLY;

    AEGP_SuiteHandler suites(in_data->pica_basicP);
    return suites.get<PF_ParamUtilsSuite3>()->PF_UpdateParamUI(in_data->effect_ref, index, &copy);
}

int32_t setStreamValue(int32_t aegpPluginId, PF_InData* in_data, PF_ParamDef* params[], int32_t index, double value) {
    // In Premiere Pro the value goes straight into the definition passed to this command. The
    // result of `setParamVal` is not returned.
    if (in_data->appl_id == PF_APPL_ID_PREMIERE) {
        setParamVal(*params[index], static_cast<float>(value));
        return PF_Err_NONE;
    }

    // All four suites first: a suite missing half-way would leave the host's effect or stream
    // handle behind.
    AEGP_SuiteHandler suites(in_data->pica_basicP);
    const AEGP_PFInterfaceSuite1* pfInterface = suites.get<AEGP_PFInterfaceSuite1>();
    const AEGP_StreamSuite10* streams = suites.get<AEGP_StreamSuite10>();
    const AEGP_StreamSuite7* values = suites.get<AEGP_StreamSuite7>();
    const AEGP_EffectSuite4* effects = suites.get<AEGP_EffectSuite4>();

    A_Err err = PF_Err_NONE;
    // Records only the first error, so the disposal calls below cannot hide the cause of a
    // failure.
    auto keepFirst = [&err](A_Err e) {
        if (err == PF_Err_NONE) err = e;
    };

    AEGP_EffectRefH effectH = nullptr;
    AEGP_StreamRefH streamH = nullptr;
    keepFirst(pfInterface->AEGP_GetNewEffectForEffect(aegpPluginId, in_data->effect_ref, &effectH));
    // The stream is requested only once the effect handle was obtained.
    if (err == PF_Err_NONE) {
        keepFirst(streams->AEGP_GetNewEffectStreamByIndex(aegpPluginId, effectH, index, &streamH));
    }
    AEGP_StreamValue2 record{};
    record.streamH = streamH;
    record.val.one_d = value;
    // The value is set only when both handles were obtained.
    if (err == PF_Err_NONE) keepFirst(values->AEGP_SetStreamValue(aegpPluginId, streamH, &record));
    // The disposal calls below run whether or not the earlier steps succeeded. Each handle is
    // released only if it was obtained.
    keepFirst(values->AEGP_DisposeStreamValue(&record));
    if (effectH != nullptr) keepFirst(effects->AEGP_DisposeEffect(effectH));
    if (streamH != nullptr) keepFirst(streams->AEGP_DisposeStream(streamH));
    return err;
}

}  // namespace param
