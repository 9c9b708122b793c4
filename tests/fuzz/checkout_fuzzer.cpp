// The parameter values a host can deliver: every checkout fills the whole definition with bytes
// from the input (any value, any type tag, any flags), may refuse, and the colour suite may or
// may not be offered and hands out any floats. read_settings must come back with a record that
// is in range and finite, and check in every definition it checked out.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_input.h"
#include "host_api.h"
#include "param_table.h"
#include "render_block_checks.h"
#include "settings.h"
#include "settings_read.h"

namespace {

void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

struct FakeHost {
  FuzzInput* in = nullptr;
  int outstanding = 0;  // checkouts not yet checked in
  int suites_held = 0;
  bool offer_color_suite = false;
};

FakeHost g_host;

PF_Err checkout(PF_ProgPtr, PF_ParamIndex index, A_long, A_long, A_u_long, PF_ParamDef* def) {
  if (index < PARAM_FIRST || index >= PARAM_COUNT) fail("checkout", "index " + std::to_string(index));
  FuzzedDataProvider& p = g_host.in->provider();
  // Mostly a success, sometimes any error code.
  if (p.ConsumeIntegralInRange<int>(0, 15) == 0) {
    const PF_Err err = p.ConsumeIntegral<PF_Err>();
    return err != PF_Err_NONE ? err : PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
  unsigned char bytes[sizeof(PF_ParamDef)] = {};
  p.ConsumeData(bytes, sizeof bytes);
  std::memcpy(def, bytes, sizeof bytes);
  // The value the effect reads, often with one of the values that break arithmetic.
  if (p.ConsumeBool()) {
    switch (p.ConsumeIntegralInRange<int>(0, 4)) {
      case 0: def->u.fs_d.value = g_host.in->any_double(); break;
      case 1: def->u.pd.value = g_host.in->any_int(); break;
      case 2: def->u.sd.value = g_host.in->any_int(); break;
      case 3: def->u.ad.value = g_host.in->any_int(); break;
      default: def->u.bd.value = g_host.in->any_int(); break;
    }
  }
  ++g_host.outstanding;
  return PF_Err_NONE;
}

PF_Err checkin(PF_ProgPtr, PF_ParamDef*) {
  if (g_host.outstanding <= 0) fail("checkin", "without a checkout");
  --g_host.outstanding;
  return PF_Err_NONE;
}

PF_Err float_color(PF_ProgPtr, const PF_ParamDef*, PF_PixelFloat* color) {
  if (g_host.in->provider().ConsumeIntegralInRange<int>(0, 7) == 0) return PF_Err_INTERNAL_STRUCT_DAMAGED;
  color->red = g_host.in->any_float();
  color->green = g_host.in->any_float();
  color->blue = g_host.in->any_float();
  color->alpha = g_host.in->any_float();
  return PF_Err_NONE;
}

PF_ColorParamSuite1 g_color_suite = {float_color};

SPErr acquire(const A_char* name, A_long, const void** suite) {
  if (g_host.offer_color_suite && std::strcmp(name, kPFColorParamSuite) == 0) {
    *suite = &g_color_suite;
    ++g_host.suites_held;
    return kSPNoError;
  }
  return kSPSuiteNotFoundError;
}

SPErr release(const A_char*, A_long) {
  if (g_host.suites_held <= 0) fail("ReleaseSuite", "without an acquisition");
  --g_host.suites_held;
  return kSPNoError;
}

SPBasicSuite g_basic = {acquire, release};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  g_host = FakeHost{};
  g_host.in = &in;
  g_host.offer_color_suite = in.any_bool();

  PF_InData in_data;
  std::memset(&in_data, 0, sizeof in_data);
  in_data.inter.checkout_param = checkout;
  // A host that offers no check-in is handled too; then nothing can be returned.
  const bool has_checkin = in.any_bool() || size < 8;
  in_data.inter.checkin_param = has_checkin ? checkin : nullptr;
  in_data.pica_basicP = in.any_bool() ? &g_basic : nullptr;
  in_data.current_time = in.any_int();
  in_data.time_step = in.any_int();
  in_data.time_scale = static_cast<A_u_long>(in.any_int());

  Settings s;
  read_settings(&in_data, s);

  if (has_checkin && g_host.outstanding != 0) fail("read_settings", "left definitions checked out");
  if (g_host.suites_held != 0) fail("read_settings", "left a suite acquired");

  const std::string bad = render_block_checks::out_of_range_setting(s);
  if (!bad.empty()) fail("read_settings", "field out of range: " + bad);
  return 0;
}
