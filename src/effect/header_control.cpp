/*
 * Draws the header control and answers its mouse events. handle_event lets through only events
 * from the control area of the effect window, then either tests the point against a fixed table of
 * boxes or calls draw_header. Drawing collects the host's suites, supplier and surface, chooses
 * pixel layout and density, gets the finished picture from build_header_image and places it in the
 * control's frame. Hit testing measures from the same frame corner, so boxes and picture stay
 * aligned.
 */
#include "header_control.h"

#include <cstdint>

#include "about_text.h"
#include "effect_identity.h"
#include "header_image.h"
#include "header_layout.h"
#include "host_suite.h"
#include "web_address.h"

namespace {

constexpr std::size_t kAboutBufferBytes = 256;
static_assert(sizeof(PF_OutData::return_msg) >= kAboutBufferBytes);

// Edges are inclusive and count 1x pixels from the top-left of the control's frame.
struct HitRegion {
  std::int32_t x0, x1, y0, y1;
  HeaderHit hit;
};

// Slightly larger than the ink of the web domain and About, so that the small text is easy to hit.
constexpr HitRegion kHitRegions[] = {
    {6, 54, 9, 36, kHeaderHitWebLink},
    {135, 212, 26, 40, kHeaderHitWebLink},
    {219, 253, 26, 40, kHeaderHitAbout},
};

// The functions both versions of the surface suite start with, from whichever the host gave.
struct SurfaceCalls {
  PF_Err (*PushStateStack)(DRAWBOT_SurfaceRef);
  PF_Err (*PopStateStack)(DRAWBOT_SurfaceRef);
  PF_Err (*Clip)(DRAWBOT_SurfaceRef, DRAWBOT_SupplierRef, const DRAWBOT_Rect32*);
  PF_Err (*Transform)(DRAWBOT_SurfaceRef, const DRAWBOT_MatrixF32*);
  PF_Err (*DrawImage)(DRAWBOT_SurfaceRef, DRAWBOT_ImageRef, const DRAWBOT_PointF32*, float);
};

// The two suite versions are different types, but the five members have the same names in both, so
// one template copies them. Null entries are copied as well, which is why each pointer is tested
// before its call.
template <class Suite>
SurfaceCalls surface_calls(const Suite& s) {
  return {s.PushStateStack, s.PopStateStack, s.Clip, s.Transform, s.DrawImage};
}

// An answer the host does not give counts as false.
bool ask(PF_Err (*question)(DRAWBOT_SupplierRef, DRAWBOT_Boolean*), DRAWBOT_SupplierRef supplier) {
  DRAWBOT_Boolean answer = 0;
  return question && question(supplier, &answer) == PF_Err_NONE && answer;
}

void draw_picture(const DRAWBOT_SupplierSuite1& suppliers, const SurfaceCalls& surface, DRAWBOT_SupplierRef supplier,
                  DRAWBOT_SurfaceRef target, const PF_Rect& frame, const std::uint8_t* pixels, int scale, bool bgra) {
  if (!pixels || !suppliers.NewImageFromBuffer) return;
  DRAWBOT_ImageRef image = nullptr;
  const PF_Err err = suppliers.NewImageFromBuffer(
      supplier, kHeaderWidth * scale, kHeaderHeight * scale, header_image_row_bytes(scale),
      bgra ? kDRAWBOT_PixelLayout_32BGRA_Straight : kDRAWBOT_PixelLayout_32ARGB_Straight, pixels, &image);
  if (err != PF_Err_NONE || !image) return;
  if (surface.DrawImage) {
    // The origin grows with the scale because the 2x picture is drawn under a transform of one
    // half: a frame at left 10 gives 20, which the transform brings back to 10.
    const DRAWBOT_PointF32 origin{static_cast<float>(scale) * static_cast<float>(frame.left),
                                  static_cast<float>(scale) * static_cast<float>(frame.top)};
    surface.DrawImage(target, image, &origin, 1.0f);
  }
  // The image is released even when there was no DrawImage to call, since it was already created.
  if (suppliers.ReleaseObject) suppliers.ReleaseObject(image);
}

// Draws the header into the control's frame. Anything the host does not offer, and any call that
// fails, leaves the control (or part of it) undrawn.
void draw_header(const PF_InData* in_data, const PF_EventExtra& event) {
  const SPBasicSuite* basic = in_data ? in_data->pica_basicP : nullptr;
  // Held in this order and released in reverse order when the scope ends.
  HostSuite<PF_EffectCustomUISuite1> custom_ui(basic, kPFEffectCustomUISuite, kPFEffectCustomUISuiteVersion1);
  HostSuite<DRAWBOT_DrawbotSuite1> draw(basic, kDRAWBOT_DrawSuite, kDRAWBOT_DrawSuite_Version1);
  HostSuite<DRAWBOT_SupplierSuite1> suppliers(basic, kDRAWBOT_SupplierSuite, kDRAWBOT_SupplierSuite_Version1);
  // Version 2 is preferred because it can be asked for the screen scale; version 1 is enough for
  // drawing at 1x.
  HostSuite<DRAWBOT_SurfaceSuite2> surface2(basic, kDRAWBOT_SurfaceSuite, kDRAWBOT_SurfaceSuite_Version2);
  HostSuite<DRAWBOT_SurfaceSuite1> surface1(basic, kDRAWBOT_SurfaceSuite, kDRAWBOT_SurfaceSuite_Version1);
  if (!custom_ui || !draw || !suppliers || (!surface2 && !surface1)) return;
  const SurfaceCalls surface = surface2 ? surface_calls(*surface2.get()) : surface_calls(*surface1.get());

  DRAWBOT_DrawRef draw_ref = nullptr;
  if (!custom_ui->PF_GetDrawingReference ||
      custom_ui->PF_GetDrawingReference(event.contextH, &draw_ref) != PF_Err_NONE || !draw_ref)
    return;
  DRAWBOT_SupplierRef supplier = nullptr;
  DRAWBOT_SurfaceRef target = nullptr;
  if (!draw->GetSupplier || draw->GetSupplier(draw_ref, &supplier) != PF_Err_NONE || !supplier) return;
  if (!draw->GetSurface || draw->GetSurface(draw_ref, &target) != PF_Err_NONE || !target) return;

  // BGRA is used when the host prefers it, or supports it without reporting ARGB support. If no
  // question is answered, ARGB is used.
  const bool bgra = ask(suppliers->PrefersPixelLayoutBGRA, supplier) ||
                    (ask(suppliers->SupportsPixelLayoutBGRA, supplier) &&
                     !ask(suppliers->SupportsPixelLayoutARGB, supplier));
  float screen_scale = 1.0f;
  // A failed query or a version 1 suite counts as a 1x screen. A scale of 1.25 still gets the 1x
  // picture, 1.5 and above the 2x one.
  const bool double_density = surface2 && surface2->GetTransformToScreenScale &&
                              surface2->GetTransformToScreenScale(target, &screen_scale) == PF_Err_NONE &&
                              screen_scale >= 1.5f;

  const HeaderTheme theme = header_theme_from_host(basic);
  // Built on dense screens too, because it is the fallback when the 2x picture or the transform is
  // not available.
  const std::uint8_t* picture_1x = build_header_image(1, bgra, theme);
  const std::uint8_t* picture_2x = double_density ? build_header_image(2, bgra, theme) : nullptr;
  if (!picture_1x && !picture_2x) return;

  // After a successful push there must be no early return before the pop at the end, or the clip
  // and transform would stay on the host's surface.
  if (!surface.PushStateStack || surface.PushStateStack(target) != PF_Err_NONE) return;
  const PF_Rect& frame = event.effect_win.current_frame;
  if (surface.Clip) {
    // The rectangle takes left, top, width and height, hence the differences.
    const DRAWBOT_Rect32 clip{frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top};
    surface.Clip(target, supplier, &clip);
  }
  if (picture_2x) {
    // Back to device pixels, so that the 2x picture lands on the screen pixel for pixel.
    const DRAWBOT_MatrixF32 half{{{0.5f, 0, 0}, {0, 0.5f, 0}, {0, 0, 1}}};
    if (surface.Transform && surface.Transform(target, &half) == PF_Err_NONE)
      draw_picture(*suppliers.get(), surface, supplier, target, frame, picture_2x, 2, bgra);
    else
      draw_picture(*suppliers.get(), surface, supplier, target, frame, picture_1x, 1, bgra);
  } else {
    draw_picture(*suppliers.get(), surface, supplier, target, frame, picture_1x, 1, bgra);
  }
  if (surface.PopStateStack) surface.PopStateStack(target);
}

}  // namespace

// The boxes do not overlap, so their order does not matter. With a frame at left 100, top 200, the
// point (240, 230) gives dx 140 and dy 30, which is in the second box: the web link.
int header_hit_test(const PF_EventExtra& event, PF_Point point) {
  const PF_Rect& frame = event.effect_win.current_frame;
  // Differences wrap as 32-bit integers do.
  const auto dx = static_cast<std::int32_t>(static_cast<std::uint32_t>(point.x) - static_cast<std::uint32_t>(frame.left));
  const auto dy = static_cast<std::int32_t>(static_cast<std::uint32_t>(point.y) - static_cast<std::uint32_t>(frame.top));
  for (const HitRegion& r : kHitRegions) {
    if (dx >= r.x0 && dx <= r.x1 && dy >= r.y0 && dy <= r.y1) return r.hit;
  }
  return kHeaderHitNone;
}

PF_Err handle_event(PF_InData* in_data, PF_OutData* out_data, PF_EventExtra* extra) {
  // contextH is a pointer to a pointer, so both levels are tested before w_type is read.
  if (!extra || !extra->contextH || !*extra->contextH) return PF_Err_NONE;
  // The header is parameter 1 in param_list.h; index 0 is let through as well.
  if ((*extra->contextH)->w_type != PF_Window_EFFECT || extra->effect_win.area != PF_EA_CONTROL ||
      extra->effect_win.index > 1)
    return PF_Err_NONE;
  switch (extra->e_type) {
    case PF_Event_DO_CLICK: {
      const int hit = header_hit_test(*extra, extra->u.do_click.screen_point);
      if (hit == kHeaderHitNone) return PF_Err_NONE;
      // Set before the click count is looked at, so that a repeated click is kept from the host
      // without opening the address or the About text again.
      extra->evt_out_flags = PF_EO_HANDLED_EVENT;
      if (extra->u.do_click.num_clicks > 1) return PF_Err_NONE;  // a double click is consumed
      if (hit == kHeaderHitWebLink) {
        open_web_address(kMakerUrl);  // a refused or failed opening is silent
      } else if (out_data) {
        // The host shows return_msg to the user once the command returns.
        format_about_text(out_data->return_msg, kAboutBufferBytes);
      }
      return PF_Err_NONE;
    }
    case PF_Event_ADJUST_CURSOR:
      // Outside the boxes the event stays unhandled, which leaves the cursor to the host.
      if (header_hit_test(*extra, extra->u.adjust_cursor.screen_point) != kHeaderHitNone) {
        extra->u.adjust_cursor.set_cursor = PF_Cursor_FINGER_POINTER;
        extra->evt_out_flags = PF_EO_HANDLED_EVENT;
      }
      return PF_Err_NONE;
    case PF_Event_DRAW:
      draw_header(in_data, *extra);
      // draw_header returns no result, so the event counts as handled even if nothing was drawn.
      extra->evt_out_flags = PF_EO_HANDLED_EVENT;
      return PF_Err_NONE;
    default:
      return PF_Err_NONE;
  }
}
