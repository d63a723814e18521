// What a run of orvane-render will hold at once, against what the device and the process can
// give: checked before rendering, so a run too large for the machine is refused with a reason
// instead of failing (or aborting inside the OpenCL runtime) part way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace orvane_render {

struct RunShape {
    int width = 0;  // frames, input and output
    int height = 0;
    int bytesPerPixel = 16;  // of the frames on the device
    int trailFrames = 1;     // the parameter
    int heldFrames = 1;      // frames the host keeps on the device for the effect: the trail, where it has frames
    int bufferSize = 0;      // the history's width
    int writers = 0;         // writer threads; their queue holds one frame more than there are writers
    std::uint64_t decodeBytes = 0;  // what reading one input frame holds beside the frame
};

struct MemoryLimits {
    std::uint64_t deviceBytes = 0;              // the device's global memory
    bool unified = false;                       // device memory is the process's memory (a CPU device)
    std::optional<std::uint64_t> processBytes;  // what the process may still take, when known
    std::string processLimit;                   // what bounds it, for the message
};

// The history's rows for frames of width x height at a Buffer Size, as the effect reckons them
// (float arithmetic, truncated); 0 or less when the frame is too wide for any.
std::int64_t historyRows(int bufferSize, int width, int height);

// The bytes the run holds on the device: the trail frames, the history (two colour histories,
// the mask and the two images read from them at the last pass), the canvas and the output.
std::uint64_t deviceBytesNeeded(const RunShape& run);
// The bytes the process holds beside the device's: the output read back, the frames in flight
// to the writers and their encoding, a frame being read.
std::uint64_t hostBytesNeeded(const RunShape& run);

// Why the run cannot be held, in one line naming the need and the limit, or an empty text.
std::string whyTooMuchMemory(const RunShape& run, const MemoryLimits& limits);

// What this process may still take: the address-space limit left, the memory the system has
// available, the smaller of the two with its name; nothing when neither is known.
std::optional<std::pair<std::uint64_t, std::string>> processMemoryAvailable();

}  // namespace orvane_render
