// A host suite held for one scope: acquired by name and version through the host's broker and
// released, with the same name and version, when the scope ends.
#pragma once

#include "host_api.h"

template <class Suite>
class HostSuite {
 public:
  // basic may be null (no broker): the suite is then absent, like one the host refuses.
  HostSuite(const SPBasicSuite* basic, const char* name, A_long version)
      : basic_(basic), name_(name), version_(version) {
    if (!basic_ || !basic_->AcquireSuite) return;
    const void* suite = nullptr;
    acquired_ = basic_->AcquireSuite(name_, version_, &suite) == kSPNoError;
    if (acquired_) suite_ = static_cast<const Suite*>(suite);
  }
  ~HostSuite() {
    // Released whenever the broker reported success, also when it handed out a null table.
    if (acquired_ && basic_->ReleaseSuite) basic_->ReleaseSuite(name_, version_);
  }
  HostSuite(const HostSuite&) = delete;
  HostSuite& operator=(const HostSuite&) = delete;

  // Null when the suite is absent; check each function pointer too, the host may leave it empty.
  const Suite* get() const { return suite_; }
  const Suite* operator->() const { return suite_; }
  explicit operator bool() const { return suite_ != nullptr; }

 private:
  const SPBasicSuite* basic_;
  const char* name_;
  A_long version_;
  const Suite* suite_ = nullptr;
  bool acquired_ = false;
};
