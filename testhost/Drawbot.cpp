/*
 * Simulates the host's drawing suites and its drawing-reference callback, so an effect's custom UI
 * can be run and checked without a real host. addDrawing gives each context an opaque RGBA picture
 * with its own draw, supplier and surface objects. The effect reaches these through
 * getDrawingReference, getSupplier and getSurface, makes brushes, fonts, paths and images from the
 * supplier, and paints with fillPath, drawImage and drawString. Every callback, failing or not,
 * appends a DrawbotCall under the recursive mutex, and objects are kept after release, so tests
 * can read the call record, the live and bad-release counts, and each picture's pixels or PNG. The
 * suite entries find their Drawbot through one global pointer, so construction claims it and at
 * most one Drawbot exists at a time.
 */
#include "testhost/Drawbot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb_truetype.h>
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBIW_WINDOWS_UTF8  // file names are UTF-8, as all text here
#include <stb_image_write.h>

namespace testhost {

namespace {
// The suite entries are plain functions with no context argument; this holds the one Drawbot they
// serve, set by the constructor and cleared by the destructor.
std::atomic<Drawbot*> currentDrawbot{nullptr};

#ifdef _WIN32
constexpr const char* kFontPath = "Z:/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";  // Wine: Z: is /
#else
constexpr const char* kFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
#endif

// Resolves the live Drawbot for a callback; a call arriving when none is live, for example after
// destruction, throws logic_error instead of reaching a destroyed object.
Drawbot& self() {
    Drawbot* d = currentDrawbot.load();
    if (d == nullptr) throw std::logic_error("no simulated Drawbot");
    return *d;
}

// Lower-case kind names used in recorded references such as "brush#2"; the final return only
// covers values outside the enumeration.
const char* kindName(DrawbotKind kind) {
    switch (kind) {
        case DrawbotKind::Draw: return "draw";
        case DrawbotKind::Supplier: return "supplier";
        case DrawbotKind::Surface: return "surface";
        case DrawbotKind::Brush: return "brush";
        case DrawbotKind::Font: return "font";
        case DrawbotKind::Path: return "path";
        case DrawbotKind::Image: return "image";
    }
    return "?";
}

std::string num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// This and the two helpers below write "null" for a null pointer instead of reading it, so null
// arguments stay visible in the record of rejected calls.
std::string colorText(const DRAWBOT_ColorRGBA* c) {
    if (c == nullptr) return "null";
    return "{" + num(c->red) + ", " + num(c->green) + ", " + num(c->blue) + ", " + num(c->alpha) + "}";
}

std::string pointText(const DRAWBOT_PointF32* p) {
    if (p == nullptr) return "null";
    return "(" + num(p->x) + ", " + num(p->y) + ")";
}

std::string rectText(const DRAWBOT_RectF32* r) {
    if (r == nullptr) return "null";
    return "{" + num(r->left) + ", " + num(r->top) + ", " + num(r->width) + ", " + num(r->height) + "}";
}

// UTF-16 to code points; a lone surrogate stands for itself.
std::u32string decodeUtf16(const DRAWBOT_UTF16Char* text) {
    std::u32string out;
    for (std::size_t i = 0; text[i] != 0; ++i) {
        const char32_t u = text[i];
        // A high surrogate followed by a low one forms one code point: D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600. Reading text[i + 1] stays inside the string, because a
        // high surrogate is non-zero and the terminator at worst fails the low-surrogate test.
        if (u >= 0xD800 && u <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            out.push_back(0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else {
            out.push_back(u);
        }
    }
    return out;
}

// Writes one to four bytes by code point range: U+00E9 becomes 0xC3 0xA9 (0xC0 | 0x3, then 0x80 |
// 0x29). A lone surrogate kept by decodeUtf16 is written as a three-byte sequence like any other
// value below 0x10000.
std::string encodeUtf8(const std::u32string& text) {
    std::string out;
    for (char32_t c : text) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

uint8_t to8(float v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

// Straight-alpha source over an opaque surface, `coverage` in 0..1.
void blend(uint8_t* dst, uint8_t r, uint8_t g, uint8_t b, float coverage) {
    // Each colour channel mixes by coverage: red 255 over 0 at coverage 0.5 gives lround(127.5) =
    // 128. The destination alpha is always reset to 255, so pictures stay opaque whatever is
    // drawn.
    const float a = std::clamp(coverage, 0.0f, 1.0f);
    const uint8_t src[3] = {r, g, b};
    for (int k = 0; k < 3; ++k) {
        dst[k] = static_cast<uint8_t>(std::lround(src[k] * a + dst[k] * (1.0f - a)));
    }
    dst[3] = 255;
}

}  // namespace

// One context's picture: rgba holds width * height pixels of four bytes, row-major, with pixel (x,
// y) at offset (y * width + x) * 4. The draw, supplier and surface objects are owned by objects_,
// not by the Drawing.
struct Drawbot::Drawing {
    int index = 0;
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    Object* draw = nullptr;
    Object* supplier = nullptr;
    Object* surface = nullptr;
};

// One record type serves every kind; only the fields marked for the object's kind are used.
// drawing ties an object to the picture of the supplier that made it. Released objects stay in
// objects_ with released set, so their addresses are not reused and a stale reference is still
// recognised and named.
struct Drawbot::Object {
    DrawbotKind kind = DrawbotKind::Brush;
    int id = 0;
    Drawing* drawing = nullptr;
    bool released = false;
    DRAWBOT_ColorRGBA color{};           // brush
    float size = 0;                      // font
    std::vector<DRAWBOT_RectF32> rects;  // path
    int width = 0, height = 0;           // image: blue, green, red per pixel, rows packed
    std::vector<uint8_t> bgr;
};

// stbtt_InitFont keeps a pointer into fontFile_, so that buffer must stay unchanged and alive for
// as long as this info is used.
struct Drawbot::FontInfo {
    stbtt_fontinfo info;
};

// Gives "NewBrush(supplier#1, {1, 0, 0, 1}) -> brush#1" for a success that made something, or the
// call followed by " = " and the error code for a failure; a failure never shows a made part.
std::string DrawbotCall::text() const {
    std::string t = function + "(" + args + ")";
    if (result != 0) return t + " = " + std::to_string(result);
    if (!made.empty()) t += " -> " + made;
    return t;
}

// The font is read and checked before the global slot is claimed: a throw from a constructor skips
// the destructor, so claiming first would leave the slot set and block every later Drawbot.
Drawbot::Drawbot(AEHost& host) : host_(host) {
    std::ifstream f(kFontPath, std::ios::binary);
    fontFile_.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    fontInfo_ = std::make_unique<FontInfo>();
    if (fontFile_.empty() ||
        !stbtt_InitFont(&fontInfo_->info, fontFile_.data(), stbtt_GetFontOffsetForIndex(fontFile_.data(), 0))) {
        throw std::runtime_error(std::string("cannot read the font ") + kFontPath + " (Debian fonts-dejavu-core)");
    }
    Drawbot* expected = nullptr;
    if (!currentDrawbot.compare_exchange_strong(expected, this)) {
        throw std::logic_error("only one simulated Drawbot at a time");
    }
    drawSuite_.GetSupplier = &Drawbot::getSupplier;
    drawSuite_.GetSurface = &Drawbot::getSurface;
    supplierSuite_.NewBrush = &Drawbot::newBrush;
    supplierSuite_.GetDefaultFontSize = &Drawbot::getDefaultFontSize;
    supplierSuite_.NewDefaultFont = &Drawbot::newDefaultFont;
    supplierSuite_.NewImageFromBuffer = &Drawbot::newImageFromBuffer;
    supplierSuite_.NewPath = &Drawbot::newPath;
    supplierSuite_.ReleaseObject = &Drawbot::releaseObject;
    surfaceSuite_.DrawString = &Drawbot::drawString;
    surfaceSuite_.DrawImage = &Drawbot::drawImage;
    surfaceSuite_.FillPath = &Drawbot::fillPath;
    pathSuite_.AddRect = &Drawbot::addRect;
    customUISuite_.PF_GetDrawingReference = &Drawbot::getDrawingReference;

    // allowSuite comes before registerSuite so that a refusal of the name, such as the one a
    // previous Drawbot's destructor leaves, no longer hides the newly registered suite.
    const auto serve = [&host](const char* name, int32_t version, const void* suite) {
        host.allowSuite(name);
        host.registerSuite(name, version, suite);
    };
    serve(DRAWBOT_DrawbotSuite1::kName, DRAWBOT_DrawbotSuite1::kVersion, &drawSuite_);
    serve(DRAWBOT_SupplierSuite1::kName, DRAWBOT_SupplierSuite1::kVersion, &supplierSuite_);
    serve(DRAWBOT_SurfaceSuite2::kName, DRAWBOT_SurfaceSuite2::kVersion, &surfaceSuite_);
    serve(DRAWBOT_PathSuite1::kName, DRAWBOT_PathSuite1::kVersion, &pathSuite_);
    serve(PF_EffectCustomUISuite1::kName, PF_EffectCustomUISuite1::kVersion, &customUISuite_);
}

Drawbot::~Drawbot() {
    // The host keeps the suite records' addresses: stop serving them.
    for (const char* name : {DRAWBOT_DrawbotSuite1::kName, DRAWBOT_SupplierSuite1::kName, DRAWBOT_SurfaceSuite2::kName,
                             DRAWBOT_PathSuite1::kName, PF_EffectCustomUISuite1::kName}) {
        host_.refuseSuite(name);
    }
    // Cleared after the suites are refused; a callback still arriving through a suite pointer the
    // effect kept then throws in self().
    currentDrawbot.store(nullptr);
}

// ---- set-up and queries -------------------------------------------------------------------------

void Drawbot::addDrawing(PF_ContextH context, int width, int height, DRAWBOT_ColorRGBA background) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Each context holds one drawing; a second addDrawing for it throws instead of replacing a
    // picture that existing objects point at.
    if (drawings_.count(context)) throw std::logic_error("context already has a drawing");
    auto d = std::make_unique<Drawing>();
    // Contexts are numbered from 1 in the order added, which is what contextName records as
    // "context#1", "context#2" and so on.
    d->index = static_cast<int>(drawings_.size()) + 1;
    d->width = width;
    d->height = height;
    const Rgba8 bg = toRgba8(background);
    // Four bytes per pixel, so a 2 by 1 drawing has 8 bytes. The background's alpha is not used:
    // every pixel starts with alpha 255.
    d->rgba.resize(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0; i < d->rgba.size(); i += 4) {
        d->rgba[i] = bg.r, d->rgba[i + 1] = bg.g, d->rgba[i + 2] = bg.b, d->rgba[i + 3] = 255;
    }
    // make numbers objects per kind, so the second drawing's objects are draw#2, supplier#2 and
    // surface#2.
    d->draw = make(DrawbotKind::Draw, d.get());
    d->supplier = make(DrawbotKind::Supplier, d.get());
    d->surface = make(DrawbotKind::Surface, d.get());
    contextOrder_.push_back(context);
    drawings_[context] = std::move(d);
}

// Callers hold mutex_; an unknown context throws logic_error, so each query below throws for a
// context never given to addDrawing.
const Drawbot::Drawing& Drawbot::drawingOf(PF_ContextH context) const {
    auto it = drawings_.find(context);
    if (it == drawings_.end()) throw std::logic_error("no drawing for this context");
    return *it->second;
}

// These return the same references the callbacks hand out, so a test can call the suites directly
// without going through getDrawingReference.
DRAWBOT_DrawRef Drawbot::drawRef(PF_ContextH context) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return reinterpret_cast<DRAWBOT_DrawRef>(drawingOf(context).draw);
}

DRAWBOT_SupplierRef Drawbot::supplier(PF_ContextH context) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return reinterpret_cast<DRAWBOT_SupplierRef>(drawingOf(context).supplier);
}

DRAWBOT_SurfaceRef Drawbot::surface(PF_ContextH context) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return reinterpret_cast<DRAWBOT_SurfaceRef>(drawingOf(context).surface);
}

// No lock is taken: the result holds only addresses of the suite records, which are members set in
// the constructor.
DrawbotSuites Drawbot::suites() const {
    return DrawbotSuites{&drawSuite_, &supplierSuite_, &surfaceSuite_, &pathSuite_};
}

// Returns a copy, so the caller can read it while callbacks keep appending.
std::vector<DrawbotCall> Drawbot::calls() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return calls_;
}

std::vector<std::string> Drawbot::callTexts() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const DrawbotCall& c : calls_) out.push_back(c.text());
    return out;
}

std::vector<std::string> Drawbot::callNames() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const DrawbotCall& c : calls_) out.push_back(c.function);
    return out;
}

void Drawbot::clearCalls() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    calls_.clear();
}

// Draw, supplier and surface objects can never be released, so for those kinds the count equals
// the number of drawings.
int Drawbot::live(DrawbotKind kind) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    int n = 0;
    for (const auto& [ref, obj] : objects_) n += obj->kind == kind && !obj->released;
    return n;
}

// Counts only the four kinds the supplier makes; a non-zero result means brushes, fonts, paths or
// images still not released.
int Drawbot::liveObjects() const {
    return live(DrawbotKind::Brush) + live(DrawbotKind::Font) + live(DrawbotKind::Path) + live(DrawbotKind::Image);
}

// Counts ReleaseObject calls rejected for a null, unknown, already released or drawing-owned
// reference; calls failed by a fault are not counted.
int Drawbot::badReleases() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return badReleases_;
}

std::vector<uint8_t> Drawbot::pixels(PF_ContextH context) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return drawingOf(context).rgba;
}

Rgba8 Drawbot::pixel(PF_ContextH context, int x, int y) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const Drawing& d = drawingOf(context);
    if (x < 0 || y < 0 || x >= d.width || y >= d.height) throw std::out_of_range("pixel outside the surface");
    // Bounds are checked first; pixel (1, 2) on a 4-wide picture reads bytes 36 to 39, since (2 *
    // 4 + 1) * 4 = 36.
    const uint8_t* p = &d.rgba[(static_cast<std::size_t>(y) * d.width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

int Drawbot::width(PF_ContextH context) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return drawingOf(context).width;
}

int Drawbot::height(PF_ContextH context) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return drawingOf(context).height;
}

bool Drawbot::writePng(PF_ContextH context, const std::string& path) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const Drawing& d = drawingOf(context);
    // Writes RGBA with a stride of width * 4 bytes and reports failure as false, while encodePng
    // throws instead.
    return stbi_write_png(path.c_str(), d.width, d.height, 4, d.rgba.data(), d.width * 4) != 0;
}

std::string Drawbot::encodePng(PF_ContextH context) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const Drawing& d = drawingOf(context);
    std::string png;
    // stb calls this once per chunk it produces; appending each chunk to the string builds the
    // whole file in memory.
    const auto append = [](void* to, void* data, int size) {
        static_cast<std::string*>(to)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
    };
    if (stbi_write_png_to_func(append, &png, d.width, d.height, 4, d.rgba.data(), d.width * 4) == 0) {
        throw std::runtime_error("the picture could not be encoded as PNG");
    }
    return png;
}

// Converts each channel through to8; the painting code takes coverage from the colour's float
// alpha, not from this byte.
Rgba8 Drawbot::toRgba8(const DRAWBOT_ColorRGBA& c) { return {to8(c.red), to8(c.green), to8(c.blue), to8(c.alpha)}; }

// ---- objects and the record ------------------------------------------------------------------------

Drawbot::Object* Drawbot::make(DrawbotKind kind, Drawing* drawing) {
    auto obj = std::make_unique<Object>();
    obj->kind = kind;
    // Ids count per kind from 1 and are never reused: the first two brushes are brush#1 and
    // brush#2 even if the first was released.
    obj->id = ++madeCount_[kind];
    obj->drawing = drawing;
    Object* raw = obj.get();
    // The object's own address is its reference, so every reference handed to the effect is a key
    // of objects_ and casts back to its object.
    objects_[reinterpret_cast<DRAWBOT_ObjectRef>(raw)] = std::move(obj);
    return raw;
}

Drawbot::Object* Drawbot::find(DRAWBOT_ObjectRef ref, DrawbotKind kind) const {
    auto it = objects_.find(ref);
    // A reference resolves only if it is known, not released and of the expected kind, so a path
    // passed where a brush is wanted fails like a null one.
    if (it == objects_.end() || it->second->released || it->second->kind != kind) return nullptr;
    return it->second.get();
}

std::string Drawbot::name(DRAWBOT_ObjectRef ref) const {
    // Never fails, because it builds the arguments of calls that may be rejected: "null",
    // "unknown", or kind#id with "(released)" appended for a stale reference.
    if (ref == nullptr) return "null";
    auto it = objects_.find(ref);
    if (it == objects_.end()) return "unknown";
    const Object& o = *it->second;
    return std::string(kindName(o.kind)) + "#" + std::to_string(o.id) + (o.released ? "(released)" : "");
}

std::string Drawbot::contextName(PF_ContextH context) const {
    if (context == nullptr) return "null";
    auto it = drawings_.find(context);
    return it == drawings_.end() ? "unknown" : "context#" + std::to_string(it->second->index);
}

PF_Err Drawbot::record(std::string function, std::string args, PF_Err result, std::string made) {
    // Returns result so each callback can end with return d.record(...); made stays empty on every
    // failure path.
    calls_.push_back(DrawbotCall{std::move(function), std::move(args), result, std::move(made)});
    return result;
}

// ---- the suites -----------------------------------------------------------------------------------
// Each entry: the fault check first (a failing call changes nothing), then the checks of its
// arguments (516 for a null, unknown or released reference), then the work.

PF_Err Drawbot::getDrawingReference(PF_ContextH context, DRAWBOT_DrawRef* draw) {
    Drawbot& d = self();
    std::lock_guard<std::recursive_mutex> lock(d.mutex_);
    // The arguments are formatted before the fault check, so a faulted call is still recorded with
    // them; the fault key is the same string as the recorded function name.
    const std::string args = d.contextName(context);
    if (PF_Err e = d.host_.faults.check("PF_GetDrawingReference")) return d.record("PF_GetDrawingReference", args, e);
    auto it = d.drawings_.find(context);
    if (it == d.drawings_.end() || draw == nullptr) {
        return d.record("PF_GetDrawingReference", args, PF_Err_BAD_CALLBACK_PARAM);
    }
    *draw = d.giveNoDrawingReference ? nullptr : reinterpret_cast<DRAWBOT_DrawRef>(it->second->draw);
    // With giveNoDrawingReference set, the call still succeeds but writes a null reference,
    // recorded as "-> null".
    return d.record("PF_GetDrawingReference", args, 0, d.name(*draw));
}

PF_Err Drawbot::getSupplier(DRAWBOT_DrawRef draw, DRAWBOT_SupplierRef* supplier) {
    Drawbot& d = self();
    std::lock_guard<std::recursive_mutex> lock(d.mutex_);
    const std::string args = d.name(draw);
    if (PF_Err e = d.host_.faults.check("GetSupplier")) return d.record("GetSupplier", args, e);
    // Only a live draw object is accepted; the supplier handed back is the one addDrawing made, so
    // repeated calls return the same supplier and create nothing.
    Object* o = d.find(draw, DrawbotKind::Draw);
    if (o == nullptr || supplier == nullptr) return d.record("GetSupplier", args, PF_Err_BAD_CALLBACK_PARAM);
    *supplier = reinterpret_cast<DRAWBOT_SupplierRef>(o->drawing->supplier);
    return d.record("GetSupplier", args, 0, d.name(*supplier));
}

PF_Err Drawbot::getSurface(DRAWBOT_DrawRef draw, DRAWBOT_SurfaceRef* surface) {
    Drawbot& d = self();
    std::lock_guard<std::recursive_mutex> lock(d.mutex_);
    const std::string args = d.name(draw);
    if (PF_Err e = d.host_.faults.check("GetSurface")) return d.record("GetSurface", args, e);
    Object* o = d.find(draw, DrawbotKind::Draw);
    if (o == nullptr || surface == nullptr) return d.record("GetSurface", args, PF_Err_BAD_CALLBACK_PARAM);
    *surface = reinterpret_cast<DRAWBOT_SurfaceRef>(o->drawing->surface);
    return d.record("GetSurface", args, 0, d.name(*surface));
}

PF_Err Drawbot::newBrush(DRAWBOT_SupplierRef supplier, const DRAWBOT_ColorRGBA* color, DRAWBOT_BrushRef* brush) {
    Drawbot& d = self();
    std::lock_guard<std::recursive_mutex> lock(d.mutex_);
    const std::string args = d.name(supplier) + ", " + colorText(color);
    if (PF_Err e = d.host_.faults.check("NewBrush")) return d.record("NewBrush", args, e);
    Object* s = d.find(supplier, DrawbotKind::Supplier);
    if (s == nullptr || color == nullptr || brush == nullptr) {
        return d.record("NewBrush", args, PF_Err_BAD_CALLBACK_PARAM);
    }
    // The brush belongs to the supplier's drawing and holds its own copy of the colour, so the
    // caller's struct may change afterwards.
    Object* b = d.make(DrawbotKind::Brush, s->drawing);
    b->color = *color;
    *brush = reinterpret_cast<DRAWBOT_BrushRef>(b);
    return d.record("NewBrush", args, 0, d.name(*brush));
}

PF_Err Drawbot::getDefaultFontSize(DRAWBOT_SupplierRef supplier, float* size) {
    Drawbot& d = self();
    std::lock_guard<std::recursive_mutex> lock(d.mutex_);
    const std::string args = d.name(supplier);
    if (PF_Err e = d.host_.faults.check("GetDefaultFontSize")) return d.record("GetDefaultFontSize", args, e);
    if (d.find(supplier, DrawbotKind::Supplier) == nullptr || size == nullptr) {
        return d.record("GetDefaultFontSize", args, PF_Err_BAD_CALLBACK_PARAM);
    }
    *size = d.defaultFontSize;
    // defaultFontSize is read at each call, so a value changed between calls is what the next call
    // reports.
    return d.record("GetDefaultFontSize", args, 0, num(*size));
}

PF_Err Drawbot::newDefaultFont(DRAWBOT_SupplierRef supplier, float size, DRAWBOT_FontRef* font) {
    Drawbot& d = self();
    std::lock_guard<std::recursive_mutex> lock(d.mutex_);
    const std::string args = d.name(supplier) + ", " + num(size);
    if (PF_Err e = d.host_.faults.check("NewDefaultFont")) return d.record("NewDefaultFont", args, e);
    Object* s = d.find(supplier, DrawbotKind::Supplier);
    // !(size > 0.0f) rejects zero, negative sizes and NaN, which a plain size <= 0 test would let
    // through.
    if (s == nullptr || font == nullptr || !(size > 0.0f)) {
        return d.record("NewDefaultFont", args, PF_Err_BAD_CALLBACK_PARAM);
    }
    Object* f = d.make(DrawbotKind::Font, s->drawing);
    f->size = size;
    *font = reinterpret_cast<DRAWBOT_FontRef>(f);
    return d.record("NewDefaultFont", args, 0, d.name(*font));
}

PF_Err Drawbot::newImageFromBuffer(DRAWBOT_SupplierRef supplier, int32_t width, int32_t height, int32_t rowBytes,
                                   DRAWBOT_PixelLayout layout, const void* pixels, DRAWBOT_ImageRef* image) {
    Drawbot& d = self();
    std::lock_guard<std::recursive_mutex> lock(d.mutex_);
    const std::string args = d.name(supplier) + ", " + std::to_string(width) + ", " + std::to_string(height) + ", " +
                             std::to_string(rowBytes) + ", " + std::to_string(layout) +
                             (pixels == nullptr ? ", null" : ", pixels");
    if (PF_Err e = d.host_.faults.check("NewImageFromBuffer")) return d.record("NewImageFromBuffer", args, e);
    Object* s = d.find(supplier, DrawbotKind::Supplier);
    // Only the layout the effect uses is painted.
    if (s == nullptr || image == nullptr || pixels == nullptr || width <= 0 || height <= 0 ||
        layout != kDRAWBOT_PixelLayout_32BGR || rowBytes < width * 4) {
        return d.record("NewImageFromBuffer", args, PF_Err_BAD_CALLBACK_PARAM);
    }
    // Rows are copied through rowBytes: with width 2 and rowBytes 12, row y starts at byte y * 12
    // and the last 4 bytes of each row are skipped. The fourth byte of each pixel is dropped, and
    // the image no longer depends on the caller's buffer once the call returns.
    Object* img = d.make(DrawbotKind::Image, s->drawing);
    img->width = width;
    img->height = height;
    img->bgr.resize(static_cast<std::size_t>(width) * height * 3);
    const auto* src = static_cast<const uint8_t*>(pixels);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = src + static_cast<std::size_t>(y) * rowBytes + static_cast<std::size_t>(x) * 4;
            uint8_t* q = &img->bgr[(static_cast<std::size_t>(y) * width + x) * 3];
            q[0] = p[0], q[1] = p[1], q[2] = p[2];
        }
    }
    *image = reinterpret_cast<DRAWBOT_ImageRef>(img);
    return d.record("NewImageFromBuffer", args, 0, d.name(*image));
}

PF_Err Drawbot::newPath(DRAWBOT_SupplierRef supplier, DRAWBOT_PathRef* path) {
    Drawbot& d = self();
    std::lock_guard<std::recursive_mutex> lock(d.mutex_);
    const std::string args = d.name(supplier);
    if (PF_Err e = d.host_.faults.check("NewPath")) return d.record("NewPath", args, e);
    Object* s = d.find(supplier, DrawbotKind::Supplier);
    if (s == nullptr || path == nullptr) return d.record("NewPath", args, PF_Err_BAD_CALLBACK_PARAM);
    *path = reinterpret_cast<DRAWBOT_PathRef>(d.make(DrawbotKind::Path, s->drawing));
    return d.record("NewPath", args, 0, d.name(*path));
}

PF_Err Drawbot::releaseObject(DRAWBOT_ObjectRef object) {
    Drawbot& d = self();
    std::lock_guard<std::recursive_mutex> lock(d.mutex_);
    const std::string args = d.name(object);
    if (PF_Err e = d.host_.faults.check("ReleaseObject")) return d.record("ReleaseObject", args, e);
    auto it = d.objects_.find(object);
    // Only the four kinds the supplier makes can be released; the draw, supplier and surface
    // belong to the drawing, so releasing them counts as a bad release.
    const bool owned = it != d.objects_.end() && !it->second->released &&
                       (it->second->kind == DrawbotKind::Brush || it->second->kind == DrawbotKind::Font ||
                        it->second->kind == DrawbotKind::Path || it->second->kind == DrawbotKind::Image);
    if (!owned) {
        ++d.badReleases_;
        return d.record("ReleaseObject", args, PF_Err_BAD_CALLBACK_PARAM);
    }
    // The object is marked, not erased, so later use of the reference fails in find and its name
    // shows "(released)"; only the image's pixel copy is freed here.
    it->second->released = true;
    it->second->bgr.clear();
    it->second->bgr.shrink_to_fit();
    return d.record("ReleaseObject", args, 0);
}

PF_Err Drawbot::addRect(DRAWBOT_PathRef path, const DRAWBOT_RectF32* rect) {
    Drawbot& d = self();
    std::lock_guard<std::recursive_mutex> lock(d.mutex_);
    const std::string args = d.name(path) + ", " + rectText(rect);
    if (PF_Err e = d.host_.faults.check("AddRect")) return d.record("AddRect", args, e);
    Object* p = d.find(path, DrawbotKind::Path);
    if (p == nullptr || rect == nullptr) return d.record("AddRect", args, PF_Err_BAD_CALLBACK_PARAM);
    // Rectangles are stored as given, negative sizes included; fillPath normalises them when
    // painting.
    p->rects.push_back(*rect);
    return d.record("AddRect", args, 0);
}

PF_Err Drawbot::fillPath(DRAWBOT_SurfaceRef surface, DRAWBOT_BrushRef brush, DRAWBOT_PathRef path,
                         DRAWBOT_FillType fillType) {
    Drawbot& d = self();
    std::lock_guard<std::recursive_mutex> lock(d.mutex_);
    const std::string args =
        d.name(surface) + ", " + d.name(brush) + ", " + d.name(path) + ", " + std::to_string(fillType);
    if (PF_Err e = d.host_.faults.check("FillPath")) return d.record("FillPath", args, e);
    // The pixels go to the surface's drawing; the brush and path are checked only for kind and
    // liveness.
    Object* s = d.find(surface, DrawbotKind::Surface);
    Object* b = d.find(brush, DrawbotKind::Brush);
    Object* p = d.find(path, DrawbotKind::Path);
    if (s == nullptr || b == nullptr || p == nullptr ||
        (fillType != kDRAWBOT_FillType_EvenOdd && fillType != kDRAWBOT_FillType_Winding)) {
        return d.record("FillPath", args, PF_Err_BAD_CALLBACK_PARAM);
    }
    // A pixel is inside when its centre is: in any rectangle (winding, all rectangles run the same
    // way) or in an odd number of them (even-odd).
    Drawing& dr = *s->drawing;
    const Rgba8 c = toRgba8(b->color);
    for (int y = 0; y < dr.height; ++y) {
        for (int x = 0; x < dr.width; ++x) {
            const float cx = x + 0.5f, cy = y + 0.5f;
            int inside = 0;
            for (const DRAWBOT_RectF32& r : p->rects) {
                // A rectangle with left 10 and width -4 spans 6 to 10. Edges are half-open: {0, 0,
                // 2, 1} covers pixels (0, 0) and (1, 0), whose centres 0.5 and 1.5 fall below 2,
                // but not (2, 0).
                const float l = std::min(r.left, r.left + r.width), rr = std::max(r.left, r.left + r.width);
                const float t = std::min(r.top, r.top + r.height), bb = std::max(r.top, r.top + r.height);
                inside += cx >= l && cx < rr && cy >= t && cy < bb;
            }
            // A pixel inside two overlapping rectangles has inside == 2: winding fills it,
            // even-odd leaves it. The brush's alpha is the coverage, so alpha 0.5 mixes the colour
            // halfway.
            const bool filled = fillType == kDRAWBOT_FillType_Winding ? inside > 0 : (inside % 2) == 1;
            if (filled)
                blend(&dr.rgba[(static_cast<std::size_t>(y) * dr.width + x) * 4], c.r, c.g, c.b, b->color.alpha);
        }
    }
    return d.record("FillPath", args, 0);
}

PF_Err Drawbot::drawImage(DRAWBOT_SurfaceRef surface, DRAWBOT_ImageRef image, const DRAWBOT_PointF32* origin,
                          float alpha) {
    Drawbot& d = self();
    std::lock_guard<std::recursive_mutex> lock(d.mutex_);
    const std::string args = d.name(surface) + ", " + d.name(image) + ", " + pointText(origin) + ", " + num(alpha);
    if (PF_Err e = d.host_.faults.check("DrawImage")) return d.record("DrawImage", args, e);
    Object* s = d.find(surface, DrawbotKind::Surface);
    Object* img = d.find(image, DrawbotKind::Image);
    if (s == nullptr || img == nullptr || origin == nullptr)
        return d.record("DrawImage", args, PF_Err_BAD_CALLBACK_PARAM);
    Drawing& dr = *s->drawing;
    // The origin is rounded to whole pixels, halves away from zero: (2.5, -0.4) draws from pixel
    // (3, 0). Image pixels that land outside the surface are skipped, so a partly off-surface
    // image is clipped.
    const long ox = std::lround(origin->x), oy = std::lround(origin->y);
    for (int y = 0; y < img->height; ++y) {
        for (int x = 0; x < img->width; ++x) {
            const long px = ox + x, py = oy + y;
            if (px < 0 || py < 0 || px >= dr.width || py >= dr.height) continue;
            const uint8_t* q = &img->bgr[(static_cast<std::size_t>(y) * img->width + x) * 3];
            // Stored bytes are blue, green, red, so q[2] is passed as red; alpha applies evenly to
            // every pixel and blend clamps it to 0..1.
            blend(&dr.rgba[(static_cast<std::size_t>(py) * dr.width + px) * 4], q[2], q[1], q[0], alpha);
        }
    }
    return d.record("DrawImage", args, 0);
}

PF_Err Drawbot::drawString(DRAWBOT_SurfaceRef surface, DRAWBOT_BrushRef brush, DRAWBOT_FontRef font,
                           const DRAWBOT_UTF16Char* text, const DRAWBOT_PointF32* origin,
                           DRAWBOT_TextAlignment alignment, DRAWBOT_TextTruncation truncation, float truncationWidth) {
    Drawbot& d = self();
    std::lock_guard<std::recursive_mutex> lock(d.mutex_);
    // The text is decoded before the fault check so even a faulted or rejected call records it in
    // quotes as UTF-8. Alignment, truncation and truncationWidth appear only in the record.
    const std::u32string decoded = text == nullptr ? std::u32string() : decodeUtf16(text);
    const std::string args = d.name(surface) + ", " + d.name(brush) + ", " + d.name(font) + ", " +
                             (text == nullptr ? std::string("null") : "\"" + encodeUtf8(decoded) + "\"") + ", " +
                             pointText(origin) + ", " + std::to_string(alignment) + ", " + std::to_string(truncation) +
                             ", " + num(truncationWidth);
    if (PF_Err e = d.host_.faults.check("DrawString")) return d.record("DrawString", args, e);
    Object* s = d.find(surface, DrawbotKind::Surface);
    Object* b = d.find(brush, DrawbotKind::Brush);
    Object* f = d.find(font, DrawbotKind::Font);
    if (s == nullptr || b == nullptr || f == nullptr || text == nullptr || origin == nullptr) {
        return d.record("DrawString", args, PF_Err_BAD_CALLBACK_PARAM);
    }
    d.paintText(*s->drawing, decoded, f->size, b->color, *origin);
    return d.record("DrawString", args, 0);
}

// Sets the text left-aligned on the baseline through `origin`, the font size taken as pixels per em.
void Drawbot::paintText(Drawing& dr, const std::u32string& text, float size, const DRAWBOT_ColorRGBA& color,
                        DRAWBOT_PointF32 origin) {
    const stbtt_fontinfo* info = &fontInfo_->info;
    // scale turns font units into pixels so that one em spans size pixels; the same scale serves
    // the glyph boxes, bitmaps, advances and kerning.
    const float scale = stbtt_ScaleForMappingEmToPixels(info, size);
    const Rgba8 c = toRgba8(color);
    const int baseline = static_cast<int>(std::lround(origin.y));
    float x = origin.x;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const int cp = static_cast<int>(text[i]);
        int advance = 0, lsb = 0;
        stbtt_GetCodepointHMetrics(info, cp, &advance, &lsb);
        // The pen keeps its fraction: at x = 10.25 the glyph is rendered with shift 0.25 and
        // placed from column 10 plus x0, so glyphs are not snapped to whole pixels.
        const float left = std::floor(x);
        const float shift = x - left;
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        // The box is relative to the pen and the baseline with y growing downwards, so y0 is
        // negative for parts above the baseline.
        stbtt_GetCodepointBitmapBoxSubpixel(info, cp, scale, scale, shift, 0.0f, &x0, &y0, &x1, &y1);
        const int w = x1 - x0, h = y1 - y0;
        // A glyph with an empty box, such as a space, is not rasterised but still advances the
        // pen.
        if (w > 0 && h > 0) {
            std::vector<unsigned char> glyph(static_cast<std::size_t>(w) * h);
            stbtt_MakeCodepointBitmapSubpixel(info, glyph.data(), w, h, w, scale, scale, shift, 0.0f, cp);
            for (int gy = 0; gy < h; ++gy) {
                for (int gx = 0; gx < w; ++gx) {
                    const int px = static_cast<int>(left) + x0 + gx, py = baseline + y0 + gy;
                    const unsigned char cov = glyph[static_cast<std::size_t>(gy) * w + gx];
                    if (cov == 0 || px < 0 || py < 0 || px >= dr.width || py >= dr.height) continue;
                    // Each glyph pixel's coverage 0..255 scales the brush alpha: coverage 255 at
                    // alpha 1 replaces the pixel, coverage 0 is skipped, and pixels off the
                    // surface are clipped.
                    blend(&dr.rgba[(static_cast<std::size_t>(py) * dr.width + px) * 4], c.r, c.g, c.b,
                          color.alpha * (cov / 255.0f));
                }
            }
        }
        // The advance is in font units and scaled like the glyph; kerning uses the next code point
        // and is skipped after the last one.
        x += advance * scale;
        if (i + 1 < text.size()) x += scale * stbtt_GetCodepointKernAdvance(info, cp, static_cast<int>(text[i + 1]));
    }
}

}  // namespace testhost
