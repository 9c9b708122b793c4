/*
 * Reads glyph outlines through FreeType, flattens their curves into chords and draws those as
 * signed-distance tiles. A handle from FontFaces::open leads to an outline, one of the scale
 * functions turns its extent into texels per unit, place_outline gives the chords in tile
 * coordinates, and draw_tile turns them into bytes and an ink area. FreeType state lives in
 * FontFaces alone; drawing works on plain chords, which is what lets draw_tiles spread it over
 * threads.
 */
#include "glyph_maker.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

namespace {

// The state FreeType's callbacks share through their user pointer. `cur` is the last point added
// and the start of the next segment; contour() needs a move_to to have opened a contour first.
struct Flattener {
  GlyphOutline* out;
  OutlinePoint cur{0, 0};
  double tol;  // font units
  std::vector<OutlinePoint>& contour() { return out->contours.back(); }
  void add(OutlinePoint p) {
    contour().push_back(p);
    cur = p;
  }
};

OutlinePoint to_pt(const FT_Vector* v) { return {static_cast<double>(v->x), static_cast<double>(v->y)}; }

// Returning zero, here and in the other callbacks, tells FreeType to carry on; any other value
// would abort the decomposition.
int move_to(const FT_Vector* to, void* user) {
  auto* f = static_cast<Flattener*>(user);
  f->out->contours.emplace_back();
  f->add(to_pt(to));
  return 0;
}

int line_to(const FT_Vector* to, void* user) {
  static_cast<Flattener*>(user)->add(to_pt(to));
  return 0;
}

int conic_to(const FT_Vector* control, const FT_Vector* to, void* user) {
  auto* f = static_cast<Flattener*>(user);
  const OutlinePoint p0 = f->cur, p1 = to_pt(control), p2 = to_pt(to);
  // chord error of a quadratic split into n pieces is |p0 - 2 p1 + p2| / (4 n^2)
  const double dd = std::hypot(p0.x - 2 * p1.x + p2.x, p0.y - 2 * p1.y + p2.y);
  // With 1000 units per em tol is 0.05, so dd = 75 gives sqrt(75 / 0.2) = 19.4 and 20 pieces. The
  // lower bound of 1 matters for a straight curve: dd is 0 there, and no pieces would lose its end
  // point.
  const int n = std::clamp(static_cast<int>(std::ceil(std::sqrt(dd / (4 * f->tol)))), 1, 1024);
  // Starts at 1 because p0 is already in the contour; the last step has t = 1 and lands on p2.
  for (int i = 1; i <= n; ++i) {
    const double t = static_cast<double>(i) / n, s = 1 - t;
    f->add({s * s * p0.x + 2 * s * t * p1.x + t * t * p2.x, s * s * p0.y + 2 * s * t * p1.y + t * t * p2.y});
  }
  return 0;
}

int cubic_to(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
  auto* f = static_cast<Flattener*>(user);
  const OutlinePoint p0 = f->cur, p1 = to_pt(c1), p2 = to_pt(c2), p3 = to_pt(to);
  const double d1 = std::hypot(p0.x - 2 * p1.x + p2.x, p0.y - 2 * p1.y + p2.y);
  const double d2 = std::hypot(p1.x - 2 * p2.x + p3.x, p1.y - 2 * p2.y + p3.y);
  // chord error bound of a cubic split into n pieces: 3/4 max(d1, d2) / n^2
  const int n = std::clamp(static_cast<int>(std::ceil(std::sqrt(0.75 * std::max(d1, d2) / f->tol))), 1, 1024);
  for (int i = 1; i <= n; ++i) {
    const double t = static_cast<double>(i) / n, s = 1 - t;
    const double a = s * s * s, b = 3 * s * s * t, c = 3 * s * t * t, d = t * t * t;
    f->add({a * p0.x + b * p1.x + c * p2.x + d * p3.x, a * p0.y + b * p1.y + c * p2.y + d * p3.y});
  }
  return 0;
}

// Crossings of the horizontal line y = py with the edges, sorted by x, with winding direction.
void crossings(const std::vector<OutlineEdge>& edges, double py, std::vector<std::pair<double, int>>& out) {
  out.clear();
  for (const OutlineEdge& e : edges) {
    // The lower end counts and the upper does not, so a line through the vertex joining two rising
    // chords crosses once, not twice. A horizontal chord is neither up nor down, which also keeps
    // the division below from having a zero divisor.
    const bool up = e.a.y <= py && py < e.b.y;
    const bool down = e.b.y <= py && py < e.a.y;
    if (!up && !down) continue;
    const double x = e.a.x + (py - e.a.y) * (e.b.x - e.a.x) / (e.b.y - e.a.y);
    out.push_back({x, up ? 1 : -1});
  }
  std::sort(out.begin(), out.end());
}

}  // namespace

struct FontFaces::Library {
  struct Face {
    std::string path, family;
    FT_Face face = nullptr;
  };
  FT_Library lib = nullptr;
  std::vector<Face> faces;
  // Maps path and family to an index in `faces`. Entries are not removed, so a handle holds for
  // the life of the object.
  std::map<std::string, int> by_key;

  const Face& at(int face) const {
    if (face < 0 || static_cast<size_t>(face) >= faces.size()) throw std::out_of_range("no such font face");
    return faces[static_cast<size_t>(face)];
  }
};

FontFaces::FontFaces() : lib_(std::make_unique<Library>()) {
  if (FT_Init_FreeType(&lib_->lib)) throw std::runtime_error("FreeType did not start");
}

FontFaces::~FontFaces() {
  // Faces go before the library, because FT_Done_FreeType destroys the faces still open and their
  // pointers would then dangle.
  for (auto& f : lib_->faces) FT_Done_Face(f.face);
  FT_Done_FreeType(lib_->lib);
}

// Opening the same path and family again returns the earlier handle; the hint plays no part in the
// key. A failed open records nothing, so a later call tries the file anew.
int FontFaces::open(const std::string& path, const std::string& family, const std::string& hint) {
  const std::string key = path + "|" + family;
  const auto it = lib_->by_key.find(key);
  if (it != lib_->by_key.end()) return it->second;
  FT_Face face = nullptr;
  if (const FT_Error err = FT_New_Face(lib_->lib, path.c_str(), 0, &face)) {
    std::string why = err == FT_Err_Unknown_File_Format ? "not a font file FreeType reads" : "cannot open it";
    if (err == FT_Err_Cannot_Open_Resource) why = "cannot open it";
    throw std::runtime_error(path + ": " + why + (hint.empty() ? "" : " (" + hint + ")"));
  }
  if (!family.empty()) {
    const long faces = face->num_faces;
    bool found = false;
    // Face 0 is already open and is tested first; each later turn closes the previous face before
    // opening the next, so one is open at a time.
    for (long i = 0; i < faces && !found; ++i) {
      if (i > 0) {
        FT_Done_Face(face);
        face = nullptr;
        if (FT_New_Face(lib_->lib, path.c_str(), i, &face)) throw std::runtime_error("cannot read " + path);
      }
      found = face->family_name && std::strcmp(face->family_name, family.c_str()) == 0;
    }
    if (!found) {
      FT_Done_Face(face);
      throw std::runtime_error(path + " has no face " + family);
    }
  }
  lib_->faces.push_back({path, family, face});
  const int handle = static_cast<int>(lib_->faces.size() - 1);
  lib_->by_key[key] = handle;
  return handle;
}

// The reference points into the face list, so a later open of another face may invalidate it.
const std::string& FontFaces::path(int face) const { return lib_->at(face).path; }

std::string FontFaces::family_name(int face) const {
  const FT_Face f = lib_->at(face).face;
  return f->family_name ? f->family_name : "";
}

std::string FontFaces::style_name(int face) const {
  const FT_Face f = lib_->at(face).face;
  return f->style_name ? f->style_name : "";
}

// Callers divide by this, so outline_problem, which turns away a zero, should be asked first.
int FontFaces::units_per_em(int face) const { return lib_->at(face).face->units_per_EM; }

std::string FontFaces::outline_problem(int face) const {
  const FT_Face f = lib_->at(face).face;
  if (FT_HAS_COLOR(f)) return "a colour font (its glyphs are pictures, not outlines)";
  if (!FT_IS_SCALABLE(f) || f->units_per_EM == 0) return "a bitmap font (no outlines)";
  return "";
}

// Index 0 is the font's missing-glyph entry, not a character.
bool FontFaces::has_char(int face, uint32_t cp) const { return FT_Get_Char_Index(lib_->at(face).face, cp) != 0; }

GlyphOutline FontFaces::outline(int face, uint32_t cp) const {
  const Library::Face& ref = lib_->at(face);
  const FT_Face f = ref.face;
  const FT_UInt index = FT_Get_Char_Index(f, cp);
  const std::string name = code_point_name(cp);
  if (index == 0) throw std::runtime_error(ref.path + " has no glyph for " + name);
  // NO_SCALE yields coordinates in font units, so no pixel size has to be set beforehand.
  if (FT_Load_Glyph(f, index, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) ||
      f->glyph->format != FT_GLYPH_FORMAT_OUTLINE) {
    throw std::runtime_error(ref.path + " has no outline for " + name);
  }
  GlyphOutline out;
  Flattener fl{&out, {0, 0}, f->units_per_EM / 20000.0};
  FT_Outline_Funcs funcs{};
  funcs.move_to = move_to;
  funcs.line_to = line_to;
  funcs.conic_to = conic_to;
  funcs.cubic_to = cubic_to;
  if (FT_Outline_Decompose(&f->glyph->outline, &funcs, &fl)) throw std::runtime_error(ref.path + ": bad outline for " + name);
  // The box starts inside out, so the first point sets all four sides. It is taken from flattened
  // points, not from control points, which may lie outside the ink.
  for (const auto& c : out.contours) {
    for (const OutlinePoint& p : c) {
      out.x0 = std::min(out.x0, p.x);
      out.x1 = std::max(out.x1, p.x);
      out.y0 = std::min(out.y0, p.y);
      out.y1 = std::max(out.y1, p.y);
    }
  }
  // Besides blank glyphs such as a space, this stops a box of zero width or height, which the
  // scale functions would divide by.
  if (out.contours.empty() || out.x1 <= out.x0 || out.y1 <= out.y0) {
    throw std::runtime_error(ref.path + ": the glyph for " + name + " has no ink");
  }
  return out;
}

std::string code_point_name(uint32_t cp) {
  char text[16];
  // Pads to four digits but does not cut: 0x41 gives U+0041 and 0x1F600 gives U+1F600.
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(cp));
  return text;
}

// The two maxima are kept apart and may come from different glyphs.
void InkExtent::add(const GlyphOutline& o) {
  width = std::max(width, o.x1 - o.x0);
  height = std::max(height, o.y1 - o.y0);
}

// For ink 1000 units wide the width limit is 39.5 / 1000 = 0.0395, so an asked-for 0.05 is lowered
// to that. Both extents must be above zero.
double limit_scale(double scale, const InkExtent& e) {
  return std::min({scale, kMaxInkWidth / e.width, kMaxInkHeight / e.height});
}

double extent_scale(double target, const InkExtent& e) {
  return limit_scale(target / std::max(e.width, e.height), e);
}

// The limit can win over the target: 30 texels for a reference of 700 units asks for 0.0429, but a
// glyph 1000 units wide in the group lowers it to 0.0395, leaving the reference 27.65 texels tall.
double height_scale(double target, double reference_height, const InkExtent& e) {
  return limit_scale(target / reference_height, e);
}

std::vector<OutlineEdge> place_outline(const GlyphOutline& o, double scale, double cx, double cy) {
  std::vector<OutlineEdge> edges;
  for (const auto& c : o.contours) {
    for (size_t i = 0; i < c.size(); ++i) {
      const OutlinePoint& p = c[i];
      // The modulo joins the last point to the first. Where a contour already ends on its first
      // point, that chord has no length and is dropped below.
      const OutlinePoint& q = c[(i + 1) % c.size()];
      // Subtracting flips y: at scale 0.04 a point 350 units above cy lands at 32 - 14 = 18,
      // nearer the top row.
      const OutlineEdge e{{kSdfCentre + (p.x - cx) * scale, kSdfCentre - (p.y - cy) * scale},
                          {kSdfCentre + (q.x - cx) * scale, kSdfCentre - (q.y - cy) * scale}};
      if (e.a.x != e.b.x || e.a.y != e.b.y) edges.push_back(e);
    }
  }
  return edges;
}

std::vector<OutlineEdge> place_centred(const GlyphOutline& o, double scale) {
  return place_outline(o, scale, 0.5 * (o.x0 + o.x1), 0.5 * (o.y0 + o.y1));
}

GlyphTile draw_tile(const std::vector<OutlineEdge>& edges) {
  GlyphTile t{};
  // Squared distances start at 13 texels, just past the range. A texel no chord reaches keeps that
  // value and clamps to 0 outside the ink or 255 inside.
  std::vector<double> d2(kSdfTile * kSdfTile, (kSdfRange + 1) * (kSdfRange + 1));
  for (const OutlineEdge& e : edges) {
    // The window takes in each texel centre within kSdfRange of the chord; those beyond it would
    // clamp anyway, so skipping them changes no byte.
    const int xa = std::max(0, static_cast<int>(std::floor(std::min(e.a.x, e.b.x) - kSdfRange - 1.5)));
    const int xb = std::min(kSdfTile - 1, static_cast<int>(std::ceil(std::max(e.a.x, e.b.x) + kSdfRange + 0.5)));
    const int ya = std::max(0, static_cast<int>(std::floor(std::min(e.a.y, e.b.y) - kSdfRange - 1.5)));
    const int yb = std::min(kSdfTile - 1, static_cast<int>(std::ceil(std::max(e.a.y, e.b.y) + kSdfRange + 0.5)));
    const double dx = e.b.x - e.a.x, dy = e.b.y - e.a.y;
    const double len2 = dx * dx + dy * dy;
    for (int y = ya; y <= yb; ++y) {
      for (int x = xa; x <= xb; ++x) {
        const double px = x + 0.5 - e.a.x, py = y + 0.5 - e.a.y;
        // Where along the chord the nearest point lies; clamping to 0..1 makes the end points
        // count for texels beyond them.
        double u = len2 > 0 ? (px * dx + py * dy) / len2 : 0.0;
        u = std::clamp(u, 0.0, 1.0);
        const double ex = px - u * dx, ey = py - u * dy;
        double& best = d2[y * kSdfTile + x];
        best = std::min(best, ex * ex + ey * ey);
      }
    }
  }
  std::vector<std::pair<double, int>> cross;
  for (int y = 0; y < kSdfTile; ++y) {
    crossings(edges, y + 0.5, cross);
    // Crossings and texel centres both run left to right, so k only moves forward and a row needs
    // one pass. Any non-zero winding is inside, so overlapping contours that reach 2 stay ink.
    size_t k = 0;
    int winding = 0;
    for (int x = 0; x < kSdfTile; ++x) {
      while (k < cross.size() && cross[k].first < x + 0.5) winding += cross[k++].second;
      const double d = std::sqrt(d2[y * kSdfTile + x]) * (winding != 0 ? -1.0 : 1.0);
      // On the outline d = 0 gives 128; 6 texels inside gives 191 and 6 outside 64.
      const double b = std::floor(255.0 * (0.5 - d / (2 * kSdfRange)) + 0.5);
      t.texel[y * kSdfTile + x] = static_cast<unsigned char>(std::clamp(b, 0.0, 255.0));
    }
  }
  // Ink area under the non-zero rule: exact along each scanline, 16 scanlines per texel.
  constexpr int kSub = 16;
  double area = 0.0;
  for (int s = 0; s < kSdfTile * kSub; ++s) {
    crossings(edges, (s + 0.5) / kSub, cross);
    int winding = 0;
    double start = 0.0;
    for (const auto& [x, dir] : cross) {
      // A span opens when the winding leaves zero and closes when it returns. Crossings +1 at 10,
      // +1 at 15, -1 at 20 and -1 at 30 add 20 once, with the overlap not counted twice.
      const int before = winding;
      winding += dir;
      if (before == 0 && winding != 0) start = x;
      if (before != 0 && winding == 0) area += x - start;
    }
  }
  // A square of 20 by 20 texels sums to 6400 over its 320 scanlines, then 400 square texels, then
  // 400 / 1600 = 0.25.
  t.ink_area_em2 = area / kSub / (kSdfInk * kSdfInk);
  return t;
}

std::vector<GlyphTile> draw_tiles(const std::vector<std::vector<OutlineEdge>>& placed, unsigned threads) {
  std::vector<GlyphTile> tiles(placed.size());
  // hardware_concurrency may return 0 when the count is unknown, hence the floor of one.
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  threads = static_cast<unsigned>(std::min<size_t>(threads, std::max<size_t>(1, placed.size())));
  std::atomic<size_t> next{0};
  std::mutex failed_lock;
  std::exception_ptr failed;
  auto work = [&] {
    try {
      // The atomic increment gives each index to one thread, so tiles are written without a lock.
      for (size_t i; (i = next++) < placed.size();) tiles[i] = draw_tile(placed[i]);
    } catch (...) {
      next = placed.size();  // the others stop too
      const std::lock_guard<std::mutex> hold(failed_lock);
      if (!failed) failed = std::current_exception();
    }
  };
  std::vector<std::thread> pool;
  try {
    // Starts at 1 because the calling thread is a worker too.
    for (unsigned w = 1; w < threads; ++w) pool.emplace_back(work);
  } catch (const std::system_error&) {
    // fewer threads than asked for: the ones started (and this one) draw every tile all the same
  }
  work();
  // Every thread must be joined before `failed` is read and before the locals they refer to go
  // away.
  for (auto& t : pool) t.join();
  if (failed) std::rethrow_exception(failed);
  return tiles;
}
