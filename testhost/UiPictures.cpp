#include "testhost/UiPictures.h"

#include <deque>
#include <filesystem>
#include <stdexcept>

#include "hostapi/AE_EffectUI.h"
#include "testhost/AEHost.h"
#include "testhost/Drawbot.h"
#include "testhost/System.h"

namespace testhost {

namespace {

void check(PF_Err err, const std::string& what) {
    if (err != PF_Err_NONE) throw std::runtime_error(what + " failed with code " + std::to_string(err));
}

}  // namespace

std::vector<std::string> renderUiPictures(const std::string& folder, PF_EffectMainFunc entry,
                                          const UiPictureSteps& steps) {
    if (!steps.requestCpuRender) throw std::runtime_error("renderUiPictures needs the CPU render step");
    std::filesystem::create_directories(pathFromUtf8(folder));

    AEHost host(entry);
    Drawbot drawbot(host);
    std::deque<PF_Context> contexts;  // the drawings are keyed by their addresses
    std::vector<std::string> written;

    // One draw event on a fresh drawing of the window, written as `name`; in the effect controls
    // the About area fills the drawing.
    const auto draw = [&](PF_WindowType window, int width, int height, const char* name) {
        PF_Context& context = contexts.emplace_back(PF_Context{window});
        drawbot.addDrawing(&context, width, height);
        PF_EventExtra extra{};
        extra.contextH = &context;
        extra.e_type = PF_Event_DRAW;
        if (window == PF_Window_EFFECT) {
            extra.effect_win.area = PF_EA_CONTROL;
            extra.effect_win.current_frame = {0, 0, width, height};
        }
        host.resetOutData();
        check(host.send(PF_Cmd_EVENT, &extra), std::string("the draw event of ") + name);
        const std::string path = (pathFromUtf8(folder) / name).string();
        if (!drawbot.writePng(&context, path)) throw std::runtime_error("cannot write " + path);
        written.push_back(path);
    };
    const auto drawAbout = [&](const char* name) {
        draw(PF_Window_EFFECT, kAboutPictureWidth, kAboutPictureHeight, name);
    };

    check(host.send(PF_Cmd_GLOBAL_SETUP), "global setup");
    host.in.global_data = host.out.global_data;

    drawAbout(kAboutBeforeRenderPicture);
    if (steps.describeGpu) {
        steps.describeGpu(host);
        drawAbout(kAboutGpuModelPicture);
    }
    steps.requestCpuRender(host);
    drawAbout(kAboutCpuRenderPicture);
    draw(PF_Window_COMP, kCompPictureWidth, kCompPictureHeight, kCompCpuRenderPicture);

    host.resetOutData();
    check(host.send(PF_Cmd_GLOBAL_SETDOWN), "global setdown");
    return written;
}

}  // namespace testhost
