// The entry field, static, push button, list box and container take their text and
// background colours from their own colour presentation parameters, given in
// the creation block or set later, read back from the rendered pels.
#include <set>
#include <vector>

#include "control_test_util.h"
#include "pm_record.h"

namespace pmtest {
namespace {

using PresColourTest = ControlTest;

struct Case {
  const char* name;
  std::vector<Pp> at_creation, later;
  uint32_t fore, back;
};

// Cases every control shares; the defaults differ per control.
std::vector<Case> cases_with_defaults(uint32_t fore, uint32_t back) {
  return {
      {"nothing set", {}, {}, fore, back},
      {"index form later", {}, {{PP_FOREGROUNDCOLORINDEX, CLR_BLUE}, {PP_BACKGROUNDCOLORINDEX, CLR_PALEGRAY}},
       0x0000FF, 0xCCCCCC},
      {"RGB form later", {}, {{PP_FOREGROUNDCOLOR, 0x123456}, {PP_BACKGROUNDCOLOR, 0xABCDEF}}, 0x123456, 0xABCDEF},
      {"black as RGB", {}, {{PP_FOREGROUNDCOLOR, 0x000000}, {PP_BACKGROUNDCOLOR, 0x00FF00}}, 0x000000, 0x00FF00},
      {"index form at creation",
       {{PP_FOREGROUNDCOLORINDEX, CLR_YELLOW}, {PP_BACKGROUNDCOLORINDEX, CLR_DARKBLUE}},
       {},
       0xFFFF00,
       0x000080},
      {"RGB after index", {}, {{PP_BACKGROUNDCOLORINDEX, CLR_RED}, {PP_BACKGROUNDCOLOR, 0x00FF00}}, fore, 0x00FF00},
      {"background only", {{PP_BACKGROUNDCOLORINDEX, CLR_PALEGRAY}}, {}, fore, 0xCCCCCC},
  };
}

// Creates the control for each case, with `fill` giving it text, and checks
// the background well inside the frame (`right` pels in from its right) and
// the colours of the text area.
void check(HWND owner, PCSZ cls, ULONG style, void (*fill)(HWND), const std::vector<Case>& cases, LONG right = 10) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> block = pres_block(c.at_creation);
    HWND h = WinCreateWindow(owner, cls, "MMMM", style | WS_VISIBLE, 10, 10, 120, 60, owner, HWND_TOP, 80, nullptr,
                             c.at_creation.empty() ? nullptr : block.data());
    ASSERT_NE(h, 0u);
    fill(h);
    for (const Pp& p : c.later) {
      LONG v = p.value;
      ASSERT_TRUE(WinSetPresParam(h, p.id, sizeof v, &v));
    }
    PaintedColours painted = painted_colours(h, 50, 57, right);
    EXPECT_EQ(painted.corner, c.back) << std::hex << painted.corner;
    EXPECT_EQ(painted.inside, (std::set<uint32_t>{c.fore, c.back}));
    WinDestroyWindow(h);
  }
}

TEST_F(PresColourTest, EntryField) {
  check(owner_, WC_ENTRYFIELD, 0, [](HWND) {}, cases_with_defaults(0x000000, 0xFFFFCC));
}

TEST_F(PresColourTest, StaticText) {
  check(owner_, WC_STATIC, SS_TEXT | DT_LEFT | DT_VCENTER, [](HWND) {}, cases_with_defaults(0x000080, 0xCCCCCC));
}

TEST_F(PresColourTest, StaticBackgroundRectangle) {
  // No text: the whole rectangle is the background colour.
  std::vector<Case> cases;
  for (Case c : cases_with_defaults(0x000080, 0xCCCCCC)) cases.push_back(c);
  for (Case& c : cases) c.fore = c.back;
  check(owner_, WC_STATIC, SS_BKGNDRECT, [](HWND) {}, cases);
}

TEST_F(PresColourTest, PushButton) {
  check(owner_, WC_BUTTON, BS_PUSHBUTTON, [](HWND) {}, cases_with_defaults(0x000000, 0xCCCCCC));
}

TEST_F(PresColourTest, ListBoxRows) {
  // A row below the text is unselected and drawn, in the row colours.
  check(
      owner_, WC_LISTBOX, 0,
      [](HWND h) {
        for (PCSZ s : {"MMMM", "WWWW"}) WinSendMsg(h, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(s));
      },
      cases_with_defaults(0x000000, 0xFFFFCC), 30);  // left of the scroll bar
}

TEST_F(PresColourTest, ContainerRecords) {
  // A record in the text view, at the top left: its name in the colours.
  check(
      owner_, WC_CONTAINER, 0,
      [](HWND h) {
        CNRINFO info{};
        info.cb = sizeof info;
        info.flWindowAttr = CV_TEXT;
        WinSendMsg(h, CM_SETCNRINFO, MPFROMP(&info), MPFROMLONG(CMA_FLWINDOWATTR));
        auto* r = static_cast<PRECORDCORE>(WinSendMsg(h, CM_ALLOCRECORD, MPFROMLONG(0), MPFROMSHORT(1)));
        static char text[] = "MMMM";
        r->pszIcon = r->pszName = r->pszText = r->pszTree = text;
        RECORDINSERT ri{sizeof ri, reinterpret_cast<PRECORDCORE>(CMA_END), nullptr, TRUE, CMA_TOP, 1};
        WinSendMsg(h, CM_INSERTRECORD, MPFROMP(r), MPFROMP(&ri));
      },
      cases_with_defaults(0x000000, 0xFFFFFF));
}

}  // namespace
}  // namespace pmtest
