// Frame setup: turns one render's settings, time and cameras into the render block.
#pragma once

#include "KelvaneTypes.h"
#include "glyph_set.h"
#include "settings.h"

// One camera as the host delivers it, in double precision. World units are comp pixels,
// +X right, +Y down, +Z away from the default camera.
struct CameraPose {
  double pos[3];
  double ax[3];    // unit right axis
  double ay[3];    // unit down axis
  double az[3];    // unit forward axis, the viewing direction
  double zoom;     // eye to image plane; a pose of zeros is not usable
};

// The per-frame facts gathered from the host.
struct FrameInput {
  int out_w = 0;  // output world size in pixels
  int out_h = 0;
  int out_x0 = 0;  // position of output pixel (0, 0) in downsampled layer pixels
  int out_y0 = 0;
  double ds_x = 1.0;  // full-resolution layer pixels per output pixel
  double ds_y = 1.0;
  double layer_w = 0.0;  // layer size in full-resolution pixels
  double layer_h = 0.0;
  double time = 0.0;                    // seconds
  double frame_duration = 1.0 / 24.0;  // seconds
  double shutter_angle = 0.0;  // fraction of a frame (1 = 360 degrees); 0 = no host motion blur
  double shutter_phase = 0.0;  // shutter open relative to the frame time, fraction of a frame
  CameraPose cam0 = {};        // at the frame time, or at shutter open
  CameraPose cam1 = {};        // at shutter close
  bool low_quality = false;
  bool camera_dof = false;  // the comp camera has depth of field on
  double camera_focus = 0.0;
  double camera_aperture = 0.0;
  double camera_blur = 0.0;  // fraction, 100 percent = 1
};

// The camera of an untransformed composition of that size: image plane z = 0, one world
// pixel per image pixel on it. A zoom not greater than 0 becomes width x 50 / 36 (a 50 mm
// lens on 36 mm film).
CameraPose default_camera(double width, double height, double zoom);

// Whether frame setup takes a pose as it is: every component finite (also once rounded to
// float), zoom above 0.001 and a forward axis longer than 1e-9.
bool camera_usable(const CameraPose& c);

// Overwrites all 856 bytes of `out`. A pure function of its inputs: no state, no host call,
// no allocation. Every guarantee the renderer relies on without checking holds for any
// input: ordered fog and near ranges, positive loop length and lattice pitches, the layer,
// variant, glyph and Z plane limits, and finite floats throughout.
void build_render_params(const Settings& settings, const FrameInput& frame, ZR_Params& out);

// The same with the character sets of another glyph set (a glyph pack's) in place of the
// built-in ones: a set code beyond its sets is its last set, and a range that does not fit its
// glyph table is cut to fit.
void build_render_params(const Settings& settings, const FrameInput& frame, const GlyphSet& glyphs,
                         ZR_Params& out);
