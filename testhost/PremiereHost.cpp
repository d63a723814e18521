/*
 * Simulates a Premiere Pro host for a GPU effect plug-in. It wraps an After Effects host (ae) for
 * the setup commands and parameters, owns an OpenCL context and in-order queue on the first
 * device, and serves frames as OpenCL buffers kept in frames_ under handles. The plug-in reaches
 * the host through suite tables whose static callbacks find the single live host through a global
 * atomic, record the call's name and consult faults before doing any work. A test constructs the
 * host, calls setupEffect and startup, renders with renderFrame, then calls shutdown and
 * setdownEffect before the host is destroyed. frames_ and calls_ share mutex_, so suite calls from
 * the plug-in's threads can use them.
 */
#include "testhost/PremiereHost.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <thread>

#include "testhost/Threads.h"

namespace testhost {
namespace {

// The host that the static suite callbacks use. The constructor claims this slot and the
// destructor clears it.
std::atomic<PremiereHost*> currentPremiereHost{nullptr};

// OpenCL errors become exceptions carrying the call name and the numeric status.
void check(cl_int status, const char* what) {
    if (status != CL_SUCCESS) throw std::runtime_error(std::string(what) + " failed: " + std::to_string(status));
}

// A part of at least this many bytes is worth a thread of its own.
constexpr std::size_t kPartBytes = std::size_t{256} << 10;

// Rows handed to each thread: 256 KiB divided by the row size, and at least 1. A 30,720-byte row
// gives 8 rows; a row size of zero or less is treated as 1 byte.
std::size_t rowsPerPart(int32_t rowBytes) {
    return std::max<std::size_t>(1, kPartBytes / static_cast<std::size_t>(std::max(1, rowBytes)));
}

// Hands `write` the buffer's bytes mapped for writing (what they held is dropped), then unmaps
// them and waits, so the frame is whole before any later command. The host's CPU device maps
// its own memory: no copy is made.
void writeMapped(cl_command_queue queue, cl_mem memory, std::size_t bytes,
                 const std::function<void(unsigned char*)>& write) {
    cl_int status = CL_SUCCESS;
    // A blocking map, so the pointer can be used as soon as the call returns.
    void* mapped = clEnqueueMapBuffer(queue, memory, CL_TRUE, CL_MAP_WRITE_INVALIDATE_REGION, 0, bytes, 0, nullptr,
                                      nullptr, &status);
    check(status, "clEnqueueMapBuffer");
    try {
        write(static_cast<unsigned char*>(mapped));
    } catch (...) {
        // If the writer throws, the buffer is still unmapped and the queue drained before the
        // exception goes on, so the buffer is not left mapped.
        clEnqueueUnmapMemObject(queue, memory, mapped, 0, nullptr, nullptr);
        clFinish(queue);
        throw;
    }
    check(clEnqueueUnmapMemObject(queue, memory, mapped, 0, nullptr, nullptr), "clEnqueueUnmapMemObject");
    check(clFinish(queue), "clFinish");
}

// Rows [first, end) of `image` into a frame's bytes, the bytes past each row's pixels zeroed.
void imageToRows(const Image& image, int32_t bpp, int32_t rowBytes, unsigned char* bytes, std::size_t first,
                 std::size_t end) {
    // The bytes of real pixels in a row; the rest of rowBytes is padding.
    const std::size_t pixelBytes = static_cast<std::size_t>(image.width) * bpp;
    for (std::size_t y = first; y < end; ++y) {
        unsigned char* row = bytes + y * static_cast<std::size_t>(rowBytes);
        const float* rgba = image.pixel(0, static_cast<int>(y));
        // 16 bytes per pixel means four 32-bit floats; any other value is taken as four 16-bit
        // halves.
        if (bpp == 16)
            rowToBGRA32f(rgba, image.width, row);
        else
            rowToBGRA16f(rgba, image.width, row);
        // Zeroing the padding makes every byte of the frame defined, which is why makeFrame can
        // skip the fill.
        std::memset(row + pixelBytes, 0, static_cast<std::size_t>(rowBytes) - pixelBytes);
    }
}

// Rows [first, end) of a frame's bytes into `image`.
void rowsToImage(const unsigned char* bytes, int32_t bpp, int32_t rowBytes, Image& image, std::size_t first,
                 std::size_t end) {
    for (std::size_t y = first; y < end; ++y) {
        const unsigned char* row = bytes + y * static_cast<std::size_t>(rowBytes);
        float* rgba = image.pixel(0, static_cast<int>(y));
        if (bpp == 16)
            rowFromBGRA32f(row, image.width, rgba);
        else
            rowFromBGRA16f(row, image.width, rgba);
    }
}

}  // namespace

// ---- set-up -------------------------------------------------------------------------------------------

PremiereHost* PremiereHost::current() { return currentPremiereHost.load(); }

// Converts the library's filter entry to the Premiere filter-entry type before delegating.
PremiereHost::PremiereHost(const Library& library)
    : PremiereHost(library.effectMain, reinterpret_cast<PrGPUFilterEntryFunc>(library.gpuFilterEntry)) {}

PremiereHost::PremiereHost(PF_EffectMainFunc effectMain, PrGPUFilterEntryFunc filterEntry)
    : ae(effectMain, HostApp::Premiere), faults(ae.faults), entry(filterEntry) {
    PremiereHost* expected = nullptr;
    // Only the first live host can claim the global slot; a second construction throws before any
    // OpenCL work starts.
    if (!currentPremiereHost.compare_exchange_strong(expected, this)) {
        throw std::logic_error("only one simulated Premiere Pro host at a time");
    }
    try {
        cl_uint count = 0;
        // Takes the first platform and the first device of any type; frames report device index 0
        // to match.
        check(clGetPlatformIDs(1, &platform_, &count), "clGetPlatformIDs");
        check(clGetDeviceIDs(platform_, CL_DEVICE_TYPE_ALL, 1, &device_, nullptr), "clGetDeviceIDs");
        cl_int status = CL_SUCCESS;
        context_ = clCreateContext(nullptr, 1, &device_, nullptr, nullptr, &status);
        check(status, "clCreateContext");
        queue_ = clCreateCommandQueue(context_, device_, 0, &status);  // in order
        check(status, "clCreateCommandQueue");
        // Passing the maximum as the expected count means the wait loop cannot run, so this only
        // reads the context's starting reference count.
        baseReferences_ = contextReferences(std::numeric_limits<cl_uint>::max());  // nothing is pending yet
    } catch (...) {
        // The slot is released on failure, so a later host can still be constructed.
        if (queue_ != nullptr) clReleaseCommandQueue(queue_);
        if (context_ != nullptr) clReleaseContext(context_);
        currentPremiereHost.store(nullptr);
        throw;
    }

    // The suite tables hold plain function pointers to static members; they work only because
    // current() finds this object.
    utilFuncs_.getSPBasicSuite = &PremiereHost::getSPBasicSuite;
    suiteTable.version = 1;
    suiteTable.utilFuncs = &utilFuncs_;

    gpuDeviceSuite_.GetDeviceInfo = &PremiereHost::getDeviceInfo;
    gpuDeviceSuite_.CreateGPUPPix = &PremiereHost::createGPUPPix;
    gpuDeviceSuite_.GetGPUPPixData = &PremiereHost::getGPUPPixData;
    gpuDeviceSuite_.GetGPUPPixDeviceIndex = &PremiereHost::getGPUPPixDeviceIndex;
    ppixSuite_.Dispose = &PremiereHost::ppixDispose;
    ppixSuite_.GetPixelFormat = &PremiereHost::getPixelFormat;
    ppixSuite_.GetRowBytes = &PremiereHost::getRowBytes;
    ppixSuite_.GetBounds = &PremiereHost::getBounds;
    ppixSuite_.GetPixelAspectRatio = &PremiereHost::getPixelAspectRatio;
    ppix2Suite_.GetFieldOrder = &PremiereHost::getFieldOrder;
    timeSuite_.GetTicksPerSecond = &PremiereHost::getTicksPerSecond;
    videoSegmentSuite_.GetParam = &PremiereHost::getParam;

    // Registered with ae, so the plug-in looks these suites up by name and version in the same way
    // as the After Effects ones.
    ae.registerSuite(PrSDKGPUDeviceSuite::kName, PrSDKGPUDeviceSuite::kVersion, &gpuDeviceSuite_);
    ae.registerSuite(PrSDKGPUImageProcessingSuite::kName, PrSDKGPUImageProcessingSuite::kVersion,
                     &imageProcessingSuite_);
    ae.registerSuite(PrSDKMemoryManagerSuite::kName, PrSDKMemoryManagerSuite::kVersion, &memorySuite_);
    ae.registerSuite(PrSDKPPixSuite::kName, PrSDKPPixSuite::kVersion, &ppixSuite_);
    ae.registerSuite(PrSDKPPix2Suite::kName, PrSDKPPix2Suite::kVersion, &ppix2Suite_);
    ae.registerSuite(PrSDKTransitionSuite::kName, PrSDKTransitionSuite::kVersion, &transitionSuite_);
    ae.registerSuite(PrSDKVideoSegmentSuite::kName, PrSDKVideoSegmentSuite::kVersion, &videoSegmentSuite_);
    ae.registerSuite(PrSDKTimeSuite::kName, PrSDKTimeSuite::kVersion, &timeSuite_);
}

PremiereHost::~PremiereHost() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Frames the plug-in never disposed are released here, before the queue and context they
        // belong to.
        for (auto& [handle, frame] : frames_) clReleaseMemObject(frame->memory);
        frames_.clear();
    }
    clReleaseCommandQueue(queue_);
    clReleaseContext(context_);
    currentPremiereHost.store(nullptr);
}

cl_uint PremiereHost::contextReferences(std::optional<cl_uint> expected) const {
    // Drains the queue first, so finished commands no longer hold references.
    clFinish(queue_);
    auto read = [this] {
        cl_uint references = 0;
        clGetContextInfo(context_, CL_CONTEXT_REFERENCE_COUNT, sizeof references, &references, nullptr);
        return references;
    };
    // With no expected count, the wait aims for the count taken at construction.
    const cl_uint target = expected.value_or(baseReferences_);
    cl_uint count = read();
    int still = 0;
    // Polls every 5 ms for at most 200 reads (about one second) until the count drops to the
    // target. With no expected count it also stops after 10 reads in a row without change, so a
    // count that settles above the target ends the wait after about 50 ms.
    for (int i = 0; i < 200 && count > target && (expected || still < 10); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const cl_uint now = read();
        still = now == count ? still + 1 : 0;
        count = now;
    }
    return count;
}

PF_Err PremiereHost::setupEffect() {
    ae.resetOutData();
    if (const PF_Err err = ae.send(PF_Cmd_GLOBAL_SETUP); err != PF_Err_NONE) return err;
    // The global data from setup must be passed back in on every later command.
    ae.in.global_data = ae.out.global_data;
    // Set only after a successful global setup, so setdownEffect sends a setdown only then, even
    // if the params setup below fails.
    globalSetUp_ = true;
    ae.resetOutData();
    if (const PF_Err err = ae.send(PF_Cmd_PARAMS_SETUP); err != PF_Err_NONE) return err;
    // Parameter values are loaded only after storeAddedParams, because loadParamValues reads
    // ae.params.
    ae.storeAddedParams();
    loadParamValues();
    return PF_Err_NONE;
}

void PremiereHost::loadParamValues() {
    // Premiere keeps each value in the form of its kind: an integer slider in the 32-bit member,
    // a popup's item counted from 0 in its first byte.
    paramValues.clear();
    // ae.params[0] is skipped, so paramValues[0] holds ae.params[1]; this matches the aeIndex - 1
    // mapping in setParam.
    for (std::size_t index = 1; index < ae.params.size(); ++index) {
        const PF_ParamDef& def = ae.params[index];
        PrParam value{};
        switch (def.param_type) {
            case PF_Param_SLIDER: value = intParam(def.u.sd.value); break;
            // The popup value is shifted down by one, so the first item becomes 0.
            case PF_Param_POPUP: value = intParam(def.u.pd.value - 1); break;
            case PF_Param_FLOAT_SLIDER: value = floatParam(def.u.fs_d.value); break;
            case PF_Param_CHECKBOX: value = boolParam(def.u.bd.value != 0); break;
            case PF_Param_ANGLE:
                value.type = kPrParamTypeFloat32;
                // The angle is a 16.16 fixed-point value; 90 << 16 gives 90.0.
                value.asFloat32 = static_cast<float>(def.u.ad.value / 65536.0);
                break;
            case PF_Param_COLOR: {
                const PF_Pixel& c = def.u.cd.value;
                // Multiplying by 257 stretches 8 bits to 16: 255 becomes 65535, and 128 becomes
                // 32896.
                auto wide = [](A_u_char v) { return static_cast<uint64_t>(v) * 257u; };
                value.type = kPrParamTypeInt64;
                // Packed as alpha, red, green, blue, with 16 bits each from the top down.
                value.asInt64 =
                    static_cast<int64_t>(wide(c.alpha) << 48 | wide(c.red) << 32 | wide(c.green) << 16 | wide(c.blue));
                break;
            }
            case PF_Param_POINT:
                value.type = kPrParamTypePoint;
                // Both coordinates are 16.16 fixed point, divided by 65536.
                value.asPoint = {def.u.td.x_value / 65536.0, def.u.td.y_value / 65536.0};
                break;
            default: break;
        }
        paramValues.push_back(value);
    }
}

PF_Err PremiereHost::setdownEffect() {
    // A host sends no setdown after a failed global setup, nor a second one.
    if (!globalSetUp_) return PF_Err_NONE;
    // Cleared before sending, so a failing setdown is still never sent twice.
    globalSetUp_ = false;
    ae.resetOutData();
    const PF_Err err = ae.send(PF_Cmd_GLOBAL_SETDOWN);
    // The plug-in's global data is treated as gone once setdown has been sent.
    ae.in.global_data = nullptr;
    ae.out.global_data = nullptr;
    return err;
}

// ---- the filter entry ----------------------------------------------------------------------------

PrSuiteError PremiereHost::startup(int32_t* ioIndex) {
    int32_t index = 0;
    // The same call as shutdown, with 1 in place of 0; a null ioIndex is replaced by a local 0.
    return entry(kPrGPUFilterInterfaceVersion, ioIndex != nullptr ? ioIndex : &index, 1, &suiteTable, &filter,
                 &filterInfo);
}

PrSuiteError PremiereHost::shutdown() {
    int32_t index = 0;
    return entry(kPrGPUFilterInterfaceVersion, &index, 0, &suiteTable, &filter, &filterInfo);
}

PrGPUFilterInstance PremiereHost::newInstanceRecord(int32_t nodeId) const {
    PrGPUFilterInstance record{};
    // The instance holds a mutable pointer to the host's suite table, so const is cast away.
    record.piSuites = const_cast<PrSuiteTable*>(&suiteTable);
    record.deviceIndex = 0;
    record.timelineId = 0x71;
    record.nodeId = nodeId;
    record.privateData = nullptr;
    return record;
}

// ---- parameters ------------------------------------------------------------------------------------

int32_t PremiereHost::aeIndexOfDiskId(int32_t diskId) const {
    for (std::size_t i = 0; i < ae.added.size(); ++i) {
        // Returns the 1-based position in ae.added (the aeIndex form used by setParam), or -1 when
        // no parameter has that disk id.
        if (ae.added[i].uu_id == diskId) return static_cast<int32_t>(i) + 1;
    }
    return -1;
}

void PremiereHost::setParam(int32_t aeIndex, const PrParam& value) {
    if (aeIndex < 1) throw std::out_of_range("no such parameter");
    const auto index = static_cast<std::size_t>(aeIndex - 1);
    // Grows the list with zeroed values, so a parameter can be set before any were loaded.
    if (paramValues.size() <= index) paramValues.resize(index + 1);
    paramValues[index] = value;
}
void PremiereHost::setInt(int32_t aeIndex, int32_t value) { setParam(aeIndex, intParam(value)); }
void PremiereHost::setFloat(int32_t aeIndex, double value) { setParam(aeIndex, floatParam(value)); }
void PremiereHost::setBool(int32_t aeIndex, bool value) { setParam(aeIndex, boolParam(value)); }

PrParam PremiereHost::intParam(int32_t value) {
    PrParam p{};
    p.type = kPrParamTypeInt32;
    p.asInt32 = value;
    return p;
}
PrParam PremiereHost::floatParam(double value) {
    PrParam p{};
    p.type = kPrParamTypeFloat64;
    p.asFloat64 = value;
    return p;
}
PrParam PremiereHost::boolParam(bool value) {
    PrParam p{};
    p.type = kPrParamTypeBool;
    p.asBool = value ? 1 : 0;
    return p;
}

// ---- frames ---------------------------------------------------------------------------------------

int32_t PremiereHost::bytesPerPixel(PrPixelFormat format) {
    // 0 marks a format the host cannot make; newFrame refuses it.
    switch (format) {
        case kPrPixelFormatGPU_BGRA_32f: return 16;
        case kPrPixelFormatGPU_BGRA_16f: return 8;
        default: return 0;
    }
}

PremiereHost::Frame* PremiereHost::find(PPixHand frame) const {
    // The lock is held only for the lookup. The returned Frame is owned by frames_ and stays valid
    // until disposeFrame erases it.
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = frames_.find(frame);
    return it == frames_.end() ? nullptr : it->second.get();
}

bool PremiereHost::isFrame(PPixHand frame) const { return find(frame) != nullptr; }

int PremiereHost::liveFrames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(frames_.size());
}

PremiereHost::FrameInfo PremiereHost::frameInfo(PPixHand frame) const {
    const Frame* f = find(frame);
    if (f == nullptr) throw std::invalid_argument("not a live frame");
    return f->info;
}

PPixHand PremiereHost::newFrame(const FrameInfo& requested, PrSuiteError* code, bool fill) {
    *code = kPrSuiteErrorNone;
    const int32_t bpp = bytesPerPixel(requested.format);
    // Only positive sizes on device 0 in one of the two GPU BGRA formats are accepted; anything
    // else reports invalid parameters and returns null.
    if (bpp == 0 || requested.width <= 0 || requested.height <= 0 || requested.deviceIndex != 0) {
        *code = kPrSuiteErrorInvalidParms;
        return nullptr;
    }
    auto frame = std::make_unique<Frame>();
    frame->info = requested;
    // For example, a 1920-wide 32f frame has 30,720 pixel bytes plus rowPadding per row.
    frame->info.rowBytes = requested.width * bpp + rowPadding;
    const std::size_t bytes = static_cast<std::size_t>(frame->info.rowBytes) * requested.height;
    cl_int status = CL_SUCCESS;
    frame->memory = clCreateBuffer(context_, CL_MEM_READ_WRITE, bytes, nullptr, &status);
    if (status != CL_SUCCESS) {
        *code = kPrSuiteErrorFail;
        return nullptr;
    }
    if (fill) {
        // New frames hold whatever the host puts there: one value per component, from the first
        // byte on (a last part smaller than a component is zero).
        unsigned char pattern[4];
        // One component: a 4-byte float for 32f, or a 2-byte half for 16f.
        const std::size_t unit = bpp == 16 ? 4 : 2;
        if (bpp == 16) {
            std::memcpy(pattern, &newFrameFill, 4);
        } else {
            const uint16_t h = floatToHalf(newFrameFill);
            std::memcpy(pattern, &h, 2);
        }
        // An all-zero pattern lets each thread use memset in place of one copy per component.
        const bool zero = std::all_of(pattern, pattern + unit, [](unsigned char b) { return b == 0; });
        try {
            writeMapped(queue_, frame->memory, bytes, [&](unsigned char* mapped) {
                // Splits the buffer into whole components, 256 KiB per thread; the tail after the
                // last whole component is zeroed below.
                const std::size_t units = bytes / unit;
                acrossCores(units, kPartBytes / unit, [&](std::size_t first, std::size_t end) {
                    if (zero) {
                        std::memset(mapped + first * unit, 0, (end - first) * unit);
                    } else {
                        for (std::size_t i = first; i < end; ++i) std::memcpy(mapped + i * unit, pattern, unit);
                    }
                });
                std::memset(mapped + units * unit, 0, bytes - units * unit);
            });
        } catch (...) {
            // The frame is not yet in frames_, so its buffer must be released here; the unique_ptr
            // frees the Frame.
            clReleaseMemObject(frame->memory);
            throw;
        }
    }
    // The handle is the Frame's own address, which stays fixed while frames_ owns it.
    auto handle = reinterpret_cast<PPixHand>(frame.get());
    std::lock_guard<std::mutex> lock(mutex_);
    frames_[handle] = std::move(frame);
    return handle;
}

PPixHand PremiereHost::makeBlankFrame(int32_t width, int32_t height, PrPixelFormat format) {
    return makeFrameOf(width, height, format, true);
}

PPixHand PremiereHost::makeFrameOf(int32_t width, int32_t height, PrPixelFormat format, bool fill) {
    FrameInfo info;
    info.width = width;
    info.height = height;
    info.format = format;
    PrSuiteError code = 0;
    // Asks newFrame for default field type, pixel aspect and device index, and turns its null
    // result into an exception.
    PPixHand frame = newFrame(info, &code, fill);
    if (frame == nullptr) throw std::invalid_argument("cannot make the frame");
    return frame;
}

// The pixels are converted on all cores straight into the frame's memory: one thread would take
// longer than the render it feeds.
PPixHand PremiereHost::makeFrame(const Image& image, PrPixelFormat format) {
    // find cannot fail here, because the frame was just added.
    PPixHand handle = makeFrameOf(image.width, image.height, format, false);  // written whole below
    const Frame* frame = find(handle);
    const int32_t bpp = bytesPerPixel(format);
    const int32_t rowBytes = frame->info.rowBytes;
    try {
        // Every byte, padding included, is written by imageToRows, so the mapping may discard the
        // old contents.
        writeMapped(queue_, frame->memory, static_cast<std::size_t>(rowBytes) * image.height,
                    [&](unsigned char* bytes) {
                        acrossCores(static_cast<std::size_t>(image.height), rowsPerPart(rowBytes),
                                    [&](std::size_t first, std::size_t end) {
                                        imageToRows(image, bpp, rowBytes, bytes, first, end);
                                    });
                    });
    } catch (...) {
        // A failed conversion removes the half-written frame, so no extra live frame is left.
        disposeFrame(handle);
        throw;
    }
    return handle;
}

std::vector<unsigned char> PremiereHost::readRaw(PPixHand handle) const {
    const Frame* frame = find(handle);
    if (frame == nullptr) throw std::invalid_argument("not a live frame");
    // A copy of the raw buffer, padding included, taken with a blocking read.
    std::vector<unsigned char> bytes(static_cast<std::size_t>(frame->info.rowBytes) * frame->info.height);
    check(clEnqueueReadBuffer(queue_, frame->memory, CL_TRUE, 0, bytes.size(), bytes.data(), 0, nullptr, nullptr),
          "clEnqueueReadBuffer");
    return bytes;
}

Image PremiereHost::readFrame(PPixHand handle) const {
    const Frame* frame = find(handle);
    if (frame == nullptr) throw std::invalid_argument("not a live frame");
    const FrameInfo info = frame->info;
    const std::size_t bytes = static_cast<std::size_t>(info.rowBytes) * info.height;
    Image image(info.width, info.height);
    cl_int status = CL_SUCCESS;
    // A blocking read-only map; the rows are converted straight from it on all cores.
    void* mapped =
        clEnqueueMapBuffer(queue_, frame->memory, CL_TRUE, CL_MAP_READ, 0, bytes, 0, nullptr, nullptr, &status);
    check(status, "clEnqueueMapBuffer");
    acrossCores(static_cast<std::size_t>(info.height), rowsPerPart(info.rowBytes),
                [&](std::size_t first, std::size_t end) {
                    rowsToImage(static_cast<const unsigned char*>(mapped), bytesPerPixel(info.format), info.rowBytes,
                                image, first, end);
                });
    check(clEnqueueUnmapMemObject(queue_, frame->memory, mapped, 0, nullptr, nullptr), "clEnqueueUnmapMemObject");
    // Waits for the unmap, so the buffer is free for later commands before the image is returned.
    check(clFinish(queue_), "clFinish");
    return image;
}

void PremiereHost::disposeFrame(PPixHand handle) {
    std::unique_ptr<Frame> frame;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = frames_.find(handle);
        // An unknown or already disposed handle is ignored, which makes a second dispose harmless.
        if (it == frames_.end()) return;
        frame = std::move(it->second);
        frames_.erase(it);
    }
    // Released outside the lock, after the frame has been taken out of frames_.
    clReleaseMemObject(frame->memory);
}

// ---- rendering ------------------------------------------------------------------------------------

PrGPUFilterRenderParams PremiereHost::renderParams(int64_t frameNumber, uint32_t width, uint32_t height,
                                                   PrTime ticksPerFrame) const {
    PrGPUFilterRenderParams params{};
    // Clip time counts from the clip's first frame; sequence time adds sequenceStart. Frame 3 with
    // sequenceStart 10 gives a sequence time of 13 frames' ticks.
    params.clipTime = frameNumber * ticksPerFrame;
    params.sequenceTime = (frameNumber + sequenceStart) * ticksPerFrame;
    params.renderWidth = width;
    params.renderHeight = height;
    params.ticksPerFrame = ticksPerFrame;
    return params;
}

std::vector<PrGPUFilterFrameDependency> PremiereHost::frameDependencies(PrGPUFilterInstance& instance,
                                                                        const PrGPUFilterRenderParams& params) {
    std::vector<PrGPUFilterFrameDependency> dependencies;
    int32_t index = 0;
    // The filter advances index for each dependency it reports. The loop ends on an error or when
    // index comes back unchanged, and that last call's dependency is not kept.
    for (;;) {
        const int32_t before = index;
        PrGPUFilterFrameDependency dependency{};
        const PrSuiteError code = filter.GetFrameDependencies(&instance, &params, &index, &dependency);
        if (code != kPrSuiteErrorNone || index == before) break;
        dependencies.push_back(dependency);
    }
    return dependencies;
}

PremiereHost::RenderResult PremiereHost::renderFrame(PrGPUFilterInstance& instance, int64_t frameNumber, uint32_t width,
                                                     uint32_t height, PrPixelFormat outputFormat, const Clip& clip,
                                                     PrPixelFormat inputFormat, int frameLimit) {
    // Format 0 means the input frames use the output format.
    if (inputFormat == 0) inputFormat = outputFormat;
    const PrGPUFilterRenderParams params = renderParams(frameNumber, width, height);
    const std::vector<PrGPUFilterFrameDependency> dependencies = frameDependencies(instance, params);

    std::vector<PPixHand> frames;
    // The frame being rendered always comes first, before any dependency.
    frames.push_back(makeFrame(clip(frameNumber), inputFormat));
    for (const PrGPUFilterFrameDependency& dependency : dependencies) {
        // A negative frameLimit means no limit. Otherwise it caps the total number of input
        // frames: a limit of 2 with three dependencies gives the current frame and the first
        // dependency.
        if (frameLimit >= 0 && static_cast<int>(frames.size()) >= frameLimit) break;
        // Turns the dependency's sequence time back into a clip frame number, reversing
        // renderParams.
        frames.push_back(makeFrame(clip(dependency.sequenceTime / params.ticksPerFrame - sequenceStart), inputFormat));
    }
    // A limit of 0 hands the filter no input frames at all.
    if (frameLimit == 0) {
        disposeFrame(frames[0]);
        frames.clear();
    }
    // A blank output frame the filter may write into, filled with newFrameFill.
    const PPixHand slot = makeBlankFrame(static_cast<int32_t>(width), static_cast<int32_t>(height), outputFormat);
    PPixHand out = slot;

    RenderResult result;
    result.framesGiven = frames.size();
    // The filter may leave out pointing at the slot, or replace it with another frame.
    result.code = filter.Render(&instance, &params, frames.data(), frames.size(), &out);
    // Only a replacement that is still a live frame is read back; the filter's output in the slot
    // itself is not read.
    if (out != slot && isFrame(out)) {
        result.newOutput = true;
        result.output = readFrame(out);
        result.outputInfo = frameInfo(out);
        disposeFrame(out);
    }
    // Every frame the host made is disposed. Frames the plug-in has already disposed are skipped
    // by disposeFrame.
    disposeFrame(slot);
    for (PPixHand frame : frames) disposeFrame(frame);
    return result;
}

// ---- call record ----------------------------------------------------------------------------------

void PremiereHost::record(const char* call) {
    // Calls are kept in the order they arrive, under the same mutex as the frames.
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.emplace_back(call);
}

std::vector<std::string> PremiereHost::calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

void PremiereHost::clearCalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
}

// ---- the suites ------------------------------------------------------------------------------------

SPBasicSuite* PremiereHost::getSPBasicSuite() {
    PremiereHost* host = current();
    // Returns null when no host is live.
    return host != nullptr ? host->ae.in.pica_basicP : nullptr;
}

PrSuiteError PremiereHost::getDeviceInfo(uint32_t infoVersion, uint32_t deviceIndex, PrGPUDeviceInfo* outInfo) {
    PremiereHost* host = current();
    host->record("GetDeviceInfo");
    // An injected fault code is returned before any argument is checked, but the call is still
    // recorded.
    if (const int32_t code = host->faults.check("GetDeviceInfo"); code != 0) return code;
    // Only this info version and device 0 are served.
    if (infoVersion != kPrGPUDeviceInfoVersion || deviceIndex != 0 || outInfo == nullptr) {
        return kPrSuiteErrorInvalidParms;
    }
    *outInfo = PrGPUDeviceInfo{};
    outInfo->framework = host->framework;
    // The plug-in gets the host's own queue, so its commands run in order with the host's maps and
    // reads.
    outInfo->commandQueueHandle = host->queue_;
    return kPrSuiteErrorNone;
}

PrSuiteError PremiereHost::createGPUPPix(uint32_t deviceIndex, PrPixelFormat pixelFormat, int32_t width, int32_t height,
                                         int32_t parNum, int32_t parDen, PrFieldType fieldType, PPixHand* outFrame) {
    PremiereHost* host = current();
    host->record("CreateGPUPPix");
    if (const int32_t code = host->faults.check("CreateGPUPPix"); code != 0) return code;
    if (outFrame == nullptr) return kPrSuiteErrorInvalidParms;
    FrameInfo info;
    info.width = width;
    info.height = height;
    info.format = pixelFormat;
    info.parNum = parNum;
    info.parDen = parDen;
    info.fieldType = fieldType;
    info.deviceIndex = deviceIndex;
    PrSuiteError code = kPrSuiteErrorNone;
    // Nothing thrown reaches the effect: a frame that cannot be made fails the call.
    PPixHand frame = nullptr;
    try {
        frame = host->newFrame(info, &code);
    } catch (const std::bad_alloc&) {
        host->hostError = "out of memory for a frame of " + std::to_string(width) + " x " + std::to_string(height);
        return kPrSuiteErrorFail;
    } catch (const std::exception& e) {
        host->hostError = e.what();
        return kPrSuiteErrorFail;
    }
    // outFrame is written only on success; on failure it keeps what the plug-in put there.
    if (frame != nullptr) *outFrame = frame;
    return code;
}

PrSuiteError PremiereHost::getGPUPPixData(PPixHand handle, void** outData) {
    PremiereHost* host = current();
    host->record("GetGPUPPixData");
    if (const int32_t code = host->faults.check("GetGPUPPixData"); code != 0) return code;
    // The frame's data is its cl_mem buffer, not a host pointer.
    const Frame* frame = host->find(handle);
    if (frame == nullptr || outData == nullptr) return kPrSuiteErrorInvalidParms;
    *outData = frame->memory;
    return kPrSuiteErrorNone;
}

PrSuiteError PremiereHost::getGPUPPixDeviceIndex(PPixHand handle, uint32_t* outDeviceIndex) {
    PremiereHost* host = current();
    host->record("GetGPUPPixDeviceIndex");
    if (const int32_t code = host->faults.check("GetGPUPPixDeviceIndex"); code != 0) return code;
    const Frame* frame = host->find(handle);
    if (frame == nullptr || outDeviceIndex == nullptr) return kPrSuiteErrorInvalidParms;
    *outDeviceIndex = frame->info.deviceIndex;
    return kPrSuiteErrorNone;
}

PrSuiteError PremiereHost::ppixDispose(PPixHand handle) {
    PremiereHost* host = current();
    host->record("Dispose");
    if (const int32_t code = host->faults.check("Dispose"); code != 0) return code;
    // Disposing a handle that is not live is reported as invalid parameters, not ignored as it is
    // in disposeFrame.
    if (!host->isFrame(handle)) return kPrSuiteErrorInvalidParms;
    host->disposeFrame(handle);
    return kPrSuiteErrorNone;
}

PrSuiteError PremiereHost::getPixelFormat(PPixHand handle, PrPixelFormat* outFormat) {
    PremiereHost* host = current();
    host->record("GetPixelFormat");
    if (const int32_t code = host->faults.check("GetPixelFormat"); code != 0) return code;
    const Frame* frame = host->find(handle);
    if (frame == nullptr || outFormat == nullptr) return kPrSuiteErrorInvalidParms;
    *outFormat = frame->info.format;
    return kPrSuiteErrorNone;
}

PrSuiteError PremiereHost::getRowBytes(PPixHand handle, int32_t* outRowBytes) {
    PremiereHost* host = current();
    host->record("GetRowBytes");
    if (const int32_t code = host->faults.check("GetRowBytes"); code != 0) return code;
    const Frame* frame = host->find(handle);
    if (frame == nullptr || outRowBytes == nullptr) return kPrSuiteErrorInvalidParms;
    *outRowBytes = frame->info.rowBytes;
    return kPrSuiteErrorNone;
}

PrSuiteError PremiereHost::getBounds(PPixHand handle, PrRect* outBounds) {
    PremiereHost* host = current();
    host->record("GetBounds");
    if (const int32_t code = host->faults.check("GetBounds"); code != 0) return code;
    const Frame* frame = host->find(handle);
    if (frame == nullptr || outBounds == nullptr) return kPrSuiteErrorInvalidParms;
    *outBounds = PrRect{0, 0, frame->info.width, frame->info.height};
    return kPrSuiteErrorNone;
}

PrSuiteError PremiereHost::getPixelAspectRatio(PPixHand handle, int32_t* outNum, int32_t* outDen) {
    PremiereHost* host = current();
    host->record("GetPixelAspectRatio");
    if (const int32_t code = host->faults.check("GetPixelAspectRatio"); code != 0) return code;
    const Frame* frame = host->find(handle);
    if (frame == nullptr || outNum == nullptr || outDen == nullptr) return kPrSuiteErrorInvalidParms;
    *outNum = frame->info.parNum;
    *outDen = frame->info.parDen;
    return kPrSuiteErrorNone;
}

PrSuiteError PremiereHost::getFieldOrder(PPixHand handle, PrFieldType* outFieldType) {
    PremiereHost* host = current();
    host->record("GetFieldOrder");
    if (const int32_t code = host->faults.check("GetFieldOrder"); code != 0) return code;
    const Frame* frame = host->find(handle);
    if (frame == nullptr || outFieldType == nullptr) return kPrSuiteErrorInvalidParms;
    *outFieldType = frame->info.fieldType;
    return kPrSuiteErrorNone;
}

PrSuiteError PremiereHost::getTicksPerSecond(PrTime* outTicks) {
    PremiereHost* host = current();
    host->record("GetTicksPerSecond");
    if (const int32_t code = host->faults.check("GetTicksPerSecond"); code != 0) return code;
    if (outTicks == nullptr) return kPrSuiteErrorInvalidParms;
    *outTicks = kTicksPerSecond;
    return kPrSuiteErrorNone;
}

PrSuiteError PremiereHost::getParam(int32_t /*nodeId*/, int32_t index, PrTime time, PrParam* outParam) {
    PremiereHost* host = current();
    host->record("GetParam");
    if (const int32_t code = host->faults.check("GetParam"); code != 0) return code;
    // This index reads paramValues directly, so 0 is the first added parameter, where setParam's
    // aeIndex counts from 1. The node id is ignored.
    if (outParam == nullptr || index < 0 || static_cast<std::size_t>(index) >= host->paramValues.size()) {
        return kPrSuiteErrorInvalidParms;
    }
    PrParam value = host->paramValues[static_cast<std::size_t>(index)];
    // An optional hook may change the value for this index and time, to simulate keyframes.
    if (host->paramAtTime) host->paramAtTime(index, time, value);
    *outParam = value;
    return kPrSuiteErrorNone;
}

}  // namespace testhost
