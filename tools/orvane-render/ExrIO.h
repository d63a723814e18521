// OpenEXR float frames for orvane-render: RGBA as 32-bit floats, so renders compare exactly.
#pragma once

#include <string>

#include "orvane-render/OsFiles.h"
#include "testhost/FrameSource.h"

namespace orvane_render {

// Reads the R, G, B and A channels as floats (a missing A reads 1), chosen by chooseColour
// (ExrChannels.h): the plain channels, else a luminance-only file (Y) as grey, else the one layer
// that has R, G and B (as beauty.R). Of a multipart file, the first part. The
// image is the display window, with the data window placed where it stands and transparent black
// around it. Throws std::runtime_error with the file name and the reason, naming the channels
// found when no colour can be taken.
testhost::Image loadEXR(const std::string& path);

struct ExrHeader {
    int displayWidth = 0;
    int displayHeight = 0;
    int dataWidth = 0;
    int dataHeight = 0;
};
// The header alone, checked as loadEXR would check it (the channels too), and refused when the
// file is too short to hold the pixels it claims or its blocks are not whole in it. Throws
// std::runtime_error like loadEXR.
ExrHeader readEXRHeader(const std::string& path);
// Writes `image` as an OpenEXR file of 32-bit float R, G, B and A into `file`; throws
// std::runtime_error with the reason.
void saveEXR(os::NewFile& file, const testhost::Image& image);

}  // namespace orvane_render
