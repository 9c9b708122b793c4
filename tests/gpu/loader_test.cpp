// Finding the GPU runtimes at run time: which entries each table needs, the order they are
// looked up in, and the CUDA table loaded from the driver already in the process.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "cuda_standin.h"
#include "gpu_api.h"
#include "platform_library.h"

namespace {

struct Entry {
  const char* name;
  bool required;
};

// In lookup order.
const std::vector<Entry> kOpenClEntries = {
    {"clCreateProgramWithSource", true}, {"clBuildProgram", true},      {"clGetProgramBuildInfo", true},
    {"clCreateKernel", true},            {"clSetKernelArg", true},      {"clEnqueueNDRangeKernel", true},
    {"clCreateBuffer", true},            {"clReleaseMemObject", true},  {"clReleaseKernel", true},
    {"clReleaseProgram", true},          {"clGetCommandQueueInfo", true}, {"clGetDeviceInfo", true},
    {"clFlush", true},                   {"clFinish", true},            {"clEnqueueWriteBuffer", true},
    {"clEnqueueReadBuffer", true},       {"clEnqueueBarrierWithWaitList", false}, {"clEnqueueBarrier", false},
};
const std::vector<Entry> kCudaEntries = {
    {"cuCtxPushCurrent_v2", true}, {"cuCtxPopCurrent_v2", true}, {"cuModuleLoadDataEx", true},
    {"cuModuleGetFunction", true}, {"cuModuleUnload", true},     {"cuMemAlloc_v2", true},
    {"cuMemFree_v2", true},        {"cuMemcpyHtoD_v2", true},    {"cuMemcpyDtoH_v2", true},
    {"cuLaunchKernel", true},      {"cuStreamSynchronize", true}, {"cuGetErrorString", false},
};

// A runtime exporting every name except `missing`; each name resolves to a distinct address.
struct FakeLibrary {
  std::set<std::string> missing;
  std::vector<std::string> asked;
  char addresses[64];
  SymbolLookup lookup() {
    return [this](const char* name) -> void* {
      asked.push_back(name);
      return missing.count(name) ? nullptr : &addresses[asked.size() - 1];
    };
  }
};

template <typename Api>
int null_entries(const Api& api) {
  const void* const* p = reinterpret_cast<const void* const*>(reinterpret_cast<const char*>(&api) + sizeof(void*));
  int n = 0;
  for (size_t i = 0; i < (sizeof(Api) - sizeof(void*)) / sizeof(void*); ++i) n += p[i] == nullptr;
  return n;
}

}  // namespace

TEST(Loader, LooksEntriesUpInListOrder) {
  FakeLibrary cl;
  OpenCLApi ocl;
  fill_opencl_api(ocl, cl.lookup());
  std::vector<std::string> expected;
  for (const Entry& e : kOpenClEntries) expected.push_back(e.name);
  EXPECT_EQ(cl.asked, expected);
  EXPECT_TRUE(ocl.available);
  EXPECT_EQ(null_entries(ocl), 0);

  FakeLibrary cu;
  CudaApi cuda;
  fill_cuda_api(cuda, cu.lookup());
  expected.clear();
  for (const Entry& e : kCudaEntries) expected.push_back(e.name);
  EXPECT_EQ(cu.asked, expected);
  EXPECT_TRUE(cuda.available);
  EXPECT_EQ(null_entries(cuda), 0);
}

// Every entry in turn missing: the table is available exactly when that entry is optional
// (clFlush, which nothing calls, is still required), and the missing pointer is null.
TEST(Loader, AvailableExactlyWhenEveryRequiredEntryIsThere) {
  for (const Entry& e : kOpenClEntries) {
    FakeLibrary lib;
    lib.missing = {e.name};
    OpenCLApi api;
    fill_opencl_api(api, lib.lookup());
    EXPECT_EQ(api.available, !e.required) << e.name;
    EXPECT_EQ(null_entries(api), 1) << e.name;
  }
  for (const Entry& e : kCudaEntries) {
    FakeLibrary lib;
    lib.missing = {e.name};
    CudaApi api;
    fill_cuda_api(api, lib.lookup());
    EXPECT_EQ(api.available, !e.required) << e.name;
    EXPECT_EQ(null_entries(api), 1) << e.name;
  }
  FakeLibrary no_barriers;
  no_barriers.missing = {"clEnqueueBarrierWithWaitList", "clEnqueueBarrier"};
  OpenCLApi api;
  fill_opencl_api(api, no_barriers.lookup());
  EXPECT_TRUE(api.available);
}

TEST(Loader, RefillingForgetsTheOldTable) {
  FakeLibrary full, empty;
  for (const Entry& e : kOpenClEntries) empty.missing.insert(e.name);
  OpenCLApi api;
  fill_opencl_api(api, full.lookup());
  fill_opencl_api(api, empty.lookup());
  EXPECT_FALSE(api.available);
  EXPECT_EQ(null_entries(api), static_cast<int>(kOpenClEntries.size()));
}

TEST(Loader, MissingLibrary) {
  EXPECT_EQ(open_gpu_library("libvireloom-no-such-runtime.so.1"), nullptr);
  EXPECT_EQ(loaded_library("libvireloom-no-such-runtime.so.1"), nullptr);
  EXPECT_EQ(find_symbol(nullptr, "cuLaunchKernel"), nullptr);
}

// This process linked the stand-in driver: the table comes from the library already loaded,
// entry by entry, under the driver's soname.
TEST(Loader, CudaTableFromTheLoadedDriver) {
  EXPECT_STREQ(kCudaLibraryName, "libcuda.so.1");
  EXPECT_STREQ(kOpenCLLibraryName, "libOpenCL.so.1");
  void* lib = loaded_library(kCudaLibraryName);
  ASSERT_NE(lib, nullptr);
  EXPECT_EQ(find_symbol(lib, "no_such_entry"), nullptr);
  const CudaApi& api = cuda_api();
  ASSERT_TRUE(api.available);
  EXPECT_EQ(reinterpret_cast<void*>(api.cuLaunchKernel), find_symbol(lib, "cuLaunchKernel"));
  EXPECT_EQ(api.cuCtxPushCurrent_v2, &cuCtxPushCurrent_v2);
  EXPECT_EQ(api.cuMemcpyDtoH_v2, &cuMemcpyDtoH_v2);
  EXPECT_EQ(&cuda_api(), &api) << "loaded once";
}

TEST(Loader, CudaErrorText) {
  standin_reset();
  EXPECT_STREQ(cuda_error_text(STANDIN_INVALID_CONTEXT), "invalid context");
  // The driver knows no such code.
  EXPECT_STREQ(cuda_error_text(123456), "unknown CUDA error");
  standin_fail_call("cuGetErrorString", 1, STANDIN_INVALID_VALUE);
  EXPECT_STREQ(cuda_error_text(STANDIN_INVALID_CONTEXT), "unknown CUDA error");
  // A driver without the entry.
  CudaApi& table = cuda_api_for_tests();
  const auto saved = table.cuGetErrorString;
  table.cuGetErrorString = nullptr;
  EXPECT_STREQ(cuda_error_text(STANDIN_INVALID_CONTEXT), "unknown CUDA error");
  EXPECT_STREQ(cuda_error_text(0), "unknown CUDA error");
  table.cuGetErrorString = saved;
  EXPECT_STREQ(cuda_error_text(STANDIN_OUT_OF_MEMORY), "out of memory");
}
