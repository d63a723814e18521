/*
 * Reproduces the effect's render with the Reference form of the kernels. Each trail frame is
 * turned from the host's RGBA image into a BGRA Frame. When its origin or size differs from the
 * output, the resize kernel places it on an output-sized canvas. The pixel kernel then folds each
 * frame into a ping-pong pair of history buffers, from the oldest frame to the newest. After the
 * newest frame, the main kernel combines that history, the mask and the frame into the output,
 * which is turned back into RGBA.
 */
#include "e2e/RenderReference.h"

#include <cmath>
#include <stdexcept>
#include <utility>

namespace rendertest {

using kerneltest::Form;
using kerneltest::Frame;

namespace {

// An image as BGRA floats (or halves) in memory, the way the host's GPU frames hold it.
Frame toFrame(const testhost::Image& image, bool half) {
    // The pitch equals the width, so the rows are packed with no padding.
    Frame f(image.width, image.height, image.width, half);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const float* p = image.pixel(x, y);
            // Channels 0 and 2 trade places, so RGBA becomes BGRA, and alpha stays last.
            f.set(x, y, {p[2], p[1], p[0], p[3]});
        }
    }
    return f;
}

// Undoes toFrame's channel order, so BGRA comes back as RGBA.
testhost::Image toImage(const Frame& f) {
    testhost::Image image(f.width, f.height);
    for (int y = 0; y < f.height; ++y) {
        for (int x = 0; x < f.width; ++x) {
            const std::array<float, 4> v = f.get(x, y);
            float* p = image.pixel(x, y);
            p[0] = v[2];
            p[1] = v[1];
            p[2] = v[0];
            p[3] = v[3];
        }
    }
    return image;
}

}  // namespace

testhost::Image referenceRender(const std::vector<PlacedFrame>& frames, int outW, int outH, KernelParams params,
                                int bufW, bool half) {
    const int in16f = half ? 1 : 0;
    const int n = static_cast<int>(frames.size());
    // The buffer keeps the output's aspect ratio and truncates toward zero: bufW 32 with a 32x18
    // output gives 32 * 0.5625 = 18.
    const int bufH = static_cast<int>(static_cast<float>(bufW) * (static_cast<float>(outH) / static_cast<float>(outW)));
    Frame canvas(outW, outH, outW, half);
    Frame historyA(bufW, bufH, bufW, half);
    Frame historyB(bufW, bufH, bufW, half);
    Frame mask(bufW, bufH, bufW, half);
    Frame output(outW, outH, outW, half);
    Frame* read = &historyA;
    Frame* write = &historyB;
    // Runs from the oldest frame to the current one. With n = 3: k = 2 gives iter_frame 0 and
    // blending 1.0, k = 1 gives 1 and 0.5, and k = 0 gives 2 and 0.0.
    for (int k = n - 1; k >= 0; --k) {
        params.iter_frame = n - 1 - k;
        params.blending = static_cast<float>(k) / static_cast<float>(n - 1);
        const PlacedFrame& placed = frames[static_cast<std::size_t>(k)];
        const Frame frame = toFrame(placed.image, half);
        const Frame* source = &frame;
        // A frame that already sits at the output's origin and size is used as it is; any other
        // frame is resampled onto the canvas first.
        if (placed.originX != 0 || placed.originY != 0 || frame.width != outW || frame.height != outH) {
            const kerneltest::ResizeArgs resize{frame.pitch,
                                                outW,
                                                in16f,
                                                static_cast<std::uint32_t>(frame.width),
                                                static_cast<std::uint32_t>(frame.height),
                                                static_cast<std::uint32_t>(outW),
                                                static_cast<std::uint32_t>(outH),
                                                placed.originX,
                                                placed.originY};
            kerneltest::runResize(Form::Reference, frame, canvas, resize);
            source = &canvas;
        }
        const kerneltest::PixelArgs pixel{outW,
                                          bufW,
                                          in16f,
                                          1,
                                          static_cast<std::uint32_t>(outW),
                                          static_cast<std::uint32_t>(outH),
                                          static_cast<std::uint32_t>(bufW),
                                          static_cast<std::uint32_t>(bufH)};
        kerneltest::runPixel(Form::Reference, *source, *read, mask, *write, params, pixel, true);
        // After the swap, read points at the history just written, which the next pass reads.
        std::swap(read, write);
        // Only after the newest frame does the main kernel run; source is then that frame or its
        // canvas.
        if (k == 0) {
            const kerneltest::MainArgs main{outW, in16f, 1, static_cast<std::uint32_t>(outW),
                                            static_cast<std::uint32_t>(outH)};
            kerneltest::runMain(Form::Reference, *read, mask, *source, output, params, main);
        }
    }
    return toImage(output);
}

Difference compare(const testhost::Image& a, const testhost::Image& b, double tolerance) {
    // The channel loop relies on the sizes matching, so mismatched images throw instead of being
    // compared.
    if (a.width != b.width || a.height != b.height) throw std::logic_error("images of different sizes");
    Difference d;
    for (std::size_t i = 0; i < a.rgba.size(); ++i) {
        const double diff = std::fabs(static_cast<double>(a.rgba[i]) - b.rgba[i]);
        if (!(diff <= tolerance)) ++d.over;  // NaN counts as over
        // Once max is NaN, no later diff is greater than it, so a NaN stays as the reported
        // maximum.
        if (diff > d.max || std::isnan(diff)) d.max = diff;
    }
    return d;
}

testhost::Image QuantizedSource::frame(int index) const {
    testhost::Image image = source_->frame(index);
    // Rounds to the nearest multiple of 1/256: 0.3 becomes 76.8, then 77, then 0.30078125.
    for (float& v : image.rgba) v = std::round(v * 256.0f) / 256.0f;
    return image;
}

}  // namespace rendertest
