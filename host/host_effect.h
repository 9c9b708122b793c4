/* Host interface: commands, parameters, the per-command data and the two entry points.
 * Stands in for the host's SDK (see host_types.h). */
#ifndef VIRELOOM_HOST_EFFECT_H
#define VIRELOOM_HOST_EFFECT_H

#include "host_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Commands ----------------------------------------------------------------------------------- */

typedef A_long PF_Cmd;
enum {
  PF_Cmd_ABOUT = 0,
  PF_Cmd_GLOBAL_SETUP = 1,
  PF_Cmd_PARAMS_SETUP = 4,
  PF_Cmd_UPDATE_PARAMS_UI = 14,
  PF_Cmd_EVENT = 15,
  PF_Cmd_SMART_PRE_RENDER = 23,
  PF_Cmd_SMART_RENDER = 24,
  PF_Cmd_SMART_RENDER_GPU = 31,
  PF_Cmd_GPU_DEVICE_SETUP = 32,
  PF_Cmd_GPU_DEVICE_SETDOWN = 33
};

/* ---- Global flags (PF_OutData out_flags / out_flags2, and the PiPL's two flag words) ------------- */

typedef A_long PF_OutFlags;
enum {
  PF_OutFlag_NON_PARAM_VARY = 1 << 2,
  PF_OutFlag_CUSTOM_UI = 1 << 15,
  PF_OutFlag_I_USE_SHUTTER_ANGLE = 1 << 19,
  PF_OutFlag_DEEP_COLOR_AWARE = 1 << 25,
  PF_OutFlag_SEND_UPDATE_PARAMS_UI = 1 << 26
};

typedef A_long PF_OutFlags2;
enum {
  PF_OutFlag2_I_USE_3D_CAMERA = 1 << 1,
  PF_OutFlag2_PARAM_GROUP_START_COLLAPSED_FLAG = 1 << 3,
  PF_OutFlag2_SUPPORTS_SMART_RENDER = 1 << 10,
  PF_OutFlag2_FLOAT_COLOR_AWARE = 1 << 12,
  PF_OutFlag2_SUPPORTS_GPU_RENDER_F32 = 1 << 25,
  PF_OutFlag2_SUPPORTS_THREADED_RENDERING = 1 << 27
};

/* ---- Render settings of PF_InData ------------------------------------------------------------- */

typedef A_long PF_Quality;
enum {
  PF_Quality_LO = 0,
  PF_Quality_HI = 1
};

typedef A_long PF_Field;
enum {
  PF_Field_FRAME = 0,
  PF_Field_UPPER = 1,
  PF_Field_LOWER = 2
};

/* ---- Pixel worlds ----------------------------------------------------------------------------- */

typedef A_long PF_WorldFlags;
enum {
  PF_WorldFlag_DEEP = 1 << 0 /* 16 bits per channel */
};

/* A buffer of pixels the host owns. data + y * rowbytes is row y, top row first. */
typedef struct PF_LayerDef {
  PF_WorldFlags world_flags;
  A_long rowbytes;
  A_long width;
  A_long height;
  void* data;
  PF_Rect extent_hint;
  A_long origin_x;
  A_long origin_y;
  void* platform_ref; /* host use */
} PF_LayerDef;
typedef PF_LayerDef PF_EffectWorld;

typedef A_long PF_PixelFormat;
enum {
  PF_PixelFormat_INVALID = 0,
  PF_PixelFormat_ARGB32 = 1,      /* 8 bits per channel */
  PF_PixelFormat_ARGB64 = 2,      /* 16 bits per channel */
  PF_PixelFormat_ARGB128 = 3,     /* 32-bit float per channel */
  PF_PixelFormat_GPU_BGRA128 = 4, /* 32-bit float per channel in device memory */
  PF_PixelFormat_BGRA32 = 5       /* 8 bits per channel, blue first (editing hosts) */
};

/* ---- Parameters ------------------------------------------------------------------------------- */

typedef A_long PF_ParamType;
enum {
  PF_Param_LAYER = 0, /* position 0, the effect's input layer; supplied by the host */
  PF_Param_SLIDER = 1,
  PF_Param_FLOAT_SLIDER = 2,
  PF_Param_ANGLE = 3,
  PF_Param_CHECKBOX = 4,
  PF_Param_COLOR = 5,
  PF_Param_POPUP = 6,
  PF_Param_GROUP_START = 7,
  PF_Param_GROUP_END = 8,
  PF_Param_NO_DATA = 9, /* a row without a value, e.g. one the effect draws itself */
  PF_Param_ARBITRARY_DATA = 10
};

typedef A_long PF_ParamFlags;
enum {
  /* the effect receives PF_Cmd_UPDATE_PARAMS_UI when this parameter changes */
  PF_ParamFlag_SUPERVISE = 1 << 0,
  /* a group start whose group is shown collapsed when the effect is applied */
  PF_ParamFlag_START_COLLAPSED = 1 << 1
};

typedef A_long PF_ParamUIFlags;
enum {
  /* the row is drawn by the effect (custom UI); ui_width and ui_height give its size */
  PF_PUI_CONTROL = 1 << 0,
  /* the control is shown greyed out and cannot be changed */
  PF_PUI_DISABLED = 1 << 1
};

enum {
  PF_Precision_INTEGER = 0,
  PF_Precision_TENTHS = 1,
  PF_Precision_HUNDREDTHS = 2
};

enum {
  /* the number is shown with a percent sign; the stored value is the shown number */
  PF_ValueDisplayFlag_PERCENT = 1 << 0
};

#define PF_MAX_EFFECT_PARAM_NAME_LEN 31
#define PF_MAX_EFFECT_MSG_LEN 255

typedef struct PF_SliderDef {
  A_long value;
  A_long valid_min;
  A_long valid_max;
  A_long slider_min;
  A_long slider_max;
  A_long dephault;
} PF_SliderDef;

typedef struct PF_FloatSliderDef {
  PF_FpLong value;
  PF_FpShort valid_min;
  PF_FpShort valid_max;
  PF_FpShort slider_min;
  PF_FpShort slider_max;
  PF_FpShort dephault;
  A_short precision;     /* decimal places shown: PF_Precision_* */
  A_short display_flags; /* PF_ValueDisplayFlag_* */
  A_u_long fs_flags;
  PF_FpShort curve_tolerance;
} PF_FloatSliderDef;

typedef struct PF_AngleDef {
  PF_Fixed value; /* degrees, 16.16 */
  PF_Fixed dephault;
} PF_AngleDef;

typedef struct PF_CheckBoxDef {
  A_long value; /* 0 or 1 */
  A_long dephault;
  const A_char* label; /* shown beside the box; the host copies it during add_param */
} PF_CheckBoxDef;

typedef struct PF_ColorDef {
  PF_Pixel value;
  PF_Pixel dephault;
} PF_ColorDef;

typedef struct PF_PopupDef {
  A_long value; /* 1-based item number */
  A_long num_choices;
  A_long dephault;
  const A_char* names; /* the items separated by '|'; the host copies it during add_param */
} PF_PopupDef;

typedef struct PF_ArbitraryDef {
  A_long id;
  A_long reserved;
  void* dephault;
  void* value;
  void* refcon;
} PF_ArbitraryDef;

/* The value part of a parameter definition, by type. Group starts, group ends and PF_Param_NO_DATA
 * rows carry none. */
typedef union PF_ParamDefUnion {
  PF_LayerDef ld;
  PF_SliderDef sd;
  PF_FloatSliderDef fs_d;
  PF_AngleDef ad;
  PF_CheckBoxDef bd;
  PF_ColorDef cd;
  PF_PopupDef pd;
  PF_ArbitraryDef arb_d;
} PF_ParamDefUnion;

typedef struct PF_ParamDef {
  union {
    A_long id; /* stable identity, stored in projects */
  } uu;
  PF_ParamUIFlags ui_flags;
  A_short ui_width; /* PF_PUI_CONTROL rows: the control's size in panel pixels */
  A_short ui_height;
  PF_ParamType param_type;
  A_char name[PF_MAX_EFFECT_PARAM_NAME_LEN + 1];
  PF_ParamFlags flags;
  PF_ParamDefUnion u;
} PF_ParamDef;
typedef PF_ParamDef* PF_ParamDefPtr;
typedef PF_ParamDef** PF_ParamList;

/* ---- Interaction callbacks of PF_InData ------------------------------------------------------- */

/* The host's handle for one applied instance of the effect; opaque to the effect. */
typedef struct PF_EffectRefOpaque* PF_ProgPtr;

typedef struct PF_CustomUIInfo PF_CustomUIInfo;

typedef struct PF_InteractCallbacks {
  /* A parameter's definition and value at what_time / time_scale. Every successful checkout is
   * matched by one checkin_param with the same definition. */
  PF_Err (*checkout_param)(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long what_time, A_long time_step,
                           A_u_long time_scale, PF_ParamDef* param);
  PF_Err (*checkin_param)(PF_ProgPtr effect_ref, PF_ParamDef* param);
  /* Parameter setup only. index -1 appends; the host copies what it needs during the call. */
  PF_Err (*add_param)(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDefPtr def);
  /* Non-zero (PF_Interrupt_CANCEL) when the user asked the current render to stop. */
  PF_Err (*abort)(PF_ProgPtr effect_ref);
  /* Parameter setup only: asks for custom UI events. */
  PF_Err (*register_ui)(PF_ProgPtr effect_ref, PF_CustomUIInfo* info);
} PF_InteractCallbacks;

#define PF_CHECKOUT_PARAM(IN_DATA, INDEX, TIME, STEP, SCALE, PARAM) \
  ((IN_DATA)->inter.checkout_param((IN_DATA)->effect_ref, (INDEX), (TIME), (STEP), (SCALE), (PARAM)))
#define PF_CHECKIN_PARAM(IN_DATA, PARAM) ((IN_DATA)->inter.checkin_param((IN_DATA)->effect_ref, (PARAM)))

/* ---- Per-command data ------------------------------------------------------------------------- */

/* What the host tells the effect with every command. A callback the host does not offer is null. */
typedef struct PF_InData {
  PF_InteractCallbacks inter;
  PF_ProgPtr effect_ref;
  A_long appl_id; /* the host application, a four-character code */
  PF_Quality quality;
  /* times in units of 1 / time_scale seconds */
  A_long current_time;
  A_long time_step;       /* the frame's duration in composition time; may be 0 */
  A_long local_time_step; /* the frame's duration in layer time */
  A_u_long time_scale;
  PF_Fixed shutter_angle; /* fraction of a frame, 16.16 (1.0 = 360 degrees) */
  PF_Fixed shutter_phase;
  A_long width; /* the input layer's size in full-resolution pixels */
  A_long height;
  PF_RationalScale downsample_x; /* resolution factor: 1/2 at half resolution */
  PF_RationalScale downsample_y;
  SPBasicSuite* pica_basicP; /* the suite broker; may be null */
} PF_InData;

/* What the effect tells the host. Each command writes only the fields it is documented to write. */
typedef struct PF_OutData {
  A_u_long my_version;
  PF_OutFlags out_flags;
  PF_OutFlags2 out_flags2;
  A_long num_params; /* including position 0, the input layer */
  A_char return_msg[PF_MAX_EFFECT_MSG_LEN + 1];
} PF_OutData;

/* ---- Entry points ----------------------------------------------------------------------------- */

typedef struct PF_PluginDataOpaque* PF_PluginDataPtr;

/* The host's registration callback: the effect names itself once, when the module is loaded. */
typedef PF_Err (*PF_PluginDataCallback)(PF_PluginDataPtr host_data, const A_char* name, const A_char* match_name,
                                        const A_char* category, const A_char* entry_point, A_long kind,
                                        A_long api_version_major, A_long api_version_minor, A_long reserved_info,
                                        const A_char* support_url);

/* PluginDataEntryFunction2: the registration entry every effect module exports. */
typedef PF_Err (*PF_PluginDataEntryFunc)(PF_PluginDataPtr host_data, PF_PluginDataCallback callback,
                                         SPBasicSuite* basic_suite, const A_char* host_name,
                                         const A_char* host_version);

/* EffectMain: the entry through which the host sends every command. extra depends on the command. */
typedef PF_Err (*PF_EffectMainFunc)(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                                    PF_LayerDef* output, void* extra);

#ifdef __cplusplus
}
#endif

#endif
