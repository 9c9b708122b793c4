// EffectMain's command switch, through a table of recording handlers: which command reaches which
// handler with which arguments, and what leaves the exception boundary.
#include "command_dispatch.h"

#include <gtest/gtest.h>

#include <climits>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Names the slot of the handler table that a recording handler sits in, so a command wired to the
// wrong slot shows as a different value.
enum Handler {
  kNone,
  kAbout,
  kGlobalSetup,
  kParamsSetup,
  kUpdateUi,
  kEvent,
  kPreRender,
  kRender,
  kGpuSetup,
  kGpuSetdown
};

// What the recording handlers received. The calls form a list so that a command reaching two
// handlers, or one handler twice, is noticed. The pointers hold the arguments of the latest call.
struct Seen {
  std::vector<Handler> calls;
  PF_InData* in = nullptr;
  PF_OutData* out = nullptr;
  PF_ParamDef** params = nullptr;
  void* extra = nullptr;
  bool gpu = false;
};
// The recording lambdas capture nothing, so they report through this global. It has to be reset
// before each command whose record is checked.
Seen g_seen;
// The answer every recording handler gives, set by the test before it sends a command.
PF_Err g_result = PF_Err_NONE;

// A handler that takes no out, params or extra passes null for it, which is what the route table
// expects for an argument that is not passed on.
PF_Err record(Handler h, PF_InData* in, PF_OutData* out, PF_ParamDef** params, void* extra) {
  g_seen.calls.push_back(h);
  g_seen.in = in;
  g_seen.out = out;
  g_seen.params = params;
  g_seen.extra = extra;
  return g_result;
}

const CommandHandlers kRecording = {
    [](PF_InData* in, PF_OutData* out) { return record(kAbout, in, out, nullptr, nullptr); },
    [](PF_InData* in, PF_OutData* out) { return record(kGlobalSetup, in, out, nullptr, nullptr); },
    [](PF_InData* in, PF_OutData* out) { return record(kParamsSetup, in, out, nullptr, nullptr); },
    [](PF_InData* in, PF_ParamDef* params[]) { return record(kUpdateUi, in, nullptr, params, nullptr); },
    [](PF_InData* in, PF_OutData* out, PF_EventExtra* e) { return record(kEvent, in, out, nullptr, e); },
    [](PF_InData* in, PF_OutData* out, PF_PreRenderExtra* e) { return record(kPreRender, in, out, nullptr, e); },
    [](PF_InData* in, PF_OutData* out, PF_SmartRenderExtra* e, bool gpu) {
      // record() does not touch the gpu flag, so it is stored here. The other handlers leave it as
      // it was, which is false after a reset.
      g_seen.gpu = gpu;
      return record(kRender, in, out, nullptr, e);
    },
    [](PF_InData* in, PF_OutData* out, PF_GPUDeviceSetupExtra* e) { return record(kGpuSetup, in, out, nullptr, e); },
    [](PF_InData* in, PF_GPUDeviceSetdownExtra* e) { return record(kGpuSetdown, in, nullptr, nullptr, e); },
};

// The expected outcome for one command: the handler it reaches, which of the optional arguments
// arrive there, and the value of the gpu flag. The in pointer has no column because every handler
// takes it.
struct Route {
  PF_Cmd cmd;
  Handler handler;
  bool passes_out;
  bool passes_params;
  bool passes_extra;
  bool gpu;
};

// Both smart render commands share one handler and differ only in the gpu flag. UPDATE_PARAMS_UI
// is the one command that passes params, and it passes no out record.
const Route kRoutes[] = {
    {PF_Cmd_ABOUT, kAbout, true, false, false, false},
    {PF_Cmd_GLOBAL_SETUP, kGlobalSetup, true, false, false, false},
    {PF_Cmd_PARAMS_SETUP, kParamsSetup, true, false, false, false},
    {PF_Cmd_UPDATE_PARAMS_UI, kUpdateUi, false, true, false, false},
    {PF_Cmd_EVENT, kEvent, true, false, true, false},
    {PF_Cmd_SMART_PRE_RENDER, kPreRender, true, false, true, false},
    {PF_Cmd_SMART_RENDER, kRender, true, false, true, false},
    {PF_Cmd_SMART_RENDER_GPU, kRender, true, false, true, true},
    {PF_Cmd_GPU_DEVICE_SETUP, kGpuSetup, true, false, true, false},
    {PF_Cmd_GPU_DEVICE_SETDOWN, kGpuSetdown, false, false, true, false},
};

// Null means that the command has no route and must reach no handler.
const Route* route_of(PF_Cmd cmd) {
  for (const Route& r : kRoutes) {
    if (r.cmd == cmd) return &r;
  }
  return nullptr;
}

// A new set of arguments for one command. Only the addresses matter: the recording handlers store
// them without reading what they point to, so a plain int can serve as the extra record of any
// command.
struct Call {
  PF_InData in{};
  PF_OutData out{};
  PF_ParamDef def{};
  PF_ParamDef* params[1] = {&def};
  int extra = 0;
  PF_LayerDef output{};

  PF_Err send(const CommandHandlers& handlers, PF_Cmd cmd) {
    return dispatch_command(handlers, cmd, &in, &out, params, &output, &extra);
  }
};

class Dispatch : public ::testing::Test {
 protected:
  // The result and the record are globals shared by all tests, so a code left by one test would
  // otherwise leak into the next.
  void SetUp() override {
    g_seen = Seen{};
    g_result = PF_Err_NONE;
  }
};

}  // namespace

TEST_F(Dispatch, EveryCommandNumberReachesItsHandlerOrNone) {
  // Negative and extreme numbers join the sweep from 0 to 40, so numbers without a route are tried
  // along with the routed ones.
  std::vector<PF_Cmd> commands = {-1, INT32_MIN, INT32_MAX, 1000};
  for (PF_Cmd c = 0; c <= 40; ++c) commands.push_back(c);
  for (PF_Cmd cmd : commands) {
    SCOPED_TRACE("command " + std::to_string(cmd));
    g_seen = Seen{};
    Call call;
    // g_result is PF_Err_NONE here, so this holds for routed commands through their handler and
    // for the others through the dispatcher's own answer.
    EXPECT_EQ(call.send(kRecording, cmd), PF_Err_NONE);
    const Route* route = route_of(cmd);
    if (!route) {
      EXPECT_TRUE(g_seen.calls.empty());
      continue;
    }
    // Comparing the whole list demands one call to one handler. A fatal check is used because the
    // arguments below mean nothing if the wrong handler ran.
    ASSERT_EQ(g_seen.calls, std::vector<Handler>{route->handler});
    EXPECT_EQ(g_seen.in, &call.in);
    EXPECT_EQ(g_seen.out, route->passes_out ? &call.out : nullptr);
    EXPECT_EQ(g_seen.params, route->passes_params ? call.params : nullptr);
    EXPECT_EQ(g_seen.extra, route->passes_extra ? static_cast<void*>(&call.extra) : nullptr);
    EXPECT_EQ(g_seen.gpu, route->gpu);
  }
}

TEST_F(Dispatch, HandlerErrorCodesPassThroughUnchanged) {
  // The casts give the list a single element type, which a range-for over a braced list needs.
  // 12345 makes sure the dispatcher hands on a number instead of picking from a set of known
  // codes.
  for (PF_Err code : {PF_Err(PF_Interrupt_CANCEL), PF_Err(PF_Err_UNRECOGNIZED_PARAM_TYPE), PF_Err(PF_Err_OUT_OF_MEMORY),
                      PF_Err(12345)}) {
    g_result = code;
    for (const Route& r : kRoutes) {
      Call call;
      EXPECT_EQ(call.send(kRecording, r.cmd), code) << "command " << r.cmd;
    }
  }
}

namespace {

enum Throw { kBadAlloc, kBadArrayLength, kRuntimeError, kInt };
// Read by throw_it(), since the throwing lambdas capture nothing. It must be set before a command
// is sent through kThrowing.
Throw g_throw;

// The attribute lets the lambdas in kThrowing promise a PF_Err without having a return statement.
[[noreturn]] void throw_it() {
  switch (g_throw) {
    case kBadAlloc:
      throw std::bad_alloc();
    case kBadArrayLength:
      throw std::bad_array_new_length();
    case kRuntimeError:
      throw std::runtime_error("broken");
    case kInt:
      throw 7;
  }
  // A value outside the enum would fall out of the switch, and returning from a noreturn function
  // is undefined, so this path throws too.
  throw 0;
}

// The return types are written out because a lambda body without a return statement would be
// deduced as void and would not fit the handler's signature.
const CommandHandlers kThrowing = {
    [](PF_InData*, PF_OutData*) -> PF_Err { throw_it(); },
    [](PF_InData*, PF_OutData*) -> PF_Err { throw_it(); },
    [](PF_InData*, PF_OutData*) -> PF_Err { throw_it(); },
    [](PF_InData*, PF_ParamDef*[]) -> PF_Err { throw_it(); },
    [](PF_InData*, PF_OutData*, PF_EventExtra*) -> PF_Err { throw_it(); },
    [](PF_InData*, PF_OutData*, PF_PreRenderExtra*) -> PF_Err { throw_it(); },
    [](PF_InData*, PF_OutData*, PF_SmartRenderExtra*, bool) -> PF_Err { throw_it(); },
    [](PF_InData*, PF_OutData*, PF_GPUDeviceSetupExtra*) -> PF_Err { throw_it(); },
    [](PF_InData*, PF_GPUDeviceSetdownExtra*) -> PF_Err { throw_it(); },
};

}  // namespace

TEST_F(Dispatch, ExceptionsStopAtTheBoundaryAsHostErrors) {
  // std::bad_array_new_length derives from std::bad_alloc, so both share a result. The thrown int
  // is no std::exception, so a boundary that caught only that base class would let it escape.
  const struct {
    Throw what;
    PF_Err expected;
  } cases[] = {
      {kBadAlloc, PF_Err_OUT_OF_MEMORY},
      {kBadArrayLength, PF_Err_OUT_OF_MEMORY},  // still an allocation failure
      {kRuntimeError, PF_Err_INTERNAL_STRUCT_DAMAGED},
      {kInt, PF_Err_INTERNAL_STRUCT_DAMAGED},
  };
  for (const auto& c : cases) {
    g_throw = c.what;
    for (const Route& r : kRoutes) {
      Call call;
      EXPECT_EQ(call.send(kThrowing, r.cmd), c.expected) << "command " << r.cmd << ", exception " << c.what;
    }
  }
}
