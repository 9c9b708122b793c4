/* Host interface: the "extra" records of the render, GPU device and event commands, and the custom
 * UI registration. Stands in for the host's SDK (see host_types.h). */
#ifndef VIRELOOM_HOST_EXTRAS_H
#define VIRELOOM_HOST_EXTRAS_H

#include "host_effect.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- GPU frameworks ----------------------------------------------------------------------------- */

typedef A_long PF_GPU_Framework;
enum {
  PF_GPU_Framework_NONE = 0,
  PF_GPU_Framework_OPENCL = 1,
  PF_GPU_Framework_METAL = 2,
  PF_GPU_Framework_CUDA = 3,
  PF_GPU_Framework_DIRECTX = 4
};

/* ---- Smart pre-render (PF_Cmd_SMART_PRE_RENDER) ----------------------------------------------- */

typedef A_long PF_ChannelMask;
enum {
  PF_ChannelMask_ALPHA = 1 << 0,
  PF_ChannelMask_RED = 1 << 1,
  PF_ChannelMask_GREEN = 1 << 2,
  PF_ChannelMask_BLUE = 1 << 3,
  PF_ChannelMask_ARGB = 15
};

/* A request for pixels: which rectangle (downsampled layer pixels), field and channels. */
typedef struct PF_RenderRequest {
  PF_LRect rect;
  PF_Field field;
  PF_ChannelMask channel_mask;
  PF_Boolean preserve_rgb_of_zero_alpha;
  A_u_char reserved_bytes[3];
  A_long reserved[4];
} PF_RenderRequest;

typedef struct PF_PreRenderInput {
  PF_RenderRequest output_request;
  A_short bitdepth;
  A_short reserved;
  PF_GPU_Framework what_gpu; /* the framework of the frame, PF_GPU_Framework_NONE for a CPU frame */
  A_u_long device_index;
  const void* gpu_data; /* what the effect stored at GPU device setup for this device */
} PF_PreRenderInput;

typedef A_long PF_RenderOutputFlags;
enum {
  PF_RenderOutputFlag_RETURNS_EXTRA_PIXELS = 0x1,
  PF_RenderOutputFlag_GPU_RENDER_POSSIBLE = 0x2
};

/* Frees the pre-render data when the host discards it. */
typedef void (*PF_DeletePreRenderDataFunc)(void* pre_render_data);

typedef struct PF_PreRenderOutput {
  PF_LRect result_rect;
  PF_LRect max_result_rect;
  PF_Boolean solid; /* every pixel of the result is opaque */
  A_u_char reserved_bytes[3];
  PF_RenderOutputFlags flags;
  void* pre_render_data; /* handed back unchanged to smart render */
  PF_DeletePreRenderDataFunc delete_pre_render_data_func;
} PF_PreRenderOutput;

typedef struct PF_CheckoutResult {
  PF_LRect result_rect;     /* what the host will deliver */
  PF_LRect max_result_rect; /* what it could deliver: the layer's extent */
  PF_Boolean solid;
  A_u_char reserved_bytes[3];
  A_long reserved[4];
} PF_CheckoutResult;

typedef struct PF_PreRenderCallbacks {
  /* Asks for a layer parameter's pixels at a time; checkout_id names the request in smart render. */
  PF_Err (*checkout_layer)(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long checkout_id,
                           const PF_RenderRequest* request, A_long what_time, A_long time_step, A_u_long time_scale,
                           PF_CheckoutResult* result);
} PF_PreRenderCallbacks;

typedef struct PF_PreRenderExtra {
  PF_PreRenderInput* input;
  PF_PreRenderOutput* output;
  PF_PreRenderCallbacks* cb;
} PF_PreRenderExtra;

/* ---- Smart render (PF_Cmd_SMART_RENDER, PF_Cmd_SMART_RENDER_GPU) ------------------------------- */

typedef struct PF_SmartRenderInput {
  PF_RenderRequest output_request;
  A_short bitdepth;
  A_short reserved;
  PF_GPU_Framework what_gpu;
  A_u_long device_index;
  void* pre_render_data; /* the pointer pre-render stored */
  const void* gpu_data;
} PF_SmartRenderInput;

typedef struct PF_SmartRenderCallbacks {
  /* The pixels of a pre-render checkout; the world stays valid until checked in or the call ends. */
  PF_Err (*checkout_layer_pixels)(PF_ProgPtr effect_ref, A_long checkout_id, PF_EffectWorld** pixels);
  PF_Err (*checkin_layer_pixels)(PF_ProgPtr effect_ref, A_long checkout_id);
  PF_Err (*checkout_output)(PF_ProgPtr effect_ref, PF_EffectWorld** output);
} PF_SmartRenderCallbacks;

typedef struct PF_SmartRenderExtra {
  PF_SmartRenderInput* input;
  PF_SmartRenderCallbacks* cb;
} PF_SmartRenderExtra;

/* ---- GPU devices (PF_Cmd_GPU_DEVICE_SETUP, PF_Cmd_GPU_DEVICE_SETDOWN) -------------------------- */

typedef struct PF_GPUDeviceSetupInput {
  PF_GPU_Framework what_gpu;
  A_u_long device_index;
} PF_GPUDeviceSetupInput;

typedef struct PF_GPUDeviceSetupOutput {
  void* gpu_data; /* the effect's state for this device; the host keeps it until setdown */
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

/* What GetDeviceInfo of the GPU device suite reports. The handles are the framework's own
 * (cl_device_id, cl_context, cl_command_queue; CUdevice, CUcontext, CUstream), owned by the host. */
typedef struct PF_GPUDeviceInfo {
  PF_GPU_Framework device_framework;
  PF_Boolean compatibleB;
  A_u_char reserved_bytes[3];
  void* platformPV;
  void* devicePV;
  void* contextPV;
  void* command_queuePV;
} PF_GPUDeviceInfo;

/* ---- Custom UI (PF_Cmd_EVENT) --------------------------------------------------------------- */

typedef A_long PF_CustomEventFlags;
enum {
  PF_CustomEFlag_NONE = 0,
  PF_CustomEFlag_COMP = 1 << 0,
  PF_CustomEFlag_LAYER = 1 << 1,
  PF_CustomEFlag_EFFECT = 1 << 2 /* rows in the effect controls panel */
};

/* Passed to register_ui at parameter setup. */
struct PF_CustomUIInfo {
  PF_CustomEventFlags events;
  A_long comp_ui_width;
  A_long comp_ui_height;
  A_long layer_ui_width;
  A_long layer_ui_height;
  A_long reserved[4];
};

typedef A_long PF_WindowType;
enum {
  PF_Window_NONE = 0,
  PF_Window_COMP = 1,
  PF_Window_LAYER = 2,
  PF_Window_EFFECT = 3
};

/* The window an event belongs to. */
typedef struct PF_Context {
  A_long magic; /* host use */
  PF_WindowType w_type;
  A_long reserved;
} PF_Context;
typedef PF_Context** PF_ContextH;

typedef A_long PF_EffectArea;
enum {
  PF_EA_NONE = 0,
  PF_EA_PARAM_TITLE = 1,
  PF_EA_CONTROL = 2
};

/* Where in the effect controls panel an event happened. */
typedef struct PF_EffectWindowInfo {
  PF_ParamIndex index; /* the parameter row */
  PF_EffectArea area;
  PF_Rect current_frame; /* the row's control, in the coordinates of the event's points */
  A_long reserved[4];
} PF_EffectWindowInfo;

typedef A_long PF_EventType;
enum {
  PF_Event_NEW_CONTEXT = 0,
  PF_Event_ACTIVATE = 1,
  PF_Event_DO_CLICK = 2,
  PF_Event_DRAG = 3,
  PF_Event_DRAW = 4,
  PF_Event_DEACTIVATE = 5,
  PF_Event_CLOSE_CONTEXT = 6,
  PF_Event_IDLE = 7,
  PF_Event_ADJUST_CURSOR = 8,
  PF_Event_KEYDOWN = 9,
  PF_Event_MOUSE_EXITED = 10
};

typedef A_long PF_CursorType;
enum {
  PF_Cursor_NONE = 0,
  PF_Cursor_ARROW = 1,
  PF_Cursor_FINGER_POINTER = 23
};

typedef struct PF_DoClickEventInfo {
  A_u_long when;
  PF_Point screen_point;
  A_long num_clicks; /* 1 for a single click, 2 for a double click */
  A_long modifiers;
} PF_DoClickEventInfo;

typedef struct PF_AdjustCursorEventInfo {
  PF_Point screen_point;
  A_long modifiers;
  PF_CursorType set_cursor; /* the effect writes the cursor it wants */
} PF_AdjustCursorEventInfo;

typedef struct PF_DrawEventInfo {
  PF_Rect update_rect;
  A_long depth;
} PF_DrawEventInfo;

typedef union PF_EventUnion {
  PF_DoClickEventInfo do_click;
  PF_AdjustCursorEventInfo adjust_cursor;
  PF_DrawEventInfo draw;
} PF_EventUnion;

typedef A_long PF_EventOutFlags;
enum {
  PF_EO_NONE = 0,
  PF_EO_HANDLED_EVENT = 1 << 0 /* the effect consumed the event */
};

typedef struct PF_EventExtra {
  PF_ContextH contextH;
  PF_EventType e_type;
  PF_EventUnion u;
  PF_EffectWindowInfo effect_win;
  A_long evt_in_flags;
  PF_EventOutFlags evt_out_flags;
} PF_EventExtra;

#ifdef __cplusplus
}
#endif

#endif
