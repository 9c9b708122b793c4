// Every value a user sets, one row per Settings field in record order: the name the panel shows,
// the valid range (the host never lets a value leave it, and the sanitiser clamps to it), the
// slider's travel, the default and the replacement for a value that is not finite. The Settings
// record and its sanitiser (settings_fields.h), the effect's parameter table, the Name=Value
// language and the frei0r plug-ins all take these facts from here, so each is written once.
// Define the kinds you need before including this file; a kind left undefined expands to
// nothing, and all of them are undefined again at the end.
//
//   VL_VALUE_POPUP(field, name, items, count, def)       int code 0..count-1 (popups.h)
//   VL_VALUE_WHOLE(field, name, lo, hi, slo, shi, def)   integer slider, clamped to lo..hi
//   VL_VALUE_SEED(field, name, lo, hi, slo, shi, def)    integer slider whose every 32-bit value is
//                                                        valid to the renderer (lo..hi is the panel's)
//   VL_VALUE_CHECKBOX(field, name, def, label)           label: shown beside the box
//   VL_VALUE_NUMBER(field, name, lo, hi, slo, shi, def, bad, precision, percent)
//       float slider; not finite becomes `bad`, then lo..hi. precision: decimals shown; percent:
//       shown with "%" and stored as shown (110 % is 110)
//   VL_VALUE_ANGLE(field, name, def, bad)                degrees; not finite becomes `bad`, then the
//                                                        truncated remainder of division by 360
//   VL_VALUE_COLOR(field, name, def_r, def_g, def_b, bad, lo, hi)   0..1 per channel by default,
//       each channel like a NUMBER; the panel's 8-bit default is the default times 255, rounded
//
// slo, shi: the slider's travel. Units: percentages stay percent here; frame setup turns them
// into fractions.
#ifndef VL_VALUE_POPUP
#define VL_VALUE_POPUP(field, name, items, count, def)
#endif
// The character set: a popup of the built-in sets, whose code may also name a set of a glyph
// pack (up to kMaxCharsets - 1); taken as a popup where not defined.
#ifndef VL_VALUE_CHARSET
#define VL_VALUE_CHARSET(field, name, items, count, def) VL_VALUE_POPUP(field, name, items, count, def)
#endif
#ifndef VL_VALUE_WHOLE
#define VL_VALUE_WHOLE(field, name, lo, hi, slo, shi, def)
#endif
#ifndef VL_VALUE_SEED
#define VL_VALUE_SEED(field, name, lo, hi, slo, shi, def)
#endif
#ifndef VL_VALUE_CHECKBOX
#define VL_VALUE_CHECKBOX(field, name, def, label)
#endif
#ifndef VL_VALUE_NUMBER
#define VL_VALUE_NUMBER(field, name, lo, hi, slo, shi, def, bad, precision, percent)
#endif
#ifndef VL_VALUE_ANGLE
#define VL_VALUE_ANGLE(field, name, def, bad)
#endif
#ifndef VL_VALUE_COLOR
#define VL_VALUE_COLOR(field, name, def_r, def_g, def_b, bad, lo, hi)
#endif

VL_VALUE_CHARSET(charset, "Character Set", charset_names, ZR_CHARSET_COUNT, CHARSET_KELVANE_CODE)
VL_VALUE_POPUP(mirror, "Mirror Characters", mirror_items, MIRROR_COUNT, ZR_MIRROR_NONE)
VL_VALUE_NUMBER(char_size, "Character Size", 1.0f, 4000.0f, 4.0f, 200.0f, 26.0f, 26.0f, 1, false)
VL_VALUE_NUMBER(char_spacing, "Character Spacing", 20.0f, 2000.0f, 50.0f, 400.0f, 110.0f, 110.0f, 0, true)
VL_VALUE_NUMBER(column_spacing, "Column Spacing", 20.0f, 2000.0f, 50.0f, 400.0f, 95.0f, 95.0f, 0, true)
VL_VALUE_NUMBER(stroke_weight, "Stroke Weight", -100.0f, 100.0f, -100.0f, 100.0f, 0.0f, 0.0f, 0, false)
VL_VALUE_NUMBER(change_rate, "Change Rate (per sec)", 0.0f, 120.0f, 0.0f, 20.0f, 1.5f, 1.5f, 2, false)
VL_VALUE_NUMBER(change_variation, "Change Variation", 0.0f, 100.0f, 0.0f, 100.0f, 80.0f, 80.0f, 0, true)
VL_VALUE_NUMBER(head_change_rate, "Head Change Rate", 0.0f, 120.0f, 0.0f, 60.0f, 10.0f, 10.0f, 1, false)
VL_VALUE_POPUP(direction, "Direction", direction_items, DIRECTION_COUNT, ZR_DIR_DOWN)
VL_VALUE_NUMBER(speed, "Speed (cells per sec)", 0.1f, 2000.0f, 0.5f, 80.0f, 14.0f, 14.0f, 1, false)
VL_VALUE_NUMBER(speed_variation, "Speed Variation", 0.0f, 95.0f, 0.0f, 95.0f, 60.0f, 60.0f, 0, true)
VL_VALUE_NUMBER(trail_length, "Trail Length (cells)", 1.0f, 2000.0f, 1.0f, 80.0f, 16.0f, 16.0f, 1, false)
VL_VALUE_NUMBER(trail_variation, "Trail Variation", 0.0f, 95.0f, 0.0f, 95.0f, 50.0f, 50.0f, 0, true)
VL_VALUE_NUMBER(travel_distance, "Travel Distance (cells)", 2.0f, 5000.0f, 2.0f, 200.0f, 36.0f, 36.0f, 1, false)
VL_VALUE_NUMBER(travel_variation, "Travel Variation", 0.0f, 95.0f, 0.0f, 95.0f, 60.0f, 60.0f, 0, true)
VL_VALUE_NUMBER(density, "Density", 1.0f, 100.0f, 1.0f, 100.0f, 55.0f, 55.0f, 0, true)
VL_VALUE_NUMBER(trail_falloff, "Trail Falloff", 0.1f, 10.0f, 0.2f, 5.0f, 1.4f, 1.4f, 2, false)
// stepped or smooth: anything above 0 is smooth
VL_VALUE_POPUP(motion, "Motion", motion_items, MOTION_COUNT, ZR_MOTION_STEPPED)
// A garbled amount of blank space must not blank the picture, so these fall back to 0.
VL_VALUE_NUMBER(empty_characters, "Empty Characters", 0.0f, 95.0f, 0.0f, 95.0f, 6.0f, 0.0f, 0, true)
VL_VALUE_NUMBER(gap_length, "Gap Length (cells)", 1.0f, 64.0f, 1.0f, 12.0f, 1.0f, 1.0f, 0, false)
VL_VALUE_CHECKBOX(animate_gaps, "Animate Gaps", true, "On")
VL_VALUE_NUMBER(empty_streams, "Empty Streams", 0.0f, 99.0f, 0.0f, 95.0f, 15.0f, 0.0f, 0, true)
VL_VALUE_WHOLE(layer_count, "Layer Count", 1, 16, 1, 16, 4)
VL_VALUE_NUMBER(layer_spacing, "Layer Spacing (Z)", 0.0f, 100000.0f, 0.0f, 4000.0f, 700.0f, 700.0f, 0, false)
VL_VALUE_NUMBER(first_layer_z, "First Layer Z", -100000.0f, 100000.0f, -3000.0f, 3000.0f, 0.0f, 0.0f, 0, false)
VL_VALUE_NUMBER(z_stream_depth, "Z Stream Depth", 10.0f, 200000.0f, 500.0f, 20000.0f, 6000.0f, 6000.0f, 0, false)
VL_VALUE_NUMBER(z_char_spacing, "Z Character Spacing", 10.0f, 10000.0f, 50.0f, 2000.0f, 400.0f, 400.0f, 0, true)
VL_VALUE_NUMBER(z_stream_spacing, "Z Stream Spacing", 50.0f, 10000.0f, 100.0f, 2000.0f, 500.0f, 500.0f, 0, true)
VL_VALUE_CHECKBOX(use_comp_camera, "Use Comp Camera", true, "On")
VL_VALUE_NUMBER(fog_start, "Fog Start", -1000000.0f, 1000000.0f, -2000.0f, 10000.0f, 0.0f, 0.0f, 0, false)
VL_VALUE_NUMBER(fog_end, "Fog End", -1000000.0f, 1000000.0f, 0.0f, 20000.0f, 4000.0f, 4000.0f, 0, false)
VL_VALUE_NUMBER(near_fade, "Near Fade", 0.0f, 100000.0f, 0.0f, 3000.0f, 400.0f, 400.0f, 0, false)
VL_VALUE_POPUP(dof_mode, "Depth of Field", dof_items, DOF_MODE_COUNT, DOF_OFF)
VL_VALUE_NUMBER(focus_offset, "Focus Offset", -1000000.0f, 1000000.0f, -2000.0f, 6000.0f, 0.0f, 0.0f, 0, false)
VL_VALUE_NUMBER(aperture, "Aperture", 0.0f, 10000.0f, 0.0f, 200.0f, 25.0f, 25.0f, 1, false)
// 0..16 the built-in palettes, 17 custom colours
VL_VALUE_POPUP(palette, "Palette", palette_names, PALETTE_COUNT, PALETTE_CLASSIC_GREEN)
VL_VALUE_COLOR(head_color, "Head Color", 0.85f, 1.0f, 0.88f, 1.0f, 0.0f, 1000.0f)
VL_VALUE_COLOR(trail_color, "Trail Color", 0.15f, 1.0f, 0.35f, 1.0f, 0.0f, 1000.0f)
VL_VALUE_COLOR(tail_color, "Tail Color", 0.0f, 0.3f, 0.06f, 0.2f, 0.0f, 1000.0f)
VL_VALUE_ANGLE(hue_shift, "Hue Shift", 0.0f, 0.0f)
VL_VALUE_NUMBER(saturation, "Saturation", 0.0f, 300.0f, 0.0f, 200.0f, 100.0f, 100.0f, 0, true)
VL_VALUE_NUMBER(color_variation, "Color Variation", 0.0f, 100.0f, 0.0f, 100.0f, 30.0f, 30.0f, 0, true)
VL_VALUE_NUMBER(brightness, "Brightness", 0.0f, 10000.0f, 0.0f, 400.0f, 100.0f, 100.0f, 0, true)
VL_VALUE_NUMBER(head_brightness, "Head Brightness", 0.0f, 10000.0f, 0.0f, 600.0f, 180.0f, 180.0f, 0, true)
VL_VALUE_NUMBER(flicker, "Flicker", 0.0f, 100.0f, 0.0f, 100.0f, 12.0f, 0.0f, 0, true)
VL_VALUE_NUMBER(glow, "Glow", 0.0f, 1000.0f, 0.0f, 300.0f, 35.0f, 0.0f, 0, true)
VL_VALUE_NUMBER(glow_size, "Glow Size", 0.0f, 100.0f, 0.0f, 100.0f, 40.0f, 40.0f, 0, true)
VL_VALUE_NUMBER(head_glow, "Head Glow", 0.0f, 1000.0f, 0.0f, 400.0f, 60.0f, 0.0f, 0, true)
VL_VALUE_CHECKBOX(loop, "Loop", true, "Seamless")
VL_VALUE_NUMBER(loop_duration, "Loop Duration (sec)", 0.05f, 36000.0f, 0.5f, 30.0f, 5.0f, 5.0f, 2, false)
VL_VALUE_NUMBER(time_offset, "Time Offset (sec)", -100000.0f, 100000.0f, -60.0f, 60.0f, 0.0f, 0.0f, 2, false)
VL_VALUE_SEED(random_seed, "Random Seed", 0, 1000000, 0, 1000, 1)
VL_VALUE_POPUP(background, "Background", background_items, BACKGROUND_COUNT, ZR_BG_TRANSPARENT)
VL_VALUE_COLOR(background_color, "Background Color", 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1000.0f)
// add or occlude: anything above 0 occludes
VL_VALUE_POPUP(blending, "Blending", blending_items, BLENDING_COUNT, ZR_BLEND_ADD)
VL_VALUE_POPUP(antialiasing, "Antialiasing", antialiasing_items, AA_MODE_COUNT, AA_NORMAL)
VL_VALUE_CHECKBOX(motion_blur, "Motion Blur", false, "Use Layer Motion Blur")
VL_VALUE_WHOLE(motion_blur_samples, "Motion Blur Samples", 2, 64, 2, 32, 8)

#undef VL_VALUE_POPUP
#undef VL_VALUE_CHARSET
#undef VL_VALUE_WHOLE
#undef VL_VALUE_SEED
#undef VL_VALUE_CHECKBOX
#undef VL_VALUE_NUMBER
#undef VL_VALUE_ANGLE
#undef VL_VALUE_COLOR
