// Our declarations of the After Effects effect interface: only the records, codes and callbacks
// the effect uses, laid out the way this project's simulated hosts and the effect agree on.
#pragma once

#include <cstdint>

extern "C" {

typedef int32_t PF_Err;
typedef int32_t A_long;
typedef uint32_t A_u_long;
typedef int16_t A_short;
typedef uint16_t A_u_short;
typedef uint8_t A_u_char;
// Worked example of 16.16 fixed point: 1.0 is stored as 65536 (1 << 16), 0.5 as 32768, and -1.0 as
// -65536.
typedef int32_t PF_Fixed;  // 16.16 fixed point
typedef double PF_FpLong;
typedef float PF_FpShort;
// A 32-bit int rather than bool, so records holding it keep the layout the host expects.
typedef int32_t PF_Boolean;
// The data is reached through two dereferences: the handle points at a pointer, which points at
// the block.
typedef void** PF_Handle;
// Opaque: the effect never looks inside it and only passes it back as effect_ref to every host
// callback.
typedef struct PF_ProgressInfoOpaque* PF_ProgPtr;  // the effect reference
typedef int32_t PF_PixelFormat;

// ---- error codes ----------------------------------------------------------------------------
enum : PF_Err {
    PF_Err_NONE = 0,
    PF_Err_OUT_OF_MEMORY = 4,
    PF_Err_INTERNAL_STRUCT_DAMAGED = 512,
    // The UI handler's HandleEvent returns this code when PF_Cmd_EVENT arrives without an event
    // record.
    PF_Err_INVALID_INDEX = 513,
    PF_Err_UNRECOGNIZED_PARAM_TYPE = 514,
    PF_Err_INVALID_CALLBACK = 515,
    PF_Err_BAD_CALLBACK_PARAM = 516,
    PF_Interrupt_CANCEL = 517,
    PF_Err_CANNOT_PARSE_KEYFRAME_TEXT = 518,
};

// ---- commands -------------------------------------------------------------------------------
enum PF_Cmd : int32_t {
    // Values are fixed by the host's numbering. Gaps are commands not declared here, so a newly
    // handled command needs its host value, not the next free number.
    PF_Cmd_ABOUT = 0,
    PF_Cmd_GLOBAL_SETUP = 1,
    PF_Cmd_GLOBAL_SETDOWN = 3,
    PF_Cmd_PARAMS_SETUP = 4,
    PF_Cmd_SEQUENCE_SETUP = 5,
    PF_Cmd_RENDER = 11,
    PF_Cmd_USER_CHANGED_PARAM = 13,
    PF_Cmd_UPDATE_PARAMS_UI = 14,
    PF_Cmd_EVENT = 15,
    PF_Cmd_SMART_PRE_RENDER = 23,
    PF_Cmd_SMART_RENDER = 24,
    PF_Cmd_SMART_RENDER_GPU = 31,
    PF_Cmd_GPU_DEVICE_SETUP = 32,
    PF_Cmd_GPU_DEVICE_SETDOWN = 33,
    // One above the highest declared command (33), usable as a bound when checking a command
    // value.
    PF_Cmd_NUM_CMDS = 34,
};

// ---- host ids ('FXTC' After Effects, 'PrMr' Premiere Pro) -------------------------------------
enum : A_long {
    PF_APPL_ID_AE = 0x46585443,
    PF_APPL_ID_PREMIERE = 0x50724D72,
};

// ---- out flags --------------------------------------------------------------------------------
enum : A_long {
    // Each value is a distinct bit ORed into PF_OutData::out_flags. For example, CUSTOM_UI |
    // DEEP_COLOR_AWARE gives 0x2008000.
    PF_OutFlag_NONE = 0,
    PF_OutFlag_NON_PARAM_VARY = 0x4,
    PF_OutFlag_DISPLAY_ERROR_MESSAGE = 0x100,
    PF_OutFlag_PIX_INDEPENDENT = 0x400,
    PF_OutFlag_CUSTOM_UI = 0x8000,
    PF_OutFlag_REFRESH_UI = 0x20000,
    PF_OutFlag_DEEP_COLOR_AWARE = 0x2000000,
    PF_OutFlag_SEND_UPDATE_PARAMS_UI = 0x4000000,
};
// These bits go into out_flags2, a separate word. Their numbers overlap the first set: 0x400 is
// PIX_INDEPENDENT in out_flags but SUPPORTS_SMART_RENDER in out_flags2, so writing one into the
// wrong word sets the wrong flag.
enum : A_long {
    PF_OutFlag2_NONE = 0,
    PF_OutFlag2_PARAM_GROUP_START_COLLAPSED_FLAG = 0x8,
    PF_OutFlag2_SUPPORTS_SMART_RENDER = 0x400,
    PF_OutFlag2_FLOAT_COLOR_AWARE = 0x1000,
    PF_OutFlag2_CUSTOM_UI_ASYNC_MANAGER = 0x1000000,
    PF_OutFlag2_SUPPORTS_GPU_RENDER_F32 = 0x2000000,
    PF_OutFlag2_SUPPORTS_THREADED_RENDERING = 0x8000000,
};

// ---- geometry and pixels -----------------------------------------------------------------------
typedef struct PF_RationalScale {
    A_long num;
    // The scale is num divided by den, so {1, 2} means one half.
    A_u_long den;
} PF_RationalScale;

typedef struct PF_LRect {
    A_long left, top, right, bottom;
} PF_LRect;
typedef PF_LRect PF_Rect;

typedef struct PF_Point {
    A_long h, v;
} PF_Point;

// 8-bit pixel, alpha first.
typedef struct PF_Pixel {
    // Member order is the order in memory, so an 8-bit pixel is four bytes read alpha, red, green,
    // blue; the 16-bit and float pixels below keep the same order.
    A_u_char alpha, red, green, blue;
} PF_Pixel;
typedef struct PF_Pixel16 {
    A_u_short alpha, red, green, blue;
} PF_Pixel16;
typedef struct PF_PixelFloat {
    PF_FpShort alpha, red, green, blue;
} PF_PixelFloat;
typedef PF_Pixel PF_Pixel8;
typedef PF_PixelFloat PF_Pixel32;

enum : A_long {
    PF_WorldFlag_DEEP = 0x1,
};

// A layer or world: CPU pixels, or for GPU worlds a handle the GPU device suite resolves.
typedef struct PF_LayerDef {
    void* reserved0;
    A_long world_flags;
    void* data;  // first pixel of the top row
    // Rows are stepped by rowbytes, not by width times the pixel size. Pixel (x, y) sits at data +
    // y * rowbytes + x * sizeof(pixel).
    A_long rowbytes;
    A_long width;
    A_long height;
    PF_Rect extent_hint;
    A_long origin_x;
    A_long origin_y;
    void* platform_ref;  // host's own reference to the world (GPU worlds)
    PF_RationalScale pix_aspect_ratio;
} PF_LayerDef;
typedef PF_LayerDef PF_EffectWorld;

// ---- parameters --------------------------------------------------------------------------------
enum PF_ParamType : A_long {
    // Values are fixed by the host. Numbers such as 8, 11, 12, 16 and 17 are absent because those
    // types are not declared.
    PF_Param_LAYER = 0,
    PF_Param_SLIDER = 1,
    PF_Param_FIX_SLIDER = 2,
    PF_Param_ANGLE = 3,
    PF_Param_CHECKBOX = 4,
    PF_Param_COLOR = 5,
    PF_Param_POINT = 6,
    PF_Param_POPUP = 7,
    PF_Param_NO_DATA = 9,
    PF_Param_FLOAT_SLIDER = 10,
    PF_Param_GROUP_START = 13,
    PF_Param_GROUP_END = 14,
    PF_Param_BUTTON = 15,
    PF_Param_POINT_3D = 18,
};

enum : A_long {
    // These are bits ORed into PF_ParamDef::flags. They are not listed in numeric order, and each
    // value is a distinct bit.
    PF_ParamFlag_CANNOT_TIME_VARY = 0x2,
    PF_ParamFlag_SUPERVISE = 0x40,
    PF_ParamFlag_COLLAPSE_TWIRLY = 0x20,
    PF_ParamFlag_SKIP_REVEAL_WHEN_UNHIDDEN = 0x200,
};

enum : A_long {
    // These are bits ORed into PF_ParamDef::ui_flags.
    PF_PUI_TOPIC = 0x1,
    PF_PUI_CONTROL = 0x2,
    PF_PUI_STD_CONTROL_ONLY = 0x4,
    PF_PUI_NO_ECW_UI = 0x8,
    PF_PUI_ECW_SEPARATOR = 0x10,
    PF_PUI_DISABLED = 0x20,
    PF_PUI_DONT_ERASE_TOPIC = 0x40,
    PF_PUI_DONT_ERASE_CONTROL = 0x80,
    PF_PUI_RADIO_BUTTON = 0x100,
    PF_PUI_INVISIBLE = 0x200,
};

enum : A_long {
    PF_ChangeFlag_NONE = 0,
    // Set in PF_ParamDef::change_flags when the effect has changed a parameter's value, so the
    // host picks the new value up.
    PF_ChangeFlag_CHANGED_VALUE = 1,
};

enum : A_short {
    PF_ValueDisplayFlag_NONE = 0,
    PF_ValueDisplayFlag_PERCENT = 1,
};

enum : A_long {
    // Bits for PF_CustomUIInfo::events that choose which windows send events. COMP | LAYER |
    // EFFECT is 7, covering the composition, layer and effect-controls windows that the UI handler
    // draws in.
    PF_CustomEFlag_COMP = 1,
    PF_CustomEFlag_LAYER = 2,
    PF_CustomEFlag_EFFECT = 4,
};

// valid_min and valid_max bound the value itself; slider_min and slider_max set the range the
// slider shows.
typedef struct PF_SliderDef {
    A_long value;
    A_long valid_min, valid_max;
    A_long slider_min, slider_max;
    A_long dephault;
} PF_SliderDef;

typedef struct PF_FloatSliderDef {
    PF_FpLong value;
    PF_FpShort valid_min, valid_max;
    PF_FpShort slider_min, slider_max;
    PF_FpShort dephault;
    // precision is the number of decimal places shown; display_flags takes PF_ValueDisplayFlag_*
    // values, for example PERCENT.
    A_short precision;
    A_short display_flags;
    A_long fs_flags;
    PF_FpShort curve_tolerance;
} PF_FloatSliderDef;

typedef struct PF_AngleDef {
    // The angle is PF_Fixed degrees, so 90 degrees is stored as 90 << 16 = 5898240.
    PF_Fixed value;
    PF_Fixed dephault;
} PF_AngleDef;

typedef struct PF_CheckBoxDef {
    A_long value;
    A_long dephault;
    const char* nameptr;  // label text
} PF_CheckBoxDef;

typedef struct PF_ColorDef {
    PF_Pixel value;
    PF_Pixel dephault;
} PF_ColorDef;

typedef struct PF_PointDef {
    PF_Fixed x_value, y_value;
    A_long restrict_bounds;
    PF_Fixed x_dephault, y_dephault;
} PF_PointDef;

typedef struct PF_Point3DDef {
    PF_FpLong x_value, y_value, z_value;
    PF_FpLong x_dephault, y_dephault, z_dephault;
} PF_Point3DDef;

typedef struct PF_PopupDef {
    // num_choices must match the items in namesptr: "A|B|C" needs num_choices 3.
    A_long value;
    A_short num_choices;
    A_short dephault;
    const char* namesptr;  // items separated by '|'
} PF_PopupDef;

typedef struct PF_ButtonDef {
    A_long value;
    const char* namesptr;  // the label
} PF_ButtonDef;

// param_type in the enclosing PF_ParamDef decides which member is valid; reading any other member
// gives meaningless data.
typedef union PF_ParamDefUnion {
    PF_LayerDef ld;
    PF_SliderDef sd;
    PF_FloatSliderDef fs_d;
    PF_AngleDef ad;
    PF_CheckBoxDef bd;
    PF_ColorDef cd;
    PF_PointDef td;
    PF_Point3DDef point3d_d;
    PF_PopupDef pd;
    PF_ButtonDef button_d;
    A_long layer_dephault;  // a layer parameter's default
} PF_ParamDefUnion;

typedef struct PF_ParamDef {
    A_long uu_id;  // the disk id
    A_long ui_flags;
    A_short ui_width;
    A_short ui_height;
    PF_ParamType param_type;
    // A fixed 32-byte buffer, so a name longer than 31 characters plus its terminator does not
    // fit.
    char name[32];
    A_long flags;
    A_long change_flags;
    PF_ParamDefUnion u;
} PF_ParamDef;
typedef PF_ParamDef* PF_ParamDefPtr;
typedef PF_ParamDef** PF_ParamList;

typedef struct PF_CustomUIInfo {
    // Takes PF_CustomEFlag_* bits.
    A_long events;
    A_long comp_ui_width, comp_ui_height, comp_ui_alignment;
    A_long layer_ui_width, layer_ui_height, layer_ui_alignment;
    A_long preview_ui_width, preview_ui_height, preview_ui_alignment;
} PF_CustomUIInfo;

// ---- callbacks ------------------------------------------------------------------------------
typedef struct PF_InteractCallbacks {
    // A parameter taken with checkout_param is handed back with checkin_param.
    PF_Err (*checkout_param)(PF_ProgPtr effect_ref, A_long index, A_long what_time, A_long time_step,
                             A_u_long time_scale, PF_ParamDef* param);
    PF_Err (*checkin_param)(PF_ProgPtr effect_ref, PF_ParamDef* param);
    PF_Err (*add_param)(PF_ProgPtr effect_ref, A_long index, PF_ParamDefPtr def);
    PF_Err (*register_ui)(PF_ProgPtr effect_ref, PF_CustomUIInfo* cust_info);
} PF_InteractCallbacks;

typedef struct PF_ANSICallbacks {
    // String helpers supplied by the host, reached through in_data->utils->ansi.
    int (*sprintf)(char* buffer, const char* format, ...);
    char* (*strcpy)(char* dest, const char* src);
} PF_ANSICallbacks;

typedef struct PF_UtilCallbacks {
    PF_ANSICallbacks ansi;
} PF_UtilCallbacks;

struct SPBasicSuite;

typedef struct PF_SpecVersion {
    A_short major;
    A_short minor;
} PF_SpecVersion;

typedef struct PF_InData {
    PF_InteractCallbacks inter;
    PF_UtilCallbacks* utils;
    PF_ProgPtr effect_ref;
    PF_SpecVersion version;  // the host's effect API version
    // Compared with PF_APPL_ID_AE and PF_APPL_ID_PREMIERE to tell the hosts apart.
    A_long appl_id;
    A_long num_params;
    A_long current_time;
    A_long time_step;
    A_long total_time;
    A_u_long time_scale;
    A_long width, height;
    PF_RationalScale downsample_x;
    PF_RationalScale downsample_y;
    A_long field;  // field order of the render (PF_Field)
    PF_Handle global_data;
    PF_Handle sequence_data;
    SPBasicSuite* pica_basicP;
} PF_InData;

typedef struct PF_OutData {
    A_u_long my_version;
    PF_Handle global_data;
    A_long num_params;
    A_long out_flags;
    // A 256-byte buffer including the terminator. Text written here goes with
    // PF_OutFlag_DISPLAY_ERROR_MESSAGE in out_flags.
    char return_msg[256];
    // Takes PF_OutFlag2_* bits only; PF_OutFlag_* values belong in out_flags.
    A_long out_flags2;
} PF_OutData;

// ---- the two entries the host calls ------------------------------------------------------------
typedef PF_Err (*PF_EffectMainFunc)(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                                    PF_LayerDef* output, void* extra);

// The callback through which the plug-in's name, match name, category, entry point and API version
// are reported to the host.
typedef PF_Err (*PF_PluginDataCB)(void* inPtr, const char* name, const char* matchName, const char* category,
                                  const char* entryPointName, A_long kind, A_long apiVersionMajor,
                                  A_long apiVersionMinor, A_long reservedInfo);
}  // extern "C"
