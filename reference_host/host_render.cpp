// Pixel worlds, the input layer and the two smart render commands with their callbacks.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "host_gpu_frame.h"
#include "host_gpu.h"
#include "host_internal.h"
#include "suite_tables.h"

namespace {

// Four channels of one, two or four bytes. Any depth other than 16 or 32 counts as 8 bits, and
// format_of falls back in the same way.
int bytes_per_pixel(int bpc) { return bpc == 32 ? 16 : bpc == 16 ? 8 : 4; }

PF_PixelFormat format_of(int bpc) {
  return bpc == 32 ? PF_PixelFormat_ARGB128 : bpc == 16 ? PF_PixelFormat_ARGB64 : PF_PixelFormat_ARGB32;
}

template <class T>
T quantise(float v, float one) {
  // Written as a negated test so that NaN becomes 0 too. With one at 32768, the top value 32768
  // still fits 16 unsigned bits, and 0.5 becomes 16384.
  if (!(v > 0)) return 0;
  return static_cast<T>(std::lround(std::min(v, 1.0f) * one));
}

PF_LRect intersect(const PF_LRect& a, const PF_LRect& b) {
  PF_LRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
             std::min(a.bottom, b.bottom)};
  // Rectangles that do not overlap would give a negative size: spans 0 to 100 and 150 to 200 meet
  // as left 150, right 100. They become the zero rectangle instead.
  if (r.right <= r.left || r.bottom <= r.top) r = PF_LRect{0, 0, 0, 0};
  return r;
}

// Gives full-resolution pixels per downsampled pixel, the inverse of the scale: 1/2 yields 2.0. A
// numerator of zero or less, or a zero denominator, counts as full resolution.
double ratio_of(const PF_RationalScale& f) {
  if (f.num <= 0 || f.den == 0) return 1.0;
  return static_cast<double>(f.den) / f.num;
}

// The input layer's pixels over a rectangle of the downsampled layer grid, at the frame's
// depth: the nearest full-resolution pixel of the layer image, transparent outside it.
void fill_input(HostSession& host, const PF_LRect& rect, HostWorld& w) {
  const HostRender& r = host.render;
  // The world starts filled with zeros, so each pixel the loops skip stays transparent. An empty
  // rectangle leaves it without data, which ends the work on the next line.
  host_make_world(w, rect.right - rect.left, rect.bottom - rect.top, r.bpc, r.row_padding, 0);
  if (r.layer.empty() || !w.world.data) return;
  const double rx = ratio_of(host.downsample_x), ry = ratio_of(host.downsample_y);
  for (int j = 0; j < w.world.height; ++j) {
    // Samples at the pixel's centre: with a ratio of 2 and top 0, row 3 reads source row 7. floor
    // matters above the layer, where -0.5 must become -1 and be skipped; a plain cast would turn
    // it into row 0.
    const long sy = static_cast<long>(std::floor((rect.top + j + 0.5) * ry));
    if (sy < 0 || sy >= r.layer.height) continue;
    for (int i = 0; i < w.world.width; ++i) {
      const long sx = static_cast<long>(std::floor((rect.left + i + 0.5) * rx));
      if (sx < 0 || sx >= r.layer.width) continue;
      const float* p = &r.layer.rgba[(static_cast<size_t>(sy) * r.layer.width + sx) * 4];
      // The layer image stores red, green, blue, alpha, while PF_PixelFloat starts with alpha,
      // hence index 3 first.
      host_world_set_pixel(w, i, j, PF_PixelFloat{p[3], p[0], p[1], p[2]});
    }
  }
}

PF_Err checkout_layer(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long checkout_id, const PF_RenderRequest* request,
                      A_long, A_long, A_u_long, PF_CheckoutResult* result) {
  HostSession* host = session_of(effect_ref);
  if (!host) return PF_Err_BAD_CALLBACK_PARAM;
  std::lock_guard<std::mutex> guard(host->lock);
  const PF_Err err = host->render.calls[RenderCall::checkout_layer].call();
  if (err != PF_Err_NONE) return err;
  HostFrame* frame = call_of(effect_ref)->frame;
  // Position 0 is this effect's only layer parameter.
  if (!frame || index != 0 || !request || !result) return PF_Err_BAD_CALLBACK_PARAM;
  // Only geometry is settled here, in downsampled pixels. The pixels themselves are made when
  // checkout_layer_pixels asks for them during the render.
  const PF_LRect extent = host_layer_extent(*host);
  PF_CheckoutResult r{};
  // A request reaching beyond the layer is cut to it, and one that misses it altogether gets the
  // zero rectangle.
  r.result_rect = intersect(request->rect, extent);
  r.max_result_rect = extent;
  *result = r;
  // checkout_layer_pixels refuses to answer while this count is 0.
  ++frame->input_checkouts;
  frame->input_index = index;
  // A later checkout overwrites the id and the rectangle, so only the latest id can be used to
  // fetch pixels.
  frame->input_checkout_id = checkout_id;
  frame->input_request = *request;
  frame->input_result = r;
  return PF_Err_NONE;
}

PF_Err checkout_layer_pixels(PF_ProgPtr effect_ref, A_long checkout_id, PF_EffectWorld** pixels) {
  HostSession* host = session_of(effect_ref);
  if (!host) return PF_Err_BAD_CALLBACK_PARAM;
  try {
    std::lock_guard<std::mutex> guard(host->lock);
    const PF_Err err = host->render.calls[RenderCall::checkout_layer_pixels].call();
    if (err != PF_Err_NONE) return err;
    HostFrame* frame = call_of(effect_ref)->frame;
    if (!frame || !pixels || frame->input_checkouts == 0 || checkout_id != frame->input_checkout_id)
      return PF_Err_BAD_CALLBACK_PARAM;
    HostGpuFrame* gpu = call_of(effect_ref)->gpu_frame;
    // The pixels are made only when none are out. A second checkout before the check-in gets the
    // same world as it stands; one after a check-in gets it filled afresh.
    if (!frame->input_out) {
      fill_input(*host, frame->input_result.result_rect, frame->input);
      // A GPU frame's layer lives in device memory.
      if (gpu && !host_gpu_upload_world(*gpu, frame->input, gpu->input)) return PF_Err_OUT_OF_MEMORY;
    }
    // Set only after the fill and the upload have worked, so a failed checkout leaves nothing to
    // check in.
    frame->input_out = true;
    frame->events.push_back(FrameEvent::input_checked_out);
    *pixels = gpu ? &gpu->input.world.world : &frame->input.world;
    return PF_Err_NONE;
  } catch (...) {
    return PF_Err_OUT_OF_MEMORY;
  }
}

PF_Err checkin_layer_pixels(PF_ProgPtr effect_ref, A_long checkout_id) {
  HostSession* host = session_of(effect_ref);
  if (!host) return PF_Err_BAD_CALLBACK_PARAM;
  std::lock_guard<std::mutex> guard(host->lock);
  const PF_Err err = host->render.calls[RenderCall::checkin_layer_pixels].call();
  HostFrame* frame = call_of(effect_ref)->frame;
  // A wrong id, or a check-in with nothing checked out, is refused whatever the switch answered,
  // and no event is recorded for it.
  if (!frame || !frame->input_out || checkout_id != frame->input_checkout_id) return PF_Err_BAD_CALLBACK_PARAM;
  // A failing check-in still ends the checkout.
  frame->input_out = false;
  frame->events.push_back(FrameEvent::input_checked_in);
  return err;
}

PF_Err checkout_output(PF_ProgPtr effect_ref, PF_EffectWorld** output) {
  HostSession* host = session_of(effect_ref);
  if (!host) return PF_Err_BAD_CALLBACK_PARAM;
  try {
    std::lock_guard<std::mutex> guard(host->lock);
    const PF_Err err = host->render.calls[RenderCall::checkout_output].call();
    if (err != PF_Err_NONE) return err;
    HostFrame* frame = call_of(effect_ref)->frame;
    if (!frame || !output) return PF_Err_BAD_CALLBACK_PARAM;
    // The output takes its size from the result rectangle the effect reported in pre-render, not
    // from the one that was requested.
    const PF_LRect& r = frame->pre_render.result_rect;
    if (HostGpuFrame* gpu = call_of(effect_ref)->gpu_frame) {
      // The device world is made at the first checkout of a render. Later checkouts reuse its
      // buffer, so what was already written there stays.
      if (!gpu->output.buffer && !host_gpu_make_world(*gpu, r.right - r.left, r.bottom - r.top, gpu->output))
        return PF_Err_OUT_OF_MEMORY;
      frame->events.push_back(FrameEvent::output_checked_out);
      *output = &gpu->output.world.world;
      return PF_Err_NONE;
    }
    // host_smart_render empties this world before each render, so null data means it has not been
    // made yet. Output starts filled with output_fill, while input always starts at 0.
    if (!frame->output.world.data) {
      const HostRender& hr = host->render;
      host_make_world(frame->output, r.right - r.left, r.bottom - r.top, hr.bpc, hr.row_padding, hr.output_fill);
    }
    frame->events.push_back(FrameEvent::output_checked_out);
    *output = &frame->output.world;
    return PF_Err_NONE;
  } catch (...) {
    return PF_Err_OUT_OF_MEMORY;
  }
}

PF_Err get_pixel_format(const PF_EffectWorld* world, PF_PixelFormat* format) {
  if (!world || !format || !world->platform_ref) return PF_Err_BAD_CALLBACK_PARAM;
  // host_make_world stores the owning HostWorld's address in platform_ref, so the format can be
  // found even from a copy of the PF_EffectWorld.
  const HostWorld* w = static_cast<const HostWorld*>(world->platform_ref);
  *format = w->format;
  return PF_Err_NONE;
}

// The world suite carries no effect_ref: it answers for the session the broker serves on this
// thread.
PF_Err world_pixel_format(const PF_EffectWorld* world, PF_PixelFormat* format) {
  HostSession* host = host_call_session();
  // With no session on this thread there is no switch to ask and no lock to take, so the world's
  // own format is the answer.
  if (!host) return get_pixel_format(world, format);
  std::lock_guard<std::mutex> guard(host->lock);
  const PF_Err err = host->render.calls[RenderCall::pixel_format].call();
  if (err != PF_Err_NONE) return err;
  // A format set here replaces the true one for every world asked about; the world pointer isn't
  // even looked at.
  if (host->render.reported_format != PF_PixelFormat_INVALID && format) {
    *format = host->render.reported_format;
    return PF_Err_NONE;
  }
  return get_pixel_format(world, format);
}

// A call record for one of a frame's commands.
HostCall frame_call(HostSession& host, HostFrame& frame) {
  HostCall call;
  call.session = &host;
  // The time comes from the frame, not from the session, so host_render_frame_at can render
  // another time without touching the session's current_time.
  call.current_time = frame.time;
  call.frame = &frame;
  return call;
}

PF_RenderRequest request_of(const PF_LRect& rect) {
  PF_RenderRequest r{};
  r.rect = rect;
  r.field = PF_Field_FRAME;
  r.channel_mask = PF_ChannelMask_ARGB;
  return r;
}

}  // namespace

// ---- Worlds -------------------------------------------------------------------------------------

void host_make_world(HostWorld& w, int width, int height, int bpc, int row_padding, unsigned char fill) {
  // Normalised first, since the format, the pixel size and the deep flag below are all derived
  // from the stored depth.
  w.bpc = bpc == 16 || bpc == 32 ? bpc : 8;
  w.format = format_of(w.bpc);
  w.world = PF_EffectWorld{};
  w.storage.clear();
  // The world points back at its owner, so a HostWorld copied or moved elsewhere would still refer
  // to the old address.
  w.world.platform_ref = &w;
  // A size below 1 leaves null data and zero dimensions. host_smart_render uses this to empty a
  // frame's worlds.
  if (width < 1 || height < 1) return;
  // Bytes per row with padding: 100 pixels at 16 bits with 16 bytes of padding take 816. Negative
  // padding counts as none.
  const size_t row = static_cast<size_t>(width) * bytes_per_pixel(w.bpc) + static_cast<size_t>(std::max(row_padding, 0));
  w.storage.assign(row * height, fill);
  w.world.world_flags = w.bpc == 16 ? PF_WorldFlag_DEEP : 0;
  w.world.rowbytes = static_cast<A_long>(row);
  w.world.width = width;
  w.world.height = height;
  // Taken after the assignment above, which may have moved the storage.
  w.world.data = w.storage.data();
  w.world.extent_hint = PF_Rect{0, 0, width, height};
}

PF_PixelFloat host_world_pixel(const HostWorld& w, int x, int y) {
  // The position is not checked: x and y must lie inside a world that has data. rowbytes includes
  // any padding, so the row start can't be worked out from the width alone.
  const unsigned char* p = w.storage.data() + static_cast<size_t>(y) * w.world.rowbytes +
                           static_cast<size_t>(x) * bytes_per_pixel(w.bpc);
  if (w.bpc == 32) {
    PF_PixelFloat f;
    std::memcpy(&f, p, sizeof f);
    return f;
  }
  if (w.bpc == 16) {
    // memcpy avoids reading the byte storage through a pointer of another type. Full scale at this
    // depth is 32768, not 65535.
    uint16_t c[4];
    std::memcpy(c, p, sizeof c);
    return PF_PixelFloat{c[0] / 32768.0f, c[1] / 32768.0f, c[2] / 32768.0f, c[3] / 32768.0f};
  }
  return PF_PixelFloat{p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f};
}

void host_world_set_pixel(HostWorld& w, int x, int y, const PF_PixelFloat& f) {
  unsigned char* p =
      w.storage.data() + static_cast<size_t>(y) * w.world.rowbytes + static_cast<size_t>(x) * bytes_per_pixel(w.bpc);
  const float c[4] = {f.alpha, f.red, f.green, f.blue};
  if (w.bpc == 32) {
    // Float pixels are stored unclamped, so values above 1 or below 0 survive; the two integer
    // depths go through quantise, which limits them to 0 to 1.
    std::memcpy(p, c, sizeof c);
  } else if (w.bpc == 16) {
    uint16_t q[4];
    for (int i = 0; i < 4; ++i) q[i] = quantise<uint16_t>(c[i], 32768.0f);
    std::memcpy(p, q, sizeof q);
  } else {
    for (int i = 0; i < 4; ++i) p[i] = quantise<unsigned char>(c[i], 255.0f);
  }
}

// ---- Frames -------------------------------------------------------------------------------------

HostFrame::~HostFrame() { release(); }

void HostFrame::release() {
  // The effect's own function frees the data it handed over. Without one the pointer is simply
  // dropped.
  if (pre_render.pre_render_data && pre_render.delete_pre_render_data_func)
    pre_render.delete_pre_render_data_func(pre_render.pre_render_data);
  // Clearing the pointer makes a second release do nothing, which matters because
  // host_render_frame_at releases and the destructor does so again.
  pre_render.pre_render_data = nullptr;
}

HostSwitch& host_render_call(HostSession& host, RenderCall which) { return host.render.calls[which]; }

void host_fail_render(HostSession& host, RenderCall which, PF_Err error, int succeed_first) {
  host_render_call(host, which).fail(error, succeed_first);
}

void host_remove_render(HostSession& host, RenderCall which) { host_render_call(host, which).absent = true; }

PF_LRect host_layer_extent(const HostSession& host) {
  auto size = [](A_long n, const PF_RationalScale& f) {
    // Rounds up so that a partly covered pixel at the edge counts: a width of 101 at half
    // resolution is 50.5 and becomes 51.
    return static_cast<A_long>(std::ceil(n / ratio_of(f)));
  };
  return PF_LRect{0, 0, size(host.layer_width, host.downsample_x), size(host.layer_height, host.downsample_y)};
}

// Pre-render at the frame's time.
static PF_Err smart_pre_render(HostSession& host, const PF_LRect& rect, HostFrame& frame);

PF_Err host_smart_pre_render(HostSession& host, const PF_LRect& rect, HostFrame& frame) {
  frame.time = host.current_time;
  return smart_pre_render(host, rect, frame);
}

static PF_Err smart_pre_render(HostSession& host, const PF_LRect& rect, HostFrame& frame) {
  // A reused frame may still hold data from an earlier pre-render. It has to be freed before the
  // next line overwrites the only pointer to it.
  frame.release();
  frame.pre_render = PF_PreRenderOutput{};
  // Starting from 0 means pixels can be fetched in the render only if this pre-render checked the
  // layer out.
  frame.input_checkouts = 0;
  frame.request = rect;
  PF_PreRenderInput input{};
  input.output_request = request_of(rect);
  input.bitdepth = static_cast<A_short>(host.render.bpc);
  input.what_gpu = PF_GPU_Framework_NONE;
  // A device that exists but is not set up is not announced; the framework then stays at none.
  if (const HostGpuDevice* g = host.gpu_device; g && g->set_up) {
    input.what_gpu = g->options.framework;
    input.device_index = g->index;
    input.gpu_data = g->gpu_data;
  }
  PF_PreRenderOutput output{};
  // The effect finds these flags already in its output, so any it does not overwrite come back as
  // its answer.
  output.flags = host.render.stale_output_flags;
  PF_PreRenderCallbacks cb{};
  cb.checkout_layer = host.render.calls[RenderCall::checkout_layer].offer(checkout_layer);
  PF_PreRenderExtra extra{&input, &output, &cb};
  PF_OutData out{};
  HostCall call = frame_call(host, frame);
  frame.pre_render_result = host_send_call(call, PF_Cmd_SMART_PRE_RENDER, out, &extra);
  // Copied even when the command failed, so that release can still free any data the effect left
  // behind.
  frame.pre_render = output;
  return frame.pre_render_result;
}

PF_Err host_smart_render(HostSession& host, HostFrame& frame, bool gpu) {
  {
    // The lock covers only these two lists and is given up before the command is sent. The
    // callbacks lock the same mutex, and holding it through the call would deadlock.
    std::lock_guard<std::mutex> guard(host.lock);
    host.render.camera_transform_times.clear();
    host.render.stream_reads.clear();
  }
  frame.events.clear();
  frame.input_out = false;
  frame.input_held_at_end = false;
  // Emptying both worlds makes the checkouts build new ones at the current size and depth.
  host_make_world(frame.input, 0, 0, host.render.bpc, 0, 0);
  host_make_world(frame.output, 0, 0, host.render.bpc, 0, 0);
  PF_SmartRenderInput input{};
  input.output_request = request_of(frame.request);
  input.bitdepth = static_cast<A_short>(host.render.bpc);
  input.what_gpu = gpu ? PF_GPU_Framework_OPENCL : PF_GPU_Framework_NONE;
  // The effect can be shown a null pointer while the frame keeps the real one, so release still
  // frees the data.
  input.pre_render_data = host.render.drop_pre_render_data ? nullptr : frame.pre_render.pre_render_data;
  // With a device set up, a GPU frame's worlds are device worlds of that device.
  frame.on_gpu = false;
  frame.gpu_output.clear();
  frame.gpu_output_pitch = 0;
  // Null when the session's device is missing or not set up. A GPU render then still sends the GPU
  // command, but its worlds stay in host memory.
  HostGpuDevice* device = gpu && host.gpu_device && host.gpu_device->set_up ? host.gpu_device : nullptr;
  HostCall call = frame_call(host, frame);
  // Lives in this function because the output is read back from it after the command returns.
  HostGpuFrame gpu_frame;
  if (device) {
    input.what_gpu = device->options.framework;
    input.device_index = device->index;
    input.gpu_data = device->gpu_data;
    gpu_frame.device = device;
    call.gpu_frame = &gpu_frame;
  }
  PF_SmartRenderCallbacks cb{};
  const auto& offered = host.render.calls;
  cb.checkout_layer_pixels = offered[RenderCall::checkout_layer_pixels].offer(checkout_layer_pixels);
  cb.checkin_layer_pixels = offered[RenderCall::checkin_layer_pixels].offer(checkin_layer_pixels);
  cb.checkout_output = offered[RenderCall::checkout_output].offer(checkout_output);
  PF_SmartRenderExtra extra{&input, &cb};
  PF_OutData out{};
  frame.render_result = host_send_call(call, gpu ? PF_Cmd_SMART_RENDER_GPU : PF_Cmd_SMART_RENDER, out, &extra);
  // What the effect left checked out ends with the call.
  frame.input_held_at_end = frame.input_out;
  frame.input_out = false;
  if (device) {
    frame.on_gpu = true;
    // No buffer means the effect never got an output world, so there is nothing to read back and
    // the frame's output stays empty.
    if (gpu_frame.output.buffer) {
      const HostGpuWorld& o = gpu_frame.output;
      // The raw device bytes are kept in gpu_output with their pitch, then converted into the
      // frame's output at the session's depth, so host_world_pixel can read a GPU frame like any
      // other.
      if (host_gpu_read_world(gpu_frame, o, frame.gpu_output)) {
        frame.gpu_output_pitch = o.pitch;
        host_gpu_to_host_world(frame.gpu_output, o.pitch, o.world.world.width, o.world.world.height,
                               host.render.bpc, frame.output);
      } else if (frame.render_result == PF_Err_NONE) {
        // A failed read-back is reported only if the effect itself succeeded; its own error is
        // kept otherwise.
        frame.render_result = PF_Err_INTERNAL_STRUCT_DAMAGED;
      }
    }
  }
  return frame.render_result;
}

PF_Err host_render_frame(HostSession& host, HostFrame& frame) {
  return host_render_frame_at(host, host.current_time, frame);
}

PF_Err host_render_frame_at(HostSession& host, A_long time, HostFrame& frame) {
  frame.time = time;
  PF_Err err = smart_pre_render(host, host_layer_extent(host), frame);
  // GPU frames where the effect says it can render this one on the session's device.
  const bool gpu = host.gpu_device && (frame.pre_render.flags & PF_RenderOutputFlag_GPU_RENDER_POSSIBLE);
  // A failed pre-render skips the render command, and its error is what the caller gets.
  if (err == PF_Err_NONE) err = host_smart_render(host, frame, gpu);
  // Runs on failure too. Only the effect's pre-render data goes; the rectangles, events and pixels
  // stay in the frame for the caller to read.
  frame.release();
  return err;
}

// ---- Suites -------------------------------------------------------------------------------------

const void* render_suite_table(HostSession& host, const std::string& name, A_long version) {
  HostRender& r = host.render;
  if (name == kPFWorldSuite && version == kPFWorldSuiteVersion2) {
    // The entry is filled in at each request, so a change to the switch shows in the table at the
    // next one. The table belongs to the session, and the pointer returned is good only as long as
    // the session lives.
    set_entry(r.world_suite.PF_GetPixelFormat, r.calls[RenderCall::pixel_format].offer(world_pixel_format));
    return &r.world_suite;
  }
  return scene_suite_table(host, name, version);
}
