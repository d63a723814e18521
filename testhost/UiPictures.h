// Pictures of the effect's custom UI drawn by the simulated host's Drawbot: the About area of the
// effect controls in its three states and the composition window after a CPU render request.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "hostapi/AE_Effect.h"

namespace testhost {

class AEHost;

// How the effect is brought into each state; each step runs on the live host, after global setup.
// The message of a CPU render request stays for the rest of the process, so the GPU step runs first.
struct UiPictureSteps {
    // The effect describes the graphics card: "RTX 3080" becomes the stored GPU model. Optional:
    // without it the GPU-model picture is not drawn.
    std::function<void(AEHost&)> describeGpu;
    // A CPU render request: the effect stores its message and hint.
    std::function<void(AEHost&)> requestCpuRender;
};

// The pictures' names, in the order they are drawn.
inline constexpr const char* kAboutBeforeRenderPicture = "about-before-render.png";
inline constexpr const char* kAboutGpuModelPicture = "about-gpu-model.png";
inline constexpr const char* kAboutCpuRenderPicture = "about-cpu-render.png";
inline constexpr const char* kCompCpuRenderPicture = "comp-cpu-render.png";

// The About area is a 320 x 100 control area at the panel's top left; the composition window 640 x 360.
inline constexpr int kAboutPictureWidth = 320;
inline constexpr int kAboutPictureHeight = 100;
inline constexpr int kCompPictureWidth = 640;
inline constexpr int kCompPictureHeight = 360;

// A picture drawn: its file name and the bytes of its PNG file.
struct UiPicture {
    std::string name;
    std::string png;
};

// Runs global setup through `entry` on a fresh simulated After Effects host with a Drawbot, sends
// the draw events of each state and returns the pictures in the order drawn (three without the GPU
// step, else four); ends with global setdown. No other AEHost or Drawbot may be alive. Throws
// std::runtime_error when a command fails.
std::vector<UiPicture> drawUiPictures(PF_EffectMainFunc entry, const UiPictureSteps& steps);
// The names of the pictures drawUiPictures draws for `steps`, in that order.
std::vector<std::string> uiPictureNames(const UiPictureSteps& steps);

// drawUiPictures, with each picture written into `folder` (made when missing). Returns the paths
// written. Throws std::runtime_error when a command fails or a picture cannot be written.
std::vector<std::string> renderUiPictures(const std::string& folder, PF_EffectMainFunc entry,
                                          const UiPictureSteps& steps);

}  // namespace testhost
