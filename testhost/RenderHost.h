// The render side of the simulated After Effects host: a layer fed by a frame source, GPU device
// set-up and set-down, smart pre-render and smart render with layer checkouts at any time, output
// checkout, the non-smart render command, and the suites these use: "PF GPU Device Suite" 1,
// "PF World Suite" 2, the format query of "PF Pixel Format Suite" 1, the three iterate suites,
// and the AEGP layer queries ("AEGP PF Interface Suite" 1, "AEGP Layer Suite" 11).
//
// One RenderHost is live at a time, over the live AEHost. Renders may run on several threads at
// once: each render keeps its checkouts and worlds to itself.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "hostapi/AEGP_Suites.h"
#include "hostapi/AE_SmartRender.h"
#include "testhost/AEHost.h"
#include "testhost/FrameSource.h"
#include "testhost/GPUDevice.h"
#include "testhost/Worlds.h"

namespace testhost {

// The effect's input layer.
struct LayerSpec {
    std::shared_ptr<const FrameSource> source;
    int startFrame = 0;  // the layer's frame 0 shows at this time step; earlier times have no pixels
    // Geometry of checked-out frames: where their pixel (0, 0) lies on the output, and pixels
    // past the width in every row (filled with `padding`, which the effect must never read).
    int originX = 0;
    int originY = 0;
    int rowPadding = 0;
    float padding = 0.0f;
    // Format of the frames a GPU render checks out (a CPU format hands it CPU worlds), and of
    // the frames and output of a CPU render.
    PF_PixelFormat gpuFormat = PF_PixelFormat_GPU_BGRA128;
    PF_PixelFormat cpuFormat = PF_PixelFormat_ARGB128;
    // What pre-render checkouts report as the maximum result; the layer's bounds when unset.
    std::optional<PF_LRect> maxResultRect;
    std::string name = "Generated Clip";
    // Keep each frame's GPU world once made, as a host keeps layer pixels on the device, instead
    // of making it at every checkout (benchmarks). The worlds live until the render host ends.
    bool cacheGPUFrames = false;
};

// The output of a render; its size is the layer's when left 0.
struct OutputSpec {
    int width = 0;
    int height = 0;
    int rowPadding = 0;
    PF_RationalScale pixelAspect{1, 1};
};

struct LayerCheckout {
    A_long index;
    A_long checkoutId;
    A_long time;
    A_long timeStep;
    A_u_long timeScale;
    PF_RenderRequest request;
};

// One CreateGPUWorld call of the effect, as it asked.
struct GPUWorldRequest {
    A_u_long deviceIndex;
    A_long width;
    A_long height;
    PF_RationalScale pixelAspect;
    PF_Field field;
    PF_PixelFormat format;
    PF_Boolean clear;
};

struct RenderOptions {
    bool gpu = true;                          // PF_Cmd_SMART_RENDER_GPU, else PF_Cmd_SMART_RENDER
    bool passPreRenderData = true;            // hand the effect's pre-render data to the smart render
    bool passGPUData = true;                  // hand the device's gpu_data to the smart render
    std::optional<PF_GPU_Framework> whatGPU;  // default: the framework the device was set up with
    PF_RationalScale downsampleX{1, 1};
    PF_RationalScale downsampleY{1, 1};
    bool skipSmartRender = false;         // pre-render only
    std::optional<PF_LRect> requestRect;  // the output request; the whole (downsampled) layer when unset
    // Sees the effect's pre-render data after the smart render, before the host deletes it.
    std::function<void(const void*)> inspectPreRenderData;
};

struct RenderResult {
    PF_Err preRenderErr = 0;
    PF_Err renderErr = 0;
    std::vector<LayerCheckout> checkouts;  // pre-render checkouts, in call order
    PF_PreRenderOutput preRender{};        // as pre-render left it
    PF_OutData out{};                      // out_data after the smart render
    bool outputCheckedOut = false;
    Image output;                  // the output world read back (RGBA), when checked out
    std::vector<float> outputRaw;  // the output world's whole buffer (GPU renders)
    PF_EffectWorld outputWorld{};  // its geometry
    int layerCheckouts = 0;        // successful layer pixel checkouts
    int leftCheckedOut = 0;        // of them, not checked in by the effect
    double effectSeconds = 0.0;    // time spent in the effect's two commands
    std::string hostError;         // why the host could not give a layer's pixels or a world asked for
};

class RenderHost {
public:
    // With `profiling` the device queue records command times (benchmarks).
    explicit RenderHost(AEHost& host, bool profiling = false);
    ~RenderHost();
    RenderHost(const RenderHost&) = delete;
    RenderHost& operator=(const RenderHost&) = delete;

    static RenderHost* current();

    AEHost& host;
    GPUDevice gpu;
    CPUWorlds cpu;
    LayerSpec layer;
    OutputSpec output;

    // ---- GPU device set-up and set-down ----
    // Sends PF_Cmd_GPU_DEVICE_SETUP for device 0 with the host's out_data as it stands; on
    // success keeps the gpu_data it returned.
    PF_Err setupDevice(PF_GPU_Framework framework = PF_GPU_Framework_OPENCL);
    // Sends PF_Cmd_GPU_DEVICE_SETDOWN with the kept gpu_data (or `gpuData` when given).
    PF_Err setdownDevice();
    void* gpuData = nullptr;
    PF_GPU_Framework framework = PF_GPU_Framework_NONE;
    PF_OutData setupOut{};  // out_data of the last set-up

    // ---- rendering ----
    // Pre-render and smart render of the frame at time step `frame`, on the calling thread,
    // with in_data and out_data of its own; then the pre-render data is deleted through the
    // effect's deleter and the host's worlds are disposed.
    RenderResult render(int frame, const RenderOptions& options = {});
    // PF_Cmd_RENDER: the layer's frame in parameter 0, an output world of the same format.
    RenderResult renderCommand(int frame);

    // The input layer's frame at time step `frame`, or nothing before the layer's start.
    std::optional<Image> layerFrame(int frame) const;
    bool hasFrame(int frame) const;

    // The effect's CreateGPUWorld calls since the last clear.
    std::vector<GPUWorldRequest> worldRequests() const;
    void clearWorldRequests();
    // Worlds alive beyond the cached layer frames.
    int liveWorlds() const;
    // Gives back the cached GPU worlds of frames before `frame` (no render may be running).
    void dropCachedFramesBefore(int frame);
    // GPU renders give only the output world's whole buffer (`outputRaw`, with `outputWorld`'s
    // geometry), not the image read from it: the caller converts it where it likes.
    bool rawOutputOnly = false;

    struct Call;  // one render's checkouts and worlds

private:
    static thread_local Call* call_;

    PF_InData callInData(int frame) const;
    PF_EffectWorld* makeLayerWorld(Call& c, int frame);
    void finishCall(Call& c, RenderResult& result);
    void disposeLayerWorld(PF_EffectWorld* world);  // cached frames stay

    // pre-render and smart-render callbacks
    static PF_Err checkoutLayer(PF_ProgPtr ref, A_long index, A_long checkout_id, const PF_RenderRequest* req,
                                A_long what_time, A_long time_step, A_u_long time_scale, PF_CheckoutResult* result);
    static PF_Err checkoutLayerPixels(PF_ProgPtr ref, A_long checkout_id, PF_EffectWorld** pixels);
    static PF_Err checkinLayerPixels(PF_ProgPtr ref, A_long checkout_id);
    static PF_Err checkoutOutput(PF_ProgPtr ref, PF_EffectWorld** output);
    // suites
    static PF_Err getDeviceInfo(PF_ProgPtr ref, A_u_long device_index, PF_GPUDeviceInfo* info);
    static PF_Err createGPUWorld(PF_ProgPtr ref, A_u_long device_index, A_long width, A_long height,
                                 PF_RationalScale par, PF_Field field, PF_PixelFormat format, PF_Boolean clear,
                                 PF_EffectWorld** world);
    static PF_Err disposeGPUWorld(PF_ProgPtr ref, PF_EffectWorld* world);
    static PF_Err getGPUWorldData(PF_ProgPtr ref, PF_EffectWorld* world, void** data);
    static PF_Err worldPixelFormat(const PF_EffectWorld* world, PF_PixelFormat* format);
    static PF_Err getPixelFormat(const PF_EffectWorld* world, PF_PixelFormat* format);
    static PF_Err iterate8(PF_InData*, A_long, A_long, PF_EffectWorld* src, const PF_Rect* area, void* refcon,
                           PF_IteratePixel8Func fn, PF_EffectWorld* dst);
    static PF_Err iterate16(PF_InData*, A_long, A_long, PF_EffectWorld* src, const PF_Rect* area, void* refcon,
                            PF_IteratePixel16Func fn, PF_EffectWorld* dst);
    static PF_Err iterateFloat(PF_InData*, A_long, A_long, PF_EffectWorld* src, const PF_Rect* area, void* refcon,
                               PF_IteratePixelFloatFunc fn, PF_EffectWorld* dst);
    static A_Err getEffectLayer(PF_ProgPtr ref, AEGP_LayerH* layer);
    static A_Err getLayerName(AEGP_LayerH layer, char* layerName, char* sourceName);

    PF_PreRenderCallbacks preRenderCallbacks_{};
    PF_SmartRenderCallbacks smartRenderCallbacks_{};
    PF_GPUDeviceSuite1 gpuDeviceSuite_{};
    PF_WorldSuite2 worldSuite_{};
    PF_PixelFormatSuite1 pixelFormatSuite_{};
    PF_Iterate8Suite1 iterate8Suite_{};
    PF_Iterate16Suite1 iterate16Suite_{};
    PF_IterateFloatSuite1 iterateFloatSuite_{};
    AEGP_PFInterfaceSuite1 pfInterfaceSuite_{};
    AEGP_LayerSuite11 layerSuite_{};

    mutable std::mutex mutex_;
    std::vector<GPUWorldRequest> worldRequests_;
    std::map<int, PF_EffectWorld*> frameCache_;  // frame -> cached GPU world
};

}  // namespace testhost
