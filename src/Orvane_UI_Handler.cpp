#include "Orvane_UI_Handler.h"

#include <optional>
#include <string>

#include "Headers/LogsController.h"
#include "Orvane_Global.h"
#include "Headers/UIUtil.h"
#include "hostapi/AE_SuiteHandling.h"
#include "hostapi/Drawbot.h"
#include "Orvane_SharedState.h"

namespace {

// The About area.
constexpr DRAWBOT_ColorRGBA kBoxColor{0.11f, 0.11f, 0.11f, 1.0f};
constexpr DRAWBOT_ColorRGBA kLabelColor{1.0f, 1.0f, 1.0f, 0.9f};
constexpr DRAWBOT_ColorRGBA kValueColor{0.17f, 0.70f, 0.46f, 1.0f};
constexpr DRAWBOT_ColorRGBA kErrorColor{1.0f, 0.15f, 0.05f, 0.9f};
constexpr float kTextSize = 11.0f;
constexpr A_long kTextIndent = 5;
constexpr A_long kTextBelowLogo = 14;  // from the logo's bottom to the baseline
constexpr float kValueOffset = 27.0f;  // the model starts this far right of "GPU:"
// Without a logo the status line stays where it stands under the built-in 250 x 80 logo.
constexpr A_long kMissingLogoHeight = 80;

// The composition and layer windows.
constexpr DRAWBOT_ColorRGBA kCompTextColor{1.0f, 0.0f, 0.0f, 1.0f};
constexpr float kCompMessageSize = 20.0f;
constexpr float kCompHintSize = 14.0f;
constexpr DRAWBOT_PointF32 kCompMessageOrigin{10.0f, 30.0f};
constexpr DRAWBOT_PointF32 kCompHintOrigin{10.0f, 44.0f};

void LogCode(const char* handler, PF_Err err) { LOG_ERROR_IN(handler, "Error. Code: " << PFErrToString(err)); }

// The Drawbot suites of one event. They go back to the host on every path; release() gives the
// host's answer when the handler wants it (a second release finds nothing to give back).
class HeldDrawbotSuites {
public:
    HeldDrawbotSuites(const PF_InData* in_data, PF_OutData* out_data) : in_data_(in_data), out_data_(out_data) {}
    ~HeldDrawbotSuites() { release(); }
    HeldDrawbotSuites(const HeldDrawbotSuites&) = delete;
    HeldDrawbotSuites& operator=(const HeldDrawbotSuites&) = delete;

    PF_Err acquire() { return AEFX_AcquireDrawbotSuites(in_data_, out_data_, &suites); }
    PF_Err release() { return AEFX_ReleaseDrawbotSuites(in_data_, out_data_, &suites); }

    DrawbotSuites suites;

private:
    const PF_InData* in_data_;
    PF_OutData* out_data_;
};

// A Drawbot object the handler made itself; released once, on every path.
class HeldObject {
public:
    explicit HeldObject(const DrawbotSuites& suites) : supplier_(suites.supplier_suiteP) {}
    ~HeldObject() { release(); }
    HeldObject(const HeldObject&) = delete;
    HeldObject& operator=(const HeldObject&) = delete;

    PF_Err release() {
        if (ref == nullptr) return PF_Err_NONE;
        const DRAWBOT_ObjectRef object = ref;
        ref = nullptr;
        return supplier_->ReleaseObject(object);
    }

    DRAWBOT_ObjectRef ref = nullptr;

private:
    const DRAWBOT_SupplierSuite1* supplier_;
};

// While `err` is 0: makes one object into `held` with `make`(out reference); a failure is logged
// and becomes `err`.
template <typename Make>
void MakeObject(const char* handler, PF_Err& err, HeldObject& held, const Make& make) {
    if (err != PF_Err_NONE) return;
    DRAWBOT_ObjectRef made = nullptr;
    err = make(&made);
    if (err != PF_Err_NONE) {
        LogCode(handler, err);
    } else {
        held.ref = made;
    }
}

struct Drawing {
    DRAWBOT_DrawRef ref = nullptr;
    DRAWBOT_SupplierRef supplier = nullptr;
    DRAWBOT_SurfaceRef surface = nullptr;
};

// The first steps of both draw handlers: the Drawbot suites, the drawing reference through the
// custom-UI suite, then the supplier and the surface. Returns false when the handler ends here
// with `err` (the Drawbot suites are then given back); a failing supplier or surface request
// leaves `err` set and returns true.
bool ObtainDrawing(const char* handler, PF_InData* in_data, PF_OutData* out_data, PF_ContextH context,
                   HeldDrawbotSuites& drawbot, Drawing& drawing, PF_Err& err) {
    err = drawbot.acquire();
    if (err != PF_Err_NONE) LogCode(handler, err);
    if (err == PF_Err_NONE) {
        void* suite = nullptr;
        err = AEFX_AcquireSuite(in_data, out_data, PF_EffectCustomUISuite1::kName, PF_EffectCustomUISuite1::kVersion,
                                nullptr, &suite);
        if (err != PF_Err_NONE) {
            LogCode(handler, err);
        } else {
            err = static_cast<const PF_EffectCustomUISuite1*>(suite)->PF_GetDrawingReference(context, &drawing.ref);
            if (err != PF_Err_NONE) LogCode(handler, err);
            const PF_Err released = AEFX_ReleaseSuite(in_data, out_data, PF_EffectCustomUISuite1::kName,
                                                      PF_EffectCustomUISuite1::kVersion, nullptr);
            if (released != PF_Err_NONE) {
                LogCode(handler, released);
                if (err == PF_Err_NONE) err = released;
            }
        }
    }
    if (drawing.ref == nullptr) {
        const PF_Err released = drawbot.release();
        if (err == PF_Err_NONE) err = released;
        LOG_ERROR_IN(handler, "Cannot acquire Drawing Reference");
        return false;
    }
    if (err != PF_Err_NONE) {
        drawbot.release();
        return false;
    }
    // Each reference is kept only from a request that succeeded.
    DRAWBOT_SupplierRef supplier = nullptr;
    DRAWBOT_SurfaceRef surface = nullptr;
    err = drawbot.suites.drawbot_suiteP->GetSupplier(drawing.ref, &supplier);
    if (err == PF_Err_NONE) {
        drawing.supplier = supplier;
        err = drawbot.suites.drawbot_suiteP->GetSurface(drawing.ref, &surface);
        if (err == PF_Err_NONE) drawing.surface = surface;
    }
    if (err != PF_Err_NONE) LogCode(handler, err);
    return true;
}

// One line of text, left-aligned on the baseline through `origin`. Text that is not valid UTF-8
// throws from the conversion.
PF_Err DrawText(const char* handler, const DrawbotSuites& suites, DRAWBOT_SurfaceRef surface, DRAWBOT_BrushRef brush,
                DRAWBOT_FontRef font, const std::string& text, const DRAWBOT_PointF32& origin) {
    const auto wide = Utf8ToWide(text);
    const PF_Err err =
        suites.surface_suiteP->DrawString(surface, brush, font, wide.get(), &origin, kDRAWBOT_TextAlignment_Left,
                                          kDRAWBOT_TextTruncation_None, 0.0f);
    if (err != PF_Err_NONE) LogCode(handler, err);
    return err;
}

// A text in a font wrapper's style; skipped when the wrapper could not make its font or brush
// (it has logged why).
PF_Err DrawStyledText(const char* handler, const DrawbotSuites& suites, DRAWBOT_SurfaceRef surface,
                      const ui::Font& style, const std::string& text, const DRAWBOT_PointF32& origin) {
    if (style.font == nullptr || style.brush == nullptr) return PF_Err_NONE;
    return DrawText(handler, suites, surface, style.brush, style.font, text, origin);
}

}  // namespace

PF_Err HandleEvent(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output,
                   PF_EventExtra* extra) {
    if (extra == nullptr) {
        LOG_ERROR("Something wrong. Extra is MULL");
        return PF_Err_INVALID_INDEX;
    }
    if (extra->e_type != PF_Event_DRAW) return PF_Err_NONE;

    const PF_Err err = extra->contextH->w_type == PF_Window_EFFECT
                           ? DrawEvent(in_data, out_data, params, output, extra)
                           : DrawCompUIEvent(in_data, out_data, params, output, extra);
    if (err != PF_Err_NONE) LOG_ERROR("Error. Code: " << PFErrToString(err));
    return err;
}

PF_Err DrawEvent(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* /*params*/[], PF_LayerDef* /*output*/,
                 PF_EventExtra* extra) {
    constexpr const char* kHandler = "DrawEvent";
    if (extra->effect_win.area != PF_EA_CONTROL) return PF_Err_NONE;

    AEGP_SuiteHandler suites(in_data->pica_basicP);
    HeldDrawbotSuites drawbot(in_data, out_data);
    Drawing drawing;
    PF_Err err = PF_Err_NONE;
    if (!ObtainDrawing(kHandler, in_data, out_data, extra->contextH, drawbot, drawing, err)) return err;
    // A failed supplier or surface request leaves nothing to make objects with or to draw on.
    const bool canDraw = drawing.supplier != nullptr && drawing.surface != nullptr;

    // The global data and the logo pixels. A handle that cannot be locked is an error; the box is
    // still drawn, at the area's width when the logo is out of reach.
    const PF_HandleSuite2* handles = suites.get<PF_HandleSuite2>();
    std::optional<HandleLock> globalLock;
    if (in_data->global_data != nullptr) globalLock.emplace(handles, in_data->global_data);
    const GlobalData* global = globalLock ? globalLock->as<GlobalData>() : nullptr;
    if (global == nullptr) {
        LogCode(kHandler, PF_Err_INTERNAL_STRUCT_DAMAGED);
        if (err == PF_Err_NONE) err = PF_Err_INTERNAL_STRUCT_DAMAGED;
    }
    const AboutImage* logo = global != nullptr ? global->aboutImage : nullptr;
    std::optional<HandleLock> pixelsLock;
    const void* pixels = nullptr;
    if (logo != nullptr) {
        if (logo->pixels != nullptr) pixelsLock.emplace(handles, logo->pixels);
        pixels = pixelsLock ? pixelsLock->as<const void>() : nullptr;
        if (pixels == nullptr) {
            LogCode(kHandler, PF_Err_INTERNAL_STRUCT_DAMAGED);
            if (err == PF_Err_NONE) err = PF_Err_INTERNAL_STRUCT_DAMAGED;
        }
    }

    const PF_Rect& area = extra->effect_win.current_frame;
    const A_long boxWidth = logo != nullptr ? logo->width : area.right - area.left;
    const A_long logoHeight = logo != nullptr ? logo->height : kMissingLogoHeight;

    // The box; its failure is logged by the wrappers and does not stop the drawing.
    std::optional<ui::ColoredBrush> boxBrush;
    std::optional<ui::Path> boxPath;
    if (canDraw) {
        boxBrush.emplace(drawbot.suites, drawing.supplier, kBoxColor);
        boxPath.emplace(&drawbot.suites, drawing.supplier, drawing.surface);
        const DRAWBOT_RectF32 box{static_cast<float>(area.left), static_cast<float>(area.top),
                                  static_cast<float>(boxWidth), static_cast<float>(area.bottom - area.top)};
        boxPath->DrawBox(*boxBrush, box);
    }

    HeldObject image(drawbot.suites);
    if (canDraw && pixels != nullptr) {
        MakeObject(kHandler, err, image, [&](DRAWBOT_ImageRef* made) {
            return drawbot.suites.supplier_suiteP->NewImageFromBuffer(drawing.supplier, logo->width, logo->height,
                                                                      logo->width * logo->channels, logo->pixelLayout,
                                                                      pixels, made);
        });
    }
    pixelsLock.reset();
    if (err == PF_Err_NONE && image.ref != nullptr) {
        const DRAWBOT_PointF32 at{static_cast<float>(area.left), static_cast<float>(area.top)};
        err = drawbot.suites.surface_suiteP->DrawImage(drawing.surface, image.ref, &at, 1.0f);
        if (err != PF_Err_NONE) LogCode(kHandler, err);
    }

    std::optional<ui::Font> labelStyle, valueStyle, errorStyle;
    if (canDraw) {
        labelStyle.emplace(&drawbot.suites, drawing.supplier, kLabelColor, kTextSize);
        valueStyle.emplace(&drawbot.suites, drawing.supplier, kValueColor, kTextSize);
        errorStyle.emplace(&drawbot.suites, drawing.supplier, kErrorColor, kTextSize);
    }

    // The status line: the stored message, else the GPU model, else nothing.
    if (canDraw) {
        const SystemInfo info = SharedState::instance().systemInfoCopy();
        DRAWBOT_PointF32 origin{static_cast<float>(area.left + kTextIndent),
                                static_cast<float>(area.top + logoHeight + kTextBelowLogo)};
        if (!info.errorMessage.empty()) {
            if (err == PF_Err_NONE) {
                err = DrawStyledText(kHandler, drawbot.suites, drawing.surface, *errorStyle, info.errorMessage, origin);
            }
        } else if (!info.gpuName.empty()) {
            if (err == PF_Err_NONE) {
                err = DrawStyledText(kHandler, drawbot.suites, drawing.surface, *labelStyle, "GPU:", origin);
            }
            origin.x += kValueOffset;
            if (err == PF_Err_NONE) {
                err = DrawStyledText(kHandler, drawbot.suites, drawing.surface, *valueStyle, info.gpuName, origin);
            }
        }
    }

    globalLock.reset();
    const PF_Err imageReleased = image.release();
    if (err == PF_Err_NONE) err = imageReleased;
    errorStyle.reset();
    valueStyle.reset();
    labelStyle.reset();
    boxPath.reset();
    boxBrush.reset();

    const PF_Err released = drawbot.release();
    if (err == PF_Err_NONE) err = released;
    if (err == PF_Err_NONE) extra->evt_out_flags = PF_EO_HANDLED_EVENT;
    return err;
}

PF_Err DrawCompUIEvent(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* /*params*/[], PF_LayerDef* /*output*/,
                       PF_EventExtra* extra) {
    constexpr const char* kHandler = "DrawCompUIEvent";
    AEGP_SuiteHandler suites(in_data->pica_basicP);
    HeldDrawbotSuites drawbot(in_data, out_data);
    Drawing drawing;
    PF_Err err = PF_Err_NONE;
    if (!ObtainDrawing(kHandler, in_data, out_data, extra->contextH, drawbot, drawing, err)) return err;

    const SystemInfo info = SharedState::instance().systemInfoCopy();
    if (info.errorMessage.empty()) {
        const PF_Err released = drawbot.release();
        return err != PF_Err_NONE ? err : released;
    }

    const DRAWBOT_SupplierSuite1* supplier = drawbot.suites.supplier_suiteP;
    HeldObject largeFont(drawbot.suites), smallFont(drawbot.suites), brush(drawbot.suites);
    MakeObject(kHandler, err, largeFont, [&](DRAWBOT_FontRef* made) {
        return supplier->NewDefaultFont(drawing.supplier, kCompMessageSize, made);
    });
    MakeObject(kHandler, err, smallFont,
               [&](DRAWBOT_FontRef* made) { return supplier->NewDefaultFont(drawing.supplier, kCompHintSize, made); });
    MakeObject(kHandler, err, brush,
               [&](DRAWBOT_BrushRef* made) { return supplier->NewBrush(drawing.supplier, &kCompTextColor, made); });
    if (err == PF_Err_NONE) {
        err = DrawText(kHandler, drawbot.suites, drawing.surface, brush.ref, largeFont.ref, info.errorMessage,
                       kCompMessageOrigin);
    }
    if (err == PF_Err_NONE) {
        err = DrawText(kHandler, drawbot.suites, drawing.surface, brush.ref, smallFont.ref, info.errorHint,
                       kCompHintOrigin);
    }

    for (HeldObject* object : {&brush, &largeFont, &smallFont}) {
        const PF_Err released = object->release();
        if (err == PF_Err_NONE) err = released;
    }
    const PF_Err released = drawbot.release();
    if (err == PF_Err_NONE) err = released;
    return err;
}
