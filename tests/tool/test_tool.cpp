// orvane-render as a user runs it: the built binary driven with real files, for what it must
// refuse before creating anything, how it writes frames, the inputs it reads and both hosts.
#include <gtest/gtest.h>

#include <CL/cl.h>
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>
#include <dlfcn.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tool/ToolTestSupport.h"
#include "testhost/FrameSource.h"
#include "testhost/PngFile.h"

namespace fs = std::filesystem;

using tooltest::readFile;
using tooltest::shellQuoted;

namespace {

// What one run of the tool left: how it ended, its stdout and stderr merged, and how long the
// shell took.
struct ToolRun {
    int code = -1;   // exit code, or -1 when killed
    int signal = 0;  // the signal that ended it
    std::string output;
    double seconds = 0.0;
};

// ---- files the tests make -------------------------------------------------------------------------

// Float RGBA frames; 'layout' names the channels each of the image's components goes to
// (empty names are left out).
void writeEXR(const fs::path& path, const testhost::Image& image, const std::array<std::string, 4>& names) {
    // The header takes its data window from the image size, and only channels with a name are
    // added.
    Imf::Header header(image.width, image.height);
    for (const std::string& n : names) {
        if (!n.empty()) header.channels().insert(n, Imf::Channel(Imf::FLOAT));
    }
    Imf::OutputFile file(path.string().c_str(), header);
    Imf::FrameBuffer fb;
    const std::size_t xStride = 4 * sizeof(float);
    // Slice takes a non-const char pointer; the writer only reads through it.
    char* base = reinterpret_cast<char*>(const_cast<float*>(image.rgba.data()));
    for (int c = 0; c < 4; ++c) {
        // Component c of pixel (x, y) sits at base + 4c + 16x + 16 width y, since xStride is 16
        // bytes and a row holds `width` of them.
        if (!names[c].empty())
            fb.insert(names[c], Imf::Slice(Imf::FLOAT, base + c * sizeof(float), xStride, xStride * image.width));
    }
    file.setFrameBuffer(fb);
    // All rows are written in one call.
    file.writePixels(image.height);
}

testhost::Image readEXR(const fs::path& path) {
    Imf::InputFile file(path.string().c_str());
    const Imath::Box2i w = file.header().dataWindow();
    // The image takes the data window's size: a window from 0 to 47 across gives width 48.
    testhost::Image image(w.max.x - w.min.x + 1, w.max.y - w.min.y + 1);
    Imf::FrameBuffer fb;
    const std::size_t xStride = 4 * sizeof(float);
    char* base = reinterpret_cast<char*>(image.rgba.data());
    // R, G, B and A are always asked for; OpenEXR fills any channel the file lacks with the
    // slice's fill value, zero by default.
    const char* names[4] = {"R", "G", "B", "A"};
    for (int c = 0; c < 4; ++c)
        fb.insert(names[c], Imf::Slice(Imf::FLOAT, base + c * sizeof(float), xStride, xStride * image.width));
    file.setFrameBuffer(fb);
    file.readPixels(w.min.y, w.max.y);
    return image;
}

// Most significant byte first, as PNG and zlib store 32-bit numbers: 0x0102A0FF gives the bytes 01
// 02 A0 FF.
void put32(std::string& s, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>((v >> shift) & 0xFF));
}

// A 16-bit RGBA PNG (values 0..65535, RGBA order), with stored (uncompressed) deflate blocks.
void writePNG16(const fs::path& path, int width, int height, const std::vector<uint16_t>& rgba) {
    // Each row is a filter type byte, then width x 4 samples as big-endian 16-bit values, so a row
    // takes 1 + 8 width bytes.
    std::string raw;
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);  // no filter
        for (int x = 0; x < width * 4; ++x) {
            const uint16_t v = rgba[static_cast<std::size_t>(y) * width * 4 + x];
            raw.push_back(static_cast<char>(v >> 8));
            raw.push_back(static_cast<char>(v & 0xFF));
        }
    }
    // The zlib stream header.
    std::string z = "\x78\x01";
    // Stored blocks hold at most 65535 bytes each, and the at == 0 test writes one empty final
    // block when raw is empty.
    for (std::size_t at = 0; at < raw.size() || at == 0; at += 65535) {
        const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
        // The final-block bit is set on the last block; the stored block type bits are zero.
        z.push_back(at + n >= raw.size() ? 1 : 0);
        // LEN is written little-endian, then its one's complement NLEN: n = 300 gives 2C 01 D3 FE.
        z.push_back(static_cast<char>(n & 0xFF));
        z.push_back(static_cast<char>(n >> 8));
        z.push_back(static_cast<char>(~n & 0xFF));
        z.push_back(static_cast<char>((~n >> 8) & 0xFF));
        z += raw.substr(at, n);
        if (at + n >= raw.size()) break;
    }
    // The zlib trailer is the Adler-32 of the uncompressed bytes: a starts at 1 and b at 0, both
    // kept modulo 65521, and they are stored big-endian as b then a.
    uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    put32(z, (b << 16) | a);
    // The length counts the data only, while the CRC covers the type and the data.
    auto chunk = [](std::string& out, const std::string& type, const std::string& data) {
        put32(out, static_cast<uint32_t>(data.size()));
        out += type + data;
        const std::string checked = type + data;
        put32(out, testhost::pngChunkCrc(reinterpret_cast<const unsigned char*>(checked.data()), checked.size()));
    };
    std::string ihdr;
    put32(ihdr, static_cast<uint32_t>(width));
    put32(ihdr, static_cast<uint32_t>(height));
    ihdr += std::string("\x10\x06\x00\x00\x00", 5);  // 16 bits, RGBA, deflate, no filter, no interlace
    // The PNG signature, followed by IHDR, one IDAT and IEND.
    std::string png = "\x89PNG\r\n\x1a\n";
    chunk(png, "IHDR", ihdr);
    chunk(png, "IDAT", z);
    chunk(png, "IEND", "");
    std::ofstream(path, std::ios::binary) << png;
}

// A small picture with values between the 8-bit steps.
testhost::Image picture(int width, int height) {
    testhost::Image image(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            float* p = image.pixel(x, y);
            p[0] = static_cast<float>(x * 977 % 65536) / 65535.0f;
            p[1] = static_cast<float>(y * 1499 % 65536) / 65535.0f;
            p[2] = static_cast<float>((x * 31 + y * 17) * 211 % 65536) / 65535.0f;
            p[3] = 1.0f;
        }
    }
    return image;
}

class Tool : public ::testing::Test {
protected:
    // Each test gets its own emptied folder under ORVANE_TOOL_TEST_DIR.
    Tool() : dir(tooltest::freshTestFolder(ORVANE_TOOL_TEST_DIR)) {}

    // Runs the tool with `args` (each one word) in `cwd`, under `prefix` shell commands.
    ToolRun run(const std::vector<std::string>& args, const std::string& prefix = "", const fs::path& cwd = {}) const {
        // The prefix runs first in the same subshell, so a ulimit it sets holds for the tool.
        std::string command = prefix.empty() ? "" : prefix + "; ";
        // With &&, a failed cd runs nothing.
        if (!cwd.empty()) command += "cd " + shellQuoted(cwd.string()) + " && ";
        // exec makes the tool replace the shell, so the end that gets reported is the tool's own.
        command += "exec " + shellQuoted(ORVANE_RENDER);
        for (const std::string& a : args) command += " " + shellQuoted(a);
        const fs::path log = dir / "run.log";
        // stdout and stderr go to run.log in the test folder, which each run rewrites.
        command = "(" + command + ") > " + shellQuoted(log.string()) + " 2>&1";
        const auto started = std::chrono::steady_clock::now();
        // std::system runs through /bin/sh, and bash -c then runs the command itself.
        const int status = std::system(("bash -c " + shellQuoted(command)).c_str());
        ToolRun r;
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        r.output = readFile(log);
        // std::system returns a wait status; when bash did not exit normally, code stays -1.
        if (WIFEXITED(status)) {
            r.code = WEXITSTATUS(status);
            if (r.code > 128) {  // bash reports a killed child as 128 + signal
                r.signal = r.code - 128;
                r.code = -1;
            }
        }
        return r;
    }

    // Renders `frames` of the generated clip at `size` into `out` (EXR or PNG).
    void render(const fs::path& out, const std::string& size, const std::string& frames, bool exr,
                std::vector<std::string> extra = {}) const {
        std::vector<std::string> args{"--size", size, "-f", frames, "-o", out.string()};
        if (exr) args.push_back("--exr");
        args.insert(args.end(), extra.begin(), extra.end());
        const ToolRun r = run(args);
        // An assert in this helper returns from the helper only; the calling test goes on, and the
        // failure still counts.
        ASSERT_EQ(r.code, 0) << r.output;
    }

    fs::path dir;
};

// ---- the output never overwrites the input ------------------------------------------------------

TEST_F(Tool, AnOutputFolderHoldingInputFramesIsRefusedBeforeAnythingIsWritten) {
    // A PNG render writes the input frames that every case below uses.
    render(dir / "in", "64x36", "0-1", false);
    // effect-debugger.log is removed, so the snapshot holds just the frames.
    fs::remove(dir / "in" / "effect-debugger.log");
    // The bytes of each file before the refused runs, to show they stay unchanged.
    std::map<fs::path, std::string> before;
    for (const auto& e : fs::directory_iterator(dir / "in")) before[e.path()] = readFile(e.path());
    // dir/link leads to dir/in, for the cases that reach the folder through it.
    fs::create_directory_symlink(dir / "in", dir / "link");

    struct Case {
        std::vector<std::string> args;
    };
    // Each case names dir/in as the output in a different form, or as the folder for UI pictures.
    const Case cases[] = {
        {{"-i", (dir / "in").string(), "-o", (dir / "in").string()}},
        {{"-i", (dir / "in" / "frame_0001.png").string(), "-o", (dir / "in" / "." / "").string()}},
        {{"-i", (dir / "link").string(), "-o", (dir / "in" / ".." / "in").string()}},  // another spelling
        {{"-i", (dir / "in").string(), "-o", (dir / "link").string()}},                // through a link
        {{"-i", (dir / "in").string(), "-o", "in"}},                                   // relative to the cwd
        {{"-i", (dir / "in").string(), "-o", (dir / "elsewhere").string(), "--ui-pictures", (dir / "in").string()}},
    };
    for (const Case& c : cases) {
        // Only the relative case ends with a bare "in"; it runs from dir, so "in" means dir/in.
        const bool relative = c.args.back() == "in";
        const ToolRun r = run(c.args, "", relative ? dir : fs::path());
        // args[3] is the -o value in every case.
        SCOPED_TRACE(c.args[3]);
        EXPECT_EQ(r.code, 1) << r.output;
        EXPECT_NE(r.output.find("holds the input frame"), std::string::npos) << r.output;
        std::map<fs::path, std::string> after;
        for (const auto& e : fs::directory_iterator(dir / "in")) after[e.path()] = readFile(e.path());
        // Every input frame keeps its bytes, and no file is added.
        EXPECT_EQ(after, before);
        // The --ui-pictures case is refused before its output folder is made.
        EXPECT_FALSE(fs::exists(dir / "elsewhere"));
    }
    // A folder beside the input is fine.
    EXPECT_EQ(run({"-i", (dir / "in").string(), "-o", (dir / "out").string()}).code, 0);
}

// ---- frames appear whole or not at all -------------------------------------------------------------

TEST_F(Tool, ARunStoppedWhileWritingLeavesNoTruncatedFrame) {
    // A file size limit fails the write of the first frame that passes it part way through (its
    // signal does not end the run). Noise keeps the frames from compressing below the limit, which
    // is above what else the run writes (the OpenCL compiler's temporary files).
    testhost::Image noise(2048, 1280);
    // A fixed seed keeps the noise, and with it the frame sizes, the same in every run.
    std::mt19937 random(7);
    for (float& v : noise.rgba) v = static_cast<float>(random() % 256) / 255.0f;
    testhost::savePNG((dir / "noise.png").string(), noise);
    for (const bool exr : {true, false}) {
        SCOPED_TRACE(exr ? "EXR" : "PNG");
        const fs::path out = dir / (exr ? "exr" : "png");
        std::vector<std::string> args{"-i",    (dir / "noise.png").string(),
                                      "-o",    out.string(),
                                      "--set", "Buffer Size=2048"};
        if (exr) args.push_back("--exr");
        // ulimit -f caps the size of any file the run writes.
        const ToolRun r = run(args, "ulimit -f 2000");
        // Code 2, not the 1 of a refusal.
        EXPECT_EQ(r.code, 2) << "signal " << r.signal << ": " << r.output;
        EXPECT_NE(r.output.find("cannot write"), std::string::npos) << r.output;
        ASSERT_TRUE(fs::exists(out));
        for (const auto& e : fs::directory_iterator(out)) {
            const std::string name = e.path().filename().string();
            // Only files named for frame 0 are checked.
            if (name.rfind("frame_0000.", 0) != 0) continue;
            // No temporary name may be left behind.
            EXPECT_EQ(name.find(".partial"), std::string::npos) << name;
            SCOPED_TRACE(name);
            if (exr) {
                // Whatever frame 0 file remains must read whole in its own format.
                EXPECT_NO_THROW(readEXR(e.path()));
            } else {
                EXPECT_NO_THROW(testhost::loadPNG(e.path().string()));
            }
        }
    }
}

// ---- refusals: a message, exit code 1, nothing created ---------------------------------------------

TEST_F(Tool, BadRequestsAreRefusedBeforeTheOutputFolderIsMade) {
    const fs::path out = dir / "out";
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // Each message must appear in the output, and each case gives only the options that go wrong.
    const Case cases[] = {
        {{"--set", "Trail Frames=0x10"}, "Trail Frames takes a whole number, not \"0x10\""},
        {{"--set", "Trail Fade=0x1p3"}, "Trail Fade takes a number"},
        {{"--set", "Trail Fade=inf"}, "Trail Fade takes a number"},
        // --preset and --set "Preset=..." take the presets' names alike, and a refusal lists them.
        {{"--set", "Preset=(-"}, "unknown preset \"(-\" (the presets are: Default, Fuzzy Nebula, "},
        {{"--set", "Preset=2"}, "unknown preset \"2\""},  // the separator by its number
        {{"--set", "Preset=Choose Preset..."}, "unknown preset \"Choose Preset...\" (the presets are: Default, "},
        {{"--set", "Preset=1"}, "unknown preset \"1\""},
        {{"--preset", ""}, "unknown preset \"\" (the presets are: Default, "},
        {{"--preset", "Choose Preset..."}, "unknown preset \"Choose Preset...\""},
        {{"--set", "Trail Frame=3"}, "unknown parameter \"Trail Frame\""},
        {{"--preset", "Memory Block"}, "unknown preset \"Memory Block\" (the presets are: Default, "},
        // Command-line errors are refusals like the others.
        {{"--bogus"}, "orvane-render: The following argument was not expected: --bogus"},
        {{"--host", "nuke"}, "orvane-render: --host: nuke not in {aftereffects,premiere}"},
        {{"--frames"}, "orvane-render: --frames: 1 required TEXT missing"},
        {{"--half"}, "--half needs --host premiere"},
        {{"--host", "premiere", "-f", "2147483647"}, "past the last frame the premiere host can time"},
        {{"-f", "0-2147483648"}, "frame range must be"},
        {{"--size", "64x36x"}, "size must be WIDTHxHEIGHT"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"-o", out.string()};
        // --size 64x36 and -f 0 are added unless a case gives that option itself, so each case is
        // refused only for its own reason: {"--frames"} gets -f 0, then a --frames with no value.
        for (const char* option : {"--size", "-f"}) {
            if (std::find(c.args.begin(), c.args.end(), option) == c.args.end()) {
                args.insert(args.end(), {option, std::string(option) == "--size" ? "64x36" : "0"});
            }
        }
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun r = run(args);
        // Each case is traced by its last word.
        SCOPED_TRACE(c.args.back());
        EXPECT_EQ(r.code, 1) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        // A refusal comes before the output folder exists.
        EXPECT_FALSE(fs::exists(out));
    }
    // An empty path, as an unset variable in a script gives, names no folder (not the working one).
    const fs::path cwd = dir / "cwd";
    fs::create_directories(cwd);
    // Each option takes an empty path, alongside the other options a run needs.
    for (const auto& [option, message] : {std::pair{"--out", "--out \"\" names no folder"},
                                          std::pair{"--input", "--input \"\" names no file or folder"},
                                          std::pair{"--ui-pictures", "--ui-pictures \"\" names no folder"}}) {
        SCOPED_TRACE(option);
        std::vector<std::string> args{"-f", "0", option, ""};
        // The --input case gets no --size.
        if (std::string(option) != "--input") args.insert(args.end(), {"--size", "64x36"});
        if (std::string(option) != "--out") args.insert(args.end(), {"-o", out.string()});
        const ToolRun r = run(args, "", cwd);
        EXPECT_EQ(r.code, 1) << r.output;
        EXPECT_NE(r.output.find(message), std::string::npos) << r.output;
        // The working folder stays empty, so the empty path was not taken to mean it.
        EXPECT_TRUE(fs::is_empty(cwd));
        EXPECT_FALSE(fs::exists(out));
    }

    // --help is not a refusal: it exits with code 0 and lists --preset.
    const ToolRun help = run({"--help"});
    EXPECT_EQ(help.code, 0) << help.output;
    EXPECT_NE(help.output.find("--preset"), std::string::npos) << help.output;
}

TEST_F(Tool, SizesTheEffectCannotRenderAreRefusedUpFrontNamingTheSizeAndTheLimit) {
    cl_platform_id platform = nullptr;
    cl_device_id device = nullptr;
    // The first platform's first device; its tallest 2D image height goes into the expected
    // message.
    ASSERT_EQ(clGetPlatformIDs(1, &platform, nullptr), CL_SUCCESS);
    ASSERT_EQ(clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 1, &device, nullptr), CL_SUCCESS);
    std::size_t tallest = 0;
    clGetDeviceInfo(device, CL_DEVICE_IMAGE2D_MAX_HEIGHT, sizeof tallest, &tallest, nullptr);
    // A narrow input file as well as a generated clip.
    testhost::savePNG((dir / "narrow.png").string(), testhost::Image(3, 4096));

    const fs::path out = dir / "out";
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The device's limit, worded as the message must word it.
    const std::string rows = std::to_string(tallest) + " rows";
    // The first case spells out the whole message, while the others check its start or just the
    // history size.
    const Case cases[] = {
        {{"--size", "3x4096"},
         "cannot render 3 x 4096 frames at Buffer Size 512: the history would be 512 x 699050, "
         "taller than the device's tallest image, " +
             rows},
        {{"-i", (dir / "narrow.png").string()}, "cannot render 3 x 4096 frames at Buffer Size 512"},
        {{"--size", "4097x3"},
         "cannot render 4097 x 3 frames at Buffer Size 512: the history would be 512 x 0, no rows"},
        {{"--size", "4097x3", "--host", "premiere", "--half"}, "the history would be 512 x 0"},
        {{"--size", "64x1024", "--set", "Buffer Size=2048"}, "the history would be 2048 x 32768, taller"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"-f", "0", "-o", out.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun r = run(args);
        SCOPED_TRACE(c.message);
        EXPECT_EQ(r.code, 1) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        // The refusal must come quickly, in under 20 seconds.
        EXPECT_LT(r.seconds, 20.0);
        EXPECT_FALSE(fs::exists(out));
    }
    // The largest history the device takes renders.
    render(dir / "edge", std::to_string(16384 / 32) + "x" + std::to_string(16384 / 32), "0", false,
           {"--set", "Buffer Size=16"});
}

// ---- inputs -----------------------------------------------------------------------------------------

TEST_F(Tool, OpenEXRFilesWithoutPlainRGBAreReadAsGreyOrFromTheirOneColourLayer) {
    // A 48 x 27 colour frame, and a grey copy that repeats red in green and blue.
    testhost::Image colour = picture(48, 27);
    testhost::Image grey = colour;
    for (std::size_t i = 0; i < grey.rgba.size(); i += 4) grey.rgba[i + 1] = grey.rgba[i + 2] = grey.rgba[i];
    writeEXR(dir / "rgb.exr", colour, {"R", "G", "B", "A"});
    // R, G and B with no alpha.
    writeEXR(dir / "grey.exr", grey, {"R", "G", "B", ""});
    // Grey as a single Y channel, which must render as the R, G, B file does.
    writeEXR(dir / "y.exr", grey, {"Y", "", "", ""});
    // Colour in a layer named beauty beside a depth channel, which must render as plain RGBA does.
    writeEXR(dir / "layered.exr", colour, {"beauty.R", "beauty.G", "beauty.B", "depth.Z"});

    // Renders one input into its own folder as EXR and returns the bytes of frame 0.
    auto renderOf = [&](const std::string& input) {
        const fs::path out = dir / ("out-" + input);
        const ToolRun r = run({"-i", (dir / input).string(), "-o", out.string(), "--exr"});
        EXPECT_EQ(r.code, 0) << r.output;
        return readFile(out / "frame_0000.exr");
    };
    const std::string fromGrey = renderOf("grey.exr");
    EXPECT_EQ(renderOf("y.exr"), fromGrey);
    const std::string fromColour = renderOf("rgb.exr");
    EXPECT_EQ(renderOf("layered.exr"), fromColour);
    // Without this, both equalities above would also pass if the grey and colour inputs rendered
    // alike.
    EXPECT_NE(fromGrey, fromColour);

    {
        // a second layer with R, G and B
        Imf::Header header(4, 4);
        // Layers a and b both hold R, G and B, so no single layer can be chosen.
        for (const char* n : {"a.R", "a.G", "a.B", "b.R", "b.G", "b.B"})
            header.channels().insert(n, Imf::Channel(Imf::FLOAT));
        // One 4 x 4 buffer of zeros serves all six channels, with 4-byte steps across and 16 down.
        std::vector<float> zeros(16, 0.0f);
        Imf::OutputFile file((dir / "two-layers.exr").string().c_str(), header);
        Imf::FrameBuffer fb;
        for (const char* n : {"a.R", "a.G", "a.B", "b.R", "b.G", "b.B"}) {
            fb.insert(n,
                      Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(zeros.data()), sizeof(float), 4 * sizeof(float)));
        }
        file.setFrameBuffer(fb);
        file.writePixels(4);
    }
    // Only a Z channel, so no colour layer at all.
    writeEXR(dir / "depth.exr", colour, {"Z", "", "", ""});
    struct Case {
        const char* file;
        const char* message;
    };
    // The messages list the layers and the channels in name order.
    const Case refused[] = {
        {"two-layers.exr",
         "more than one layer has R, G and B channels (a, b); channels: a.B, a.G, a.R, b.B, b.G, b.R"},
        {"depth.exr", "no layer has R, G and B channels (channels: Z)"},
    };
    for (const Case& c : refused) {
        const ToolRun r = run({"-i", (dir / c.file).string(), "-o", (dir / "refused").string()});
        EXPECT_EQ(r.code, 1) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        // Each is refused before the output folder is made.
        EXPECT_FALSE(fs::exists(dir / "refused"));
    }
}

TEST_F(Tool, SixteenBitPNGsKeepTheirSixteenBits) {
    const int w = 48, h = 27;
    const testhost::Image image = picture(w, h);
    std::vector<uint16_t> values(image.rgba.size());
    // Scaled to 16-bit integers; picture's values are whole steps of 1 / 65535, so these are
    // exact.
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<uint16_t>(std::lround(image.rgba[i] * 65535.0f));
    writePNG16(dir / "deep.png", w, h, values);
    writeEXR(dir / "same.exr", image, {"R", "G", "B", "A"});
    // The PNG reader must give back the same floats, checked before any render.
    const testhost::Image loaded = testhost::loadPNG((dir / "deep.png").string());
    ASSERT_EQ(loaded.rgba.size(), image.rgba.size());
    for (std::size_t i = 0; i < image.rgba.size(); ++i) ASSERT_EQ(loaded.rgba[i], image.rgba[i]) << i;

    auto renderOf = [&](const std::string& input) {
        const fs::path out = dir / ("out-" + input);
        const ToolRun r = run({"-i", (dir / input).string(), "-o", out.string(), "--exr"});
        EXPECT_EQ(r.code, 0) << r.output;
        return readFile(out / "frame_0000.exr");
    };
    // The 16-bit PNG must render to the same bytes as a float EXR of the same picture.
    EXPECT_EQ(renderOf("deep.png"), renderOf("same.exr"));
}

TEST_F(Tool, AnEffectGivenByABareFileNameLoads) {
    const fs::path aex(ORVANE_AEX_PATH);
    // Run from the effect's own folder, so its file name alone locates it.
    const ToolRun r =
        run({"--effect", aex.filename().string(), "--size", "32x18", "-f", "0", "-o", (dir / "out").string()}, "",
            aex.parent_path());
    EXPECT_EQ(r.code, 0) << r.output;
}

TEST_F(Tool, ALibraryThatIsNotTheEffectIsNamedWithTheExportsItLacks) {
    Dl_info info{};
    // The OpenCL library this test links, found through the address of one of its functions.
    ASSERT_NE(dladdr(reinterpret_cast<const void*>(&clGetPlatformIDs), &info), 0);
    const std::string opencl = fs::absolute(info.dli_fname).string();
    const ToolRun r = run({"--effect", opencl, "--size", "32x18", "-f", "0", "-o", (dir / "out").string()});
    // A loadable library without the exports fails with code 2, and the message names the exports
    // it lacks.
    EXPECT_EQ(r.code, 2) << r.output;
    EXPECT_NE(r.output.find("orvane-render: " + opencl +
                            " is not the Orvane effect: it lacks the exports EffectMain, PluginDataEntryFunction, "
                            "xGPUFilterEntry, NvOptimusEnablementCuda"),
              std::string::npos)
        << r.output;
    EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST_F(Tool, TheLastFrameNumberRenders) {
    // 2147483647 is the largest int32 frame number; the run renders it and the frame before it.
    const ToolRun r = run({"--size", "32x18", "-f", "2147483646-2147483647", "-o", (dir / "out").string()});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find("rendered 2 frames of 32 x 18: effect "), std::string::npos) << r.output;
    // The file name holds all ten digits of the number.
    EXPECT_TRUE(fs::exists(dir / "out" / "frame_2147483647.png"));
}

// ---- the Premiere Pro host --------------------------------------------------------------------------

TEST_F(Tool, PremiereRendersFloatAndHalfFrames) {
    const std::vector<std::string> params{"--set", "Trail Frames=4", "--set", "Buffer Size=48"};
    // Same clip, size and parameters; only --half differs.
    render(dir / "float", "64x36", "2-3", true, {"--host", "premiere", params[0], params[1], params[2], params[3]});
    render(dir / "half", "64x36", "2-3", true,
           {"--host", "premiere", "--half", params[0], params[1], params[2], params[3]});
    for (const char* name : {"frame_0002.exr", "frame_0003.exr"}) {
        SCOPED_TRACE(name);
        const testhost::Image f = readEXR(dir / "float" / name);
        const testhost::Image h = readEXR(dir / "half" / name);
        ASSERT_EQ(f.rgba.size(), h.rgba.size());
        // largest is the widest gap between float and half, and most is the brightest float
        // component.
        float largest = 0.0f, most = 0.0f;
        for (std::size_t i = 0; i < f.rgba.size(); ++i) {
            largest = std::max(largest, std::fabs(f.rgba[i] - h.rgba[i]));
            most = std::max(most, f.rgba[i]);
        }
        EXPECT_GT(most, 0.1f);     // not a blank frame
        EXPECT_GT(largest, 0.0f);  // the half frames went through half precision
        // The half frames differ from the float ones, but by less than 4e-3 in any component.
        EXPECT_LT(largest, 4e-3f);
    }
}

// The same clip and parameters through both hosts give the same float frames, block drift
// (which moves with the frame number) included.
TEST_F(Tool, BothHostsGiveTheSameFloatFrames) {
    const std::vector<std::string> common{"--set", "Trail Frames=4",   "--set", "Block Drift X=3",
                                          "--set", "Block Drift Y=-2", "--set", "Buffer Size=64"};
    std::vector<std::string> ae = common, pr = common;
    // Only --host premiere tells the two runs apart.
    pr.insert(pr.end(), {"--host", "premiere"});
    // Thirteen frames, so the block drift moves across many frame numbers.
    render(dir / "ae", "96x54", "0-12", true, ae);
    render(dir / "pr", "96x54", "0-12", true, pr);
    for (int frame = 0; frame <= 12; ++frame) {
        char name[32];
        std::snprintf(name, sizeof name, "frame_%04d.exr", frame);
        SCOPED_TRACE(name);
        const testhost::Image a = readEXR(dir / "ae" / name);
        const testhost::Image p = readEXR(dir / "pr" / name);
        ASSERT_EQ(a.rgba.size(), p.rgba.size());
        std::size_t differ = 0;
        // Counts every component that differs at all, since both hosts must agree exactly.
        for (std::size_t i = 0; i < a.rgba.size(); ++i) differ += a.rgba[i] != p.rgba[i];
        EXPECT_EQ(differ, 0u);
    }
}

}  // namespace
