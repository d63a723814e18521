// OpenEXR float frames without the OpenEXR library, for builds that have none (the Windows build):
// scan-line files of 32-bit float channels without compression, which every OpenEXR reader takes.
// Reading takes uncompressed scan-line files (of a multipart file, its first part, as the OpenEXR
// library reads it) whose colour channels are 32-bit floats, chosen as the library's reader chooses.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <vector>

#include "orvane-render/CheckedSize.h"
#include "orvane-render/ExrChannels.h"
#include "orvane-render/ExrIO.h"
#include "orvane-render/InputFrames.h"
#include "testhost/System.h"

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
    std::size_t size() const { return data_.size() - at_; }
    char peek() const {
        need(1);
        return data_[at_];
    }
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

// What the reader takes from a header: the channels in file order with their sizes and where
// their values go, the windows (min x, min y, max x, max y), and where the offset table starts.
struct Parsed {
    struct Channel {
        ExrChannel channel;
        std::int32_t type = kFloat;
        int bytes = 4;           // of one value
        std::vector<int> slots;  // of the RGBA pixel it fills; none for a channel not read
    };
    std::vector<Channel> channels;
    std::int32_t data[4] = {};
    std::int32_t display[4] = {};
    std::size_t tableAt = 0;
    bool multipart = false;

    // The values a channel has between `min` and `max`, one every `sampling`.
    static std::uint64_t samples(std::int32_t min, std::int32_t max, int sampling) {
        const auto floorDiv = [&](std::int64_t a) { return a >= 0 ? a / sampling : -((-a + sampling - 1) / sampling); };
        return static_cast<std::uint64_t>(floorDiv(max) - floorDiv(std::int64_t{min} - 1));
    }
    // The bytes of scan line `y`, and of them all.
    std::uint64_t lineBytes(std::int32_t y) const {
        std::uint64_t n = 0;
        for (const Channel& c : channels) {
            if (samples(y, y, c.channel.ySampling) > 0) {
                n = sizeSum(n, sizeProduct(c.bytes, samples(data[0], data[2], c.channel.xSampling)));
            }
        }
        return n;
    }
    std::uint64_t pixelBytes() const {
        std::uint64_t n = 0;
        for (const Channel& c : channels) {
            n = sizeSum(n, sizeProduct(c.bytes, samples(data[0], data[2], c.channel.xSampling),
                                       samples(data[1], data[3], c.channel.ySampling)));
        }
        return n;
    }
    std::uint64_t lines() const { return samples(data[1], data[3], 1); }
    // What the header says the file holds at least: the offset table, and each line's block.
    std::uint64_t leastBytes() const {
        return sizeSum(tableAt, sizeProduct(lines(), 8 + blockHeaderBytes()), pixelBytes());
    }
    // Each scan line's block: its offset, and before its values the part number (in a multipart
    // file), the line and the byte count.
    std::uint64_t blockHeaderBytes() const { return multipart ? 12 : 8; }
};

// The attributes of one header, up to its end; `onAttribute` sees each one's name, type and value.
template <typename F>
void readAttributes(Reader& in, F onAttribute) {
    for (std::string attr = in.name(); !attr.empty(); attr = in.name()) {
        const std::string type = in.name();
        const auto size = in.get<std::int32_t>();
        if (size < 0) in.fail("bad attribute size");
        const std::string bytes = in.bytes(static_cast<std::size_t>(size));
        Reader value(bytes, in.path());
        onAttribute(attr, type, value);
    }
}

// The attributes this reader takes, with the type the OpenEXR library requires of each and the
// size of its value (0 when it varies).
struct KnownAttribute {
    const char* name;
    const char* type;
    std::size_t bytes;
};
constexpr KnownAttribute kKnownAttributes[] = {
    {"channels", "chlist", 0},   {"compression", "compression", 1},
    {"dataWindow", "box2i", 16}, {"displayWindow", "box2i", 16},
    {"type", "string", 0},
};

// Refuses a known attribute of another type or size: its value would be misread.
void checkAttribute(const Reader& in, const std::string& attr, const std::string& type, const Reader& value) {
    for (const KnownAttribute& known : kKnownAttributes) {
        if (attr != known.name) continue;
        if (type != known.type) in.fail("the " + attr + " attribute is of type " + type + ", not " + known.type);
        if (known.bytes != 0 && value.size() != known.bytes) {
            in.fail("the " + attr + " attribute holds " + std::to_string(value.size()) + " bytes, not " +
                    std::to_string(known.bytes));
        }
    }
}

// A multipart file is read as the OpenEXR library reads it: its first part.
Parsed parseHeader(Reader& in) {
    Parsed p;
    if (in.get<std::uint32_t>() != kMagic) in.fail("not an OpenEXR file");
    const auto version = in.get<std::uint32_t>();
    if ((version & 0xFFu) != 2u) in.fail("not an OpenEXR file of version 2");
    if (version & 0x800u) in.fail("deep data files are not read");
    if (version & 0x200u) in.fail("tiled files are not read by this build");
    p.multipart = (version & 0x1000u) != 0;
    bool haveData = false, haveDisplay = false;
    readAttributes(in, [&](const std::string& attr, const std::string& type, Reader& value) {
        checkAttribute(in, attr, type, value);
        if (attr == "channels") {
            for (std::string c = value.name(); !c.empty(); c = value.name()) {
                const auto type = value.get<std::int32_t>();
                if (type < 0 || type > kFloat) in.fail("channel " + c + " has an unknown pixel type");
                value.bytes(4);
                Parsed::Channel channel;
                channel.channel.name = c;
                channel.channel.xSampling = value.get<std::int32_t>();
                channel.channel.ySampling = value.get<std::int32_t>();
                channel.type = type;
                channel.bytes = type == 1 ? 2 : 4;
                p.channels.push_back(channel);
            }
            if (value.size() != 0) in.fail("the channels attribute holds bytes past its list's end");
        } else if (attr == "compression") {
            if (value.get<std::uint8_t>() != 0) in.fail("compressed files are not read by this build");
        } else if (attr == "dataWindow") {
            for (std::int32_t& v : p.data) v = value.get<std::int32_t>();
            haveData = true;
        } else if (attr == "displayWindow") {
            for (std::int32_t& v : p.display) v = value.get<std::int32_t>();
            haveDisplay = true;
        } else if (attr == "type") {
            if (value.bytes(value.size()) != "scanlineimage") in.fail("only scan-line parts are read by this build");
        }
    });
    if (p.multipart) {
        // The other parts' headers, then an empty one; part 0's offsets come first.
        while (in.peek() != '\0') readAttributes(in, [](const std::string&, const std::string&, Reader&) {});
        in.get<std::uint8_t>();
    }
    if (!haveData) in.fail("no data window");
    if (!haveDisplay) in.fail("no display window");
    for (const std::int32_t* w : {p.data, p.display}) {
        if (std::int64_t{w[2]} - w[0] < 0 || std::int64_t{w[3]} - w[1] < 0 || std::int64_t{w[2]} - w[0] >= 0x7FFFFFFF ||
            std::int64_t{w[3]} - w[1] >= 0x7FFFFFFF) {
            in.fail("empty data or display window");
        }
    }
    std::vector<ExrChannel> channels;
    for (const Parsed::Channel& c : p.channels) channels.push_back(c.channel);
    ExrColour colour;
    try {
        colour = chooseColour(channels, p.data[0], p.data[1], std::int64_t{p.data[2]} - p.data[0] + 1,
                              std::int64_t{p.data[3]} - p.data[1] + 1);
    } catch (const std::exception& e) {
        in.fail(e.what());
    }
    const std::vector<std::string> names = colour.names();
    for (Parsed::Channel& c : p.channels) {
        for (int slot = 0; slot < 4; ++slot) {
            if (names[static_cast<std::size_t>(slot)] != c.channel.name) continue;
            if (c.type != kFloat) in.fail("channel " + c.channel.name + " is not 32-bit float");
            c.slots.push_back(slot);
        }
    }
    p.tableAt = in.at();
    return p;
}

std::ifstream openFile(const std::string& path) {
    std::ifstream file(testhost::pathFromUtf8(path), std::ios::binary);
    if (!file) throw std::runtime_error("cannot read " + path + ": cannot open the file");
    return file;
}

std::string readAll(std::ifstream& file, std::size_t most = std::string::npos) {
    std::string data;
    char chunk[65536];
    while (data.size() < most && file.read(chunk, sizeof chunk).gcount() > 0) {
        data.append(chunk, static_cast<std::size_t>(file.gcount()));
    }
    return data;
}

// Where each scan line's values start in the file of `size` bytes. The n-th entry of the offset
// table must lead to the block of line data-window-min-y + n, whole within the file: a block
// placed at any other line would leave its own line empty. `read(at, n)` gives the file's n bytes
// from `at`, fewer at its end.
template <typename Read>
std::vector<std::uint64_t> lineStarts(const Reader& in, const Parsed& p, std::uint64_t size, Read read) {
    const std::uint64_t lines = p.lines();
    const std::string table = read(p.tableAt, lines * 8);
    Reader entries(table, in.path());
    const std::uint64_t tableEnd = p.tableAt + lines * 8;
    const std::uint64_t header = p.blockHeaderBytes();
    std::vector<std::uint64_t> starts(static_cast<std::size_t>(lines));
    for (std::uint64_t n = 0; n < lines; ++n) {
        const auto y = static_cast<std::int32_t>(p.data[1] + static_cast<std::int64_t>(n));
        const std::string line = "line " + std::to_string(y);
        const auto at = entries.get<std::uint64_t>();
        if (at < tableEnd || at > size - header) {
            in.fail("the offset table's entry for " + line + " points outside the pixel data");
        }
        const std::string bytes = read(at, header);
        Reader block(bytes, in.path());
        if (p.multipart) {
            if (const auto part = block.get<std::int32_t>(); part != 0) {
                in.fail("the offset table's entry for " + line + " leads to a block of part " + std::to_string(part));
            }
        }
        if (const auto named = block.get<std::int32_t>(); named != y) {
            in.fail("the offset table's entry for " + line + " leads to a block naming line " + std::to_string(named));
        }
        const auto count = block.get<std::int32_t>();
        if (count < 0 || static_cast<std::uint64_t>(count) != p.lineBytes(y)) {
            in.fail("the block of " + line + " holds " + std::to_string(count) + " bytes, not " +
                    std::to_string(p.lineBytes(y)));
        }
        if (static_cast<std::uint64_t>(count) > size - header - at) {
            in.fail("the file is cut short in its pixel data (block " + std::to_string(n + 1) + " of " +
                    std::to_string(lines) + "; the file has " + std::to_string(size) + " bytes)");
        }
        starts[static_cast<std::size_t>(n)] = at + header;
    }
    return starts;
}

}  // namespace

ExrHeader readEXRHeader(const std::string& path) {
    // Headers are small; of what follows, only the offset table and each block's start are read.
    std::ifstream file = openFile(path);
    const std::string data = readAll(file, 1 << 20);
    Reader in(data, path);
    const Parsed p = parseHeader(in);
    ExrHeader h{p.display[2] - p.display[0] + 1, p.display[3] - p.display[1] + 1, p.data[2] - p.data[0] + 1,
                p.data[3] - p.data[1] + 1};
    file.clear();
    file.seekg(0, std::ios::end);
    const auto size = static_cast<std::uint64_t>(file.tellg());
    if (size < p.leastBytes()) {
        in.fail("it claims " + std::to_string(h.dataWidth) + " x " + std::to_string(h.dataHeight) +
                " pixels, more than its " + std::to_string(size) + " bytes can hold");
    }
    lineStarts(in, p, size, [&](std::uint64_t at, std::uint64_t n) {
        std::string bytes(static_cast<std::size_t>(n), '\0');
        file.clear();
        file.seekg(static_cast<std::streamoff>(at));
        file.read(bytes.data(), static_cast<std::streamsize>(n));
        bytes.resize(static_cast<std::size_t>(file.gcount()));
        return bytes;
    });
    return h;
}

testhost::Image loadEXR(const std::string& path) {
    std::ifstream file = openFile(path);
    const std::string data = readAll(file);
    Reader in(data, path);
    const Parsed p = parseHeader(in);
    const std::int32_t* box = p.data;
    const int width = box[2] - box[0] + 1;
    const int height = box[3] - box[1] + 1;
    if (data.size() < p.leastBytes()) in.fail("truncated");
    const std::vector<std::uint64_t> starts =
        lineStarts(in, p, data.size(), [&](std::uint64_t at, std::uint64_t n) { return data.substr(at, n); });
    testhost::Image image(width, height);
    bool hasAlpha = false;
    for (const Parsed::Channel& c : p.channels) hasAlpha |= !c.slots.empty() && c.slots.front() == 3;
    if (!hasAlpha) {
        for (std::size_t i = 3; i < image.rgba.size(); i += 4) image.rgba[i] = 1.0f;
    }
    for (int y = 0; y < height; ++y) {
        in.seek(static_cast<std::size_t>(starts[static_cast<std::size_t>(y)]));
        const std::int32_t line = box[1] + y;
        for (const Parsed::Channel& c : p.channels) {
            if (Parsed::samples(line, line, c.channel.ySampling) == 0) continue;
            if (c.slots.empty()) {
                in.bytes(static_cast<std::size_t>(c.bytes * Parsed::samples(box[0], box[2], c.channel.xSampling)));
                continue;
            }
            for (int x = 0; x < width; ++x) {
                const float v = in.get<float>();
                for (int slot : c.slots) image.pixel(x, y)[slot] = v;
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
