// Every parameter field of Settings, in record order, with its default and the rule that
// makes it safe. Define the kinds you need before including this file; a kind left undefined
// expands to nothing, and all six are undefined again at the end.
//
//   VL_SETTING_INT(name, default, lo, hi)         int, clamped to lo..hi
//   VL_SETTING_SEED(name, default)                int, every value valid
//   VL_SETTING_BOOL(name, default)                bool, every value valid
//   VL_SETTING_FLOAT(name, default, bad, lo, hi)  float; not finite becomes `bad`, then lo..hi
//   VL_SETTING_ANGLE(name, default, bad)          float degrees; not finite becomes `bad`, then
//                                                 the truncated remainder of division by 360
//   VL_SETTING_RGB(name, def_r, def_g, def_b, bad, lo, hi)    three floats, each channel like a FLOAT
//
// Units: percentages stay percent here; frame setup turns them into fractions.
#ifndef VL_SETTING_INT
#define VL_SETTING_INT(name, def, lo, hi)
#endif
#ifndef VL_SETTING_SEED
#define VL_SETTING_SEED(name, def)
#endif
#ifndef VL_SETTING_BOOL
#define VL_SETTING_BOOL(name, def)
#endif
#ifndef VL_SETTING_FLOAT
#define VL_SETTING_FLOAT(name, def, bad, lo, hi)
#endif
#ifndef VL_SETTING_ANGLE
#define VL_SETTING_ANGLE(name, def, bad)
#endif
#ifndef VL_SETTING_RGB
#define VL_SETTING_RGB(name, def_r, def_g, def_b, bad, lo, hi)
#endif

VL_SETTING_INT(charset, 0, 0, 22)
VL_SETTING_INT(mirror, 0, 0, 2)
VL_SETTING_FLOAT(char_size, 26.0f, 26.0f, 1.0f, 4000.0f)
VL_SETTING_FLOAT(char_spacing, 110.0f, 110.0f, 20.0f, 2000.0f)
VL_SETTING_FLOAT(column_spacing, 95.0f, 95.0f, 20.0f, 2000.0f)
VL_SETTING_FLOAT(stroke_weight, 0.0f, 0.0f, -100.0f, 100.0f)
VL_SETTING_FLOAT(change_rate, 1.5f, 1.5f, 0.0f, 120.0f)
VL_SETTING_FLOAT(change_variation, 80.0f, 80.0f, 0.0f, 100.0f)
VL_SETTING_FLOAT(head_change_rate, 10.0f, 10.0f, 0.0f, 120.0f)
VL_SETTING_INT(direction, 0, 0, 5)
VL_SETTING_FLOAT(speed, 14.0f, 14.0f, 0.1f, 2000.0f)
VL_SETTING_FLOAT(speed_variation, 60.0f, 60.0f, 0.0f, 95.0f)
VL_SETTING_FLOAT(trail_length, 16.0f, 16.0f, 1.0f, 2000.0f)
VL_SETTING_FLOAT(trail_variation, 50.0f, 50.0f, 0.0f, 95.0f)
VL_SETTING_FLOAT(travel_distance, 36.0f, 36.0f, 2.0f, 5000.0f)
VL_SETTING_FLOAT(travel_variation, 60.0f, 60.0f, 0.0f, 95.0f)
VL_SETTING_FLOAT(density, 55.0f, 55.0f, 1.0f, 100.0f)
VL_SETTING_FLOAT(trail_falloff, 1.4f, 1.4f, 0.1f, 10.0f)
// stepped or smooth: anything above 0 is smooth
VL_SETTING_INT(motion, 0, 0, 1)
// A garbled amount of blank space must not blank the picture, so these fall back to 0.
VL_SETTING_FLOAT(empty_characters, 6.0f, 0.0f, 0.0f, 95.0f)
VL_SETTING_FLOAT(gap_length, 1.0f, 1.0f, 1.0f, 64.0f)
VL_SETTING_BOOL(animate_gaps, true)
VL_SETTING_FLOAT(empty_streams, 15.0f, 0.0f, 0.0f, 99.0f)
VL_SETTING_INT(layer_count, 4, 1, 16)
VL_SETTING_FLOAT(layer_spacing, 700.0f, 700.0f, 0.0f, 100000.0f)
VL_SETTING_FLOAT(first_layer_z, 0.0f, 0.0f, -100000.0f, 100000.0f)
VL_SETTING_FLOAT(z_stream_depth, 6000.0f, 6000.0f, 10.0f, 200000.0f)
VL_SETTING_FLOAT(z_char_spacing, 400.0f, 400.0f, 10.0f, 10000.0f)
VL_SETTING_FLOAT(z_stream_spacing, 500.0f, 500.0f, 50.0f, 10000.0f)
VL_SETTING_BOOL(use_comp_camera, true)
VL_SETTING_FLOAT(fog_start, 0.0f, 0.0f, -1000000.0f, 1000000.0f)
VL_SETTING_FLOAT(fog_end, 4000.0f, 4000.0f, -1000000.0f, 1000000.0f)
VL_SETTING_FLOAT(near_fade, 400.0f, 400.0f, 0.0f, 100000.0f)
// 0 off, 1 from the comp camera, 2 custom
VL_SETTING_INT(dof_mode, 0, 0, 2)
VL_SETTING_FLOAT(focus_offset, 0.0f, 0.0f, -1000000.0f, 1000000.0f)
VL_SETTING_FLOAT(aperture, 25.0f, 25.0f, 0.0f, 10000.0f)
// 0..16 the built-in palettes, 17 custom colours
VL_SETTING_INT(palette, 0, 0, 17)
VL_SETTING_RGB(head_color, 0.85f, 1.0f, 0.88f, 1.0f, 0.0f, 1000.0f)
VL_SETTING_RGB(trail_color, 0.15f, 1.0f, 0.35f, 1.0f, 0.0f, 1000.0f)
VL_SETTING_RGB(tail_color, 0.0f, 0.3f, 0.06f, 0.2f, 0.0f, 1000.0f)
VL_SETTING_ANGLE(hue_shift, 0.0f, 0.0f)
VL_SETTING_FLOAT(saturation, 100.0f, 100.0f, 0.0f, 300.0f)
VL_SETTING_FLOAT(color_variation, 30.0f, 30.0f, 0.0f, 100.0f)
VL_SETTING_FLOAT(brightness, 100.0f, 100.0f, 0.0f, 10000.0f)
VL_SETTING_FLOAT(head_brightness, 180.0f, 180.0f, 0.0f, 10000.0f)
VL_SETTING_FLOAT(flicker, 12.0f, 0.0f, 0.0f, 100.0f)
VL_SETTING_FLOAT(glow, 35.0f, 0.0f, 0.0f, 1000.0f)
VL_SETTING_FLOAT(glow_size, 40.0f, 40.0f, 0.0f, 100.0f)
VL_SETTING_FLOAT(head_glow, 60.0f, 0.0f, 0.0f, 1000.0f)
VL_SETTING_BOOL(loop, true)
VL_SETTING_FLOAT(loop_duration, 5.0f, 5.0f, 0.05f, 36000.0f)
VL_SETTING_FLOAT(time_offset, 0.0f, 0.0f, -100000.0f, 100000.0f)
VL_SETTING_SEED(random_seed, 1)
VL_SETTING_INT(background, 0, 0, 2)
VL_SETTING_RGB(background_color, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1000.0f)
// add or occlude: anything above 0 occludes
VL_SETTING_INT(blending, 0, 0, 1)
// 0 normal, 1 high (4x), 2 ultra (9x)
VL_SETTING_INT(antialiasing, 0, 0, 2)
VL_SETTING_BOOL(motion_blur, false)
VL_SETTING_INT(motion_blur_samples, 8, 2, 64)

#undef VL_SETTING_INT
#undef VL_SETTING_SEED
#undef VL_SETTING_BOOL
#undef VL_SETTING_FLOAT
#undef VL_SETTING_ANGLE
#undef VL_SETTING_RGB
