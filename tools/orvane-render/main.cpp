// orvane-render: the simulated After Effects host as a command. It loads Orvane.aex, sets the
// effect up on the OpenCL device, and renders a clip (a generated one, or PNG or OpenEXR frames)
// into PNG or OpenEXR frames.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "orvane-render/ExrIO.h"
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

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool isFrameFile(const fs::path& p) {
    const std::string ext = lower(p.extension().string());
    return ext == ".png" || ext == ".exr";
}

// The input files: each path is a frame file or a folder whose frame files are taken in name order.
std::vector<fs::path> inputFiles(const std::vector<std::string>& inputs) {
    std::vector<fs::path> files;
    for (const std::string& in : inputs) {
        const fs::path p(in);
        std::error_code ec;
        if (fs::is_directory(p, ec)) {
            std::vector<fs::path> found;
            for (const auto& entry : fs::directory_iterator(p, ec)) {
                if (entry.is_regular_file() && isFrameFile(entry.path())) found.push_back(entry.path());
            }
            if (found.empty()) throw BadInput("no .png or .exr frames in " + in);
            std::sort(found.begin(), found.end());
            files.insert(files.end(), found.begin(), found.end());
        } else if (fs::exists(p, ec)) {
            if (!isFrameFile(p)) throw BadInput("not a .png or .exr frame: " + in);
            files.push_back(p);
        } else {
            throw BadInput("input not found: " + in);
        }
    }
    return files;
}

std::shared_ptr<const testhost::FrameSource> loadSequence(const std::vector<fs::path>& files) {
    std::vector<testhost::Image> frames;
    for (const fs::path& f : files) {
        try {
            frames.push_back(lower(f.extension().string()) == ".exr" ? orvane_render::loadEXR(f.string())
                                                                     : testhost::loadPNG(f.string()));
        } catch (const std::runtime_error& e) {
            throw BadInput(e.what());
        }
    }
    try {
        return std::make_shared<testhost::ImageSequence>(std::move(frames));
    } catch (const std::runtime_error& e) {
        throw BadInput(e.what());
    }
}

// "A-B" or "A", frame numbers from 0.
std::pair<int, int> parseRange(const std::string& text) {
    const auto dash = text.find('-', 1);
    try {
        std::size_t used = 0;
        const int first = std::stoi(text.substr(0, dash), &used);
        if (used != (dash == std::string::npos ? text.size() : dash)) throw std::invalid_argument(text);
        int last = first;
        if (dash != std::string::npos) {
            const std::string rest = text.substr(dash + 1);
            last = std::stoi(rest, &used);
            if (used != rest.size()) throw std::invalid_argument(text);
        }
        if (first < 0 || last < first) throw std::invalid_argument(text);
        return {first, last};
    } catch (const std::logic_error&) {
        throw BadInput("frame range must be A-B or A with 0 <= A <= B, not \"" + text + "\"");
    }
}

std::pair<int, int> parseSize(const std::string& text) {
    int w = 0, h = 0;
    char x = 0, extra = 0;
    if (std::sscanf(text.c_str(), "%d%c%d%c", &w, &x, &h, &extra) != 3 || (x != 'x' && x != 'X') || w < 1 || h < 1 ||
        w > 16384 || h > 16384) {
        throw BadInput("size must be WIDTHxHEIGHT, not \"" + text + "\"");
    }
    return {w, h};
}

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

int run(int argc, char** argv) {
    CLI::App app{"Renders a clip through the Orvane effect in a simulated After Effects host, on OpenCL."};
    std::vector<std::string> inputs;
    std::string frames;
    std::string size = "1280x720";
    std::string preset;
    std::vector<std::string> sets;
    std::string outDir = "out";
    bool exr = false;
    std::string effect = ORVANE_DEFAULT_AEX;
    std::string uiPictures;
    app.add_option("-i,--input", inputs,
                   "Input frames: .png or .exr files, or folders of them (name order). Default: a generated clip");
    app.add_option("-f,--frames", frames, "Frames to render, A-B or A (default: the whole input, or 0-47)");
    app.add_option("--size", size, "Size of the generated clip")->capture_default_str();
    app.add_option("-p,--preset", preset, "Preset to apply first, by name (e.g. \"Memory Blocks\")");
    app.add_option("-s,--set", sets, "A parameter by its name, e.g. \"Trail Frames=12\" (repeatable)");
    app.add_option("-o,--out", outDir, "Output folder")->capture_default_str();
    app.add_flag("--exr", exr, "Write OpenEXR frames of 32-bit floats instead of PNG");
    app.add_option("--effect", effect, "The effect library to load")->capture_default_str();
    app.add_option("--ui-pictures", uiPictures,
                   "After rendering, write the effect's custom UI as PNGs into this folder: the About area "
                   "before and after a CPU render request, and the composition window's message");
    CLI11_PARSE(app, argc, argv);

    // The input.
    std::shared_ptr<const testhost::FrameSource> source;
    std::pair<int, int> range{0, 47};
    if (inputs.empty()) {
        const auto [w, h] = parseSize(size);
        source = std::make_shared<testhost::GeneratedClip>(w, h);
    } else {
        source = loadSequence(inputFiles(inputs));
        range = {0, source->frameCount() - 1};
    }
    if (!frames.empty()) range = parseRange(frames);
    if (source->frameCount() >= 0 && range.second >= source->frameCount()) {
        throw BadInput("frames " + std::to_string(range.first) + "-" + std::to_string(range.second) +
                       " go past the input's last frame, " + std::to_string(source->frameCount() - 1));
    }

    std::error_code ec;
    fs::create_directories(outDir, ec);
    if (ec) throw BadInput("cannot make the output folder " + outDir + ": " + ec.message());
    // The effect's debugger lines go to a file beside the frames rather than to the console.
    const std::string debugLog = (fs::path(outDir) / "effect-debugger.log").string();
    if (std::getenv("ORVANE_DEBUGGER_OUTPUT") == nullptr) testhost::setEnv("ORVANE_DEBUGGER_OUTPUT", debugLog);
    testhost::listenToDebuggerOutput();

    if (!fs::exists(effect)) throw BadInput("effect library not found: " + effect);
    testhost::Library library(effect);
    auto sessionOwner = std::make_unique<testhost::EffectSession>(library.effectMain);
    testhost::EffectSession& session = *sessionOwner;
    if (const PF_Err err = session.start(); err != PF_Err_NONE) {
        std::cerr << "orvane-render: the effect's set-up failed (code " << err << ")\n";
        return 2;
    }
    if (!preset.empty()) {
        if (const std::string why = session.applyPreset(preset); !why.empty()) throw BadInput(why);
    }
    for (const std::string& s : sets) {
        const auto eq = s.find('=');
        if (eq == std::string::npos) throw BadInput("--set takes Name=value, not \"" + s + "\"");
        if (const std::string why = session.setParam(s.substr(0, eq), s.substr(eq + 1)); !why.empty()) throw BadInput(why);
    }
    session.render.layer.source = source;
    session.render.layer.name = inputs.empty() ? "Generated Clip" : fs::path(inputs.front()).filename().string();
    if (const PF_Err err = session.render.setupDevice(PF_GPU_Framework_OPENCL); err != PF_Err_NONE) {
        std::cerr << "orvane-render: GPU device set-up failed (code " << err << "); see " << debugLog << "\n";
        return 2;
    }

    const int count = range.second - range.first + 1;
    double totalMs = 0.0;
    for (int frame = range.first; frame <= range.second; ++frame) {
        const auto t0 = std::chrono::steady_clock::now();
        const testhost::RenderResult r = session.render.render(frame);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        totalMs += ms;
        if (r.preRenderErr != PF_Err_NONE || r.renderErr != PF_Err_NONE) {
            std::cerr << "orvane-render: frame " << frame << " failed (pre-render code " << r.preRenderErr
                      << ", render code " << r.renderErr << "); see " << debugLog << "\n";
            return 2;
        }
        char name[64];
        std::snprintf(name, sizeof name, "frame_%04d.%s", frame, exr ? "exr" : "png");
        const std::string path = (fs::path(outDir) / name).string();
        if (exr) orvane_render::saveEXR(path, r.output);
        else testhost::savePNG(path, r.output);
        std::printf("frame %d (%d of %d): %s, %.1f ms\n", frame, frame - range.first + 1, count, path.c_str(), ms);
        std::fflush(stdout);
    }
    const PF_Err down = session.stop();
    std::printf("rendered %d frames of %d x %d into %s: %.1f ms per frame\n", count, source->width(), source->height(),
                outDir.c_str(), totalMs / count);
    if (down != PF_Err_NONE) return 2;
    if (!uiPictures.empty()) {
        sessionOwner.reset();   // one simulated host at a time
        writeUiPictures(uiPictures, library.effectMain, source);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const BadInput& e) {
        std::cerr << "orvane-render: " << e.what() << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "orvane-render: " << e.what() << "\n";
        return 2;
    }
}
