// Compiled resources as the window system loads them: dialogs, menus,
// accelerator tables, help tables and pointers of the program module.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os2/pm_res.h"
#include "os2/pmwin.h"
#include "pm_record.h"

namespace {

MRESULT EXPENTRY logo_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

class WindowResources : public ::testing::Test {
 protected:
  void SetUp() override {
    hab_ = WinInitialize(0);
    hmq_ = WinCreateMsgQueue(hab_, 100);
    ASSERT_NE(hmq_, 0u);
  }
  void TearDown() override {
    WinDestroyMsgQueue(hmq_);
    WinTerminate(hab_);
  }
  HAB hab_ = 0;
  HMQ hmq_ = 0;
};

TEST_F(WindowResources, DialogsAreBuiltFromTheTemplate) {
  ASSERT_TRUE(WinRegisterClass(hab_, "ZEQlogo", logo_proc, 0, 0));
  HWND dlg = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, WinDefDlgProc, 0, 700, nullptr);
  ASSERT_NE(dlg, 0u);
  char text[64];
  WinQueryWindowText(dlg, sizeof text, text);
  EXPECT_STREQ(text, "Product information");
  // The dialog's font sets its units (12 points: 9 x 19 pixels); a control keeps its own.
  SWP swp;
  WinQueryWindowPos(dlg, &swp);
  EXPECT_EQ(swp.cx, 100 * 9 / 4);
  EXPECT_EQ(swp.cy, 50 * 19 / 8);
  char font[32] = {};
  WinQueryPresParam(dlg, PP_FONTNAMESIZE, 0, nullptr, sizeof font, font, QPF_NOINHERIT);
  EXPECT_STREQ(font, "12.Courier");
  HWND logo = WinWindowFromID(dlg, 701);
  ASSERT_NE(logo, 0u);
  WinQueryPresParam(logo, PP_FONTNAMESIZE, 0, nullptr, sizeof font, font, QPF_NOINHERIT);
  EXPECT_STREQ(font, "10.System Monospaced");
  WinQueryClassName(logo, sizeof text, text);
  EXPECT_STREQ(text, "ZEQlogo");
  HWND ok = WinWindowFromID(dlg, 1);
  ASSERT_NE(ok, 0u);
  WinQueryClassName(ok, sizeof text, text);
  EXPECT_STREQ(text, "#3");
  WinQueryWindowText(ok, sizeof text, text);
  EXPECT_STREQ(text, "OK");
  EXPECT_TRUE(WinDestroyWindow(dlg));
  EXPECT_EQ(WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, WinDefDlgProc, 0, 701, nullptr), 0u);
}

TEST_F(WindowResources, MenusAccelTablesHelpTablesAndPointers) {
  auto* provider = reinterpret_cast<const PMRESOURCEPROVIDER*>(os2::res::window_system_provider());
  const PMMENUTEMPLATE* menu = provider->menu(0, 10);
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->cItems, 2u);
  EXPECT_EQ(menu->pItems[0].level, 0);
  EXPECT_EQ(menu->pItems[0].id, 20);
  EXPECT_EQ(menu->pItems[0].afStyle, MIS_TEXT | MIS_SUBMENU);
  EXPECT_STREQ(menu->pItems[0].pszText, "~File");
  EXPECT_EQ(menu->pItems[1].level, 1);
  EXPECT_EQ(menu->pItems[1].afAttribute, MIA_DISABLED);
  EXPECT_EQ(provider->menu(0, 10), menu);  // built once

  const ACCELTABLE* accel = provider->accel(0, 10);
  ASSERT_NE(accel, nullptr);
  ASSERT_EQ(accel->cAccel, 2);
  EXPECT_EQ(accel->aaccel[0].fs, AF_CHAR | AF_CONTROL);
  EXPECT_EQ(accel->aaccel[0].key, 't');
  EXPECT_EQ(accel->aaccel[1].fs, AF_VIRTUALKEY | AF_HELP);
  EXPECT_EQ(accel->aaccel[1].key, VK_F1);
  EXPECT_EQ(accel->aaccel[1].cmd, 21);
  EXPECT_NE(WinLoadAccelTable(hab_, 0, 10), 0u);
  EXPECT_EQ(WinLoadAccelTable(hab_, 0, 11), 0u);

  auto* help = static_cast<const HELPTABLE*>(provider->helptable(0, 1000));
  ASSERT_NE(help, nullptr);
  EXPECT_EQ(help[0].idAppWindow, 10);
  EXPECT_EQ(help[0].idExtPanel, 100);
  ASSERT_NE(help[0].phstHelpSubTable, nullptr);
  const USHORT* sub = help[0].phstHelpSubTable;
  EXPECT_EQ((std::vector<USHORT>(sub, sub + 6)), (std::vector<USHORT>{2, 21, 121, 53, 153, 0}));
  EXPECT_EQ(help[1].idAppWindow, 700);
  EXPECT_EQ(help[1].phstHelpSubTable, nullptr);  // subtable 2001 is not in the module
  EXPECT_EQ(help[2].idAppWindow, 0);

  HPOINTER pointer = WinLoadPointer(HWND_DESKTOP, 0, 10);
  EXPECT_NE(pointer, 0u);
  EXPECT_TRUE(WinDestroyPointer(pointer));
  EXPECT_EQ(WinLoadPointer(HWND_DESKTOP, 0, 11), 0u);
}

TEST_F(WindowResources, PointersKeepTheirHotSpots) {
  struct Row {
    ULONG id;
    LONG x, y;
  } rows[] = {{10, 16, 16}, {12, 3, 17}};  // without a hot spot: the middle
  for (const Row& r : rows) {
    HPOINTER p = WinLoadPointer(HWND_DESKTOP, 0, r.id);
    ASSERT_NE(p, 0u);
    POINTERINFO info{};
    ASSERT_TRUE(WinQueryPointerInfo(p, &info));
    EXPECT_EQ(info.xHotspot, r.x) << r.id;
    EXPECT_EQ(info.yHotspot, r.y) << r.id;
    EXPECT_TRUE(WinDestroyPointer(p));
  }
}

TEST_F(WindowResources, BitmapMenuItemsCarryTheirBitmap) {
  auto* provider = reinterpret_cast<const PMRESOURCEPROVIDER*>(os2::res::window_system_provider());
  LONG cx = 0, cy = 0;
  ASSERT_TRUE(provider->bitmap(0, 6674, &cx, &cy));
  EXPECT_EQ(cx, 24);
  EXPECT_EQ(cy, 12);
  EXPECT_FALSE(provider->bitmap(0, 6675, &cx, &cy));
  const PMMENUTEMPLATE* t = provider->menu(0, 11);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->pItems[0].afStyle, MIS_BITMAP);
  EXPECT_STREQ(t->pItems[0].pszText, "#6674");

  HWND menu = WinLoadMenu(HWND_OBJECT, 0, 11);
  ASSERT_NE(menu, 0u);
  MENUITEM bitmap_item{}, text_item{};
  ASSERT_TRUE(SHORT1FROMMR(WinSendMsg(menu, MM_QUERYITEM, MPFROM2SHORT(31, FALSE), &bitmap_item)));
  ASSERT_TRUE(SHORT1FROMMR(WinSendMsg(menu, MM_QUERYITEM, MPFROM2SHORT(32, FALSE), &text_item)));
  EXPECT_EQ(bitmap_item.afStyle, MIS_BITMAP);
  EXPECT_NE(bitmap_item.hItem, 0u);
  EXPECT_EQ(text_item.hItem, 0u);
  HWND second = WinLoadMenu(HWND_OBJECT, 0, 11);  // each menu loads its own
  MENUITEM again{};
  WinSendMsg(second, MM_QUERYITEM, MPFROM2SHORT(31, FALSE), &again);
  EXPECT_NE(again.hItem, bitmap_item.hItem);
  EXPECT_TRUE(WinDestroyWindow(second));
  EXPECT_TRUE(WinDestroyWindow(menu));
}

// The pictured icon 13 (testdata/strings.pmrc), read back and drawn over a
// cyan window at its full size, at the mini size and inverted: each pel of
// the picture is a square block, a colour pel shows its colour, a
// transparent one leaves the cyan and an inverting one turns it red; drawn
// inverted, every pel the picture covers turns red and the transparent ones
// stay cyan.
TEST_F(WindowResources, PicturedIconsDrawTheirPelsOverWhatIsThere) {
  auto* provider = reinterpret_cast<const PMRESOURCEPROVIDER*>(os2::res::window_system_provider());
  const char* const rows[4] = {"1..2", ".**.", ".**.", "4..7"};
  const BYTE* pels = provider->pointer_picture(0, 13);
  ASSERT_NE(pels, nullptr);
  EXPECT_EQ(std::vector<BYTE>(pels, pels + 16),
            (std::vector<BYTE>{1, 16, 16, 2, 16, 17, 17, 16, 16, 17, 17, 16, 4, 16, 16, 7}));
  EXPECT_EQ(provider->pointer_picture(0, 10), nullptr);  // a generated image
  EXPECT_EQ(provider->pointer_picture(0, 11), nullptr);  // no such resource

  ASSERT_TRUE(WinRegisterClass(hab_, "IconCanvas", logo_proc, 0, 0));
  const LONG kCx = 110, kCy = 40;
  HWND w = WinCreateWindow(HWND_DESKTOP, "IconCanvas", nullptr, WS_VISIBLE, 0, 0, kCx, kCy, 0, HWND_TOP, 1, nullptr,
                           nullptr);
  ASSERT_NE(w, 0u);
  HPS hps = WinGetPS(w);
  RECTL all{0, 0, kCx, kCy};
  WinFillRect(hps, &all, CLR_CYAN);
  HPOINTER icon = WinLoadPointer(HWND_DESKTOP, 0, 13);
  ASSERT_NE(icon, 0u);
  struct Drawn {
    ULONG fs;
    LONG x, y, size;
  } drawn[] = {{DP_NORMAL, 2, 3, 32}, {DP_MINI, 40, 20, 16}, {DP_INVERTED, 70, 0, 32}};
  for (const Drawn& d : drawn) EXPECT_TRUE(WinDrawPointer(hps, d.x, d.y, icon, d.fs));
  WinReleasePS(hps);
  LONG cx = 0, cy = 0;
  std::vector<uint32_t> shown = pmtest::render_window(w, cx, cy);
  ASSERT_EQ(cx, kCx);
  ASSERT_EQ(cy, kCy);
  // The default colour table's RGB of the indexes the picture uses.
  auto colour = [](char pel) -> uint32_t {
    switch (pel) {
      case '1': return 0x0000FF;
      case '2': return 0xFF0000;
      case '4': return 0x00FF00;
      case '7': return 0x000000;
      case '*': return 0xFF0000;  // cyan reversed
      default: return 0x00FFFF;   // the cyan under a transparent pel
    }
  };
  for (const Drawn& d : drawn)
    for (LONG y = 0; y < d.size; ++y)
      for (LONG x = 0; x < d.size; ++x) {
        char pel = rows[(d.size - 1 - y) * 4 / d.size][x * 4 / d.size];
        uint32_t want = d.fs == DP_INVERTED && pel != '.' ? 0xFF0000 : colour(pel);
        LONG wx = d.x + x, wy = d.y + y;
        ASSERT_EQ(shown[size_t((kCy - 1 - wy) * kCx + wx)], want) << "drawn with " << d.fs << " at " << x << "," << y;
      }
  // Around the icons the cyan is untouched.
  EXPECT_EQ(shown[size_t((kCy - 1 - 36) * kCx + 2)], 0x00FFFFu);
  EXPECT_EQ(shown[size_t((kCy - 1 - 19) * kCx + 40)], 0x00FFFFu);
  EXPECT_TRUE(WinDestroyPointer(icon));
  EXPECT_TRUE(WinDestroyWindow(w));
}

}  // namespace
