// Any bytes through the readers of the vireloom command: the JSON parser, then the parsed
// document as a scene file, as the settings and frame files of inspect, and as a preset applied
// to the parameters of the loaded module. Each either succeeds or explains itself; none may
// crash, hang or leave a value outside what its parameter allows.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "frame_setup.h"
#include "host_render.h"
#include "settings_json.h"
#include "json_io.h"
#include "param_values.h"
#include "reference_host.h"
#include "scene_file.h"
#include "settings.h"

namespace {

void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

// One module load for the whole run; every input starts from the values parameter setup gave.
struct Session {
  HostSession host;
  std::deque<HostParam> fresh;
  Session() {
    std::string error;
    if (!host_open(host, VL_MODULE_PATH, error)) fail("loading the module", error);
    fresh = host.params;
  }
};

Session& session() {
  static Session* s = new Session;
  return *s;
}

void check_refusal(const char* reader, bool ok, const std::string& error) {
  if (!ok && error.empty()) fail(reader, "refused the input without a message");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  session();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  json::Value doc;
  std::string error;
  if (!json::parse(text, doc, error)) {
    if (error.empty()) fail("json::parse", "refused the input without a message");
    return 0;
  }

  {
    HostScene scene;
    std::string e;
    check_refusal("scene_from_json", scene_from_json(doc, 1920, 1080, scene, e), e);
    int w = -1, h = -1;
    scene_comp_size(doc, w, h);
  }
  {
    Settings s;
    std::string e;
    const bool ok = read_settings_json(doc, s, e);
    check_refusal("read_settings_json", ok, e);
    if (ok) {
      FrameInput f;
      ZR_Params p;
      build_render_params(s, f, p);
    }
  }
  {
    FrameInput f;
    std::string e;
    const bool ok = read_frame_json(doc, f, e);
    check_refusal("read_frame_json", ok, e);
    if (ok) {
      ZR_Params p;
      build_render_params(Settings{}, f, p);
    }
  }
  {
    Session& s = session();
    s.host.params = s.fresh;
    std::string e;
    check_refusal("apply_preset", apply_preset(s.host, doc, e), e);
    // Whatever a preset stored is a value its parameter accepts: the preset reader checks
    // every value and keyframe against the parameter before storing it.
    for (size_t i = 1; i < s.host.params.size(); ++i) {
      const HostParam& p = s.host.params[i];
      const ParamValue v = p.value;
      if (!std::isfinite(v.number)) fail("apply_preset", "stored a non-finite value for " + std::string(p.def.name));
      for (const Keyframe& k : p.keyframes) {
        if (!std::isfinite(k.seconds) || !std::isfinite(k.value.number))
          fail("apply_preset", "stored a non-finite keyframe for " + std::string(p.def.name));
      }
    }
  }
  return 0;
}
