/*
 * Runs an effect through global setup, a series of draw events and global setdown, and keeps each
 * drawing as a PNG under the name `uiPictureNames` gives it. The pictures come in a fixed order:
 * the About area before any render, again after the optional GPU description step, again after the
 * CPU render request, then the composition window. `renderUiPictures` draws them all first, then
 * writes each to a folder.
 */
#include "testhost/UiPictures.h"

#include <deque>
#include <filesystem>
#include <fstream>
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

std::vector<std::string> uiPictureNames(const UiPictureSteps& steps) {
    // This order must match the draw calls in `drawUiPictures`, which takes each name by the count
    // of pictures drawn so far.
    std::vector<std::string> names{kAboutBeforeRenderPicture};
    if (steps.describeGpu) names.emplace_back(kAboutGpuModelPicture);
    names.insert(names.end(), {kAboutCpuRenderPicture, kCompCpuRenderPicture});
    return names;
}

std::vector<UiPicture> drawUiPictures(PF_EffectMainFunc entry, const UiPictureSteps& steps) {
    // The CPU render step is called unconditionally below, so it must be set.
    if (!steps.requestCpuRender) throw std::runtime_error("drawUiPictures needs the CPU render step");
    const std::vector<std::string> names = uiPictureNames(steps);

    AEHost host(entry);
    Drawbot drawbot(host);
    // A deque keeps earlier contexts in place as new ones are added, so the addresses the drawings
    // are keyed by stay valid.
    std::deque<PF_Context> contexts;  // the drawings are keyed by their addresses
    std::vector<UiPicture> drawn;

    // One draw event on a fresh drawing of the window, as the next picture; in the effect controls
    // the About area fills the drawing.
    const auto draw = [&](PF_WindowType window, int width, int height) {
        // `at` throws if more pictures are drawn than there are names.
        const std::string& name = names.at(drawn.size());
        PF_Context& context = contexts.emplace_back(PF_Context{window});
        drawbot.addDrawing(&context, width, height);
        PF_EventExtra extra{};
        extra.contextH = &context;
        extra.e_type = PF_Event_DRAW;
        if (window == PF_Window_EFFECT) {
            extra.effect_win.area = PF_EA_CONTROL;
            extra.effect_win.current_frame = {0, 0, width, height};
        }
        // Each command starts from reset out_data instead of whatever the last command left.
        host.resetOutData();
        check(host.send(PF_Cmd_EVENT, &extra), "the draw event of " + name);
        drawn.push_back({name, drawbot.encodePng(&context)});
    };
    const auto drawAbout = [&] { draw(PF_Window_EFFECT, kAboutPictureWidth, kAboutPictureHeight); };

    check(host.send(PF_Cmd_GLOBAL_SETUP), "global setup");
    // The global data the effect made in setup is handed back through in_data to every later
    // command.
    host.in.global_data = host.out.global_data;

    drawAbout();
    if (steps.describeGpu) {
        steps.describeGpu(host);
        drawAbout();
    }
    steps.requestCpuRender(host);
    drawAbout();
    draw(PF_Window_COMP, kCompPictureWidth, kCompPictureHeight);

    host.resetOutData();
    check(host.send(PF_Cmd_GLOBAL_SETDOWN), "global setdown");
    return drawn;
}

std::vector<std::string> renderUiPictures(const std::string& folder, PF_EffectMainFunc entry,
                                          const UiPictureSteps& steps) {
    const std::vector<UiPicture> pictures = drawUiPictures(entry, steps);
    // Parent folders are made too, and a folder that already exists is accepted.
    std::filesystem::create_directories(pathFromUtf8(folder));
    std::vector<std::string> written;
    for (const UiPicture& picture : pictures) {
        const std::filesystem::path path = pathFromUtf8(folder) / picture.name;
        std::ofstream file(path, std::ios::binary);
        // A failed write or flush throws and names the path; files written before it stay on disk.
        if (!(file << picture.png) || !file.flush()) throw std::runtime_error("cannot write " + path.string());
        written.push_back(path.string());
    }
    return written;
}

}  // namespace testhost
