// The two simulated hosts as orvane-render drives them: After Effects (smart render on GPU
// worlds) and Premiere Pro (the GPU filter entry on float or half frames). Both take the same
// frames and parameters and give float frames back.
#pragma once

#include <CL/cl.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "testhost/EffectSession.h"
#include "testhost/FrameSource.h"
#include "testhost/Library.h"
#include "testhost/PremiereHost.h"

namespace orvane_render {

struct DeviceLimits {
    std::uint64_t image2dMaxWidth = 0;
    std::uint64_t image2dMaxHeight = 0;
    std::uint64_t maxAllocBytes = 0;
    std::uint64_t globalMemBytes = 0;
    bool unifiedMemory = false;  // the device's memory is the host's (a CPU device)
};
DeviceLimits deviceLimits(cl_device_id device);

struct FrameRender {
    std::string error;  // empty on success
    // The output: an image, or the output world's rows as the device holds them (B, G, R, A
    // floats, `rowBytes` apart), which image() converts (on a writer thread).
    testhost::Image output;
    std::vector<float> rows;
    int width = 0;
    int height = 0;
    int rowBytes = 0;
    double effectSeconds = 0.0;

    testhost::Image image();
};

class RenderHost {
public:
    virtual ~RenderHost() = default;
    // Global and parameter set-up; an empty text or why it failed.
    virtual std::string start() = 0;
    // The host's stored parameter definitions, for presets and --set.
    virtual testhost::AEHost& commands() = 0;
    // Called after presets and --set changed the stored parameters.
    virtual void paramsChanged() {}
    virtual cl_device_id device() const = 0;
    // Bytes per pixel of every frame the effect gets and makes.
    virtual int bytesPerPixel() const = 0;
    // The last frame number the host can time.
    virtual std::int64_t lastFrame() const = 0;
    // Device (or filter instance) set-up; an empty text or why it failed.
    virtual std::string setupDevice() = 0;
    // The last frame the run renders: a host that reads ahead reads no further.
    virtual void renderingUpTo(std::int64_t /*last*/) {}
    // Frames the host holds on the device beside the trail: those it reads ahead.
    virtual int framesReadAhead() const { return 0; }
    virtual FrameRender render(std::int64_t frame) = 0;
    // Set-down of everything set up; an empty text or why it failed.
    virtual std::string stop() = 0;
};

std::unique_ptr<RenderHost> makeAfterEffectsHost(const testhost::Library& library,
                                                 std::shared_ptr<const testhost::FrameSource> source,
                                                 const std::string& layerName);
std::unique_ptr<RenderHost> makePremiereHost(const testhost::Library& library,
                                             std::shared_ptr<const testhost::FrameSource> source, bool half);

}  // namespace orvane_render
