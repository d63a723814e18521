// Small owners of Drawbot objects for the custom UI. Each makes its objects when constructed and
// releases exactly what it made when it ends; failing Drawbot calls are logged, never thrown.
// A wrapper lives on the stack of one draw event and is never copied or moved.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "hostapi/Drawbot.h"

namespace ui {

// A brush of one colour.
struct ColoredBrush {
    ColoredBrush(const DrawbotSuites& suites, DRAWBOT_SupplierRef supplier, const DRAWBOT_ColorRGBA& color);
    ~ColoredBrush();
    ColoredBrush(const ColoredBrush&) = delete;
    ColoredBrush& operator=(const ColoredBrush&) = delete;

    int32_t err;  // 0, or the code of the failing NewBrush (of ReleaseObject once ended)
    DRAWBOT_ColorRGBA color;
    DRAWBOT_SupplierRef supplier;
    DRAWBOT_BrushRef brush;  // null until made
    DrawbotSuites suites;    // held by value
};

// The host's default font with a brush for its text.
struct Font {
    // `size` 0 asks for the supplier's default size.
    Font(DrawbotSuites* suites, DRAWBOT_SupplierRef supplier, const DRAWBOT_ColorRGBA& color, float size);
    ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    float size;
    DRAWBOT_ColorRGBA color;
    DRAWBOT_FontRef font;    // null until made
    DRAWBOT_BrushRef brush;  // null until made
    DrawbotSuites* suites;   // the caller's; must outlive the font
};

// A path on one surface. Every DrawBox adds its rectangle to the same path, so use one Path per box.
struct Path {
    Path(DrawbotSuites* suites, DRAWBOT_SupplierRef supplier, DRAWBOT_SurfaceRef surface);
    ~Path();
    Path(const Path&) = delete;
    Path& operator=(const Path&) = delete;

    // Fills `rect` with the brush; 0, or the code of the call that failed (already logged).
    int32_t DrawBox(const ColoredBrush& brush, const DRAWBOT_RectF32& rect);

    int32_t err;            // 0, or the code of the failing NewPath (of ReleaseObject once ended)
    DRAWBOT_PathRef path;   // null until made
    DrawbotSuites* suites;  // the caller's; must outlive the path
    DRAWBOT_SurfaceRef surface;
    DRAWBOT_SupplierRef supplier;
};

}  // namespace ui

// UTF-8 to NUL-terminated UTF-16 for Drawbot's text calls. What is not valid UTF-8 becomes U+FFFD;
// only an allocation failure throws.
std::unique_ptr<DRAWBOT_UTF16Char[]> Utf8ToWide(std::string_view text);
