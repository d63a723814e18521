#include "Orvane_Global.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "Headers/LogsController.h"
#include "Orvane_Identity.h"
#include "Orvane_Params.h"
#include "Headers/ParamUtils.h"
#include "hostapi/AE_Params.h"
#include "hostapi/AE_PixelFormatSuite.h"
#include "hostapi/AE_SuiteHandling.h"
#include "Orvane_SharedState.h"
#include "Orvane_DiskIds.h"

namespace {

// The record in a global data handle: through the handle's lock when it has one, else through
// its master pointer, where a handle's block can always be found (as the device block is).
GlobalData* RecordOf(const HandleLock& lock, PF_Handle handle) {
    if (GlobalData* locked = lock.as<GlobalData>()) return locked;
    return handle != nullptr ? static_cast<GlobalData*>(*handle) : nullptr;
}

// Takes the logo out of the record and destroys it, giving back its pixel handle first when
// there is a handle suite to do it with.
void FreeAboutImage(const PF_HandleSuite2* handles, GlobalData* global) {
    if (global == nullptr) return;
    std::unique_ptr<AboutImage> image(global->aboutImage);
    global->aboutImage = nullptr;
    if (image && image->pixels != nullptr && handles != nullptr) {
        handles->host_unlock_handle(image->pixels);
        handles->host_dispose_handle(image->pixels);
        image->pixels = nullptr;
    }
}

// The part of global setup that fills the new handle: the record, the logo and the host's
// own step. Its lines are global setup's.
PF_Err FillGlobalData(PF_InData* in_data, PF_OutData* out_data, AEGP_SuiteHandler& suites,
                      const PF_HandleSuite2* handles, PF_Handle handle, bool& initialised) {
    const HandleLock lock(handles, handle);
    GlobalData* global = lock.as<GlobalData>();
    if (global == nullptr) {
        LOG_ERROR_IN("GlobalSetup", "Global Data memory allocation failed");
        return PF_Err_INTERNAL_STRUCT_DAMAGED;
    }
    global->aboutImage = nullptr;
    global->aegpPluginId = 0;
    initialised = true;

    auto image = std::make_unique<AboutImage>();
    const PF_Err imageErr = LoadAboutImage(in_data, *image);
    if (imageErr != PF_Err_NONE) {
        LOG_ERROR_IN("GlobalSetup", "Error. Code: " << PFErrToString(imageErr));
        LOG_ERROR_IN("GlobalSetup", "Error loading about image");
        std::snprintf(out_data->return_msg, sizeof out_data->return_msg, "%s", "Cannot Load Image");
        out_data->out_flags |= PF_OutFlag_DISPLAY_ERROR_MESSAGE;
        image.reset();
    } else {
        global->aboutImage = image.release();
    }

    if (orvane::IsPremiere(in_data)) {
        const AEFX_SuiteScoper<PF_PixelFormatSuite1> pixelFormats(in_data, out_data);
        pixelFormats->ClearSupportedPixelFormats(in_data->effect_ref);
        pixelFormats->AddSupportedPixelFormat(in_data->effect_ref, PrPixelFormat_BGRA_4444_8u);
    } else if (imageErr == PF_Err_NONE) {
        // The id is kept only from a registration that succeeded.
        AEGP_PluginID id = 0;
        const A_Err err = suites.get<AEGP_UtilitySuite7>()->AEGP_RegisterWithAEGP(nullptr, orvane::kEffectName, &id);
        if (err != 0) {
            LOG_ERROR_IN("GlobalSetup", "Error. Code: " << PFErrToString(err));
        } else {
            global->aegpPluginId = id;
        }
    }
    return PF_Err_NONE;
}

}  // namespace

PF_Err GlobalSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* /*params*/[], PF_LayerDef* /*output*/) {
    out_data->my_version = orvane::kVersion;
    out_data->out_flags |= kGlobalOutFlags;
    out_data->out_flags2 = kGlobalOutFlags2;

    const std::string logError = LoggerInit(orvane::kBundleId, orvane::kMaker);
    if (!logError.empty()) {
        std::snprintf(out_data->return_msg, sizeof out_data->return_msg, "%s", logError.c_str());
    } else {
        LOG_INFO("Welcome!");
        LOG_INFO(orvane::kEffectName << ", v" << orvane::kVersionText << " in "
                                     << (in_data->appl_id == PF_APPL_ID_AE ? "AE" : "Premiere")
                                     << in_data->version.major << "." << in_data->version.minor);
    }

    SharedState::instance().params = CreateParamList(orvane::IsPremiere(in_data));

    AEGP_SuiteHandler suites(in_data->pica_basicP);
    const PF_HandleSuite2* handles = suites.get<PF_HandleSuite2>();
    const PF_Handle handle = handles->host_new_handle(sizeof(GlobalData));
    if (handle == nullptr) {
        LOG_ERROR("Global Data Handle memory allocation failed");
        return PF_Err_INTERNAL_STRUCT_DAMAGED;
    }
    out_data->global_data = handle;

    // A host sends no setdown after a failed setup: a failure from here on gives back the logo
    // and the handle itself, and leaves the host no handle to hold.
    bool initialised = false;
    auto giveBack = [&] {
        if (initialised) FreeAboutImage(handles, static_cast<GlobalData*>(*handle));
        handles->host_dispose_handle(handle);
        out_data->global_data = nullptr;
    };
    PF_Err err = PF_Err_NONE;
    try {
        err = FillGlobalData(in_data, out_data, suites, handles, handle, initialised);
    } catch (...) {
        giveBack();
        throw;
    }
    if (err != PF_Err_NONE) giveBack();
    return err;
}

PF_Err GlobalSetdown(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* /*params*/[], PF_LayerDef* /*output*/) {
    // A line that cannot be made must not keep the global data from going back.
    LOG_NOTHROW(LOG_INFO("Clean data"));
    const PF_Handle handle = in_data->global_data;
    if (handle == nullptr) return PF_Err_NONE;

    const auto giveBack = [handle](const PF_HandleSuite2* handles) {
        {
            // A handle that cannot be locked is read through its master pointer, so its logo goes too.
            const HandleLock lock(handles, handle);
            FreeAboutImage(handles, RecordOf(lock, handle));
        }
        handles->host_dispose_handle(handle);
    };
    AEGP_SuiteHandler suites(in_data->pica_basicP);
    const PF_HandleSuite2* handles = nullptr;
    try {
        handles = suites.get<PF_HandleSuite2>();
    } catch (const std::bad_alloc&) {
        // No room for the suite's record, so the suite was never asked for: the handles go back
        // through the suite asked for here, outside the record.
        try {
            const AEFX_SuiteScoper<PF_HandleSuite2> unrecorded(in_data, out_data);
            giveBack(unrecorded.get());
        } catch (...) {
            FreeAboutImage(nullptr, static_cast<GlobalData*>(*handle));
        }
        throw;
    } catch (...) {
        // No handle goes back to the host without the suite, but the logo's record is the effect's.
        FreeAboutImage(nullptr, static_cast<GlobalData*>(*handle));
        throw;
    }
    giveBack(handles);
    return PF_Err_NONE;
}

PF_Err UpdateParamsUI(PF_InData* in_data, PF_OutData* /*out_data*/, PF_ParamDef* params[], PF_LayerDef* /*output*/) {
    const std::vector<param::Param>& list = SharedState::instance().params;
    const auto index = [&list](int32_t diskId) { return param::indexByDiskId(diskId, list, false); };
    const int32_t blockSizeY = index(diskid::BlockSizeY);
    const int32_t blockSizeUniform = index(diskid::BlockSizeUniform);
    const int32_t blendWithSource = index(diskid::BlendWithSource);
    const int32_t maskControls[] = {index(diskid::MotionFeather), index(diskid::MotionThreshold),
                                    index(diskid::MaskPreview)};
    const int32_t trailFrames = index(diskid::TrailFrames);
    const int32_t noiseLength = index(diskid::NoiseInjectionLength);
    // Without the effect's list (no global setup) or with fewer definitions than it names, the
    // indices would address past what the host gave.
    for (const int32_t i : {blockSizeY, blockSizeUniform, blendWithSource, maskControls[0], maskControls[1],
                            maskControls[2], trailFrames, noiseLength}) {
        if (i < 0 || i >= in_data->num_params) {
            LOG_ERROR("Error. Code: " << PFErrToString(PF_Err_INVALID_INDEX));
            return PF_Err_INVALID_INDEX;
        }
    }

    // Its result is not looked at: Block Size Y merely stays as it was.
    param::setParamDisabled(in_data, params, blockSizeY, params[blockSizeUniform]->u.bd.value != 0);

    PF_Err err = PF_Err_NONE;
    const bool blend = params[blendWithSource]->u.bd.value != 0;
    for (const int32_t control : maskControls) {
        err = param::setParamDisabled(in_data, params, control, !blend);
        if (err != PF_Err_NONE) {
            LOG_ERROR("Error. Code: " << PFErrToString(err));
            break;
        }
    }

    // Noise Injection Length ranges over the trail: 0 to Trail Frames - 1.
    PF_ParamDef* length = params[noiseLength];
    const A_long newMax = params[trailFrames]->u.sd.value - 1;
    const A_long value = length->u.sd.value;
    const A_long oldMax = length->u.sd.slider_max;
    if (newMax == oldMax) return err;

    length->u.sd.valid_max = newMax;
    length->u.sd.slider_max = newMax;
    length->flags |= PF_ParamFlag_COLLAPSE_TWIRLY;
    AEGP_SuiteHandler suites(in_data->pica_basicP);
    if (err == PF_Err_NONE) {
        err = suites.get<PF_ParamUtilsSuite3>()->PF_UpdateParamUI(in_data->effect_ref, noiseLength, length);
        if (err != PF_Err_NONE) LOG_ERROR("Error. Code: " << PFErrToString(err));
    }
    length->change_flags = PF_ChangeFlag_CHANGED_VALUE;

    const HandleLock lock(suites.get<PF_HandleSuite2>(), in_data->global_data);
    const GlobalData* global = lock.as<GlobalData>();
    if (err == PF_Err_NONE && global == nullptr) {
        // No global data, or none that can be locked: the plug-in id needed for the write is out of reach.
        err = PF_Err_INTERNAL_STRUCT_DAMAGED;
        LOG_ERROR("Error. Code: " << PFErrToString(err));
    }
    if (err == PF_Err_NONE) {
        // The value keeps its place in the range; single precision, halves away from zero.
        const float rescaled =
            std::round(static_cast<float>(value) / static_cast<float>(oldMax) * static_cast<float>(newMax));
        err = param::setStreamValue(global->aegpPluginId, in_data, params, noiseLength, static_cast<double>(rescaled));
        if (err != PF_Err_NONE) LOG_ERROR("Error. Code: " << PFErrToString(err));
    }
    return err;
}
