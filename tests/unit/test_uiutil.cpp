/*
 * Tests the Drawbot wrappers ui::Font, ui::ColoredBrush and ui::Path, the Utf8ToWide converter and
 * the suite acquire and release functions against a simulated host. testhost::AEHost hands out
 * suites and can fail a named call with a chosen code. testhost::Drawbot records each Drawbot call
 * as text, counts live objects and paints into an in-memory picture. In the recorded text,
 * "name(args) -> result" marks a success and "name(args) = code" a failure. The fixture acquires
 * the suites before each test and checks after it that every suite and object came back; errorsOf
 * pulls one function's logged errors out of the captured debugger output.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "Headers/LogsController.h"
#include "Headers/UIUtil.h"
#include "testhost/AEHost.h"
#include "testhost/Drawbot.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testhost::DrawbotKind;
using testhost::Rgba8;

namespace {

int contextTag;
// The address of a dummy int serves as the opaque context handle; only its identity matters, as
// the key under which the simulated drawing is stored and looked up.
const PF_ContextH kContext = reinterpret_cast<PF_ContextH>(&contextTag);
constexpr DRAWBOT_ColorRGBA kBackground{0.0f, 0.0f, 0.0f, 1.0f};
constexpr DRAWBOT_ColorRGBA kBoxColor{0.11f, 0.11f, 0.11f, 1.0f};
constexpr DRAWBOT_ColorRGBA kLabelColor{1.0f, 1.0f, 1.0f, 0.9f};

// One drawing on the simulated host, with the Drawbot suites acquired as the draw handlers do.
class DrawbotWrappers : public ::testing::Test {
protected:
    void SetUp() override {
        // SetUp stops the test at once if LoggerInit returns any message, so later error-log
        // checks never run against a logger that was not set up.
        ASSERT_EQ(LoggerInit("com.qlm.orvane", "Quillmere"), "");
        // The drawing must exist before the supplier and surface for this context are fetched from
        // the simulator.
        drawbot.addDrawing(kContext, 300, 150, kBackground);
        ASSERT_EQ(AEFX_AcquireDrawbotSuites(&host.in, &host.out, &suites), PF_Err_NONE);
        supplier = drawbot.supplier(kContext);
        surface = drawbot.surface(kContext);
        // Cleared last so lines logged while setting up never reach errorsOf.
        debugger.clear();
    }
    void TearDown() override {
        // Releasing here, after the test body's wrapper scopes have closed, keeps every wrapper's
        // own release inside the suites' lifetime.
        EXPECT_EQ(AEFX_ReleaseDrawbotSuites(&host.in, &host.out, &suites), PF_Err_NONE);
        // Zero held suites shows that acquire and release were balanced, and zero bad releases
        // shows that no wrapper released an object twice or released one the host owns.
        EXPECT_EQ(host.suitesHeld(), 0);
        EXPECT_EQ(drawbot.badReleases(), 0);
    }

    // The debugger lines that are error lines of `function`.
    std::vector<std::string> errorsOf(const std::string& function) const {
        // A matching line looks like "ERROR [UIUtil.cpp:NN:ui::Path::DrawBox] :: Error. Code: X";
        // for "ui::Path::DrawBox" the located span ends with ":ui::Path::DrawBox", so "Error.
        // Code: X" is kept.
        std::vector<std::string> out;
        for (const std::string& line : debugger.lines()) {
            const auto at = line.find("ERROR [UIUtil.cpp:");
            if (at == std::string::npos) continue;
            const auto close = line.find("] :: ", at);
            const std::string where = line.substr(at, close - at);
            // The colon prefix ties the name to the separator before it, and close + 5 skips the
            // five characters of "] :: ".
            if (where.ends_with(":" + function)) out.push_back(line.substr(close + 5));
        }
        return out;
    }

    testhost::TempDir tmp;
    testhost::DebuggerCapture debugger;
    // host is declared before drawbot because drawbot is built from it and members are constructed
    // in declaration order.
    testhost::AEHost host{nullptr};
    testhost::Drawbot drawbot{host};
    DrawbotSuites suites;
    DRAWBOT_SupplierRef supplier = nullptr;
    DRAWBOT_SurfaceRef surface = nullptr;
};

TEST_F(DrawbotWrappers, FontAtAGivenSizeAndAtTheDefaultSize) {
    // Only the case that asks for size 0 reads this default.
    drawbot.defaultFontSize = 13.0f;
    struct Case {
        float asked;
        float made;
        std::vector<std::string> calls;
    };
    // Object numbers go on across cases (font#2, brush#2), so clearCalls empties the call record
    // without resetting the numbering; the brush is released before the font, in reverse order of
    // creation.
    const Case cases[] = {
        {11.0f,
         11.0f,
         {"NewDefaultFont(supplier#1, 11) -> font#1", "NewBrush(supplier#1, {1, 1, 1, 0.9}) -> brush#1",
          "ReleaseObject(brush#1)", "ReleaseObject(font#1)"}},
        {0.0f,
         13.0f,
         {"GetDefaultFontSize(supplier#1) -> 13", "NewDefaultFont(supplier#1, 13) -> font#2",
          "NewBrush(supplier#1, {1, 1, 1, 0.9}) -> brush#2", "ReleaseObject(brush#2)", "ReleaseObject(font#2)"}},
    };
    for (const Case& c : cases) {
        drawbot.clearCalls();
        {
            ui::Font font(&suites, supplier, kLabelColor, c.asked);
            EXPECT_EQ(font.size, c.made);
            EXPECT_NE(font.font, nullptr);
            EXPECT_NE(font.brush, nullptr);
            EXPECT_EQ(drawbot.live(DrawbotKind::Font), 1);
            EXPECT_EQ(drawbot.live(DrawbotKind::Brush), 1);
        }
        EXPECT_THAT(drawbot.callTexts(), ElementsAreArray(c.calls)) << c.asked;
        EXPECT_EQ(drawbot.liveObjects(), 0);
    }
    EXPECT_TRUE(errorsOf("ui::Font::Font").empty());
}

// With size 0 the wrapper queries the default size first; this test does not set it, so the
// simulator's own default of 12 shows up in the records.
TEST_F(DrawbotWrappers, FontStopsAtTheFirstFailureAndReleasesOnlyWhatItMade) {
    struct Case {
        const char* failing;
        bool fontMade;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"GetDefaultFontSize", false, {"GetDefaultFontSize(supplier#1) = 7"}},
        {"NewDefaultFont", false, {"GetDefaultFontSize(supplier#1) -> 12", "NewDefaultFont(supplier#1, 12) = 7"}},
        {"NewBrush",
         true,
         {"GetDefaultFontSize(supplier#1) -> 12", "NewDefaultFont(supplier#1, 12) -> font#1",
          "NewBrush(supplier#1, {1, 1, 1, 0.9}) = 7", "ReleaseObject(font#1)"}},
    };
    for (const Case& c : cases) {
        // Reset so the fault from the previous case does not also fire in this one.
        host.faults.reset();
        host.faults.fail(c.failing, 7);
        drawbot.clearCalls();
        debugger.clear();
        {
            ui::Font font(&suites, supplier, kLabelColor, 0.0f);
            EXPECT_EQ(font.font != nullptr, c.fontMade) << c.failing;
            // The brush stays null in every case, since NewBrush is either never reached or is the
            // call that fails.
            EXPECT_EQ(font.brush, nullptr) << c.failing;
        }
        EXPECT_THAT(drawbot.callTexts(), ElementsAreArray(c.calls)) << c.failing;
        EXPECT_THAT(errorsOf("ui::Font::Font"), ElementsAre("Error. Code: PF_Err?UNKNOWN (7)")) << c.failing;
        EXPECT_EQ(drawbot.liveObjects(), 0) << c.failing;
    }
}

TEST_F(DrawbotWrappers, FontLogsAFailingRelease) {
    host.faults.fail("ReleaseObject", 9, 1, 1);  // the brush's release fails; the font's still runs
    { ui::Font font(&suites, supplier, kLabelColor, 11.0f); }
    EXPECT_THAT(drawbot.callNames(), ElementsAre("NewDefaultFont", "NewBrush", "ReleaseObject", "ReleaseObject"));
    EXPECT_THAT(errorsOf("ui::Font::~Font"), ElementsAre("Error. Code: PF_Err?UNKNOWN (9)"));
    EXPECT_EQ(drawbot.live(DrawbotKind::Font), 0);
}

TEST_F(DrawbotWrappers, BrushIsMadeAndReleasedOnce) {
    {
        ui::ColoredBrush brush(suites, supplier, kBoxColor);
        EXPECT_EQ(brush.err, 0);
        EXPECT_NE(brush.brush, nullptr);
        EXPECT_EQ(brush.supplier, supplier);
        // The brush keeps its own suites member, and its supplier suite pointer matches the
        // fixture's.
        EXPECT_EQ(brush.suites.supplier_suiteP, suites.supplier_suiteP);
    }
    EXPECT_THAT(drawbot.callTexts(),
                ElementsAre("NewBrush(supplier#1, {0.11, 0.11, 0.11, 1}) -> brush#1", "ReleaseObject(brush#1)"));
    EXPECT_EQ(drawbot.liveObjects(), 0);
}

TEST_F(DrawbotWrappers, BrushWhoseNewBrushFailsReleasesNothing) {
    host.faults.fail("NewBrush", 7);
    {
        ui::ColoredBrush brush(suites, supplier, kBoxColor);
        // The failed NewBrush code is kept in err, and the destructor sees the null brush and
        // neither calls ReleaseObject nor logs.
        EXPECT_EQ(brush.err, 7);
        EXPECT_EQ(brush.brush, nullptr);
    }
    EXPECT_THAT(drawbot.callNames(), ElementsAre("NewBrush"));
    EXPECT_THAT(errorsOf("ui::ColoredBrush::ColoredBrush"), ElementsAre("Error. Code: PF_Err?UNKNOWN (7)"));
    EXPECT_TRUE(errorsOf("ui::ColoredBrush::~ColoredBrush").empty());
}

TEST_F(DrawbotWrappers, BrushLogsAFailingRelease) {
    host.faults.fail("ReleaseObject", PF_Err_BAD_CALLBACK_PARAM);
    { ui::ColoredBrush brush(suites, supplier, kBoxColor); }
    EXPECT_THAT(errorsOf("ui::ColoredBrush::~ColoredBrush"),
                ElementsAre("Error. Code: PF_Err_BAD_CALLBACK_PARAM (516)"));
}

TEST_F(DrawbotWrappers, PathLogsAFailingRelease) {
    {
        ui::Path path(&suites, supplier, surface);
        // The fault is set after construction, so NewPath succeeds and only the destructor's
        // release fails.
        host.faults.fail("ReleaseObject", 9);
    }
    EXPECT_THAT(drawbot.callTexts(), ElementsAre("NewPath(supplier#1) -> path#1", "ReleaseObject(path#1) = 9"));
    EXPECT_THAT(errorsOf("ui::Path::~Path"), ElementsAre("Error. Code: PF_Err?UNKNOWN (9)"));
}

TEST_F(DrawbotWrappers, DrawBoxFillsExactlyTheRectangle) {
    {
        ui::ColoredBrush brush(suites, supplier, kBoxColor);
        ui::Path path(&suites, supplier, surface);
        EXPECT_EQ(path.err, 0);
        // The rectangle is x, y, width, height: it covers x from 10 to 259 and y from 20 to 119,
        // 250 × 100 = 25000 pixels.
        EXPECT_EQ(path.DrawBox(brush, {10.0f, 20.0f, 250.0f, 100.0f}), 0);
    }
    // The path is released before the brush because locals are destroyed in reverse order of
    // declaration.
    EXPECT_THAT(drawbot.callTexts(),
                ElementsAre("NewBrush(supplier#1, {0.11, 0.11, 0.11, 1}) -> brush#1", "NewPath(supplier#1) -> path#1",
                            "AddRect(path#1, {10, 20, 250, 100})", "FillPath(surface#1, brush#1, path#1, 1)",
                            "ReleaseObject(path#1)", "ReleaseObject(brush#1)"));
    EXPECT_EQ(drawbot.liveObjects(), 0);

    // Expected colours go through the same float-to-8-bit conversion as the simulator's pixels, so
    // exact equality holds.
    const Rgba8 box = testhost::Drawbot::toRgba8(kBoxColor);
    const Rgba8 bg = testhost::Drawbot::toRgba8(kBackground);
    int filled = 0;
    for (int y = 0; y < drawbot.height(kContext); ++y) {
        for (int x = 0; x < drawbot.width(kContext); ++x) {
            const Rgba8 p = drawbot.pixel(kContext, x, y);
            const bool inside = x >= 10 && x < 260 && y >= 20 && y < 120;
            ASSERT_EQ(p, inside ? box : bg) << x << "," << y;
            filled += inside;
        }
    }
    EXPECT_EQ(filled, 250 * 100);
}

TEST_F(DrawbotWrappers, PathWhoseNewPathFailsDrawsAndReleasesNothing) {
    host.faults.fail("NewPath", 7);
    {
        ui::ColoredBrush brush(suites, supplier, kBoxColor);
        ui::Path path(&suites, supplier, surface);
        EXPECT_EQ(path.err, 7);
        EXPECT_EQ(path.path, nullptr);
        // DrawBox returns the path's stored error without calling AddRect or FillPath and without
        // logging again; only the constructor's error is logged.
        EXPECT_EQ(path.DrawBox(brush, {10.0f, 20.0f, 250.0f, 100.0f}), 7);
    }
    EXPECT_THAT(drawbot.callNames(), ElementsAre("NewBrush", "NewPath", "ReleaseObject"));  // the brush's release
    EXPECT_THAT(errorsOf("ui::Path::Path"), ElementsAre("Error. Code: PF_Err?UNKNOWN (7)"));
    EXPECT_TRUE(errorsOf("ui::Path::DrawBox").empty());
    EXPECT_EQ(drawbot.liveObjects(), 0);
}

// Each failure returns code 11 and leaves the box unpainted, and both wrappers still release
// whatever they made.
TEST_F(DrawbotWrappers, DrawBoxReturnsTheFirstFailingCall) {
    struct Case {
        const char* failing;
        std::vector<std::string> calls;
        bool logged;  // by DrawBox itself
    };
    // When NewBrush fails, DrawBox gets the brush's error back without any host call, so it logs
    // nothing itself; the ColoredBrush constructor has already logged it.
    const Case cases[] = {
        {"AddRect", {"NewBrush", "NewPath", "AddRect", "ReleaseObject", "ReleaseObject"}, true},
        {"FillPath", {"NewBrush", "NewPath", "AddRect", "FillPath", "ReleaseObject", "ReleaseObject"}, true},
        // A brush that was never made is not handed to the host.
        {"NewBrush", {"NewBrush", "NewPath", "ReleaseObject"}, false},
    };
    const Rgba8 bg = testhost::Drawbot::toRgba8(kBackground);
    for (const Case& c : cases) {
        host.faults.reset();
        host.faults.fail(c.failing, 11);
        drawbot.clearCalls();
        debugger.clear();
        {
            ui::ColoredBrush brush(suites, supplier, kBoxColor);
            ui::Path path(&suites, supplier, surface);
            EXPECT_EQ(path.DrawBox(brush, {10.0f, 20.0f, 250.0f, 100.0f}), 11) << c.failing;
        }
        EXPECT_THAT(drawbot.callNames(), ElementsAreArray(c.calls)) << c.failing;
        EXPECT_EQ(errorsOf("ui::Path::DrawBox").size(), c.logged ? 1u : 0u) << c.failing;
        // The point (100, 50) lies inside the box, so it proves that nothing was filled.
        EXPECT_EQ(drawbot.pixel(kContext, 100, 50), bg) << c.failing;
        EXPECT_EQ(drawbot.liveObjects(), 0) << c.failing;
    }
}

TEST(Utf8ToWide, ConvertsToTerminatedUtf16) {
    struct Case {
        std::string in;
        std::u16string out;
    };
    const Case cases[] = {
        {"", u""},
        {"GPU:", u"GPU:"},
        {"NVIDIA GeForce RTX 3080", u"NVIDIA GeForce RTX 3080"},
        {"Gr\xC3\xA4"
         "fik \xE2\x82\xAC",
         u"Gr\u00E4fik \u20AC"},
        {"\xF0\x9F\x8E\xA8", u"\xD83C\xDFA8"},  // U+1F3A8 becomes a surrogate pair
    };
    for (const Case& c : cases) {
        const auto wide = Utf8ToWide(c.in);
        ASSERT_NE(wide, nullptr);
        // Comparing out.size() + 1 code units also checks the terminating zero, so the empty input
        // must yield just that terminator.
        EXPECT_EQ(std::u16string(wide.get(), c.out.size() + 1), c.out + u'\0') << c.in;
    }
}

// One U+FFFD for each maximal part of a broken sequence, the text around it kept.
TEST(Utf8ToWide, InvalidTextBecomesReplacementCharacters) {
    struct Case {
        std::string in;
        std::u16string out;
    };
    const Case cases[] = {
        {"\xFF", u"\uFFFD"},
        {"GPU: \xFF", u"GPU: \uFFFD"},
        {"Adaptador b\xE1sico", u"Adaptador b\uFFFDsico"},  // code page 1252, not UTF-8
        {"\x80", u"\uFFFD"},                                // a stray continuation byte
        {"\xC3", u"\uFFFD"},                                // cut at the end
        {"\xE2\x82", u"\uFFFD"},
        {"\xF0\x9F\x8E", u"\uFFFD"},
        {"\xC3(", u"\uFFFD("},
        {"\xE2\x82x\xE2\x82\xAC", u"\uFFFDx\u20AC"},  // cut, then whole
        {"\xC0\xAF", u"\uFFFD\uFFFD"},                // overlong
        {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // a surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"\xF5\x80", u"\uFFFD\uFFFD"},
        // The last of each range still decodes.
        {"\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF", u"\uD7FF\uE000\xDBFF\xDFFF"},
    };
    for (const Case& c : cases) {
        const auto wide = Utf8ToWide(c.in);
        ASSERT_NE(wide, nullptr);
        // PrintToString shows the broken bytes readably in a failure message.
        EXPECT_EQ(std::u16string(wide.get(), c.out.size() + 1), c.out + u'\0') << ::testing::PrintToString(c.in);
    }
}

// ---- the acquire functions and the simulated Drawbot itself ------------------------------------------

TEST(DrawbotSuitesAcquire, RefusalGivesBackWhatWasTakenAndShowsTheMessage) {
    testhost::AEHost host{nullptr};
    testhost::Drawbot drawbot{host};
    host.refuseSuite(DRAWBOT_SurfaceSuite2::kName);
    DrawbotSuites suites;
    // With the surface suite refused, acquire returns the callback error, gives back the suites it
    // had already taken, nulls the pointers and asks the host to show its message.
    EXPECT_EQ(AEFX_AcquireDrawbotSuites(&host.in, &host.out, &suites), PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(host.suitesHeld(), 0);
    EXPECT_EQ(suites.drawbot_suiteP, nullptr);
    EXPECT_EQ(suites.supplier_suiteP, nullptr);
    EXPECT_TRUE(host.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE);
    EXPECT_STREQ(host.out.return_msg, "Not able to acquire AEFX Suite.");
    // Releasing after the refusal, as the draw handlers do, releases nothing more.
    EXPECT_EQ(AEFX_ReleaseDrawbotSuites(&host.in, &host.out, &suites), PF_Err_NONE);
    EXPECT_EQ(host.suitesHeld(), 0);

    host.allowSuite(DRAWBOT_SurfaceSuite2::kName);
    // resetOutData clears the flag and message from the refusal, so the out_flags check below sees
    // only what the successful acquire set.
    host.resetOutData();
    ASSERT_EQ(AEFX_AcquireDrawbotSuites(&host.in, &host.out, &suites), PF_Err_NONE);
    // A successful acquire holds four suites.
    EXPECT_EQ(host.suitesHeld(), 4);
    EXPECT_EQ(suites.surface_suiteP, drawbot.suites().surface_suiteP);
    EXPECT_EQ(host.out.out_flags, 0);
    EXPECT_EQ(AEFX_ReleaseDrawbotSuites(&host.in, &host.out, &suites), PF_Err_NONE);
    EXPECT_EQ(host.suitesHeld(), 0);
}

TEST(SimulatedDrawbot, PaintsImagesAndTextAndWritesAPng) {
    testhost::TempDir tmp;
    testhost::AEHost host{nullptr};
    testhost::Drawbot drawbot{host};
    drawbot.addDrawing(kContext, 120, 60, kBackground);
    const DrawbotSuites s = drawbot.suites();

    DRAWBOT_DrawRef draw = nullptr;
    PF_EffectCustomUISuite1 const* ui = nullptr;
    {
        const void* p = nullptr;
        // The custom UI suite is taken straight from the basic suite to turn the context into a
        // draw reference, which yields the supplier and the surface.
        ASSERT_EQ(host.in.pica_basicP->AcquireSuite(PF_EffectCustomUISuite1::kName, 1, &p), 0);
        ui = static_cast<const PF_EffectCustomUISuite1*>(p);
    }
    ASSERT_EQ(ui->PF_GetDrawingReference(kContext, &draw), 0);
    DRAWBOT_SupplierRef supplier = nullptr;
    DRAWBOT_SurfaceRef surface = nullptr;
    ASSERT_EQ(s.drawbot_suiteP->GetSupplier(draw, &supplier), 0);
    ASSERT_EQ(s.drawbot_suiteP->GetSurface(draw, &surface), 0);

    // A 2 x 2 image in blue, green, red, ignored byte order, drawn at (3, 4) at full opacity.
    const uint8_t bgrx[] = {255, 0, 0, 0, 0, 255, 0, 7, 0, 0, 255, 255, 10, 20, 30, 0};
    DRAWBOT_ImageRef image = nullptr;
    // Eight bytes per row match two pixels of four bytes each.
    ASSERT_EQ(s.supplier_suiteP->NewImageFromBuffer(supplier, 2, 2, 8, kDRAWBOT_PixelLayout_32BGR, bgrx, &image), 0);
    const DRAWBOT_PointF32 at{3.0f, 4.0f};
    ASSERT_EQ(s.surface_suiteP->DrawImage(surface, image, &at, 1.0f), 0);
    // The first pixel's bytes 255, 0, 0 read as blue, green, red, so it paints pure blue; the
    // fourth pixel's 10, 20, 30 becomes red 30, green 20, blue 10, and the fourth byte (0, 7, 255,
    // 0) never shows, with alpha always 255.
    EXPECT_EQ(drawbot.pixel(kContext, 3, 4), (Rgba8{0, 0, 255, 255}));
    EXPECT_EQ(drawbot.pixel(kContext, 4, 4), (Rgba8{0, 255, 0, 255}));
    EXPECT_EQ(drawbot.pixel(kContext, 3, 5), (Rgba8{255, 0, 0, 255}));
    EXPECT_EQ(drawbot.pixel(kContext, 4, 5), (Rgba8{30, 20, 10, 255}));
    // (5, 5) lies outside the 2 × 2 image, so it keeps the black background.
    EXPECT_EQ(drawbot.pixel(kContext, 5, 5), (Rgba8{0, 0, 0, 255}));

    // Text: glyph pixels in the brush colour above the baseline, right of the origin, nothing far off.
    DRAWBOT_FontRef font = nullptr;
    DRAWBOT_BrushRef brush = nullptr;
    const DRAWBOT_ColorRGBA green{0.17f, 0.70f, 0.46f, 1.0f};
    ASSERT_EQ(s.supplier_suiteP->NewDefaultFont(supplier, 11.0f, &font), 0);
    ASSERT_EQ(s.supplier_suiteP->NewBrush(supplier, &green, &brush), 0);
    const DRAWBOT_PointF32 origin{20.0f, 40.0f};
    ASSERT_EQ(s.surface_suiteP->DrawString(surface, brush, font, u"GPU:", &origin, 0, 0, 0.0f), 0);
    // On a black background any non-black pixel belongs to the text; the loop keeps its bounding
    // box and counts strongly covered pixels.
    int minX = 1000, maxX = -1, minY = 1000, maxY = -1, solid = 0;
    for (int y = 10; y < 60; ++y) {
        for (int x = 10; x < 120; ++x) {
            const Rgba8 p = drawbot.pixel(kContext, x, y);
            if (p.r == 0 && p.g == 0 && p.b == 0) continue;
            minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
            // The brush has green 0.70, blue 0.46 and red 0.17, so any blend of it over black
            // keeps green ≥ blue ≥ red.
            EXPECT_TRUE(p.g >= p.b && p.b >= p.r) << x << "," << y;  // shades of the brush colour
            solid += p.g > 120;
        }
    }
    EXPECT_GE(minX, 20);
    EXPECT_LE(maxX, 20 + 30);  // four glyphs at 11 pixels per em
    EXPECT_GE(minY, 40 - 9);   // cap height of 11-pixel DejaVu Sans is 8
    EXPECT_LE(maxY, 40);       // no descenders in "GPU:"
    EXPECT_GT(maxX - minX, 20);
    EXPECT_GT(solid, 10);

    const std::string png = tmp.path() + "/surface.png";
    ASSERT_TRUE(drawbot.writePng(kContext, png));
    // The first eight bytes must be the standard PNG file signature.
    EXPECT_EQ(testhost::readFile(png).substr(0, 8), "\x89PNG\r\n\x1a\n");

    // Only the image, font and brush count as live; the supplier and surface belong to the host.
    EXPECT_EQ(drawbot.liveObjects(), 3);
    for (DRAWBOT_ObjectRef o : {image, font, brush}) EXPECT_EQ(s.supplier_suiteP->ReleaseObject(o), 0);
    EXPECT_EQ(drawbot.liveObjects(), 0);
    // A second release, or releasing what the host owns, is refused and counted.
    EXPECT_EQ(s.supplier_suiteP->ReleaseObject(brush), PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(s.supplier_suiteP->ReleaseObject(surface), PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(drawbot.badReleases(), 2);
    EXPECT_EQ(drawbot.callTexts().back(), "ReleaseObject(surface#1) = 516");
    EXPECT_EQ(drawbot.callTexts().at(2), "GetSurface(draw#1) -> surface#1");
    // The UI suite taken directly above has to be handed back on its own, since it is not part of
    // DrawbotSuites.
    EXPECT_EQ(host.in.pica_basicP->ReleaseSuite(PF_EffectCustomUISuite1::kName, 1), 0);
}

}  // namespace
