// orvane-render's input frames and the memory a run holds: the order of a folder's frames, what
// an OpenEXR frame is, frames read only when the effect asks for them, headers checked before any
// pixels, and runs larger than the machine refused before they start.
#include <gtest/gtest.h>

#include <CL/cl.h>
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tool/ExrBytes.h"
#include "tool/ToolTestSupport.h"
#include "testhost/FrameSource.h"
#include "testhost/PngFile.h"

namespace fs = std::filesystem;

using tooltest::readFile;
using tooltest::shellQuoted;

namespace {

// AddressSanitizer reserves terabytes of address space as it starts: under it no address-space
// limit can be set, and the runs that need one are left out.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSpaceLimits = false;
#else
constexpr bool kAddressSpaceLimits = true;
#endif

struct ToolRun {
    int code = -1;
    std::string output;
};

std::string frameName(int frame, const char* ext) {
    char name[32];
    std::snprintf(name, sizeof name, "frame_%04d.%s", frame, ext);
    return name;
}

// A picture whose every pixel differs, alpha 1.
testhost::Image picture(int width, int height, int seed = 0) {
    testhost::Image image(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            float* p = image.pixel(x, y);
            p[0] = static_cast<float>((x * 37 + seed * 11) % 97) / 96.0f;
            p[1] = static_cast<float>((y * 53 + seed * 7) % 89) / 88.0f;
            p[2] = static_cast<float>((x * 13 + y * 29) % 83) / 82.0f;
            p[3] = 1.0f;
        }
    }
    return image;
}

// An RGBA float OpenEXR file of `pixels`, with its data window at (x, y) and the display window given.
void writeEXR(const fs::path& path, const testhost::Image& pixels, int x, int y, const Imath::Box2i& display) {
    const Imath::Box2i data(Imath::V2i(x, y), Imath::V2i(x + pixels.width - 1, y + pixels.height - 1));
    Imf::Header header(display, data);
    const char* names[4] = {"R", "G", "B", "A"};
    for (const char* n : names) header.channels().insert(n, Imf::Channel(Imf::FLOAT));
    Imf::OutputFile file(path.string().c_str(), header);
    Imf::FrameBuffer fb;
    const std::size_t xStride = 4 * sizeof(float);
    const std::size_t yStride = xStride * pixels.width;
    char* base = reinterpret_cast<char*>(const_cast<float*>(pixels.rgba.data())) -
                 (static_cast<std::ptrdiff_t>(x) * xStride + static_cast<std::ptrdiff_t>(y) * yStride);
    for (int c = 0; c < 4; ++c) fb.insert(names[c], Imf::Slice(Imf::FLOAT, base + c * sizeof(float), xStride, yStride));
    file.setFrameBuffer(fb);
    file.writePixels(pixels.height);
}

class ToolInput : public ::testing::Test {
protected:
    ToolInput() : dir(tooltest::freshTestFolder(ORVANE_TOOL_TEST_DIR)) {}

    // Runs the tool with `args` (each one word), after the shell commands of `prefix`.
    ToolRun run(const std::vector<std::string>& args, const std::string& prefix = "") const {
        std::string command = prefix.empty() ? "" : prefix + "; ";
        command += "exec " + shellQuoted(ORVANE_RENDER);
        for (const std::string& a : args) command += " " + shellQuoted(a);
        const fs::path log = dir / "run.log";
        command = "(" + command + ") > " + shellQuoted(log.string()) + " 2>&1";
        const int status = std::system(("bash -c " + shellQuoted(command)).c_str());
        ToolRun r;
        r.output = readFile(log);
        if (WIFEXITED(status)) r.code = WEXITSTATUS(status);
        return r;
    }

    // The frames a run writes, by file name.
    static std::map<std::string, std::string> framesIn(const fs::path& folder) {
        std::map<std::string, std::string> frames;
        for (const auto& e : fs::directory_iterator(folder)) {
            const std::string name = e.path().filename().string();
            if (name != "effect-debugger.log") frames[name] = readFile(e.path());
        }
        return frames;
    }

    // Renders `input` as EXR frames into `out` and returns them.
    std::map<std::string, std::string> renderOf(const std::vector<std::string>& inputArgs, const std::string& out,
                                                std::vector<std::string> extra = {}) const {
        std::vector<std::string> args = inputArgs;
        args.insert(args.end(), {"-o", (dir / out).string(), "--exr"});
        args.insert(args.end(), extra.begin(), extra.end());
        const ToolRun r = run(args);
        EXPECT_EQ(r.code, 0) << r.output;
        return framesIn(dir / out);
    }

    fs::path dir;
};

// ---- the order of a folder's frames, and entries that cannot be read --------------------------------

TEST_F(ToolInput, FolderFramesAreTakenInNumberOrderAndAnEntryThatCannotBeReadIsRefused) {
    fs::create_directories(dir / "padded");
    fs::create_directories(dir / "unpadded");
    for (int i = 0; i < 12; ++i) {
        const testhost::Image frame = picture(24, 14, i);
        testhost::savePNG((dir / "padded" / frameName(i, "png")).string(), frame);
        testhost::savePNG((dir / "unpadded" / ("img" + std::to_string(i) + ".png")).string(), frame);
    }
    const std::vector<std::string> params{"--set", "Trail Frames=3"};
    EXPECT_EQ(renderOf({"-i", (dir / "unpadded").string()}, "from-unpadded", params),
              renderOf({"-i", (dir / "padded").string()}, "from-padded", params));

    // Each would shift every later frame by one if it were passed over; two files of one number
    // would render that frame twice.
    const auto copyOfImg3 = [](const fs::path& p) { fs::copy_file(p.parent_path() / "img3.png", p); };
    const std::string img3 = (dir / "unpadded" / "img3.png").string();
    struct Case {
        const char* name;
        std::string message;
        void (*make)(const fs::path&);
    };
    const Case cases[] = {
        {"img12.png", "img12.png: it is a link to nothing",
         [](const fs::path& p) { fs::create_symlink(p.parent_path() / "gone.png", p); }},
        {"img5a.png", "img5a.png: not a file", [](const fs::path& p) { fs::create_directory(p); }},
        {"img3.exr", "two files of one frame: " + (dir / "unpadded" / "img3.exr").string() + " and " + img3,
         copyOfImg3},
        {"img03.png", "two files of one frame: " + (dir / "unpadded" / "img03.png").string() + " and " + img3,
         copyOfImg3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.make(dir / "unpadded" / c.name);
        const ToolRun r = run({"-i", (dir / "unpadded").string(), "-o", (dir / "refused").string()});
        EXPECT_EQ(r.code, 1) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        EXPECT_FALSE(fs::exists(dir / "refused"));
        fs::remove(dir / "unpadded" / c.name);
    }
}

// ---- presets ----------------------------------------------------------------------------------------

TEST_F(ToolInput, APresetChosenWithSetIsAppliedAsWithPreset) {
    for (const char* host : {"aftereffects", "premiere"}) {
        SCOPED_TRACE(host);
        const std::vector<std::string> clip{"--size", "48x27", "-f", "3-4", "--host", host};
        const auto chosen = renderOf(clip, std::string("set-") + host, {"--set", "Preset=Memory Blocks"});
        EXPECT_EQ(chosen, renderOf(clip, std::string("preset-") + host, {"--preset", "Memory Blocks"}));
        EXPECT_EQ(chosen, renderOf(clip, std::string("item-") + host, {"--set", "Preset=5"}));  // its item number
        EXPECT_NE(chosen, renderOf(clip, std::string("defaults-") + host));
    }
}

// ---- OpenEXR windows ----------------------------------------------------------------------------------

TEST_F(ToolInput, OpenEXRFramesAreTheirDisplayWindowWithTheDataWindowInPlace) {
    const testhost::Image pixels = picture(32, 18);
    // The same frame written whole, for each placing of the data window in a 64 x 36 display window.
    struct Case {
        const char* name;
        int x, y;  // the data window's top left
        int displayX, displayY;
    };
    const Case cases[] = {
        {"offset", 10, 5, 0, 0},
        {"moved-display", 110, 105, 100, 100},
        {"cut", -4, 25, 0, 0},  // reaches past the display window's left and bottom edges
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Imath::Box2i display(Imath::V2i(c.displayX, c.displayY), Imath::V2i(c.displayX + 63, c.displayY + 35));
        writeEXR(dir / (std::string(c.name) + ".exr"), pixels, c.x, c.y, display);
        testhost::Image whole(64, 36);  // transparent black around the data window
        for (int y = 0; y < pixels.height; ++y) {
            for (int x = 0; x < pixels.width; ++x) {
                const int wx = c.x - c.displayX + x, wy = c.y - c.displayY + y;
                if (wx < 0 || wy < 0 || wx >= 64 || wy >= 36) continue;
                std::copy(pixels.pixel(x, y), pixels.pixel(x, y) + 4, whole.pixel(wx, wy));
            }
        }
        writeEXR(dir / (std::string(c.name) + "-whole.exr"), whole, 0, 0,
                 Imath::Box2i(Imath::V2i(0, 0), Imath::V2i(63, 35)));
        const auto placed = renderOf({"-i", (dir / (std::string(c.name) + ".exr")).string()}, c.name);
        EXPECT_EQ(placed, renderOf({"-i", (dir / (std::string(c.name) + "-whole.exr")).string()},
                                   std::string(c.name) + "-whole"));
        const ToolRun r = run({"-i", (dir / (std::string(c.name) + ".exr")).string(), "-o", (dir / "size").string()});
        EXPECT_NE(r.output.find("rendered 1 frames of 64 x 36"), std::string::npos) << r.output;
    }
    // Frames sharing a display window are one sequence, whatever their data windows.
    const ToolRun r = run({"-i", (dir / "offset.exr").string(), (dir / "cut.exr").string(),
                           (dir / "offset-whole.exr").string(), "-o", (dir / "sequence").string()});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find("rendered 3 frames of 64 x 36"), std::string::npos) << r.output;
}

// ---- frames read as the effect asks for them -----------------------------------------------------------

// Opens of each file in `folder` while `during` runs, from the kernel's file events.
std::map<std::string, int> opensDuring(const fs::path& folder, const std::function<void()>& during) {
    std::map<std::string, int> opens;
    const int fd = inotify_init1(IN_NONBLOCK);
    if (fd < 0 || inotify_add_watch(fd, folder.string().c_str(), IN_OPEN) < 0) {
        ADD_FAILURE() << "inotify is not available";
        if (fd >= 0) close(fd);
        return opens;
    }
    during();
    alignas(inotify_event) char buffer[1 << 16];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
        for (char* at = buffer; at < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            if (event->mask & IN_Q_OVERFLOW) ADD_FAILURE() << "file events were lost";
            if (event->len > 0) ++opens[event->name];
            at += sizeof(inotify_event) + event->len;
        }
    }
    close(fd);
    return opens;
}

TEST_F(ToolInput, OnlyTheFramesTheEffectAsksForAreDecodedAndEverythingElseIsCheckedFirst) {
    // A long folder whose frames from 60 on have whole headers but pixel data that cannot be
    // decoded: a run that decodes one of them fails.
    const fs::path in = dir / "long";
    fs::create_directories(in);
    constexpr int kFrames = 300;
    for (int i = 0; i < kFrames; ++i) {
        const fs::path file = in / frameName(i, "png");
        testhost::savePNG(file.string(), picture(16, 9, i));
        if (i >= 60) {
            std::string bytes = readFile(file);
            const std::size_t idat = bytes.find("IDAT");
            ASSERT_NE(idat, std::string::npos);
            bytes[idat + 4] = '\xFF';  // the compressed stream's header
            bytes[idat + 5] = '\xFF';
            // The chunk's checksum made to agree: the file is whole, its pixels undecodable.
            std::uint32_t length = 0;
            for (std::size_t k = idat - 4; k < idat; ++k) length = (length << 8) | static_cast<unsigned char>(bytes[k]);
            const std::uint32_t crc =
                testhost::pngChunkCrc(reinterpret_cast<const unsigned char*>(bytes.data() + idat), length + 4);
            for (int k = 0; k < 4; ++k) bytes[idat + 4 + length + k] = static_cast<char>((crc >> (24 - 8 * k)) & 0xFF);
            std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
        }
    }
    const fs::path out = dir / "out";

    // Each file's header is read once; the pixels of frames 0 to 59 once each.
    ToolRun r;
    const std::map<std::string, int> opens = opensDuring(in, [&] {
        r = run({"-i", in.string(), "-f", "0-59", "-o", out.string()});
    });
    EXPECT_EQ(r.code, 0) << r.output;
    int decoded = 0;
    for (int i = 0; i < kFrames; ++i) {
        const auto it = opens.find(frameName(i, "png"));
        const int count = it == opens.end() ? 0 : it->second;
        EXPECT_GE(count, 1) << "the header of frame " << i << " was not read";
        decoded += count - 1;
        if (i >= 60) {
            EXPECT_EQ(count, 1) << "frame " << i << " was decoded";
        } else {
            EXPECT_EQ(count, 2) << "frame " << i;
        }
    }
    EXPECT_EQ(decoded, 60);

    // A parameter is refused before any frame is decoded.
    r = run({"-i", in.string(), "--set", "Trail Frame=3", "-o", (dir / "typo").string()});
    EXPECT_EQ(r.code, 1) << r.output;
    EXPECT_NE(r.output.find("unknown parameter \"Trail Frame\""), std::string::npos) << r.output;

    // A frame that cannot be decoded while rendering stops the run with its name; the frames
    // before it are whole, and nothing is left under its name or a temporary one.
    const fs::path whole = dir / "whole";
    r = run({"-i", in.string(), "-f", "55-70", "-o", whole.string()});
    EXPECT_EQ(r.code, 2) << r.output;
    EXPECT_NE(r.output.find("frame 60 failed"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("cannot read " + (in / frameName(60, "png")).string()), std::string::npos) << r.output;
    // With the effect's last error line.
    EXPECT_NE(r.output.find("bad zlib header; the effect logged: ERROR [Orvane.cpp:"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("] :: PF_Cmd_SMART_RENDER_GPU. Code: PF_Err_INTERNAL_STRUCT_DAMAGED (512); see "),
              std::string::npos)
        << r.output;
    std::vector<std::string> written;
    for (const auto& [name, bytes] : framesIn(whole)) written.push_back(name);
    EXPECT_EQ(written, (std::vector<std::string>{frameName(55, "png"), frameName(56, "png"), frameName(57, "png"),
                                                 frameName(58, "png"), frameName(59, "png")}));
    // The Premiere Pro host reads the frame before the effect is called: no error line of the
    // effect is this failure's, though the folder's log holds the last run's.
    r = run({"-i", in.string(), "-f", "55-70", "-o", whole.string(), "--host", "premiere"});
    EXPECT_EQ(r.code, 2) << r.output;
    EXPECT_NE(r.output.find("frame 60 failed: cannot read"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("the effect logged"), std::string::npos) << r.output;
}

TEST_F(ToolInput, AHeaderClaimingMorePixelsThanItsFileHoldsIsRefusedWithoutDecoding) {
    // 12 KB files claiming 20000 x 20000 pixels. Decoding one would take gigabytes: the address
    // space is limited well below that.
    std::string png = std::string("\x89PNG\r\n\x1a\n") + std::string("\0\0\0\x0dIHDR", 8);
    for (std::uint32_t v : {20000u, 20000u}) {
        for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<char>((v >> shift) & 0xFF));
    }
    png += std::string("\x08\x06\0\0\0", 5) + std::string(4, '\0');  // 8-bit RGBA; the checksum
    png.resize(12288, '\0');
    std::ofstream(dir / "huge.png", std::ios::binary) << png;
    {
        // Its header and a table of block offsets, and nothing else.
        Imf::Header header(20000, 20000);
        header.compression() = Imf::ZIP_COMPRESSION;
        for (const char* n : {"R", "G", "B"}) header.channels().insert(n, Imf::Channel(Imf::FLOAT));
        Imf::OutputFile file((dir / "huge.exr").string().c_str(), header);
    }
    ASSERT_LT(fs::file_size(dir / "huge.exr"), 12288u);
    fs::resize_file(dir / "huge.exr", 12288);

    for (const char* name : {"huge.png", "huge.exr"}) {
        SCOPED_TRACE(name);
        const ToolRun r = run({"-i", (dir / name).string(), "-o", (dir / "out").string()},
                              kAddressSpaceLimits ? "ulimit -v 4000000" : "");
        EXPECT_EQ(r.code, 1) << r.output;
        EXPECT_NE(r.output.find("cannot read " + (dir / name).string() +
                                ": it claims 20000 x 20000 pixels, more than its 12288 bytes can hold"),
                  std::string::npos)
            << r.output;
        EXPECT_FALSE(fs::exists(dir / "out"));
    }
}

TEST_F(ToolInput, AnOpenEXRHeaderWhoseSizesCannotBeCountedIsRefusedBeforeAnythingIsMade) {
    using tooltest::exrValue;
    // A tiled file of four float channels: one tile after the offset table, whatever the tiles' size.
    const auto tiled = [](std::uint32_t tileWidth, std::uint32_t tileHeight, std::array<std::int32_t, 4> data) {
        tooltest::ExrHeaderBytes header{.channels = {{"A"}, {"B"}, {"G"}, {"R"}},
                                        .dataWindow = data,
                                        .displayWindow = {0, 0, 15, 15}};
        header.more = tooltest::exrAttribute("tiles", "tiledesc",
                                             exrValue(tileWidth) + exrValue(tileHeight) + std::string(1, '\0'));
        std::string bytes = tooltest::exrHeader(header, 0x200);
        // The tile's offset; its x, y, levels and byte count; its bytes.
        bytes += exrValue(static_cast<std::uint64_t>(bytes.size() + 8)) + std::string(16, '\0') + exrValue(64);
        return bytes + std::string(64, '\0');
    };
    const auto tooLarge = [](const std::string& bytes) {
        return "it claims 1073741824 x 1073741824 pixels, more than its " + std::to_string(bytes.size()) +
               " bytes can hold";
    };
    constexpr std::int32_t kHalf = 1 << 29;
    const std::string tiledOf2To64 = tiled(1u << 30, 1u << 30, {-kHalf, -kHalf, kHalf - 1, kHalf - 1});
    const std::string scanLinesOf2To64 = tooltest::exrScanLineFileOf2To64Bytes();
    struct Case {
        const char* name;
        std::string bytes;
        std::string reason;
    };
    const Case cases[] = {
        {"tile-width-0.exr", tiled(0, 16, {0, 0, 15, 15}), "empty tiles (0 x 16 pixels)"},
        {"tile-height-0.exr", tiled(16, 0, {0, 0, 15, 15}), "empty tiles (16 x 0 pixels)"},
        // 2^30 x 2^30 pixels of 16 bytes in one tile, and over scan lines with subsampled channels.
        {"tiled.exr", tiledOf2To64, tooLarge(tiledOf2To64)},
        {"scan-lines.exr", scanLinesOf2To64, tooLarge(scanLinesOf2To64)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(dir / c.name, std::ios::binary) << c.bytes;
        const ToolRun r = run({"-i", (dir / c.name).string(), "-o", (dir / "out").string()},
                              kAddressSpaceLimits ? "ulimit -v 4000000" : "");
        EXPECT_EQ(r.code, 1) << r.output;
        EXPECT_NE(r.output.find("cannot read " + (dir / c.name).string() + ": " + c.reason), std::string::npos)
            << r.output;
        EXPECT_FALSE(fs::exists(dir / "out"));
        fs::remove_all(dir / "out");
    }
}

// ---- runs larger than the machine --------------------------------------------------------------------

TEST_F(ToolInput, ARunTheMachineCannotHoldIsRefusedBeforeRenderingNamingTheNeedAndTheLimit) {
    cl_platform_id platform = nullptr;
    cl_device_id device = nullptr;
    ASSERT_EQ(clGetPlatformIDs(1, &platform, nullptr), CL_SUCCESS);
    ASSERT_EQ(clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 1, &device, nullptr), CL_SUCCESS);
    cl_ulong global = 0;
    clGetDeviceInfo(device, CL_DEVICE_GLOBAL_MEM_SIZE, sizeof global, &global, nullptr);

    struct Case {
        std::vector<std::string> args;
        std::string prefix;
        std::string message;
        std::string limit;
    };
    std::vector<Case> cases;
    if (kAddressSpaceLimits) {
        // 400 frames of 1920 x 1080 on the device, about 13 GB, under an address-space limit of
        // about 6 GB (a machine with less available, or a smaller device, is named instead).
        const bool bigDevice = global > 14'000'000'000ull;
        cases.push_back(
            {{"--size", "1920x1080", "--set", "Trail Frames=400", "--set", "Buffer Size=2048", "-f", "399"},
             "ulimit -v 6000000",
             std::string("cannot render 1920 x 1080 frames with Trail Frames 400 at Buffer Size 2048: the ") +
                 (bigDevice ? "run would hold about " : ""),
             bigDevice ? "more than the " : "more than its global memory, "});
    }
    // 400 frames of 3840 x 2160 take 53 GB; a device with that much is not refused.
    if (global < 400ull * 3840 * 2160 * 16) {
        cases.push_back({{"--size", "3840x2160", "--set", "Trail Frames=400", "-f", "399-400"},
                         kAddressSpaceLimits ? "ulimit -v 8000000" : "",
                         "cannot render 3840 x 2160 frames with Trail Frames 400 at Buffer Size 512: the device "
                         "would hold about ",
                         "more than its global memory, "});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-o", (dir / "out").string()});
        const ToolRun r = run(args, c.prefix);
        EXPECT_EQ(r.code, 1) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        EXPECT_NE(r.output.find(c.limit), std::string::npos) << r.output;
        EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
        EXPECT_FALSE(fs::exists(dir / "out"));
    }
    // The same trail at a size the limit holds renders.
    const ToolRun r = run({"--size", "64x36", "--set", "Trail Frames=400", "-f", "399", "-o", (dir / "small").string()},
                          kAddressSpaceLimits ? "ulimit -v 6000000" : "");
    EXPECT_EQ(r.code, 0) << r.output;
}

}  // namespace
