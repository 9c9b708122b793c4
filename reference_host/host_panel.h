// The reference host's effect controls panel: the window of the effect's custom-drawn rows, the
// events it sends (PF_Cmd_EVENT: draw, click, cursor), the drawing suites behind it (custom UI,
// DRAWBOT draw, supplier and surface versions 1 and 2) backed by a software canvas, and the
// application suite that answers the theme's colours.
//
// Included by reference_host.h: every HostSession carries one HostPanel, plain data that tests
// and the vireloom command set and read directly.
//
// Coordinates: the effect works in panel pixels; the canvas holds device pixels, screen_scale of
// them per panel pixel. A surface's transform maps the effect's coordinates to device pixels in
// the row-vector convention ([x y 1] times the matrix: mat[0][0] and mat[1][1] scale, mat[2][0]
// and mat[2][1] translate); it starts as the screen scale, and Transform applies the given matrix
// before the current one.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "host_api.h"
#include "host_switch.h"

struct HostSession;
struct HostPanel;

// The panel-side host functions a test can fail or leave out.
enum class PanelCall {
  drawing_reference,  // PF_GetDrawingReference of the custom UI suite
  get_supplier,       // the draw suite
  get_surface,
  new_image,  // the supplier suite
  supports_bgra,
  prefers_bgra,
  supports_argb,
  release_object,
  push_state,  // the surface suites
  pop_state,
  clip,
  transform,
  draw_image,
  screen_scale,  // GetTransformToScreenScale of version 2
  app_color,     // PF_AppGetColor of the application suite
};
constexpr int kPanelCallCount = 15;

// What a suite function hands out: the drawing reference, the supplier, the surface, an image, or
// (for kind context) what an event's PF_ContextH points at.
struct PanelObject {
  enum Kind { context, draw_ref, supplier, surface, image } kind = context;
  HostPanel* panel = nullptr;
};

// An image made by NewImageFromBuffer: a copy of the effect's pixels, rows packed.
struct PanelImage : PanelObject {
  int width = 0;
  int height = 0;
  DRAWBOT_PixelLayout layout = 0;
  std::vector<std::uint8_t> pixels;
};

struct PanelSurfaceState {
  DRAWBOT_MatrixF32 transform{};
  // Device pixels whose centres lie inside are drawn.
  float clip_left = 0, clip_top = 0, clip_right = 0, clip_bottom = 0;
};

// One DrawImage call as the surface received it.
struct PanelDrawnImage {
  int width = 0;
  int height = 0;
  DRAWBOT_PixelLayout layout = 0;
  DRAWBOT_PointF32 origin{};
  float opacity = 0;
  PanelSurfaceState state;  // the surface's transform and clip at the call
};

struct HostPanel {
  HostPanel();
  ~HostPanel();
  HostPanel(const HostPanel&) = delete;
  HostPanel& operator=(const HostPanel&) = delete;

  // The window, in panel pixels, and the header row's control frame inside it.
  int width = 294;
  int height = 54;
  PF_Rect header_frame{16, 4, 278, 50};
  PF_ParamIndex header_index = 1;
  int screen_scale = 1;  // 2: a high-density screen

  // The theme, 16 bits per channel (PF_App_Color_PANEL_BACKGROUND, _TEXT, _HOT_TEXT).
  PF_App_Color background{0x2323, 0x2323, 0x2323};
  PF_App_Color text{0xC8C8, 0xC8C8, 0xC8C8};
  PF_App_Color hot_text{0x3D3D, 0x9B9B, 0xFFFF};
  std::set<PF_App_ColorType> failing_colors;  // PF_AppGetColor fails for these

  // The supplier's answers about pixel layouts.
  bool supports_bgra = true;
  bool prefers_bgra = true;
  bool supports_argb = true;

  HostSwitchboard<PanelCall, kPanelCallCount> calls;

  // The canvas: (width x height) x screen_scale device pixels, opaque RGB from 0 to 1, top row
  // first. Each draw starts from the panel colour.
  int canvas_width = 0;
  int canvas_height = 0;
  std::vector<float> canvas;

  // What the last event did with the surface.
  std::vector<PanelDrawnImage> drawn;
  std::vector<DRAWBOT_Rect32> clips;
  PanelSurfaceState state;
  std::vector<PanelSurfaceState> stack;
  int pushes = 0;
  int pops = 0;
  int images_made = 0;
  std::set<PanelImage*> images;  // not yet released

  // The handles: contexts of the composition, layer and effect controls windows (PF_ContextH
  // points at context_pointers[i]), the drawing reference, supplier and surface.
  PF_Context contexts[3]{};
  PF_Context* context_pointers[3]{};
  PanelObject context_objects[3];
  PanelObject draw_object, supplier_object, surface_object;

  // Suite tables.
  PF_EffectCustomUISuite1 custom_ui_suite{};
  DRAWBOT_DrawbotSuite1 draw_suite{};
  DRAWBOT_SupplierSuite1 supplier_suite{};
  DRAWBOT_SurfaceSuite1 surface_suite1{};
  DRAWBOT_SurfaceSuite2 surface_suite2{};
  PF_AppSuite1 app_suite{};
};

HostSwitch& host_panel_call(HostSession& host, PanelCall which);
// Every call after the first succeed_first calls returns error.
void host_fail_panel(HostSession& host, PanelCall which, PF_Err error, int succeed_first = 0);
void host_remove_panel(HostSession& host, PanelCall which);

// The theme from 8-bit colours (each channel repeated into 16 bits).
void host_set_theme(HostSession& host, std::uint32_t background_rgb, std::uint32_t text_rgb, std::uint32_t hot_text_rgb);

// The handle of a window's context (PF_Window_COMP, _LAYER or _EFFECT).
PF_ContextH host_panel_context(HostSession& host, PF_WindowType window);

// An event for the header row: the effect controls window, its control area, the header's index
// and frame. The caller fills the event's own record (u) as needed.
PF_EventExtra host_header_event(HostSession& host, PF_EventType type);

struct PanelEventResult {
  PF_Err err = PF_Err_NONE;
  PF_EventOutFlags out_flags = PF_EO_NONE;
  PF_CursorType cursor = PF_Cursor_NONE;  // what the effect set (adjust cursor)
  std::string message;                    // return_msg after the event
};

// Sends PF_Cmd_EVENT with this record and collects the answer.
PanelEventResult host_send_event(HostSession& host, PF_EventExtra& extra);

// Clears the canvas to the panel colour, resets the surface and sends a draw event for the header.
PanelEventResult host_draw_header(HostSession& host);
// A click (clicks 2: a double click) or a cursor query at x, y panel pixels from the header
// control's top-left corner.
PanelEventResult host_click_header(HostSession& host, int x, int y, int clicks = 1);
PanelEventResult host_cursor_over_header(HostSession& host, int x, int y);

// A canvas pixel, channels from 0 to 1.
struct PanelRgb {
  float r = 0, g = 0, b = 0;
};
PanelRgb host_panel_pixel(const HostSession& host, int x, int y);
// The canvas as 8-bit RGB, rows packed.
std::vector<std::uint8_t> host_panel_rgb8(const HostSession& host);
