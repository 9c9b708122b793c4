// The interface records read the same to a C host and to the C++ effect: every record the
// declarations hold has the same size and alignment under both compilers.
#include <gtest/gtest.h>

#include <cstddef>
#include <iterator>
#include <string>

#include "host_api.h"
#include "sdk_records.h"

namespace {

// A record's alignment measured as the C side measures it: where it starts after a single char.
template <class T>
struct AlignProbe {
  char c;
  T t;
};
#define VL_CXX_LAYOUT(T) {#T, sizeof(T), offsetof(AlignProbe<T>, t)},
const VlRecordLayout kCxxLayouts[] = {VL_SDK_RECORDS(VL_CXX_LAYOUT)};

TEST(SdkLayout, EveryRecordMatchesItsCLayout) {
  int count = 0;
  const VlRecordLayout* c = vl_sdk_c_layouts(&count);
  ASSERT_EQ(count, static_cast<int>(std::size(kCxxLayouts)));
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE(kCxxLayouts[i].name);
    EXPECT_EQ(std::string(c[i].name), kCxxLayouts[i].name);
    EXPECT_EQ(c[i].size, kCxxLayouts[i].size);
    EXPECT_EQ(c[i].align, kCxxLayouts[i].align);
  }
}

}  // namespace
