// Global setup and setdown, the effect's global data, and the parameter-UI update.
#pragma once

#include "Orvane_AboutImage.h"
#include "hostapi/AE_Effect.h"
#include "hostapi/AE_Suites.h"
#include "hostapi/AEGP_UtilitySuite.h"

// The record in the effect's global data handle. The host owns the handle between commands; each
// command that reads the record locks the handle and unlocks it before it returns.
struct GlobalData {
    AboutImage* aboutImage;      // owned; null when the logo failed to load
    AEGP_PluginID aegpPluginId;  // from the host's registration (After Effects); 0 without one
};

inline constexpr A_long kGlobalOutFlags = PF_OutFlag_NON_PARAM_VARY | PF_OutFlag_PIX_INDEPENDENT |
                                          PF_OutFlag_CUSTOM_UI | PF_OutFlag_DEEP_COLOR_AWARE |
                                          PF_OutFlag_SEND_UPDATE_PARAMS_UI;
inline constexpr A_long kGlobalOutFlags2 =
    PF_OutFlag2_PARAM_GROUP_START_COLLAPSED_FLAG | PF_OutFlag2_SUPPORTS_SMART_RENDER | PF_OutFlag2_FLOAT_COLOR_AWARE |
    PF_OutFlag2_CUSTOM_UI_ASYNC_MANAGER | PF_OutFlag2_SUPPORTS_GPU_RENDER_F32 | PF_OutFlag2_SUPPORTS_THREADED_RENDERING;
static_assert(kGlobalOutFlags == 0x06008404 && kGlobalOutFlags2 == 0x0B001408,
              "the flags must match the property list's eGLO and eGL2");

// A handle locked for the life of the object (nothing when the handle is null or the lock gives
// no pointer).
class HandleLock {
public:
    HandleLock(const PF_HandleSuite2* handles, PF_Handle handle)
        : handles_(handles), handle_(handle), data_(handle != nullptr ? handles->host_lock_handle(handle) : nullptr) {}
    ~HandleLock() {
        if (data_ != nullptr) handles_->host_unlock_handle(handle_);
    }
    HandleLock(const HandleLock&) = delete;
    HandleLock& operator=(const HandleLock&) = delete;

    template <typename T>
    T* as() const {
        return static_cast<T*>(data_);
    }

private:
    const PF_HandleSuite2* handles_;
    PF_Handle handle_;
    void* data_;
};

PF_Err GlobalSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
PF_Err GlobalSetdown(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);

// Enables the controls that matter under the current settings and keeps Noise Injection Length's
// range equal to the trail, rescaling its value when the range changes.
PF_Err UpdateParamsUI(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
