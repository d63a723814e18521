/*
 * Simulates the After Effects side of a render for the effect: the constructor claims the single
 * live-host slot and registers the GPU device, world, pixel format, iterate, effect-interface and
 * layer suites with the AEHost, and the destructor frees that slot. render() sends smart
 * pre-render and then smart render, CPU or GPU, and renderCommand() sends the plain render
 * command. Each render keeps its state in a Call that CallScope binds to the calling thread. The
 * static callbacks and suite functions reach that state through call_ or current(), record what
 * the effect asked for, consult the fault table by call name, and build layer worlds from the
 * layer's frame source. finishCall then reads the output back and disposes the output and any
 * worlds still checked out, while GPU layer frames may outlive the call in frameCache_.
 */
#include "testhost/RenderHost.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <new>
#include <stdexcept>

namespace testhost {
namespace {

// The live host that the static suite functions reach through current(). The constructor sets it
// and the destructor clears it.
std::atomic<RenderHost*> currentRenderHost{nullptr};

// Rounds up, so an odd size never loses a pixel. For example, 1919 at 1/2 gives ceil(959.5) = 960,
// and 1920 at 1/2 gives 960.
A_long scaled(A_long size, PF_RationalScale scale) {
    return static_cast<A_long>(std::ceil(static_cast<double>(scale.num) * size / static_cast<double>(scale.den)));
}

// When the rectangles do not overlap, the result is the all-zero rectangle rather than an inverted
// one. For example, {0,0,10,10} and {20,0,30,10} give left 20 >= right 10, so the result is
// {0,0,0,0}.
PF_LRect intersect(const PF_LRect& a, const PF_LRect& b) {
    PF_LRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
               std::min(a.bottom, b.bottom)};
    if (r.left >= r.right || r.top >= r.bottom) return PF_LRect{0, 0, 0, 0};
    return r;
}

// Frame index of a time, rounding down also before 0.
int frameAt(A_long time, A_long step) {
    // A step of zero or less maps every time to frame 0. For example, time 25 with step 10 gives
    // 2, and time -1 with step 10 gives q = 0, which has a remainder and a negative time, so the
    // result is -1.
    if (step <= 0) return 0;
    A_long q = time / step;
    if (time % step != 0 && time < 0) --q;
    return static_cast<int>(q);
}

// The text left in hostError when a GPU world of this size cannot be made.
std::string outOfMemoryForWorld(int width, int height) {
    return "out of memory for a GPU world of " + std::to_string(width) + " x " + std::to_string(height);
}

}  // namespace

// What one render (pre-render and smart render of one frame) has asked of the host.
struct RenderHost::Call {
    // Lets the static callbacks, which get only this Call through call_, reach the host.
    RenderHost* host = nullptr;
    // Selects the layer's GPU or CPU format for layer worlds, and the kind of output world
    // checkoutOutput makes.
    bool gpu = true;
    // The in-data given to the effect; checkout_layer also takes the reference size and the
    // downsample factors from it.
    PF_InData in{};
    // Every checkout_layer request in order, including those that were then refused or faulted.
    std::vector<LayerCheckout> checkouts;
    // The worlds handed out, by checkout id. Checkin or finishCall disposes each one.
    std::map<A_long, PF_EffectWorld*> checkedOut;
    // Made on demand by checkoutOutput, or up front by renderCommand; finishCall reads it and
    // disposes it.
    PF_EffectWorld* output = nullptr;
    // Counts only the pixel checkouts that produced a world, not repeats of an id already handed
    // out.
    int layerCheckouts = 0;
    std::string hostError;
};

// Each thread has its own slot, so renders on different threads do not see each other's Call. The
// callbacks ignore their PF_ProgPtr and rely on this slot alone.
thread_local RenderHost::Call* RenderHost::call_ = nullptr;

RenderHost* RenderHost::current() { return currentRenderHost.load(); }

// The compare-exchange succeeds only while no other RenderHost is live; otherwise it throws before
// registering any suite. The gpu member is built with the profiling flag.
RenderHost::RenderHost(AEHost& aeHost, bool profiling) : host(aeHost), gpu(profiling) {
    RenderHost* expected = nullptr;
    if (!currentRenderHost.compare_exchange_strong(expected, this)) {
        throw std::logic_error("only one simulated render host at a time");
    }
    // The extras that render() hands the effect point at these callback tables.
    preRenderCallbacks_.checkout_layer = &RenderHost::checkoutLayer;
    smartRenderCallbacks_.checkout_layer_pixels = &RenderHost::checkoutLayerPixels;
    smartRenderCallbacks_.checkin_layer_pixels = &RenderHost::checkinLayerPixels;
    smartRenderCallbacks_.checkout_output = &RenderHost::checkoutOutput;

    gpuDeviceSuite_.GetDeviceInfo = &RenderHost::getDeviceInfo;
    gpuDeviceSuite_.CreateGPUWorld = &RenderHost::createGPUWorld;
    gpuDeviceSuite_.DisposeGPUWorld = &RenderHost::disposeGPUWorld;
    gpuDeviceSuite_.GetGPUWorldData = &RenderHost::getGPUWorldData;
    worldSuite_.PF_GetPixelFormat = &RenderHost::worldPixelFormat;
    // The global-setup side serves the same suite's format declarations; keep what it registered.
    if (const void* registered = host.registeredSuite(PF_PixelFormatSuite1::kName, PF_PixelFormatSuite1::kVersion)) {
        // The copy has to come before the line below, or the registered table would overwrite this
        // host's GetPixelFormat.
        pixelFormatSuite_ = *static_cast<const PF_PixelFormatSuite1*>(registered);
    }
    // Only this entry is replaced; the copied entries keep serving the global-setup side.
    pixelFormatSuite_.GetPixelFormat = &RenderHost::getPixelFormat;
    iterate8Suite_.iterate = &RenderHost::iterate8;
    iterate16Suite_.iterate = &RenderHost::iterate16;
    iterateFloatSuite_.iterate = &RenderHost::iterateFloat;
    // The parameter side serves the same suite's effect query; keep what it registered.
    if (const void* registered =
            host.registeredSuite(AEGP_PFInterfaceSuite1::kName, AEGP_PFInterfaceSuite1::kVersion)) {
        pfInterfaceSuite_ = *static_cast<const AEGP_PFInterfaceSuite1*>(registered);
    }
    // The rest of the copied table keeps serving the parameter side's queries.
    pfInterfaceSuite_.AEGP_GetEffectLayer = &RenderHost::getEffectLayer;
    layerSuite_.AEGP_GetLayerName = &RenderHost::getLayerName;

    // These registrations point the AEHost at members of this object, so any effect call that
    // acquires the suites must come before this object is destroyed.
    host.registerSuite(PF_GPUDeviceSuite1::kName, PF_GPUDeviceSuite1::kVersion, &gpuDeviceSuite_);
    host.registerSuite(PF_WorldSuite2::kName, PF_WorldSuite2::kVersion, &worldSuite_);
    host.registerSuite(PF_PixelFormatSuite1::kName, PF_PixelFormatSuite1::kVersion, &pixelFormatSuite_);
    host.registerSuite(PF_Iterate8Suite1::kName, PF_Iterate8Suite1::kVersion, &iterate8Suite_);
    host.registerSuite(PF_Iterate16Suite1::kName, PF_Iterate16Suite1::kVersion, &iterate16Suite_);
    host.registerSuite(PF_IterateFloatSuite1::kName, PF_IterateFloatSuite1::kVersion, &iterateFloatSuite_);
    host.registerSuite(AEGP_PFInterfaceSuite1::kName, AEGP_PFInterfaceSuite1::kVersion, &pfInterfaceSuite_);
    host.registerSuite(AEGP_LayerSuite11::kName, AEGP_LayerSuite11::kVersion, &layerSuite_);
}

// Cached GPU frames are released only here or by dropCachedFramesBefore, because disposeLayerWorld
// skips them.
RenderHost::~RenderHost() {
    for (auto& [frame, world] : frameCache_) gpu.disposeWorld(world);
    currentRenderHost.store(nullptr);
}

// frameCache_ iterates in frame order, so erasing from the front stops at the first frame that is
// not older. For example, a cache of {3, 4, 7} with frame 5 drops 3 and 4. The worlds are disposed
// after the lock is released.
void RenderHost::dropCachedFramesBefore(int frame) {
    std::vector<PF_EffectWorld*> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = frameCache_.begin(); it != frameCache_.end() && it->first < frame;) {
            dropped.push_back(it->second);
            it = frameCache_.erase(it);
        }
    }
    for (PF_EffectWorld* world : dropped) gpu.disposeWorld(world);
}

int RenderHost::liveWorlds() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Cached frames are created through gpu and so are counted in gpu.liveWorlds(); subtracting
    // them leaves only the worlds that renders still hold.
    return gpu.liveWorlds() + cpu.live() - static_cast<int>(frameCache_.size());
}

std::vector<GPUWorldRequest> RenderHost::worldRequests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy taken under the lock, so a concurrent createGPUWorld cannot change it while
    // the caller reads it.
    return worldRequests_;
}

void RenderHost::clearWorldRequests() {
    std::lock_guard<std::mutex> lock(mutex_);
    worldRequests_.clear();
}

// ---- device set-up and set-down -------------------------------------------------------------------

PF_Err RenderHost::setupDevice(PF_GPU_Framework what) {
    PF_GPUDeviceSetupInput input{what, 0};
    PF_GPUDeviceSetupOutput output{};
    PF_GPUDeviceSetupExtra extra{&input, &output};
    // setupOut captures the out-data whether or not the command succeeded. gpuData and framework
    // change only on success, so a failed setup keeps the earlier values.
    const PF_Err err = host.send(PF_Cmd_GPU_DEVICE_SETUP, &extra);
    setupOut = host.out;
    if (err == PF_Err_NONE) {
        gpuData = output.gpu_data;
        framework = what;
    }
    return err;
}

PF_Err RenderHost::setdownDevice() {
    PF_GPUDeviceSetdownInput input{gpuData, framework, 0};
    PF_GPUDeviceSetdownExtra extra{&input};
    // Out-data is reset so that nothing from earlier commands is sent along. gpuData is cleared
    // even when the setdown fails.
    host.resetOutData();
    const PF_Err err = host.send(PF_Cmd_GPU_DEVICE_SETDOWN, &extra);
    gpuData = nullptr;
    return err;
}

// ---- rendering --------------------------------------------------------------------------------

bool RenderHost::hasFrame(int frame) const {
    // Frames count from layer.startFrame, and a negative frame count means the source never ends.
    // For example, with startFrame 10 and 5 frames, frames 10 through 14 exist.
    if (!layer.source) return false;
    const int local = frame - layer.startFrame;
    const int count = layer.source->frameCount();
    return local >= 0 && (count < 0 || local < count);
}

std::optional<Image> RenderHost::layerFrame(int frame) const {
    if (!hasFrame(frame)) return std::nullopt;
    return layer.source->frame(frame - layer.startFrame);
}

PF_InData RenderHost::callInData(int frame) const {
    PF_InData in = host.in;
    // The time is in host.in's time-step units. The layer's source size, when there is a source,
    // replaces the host's width and height.
    in.current_time = frame * in.time_step;
    if (layer.source) {
        in.width = layer.source->width();
        in.height = layer.source->height();
    }
    in.num_params = static_cast<A_long>(host.params.size());
    return in;
}

PF_EffectWorld* RenderHost::makeLayerWorld(Call& c, int frame) {
    // Only GPU BGRA128 worlds are cached. The cache is searched under the lock, but the world is
    // built outside it, so two renders may both build the same frame.
    const PF_PixelFormat format = c.gpu ? layer.gpuFormat : layer.cpuFormat;
    const bool cached = layer.cacheGPUFrames && format == PF_PixelFormat_GPU_BGRA128;
    if (cached) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (auto it = frameCache_.find(frame); it != frameCache_.end()) return it->second;
    }
    std::optional<Image> image = layerFrame(frame);
    // Returns null both when the layer has no such frame and when the world cannot be made; the
    // caller tells these apart with hasFrame.
    if (!image) return nullptr;
    if (format == PF_PixelFormat_GPU_BGRA128) {
        GPUWorldSpec spec;
        spec.width = image->width;
        spec.height = image->height;
        spec.rowPadding = layer.rowPadding;
        spec.originX = layer.originX;
        spec.originY = layer.originY;
        spec.clear = false;  // written whole just below
        PF_EffectWorld* world = gpu.createWorld(spec);
        // The image is written only into a world that was actually made; a failed create returns
        // null unfilled.
        if (world != nullptr) gpu.write(world, *image, layer.padding);
        if (cached && world != nullptr) {
            std::lock_guard<std::mutex> lock(mutex_);
            auto [it, added] = frameCache_.emplace(frame, world);
            if (!added) {  // another render made it meanwhile
                gpu.disposeWorld(world);
                world = it->second;
            }
        }
        return world;
    }
    // CPU worlds are never cached, so each call gets its own world.
    CPUWorldSpec spec;
    spec.width = image->width;
    spec.height = image->height;
    spec.rowPadding = layer.rowPadding;
    spec.originX = layer.originX;
    spec.originY = layer.originY;
    spec.format = format;
    PF_EffectWorld* world = cpu.create(spec);
    if (world != nullptr) cpu.write(world, *image);
    return world;
}

// A world that is in the cache is left alone. Any other world goes to gpu first, and to cpu when
// gpu does not own it.
void RenderHost::disposeLayerWorld(PF_EffectWorld* world) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& [frame, cachedWorld] : frameCache_) {
            if (cachedWorld == world) return;
        }
    }
    if (!gpu.disposeWorld(world)) cpu.dispose(world);
}

void RenderHost::finishCall(Call& c, RenderResult& result) {
    if (c.output != nullptr) {
        result.outputCheckedOut = true;
        // The world struct is copied before disposal, so the result keeps its sizes and format.
        result.outputWorld = *c.output;
        if (gpu.owns(c.output)) {
            result.outputRaw = gpu.readRaw(c.output);
            // The raw bytes are always read back; they are decoded into an image only when
            // rawOutputOnly is false.
            if (!rawOutputOnly) result.output = GPUDevice::imageFromRows(*c.output, result.outputRaw);
            gpu.disposeWorld(c.output);
        } else {
            result.output = cpu.read(c.output);
            cpu.dispose(c.output);
        }
    }
    result.layerCheckouts = c.layerCheckouts;
    result.hostError = c.hostError;
    // Every id that the effect did not check in counts toward leftCheckedOut and is disposed here.
    // Cached frames are counted but stay in the cache.
    for (auto& [id, world] : c.checkedOut) {
        ++result.leftCheckedOut;
        disposeLayerWorld(world);
    }
    c.checkedOut.clear();
}

namespace {
// Makes a render's state the calling thread's for the length of the render.
class CallScope {
public:
    // Keeps the previous pointer, so a render nested on the same thread restores the outer Call
    // when it ends.
    CallScope(RenderHost::Call*& slot, RenderHost::Call* call) : slot_(slot), previous_(slot) { slot_ = call; }
    ~CallScope() { slot_ = previous_; }

private:
    RenderHost::Call*& slot_;
    RenderHost::Call* previous_;
};
}  // namespace

RenderResult RenderHost::render(int frame, const RenderOptions& options) {
    Call c;
    c.host = this;
    c.gpu = options.gpu;
    c.in = callInData(frame);
    c.in.downsample_x = options.downsampleX;
    c.in.downsample_y = options.downsampleY;
    // From here until render returns, the callbacks on this thread see c, and finishCall runs
    // while it is still bound.
    CallScope scope(call_, &c);

    RenderResult result;
    // The effect gets pointers into a per-render copy of the parameters, so it can change them
    // without affecting host.params.
    std::vector<PF_ParamDef> params = host.params;
    std::vector<PF_ParamDef*> pointers;
    for (PF_ParamDef& p : params) pointers.push_back(&p);

    PF_OutData out{};
    // The effect's global data from global setup is passed in on every command.
    out.global_data = host.out.global_data;

    // GPU renders report 32. CPU renders report twice the bytes per pixel, for example 4 -> 8, 8
    // -> 16 and 16 -> 32.
    const A_short bitdepth = static_cast<A_short>(options.gpu ? 32 : CPUWorlds::bytesPerPixel(layer.cpuFormat) * 2);
    PF_PreRenderInput preInput{};
    // Without an explicit request, the effect is asked for the whole downsampled layer. For
    // example, 1920x1080 at 1/2 gives {0, 0, 960, 540}.
    preInput.output_request.rect = options.requestRect.value_or(
        PF_LRect{0, 0, scaled(c.in.width, options.downsampleX), scaled(c.in.height, options.downsampleY)});
    preInput.output_request.field = PF_Field_FRAME;
    // Requests all four channels.
    preInput.output_request.channel_mask = 0xF;
    preInput.bitdepth = bitdepth;
    preInput.gpu_data = options.gpu ? gpuData : nullptr;
    // whatGPU can report a framework other than the one set up at device setup.
    preInput.what_gpu = options.gpu ? options.whatGPU.value_or(framework) : PF_GPU_Framework_NONE;
    preInput.device_index = 0;
    PF_PreRenderOutput preOutput{};
    PF_PreRenderExtra preExtra{&preInput, &preOutput, &preRenderCallbacks_};

    const PF_EffectMainFunc entry = host.entry();
    auto started = std::chrono::steady_clock::now();
    result.preRenderErr = entry(PF_Cmd_SMART_PRE_RENDER, &c.in, &out, pointers.data(), nullptr, &preExtra);
    // Only the effect's own call is timed, not the host's setup around it.
    result.effectSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Copied after pre-render, so it holds exactly what pre-render checked out.
    result.checkouts = c.checkouts;
    result.preRender = preOutput;

    // Smart render follows only a successful pre-render, and only when it is not skipped.
    if (result.preRenderErr == PF_Err_NONE && !options.skipSmartRender) {
        PF_SmartRenderInput input{};
        input.output_request = preInput.output_request;
        input.bitdepth = bitdepth;
        // When passPreRenderData is off, smart render gets null pre-render data; the data is still
        // deleted below.
        input.pre_render_data = options.passPreRenderData ? preOutput.pre_render_data : nullptr;
        // gpu_data is passed only for GPU renders, and only when passGPUData is set.
        input.gpu_data = options.gpu && options.passGPUData ? gpuData : nullptr;
        input.what_gpu = preInput.what_gpu;
        input.device_index = 0;
        PF_SmartRenderExtra extra{&input, &smartRenderCallbacks_};
        PF_OutData renderOut{};
        renderOut.global_data = host.out.global_data;
        started = std::chrono::steady_clock::now();
        result.renderErr = entry(options.gpu ? PF_Cmd_SMART_RENDER_GPU : PF_Cmd_SMART_RENDER, &c.in, &renderOut,
                                 pointers.data(), nullptr, &extra);
        result.effectSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        result.out = renderOut;
    }
    // The inspector runs before the delete below, while the data is still live.
    if (options.inspectPreRenderData && preOutput.pre_render_data != nullptr) {
        options.inspectPreRenderData(preOutput.pre_render_data);
    }
    // The host owns the pre-render data from pre-render on, also when it failed.
    if (preOutput.pre_render_data != nullptr && preOutput.delete_pre_render_data_func != nullptr) {
        preOutput.delete_pre_render_data_func(preOutput.pre_render_data);
    }
    // Runs after the pre-render data is deleted, so the output and leftover worlds are released
    // last.
    finishCall(c, result);
    return result;
}

// Sends the plain render command on the CPU. The effect gets the input as parameter 0 and the
// output as a world made in advance, with no checkouts.
RenderResult RenderHost::renderCommand(int frame) {
    Call c;
    c.host = this;
    c.gpu = false;
    c.in = callInData(frame);
    CallScope scope(call_, &c);

    RenderResult result;
    std::vector<PF_ParamDef> params = host.params;
    // When the layer has no frame here, parameter 0 stays as host.params holds it. Registering the
    // input under id 0 lets finishCall dispose it.
    PF_EffectWorld* input = makeLayerWorld(c, frame);
    if (input != nullptr) {
        params[0].u.ld = *input;
        c.checkedOut[0] = input;
    }
    std::vector<PF_ParamDef*> pointers;
    for (PF_ParamDef& p : params) pointers.push_back(&p);

    CPUWorldSpec spec;
    // A configured output size wins; otherwise the output takes the size of the layer from
    // callInData.
    spec.width = output.width > 0 ? output.width : c.in.width;
    spec.height = output.height > 0 ? output.height : c.in.height;
    spec.rowPadding = output.rowPadding;
    spec.format = layer.cpuFormat;
    c.output = cpu.create(spec);

    PF_OutData out{};
    out.global_data = host.out.global_data;
    result.renderErr = host.entry()(PF_Cmd_RENDER, &c.in, &out, pointers.data(), c.output, nullptr);
    result.out = out;
    finishCall(c, result);
    result.leftCheckedOut = 0;  // the input belongs to the command, not to a checkout
    return result;
}

// ---- pre-render and smart-render callbacks -----------------------------------------------------------

PF_Err RenderHost::checkoutLayer(PF_ProgPtr, A_long index, A_long checkout_id, const PF_RenderRequest* req,
                                 A_long what_time, A_long time_step, A_u_long time_scale, PF_CheckoutResult* result) {
    // The request is recorded and the result zeroed before any failure check, so a faulted or
    // refused checkout still shows in checkouts and leaves empty rectangles.
    Call* c = call_;
    if (c == nullptr || req == nullptr || result == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    RenderHost* self = c->host;
    c->checkouts.push_back({index, checkout_id, what_time, time_step, time_scale, *req});
    std::memset(result, 0, sizeof *result);
    if (const int32_t code = self->host.faults.check("checkout_layer"); code != 0) return code;
    // Only index 0, the effect's own layer input, can be checked out.
    if (index != 0) return PF_Err_BAD_CALLBACK_PARAM;
    result->par = {1, 1};
    result->ref_width = c->in.width;
    result->ref_height = c->in.height;
    // The frame comes from the request's time and step. For example, what_time 48 with step 2
    // gives frame 24. When the layer has no such frame, only the reference size is reported.
    if (!self->hasFrame(frameAt(what_time, time_step))) return PF_Err_NONE;  // no pixels: empty rectangles
    const PF_LRect bounds{0, 0, scaled(c->in.width, c->in.downsample_x), scaled(c->in.height, c->in.downsample_y)};
    // The request is clipped to the downsampled layer. For example, {-10, 0, 100, 50} against {0,
    // 0, 960, 540} gives {0, 0, 100, 50}.
    result->result_rect = intersect(req->rect, bounds);
    // layer.maxResultRect, when set, replaces the bounds as the largest rectangle reported.
    result->max_result_rect = self->layer.maxResultRect.value_or(bounds);
    return PF_Err_NONE;
}

PF_Err RenderHost::checkoutLayerPixels(PF_ProgPtr, A_long checkout_id, PF_EffectWorld** pixels) {
    Call* c = call_;
    if (c == nullptr || pixels == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *pixels = nullptr;
    if (const int32_t code = c->host->host.faults.check("checkout_layer_pixels"); code != 0) return code;
    const LayerCheckout* checkout = nullptr;
    // When an id was checked out more than once, the last request with that id decides the frame.
    for (const LayerCheckout& k : c->checkouts) {
        if (k.checkoutId == checkout_id) checkout = &k;
    }
    if (checkout == nullptr) return PF_Err_BAD_CALLBACK_PARAM;  // not checked out at pre-render
    // A second checkout of the same id returns the same world without making another one.
    if (auto it = c->checkedOut.find(checkout_id); it != c->checkedOut.end()) {
        *pixels = it->second;
        return PF_Err_NONE;
    }
    // A frame that cannot be read or made fails the checkout, as a host's would; nothing thrown
    // reaches the effect.
    const int frame = frameAt(checkout->time, checkout->timeStep);
    PF_EffectWorld* world = nullptr;
    try {
        world = c->host->makeLayerWorld(*c, frame);
    } catch (const std::bad_alloc&) {
        c->hostError = "out of memory for the layer's frame " + std::to_string(frame);
        return PF_Err_OUT_OF_MEMORY;
    } catch (const std::exception& e) {
        c->hostError = e.what();
        return PF_Err_INTERNAL_STRUCT_DAMAGED;
    }
    // Null with the frame present means the world could not be made. Null with no frame is a
    // success that hands out null pixels.
    if (world == nullptr && c->host->hasFrame(frame)) {
        c->hostError = "out of memory for the layer's frame " + std::to_string(frame);
        return PF_Err_OUT_OF_MEMORY;
    }
    if (world != nullptr) {
        c->checkedOut[checkout_id] = world;
        ++c->layerCheckouts;
    }
    *pixels = world;
    return PF_Err_NONE;
}

PF_Err RenderHost::checkinLayerPixels(PF_ProgPtr, A_long checkout_id) {
    Call* c = call_;
    if (c == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    if (const int32_t code = c->host->host.faults.check("checkin_layer_pixels"); code != 0) return code;
    auto it = c->checkedOut.find(checkout_id);
    // Checking in an unknown or already returned id is not an error.
    if (it == c->checkedOut.end()) return PF_Err_NONE;  // nothing was handed out under that id
    // Disposal goes through disposeLayerWorld, so cached frames survive the checkin.
    c->host->disposeLayerWorld(it->second);
    c->checkedOut.erase(it);
    return PF_Err_NONE;
}

PF_Err RenderHost::checkoutOutput(PF_ProgPtr, PF_EffectWorld** output) {
    Call* c = call_;
    if (c == nullptr || output == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *output = nullptr;
    RenderHost* self = c->host;
    if (const int32_t code = self->host.faults.check("checkout_output"); code != 0) return code;
    // The output is made once per call; later checkouts return the same world.
    if (c->output == nullptr) {
        const int width = self->output.width > 0 ? self->output.width : c->in.width;
        const int height = self->output.height > 0 ? self->output.height : c->in.height;
        if (c->gpu) {
            GPUWorldSpec spec;
            spec.width = width;
            spec.height = height;
            spec.rowPadding = self->output.rowPadding;
            spec.pixelAspect = self->output.pixelAspect;
            c->output = self->gpu.createWorld(spec);
            // Only the GPU branch records a reason in hostError; a failed CPU world returns the
            // error with hostError unchanged.
            if (c->output == nullptr) c->hostError = outOfMemoryForWorld(width, height);
        } else {
            CPUWorldSpec spec;
            spec.width = width;
            spec.height = height;
            spec.rowPadding = self->output.rowPadding;
            spec.format = self->layer.cpuFormat;
            c->output = self->cpu.create(spec);
        }
        if (c->output == nullptr) return PF_Err_OUT_OF_MEMORY;
    }
    *output = c->output;
    return PF_Err_NONE;
}

// ---- suites -----------------------------------------------------------------------------------

PF_Err RenderHost::getDeviceInfo(PF_ProgPtr, A_u_long device_index, PF_GPUDeviceInfo* info) {
    RenderHost* self = current();
    if (self == nullptr || info == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    if (const int32_t code = self->host.faults.check("GetDeviceInfo"); code != 0) return code;
    // Only device 0 exists. It always reports the gpu member's OpenCL objects, whatever framework
    // device setup used.
    if (device_index != 0) return PF_Err_BAD_CALLBACK_PARAM;
    info->device_framework = PF_GPU_Framework_OPENCL;
    info->compatibleB = 1;
    info->platformPV = self->gpu.platform;
    info->devicePV = self->gpu.device;
    info->contextPV = self->gpu.context;
    info->command_queuePV = self->gpu.queue;
    return PF_Err_NONE;
}

PF_Err RenderHost::createGPUWorld(PF_ProgPtr, A_u_long device_index, A_long width, A_long height, PF_RationalScale par,
                                  PF_Field field, PF_PixelFormat format, PF_Boolean clear, PF_EffectWorld** world) {
    RenderHost* self = current();
    if (self == nullptr || world == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *world = nullptr;
    {
        std::lock_guard<std::mutex> lock(self->mutex_);
        // Every request is recorded before the fault check and the validation, so worldRequests_
        // also lists rejected ones.
        self->worldRequests_.push_back({device_index, width, height, par, field, format, clear});
    }
    if (const int32_t code = self->host.faults.check("CreateGPUWorld"); code != 0) return code;
    // Only GPU BGRA128 worlds of positive size on device 0 are made.
    if (device_index != 0 || format != PF_PixelFormat_GPU_BGRA128 || width <= 0 || height <= 0) {
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    GPUWorldSpec spec;
    spec.width = width;
    spec.height = height;
    spec.pixelAspect = par;
    spec.clear = clear != 0;
    *world = self->gpu.createWorld(spec);
    if (*world != nullptr) return PF_Err_NONE;
    // hostError is set only inside a render on this thread; outside a render only the error code
    // is returned.
    if (call_ != nullptr) call_->hostError = outOfMemoryForWorld(width, height);
    return PF_Err_OUT_OF_MEMORY;
}

PF_Err RenderHost::disposeGPUWorld(PF_ProgPtr, PF_EffectWorld* world) {
    RenderHost* self = current();
    if (self == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    if (const int32_t code = self->host.faults.check("DisposeGPUWorld"); code != 0) return code;
    // A world that gpu does not own, including a CPU world, is refused rather than disposed.
    return self->gpu.disposeWorld(world) ? PF_Err_NONE : PF_Err_BAD_CALLBACK_PARAM;
}

PF_Err RenderHost::getGPUWorldData(PF_ProgPtr, PF_EffectWorld* world, void** data) {
    RenderHost* self = current();
    if (self == nullptr || data == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    if (const int32_t code = self->host.faults.check("GetGPUWorldData"); code != 0) return code;
    // A world that gpu does not own yields null, which is reported as a bad parameter.
    const cl_mem mem = self->gpu.memory(world);
    if (mem == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *data = mem;
    return PF_Err_NONE;
}

namespace {
PF_Err formatOf(RenderHost* self, const PF_EffectWorld* world, PF_PixelFormat* format) {
    // GPU ownership is checked first, then CPU; a world that neither owns is a bad parameter.
    if (self->gpu.owns(world)) {
        *format = self->gpu.format(world);
        return PF_Err_NONE;
    }
    if (self->cpu.owns(world)) {
        *format = self->cpu.format(world);
        return PF_Err_NONE;
    }
    return PF_Err_BAD_CALLBACK_PARAM;
}
}  // namespace

PF_Err RenderHost::worldPixelFormat(const PF_EffectWorld* world, PF_PixelFormat* format) {
    RenderHost* self = current();
    if (self == nullptr || format == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    if (const int32_t code = self->host.faults.check("PF_GetPixelFormat"); code != 0) return code;
    return formatOf(self, world, format);
}

// Same answer as worldPixelFormat; the second entry point serves the pixel format suite and has
// its own fault name.
PF_Err RenderHost::getPixelFormat(const PF_EffectWorld* world, PF_PixelFormat* format) {
    RenderHost* self = current();
    if (self == nullptr || format == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    if (const int32_t code = self->host.faults.check("GetPixelFormat"); code != 0) return code;
    return formatOf(self, world, format);
}

namespace {
// Calls `fn` for each pixel of `area` (the whole source when null), with the pixel of `dst` at
// the same place. Both worlds must hold pixels of type Pixel.
template <typename Pixel, typename Fn>
PF_Err iteratePixels(PF_EffectWorld* src, const PF_Rect* area, void* refcon, Fn fn, PF_EffectWorld* dst) {
    if (src == nullptr || dst == nullptr || fn == nullptr || src->data == nullptr || dst->data == nullptr) {
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    // The area is clipped to both worlds. For example, a null area with a 100x50 source and an
    // 80x60 destination visits 80x50 pixels.
    PF_Rect r = area != nullptr ? *area : PF_Rect{0, 0, src->width, src->height};
    r.left = std::max(r.left, 0);
    r.top = std::max(r.top, 0);
    r.right = std::min({r.right, src->width, dst->width});
    r.bottom = std::min({r.bottom, src->height, dst->height});
    for (A_long y = r.top; y < r.bottom; ++y) {
        // Rows are found through rowbytes, so row padding is skipped. x indexes pixels within a
        // row, and fn gets absolute coordinates.
        auto* in =
            reinterpret_cast<Pixel*>(static_cast<char*>(src->data) + static_cast<std::size_t>(y) * src->rowbytes);
        auto* out =
            reinterpret_cast<Pixel*>(static_cast<char*>(dst->data) + static_cast<std::size_t>(y) * dst->rowbytes);
        for (A_long x = r.left; x < r.right; ++x) {
            // The first nonzero result from fn stops the loop and is returned unchanged.
            if (const PF_Err err = fn(refcon, x, y, &in[x], &out[x]); err != PF_Err_NONE) return err;
        }
    }
    return PF_Err_NONE;
}
}  // namespace

// The in-data and the two progress arguments are ignored.
PF_Err RenderHost::iterate8(PF_InData*, A_long, A_long, PF_EffectWorld* src, const PF_Rect* area, void* refcon,
                            PF_IteratePixel8Func fn, PF_EffectWorld* dst) {
    RenderHost* self = current();
    if (self == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    if (const int32_t code = self->host.faults.check("iterate8"); code != 0) return code;
    return iteratePixels<PF_Pixel8>(src, area, refcon, fn, dst);
}

PF_Err RenderHost::iterate16(PF_InData*, A_long, A_long, PF_EffectWorld* src, const PF_Rect* area, void* refcon,
                             PF_IteratePixel16Func fn, PF_EffectWorld* dst) {
    RenderHost* self = current();
    if (self == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    if (const int32_t code = self->host.faults.check("iterate16"); code != 0) return code;
    return iteratePixels<PF_Pixel16>(src, area, refcon, fn, dst);
}

PF_Err RenderHost::iterateFloat(PF_InData*, A_long, A_long, PF_EffectWorld* src, const PF_Rect* area, void* refcon,
                                PF_IteratePixelFloatFunc fn, PF_EffectWorld* dst) {
    RenderHost* self = current();
    if (self == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    if (const int32_t code = self->host.faults.check("iterateFloat"); code != 0) return code;
    return iteratePixels<PF_PixelFloat>(src, area, refcon, fn, dst);
}

A_Err RenderHost::getEffectLayer(PF_ProgPtr, AEGP_LayerH* layer) {
    RenderHost* self = current();
    if (self == nullptr || layer == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *layer = nullptr;
    if (const int32_t code = self->host.faults.check("AEGP_GetEffectLayer"); code != 0) return code;
    *layer = reinterpret_cast<AEGP_LayerH>(&self->layer);
    return PF_Err_NONE;
}

A_Err RenderHost::getLayerName(AEGP_LayerH layer, char* layerName, char* sourceName) {
    RenderHost* self = current();
    if (self == nullptr || layerName == nullptr || sourceName == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    if (const int32_t code = self->host.faults.check("AEGP_GetLayerName"); code != 0) return code;
    if (layer != reinterpret_cast<AEGP_LayerH>(&self->layer)) return PF_Err_BAD_CALLBACK_PARAM;
    // snprintf cuts a long name to fit kAEGPMaxLayerNameSize bytes, terminator included. The
    // source name is the layer name too.
    std::snprintf(layerName, kAEGPMaxLayerNameSize, "%s", self->layer.name.c_str());
    std::snprintf(sourceName, kAEGPMaxLayerNameSize, "%s", self->layer.name.c_str());
    return PF_Err_NONE;
}

}  // namespace testhost
