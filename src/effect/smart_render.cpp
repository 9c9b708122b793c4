#include "smart_render.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <new>

#include "comp_camera.h"
#include "frame_scheduler.h"
#include "frame_setup.h"
#include "effect_glyphs.h"
#include "gpu_transfer.h"
#include "host_suite.h"
#include "log_file.h"
#include "settings.h"
#include "settings_read.h"

namespace {

constexpr PF_ParamIndex kInputLayer = 0;
// Ties the two calls together: the layer checked out under this id in SmartPreRender is the one
// whose pixels SmartRender checks out and in.
constexpr A_long kInputCheckoutId = 0;

// Full-resolution layer pixels per output pixel on one axis: the inverse of the host's
// downsample factor, 1 when the factor is unusable.
double downsample_ratio(const PF_RationalScale& factor) {
  // A half-resolution factor of 1/2 gives 2.0. Callers divide by the result as well as multiply,
  // so it must be positive and finite; a zero numerator or denominator would break that.
  if (factor.num == 0 || factor.den == 0) return 1.0;
  const double r = static_cast<double>(factor.den) / static_cast<double>(factor.num);
  return std::isfinite(r) && r > 0 ? r : 1.0;
}

// A full-resolution extent in downsampled pixels, within [1, INT_MAX] whatever the factor.
int downsampled_extent(A_long full, const PF_RationalScale& factor) {
  const double v = std::ceil(full / downsample_ratio(factor));
  if (!(v >= 1)) return 1;
  return v >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(v);
}

// Zero-width and inverted rectangles both count as empty.
bool rect_empty(const PF_LRect& r) { return !(r.left < r.right) || !(r.top < r.bottom); }

// The input request's rectangle. Without a source the effect still checks one pixel of the
// layer out, for the checkout's maximum rectangle (the layer's extent); that pixel is the
// output request's top-left, clamped onto the downsampled layer.
PF_LRect input_rect(const PF_InData& in, const PF_LRect& wanted, bool needs_source) {
  if (needs_source) return wanted;
  if (rect_empty(wanted)) return PF_LRect{0, 0, 0, 0};
  const int w = downsampled_extent(in.width, in.downsample_x);
  const int h = downsampled_extent(in.height, in.downsample_y);
  const A_long left = std::min(std::max(wanted.left, 0), std::max(w, 1) - 1);
  const A_long top = std::min(std::max(wanted.top, 0), std::max(h, 1) - 1);
  return PF_LRect{left, top, left + 1, top + 1};
}

PF_LRect intersect(const PF_LRect& a, const PF_LRect& b) {
  PF_LRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
             std::min(a.bottom, b.bottom)};
  // Disjoint inputs give an inverted rectangle, for instance left 150 and right 100, which is
  // replaced by all zeros so that later widths cannot be negative.
  if (!(r.right > r.left) || !(r.bottom > r.top)) r = PF_LRect{0, 0, 0, 0};
  return r;
}

IntRect to_int_rect(const PF_LRect& r) { return IntRect{r.left, r.top, r.right, r.bottom}; }

// The host holds the record as an untyped pointer, so the cast must name the same type that
// SmartPreRender allocated.
void delete_settings(void* data) { delete static_cast<Settings*>(data); }

double seconds_of(A_long value, A_u_long scale) {
  return static_cast<double>(value) / static_cast<double>(scale ? scale : 1);
}

// The per-frame host facts; the camera fields hold the layer's default camera until the camera
// step replaces them.
FrameInput frame_input(const PF_InData& in, const Settings& s, const PF_EffectWorld& output) {
  FrameInput f;
  f.out_w = output.width;
  f.out_h = output.height;
  // The origin comes from the pre-render result rectangle, because output pixel 0,0 is that
  // rectangle's top-left and not the layer's.
  f.out_x0 = s.result_rect.left;
  f.out_y0 = s.result_rect.top;
  f.ds_x = downsample_ratio(in.downsample_x);
  f.ds_y = downsample_ratio(in.downsample_y);
  // Without a usable layer size, the output size scaled to full resolution stands in: 960 pixels
  // at a ratio of 2 give 1920.
  f.layer_w = in.width > 0 ? in.width : f.ds_x * output.width;
  f.layer_h = in.height > 0 ? in.height : f.ds_y * output.height;
  f.time = seconds_of(in.current_time, in.time_scale);
  // A zero step falls back to the local step. If the chosen step is still zero or negative, the
  // frame lasts 1/30 second, so the duration stays positive.
  const A_long step = in.time_step != 0 ? in.time_step : in.local_time_step;
  f.frame_duration = step > 0 ? seconds_of(step, in.time_scale) : 1.0 / 30.0;
  // The angles arrive as 16.16 fixed point: 11796480 / 65536 is 180 degrees.
  f.shutter_angle = in.shutter_angle / 65536.0;
  f.shutter_phase = in.shutter_phase / 65536.0;
  f.low_quality = in.quality == PF_Quality_LO;
  f.cam0 = f.cam1 = default_camera(f.layer_w, f.layer_h, 0.0);
  f.camera_dof = false;
  f.camera_focus = 0.0;
  f.camera_aperture = 0.0;
  f.camera_blur = 1.0;
  return f;
}

// The CPU layout of a host world's pixel format; false for a format this renderer does not
// write. Without the world suite the format is unknown and the world's deep flag decides.
bool layout_of(PF_PixelFormat format, const PF_EffectWorld& world, PixelLayout& layout) {
  switch (format) {
    case PF_PixelFormat_ARGB32:
      layout = PIXEL_ARGB8;
      return true;
    case PF_PixelFormat_ARGB64:
      layout = PIXEL_ARGB16;
      return true;
    case PF_PixelFormat_ARGB128:
      layout = PIXEL_ARGB_FLOAT;
      return true;
    case PF_PixelFormat_INVALID:
      layout = (world.world_flags & PF_WorldFlag_DEEP) ? PIXEL_ARGB16 : PIXEL_ARGB8;
      return true;
    // The GPU format lands here as well, so a CPU render of such a world ends as an unrecognized
    // type.
    default:
      return false;
  }
}

// The view borrows the world's memory and must not outlive its checkout. The row size is widened
// as a signed number first, so a negative one keeps its meaning in wrapping 64-bit arithmetic and
// still steps backwards.
PixelView view_of(const PF_EffectWorld& world, PixelLayout layout, const IntRect& origin) {
  return PixelView{static_cast<unsigned char*>(world.data),
                   world.width,
                   world.height,
                   static_cast<uint64_t>(static_cast<int64_t>(world.rowbytes)),
                   layout,
                   origin.left,
                   origin.top};
}

PF_Err render_on_cpu(const ZR_Params& params, const GlyphSet& glyphs, const Settings& s, PF_PixelFormat format,
                     PF_EffectWorld& output, const PF_EffectWorld* input, const AbortCheck& abort_check) {
  PixelLayout layout;
  if (!layout_of(format, output, layout)) return PF_Err_UNRECOGNIZED_PARAM_TYPE;
  const PixelView out = view_of(output, layout, s.result_rect);
  PixelView source{};
  const bool has_source = input && input->data;
  if (has_source) source = view_of(*input, layout, s.source_rect);
  return render_frame_cpu(params, &glyphs, has_source ? &source : nullptr, out, 0, abort_check) ? PF_Err_NONE
                                                                                                : PF_Interrupt_CANCEL;
}

// How a GPU frame ended, as the host's error code: a frame that neither the GPU nor the CPU
// fallback could deliver is an internal failure.
PF_Err host_error(GpuFallbackResult result) {
  switch (result) {
    case GPU_FALLBACK_DONE: return PF_Err_NONE;
    case GPU_FALLBACK_ABORTED: return PF_Interrupt_CANCEL;
    case GPU_FALLBACK_FAILED: break;
  }
  return PF_Err_INTERNAL_STRUCT_DAMAGED;
}

// Smart render GPU: the host's device worlds described for the GPU renderer, which falls back
// to the CPU itself when the device fails.
PF_Err render_on_gpu(const PF_InData& in, const PF_SmartRenderExtra& extra, const Settings& s, PF_PixelFormat format,
                     PF_EffectWorld& output, PF_EffectWorld* input, const ZR_Params& params, const GlyphSet& glyphs,
                     const AbortCheck& abort_check) {
  const HostSuite<PF_GPUDeviceSuite1> gpu(in.pica_basicP, kPFGPUDeviceSuite, kPFGPUDeviceSuiteVersion1);
  GpuDeviceState* state = static_cast<GpuDeviceState*>(const_cast<void*>(extra.input->gpu_data));
  if (format != PF_PixelFormat_GPU_BGRA128 || !gpu || !gpu->GetDeviceInfo || !gpu->GetGPUWorldData || !state)
    return PF_Err_UNRECOGNIZED_PARAM_TYPE;

  PF_GPUDeviceInfo info{};
  PF_Err err = gpu->GetDeviceInfo(in.effect_ref, extra.input->device_index, &info);
  if (err != PF_Err_NONE) return err;
  void* out_buffer = nullptr;
  err = gpu->GetGPUWorldData(in.effect_ref, &output, &out_buffer);
  if (err != PF_Err_NONE) return err;
  if (!out_buffer) return PF_Err_INTERNAL_STRUCT_DAMAGED;

  GpuFrameView view;
  view.output = out_buffer;
  view.output_pitch = output.rowbytes / 16;
  view.queue = info.command_queuePV;
  void* in_buffer = nullptr;
  if (input && gpu->GetGPUWorldData(in.effect_ref, input, &in_buffer) == PF_Err_NONE && in_buffer) {
    view.source = in_buffer;
    view.source_pitch = input->rowbytes / 16;
    view.source_width = input->width;
    view.source_height = input->height;
    view.source_dx = s.result_rect.left - s.source_rect.left;
    view.source_dy = s.result_rect.top - s.source_rect.top;
  }
  const GpuOutputWorld world{output.width, output.height, s.result_rect.left, s.result_rect.top};
  return host_error(gpu_render_or_fall_back(state, params, view, world, abort_check, &glyphs));
}

}  // namespace

PF_Err SmartPreRender(PF_InData* in_data, PF_OutData*, PF_PreRenderExtra* extra) {
  if (!in_data || !extra || !extra->input || !extra->output || !extra->cb || !extra->cb->checkout_layer)
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  std::unique_ptr<Settings> s(new (std::nothrow) Settings);
  if (!s) return PF_Err_OUT_OF_MEMORY;
  read_settings(in_data, *s);
  s->needs_source = s->background == ZR_BG_ORIGINAL;

  const PF_RenderRequest& wanted = extra->input->output_request;
  PF_RenderRequest request = wanted;
  request.rect = input_rect(*in_data, wanted.rect, s->needs_source);

  PF_CheckoutResult checkout{};
  const PF_Err err = extra->cb->checkout_layer(in_data->effect_ref, kInputLayer, kInputCheckoutId, &request,
                                               in_data->current_time, in_data->time_step, in_data->time_scale,
                                               &checkout);
  if (err != PF_Err_NONE) return err;

  const PF_LRect result = intersect(wanted.rect, checkout.max_result_rect);
  s->result_rect = to_int_rect(result);
  s->source_rect = to_int_rect(checkout.result_rect);

  PF_PreRenderOutput& out = *extra->output;
  out.result_rect = result;
  out.max_result_rect = checkout.max_result_rect;
  out.solid = s->background == ZR_BG_COLOR;
  out.pre_render_data = s.release();
  out.delete_pre_render_data_func = delete_settings;
  // GPU frames are offered only for a device whose state GPU device setup created and that has
  // not been given up after repeated failures.
  // The flags are set, not added to: no other flag is the effect's to give.
  const PF_GPU_Framework what = extra->input->what_gpu;
  // A device holds the tables of the glyphs it was set up with; frames of other glyphs (a pack
  // the device has not seen) render on the CPU.
  const GpuDeviceState* device = static_cast<const GpuDeviceState*>(extra->input->gpu_data);
  const bool gpu = (what == PF_GPU_Framework_OPENCL || what == PF_GPU_Framework_CUDA) && gpu_usable(device) &&
                   device->glyph_serial == effect_glyph_set(effect_glyph_pack(in_data)).serial;
  out.flags = gpu ? PF_RenderOutputFlag_GPU_RENDER_POSSIBLE : 0;
  return PF_Err_NONE;
}

PF_Err SmartRender(PF_InData* in_data, PF_OutData*, PF_SmartRenderExtra* extra, bool gpu) {
  if (!in_data || !extra || !extra->input || !extra->cb) return PF_Err_INTERNAL_STRUCT_DAMAGED;
  const Settings* settings = static_cast<const Settings*>(extra->input->pre_render_data);
  if (!settings) return PF_Err_INTERNAL_STRUCT_DAMAGED;
  const Settings& s = *settings;
  const PF_SmartRenderCallbacks& cb = *extra->cb;
  PF_ProgPtr ref = in_data->effect_ref;

  PF_EffectWorld* input = nullptr;
  if (cb.checkout_layer_pixels) {
    const PF_Err err = cb.checkout_layer_pixels(ref, kInputCheckoutId, &input);
    if (err == PF_Interrupt_CANCEL) return PF_Interrupt_CANCEL;
    if (err != PF_Err_NONE) input = nullptr;
  }
  auto check_in = [&](PF_Err& result) {
    if (!input) return;
    const PF_Err err = cb.checkin_layer_pixels ? cb.checkin_layer_pixels(ref, kInputCheckoutId) : PF_Err_NONE;
    if (result == PF_Err_NONE) result = err;
    input = nullptr;
  };

  PF_Err result = PF_Err_INVALID_CALLBACK;
  PF_EffectWorld* output = nullptr;
  if (cb.checkout_output) {
    result = cb.checkout_output(ref, &output);
    if (result != PF_Err_NONE) output = nullptr;
  }
  // The layer's pixels are needed only to composite over them.
  if (!s.needs_source) check_in(result);

  if (result == PF_Err_NONE && output && output->width >= 1 && output->height >= 1) {
    FrameInput frame = frame_input(*in_data, s, *output);
    comp_camera(in_data, s, frame);
    const std::shared_ptr<const GlyphPack> pack = effect_glyph_pack(in_data);
    const GlyphSet& glyphs = effect_glyph_set(pack);
    ZR_Params params;
    build_render_params(s, frame, glyphs, params);
    const AbortCheck abort_check = [in_data]() {
      return in_data->inter.abort && in_data->inter.abort(in_data->effect_ref) != PF_Err_NONE;
    };

    PF_PixelFormat format = PF_PixelFormat_INVALID;
    {
      const HostSuite<PF_WorldSuite2> worlds(in_data->pica_basicP, kPFWorldSuite, kPFWorldSuiteVersion2);
      if (worlds && worlds->PF_GetPixelFormat) worlds->PF_GetPixelFormat(output, &format);
      result = gpu ? render_on_gpu(*in_data, *extra, s, format, *output, input, params, glyphs, abort_check)
                   : render_on_cpu(params, glyphs, s, format, *output, input, abort_check);
    }
  }
  check_in(result);
  return result;
}
