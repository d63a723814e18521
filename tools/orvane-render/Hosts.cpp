#include "orvane-render/Hosts.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

#include "testhost/Threads.h"

namespace orvane_render {
namespace {

std::string codeText(const char* what, long long code) {
    return std::string(what) + " (code " + std::to_string(code) + ")";
}

bool sourceHas(const testhost::FrameSource& source, std::int64_t frame) {
    return frame >= 0 && (source.frameCount() < 0 || frame < source.frameCount());
}

class AfterEffects final : public RenderHost {
public:
    AfterEffects(const testhost::Library& library, std::shared_ptr<const testhost::FrameSource> source,
                 const std::string& layerName)
        : session_(library.effectMain) {
        session_.render.layer.source = std::move(source);
        session_.render.layer.name = layerName;
        // A host keeps layer pixels on the device: each frame is made once, not for every render
        // whose trail holds it.
        session_.render.layer.cacheGPUFrames = true;
        session_.render.rawOutputOnly = true;
    }

    std::string start() override {
        const PF_Err err = session_.start();
        return err == PF_Err_NONE ? std::string() : codeText("the effect's set-up failed", err);
    }
    testhost::AEHost& commands() override { return session_.host; }
    cl_device_id device() const override { return session_.render.gpu.device; }
    int bytesPerPixel() const override { return testhost::GPUDevice::kBytesPerPixel; }
    std::int64_t lastFrame() const override {
        return std::numeric_limits<A_long>::max() / std::max<A_long>(1, session_.host.in.time_step);
    }
    std::string setupDevice() override {
        const PF_Err err = session_.render.setupDevice(PF_GPU_Framework_OPENCL);
        return err == PF_Err_NONE ? std::string() : codeText("GPU device set-up failed", err);
    }

    FrameRender render(std::int64_t frame) override {
        FrameRender result;
        testhost::RenderResult r = session_.render.render(static_cast<int>(frame));
        result.effectSeconds = r.effectSeconds;
        if (r.preRenderErr != PF_Err_NONE || r.renderErr != PF_Err_NONE) {
            result.error = "frame " + std::to_string(frame) + " failed (pre-render code " +
                           std::to_string(r.preRenderErr) + ", render code " + std::to_string(r.renderErr) + ")";
            if (!r.hostError.empty()) result.error += ": " + r.hostError;
            return result;
        }
        result.rows = std::move(r.outputRaw);
        result.width = r.outputWorld.width;
        result.height = r.outputWorld.height;
        result.rowBytes = r.outputWorld.rowbytes;
        // The next frame's trail starts one frame later: older cached frames are done with. A trail
        // reaching before the layer's start counts too, or its first frame would be made again.
        std::int64_t oldest = frame;
        for (const testhost::LayerCheckout& k : r.checkouts) {
            if (k.timeStep <= 0) continue;
            std::int64_t at = k.time / k.timeStep;
            if (k.time % k.timeStep != 0 && k.time < 0) --at;
            oldest = std::min(oldest, at);
        }
        session_.render.dropCachedFramesBefore(
            static_cast<int>(std::max<std::int64_t>(oldest + 1, std::numeric_limits<int>::min())));
        return result;
    }

    std::string stop() override {
        const PF_Err err = session_.stop();
        return err == PF_Err_NONE ? std::string() : codeText("the effect's set-down failed", err);
    }

private:
    testhost::EffectSession session_;
};

class Premiere final : public RenderHost {
public:
    Premiere(const testhost::Library& library, std::shared_ptr<const testhost::FrameSource> source, bool half)
        : host_(library),
          source_(std::move(source)),
          format_(half ? kPrPixelFormatGPU_BGRA_16f : kPrPixelFormatGPU_BGRA_32f) {}
    ~Premiere() override { stop(); }

    std::string start() override {
        effectSetUp_ = true;
        const PF_Err err = host_.setupEffect();
        return err == PF_Err_NONE ? std::string() : codeText("the effect's set-up failed", err);
    }
    testhost::AEHost& commands() override { return host_.ae; }
    void paramsChanged() override { host_.loadParamValues(); }
    cl_device_id device() const override { return host_.device(); }
    int bytesPerPixel() const override { return testhost::PremiereHost::bytesPerPixel(format_); }
    std::int64_t lastFrame() const override {
        // Sequence times are frame x ticks per frame in 64 bits; frame sources count in int.
        return std::min<std::int64_t>(std::numeric_limits<int>::max(),
                                      std::numeric_limits<PrTime>::max() / testhost::PremiereHost::kTicksPerFrame24 -
                                          1);
    }
    std::string setupDevice() override {
        filterStarted_ = true;
        if (const PrSuiteError code = host_.startup(); code != kPrSuiteErrorNone) {
            return codeText("the GPU filter's start-up failed", code);
        }
        record_ = host_.newInstanceRecord();
        if (const PrSuiteError code = host_.createInstance(record_); code != kPrSuiteErrorNone) {
            return codeText("the GPU filter's instance could not be made", code);
        }
        instance_ = true;
        return {};
    }

    void renderingUpTo(std::int64_t last) override { lastOfRun_ = last; }
    int framesReadAhead() const override { return 1; }

    // One frame: the filter's input frames gathered, the next frame read ahead, the filter run
    // into a fresh output frame, and the frames no later trail needs let go.
    FrameRender render(std::int64_t frame) override {
        collectReadAhead();
        const PrGPUFilterRenderParams params = host_.renderParams(frame, static_cast<uint32_t>(source_->width()),
                                                                  static_cast<uint32_t>(source_->height()));
        const std::vector<std::int64_t> trail = trailOf(frame, params);
        std::vector<PPixHand> inputs;
        if (const std::string why = gatherInputs(trail, inputs); !why.empty()) {
            FrameRender failed;
            failed.error = "frame " + std::to_string(frame) + " failed: " + why;
            return failed;
        }
        const PPixHand slot = host_.makeBlankFrame(source_->width(), source_->height(), format_);
        readAhead(frame + 1);
        FrameRender result = runFilter(frame, params, inputs, slot);
        // The next frame's trail starts one frame later.
        letGoOfFramesUpTo(*std::min_element(trail.begin(), trail.end()));
        return result;
    }

    std::string stop() override {
        collectReadAhead();
        letGoOfFramesUpTo(std::numeric_limits<std::int64_t>::max());
        std::string why;
        if (instance_) {
            instance_ = false;
            if (const PrSuiteError code = host_.disposeInstance(record_); code != kPrSuiteErrorNone && why.empty()) {
                why = codeText("the GPU filter's instance could not be disposed", code);
            }
        }
        if (filterStarted_) {
            filterStarted_ = false;
            if (const PrSuiteError code = host_.shutdown(); code != kPrSuiteErrorNone && why.empty()) {
                why = codeText("the GPU filter's shut-down failed", code);
            }
        }
        if (effectSetUp_) {
            effectSetUp_ = false;
            if (const PF_Err err = host_.setdownEffect(); err != PF_Err_NONE && why.empty()) {
                why = codeText("the effect's set-down failed", err);
            }
        }
        return why;
    }

private:
    // The current frame, then the ones the filter depends on: the numbers of the frames it takes.
    std::vector<std::int64_t> trailOf(std::int64_t frame, const PrGPUFilterRenderParams& params) {
        std::vector<std::int64_t> numbers{frame};
        for (const PrGPUFilterFrameDependency& d : host_.frameDependencies(record_, params)) {
            numbers.push_back(d.sequenceTime / params.ticksPerFrame - host_.sequenceStart);
        }
        return numbers;
    }

    // The trail's frames on the device, as far as the clip has them (a host hands over fewer frames
    // near the clip's start), made once and kept for later trails. Empty, or why they cannot be had.
    std::string gatherInputs(const std::vector<std::int64_t>& trail, std::vector<PPixHand>& frames) {
        try {
            for (std::int64_t n : trail) {
                if (!sourceHas(*source_, n)) break;
                auto it = cache_.find(n);
                if (it == cache_.end()) {
                    it = cache_.emplace(n, host_.makeFrame(source_->frame(static_cast<int>(n)), format_)).first;
                }
                frames.push_back(it->second);
            }
        } catch (const std::bad_alloc&) {
            return "out of memory for its input frames";
        } catch (const std::exception& e) {
            return e.what();
        }
        return {};
    }

    // The filter's Render into `slot`, timed; the output frame it gives is read back, then let go
    // with the slot.
    FrameRender runFilter(std::int64_t frame, const PrGPUFilterRenderParams& params, std::vector<PPixHand>& inputs,
                          PPixHand slot) {
        FrameRender result;
        PPixHand out = slot;
        host_.hostError.clear();
        const auto started = std::chrono::steady_clock::now();
        const PrSuiteError code = host_.filter.Render(&record_, &params, inputs.data(), inputs.size(), &out);
        result.effectSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const bool newOutput = out != slot && host_.isFrame(out);
        if (code != kPrSuiteErrorNone) {
            result.error = "frame " + std::to_string(frame) + " failed (render code " + std::to_string(code) + ")";
            if (!host_.hostError.empty()) result.error += ": " + host_.hostError;
        } else if (!newOutput) {
            result.error = "frame " + std::to_string(frame) + " gave no output frame";
        } else {
            result.output = host_.readFrame(out);
        }
        if (newOutput) host_.disposeFrame(out);
        host_.disposeFrame(slot);
        return result;
    }

    // Lets go of the device frames of clip frames up to `last`.
    void letGoOfFramesUpTo(std::int64_t last) {
        for (auto it = cache_.begin(); it != cache_.end() && it->first <= last;) {
            host_.disposeFrame(it->second);
            it = cache_.erase(it);
        }
    }

    // As a host reads ahead: the next frame of the run is read and made on the device while the
    // effect renders this one (which takes no other frame from the source meanwhile).
    void readAhead(std::int64_t n) {
        if (n > lastOfRun_ || !sourceHas(*source_, n) || cache_.count(n) != 0) return;
        ahead_ =
            testhost::startAsync([this, n] { return host_.makeFrame(source_->frame(static_cast<int>(n)), format_); });
        aheadFrame_ = n;
    }
    // The frame read ahead joins the others; one that failed is read again when a render needs it,
    // and the failure is reported then.
    void collectReadAhead() {
        if (!ahead_.valid()) return;
        try {
            const PPixHand made = ahead_.get();
            if (!cache_.emplace(aheadFrame_, made).second) host_.disposeFrame(made);
        } catch (...) {
        }
    }

    testhost::PremiereHost host_;
    std::shared_ptr<const testhost::FrameSource> source_;
    PrPixelFormat format_;
    PrGPUFilterInstance record_{};
    std::map<std::int64_t, PPixHand> cache_;  // clip frame -> its frame on the device
    std::int64_t lastOfRun_ = std::numeric_limits<std::int64_t>::max();
    std::future<PPixHand> ahead_;
    std::int64_t aheadFrame_ = 0;
    bool effectSetUp_ = false;
    bool filterStarted_ = false;
    bool instance_ = false;
};

}  // namespace

testhost::Image FrameRender::image() {
    if (rows.empty()) return std::move(output);
    PF_EffectWorld world{};
    world.width = width;
    world.height = height;
    world.rowbytes = rowBytes;
    testhost::Image converted = testhost::GPUDevice::imageFromRows(world, rows);
    rows = {};
    return converted;
}

DeviceLimits deviceLimits(cl_device_id device) {
    DeviceLimits limits;
    std::size_t width = 0, height = 0;
    cl_ulong alloc = 0;
    clGetDeviceInfo(device, CL_DEVICE_IMAGE2D_MAX_WIDTH, sizeof width, &width, nullptr);
    clGetDeviceInfo(device, CL_DEVICE_IMAGE2D_MAX_HEIGHT, sizeof height, &height, nullptr);
    clGetDeviceInfo(device, CL_DEVICE_MAX_MEM_ALLOC_SIZE, sizeof alloc, &alloc, nullptr);
    limits.image2dMaxWidth = width;
    limits.image2dMaxHeight = height;
    limits.maxAllocBytes = alloc;
    cl_ulong global = 0;
    cl_bool unified = CL_FALSE;
    clGetDeviceInfo(device, CL_DEVICE_GLOBAL_MEM_SIZE, sizeof global, &global, nullptr);
    clGetDeviceInfo(device, CL_DEVICE_HOST_UNIFIED_MEMORY, sizeof unified, &unified, nullptr);
    limits.globalMemBytes = global;
    limits.unifiedMemory = unified == CL_TRUE;
    return limits;
}

std::unique_ptr<RenderHost> makeAfterEffectsHost(const testhost::Library& library,
                                                 std::shared_ptr<const testhost::FrameSource> source,
                                                 const std::string& layerName) {
    return std::make_unique<AfterEffects>(library, std::move(source), layerName);
}

std::unique_ptr<RenderHost> makePremiereHost(const testhost::Library& library,
                                             std::shared_ptr<const testhost::FrameSource> source, bool half) {
    return std::make_unique<Premiere>(library, std::move(source), half);
}

}  // namespace orvane_render
