// The standard controls' messages, styles, notifications and data blocks,
// and the clipboard.
#pragma once

#include "os2def.h"
#include "dos_thread.h"  // ULONG_PTR
#include "pm_types.h"

// ---- Static ---------------------------------------------------------------------
#define SS_TEXT 0x0001L
// SS_ values 0x0001 to 0x000B pick one kind of static control and are not bits to combine;
// SS_AUTOSIZE at 0x0040 lies above them, so SS_TEXT | SS_AUTOSIZE gives 0x0041.
#define SS_GROUPBOX 0x0002L
#define SS_ICON 0x0003L
#define SS_BITMAP 0x0004L
#define SS_FGNDRECT 0x0005L
#define SS_HALFTONERECT 0x0006L
#define SS_BKGNDRECT 0x0007L
#define SS_FGNDFRAME 0x0008L
#define SS_HALFTONEFRAME 0x0009L
#define SS_BKGNDFRAME 0x000AL
#define SS_SYSICON 0x000BL
#define SS_AUTOSIZE 0x0040L
// Each control group keeps its messages in its own block (static 0x0100, entry field 0x0140, list
// box 0x0160, combo box 0x0170, scroll bar 0x01A0, spin button 0x0200, slider 0x0369), so no two
// groups here share a message number.
#define SM_SETHANDLE 0x0100
#define SM_QUERYHANDLE 0x0101
#ifndef DT_LEFT
// This copy is skipped when DT_LEFT is already defined, and its values equal those of the
// window-drawing group in the graphics header; DT_LEFT and DT_TOP are both 0, so left and top are
// what a call gets with no alignment bit, while DT_CENTER | DT_VCENTER gives 0x0500.
#define DT_LEFT 0x00000000
#define DT_QUERYEXTENT 0x00000002
#define DT_UNDERSCORE 0x00000010
#define DT_STRIKEOUT 0x00000020
#define DT_TEXTATTRS 0x00000040
#define DT_EXTERNALLEADING 0x00000080
#define DT_CENTER 0x00000100
#define DT_RIGHT 0x00000200
#define DT_TOP 0x00000000
#define DT_VCENTER 0x00000400
#define DT_BOTTOM 0x00000800
#define DT_HALFTONE 0x00001000
#define DT_MNEMONIC 0x00002000
#define DT_WORDBREAK 0x00004000
#define DT_ERASERECT 0x00008000
#endif

// ---- Entry field ------------------------------------------------------------------
#define ES_LEFT 0x00000000L
// ES_LEFT, ES_CENTER and ES_RIGHT are a two-bit alignment field (0, 1, 2) rather than separate
// flags; the other ES_ styles are single bits from 0x04 up.
#define ES_CENTER 0x00000001L
#define ES_RIGHT 0x00000002L
#define ES_AUTOSCROLL 0x00000004L
#define ES_MARGIN 0x00000008L
#define ES_AUTOTAB 0x00000010L
#define ES_READONLY 0x00000020L
#define ES_COMMAND 0x00000040L
#define ES_UNREADABLE 0x00000080L
#define ES_AUTOSIZE 0x00000200L
#define EM_QUERYCHANGED 0x0140
#define EM_QUERYSEL 0x0141
#define EM_SETSEL 0x0142
#ifndef EM_SETTEXTLIMIT
// Guarded so that an earlier definition of EM_SETTEXTLIMIT is kept.
#define EM_SETTEXTLIMIT 0x0143
#endif
#define EM_CUT 0x0144
#define EM_COPY 0x0145
#define EM_CLEAR 0x0146
#define EM_PASTE 0x0147
#define EM_QUERYFIRSTCHAR 0x0148
#define EM_SETFIRSTCHAR 0x0149
#define EM_QUERYREADONLY 0x014A
#define EM_SETREADONLY 0x014B
#define EM_SETINSERTMODE 0x014C
// EN_ notification codes are single bits, unlike the spin-button notifications below, which
// continue the SPBM_ numbering from 0x020A.
#define EN_SETFOCUS 0x0001
#define EN_KILLFOCUS 0x0002
#define EN_CHANGE 0x0004
#define EN_SCROLL 0x0008
#define EN_MEMERROR 0x0010
#define EN_OVERFLOW 0x0020
#define EN_INSERTMODETOGGLE 0x0040
// Four 16-bit fields with no padding, so the record is 8 bytes.
typedef struct _ENTRYFDATA {
  USHORT cb;
  USHORT cchEditLimit;
  USHORT ichMinSel;
  USHORT ichMaxSel;
} ENTRYFDATA, *PENTRYFDATA;

// ---- List box -----------------------------------------------------------------------
#define LS_MULTIPLESEL 0x00000001L
#define LS_OWNERDRAW 0x00000002L
#define LS_NOADJUSTPOS 0x00000004L
#define LS_HORZSCROLL 0x00000008L
#define LS_EXTENDEDSEL 0x00000010L
#define LM_QUERYITEMCOUNT 0x0160
#define LM_INSERTITEM 0x0161
#define LM_SETTOPINDEX 0x0162
#define LM_DELETEITEM 0x0163
#define LM_SELECTITEM 0x0164
#define LM_QUERYSELECTION 0x0165
#define LM_SETITEMTEXT 0x0166
#define LM_QUERYITEMTEXTLENGTH 0x0167
#define LM_QUERYITEMTEXT 0x0168
#define LM_SETITEMHANDLE 0x0169
#define LM_QUERYITEMHANDLE 0x016A
#define LM_SEARCHSTRING 0x016B
#define LM_SETITEMHEIGHT 0x016C
#define LM_QUERYTOPINDEX 0x016D
#define LM_DELETEALL 0x016E
// LIT_ values are read by context: LIT_NONE, LIT_FIRST and LIT_END are all -1, LIT_SORTASCENDING
// equals LIT_MEMERROR (-2) and LIT_SORTDESCENDING equals LIT_ERROR (-3), so one number is a
// position when passed in and a result code when answered.
#define LIT_CURSOR (-4)
#define LIT_ERROR (-3)
#define LIT_MEMERROR (-2)
#define LIT_NONE (-1)
#define LIT_FIRST (-1)
#define LIT_END (-1)
#define LIT_SORTASCENDING (-2)
#define LIT_SORTDESCENDING (-3)
// Search options are bits that combine, e.g. LSS_PREFIX | LSS_CASESENSITIVE is 0x0006.
#define LSS_SUBSTRING 0x0001
#define LSS_PREFIX 0x0002
#define LSS_CASESENSITIVE 0x0004

// ---- Combo box -------------------------------------------------------------------------
#define CBS_SIMPLE 0x0001L
#define CBS_DROPDOWN 0x0002L
#define CBS_DROPDOWNLIST 0x0004L
#define CBM_SHOWLIST 0x0170
#define CBM_HILITE 0x0171
#define CBM_ISLISTSHOWING 0x0172

// ---- Clipboard ---------------------------------------------------------------------------
#define CF_TEXT 1
#define CF_BITMAP 2
#define CF_DSPTEXT 3
#define CF_DSPBITMAP 4
#define CF_METAFILE 5
#define CF_DSPMETAFILE 6
#define CF_PALETTE 9
// The owner bits (0x0001, 0x0002) and CFI_HANDLE and CFI_POINTER use separate bits, so they can be
// ORed into one rgfFmtInfo word.
#define CFI_OWNERFREE 0x0001
#define CFI_OWNERDISPLAY 0x0002
#define CFI_HANDLE 0x0200
#define CFI_POINTER 0x0400

// The clipboard holds one item per format. CF_TEXT data is a pointer to
// giveable shared memory (DosAllocSharedMem) holding text with CR LF line
// ends; the clipboard owns it from then on and frees it when emptied. The
// data word is pointer-sized.
OS2API BOOL WinOpenClipbrd(HAB hab);
OS2API BOOL WinCloseClipbrd(HAB hab);
OS2API BOOL WinEmptyClipbrd(HAB hab);
OS2API BOOL WinSetClipbrdData(HAB hab, ULONG_PTR ulData, ULONG fmt, ULONG rgfFmtInfo);
OS2API ULONG_PTR WinQueryClipbrdData(HAB hab, ULONG fmt);
OS2API BOOL WinQueryClipbrdFmtInfo(HAB hab, ULONG fmt, PULONG prgfFmtInfo);

// ---- Settings of the stand-in (tests) ------------------------------------------------------
// Items a list box accepts before LM_INSERTITEM answers LIT_MEMERROR (0: the
// default, 32767).
OS2API void PmSetListBoxItemLimit(ULONG limit);

// ---- Spin button ----------------------------------------------------------------------------
#define SPBS_ALLCHARACTERS 0x00000000L
// SPBS_ALLCHARACTERS, SPBS_SERVANT and SPBS_JUSTDEFAULT are 0, the choice a style gets with its
// bit clear; SPBS_JUSTCENTER (0x0C) is SPBS_JUSTLEFT | SPBS_JUSTRIGHT, making justification a
// two-bit field.
#define SPBS_NUMERICONLY 0x00000001L
#define SPBS_READONLY 0x00000002L
#define SPBS_MASTER 0x00000010L
#define SPBS_SERVANT 0x00000000L
#define SPBS_JUSTDEFAULT 0x00000000L
#define SPBS_JUSTLEFT 0x00000008L
#define SPBS_JUSTRIGHT 0x00000004L
#define SPBS_JUSTCENTER 0x0000000CL
#define SPBS_NOBORDER 0x00000020L
#define SPBS_FASTSPIN 0x00000100L
#define SPBS_PADWITHZEROS 0x00000080L
#define SPBM_OVERRIDESETLIMITS 0x0200
#define SPBM_QUERYLIMITS 0x0201
#define SPBM_SETTEXTLIMIT 0x0202
#define SPBM_SPINUP 0x0203
#define SPBM_SPINDOWN 0x0204
#define SPBM_QUERYVALUE 0x0205
#define SPBM_SETARRAY 0x0206
#define SPBM_SETLIMITS 0x0207
#define SPBM_SETCURRENTVALUE 0x0208
#define SPBM_SETMASTER 0x0209
#define SPBN_UPARROW 0x020A
#define SPBN_DOWNARROW 0x020B
#define SPBN_ENDSPIN 0x020C
#define SPBN_CHANGE 0x020D
#define SPBN_SETFOCUS 0x020E
#define SPBN_KILLFOCUS 0x020F
#define SPBQ_UPDATEIFVALID 0
#define SPBQ_ALWAYSUPDATE 1
#define SPBQ_DONOTUPDATE 3

// ---- Slider ------------------------------------------------------------------------------------
#define SLS_HORIZONTAL 0x00000000L
// Several SLS_ names share a bit and differ only by SLS_VERTICAL: SLS_BOTTOM and SLS_LEFT are both
// 0x0002, SLS_TOP and SLS_RIGHT both 0x0004, the button placements pair at 0x0010 and 0x0020, and
// SLS_HOMETOP equals SLS_HOMERIGHT.
#define SLS_VERTICAL 0x00000001L
#define SLS_CENTER 0x00000000L
#define SLS_BOTTOM 0x00000002L
#define SLS_TOP 0x00000004L
#define SLS_LEFT 0x00000002L
#define SLS_RIGHT 0x00000004L
#define SLS_SNAPTOINCREMENT 0x00000008L
#define SLS_BUTTONSBOTTOM 0x00000010L
#define SLS_BUTTONSTOP 0x00000020L
#define SLS_BUTTONSLEFT 0x00000010L
#define SLS_BUTTONSRIGHT 0x00000020L
#define SLS_OWNERDRAW 0x00000040L
#define SLS_READONLY 0x00000080L
#define SLS_RIBBONSTRIP 0x00000100L
#define SLS_HOMEBOTTOM 0x00000200L
#define SLS_HOMETOP 0x00000400L
#define SLS_HOMELEFT 0x00000000L
#define SLS_HOMERIGHT 0x00000400L
#define SLS_PRIMARYSCALE1 0x00000000L
#define SLS_PRIMARYSCALE2 0x00000800L
#define SLM_ADDDETENT 0x0369
#define SLM_QUERYDETENTPOS 0x036A
#define SLM_QUERYSCALETEXT 0x036B
#define SLM_QUERYSLIDERINFO 0x036C
#define SLM_QUERYTICKPOS 0x036D
#define SLM_QUERYTICKSIZE 0x036E
#define SLM_REMOVEDETENT 0x036F
#define SLM_SETSCALETEXT 0x0370
#define SLM_SETSLIDERINFO 0x0371
#define SLM_SETTICKSIZE 0x0372
// SMA_ values repeat across groups (SMA_SHAFTDIMENSIONS and SMA_RANGEVALUE are both 0,
// SMA_SHAFTPOSITION and SMA_INCREMENTVALUE both 1), so the message that takes them decides the
// meaning; SMA_SETALLTICKS, 0xFFFF, lies outside both.
#define SMA_SHAFTDIMENSIONS 0x0000
#define SMA_SHAFTPOSITION 0x0001
#define SMA_SLIDERARMDIMENSIONS 0x0002
#define SMA_SLIDERARMPOSITION 0x0003
#define SMA_RANGEVALUE 0x0000
#define SMA_INCREMENTVALUE 0x0001
#define SMA_SETALLTICKS 0xFFFF
// A ULONG then four USHORTs: 12 bytes with no padding.
typedef struct _SLDCDATA {
  ULONG cbSize;
  USHORT usScale1Increments;
  USHORT usScale1Spacing;
  USHORT usScale2Increments;
  USHORT usScale2Spacing;
} SLDCDATA, *PSLDCDATA;

// ---- Scroll bar -----------------------------------------------------------------------------------
#define SBS_HORZ 0x00000000L
#define SBS_VERT 0x00000001L
#define SBS_THUMBSIZE 0x00000002L
#define SBS_AUTOTRACK 0x00000004L
#define SBS_AUTOSIZE 0x00002000L
#define SBM_SETSCROLLBAR 0x01A0
#define SBM_SETPOS 0x01A1
#define SBM_QUERYPOS 0x01A2
#define SBM_QUERYRANGE 0x01A3
#define SBM_SETTHUMBSIZE 0x01A6
// Line and page codes serve both orientations: SB_LINEUP equals SB_LINELEFT (1), SB_LINEDOWN
// equals SB_LINERIGHT (2), and the page codes pair at 3 and 4.
#define SB_LINEUP 1
#define SB_LINEDOWN 2
#define SB_LINELEFT 1
#define SB_LINERIGHT 2
#define SB_PAGEUP 3
#define SB_PAGEDOWN 4
#define SB_PAGELEFT 3
#define SB_PAGERIGHT 4
#define SB_SLIDERTRACK 5
#define SB_SLIDERPOSITION 6
#define SB_ENDSCROLL 7
