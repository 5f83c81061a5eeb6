// What each control draws when it paints: checked on the recorded display
// list (what is drawn where), not on pixels.
#include <algorithm>

#include "control_test_util.h"
#include "pm_record.h"

namespace pmtest {
namespace {

class PaintTest : public ControlTest {
 protected:
  // The operations of the control's own paint, one formatted line each.
  std::vector<std::string> paint(HWND h) {
    clear_recording();
    WinInvalidateRect(h, nullptr, FALSE);
    WinUpdateWindow(h);
    std::vector<std::string> out;
    auto lists = recorded_lists_for(h);
    for (const RecList& l : lists)
      if (l.kind == "paint")
        for (const RecOp& op : l.ops) out.push_back(format_op(op, false));
    return out;
  }
  // The texts drawn, in order.
  static std::vector<std::string> texts(const std::vector<std::string>& ops) {
    std::vector<std::string> out;
    for (const auto& s : ops)
      if (s.rfind("text ", 0) == 0) out.push_back(s.substr(s.find('"')));
    return out;
  }
  static bool has(const std::vector<std::string>& ops, const std::string& line) {
    return std::find(ops.begin(), ops.end(), line) != ops.end();
  }
};

std::string dump(const std::vector<std::string>& ops) {
  std::string s;
  for (const auto& o : ops) s += o + "\n";
  return s;
}

TEST_F(PaintTest, StaticTextAlignsAndBreaksAtWords) {
  HWND left = make(WC_STATIC, SS_TEXT | DT_LEFT | DT_TOP, 10, "Name", nullptr, 100, 16);
  HWND right = make(WC_STATIC, SS_TEXT | DT_RIGHT | DT_TOP, 11, "Name", nullptr, 100, 16);
  HWND wrap = make(WC_STATIC, SS_TEXT | DT_LEFT | DT_TOP | DT_WORDBREAK, 12, "one two three four", nullptr, 60, 64);
  auto l = paint(left), r = paint(right), w = paint(wrap);
  EXPECT_EQ(texts(l), (std::vector<std::string>{"\"Name\""})) << dump(l);
  EXPECT_EQ(texts(w), (std::vector<std::string>{"\"one two\"", "\"three\"", "\"four\""})) << dump(w);
  // Right alignment puts the same text further right, on the same line.
  std::string lt = *std::find_if(l.begin(), l.end(), [](auto& s) { return s.rfind("text", 0) == 0; });
  std::string rt = *std::find_if(r.begin(), r.end(), [](auto& s) { return s.rfind("text", 0) == 0; });
  EXPECT_NE(lt, rt);
  EXPECT_EQ(lt.substr(lt.find(',')), rt.substr(rt.find(',')));
}

TEST_F(PaintTest, GroupBoxFramesAndTitles) {
  HWND g = make(WC_STATIC, SS_GROUPBOX, 10, "Options", nullptr, 100, 60);
  auto ops = paint(g);
  EXPECT_EQ(texts(ops), (std::vector<std::string>{"\"Options\""})) << dump(ops);
  EXPECT_TRUE(std::any_of(ops.begin(), ops.end(), [](auto& s) { return s.rfind("box (0,0) (99,51)", 0) == 0; }))
      << dump(ops);
}

}  // namespace
}  // namespace pmtest
