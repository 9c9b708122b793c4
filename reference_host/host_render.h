// The reference host's rendering side: pixel worlds, the input layer, the two smart render
// commands with their callbacks, the world suite, and a composition scene behind the AEGP
// suites (composition size, the effect layer's 3D switch, an optional animated camera).
//
// Included by reference_host.h: every HostSession carries one HostRender, plain data that tests
// and the vireloom command set and read directly.
#pragma once

#include <array>
#include <atomic>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "host_api.h"
#include "host_switch.h"

struct HostSession;

// ---- Pixel worlds -------------------------------------------------------------------------------

// A world the host owns. world.platform_ref points back at this record, so the world suite
// can tell the pixel format of any world it handed out.
struct HostWorld {
  PF_EffectWorld world{};
  PF_PixelFormat format = PF_PixelFormat_INVALID;
  int bpc = 8;
  std::vector<unsigned char> storage;

  HostWorld() = default;
  HostWorld(const HostWorld&) = delete;
  HostWorld& operator=(const HostWorld&) = delete;
};

// width x height pixels of 8, 16 or 32 bits per channel (ARGB, alpha first), each row
// row_padding bytes longer than its pixels, every byte set to fill. A size below 1 gives a
// world without data.
void host_make_world(HostWorld& w, int width, int height, int bpc, int row_padding, unsigned char fill);

// Straight colour on the 0..1 scale of the world's depth (16 bits: 32768 = 1).
PF_PixelFloat host_world_pixel(const HostWorld& w, int x, int y);
void host_world_set_pixel(HostWorld& w, int x, int y, const PF_PixelFloat& p);

// ---- The input layer ----------------------------------------------------------------------------

// Straight RGBA floats, row-major, top row first.
struct HostImage {
  int width = 0;
  int height = 0;
  std::vector<float> rgba;
  bool empty() const { return width <= 0 || height <= 0; }
};

// ---- The scene behind the AEGP suites -----------------------------------------------------------

// Up to three numbers animated by keyframes: held before the first key and after the last,
// linear between keys. Without keys, `value`.
struct SceneTrack {
  std::array<double, 3> value{};
  std::vector<std::pair<double, std::array<double, 3>>> keys;  // seconds, sorted

  static SceneTrack constant(double a, double b = 0, double c = 0);
  std::array<double, 3> at(double seconds) const;
  void add_key(double seconds, const std::array<double, 3>& v);
};

// A camera layer. It looks from position at point_of_interest with its right axis horizontal
// (no roll), then turns by rotation: degrees about its own x axis (tilt), then its y axis (pan),
// then its z axis (roll). scale multiplies the three axis rows of its transform, as a scaled
// parent would.
struct HostCamera {
  SceneTrack position;
  SceneTrack point_of_interest;
  SceneTrack rotation;
  double scale = 1.0;
  SceneTrack zoom;            // eye to image plane, comp pixels
  SceneTrack depth_of_field;  // 0 off, anything else on
  SceneTrack focus_distance;  // comp pixels
  SceneTrack aperture;        // comp pixels
  SceneTrack blur_level;      // percent
};

// The camera an untransformed composition of that size shows through: from (w/2, h/2, -zoom)
// straight ahead at zoom = w x 50 / 36, depth of field off, focus at the image plane.
HostCamera host_comp_camera(double comp_w, double comp_h);

// Rows 0 to 2: the camera's right, down and viewing directions in world space (times scale);
// row 3: its position.
A_Matrix4 host_camera_transform(const HostCamera& camera, double seconds);

struct HostScene {
  int comp_width = 0;  // 0: the layer's size
  int comp_height = 0;
  bool layer_is_3d = false;
  double layer_start = 0;  // composition seconds at the layer's time 0
  bool has_camera = false;
  HostCamera camera;
  // The host's default camera when the composition has no camera layer; 0: comp width x 50 / 36.
  double default_camera_distance = 0;
};

// ---- Switches -----------------------------------------------------------------------------------

// The render-side host functions a test can fail or leave out.
enum class RenderCall {
  checkout_layer,         // pre-render input checkout
  checkout_layer_pixels,  // smart render
  checkin_layer_pixels,
  checkout_output,
  pixel_format,  // PF_GetPixelFormat of the world suite
  // AEGP PF Interface suite
  effect_layer,
  comp_time,
  effect_camera,
  camera_transform_query,
  // AEGP Layer, Stream, Comp and Item suites
  layer_parent_comp,
  layer_flags,
  layer_to_world,
  stream_value,
  item_from_comp,
  item_dimensions,
};
constexpr int kRenderCallCount = 15;

// ---- One frame ----------------------------------------------------------------------------------

// abort_checked: a call of the abort callback while the frame renders.
enum class FrameEvent { input_checked_out, input_checked_in, output_checked_out, abort_checked };

// What the host saw of one frame's two commands. Owns the pre-render data once pre-render
// handed it over and frees it with the effect's function when destroyed (keep the module
// loaded until then).
struct HostFrame {
  // The frame's time in the session's time_scale units: host_smart_pre_render sets it from the
  // session's current_time, host_render_frame_at from its argument; smart render uses it.
  A_long time = 0;
  // While set, the abort callback answers PF_Interrupt_CANCEL for this frame alone (another
  // thread may set it at any moment).
  std::atomic<bool> cancel{false};

  PF_Err pre_render_result = PF_Err_NONE;
  int input_checkouts = 0;  // pre-render checkout_layer calls
  PF_ParamIndex input_index = -1;
  A_long input_checkout_id = -1;
  PF_RenderRequest input_request{};
  PF_CheckoutResult input_result{};
  PF_PreRenderOutput pre_render{};
  PF_LRect request{};  // the output request's rectangle

  PF_Err render_result = PF_Err_NONE;
  std::vector<FrameEvent> events;  // smart render's callbacks, in order
  bool input_held_at_end = false;  // checked out and never checked in
  HostWorld input;
  bool input_out = false;
  HostWorld output;
  // Smart render GPU on the session's device: the output above is then what the host read back
  // from the device world, converted to the frame's depth; gpu_output is that device world as
  // it was (gpu_output_pitch BGRA pixels per row, row padding included).
  bool on_gpu = false;
  std::vector<float> gpu_output;
  int gpu_output_pitch = 0;

  HostFrame() = default;
  HostFrame(const HostFrame&) = delete;
  HostFrame& operator=(const HostFrame&) = delete;
  ~HostFrame();
  void release();  // frees the pre-render data now
};

struct HostRender {
  // The worlds of a frame.
  int bpc = 8;
  int row_padding = 0;
  unsigned char output_fill = 0;
  // When not INVALID, PF_GetPixelFormat reports this for every world.
  PF_PixelFormat reported_format = PF_PixelFormat_INVALID;

  HostImage layer;  // the input layer at full resolution; empty: transparent
  HostScene scene;

  // While set, the abort callback answers PF_Interrupt_CANCEL (Ctrl-C in the command).
  const std::atomic<bool>* interrupt = nullptr;
  // Smart render receives null pre-render data.
  bool drop_pre_render_data = false;
  // What the pre-render output's flags hold before the effect answers: a host's record may
  // hold anything there, and the effect sets its flags rather than adding to them.
  PF_RenderOutputFlags stale_output_flags = 0;

  HostSwitchboard<RenderCall, kRenderCallCount> calls;
  std::map<AEGP_LayerStream, PF_Err> stream_errors;  // reading these streams fails

  // Bookkeeping of the AEGP calls.
  std::vector<A_Time> camera_transform_times;  // AEGP_GetLayerToWorldXform of the camera layer
  std::vector<std::pair<AEGP_LayerStream, A_Time>> stream_reads;
  int aegp_calls = 0;

  // What the AEGP handles the suites hand out point at.
  struct SceneHandle {
    HostSession* host = nullptr;
    int kind = 0;
  } effect_layer_handle, camera_handle, comp_handle, item_handle;
  // Suite tables.
  PF_WorldSuite2 world_suite{};
  AEGP_PFInterfaceSuite1 pf_interface_suite{};
  AEGP_LayerSuite11 layer_suite{};
  AEGP_StreamSuite7 stream_suite{};
  AEGP_CompSuite9 comp_suite{};
  AEGP_ItemSuite10 item_suite{};
};

HostSwitch& host_render_call(HostSession& host, RenderCall which);
// Every call after the first succeed_first calls returns error.
void host_fail_render(HostSession& host, RenderCall which, PF_Err error, int succeed_first = 0);
void host_remove_render(HostSession& host, RenderCall which);

// The layer's extent in downsampled pixels: (0, 0, ceil(width x factor), ceil(height x factor)).
PF_LRect host_layer_extent(const HostSession& host);

// PF_Cmd_SMART_PRE_RENDER with an output request of rect (whole frame, all channels), at the
// session's time (which becomes the frame's). The frame keeps what the effect asked and answered.
PF_Err host_smart_pre_render(HostSession& host, const PF_LRect& rect, HostFrame& frame);

// PF_Cmd_SMART_RENDER (gpu false) or PF_Cmd_SMART_RENDER_GPU after host_smart_pre_render: the
// output world covers the pre-render's result rectangle. An input the effect leaves checked out
// is released by the host when the call ends.
PF_Err host_smart_render(HostSession& host, HostFrame& frame, bool gpu = false);

// Both commands for the whole layer extent; the first error, else 0.
PF_Err host_render_frame(HostSession& host, HostFrame& frame);
// The same at a time of the caller's instead of the session's current_time. Several threads
// may render frames of one session at once this way, as long as none of them changes the
// session's settings meanwhile.
PF_Err host_render_frame_at(HostSession& host, A_long time, HostFrame& frame);
