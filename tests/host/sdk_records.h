/* Every record the host interface declares, for comparing how C and C++ lay them out. */
#ifndef VL_SDK_RECORDS_H
#define VL_SDK_RECORDS_H

#define VL_SDK_RECORDS(X)                                                                             \
  X(PF_Rect) X(PF_Point) X(PF_RationalScale) X(PF_Pixel) X(PF_PixelFloat) X(A_Time) X(A_Matrix4)     \
  X(SPBasicSuite) X(PF_LayerDef) X(PF_SliderDef) X(PF_FloatSliderDef) X(PF_AngleDef)                 \
  X(PF_CheckBoxDef) X(PF_ColorDef) X(PF_PopupDef) X(PF_ArbitraryDef) X(PF_ParamDefUnion)             \
  X(PF_ParamDef) X(PF_InteractCallbacks) X(PF_InData) X(PF_OutData) X(PF_RenderRequest)              \
  X(PF_PreRenderInput) X(PF_PreRenderOutput) X(PF_CheckoutResult) X(PF_PreRenderCallbacks)           \
  X(PF_PreRenderExtra) X(PF_SmartRenderInput) X(PF_SmartRenderCallbacks) X(PF_SmartRenderExtra)      \
  X(PF_GPUDeviceSetupInput) X(PF_GPUDeviceSetupOutput) X(PF_GPUDeviceSetupExtra)                     \
  X(PF_GPUDeviceSetdownInput) X(PF_GPUDeviceSetdownExtra) X(PF_GPUDeviceInfo) X(PF_Context)          \
  X(PF_EffectWindowInfo) X(PF_DoClickEventInfo) X(PF_AdjustCursorEventInfo) X(PF_DrawEventInfo)     \
  X(PF_EventUnion) X(PF_EventExtra) X(PF_ParamUtilsSuite3) X(PF_ColorParamSuite1) X(PF_WorldSuite2) \
  X(PF_GPUDeviceSuite1) X(DRAWBOT_PointF32) X(DRAWBOT_Rect32) X(DRAWBOT_MatrixF32)                   \
  X(PF_EffectCustomUISuite1) X(DRAWBOT_DrawbotSuite1) X(DRAWBOT_SupplierSuite1)                      \
  X(DRAWBOT_SurfaceSuite1) X(DRAWBOT_SurfaceSuite2) X(PF_App_Color) X(PF_AppSuite1)                  \
  X(AEGP_ThreeDVal) X(AEGP_ColorVal) X(AEGP_StreamVal2) X(AEGP_PFInterfaceSuite1)                    \
  X(AEGP_LayerSuite11) X(AEGP_StreamSuite7) X(AEGP_CompSuite9) X(AEGP_ItemSuite10)

/* A record's size and alignment as one compiler lays it out. */
typedef struct VlRecordLayout {
  const char* name;
  unsigned long size;
  unsigned long align;
} VlRecordLayout;

#ifdef __cplusplus
extern "C" {
#endif
/* The records in the order above, as the C compiler lays them out; count receives how many. */
const VlRecordLayout* vl_sdk_c_layouts(int* count);
#ifdef __cplusplus
}
#endif

#endif
