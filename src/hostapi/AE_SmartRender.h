// Our declarations of the After Effects render side the effect uses: pixel formats, the smart
// pre-render and smart render records, the GPU device set-up records, and the world, GPU device
// and iterate suites.
#pragma once

#include "hostapi/AE_GPU.h"
#include "hostapi/AE_PixelFormatSuite.h"
#include "hostapi/AE_Suites.h"

extern "C" {

// ---- pixel formats (four characters, first one in the lowest byte) ------------------------------
enum : PF_PixelFormat {
    PF_PixelFormat_ARGB32 = 0x62677261,       // 8 bits per channel, alpha first
    PF_PixelFormat_ARGB64 = 0x36316561,       // 16 bits per channel
    PF_PixelFormat_ARGB128 = 0x32336561,      // 32-bit float channels
    PF_PixelFormat_GPU_BGRA128 = 0x41444340,  // GPU world of four 32-bit floats, B, G, R, A
    PF_PixelFormat_INVALID = 0x66646162,
};

typedef A_long PF_Field;
enum : PF_Field {
    PF_Field_FRAME = 0,
    PF_Field_UPPER = 1,
    PF_Field_LOWER = 2,
};

// ---- smart pre-render ------------------------------------------------------------------------
typedef A_long PF_RenderOutputFlags;
enum : PF_RenderOutputFlags {
    PF_RenderOutputFlag_RETURNS_EXTRA_PIXELS = 0x1,
    PF_RenderOutputFlag_GPU_RENDER_POSSIBLE = 0x2,
};

typedef struct PF_RenderRequest {
    PF_LRect rect;  // wanted area, in layer coordinates
    PF_Field field;
    A_long channel_mask;
    PF_Boolean preserve_rgb_of_zero_alpha;
} PF_RenderRequest;

typedef struct PF_CheckoutResult {
    PF_LRect result_rect;      // what the checked-out layer will cover
    PF_LRect max_result_rect;  // what it could cover at most
    PF_RationalScale par;
    PF_Boolean solid;
    A_long ref_width, ref_height;
} PF_CheckoutResult;

typedef struct PF_PreRenderInput {
    PF_RenderRequest output_request;
    A_short bitdepth;
    const void* gpu_data;
    PF_GPU_Framework what_gpu;
    A_u_long device_index;
} PF_PreRenderInput;

typedef void (*PF_DeletePreRenderDataFunc)(void* pre_render_data);

typedef struct PF_PreRenderOutput {
    PF_LRect result_rect;
    PF_LRect max_result_rect;
    PF_Boolean solid;
    PF_RenderOutputFlags flags;
    void* pre_render_data;
    PF_DeletePreRenderDataFunc delete_pre_render_data_func;
} PF_PreRenderOutput;

typedef struct PF_PreRenderCallbacks {
    // Asks for layer parameter `index` at `what_time`, under `checkout_id` for the smart render.
    PF_Err (*checkout_layer)(PF_ProgPtr effect_ref, A_long index, A_long checkout_id, const PF_RenderRequest* req,
                             A_long what_time, A_long time_step, A_u_long time_scale,
                             PF_CheckoutResult* checkout_result);
} PF_PreRenderCallbacks;

typedef struct PF_PreRenderExtra {
    PF_PreRenderInput* input;
    PF_PreRenderOutput* output;
    PF_PreRenderCallbacks* cb;
} PF_PreRenderExtra;

// ---- smart render -----------------------------------------------------------------------------
typedef struct PF_SmartRenderInput {
    PF_RenderRequest output_request;
    A_short bitdepth;
    void* pre_render_data;
    const void* gpu_data;  // the device's handle from GPU device set-up
    PF_GPU_Framework what_gpu;
    A_u_long device_index;
} PF_SmartRenderInput;

typedef struct PF_SmartRenderCallbacks {
    // The pixels of a layer checked out at pre-render; null when the host has none at that time.
    PF_Err (*checkout_layer_pixels)(PF_ProgPtr effect_ref, A_long checkout_id, PF_EffectWorld** pixels);
    PF_Err (*checkin_layer_pixels)(PF_ProgPtr effect_ref, A_long checkout_id);
    PF_Err (*checkout_output)(PF_ProgPtr effect_ref, PF_EffectWorld** output);
} PF_SmartRenderCallbacks;

typedef struct PF_SmartRenderExtra {
    PF_SmartRenderInput* input;
    PF_SmartRenderCallbacks* cb;
} PF_SmartRenderExtra;

// ---- GPU device set-up and set-down -----------------------------------------------------------
typedef struct PF_GPUDeviceSetupInput {
    PF_GPU_Framework what_gpu;
    A_u_long device_index;
} PF_GPUDeviceSetupInput;

typedef struct PF_GPUDeviceSetupOutput {
    void* gpu_data;  // kept by the host for the device, handed back with every GPU render
} PF_GPUDeviceSetupOutput;

typedef struct PF_GPUDeviceSetupExtra {
    PF_GPUDeviceSetupInput* input;
    PF_GPUDeviceSetupOutput* output;
} PF_GPUDeviceSetupExtra;

typedef struct PF_GPUDeviceSetdownInput {
    void* gpu_data;
    PF_GPU_Framework what_gpu;
    A_u_long device_index;
} PF_GPUDeviceSetdownInput;

typedef struct PF_GPUDeviceSetdownExtra {
    PF_GPUDeviceSetdownInput* input;
} PF_GPUDeviceSetdownExtra;

typedef struct PF_GPUDeviceInfo {
    PF_GPU_Framework device_framework;
    PF_Boolean compatibleB;
    void* platformPV;       // cl_platform_id
    void* devicePV;         // cl_device_id, or the CUDA device
    void* contextPV;        // cl_context, or the CUDA context
    void* command_queuePV;  // cl_command_queue, or the CUDA stream
} PF_GPUDeviceInfo;

// ---- suites -----------------------------------------------------------------------------------
struct PF_GPUDeviceSuite1 {
    static constexpr const char* kName = "PF GPU Device Suite";
    static constexpr int32_t kVersion = 1;

    PF_Err (*GetDeviceInfo)(PF_ProgPtr effect_ref, A_u_long device_index, PF_GPUDeviceInfo* device_info);
    // A new GPU world; with `clear_pix` its pixels start at zero.
    PF_Err (*CreateGPUWorld)(PF_ProgPtr effect_ref, A_u_long device_index, A_long width, A_long height,
                             PF_RationalScale pixel_aspect_ratio, PF_Field field_type, PF_PixelFormat pixel_format,
                             PF_Boolean clear_pix, PF_EffectWorld** worldPP);
    PF_Err (*DisposeGPUWorld)(PF_ProgPtr effect_ref, PF_EffectWorld* worldP);
    // The device address of a GPU world's pixels: a cl_mem or a CUDA device pointer.
    PF_Err (*GetGPUWorldData)(PF_ProgPtr effect_ref, PF_EffectWorld* worldP, void** pixPP);
};

struct PF_WorldSuite2 {
    static constexpr const char* kName = "PF World Suite";
    static constexpr int32_t kVersion = 2;

    PF_Err (*PF_GetPixelFormat)(const PF_EffectWorld* worldP, PF_PixelFormat* pixel_formatP);
};

// The iterate suites call `pix_fn` once per pixel of `src` (or of `area` when given) with the
// matching pixel of `dst`, and return the first non-zero result.
typedef PF_Err (*PF_IteratePixel8Func)(void* refcon, A_long x, A_long y, PF_Pixel8* in, PF_Pixel8* out);
typedef PF_Err (*PF_IteratePixel16Func)(void* refcon, A_long x, A_long y, PF_Pixel16* in, PF_Pixel16* out);
typedef PF_Err (*PF_IteratePixelFloatFunc)(void* refcon, A_long x, A_long y, PF_PixelFloat* in, PF_PixelFloat* out);

struct PF_Iterate8Suite1 {
    static constexpr const char* kName = "PF Iterate8 Suite";
    static constexpr int32_t kVersion = 1;

    PF_Err (*iterate)(PF_InData* in_data, A_long progress_base, A_long progress_final, PF_EffectWorld* src,
                      const PF_Rect* area, void* refcon, PF_IteratePixel8Func pix_fn, PF_EffectWorld* dst);
};

struct PF_Iterate16Suite1 {
    static constexpr const char* kName = "PF iterate16 Suite";
    static constexpr int32_t kVersion = 1;

    PF_Err (*iterate)(PF_InData* in_data, A_long progress_base, A_long progress_final, PF_EffectWorld* src,
                      const PF_Rect* area, void* refcon, PF_IteratePixel16Func pix_fn, PF_EffectWorld* dst);
};

struct PF_IterateFloatSuite1 {
    static constexpr const char* kName = "PF iterateFloat Suite";
    static constexpr int32_t kVersion = 1;

    PF_Err (*iterate)(PF_InData* in_data, A_long progress_base, A_long progress_final, PF_EffectWorld* src,
                      const PF_Rect* area, void* refcon, PF_IteratePixelFloatFunc pix_fn, PF_EffectWorld* dst);
};

}  // extern "C"
