// Every parameter field of Settings, in record order, with its default and the rule that
// makes it safe, as setting_list.h gives them. Define the kinds you need before including this
// file; a kind left undefined expands to nothing, and all six are undefined again at the end.
//
//   VL_SETTING_INT(name, default, lo, hi)         int, clamped to lo..hi (popups: 0..count-1)
//   VL_SETTING_SEED(name, default)                int, every value valid
//   VL_SETTING_BOOL(name, default)                bool, every value valid
//   VL_SETTING_FLOAT(name, default, bad, lo, hi)  float; not finite becomes `bad`, then lo..hi
//   VL_SETTING_ANGLE(name, default, bad)          float degrees; not finite becomes `bad`, then
//                                                 the truncated remainder of division by 360
//   VL_SETTING_RGB(name, def_r, def_g, def_b, bad, lo, hi)    three floats, each channel like a FLOAT
//
// The names of the popup codes and counts come from popups.h, which settings.h includes.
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

#define VL_VALUE_POPUP(field, label, items, count, def) VL_SETTING_INT(field, def, 0, (count) - 1)
#define VL_VALUE_CHARSET(field, label, items, count, def) VL_SETTING_INT(field, def, 0, kMaxCharsets - 1)
#define VL_VALUE_WHOLE(field, label, lo, hi, slo, shi, def) VL_SETTING_INT(field, def, lo, hi)
#define VL_VALUE_SEED(field, label, lo, hi, slo, shi, def) VL_SETTING_SEED(field, def)
#define VL_VALUE_CHECKBOX(field, label, def, box_label) VL_SETTING_BOOL(field, def)
#define VL_VALUE_NUMBER(field, label, lo, hi, slo, shi, def, bad, precision, percent) \
  VL_SETTING_FLOAT(field, def, bad, lo, hi)
#define VL_VALUE_ANGLE(field, label, def, bad) VL_SETTING_ANGLE(field, def, bad)
#define VL_VALUE_COLOR(field, label, def_r, def_g, def_b, bad, lo, hi) \
  VL_SETTING_RGB(field, def_r, def_g, def_b, bad, lo, hi)
#include "setting_list.h"

#undef VL_SETTING_INT
#undef VL_SETTING_SEED
#undef VL_SETTING_BOOL
#undef VL_SETTING_FLOAT
#undef VL_SETTING_ANGLE
#undef VL_SETTING_RGB
