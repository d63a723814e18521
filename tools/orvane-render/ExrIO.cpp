#include "orvane-render/ExrIO.h"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvane_render {

namespace {

// Where a file's colour lies: the R, G and B channels of one layer ("" for the plain names), or
// luminance alone (Y) as grey.
struct Layout {
    std::string prefix;
    bool luminance = false;
};

std::string channelList(const Imf::ChannelList& channels) {
    std::string names;
    for (auto it = channels.begin(); it != channels.end(); ++it)
        names += (names.empty() ? "" : ", ") + std::string(it.name());
    return names.empty() ? "none" : names;
}

Layout layoutOf(const Imf::ChannelList& channels) {
    auto has = [&](const std::string& name) { return channels.findChannel(name) != nullptr; };
    auto hasRGB = [&](const std::string& prefix) {
        return has(prefix + "R") && has(prefix + "G") && has(prefix + "B");
    };
    if (hasRGB("")) return {};
    if (!has("R") && !has("G") && !has("B") && has("Y") && !has("RY") && !has("BY")) return {"", true};
    // Layered: the one layer with R, G and B.
    std::set<std::string> layers;
    channels.layers(layers);
    std::vector<std::string> rgb;
    for (const std::string& layer : layers) {
        if (hasRGB(layer + ".")) rgb.push_back(layer);
    }
    if (rgb.size() == 1) return {rgb.front() + "."};
    if (rgb.empty())
        throw std::runtime_error("no layer has R, G and B channels (channels: " + channelList(channels) + ")");
    std::string names;
    for (const std::string& layer : rgb) names += (names.empty() ? "" : ", ") + layer;
    throw std::runtime_error("more than one layer has R, G and B channels (" + names +
                             "); channels: " + channelList(channels));
}

}  // namespace

testhost::Image loadEXR(const std::string& path) {
    try {
        Imf::InputFile file(path.c_str());
        const Layout layout = layoutOf(file.header().channels());
        const Imath::Box2i window = file.header().dataWindow();
        const int width = window.max.x - window.min.x + 1;
        const int height = window.max.y - window.min.y + 1;
        testhost::Image image(width, height);
        const std::size_t xStride = 4 * sizeof(float);
        const std::size_t yStride = xStride * width;
        // The frame buffer is addressed from the data window's origin.
        char* base = reinterpret_cast<char*>(image.rgba.data()) - (static_cast<std::ptrdiff_t>(window.min.x) * xStride +
                                                                   static_cast<std::ptrdiff_t>(window.min.y) * yStride);
        Imf::FrameBuffer fb;
        auto slice = [&](int c, double fill) {
            return Imf::Slice(Imf::FLOAT, base + c * sizeof(float), xStride, yStride, 1, 1, fill);
        };
        if (layout.luminance) {
            fb.insert("Y", slice(0, 0.0));
        } else {
            const char* names[3] = {"R", "G", "B"};
            for (int c = 0; c < 3; ++c) fb.insert(layout.prefix + names[c], slice(c, 0.0));
        }
        fb.insert(layout.prefix + "A", slice(3, 1.0));  // a missing alpha reads 1
        file.setFrameBuffer(fb);
        file.readPixels(window.min.y, window.max.y);
        if (layout.luminance) {
            for (std::size_t i = 0; i < image.rgba.size(); i += 4)
                image.rgba[i + 1] = image.rgba[i + 2] = image.rgba[i];
        }
        return image;
    } catch (const std::exception& e) {
        throw std::runtime_error("cannot read " + path + ": " + e.what());
    }
}

namespace {

// The library's output through a file made new; the file's own reason is kept, as the library
// words what it throws on.
class FileStream final : public Imf::OStream {
public:
    explicit FileStream(os::NewFile& file) : Imf::OStream(""), file_(file) {}
    void write(const char c[], int n) override {
        try {
            file_.write(c, static_cast<std::size_t>(n));
        } catch (const std::exception& e) {
            failure = e.what();
            throw;
        }
    }
    uint64_t tellp() override { return file_.position(); }
    void seekp(uint64_t pos) override { file_.seek(pos); }

    std::string failure;

private:
    os::NewFile& file_;
};

}  // namespace

void saveEXR(os::NewFile& out, const testhost::Image& image) {
    FileStream stream(out);
    try {
        Imf::Header header(image.width, image.height);
        const char* names[4] = {"R", "G", "B", "A"};
        for (const char* n : names) header.channels().insert(n, Imf::Channel(Imf::FLOAT));
        Imf::OutputFile file(stream, header);
        Imf::FrameBuffer fb;
        const std::size_t xStride = 4 * sizeof(float);
        const std::size_t yStride = xStride * image.width;
        char* base = reinterpret_cast<char*>(const_cast<float*>(image.rgba.data()));
        for (int c = 0; c < 4; ++c)
            fb.insert(names[c], Imf::Slice(Imf::FLOAT, base + c * sizeof(float), xStride, yStride));
        file.setFrameBuffer(fb);
        file.writePixels(image.height);
    } catch (const std::exception& e) {
        throw std::runtime_error(stream.failure.empty() ? std::string(e.what()) : stream.failure);
    }
}

}  // namespace orvane_render
