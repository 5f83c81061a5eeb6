// The integer sort of the value sets (the alias lists that the call code
// searches by halving): ascending order for every length, duplicates and
// the extreme values included, against the host's sort.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "codegen/codegen.h"

namespace {

TEST(ValueSort, SortsAscendingLikeTheHost) {
  std::mt19937 random(20240601);
  for (int32_t count = 0; count <= 70; ++count) {
    for (int round = 0; round < 20; ++round) {
      std::vector<int32_t> values(static_cast<size_t>(count));
      for (int32_t& v : values) {
        switch (random() % 4) {
          case 0: v = static_cast<int32_t>(random() % 5); break;  // duplicates
          case 1: v = std::numeric_limits<int32_t>::min() + static_cast<int32_t>(random() % 3); break;
          case 2: v = std::numeric_limits<int32_t>::max() - static_cast<int32_t>(random() % 3); break;
          default: v = static_cast<int32_t>(random()); break;
        }
      }
      std::vector<int32_t> expected = values;
      std::sort(expected.begin(), expected.end());
      shell_sort_ints(values.data(), count);
      ASSERT_EQ(values, expected) << "count " << count;
    }
  }
}

}  // namespace
