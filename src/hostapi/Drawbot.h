// Our declarations of the host's Drawbot drawing suites and of the effect custom-UI suite that
// hands out a drawing, with the two acquire functions that take the four Drawbot suites at once.
#pragma once

#include "hostapi/AE_SuiteHandling.h"

extern "C" {

// Every Drawbot object is one opaque host reference; the kinds are aliases so that
// ReleaseObject takes any of them.
typedef struct DRAWBOT_Object* DRAWBOT_ObjectRef;
typedef DRAWBOT_ObjectRef DRAWBOT_DrawRef;
typedef DRAWBOT_ObjectRef DRAWBOT_SupplierRef;
typedef DRAWBOT_ObjectRef DRAWBOT_SurfaceRef;
typedef DRAWBOT_ObjectRef DRAWBOT_BrushRef;
typedef DRAWBOT_ObjectRef DRAWBOT_FontRef;
typedef DRAWBOT_ObjectRef DRAWBOT_PathRef;
typedef DRAWBOT_ObjectRef DRAWBOT_ImageRef;

typedef char16_t DRAWBOT_UTF16Char;

// Red, green, blue, alpha in 0..1.
typedef struct DRAWBOT_ColorRGBA {
    float red, green, blue, alpha;
} DRAWBOT_ColorRGBA;

typedef struct DRAWBOT_PointF32 {
    float x, y;
} DRAWBOT_PointF32;

// Left, top, width, height in the surface's coordinates.
typedef struct DRAWBOT_RectF32 {
    float left, top, width, height;
} DRAWBOT_RectF32;

typedef int32_t DRAWBOT_PixelLayout;
enum : DRAWBOT_PixelLayout {
    kDRAWBOT_PixelLayout_32BGR = 3,  // blue, green, red and an ignored fourth byte
};

typedef int32_t DRAWBOT_FillType;
enum : DRAWBOT_FillType {
    kDRAWBOT_FillType_EvenOdd = 0,
    kDRAWBOT_FillType_Winding = 1,
};

typedef int32_t DRAWBOT_TextAlignment;
enum : DRAWBOT_TextAlignment {
    kDRAWBOT_TextAlignment_Left = 0,
};

typedef int32_t DRAWBOT_TextTruncation;
enum : DRAWBOT_TextTruncation {
    kDRAWBOT_TextTruncation_None = 0,
};

struct DRAWBOT_DrawbotSuite1 {
    static constexpr const char* kName = "DRAWBOT Draw Suite";
    static constexpr int32_t kVersion = 1;

    PF_Err (*GetSupplier)(DRAWBOT_DrawRef draw, DRAWBOT_SupplierRef* supplier);
    PF_Err (*GetSurface)(DRAWBOT_DrawRef draw, DRAWBOT_SurfaceRef* surface);
};

struct DRAWBOT_SupplierSuite1 {
    static constexpr const char* kName = "DRAWBOT Supplier Suite";
    static constexpr int32_t kVersion = 1;

    PF_Err (*NewBrush)(DRAWBOT_SupplierRef supplier, const DRAWBOT_ColorRGBA* color, DRAWBOT_BrushRef* brush);
    PF_Err (*GetDefaultFontSize)(DRAWBOT_SupplierRef supplier, float* size);
    PF_Err (*NewDefaultFont)(DRAWBOT_SupplierRef supplier, float size, DRAWBOT_FontRef* font);
    // The pixels are copied: the buffer may go once the call returns.
    PF_Err (*NewImageFromBuffer)(DRAWBOT_SupplierRef supplier, int32_t width, int32_t height, int32_t row_bytes,
                                 DRAWBOT_PixelLayout layout, const void* pixels, DRAWBOT_ImageRef* image);
    PF_Err (*NewPath)(DRAWBOT_SupplierRef supplier, DRAWBOT_PathRef* path);
    PF_Err (*ReleaseObject)(DRAWBOT_ObjectRef object);
};

struct DRAWBOT_SurfaceSuite2 {
    static constexpr const char* kName = "DRAWBOT Surface Suite";
    static constexpr int32_t kVersion = 2;

    // `origin` is the left end of the text's baseline.
    PF_Err (*DrawString)(DRAWBOT_SurfaceRef surface, DRAWBOT_BrushRef brush, DRAWBOT_FontRef font,
                         const DRAWBOT_UTF16Char* text, const DRAWBOT_PointF32* origin, DRAWBOT_TextAlignment alignment,
                         DRAWBOT_TextTruncation truncation, float truncation_width);
    PF_Err (*DrawImage)(DRAWBOT_SurfaceRef surface, DRAWBOT_ImageRef image, const DRAWBOT_PointF32* origin,
                        float alpha);
    PF_Err (*FillPath)(DRAWBOT_SurfaceRef surface, DRAWBOT_BrushRef brush, DRAWBOT_PathRef path,
                       DRAWBOT_FillType fill_type);
};

struct DRAWBOT_PathSuite1 {
    static constexpr const char* kName = "DRAWBOT Path Suite";
    static constexpr int32_t kVersion = 1;

    PF_Err (*AddRect)(DRAWBOT_PathRef path, const DRAWBOT_RectF32* rect);
};

// The event context of a custom-UI event; its record comes with the event declarations.
typedef struct PF_Context* PF_ContextH;

struct PF_EffectCustomUISuite1 {
    static constexpr const char* kName = "PF Effect Custom UI Suite";
    static constexpr int32_t kVersion = 1;

    PF_Err (*PF_GetDrawingReference)(PF_ContextH context, DRAWBOT_DrawRef* draw);
};

}  // extern "C"

// The four Drawbot suites of one draw event.
struct DrawbotSuites {
    const DRAWBOT_DrawbotSuite1* drawbot_suiteP = nullptr;
    const DRAWBOT_SupplierSuite1* supplier_suiteP = nullptr;
    const DRAWBOT_SurfaceSuite2* surface_suiteP = nullptr;
    const DRAWBOT_PathSuite1* path_suiteP = nullptr;
};

namespace drawbot_detail {
template <typename Suite>
bool acquire(SPBasicSuite* basic, const Suite*& out) {
    const void* s = nullptr;
    if (basic->AcquireSuite(Suite::kName, Suite::kVersion, &s) != 0 || s == nullptr) return false;
    out = static_cast<const Suite*>(s);
    return true;
}
template <typename Suite>
bool release(SPBasicSuite* basic, const Suite*& held) {
    if (held == nullptr) return true;
    held = nullptr;
    return basic->ReleaseSuite(Suite::kName, Suite::kVersion) == 0;
}
}  // namespace drawbot_detail

// Releases the suites the record holds and empties it; releasing an empty record is harmless,
// so a caller may release after a failed acquisition.
inline PF_Err AEFX_ReleaseDrawbotSuites(const PF_InData* in_data, PF_OutData* /*out_data*/, DrawbotSuites* suites) {
    if (suites == nullptr) return PF_Err_NONE;
    if (in_data == nullptr || in_data->pica_basicP == nullptr) {
        return suites->drawbot_suiteP || suites->supplier_suiteP || suites->surface_suiteP || suites->path_suiteP
                   ? PF_Err_BAD_CALLBACK_PARAM
                   : PF_Err_NONE;
    }
    SPBasicSuite* basic = in_data->pica_basicP;
    bool ok = drawbot_detail::release(basic, suites->path_suiteP);
    ok = drawbot_detail::release(basic, suites->surface_suiteP) && ok;
    ok = drawbot_detail::release(basic, suites->supplier_suiteP) && ok;
    ok = drawbot_detail::release(basic, suites->drawbot_suiteP) && ok;
    return ok ? PF_Err_NONE : PF_Err_BAD_CALLBACK_PARAM;
}

// Acquires the Draw, Supplier, Surface and Path suites in that order. A refusal gives back the
// ones already taken, leaves the record empty, shows "Not able to acquire AEFX Suite." and
// returns 516.
inline PF_Err AEFX_AcquireDrawbotSuites(const PF_InData* in_data, PF_OutData* out_data, DrawbotSuites* suites) {
    bool ok = in_data != nullptr && in_data->pica_basicP != nullptr && suites != nullptr;
    if (ok) {
        *suites = DrawbotSuites{};
        SPBasicSuite* basic = in_data->pica_basicP;
        ok = drawbot_detail::acquire(basic, suites->drawbot_suiteP) &&
             drawbot_detail::acquire(basic, suites->supplier_suiteP) &&
             drawbot_detail::acquire(basic, suites->surface_suiteP) &&
             drawbot_detail::acquire(basic, suites->path_suiteP);
        if (!ok) AEFX_ReleaseDrawbotSuites(in_data, out_data, suites);
    }
    if (!ok) {
        AEFX_ReportSuiteError(out_data);
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    return PF_Err_NONE;
}
