// Custom-UI events through the command entry: the About area, the composition and layer windows,
// the events that are not answered, and every failure on the way, against the simulated Drawbot.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Orvane.h"
#include "Orvane_Global.h"
#include "hostapi/AE_EffectUI.h"
#include "unit/params_support.h"
#include "platform/Platform.h"
#include "testhost/AEHost.h"
#include "testhost/Drawbot.h"
#include "testhost/UiPictures.h"
#include "Orvane_SharedState.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testhost::Rgba8;

namespace {

using Calls = std::vector<std::string>;

// Every simulated drawing starts in this colour, so a pixel still equal to kBackgroundPixel was
// not drawn on.
constexpr DRAWBOT_ColorRGBA kBackground{0.3f, 0.3f, 0.3f, 1.0f};
const Rgba8 kBackgroundPixel = testhost::Drawbot::toRgba8(kBackground);
// The box colour as the Drawbot stores it. It matches the first NewBrush {0.11, 0.11, 0.11, 1} in
// the expected calls.
const Rgba8 kBoxPixel = testhost::Drawbot::toRgba8({0.11f, 0.11f, 0.11f, 1.0f});
const std::string kMessage = "Orvane cannot render using CPU only.";
const std::string kHint = "Go in File > Project Settings and select 'Mercury GPU Acceleration'";
// Every event starts with this value. A flag still equal to it after the call shows that the
// handler did not mark the event handled.
constexpr A_long kUntouched = 0x40;  // evt_out_flags as the host hands them
// The suites whose acquire counts are checked. A draw acquires each of them once, and an
// unanswered event acquires none.
const char* const kDrawbotSuiteNames[] = {"DRAWBOT Draw Suite", "DRAWBOT Supplier Suite", "DRAWBOT Surface Suite",
                                          "DRAWBOT Path Suite"};
const char* const kCustomUISuite = "PF Effect Custom UI Suite";

// What the error lines of the handler, HandleEvent and the command entry say about a code.
Calls dispatched(Calls lines, const std::string& code) {
    // HandleEvent's line comes before the entry's, and both carry the same code. The tests compare
    // with ElementsAreArray, so this order matters.
    lines.push_back("HandleEvent: Error. Code: " + code);
    lines.push_back("EffectMain: PF_Cmd_EVENT. Code: " + code);
    return lines;
}

// Joins call lists so that expected sequences can be built from named steps; kObtain + kBox gives
// seven names.
Calls operator+(Calls a, const Calls& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Call names of the steps of an About-area event.
const Calls kObtain = {"PF_GetDrawingReference", "GetSupplier", "GetSurface"};
// The box: one brush, one path with one rectangle, then the fill.
const Calls kBox = {"NewBrush", "NewPath", "AddRect", "FillPath"};
// Three font-and-brush pairs, for the label, the value and the error text. All three are made on
// every About draw, whether or not each text is drawn.
const Calls kStyles = {"NewDefaultFont", "NewBrush", "NewDefaultFont", "NewBrush", "NewDefaultFont", "NewBrush"};
// Releases of the three styles' brushes and fonts and then of the path and the box brush, in
// reverse order of creation. The image's release is listed separately, before these.
const Calls kEndStylesAndBox = Calls(8, "ReleaseObject");

// Drives EffectMain through a simulated host and Drawbot, with three drawable windows and a global
// setup per test. It saves the process-wide system info and restores it, because the handlers read
// it from there.
class UiEvents : public ::testing::Test {
protected:
    void SetUp() override {
        // Saved before any test changes it, and put back in TearDown.
        saved_ = SharedState::instance().systemInfoCopy();
        // Starts with no model, message or hint, so each test sets only what it needs.
        setInfo("", "", "");
        // The effect window is 400x200 and the other two are 640x360, all in the background
        // colour. A drawing must exist before an event names its context.
        drawbot.addDrawing(&effectWindow, 400, 200, kBackground);
        drawbot.addDrawing(&compWindow, 640, 360, kBackground);
        drawbot.addDrawing(&layerWindow, 640, 360, kBackground);
        // Runs last; the About-area checks read the logo from the global data it creates.
        globalSetup();
    }

    void TearDown() override {
        // Faults are cleared first, so the setdown below meets no injected failure.
        host.faults.reset();
        // No suite may stay acquired after any event, failing ones included.
        EXPECT_EQ(host.suitesHeld(), 0);
        // Live objects must equal those whose release a case refused on purpose, summed in
        // leftObjects.
        EXPECT_EQ(drawbot.liveObjects(), leftObjects);
        EXPECT_EQ(drawbot.badReleases(), 0);
        // After any event, neither the global data handle nor the logo's pixel handle may still be
        // locked.
        EXPECT_FALSE(host.isLocked(host.out.global_data));
        if (const AboutImage* logo = global().aboutImage) {
            EXPECT_FALSE(host.isLocked(logo->pixels));
        }
        globalSetdown();
        // Setdown must free every handle that global setup allocated.
        EXPECT_EQ(host.liveHandles(), 0);
        SharedState::instance().withSystemInfo([this](SystemInfo& info) { info = saved_; });
    }

    void globalSetup() {
        host.resetOutData();
        ASSERT_EQ(host.send(PF_Cmd_GLOBAL_SETUP), PF_Err_NONE);
        // Later events find the global data through in_data, so the handle that setup returned is
        // copied there.
        host.in.global_data = host.out.global_data;
    }
    void globalSetdown() {
        host.resetOutData();
        // Setdown receives the current handle through in_data.
        host.in.global_data = host.out.global_data;
        EXPECT_EQ(host.send(PF_Cmd_GLOBAL_SETDOWN), PF_Err_NONE);
    }

    // Empty strings stand for absent values. The draws read these three fields back through the
    // shared state.
    static void setInfo(const std::string& gpuName, const std::string& message, const std::string& hint) {
        SharedState& state = SharedState::instance();
        state.setGpuName(gpuName);
        state.setErrorMessage(message);
        state.setErrorHint(hint);
    }

    // Dereferences the handle unchecked, so this is valid only between globalSetup and
    // globalSetdown.
    const GlobalData& global() const { return *static_cast<const GlobalData*>(*host.out.global_data); }

    // Defaults to a draw on the control area with a 300x100 frame at the origin.
    static PF_EventExtra event(PF_Context& context, PF_EventType type = PF_Event_DRAW,
                               PF_EffectArea area = PF_EA_CONTROL, PF_Rect frame = {0, 0, 300, 100}) {
        PF_EventExtra e{};
        e.contextH = &context;
        e.e_type = type;
        e.effect_win.area = area;
        e.effect_win.current_frame = frame;
        e.evt_out_flags = kUntouched;
        return e;
    }

    // One event through the command entry, with a fresh record of calls and lines.
    PF_Err send(PF_EventExtra* extra) {
        // Out data, the log and the call record are cleared, so checks see this one event only.
        // Object numbering is not reset, so a second draw in a test makes path#2 and brushes #5 to
        // #8.
        host.resetOutData();
        log.clear();
        drawbot.clearCalls();
        return host.send(PF_Cmd_EVENT, extra);
    }

    // Text of each recorded call to that function, in call order.
    Calls callsOf(const std::string& function) const {
        Calls out;
        for (const testhost::DrawbotCall& c : drawbot.calls()) {
            if (c.function == function) out.push_back(c.text());
        }
        return out;
    }

    // Every pixel of [x0, x1) x [y0, y1) is `color`.
    bool filled(PF_ContextH context, int x0, int y0, int x1, int y1, Rgba8 color) const {
        // Stops at the first differing pixel. An empty rectangle counts as filled.
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                if (!(drawbot.pixel(context, x, y) == color)) return false;
            }
        }
        return true;
    }
    // Counts pixels in the half-open rectangle that pass the test. This finds drawn text without
    // matching exact glyphs.
    int count(PF_ContextH context, int x0, int y0, int x1, int y1, const std::function<bool(Rgba8)>& test) const {
        int n = 0;
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) n += test(drawbot.pixel(context, x, y));
        }
        return n;
    }
    // The stored logo lies on the surface with its top-left pixel at (x0, y0).
    bool logoAt(PF_ContextH context, int x0, int y0) const {
        // Requires global data that holds a logo; a null aboutImage would be dereferenced.
        const AboutImage& logo = *global().aboutImage;
        const auto* store = static_cast<const unsigned char*>(*logo.pixels);
        for (int y = 0; y < logo.height; ++y) {
            for (int x = 0; x < logo.width; ++x) {
                // Row-major offset of the BGRA copy: pixel (1, 2) of a 250-wide logo starts at (2
                // * 250 + 1) * 4 = 2004.
                const unsigned char* bgra = store + (static_cast<std::size_t>(y) * logo.width + x) * 4;
                const Rgba8 p = drawbot.pixel(context, x0 + x, y0 + y);
                // The stored order is BGRA, so byte 2 is compared with red and byte 0 with blue.
                // Alpha is not compared.
                if (p.r != bgra[2] || p.g != bgra[1] || p.b != bgra[0]) return false;
            }
        }
        return true;
    }

    // Loose thresholds, so the anti-aliased edges of text still count.
    static bool whitish(Rgba8 p) { return p.r > 150 && p.g > 150 && p.b > 150; }
    static bool greenish(Rgba8 p) { return p.g > p.r + 40 && p.g > p.b; }
    static bool reddish(Rgba8 p) { return p.r > p.g + 60 && p.r > p.b + 60; }

    // Each window's address is registered with the Drawbot in SetUp and passed as the event's
    // context.
    PF_Context effectWindow{PF_Window_EFFECT};
    PF_Context compWindow{PF_Window_COMP};
    PF_Context layerWindow{PF_Window_LAYER};
    paramtest::LogCapture log;
    testhost::AEHost host{&EffectMain};
    // Declared after host, so it is built after the host and destroyed before it.
    testhost::Drawbot drawbot{host};
    // Summed across cases, because the Drawbot keeps those objects alive for the rest of the test.
    int leftObjects = 0;  // objects whose release the host refused on purpose

private:
    SystemInfo saved_;
};

// ---- the three states ------------------------------------------------------------------------------

TEST_F(UiEvents, AboutAreaBeforeAnyRenderShowsTheBoxAndTheLogo) {
    // The default event: a draw on the control area, frame {0, 0, 300, 100}.
    PF_EventExtra e = event(effectWindow);
    ASSERT_EQ(send(&e), PF_Err_NONE);
    // Only the About area marks the event handled; the composition and layer windows leave the
    // flags untouched.
    EXPECT_EQ(e.evt_out_flags, PF_EO_HANDLED_EVENT);
    // With no model and no message there is no DrawString call, yet all three styles are still
    // made and released.
    EXPECT_THAT(drawbot.callTexts(),
                ElementsAre("PF_GetDrawingReference(context#1) -> draw#1", "GetSupplier(draw#1) -> supplier#1",
                            "GetSurface(draw#1) -> surface#1", "NewBrush(supplier#1, {0.11, 0.11, 0.11, 1}) -> brush#1",
                            "NewPath(supplier#1) -> path#1", "AddRect(path#1, {0, 0, 250, 100})",
                            "FillPath(surface#1, brush#1, path#1, 1)",
                            "NewImageFromBuffer(supplier#1, 250, 80, 1000, 3, pixels) -> image#1",
                            "DrawImage(surface#1, image#1, (0, 0), 1)", "NewDefaultFont(supplier#1, 11) -> font#1",
                            "NewBrush(supplier#1, {1, 1, 1, 0.9}) -> brush#2",
                            "NewDefaultFont(supplier#1, 11) -> font#2",
                            "NewBrush(supplier#1, {0.17, 0.7, 0.46, 1}) -> brush#3",
                            "NewDefaultFont(supplier#1, 11) -> font#3",
                            "NewBrush(supplier#1, {1, 0.15, 0.05, 0.9}) -> brush#4", "ReleaseObject(image#1)",
                            "ReleaseObject(brush#4)", "ReleaseObject(font#3)", "ReleaseObject(brush#3)",
                            "ReleaseObject(font#2)", "ReleaseObject(brush#2)", "ReleaseObject(font#1)",
                            "ReleaseObject(path#1)", "ReleaseObject(brush#1)"));
    EXPECT_TRUE(log.errors().empty());
    // One acquire per suite for the whole event, not one per drawing step.
    for (const char* name : kDrawbotSuiteNames) EXPECT_EQ(host.acquireCount(name), 1) << name;
    EXPECT_EQ(host.acquireCount(kCustomUISuite), 1);

    // The 250x80 logo covers the top of the box, and the box's last 20 rows show below it.
    EXPECT_TRUE(logoAt(&effectWindow, 0, 0));
    EXPECT_TRUE(filled(&effectWindow, 0, 80, 250, 100, kBoxPixel));
    // Nothing is drawn right of x 250, even though the frame is 300 wide.
    EXPECT_TRUE(filled(&effectWindow, 250, 0, 400, 200, kBackgroundPixel));
    EXPECT_TRUE(filled(&effectWindow, 0, 100, 250, 200, kBackgroundPixel));
}

TEST_F(UiEvents, AboutAreaWithTheGpuModel) {
    // A hint without a message draws nothing, so only the model line appears.
    setInfo("RTX 3080", "", "a hint alone shows nothing");
    PF_EventExtra e = event(effectWindow);
    ASSERT_EQ(send(&e), PF_Err_NONE);
    EXPECT_EQ(e.evt_out_flags, PF_EO_HANDLED_EVENT);
    // brush#2 is the label colour {1, 1, 1, 0.9}, brush#3 the value colour {0.17, 0.7, 0.46, 1}.
    EXPECT_THAT(callsOf("DrawString"),
                ElementsAre("DrawString(surface#1, brush#2, font#1, \"GPU:\", (5, 94), 0, 0, 0)",
                            "DrawString(surface#1, brush#3, font#2, \"RTX 3080\", (32, 94), 0, 0, 0)"));
    // After the two DrawString calls comes the image's release, then the eight releases of styles
    // and box.
    EXPECT_THAT(drawbot.callNames(),
                ElementsAreArray(kObtain + kBox + Calls{"NewImageFromBuffer", "DrawImage"} + kStyles +
                                 Calls{"DrawString", "DrawString", "ReleaseObject"} + kEndStylesAndBox));
    EXPECT_TRUE(log.errors().empty());
    EXPECT_TRUE(logoAt(&effectWindow, 0, 0));
    // The label in translucent white left of x 32, the model in green after it, on the box.
    EXPECT_GT(count(&effectWindow, 5, 84, 32, 95, whitish), 15);
    EXPECT_EQ(count(&effectWindow, 5, 84, 32, 95, greenish), 0);
    EXPECT_GT(count(&effectWindow, 32, 84, 120, 95, greenish), 30);
    // No error text anywhere below the logo.
    EXPECT_EQ(count(&effectWindow, 0, 80, 400, 200, reddish), 0);
    // Rows 95 to 99 stay box-coloured, so the text stays above its baseline at y 94.
    EXPECT_TRUE(filled(&effectWindow, 0, 95, 250, 100, kBoxPixel));

    // The area where the host puts it: every position follows its left and top.
    PF_EventExtra moved = event(effectWindow, PF_Event_DRAW, PF_EA_CONTROL, {10, 20, 310, 120});
    ASSERT_EQ(send(&moved), PF_Err_NONE);
    // The numbers are path#2 and image#2 because the Drawbot's numbering runs on across the events
    // of a test.
    EXPECT_THAT(callsOf("AddRect"), ElementsAre("AddRect(path#2, {10, 20, 250, 100})"));
    EXPECT_THAT(callsOf("DrawImage"), ElementsAre("DrawImage(surface#1, image#2, (10, 20), 1)"));
    EXPECT_THAT(callsOf("DrawString"),
                ElementsAre("DrawString(surface#1, brush#6, font#4, \"GPU:\", (15, 114), 0, 0, 0)",
                            "DrawString(surface#1, brush#7, font#5, \"RTX 3080\", (42, 114), 0, 0, 0)"));
    EXPECT_TRUE(logoAt(&effectWindow, 10, 20));
}

TEST_F(UiEvents, AboutAreaAfterACpuRenderRequestShowsTheMessageInRed) {
    // A GPU render after the request describes the card again: the message still wins.
    setInfo("RTX 3080", kMessage, kHint);
    PF_EventExtra e = event(effectWindow);
    ASSERT_EQ(send(&e), PF_Err_NONE);
    EXPECT_EQ(e.evt_out_flags, PF_EO_HANDLED_EVENT);
    // brush#4 is the error colour {1, 0.15, 0.05, 0.9}.
    EXPECT_THAT(callsOf("DrawString"),
                ElementsAre("DrawString(surface#1, brush#4, font#3, \"" + kMessage + "\", (5, 94), 0, 0, 0)"));
    EXPECT_TRUE(log.errors().empty());
    EXPECT_TRUE(logoAt(&effectWindow, 0, 0));
    // The red message spans most of the box, from x 5 to x 250.
    EXPECT_GT(count(&effectWindow, 5, 84, 250, 97, reddish), 100);
    // The model is set but not drawn: there is no green at all.
    EXPECT_EQ(count(&effectWindow, 0, 80, 400, 200, greenish), 0);
}

// Both windows get a 20-point message font, a 14-point hint font and one red brush, with the text
// drawn at (10, 30) and (10, 44).
TEST_F(UiEvents, CompositionAndLayerWindowsShowTheMessageAndTheHint) {
    setInfo("", kMessage, kHint);
    struct Case {
        PF_Context* window;
        std::string n;  // the window's drawing and object numbers
    };
    // Drawing numbers follow SetUp's order: the effect window's is 1, so the composition window is
    // 2 and the layer window 3.
    const Case cases[] = {{&compWindow, "2"}, {&layerWindow, "3"}};
    int round = 0;
    for (const Case& c : cases) {
        ++round;
        // Objects are numbered per kind across both rounds. Round 1 makes font#1, font#2 and
        // brush#1; round 2 makes font#3, font#4 and brush#2.
        const std::string f1 = "font#" + std::to_string(2 * round - 1), f2 = "font#" + std::to_string(2 * round);
        const std::string b = "brush#" + std::to_string(round);
        PF_EventExtra e = event(*c.window);
        ASSERT_EQ(send(&e), PF_Err_NONE);
        // These windows never mark the event handled, even after drawing.
        EXPECT_EQ(e.evt_out_flags, kUntouched);
        EXPECT_THAT(drawbot.callTexts(),
                    ElementsAre("PF_GetDrawingReference(context#" + c.n + ") -> draw#" + c.n,
                                "GetSupplier(draw#" + c.n + ") -> supplier#" + c.n,
                                "GetSurface(draw#" + c.n + ") -> surface#" + c.n,
                                "NewDefaultFont(supplier#" + c.n + ", 20) -> " + f1,
                                "NewDefaultFont(supplier#" + c.n + ", 14) -> " + f2,
                                "NewBrush(supplier#" + c.n + ", {1, 0, 0, 1}) -> " + b,
                                "DrawString(surface#" + c.n + ", " + b + ", " + f1 + ", \"" + kMessage +
                                    "\", (10, 30), 0, 0, 0)",
                                "DrawString(surface#" + c.n + ", " + b + ", " + f2 + ", \"" + kHint +
                                    "\", (10, 44), 0, 0, 0)",
                                "ReleaseObject(" + b + ")", "ReleaseObject(" + f1 + ")", "ReleaseObject(" + f2 + ")"))
            << c.n;
        EXPECT_TRUE(log.errors().empty());
        // The 20-point message above y 30; the 14-point hint above y 44 and past the message's end.
        EXPECT_GT(count(c.window, 10, 12, 390, 29, reddish), 200);
        EXPECT_GT(count(c.window, 400, 33, 470, 45, reddish), 30);
        // Nothing is drawn below y 50.
        EXPECT_TRUE(filled(c.window, 0, 50, 640, 360, kBackgroundPixel));
    }
}

TEST_F(UiEvents, CompositionWindowWithoutAMessageDrawsNothing) {
    // A model with no message: the composition window obtains its drawing, supplier and surface
    // but makes no object.
    setInfo("RTX 3080", "", "");
    PF_EventExtra e = event(compWindow);
    ASSERT_EQ(send(&e), PF_Err_NONE);
    EXPECT_EQ(e.evt_out_flags, kUntouched);
    EXPECT_THAT(drawbot.callNames(), ElementsAreArray(kObtain));
    // The suites are acquired even when nothing is drawn.
    for (const char* name : kDrawbotSuiteNames) EXPECT_EQ(host.acquireCount(name), 1) << name;
    EXPECT_EQ(host.acquireCount(kCustomUISuite), 1);
    EXPECT_TRUE(filled(&compWindow, 0, 0, 640, 360, kBackgroundPixel));
    EXPECT_TRUE(log.errors().empty());
}

// ---- what is not answered ------------------------------------------------------------------------

TEST_F(UiEvents, OtherEventsAndAreasTouchNoSuite) {
    // Every text is set, so any of these events would have something to draw if it were answered.
    setInfo("RTX 3080", kMessage, kHint);
    struct Case {
        PF_Context* window;
        PF_EventType type;
        PF_EffectArea area;
    };
    const Case cases[] = {
        {&effectWindow, PF_Event_DO_CLICK, PF_EA_CONTROL}, {&effectWindow, PF_Event_KEYDOWN, PF_EA_CONTROL},
        {&effectWindow, PF_Event_IDLE, PF_EA_CONTROL},     {&compWindow, PF_Event_DO_CLICK, PF_EA_NONE},
        {&layerWindow, PF_Event_DRAG, PF_EA_NONE},         {&compWindow, PF_Event_IDLE, PF_EA_NONE},
        {&effectWindow, PF_Event_DRAW, PF_EA_PARAM_TITLE}, {&effectWindow, PF_Event_DRAW, PF_EA_NONE},
    };
    // Baseline taken from global setup. Unanswered events must not acquire the handle suite
    // either.
    const int handleSuites = host.acquireCount("PF Handle Suite");  // global setup's
    for (const Case& c : cases) {
        PF_EventExtra e = event(*c.window, c.type, c.area);
        EXPECT_EQ(send(&e), PF_Err_NONE);
        EXPECT_EQ(e.evt_out_flags, kUntouched);
        // Not even the drawing reference is asked for.
        EXPECT_TRUE(drawbot.calls().empty());
        EXPECT_TRUE(log.messages().empty());
    }
    for (const char* name : kDrawbotSuiteNames) EXPECT_EQ(host.acquireCount(name), 0) << name;
    EXPECT_EQ(host.acquireCount(kCustomUISuite), 0);
    EXPECT_EQ(host.acquireCount("PF Handle Suite"), handleSuites);
}

TEST_F(UiEvents, NullEventRecord) {
    // A null event record is rejected with PF_Err_INVALID_INDEX before any suite is acquired.
    EXPECT_EQ(send(nullptr), PF_Err_INVALID_INDEX);
    EXPECT_THAT(log.errors(), ElementsAre("HandleEvent: Something wrong. Extra is MULL",
                                          "EffectMain: PF_Cmd_EVENT. Code: PF_Err_INVALID_INDEX (513)"));
    EXPECT_TRUE(drawbot.calls().empty());
    EXPECT_EQ(host.acquireCount(kDrawbotSuiteNames[0]), 0);
}

TEST_F(UiEvents, NoDrawingReferenceWithoutAnError) {
    setInfo("", kMessage, kHint);
    // The Drawbot gives no drawing reference and reports no error. Each handler logs this and
    // returns PF_Err_NONE, with the event unhandled.
    drawbot.giveNoDrawingReference = true;
    const struct {
        PF_Context* window;
        const char* handler;
    } cases[] = {{&effectWindow, "DrawEvent"}, {&compWindow, "DrawCompUIEvent"}};
    for (const auto& c : cases) {
        PF_EventExtra e = event(*c.window);
        EXPECT_EQ(send(&e), PF_Err_NONE);
        EXPECT_EQ(e.evt_out_flags, kUntouched);
        EXPECT_THAT(drawbot.callNames(), ElementsAre("PF_GetDrawingReference"));
        EXPECT_THAT(log.errors(), ElementsAre(std::string(c.handler) + ": Cannot acquire Drawing Reference"));
        // Suites acquired before the reference was asked for must already be released again.
        EXPECT_EQ(host.suitesHeld(), 0);
        EXPECT_TRUE(filled(c.window, 0, 0, 300, 100, kBackgroundPixel));
    }
}

// ---- failures --------------------------------------------------------------------------------------

TEST_F(UiEvents, AboutAreaFailures) {
    // Each case injects one failure into an About draw of the model line. It then checks the code,
    // the calls made up to and after the failure, the error lines and what reached the surface.
    setInfo("RTX 3080", "", "");
    // Code 7 has no name, so it is logged as unknown. 516 is PF_Err_BAD_CALLBACK_PARAM.
    const std::string bad = "PF_Err_BAD_CALLBACK_PARAM (516)", seven = "PF_Err?UNKNOWN (7)";
    const Calls imageAndStyles = Calls{"NewImageFromBuffer", "DrawImage"} + kStyles;
    // How much reached the surface: nothing, the box alone, or the box and the logo.
    enum Drawn { Nothing, Box, BoxAndLogo };
    struct Case {
        const char* name;
        std::function<void()> arrange;
        PF_Err result;
        Calls calls;
        Calls errors;  // the handler's own lines; HandleEvent's and the entry's follow
        Drawn drawn;
        bool suiteMessage;  // "Not able to acquire AEFX Suite." shown
        // Names a suite whose release the host refused; the test releases it afterwards.
        // leftObjects counts object releases that were refused.
        const char* leftSuite = nullptr;
        int leftObjects = 0;
    };
    // clang-format off
    const Case cases[] = {
        {"a Drawbot suite refused", [&] { host.refuseSuite("DRAWBOT Path Suite"); }, 516, {},
         {"DrawEvent: Error. Code: " + bad, "DrawEvent: Cannot acquire Drawing Reference"}, Nothing, true},
        {"custom-UI suite refused", [&] { host.refuseSuite(kCustomUISuite); }, 516, {},
         {"DrawEvent: Error. Code: " + bad, "DrawEvent: Cannot acquire Drawing Reference"}, Nothing, true},
        {"drawing reference fails", [&] { host.faults.fail("PF_GetDrawingReference", 7); }, 7,
         {"PF_GetDrawingReference"},
         {"DrawEvent: Error. Code: " + seven, "DrawEvent: Cannot acquire Drawing Reference"}, Nothing, false},
        {"custom-UI suite release fails",
         [&] { host.faults.fail(std::string("ReleaseSuite:") + kCustomUISuite, 9); }, 516,
         {"PF_GetDrawingReference"}, {"DrawEvent: Error. Code: " + bad}, Nothing, false, kCustomUISuite},
        {"supplier fails", [&] { host.faults.fail("GetSupplier", 7); }, 7, {"PF_GetDrawingReference", "GetSupplier"},
         {"DrawEvent: Error. Code: " + seven}, Nothing, false},
        {"surface fails", [&] { host.faults.fail("GetSurface", 7); }, 7, kObtain,
         {"DrawEvent: Error. Code: " + seven}, Nothing, false},
        {"image creation fails", [&] { host.faults.fail("NewImageFromBuffer", 7); }, 7,
         kObtain + kBox + Calls{"NewImageFromBuffer"} + kStyles + kEndStylesAndBox,
         {"DrawEvent: Error. Code: " + seven}, Box, false},
        {"image drawing fails", [&] { host.faults.fail("DrawImage", 7); }, 7,
         kObtain + kBox + imageAndStyles + Calls{"ReleaseObject"} + kEndStylesAndBox,
         {"DrawEvent: Error. Code: " + seven}, Box, false},
        {"the label fails", [&] { host.faults.fail("DrawString", 7); }, 7,
         kObtain + kBox + imageAndStyles + Calls{"DrawString", "ReleaseObject"} + kEndStylesAndBox,
         {"DrawEvent: Error. Code: " + seven}, BoxAndLogo, false},
        {"the model fails", [&] { host.faults.fail("DrawString", 7, 2); }, 7,
         kObtain + kBox + imageAndStyles + Calls{"DrawString", "DrawString", "ReleaseObject"} + kEndStylesAndBox,
         {"DrawEvent: Error. Code: " + seven}, BoxAndLogo, false},
        {"the image's release fails", [&] { host.faults.fail("ReleaseObject", 7); }, 7,
         kObtain + kBox + imageAndStyles + Calls{"DrawString", "DrawString", "ReleaseObject"} + kEndStylesAndBox, {},
         BoxAndLogo, false, nullptr, 1},
        {"a Drawbot suite's release fails", [&] { host.faults.fail("ReleaseSuite:DRAWBOT Draw Suite", 9); }, 516,
         kObtain + kBox + imageAndStyles + Calls{"DrawString", "DrawString", "ReleaseObject"} + kEndStylesAndBox, {},
         BoxAndLogo, false, "DRAWBOT Draw Suite"},
    };
    // clang-format on
    std::deque<PF_Context> windows;  // a fresh surface per case
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A deque keeps earlier contexts at fixed addresses as new ones are added, since each
        // drawing was registered by its address.
        PF_Context& window = windows.emplace_back(PF_Context{PF_Window_EFFECT});
        drawbot.addDrawing(&window, 400, 200, kBackground);
        // Faults are armed after the drawing is added, so only the event's own calls meet them.
        c.arrange();
        PF_EventExtra e = event(window);
        EXPECT_EQ(send(&e), c.result);
        EXPECT_EQ(e.evt_out_flags, kUntouched);
        EXPECT_THAT(drawbot.callNames(), ElementsAreArray(c.calls));
        // 516 is the code for a refused suite or a failed suite release; every other case returns
        // 7.
        EXPECT_THAT(log.errors(), ElementsAreArray(dispatched(c.errors, c.result == 516 ? bad : seven)));
        // Only a refused suite sets the return message and the display-error flag.
        EXPECT_EQ(std::string(host.out.return_msg), c.suiteMessage ? "Not able to acquire AEFX Suite." : "");
        EXPECT_EQ((host.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE) != 0, c.suiteMessage);
        switch (c.drawn) {
            case Nothing: EXPECT_TRUE(filled(&window, 0, 0, 400, 200, kBackgroundPixel)); break;
            case Box: EXPECT_TRUE(filled(&window, 0, 0, 250, 100, kBoxPixel)); break;
            case BoxAndLogo:
                EXPECT_TRUE(logoAt(&window, 0, 0));
                EXPECT_TRUE(filled(&window, 0, 95, 250, 100, kBoxPixel));
                break;
        }

        host.faults.reset();
        // Refusals outlast faults.reset, so both refusable suites are allowed again explicitly.
        host.allowSuite("DRAWBOT Path Suite");
        host.allowSuite(kCustomUISuite);
        if (c.leftSuite != nullptr) {
            // The suite whose release failed is still held; releasing it here lets suitesHeld
            // reach zero.
            EXPECT_EQ(host.in.pica_basicP->ReleaseSuite(c.leftSuite, 1), 0);
        }
        EXPECT_EQ(host.suitesHeld(), 0);
        // A refused object release leaves that object alive, so the expected count grows case by
        // case.
        leftObjects += c.leftObjects;
        EXPECT_EQ(drawbot.liveObjects(), leftObjects);
    }
}

TEST_F(UiEvents, CompositionWindowFailures) {
    setInfo("", kMessage, kHint);
    // Objects made before drawing, in order: the message font, the hint font, then the brush.
    const Calls made = kObtain + Calls{"NewDefaultFont", "NewDefaultFont", "NewBrush"};
    const Calls released(3, "ReleaseObject");
    struct Case {
        const char* call;
        int nth;
        Calls calls;
        bool logged;       // by DrawCompUIEvent; a failing release is not
        int messageLines;  // lines of red text left on the window
        int leftObjects = 0;
    };
    const Case cases[] = {
        {"GetSupplier", 1, {"PF_GetDrawingReference", "GetSupplier"}, true, 0},
        {"NewDefaultFont", 1, kObtain + Calls{"NewDefaultFont"}, true, 0},
        {"NewDefaultFont", 2, kObtain + Calls{"NewDefaultFont", "NewDefaultFont", "ReleaseObject"}, true, 0},
        {"NewBrush", 1, made + Calls{"ReleaseObject", "ReleaseObject"}, true, 0},
        {"DrawString", 1, made + Calls{"DrawString"} + released, true, 0},
        {"DrawString", 2, made + Calls{"DrawString", "DrawString"} + released, true, 1},
        // The brush's release fails; the fonts are still released.
        {"ReleaseObject", 1, made + Calls{"DrawString", "DrawString"} + released, false, 2, 1},
    };
    std::deque<PF_Context> windows;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " " + std::to_string(c.nth));
        PF_Context& window = windows.emplace_back(PF_Context{PF_Window_COMP});
        drawbot.addDrawing(&window, 640, 360, kBackground);
        // The fault returns 7 on the nth call only. nth 2 of DrawString lets the message through
        // and fails the hint.
        host.faults.fail(c.call, 7, c.nth);
        PF_EventExtra e = event(window);
        // Every case returns 7, the failed release included. DrawCompUIEvent does not log that
        // one, yet it still reaches HandleEvent and the entry.
        EXPECT_EQ(send(&e), 7);
        EXPECT_EQ(e.evt_out_flags, kUntouched);
        EXPECT_THAT(drawbot.callNames(), ElementsAreArray(c.calls));
        const Calls own = c.logged ? Calls{"DrawCompUIEvent: Error. Code: PF_Err?UNKNOWN (7)"} : Calls{};
        EXPECT_THAT(log.errors(), ElementsAreArray(dispatched(own, "PF_Err?UNKNOWN (7)")));
        // Red above y 29 means the message line was drawn; red from x 400 in rows 33 to 44 means
        // the hint was.
        EXPECT_EQ(count(&window, 10, 12, 390, 29, reddish) > 0, c.messageLines >= 1);
        EXPECT_EQ(count(&window, 400, 33, 470, 45, reddish) > 0, c.messageLines >= 2);
        host.faults.reset();
        EXPECT_EQ(host.suitesHeld(), 0);
        leftObjects += c.leftObjects;
        EXPECT_EQ(drawbot.liveObjects(), leftObjects);
    }
}

// A wrapper that could not make its objects costs only what it concerns: the box, or the one text
// whose font or brush is missing. The wrappers log their own failures; the event is still handled.
TEST_F(UiEvents, FailedWrappersSkipOnlyWhatTheyConcern) {
    struct Case {
        const char* name;
        const char* call;
        int nth;
        bool message;
        Calls texts;
        const char* wrapper;
        bool box;
    };
    // nth counts calls in creation order. NewBrush 1 is the box's brush and 3 is the value's;
    // NewDefaultFont 1 is the label's and 3 is the error text's.
    const Case cases[] = {
        {"box brush", "NewBrush", 1, false, {"GPU:", "RTX 3080"}, "ui::ColoredBrush::ColoredBrush", false},
        {"box path", "NewPath", 1, false, {"GPU:", "RTX 3080"}, "ui::Path::Path", false},
        {"label font", "NewDefaultFont", 1, false, {"RTX 3080"}, "ui::Font::Font", true},
        {"value brush", "NewBrush", 3, false, {"GPU:"}, "ui::Font::Font", true},
        {"error font", "NewDefaultFont", 3, true, {}, "ui::Font::Font", true},
    };
    std::deque<PF_Context> windows;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A message is set only in the error-font case, so only there would the message line be
        // drawn.
        setInfo("RTX 3080", c.message ? kMessage : "", c.message ? kHint : "");
        PF_Context& window = windows.emplace_back(PF_Context{PF_Window_EFFECT});
        drawbot.addDrawing(&window, 400, 200, kBackground);
        host.faults.fail(c.call, 7, c.nth);
        PF_EventExtra e = event(window);
        EXPECT_EQ(send(&e), PF_Err_NONE);
        // Unlike the failures above, a failed wrapper is logged but does not fail the event.
        EXPECT_EQ(e.evt_out_flags, PF_EO_HANDLED_EVENT);
        Calls drawn;
        for (const testhost::DrawbotCall& call : drawbot.calls()) {
            // Keeps the quoted text of each DrawString call: the part between its first and last
            // double quotes.
            if (call.function == "DrawString")
                drawn.push_back(
                    call.args.substr(call.args.find('"') + 1, call.args.rfind('"') - call.args.find('"') - 1));
        }
        EXPECT_THAT(drawn, ElementsAreArray(c.texts));
        EXPECT_THAT(log.errors(), ElementsAre(std::string(c.wrapper) + ": Error. Code: PF_Err?UNKNOWN (7)"));
        EXPECT_TRUE(logoAt(&window, 0, 0));
        // The box is missing exactly when its brush or its path could not be made.
        EXPECT_EQ(filled(&window, 0, 95, 250, 100, kBoxPixel), c.box);
        // No object stays alive, even when one of them could not be made.
        EXPECT_EQ(drawbot.liveObjects(), 0);
        host.faults.reset();
    }
}

TEST_F(UiEvents, AboutAreaWithoutALogo) {
    // Global setup again with the logo resource gone: the global data holds no logo.
    globalSetdown();
    // Overriding resource #255, id 254, with no value means global setup finds no logo.
    platform::testing::overrideResource("#255", 254, std::nullopt);
    globalSetup();
    // Cleared right after setup, so later tests and the picture test find the resource again.
    platform::testing::clearResourceOverrides();
    ASSERT_EQ(global().aboutImage, nullptr);

    setInfo("RTX 3080", "", "");
    PF_EventExtra e = event(effectWindow);
    ASSERT_EQ(send(&e), PF_Err_NONE);
    EXPECT_EQ(e.evt_out_flags, PF_EO_HANDLED_EVENT);
    // The box takes the area's size; the line stands where it stands under the logo.
    EXPECT_THAT(callsOf("AddRect"), ElementsAre("AddRect(path#1, {0, 0, 300, 100})"));
    EXPECT_THAT(drawbot.callNames(),
                ElementsAreArray(kObtain + kBox + kStyles + Calls{"DrawString", "DrawString"} + kEndStylesAndBox));
    EXPECT_THAT(callsOf("DrawString"),
                ElementsAre("DrawString(surface#1, brush#2, font#1, \"GPU:\", (5, 94), 0, 0, 0)",
                            "DrawString(surface#1, brush#3, font#2, \"RTX 3080\", (32, 94), 0, 0, 0)"));
    EXPECT_TRUE(log.errors().empty());
    // With no logo over it, the box colour fills from row 0.
    EXPECT_TRUE(filled(&effectWindow, 0, 0, 300, 80, kBoxPixel));
    EXPECT_TRUE(filled(&effectWindow, 300, 0, 400, 200, kBackgroundPixel));
}

// A missing or unlockable global data handle, or unlockable logo pixels, fails the About draw with
// PF_Err_INTERNAL_STRUCT_DAMAGED. By then the box is made and the styles are made and released,
// but no image and no text.
TEST_F(UiEvents, GlobalDataOrLogoOutOfReach) {
    setInfo("RTX 3080", "", "");
    const std::string damaged = "PF_Err_INTERNAL_STRUCT_DAMAGED (512)";
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* box;
    };
    // host_lock_handle with nth 1 fails the lock of the global data. nth 2 lets that lock through
    // and fails the next, the logo's pixels, by which time the box is known to be 250 wide.
    const Case cases[] = {
        {"no global data", [&] { host.in.global_data = nullptr; }, "{0, 0, 300, 100}"},
        {"global data not lockable", [&] { host.faults.fail("host_lock_handle", 1); }, "{0, 0, 300, 100}"},
        {"logo pixels not lockable", [&] { host.faults.fail("host_lock_handle", 1, 2); }, "{0, 0, 250, 100}"},
    };
    std::deque<PF_Context> windows;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PF_Context& window = windows.emplace_back(PF_Context{PF_Window_EFFECT});
        drawbot.addDrawing(&window, 400, 200, kBackground);
        c.arrange();
        PF_EventExtra e = event(window);
        EXPECT_EQ(send(&e), PF_Err_INTERNAL_STRUCT_DAMAGED);
        EXPECT_EQ(e.evt_out_flags, kUntouched);
        EXPECT_THAT(drawbot.callNames(), ElementsAreArray(kObtain + kBox + kStyles + kEndStylesAndBox));
        EXPECT_THAT(callsOf("AddRect").at(0), ::testing::HasSubstr(c.box));
        EXPECT_THAT(log.errors(), ElementsAreArray(dispatched({"DrawEvent: Error. Code: " + damaged}, damaged)));
        EXPECT_TRUE(filled(&window, 0, 0, 250, 100, kBoxPixel));
        host.faults.reset();
        // Restores the handle that the first case removed, before the lock checks.
        host.in.global_data = host.out.global_data;
        EXPECT_FALSE(host.isLocked(host.in.global_data));
        // Neither handle stays locked after any of these failures.
        EXPECT_FALSE(host.isLocked(global().aboutImage->pixels));
    }
}

// A name the system gave in another encoding (a localised adapter description, say): what is not
// UTF-8 is drawn as U+FFFD, and the draw goes on as with any other text.
TEST_F(UiEvents, TextsThatAreNotUtf8AreDrawnMarked) {
    using ::testing::HasSubstr;
    struct Case {
        const char* name;
        PF_Context* window;
        std::string gpuName, message;
        std::string first, second;  // the texts of the two DrawString calls
        A_long flags;
    };
    // Each byte that cannot start or continue a valid UTF-8 sequence becomes one U+FFFD.
    const Case cases[] = {
        {"model not UTF-8", &effectWindow, "Adaptador b\xE1sico \xFF", "", "\"GPU:\"",
         "\"Adaptador b\uFFFDsico \uFFFD\"", PF_EO_HANDLED_EVENT},
        {"message not UTF-8", &compWindow, "", "Orvane \xC3(", "\"Orvane \uFFFD(\"", "\"" + kHint + "\"", kUntouched},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setInfo(c.gpuName, c.message, c.message.empty() ? "" : kHint);
        PF_EventExtra e = event(*c.window);
        EXPECT_EQ(send(&e), PF_Err_NONE);
        EXPECT_EQ(e.evt_out_flags, c.flags);
        // Substring matches on quoted texts, so each replacement must stand where its bad byte
        // stood.
        EXPECT_THAT(callsOf("DrawString"), ElementsAre(HasSubstr(c.first), HasSubstr(c.second)));
        EXPECT_TRUE(log.errors().empty());
        EXPECT_EQ(drawbot.liveObjects(), 0);
    }
}

// Failures that leave a handler as exceptions reach the command entry with everything given back.
TEST_F(UiEvents, ExceptionsReleaseEverything) {
    setInfo("RTX 3080", "", "");
    // With the handle suite refused, the draw throws after obtaining the drawing and before making
    // any object. The command entry catches it and logs the code.
    host.refuseSuite("PF Handle Suite");
    PF_EventExtra e = event(effectWindow);
    EXPECT_EQ(send(&e), PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(e.evt_out_flags, kUntouched);
    EXPECT_THAT(drawbot.callNames(), ElementsAreArray(kObtain));
    EXPECT_THAT(log.errors(), ElementsAre("EffectMain: Try Catch Exception code at event PF_Cmd_EVENT is "
                                          "PF_Err_BAD_CALLBACK_PARAM (516)"));
    EXPECT_EQ(host.suitesHeld(), 0);
    EXPECT_EQ(drawbot.liveObjects(), 0);
    // Locks taken before the throw are undone on the way out.
    EXPECT_FALSE(host.isLocked(host.out.global_data));
    EXPECT_FALSE(host.isLocked(global().aboutImage->pixels));
    // Allowed again so that TearDown's global setdown does not meet the refusal.
    host.allowSuite("PF Handle Suite");
}

// ---- pictures --------------------------------------------------------------------------------------

struct Picture {
    // Four bytes per pixel in RGBA order, top row first.
    int width = 0, height = 0;
    std::vector<unsigned char> rgba;
    // No bounds check; callers keep x and y inside the picture.
    Rgba8 at(int x, int y) const {
        const unsigned char* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }
    int count(int x0, int y0, int x1, int y1, bool (*test)(Rgba8)) const {
        int n = 0;
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) n += test(at(x, y));
        }
        return n;
    }
};

Picture readPicture(const std::string& path) {
    Picture p;
    int channels = 0;
    // Asks for four channels whatever the file holds, so rgba holds width * height * 4 bytes.
    unsigned char* data = stbi_load(path.c_str(), &p.width, &p.height, &channels, 4);
    // An unreadable file yields a 0x0 picture, which the size assertions below then reject.
    if (data == nullptr) return p;
    p.rgba.assign(data, data + static_cast<std::size_t>(p.width) * p.height * 4);
    stbi_image_free(data);
    return p;
}

// The pictures of the three About-area states and of the composition window, written under the
// build folder for people to look at; the checks here make sure they show what they should.
TEST(UiPictures, AboutAreaStatesAndTheCompositionWindow) {
    // Runs without the fixture, so it saves and restores the system info itself.
    paramtest::LogCapture log;
    const SystemInfo saved = SharedState::instance().systemInfoCopy();
    SharedState::instance().withSystemInfo([](SystemInfo& info) { info = SystemInfo{}; });
    testhost::UiPictureSteps steps;
    steps.describeGpu = [](testhost::AEHost&) { SharedState::instance().setGpuName("RTX 3080"); };
    steps.requestCpuRender = [](testhost::AEHost&) {
        SharedState::instance().withSystemInfo([](SystemInfo& info) {
            info.gpuName.clear();
            info.errorMessage = kMessage;
            info.errorHint = kHint;
        });
    };
    const std::string folder = std::string(ORVANE_BUILD_DIR) + "/ui-pictures";
    // Three About states in order, then the composition window.
    const std::vector<std::string> written = testhost::renderUiPictures(folder, &EffectMain, steps);
    SharedState::instance().withSystemInfo([&saved](SystemInfo& info) { info = saved; });
    ASSERT_EQ(written.size(), 4u);

    // The logo as the library holds it, RGBA, top row first.
    const auto resource = platform::findResource("#255", 254);
    ASSERT_TRUE(resource.has_value());
    int lw = 0, lh = 0, lc = 0;
    // Decoded straight from the resource as RGBA, unlike logoAt, which reads the BGRA copy in the
    // global data.
    unsigned char* logo = stbi_load_from_memory(static_cast<const unsigned char*>(resource->data),
                                                static_cast<int>(resource->size), &lw, &lh, &lc, 4);
    ASSERT_NE(logo, nullptr);
    const auto logoShown = [&](const Picture& p) {
        for (int y = 0; y < lh; ++y) {
            for (int x = 0; x < lw; ++x) {
                const unsigned char* l = logo + (static_cast<std::size_t>(y) * lw + x) * 4;
                const Rgba8 q = p.at(x, y);
                if (q.r != l[0] || q.g != l[1] || q.b != l[2]) return false;
            }
        }
        return true;
    };
    const auto whitish = [](Rgba8 p) { return p.r > 150 && p.g > 150 && p.b > 150; };
    const auto greenish = [](Rgba8 p) { return p.g > p.r + 40 && p.g > p.b; };
    const auto reddish = [](Rgba8 p) { return p.r > p.g + 60 && p.r > p.b + 60; };

    const std::string names[] = {testhost::kAboutBeforeRenderPicture, testhost::kAboutGpuModelPicture,
                                 testhost::kAboutCpuRenderPicture};
    // State 0 is before any render, 1 is with the model, and 2 is after the CPU request. Each text
    // check must hold in its own state and fail in the others.
    for (int state = 0; state < 3; ++state) {
        SCOPED_TRACE(names[state]);
        EXPECT_EQ(written[state], folder + "/" + names[state]);
        const Picture p = readPicture(written[state]);
        ASSERT_EQ(p.width, testhost::kAboutPictureWidth);
        ASSERT_EQ(p.height, testhost::kAboutPictureHeight);
        EXPECT_TRUE(logoShown(p));
        // Inside the box, right of any text and below the logo.
        EXPECT_EQ(p.at(240, 90), kBoxPixel);
        EXPECT_EQ(p.count(5, 84, 32, 95, whitish) > 15, state == 1);     // "GPU:"
        EXPECT_EQ(p.count(32, 84, 120, 95, greenish) > 30, state == 1);  // "RTX 3080"
        EXPECT_EQ(p.count(5, 84, 250, 97, reddish) > 100, state == 2);   // the message
    }
    EXPECT_EQ(written[3], folder + "/" + testhost::kCompCpuRenderPicture);
    const Picture comp = readPicture(written[3]);
    ASSERT_EQ(comp.width, testhost::kCompPictureWidth);
    ASSERT_EQ(comp.height, testhost::kCompPictureHeight);
    EXPECT_GT(comp.count(10, 12, 390, 29, reddish), 200);
    EXPECT_GT(comp.count(400, 33, 470, 45, reddish), 30);
    // Nothing red below y 50 in the composition picture.
    EXPECT_EQ(comp.count(0, 50, 640, 360, reddish), 0);
    stbi_image_free(logo);
}

}  // namespace
