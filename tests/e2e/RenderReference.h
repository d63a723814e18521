// The render pass run on the C++ form of the kernels: the frames the host hands over, through the
// same passes the effect makes, into the expected output.
#pragma once

#include <vector>

#include "Kernel/KernelParams.h"
#include "kernel/KernelTestSupport.h"
#include "testhost/FrameSource.h"

namespace rendertest {

// One trail frame as the host hands it: its pixels and where its pixel (0, 0) lies on the output.
struct PlacedFrame {
    testhost::Image image;
    int originX = 0;
    int originY = 0;
};

// frames[0] is the current frame, frames[K] the one K steps earlier. `params` holds what the
// effect's parameter processing gives; the pass fields are set here. With `half` every frame of
// the render holds four half floats, as in a half-float render. The result is RGBA.
testhost::Image referenceRender(const std::vector<PlacedFrame>& frames, int outWidth, int outHeight,
                                KernelParams params, int bufferSize, bool half = false);

// Largest difference of any channel over the two images (which must have one size), and the
// number of channel values differing by more than `tolerance`.
struct Difference {
    double max = 0.0;
    long over = 0;
};
Difference compare(const testhost::Image& a, const testhost::Image& b, double tolerance);

// Frames of a source rounded to the 1/256 grid, so both kernel forms take the same exchange
// decisions on the first passes.
class QuantizedSource final : public testhost::FrameSource {
public:
    explicit QuantizedSource(std::shared_ptr<const testhost::FrameSource> source) : source_(std::move(source)) {}
    int width() const override { return source_->width(); }
    int height() const override { return source_->height(); }
    int frameCount() const override { return source_->frameCount(); }
    testhost::Image frame(int index) const override;

private:
    std::shared_ptr<const testhost::FrameSource> source_;
};

}  // namespace rendertest
