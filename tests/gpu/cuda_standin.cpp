// The CUDA driver stand-in (see cuda_standin.h). One lock serialises every entry; launches
// run when their stream is synchronised or a copy needs the device idle, one thread after
// another, exactly as KelvaneRender.cu's entries compute each of them.
#include "cuda_standin.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "KelvaneKernel.h"
#include "ptx_entry.h"

// C linkage keeps each name unmangled and default visibility keeps it in the dynamic symbol table,
// so a caller can look the entry up by its plain driver name.
#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

struct CUctx_st {
  int unused;
};
struct CUmod_st;
struct CUfunc_st {
  // Back pointer to the owning module, which cuLaunchKernel looks up in g_modules before it
  // accepts the function.
  CUmod_st* module;
  std::string name;
  // The entry's parameters as the loaded PTX declares them, in order: each one's name in the
  // kernel's CUDA source and its size in bytes. A launch is decoded by these, not by what the
  // back end is believed to build.
  std::vector<std::pair<std::string, size_t>> params;
};
struct CUmod_st {
  // cuModuleGetFunction hands out addresses of these map values. Map nodes do not move when others
  // are added, so a handle holds until its module is deleted.
  std::map<std::string, CUfunc_st> entries;
  CUcontext owner;  // destroying the context unloads the module, as a driver does
};

namespace {

// Channels lie in memory as b, g, r, a, while ZR_RGBA is built as r, g, b, a. Both source_pixel
// and run_render convert field by field, so a plain memory copy between the two types would swap
// red and blue.
struct Pixel4 {
  float b, g, r, a;
};

// One launch with its arguments read out of the kernelParams array, as the driver reads them.
struct Job {
  StandinLaunch record;
  // Copied by value when the launch is made, so the caller may change or release its own block
  // before the stream is drained.
  ZR_Params block;
  CUdeviceptr atlas, gm, gtab, tab;
};

// Serves twice: as the queue stored in g_streams, and as a heap object whose address is the stream
// handle. The pending list of the heap object stays unused; jobs go only into the map's queue.
struct CUstreamQueue {
  std::vector<Job> pending;
};

std::mutex g_lock;
// Entry name to the number of calls left until the fault fires, and the result that call then
// returns.
std::map<std::string, std::pair<int, CUresult>> g_faults;
std::map<std::string, int> g_calls;
std::set<CUcontext> g_contexts;
std::set<CUmod_st*> g_modules;
// Ordered by base address, which inside() relies on to find the one allocation that could hold a
// pointer.
std::map<CUdeviceptr, size_t> g_allocations;  // base -> bytes
std::map<CUstream, CUstreamQueue> g_streams = {{nullptr, {}}};  // null: the default stream
// Records of accepted launches in call order, kept after the jobs have run so that tests can read
// them.
std::vector<StandinLaunch> g_launches;
// The entries a module must have; the back end launches these two.
const std::vector<std::string> kEntries = {"KelvaneRender", "KelvanePrepare"};
// The names check_ptx and module loading go by; standin_expect_entry replaces them. kEntries must
// stay defined above this line, because it is copied here during start-up in order of definition.
std::vector<std::string> g_entries = kEntries;
// Set by the two run functions and cleared only by standin_reset. Until then every copy and every
// synchronise returns it.
CUresult g_sticky = CUDA_SUCCESS;  // an illegal address poisons the context, as on a device
// The last element is the calling thread's current context. Being per thread, it needs no lock,
// and a context pushed on one thread is not current on another.
thread_local std::vector<CUcontext> t_stack;

// Counts the call and applies a pending fault. Caller holds g_lock.
CUresult enter(const char* entry) {
  // Counted before any fault or argument check, so standin_calls includes calls that failed.
  ++g_calls[entry];
  auto f = g_faults.find(entry);
  // With a count of 2, the first call lowers it to 1 and goes on, and the second reaches 0 and
  // returns the fault. The entry is then erased, so a fault fires once and the third call is
  // normal.
  if (f != g_faults.end() && --f->second.first == 0) {
    const CUresult r = f->second.second;
    g_faults.erase(f);
    return r;
  }
  return CUDA_SUCCESS;
}

bool has_context() { return !t_stack.empty(); }

// Whether [ptr, ptr + bytes) lies inside one allocation.
bool inside(CUdeviceptr ptr, size_t bytes) {
  // upper_bound gives the first base above ptr, so the element before it is the last base at or
  // below ptr, the only candidate. If there is none before it, ptr lies below every allocation.
  auto it = g_allocations.upper_bound(ptr);
  if (it == g_allocations.begin()) return false;
  --it;
  // Compares by subtraction so that ptr + bytes can't overflow; the middle test keeps the last
  // subtraction from wrapping. For 64 bytes at base 1000, ptr 1040 with 24 bytes passes (40 <= 40)
  // and with 25 bytes fails (40 <= 39).
  return ptr >= it->first && bytes <= it->second && ptr - it->first <= it->second - bytes;
}

// The frame's tables at `tab`, when the whole of them lies in one allocation.
bool tables_inside(CUdeviceptr tab) {
  // The head has to be proved readable before its word count is read; only then can the full
  // length be checked. The count is in 32-bit words, so 100 words need 400 bytes.
  if (!inside(tab, sizeof(ZR_TabHead))) return false;
  const ZR_TabHead* head = reinterpret_cast<const ZR_TabHead*>(tab);
  return head->words > 0 && inside(tab, static_cast<size_t>(head->words) * sizeof(int32_t));
}

// KelvanePrepare's threads: one table item each.
void run_prepare(const Job& j) {
  const StandinLaunch& L = j.record;
  // Checked once for the whole launch, before any item writes. On failure nothing is computed and
  // the error surfaces at the next synchronise or copy, not at the launch.
  if (!inside(j.gtab, sizeof(uint16_t) * ZR_CHARSET_TABLE_SIZE) || !tables_inside(j.tab)) {
    g_sticky = STANDIN_ILLEGAL_ADDRESS;
    return;
  }
  int* tab = reinterpret_cast<int*>(j.tab);
  const unsigned short* gtab = reinterpret_cast<const unsigned short*>(j.gtab);
  // Items are numbered through all blocks from first on: with first 256, two blocks of 128 threads
  // handle items 256 to 511.
  for (unsigned b = 0; b < L.grid[0]; ++b)
    for (unsigned t = 0; t < L.block[0]; ++t)
      zr_prepare_item(&j.block, gtab, tab, L.first + static_cast<int>(b * L.block[0] + t));
}

// The source pixel of output pixel (x, y), read as zr_step_source reads it; false on an address
// outside the source's allocation.
bool source_pixel(const Job& j, int x, int y, ZR_RGBA& s) {
  const StandinLaunch& L = j.record;
  // Transparent black is the result whenever there is no source pixel to read: another background
  // mode, a null source, or a position outside the source. Those cases return true because they
  // are not address errors.
  s = ZR_RGBA{0.0f, 0.0f, 0.0f, 0.0f};
  const Pixel4* src = reinterpret_cast<const Pixel4*>(L.src);
  if (j.block.background != ZR_BG_ORIGINAL || !src) return true;
  // Offsets lead from output to source coordinates: with src_dx -2, output x 1 becomes source x -1
  // and stays transparent, while x 2 reads source column 0.
  const int sx = x + L.src_dx, sy = y + L.src_dy;
  if (sx < 0 || sx >= L.src_w || sy < 0 || sy >= L.src_h) return true;
  // The pitch counts pixels, not bytes, since it is added to a Pixel4 pointer. Widening before the
  // multiplication keeps large frames from overflowing int.
  const Pixel4* p = src + (static_cast<long long>(sy) * L.src_pitch + sx);
  if (!inside(reinterpret_cast<CUdeviceptr>(p), sizeof *p)) return false;
  s = ZR_RGBA{p->r, p->g, p->b, p->a};
  return true;
}

// KelvaneRender's threads: one output pixel of the tile each.
void run_render(const Job& j) {
  const StandinLaunch& L = j.record;
  const ZR_Params& P = j.block;
  const size_t atlas_bytes = ZR_ATLAS_BYTES, gm_bytes = sizeof(float) * ZR_GLYPH_COUNT * ZR_GM_STRIDE,
               gtab_bytes = sizeof(uint16_t) * ZR_CHARSET_TABLE_SIZE;
  // Everything the pixels share is checked once up front; source and destination are checked pixel
  // by pixel, as their addresses depend on the position.
  if (!inside(j.atlas, atlas_bytes) || !inside(j.gm, gm_bytes) || !inside(j.gtab, gtab_bytes) ||
      !tables_inside(j.tab)) {
    g_sticky = STANDIN_ILLEGAL_ADDRESS;
    return;
  }
  const unsigned char* atlas = reinterpret_cast<const unsigned char*>(j.atlas);
  const float* gm = reinterpret_cast<const float*>(j.gm);
  const unsigned short* gtab = reinterpret_cast<const unsigned short*>(j.gtab);
  const int* tab = reinterpret_cast<const int*>(j.tab);
  Pixel4* dst = reinterpret_cast<Pixel4*>(L.dst);
  for (unsigned by = 0; by < L.grid[1]; ++by)
    for (unsigned bx = 0; bx < L.grid[0]; ++bx)
      for (unsigned ty = 0; ty < L.block[1]; ++ty)
        for (unsigned tx = 0; tx < L.block[0]; ++tx) {
          const int x = L.x0 + static_cast<int>(bx * L.block[0] + tx);
          const int y = L.y0 + static_cast<int>(by * L.block[1] + ty);
          // The grid is made of whole blocks and may reach past the tile. A tile 100 wide run as 7
          // blocks of 16 has 112 threads across, and the last 12 do nothing. Pixels beyond the
          // output size are skipped too.
          if (x >= L.x1 || y >= L.y1 || x >= P.out_w || y >= P.out_h) continue;
          ZR_RGBA s;
          Pixel4* d = dst + (static_cast<long long>(y) * L.dst_pitch + x);
          // Both addresses are tested before the pixel is computed. A bad one ends the launch at
          // that point, and pixels already written keep their new values.
          if (!source_pixel(j, x, y, s) || !inside(reinterpret_cast<CUdeviceptr>(d), sizeof *d)) {
            g_sticky = STANDIN_ILLEGAL_ADDRESS;
            return;
          }
          const ZR_RGBA o = zr_render_pixel_tab(&P, atlas, gm, gtab, tab, x, y, s);
          *d = Pixel4{o.b, o.g, o.r, o.a};
        }
}

void run_job(const Job& j) {
  if (j.record.prepare) run_prepare(j);
  else run_render(j);
}

void drain(CUstream stream) {
  auto it = g_streams.find(stream);
  if (it == g_streams.end()) return;
  std::vector<Job> jobs;
  // Takes the jobs out of the queue before running them, so each job runs once and a second drain
  // finds nothing. Jobs run in launch order.
  jobs.swap(it->second.pending);
  for (const Job& j : jobs) run_job(j);
}

void drain_all() {
  for (auto& [stream, queue] : g_streams) drain(stream);
}

// Empty when the PTX has the entries the effect launches, else what is wrong with the first that
// is not right.
std::string check_ptx(const char* text) {
  // Follows g_entries rather than a fixed list, so a test can make a load fail by asking for a
  // name the PTX lacks.
  for (const std::string& entry : g_entries) {
    const std::string problem = ptx_entry_problem(text, entry);
    if (!problem.empty()) return "ptx: " + problem;
  }
  return std::string();
}

// The parameter names of the entry's declaration in the kernel's CUDA source, in order.
std::vector<std::string> source_param_names(const std::string& entry) {
  std::vector<std::string> names;
  std::ifstream in(VL_CUDA_ENTRY_SOURCE);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  // The leading space and the opening bracket make this match the whole name only, not a longer
  // name that ends with it. An unreadable source gives an empty text and so no names, which the
  // module load compares with the PTX parameter count.
  const size_t start = text.find(" " + entry + "(");
  if (start == std::string::npos) return names;
  // Skips the space, the name and the bracket: for the 13 letters of KelvaneRender, the list
  // starts 15 characters after the match. It ends at the first closing bracket, so no parameter
  // may contain one.
  const size_t open = start + entry.size() + 2, close = text.find(')', open);
  if (close == std::string::npos) return names;
  std::string decl;
  for (size_t i = open; i <= close; ++i) {
    // The closing bracket is treated as a comma so that the last parameter is finished by the same
    // code as the others.
    const char c = i == close ? ',' : text[i];
    if (c != ',') {
      decl += c;
      continue;
    }
    size_t e = decl.find_last_not_of(" \t\r\n");
    // The name is the last word of the declaration, cut off at a blank, * or &. "int dst_pitch"
    // gives dst_pitch, and "int* tab" gives tab.
    size_t b = e == std::string::npos ? e : decl.find_last_of(" \t\r\n*&", e);
    // If no separator is found, b is npos and the unsigned e - b wraps to e + 1, the length of the
    // whole word. Blank pieces are dropped.
    if (e != std::string::npos) names.push_back(decl.substr(b == std::string::npos ? 0 : b + 1, e - b));
    decl.clear();
  }
  return names;
}

// Bytes of a PTX parameter declaration: ".param .u32 x", ".param .align 4 .b8 x[856]".
size_t ptx_param_bytes(const std::string& decl) {
  const size_t bracket = decl.find('[');
  // Arrays are tested first because their element type says nothing about the total: x[856] of .b8
  // gives 856. An unknown type gives 0, which matches no field size, so a launch that uses it is
  // refused.
  if (bracket != std::string::npos) return std::strtoul(decl.c_str() + bracket + 1, nullptr, 10);
  if (decl.find(".u64") != std::string::npos || decl.find(".b64") != std::string::npos) return 8;
  if (decl.find(".u32") != std::string::npos || decl.find(".b32") != std::string::npos) return 4;
  return 0;
}

const char* error_text(CUresult r) {
  switch (r) {
    case CUDA_SUCCESS: return "no error";
    case STANDIN_INVALID_VALUE: return "invalid value";
    case STANDIN_OUT_OF_MEMORY: return "out of memory";
    case STANDIN_INVALID_CONTEXT: return "invalid context";
    case STANDIN_INVALID_PTX: return "invalid PTX";
    case STANDIN_INVALID_HANDLE: return "invalid handle";
    case STANDIN_NOT_FOUND: return "not found";
    case STANDIN_ILLEGAL_ADDRESS: return "illegal address";
    case STANDIN_LAUNCH_FAILED: return "launch failed";
    default: return nullptr;
  }
}

}  // namespace

// Must stay two plain statements, not a block, so that the lock is held until the calling function
// returns. An injected fault returns before arguments are looked at or state is changed, so a
// failed call has no effect beyond its count.
#define ENTER(name)                              \
  std::lock_guard<std::mutex> guard(g_lock);     \
  if (CUresult fault = enter(name)) return fault

#define NEED_CONTEXT() \
  if (!has_context()) return STANDIN_INVALID_CONTEXT

STANDIN_EXPORT CUresult cuCtxCreate_v2(CUcontext* ctx, unsigned int, CUdevice) {
  ENTER("cuCtxCreate_v2");
  if (!ctx) return STANDIN_INVALID_VALUE;
  *ctx = new CUctx_st{0};
  g_contexts.insert(*ctx);
  // Creating a context also makes it current on the calling thread, so a matching pop or destroy
  // is needed to bring the depth back.
  t_stack.push_back(*ctx);
  return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuCtxDestroy_v2(CUcontext ctx) {
  ENTER("cuCtxDestroy_v2");
  if (!g_contexts.erase(ctx)) return STANDIN_INVALID_CONTEXT;
  // Removes every occurrence from this thread's stack, as the same context may have been pushed
  // several times.
  for (auto it = t_stack.begin(); it != t_stack.end();) it = *it == ctx ? t_stack.erase(it) : it + 1;
  // Modules of this context go with it. Their handles leave g_modules, so a later lookup or unload
  // with one returns an invalid handle error.
  for (auto it = g_modules.begin(); it != g_modules.end();) {
    if ((*it)->owner == ctx) {
      delete *it;
      it = g_modules.erase(it);
    } else {
      ++it;
    }
  }
  delete ctx;
  return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuCtxPushCurrent_v2(CUcontext ctx) {
  ENTER("cuCtxPushCurrent_v2");
  if (!g_contexts.count(ctx)) return STANDIN_INVALID_CONTEXT;
  t_stack.push_back(ctx);
  return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuCtxPopCurrent_v2(CUcontext* ctx) {
  ENTER("cuCtxPopCurrent_v2");
  if (t_stack.empty()) return STANDIN_INVALID_CONTEXT;
  if (ctx) *ctx = t_stack.back();
  t_stack.pop_back();
  return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuStreamCreate(CUstream* stream, unsigned int) {
  ENTER("cuStreamCreate");
  NEED_CONTEXT();
  if (!stream) return STANDIN_INVALID_VALUE;
  *stream = reinterpret_cast<CUstream>(new CUstreamQueue);
  g_streams[*stream];
  return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuStreamDestroy_v2(CUstream stream) {
  ENTER("cuStreamDestroy_v2");
  auto it = g_streams.find(stream);
  // Null is the default stream, which exists from the start and can't be destroyed.
  if (!stream || it == g_streams.end()) return STANDIN_INVALID_HANDLE;
  // Work still queued is run, not dropped. Draining doesn't alter the map itself, so the iterator
  // stays valid for the erase.
  drain(stream);
  g_streams.erase(it);
  delete reinterpret_cast<CUstreamQueue*>(stream);
  return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuModuleLoadDataEx(CUmodule* module, const void* image, unsigned int num_options,
                                           CUjit_option* options, void** values) {
  ENTER("cuModuleLoadDataEx");
  NEED_CONTEXT();
  if (!module || !image || (num_options && (!options || !values))) return STANDIN_INVALID_VALUE;
  char* log = nullptr;
  size_t log_size = 0;
  for (unsigned i = 0; i < num_options; ++i) {
    if (options[i] == CU_JIT_ERROR_LOG_BUFFER) log = static_cast<char*>(values[i]);
    // The size is passed as the pointer value itself, not as a pointer to a number, hence the
    // cast.
    if (options[i] == CU_JIT_ERROR_LOG_BUFFER_SIZE_BYTES) log_size = reinterpret_cast<uintptr_t>(values[i]);
  }
  const std::string problem = check_ptx(static_cast<const char*>(image));
  if (!problem.empty()) {
    if (log && log_size > 0) {
      // Leaves room for the terminator: a log of 8 bytes gets at most 7 characters and a zero.
      const size_t n = std::min(problem.size(), log_size - 1);
      std::memcpy(log, problem.data(), n);
      log[n] = '\0';
    }
    return STANDIN_INVALID_PTX;
  }
  CUmod_st* m = new CUmod_st;
  for (const std::string& entry : g_entries) {
    const std::vector<std::string> decls = ptx_entry_params(static_cast<const char*>(image), entry);
    const std::vector<std::string> names = source_param_names(entry);
    // Names come from the kernel source and sizes from the PTX, paired by position. With unequal
    // counts the pairing would be meaningless, so the load is refused and the half-built module
    // deleted before it is registered.
    if (names.size() != decls.size()) {
      delete m;
      return STANDIN_INVALID_PTX;
    }
    CUfunc_st& f = m->entries[entry];
    f.module = m;
    f.name = entry;
    for (size_t i = 0; i < decls.size(); ++i) f.params.emplace_back(names[i], ptx_param_bytes(decls[i]));
  }
  m->owner = t_stack.back();
  g_modules.insert(m);
  *module = m;
  return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuModuleGetFunction(CUfunction* function, CUmodule module, const char* name) {
  ENTER("cuModuleGetFunction");
  NEED_CONTEXT();
  if (!function || !name) return STANDIN_INVALID_VALUE;
  if (!g_modules.count(module)) return STANDIN_INVALID_HANDLE;
  auto f = module->entries.find(name);
  if (f == module->entries.end()) return STANDIN_NOT_FOUND;
  *function = &f->second;
  return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuModuleUnload(CUmodule module) {
  ENTER("cuModuleUnload");
  NEED_CONTEXT();
  if (!g_modules.erase(module)) return STANDIN_INVALID_HANDLE;
  delete module;
  return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuMemAlloc_v2(CUdeviceptr* ptr, size_t bytes) {
  ENTER("cuMemAlloc_v2");
  NEED_CONTEXT();
  if (!ptr || bytes == 0) return STANDIN_INVALID_VALUE;
  // A device address is simply a host address, which is why the run functions can cast it and read
  // through it directly.
  void* p = std::malloc(bytes);
  if (!p) return STANDIN_OUT_OF_MEMORY;
  *ptr = reinterpret_cast<CUdeviceptr>(p);
  g_allocations[*ptr] = bytes;
  return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuMemFree_v2(CUdeviceptr ptr) {
  ENTER("cuMemFree_v2");
  NEED_CONTEXT();
  // Queued launches may still use this block, so they run before it is taken off the list and
  // freed.
  drain_all();
  if (!g_allocations.erase(ptr)) return STANDIN_INVALID_VALUE;
  std::free(reinterpret_cast<void*>(ptr));
  return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuMemcpyHtoD_v2(CUdeviceptr dst, const void* src, size_t bytes) {
  ENTER("cuMemcpyHtoD_v2");
  NEED_CONTEXT();
  // Earlier launches must see the old contents, so they run before the copy overwrites anything.
  // Running them can also set the sticky error tested next.
  drain_all();
  if (g_sticky) return g_sticky;
  if (!src || !inside(dst, bytes)) return STANDIN_INVALID_VALUE;
  std::memcpy(reinterpret_cast<void*>(dst), src, bytes);
  return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuMemcpyDtoH_v2(void* dst, CUdeviceptr src, size_t bytes) {
  ENTER("cuMemcpyDtoH_v2");
  NEED_CONTEXT();
  // Runs the queued launches first, so the bytes copied out include their results.
  drain_all();
  if (g_sticky) return g_sticky;
  if (!dst || !inside(src, bytes)) return STANDIN_INVALID_VALUE;
  std::memcpy(dst, reinterpret_cast<const void*>(src), bytes);
  return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuLaunchKernel(CUfunction f, unsigned int gx, unsigned int gy, unsigned int gz, unsigned int bx,
                                       unsigned int by, unsigned int bz, unsigned int shared_bytes, CUstream stream,
                                       void** params, void** extra) {
  ENTER("cuLaunchKernel");
  NEED_CONTEXT();
  if (!f || !g_modules.count(f->module)) return STANDIN_INVALID_HANDLE;
  // run_prepare walks x only, so a block with more than one row would leave threads that are never
  // run.
  if ((gz != 1 || by != 1) && f->name == "KelvanePrepare") return STANDIN_INVALID_VALUE;
  // The block limit is on the product: 32 x 32 is 1024 and passes, 32 x 33 is 1056 and is refused.
  // Arguments are accepted only through the params array, not through extra.
  if (!params || extra || gz != 1 || bz != 1 || shared_bytes != 0 || gx == 0 || gy == 0 || bx * by > 1024)
    return STANDIN_INVALID_VALUE;
  if (!g_streams.count(stream)) return STANDIN_INVALID_HANDLE;
  Job j{};
  StandinLaunch& r = j.record;
  r.grid[0] = gx, r.grid[1] = gy, r.grid[2] = gz;
  r.block[0] = bx, r.block[1] = by, r.block[2] = bz;
  r.stream = stream;
  // Each parameter's bytes, at the address the array holds, taken as the parameter that the
  // loaded PTX declares at that position (named as in the kernel's source) with its size.
  r.prepare = f->name == "KelvanePrepare";
  // Where each named parameter goes and the size it must have. The order here doesn't matter,
  // since matching is by name; a new kernel parameter needs a row here to be decoded.
  const std::vector<std::pair<const char*, std::pair<void*, size_t>>> fields =
      r.prepare ? std::vector<std::pair<const char*, std::pair<void*, size_t>>>{
                      {"tab", {&j.tab, 8}}, {"first", {&r.first, 4}}, {"P", {&j.block, sizeof(ZR_Params)}},
                      {"gtab", {&j.gtab, 8}}}
                : std::vector<std::pair<const char*, std::pair<void*, size_t>>>{
                      {"dst", {&r.dst, 8}},        {"dst_pitch", {&r.dst_pitch, 4}}, {"src", {&r.src, 8}},
                      {"src_pitch", {&r.src_pitch, 4}}, {"src_dx", {&r.src_dx, 4}}, {"src_dy", {&r.src_dy, 4}},
                      {"src_w", {&r.src_w, 4}},    {"src_h", {&r.src_h, 4}},         {"x0", {&r.x0, 4}},
                      {"y0", {&r.y0, 4}},          {"x1", {&r.x1, 4}},               {"y1", {&r.y1, 4}},
                      {"P", {&j.block, sizeof(ZR_Params)}}, {"atlas", {&j.atlas, 8}}, {"gm", {&j.gm, 8}},
                      {"gtab", {&j.gtab, 8}},      {"tab", {&j.tab, 8}}};
  size_t decoded = 0;
  for (size_t i = 0; i < f->params.size(); ++i) {
    const auto& [name, bytes] = f->params[i];
    for (const auto& [field, to] : fields) {
      if (name != field) continue;
      // A size that differs from the PTX declaration is refused before copying, so the copy can't
      // run past the destination field.
      if (to.second != bytes) return STANDIN_INVALID_VALUE;
      std::memcpy(to.first, params[i], bytes);
      ++decoded;
    }
  }
  // Catches a field that no PTX parameter supplied, which would otherwise stay zero from Job's
  // initialisation.
  if (decoded != fields.size()) return STANDIN_INVALID_VALUE;
  // Recorded only after all checks pass, and at launch time, so the launch is visible to tests
  // even if its stream is never drained.
  g_launches.push_back(r);
  g_streams[stream].pending.push_back(j);
  return CUDA_SUCCESS;
}

STANDIN_EXPORT CUresult cuStreamSynchronize(CUstream stream) {
  ENTER("cuStreamSynchronize");
  NEED_CONTEXT();
  if (!g_streams.count(stream)) return STANDIN_INVALID_HANDLE;
  drain(stream);
  // Returns the sticky error even if it was caused by a launch on another stream.
  return g_sticky;
}

STANDIN_EXPORT CUresult cuGetErrorString(CUresult error, const char** text) {
  ENTER("cuGetErrorString");
  if (!text) return STANDIN_INVALID_VALUE;
  *text = error_text(error);
  return *text ? CUDA_SUCCESS : STANDIN_INVALID_VALUE;
}

STANDIN_EXPORT void standin_fail_call(const char* entry, int nth, CUresult result) {
  std::lock_guard<std::mutex> guard(g_lock);
  // A count below 1 cancels a pending fault. Otherwise counting starts with the next call: 1 fails
  // that call, and earlier calls don't count.
  if (nth < 1)
    g_faults.erase(entry);
  else
    g_faults[entry] = {nth, result};
}

// Clears what tests set or observe, but leaves contexts, modules, streams with their queued jobs,
// and allocations alone, since callers may still hold their handles.
STANDIN_EXPORT void standin_reset() {
  std::lock_guard<std::mutex> guard(g_lock);
  g_faults.clear();
  g_calls.clear();
  g_launches.clear();
  g_entries = kEntries;
  g_sticky = CUDA_SUCCESS;
}

STANDIN_EXPORT int standin_calls(const char* entry) {
  std::lock_guard<std::mutex> guard(g_lock);
  auto it = g_calls.find(entry);
  return it == g_calls.end() ? 0 : it->second;
}

// Needs no lock because the stack belongs to the calling thread; the depth says nothing about
// other threads.
STANDIN_EXPORT int standin_context_depth() { return static_cast<int>(t_stack.size()); }

STANDIN_EXPORT int standin_live_allocations() {
  std::lock_guard<std::mutex> guard(g_lock);
  return static_cast<int>(g_allocations.size());
}

STANDIN_EXPORT void standin_expect_entry(const char* name) {
  std::lock_guard<std::mutex> guard(g_lock);
  // Replaces the whole list, so both usual entries stop being required until standin_reset
  // restores them.
  g_entries = {name};
}

STANDIN_EXPORT int standin_launch_count() {
  std::lock_guard<std::mutex> guard(g_lock);
  return static_cast<int>(g_launches.size());
}

STANDIN_EXPORT StandinLaunch standin_launch(int index) {
  std::lock_guard<std::mutex> guard(g_lock);
  // Returns a copy, which stays valid after later launches or a reset. at() throws for an index
  // out of range, including a negative one, which becomes a huge unsigned value.
  return g_launches.at(static_cast<size_t>(index));
}
