#include "orvane-render/MemoryNeed.h"

#include <cstdio>

#include "orvane-render/CheckedSize.h"

namespace orvane_render {
namespace {

constexpr std::uint64_t kRuntimeBytes = std::uint64_t{512} << 20;

std::string mib(std::uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return text;
}

std::uint64_t framePixels(const RunShape& run) {
    return sizeProduct(static_cast<std::uint64_t>(run.width), static_cast<std::uint64_t>(run.height));
}

std::uint64_t historyPixels(const RunShape& run) {
    if (run.width <= 0) return 0;
    const std::int64_t rows = historyRows(run.bufferSize, run.width, run.height);
    return sizeProduct(static_cast<std::uint64_t>(run.bufferSize), static_cast<std::uint64_t>(rows > 0 ? rows : 0));
}

}  // namespace

std::int64_t historyRows(int bufferSize, int width, int height) {
    return static_cast<std::int64_t>(static_cast<float>(bufferSize) *
                                     (static_cast<float>(height) / static_cast<float>(width)));
}

std::uint64_t deviceBytesNeeded(const RunShape& run) {
    const std::uint64_t bpp = static_cast<std::uint64_t>(run.bytesPerPixel);
    const std::uint64_t frames = static_cast<std::uint64_t>(run.heldFrames) + 2;  // and the canvas and output
    return sizeProduct(sizeSum(sizeProduct(frames, framePixels(run)), sizeProduct(5, historyPixels(run))), bpp);
}

std::uint64_t hostBytesNeeded(const RunShape& run) {
    // Each frame on its way out is floats read back from the device (16 bytes a pixel); a writer
    // also holds the converted image and its encoding. Reading a frame holds the float frame.
    const std::uint64_t pixels = framePixels(run);
    const auto writers = static_cast<std::uint64_t>(run.writers);
    const std::uint64_t outgoing = sizeProduct(1 + (writers + 1) + writers, pixels, 16);
    const std::uint64_t encoding = sizeProduct(writers, pixels, 24);
    return sizeSum(outgoing, encoding, sizeProduct(pixels, 16), run.decodeBytes);
}

std::string whyTooMuchMemory(const RunShape& run, const MemoryLimits& limits) {
    const std::string at = "cannot render " + std::to_string(run.width) + " x " + std::to_string(run.height) +
                           " frames with Trail Frames " + std::to_string(run.trailFrames) + " at Buffer Size " +
                           std::to_string(run.bufferSize) + ": ";
    const std::uint64_t device = deviceBytesNeeded(run);
    if (limits.deviceBytes > 0 && device > limits.deviceBytes) {
        return at + "the device would hold about " + mib(device) + " (" + std::to_string(run.heldFrames) +
               " trail frames, the history, the canvas and the output), more than its global memory, " +
               mib(limits.deviceBytes);
    }
    // The OpenCL runtime and the allocator hold more than the frames themselves: measured here
    // (bench/README.md), about a quarter more beside the host's frames, and some hundreds of MiB
    // for building the kernels and their threads. Where the device's memory is the process's, the
    // allocator keeps about as much again as the trail frames: the float frames the host made them
    // from, freed between them (the peak grows by twice a frame for each frame of the trail).
    const std::uint64_t host = hostBytesNeeded(run);
    const std::uint64_t trailSlack = sizeProduct(static_cast<std::uint64_t>(run.heldFrames), framePixels(run), 16);
    const std::uint64_t process =
        sizeSum(host, host / 4, limits.unified ? sizeSum(device, trailSlack) : 0, kRuntimeBytes);
    if (limits.processBytes && process > *limits.processBytes) {
        return at + "the run would hold about " + mib(process) +
               (limits.unified ? " (the device's memory is this process's)" : "") + ", more than " +
               limits.processLimit + ", " + mib(*limits.processBytes);
    }
    return {};
}

}  // namespace orvane_render
