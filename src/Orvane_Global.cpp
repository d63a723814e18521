#include "Orvane_Global.h"

#include <cstdio>
#include <memory>
#include <string>

#include "LogsController.h"
#include "Orvane.h"
#include "hostapi/AE_PixelFormatSuite.h"
#include "hostapi/AE_SuiteHandling.h"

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

    AEGP_SuiteHandler suites(in_data->pica_basicP);
    const PF_HandleSuite2* handles = suites.get<PF_HandleSuite2>();
    const PF_Handle handle = handles->host_new_handle(sizeof(GlobalData));
    if (handle == nullptr) {
        LOG_ERROR("Global Data Handle memory allocation failed");
        return PF_Err_INTERNAL_STRUCT_DAMAGED;
    }
    out_data->global_data = handle;
    const HandleLock lock(handles, handle);
    GlobalData* global = lock.as<GlobalData>();
    if (global == nullptr) {
        LOG_ERROR("Global Data memory allocation failed");
        return PF_Err_INTERNAL_STRUCT_DAMAGED;
    }
    global->aboutImage = nullptr;
    global->aegpPluginId = 0;

    auto image = std::make_unique<AboutImage>();
    const PF_Err imageErr = LoadAboutImage(in_data, *image);
    if (imageErr != PF_Err_NONE) {
        LOG_ERROR("Error. Code: " << PFErrToString(imageErr));
        LOG_ERROR("Error loading about image");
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
            LOG_ERROR("Error. Code: " << PFErrToString(err));
        } else {
            global->aegpPluginId = id;
        }
    }
    return PF_Err_NONE;
}

PF_Err GlobalSetdown(PF_InData* in_data, PF_OutData* /*out_data*/, PF_ParamDef* /*params*/[],
                     PF_LayerDef* /*output*/) {
    LOG_INFO("Clean data");
    if (in_data->global_data == nullptr) return PF_Err_NONE;

    AEGP_SuiteHandler suites(in_data->pica_basicP);
    const PF_HandleSuite2* handles = suites.get<PF_HandleSuite2>();
    std::unique_ptr<AboutImage> image;
    {
        const HandleLock lock(handles, in_data->global_data);
        // A handle that cannot be locked is still disposed; its record is not read.
        if (GlobalData* global = lock.as<GlobalData>()) {
            image.reset(global->aboutImage);
            global->aboutImage = nullptr;
        }
        if (image && image->pixels != nullptr) {
            handles->host_unlock_handle(image->pixels);
            handles->host_dispose_handle(image->pixels);
            image->pixels = nullptr;
        }
    }
    handles->host_dispose_handle(in_data->global_data);
    return PF_Err_NONE;
}
