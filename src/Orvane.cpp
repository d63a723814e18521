#include "Orvane.h"

#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "Headers/LogsController.h"
#include "Orvane_AeGPU.h"
#include "Orvane_CPU.h"
#include "Orvane_Global.h"
#include "Orvane_UI_Handler.h"
#include "hostapi/AE_Params.h"
#include "hostapi/AE_SuiteHandling.h"
#include "Orvane_KernelData.h"
#include "Orvane_Presets.h"
#include "Orvane_SharedState.h"
#include "Orvane_DiskIds.h"

// Asks the NVIDIA driver to run the host on the discrete GPU.
int32_t NvOptimusEnablementCuda = 1;

PF_Err About(PF_InData* in_data, PF_OutData* out_data) {
    if (orvane::IsPremiere(in_data)) return PF_Err_NONE;
    AEGP_SuiteHandler suites(in_data->pica_basicP);
    suites.get<PF_ANSICallbacksSuite1>()->sprintf(out_data->return_msg, "%s, v%s\r%s", orvane::kEffectName,
                                                  orvane::kVersionText, orvane::kEffectName);
    return PF_Err_NONE;
}

PF_Err UserChangedParam(PF_InData* /*in_data*/, PF_OutData* /*out_data*/, PF_ParamDef* params[],
                        PF_LayerDef* /*output*/, void* extra) {
    const auto* changed = static_cast<const PF_UserChangedParamExtra*>(extra);
    const int32_t presetIndex = param::indexByDiskId(diskid::Preset, SharedState::instance().params, false);
    if (changed == nullptr || presetIndex < 0 || changed->param_index != presetIndex) return PF_Err_NONE;

    // Items 1 and 2 are "Choose Preset..." and the separator; 3 to 12 are the presets.
    const A_long item = params[presetIndex]->u.pd.value;
    if (item >= 3 && item <= 12) preset::apply(params, static_cast<uint32_t>(item - 3));  // logs its own failures
    return PF_Err_NONE;
}

// PF_Cmd_RENDER: the CPU fallback with the input layer's world. A layer without pixels (the host
// has none at this time) counts as a missing world rather than being iterated over.
PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output, void* /*extra*/) {
    const int32_t input = param::indexByDiskId(diskid::InputLayer, SharedState::instance().params, false);
    PF_EffectWorld* layer =
        input >= 0 && params != nullptr && params[input] != nullptr ? &params[input]->u.ld : nullptr;
    if (layer != nullptr && layer->data == nullptr) layer = nullptr;
    if (output != nullptr && output->data == nullptr) output = nullptr;
    return RenderCPU(in_data, out_data, layer, output);
}

namespace {

bool IsEmpty(const PF_LRect& r) { return r.left >= r.right || r.top >= r.bottom; }

// Merges `s` into `d`: an empty `d` becomes `s`; else a non-empty `s` widens `d` to hold both.
void MergeRect(PF_LRect& d, const PF_LRect& s) {
    if (IsEmpty(d)) {
        d = s;
    } else if (!IsEmpty(s)) {
        d.left = std::min(d.left, s.left);
        d.top = std::min(d.top, s.top);
        d.right = std::max(d.right, s.right);
        d.bottom = std::max(d.bottom, s.bottom);
    }
}

// Time of trail frame k, in the host's 32-bit signed arithmetic.
A_long TrailTime(const PF_InData* in_data, int32_t k) {
    return static_cast<A_long>(static_cast<int64_t>(in_data->current_time) -
                               static_cast<int64_t>(k) * static_cast<int64_t>(in_data->time_step));
}

}  // namespace

int32_t ProcessParams(param::ParamHandler* handler, KernelData* kernelData) {
    const std::vector<param::Param>& list = SharedState::instance().params;
    KernelParams& kp = kernelData->params;

    // Reads in this order; the first failure ends it. An id missing from the list (no global
    // setup yet) is refused rather than handed to the host as index -1.
    int32_t err = PF_Err_NONE;
    auto read = [&](int32_t diskId, auto&& get) {
        if (err != PF_Err_NONE) return;
        const int32_t index = param::indexByDiskId(diskId, list, true);
        err = index < 0 ? PF_Err_INVALID_INDEX : get(index);
    };
    read(diskid::TrailFade, [&](int32_t i) { return handler->getFloat(i, &kp.fadeAmount, 100.0f); });
    read(diskid::TrailFrames, [&](int32_t i) { return handler->getInt(i, &kernelData->trailFrames); });
    read(diskid::Debug, [&](int32_t i) { return handler->getPopup(i, &kp.debug, 1); });
    read(diskid::Preset, [&](int32_t i) { return handler->getPopup(i, &kernelData->presetIndex, 3); });
    read(diskid::BlockSizeX, [&](int32_t i) { return handler->getInt(i, &kp.bits_x); });
    read(diskid::BlockSizeY, [&](int32_t i) { return handler->getInt(i, &kp.bits_y); });
    read(diskid::BlockDriftX, [&](int32_t i) { return handler->getInt(i, &kp.off_x); });
    read(diskid::BlockDriftY, [&](int32_t i) { return handler->getInt(i, &kp.off_y); });
    read(diskid::BufferSize, [&](int32_t i) { return handler->getInt(i, &kernelData->bufferSize); });
    read(diskid::NoiseInjectionLength, [&](int32_t i) { return handler->getInt(i, &kp.noise_edge); });
    read(diskid::NoiseIntensity, [&](int32_t i) { return handler->getFloat(i, &kp.noise_fade, 100.0f); });
    read(diskid::ChromaticOffset, [&](int32_t i) { return handler->getInt(i, &kp.chrome_offset); });
    read(diskid::PreTrailNoise, [&](int32_t i) { return handler->getBool(i, &kp.is_noise_before); });
    read(diskid::MotionOnlyNoise, [&](int32_t i) { return handler->getBool(i, &kp.is_noise_windows); });
    read(diskid::BlockSizeUniform, [&](int32_t i) { return handler->getBool(i, &kp.is_bits_uniform); });
    read(diskid::BlendWithSource, [&](int32_t i) { return handler->getBool(i, &kp.use_buffer_mask); });
    read(diskid::MaskPreview, [&](int32_t i) { return handler->getBool(i, &kp.mask_preview); });
    read(diskid::MotionThreshold, [&](int32_t i) { return handler->getFloat(i, &kp.mask_threshold, 100.0f); });
    read(diskid::MotionFeather, [&](int32_t i) { return handler->getFloat(i, &kp.mask_softness, 100.0f); });

    if (err != PF_Err_NONE) LOG_ERROR("Error. Code: " << PFErrToString(err));
    return err;
}

void DeletePreRenderData(void* data) { delete static_cast<KernelData*>(data); }

PF_Err PreRender(PF_InData* in_data, PF_OutData* out_data, PF_PreRenderExtra* extra) {
    PF_RenderRequest request = extra->input->output_request;
    request.preserve_rgb_of_zero_alpha = 1;
    extra->output->flags |= PF_RenderOutputFlag_GPU_RENDER_POSSIBLE | PF_RenderOutputFlag_RETURNS_EXTRA_PIXELS;

    // Held here until the host takes it: a throw before then must not leave it behind.
    std::unique_ptr<KernelData> made(new (std::nothrow) KernelData{});
    if (made == nullptr) {
        LOG_ERROR("Something wrong with allocation of Kernel Data");
        return PF_Err_OUT_OF_MEMORY;
    }
    std::unique_ptr<param::ParamHandler> handler = std::make_unique<param::AEParamHandler>(in_data, out_data);
    made->params.time = static_cast<float>(in_data->current_time) / static_cast<float>(in_data->time_scale);
    made->params.frame = static_cast<float>(in_data->current_time) / static_cast<float>(in_data->time_step);

    PF_Err err = ProcessParams(handler.get(), made.get());
    if (err != PF_Err_NONE) LOG_ERROR("Error. Code: " << PFErrToString(err));

    // From here on the host owns the record, also when reading the parameters failed.
    KernelData* const kernelData = made.release();
    extra->output->pre_render_data = kernelData;
    extra->output->delete_pre_render_data_func = DeletePreRenderData;

    if (err == PF_Err_NONE) {
        PF_CheckoutResult result{};
        err = extra->cb->checkout_layer(in_data->effect_ref, 0, 0, &request, in_data->current_time, in_data->time_step,
                                        in_data->time_scale, &result);
        if (err != PF_Err_NONE) {
            LOG_ERROR("Error. Code: " << PFErrToString(err));
        } else {
            const PF_LRect& max = result.max_result_rect;
            if (max.right > max.left || max.top > max.bottom) {
                const PF_LRect full{
                    0, 0,
                    static_cast<A_long>(std::ceil(static_cast<double>(in_data->downsample_x.num) * in_data->width /
                                                  static_cast<double>(in_data->downsample_x.den))),
                    static_cast<A_long>(std::ceil(static_cast<double>(in_data->downsample_y.num) * in_data->height /
                                                  static_cast<double>(in_data->downsample_y.den)))};
                MergeRect(extra->output->result_rect, full);
                MergeRect(extra->output->max_result_rect, full);
            } else {
                MergeRect(extra->output->result_rect, result.result_rect);
                MergeRect(extra->output->max_result_rect, result.max_result_rect);
            }
        }
    }
    for (int32_t k = 1; err == PF_Err_NONE && k < kernelData->trailFrames; ++k) {
        PF_CheckoutResult ignored{};
        err = extra->cb->checkout_layer(in_data->effect_ref, 0, k, &request, TrailTime(in_data, k), in_data->time_step,
                                        in_data->time_scale, &ignored);
        if (err != PF_Err_NONE) LOG_ERROR("Error. Code: " << PFErrToString(err));
    }
    return err;
}

namespace {

// A new handle from the host, disposed of when the object goes away.
class NewHandle {
public:
    NewHandle(const PF_HandleSuite2* handles, uint64_t size)
        : handles_(handles), handle_(handles->host_new_handle(size)) {}
    ~NewHandle() {
        if (handle_ != nullptr) handles_->host_dispose_handle(handle_);
    }
    NewHandle(const NewHandle&) = delete;
    NewHandle& operator=(const NewHandle&) = delete;

    PF_Handle get() const { return handle_; }

private:
    const PF_HandleSuite2* handles_;
    PF_Handle handle_;
};

// Layer pixels under the checkout ids first .. end - 1, checked in, in ascending order, when the
// object goes away, a throw included. checkIn() does it sooner and tells the first failure.
class LayerCheckout {
public:
    LayerCheckout(PF_SmartRenderCallbacks* cb, PF_ProgPtr ref, int32_t first, int32_t end)
        : cb_(cb), ref_(ref), first_(first), end_(end) {}
    ~LayerCheckout() { checkIn(); }
    LayerCheckout(const LayerCheckout&) = delete;
    LayerCheckout& operator=(const LayerCheckout&) = delete;

    PF_Err checkIn() {
        PF_Err err = PF_Err_NONE;
        for (int32_t k = first_; k < end_; ++k) {
            const PF_Err e = cb_->checkin_layer_pixels(ref_, k);
            if (err == PF_Err_NONE) err = e;
        }
        end_ = first_;
        return err;
    }

private:
    PF_SmartRenderCallbacks* cb_;
    PF_ProgPtr ref_;
    int32_t first_;
    int32_t end_;
};

PF_Err SmartRenderCPU(PF_InData* in_data, PF_OutData* out_data, PF_SmartRenderExtra* extra) {
    const A_long id = param::indexByDiskId(diskid::InputLayer, SharedState::instance().params, false);
    PF_EffectWorld* input = nullptr;
    PF_EffectWorld* output = nullptr;
    // The input goes back to the host also when its checkout fails or the fallback throws.
    LayerCheckout checkout(extra->cb, in_data->effect_ref, id, id + 1);
    PF_Err err = extra->cb->checkout_layer_pixels(in_data->effect_ref, id, &input);
    if (err == PF_Err_NONE) err = extra->cb->checkout_output(in_data->effect_ref, &output);
    if (err == PF_Err_NONE) err = RenderCPU(in_data, out_data, input, output);
    if (err != PF_Err_NONE) LOG_ERROR_IN("SmartRender", "Error. Code: " << PFErrToString(err));
    const PF_Err checkinErr = checkout.checkIn();
    return err != PF_Err_NONE ? err : checkinErr;
}

PF_Err SmartRenderGPUCommand(PF_InData* in_data, PF_OutData* out_data, PF_SmartRenderExtra* extra) {
    auto* kernelData = static_cast<KernelData*>(extra->input->pre_render_data);
    if (kernelData == nullptr) return PF_Err_INTERNAL_STRUCT_DAMAGED;
    const int32_t n = kernelData->trailFrames;
    PF_SmartRenderCallbacks* cb = extra->cb;
    PF_ProgPtr ref = in_data->effect_ref;

    AEGP_SuiteHandler suites(in_data->pica_basicP);
    const PF_HandleSuite2* handleSuite = suites.get<PF_HandleSuite2>();
    const uint64_t entries = n > 0 ? static_cast<uint64_t>(n) : 0;
    // The frames handle goes back to the host on every way out, after the frames it lists.
    const NewHandle framesHandle(handleSuite, entries * sizeof(PF_EffectWorld*));
    const HandleLock framesLock(handleSuite, framesHandle.get());
    auto** frames = framesLock.as<PF_EffectWorld*>();
    if (frames == nullptr || n < 1) {
        LOG_ERROR_IN("SmartRender", "Cannot initialize layer frames");
        return PF_Err_OUT_OF_MEMORY;
    }
    std::memset(frames, 0, entries * sizeof(PF_EffectWorld*));

    LayerCheckout current(cb, ref, 0, 1);
    PF_EffectWorld* output = nullptr;
    PF_Err err = cb->checkout_layer_pixels(ref, 0, &frames[0]);
    if (err == PF_Err_NONE) err = cb->checkout_output(ref, &output);
    if (err != PF_Err_NONE) LOG_ERROR_IN("SmartRender", "Error. Code: " << PFErrToString(err));
    if (err == PF_Err_NONE && frames[0] == nullptr) {
        LOG_ERROR_IN("SmartRender", "Cannot initialize frame");
        err = PF_Err_OUT_OF_MEMORY;
    }
    PF_Err checkinErr = PF_Err_NONE;
    if (err == PF_Err_NONE) {
        // The older frames go back before the world suite is released, or after it on a throw; not
        // at all when the suite is refused.
        std::optional<LayerCheckout> older;
        AEFX_SuiteScoper<PF_WorldSuite2> worldSuite(in_data, out_data);
        older.emplace(cb, ref, 1, n);
        PF_PixelFormat format = PF_PixelFormat_INVALID;
        err = worldSuite->PF_GetPixelFormat(frames[0], &format);
        if (err != PF_Err_NONE) LOG_ERROR_IN("SmartRender", "Error. Code: " << PFErrToString(err));
        for (int32_t k = 1; err == PF_Err_NONE && k < n; ++k) {
            err = cb->checkout_layer_pixels(ref, k, &frames[k]);
            if (err != PF_Err_NONE) {
                LOG_ERROR_IN("SmartRender", "Error. Code: " << PFErrToString(err));
                break;
            }
            // No pixels at that time (before the layer's start): repeat the next newer frame.
            if (frames[k] == nullptr) {
                frames[k] = frames[k - 1];
                if (k == n - 1) LOG_ERROR_IN("SmartRender", "Reached a last NULL frame");
            }
        }
        if (err == PF_Err_NONE) {
            err = SmartRenderGPU(in_data, out_data, format, frames, output, extra, kernelData);
            if (err != PF_Err_NONE) LOG_ERROR_IN("SmartRender", "Error. Code: " << PFErrToString(err));
        }
        checkinErr = older->checkIn();
    }
    const PF_Err currentErr = current.checkIn();
    if (checkinErr == PF_Err_NONE) checkinErr = currentErr;
    return err != PF_Err_NONE ? err : checkinErr;
}

}  // namespace

PF_Err SmartRender(PF_InData* in_data, PF_OutData* out_data, PF_SmartRenderExtra* extra, bool gpu) {
    return gpu ? SmartRenderGPUCommand(in_data, out_data, extra) : SmartRenderCPU(in_data, out_data, extra);
}

namespace {

using Handler = PF_Err (*)(PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, void*);

struct Route {
    PF_Cmd cmd;
    Handler handler;
};

// Every command the effect answers; any other returns 0 at once.
const Route kRoutes[] = {
    {PF_Cmd_ABOUT, [](PF_InData* in, PF_OutData* out, PF_ParamDef*[], PF_LayerDef*, void*) { return About(in, out); }},
    {PF_Cmd_GLOBAL_SETUP, [](PF_InData* in, PF_OutData* out, PF_ParamDef* p[], PF_LayerDef* o,
                             void*) { return GlobalSetup(in, out, p, o); }},
    {PF_Cmd_GLOBAL_SETDOWN, [](PF_InData* in, PF_OutData* out, PF_ParamDef* p[], PF_LayerDef* o,
                               void*) { return GlobalSetdown(in, out, p, o); }},
    {PF_Cmd_PARAMS_SETUP, [](PF_InData* in, PF_OutData* out, PF_ParamDef*[], PF_LayerDef*,
                             void*) { return param::buildParams(in, out, SharedState::instance().params, true); }},
    {PF_Cmd_RENDER, Render},
    {PF_Cmd_USER_CHANGED_PARAM, UserChangedParam},
    {PF_Cmd_UPDATE_PARAMS_UI, [](PF_InData* in, PF_OutData* out, PF_ParamDef* p[], PF_LayerDef* o,
                                 void*) { return UpdateParamsUI(in, out, p, o); }},
    {PF_Cmd_SMART_PRE_RENDER, [](PF_InData* in, PF_OutData* out, PF_ParamDef*[], PF_LayerDef*,
                                 void* extra) { return PreRender(in, out, static_cast<PF_PreRenderExtra*>(extra)); }},
    {PF_Cmd_SMART_RENDER,
     [](PF_InData* in, PF_OutData* out, PF_ParamDef*[], PF_LayerDef*, void* extra) {
         return SmartRender(in, out, static_cast<PF_SmartRenderExtra*>(extra), false);
     }},
    {PF_Cmd_SMART_RENDER_GPU,
     [](PF_InData* in, PF_OutData* out, PF_ParamDef*[], PF_LayerDef*, void* extra) {
         return SmartRender(in, out, static_cast<PF_SmartRenderExtra*>(extra), true);
     }},
    {PF_Cmd_GPU_DEVICE_SETUP,
     [](PF_InData* in, PF_OutData* out, PF_ParamDef*[], PF_LayerDef*, void* extra) {
         return GPUDeviceSetup(in, out, static_cast<PF_GPUDeviceSetupExtra*>(extra));
     }},
    {PF_Cmd_GPU_DEVICE_SETDOWN,
     [](PF_InData* in, PF_OutData* out, PF_ParamDef*[], PF_LayerDef*, void* extra) {
         return GPUDeviceSetdown(in, out, static_cast<PF_GPUDeviceSetdownExtra*>(extra));
     }},
    {PF_Cmd_EVENT, [](PF_InData* in, PF_OutData* out, PF_ParamDef* p[], PF_LayerDef* o,
                      void* e) { return HandleEvent(in, out, p, o, static_cast<PF_EventExtra*>(e)); }},
};

Handler FindHandler(PF_Cmd cmd) {
    for (const Route& r : kRoutes) {
        if (r.cmd == cmd) return r.handler;
    }
    return nullptr;
}

}  // namespace

namespace {

// One error line of the dispatcher. A line that cannot be made (no memory left for its text) is
// dropped: the host still gets the code.
template <typename Write>
void Report(Write&& write) noexcept {
    try {
        write();
    } catch (...) {
    }
}

}  // namespace

PF_Err HandlerResult(PF_Cmd cmd, PF_Err err) noexcept {
    if (err != PF_Err_NONE) {
        Report([&] { LOG_ERROR_IN("EffectMain", PFCmdName(cmd) << ". Code: " << PFErrToString(err)); });
    }
    return err;
}

PF_Err HandlerException(PF_Cmd cmd) noexcept {
    try {
        throw;
    } catch (PF_Err thrown) {
        Report([&] {
            LOG_ERROR_IN("EffectMain",
                         "Try Catch Exception code at event " << PFCmdName(cmd) << " is " << PFErrToString(thrown));
        });
        return thrown;
    } catch (const std::exception& e) {
        Report([&] {
            LOG_ERROR_IN("EffectMain", "Try Catch Exception at event " << PFCmdName(cmd) << ". Error is " << e.what());
        });
        return PF_Err_INTERNAL_STRUCT_DAMAGED;
    } catch (...) {
        Report([&] { LOG_ERROR_IN("EffectMain", "Try Catch Uknown Exception at event " << PFCmdName(cmd)); });
        return PF_Err_INTERNAL_STRUCT_DAMAGED;
    }
}

extern "C" PF_Err EffectMain(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                             PF_LayerDef* output, void* extra) {
    const Handler handler = FindHandler(cmd);
    if (handler == nullptr) return PF_Err_NONE;
    return RunHandler(cmd, [&] { return handler(in_data, out_data, params, output, extra); });
}

extern "C" PF_Err PluginDataEntryFunction(void* inPtr, PF_PluginDataCB callback, SPBasicSuite* /*basicSuite*/,
                                          const char* /*hostName*/, const char* /*hostVersion*/) {
    // The wall stops this library's own exceptions, as at every export: those of its C++ runtime,
    // which a callback built with the same runtime (the simulated hosts) could throw. MinGW's
    // catch (...) does not see a C++ exception of a host built with Microsoft's compiler (code
    // 0xE06D7363): it passes untouched, here and in EffectMain. Hosts do not throw across their C
    // interface.
    try {
        return callback(inPtr, orvane::kEffectName, orvane::kMatchName, orvane::kCategory, orvane::kEntryPointName,
                        orvane::kKind, orvane::kApiMajor, orvane::kApiMinor, orvane::kReservedInfo);
    } catch (...) {
        return PF_Err_INTERNAL_STRUCT_DAMAGED;
    }
}
