// The popups' items and their codes. Item k of a popup (1-based, as the host stores it in a
// project) is code k - 1 in Settings and in the render block, so every list below is in stored
// order and is never reordered: a reordered popup silently changes saved projects.
//
// Each list is one X-macro of (code, item name): the popup's items, the codes that Settings and
// the enable rules test, and the item count all come from it. Where the renderer defines the
// codes (ZR_DIR_* and the others) the list names them and a check holds them to their
// positions; the codes only the settings side knows (depth of field, antialiasing) are made
// here from the list itself.
#pragma once

#include "KelvaneTypes.h"

#define VL_POPUP_DIRECTION(X)                \
  X(ZR_DIR_DOWN, "Down (Waterfall)")         \
  X(ZR_DIR_UP, "Up")                         \
  X(ZR_DIR_LEFT, "Left")                     \
  X(ZR_DIR_RIGHT, "Right")                   \
  X(ZR_DIR_TOWARD, "Toward Camera (Z)")      \
  X(ZR_DIR_AWAY, "Away from Camera (Z)")

#define VL_POPUP_MIRROR(X)        \
  X(ZR_MIRROR_NONE, "Off")        \
  X(ZR_MIRROR_ALL, "Mirrored")    \
  X(ZR_MIRROR_RANDOM, "Random Mix")

#define VL_POPUP_MOTION(X)                        \
  X(ZR_MOTION_STEPPED, "Stepped (cell by cell)")  \
  X(ZR_MOTION_SMOOTH, "Smooth")

#define VL_POPUP_DOF(X)                          \
  X(DOF_OFF, "Off")                              \
  X(DOF_FROM_COMP_CAMERA, "From Comp Camera")    \
  X(DOF_CUSTOM, "Custom")

#define VL_POPUP_BACKGROUND(X)                   \
  X(ZR_BG_TRANSPARENT, "Transparent")            \
  X(ZR_BG_COLOR, "Solid Color")                  \
  X(ZR_BG_ORIGINAL, "Composite on Original")

#define VL_POPUP_BLENDING(X)            \
  X(ZR_BLEND_ADD, "Add (Light)")        \
  X(ZR_BLEND_OCCLUDE, "Solid (Occlude)")

#define VL_POPUP_ANTIALIASING(X) \
  X(AA_NORMAL, "Normal")         \
  X(AA_HIGH, "High (4x)")        \
  X(AA_ULTRA, "Ultra (9x)")

#define VL_POPUP_CODE_(code, name) code,
#define VL_POPUP_NAME_(code, name) name,

// Codes that only the settings side has.
enum DofMode : int { VL_POPUP_DOF(VL_POPUP_CODE_) DOF_MODE_COUNT };
enum AntialiasMode : int { VL_POPUP_ANTIALIASING(VL_POPUP_CODE_) AA_MODE_COUNT };

// Item names, one table per popup, in stored order.
inline constexpr const char* direction_items[] = {VL_POPUP_DIRECTION(VL_POPUP_NAME_)};
inline constexpr const char* mirror_items[] = {VL_POPUP_MIRROR(VL_POPUP_NAME_)};
inline constexpr const char* motion_items[] = {VL_POPUP_MOTION(VL_POPUP_NAME_)};
inline constexpr const char* dof_items[] = {VL_POPUP_DOF(VL_POPUP_NAME_)};
inline constexpr const char* background_items[] = {VL_POPUP_BACKGROUND(VL_POPUP_NAME_)};
inline constexpr const char* blending_items[] = {VL_POPUP_BLENDING(VL_POPUP_NAME_)};
inline constexpr const char* antialiasing_items[] = {VL_POPUP_ANTIALIASING(VL_POPUP_NAME_)};

constexpr int DIRECTION_COUNT = static_cast<int>(sizeof direction_items / sizeof *direction_items);
constexpr int MIRROR_COUNT = static_cast<int>(sizeof mirror_items / sizeof *mirror_items);
constexpr int MOTION_COUNT = static_cast<int>(sizeof motion_items / sizeof *motion_items);
constexpr int BACKGROUND_COUNT = static_cast<int>(sizeof background_items / sizeof *background_items);
constexpr int BLENDING_COUNT = static_cast<int>(sizeof blending_items / sizeof *blending_items);
static_assert(DOF_MODE_COUNT == sizeof dof_items / sizeof *dof_items);
static_assert(AA_MODE_COUNT == sizeof antialiasing_items / sizeof *antialiasing_items);

// The character sets and the palettes are popups over name tables of their own (the glyph data's
// charset_names, palettes.cpp's palette_names), in the same stored order.
constexpr int CHARSET_KELVANE_CODE = 0;    // the first set, the default
constexpr int PALETTE_CLASSIC_GREEN = 0;   // the default
constexpr int PALETTE_BUILTIN_COUNT = 17;  // rows of palette_table, codes 0..16
constexpr int PALETTE_CUSTOM = 17;         // takes its colours from the three colour parameters
constexpr int PALETTE_COUNT = 18;          // popup entries, "Custom" last
extern const char* const palette_names[PALETTE_COUNT];

namespace popup_check {
// Item k is code k: holds the renderer's constants to the popup order.
#define VL_POPUP_AT_(code, name) (code) == k++ &&
constexpr bool in_order_direction() { int k = 0; return VL_POPUP_DIRECTION(VL_POPUP_AT_) true; }
constexpr bool in_order_mirror() { int k = 0; return VL_POPUP_MIRROR(VL_POPUP_AT_) true; }
constexpr bool in_order_motion() { int k = 0; return VL_POPUP_MOTION(VL_POPUP_AT_) true; }
constexpr bool in_order_background() { int k = 0; return VL_POPUP_BACKGROUND(VL_POPUP_AT_) true; }
constexpr bool in_order_blending() { int k = 0; return VL_POPUP_BLENDING(VL_POPUP_AT_) true; }
#undef VL_POPUP_AT_
static_assert(in_order_direction() && in_order_mirror() && in_order_motion() && in_order_background() &&
              in_order_blending());
}  // namespace popup_check
