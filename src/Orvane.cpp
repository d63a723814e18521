#include "Orvane.h"

#include <exception>
#include <functional>

#include "LogsController.h"
#include "Orvane_CPU.h"
#include "Orvane_Global.h"
#include "hostapi/AE_Params.h"
#include "hostapi/AE_SuiteHandling.h"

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
    if (item >= 3 && item <= 12) preset::apply(params, static_cast<uint32_t>(item - 3));   // logs its own failures
    return PF_Err_NONE;
}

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

// PF_Cmd_RENDER: the CPU fallback with the input layer's world. A layer without pixels (the host
// has none at this time) counts as a missing world rather than being iterated over.
PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output, void* /*extra*/) {
    const int32_t input = param::indexByDiskId(diskid::InputLayer, SharedState::instance().params, false);
    PF_EffectWorld* layer = input >= 0 && params != nullptr && params[input] != nullptr ? &params[input]->u.ld : nullptr;
    if (layer != nullptr && layer->data == nullptr) layer = nullptr;
    if (output != nullptr && output->data == nullptr) output = nullptr;
    return RenderCPU(in_data, out_data, layer, output);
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
    {PF_Cmd_GLOBAL_SETUP, [](PF_InData* in, PF_OutData* out, PF_ParamDef* p[], PF_LayerDef* o, void*) { return GlobalSetup(in, out, p, o); }},
    {PF_Cmd_GLOBAL_SETDOWN, [](PF_InData* in, PF_OutData* out, PF_ParamDef* p[], PF_LayerDef* o, void*) { return GlobalSetdown(in, out, p, o); }},
    {PF_Cmd_PARAMS_SETUP,
     [](PF_InData* in, PF_OutData* out, PF_ParamDef*[], PF_LayerDef*, void*) {
         return param::buildParams(in, out, SharedState::instance().params, true);
     }},
    {PF_Cmd_RENDER, Render},
    {PF_Cmd_USER_CHANGED_PARAM, UserChangedParam},
    {PF_Cmd_UPDATE_PARAMS_UI, [](PF_InData* in, PF_OutData* out, PF_ParamDef* p[], PF_LayerDef* o, void*) { return UpdateParamsUI(in, out, p, o); }},
};

Handler FindHandler(PF_Cmd cmd) {
    for (const Route& r : kRoutes) {
        if (r.cmd == cmd) return r.handler;
    }
    return nullptr;
}

}  // namespace

PF_Err RunHandler(PF_Cmd cmd, const std::function<PF_Err()>& handler) {
    try {
        const PF_Err err = handler();
        if (err != PF_Err_NONE) {
            LOG_ERROR_IN("EffectMain", PFCmdName(cmd) << ". Code: " << PFErrToString(err));
        }
        return err;
    } catch (PF_Err thrown) {
        LOG_ERROR_IN("EffectMain", "Try Catch Exception code at event " << PFCmdName(cmd) << " is " << PFErrToString(thrown));
        return thrown;
    } catch (const std::exception& e) {
        LOG_ERROR_IN("EffectMain", "Try Catch Exception at event " << PFCmdName(cmd) << ". Error is " << e.what());
        return PF_Err_INTERNAL_STRUCT_DAMAGED;
    } catch (...) {
        LOG_ERROR_IN("EffectMain", "Try Catch Uknown Exception at event " << PFCmdName(cmd));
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
    return callback(inPtr, orvane::kEffectName, orvane::kMatchName, orvane::kCategory,
                    orvane::kEntryPointName, orvane::kKind, orvane::kApiMajor, orvane::kApiMinor,
                    orvane::kReservedInfo);
}
