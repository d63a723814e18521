// Orvane.aex under the stand-in d3d9.dll beside this program (D3D9StandIn.cpp), whose adapter names
// itself in the ANSI code page: a GPU render describes the adapter, and the effect controls draw
// its name; the log file and the debugger get the names in UTF-8.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "hostapi/AE_EffectUI.h"
#include "testhost/Drawbot.h"
#include "testhost/EffectSession.h"
#include "testhost/FrameSource.h"
#include "testhost/Library.h"

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

TEST(AnsiAdapter, ItsNameIsLoggedAndDrawnAsUtf8) {
    ASSERT_EQ(::GetACP(), 1252u) << "the stand-in's names are in code page 1252";
    // The TempDir and DebuggerCapture come before the library and session, so the log lands under
    // the temporary folder and every debugger line is captured.
    testhost::TempDir tmp;
    testhost::DebuggerCapture debugger;
    testhost::Library lib;
    testhost::EffectSession session(lib.effectMain);
    testhost::Drawbot drawbot(session.host);
    PF_Context effectWindow{PF_Window_EFFECT};
    // Registers a 300 by 100 surface for the effect-window context; the draw event below targets
    // the same context.
    drawbot.addDrawing(&effectWindow, 300, 100);

    ASSERT_EQ(session.start(), PF_Err_NONE);
    session.render.layer.source = std::make_shared<testhost::GeneratedClip>(32, 18);
    // Setting up the OpenCL device and rendering one frame is what makes the effect query the
    // adapter and log the four lines checked below.
    ASSERT_EQ(session.render.setupDevice(PF_GPU_Framework_OPENCL), PF_Err_NONE);
    ASSERT_EQ(session.render.render(0).renderErr, PF_Err_NONE);

    const std::string description = "Adaptador de pantalla b\u00E1sico de Microsoft";
    const std::string named[] = {"GPU DeviceName: \\\\.\\PANTALLA\u00D1",
                                 "GPU Driver: controlador_b\u00E1sico_\u20AC.dll", "GPU Description: " + description,
                                 "GPU: " + description + ", OS: 6.2"};
    const std::string log = testhost::readFile(tmp.path() + "\\Quillmere\\com.qlm.orvane.log");
    for (const std::string& line : named) {
        // In the file, text precedes " com.qlm.orvane" and each line ends in "\n", so the check is
        // a substring; on the debugger, each line is matched whole.
        EXPECT_THAT(log, HasSubstr(" com.qlm.orvane :: " + line + "\n"));
        EXPECT_THAT(debugger.lines(), Contains("com.qlm.orvane :: " + line));
    }

    PF_EventExtra about{};
    about.contextH = &effectWindow;
    about.e_type = PF_Event_DRAW;
    about.effect_win.area = PF_EA_CONTROL;
    about.effect_win.current_frame = {0, 0, 300, 100};
    session.host.resetOutData();
    EXPECT_EQ(session.host.send(PF_Cmd_EVENT, &about), PF_Err_NONE);
    EXPECT_EQ(about.evt_out_flags, PF_EO_HANDLED_EVENT);
    // The label is drawn at x 5 and the adapter description at x 32, both on baseline y 94.
    EXPECT_THAT(drawbot.callTexts(), Contains(HasSubstr("\"GPU:\", (5, 94)")));
    EXPECT_THAT(drawbot.callTexts(), Contains(HasSubstr("\"" + description + "\", (32, 94)")));
    // Zero live objects means every drawing object the draw event created was released.
    EXPECT_EQ(drawbot.liveObjects(), 0);

    EXPECT_EQ(session.stop(), PF_Err_NONE);
    EXPECT_EQ(session.host.liveHandles(), 0);
}

}  // namespace
