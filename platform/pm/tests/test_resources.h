// Resources the window-system tests load: menus, accelerators, dialogs.
#pragma once

#include "os2/pmwin.h"

namespace pmtest {

// kMain is the one id under which find_menu, find_accel and find_pointer below all answer, so a
// frame loaded with that id gets the menu, the accelerators and the pointer together.
constexpr USHORT kMain = 100;
// kCmdNoItem is reached only through the F8 accelerator and has no menu item; kCmdLocked is
// reached through F3 but its menu item is disabled.
constexpr USHORT kCmdQualify = 5015, kCmdAscending = 5018, kCmdDescending = 5019, kCmdFind = 4987,
                 kCmdLocked = 4990, kCmdNoItem = 4991;
constexpr USHORT kViewMenu = 5014, kSortMenu = 5017;

// Each row's leading number is its nesting depth, and rows follow their submenu in order. Sort is
// a conditional cascade whose last field names kCmdAscending as its default, and the text after a
// tab repeats the key that kAccel binds to that command.
inline const PMMENUITEM kMenuItems[] = {
    {0, kViewMenu, MIS_TEXT | MIS_SUBMENU, 0, "~View", 0, 0},
    {1, kCmdQualify, MIS_TEXT, MIA_CHECKED, "~Qualification", 0, 0},
    {1, 0, MIS_SEPARATOR, 0, nullptr, 0, 0},
    {1, kSortMenu, MIS_TEXT | MIS_SUBMENU, 0, "S~ort", MS_CONDITIONALCASCADE, kCmdAscending},
    {2, kCmdAscending, MIS_TEXT, MIA_CHECKED, "~Ascending", 0, 0},
    {2, kCmdDescending, MIS_TEXT, 0, "~Descending", 0, 0},
    {0, kCmdFind, MIS_TEXT, 0, "~Find\tCtrl+B", 0, 0},
    {0, kCmdLocked, MIS_TEXT, MIA_DISABLED, "~Locked\tF3", 0, 0},
};
// The count is derived with sizeof, so adding or removing a row needs no other change.
inline const PMMENUTEMPLATE kMenu{kMain, kMenuItems, sizeof kMenuItems / sizeof kMenuItems[0]};

// The reinterpret_cast in find_accel depends on this block's leading counts and array matching the
// start of ACCELTABLE, and on cAccel matching the four entries filled in.
struct AccelBlock {
  USHORT cAccel, codepage;
  ACCEL a[4];
};
// Ctrl+b gives Find, F3 gives the disabled Locked item, F8 gives the command with no item, and
// Alt+i gives Qualification.
inline const AccelBlock kAccel{4,
                               0,
                               {{AF_CHAR | AF_CONTROL, 'b', kCmdFind},
                                {AF_VIRTUALKEY, VK_F3, kCmdLocked},
                                {AF_VIRTUALKEY, VK_F8, kCmdNoItem},
                                {AF_CHAR | AF_ALT, 'i', kCmdQualify}}};

constexpr USHORT kDlg = 200, kDlgNoDefault = 201, kDlgEntry = 202, kDlgOk = 203, kDlgCancel = 204, kDlgHelp = 205,
                 kDlgRadio1 = 206, kDlgRadio2 = 207;
// WS_GROUP starts a new tab group at the radio pair and again at OK. The two radios form one
// group, OK is the only BS_DEFAULT button, and static 210 is the window the wheel tests look up by
// id.
inline const PMDLGITEM kDlgItems[] = {
    {WC_STATIC, 210, "~Name:", 4, 40, 30, 8, WS_VISIBLE, nullptr, nullptr},
    {WC_BUTTON, kDlgEntry, "~Entry", 40, 40, 40, 12, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, nullptr, nullptr},
    {WC_BUTTON, kDlgRadio1, "~One", 4, 24, 30, 10, WS_VISIBLE | WS_TABSTOP | WS_GROUP | BS_AUTORADIOBUTTON, nullptr,
     nullptr},
    {WC_BUTTON, kDlgRadio2, "~Two", 40, 24, 30, 10, WS_VISIBLE | BS_AUTORADIOBUTTON, nullptr, nullptr},
    {WC_BUTTON, kDlgOk, "~OK", 4, 4, 30, 12, WS_VISIBLE | WS_TABSTOP | WS_GROUP | BS_PUSHBUTTON | BS_DEFAULT, nullptr,
     nullptr},
    {WC_BUTTON, kDlgCancel, "Cancel", 40, 4, 30, 12, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, nullptr, nullptr},
    {WC_BUTTON, kDlgHelp, "Help", 76, 4, 30, 12, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON | BS_HELP, nullptr, nullptr},
};
inline const PMDLGTEMPLATE kDialog{kDlg, "Query Levels", 10, 10, 120, 60, FCF_TITLEBAR | FCF_SYSMENU | FCF_DLGBORDER,
                                   0, "10.System Monospaced", kDlgItems, sizeof kDlgItems / sizeof kDlgItems[0]};
inline const PMDLGITEM kNoDefaultItems[] = {
    {WC_BUTTON, kDlgOk, "~OK", 4, 4, 30, 12, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, nullptr, nullptr},
};
// The only push button here lacks BS_DEFAULT, and the template has no title and no font.
inline const PMDLGTEMPLATE kNoDefault{kDlgNoDefault, "", 10, 10, 60, 30, FCF_TITLEBAR | FCF_DLGBORDER, 0, nullptr,
                                      kNoDefaultItems, 1};

// One control at (10, 20), 40 x 16 dialog units, in templates of several fonts.
constexpr USHORT kDlgSystemFont = 220, kDlgHelv8 = 221, kDlgCourier12 = 222, kDlgBadFont = 223, kDlgUnitsItem = 230;
inline const PMDLGITEM kUnitsItems[] = {
    {WC_BUTTON, kDlgUnitsItem, "~OK", 10, 20, 40, 16, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, nullptr, nullptr},
};
// All four templates share the one item and size and differ only in font; the last gives a font
// name with no point size in front.
inline const PMDLGTEMPLATE kUnitsDialogs[] = {
    {kDlgSystemFont, "", 0, 0, 100, 60, FCF_DLGBORDER, 0, nullptr, kUnitsItems, 1},
    {kDlgHelv8, "", 0, 0, 100, 60, FCF_DLGBORDER, 0, "8.Helv", kUnitsItems, 1},
    {kDlgCourier12, "", 0, 0, 100, 60, FCF_DLGBORDER, 0, "12.Courier", kUnitsItems, 1},
    {kDlgBadFont, "", 0, 0, 100, 60, FCF_DLGBORDER, 0, "Helv", kUnitsItems, 1},
};

// A check box whose mnemonic is a common letter, and the fields it disables.
constexpr USHORT kDlgDisabling = 240, kDlgCompileOnly = 241, kDlgParamsLabel = 242, kDlgParams = 243,
                 kDlgVersion = 244;
inline const PMDLGITEM kDisablingItems[] = {
    {WC_BUTTON, kDlgCompileOnly, "Perform ~compile only", 4, 70, 100, 10,
     WS_VISIBLE | WS_TABSTOP | WS_GROUP | BS_AUTOCHECKBOX, nullptr, nullptr},
    {WC_STATIC, kDlgParamsLabel, "Parameters", 4, 58, 100, 8, WS_VISIBLE | SS_TEXT | DT_LEFT, nullptr, nullptr},
    {WC_MLE, kDlgParams, "", 4, 30, 100, 26, WS_VISIBLE | WS_TABSTOP | MLS_BORDER, nullptr, nullptr},
    {WC_ENTRYFIELD, kDlgVersion, "", 4, 16, 100, 9, WS_VISIBLE | WS_TABSTOP | ES_MARGIN, nullptr, nullptr},
};
inline const PMDLGTEMPLATE kDisabling{kDlgDisabling, "Other", 10, 10, 120, 90, FCF_TITLEBAR | FCF_DLGBORDER, 0,
                                      nullptr, kDisablingItems, sizeof kDisablingItems / sizeof kDisablingItems[0]};

// Ignores the module and searches the units templates first, then the named ones; an unknown id
// gives nullptr.
inline const PMDLGTEMPLATE* find_dialog(HMODULE, ULONG id) {
  for (const PMDLGTEMPLATE& t : kUnitsDialogs)
    if (t.id == id) return &t;
  if (id == kDlgDisabling) return &kDisabling;
  return id == kDlg ? &kDialog : id == kDlgNoDefault ? &kNoDefault : nullptr;
}
inline const PMMENUTEMPLATE* find_menu(HMODULE, ULONG id) { return id == kMain ? &kMenu : nullptr; }
inline const ACCELTABLE* find_accel(HMODULE, ULONG id) {
  return id == kMain ? reinterpret_cast<const ACCELTABLE*>(&kAccel) : nullptr;
}
// Answers true for kMain and for id 1, false for any other id.
inline BOOL find_pointer(HMODULE, ULONG id) { return id == kMain || id == 1; }
// The null slots leave those lookups without a function.
inline const PMRESOURCEPROVIDER kResources{find_dialog, find_menu,    find_accel, nullptr,
                                           find_pointer, nullptr, nullptr,    nullptr, nullptr};

}  // namespace pmtest
