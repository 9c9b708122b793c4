// The effect controls panel: events, the drawing suites over a software canvas, theme colours.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

#include "host_internal.h"
#include "suite_tables.h"

namespace {

// Every handle the panel has handed out and not taken back, so that a stale or foreign handle is
// refused instead of followed.
std::mutex g_registry_lock;
// The key is the handle value as the effect holds it, the value the object behind it. The two
// differ for contexts, where the handle is the address of a slot in context_pointers; for the
// other objects they are the same address. The mutex protects the map itself.
std::map<const void*, PanelObject*> g_registry;

void enrol(const void* handle, PanelObject* object) {
  std::lock_guard<std::mutex> guard(g_registry_lock);
  g_registry[handle] = object;
}

void withdraw(const void* handle) {
  std::lock_guard<std::mutex> guard(g_registry_lock);
  g_registry.erase(handle);
}

// Finds a handle by its address alone, without reading through it, so an unknown pointer gives
// null. The kind must match too: a surface passed where a supplier is expected also gives null,
// which is what makes the static_cast to PanelImage valid after a lookup of kind image.
PanelObject* lookup(const void* handle, PanelObject::Kind kind) {
  std::lock_guard<std::mutex> guard(g_registry_lock);
  const auto it = g_registry.find(handle);
  return it != g_registry.end() && it->second->kind == kind ? it->second : nullptr;
}

// The 1 in the corner matters once matrices are multiplied: it carries the translation row of the
// second matrix into the product. With 0 there, a translation already in place would be lost.
DRAWBOT_MatrixF32 scale_matrix(float s) {
  DRAWBOT_MatrixF32 m{};
  m.mat[0][0] = s;
  m.mat[1][1] = s;
  m.mat[2][2] = 1;
  return m;
}

// Row vectors: a point is transformed by a first, then by b.
DRAWBOT_MatrixF32 multiply(const DRAWBOT_MatrixF32& a, const DRAWBOT_MatrixF32& b) {
  // Starts from zeros because the loop accumulates into the cells.
  DRAWBOT_MatrixF32 m{};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      for (int k = 0; k < 3; ++k) m.mat[r][c] += a.mat[r][k] * b.mat[k][c];
    }
  }
  return m;
}

// Reads the first two columns only, with the translation in the bottom row. The third column is
// ignored, so there is no perspective divide and transforms are taken as affine.
void apply(const DRAWBOT_MatrixF32& m, double x, double y, double& ox, double& oy) {
  ox = x * m.mat[0][0] + y * m.mat[1][0] + m.mat[2][0];
  oy = x * m.mat[0][1] + y * m.mat[1][1] + m.mat[2][1];
}

// The device-space bounding box of a user-space rectangle.
void device_box(const DRAWBOT_MatrixF32& m, double x0, double y0, double x1, double y1, double box[4]) {
  // Starts inverted so that the first corner sets all four sides. All four corners are needed
  // because a mirroring or rotating matrix can make any of them the extreme: with a horizontal
  // scale of -1, x from 0 to 10 becomes -10 to 0, and the corner at 10 gives the left side.
  box[0] = box[1] = INFINITY;
  box[2] = box[3] = -INFINITY;
  for (double x : {x0, x1}) {
    for (double y : {y0, y1}) {
      double dx, dy;
      apply(m, x, y, dx, dy);
      box[0] = std::min(box[0], dx);
      box[1] = std::min(box[1], dy);
      box[2] = std::max(box[2], dx);
      box[3] = std::max(box[3], dy);
    }
  }
}

// Starts a drawing afresh: the canvas is background colour at device resolution, three floats per
// pixel and no alpha. A 200 by 30 panel at screen scale 2 gets a 400 by 60 canvas of 72000 floats.
// The records and counters are cleared along with it, so they describe what was drawn since this
// call.
void reset_surface(HostPanel& p) {
  p.canvas_width = p.width * p.screen_scale;
  p.canvas_height = p.height * p.screen_scale;
  p.canvas.assign(static_cast<size_t>(p.canvas_width) * p.canvas_height * 3, 0.0f);
  // Theme colours have 16-bit channels, so 65535 maps to 1.0.
  const float bg[3] = {p.background.red / 65535.0f, p.background.green / 65535.0f, p.background.blue / 65535.0f};
  for (size_t i = 0; i < p.canvas.size(); ++i) p.canvas[i] = bg[i % 3];
  p.state = PanelSurfaceState{};
  // The base transform holds the screen scale, so the effect draws in unscaled panel units, and
  // the clip starts as the whole canvas in device pixels.
  p.state.transform = scale_matrix(static_cast<float>(p.screen_scale));
  p.state.clip_right = static_cast<float>(p.canvas_width);
  p.state.clip_bottom = static_cast<float>(p.canvas_height);
  // Drops states left by pushes without a matching pop, so that they can't be popped during the
  // next draw.
  p.stack.clear();
  p.drawn.clear();
  p.clips.clear();
  p.pushes = p.pops = 0;
}

// Straight 8-bit channels of an image texel, premultiplied; outside the image, transparent.
void texel(const PanelImage& img, int x, int y, float out[4]) {
  if (x < 0 || y < 0 || x >= img.width || y >= img.height) {
    out[0] = out[1] = out[2] = out[3] = 0;
    return;
  }
  // Rows are tightly packed here, four bytes per texel, because new_image_from_buffer removes the
  // padding of the source rows. It also admits just two layouts, so whatever is not BGRA is ARGB.
  const std::uint8_t* p = &img.pixels[(static_cast<size_t>(y) * img.width + x) * 4];
  float r, g, b, a;
  if (img.layout == kDRAWBOT_PixelLayout_32BGRA_Straight) {
    b = p[0], g = p[1], r = p[2], a = p[3];
  } else {
    a = p[0], r = p[1], g = p[2], b = p[3];
  }
  // Alpha is scaled first because the colours are multiplied by it. ARGB bytes 128, 255, 0, 0 give
  // alpha and red of about 0.502, green and blue 0.
  a /= 255.0f;
  out[0] = r / 255.0f * a;
  out[1] = g / 255.0f * a;
  out[2] = b / 255.0f * a;
  out[3] = a;
}

// Bilinear between texel centres, premultiplied.
void sample(const PanelImage& img, double u, double v, float out[4]) {
  // Texel centres lie at half units, hence the shift: u = 0.5 gives fx = 0 and returns texel 0
  // unmixed. At u = 0, fx is -0.5, floor gives x0 = -1 and tx = 0.5, so the edge is an even mix of
  // transparent and texel 0. A plain cast would round -0.5 to 0 and make the weight negative.
  const double fx = u - 0.5, fy = v - 0.5;
  const int x0 = static_cast<int>(std::floor(fx)), y0 = static_cast<int>(std::floor(fy));
  const float tx = static_cast<float>(fx - x0), ty = static_cast<float>(fy - y0);
  float t00[4], t10[4], t01[4], t11[4];
  texel(img, x0, y0, t00);
  texel(img, x0 + 1, y0, t10);
  texel(img, x0, y0 + 1, t01);
  texel(img, x0 + 1, y0 + 1, t11);
  for (int c = 0; c < 4; ++c) {
    const float top = t00[c] + (t10[c] - t00[c]) * tx;
    const float bottom = t01[c] + (t11[c] - t01[c]) * tx;
    out[c] = top + (bottom - top) * ty;
  }
}

// Draws by inverse mapping: it walks the canvas pixels under the image's device box and samples
// the image at each centre, so scaling up leaves no holes. Expects opacity already clamped to 0 to
// 1, as draw_image does.
void composite(HostPanel& p, const PanelImage& img, const DRAWBOT_PointF32& origin, float opacity) {
  const DRAWBOT_MatrixF32& m = p.state.transform;
  const double det = static_cast<double>(m.mat[0][0]) * m.mat[1][1] - static_cast<double>(m.mat[0][1]) * m.mat[1][0];
  // A transform that flattens the image to a line or point has no inverse; nothing is drawn, and
  // the division by det below is avoided.
  if (std::fabs(det) < 1e-12) return;
  double box[4];
  device_box(m, origin.x, origin.y, origin.x + img.width, origin.y + img.height, box);
  // The box is cut by the clip and by the canvas, which also keeps the pixel index below within
  // the canvas. When they don't overlap, right ends up at or before left and the loops don't run.
  const double left = std::max({box[0], static_cast<double>(p.state.clip_left), 0.0});
  const double top = std::max({box[1], static_cast<double>(p.state.clip_top), 0.0});
  const double right = std::min({box[2], static_cast<double>(p.state.clip_right), static_cast<double>(p.canvas_width)});
  const double bottom =
      std::min({box[3], static_cast<double>(p.state.clip_bottom), static_cast<double>(p.canvas_height)});
  // Pixels whose centres lie inside [left, right) x [top, bottom).
  const int x_first = static_cast<int>(std::ceil(left - 0.5)), x_end = static_cast<int>(std::ceil(right - 0.5));
  // For example, from 1.2 to 3.5 the first pixel is ceil(0.7) = 1 and the end is ceil(3.0) = 3:
  // pixel 1 has its centre at 1.5 and is in, pixel 3 has its centre exactly on the far edge and is
  // out. Images that share an edge thus don't both claim a pixel there.
  const int y_first = static_cast<int>(std::ceil(top - 0.5)), y_end = static_cast<int>(std::ceil(bottom - 0.5));
  for (int y = y_first; y < y_end; ++y) {
    for (int x = x_first; x < x_end; ++x) {
      // The pixel centre back in the image's coordinates.
      const double dx = x + 0.5 - m.mat[2][0], dy = y + 0.5 - m.mat[2][1];
      // The inverse of the 2 by 2 part, after the translation was taken off. At a pure scale of 2,
      // det is 4 and the centre 5.5 goes back to 5.5 * 2 / 4 = 2.75.
      const double ux = (dx * m.mat[1][1] - dy * m.mat[1][0]) / det;
      const double uy = (dy * m.mat[0][0] - dx * m.mat[0][1]) / det;
      float s[4];
      sample(img, ux - origin.x, uy - origin.y, s);
      const float a = s[3] * opacity;
      // Under a rotation the box also covers pixels outside the image; they sample as transparent
      // and are skipped here.
      if (a <= 0) continue;
      float* d = &p.canvas[(static_cast<size_t>(y) * p.canvas_width + x) * 3];
      // Source over an opaque canvas. The sample is premultiplied, so it is scaled by opacity but
      // not by alpha again: a white texel of alpha 0.5 at opacity 0.5 over black gives 0.5 * 0.5 +
      // 0 * 0.75 = 0.25.
      for (int c = 0; c < 3; ++c) d[c] = std::clamp(s[c] * opacity + d[c] * (1 - a), 0.0f, 1.0f);
    }
  }
}

// ---- Custom UI suite ----------------------------------------------------------------------------

PF_Err get_drawing_reference(const PF_ContextH context, DRAWBOT_DrawRef* draw_ref) {
  // The callbacks below share this order: handles and pointers are checked first, then the switch
  // for the call may return its error, and the work comes last. A switched failure therefore
  // leaves the panel's drawing state as it was.
  PanelObject* c = lookup(context, PanelObject::context);
  if (!c || !draw_ref) return PF_Err_BAD_CALLBACK_PARAM;
  HostPanel& p = *c->panel;
  if (const PF_Err err = p.calls[PanelCall::drawing_reference].call()) return err;
  // Only the effect controls window is drawn on here.
  if (c != &p.context_objects[PF_Window_EFFECT - 1]) return PF_Err_BAD_CALLBACK_PARAM;
  *draw_ref = reinterpret_cast<DRAWBOT_DrawRef>(&p.draw_object);
  return PF_Err_NONE;
}

// ---- Draw suite ---------------------------------------------------------------------------------

PF_Err get_supplier(DRAWBOT_DrawRef draw_ref, DRAWBOT_SupplierRef* supplier) {
  PanelObject* d = lookup(draw_ref, PanelObject::draw_ref);
  if (!d || !supplier) return PF_Err_BAD_CALLBACK_PARAM;
  if (const PF_Err err = d->panel->calls[PanelCall::get_supplier].call()) return err;
  *supplier = reinterpret_cast<DRAWBOT_SupplierRef>(&d->panel->supplier_object);
  return PF_Err_NONE;
}

PF_Err get_surface(DRAWBOT_DrawRef draw_ref, DRAWBOT_SurfaceRef* surface) {
  PanelObject* d = lookup(draw_ref, PanelObject::draw_ref);
  if (!d || !surface) return PF_Err_BAD_CALLBACK_PARAM;
  if (const PF_Err err = d->panel->calls[PanelCall::get_surface].call()) return err;
  *surface = reinterpret_cast<DRAWBOT_SurfaceRef>(&d->panel->surface_object);
  return PF_Err_NONE;
}

// ---- Supplier suite -----------------------------------------------------------------------------

PF_Err new_image_from_buffer(DRAWBOT_SupplierRef supplier, A_long width, A_long height, A_long row_bytes,
                             DRAWBOT_PixelLayout layout, const void* pixels, DRAWBOT_ImageRef* image) {
  PanelObject* s = lookup(supplier, PanelObject::supplier);
  if (!s || !image) return PF_Err_BAD_CALLBACK_PARAM;
  HostPanel& p = *s->panel;
  if (const PF_Err err = p.calls[PanelCall::new_image].call()) return err;
  // Checked after the switch, so an error set there is returned even for a bad buffer. Rows may be
  // longer than width * 4 bytes but not shorter, which also rules out negative strides.
  if (!pixels || width <= 0 || height <= 0 || row_bytes < width * 4 ||
      (layout != kDRAWBOT_PixelLayout_32ARGB_Straight && layout != kDRAWBOT_PixelLayout_32BGRA_Straight))
    return PF_Err_BAD_CALLBACK_PARAM;
  try {
    auto* img = new PanelImage;
    img->kind = PanelObject::image;
    img->panel = &p;
    img->width = width;
    img->height = height;
    img->layout = layout;
    img->pixels.resize(static_cast<size_t>(width) * height * 4);
    // Copies the pixels, so the effect may free or reuse its buffer after the call. With width 3
    // and row_bytes 16, 12 bytes of each row are kept and 4 skipped.
    for (A_long y = 0; y < height; ++y) {
      std::memcpy(&img->pixels[static_cast<size_t>(y) * width * 4],
                  static_cast<const std::uint8_t*>(pixels) + static_cast<size_t>(y) * row_bytes,
                  static_cast<size_t>(width) * 4);
    }
    // The set owns the image until release_object takes it out; the panel's destructor deletes
    // what remains.
    p.images.insert(img);
    // A running total that a release doesn't lower, unlike the size of images.
    ++p.images_made;
    enrol(img, img);
    *image = reinterpret_cast<DRAWBOT_ImageRef>(img);
    return PF_Err_NONE;
  } catch (...) {
    return PF_Err_OUT_OF_MEMORY;
  }
}

// The pixel layout queries share this body; the pointer to member picks which of the panel's
// switches is reported, as 1 or 0.
PF_Err answer(DRAWBOT_SupplierRef supplier, PanelCall which, bool HostPanel::*field, DRAWBOT_Boolean* out) {
  PanelObject* s = lookup(supplier, PanelObject::supplier);
  if (!s || !out) return PF_Err_BAD_CALLBACK_PARAM;
  if (const PF_Err err = s->panel->calls[which].call()) return err;
  *out = s->panel->*field ? 1 : 0;
  return PF_Err_NONE;
}

PF_Err supports_bgra(DRAWBOT_SupplierRef s, DRAWBOT_Boolean* out) {
  return answer(s, PanelCall::supports_bgra, &HostPanel::supports_bgra, out);
}
PF_Err prefers_bgra(DRAWBOT_SupplierRef s, DRAWBOT_Boolean* out) {
  return answer(s, PanelCall::prefers_bgra, &HostPanel::prefers_bgra, out);
}
PF_Err supports_argb(DRAWBOT_SupplierRef s, DRAWBOT_Boolean* out) {
  return answer(s, PanelCall::supports_argb, &HostPanel::supports_argb, out);
}

PF_Err release_object(DRAWBOT_ObjectRef object) {
  PanelObject* o = lookup(object, PanelObject::image);
  if (!o) return PF_Err_BAD_CALLBACK_PARAM;  // only images are the effect's to release
  HostPanel& p = *o->panel;
  // A switched failure returns before anything is freed: the image stays registered, can still be
  // drawn, and still belongs to the panel.
  if (const PF_Err err = p.calls[PanelCall::release_object].call()) return err;
  auto* img = static_cast<PanelImage*>(o);
  // The handle leaves the registry before the memory goes, so a lookup can't find a deleted image
  // and a repeated release is refused.
  withdraw(img);
  p.images.erase(img);
  delete img;
  return PF_Err_NONE;
}

// ---- Surface suites -----------------------------------------------------------------------------

HostPanel* surface_panel(DRAWBOT_SurfaceRef surface) {
  PanelObject* s = lookup(surface, PanelObject::surface);
  return s ? s->panel : nullptr;
}

PF_Err push_state(DRAWBOT_SurfaceRef surface) {
  HostPanel* p = surface_panel(surface);
  if (!p) return PF_Err_BAD_CALLBACK_PARAM;
  if (const PF_Err err = p->calls[PanelCall::push_state].call()) return err;
  // Saves the transform and the clip together; pop_state brings both back.
  p->stack.push_back(p->state);
  ++p->pushes;
  return PF_Err_NONE;
}

PF_Err pop_state(DRAWBOT_SurfaceRef surface) {
  HostPanel* p = surface_panel(surface);
  if (!p) return PF_Err_BAD_CALLBACK_PARAM;
  if (const PF_Err err = p->calls[PanelCall::pop_state].call()) return err;
  // A pop without a push is an error and is not counted, so pops can't exceed pushes.
  if (p->stack.empty()) return PF_Err_BAD_CALLBACK_PARAM;
  p->state = p->stack.back();
  p->stack.pop_back();
  ++p->pops;
  return PF_Err_NONE;
}

// Narrows the clip to its overlap with the rectangle. Nothing here widens it again; that takes a
// pop_state. The supplier is checked for being a valid handle but not otherwise used.
PF_Err clip(DRAWBOT_SurfaceRef surface, DRAWBOT_SupplierRef supplier, const DRAWBOT_Rect32* rect) {
  HostPanel* p = surface_panel(surface);
  if (!p || !rect || !lookup(supplier, PanelObject::supplier)) return PF_Err_BAD_CALLBACK_PARAM;
  if (const PF_Err err = p->calls[PanelCall::clip].call()) return err;
  // Recorded as the effect passed it, in its own units, before the transform is applied.
  p->clips.push_back(*rect);
  double box[4];
  device_box(p->state.transform, rect->left, rect->top, static_cast<double>(rect->left) + rect->width,
             static_cast<double>(rect->top) + rect->height, box);
  // The clip is kept as an upright device box, so a rotated rectangle clips to its bounding box.
  // At scale 2, left 10 and width 20 cover 20 to 60; if the clip ended at 50, it becomes 20 to 50.
  // Disjoint rectangles leave right below left, which composite treats as nothing to draw.
  p->state.clip_left = std::max(p->state.clip_left, static_cast<float>(box[0]));
  p->state.clip_top = std::max(p->state.clip_top, static_cast<float>(box[1]));
  p->state.clip_right = std::min(p->state.clip_right, static_cast<float>(box[2]));
  p->state.clip_bottom = std::min(p->state.clip_bottom, static_cast<float>(box[3]));
  return PF_Err_NONE;
}

PF_Err transform(DRAWBOT_SurfaceRef surface, const DRAWBOT_MatrixF32* m) {
  HostPanel* p = surface_panel(surface);
  if (!p || !m) return PF_Err_BAD_CALLBACK_PARAM;
  if (const PF_Err err = p->calls[PanelCall::transform].call()) return err;
  // The new matrix goes first, so it acts in the effect's current units. With the base scale of 2,
  // a translation by (10, 5) moves the origin to device point (20, 10); the other order would give
  // (10, 5).
  p->state.transform = multiply(*m, p->state.transform);
  return PF_Err_NONE;
}

PF_Err draw_image(DRAWBOT_SurfaceRef surface, DRAWBOT_ImageRef image, const DRAWBOT_PointF32* origin, float opacity) {
  HostPanel* p = surface_panel(surface);
  PanelObject* o = lookup(image, PanelObject::image);
  // An image made by another panel's supplier is refused, even though its handle is in the
  // registry.
  if (!p || !o || o->panel != p || !origin) return PF_Err_BAD_CALLBACK_PARAM;
  if (const PF_Err err = p->calls[PanelCall::draw_image].call()) return err;
  const auto& img = *static_cast<PanelImage*>(o);
  // The record copies what it needs, the transform and clip in force included, so it stays valid
  // after the effect releases the image or pops the state. The opacity is kept as passed; only the
  // value given to composite is clamped.
  PanelDrawnImage record;
  record.width = img.width;
  record.height = img.height;
  record.layout = img.layout;
  record.origin = *origin;
  record.opacity = opacity;
  record.state = p->state;
  // Recording comes before painting, so when memory runs out the canvas is still untouched.
  try {
    p->drawn.push_back(record);
  } catch (...) {
    return PF_Err_OUT_OF_MEMORY;
  }
  composite(*p, img, *origin, std::clamp(opacity, 0.0f, 1.0f));
  return PF_Err_NONE;
}

PF_Err screen_scale(DRAWBOT_SurfaceRef surface, float* scale) {
  HostPanel* p = surface_panel(surface);
  if (!p || !scale) return PF_Err_BAD_CALLBACK_PARAM;
  if (const PF_Err err = p->calls[PanelCall::screen_scale].call()) return err;
  *scale = static_cast<float>(p->screen_scale);
  return PF_Err_NONE;
}

// ---- Application suite --------------------------------------------------------------------------

PF_Err app_get_color(PF_App_ColorType type, PF_App_Color* color) {
  // This callback gets no handle to look up, so the session comes from the call running on this
  // thread; without one, the call is refused.
  HostSession* host = host_call_session();
  if (!host || !color) return PF_Err_BAD_CALLBACK_PARAM;
  HostPanel& p = host->panel;
  if (const PF_Err err = p.calls[PanelCall::app_color].call()) return err;
  // Lets a single colour fail while the others still answer, unlike the switch above, which
  // applies to the call whatever the colour.
  if (p.failing_colors.count(type)) return PF_Err_BAD_CALLBACK_PARAM;
  switch (type) {
    case PF_App_Color_PANEL_BACKGROUND:
      *color = p.background;
      return PF_Err_NONE;
    case PF_App_Color_TEXT:
      *color = p.text;
      return PF_Err_NONE;
    case PF_App_Color_HOT_TEXT:
      *color = p.hot_text;
      return PF_Err_NONE;
    default:
      return PF_Err_BAD_CALLBACK_PARAM;
  }
}

// A template because the two versions of the surface suite are separate types that share these
// entry names.
template <class Suite>
void fill_surface(HostPanel& p, Suite& s) {
  s.PushStateStack = p.calls[PanelCall::push_state].offer(push_state);
  s.PopStateStack = p.calls[PanelCall::pop_state].offer(pop_state);
  s.Clip = p.calls[PanelCall::clip].offer(clip);
  s.Transform = p.calls[PanelCall::transform].offer(transform);
  s.DrawImage = p.calls[PanelCall::draw_image].offer(draw_image);
}

}  // namespace

// The registry keeps addresses of this object's own members, so a panel must stay where it was
// constructed for as long as its handles are in use.
HostPanel::HostPanel() {
  for (int i = 0; i < 3; ++i) {
    contexts[i].w_type = static_cast<PF_WindowType>(PF_Window_COMP + i);
    context_pointers[i] = &contexts[i];
    context_objects[i].kind = PanelObject::context;
    context_objects[i].panel = this;
    // A context handle is a pointer to a pointer, so the slot's address is registered and the
    // object that names kind and panel sits beside it.
    enrol(&context_pointers[i], &context_objects[i]);
  }
  draw_object = {PanelObject::draw_ref, this};
  supplier_object = {PanelObject::supplier, this};
  surface_object = {PanelObject::surface, this};
  for (PanelObject* o : {&draw_object, &supplier_object, &surface_object}) enrol(o, o);
  reset_surface(*this);
}

// Handles are withdrawn while the members still exist, so none is left in the registry pointing
// into a destroyed panel. Images the effect didn't release are deleted here.
HostPanel::~HostPanel() {
  for (int i = 0; i < 3; ++i) withdraw(&context_pointers[i]);
  for (PanelObject* o : {&draw_object, &supplier_object, &surface_object}) withdraw(o);
  for (PanelImage* img : images) {
    withdraw(img);
    delete img;
  }
}

HostSwitch& host_panel_call(HostSession& host, PanelCall which) { return host.panel.calls[which]; }

void host_fail_panel(HostSession& host, PanelCall which, PF_Err error, int succeed_first) {
  host_panel_call(host, which).fail(error, succeed_first);
}

// Raises the flag and no more; tables already handed out keep their entries until
// panel_suite_table fills them again.
void host_remove_panel(HostSession& host, PanelCall which) { host_panel_call(host, which).absent = true; }

// Takes colours as 0xRRGGBB. Multiplying by 0x101 repeats the byte, so 0x80 becomes 0x8080 and
// 0xFF becomes 0xFFFF, covering the full 16-bit range. A new background reaches the canvas at the
// next reset_surface, which host_draw_header does first.
void host_set_theme(HostSession& host, std::uint32_t background, std::uint32_t text, std::uint32_t hot_text) {
  auto wide = [](std::uint32_t rgb) {
    auto channel = [&](int shift) { return static_cast<A_u_short>(((rgb >> shift) & 0xFF) * 0x101); };
    return PF_App_Color{channel(16), channel(8), channel(0)};
  };
  host.panel.background = wide(background);
  host.panel.text = wide(text);
  host.panel.hot_text = wide(hot_text);
}

// Null for a window type outside the three that have contexts; the check also keeps the index
// within the array.
PF_ContextH host_panel_context(HostSession& host, PF_WindowType window) {
  if (window < PF_Window_COMP || window > PF_Window_EFFECT) return nullptr;
  return &host.panel.context_pointers[window - PF_Window_COMP];
}

PF_EventExtra host_header_event(HostSession& host, PF_EventType type) {
  PF_EventExtra e{};
  e.contextH = host_panel_context(host, PF_Window_EFFECT);
  e.e_type = type;
  e.effect_win.index = host.panel.header_index;
  e.effect_win.area = PF_EA_CONTROL;
  e.effect_win.current_frame = host.panel.header_frame;
  return e;
}

// The effect answers inside extra, so the caller's copy is changed and the flags are read after
// the send.
PanelEventResult host_send_event(HostSession& host, PF_EventExtra& extra) {
  PF_OutData out{};
  PanelEventResult r;
  r.err = host_send(host, PF_Cmd_EVENT, out, &extra);
  r.out_flags = extra.evt_out_flags;
  // The event data is a union, so the cursor field has meaning for this event type alone.
  if (extra.e_type == PF_Event_ADJUST_CURSOR) r.cursor = extra.u.adjust_cursor.set_cursor;
  // The length is bounded by the buffer, so a message that fills it without a terminating zero is
  // still read correctly.
  r.message.assign(out.return_msg, strnlen(out.return_msg, sizeof out.return_msg));
  return r;
}

// The canvas, records and counters stay as the effect left them until the next draw, for the
// caller to inspect.
PanelEventResult host_draw_header(HostSession& host) {
  reset_surface(host.panel);
  PF_EventExtra e = host_header_event(host, PF_Event_DRAW);
  e.u.draw.update_rect = host.panel.header_frame;
  return host_send_event(host, e);
}

// The point is relative to the header's corner; with the frame's left at 10, x = 5 is sent as 15.
PanelEventResult host_click_header(HostSession& host, int x, int y, int clicks) {
  PF_EventExtra e = host_header_event(host, PF_Event_DO_CLICK);
  e.u.do_click.screen_point = {host.panel.header_frame.left + x, host.panel.header_frame.top + y};
  e.u.do_click.num_clicks = clicks;
  return host_send_event(host, e);
}

PanelEventResult host_cursor_over_header(HostSession& host, int x, int y) {
  PF_EventExtra e = host_header_event(host, PF_Event_ADJUST_CURSOR);
  e.u.adjust_cursor.screen_point = {host.panel.header_frame.left + x, host.panel.header_frame.top + y};
  // Set beforehand, so an effect that leaves the cursor alone is reported as showing the arrow.
  e.u.adjust_cursor.set_cursor = PF_Cursor_ARROW;
  return host_send_event(host, e);
}

// Coordinates are device pixels, not panel units: at screen scale 2, panel position (5, 3) begins
// at pixel (10, 6). Outside the canvas the result is a default PanelRgb.
PanelRgb host_panel_pixel(const HostSession& host, int x, int y) {
  const HostPanel& p = host.panel;
  if (x < 0 || y < 0 || x >= p.canvas_width || y >= p.canvas_height) return {};
  const float* c = &p.canvas[(static_cast<size_t>(y) * p.canvas_width + x) * 3];
  return {c[0], c[1], c[2]};
}

// Three bytes per pixel in rows without padding. Adding 0.5 rounds to nearest: 0.5 becomes 127.5 +
// 0.5 = 128.
std::vector<std::uint8_t> host_panel_rgb8(const HostSession& host) {
  std::vector<std::uint8_t> out(host.panel.canvas.size());
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<std::uint8_t>(std::clamp(host.panel.canvas[i], 0.0f, 1.0f) * 255.0f + 0.5f);
  return out;
}

// Name and version must both match exactly, else the answer is null. The tables are members of the
// panel, so the same address is returned at each acquisition and is valid while the panel lives.
const void* panel_suite_table(HostSession& host, const std::string& name, A_long version) {
  HostPanel& p = host.panel;
  if (name == kPFEffectCustomUISuite && version == kPFEffectCustomUISuiteVersion1) {
    set_entry(p.custom_ui_suite.PF_GetDrawingReference,
              p.calls[PanelCall::drawing_reference].offer(get_drawing_reference));
    return &p.custom_ui_suite;
  }
  if (name == kDRAWBOT_DrawSuite && version == kDRAWBOT_DrawSuite_Version1) {
    set_entry(p.draw_suite.GetSupplier, p.calls[PanelCall::get_supplier].offer(get_supplier));
    set_entry(p.draw_suite.GetSurface, p.calls[PanelCall::get_surface].offer(get_surface));
    return &p.draw_suite;
  }
  if (name == kDRAWBOT_SupplierSuite && version == kDRAWBOT_SupplierSuite_Version1) {
    DRAWBOT_SupplierSuite1& s = p.supplier_suite;
    s.NewImageFromBuffer = p.calls[PanelCall::new_image].offer(new_image_from_buffer);
    s.SupportsPixelLayoutBGRA = p.calls[PanelCall::supports_bgra].offer(supports_bgra);
    s.PrefersPixelLayoutBGRA = p.calls[PanelCall::prefers_bgra].offer(prefers_bgra);
    s.SupportsPixelLayoutARGB = p.calls[PanelCall::supports_argb].offer(supports_argb);
    s.ReleaseObject = p.calls[PanelCall::release_object].offer(release_object);
    return &s;
  }
  if (name == kDRAWBOT_SurfaceSuite && version == kDRAWBOT_SurfaceSuite_Version1) {
    fill_surface(p, p.surface_suite1);
    return &p.surface_suite1;
  }
  // Version 2 has its own table, which adds the screen scale query to the shared entries.
  if (name == kDRAWBOT_SurfaceSuite && version == kDRAWBOT_SurfaceSuite_Version2) {
    fill_surface(p, p.surface_suite2);
    p.surface_suite2.GetTransformToScreenScale = p.calls[PanelCall::screen_scale].offer(screen_scale);
    return &p.surface_suite2;
  }
  if (name == kPFAppSuite && version == kPFAppSuiteVersion1) {
    set_entry(p.app_suite.PF_AppGetColor, p.calls[PanelCall::app_color].offer(app_get_color));
    return &p.app_suite;
  }
  return nullptr;
}
