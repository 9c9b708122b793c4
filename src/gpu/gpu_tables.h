// The frame's tables (src/kernel/zr_tables.h) as the host plans them: which sample indices get ray
// keys with plane records and which get cell rectangles, and the rectangle of cells each time,
// layer and slot may need, bounded from the frame's rays. The plan is the head and the
// rectangles, which the host uploads; the prepass (KelvanePrepare) fills the rest on the device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "KelvaneKernel.h"

// Caps that keep a table's size sensible whatever the block: records and rectangles past them
// are left out (their pixels compute those values themselves), never cut short.
constexpr int64_t GPU_TABLE_MAX_CELLS = int64_t{1} << 19;    // cell states (52 bytes each)
constexpr int64_t GPU_TABLE_MAX_PLANES = int64_t{1} << 16;   // plane records (128 bytes each)
constexpr int64_t GPU_TABLE_MAX_RECTS = int64_t{1} << 16;    // cell rectangles
constexpr int32_t GPU_TABLE_CELL_COORD = int32_t{1} << 28;   // farthest cell index a rectangle holds

struct GpuTablePlan {
  std::vector<int32_t> words;  // the head, then the rectangles: what the host uploads
  size_t bytes = 0;            // the whole table
  int64_t items = 0;           // prepass work items
};

// The plan for one frame of this block (out_w x out_h pixels from out_x0, out_y0).
GpuTablePlan gpu_plan_tables(const ZR_Params& p);

// The rectangles the plan holds, as (i0, j0, w, h, base) records.
const ZR_CellRect* gpu_plan_rects(const GpuTablePlan& plan);
const ZR_TabHead& gpu_plan_head(const GpuTablePlan& plan);
