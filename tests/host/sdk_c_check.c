/* The host interface headers must stay plain C: this file has to compile as C99, and it reports
   how the C compiler lays the records out, which must match the C++ compiler (sdk_layout_test). */
#include <stddef.h>

#include "host_api.h"
#include "sdk_records.h"

/* A record's alignment: where it starts after a single char. */
#define VL_C_PROBE(T) typedef struct { char c; T t; } VlProbe_##T;
VL_SDK_RECORDS(VL_C_PROBE)
#define VL_C_LAYOUT(T) {#T, sizeof(T), offsetof(VlProbe_##T, t)},

static const VlRecordLayout kLayouts[] = {VL_SDK_RECORDS(VL_C_LAYOUT)};

const VlRecordLayout* vl_sdk_c_layouts(int* count) {
  *count = (int)(sizeof kLayouts / sizeof kLayouts[0]);
  return kLayouts;
}
