// Which of an OpenEXR file's channels make its colour: one rule for both readers (the OpenEXR
// library's on Linux, the plain one on Windows), so a file renders alike or is refused alike.
#pragma once

#include <string>
#include <vector>

namespace orvane_render {

struct ExrChannel {
    std::string name;
    int xSampling = 1;
    int ySampling = 1;
};

// Where a file's colour lies: the R, G, B (and A) channels of one layer ("" for the plain names,
// "beauty." for beauty.R), or luminance alone (Y) as grey. A missing alpha reads 1.
struct ExrColour {
    std::string prefix;
    bool luminance = false;
    // The channels read, in the order R, G, B, A ("Y" for each of R, G and B when luminance).
    std::vector<std::string> names() const;
};

// The plain R, G and B, else Y alone (without R, G, B, RY or BY), else the one layer that has R,
// G and B. The data window (its left, top, width and height) must hold whole samples of every
// channel, as OpenEXR files do. Throws std::runtime_error with the reason, naming the channels
// found when no colour can be taken, or the channel whose samples do not fit.
ExrColour chooseColour(const std::vector<ExrChannel>& channels, long long left, long long top, long long width,
                       long long height);

}  // namespace orvane_render
