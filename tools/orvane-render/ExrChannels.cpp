/*
 * Chooses which channels of an OpenEXR header carry its colour and refuses headers the readers
 * cannot take. chooseColour gathers the channel names into a sorted set, tries the plain R, G and
 * B, then Y alone, then a single dotted layer, and records the choice in an ExrColour. It then
 * checks every channel's sampling against the data window, and requires the channels named by
 * ExrColour::names to be full resolution. Both readers call it and read the names it returns.
 */
#include "orvane-render/ExrChannels.h"

#include <algorithm>
#include <set>
#include <stdexcept>

namespace orvane_render {

std::vector<std::string> ExrColour::names() const {
    // Y is named for all three colour slots, so a reader that fills every slot a name matches gets
    // grey from it.
    if (luminance) return {"Y", "Y", "Y", "A"};
    return {prefix + "R", prefix + "G", prefix + "B", prefix + "A"};
}

ExrColour chooseColour(const std::vector<ExrChannel>& channels, long long left, long long top, long long width,
                       long long height) {
    std::set<std::string> names;
    for (const ExrChannel& c : channels) names.insert(c.name);
    auto has = [&](const std::string& name) { return names.count(name) > 0; };
    auto hasRGB = [&](const std::string& prefix) {
        return has(prefix + "R") && has(prefix + "G") && has(prefix + "B");
    };
    auto list = [](const std::set<std::string>& items) {
        std::string text;
        for (const std::string& s : items) text += (text.empty() ? "" : ", ") + s;
        return text;
    };
    ExrColour colour;
    // Plain names: the prefix stays empty and luminance false.
    if (hasRGB("")) {
    } else if (!has("R") && !has("G") && !has("B") && has("Y") && !has("RY") && !has("BY")) {
        colour.luminance = true;
    } else {
        // Layered: the one layer with R, G and B. A channel's layer is its name before the last dot.
        std::set<std::string> rgb;
        // Example: beauty.R, beauty.G and beauty.B each add beauty, and the set keeps it once;
        // a.b.R gives the layer a.b. A name without a dot belongs to no layer.
        for (const std::string& name : names) {
            const auto dot = name.rfind('.');
            if (dot != std::string::npos && hasRGB(name.substr(0, dot + 1))) rgb.insert(name.substr(0, dot));
        }
        if (rgb.empty()) {
            throw std::runtime_error("no layer has R, G and B channels (channels: " +
                                     (names.empty() ? std::string("none") : list(names)) + ")");
        }
        if (rgb.size() > 1) {
            throw std::runtime_error("more than one layer has R, G and B channels (" + list(rgb) +
                                     "); channels: " + list(names));
        }
        colour.prefix = *rgb.begin() + ".";
    }
    const std::vector<std::string> read = colour.names();
    // Every channel is checked, read or not: with left 1 and xSampling 2, 1 % 2 is 1 and the file
    // is refused.
    for (const ExrChannel& c : channels) {
        if (c.xSampling < 1 || c.ySampling < 1 || left % c.xSampling != 0 || width % c.xSampling != 0 ||
            top % c.ySampling != 0 || height % c.ySampling != 0) {
            throw std::runtime_error("the data window does not hold whole samples of the channel " + c.name + " (" +
                                     std::to_string(c.xSampling) + " x " + std::to_string(c.ySampling) + ")");
        }
        // Each pixel needs its own sample of every channel read.
        if (std::find(read.begin(), read.end(), c.name) != read.end() && (c.xSampling != 1 || c.ySampling != 1)) {
            throw std::runtime_error("the channel " + c.name + " is subsampled (" + std::to_string(c.xSampling) +
                                     " x " + std::to_string(c.ySampling) + "); only full-resolution channels are read");
        }
    }
    return colour;
}

}  // namespace orvane_render
