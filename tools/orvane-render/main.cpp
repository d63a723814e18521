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
#include <iostream>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <stb_image_write.h>

#include "orvane-render/CheckedSize.h"
#include "orvane-render/ExrIO.h"
#include "orvane-render/FrameWriter.h"
#include "orvane-render/Hosts.h"
#include "orvane-render/InputFrames.h"
#include "orvane-render/MemoryNeed.h"
#include "orvane-render/OsFiles.h"
#include "orvane-render/OutputFolder.h"
#include "orvane-render/RunFiles.h"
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

// --preset NAME and --set "Preset=NAME" take the same names: the presets' own, not the popup's
// "Choose Preset..." or its separator. --set also takes a preset's item number, as for any popup.
std::string choosePreset(testhost::AEHost& commands, std::string name, bool itemNumbers) {
    const std::vector<std::string> names = testhost::presetNames(commands);
    int item = 0;
    if (itemNumbers && parseInt(name, item) && item >= 3 && static_cast<std::size_t>(item - 3) < names.size()) {
        name = names[static_cast<std::size_t>(item - 3)];
    }
    return testhost::applyPreset(commands, name);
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
    const std::uint64_t frameBytes = orvane_render::sizeProduct(static_cast<std::uint64_t>(width),
                                                                static_cast<std::uint64_t>(height), bytesPerPixel);
    if (frameBytes > device.maxAllocBytes) {
        const std::string takes =
            frameBytes == orvane_render::kTooManyBytes ? "2^64 bytes or more" : std::to_string(frameBytes) + " bytes";
        return "cannot render " + frame + " frames: a frame takes " + takes +
               ", more than the device's largest buffer, " + std::to_string(device.maxAllocBytes) + " bytes";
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

// How the effect is brought into the states of the custom UI's pictures. This machine describes
// no graphics card, so there is no picture of a GPU model; the CPU render request is a real
// PF_Cmd_RENDER of the clip's first frame.
testhost::UiPictureSteps uiPictureSteps(const std::shared_ptr<const testhost::FrameSource>& source) {
    testhost::UiPictureSteps steps;
    steps.requestCpuRender = [source](testhost::AEHost& host) {
        testhost::RenderHost render(host);
        render.layer.source = source;
        const testhost::RenderResult r = render.renderCommand(0);
        if (r.renderErr != PF_Err_NONE) throw std::runtime_error("the CPU render request failed");
    };
    return steps;
}

std::string frameFileName(std::int64_t frame, bool exr) {
    char name[64];
    std::snprintf(name, sizeof name, "frame_%04lld.%s", static_cast<long long>(frame), exr ? "exr" : "png");
    return name;
}

// A failure after the checks: a message and exit code 2.
int failed(const std::string& why, const orvane_render::DebuggerLog& log) {
    std::string line = "orvane-render: " + why;
    if (const std::string error = log.lastError(); !error.empty()) line += "; the effect logged: " + error;
    std::cerr << line << "; see " << log.where() << "\n";
    if (const std::string held = log.held(); !held.empty()) std::cerr << held;
    return 2;
}

// What the user asked for.
struct Options {
    std::vector<std::string> inputs;
    std::string frames;
    std::string size = "1280x720";
    bool sizeGiven = false;
    std::optional<std::string> preset;
    std::vector<std::string> sets;
    std::string outDir = "out";
    bool exr = false;
    std::string effect = ORVANE_DEFAULT_AEX;
    std::string uiPictures;  // none when empty
    std::string hostName = "aftereffects";
    bool half = false;

    bool premiere() const { return hostName == "premiere"; }
};

// The command line, or nothing once --help has been answered.
std::optional<Options> parseOptions(int argc, char** argv) {
    CLI::App app{
        "Renders a clip through the Orvane effect in a simulated After Effects or Premiere Pro host, on OpenCL."};
    Options o;
    std::string preset;
    app.add_option("-i,--input", o.inputs,
                   "Input frames: .png or .exr files, or folders of them (in the order of the numbers in their "
                   "names). Default: a generated clip")
        ->check(orvane_render::os::whyNotAPath);
    app.add_option("-f,--frames", o.frames, "Frames to render, A-B or A (default: the whole input, or 0-47)");
    CLI::Option* sizeOption = app.add_option("--size", o.size, "Size of the generated clip")->capture_default_str();
    CLI::Option* presetOption =
        app.add_option("-p,--preset", preset, "Preset to apply first, by name (e.g. \"Memory Blocks\")");
    app.add_option("-s,--set", o.sets, "A parameter by its name, e.g. \"Trail Frames=12\" (repeatable)");
    app.add_option("-o,--out", o.outDir, "Output folder")->check(orvane_render::os::whyNotAPath)->capture_default_str();
    app.add_flag("--exr", o.exr, "Write OpenEXR frames of 32-bit floats instead of PNG");
    app.add_option("--host", o.hostName, "The simulated host: aftereffects (smart render) or premiere (GPU filter)")
        ->check(CLI::IsMember({"aftereffects", "premiere"}))
        ->capture_default_str();
    app.add_flag("--half", o.half, "With --host premiere: frames of half floats instead of 32-bit floats");
    app.add_option("--effect", o.effect, "The effect library to load")
        ->check(orvane_render::os::whyNotAPath)
        ->capture_default_str();
    CLI::Option* uiOption =
        app.add_option("--ui-pictures", o.uiPictures,
                       "After rendering, write the effect's custom UI as PNGs into this folder: the About area "
                       "before and after a CPU render request, and the composition window's message")
            ->check(orvane_render::os::whyNotAPath);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) {  // --help
            app.exit(e);
            return std::nullopt;
        }
        throw BadInput(std::string(e.what()) + "; run with --help for the options");
    }
    // An empty path (an unset variable in a script) would name the working folder.
    for (const std::string& in : o.inputs) {
        if (in.empty()) throw BadInput("--input \"\" names no file or folder");
    }
    if (o.outDir.empty()) throw BadInput("--out \"\" names no folder");
    if (uiOption->count() > 0 && o.uiPictures.empty()) throw BadInput("--ui-pictures \"\" names no folder");
    o.sizeGiven = sizeOption->count() > 0;
    if (presetOption->count() > 0) o.preset = preset;
    if (o.half && !o.premiere())
        throw BadInput("--half needs --host premiere (After Effects hands the effect 32-bit floats)");
    return o;
}

// The clip and the frames of it to render.
struct Input {
    std::shared_ptr<const testhost::FrameSource> source;
    std::vector<fs::path> files;  // none for the generated clip
    std::pair<int, int> range{0, 47};
};

Input openInput(const Options& o) {
    Input in;
    if (o.inputs.empty()) {
        const auto [w, h] = parseSize(o.size);
        in.source = std::make_shared<testhost::GeneratedClip>(w, h);
    } else {
        if (o.sizeGiven) {
            throw BadInput(
                "--size is the generated clip's size: frames from --input keep their own, so give one or "
                "the other");
        }
        // Headers only: pixels are decoded as the host's layer asks for frames.
        try {
            in.files = orvane_render::inputFiles(o.inputs);
            in.source = std::make_shared<orvane_render::FileSequence>(in.files);
        } catch (const std::runtime_error& e) {
            throw BadInput(e.what());
        }
        in.range = {0, in.source->frameCount() - 1};
    }
    if (!o.frames.empty()) in.range = parseRange(o.frames);
    if (in.source->frameCount() >= 0 && in.range.second >= in.source->frameCount()) {
        throw BadInput("frames " + std::to_string(in.range.first) + "-" + std::to_string(in.range.second) +
                       " go past the input's last frame, " + std::to_string(in.source->frameCount() - 1));
    }
    return in;
}

// The folders the run writes into and what it writes there: checked up front, and again as each is
// claimed.
struct Folders {
    orvane_render::FolderUse output;
    std::optional<orvane_render::FolderUse> pictures;
};

Folders foldersOf(const Options& o, const Input& in) {
    Folders f;
    const std::string lastFrame = frameFileName(in.range.second, o.exr);
    const std::string log = orvane_render::kDebuggerLogName;
    f.output = {o.outDir, "output", in.files, {log}, lastFrame.size() < log.size() ? log : lastFrame};
    if (!in.files.empty()) {  // frames named only with input files: a generated clip's range can be long
        for (int frame = in.range.first; frame <= in.range.second; ++frame) {
            f.output.names.push_back(frameFileName(frame, o.exr));
        }
    }
    if (o.uiPictures.empty()) return f;
    std::vector<std::string> names = testhost::uiPictureNames(uiPictureSteps(in.source));
    const std::string longest =
        *std::max_element(names.begin(), names.end(), [](const auto& a, const auto& b) { return a.size() < b.size(); });
    f.pictures = orvane_render::FolderUse{o.uiPictures, "UI pictures", in.files, std::move(names), longest};
    return f;
}

// Neither folder may overwrite an input, and the UI pictures folder must take its pictures (the
// output folder is checked for that as it is claimed, once everything else is known).
void checkFolders(const Folders& folders) {
    if (const std::string why = orvane_render::whyOverwritesInputs(folders.output); !why.empty()) throw BadInput(why);
    if (!folders.pictures) return;
    if (const std::string why = orvane_render::whyOverwritesInputs(*folders.pictures); !why.empty()) {
        throw BadInput(why);
    }
    if (const std::string why = orvane_render::whyCannotWriteFolder(*folders.pictures); !why.empty()) {
        throw BadInput(why);
    }
}

// The custom UI as the effect draws it in a fresh host after this run's renders, written into the
// UI pictures folder as frames are written: whole, under their names, once the folder is claimed
// (held by the output folder's lock when it is the same folder).
void writeUiPictures(const orvane_render::FolderUse& use, const orvane_render::OutputFolder& output,
                     PF_EffectMainFunc entry, const std::shared_ptr<const testhost::FrameSource>& source) {
    const std::vector<testhost::UiPicture> pictures = testhost::drawUiPictures(entry, uiPictureSteps(source));
    orvane_render::OutputFolder folder;
    if (const std::string why = folder.claim(use, &output); !why.empty()) throw BadInput(why);
    for (const testhost::UiPicture& picture : pictures) {
        const fs::path path = folder.path() / picture.name;
        orvane_render::writeWhole(path, [&](orvane_render::os::NewFile& file) {
            file.write(picture.png.data(), picture.png.size());
        });
        std::printf("UI picture: %s\n", path.string().c_str());
    }
}

// `f` as one step of the main thread (see MainSteps).
template <typename F>
auto asStep(F&& f) {
    const std::lock_guard<orvane_render::MainSteps> step(orvane_render::mainSteps());
    return f();
}

// The effect, with an absolute path: a bare file name would send the loader searching elsewhere.
std::string effectLibrary(const std::string& effect) {
    std::error_code ec;
    if (!fs::is_regular_file(testhost::pathFromUtf8(effect), ec)) throw BadInput("effect library not found: " + effect);
    return fs::absolute(testhost::pathFromUtf8(effect)).string();
}

std::unique_ptr<orvane_render::RenderHost> makeHost(const testhost::Library& library, const Options& o,
                                                    const Input& in) {
    if (o.premiere()) return orvane_render::makePremiereHost(library, in.source, o.half);
    const std::string layerName =
        o.inputs.empty() ? "Generated Clip" : testhost::pathFromUtf8(o.inputs.front()).filename().string();
    return orvane_render::makeAfterEffectsHost(library, in.source, layerName);
}

// The preset first, then each --set in order.
void applyParams(orvane_render::RenderHost& host, const Options& o) {
    if (o.preset) {
        if (const std::string why = choosePreset(host.commands(), *o.preset, false); !why.empty()) throw BadInput(why);
    }
    for (const std::string& s : o.sets) {
        const auto eq = s.find('=');
        if (eq == std::string::npos) throw BadInput("--set takes Name=value, not \"" + s + "\"");
        if (eq == 0) throw BadInput("--set \"" + s + "\" names no parameter: it takes Name=value");
        const std::string name = s.substr(0, eq);
        if (const std::string why = name == "Preset" ? choosePreset(host.commands(), s.substr(eq + 1), true)
                                                     : testhost::changeParam(host.commands(), name, s.substr(eq + 1));
            !why.empty()) {
            throw BadInput(why);
        }
    }
    host.paramsChanged();
}

// The host can time the last frame, and the device and the process can hold what the run needs.
void checkRunFits(orvane_render::RenderHost& host, const Options& o, const Input& in, int writers) {
    if (in.range.second > host.lastFrame()) {
        throw BadInput("frame " + std::to_string(in.range.second) + " is past the last frame the " + o.hostName +
                       " host can time, " + std::to_string(host.lastFrame()));
    }
    const int bufferIndex = testhost::paramIndex(host.commands(), "Buffer Size");
    if (bufferIndex <= 0) return;
    const int bufferSize = host.commands().params[static_cast<std::size_t>(bufferIndex)].u.sd.value;
    const orvane_render::DeviceLimits device = orvane_render::deviceLimits(host.device());
    const testhost::FrameSource& source = *in.source;
    if (const std::string why = whyTooLarge(source.width(), source.height(), bufferSize, host.bytesPerPixel(), device);
        !why.empty()) {
        throw BadInput(why);
    }
    if (const std::string why = whyTooMuchMemory(source, in.range.second, bufferSize, writers, host, device);
        !why.empty()) {
        throw BadInput(why);
    }
}

// How the frames went: the first failure of the effect or of the writing ends the run.
struct Rendered {
    std::int64_t count = 0;
    double effectMs = 0.0;
    double wallMs = 0.0;
    std::string renderError;
    std::string writeError;
};

Rendered renderFrames(orvane_render::RenderHost& host, orvane_render::DebuggerLog& log, const fs::path& outDir,
                      std::pair<int, int> range, bool exr, int writers) {
    Rendered done;
    const std::int64_t first = range.first;
    done.count = static_cast<std::int64_t>(range.second) - range.first + 1;
    // PNG encoding dominates the writing: a light compression keeps it behind the render, and a
    // third writer on 8 cores keeps up with renders of some 60 ms a frame (Premiere Pro half frames).
    stbi_write_png_compression_level = 2;
    orvane_render::FrameWriter writer(writers, static_cast<std::size_t>(writers) + 1, exr, first, done.count);
    const auto started = std::chrono::steady_clock::now();
    for (std::int64_t i = 0; i < done.count; ++i) {
        const std::int64_t frame = first + i;
        orvane_render::FrameRender r = asStep([&] { return host.render(frame); });
        if (!r.error.empty()) {
            done.renderError = r.error;
            break;
        }
        log.mark();  // this frame's lines are done with
        const double ms = r.effectSeconds * 1e3;
        done.effectMs += ms;
        if (!writer.push(i, frame, outDir / frameFileName(frame, exr), std::move(r), ms)) break;
    }
    done.writeError = writer.finish();
    done.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    return done;
}

int run(int argc, char** argv) {
    // First of all, before any library or thread starts: see StopSignalsPosix.cpp.
    orvane_render::stopCleanlyOnSignals();
    const std::optional<Options> options = parseOptions(argc, argv);
    if (!options) return 0;
    const Options& o = *options;

    // Everything the user asked for is checked before anything is made.
    const Input in = openInput(o);
    const Folders folders = foldersOf(o, in);
    checkFolders(folders);
    const std::string effect = effectLibrary(o.effect);

    // From here the main thread calls the effect and makes the run's files in steps that a stop
    // waits for (see MainSteps): the start, each frame's render, and the end, which lasts until the
    // run's objects are gone.
    std::unique_lock<orvane_render::MainSteps> step(orvane_render::mainSteps());
    const orvane_render::RunTempFolder temp;
    orvane_render::DebuggerLog log(temp.path());
    testhost::listenToDebuggerOutput();
    testhost::Library library(effect);
    std::unique_ptr<orvane_render::RenderHost> host = makeHost(library, o, in);
    if (const std::string why = host->start(); !why.empty()) return failed(why, log);
    applyParams(*host, o);
    const int writers = static_cast<int>(std::clamp(std::thread::hardware_concurrency() * 3 / 8, 1u, 3u));
    checkRunFits(*host, o, in, writers);

    // Now the output folder, held for this run, and the log in it; a stop that came meanwhile ends
    // the run before it is made.
    step.unlock();
    step.lock();
    orvane_render::OutputFolder output;
    if (const std::string why = output.claim(folders.output); !why.empty()) throw BadInput(why);
    log.moveTo(output.path() / orvane_render::kDebuggerLogName);
    if (const std::string why = host->setupDevice(); !why.empty()) return failed(why, log);
    host->renderingUpTo(in.range.second);

    step.unlock();
    const Rendered done = renderFrames(*host, log, output.path(), in.range, o.exr, writers);
    step.lock();
    const std::string down = host->stop();
    if (!done.renderError.empty()) return failed(done.renderError, log);
    if (!done.writeError.empty()) {
        std::cerr << "orvane-render: " << done.writeError << "\n";
        return 2;
    }
    std::printf("rendered %lld frames of %d x %d: effect %.1f ms per frame, wall %.1f ms per frame\n",
                static_cast<long long>(done.count), in.source->width(), in.source->height(), done.effectMs / done.count,
                done.wallMs / done.count);
    std::fflush(stdout);
    if (!down.empty()) return failed(down, log);
    if (!o.uiPictures.empty()) {
        host.reset();  // one simulated host at a time
        writeUiPictures(*folders.pictures, output, library.effectMain, in.source);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int code = 2;
    try {
        argv = orvane_render::os::utf8Arguments(argc, argv);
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
