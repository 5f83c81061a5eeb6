// The detector's known exceptions, each with its reason. Keep it short: a
// finding belongs mended, not listed here.
#include "pm_testkit.h"

namespace pmtest {

const std::vector<DetectAllowance>& detect_allowances() {
  static const std::vector<DetectAllowance> list = {
      // The browser's Control window: the flat and the tree container lie
      // in one place, both shown; the layout chosen raises its own.
      {1, 7013, "overlap", "the Control window's two containers stack; the layout raises the one shown"},
      // The browser's Graph window: its status rows and zoom slider lie over
      // the top of the client, which its graph control leaves free.
      {5732, FID_CLIENT, "overlap", "the Graph window's status rows lie over the client's free top"},
  };
  return list;
}

}  // namespace pmtest
