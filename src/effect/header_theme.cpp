/*
 * Derives the header's colours from the host's. header_theme_from_host starts from defaults for a
 * dark panel, overwrites those the host answers and passes them to header_theme_from_colors, which
 * replaces text or accent too close to the panel in luminance.
 */
#include "header_theme.h"

#include <cmath>

#include "host_suite.h"

namespace {

// The weights add up to 1, so a grey of 0.14 has luminance 0.14.
float luminance(const float c[3]) { return 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2]; }

void set(float to[3], float r, float g, float b) {
  to[0] = r;
  to[1] = g;
  to[2] = b;
}

// Leaves colour untouched when the host does not answer.
void read_color(const PF_AppSuite1* app, PF_App_ColorType type, float colour[3]) {
  PF_App_Color c{};
  if (app->PF_AppGetColor(type, &c) != PF_Err_NONE) return;
  set(colour, c.red / 65535.0f, c.green / 65535.0f, c.blue / 65535.0f);
}

}  // namespace

HeaderTheme header_theme_from_colors(const float background[3], const float text_in[3], const float accent_in[3]) {
  HeaderTheme theme;
  set(theme.text, text_in[0], text_in[1], text_in[2]);
  set(theme.accent, accent_in[0], accent_in[1], accent_in[2]);
  const float panel = luminance(background);
  const bool dark = panel < 0.5f;
  // On a panel of 0.14, grey text of 0.4 differs by only 0.26 and is replaced by 0.85.
  if (std::fabs(luminance(theme.text) - panel) < 0.3f) {
    if (dark) set(theme.text, 0.85f, 0.85f, 0.85f);
    else set(theme.text, 0.12f, 0.12f, 0.12f);
  }
  if (std::fabs(luminance(theme.accent) - panel) < 0.22f) {
    if (dark) set(theme.accent, 0.36f, 0.68f, 1.0f);
    else set(theme.accent, 0.05f, 0.36f, 0.85f);
  }
  // Mixed after the replacements, so dim follows the text colour really used: 0.8 over 0.14 gives
  // about 0.59.
  for (int i = 0; i < 3; ++i) theme.dim[i] = 0.68f * theme.text[i] + 0.32f * background[i];
  return theme;
}

HeaderTheme header_theme_from_host(const SPBasicSuite* basic) {
  float background[3] = {0.14f, 0.14f, 0.14f};
  float text[3] = {0.8f, 0.8f, 0.8f};
  float accent[3] = {0.3f, 0.63f, 1.0f};
  {
    HostSuite<PF_AppSuite1> app(basic, kPFAppSuite, kPFAppSuiteVersion1);
    if (app && app->PF_AppGetColor) {
      read_color(app.get(), PF_App_Color_PANEL_BACKGROUND, background);
      read_color(app.get(), PF_App_Color_TEXT, text);
      read_color(app.get(), PF_App_Color_HOT_TEXT, accent);
    }
  }
  return header_theme_from_colors(background, text, accent);
}
