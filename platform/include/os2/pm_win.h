// Presentation Manager window services: anchor blocks and queues, messages,
// windows, frames, menus, accelerators, pointers, the switch list, dialogs,
// message boxes, the file dialog and the help manager.
#pragma once

#include "os2def.h"
#include "pm_types.h"

// ---- Anchor blocks, queues, messages ------------------------------------------
#define PM_REMOVE 0x0001
#define PM_NOREMOVE 0x0000

OS2API HAB WinInitialize(ULONG flOptions);
OS2API BOOL WinTerminate(HAB hab);
OS2API HMQ WinCreateMsgQueue(HAB hab, LONG cmsg);
OS2API BOOL WinDestroyMsgQueue(HMQ hmq);
OS2API BOOL WinCancelShutdown(HMQ hmq, BOOL fCancelAlways);
OS2API BOOL WinGetMsg(HAB hab, PQMSG pqmsg, HWND hwndFilter, ULONG msgFilterFirst, ULONG msgFilterLast);
OS2API BOOL WinPeekMsg(HAB hab, PQMSG pqmsg, HWND hwndFilter, ULONG msgFilterFirst, ULONG msgFilterLast, ULONG fl);
OS2API MRESULT WinDispatchMsg(HAB hab, PQMSG pqmsg);
OS2API BOOL WinPostMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
OS2API BOOL WinPostQueueMsg(HMQ hmq, ULONG msg, MPARAM mp1, MPARAM mp2);
OS2API MRESULT WinSendMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
OS2API BOOL WinInSendMsg(HAB hab);
OS2API HAB WinQueryAnchorBlock(HWND hwnd);
OS2API ULONG WinQueryMsgTime(HAB hab);
OS2API ERRORID WinGetLastError(HAB hab);
OS2API ULONG WinStartTimer(HAB hab, HWND hwnd, ULONG idTimer, ULONG dtTimeout);
OS2API BOOL WinStopTimer(HAB hab, HWND hwnd, ULONG idTimer);
OS2API BOOL WinSetHook(HAB hab, HMQ hmq, LONG iHook, PFN pfnHook, HMODULE hmod);
OS2API BOOL WinReleaseHook(HAB hab, HMQ hmq, LONG iHook, PFN pfnHook, HMODULE hmod);
OS2API BOOL WinAlarm(HWND hwndDesktop, ULONG rgfType);

// ---- Classes and windows ----------------------------------------------------------
// Public class names of the standard windows.
#define WC_FRAME ((PCSZ) "#1")
#define WC_COMBOBOX ((PCSZ) "#2")
#define WC_BUTTON ((PCSZ) "#3")
#define WC_MENU ((PCSZ) "#4")
#define WC_STATIC ((PCSZ) "#5")
#define WC_ENTRYFIELD ((PCSZ) "#6")
#define WC_LISTBOX ((PCSZ) "#7")
#define WC_SCROLLBAR ((PCSZ) "#8")
#define WC_TITLEBAR ((PCSZ) "#9")
#define WC_MLE ((PCSZ) "#10")
#define WC_SPINBUTTON ((PCSZ) "#32")
#define WC_CONTAINER ((PCSZ) "#37")
#define WC_SLIDER ((PCSZ) "#38")
#define WC_VALUESET ((PCSZ) "#39")
#define WC_NOTEBOOK ((PCSZ) "#40")

typedef struct _WNDPARAMS {
  ULONG fsStatus;
  ULONG cchText;
  PSZ pszText;
  ULONG cbPresParams;
  PVOID pPresParams;
  ULONG cbCtlData;
  PVOID pCtlData;
} WNDPARAMS, *PWNDPARAMS;
#define WPM_TEXT 0x0001
#define WPM_CTLDATA 0x0002
#define WPM_PRESPARAMS 0x0004
#define WPM_CCHTEXT 0x0008
#define WPM_CBCTLDATA 0x0010
#define WPM_CBPRESPARAMS 0x0020

OS2API BOOL WinRegisterClass(HAB hab, PCSZ pszClassName, PFNWP pfnWndProc, ULONG flStyle, ULONG cbWindowData);
OS2API BOOL WinQueryClassInfo(HAB hab, PCSZ pszClassName, PCLASSINFO pClassInfo);
OS2API LONG WinQueryClassName(HWND hwnd, LONG cchMax, PCH pch);
OS2API PFNWP WinSubclassWindow(HWND hwnd, PFNWP pfnwp);
OS2API HWND WinCreateWindow(HWND hwndParent, PCSZ pszClass, PCSZ pszName, ULONG flStyle, LONG x, LONG y, LONG cx,
                            LONG cy, HWND hwndOwner, HWND hwndInsertBehind, ULONG id, PVOID pCtlData,
                            PVOID pPresParams);
OS2API BOOL WinDestroyWindow(HWND hwnd);
OS2API MRESULT WinDefWindowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
OS2API BOOL WinIsWindow(HAB hab, HWND hwnd);
OS2API BOOL WinIsChild(HWND hwnd, HWND hwndParent);
OS2API HWND WinQueryWindow(HWND hwnd, LONG cmd);
OS2API BOOL WinSetParent(HWND hwnd, HWND hwndNewParent, BOOL fRedraw);
OS2API BOOL WinSetOwner(HWND hwnd, HWND hwndNewOwner);
OS2API HWND WinWindowFromID(HWND hwndParent, ULONG id);
OS2API HWND WinQueryDesktopWindow(HAB hab, HDC hdc);
OS2API HWND WinQueryObjectWindow(HWND hwndDesktop);
OS2API HENUM WinBeginEnumWindows(HWND hwnd);
OS2API HWND WinGetNextWindow(HENUM henum);
OS2API BOOL WinEndEnumWindows(HENUM henum);
OS2API HWND WinWindowFromPoint(HWND hwnd, PPOINTL pptl, BOOL fChildren);

OS2API ULONG WinQueryWindowULong(HWND hwnd, LONG index);
OS2API BOOL WinSetWindowULong(HWND hwnd, LONG index, ULONG ul);
OS2API USHORT WinQueryWindowUShort(HWND hwnd, LONG index);
OS2API BOOL WinSetWindowUShort(HWND hwnd, LONG index, USHORT us);
OS2API PVOID WinQueryWindowPtr(HWND hwnd, LONG index);
OS2API BOOL WinSetWindowPtr(HWND hwnd, LONG index, PVOID p);
OS2API BOOL WinSetWindowBits(HWND hwnd, LONG index, ULONG flData, ULONG flMask);

OS2API BOOL WinSetWindowText(HWND hwnd, PCSZ pszText);
OS2API LONG WinQueryWindowText(HWND hwnd, LONG cchBufferMax, PCH pchBuffer);
OS2API LONG WinQueryWindowTextLength(HWND hwnd);

OS2API BOOL WinSetWindowPos(HWND hwnd, HWND hwndInsertBehind, LONG x, LONG y, LONG cx, LONG cy, ULONG fl);
OS2API BOOL WinQueryWindowPos(HWND hwnd, PSWP pswp);
OS2API BOOL WinQueryWindowRect(HWND hwnd, PRECTL prcl);
OS2API BOOL WinMapWindowPoints(HWND hwndFrom, HWND hwndTo, PPOINTL prgptl, LONG cwpt);
OS2API BOOL WinShowWindow(HWND hwnd, BOOL fShow);
OS2API BOOL WinIsWindowVisible(HWND hwnd);
OS2API BOOL WinEnableWindow(HWND hwnd, BOOL fEnable);
OS2API BOOL WinIsWindowEnabled(HWND hwnd);
OS2API BOOL WinEnableWindowUpdate(HWND hwnd, BOOL fEnable);
OS2API BOOL WinIsWindowShowing(HWND hwnd);

OS2API BOOL WinSetFocus(HWND hwndDesktop, HWND hwndSetFocus);
OS2API BOOL WinFocusChange(HWND hwndDesktop, HWND hwndSetFocus, ULONG flFocusChange);
OS2API HWND WinQueryFocus(HWND hwndDesktop);
OS2API HWND WinQueryActiveWindow(HWND hwndDesktop);
OS2API BOOL WinSetActiveWindow(HWND hwndDesktop, HWND hwnd);

OS2API BOOL WinInvalidateRect(HWND hwnd, PRECTL prcl, BOOL fIncludeChildren);
OS2API BOOL WinUpdateWindow(HWND hwnd);
OS2API BOOL WinQueryUpdateRect(HWND hwnd, PRECTL prcl);
OS2API BOOL WinValidateRect(HWND hwnd, PRECTL prcl, BOOL fIncludeChildren);
OS2API HPS WinBeginPaint(HWND hwnd, HPS hps, PRECTL prclPaint);
OS2API BOOL WinEndPaint(HPS hps);
OS2API HPS WinGetPS(HWND hwnd);
OS2API BOOL WinReleasePS(HPS hps);

OS2API LONG WinQuerySysValue(HWND hwndDesktop, LONG iSysValue);
OS2API BOOL WinSetSysValue(HWND hwndDesktop, LONG iSysValue, LONG lValue);
OS2API BOOL WinSetPresParam(HWND hwnd, ULONG id, ULONG cbParam, PVOID pbParam);
OS2API ULONG WinQueryPresParam(HWND hwnd, ULONG id1, ULONG id2, PULONG pulId, ULONG cbBuf, PVOID pbBuf,
                               ULONG fs);
OS2API BOOL WinRemovePresParam(HWND hwnd, ULONG id);

// ---- Frames --------------------------------------------------------------------------
OS2API HWND WinCreateStdWindow(HWND hwndParent, ULONG flStyle, PULONG pflCreateFlags, PCSZ pszClientClass,
                               PCSZ pszTitle, ULONG styleClient, HMODULE hmod, ULONG idResources,
                               PHWND phwndClient);
OS2API BOOL WinCreateFrameControls(HWND hwndFrame, PFRAMECDATA pfcdata, PCSZ pszTitle);
OS2API BOOL WinCalcFrameRect(HWND hwndFrame, PRECTL prcl, BOOL fClient);

// ---- Menus and accelerators -------------------------------------------------------------
OS2API HWND WinLoadMenu(HWND hwndFrame, HMODULE hmod, ULONG idMenu);
// Shows the menu and runs a modal loop on the calling thread (which owns the
// menu) until an item is chosen or the menu is dismissed; the choice is posted
// to the owner as WM_COMMAND. The test driver's popup_choice answers it; a run
// without the driver has nobody to choose, so the menu is dismissed at once.
OS2API BOOL WinPopupMenu(HWND hwndParent, HWND hwndOwner, HWND hwndMenu, LONG x, LONG y, LONG idItem, ULONG fs);
OS2API HACCEL WinLoadAccelTable(HAB hab, HMODULE hmod, ULONG idAccelTable);
OS2API HACCEL WinCreateAccelTable(HAB hab, PACCELTABLE pAccelTable);
OS2API BOOL WinDestroyAccelTable(HACCEL haccel);
OS2API BOOL WinSetAccelTable(HAB hab, HACCEL haccel, HWND hwndFrame);
OS2API HACCEL WinQueryAccelTable(HAB hab, HWND hwndFrame);
OS2API BOOL WinTranslateAccel(HAB hab, HWND hwnd, HACCEL haccel, PQMSG pqmsg);

// ---- Pointers and icons -----------------------------------------------------------------
OS2API HPOINTER WinLoadPointer(HWND hwndDesktop, HMODULE hmod, ULONG idres);
OS2API BOOL WinDestroyPointer(HPOINTER hptr);
OS2API HPOINTER WinQuerySysPointer(HWND hwndDesktop, LONG iptr, BOOL fLoad);
OS2API BOOL WinSetPointer(HWND hwndDesktop, HPOINTER hptrNew);
OS2API HPOINTER WinQueryPointer(HWND hwndDesktop);
OS2API BOOL WinQueryPointerInfo(HPOINTER hptr, PPOINTERINFO pPointerInfo);
OS2API BOOL WinSetPointerPos(HWND hwndDesktop, LONG x, LONG y);
OS2API BOOL WinQueryPointerPos(HWND hwndDesktop, PPOINTL pptl);

// ---- Switch list --------------------------------------------------------------------------
OS2API HSWITCH WinAddSwitchEntry(PSWCNTRL pswctl);
OS2API ULONG WinRemoveSwitchEntry(HSWITCH hsw);
OS2API ULONG WinChangeSwitchEntry(HSWITCH hsw, PSWCNTRL pswctl);
OS2API HSWITCH WinQuerySwitchHandle(HWND hwnd, PID pid);
OS2API ULONG WinQuerySwitchEntry(HSWITCH hsw, PSWCNTRL pswctl);
OS2API ULONG WinQuerySwitchList(HAB hab, PSWBLOCK pswblk, ULONG usDataLength);

// ---- Dialogs ----------------------------------------------------------------------------------
OS2API ULONG WinDlgBox(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE hmod, ULONG idDlg,
                       PVOID pCreateParams);
OS2API HWND WinLoadDlg(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE hmod, ULONG idDlg,
                       PVOID pCreateParams);
OS2API ULONG WinProcessDlg(HWND hwndDlg);
OS2API BOOL WinDismissDlg(HWND hwndDlg, ULONG usResult);
OS2API MRESULT WinDefDlgProc(HWND hwndDlg, ULONG msg, MPARAM mp1, MPARAM mp2);
OS2API MRESULT WinSendDlgItemMsg(HWND hwndDlg, ULONG idItem, ULONG msg, MPARAM mp1, MPARAM mp2);
OS2API BOOL WinSetDlgItemText(HWND hwndDlg, ULONG idItem, PCSZ pszText);
OS2API ULONG WinQueryDlgItemText(HWND hwndDlg, ULONG idItem, LONG lMaxText, PSZ pszText);
OS2API BOOL WinQueryDlgItemShort(HWND hwndDlg, ULONG idItem, PSHORT pResult, BOOL fSigned);
OS2API BOOL WinSetDlgItemShort(HWND hwndDlg, ULONG idItem, USHORT usValue, BOOL fSigned);
OS2API BOOL WinMapDlgPoints(HWND hwndDlg, PPOINTL prgwptl, ULONG cwpt, BOOL fCalcWindowCoords);

// ---- Message box ---------------------------------------------------------------------------------
OS2API ULONG WinMessageBox(HWND hwndParent, HWND hwndOwner, PCSZ pszText, PCSZ pszCaption, ULONG idWindow,
                           ULONG flStyle);

// ---- Resources the window system reads ---------------------------------------------------------
// The resource registry answers these lookups by (module, id); module 0 is the
// program. Templates are kept as tables, not as the binary resource format.
typedef struct _PMDLGITEM {
  PCSZ pszClass;  // WC_* or a registered class name
  USHORT id;
  PCSZ pszText;
  SHORT x, y, cx, cy;  // dialog units, origin bottom left of the dialog
  ULONG flStyle;       // WS_* and class styles
  PCSZ pszFont;        // PP_FONTNAMESIZE or NULL
  PVOID pCtlData;      // class-specific creation data or NULL
} PMDLGITEM;

typedef struct _PMDLGTEMPLATE {
  USHORT id;
  PCSZ pszTitle;
  SHORT x, y, cx, cy;  // dialog units
  ULONG flCreateFlags;  // FCF_* of the dialog frame
  ULONG flStyle;        // WS_* / FS_* of the dialog frame
  PCSZ pszFont;
  const PMDLGITEM* pItems;
  ULONG cItems;
} PMDLGTEMPLATE;

typedef struct _PMMENUITEM {
  SHORT level;  // 0 for the top row; an item is inside the nearest earlier item of level - 1
  USHORT id;
  USHORT afStyle;  // MIS_*; MIS_SUBMENU opens the items of the next level
  USHORT afAttribute;  // MIA_*
  PCSZ pszText;
  ULONG flMenuStyle;  // for submenus: MS_CONDITIONALCASCADE
  USHORT idDefault;   // the cascade's default item
} PMMENUITEM;

typedef struct _PMMENUTEMPLATE {
  USHORT id;
  const PMMENUITEM* pItems;
  ULONG cItems;
} PMMENUTEMPLATE;

typedef struct _PMRESOURCEPROVIDER {
  const PMDLGTEMPLATE* (*dialog)(HMODULE hmod, ULONG id);
  const PMMENUTEMPLATE* (*menu)(HMODULE hmod, ULONG id);
  const ACCELTABLE* (*accel)(HMODULE hmod, ULONG id);  // cAccel entries follow
  const void* (*helptable)(HMODULE hmod, ULONG id);    // a HELPTABLE array ending with idAppWindow 0
  BOOL (*pointer)(HMODULE hmod, ULONG id);             // an icon or pointer resource exists
  // An icon or pointer's size and hot spot (from its bottom left corner).
  BOOL (*pointer_image)(HMODULE hmod, ULONG id, PLONG pcx, PLONG pcy, PLONG pxHot, PLONG pyHot);
  BOOL (*bitmap)(HMODULE hmod, ULONG id, PLONG pcx, PLONG pcy);  // a bitmap resource and its size
  // A bitmap's picture: cx * cy colour indexes, rows from the top, valid
  // while the process runs; null when the bitmap is a generated image.
  const BYTE* (*bitmap_picture)(HMODULE hmod, ULONG id);
  // An icon or pointer's picture: cx * cy pels, rows from the top, each a
  // colour index 0-15, 16 transparent or 17 inverting the screen; valid
  // while the process runs; null when the resource is a generated image.
  const BYTE* (*pointer_picture)(HMODULE hmod, ULONG id);
} PMRESOURCEPROVIDER;

// Installs the lookups; the resource registry calls this when it loads.
OS2API void PmSetResourceProvider(const PMRESOURCEPROVIDER* provider);

// ---- File dialog --------------------------------------------------------------------------------
typedef PSZ APSZ[1];
typedef APSZ* PAPSZ;

#define FDS_CENTER ((ULONG)0x00000001)
#define FDS_CUSTOM ((ULONG)0x00000002)
#define FDS_FILTERUNION ((ULONG)0x00000004)
#define FDS_HELPBUTTON ((ULONG)0x00000008)
#define FDS_APPLYBUTTON ((ULONG)0x00000010)
#define FDS_PRELOAD_VOLINFO ((ULONG)0x00000020)
#define FDS_MODELESS ((ULONG)0x00000040)
#define FDS_INCLUDE_EAS ((ULONG)0x00000080)
#define FDS_OPEN_DIALOG ((ULONG)0x00000100)
#define FDS_SAVEAS_DIALOG ((ULONG)0x00000200)
#define FDS_MULTIPLESEL ((ULONG)0x00000400)
#define FDS_ENABLEFILELB ((ULONG)0x00000800)
#define FDS_SUCCESSFUL 0
#define DID_FILE_DIALOG 256
#define DID_FILENAME_TXT 257
#define DID_FILENAME_ED 258
#define DID_DRIVE_TXT 259
#define DID_DRIVE_CB 260
#define DID_FILTER_TXT 261
#define DID_FILTER_CB 262
#define DID_DIRECTORY_TXT 263
#define DID_DIRECTORY_LB 264
#define DID_FILES_TXT 265
#define DID_FILES_LB 266
#define DID_HELP_PB 267
#define DID_APPLY_PB 268
#define DID_OK_PB DID_OK
#define DID_CANCEL_PB DID_CANCEL

typedef struct _FILEDLG {
  ULONG cbSize;
  ULONG fl;
  ULONG_PTR ulUser;
  LONG lReturn;
  LONG lSRC;
  PSZ pszTitle;
  PSZ pszOKButton;
  PFNWP pfnDlgProc;
  PSZ pszIType;
  PAPSZ papszITypeList;
  PSZ pszIDrive;
  PAPSZ papszIDriveList;
  HMODULE hMod;
  CHAR szFullFile[CCHMAXPATH];
  PAPSZ papszFQFilename;
  ULONG ulFQFCount;
  USHORT usDlgId;
  SHORT x;
  SHORT y;
  SHORT sEAType;
} FILEDLG, *PFILEDLG;

OS2API HWND WinFileDlg(HWND hwndParent, HWND hwndOwner, PFILEDLG pfild);
OS2API MRESULT WinDefFileDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
OS2API BOOL WinFreeFileDlgList(PAPSZ papszFQFilename);

// ---- Help manager ---------------------------------------------------------------------------------
// One row per window; the list ends with idAppWindow 0. A subtable is
// {words per entry (2), item id, panel id, ..., 0}.
#ifndef HELPTABLE_DEFINED
#define HELPTABLE_DEFINED
typedef USHORT HELPSUBTABLE;
typedef HELPSUBTABLE* PHELPSUBTABLE;
typedef struct _HELPTABLE {
  USHORT idAppWindow;
  PHELPSUBTABLE phstHelpSubTable;
  USHORT idExtPanel;
} HELPTABLE, *PHELPTABLE;
#endif

// cb is 44, the size the programs state; pointers are pointer-sized here.
typedef struct _HELPINIT {
  ULONG cb;
  ULONG ulReturnCode;
  PSZ pszTutorialName;
  PHELPTABLE phtHelpTable;  // or (PHELPTABLE)(0xFFFF0000 | resource id)
  HMODULE hmodHelpTableModule;
  HMODULE hmodAccelActionBarModule;
  ULONG idAccelTable;
  ULONG idActionBar;
  PSZ pszHelpWindowTitle;
  ULONG fShowPanelId;
  PSZ pszHelpLibraryName;  // blank-separated list
} HELPINIT, *PHELPINIT;
#define CMIC_HIDE_PANEL_ID 0x0000
#define CMIC_SHOW_PANEL_ID 0x0001
#define CMIC_TOGGLE_PANEL_ID 0x0002
#define HMERR_NO_FRAME_WND_IN_CHAIN ((ULONG)0x00001001)
#define HMERR_INVALID_ASSOC_APP_WND ((ULONG)0x00001002)
#define HMERR_INVALID_ASSOC_HELP_INST ((ULONG)0x00001003)
#define HMERR_INVALID_DESTROY_HELP_INST ((ULONG)0x00001004)
#define HMERR_NO_HELP_INST_IN_CHAIN ((ULONG)0x00001005)
#define HMERR_INVALID_HELP_INSTANCE_HDL ((ULONG)0x00001006)
#define HMERR_INVALID_QUERY_APP_WND ((ULONG)0x00001007)
#define HMERR_HELP_INST_CALLED_INVALID ((ULONG)0x00001008)
#define HMERR_HELPTABLE_UNDEFINE ((ULONG)0x00001009)
#define HMERR_HELP_INSTANCE_UNDEFINE ((ULONG)0x0000100A)
#define HMERR_HELPITEM_NOT_FOUND ((ULONG)0x0000100B)
#define HMERR_INVALID_HELPSUBITEM_SIZE ((ULONG)0x0000100C)
#define HMERR_HELPSUBITEM_NOT_FOUND ((ULONG)0x0000100D)
#define HMERR_INDEX_NOT_FOUND ((ULONG)0x00002001)
#define HMERR_CONTENT_NOT_FOUND ((ULONG)0x00002002)
#define HMERR_OPEN_LIB_FILE ((ULONG)0x00002003)
#define HMERR_READ_LIB_FILE ((ULONG)0x00002004)
#define HMERR_CLOSE_LIB_FILE ((ULONG)0x00002005)
#define HMERR_INVALID_LIB_FILE ((ULONG)0x00002006)
#define HMERR_NO_MEMORY ((ULONG)0x00002007)
#define HMERR_ALLOCATE_SEGMENT ((ULONG)0x00002008)
#define HMERR_FREE_MEMORY ((ULONG)0x00002009)
#define HMERR_PANEL_NOT_FOUND ((ULONG)0x00002010)
#define HMERR_DATABASE_NOT_OPEN ((ULONG)0x00002011)
#define HMERR_LOAD_DLL ((ULONG)0x00002013)

OS2API HWND WinCreateHelpInstance(HAB hab, PHELPINIT phinitHMInitStructure);
OS2API BOOL WinDestroyHelpInstance(HWND hwndHelpInstance);
OS2API BOOL WinAssociateHelpInstance(HWND hwndHelpInstance, HWND hwndApp);
OS2API HWND WinQueryHelpInstance(HWND hwndApp);
