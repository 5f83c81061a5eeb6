// Every dialog template of each program's and plug-in's resource module, and
// a message box of each style with the module's own texts, created headless
// and checked from what they draw: each visible control that draws text
// draws its window text (without the `~`) inside itself; each control lies in
// the dialog's client area, a framed one clear of the title bar; no two
// controls overlap, except a group box or frame with what it holds; fields
// side by side stand level; a message box draws its text and the icon of its
// style; every bitmap resource is a picture (not the generated pattern a
// resource holding only a size gets), and a disabled variant differs from its
// enabled one. Each picture is written to the build tree (LOOK_PICTURES).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include "os2/pm_res.h"
#include "os2/pmwin.h"
#include "pm_record.h"
#include "pm_testkit.h"

namespace {

namespace fs = std::filesystem;
using pmtest::window_class;
using pmtest::window_text;

// The modules, as the resource compiler writes their images (LOOK_IMAGES/NAME.bin).
const char* const kModules[] = {"ktvl",     "vorndale", "ksylvo",   "install",  "QVRNYCX2",
                                "QVRNYLK2", "QVRNYBW2", "QVRNSYL2", "plughost"};

std::string words(const std::string& text) {
  std::istringstream in(text);
  std::string w, out;
  while (in >> w) out += (out.empty() ? "" : " ") + w;
  return out;
}

std::string without_tildes(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '~'), s.end());
  return s;
}

struct Rect {
  LONG x0, y0, x1, y1;
  bool holds(const Rect& o) const { return o.x0 >= x0 && o.y0 >= y0 && o.x1 <= x1 && o.y1 <= y1; }
  bool meets(const Rect& o) const { return o.x0 < x1 && x0 < o.x1 && o.y0 < y1 && y0 < o.y1; }
};

std::string text_of(const Rect& r) {
  return "(" + std::to_string(r.x0) + "," + std::to_string(r.y0) + ")-(" + std::to_string(r.x1) + "," +
         std::to_string(r.y1) + ")";
}

Rect rect_of(HWND hwnd) {
  SWP s{};
  WinQueryWindowPos(hwnd, &s);
  return Rect{s.x, s.y, s.x + s.cx, s.y + s.cy};
}

// A catalogue font by face and height, selected in a memory presentation
// space of its own (kept for the test's run), and its descender.
struct Cell {
  HPS hps = 0;
  LONG descender = 0;
  // How far a text advances in the font.
  LONG width(const std::string& text) const {
    POINTL box[TXTBOX_COUNT];
    if (!GpiQueryTextBox(hps, LONG(text.size()), const_cast<PCH>(text.data()), TXTBOX_COUNT, box)) return -1;
    return box[TXTBOX_CONCAT].x;
  }
};
Cell font_cell(const std::string& face, LONG height) {
  static std::map<std::pair<std::string, LONG>, Cell> known;
  auto key = std::make_pair(face, height);
  if (auto it = known.find(key); it != known.end()) return it->second;
  Cell cell;
  HDC dc = DevOpenDC(0, OD_MEMORY, "*", 0, nullptr, 0);
  SIZEL page{0, 0};
  HPS hps = GpiCreatePS(0, dc, &page, PU_PELS | GPIA_ASSOC);
  LONG none = 0, n = GpiQueryFonts(hps, QF_PUBLIC, face.c_str(), &none, 0, nullptr);
  std::vector<FONTMETRICS> fm(size_t(std::max<LONG>(n, 0)));
  LONG want = n;
  GpiQueryFonts(hps, QF_PUBLIC, face.c_str(), &want, sizeof(FONTMETRICS), fm.data());
  for (LONG i = 0; i < want; ++i)
    if (fm[size_t(i)].lMaxBaselineExt == height) {
      FATTRS fa{};
      fa.usRecordLength = sizeof fa;
      fa.lMatch = fm[size_t(i)].lMatch;
      if (GpiCreateLogFont(hps, nullptr, 1, &fa) == FONT_MATCH && GpiSetCharSet(hps, 1))
        cell = {hps, fm[size_t(i)].lMaxDescender};
    }
  return known[key] = cell;
}

enum class Draws { nothing, all_text, first_line, some_text };

// What a control of this class and style draws of its window text.
Draws text_kind(const std::string& cls, ULONG style) {
  if (cls == "#5") {  // static
    ULONG kind = style & 0x7F & ~0x40;  // less SS_AUTOSIZE
    return kind == SS_TEXT || kind == SS_GROUPBOX ? Draws::all_text : Draws::nothing;
  }
  if (cls == "#3") return (style & BS_PRIMARYSTYLES) == BS_USERBUTTON ? Draws::nothing : Draws::first_line;
  if (cls == "#6" || cls == "#2" || cls == "#10") return Draws::some_text;  // entry field, combo box, MLE
  return Draws::nothing;
}

// The part of a control its siblings must keep clear of: a drop-down combo
// box only shows its field (a row of the system font and its edges); its
// list opens over the desktop.
Rect occupied(HWND hwnd, const std::string& cls, ULONG style) {
  Rect r = rect_of(hwnd);
  if (cls == "#2" && (style & (CBS_DROPDOWN | CBS_DROPDOWNLIST))) r.y0 = std::max(r.y0, r.y1 - 20);
  return r;
}

// Controls that draw a frame round their whole rectangle (entry field, spin
// button, combo box, list box): one touching the title bar looks caught
// under it, so it keeps this gap.
constexpr LONG kTitleGap = 4;
bool framed(const std::string& cls) { return cls == "#6" || cls == "#32" || cls == "#2" || cls == "#7"; }

// The one-row fields that stand side by side in a row: entry fields, spin
// buttons and the field of a combo box.
bool field_row(const std::string& cls) { return cls == "#6" || cls == "#32" || cls == "#2"; }

// A static text of one line centred on its height.
bool one_line_label(const std::string& cls, ULONG style) {
  return cls == "#5" && (style & 0x7F & ~0x40) == SS_TEXT && (style & DT_VCENTER) && !(style & DT_WORDBREAK);
}

bool holds_others(const std::string& cls, ULONG style) {
  ULONG kind = style & 0x7F;
  return cls == "#5" && (kind == SS_GROUPBOX || kind == SS_FGNDFRAME || kind == SS_HALFTONEFRAME ||
                         kind == SS_BKGNDFRAME);
}

// The faults of one shown dialog, each naming the control and what is wrong.
std::vector<std::string> faults_of(HWND dlg) {
  std::vector<std::string> faults;
  Rect frame = rect_of(dlg);
  LONG cx = frame.x1 - frame.x0, cy = frame.y1 - frame.y0;
  ULONG fstyle = WinQueryWindowULong(dlg, QWL_STYLE);
  LONG border = (fstyle & FS_DLGBORDER)    ? WinQuerySysValue(HWND_DESKTOP, SV_CXDLGFRAME)
                : (fstyle & FS_SIZEBORDER) ? WinQuerySysValue(HWND_DESKTOP, SV_CXSIZEBORDER)
                : (fstyle & FS_BORDER)     ? 1
                                           : 0;
  Rect client{border, border, cx - border, cy - border};
  for (USHORT fid : {FID_TITLEBAR, FID_SYSMENU, FID_MINMAX, FID_MENU})
    if (HWND f = WinWindowFromID(dlg, fid); f && WinIsWindowVisible(f)) client.y1 = std::min(client.y1, rect_of(f).y0);

  struct Control {
    HWND hwnd;
    USHORT id;
    std::string cls;
    ULONG style;
    Rect rect, occupied;
  };
  std::vector<Control> controls;
  HENUM e = WinBeginEnumWindows(dlg);
  while (HWND c = WinGetNextWindow(e)) {
    USHORT id = WinQueryWindowUShort(c, QWS_ID);
    if (id >= FID_SYSMENU && id <= FID_CLIENT) continue;
    ULONG style = WinQueryWindowULong(c, QWL_STYLE);
    if (!(style & WS_VISIBLE)) continue;
    std::string cls = window_class(c);
    controls.push_back({c, id, cls, style, rect_of(c), occupied(c, cls, style)});
  }
  WinEndEnumWindows(e);
  std::reverse(controls.begin(), controls.end());  // template order

  for (const Control& c : controls) {
    std::string who = "control " + std::to_string(SHORT(c.id)) + " ";
    const Rect& r = c.rect;
    if (r.y1 > client.y1)
      faults.push_back(who + "reaches " + std::to_string(r.y1 - client.y1) + " pels over the client area's top " +
                       std::to_string(client.y1) + " (under the title bar or menu): " + text_of(r));
    else if (framed(c.cls) && r.y1 > client.y1 - kTitleGap)
      faults.push_back(who + "touches the title bar or menu: its frame's top " + std::to_string(r.y1) +
                       " lies less than " + std::to_string(kTitleGap) + " pels below the client area's top " +
                       std::to_string(client.y1));
    if (r.x0 < client.x0 || r.x1 > client.x1 || r.y0 < client.y0)
      faults.push_back(who + "is cut by the dialog's edge " + text_of(client) + ": " + text_of(r));
    for (const Control& o : controls) {
      // Fields side by side in a row show their frames level with each other.
      if (&o > &c && field_row(c.cls) && field_row(o.cls) && c.occupied.y0 < o.occupied.y1 &&
          o.occupied.y0 < c.occupied.y1 && (c.occupied.y0 != o.occupied.y0 || c.occupied.y1 != o.occupied.y1))
        faults.push_back(who + "shows its field at " + text_of(c.occupied) + ", not level with control " +
                         std::to_string(SHORT(o.id)) + " beside it at " + text_of(o.occupied));
      // A one-line label beside a field in its row stands on the field's middle
      // (within two pels).
      if (one_line_label(c.cls, c.style) && field_row(o.cls) && c.occupied.y0 < o.occupied.y1 &&
          o.occupied.y0 < c.occupied.y1 &&
          std::abs((c.occupied.y0 + c.occupied.y1) - (o.occupied.y0 + o.occupied.y1)) > 4)
        faults.push_back(who + "labels control " + std::to_string(SHORT(o.id)) + " from " + text_of(c.occupied) +
                         ", off the middle of its field at " + text_of(o.occupied));
      if (&o <= &c || !c.occupied.meets(o.occupied)) continue;
      if ((holds_others(c.cls, c.style) && c.occupied.holds(o.occupied)) ||
          (holds_others(o.cls, o.style) && o.occupied.holds(c.occupied)))
        continue;
      faults.push_back(who + text_of(c.occupied) + " overlaps control " + std::to_string(SHORT(o.id)) + " " +
                       text_of(o.occupied));
    }
    Draws kind = text_kind(c.cls, c.style);
    std::string text = window_text(c.hwnd);
    if (kind == Draws::nothing || text.empty()) continue;
    if (kind == Draws::first_line) text = text.substr(0, text.find('\n'));
    if (c.cls == "#3" || (c.style & DT_MNEMONIC)) text = without_tildes(text);
    std::string drawn;
    LONG w = r.x1 - r.x0, h = r.y1 - r.y0;
    for (const pmtest::RecOp& op : pmtest::ops_of_kind(pmtest::window_ops(c.hwnd), "text")) {
      drawn += op.text + " ";
      // Each string lies whole inside the control.
      Cell cell = font_cell(op.font_face, op.font_height);
      LONG x0 = op.pts[0].x, x1 = x0 + cell.width(op.text);
      LONG y0 = op.pts[0].y - cell.descender, y1 = y0 + op.font_height;
      if (cell.hps && (x0 < 0 || x1 > w || y0 < 0 || y1 > h))
        faults.push_back(who + "cuts its text \"" + op.text + "\": drawn in " + text_of(Rect{x0, y0, x1, y1}) +
                         " of its " + std::to_string(w) + " by " + std::to_string(h));
    }
    if (kind == Draws::some_text ? words(drawn).empty() : words(drawn) != words(text))
      faults.push_back(who + "draws \"" + words(drawn) + "\" of its text \"" + text + "\"");
  }
  return faults;
}

// One module's image registered as a library, and its custom classes as
// windows that draw nothing.
class ModuleLook : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    hab_ = WinInitialize(0);
    hmq_ = WinCreateMsgQueue(hab_, 100);
    ASSERT_NE(hmq_, 0u);
    name_ = GetParam();
    std::ifstream in(std::string(LOOK_IMAGES) + "/" + name_ + ".bin", std::ios::binary);
    ASSERT_TRUE(in) << name_ << ": no resource image";
    image_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    hmod_ = PmResRegisterModule(image_.data(), ULONG(image_.size()), PMRES_LIBRARY);
    ASSERT_NE(hmod_, 0u);
    for (const std::string& cls : os2::res::module_classes(hmod_))
      WinRegisterClass(hab_, cls.c_str(), WinDefWindowProc, 0, 0);
    pictures_ = LOOK_PICTURES;
    fs::create_directories(pictures_);
  }
  void TearDown() override {
    EXPECT_TRUE(driver_.failures().empty()) << (driver_.failures().empty() ? "" : driver_.failures()[0]);
    WinDestroyMsgQueue(hmq_);
    WinTerminate(hab_);
  }
  void report(const std::string& what, HWND hwnd, const std::vector<std::string>& extra = {}) {
    pmtest::save_window_png(hwnd, pictures_ + "/" + name_ + "-" + what + ".png");
    std::vector<std::string> faults = faults_of(hwnd);
    faults.insert(faults.end(), extra.begin(), extra.end());
    // The window detector the walks run, over the template alone as well.
    for (const pmtest::Finding& f : pmtest::detect_window(hwnd)) faults.push_back(pmtest::format_finding(f));
    for (const std::string& f : faults) ADD_FAILURE() << name_ << " " << what << ": " << f;
  }
  // Paints a window and its descendants now.
  static void paint(HWND hwnd) {
    WinUpdateWindow(hwnd);
    HENUM e = WinBeginEnumWindows(hwnd);
    while (HWND c = WinGetNextWindow(e)) paint(c);
    WinEndEnumWindows(e);
  }
  std::vector<uint16_t> resource_ids(uint16_t type) {
    os2::res::ModuleImage m;
    std::vector<uint16_t> ids;
    if (os2::res::parse_image({image_.data(), image_.size()}, m) != os2::res::ImageError::none) return ids;
    for (const auto& r : m.resources)
      if (r.type == type) ids.push_back(r.id);
    return ids;
  }
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (uint16_t type : {RT_STRING, RT_MESSAGE})
      for (uint16_t id : resource_ids(type)) {
        std::span<const uint8_t> t = os2::res::find(hmod_, type, id);
        out.emplace_back(t.begin(), t.end());
      }
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    return out;
  }

  HAB hab_ = 0;
  HMQ hmq_ = 0;
  HMODULE hmod_ = 0;
  std::string name_, pictures_;
  std::vector<uint8_t> image_;
  pmtest::Driver driver_;
};

TEST_P(ModuleLook, EveryDialogTemplateShowsEachControlWholeAndClear) {
  std::vector<uint16_t> ids = resource_ids(RT_DIALOG);
  for (uint16_t id : ids) {
    HWND dlg = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, nullptr, hmod_, id, nullptr);
    if (!dlg) {
      ADD_FAILURE() << name_ << " dialog " << id << ": not created";
      continue;
    }
    WinShowWindow(dlg, TRUE);
    paint(dlg);
    report("dialog-" + std::to_string(id), dlg);
    WinDestroyWindow(dlg);
  }
}

// Alt and a letter reach one control: no two controls of a dialog mark the
// same letter with `~`.
TEST_P(ModuleLook, EachDialogsMnemonicsAreDistinct) {
  for (uint16_t id : resource_ids(RT_DIALOG)) {
    HWND dlg = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, nullptr, hmod_, id, nullptr);
    if (!dlg) {
      ADD_FAILURE() << name_ << " dialog " << id << ": not created";
      continue;
    }
    std::map<char, std::string> marked;
    HENUM e = WinBeginEnumWindows(dlg);
    while (HWND c = WinGetNextWindow(e)) {
      std::string text = window_text(c);
      size_t tilde = text.find('~');
      if (tilde == std::string::npos || tilde + 1 >= text.size()) continue;
      char letter = char(std::tolower(static_cast<unsigned char>(text[tilde + 1])));
      auto [it, fresh] = marked.emplace(letter, text);
      if (!fresh)
        ADD_FAILURE() << name_ << " dialog " << id << ": \"" << it->second << "\" and \"" << text
                      << "\" both mark " << letter;
    }
    WinEndEnumWindows(e);
    WinDestroyWindow(dlg);
  }
}

TEST_P(ModuleLook, AMessageBoxOfEachStyleShowsItsTextAndIcon) {
  std::vector<std::string> all = texts();
  if (all.empty()) all = {"The project has no target.", "Save the changes to the project before it closes?"};
  struct Style {
    ULONG style, icon;  // icon: SPTR_ICON*, 0 for none
  };
  const Style styles[] = {
      {MB_OK | MB_INFORMATION, SPTR_ICONINFORMATION},
      {MB_OKCANCEL | MB_QUERY, SPTR_ICONQUESTION},
      {MB_RETRYCANCEL | MB_WARNING, SPTR_ICONWARNING},
      {MB_ABORTRETRYIGNORE | MB_ERROR, SPTR_ICONERROR},
      {MB_YESNO | MB_ICONQUESTION, SPTR_ICONQUESTION},
      {MB_YESNOCANCEL | MB_ICONEXCLAMATION | MB_HELP, SPTR_ICONWARNING},
      {MB_CANCEL | MB_ICONHAND, SPTR_ICONERROR},
      {MB_ENTER | MB_NOICON, 0},
      {MB_ENTERCANCEL | MB_ICONASTERISK | MB_DEFBUTTON2, SPTR_ICONINFORMATION},
  };
  const ULONG first_button[] = {MBID_OK,  MBID_OK,     MBID_RETRY, MBID_ABORT, MBID_YES,
                                MBID_YES, MBID_CANCEL, MBID_ENTER, MBID_ENTER};
  // The button MB_DEFBUTTON1..3 name, per button style (the last when there are fewer).
  const ULONG default_button[][3] = {
      {MBID_OK, MBID_OK, MBID_OK},           {MBID_OK, MBID_CANCEL, MBID_CANCEL},
      {MBID_RETRY, MBID_CANCEL, MBID_CANCEL}, {MBID_ABORT, MBID_RETRY, MBID_IGNORE},
      {MBID_YES, MBID_NO, MBID_NO},           {MBID_YES, MBID_NO, MBID_CANCEL},
      {MBID_CANCEL, MBID_CANCEL, MBID_CANCEL}, {MBID_ENTER, MBID_ENTER, MBID_ENTER},
      {MBID_ENTER, MBID_CANCEL, MBID_CANCEL}};
  for (size_t i = 0; i < std::size(styles); ++i) {
    std::string text = all[i * all.size() / std::size(styles)];
    std::string what = "box-" + std::to_string(i + 1);
    pmtest::MessageBoxAnswer answer;
    answer.button = first_button[styles[i].style & 0xF];
    answer.while_up = [&](HWND box) {
      paint(box);
      std::vector<std::string> faults;
      // The text, all of it, in the box's one text static,
      std::string drawn;
      HENUM e = WinBeginEnumWindows(box);
      bool icon = false;
      while (HWND c = WinGetNextWindow(e))
        for (const pmtest::RecOp& op : pmtest::window_ops(c)) {
          if (op.kind == "text" && window_class(c) == "#5") drawn += op.text + " ";
          // and the icon of its style.
          if (op.kind == "pointer" && op.source == "system" && op.id == styles[i].icon) icon = true;
        }
      WinEndEnumWindows(e);
      if (words(drawn) != words(text)) faults.push_back("draws \"" + words(drawn) + "\" of its text \"" + text + "\"");
      if (styles[i].icon && !icon) faults.push_back("draws no icon " + std::to_string(styles[i].icon));
      // The default button has the focus.
      USHORT focus = WinQueryWindowUShort(WinQueryFocus(HWND_DESKTOP), QWS_ID);
      ULONG wanted = default_button[styles[i].style & 0xF][(styles[i].style >> 8) & 3];
      if (focus != wanted)
        faults.push_back("has the focus on " + std::to_string(focus) + ", not " + std::to_string(wanted));
      report(what, box, faults);
    };
    driver_.on_message_box({-1, "", long(styles[i].style)}, answer);
    EXPECT_EQ(WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, text.c_str(), name_.c_str(), 100 + ULONG(i), styles[i].style),
              answer.button)
        << name_ << " " << what;
  }
}

// Every bitmap the module holds shows a picture of its own: drawn by a
// static control, it has at least three colours and none of the generated
// pattern's, and its picture is stored in the resource. Pairs of enabled and
// disabled bitmaps (consecutive ids, the second greyed) differ.
TEST_P(ModuleLook, EveryBitmapIsAPicture) {
  std::map<uint16_t, std::vector<uint32_t>> drawn;
  for (uint16_t id : resource_ids(RT_BITMAP)) {
    os2::res::ImageSize size;
    ASSERT_TRUE(os2::res::decode_image_size(os2::res::find(hmod_, RT_BITMAP, id), size)) << name_ << " " << id;
    EXPECT_EQ(size.picture.size(), size_t(size.cx) * size.cy) << name_ << " bitmap " << id << " is generated";
    HWND holder = WinCreateWindow(HWND_DESKTOP, WC_STATIC, "", SS_BITMAP | WS_VISIBLE, 0, 0, size.cx, size.cy, 0,
                                  HWND_TOP, id, nullptr, nullptr);
    HPS hps = WinGetPS(holder);
    HBITMAP hbm = GpiLoadBitmap(hps, hmod_, id, 0, 0);
    WinReleasePS(hps);
    ASSERT_NE(hbm, 0u) << name_ << " " << id;
    WinSendMsg(holder, SM_SETHANDLE, MPFROMLONG(hbm), nullptr);
    paint(holder);
    pmtest::save_window_png(holder, pictures_ + "/" + name_ + "-bitmap-" + std::to_string(id) + ".png");
    LONG cx = 0, cy = 0;
    std::vector<uint32_t> px = pmtest::render_window(holder, cx, cy);
    std::set<uint32_t> colours;
    for (uint32_t p : px) colours.insert(p & 0xFFFFFF);
    EXPECT_GE(colours.size(), 3u) << name_ << " bitmap " << id;
    EXPECT_FALSE(colours.count(id * 0x3F2A17u & 0xFFFFFF)) << name_ << " bitmap " << id << " is the generated pattern";
    drawn[id] = px;
    WinDestroyWindow(holder);
    GpiDeleteBitmap(hbm);
  }
  if (name_ == std::string("ktvl"))
    for (uint16_t enabled : {6674, 6676}) {
      ASSERT_TRUE(drawn.count(enabled) && drawn.count(uint16_t(enabled + 1))) << enabled;
      EXPECT_NE(drawn[enabled], drawn[uint16_t(enabled + 1)]) << "bitmaps " << enabled << " and " << enabled + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, ModuleLook, ::testing::ValuesIn(kModules));

}  // namespace
