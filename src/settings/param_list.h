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
//   VL_PARAM_VALUE(key, id, field, flags, disabled)
//
// A value's name, type, ranges, default, items and label are its Settings field's, in
// setting_list.h. flags (param_table.h's ParamFlag): kParamSupervised (its value decides which
// controls are enabled), kParamCollapsed (a group shown collapsed), or 0. disabled: the control
// starts greyed out, as the enable rules leave it under the defaults.
#ifndef VL_PARAM_HEADER
#define VL_PARAM_HEADER(key, id, name)
#endif
#ifndef VL_PARAM_GROUP_START
#define VL_PARAM_GROUP_START(key, id, name, flags)
#endif
#ifndef VL_PARAM_GROUP_END
#define VL_PARAM_GROUP_END(key, id)
#endif
#ifndef VL_PARAM_VALUE
#define VL_PARAM_VALUE(key, id, field, flags, disabled)
#endif

VL_PARAM_HEADER(PARAM_HEADER, 1, "Oxtarn")
VL_PARAM_VALUE(PARAM_CHARSET, 2, charset, 0, false)
VL_PARAM_VALUE(PARAM_DIRECTION, 3, direction, kParamSupervised, false)
VL_PARAM_VALUE(PARAM_PALETTE, 4, palette, kParamSupervised, false)

VL_PARAM_GROUP_START(PARAM_CHARACTERS, 10, "Characters", 0)
VL_PARAM_VALUE(PARAM_CHAR_SIZE, 11, char_size, 0, false)
VL_PARAM_VALUE(PARAM_CHAR_SPACING, 12, char_spacing, 0, false)
VL_PARAM_VALUE(PARAM_COLUMN_SPACING, 13, column_spacing, 0, false)
VL_PARAM_VALUE(PARAM_MIRROR, 14, mirror, 0, false)
VL_PARAM_VALUE(PARAM_STROKE_WEIGHT, 15, stroke_weight, 0, false)
VL_PARAM_VALUE(PARAM_CHANGE_RATE, 16, change_rate, 0, false)
VL_PARAM_VALUE(PARAM_CHANGE_VARIATION, 17, change_variation, 0, false)
VL_PARAM_VALUE(PARAM_HEAD_CHANGE_RATE, 18, head_change_rate, 0, false)
VL_PARAM_GROUP_END(PARAM_CHARACTERS_END, 19)

VL_PARAM_GROUP_START(PARAM_RAIN, 20, "Rain", 0)
VL_PARAM_VALUE(PARAM_SPEED, 21, speed, 0, false)
VL_PARAM_VALUE(PARAM_SPEED_VARIATION, 22, speed_variation, 0, false)
VL_PARAM_VALUE(PARAM_TRAIL_LENGTH, 23, trail_length, 0, false)
VL_PARAM_VALUE(PARAM_TRAIL_VARIATION, 24, trail_variation, 0, false)
VL_PARAM_VALUE(PARAM_TRAVEL_DISTANCE, 25, travel_distance, 0, false)
VL_PARAM_VALUE(PARAM_TRAVEL_VARIATION, 26, travel_variation, 0, false)
VL_PARAM_VALUE(PARAM_DENSITY, 27, density, 0, false)
VL_PARAM_VALUE(PARAM_TRAIL_FALLOFF, 28, trail_falloff, 0, false)
VL_PARAM_VALUE(PARAM_MOTION, 29, motion, 0, false)
VL_PARAM_GROUP_END(PARAM_RAIN_END, 30)

// Follows "Rain" directly: the only block that does not start at a multiple of ten.
VL_PARAM_GROUP_START(PARAM_EMPTY_SPACES, 31, "Empty Spaces", 0)
VL_PARAM_VALUE(PARAM_EMPTY_CHARACTERS, 32, empty_characters, 0, false)
VL_PARAM_VALUE(PARAM_GAP_LENGTH, 33, gap_length, 0, false)
VL_PARAM_VALUE(PARAM_ANIMATE_GAPS, 34, animate_gaps, 0, false)
VL_PARAM_VALUE(PARAM_EMPTY_STREAMS, 35, empty_streams, 0, false)
VL_PARAM_GROUP_END(PARAM_EMPTY_SPACES_END, 36)

VL_PARAM_GROUP_START(PARAM_LAYERS, 40, "Layers and Depth", 0)
VL_PARAM_VALUE(PARAM_LAYER_COUNT, 41, layer_count, 0, false)
VL_PARAM_VALUE(PARAM_LAYER_SPACING, 42, layer_spacing, 0, false)
VL_PARAM_VALUE(PARAM_FIRST_LAYER_Z, 43, first_layer_z, 0, false)
VL_PARAM_VALUE(PARAM_Z_STREAM_DEPTH, 44, z_stream_depth, 0, true)
VL_PARAM_VALUE(PARAM_Z_CHAR_SPACING, 45, z_char_spacing, 0, true)
VL_PARAM_VALUE(PARAM_Z_STREAM_SPACING, 46, z_stream_spacing, 0, true)
VL_PARAM_GROUP_END(PARAM_LAYERS_END, 47)

VL_PARAM_GROUP_START(PARAM_CAMERA, 50, "Camera", kParamCollapsed)
VL_PARAM_VALUE(PARAM_USE_COMP_CAMERA, 51, use_comp_camera, 0, false)
VL_PARAM_VALUE(PARAM_FOG_START, 52, fog_start, 0, false)
VL_PARAM_VALUE(PARAM_FOG_END, 53, fog_end, 0, false)
VL_PARAM_VALUE(PARAM_NEAR_FADE, 54, near_fade, 0, false)
VL_PARAM_VALUE(PARAM_DOF, 55, dof_mode, kParamSupervised, false)
VL_PARAM_VALUE(PARAM_FOCUS_OFFSET, 56, focus_offset, 0, true)
VL_PARAM_VALUE(PARAM_APERTURE, 57, aperture, 0, true)
VL_PARAM_GROUP_END(PARAM_CAMERA_END, 58)

VL_PARAM_GROUP_START(PARAM_COLOR_GLOW, 60, "Color and Glow", kParamCollapsed)
VL_PARAM_VALUE(PARAM_HEAD_COLOR, 61, head_color, 0, true)
VL_PARAM_VALUE(PARAM_TRAIL_COLOR, 62, trail_color, 0, true)
VL_PARAM_VALUE(PARAM_TAIL_COLOR, 63, tail_color, 0, true)
VL_PARAM_VALUE(PARAM_HUE_SHIFT, 64, hue_shift, 0, false)
VL_PARAM_VALUE(PARAM_SATURATION, 65, saturation, 0, false)
VL_PARAM_VALUE(PARAM_COLOR_VARIATION, 66, color_variation, 0, false)
VL_PARAM_VALUE(PARAM_BRIGHTNESS, 67, brightness, 0, false)
VL_PARAM_VALUE(PARAM_HEAD_BRIGHTNESS, 68, head_brightness, 0, false)
VL_PARAM_VALUE(PARAM_FLICKER, 69, flicker, 0, false)
VL_PARAM_VALUE(PARAM_GLOW, 70, glow, 0, false)
VL_PARAM_VALUE(PARAM_GLOW_SIZE, 71, glow_size, 0, false)
VL_PARAM_VALUE(PARAM_HEAD_GLOW, 72, head_glow, 0, false)
VL_PARAM_GROUP_END(PARAM_COLOR_GLOW_END, 73)

VL_PARAM_GROUP_START(PARAM_LOOP_RANDOM, 80, "Loop and Random", 0)
VL_PARAM_VALUE(PARAM_LOOP, 81, loop, kParamSupervised, false)
VL_PARAM_VALUE(PARAM_LOOP_DURATION, 82, loop_duration, 0, false)
VL_PARAM_VALUE(PARAM_TIME_OFFSET, 83, time_offset, 0, false)
VL_PARAM_VALUE(PARAM_RANDOM_SEED, 84, random_seed, 0, false)
VL_PARAM_GROUP_END(PARAM_LOOP_RANDOM_END, 85)

VL_PARAM_GROUP_START(PARAM_RENDER, 90, "Render", kParamCollapsed)
VL_PARAM_VALUE(PARAM_BACKGROUND, 91, background, kParamSupervised, false)
VL_PARAM_VALUE(PARAM_BACKGROUND_COLOR, 92, background_color, 0, true)
VL_PARAM_VALUE(PARAM_BLENDING, 93, blending, 0, false)
VL_PARAM_VALUE(PARAM_ANTIALIASING, 94, antialiasing, 0, false)
VL_PARAM_VALUE(PARAM_MOTION_BLUR, 95, motion_blur, kParamSupervised, false)
VL_PARAM_VALUE(PARAM_MOTION_BLUR_SAMPLES, 96, motion_blur_samples, 0, true)
VL_PARAM_GROUP_END(PARAM_RENDER_END, 97)

#undef VL_PARAM_HEADER
#undef VL_PARAM_GROUP_START
#undef VL_PARAM_GROUP_END
#undef VL_PARAM_VALUE
