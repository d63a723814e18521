// Frames the simulated Premiere Pro host makes and reads are converted on all cores: every row
// arrives whole, row padding included, also when several threads make and read frames at once.
// Runs under ThreadSanitizer in CI (label tsan).
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "testhost/FrameSource.h"
#include "testhost/Library.h"
#include "testhost/PremiereHost.h"

namespace {

using testhost::Image;
using testhost::PremiereHost;

// Distinct values in every component, some past what a half holds exactly.
Image pattern(int width, int height, int seed) {
    Image image(width, height);
    for (std::size_t i = 0; i < image.rgba.size(); ++i) {
        image.rgba[i] = static_cast<float>((i * 2654435761u + static_cast<std::size_t>(seed)) % 100003) / 1237.0f;
    }
    return image;
}

struct FrameCase {
    int width, height, padding;
    PrPixelFormat format;
};

// Large enough to be shared among the cores, with a last part shorter than the rest.
const FrameCase kCases[] = {
    {600, 437, 0, kPrPixelFormatGPU_BGRA_32f},
    {600, 437, 3, kPrPixelFormatGPU_BGRA_16f},
    {1031, 203, 16, kPrPixelFormatGPU_BGRA_32f},
    {7, 5, 2, kPrPixelFormatGPU_BGRA_16f},
};

// What reading the frame back must give: the image, through half precision for half frames.
Image expectedBack(const Image& image, PrPixelFormat format) {
    Image back = image;
    if (format == kPrPixelFormatGPU_BGRA_16f) {
        for (float& v : back.rgba) v = testhost::halfToFloat(testhost::floatToHalf(v));
    }
    return back;
}

// Makes, reads back and checks one frame; failures are counted, not asserted (any thread).
int roundTrip(PremiereHost& host, const FrameCase& c, int seed) {
    const Image image = pattern(c.width, c.height, seed);
    const PPixHand frame = host.makeFrame(image, c.format);
    int failures = 0;
    if (host.readFrame(frame).rgba != expectedBack(image, c.format).rgba) ++failures;
    const PremiereHost::FrameInfo info = host.frameInfo(frame);
    const std::vector<unsigned char> raw = host.readRaw(frame);
    const int pixelBytes = c.width * PremiereHost::bytesPerPixel(c.format);
    for (int y = 0; y < c.height; ++y) {
        for (int b = pixelBytes; b < info.rowBytes; ++b)
            failures += raw[static_cast<std::size_t>(y) * info.rowBytes + b] != 0;
    }
    host.disposeFrame(frame);
    return failures;
}

class PremiereFrames : public ::testing::Test {
protected:
    testhost::Library library;
    PremiereHost host{library};
};

TEST_F(PremiereFrames, FramesMadeAndReadOnAllCoresKeepEveryRow) {
    for (const FrameCase& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " + " << c.padding << ", format "
                                        << c.format);
        host.rowPadding = c.padding;
        EXPECT_EQ(roundTrip(host, c, 1), 0);
    }
    EXPECT_EQ(host.liveFrames(), 0);
}

TEST_F(PremiereFrames, BlankFramesHoldTheFillInEveryComponent) {
    host.newFrameFill = 0.75f;
    for (const FrameCase& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " + " << c.padding << ", format "
                                        << c.format);
        host.rowPadding = c.padding;
        const PPixHand frame = host.makeBlankFrame(c.width, c.height, c.format);
        const std::vector<unsigned char> raw = host.readRaw(frame);
        const std::size_t unit = c.format == kPrPixelFormatGPU_BGRA_32f ? 4 : 2;
        unsigned char fill[4];
        if (unit == 4) {
            std::memcpy(fill, &host.newFrameFill, 4);
        } else {
            const uint16_t h = testhost::floatToHalf(host.newFrameFill);
            std::memcpy(fill, &h, 2);
        }
        std::size_t wrong = 0;
        for (std::size_t i = 0; i + unit <= raw.size(); i += unit) wrong += std::memcmp(&raw[i], fill, unit) != 0;
        for (std::size_t i = raw.size() / unit * unit; i < raw.size(); ++i) wrong += raw[i] != 0;
        EXPECT_EQ(wrong, 0u);
        host.disposeFrame(frame);
    }
}

TEST_F(PremiereFrames, ThreadsMakingAndReadingFramesAtOnceEachGetTheirOwn) {
    host.rowPadding = 3;
    std::vector<int> failures(4, -1);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            int sum = 0;
            for (int i = 0; i < 2; ++i) sum += roundTrip(host, kCases[static_cast<std::size_t>(t + i) % 3], t * 10 + i);
            failures[static_cast<std::size_t>(t)] = sum;
        });
    }
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(failures[static_cast<std::size_t>(t)], 0) << "thread " << t;
    EXPECT_EQ(host.liveFrames(), 0);
}

}  // namespace
