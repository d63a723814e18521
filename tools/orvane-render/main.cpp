// orvane-render: the simulated hosts as a command. It loads Orvane.aex, sets the effect up on the
// OpenCL device in the simulated After Effects host (or the Premiere Pro one), and renders a clip
// (a generated one, or PNG or OpenEXR frames) into PNG or OpenEXR frames.
//
// Everything the user asked for is checked before anything is created: the input, the output
// folder, the parameters and presets, and the sizes the effect will ask of the device.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <stb_image_write.h>

#include "orvane-render/ExrIO.h"
#include "orvane-render/FrameWriter.h"
#include "orvane-render/Hosts.h"
#include "orvane-render/InputFrames.h"
#include "orvane-render/MemoryNeed.h"
#include "orvane-render/OutputFolder.h"
#include "testhost/EffectSession.h"
#include "testhost/RenderHost.h"
#include "testhost/Library.h"
#include "testhost/System.h"
#include "testhost/UiPictures.h"

namespace fs = std::filesystem;

namespace {

// A refusal of the user's input: a message and exit code 1.
struct BadInput : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A whole decimal number that fills `text` and fits an int.
bool parseInt(const std::string& text, int& value) {
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && !text.empty();
}

// "A-B" or "A", frame numbers from 0.
std::pair<int, int> parseRange(const std::string& text) {
    const auto dash = text.find('-', 1);
    int first = 0, last = 0;
    const bool ok = parseInt(text.substr(0, dash), first) &&
                    (dash == std::string::npos ? (last = first, true) : parseInt(text.substr(dash + 1), last));
    if (!ok || first < 0 || last < first) {
        throw BadInput("frame range must be A-B or A with 0 <= A <= B, not \"" + text + "\"");
    }
    return {first, last};
}

std::pair<int, int> parseSize(const std::string& text) {
    const auto x = text.find_first_of("xX");
    int w = 0, h = 0;
    if (x == std::string::npos || !parseInt(text.substr(0, x), w) || !parseInt(text.substr(x + 1), h) || w < 1 ||
        h < 1 || w > 16384 || h > 16384) {
        throw BadInput("size must be WIDTHxHEIGHT, not \"" + text + "\"");
    }
    return {w, h};
}

// Writing into a folder that holds input frames would overwrite them.
void refuseFolderOfInputs(const std::string& folder, const char* what, const std::vector<fs::path>& inputs) {
    const fs::path out = orvane_render::resolvedPath(folder);
    for (const fs::path& in : inputs) {
        std::error_code ec;
        const fs::path real = fs::canonical(in, ec);
        if (!ec && real.parent_path() == out) {
            throw BadInput(std::string("the ") + what + " folder " + folder + " holds the input frame " + in.string() +
                           ": choose another folder");
        }
    }
}

// What the effect makes for each frame, against what the device can hold: the history is Buffer
// Size wide and Buffer Size x height / width rows tall (float arithmetic, truncated), its colour
// histories are read as images; the canvas and the frames are the output's size.
std::string whyTooLarge(int width, int height, int bufferSize, int bytesPerPixel,
                        const orvane_render::DeviceLimits& device) {
    const auto bufW = static_cast<std::int64_t>(bufferSize);
    const std::int64_t bufH = orvane_render::historyRows(bufferSize, width, height);
    const std::string frame = std::to_string(width) + " x " + std::to_string(height);
    const std::string at = "cannot render " + frame + " frames at Buffer Size " + std::to_string(bufferSize) + ": ";
    const std::string history = "the history would be " + std::to_string(bufW) + " x " + std::to_string(bufH);
    if (bufH < 1) return at + history + ", no rows at all (the frame is too wide for its height)";
    if (static_cast<std::uint64_t>(bufW) > device.image2dMaxWidth) {
        return at + history + ", wider than the device's widest image, " + std::to_string(device.image2dMaxWidth) +
               " pixels";
    }
    if (static_cast<std::uint64_t>(bufH) > device.image2dMaxHeight) {
        return at + history + ", taller than the device's tallest image, " + std::to_string(device.image2dMaxHeight) +
               " rows";
    }
    const std::uint64_t historyBytes = static_cast<std::uint64_t>(bufW * bufH) * bytesPerPixel;
    if (historyBytes > device.maxAllocBytes) {
        return at + history + ", " + std::to_string(historyBytes) + " bytes, more than the device's largest buffer, " +
               std::to_string(device.maxAllocBytes) + " bytes";
    }
    const std::uint64_t frameBytes =
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * bytesPerPixel;
    if (frameBytes > device.maxAllocBytes) {
        return "cannot render " + frame + " frames: a frame takes " + std::to_string(frameBytes) +
               " bytes, more than the device's largest buffer, " + std::to_string(device.maxAllocBytes) + " bytes";
    }
    return {};
}

// What the run will hold against what the device and the process can give (see MemoryNeed.h).
std::string whyTooMuchMemory(const testhost::FrameSource& source, int lastFrame, int bufferSize, int writers,
                             orvane_render::RenderHost& host, const orvane_render::DeviceLimits& device) {
    orvane_render::RunShape run;
    run.width = source.width();
    run.height = source.height();
    run.bytesPerPixel = host.bytesPerPixel();
    const int trailIndex = testhost::paramIndex(host.commands(), "Trail Frames");
    run.trailFrames = trailIndex > 0 ? host.commands().params[static_cast<std::size_t>(trailIndex)].u.sd.value : 1;
    // The layer has no frames before 0: a trail that reaches past them holds fewer.
    run.heldFrames =
        static_cast<int>(std::min<std::int64_t>(run.trailFrames, std::int64_t{lastFrame} + 1)) + host.framesReadAhead();
    run.bufferSize = bufferSize;
    run.writers = writers;
    if (const auto* files = dynamic_cast<const orvane_render::FileSequence*>(&source)) {
        run.decodeBytes = files->decodeBytes();
    }
    orvane_render::MemoryLimits limits;
    limits.deviceBytes = device.globalMemBytes;
    limits.unified = device.unifiedMemory;
    if (const auto available = orvane_render::processMemoryAvailable()) {
        limits.processBytes = available->first;
        limits.processLimit = available->second;
    }
    return orvane_render::whyTooMuchMemory(run, limits);
}

// The effect's debugger lines: held in a temporary file until the output folder exists, then in
// effect-debugger.log there.
class DebuggerLog {
public:
    DebuggerLog() {
        if (const char* chosen = std::getenv("ORVANE_DEBUGGER_OUTPUT"); chosen != nullptr) {  // the caller's choice
            where_ = chosen;
            callerChose_ = true;
            return;
        }
        std::random_device random;
        std::error_code ec;
        held_ = fs::temp_directory_path(ec) / ("orvane-render-" + std::to_string(random()) + ".log");
        if (ec) {
            held_.clear();
        } else {
            testhost::setEnv("ORVANE_DEBUGGER_OUTPUT", held_.string());
            orvane_render::removeWhenStopped(held_);
        }
    }
    ~DebuggerLog() {
        if (!held_.empty()) {
            std::error_code ec;
            fs::remove(held_, ec);
            orvane_render::keepWhenStopped(held_);
        }
    }
    DebuggerLog(const DebuggerLog&) = delete;
    DebuggerLog& operator=(const DebuggerLog&) = delete;

    // From now on the lines go to `path`, after those held so far.
    void moveTo(const fs::path& path) {
        if (callerChose_) return;
        where_ = path.string();
        testhost::setEnv("ORVANE_DEBUGGER_OUTPUT", where_);
        if (held_.empty()) return;
        std::ifstream in(held_, std::ios::binary);
        if (in) {
            std::ofstream out(path, std::ios::binary | std::ios::app);
            out << in.rdbuf();
        }
        in.close();
        std::error_code ec;
        fs::remove(held_, ec);
        orvane_render::keepWhenStopped(held_);
        held_.clear();
    }
    // The lines held so far (before the output folder exists), for an error message.
    std::string held() const {
        if (held_.empty()) return {};
        std::ifstream in(held_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Where to look for the lines, for messages.
    std::string where() const { return where_.empty() ? std::string("the lines above") : where_; }

private:
    fs::path held_;
    std::string where_;
    bool callerChose_ = false;
};

// The custom UI as the effect draws it in a fresh host after this run's renders. This machine
// describes no graphics card, so there is no picture of a GPU model; the CPU render request is a
// real PF_Cmd_RENDER of the clip's first frame.
void writeUiPictures(const std::string& folder, PF_EffectMainFunc entry,
                     const std::shared_ptr<const testhost::FrameSource>& source) {
    testhost::UiPictureSteps steps;
    steps.requestCpuRender = [&source](testhost::AEHost& host) {
        testhost::RenderHost render(host);
        render.layer.source = source;
        const testhost::RenderResult r = render.renderCommand(0);
        if (r.renderErr != PF_Err_NONE) throw std::runtime_error("the CPU render request failed");
    };
    for (const std::string& path : testhost::renderUiPictures(folder, entry, steps)) {
        std::printf("UI picture: %s\n", path.c_str());
    }
}

std::string frameFileName(std::int64_t frame, bool exr) {
    char name[64];
    std::snprintf(name, sizeof name, "frame_%04lld.%s", static_cast<long long>(frame), exr ? "exr" : "png");
    return name;
}

// A failure after the checks: a message and exit code 2.
int failed(const std::string& why, const DebuggerLog& log) {
    std::cerr << "orvane-render: " << why << "; see " << log.where() << "\n";
    if (const std::string held = log.held(); !held.empty()) std::cerr << held;
    return 2;
}

int run(int argc, char** argv) {
    orvane_render::stopCleanlyOnSignals();
    CLI::App app{
        "Renders a clip through the Orvane effect in a simulated After Effects or Premiere Pro host, on OpenCL."};
    std::vector<std::string> inputs;
    std::string frames;
    std::string size = "1280x720";
    std::string preset;
    std::vector<std::string> sets;
    std::string outDir = "out";
    bool exr = false;
    std::string effect = ORVANE_DEFAULT_AEX;
    std::string uiPictures;
    std::string hostName = "aftereffects";
    bool half = false;
    app.add_option("-i,--input", inputs,
                   "Input frames: .png or .exr files, or folders of them (in the order of the numbers in their "
                   "names). Default: a generated clip");
    app.add_option("-f,--frames", frames, "Frames to render, A-B or A (default: the whole input, or 0-47)");
    CLI::Option* sizeOption = app.add_option("--size", size, "Size of the generated clip")->capture_default_str();
    app.add_option("-p,--preset", preset, "Preset to apply first, by name (e.g. \"Memory Blocks\")");
    app.add_option("-s,--set", sets, "A parameter by its name, e.g. \"Trail Frames=12\" (repeatable)");
    app.add_option("-o,--out", outDir, "Output folder")->capture_default_str();
    app.add_flag("--exr", exr, "Write OpenEXR frames of 32-bit floats instead of PNG");
    app.add_option("--host", hostName, "The simulated host: aftereffects (smart render) or premiere (GPU filter)")
        ->check(CLI::IsMember({"aftereffects", "premiere"}))
        ->capture_default_str();
    app.add_flag("--half", half, "With --host premiere: frames of half floats instead of 32-bit floats");
    app.add_option("--effect", effect, "The effect library to load")->capture_default_str();
    app.add_option("--ui-pictures", uiPictures,
                   "After rendering, write the effect's custom UI as PNGs into this folder: the About area "
                   "before and after a CPU render request, and the composition window's message");
    CLI11_PARSE(app, argc, argv);
    const bool premiere = hostName == "premiere";
    if (half && !premiere)
        throw BadInput("--half needs --host premiere (After Effects hands the effect 32-bit floats)");

    // The input.
    std::shared_ptr<const testhost::FrameSource> source;
    std::vector<fs::path> files;
    std::pair<int, int> range{0, 47};
    if (inputs.empty()) {
        const auto [w, h] = parseSize(size);
        source = std::make_shared<testhost::GeneratedClip>(w, h);
    } else {
        if (sizeOption->count() > 0) {
            throw BadInput(
                "--size is the generated clip's size: frames from --input keep their own, so give one or "
                "the other");
        }
        // Headers only: pixels are decoded as the host's layer asks for frames.
        try {
            files = orvane_render::inputFiles(inputs);
            source = std::make_shared<orvane_render::FileSequence>(files);
        } catch (const std::runtime_error& e) {
            throw BadInput(e.what());
        }
        range = {0, source->frameCount() - 1};
    }
    if (!frames.empty()) range = parseRange(frames);
    if (source->frameCount() >= 0 && range.second >= source->frameCount()) {
        throw BadInput("frames " + std::to_string(range.first) + "-" + std::to_string(range.second) +
                       " go past the input's last frame, " + std::to_string(source->frameCount() - 1));
    }

    // The output must not overwrite the input.
    refuseFolderOfInputs(outDir, "output", files);
    if (!uiPictures.empty()) {
        refuseFolderOfInputs(uiPictures, "UI pictures", files);
        if (const std::string why = orvane_render::whyNotAFolder(uiPictures); !why.empty()) {
            throw BadInput("cannot make the UI pictures folder " + uiPictures + ": " + why);
        }
    }

    // The effect, with an absolute path: a bare file name would send the loader searching elsewhere.
    std::error_code ec;
    if (!fs::is_regular_file(effect, ec)) throw BadInput("effect library not found: " + effect);
    effect = fs::absolute(effect).string();

    DebuggerLog log;
    testhost::listenToDebuggerOutput();
    testhost::Library library(effect);
    const std::string layerName = inputs.empty() ? "Generated Clip" : fs::path(inputs.front()).filename().string();
    std::unique_ptr<orvane_render::RenderHost> host =
        premiere ? orvane_render::makePremiereHost(library, source, half)
                 : orvane_render::makeAfterEffectsHost(library, source, layerName);
    if (const std::string why = host->start(); !why.empty()) return failed(why, log);
    if (!preset.empty()) {
        if (const std::string why = testhost::applyPreset(host->commands(), preset); !why.empty()) throw BadInput(why);
    }
    for (const std::string& s : sets) {
        const auto eq = s.find('=');
        if (eq == std::string::npos) throw BadInput("--set takes Name=value, not \"" + s + "\"");
        if (eq == 0) throw BadInput("--set \"" + s + "\" names no parameter: it takes Name=value");
        if (const std::string why = testhost::changeParam(host->commands(), s.substr(0, eq), s.substr(eq + 1));
            !why.empty()) {
            throw BadInput(why);
        }
    }
    host->paramsChanged();

    if (range.second > host->lastFrame()) {
        throw BadInput("frame " + std::to_string(range.second) + " is past the last frame the " + hostName +
                       " host can time, " + std::to_string(host->lastFrame()));
    }
    const int bufferIndex = testhost::paramIndex(host->commands(), "Buffer Size");
    const int writers = static_cast<int>(std::clamp(std::thread::hardware_concurrency() * 3 / 8, 1u, 3u));
    if (bufferIndex > 0) {
        const int bufferSize = host->commands().params[static_cast<std::size_t>(bufferIndex)].u.sd.value;
        const orvane_render::DeviceLimits device = orvane_render::deviceLimits(host->device());
        if (const std::string why =
                whyTooLarge(source->width(), source->height(), bufferSize, host->bytesPerPixel(), device);
            !why.empty()) {
            throw BadInput(why);
        }
        if (const std::string why = whyTooMuchMemory(*source, range.second, bufferSize, writers, *host, device);
            !why.empty()) {
            throw BadInput(why);
        }
    }

    // Everything checked: now the output folder, held for this run, and the log in it.
    orvane_render::OutputFolder output;
    if (const std::string why = output.claim(outDir, frameFileName(range.second, exr)); !why.empty()) {
        throw BadInput(why);
    }
    outDir = output.path().string();
    log.moveTo(fs::path(outDir) / "effect-debugger.log");

    if (const std::string why = host->setupDevice(); !why.empty()) return failed(why, log);
    host->renderingUpTo(range.second);

    const std::int64_t first = range.first;
    const std::int64_t count = static_cast<std::int64_t>(range.second) - range.first + 1;
    // PNG encoding dominates the writing: a light compression keeps it behind the render, and a
    // third writer on 8 cores keeps up with renders of some 60 ms a frame (Premiere Pro half frames).
    stbi_write_png_compression_level = 2;
    orvane_render::FrameWriter writer(writers, static_cast<std::size_t>(writers) + 1, exr, count);
    double effectMs = 0.0;
    const auto started = std::chrono::steady_clock::now();
    std::string error;
    for (std::int64_t i = 0; i < count; ++i) {
        const std::int64_t frame = first + i;
        orvane_render::FrameRender r = host->render(frame);
        if (!r.error.empty()) {
            error = r.error;
            break;
        }
        const double ms = r.effectSeconds * 1e3;
        effectMs += ms;
        if (!writer.push(i, frame, fs::path(outDir) / frameFileName(frame, exr), std::move(r), ms)) break;
    }
    const std::string writeError = writer.finish();
    const double wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    const std::string down = host->stop();
    if (!error.empty()) return failed(error, log);
    if (!writeError.empty()) {
        std::cerr << "orvane-render: " << writeError << "\n";
        return 2;
    }
    std::printf("rendered %lld frames of %d x %d: effect %.1f ms per frame, wall %.1f ms per frame\n",
                static_cast<long long>(count), source->width(), source->height(), effectMs / count, wallMs / count);
    std::fflush(stdout);
    if (!down.empty()) return failed(down, log);
    if (!uiPictures.empty()) {
        host.reset();  // one simulated host at a time
        writeUiPictures(uiPictures, library.effectMain, source);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int code = 2;
    try {
        code = run(argc, argv);
    } catch (const BadInput& e) {
        std::cerr << "orvane-render: " << e.what() << "\n";
        code = 1;
    } catch (const std::bad_alloc&) {
        std::cerr << "orvane-render: out of memory\n";
        code = 2;
    } catch (const std::exception& e) {
        std::cerr << "orvane-render: " << e.what() << "\n";
    }
    orvane_render::awaitStop();  // a stop under way ends the process its own way
    return code;
}
