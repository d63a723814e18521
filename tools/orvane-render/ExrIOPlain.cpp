// OpenEXR float frames without the OpenEXR library, for builds that have none (the Windows build):
// scan-line files of 32-bit float channels without compression, which every OpenEXR reader takes.
// Reading takes the same kind of file: uncompressed, float channels.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <vector>

#include "orvane-render/ExrIO.h"
#include "orvane-render/InputFrames.h"

namespace orvane_render {
namespace {

constexpr std::uint32_t kMagic = 20000630;
constexpr std::int32_t kFloat = 2;
// Channels are stored in name order.
constexpr const char* kChannels[4] = {"A", "B", "G", "R"};
constexpr int kChannelIndex[4] = {3, 2, 1, 0};

template <typename T>
void put(std::string& out, T value) {
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out.append(bytes, sizeof(T));
}

void attribute(std::string& out, const char* name, const char* type, const std::string& value) {
    out += name;
    out += '\0';
    out += type;
    out += '\0';
    put<std::int32_t>(out, static_cast<std::int32_t>(value.size()));
    out += value;
}

class Reader {
public:
    Reader(const std::string& data, const std::string& path) : data_(data), path_(path) {}
    template <typename T>
    T get() {
        need(sizeof(T));
        T value;
        std::memcpy(&value, data_.data() + at_, sizeof(T));
        at_ += sizeof(T);
        return value;
    }
    std::string name() {
        const std::size_t end = data_.find('\0', at_);
        if (end == std::string::npos) fail("truncated header");
        std::string s = data_.substr(at_, end - at_);
        at_ = end + 1;
        return s;
    }
    std::string bytes(std::size_t n) {
        need(n);
        std::string s = data_.substr(at_, n);
        at_ += n;
        return s;
    }
    void seek(std::size_t at) {
        if (at > data_.size()) fail("offset past the end");
        at_ = at;
    }
    std::size_t at() const { return at_; }
    const std::string& path() const { return path_; }
    [[noreturn]] void fail(const std::string& why) const {
        throw std::runtime_error("cannot read " + path_ + ": " + why);
    }

private:
    void need(std::size_t n) const {
        if (data_.size() - at_ < n) fail("truncated");
    }
    const std::string& data_;
    const std::string& path_;
    std::size_t at_ = 0;
};

}  // namespace

namespace {

// What the reader takes from a header: the channels in file order, the windows (min x, min y,
// max x, max y), and where the offset table starts.
struct Parsed {
    std::vector<std::string> channels;
    std::int32_t data[4] = {};
    std::int32_t display[4] = {};
    std::size_t tableAt = 0;
};

Parsed parseHeader(Reader& in) {
    Parsed p;
    if (in.get<std::uint32_t>() != kMagic) in.fail("not an OpenEXR file");
    if ((in.get<std::uint32_t>() & 0xFFFF06FFu) != 2u) in.fail("only single-part scan-line files are read");
    bool haveData = false, haveDisplay = false;
    for (std::string attr = in.name(); !attr.empty(); attr = in.name()) {
        const std::string type = in.name();
        const auto size = in.get<std::int32_t>();
        if (size < 0) in.fail("bad attribute size");
        const std::string bytes = in.bytes(static_cast<std::size_t>(size));
        Reader value(bytes, in.path());
        if (attr == "channels") {
            for (std::string c = value.name(); !c.empty(); c = value.name()) {
                if (value.get<std::int32_t>() != kFloat) in.fail("channel " + c + " is not 32-bit float");
                value.bytes(4);
                if (value.get<std::int32_t>() != 1 || value.get<std::int32_t>() != 1)
                    in.fail("subsampled channel " + c);
                p.channels.push_back(c);
            }
        } else if (attr == "compression") {
            if (value.get<std::uint8_t>() != 0) in.fail("compressed files are not read by this build");
        } else if (attr == "dataWindow") {
            for (std::int32_t& v : p.data) v = value.get<std::int32_t>();
            haveData = true;
        } else if (attr == "displayWindow") {
            for (std::int32_t& v : p.display) v = value.get<std::int32_t>();
            haveDisplay = true;
        }
    }
    if (!haveData) in.fail("no data window");
    if (!haveDisplay) in.fail("no display window");
    for (const std::int32_t* w : {p.data, p.display}) {
        if (std::int64_t{w[2]} - w[0] < 0 || std::int64_t{w[3]} - w[1] < 0 || std::int64_t{w[2]} - w[0] >= 0x7FFFFFFF ||
            std::int64_t{w[3]} - w[1] >= 0x7FFFFFFF) {
            in.fail("empty data or display window");
        }
    }
    p.tableAt = in.at();
    return p;
}

std::string readAll(const std::string& path, std::size_t most = std::string::npos) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("cannot read " + path + ": cannot open the file");
    std::string data;
    char chunk[65536];
    while (data.size() < most && file.read(chunk, sizeof chunk).gcount() > 0) {
        data.append(chunk, static_cast<std::size_t>(file.gcount()));
    }
    return data;
}

}  // namespace

ExrHeader readEXRHeader(const std::string& path) {
    // Headers are small; what follows them is not read here.
    const std::string data = readAll(path, 1 << 20);
    Reader in(data, path);
    const Parsed p = parseHeader(in);
    ExrHeader h{p.display[2] - p.display[0] + 1, p.display[3] - p.display[1] + 1, p.data[2] - p.data[0] + 1,
                p.data[3] - p.data[1] + 1};
    const std::uint64_t lines = static_cast<std::uint64_t>(h.dataHeight);
    const std::uint64_t least = p.tableAt + lines * (8 + 8) + lines * h.dataWidth * 4 * p.channels.size();
    std::error_code ec;
    const std::uint64_t size = std::filesystem::file_size(path, ec);
    if (!ec && size < least) {
        in.fail("it claims " + std::to_string(h.dataWidth) + " x " + std::to_string(h.dataHeight) +
                " pixels, more than its " + std::to_string(size) + " bytes can hold");
    }
    return h;
}

testhost::Image loadEXR(const std::string& path) {
    const std::string data = readAll(path);
    Reader in(data, path);
    const Parsed p = parseHeader(in);
    const std::int32_t* box = p.data;
    const int width = box[2] - box[0] + 1;
    const int height = box[3] - box[1] + 1;
    if (data.size() <
        p.tableAt + static_cast<std::uint64_t>(height) * (16 + std::uint64_t{4} * width * p.channels.size()))
        in.fail("truncated");
    testhost::Image image(width, height);
    std::vector<int> target;
    for (const std::string& c : p.channels) {
        target.push_back(c == "R" ? 0 : c == "G" ? 1 : c == "B" ? 2 : c == "A" ? 3 : -1);
    }
    bool hasAlpha = false;
    for (int t : target) hasAlpha |= t == 3;
    if (!hasAlpha) {
        for (int i = 0; i < width * height; ++i) image.rgba[static_cast<std::size_t>(i) * 4 + 3] = 1.0f;
    }
    std::vector<std::uint64_t> offsets(static_cast<std::size_t>(height));
    for (std::uint64_t& o : offsets) o = in.get<std::uint64_t>();
    for (std::uint64_t offset : offsets) {
        in.seek(static_cast<std::size_t>(offset));
        const int y = in.get<std::int32_t>() - box[1];
        const auto size = in.get<std::int32_t>();
        if (y < 0 || y >= height || size != static_cast<std::int32_t>(p.channels.size() * width * 4))
            in.fail("bad scan line");
        for (int t : target) {
            for (int x = 0; x < width; ++x) {
                const float v = in.get<float>();
                if (t >= 0) image.pixel(x, y)[t] = v;
            }
        }
    }
    return placeOnFrame(std::move(image), box[0] - p.display[0], box[1] - p.display[1], p.display[2] - p.display[0] + 1,
                        p.display[3] - p.display[1] + 1);
}

void saveEXR(os::NewFile& file, const testhost::Image& image) {
    std::string out;
    put<std::uint32_t>(out, kMagic);
    put<std::uint32_t>(out, 2);
    std::string channels;
    for (const char* c : kChannels) {
        channels += c;
        channels += '\0';
        put<std::int32_t>(channels, kFloat);
        channels.append(4, '\0');  // linear flag and reserved
        put<std::int32_t>(channels, 1);
        put<std::int32_t>(channels, 1);
    }
    channels += '\0';
    std::string box;
    for (std::int32_t v : {0, 0, image.width - 1, image.height - 1}) put<std::int32_t>(box, v);
    std::string one;
    put<float>(one, 1.0f);
    std::string centre;
    put<float>(centre, 0.0f);
    put<float>(centre, 0.0f);
    attribute(out, "channels", "chlist", channels);
    attribute(out, "compression", "compression", std::string(1, '\0'));
    attribute(out, "dataWindow", "box2i", box);
    attribute(out, "displayWindow", "box2i", box);
    attribute(out, "lineOrder", "lineOrder", std::string(1, '\0'));
    attribute(out, "pixelAspectRatio", "float", one);
    attribute(out, "screenWindowCenter", "v2f", centre);
    attribute(out, "screenWindowWidth", "float", one);
    out += '\0';
    const std::size_t lineBytes = 8 + static_cast<std::size_t>(image.width) * 4 * 4;
    const std::size_t first = out.size() + static_cast<std::size_t>(image.height) * 8;
    for (int y = 0; y < image.height; ++y) put<std::uint64_t>(out, first + y * lineBytes);
    for (int y = 0; y < image.height; ++y) {
        put<std::int32_t>(out, y);
        put<std::int32_t>(out, image.width * 4 * 4);
        for (int c : kChannelIndex) {
            for (int x = 0; x < image.width; ++x) put<float>(out, image.pixel(x, y)[c]);
        }
    }
    file.write(out.data(), out.size());
}

}  // namespace orvane_render
