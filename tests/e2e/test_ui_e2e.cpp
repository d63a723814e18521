// Custom-UI events through Orvane.aex as the host sends them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hostapi/AE_EffectUI.h"
#include "testhost/AEHost.h"
#include "testhost/Drawbot.h"
#include "testhost/Library.h"

using ::testing::ElementsAre;

namespace {

// Returns true when any captured debugger line ends with the given text, so a check need not match
// whatever the logger writes before the bracketed function name.
bool hasLineEnding(const std::vector<std::string>& lines, const std::string& end) {
    for (const std::string& l : lines) {
        if (l.ends_with(end)) return true;
    }
    return false;
}

}  // namespace

// A fresh effect has rendered nothing: the About area shows the box and the logo and is handled;
// the composition window gets nothing; an event without its record is refused.
TEST(UiThroughTheLibrary, FreshEffect) {
    testhost::TempDir tmp;
    testhost::DebuggerCapture debugger;
    testhost::Library lib;
    PF_Context effectWindow{PF_Window_EFFECT};
    PF_Context compWindow{PF_Window_COMP};
    testhost::AEHost host(lib.effectMain);
    testhost::Drawbot drawbot(host);
    // Each context gets its own drawing size, so the About area and the composition window can be
    // told apart in the recorded calls.
    drawbot.addDrawing(&effectWindow, 300, 100);
    drawbot.addDrawing(&compWindow, 640, 360);
    ASSERT_EQ(host.send(PF_Cmd_GLOBAL_SETUP), PF_Err_NONE);
    // Later commands expect the global data the plug-in returned at setup to be handed back in the
    // input record.
    host.in.global_data = host.out.global_data;

    PF_EventExtra about{};
    about.contextH = &effectWindow;
    about.e_type = PF_Event_DRAW;
    about.effect_win.area = PF_EA_CONTROL;
    about.effect_win.current_frame = {0, 0, 300, 100};
    // Output data is cleared before each command, so each check sees only what that command wrote.
    host.resetOutData();
    EXPECT_EQ(host.send(PF_Cmd_EVENT, &about), PF_Err_NONE);
    EXPECT_EQ(about.evt_out_flags, PF_EO_HANDLED_EVENT);
    const std::vector<std::string> texts = drawbot.callTexts();
    EXPECT_THAT(texts, ::testing::Contains("AddRect(path#1, {0, 0, 250, 100})"));
    EXPECT_THAT(texts, ::testing::Contains("NewImageFromBuffer(supplier#1, 250, 80, 1000, 3, pixels) -> image#1"));
    EXPECT_THAT(texts, ::testing::Contains("DrawImage(surface#1, image#1, (0, 0), 1)"));
    EXPECT_THAT(drawbot.callNames(), ::testing::Not(::testing::Contains("DrawString")));

    drawbot.clearCalls();
    PF_EventExtra comp{};
    comp.contextH = &compWindow;
    comp.e_type = PF_Event_DRAW;
    host.resetOutData();
    EXPECT_EQ(host.send(PF_Cmd_EVENT, &comp), PF_Err_NONE);
    EXPECT_EQ(comp.evt_out_flags, PF_EO_NONE);
    // A draw in the composition window still fetches the drawing reference, supplier and surface,
    // but draws nothing and leaves the event unhandled.
    EXPECT_THAT(drawbot.callNames(), ElementsAre("PF_GetDrawingReference", "GetSupplier", "GetSurface"));

    debugger.clear();
    // A null event record is refused with PF_Err_INVALID_INDEX, and both the event handler and the
    // entry point log it.
    EXPECT_EQ(host.send(PF_Cmd_EVENT, nullptr), PF_Err_INVALID_INDEX);
    const std::vector<std::string> lines = debugger.lines();
    EXPECT_TRUE(hasLineEnding(lines, ":HandleEvent] :: Something wrong. Extra is MULL"));
    EXPECT_TRUE(hasLineEnding(lines, ":EffectMain] :: PF_Cmd_EVENT. Code: PF_Err_INVALID_INDEX (513)"));

    // Every Drawbot object and suite taken during the events must have been released, and setdown
    // must then free every handle.
    EXPECT_EQ(drawbot.liveObjects(), 0);
    EXPECT_EQ(drawbot.badReleases(), 0);
    EXPECT_EQ(host.suitesHeld(), 0);
    host.resetOutData();
    EXPECT_EQ(host.send(PF_Cmd_GLOBAL_SETDOWN), PF_Err_NONE);
    EXPECT_EQ(host.liveHandles(), 0);
}
