// The colours of the header control, taken from the host's theme for every draw.
#pragma once

#include "host_api.h"

// Red, green, blue from 0 to 1.
struct HeaderTheme {
  float text[3];
  float dim[3];
  float accent[3];
};

// The host's text and accent colours over its panel colour ("PF AE App Suite"), made readable
// when they are too close to the panel, and the dim text colour between text and panel. Defaults
// stand in for any colour the host does not give; basic may be null.
HeaderTheme header_theme_from_host(const SPBasicSuite* basic);

// The theme made from a panel, text and accent colour, the way header_theme_from_host treats
// the host's colours.
HeaderTheme header_theme_from_colors(const float background[3], const float text[3], const float accent[3]);
