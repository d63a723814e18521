// Our declarations of the custom-UI event the host sends with PF_Cmd_EVENT: the event record, its
// context and the window, area and event codes the effect looks at.
#pragma once

#include "hostapi/AE_Effect.h"

extern "C" {

typedef A_long PF_EventType;
enum : PF_EventType {
    PF_Event_DO_CLICK = 2,
    PF_Event_DRAG = 3,
    PF_Event_DRAW = 4,  // the only event the effect answers
    PF_Event_IDLE = 7,
    PF_Event_KEYDOWN = 9,
};

// The window an event comes from.
typedef A_long PF_WindowType;
enum : PF_WindowType {
    PF_Window_COMP = 0,
    PF_Window_LAYER = 1,
    PF_Window_EFFECT = 2,
};

// The part of the effect-controls window an event concerns.
typedef A_long PF_EffectArea;
enum : PF_EffectArea {
    PF_EA_NONE = 0,
    PF_EA_PARAM_TITLE = 1,
    PF_EA_CONTROL = 2,  // a custom parameter's control area
};

// What the effect tells the host back about the event.
enum : A_long {
    PF_EO_NONE = 0,
    PF_EO_HANDLED_EVENT = 1,
};

// The event's context: which window it belongs to. The host owns it; it also names the drawing
// the custom-UI suite hands out.
typedef struct PF_Context {
    PF_WindowType w_type;
} PF_Context;
typedef PF_Context* PF_ContextH;

typedef struct PF_EffectWindowInfo {
    PF_EffectArea area;
    PF_Rect current_frame;  // the area's rectangle in the window's drawing coordinates
} PF_EffectWindowInfo;

// The extra record of PF_Cmd_EVENT; valid for the call.
typedef struct PF_EventExtra {
    PF_ContextH contextH;
    PF_EventType e_type;
    PF_EffectWindowInfo effect_win;  // effect-controls window events only
    A_long evt_out_flags;            // PF_EO_* set by the effect
} PF_EventExtra;

}  // extern "C"
