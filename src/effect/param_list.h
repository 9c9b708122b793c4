// Every parameter the effect registers, in registration order: position 1 first (position 0 is
// the input layer, which the host adds itself). Define the kinds you need before including this
// file; a kind left undefined expands to nothing, and all of them are undefined again at the end.
//
// The host stores each value in the project under its ID and a popup's value as its 1-based item
// number: IDs, positions and popup item orders never change once released.
//
//   VL_PARAM_HEADER(key, id, name)
//   VL_PARAM_GROUP_START(key, id, name, flags)
//   VL_PARAM_GROUP_END(key, id)
//   VL_PARAM_POPUP(key, id, name, items, default_item, flags, field)
//       items: a "|"-separated constant, or VL_ITEMS_FROM(table, count) to join a name table
//   VL_PARAM_FLOAT(key, id, name, valid_min, valid_max, slider_min, slider_max, default, precision,
//                  percent, disabled, field)
//   VL_PARAM_SLIDER(key, id, name, valid_min, valid_max, slider_min, slider_max, default, disabled,
//                   field)
//   VL_PARAM_CHECKBOX(key, id, name, default, label, flags, field)
//   VL_PARAM_COLOR(key, id, name, red, green, blue, disabled, field)   8-bit default
//   VL_PARAM_ANGLE(key, id, name, field)                               default 0 degrees
//
// flags: VL_SUPERVISED (its value decides which controls are enabled), VL_COLLAPSED (a group shown
// collapsed), or 0. disabled: the control starts greyed out, as the enable rules leave it under
// the defaults. field: the Settings member the value is read into.
#ifndef VL_PARAM_HEADER
#define VL_PARAM_HEADER(key, id, name)
#endif
#ifndef VL_PARAM_GROUP_START
#define VL_PARAM_GROUP_START(key, id, name, flags)
#endif
#ifndef VL_PARAM_GROUP_END
#define VL_PARAM_GROUP_END(key, id)
#endif
#ifndef VL_PARAM_POPUP
#define VL_PARAM_POPUP(key, id, name, items, default_item, flags, field)
#endif
#ifndef VL_PARAM_FLOAT
#define VL_PARAM_FLOAT(key, id, name, vmin, vmax, smin, smax, def, precision, percent, disabled, field)
#endif
#ifndef VL_PARAM_SLIDER
#define VL_PARAM_SLIDER(key, id, name, vmin, vmax, smin, smax, def, disabled, field)
#endif
#ifndef VL_PARAM_CHECKBOX
#define VL_PARAM_CHECKBOX(key, id, name, def, label, flags, field)
#endif
#ifndef VL_PARAM_COLOR
#define VL_PARAM_COLOR(key, id, name, red, green, blue, disabled, field)
#endif
#ifndef VL_PARAM_ANGLE
#define VL_PARAM_ANGLE(key, id, name, field)
#endif

VL_PARAM_HEADER(PARAM_HEADER, 1, "Oxtarn")
VL_PARAM_POPUP(PARAM_CHARSET, 2, "Character Set", VL_ITEMS_FROM(charset_names, ZR_CHARSET_COUNT), 1, 0, charset)
VL_PARAM_POPUP(PARAM_DIRECTION, 3, "Direction",
               "Down (Waterfall)|Up|Left|Right|Toward Camera (Z)|Away from Camera (Z)", 1, VL_SUPERVISED, direction)
VL_PARAM_POPUP(PARAM_PALETTE, 4, "Palette", VL_ITEMS_FROM(palette_names, PALETTE_COUNT), 1, VL_SUPERVISED, palette)

VL_PARAM_GROUP_START(PARAM_CHARACTERS, 10, "Characters", 0)
VL_PARAM_FLOAT(PARAM_CHAR_SIZE, 11, "Character Size", 1, 4000, 4, 200, 26, 1, false, false, char_size)
VL_PARAM_FLOAT(PARAM_CHAR_SPACING, 12, "Character Spacing", 20, 2000, 50, 400, 110, 0, true, false, char_spacing)
VL_PARAM_FLOAT(PARAM_COLUMN_SPACING, 13, "Column Spacing", 20, 2000, 50, 400, 95, 0, true, false, column_spacing)
VL_PARAM_POPUP(PARAM_MIRROR, 14, "Mirror Characters", "Off|Mirrored|Random Mix", 1, 0, mirror)
VL_PARAM_FLOAT(PARAM_STROKE_WEIGHT, 15, "Stroke Weight", -100, 100, -100, 100, 0, 0, false, false, stroke_weight)
VL_PARAM_FLOAT(PARAM_CHANGE_RATE, 16, "Change Rate (per sec)", 0, 120, 0, 20, 1.5f, 2, false, false, change_rate)
VL_PARAM_FLOAT(PARAM_CHANGE_VARIATION, 17, "Change Variation", 0, 100, 0, 100, 80, 0, true, false, change_variation)
VL_PARAM_FLOAT(PARAM_HEAD_CHANGE_RATE, 18, "Head Change Rate", 0, 120, 0, 60, 10, 1, false, false, head_change_rate)
VL_PARAM_GROUP_END(PARAM_CHARACTERS_END, 19)

VL_PARAM_GROUP_START(PARAM_RAIN, 20, "Rain", 0)
VL_PARAM_FLOAT(PARAM_SPEED, 21, "Speed (cells per sec)", 0.1f, 2000, 0.5f, 80, 14, 1, false, false, speed)
VL_PARAM_FLOAT(PARAM_SPEED_VARIATION, 22, "Speed Variation", 0, 95, 0, 95, 60, 0, true, false, speed_variation)
VL_PARAM_FLOAT(PARAM_TRAIL_LENGTH, 23, "Trail Length (cells)", 1, 2000, 1, 80, 16, 1, false, false, trail_length)
VL_PARAM_FLOAT(PARAM_TRAIL_VARIATION, 24, "Trail Variation", 0, 95, 0, 95, 50, 0, true, false, trail_variation)
VL_PARAM_FLOAT(PARAM_TRAVEL_DISTANCE, 25, "Travel Distance (cells)", 2, 5000, 2, 200, 36, 1, false, false,
               travel_distance)
VL_PARAM_FLOAT(PARAM_TRAVEL_VARIATION, 26, "Travel Variation", 0, 95, 0, 95, 60, 0, true, false, travel_variation)
VL_PARAM_FLOAT(PARAM_DENSITY, 27, "Density", 1, 100, 1, 100, 55, 0, true, false, density)
VL_PARAM_FLOAT(PARAM_TRAIL_FALLOFF, 28, "Trail Falloff", 0.1f, 10, 0.2f, 5, 1.4f, 2, false, false, trail_falloff)
VL_PARAM_POPUP(PARAM_MOTION, 29, "Motion", "Stepped (cell by cell)|Smooth", 1, 0, motion)
VL_PARAM_GROUP_END(PARAM_RAIN_END, 30)

// Follows "Rain" directly: the only block that does not start at a multiple of ten.
VL_PARAM_GROUP_START(PARAM_EMPTY_SPACES, 31, "Empty Spaces", 0)
VL_PARAM_FLOAT(PARAM_EMPTY_CHARACTERS, 32, "Empty Characters", 0, 95, 0, 95, 6, 0, true, false, empty_characters)
VL_PARAM_FLOAT(PARAM_GAP_LENGTH, 33, "Gap Length (cells)", 1, 64, 1, 12, 1, 0, false, false, gap_length)
VL_PARAM_CHECKBOX(PARAM_ANIMATE_GAPS, 34, "Animate Gaps", 1, "On", 0, animate_gaps)
VL_PARAM_FLOAT(PARAM_EMPTY_STREAMS, 35, "Empty Streams", 0, 99, 0, 95, 15, 0, true, false, empty_streams)
VL_PARAM_GROUP_END(PARAM_EMPTY_SPACES_END, 36)

VL_PARAM_GROUP_START(PARAM_LAYERS, 40, "Layers and Depth", 0)
VL_PARAM_SLIDER(PARAM_LAYER_COUNT, 41, "Layer Count", 1, 16, 1, 16, 4, false, layer_count)
VL_PARAM_FLOAT(PARAM_LAYER_SPACING, 42, "Layer Spacing (Z)", 0, 100000, 0, 4000, 700, 0, false, false, layer_spacing)
VL_PARAM_FLOAT(PARAM_FIRST_LAYER_Z, 43, "First Layer Z", -100000, 100000, -3000, 3000, 0, 0, false, false,
               first_layer_z)
VL_PARAM_FLOAT(PARAM_Z_STREAM_DEPTH, 44, "Z Stream Depth", 10, 200000, 500, 20000, 6000, 0, false, true,
               z_stream_depth)
VL_PARAM_FLOAT(PARAM_Z_CHAR_SPACING, 45, "Z Character Spacing", 10, 10000, 50, 2000, 400, 0, true, true,
               z_char_spacing)
VL_PARAM_FLOAT(PARAM_Z_STREAM_SPACING, 46, "Z Stream Spacing", 50, 10000, 100, 2000, 500, 0, true, true,
               z_stream_spacing)
VL_PARAM_GROUP_END(PARAM_LAYERS_END, 47)

VL_PARAM_GROUP_START(PARAM_CAMERA, 50, "Camera", VL_COLLAPSED)
VL_PARAM_CHECKBOX(PARAM_USE_COMP_CAMERA, 51, "Use Comp Camera", 1, "On", 0, use_comp_camera)
VL_PARAM_FLOAT(PARAM_FOG_START, 52, "Fog Start", -1000000, 1000000, -2000, 10000, 0, 0, false, false, fog_start)
VL_PARAM_FLOAT(PARAM_FOG_END, 53, "Fog End", -1000000, 1000000, 0, 20000, 4000, 0, false, false, fog_end)
VL_PARAM_FLOAT(PARAM_NEAR_FADE, 54, "Near Fade", 0, 100000, 0, 3000, 400, 0, false, false, near_fade)
VL_PARAM_POPUP(PARAM_DOF, 55, "Depth of Field", "Off|From Comp Camera|Custom", 1, VL_SUPERVISED, dof_mode)
VL_PARAM_FLOAT(PARAM_FOCUS_OFFSET, 56, "Focus Offset", -1000000, 1000000, -2000, 6000, 0, 0, false, true, focus_offset)
VL_PARAM_FLOAT(PARAM_APERTURE, 57, "Aperture", 0, 10000, 0, 200, 25, 1, false, true, aperture)
VL_PARAM_GROUP_END(PARAM_CAMERA_END, 58)

// The colour defaults are 0.85, 1, 0.88 / 0.15, 1, 0.35 / 0, 0.3, 0.06 of full scale, rounded.
VL_PARAM_GROUP_START(PARAM_COLOR_GLOW, 60, "Color and Glow", VL_COLLAPSED)
VL_PARAM_COLOR(PARAM_HEAD_COLOR, 61, "Head Color", 217, 255, 224, true, head_color)
VL_PARAM_COLOR(PARAM_TRAIL_COLOR, 62, "Trail Color", 38, 255, 89, true, trail_color)
VL_PARAM_COLOR(PARAM_TAIL_COLOR, 63, "Tail Color", 0, 77, 15, true, tail_color)
VL_PARAM_ANGLE(PARAM_HUE_SHIFT, 64, "Hue Shift", hue_shift)
VL_PARAM_FLOAT(PARAM_SATURATION, 65, "Saturation", 0, 300, 0, 200, 100, 0, true, false, saturation)
VL_PARAM_FLOAT(PARAM_COLOR_VARIATION, 66, "Color Variation", 0, 100, 0, 100, 30, 0, true, false, color_variation)
VL_PARAM_FLOAT(PARAM_BRIGHTNESS, 67, "Brightness", 0, 10000, 0, 400, 100, 0, true, false, brightness)
VL_PARAM_FLOAT(PARAM_HEAD_BRIGHTNESS, 68, "Head Brightness", 0, 10000, 0, 600, 180, 0, true, false, head_brightness)
VL_PARAM_FLOAT(PARAM_FLICKER, 69, "Flicker", 0, 100, 0, 100, 12, 0, true, false, flicker)
VL_PARAM_FLOAT(PARAM_GLOW, 70, "Glow", 0, 1000, 0, 300, 35, 0, true, false, glow)
VL_PARAM_FLOAT(PARAM_GLOW_SIZE, 71, "Glow Size", 0, 100, 0, 100, 40, 0, true, false, glow_size)
VL_PARAM_FLOAT(PARAM_HEAD_GLOW, 72, "Head Glow", 0, 1000, 0, 400, 60, 0, true, false, head_glow)
VL_PARAM_GROUP_END(PARAM_COLOR_GLOW_END, 73)

VL_PARAM_GROUP_START(PARAM_LOOP_RANDOM, 80, "Loop and Random", 0)
VL_PARAM_CHECKBOX(PARAM_LOOP, 81, "Loop", 1, "Seamless", VL_SUPERVISED, loop)
VL_PARAM_FLOAT(PARAM_LOOP_DURATION, 82, "Loop Duration (sec)", 0.05f, 36000, 0.5f, 30, 5, 2, false, false,
               loop_duration)
VL_PARAM_FLOAT(PARAM_TIME_OFFSET, 83, "Time Offset (sec)", -100000, 100000, -60, 60, 0, 2, false, false, time_offset)
VL_PARAM_SLIDER(PARAM_RANDOM_SEED, 84, "Random Seed", 0, 1000000, 0, 1000, 1, false, random_seed)
VL_PARAM_GROUP_END(PARAM_LOOP_RANDOM_END, 85)

VL_PARAM_GROUP_START(PARAM_RENDER, 90, "Render", VL_COLLAPSED)
VL_PARAM_POPUP(PARAM_BACKGROUND, 91, "Background", "Transparent|Solid Color|Composite on Original", 1, VL_SUPERVISED,
               background)
VL_PARAM_COLOR(PARAM_BACKGROUND_COLOR, 92, "Background Color", 0, 0, 0, true, background_color)
VL_PARAM_POPUP(PARAM_BLENDING, 93, "Blending", "Add (Light)|Solid (Occlude)", 1, 0, blending)
VL_PARAM_POPUP(PARAM_ANTIALIASING, 94, "Antialiasing", "Normal|High (4x)|Ultra (9x)", 1, 0, antialiasing)
VL_PARAM_CHECKBOX(PARAM_MOTION_BLUR, 95, "Motion Blur", 0, "Use Layer Motion Blur", VL_SUPERVISED, motion_blur)
VL_PARAM_SLIDER(PARAM_MOTION_BLUR_SAMPLES, 96, "Motion Blur Samples", 2, 64, 2, 32, 8, true, motion_blur_samples)
VL_PARAM_GROUP_END(PARAM_RENDER_END, 97)

#undef VL_PARAM_HEADER
#undef VL_PARAM_GROUP_START
#undef VL_PARAM_GROUP_END
#undef VL_PARAM_POPUP
#undef VL_PARAM_FLOAT
#undef VL_PARAM_SLIDER
#undef VL_PARAM_CHECKBOX
#undef VL_PARAM_COLOR
#undef VL_PARAM_ANGLE
