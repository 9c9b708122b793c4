#include "gpu_tables.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

namespace {

constexpr size_t kWord = sizeof(int32_t);
constexpr size_t kHeadWords = sizeof(ZR_TabHead) / kWord;
constexpr size_t kRectWords = sizeof(ZR_CellRect) / kWord;
static_assert(sizeof(ZR_TabHead) % kWord == 0 && sizeof(ZR_CellRect) % kWord == 0 &&
                  sizeof(ZR_SampleRec) % kWord == 0 && sizeof(ZR_RayKey) % kWord == 0 &&
                  sizeof(ZR_PlaneRec) % kWord == 0 && sizeof(ZR_RunRec) % kWord == 0 &&
                  sizeof(ZR_CellState) % kWord == 0,
              "the table is a buffer of 4-byte words");

// Where the rays of one camera pose through the frame meet a plane, in lattice units before the
// layer's offset, and the largest window reach there.
struct PlaneBox {
  float x0, x1, y0, y1, rx, ry;
};

// The ray of sample index s through layer position (lx, ly), or none.
std::optional<ZR_Ray> sample_ray(const ZR_Params& p, int s, float lx, float ly) {
  const ZR_Sample k = zr_sample(&p, s, zr_pixel_samples(&p));
  ZR_Pose pose;
  zr_camera_pose(&p, k.cm, &pose);
  ZR_Ray ray;
  if (!zr_pose_ray(&p, &pose, lx, ly, &ray)) return std::nullopt;
  return ray;
}

// The layer positions of the frame's corners: every sample of every pixel lies between them.
void frame_corners(const ZR_Params& p, float lx[2], float ly[2]) {
  lx[0] = static_cast<float>(p.out_x0) * p.ds_x;
  lx[1] = static_cast<float>(p.out_x0 + p.out_w) * p.ds_x;
  ly[0] = static_cast<float>(p.out_y0) * p.ds_y;
  ly[1] = static_cast<float>(p.out_y0 + p.out_h) * p.ds_y;
}

// The box of plane z = zp that sample index s's rays through the frame meet: from the rays
// through the frame's corners, which bound the others (the plane's points are a projective image
// of the frame's, convex where the plane lies ahead of all four). None where the plane lies
// behind some corner's ray (the box would be unbounded) or adds nothing at any of them and all
// lie on one side of what it shows.
std::optional<PlaneBox> plane_box(const ZR_Params& p, int s, float zp, float pitch_x, float pitch_y) {
  float lx[2], ly[2];
  frame_corners(p, lx, ly);
  PlaneBox b{1e30f, -1e30f, 1e30f, -1e30f, 0.0f, 0.0f};
  bool any_ok = false, all_beyond = true, all_near = p.near_end > p.near_start;
  for (int c = 0; c < 4; ++c) {
    const std::optional<ZR_Ray> ray = sample_ray(p, s, lx[c & 1], ly[c >> 1]);
    if (!ray) return std::nullopt;
    ZR_Hit hit;
    std::memset(&hit, 0, sizeof hit);
    float lam, depth, rx, ry;
    const bool ok = zr_plane_depth(&p, zp, &*ray, &hit, &lam, &depth) != 0;
    if (!(lam > 0.0f)) return std::nullopt;
    all_beyond = all_beyond && depth >= p.fog_end;
    all_near = all_near && depth <= p.near_start;
    if (ok) {
      zr_plane_reach(&p, &hit, pitch_x, pitch_y, &rx, &ry);
      b.rx = std::max(b.rx, rx);
      b.ry = std::max(b.ry, ry);
      any_ok = true;
    }
    const float bx = (ray->o.x + lam * ray->d.x) / pitch_x, by = (ray->o.y + lam * ray->d.y) / pitch_y;
    b.x0 = std::min(b.x0, bx);
    b.x1 = std::max(b.x1, bx);
    b.y0 = std::min(b.y0, by);
    b.y1 = std::max(b.y1, by);
  }
  if (!any_ok && (all_beyond || all_near)) return std::nullopt;
  // Where no corner shows the plane the reach is unknown: the widest a window takes.
  if (!any_ok) b.rx = b.ry = 3.5f;
  return b;
}

// Cell indices from lattice positions lo .. hi with a window reach r: zr_cell_window's columns,
// one more on each side for the device's own rounding. False beyond what a rectangle holds.
bool cell_span(float lo, float hi, float r, int32_t& first, int32_t& last) {
  const float limit = static_cast<float>(GPU_TABLE_CELL_COORD - 8);
  if (!(std::fabs(lo) < limit && std::fabs(hi) < limit)) return false;
  const float reach = std::min(r, 3.5f);
  first = static_cast<int32_t>(std::max(std::ceil(lo - 0.5f - reach), std::floor(lo) - 3.0f)) - 1;
  last = static_cast<int32_t>(std::min(std::floor(hi - 0.5f + reach), std::floor(hi) + 3.0f)) + 1;
  return last >= first;
}

struct Shape {
  int32_t n, planes, runs, slots, keys, times;
  bool z;
};

// Whether every ray of sample index s through the frame has the key of its ray through the
// frame's first corner: three corners tell, for the key's values are affine in the position.
bool key_is_shared(const ZR_Params& p, int s) {
  float lx[2], ly[2];
  frame_corners(p, lx, ly);
  const std::optional<ZR_Ray> a = sample_ray(p, s, lx[0], ly[0]);
  if (!a) return false;
  const ZR_RayKey ka = zr_ray_key(&*a);
  for (int c = 1; c < 4; ++c) {
    const std::optional<ZR_Ray> b = sample_ray(p, s, lx[c & 1], ly[c >> 1]);
    if (!b || !zr_ray_has_key(&ka, &*b)) return false;
  }
  return true;
}

// Which sample indices get keys and rectangles. Without a shutter every sample has the frame's
// time and the pose at the shutter's opening; with one each sample index has its own time, and
// its own pose when the camera moves. A camera that is not looking straight along Z gives every
// pixel its own plane values: no key serves them.
Shape frame_shape(const ZR_Params& p, ZR_TabHead& h) {
  Shape s;
  s.n = zr_pixel_samples(&p);
  s.z = p.direction >= ZR_DIR_TOWARD;
  s.planes = s.z ? zr_z_plane_count(&p) : p.n_layers;
  s.runs = s.z ? (s.planes + ZR_RUN_PLANES - 1) / ZR_RUN_PLANES : 0;
  s.slots = s.z ? p.z_slots : 1;
  const bool shutter = p.shutter_len > 0.0f;
  const bool own_poses = shutter && std::memcmp(&p.cam0, &p.cam1, sizeof p.cam0) != 0;
  const int64_t per_time = int64_t{std::max(p.n_layers, 1)} * std::max(s.slots, 1);
  const int64_t max_keys = GPU_TABLE_MAX_PLANES / std::max(s.planes, 1);
  s.keys = 0;
  for (int32_t i = 0; i < (own_poses ? s.n : 1) && s.keys < max_keys; ++i) {
    if (key_is_shared(p, i)) h.key_sample[s.keys++] = i;
  }
  for (int32_t i = 0; i < s.n; ++i) h.key_of[i] = !own_poses && s.keys == 1 ? 0 : -1;
  if (own_poses)
    for (int32_t k = 0; k < s.keys; ++k) h.key_of[h.key_sample[k]] = k;
  s.times = static_cast<int32_t>(std::min<int64_t>(shutter ? s.n : 1, GPU_TABLE_MAX_RECTS / per_time));
  for (int32_t t = 0; t < s.times; ++t) h.time_sample[t] = t;
  for (int32_t i = 0; i < s.n; ++i) h.time_of[i] = !shutter ? (s.times > 0 ? 0 : -1) : (i < s.times ? i : -1);
  return s;
}

// The rectangles of every time, layer and slot, in table order, within the cell budget. A
// rectangle of more cells than half the pixel-samples of its time (glyphs smaller than pixels)
// would make states few pixels read again: its cells are left to the pixels.
std::vector<ZR_CellRect> plan_rects(const ZR_Params& p, const Shape& s, int64_t& cells) {
  float pitch_x, pitch_y;
  zr_pitches(&p, &pitch_x, &pitch_y);
  const int64_t pixel_samples = int64_t{p.out_w} * p.out_h * (s.times == 1 ? s.n : 1);
  std::vector<ZR_CellRect> rects;
  rects.reserve(static_cast<size_t>(s.times) * p.n_layers * s.slots);
  cells = 0;
  for (int32_t t = 0; t < s.times; ++t) {
    const int32_t sample = t;  // the time's own sample index, or sample 0 of the frame's one time
    // the boxes of the planes, shared by the layers whose stacks hold them
    std::vector<std::optional<PlaneBox>> boxes(static_cast<size_t>(s.planes));
    for (int32_t g = 0; g < s.planes; ++g) {
      const float zp = s.z ? p.layer_z0 + static_cast<float>(g) * p.z_pitch
                           : p.layer_z0 + static_cast<float>(g) * p.layer_spacing;
      boxes[static_cast<size_t>(g)] = plane_box(p, sample, zp, pitch_x, pitch_y);
    }
    for (int32_t k = 0; k < p.n_layers; ++k) {
      for (int32_t slot = 0; slot < s.slots; ++slot) {
        ZR_CellRect r{0, 0, 0, 0, static_cast<int32_t>(cells)};
        const std::optional<PlaneBox>& b = boxes[static_cast<size_t>(s.z ? k * p.z_layer_step + slot : k)];
        int32_t i0, i1, j0, j1;
        if (b && cell_span(b->x0 + p.layer_ox[k], b->x1 + p.layer_ox[k], b->rx, i0, i1) &&
            cell_span(b->y0 + p.layer_oy[k], b->y1 + p.layer_oy[k], b->ry, j0, j1)) {
          const int64_t n = int64_t{i1 - i0 + 1} * (j1 - j0 + 1);
          if (cells + n <= GPU_TABLE_MAX_CELLS && 2 * n <= pixel_samples) {
            r = ZR_CellRect{i0, j0, i1 - i0 + 1, j1 - j0 + 1, static_cast<int32_t>(cells)};
            cells += n;
          }
        }
        rects.push_back(r);
      }
    }
  }
  return rects;
}

}  // namespace

GpuTablePlan gpu_plan_tables(const ZR_Params& p) {
  ZR_TabHead h;
  std::memset(&h, 0, sizeof h);
  for (int i = 0; i < ZR_MAX_SAMPLES; ++i) h.key_of[i] = h.time_of[i] = h.key_sample[i] = h.time_sample[i] = -1;
  const Shape s = frame_shape(p, h);
  int64_t cells = 0;
  const std::vector<ZR_CellRect> rects = plan_rects(p, s, cells);
  h.samples = s.n;
  h.keys = s.keys;
  h.planes = s.planes;
  h.runs = s.runs;
  h.times = s.times;
  h.slots = s.slots;
  h.rects = static_cast<int32_t>(rects.size());
  h.key_items = s.keys * (s.z ? s.runs : s.planes);
  h.cells = static_cast<int32_t>(cells);
  const size_t rects_at = kHeadWords, samples_at = rects_at + rects.size() * kRectWords;
  const size_t keys_at = samples_at + static_cast<size_t>(s.n) * (sizeof(ZR_SampleRec) / kWord);
  const size_t planes_at = keys_at + static_cast<size_t>(s.keys) * (sizeof(ZR_RayKey) / kWord);
  const size_t runs_at = planes_at + static_cast<size_t>(s.keys) * s.planes * (sizeof(ZR_PlaneRec) / kWord);
  const size_t cells_at = runs_at + static_cast<size_t>(s.keys) * s.runs * (sizeof(ZR_RunRec) / kWord);
  const size_t words = cells_at + static_cast<size_t>(cells) * (sizeof(ZR_CellState) / kWord);
  h.words = static_cast<int32_t>(words);
  h.rects_at = static_cast<int32_t>(rects_at);
  h.samples_at = static_cast<int32_t>(samples_at);
  h.keys_at = static_cast<int32_t>(keys_at);
  h.planes_at = static_cast<int32_t>(planes_at);
  h.runs_at = static_cast<int32_t>(runs_at);
  h.cells_at = static_cast<int32_t>(cells_at);

  GpuTablePlan plan;
  plan.words.resize(samples_at);
  std::memcpy(plan.words.data(), &h, sizeof h);
  if (!rects.empty()) std::memcpy(plan.words.data() + rects_at, rects.data(), rects.size() * sizeof(ZR_CellRect));
  plan.bytes = words * kWord;
  plan.items = int64_t{s.n} + h.key_items + cells;
  return plan;
}

const ZR_TabHead& gpu_plan_head(const GpuTablePlan& plan) {
  return *reinterpret_cast<const ZR_TabHead*>(plan.words.data());
}

const ZR_CellRect* gpu_plan_rects(const GpuTablePlan& plan) {
  return reinterpret_cast<const ZR_CellRect*>(plan.words.data() + gpu_plan_head(plan).rects_at);
}
