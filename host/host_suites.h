/* Host interface: the suites the effect acquires through the broker (SPBasicSuite, host_types.h),
 * each a table of functions under a name and a version. Stands in for the host's SDK.
 *
 * Only the functions the effect calls are declared. Within a table the order of the functions is
 * part of the interface; a host may leave any function pointer null, which the effect treats as
 * absent. Every function returns 0 on success. */
#ifndef VIRELOOM_HOST_SUITES_H
#define VIRELOOM_HOST_SUITES_H

#include "host_extras.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Parameter UI ------------------------------------------------------------------------------ */

#define kPFParamUtilsSuite "PF Param Utils Suite"
#define kPFParamUtilsSuiteVersion3 3

typedef struct PF_ParamUtilsSuite3 {
  /* The host adopts the UI flags of def for the parameter at param_index; nothing else changes. */
  PF_Err (*PF_UpdateParamUI)(PF_ProgPtr effect_ref, PF_ParamIndex param_index, const PF_ParamDef* def);
} PF_ParamUtilsSuite3;

/* ---- Colour parameters ------------------------------------------------------------------------- */

#define kPFColorParamSuite "PF ColorParamSuite"
#define kPFColorParamSuiteVersion1 1

typedef struct PF_ColorParamSuite1 {
  /* The full-precision colour of a checked-out colour parameter (channels may exceed 1). */
  PF_Err (*PF_GetFloatingPointColorFromColorDef)(PF_ProgPtr effect_ref, const PF_ParamDef* color_def,
                                                  PF_PixelFloat* color);
} PF_ColorParamSuite1;

/* ---- Pixel worlds ------------------------------------------------------------------------------ */

#define kPFWorldSuite "PF World Suite"
#define kPFWorldSuiteVersion2 2

typedef struct PF_WorldSuite2 {
  PF_Err (*PF_GetPixelFormat)(const PF_EffectWorld* world, PF_PixelFormat* pixel_format);
} PF_WorldSuite2;

/* ---- GPU devices ------------------------------------------------------------------------------- */

#define kPFGPUDeviceSuite "PF GPU Device Suite"
#define kPFGPUDeviceSuiteVersion1 1

typedef struct PF_GPUDeviceSuite1 {
  PF_Err (*GetDeviceInfo)(PF_ProgPtr effect_ref, A_u_long device_index, PF_GPUDeviceInfo* device_info);
  /* The device buffer behind a GPU world. */
  PF_Err (*GetGPUWorldData)(PF_ProgPtr effect_ref, PF_EffectWorld* world, void** data);
} PF_GPUDeviceSuite1;

/* ---- Drawing --------------------------------------------------------------------------------- */

typedef struct DRAWBOT_DrawOpaque* DRAWBOT_DrawRef;
typedef struct DRAWBOT_ObjectOpaque* DRAWBOT_ObjectRef;
typedef DRAWBOT_ObjectRef DRAWBOT_SupplierRef;
typedef DRAWBOT_ObjectRef DRAWBOT_SurfaceRef;
typedef DRAWBOT_ObjectRef DRAWBOT_ImageRef;
typedef A_u_char DRAWBOT_Boolean;

typedef A_long DRAWBOT_PixelLayout;
enum {
  kDRAWBOT_PixelLayout_32ARGB_Straight = 1,
  kDRAWBOT_PixelLayout_32BGRA_Straight = 2
};

typedef struct DRAWBOT_PointF32 {
  float x;
  float y;
} DRAWBOT_PointF32;

typedef struct DRAWBOT_Rect32 {
  A_long left;
  A_long top;
  A_long width;
  A_long height;
} DRAWBOT_Rect32;

/* A 3 x 3 transform of the plane. */
typedef struct DRAWBOT_MatrixF32 {
  float mat[3][3];
} DRAWBOT_MatrixF32;

#define kPFEffectCustomUISuite "PF Effect Custom UI Suite"
#define kPFEffectCustomUISuiteVersion1 1

typedef struct PF_EffectCustomUISuite1 {
  /* The drawing reference of an event's window, valid for the event. */
  PF_Err (*PF_GetDrawingReference)(const PF_ContextH context, DRAWBOT_DrawRef* draw_ref);
} PF_EffectCustomUISuite1;

#define kDRAWBOT_DrawSuite "DRAWBOT Draw Suite"
#define kDRAWBOT_DrawSuite_Version1 1

typedef struct DRAWBOT_DrawbotSuite1 {
  PF_Err (*GetSupplier)(DRAWBOT_DrawRef draw_ref, DRAWBOT_SupplierRef* supplier);
  PF_Err (*GetSurface)(DRAWBOT_DrawRef draw_ref, DRAWBOT_SurfaceRef* surface);
} DRAWBOT_DrawbotSuite1;

#define kDRAWBOT_SupplierSuite "DRAWBOT Supplier Suite"
#define kDRAWBOT_SupplierSuite_Version1 1

typedef struct DRAWBOT_SupplierSuite1 {
  /* An image over the caller's pixels (row_bytes apart, top row first), valid until released. */
  PF_Err (*NewImageFromBuffer)(DRAWBOT_SupplierRef supplier, A_long width, A_long height, A_long row_bytes,
                               DRAWBOT_PixelLayout layout, const void* pixels, DRAWBOT_ImageRef* image);
  PF_Err (*SupportsPixelLayoutBGRA)(DRAWBOT_SupplierRef supplier, DRAWBOT_Boolean* answer);
  PF_Err (*PrefersPixelLayoutBGRA)(DRAWBOT_SupplierRef supplier, DRAWBOT_Boolean* answer);
  PF_Err (*SupportsPixelLayoutARGB)(DRAWBOT_SupplierRef supplier, DRAWBOT_Boolean* answer);
  PF_Err (*ReleaseObject)(DRAWBOT_ObjectRef object);
} DRAWBOT_SupplierSuite1;

#define kDRAWBOT_SurfaceSuite "DRAWBOT Surface Suite"
#define kDRAWBOT_SurfaceSuite_Version1 1
#define kDRAWBOT_SurfaceSuite_Version2 2

typedef struct DRAWBOT_SurfaceSuite1 {
  PF_Err (*PushStateStack)(DRAWBOT_SurfaceRef surface);
  PF_Err (*PopStateStack)(DRAWBOT_SurfaceRef surface);
  PF_Err (*Clip)(DRAWBOT_SurfaceRef surface, DRAWBOT_SupplierRef supplier, const DRAWBOT_Rect32* rect);
  PF_Err (*Transform)(DRAWBOT_SurfaceRef surface, const DRAWBOT_MatrixF32* transform);
  PF_Err (*DrawImage)(DRAWBOT_SurfaceRef surface, DRAWBOT_ImageRef image, const DRAWBOT_PointF32* origin,
                      float opacity);
} DRAWBOT_SurfaceSuite1;

/* Version 2: the functions of version 1 in the same order, then the screen-scale query. */
typedef struct DRAWBOT_SurfaceSuite2 {
  PF_Err (*PushStateStack)(DRAWBOT_SurfaceRef surface);
  PF_Err (*PopStateStack)(DRAWBOT_SurfaceRef surface);
  PF_Err (*Clip)(DRAWBOT_SurfaceRef surface, DRAWBOT_SupplierRef supplier, const DRAWBOT_Rect32* rect);
  PF_Err (*Transform)(DRAWBOT_SurfaceRef surface, const DRAWBOT_MatrixF32* transform);
  PF_Err (*DrawImage)(DRAWBOT_SurfaceRef surface, DRAWBOT_ImageRef image, const DRAWBOT_PointF32* origin,
                      float opacity);
  /* Device pixels per panel pixel (2 on a high-density screen). */
  PF_Err (*GetTransformToScreenScale)(DRAWBOT_SurfaceRef surface, float* scale);
} DRAWBOT_SurfaceSuite2;

/* ---- Application colours --------------------------------------------------------------------- */

#define kPFAppSuite "PF AE App Suite"
#define kPFAppSuiteVersion1 1

typedef A_long PF_App_ColorType;
enum {
  PF_App_Color_TEXT = 2,
  PF_App_Color_HOT_TEXT = 55,
  PF_App_Color_PANEL_BACKGROUND = 1000
};

/* 16 bits per channel. */
typedef struct PF_App_Color {
  A_u_short red;
  A_u_short green;
  A_u_short blue;
} PF_App_Color;

typedef struct PF_AppSuite1 {
  PF_Err (*PF_AppGetColor)(PF_App_ColorType color_type, PF_App_Color* color);
} PF_AppSuite1;

/* ---- Composition, layers and camera ---------------------------------------------------------- */

/* Handles valid only within the call that obtained them. */
typedef struct AEGP_LayerOpaque* AEGP_LayerH;
typedef struct AEGP_CompOpaque* AEGP_CompH;
typedef struct AEGP_ItemOpaque* AEGP_ItemH;

typedef A_long AEGP_LayerFlags;
enum {
  AEGP_LayerFlag_LAYER_IS_3D = 0x800
};

typedef A_long AEGP_LTimeMode;
enum {
  AEGP_LTimeMode_LayerTime = 0,
  AEGP_LTimeMode_CompTime = 1
};

typedef A_long AEGP_LayerStream;
enum {
  AEGP_LayerStream_ZOOM = 1,
  AEGP_LayerStream_DEPTH_OF_FIELD = 2,
  AEGP_LayerStream_FOCUS_DISTANCE = 3,
  AEGP_LayerStream_APERTURE = 4,
  AEGP_LayerStream_BLUR_LEVEL = 5
};

typedef A_long AEGP_StreamType;
enum {
  AEGP_StreamType_NO_DATA = 0,
  AEGP_StreamType_OneD = 1,
  AEGP_StreamType_ThreeD = 2,
  AEGP_StreamType_COLOR = 3
};

typedef struct AEGP_ThreeDVal {
  A_FpLong x;
  A_FpLong y;
  A_FpLong z;
} AEGP_ThreeDVal;

typedef struct AEGP_ColorVal {
  A_FpLong alpha;
  A_FpLong red;
  A_FpLong green;
  A_FpLong blue;
} AEGP_ColorVal;

/* A stream's value; every member starts with its first double. */
typedef union AEGP_StreamVal2 {
  A_FpLong one_d;
  AEGP_ThreeDVal three_d;
  AEGP_ColorVal color;
} AEGP_StreamVal2;

#define kAEGPPFInterfaceSuite "AEGP PF Interface Suite"
#define kAEGPPFInterfaceSuiteVersion1 1

typedef struct AEGP_PFInterfaceSuite1 {
  A_Err (*AEGP_GetEffectLayer)(PF_ProgPtr effect_ref, AEGP_LayerH* layer);
  A_Err (*AEGP_ConvertEffectToCompTime)(PF_ProgPtr effect_ref, A_long what_time, A_u_long time_scale,
                                        A_Time* comp_time);
  /* The composition's active camera layer at a composition time; null when it has none. */
  A_Err (*AEGP_GetEffectCamera)(PF_ProgPtr effect_ref, const A_Time* comp_time, AEGP_LayerH* camera_layer);
  void* reserved_fourth; /* not used by the effect */
  /* The host's default camera when the composition has none: its transform, its distance to the
   * image plane and the plane's size. */
  A_Err (*AEGP_GetEffectCameraTransform)(PF_ProgPtr effect_ref, const A_Time* comp_time, A_Matrix4* camera_transform,
                                         A_FpLong* distance_to_image_plane, A_short* image_plane_width,
                                         A_short* image_plane_height);
} AEGP_PFInterfaceSuite1;

#define kAEGPLayerSuite "AEGP Layer Suite"
#define kAEGPLayerSuiteVersion11 11

typedef struct AEGP_LayerSuite11 {
  A_Err (*AEGP_GetLayerParentComp)(AEGP_LayerH layer, AEGP_CompH* comp);
  A_Err (*AEGP_GetLayerFlags)(AEGP_LayerH layer, AEGP_LayerFlags* flags);
  A_Err (*AEGP_GetLayerToWorldXform)(AEGP_LayerH layer, const A_Time* comp_time, A_Matrix4* transform);
} AEGP_LayerSuite11;

#define kAEGPStreamSuite "AEGP Stream Suite"
#define kAEGPStreamSuiteVersion7 7

typedef struct AEGP_StreamSuite7 {
  /* stream_type may be null when the caller does not want it. */
  A_Err (*AEGP_GetLayerStreamValue)(AEGP_LayerH layer, AEGP_LayerStream stream, AEGP_LTimeMode time_mode,
                                    const A_Time* time, A_Boolean pre_expression, AEGP_StreamVal2* value,
                                    AEGP_StreamType* stream_type);
} AEGP_StreamSuite7;

#define kAEGPCompSuite "AEGP Comp Suite"
#define kAEGPCompSuiteVersion9 9

typedef struct AEGP_CompSuite9 {
  A_Err (*AEGP_GetItemFromComp)(AEGP_CompH comp, AEGP_ItemH* item);
} AEGP_CompSuite9;

#define kAEGPItemSuite "AEGP Item Suite"
#define kAEGPItemSuiteVersion10 10

typedef struct AEGP_ItemSuite10 {
  A_Err (*AEGP_GetItemDimensions)(AEGP_ItemH item, A_long* width, A_long* height);
} AEGP_ItemSuite10;

/* ---- Glyph packs ------------------------------------------------------------------------------ */

/* A suite of this effect's own, which only its own hosts (the reference host, and so vireloom and
 * its studio) offer: the glyph pack the effect draws with. Where it is absent the effect draws
 * with its built-in sets alone. */
#define kVireloomGlyphPackSuite "Vireloom Glyph Pack Suite"
#define kVireloomGlyphPackSuiteVersion1 1

typedef struct VireloomGlyphPackSuite1 {
  /* The pack file's bytes, which stay valid and unchanged while the host keeps the effect, and
   * a serial number that the host gives those bytes alone within the process (never 0). A host
   * without a pack gives serial 0 and no bytes. */
  PF_Err (*GetGlyphPack)(PF_ProgPtr effect_ref, uint64_t* serial, const void** bytes, uint64_t* size);
} VireloomGlyphPackSuite1;

#ifdef __cplusplus
}
#endif

#endif
