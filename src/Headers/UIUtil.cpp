/*
 * Wraps Drawbot brushes, fonts and paths so that each object is made in its constructor and
 * released in its destructor only if it was actually made. It also converts UTF-8 text into the
 * NUL-terminated UTF-16 that Drawbot text calls take. A ColoredBrush and a Path work together:
 * Path::DrawBox adds a rectangle to the path and fills it on the surface with the brush's object.
 * Failures are logged with the host's error code, and are either kept in err fields or leave
 * members null.
 */
#include "Headers/UIUtil.h"

#include <algorithm>
#include <vector>

#include "Headers/LogsController.h"

namespace ui {

ColoredBrush::ColoredBrush(const DrawbotSuites& drawbotSuites, DRAWBOT_SupplierRef brushSupplier,
                           const DRAWBOT_ColorRGBA& brushColor)
    : err(0), color(brushColor), supplier(brushSupplier), brush(nullptr), suites(drawbotSuites) {
    // The brush is made into a local and stored only on success, so brush stays null whenever
    // NewBrush fails and the destructor has nothing to release.
    DRAWBOT_BrushRef made = nullptr;
    err = suites.supplier_suiteP->NewBrush(supplier, &color, &made);
    if (err != 0) {
        LOG_ERROR("Error. Code: " << PFErrToString(err));
        return;
    }
    brush = made;
}

ColoredBrush::~ColoredBrush() {
    // A failed construction leaves err set, so nothing is released; once ended, err holds the
    // release result.
    if (err != 0 || brush == nullptr) return;
    err = suites.supplier_suiteP->ReleaseObject(brush);
    if (err != 0) LOG_NOTHROW(LOG_ERROR("Error. Code: " << PFErrToString(err)));
}

Font::Font(DrawbotSuites* drawbotSuites, DRAWBOT_SupplierRef supplier, const DRAWBOT_ColorRGBA& fontColor,
           float fontSize)
    : size(fontSize), color(fontColor), font(nullptr), brush(nullptr), suites(drawbotSuites) {
    const DRAWBOT_SupplierSuite1* s = suites->supplier_suiteP;
    // A size of exactly 0 is replaced by the supplier's default before the font is made; if that
    // lookup fails, font and brush both stay null.
    if (size == 0.0f) {
        float defaultSize = 0.0f;
        if (const int32_t err = s->GetDefaultFontSize(supplier, &defaultSize); err != 0) {
            LOG_ERROR("Error. Code: " << PFErrToString(err));
            return;
        }
        size = defaultSize;
    }
    DRAWBOT_FontRef madeFont = nullptr;
    if (const int32_t err = s->NewDefaultFont(supplier, size, &madeFont); err != 0) {
        LOG_ERROR("Error. Code: " << PFErrToString(err));
        return;
    }
    font = madeFont;
    // The brush is made only after the font succeeds; a brush failure leaves font made and brush
    // null, and the destructor checks and releases each one separately.
    DRAWBOT_BrushRef madeBrush = nullptr;
    if (const int32_t err = s->NewBrush(supplier, &color, &madeBrush); err != 0) {
        LOG_ERROR("Error. Code: " << PFErrToString(err));
        return;
    }
    brush = madeBrush;
}

Font::~Font() {
    const DRAWBOT_SupplierSuite1* s = suites->supplier_suiteP;
    if (brush != nullptr) {
        if (const int32_t err = s->ReleaseObject(brush); err != 0) {
            LOG_NOTHROW(LOG_ERROR("Error. Code: " << PFErrToString(err)));
        }
    }
    if (font != nullptr) {
        if (const int32_t err = s->ReleaseObject(font); err != 0)
            LOG_NOTHROW(LOG_ERROR("Error. Code: " << PFErrToString(err)));
    }
}

Path::Path(DrawbotSuites* drawbotSuites, DRAWBOT_SupplierRef pathSupplier, DRAWBOT_SurfaceRef pathSurface)
    : err(0), path(nullptr), suites(drawbotSuites), surface(pathSurface), supplier(pathSupplier) {
    DRAWBOT_PathRef made = nullptr;
    err = suites->supplier_suiteP->NewPath(supplier, &made);
    if (err != 0) {
        LOG_ERROR("Error. Code: " << PFErrToString(err));
        return;
    }
    path = made;
}

Path::~Path() {
    if (path == nullptr || err != 0) return;
    err = suites->supplier_suiteP->ReleaseObject(path);
    if (err != 0) LOG_NOTHROW(LOG_ERROR("Error. Code: " << PFErrToString(err)));
}

int32_t Path::DrawBox(const ColoredBrush& brush, const DRAWBOT_RectF32& rect) {
    // A path that failed to be made returns its NewPath code and draws nothing.
    if (err != 0 || path == nullptr) return err;
    // A brush that was never made is no object to hand the host; its failure is already logged.
    if (brush.err != 0 || brush.brush == nullptr) return brush.err;
    if (const int32_t e = suites->path_suiteP->AddRect(path, &rect); e != 0) {
        LOG_ERROR("Error. Code: " << PFErrToString(e));
        return e;
    }
    // The fill covers everything added to this path so far, so a second DrawBox on the same Path
    // fills the earlier rectangles again.
    if (const int32_t e = suites->surface_suiteP->FillPath(surface, brush.brush, path, kDRAWBOT_FillType_Winding);
        e != 0) {
        LOG_ERROR("Error. Code: " << PFErrToString(e));
        return e;
    }
    return 0;
}

}  // namespace ui

namespace {

constexpr DRAWBOT_UTF16Char kReplacement = 0xFFFD;

// What is not UTF-8 (a stray or cut sequence, an overlong form, a surrogate, a value above
// U+10FFFF) becomes U+FFFD, one per maximal part of a sequence, as Unicode recommends: a name the
// system gives in another encoding is drawn marked, it never stops the draw.
std::vector<DRAWBOT_UTF16Char> decodeUtf8(std::string_view text) {
    std::vector<DRAWBOT_UTF16Char> out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        // ASCII bytes pass through unchanged as single code units.
        if (lead < 0x80) {
            out.push_back(static_cast<DRAWBOT_UTF16Char>(lead));
            ++i;
            continue;
        }
        // The second byte's range rules out overlong forms, surrogates and values past U+10FFFF.
        std::size_t extra;
        char32_t cp;
        unsigned char low = 0x80, high = 0xBF;
        // Leads C0 and C1 would only give overlong two-byte forms and F5 to FF lie beyond
        // U+10FFFF, so these, like bare continuation bytes, fall to the else branch.
        if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1, cp = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2, cp = lead & 0x0F;
            // E0 needs a second byte of A0 or above to avoid overlong forms, and ED at most 9F to
            // keep out U+D800 to U+DFFF; F0 and F4 narrow the same way below U+10000 and above
            // U+10FFFF.
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3, cp = lead & 0x07;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        // For E2 82 AC, cp starts at 2, becomes 0x82 and then 0x20AC, and k ends at 3.
        std::size_t k = 1;
        for (; k <= extra && i + k < text.size(); ++k) {
            const unsigned char c = static_cast<unsigned char>(text[i + k]);
            if (c < low || c > high) break;
            cp = (cp << 6) | (c & 0x3F);
            // Only the second byte gets the narrowed range; later continuation bytes accept any of
            // 80 to BF.
            low = 0x80, high = 0xBF;
        }
        // A byte out of range, or input that ends early, gives one U+FFFD for the k bytes read so
        // far, and the offending byte is read again as a lead. For example, E2 82 at the end of
        // the text gives one U+FFFD and advances i by 2.
        if (k <= extra) {
            out.push_back(kReplacement);
            i += k;
            continue;
        }
        // Code points above the BMP become a surrogate pair: U+1F600 less 0x10000 is 0xF600,
        // giving 0xD83D then 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<DRAWBOT_UTF16Char>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<DRAWBOT_UTF16Char>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<DRAWBOT_UTF16Char>(cp));
        }
        i += extra + 1;
    }
    return out;
}

}  // namespace

std::unique_ptr<DRAWBOT_UTF16Char[]> Utf8ToWide(std::string_view text) {
    // Empty input gives a one-element array holding only the terminator.
    const std::vector<DRAWBOT_UTF16Char> units = decodeUtf8(text);
    auto result = std::make_unique<DRAWBOT_UTF16Char[]>(units.size() + 1);  // zero-filled: the terminator
    std::copy(units.begin(), units.end(), result.get());
    return result;
}
