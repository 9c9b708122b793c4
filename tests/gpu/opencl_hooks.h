// Fault injection on the effect's loaded OpenCL table: an entry replaced by one that counts its
// calls and fails on the nth, or removed altogether, for the life of a hook object.
#pragma once

#include <atomic>
#include <tuple>
#include <type_traits>

#include "gpu_api.h"

namespace cl_hook_detail {

template <auto Member, typename Fn>
struct Impl;

template <auto Member, typename R, typename... A>
struct Impl<Member, R(A...)> {
  static inline R (*original)(A...) = nullptr;
  static inline std::atomic<int> countdown{0};
  static inline cl_int code = 0;
  static inline std::atomic<int> calls{0};
  static R call(A... a) {
    ++calls;
    if (countdown.load() > 0 && --countdown == 0) {
      if constexpr (std::is_same_v<R, cl_int>) {
        return code;
      } else {
        // The object-creating entries report through their last argument.
        auto* errcode = std::get<sizeof...(A) - 1>(std::forward_as_tuple(a...));
        if (errcode) *errcode = code;
        return R{};
      }
    }
    return original(a...);
  }
};

template <auto Member>
using FnOf = std::remove_pointer_t<std::remove_reference_t<decltype(std::declval<OpenCLApi&>().*Member)>>;

}  // namespace cl_hook_detail

// Counts the calls of one entry; with nth >= 1 the nth call from now returns `code` (objects:
// null, with *errcode_ret = code) without reaching the runtime.
template <auto Member>
class ClHook {
  using Impl = cl_hook_detail::Impl<Member, cl_hook_detail::FnOf<Member>>;

 public:
  explicit ClHook(int nth = 0, cl_int code = CL_OUT_OF_RESOURCES) {
    OpenCLApi& api = opencl_api_for_tests();
    saved_ = api.*Member;
    Impl::original = saved_;
    Impl::countdown = nth;
    Impl::code = code;
    Impl::calls = 0;
    api.*Member = &Impl::call;
  }
  ~ClHook() { opencl_api_for_tests().*Member = saved_; }
  ClHook(const ClHook&) = delete;
  ClHook& operator=(const ClHook&) = delete;
  int calls() const { return Impl::calls.load(); }

 private:
  cl_hook_detail::FnOf<Member>* saved_;
};

// An entry replaced by a function of the test's own for the life of the object; `original`
// holds the entry it replaced, for that function to call.
template <auto Member>
class ClReplace {
 public:
  using Fn = cl_hook_detail::FnOf<Member>;
  static inline Fn* original = nullptr;
  explicit ClReplace(Fn* with) : saved_(opencl_api_for_tests().*Member) {
    original = saved_;
    opencl_api_for_tests().*Member = with;
  }
  ~ClReplace() { opencl_api_for_tests().*Member = saved_; }
  ClReplace(const ClReplace&) = delete;
  ClReplace& operator=(const ClReplace&) = delete;

 private:
  Fn* saved_;
};

// The runtime without that entry.
template <auto Member>
class ClMissing {
 public:
  ClMissing() : saved_(opencl_api_for_tests().*Member) { opencl_api_for_tests().*Member = nullptr; }
  ~ClMissing() { opencl_api_for_tests().*Member = saved_; }
  ClMissing(const ClMissing&) = delete;
  ClMissing& operator=(const ClMissing&) = delete;

 private:
  cl_hook_detail::FnOf<Member>* saved_;
};

#define CL_HOOK(entry) ClHook<&OpenCLApi::entry>
#define CL_MISSING(entry) ClMissing<&OpenCLApi::entry>
#define CL_REPLACE(entry) ClReplace<&OpenCLApi::entry>
