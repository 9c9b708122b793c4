// The panel's parameter table as data: what the effect registers and the frei0r plug-ins list.
#include <gtest/gtest.h>

#include "param_table.h"

// Exactly the value parameters carry a setting, and each names its own.
TEST(ParamTable, ExactlyTheValuesCarryASetting) {
  for (int i = 0; i < PARAM_COUNT; ++i) {
    const ParamEntry& p = param_table[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(p.kind == ParamKind::value, p.setting != nullptr);
  }
}
