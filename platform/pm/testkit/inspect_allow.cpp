// The detector's known exceptions, each with its reason. Keep it short: a
// finding belongs mended, not listed here.
#include "pm_testkit.h"

namespace pmtest {

const std::vector<InspectAllowance>& inspect_allowances() {
  static const std::vector<InspectAllowance> list = {};
  return list;
}

}  // namespace pmtest
