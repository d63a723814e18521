#include "orvane-render/ExrIO.h"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>

#include <stdexcept>
#include <vector>

namespace orvane_render {

testhost::Image loadEXR(const std::string& path) {
    try {
        Imf::InputFile file(path.c_str());
        const Imath::Box2i window = file.header().dataWindow();
        const int width = window.max.x - window.min.x + 1;
        const int height = window.max.y - window.min.y + 1;
        testhost::Image image(width, height);
        const std::size_t xStride = 4 * sizeof(float);
        const std::size_t yStride = xStride * width;
        // The frame buffer is addressed from the data window's origin.
        char* base = reinterpret_cast<char*>(image.rgba.data()) -
                     (static_cast<std::ptrdiff_t>(window.min.x) * xStride + static_cast<std::ptrdiff_t>(window.min.y) * yStride);
        Imf::FrameBuffer fb;
        const char* names[4] = {"R", "G", "B", "A"};
        for (int c = 0; c < 4; ++c) {
            fb.insert(names[c], Imf::Slice(Imf::FLOAT, base + c * sizeof(float), xStride, yStride, 1, 1, c == 3 ? 1.0 : 0.0));
        }
        file.setFrameBuffer(fb);
        file.readPixels(window.min.y, window.max.y);
        return image;
    } catch (const std::exception& e) {
        throw std::runtime_error("cannot read " + path + ": " + e.what());
    }
}

void saveEXR(const std::string& path, const testhost::Image& image) {
    try {
        Imf::Header header(image.width, image.height);
        const char* names[4] = {"R", "G", "B", "A"};
        for (const char* n : names) header.channels().insert(n, Imf::Channel(Imf::FLOAT));
        Imf::OutputFile file(path.c_str(), header);
        Imf::FrameBuffer fb;
        const std::size_t xStride = 4 * sizeof(float);
        const std::size_t yStride = xStride * image.width;
        char* base = reinterpret_cast<char*>(const_cast<float*>(image.rgba.data()));
        for (int c = 0; c < 4; ++c) fb.insert(names[c], Imf::Slice(Imf::FLOAT, base + c * sizeof(float), xStride, yStride));
        file.setFrameBuffer(fb);
        file.writePixels(image.height);
    } catch (const std::exception& e) {
        throw std::runtime_error("cannot write " + path + ": " + e.what());
    }
}

}  // namespace orvane_render
