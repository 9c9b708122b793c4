// The reference host's failure switches. Every host function a test can fail or leave out has
// one, and all of them follow the same rule: the interaction callbacks (HostCallback), the render
// side (RenderCall) and the panel (PanelCall) alike.
#pragma once

#include "host_api.h"

struct HostSwitch {
  bool absent = false;         // the host leaves the function pointer null
  PF_Err error = PF_Err_NONE;  // when set, every call after the first succeed_first calls returns it
  int succeed_first = 0;
  int calls = 0;  // calls made so far, failed ones included

  // One call of the function: counted, and answered with the error it is switched to (0 while it
  // succeeds).
  PF_Err call() {
    ++calls;
    return error != PF_Err_NONE && calls > succeed_first ? error : PF_Err_NONE;
  }
  // What the host hands out for the function: f, or null while it is absent.
  template <class F>
  F offer(F f) const {
    return absent ? nullptr : f;
  }
  // Every call after the first `first` calls returns e (PF_Err_NONE: every call succeeds again).
  void fail(PF_Err e, int first = 0) {
    error = e;
    succeed_first = first;
  }
};

// The switches of one set of host functions, by the enum that names them (0 to Count - 1).
template <class Which, int Count>
class HostSwitchboard {
 public:
  HostSwitch& operator[](Which which) { return switches_[static_cast<int>(which)]; }
  const HostSwitch& operator[](Which which) const { return switches_[static_cast<int>(which)]; }
  // By the enum's value as a number (static_cast<int>(which)).
  HostSwitch& operator[](int index) { return switches_[index]; }
  const HostSwitch& operator[](int index) const { return switches_[index]; }
  HostSwitch* begin() { return switches_; }
  HostSwitch* end() { return switches_ + Count; }
  const HostSwitch* begin() const { return switches_; }
  const HostSwitch* end() const { return switches_ + Count; }

 private:
  HostSwitch switches_[Count];
};
