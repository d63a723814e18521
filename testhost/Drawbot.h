// The simulated host's Drawbot and custom-UI suite. It serves the Draw, Supplier, Surface and Path
// suites and "PF Effect Custom UI Suite" through an AEHost, records every call with its arguments,
// fails any call through the host's Faults (by function name: "NewBrush", "ReleaseObject",
// "PF_GetDrawingReference", ...), counts the objects the effect has made and not released, and
// paints every drawing call onto an RGBA surface per event context that can be written as a PNG.
// Rectangles are filled by pixel centres, images and text land on whole pixels, and text is set
// in DejaVu Sans.
//
// One Drawbot is live at a time, on the live AEHost. Build it before refusing any of its suites
// (it clears refusals of its own suites when it registers them); after it ends its suites are
// refused.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hostapi/Drawbot.h"
#include "testhost/AEHost.h"

namespace testhost {

struct DrawbotCall {
    std::string function;  // "NewBrush"
    std::string args;      // "supplier#1, {0.11, 0.11, 0.11, 1}"
    PF_Err result = 0;
    std::string made;  // what a successful call gave back: "brush#2", "12" (a size)
    // "NewBrush(supplier#1, {0.11, 0.11, 0.11, 1}) -> brush#2"; a failure ends in " = 516".
    std::string text() const;
};

enum class DrawbotKind { Draw, Supplier, Surface, Brush, Font, Path, Image };

struct Rgba8 {
    uint8_t r, g, b, a;
    bool operator==(const Rgba8&) const = default;
};

class Drawbot {
public:
    explicit Drawbot(AEHost& host);
    ~Drawbot();
    Drawbot(const Drawbot&) = delete;
    Drawbot& operator=(const Drawbot&) = delete;

    // A drawing for an event context: PF_GetDrawingReference hands out its reference, and its
    // surface is `width` x `height` pixels of `background`.
    void addDrawing(PF_ContextH context, int width, int height,
                    DRAWBOT_ColorRGBA background = {0.16f, 0.16f, 0.16f, 1.0f});
    // A context's references, for tests that draw without the custom-UI suite.
    DRAWBOT_DrawRef drawRef(PF_ContextH context) const;
    DRAWBOT_SupplierRef supplier(PF_ContextH context) const;
    DRAWBOT_SurfaceRef surface(PF_ContextH context) const;
    // The four suites as the effect acquires them (not counted as acquired by the host).
    DrawbotSuites suites() const;

    // What GetDefaultFontSize answers.
    float defaultFontSize = 12.0f;
    // PF_GetDrawingReference then succeeds without giving a reference.
    bool giveNoDrawingReference = false;

    // ---- the record ----
    std::vector<DrawbotCall> calls() const;
    std::vector<std::string> callTexts() const;
    std::vector<std::string> callNames() const;
    void clearCalls();

    // Objects made and not yet released: brushes, fonts, paths, images.
    int live(DrawbotKind kind) const;
    int liveObjects() const;
    // ReleaseObject calls on a null, unknown or already released reference, or on a reference the
    // effect does not own (draw, supplier, surface).
    int badReleases() const;

    // ---- the surface ----
    std::vector<uint8_t> pixels(PF_ContextH context) const;  // RGBA, top row first
    Rgba8 pixel(PF_ContextH context, int x, int y) const;
    int width(PF_ContextH context) const;
    int height(PF_ContextH context) const;
    bool writePng(PF_ContextH context, const std::string& path) const;
    // The surface as the bytes of an 8-bit RGBA PNG file; throws std::runtime_error when it cannot be encoded.
    std::string encodePng(PF_ContextH context) const;

    // The 8-bit value a Drawbot colour paints with (no blending).
    static Rgba8 toRgba8(const DRAWBOT_ColorRGBA& color);

    struct Object;
    struct Drawing;

private:
    // Suite entries.
    static PF_Err getSupplier(DRAWBOT_DrawRef draw, DRAWBOT_SupplierRef* supplier);
    static PF_Err getSurface(DRAWBOT_DrawRef draw, DRAWBOT_SurfaceRef* surface);
    static PF_Err newBrush(DRAWBOT_SupplierRef supplier, const DRAWBOT_ColorRGBA* color, DRAWBOT_BrushRef* brush);
    static PF_Err getDefaultFontSize(DRAWBOT_SupplierRef supplier, float* size);
    static PF_Err newDefaultFont(DRAWBOT_SupplierRef supplier, float size, DRAWBOT_FontRef* font);
    static PF_Err newImageFromBuffer(DRAWBOT_SupplierRef supplier, int32_t width, int32_t height, int32_t rowBytes,
                                     DRAWBOT_PixelLayout layout, const void* pixels, DRAWBOT_ImageRef* image);
    static PF_Err newPath(DRAWBOT_SupplierRef supplier, DRAWBOT_PathRef* path);
    static PF_Err releaseObject(DRAWBOT_ObjectRef object);
    static PF_Err drawString(DRAWBOT_SurfaceRef surface, DRAWBOT_BrushRef brush, DRAWBOT_FontRef font,
                             const DRAWBOT_UTF16Char* text, const DRAWBOT_PointF32* origin,
                             DRAWBOT_TextAlignment alignment, DRAWBOT_TextTruncation truncation, float truncationWidth);
    static PF_Err drawImage(DRAWBOT_SurfaceRef surface, DRAWBOT_ImageRef image, const DRAWBOT_PointF32* origin,
                            float alpha);
    static PF_Err fillPath(DRAWBOT_SurfaceRef surface, DRAWBOT_BrushRef brush, DRAWBOT_PathRef path,
                           DRAWBOT_FillType fillType);
    static PF_Err addRect(DRAWBOT_PathRef path, const DRAWBOT_RectF32* rect);
    static PF_Err getDrawingReference(PF_ContextH context, DRAWBOT_DrawRef* draw);

    Object* make(DrawbotKind kind, Drawing* drawing);
    Object* find(DRAWBOT_ObjectRef ref, DrawbotKind kind) const;  // null unless live and of `kind`
    std::string name(DRAWBOT_ObjectRef ref) const;
    std::string contextName(PF_ContextH context) const;
    PF_Err record(std::string function, std::string args, PF_Err result, std::string made = {});
    const Drawing& drawingOf(PF_ContextH context) const;
    void paintText(Drawing& drawing, const std::u32string& text, float size, const DRAWBOT_ColorRGBA& color,
                   DRAWBOT_PointF32 origin);

    AEHost& host_;
    DRAWBOT_DrawbotSuite1 drawSuite_{};
    DRAWBOT_SupplierSuite1 supplierSuite_{};
    DRAWBOT_SurfaceSuite2 surfaceSuite_{};
    DRAWBOT_PathSuite1 pathSuite_{};
    PF_EffectCustomUISuite1 customUISuite_{};

    mutable std::recursive_mutex mutex_;
    std::vector<DrawbotCall> calls_;
    std::map<PF_ContextH, std::unique_ptr<Drawing>> drawings_;
    std::vector<PF_ContextH> contextOrder_;
    // Every object ever made, released ones included, so a stale reference is still recognised.
    std::map<DRAWBOT_ObjectRef, std::unique_ptr<Object>> objects_;
    std::map<DrawbotKind, int> madeCount_;
    int badReleases_ = 0;
    std::vector<unsigned char> fontFile_;
    struct FontInfo;
    std::unique_ptr<FontInfo> fontInfo_;
};

}  // namespace testhost
