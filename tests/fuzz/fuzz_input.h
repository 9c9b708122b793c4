// Turning fuzzer bytes into values: every field draws its bits from the input, with a bias
// towards the values that break arithmetic (NaN, infinities, extremes, zero, denormals).
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

// Wraps one FuzzedDataProvider and turns its input into numbers: each numeric draw first consumes
// a selector, then returns a fixed extreme or consumes more input for the value. Draws made
// directly through provider() use up the same input, so changing the order or number of calls
// changes what a saved input means. The provider points at the caller's bytes, which must outlive
// this object.
class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : p_(data, size) {}

  FuzzedDataProvider& provider() { return p_; }

  // Once the input runs out the selector is 0, so further calls return NaN.
  float any_float() {
    switch (p_.ConsumeIntegralInRange<int>(0, 11)) {
      case 0: return std::numeric_limits<float>::quiet_NaN();
      case 1: return INFINITY;
      case 2: return -INFINITY;
      case 3: return FLT_MAX;
      case 4: return -FLT_MAX;
      case 5: return 0.0f;
      case 6: return static_cast<float>(p_.ConsumeIntegralInRange<int>(-1000, 1000));
      case 7: return p_.ConsumeFloatingPointInRange<float>(-4.0f, 4.0f);
      // Selectors 8 to 11 reinterpret raw bits; 0x00000001, for example, gives the smallest
      // denormal.
      default: return std::bit_cast<float>(p_.ConsumeIntegral<uint32_t>());
    }
  }

  double any_double() {
    switch (p_.ConsumeIntegralInRange<int>(0, 11)) {
      case 0: return std::numeric_limits<double>::quiet_NaN();
      case 1: return INFINITY;
      case 2: return -INFINITY;
      case 3: return DBL_MAX;
      case 4: return -DBL_MAX;
      case 5: return 0.0;
      case 6: return static_cast<double>(p_.ConsumeIntegralInRange<int>(-100000, 100000));
      case 7: return p_.ConsumeFloatingPointInRange<double>(-4.0, 4.0);
      // A widened float, so narrowing it again neither rounds nor overflows.
      case 8: return static_cast<double>(std::bit_cast<float>(p_.ConsumeIntegral<uint32_t>()));
      default: return std::bit_cast<double>(p_.ConsumeIntegral<uint64_t>());
    }
  }

  // Exhausted input selects case 0, the smallest int.
  int any_int() {
    switch (p_.ConsumeIntegralInRange<int>(0, 5)) {
      case 0: return std::numeric_limits<int>::min();
      case 1: return std::numeric_limits<int>::max();
      case 2: return p_.ConsumeIntegralInRange<int>(-4, 40);
      case 3: return p_.ConsumeIntegralInRange<int>(-5000, 5000);
      default: return p_.ConsumeIntegral<int>();
    }
  }

  bool any_bool() { return p_.ConsumeBool(); }

 private:
  FuzzedDataProvider p_;
};
