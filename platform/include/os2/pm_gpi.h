// Graphics programming interface: presentation spaces, attributes, lines,
// boxes, areas, text and fonts, regions and clipping, bitmaps and blits, and
// the window-drawing calls built on them (WinFillRect, WinDrawText, ...).
#pragma once
#include "os2def.h"
#include "pm_types.h"

// FIXED is a signed 16.16 number in a LONG: MAKEFIXED(2, 0x8000) is 0x00028000, i.e. 2.5, and
// FIXEDINT and FIXEDFRAC split it back into 2 and 0x8000.
typedef LONG FIXED;
typedef FIXED* PFIXED;
#define MAKEFIXED(intpart, fractpart) ((FIXED)(((intpart) << 16) + (fractpart)))
#define FIXEDINT(fx) ((SHORT)((fx) >> 16))
#define FIXEDFRAC(fx) ((USHORT)((fx) & 0xFFFF))

// Region handles are 32-bit values, as every handle of this layer is.
typedef LHANDLE HRGN;
typedef HRGN* PHRGN;
typedef HBITMAP* PHBITMAP;
typedef LONG LCID;
typedef POINTL* PPOINTLA;
typedef char STR8[8];

// GPI_ERROR is 0, so a failed LONG result tests false; GPI_ALTERROR (-1) and GPI_HITS (2) are
// further results.
#define GPI_ERROR 0L
#define GPI_OK 1L
#define GPI_ALTERROR (-1L)
#define GPI_HITS 2L

// ---- Presentation spaces (GpiCreatePS options) ----
#define PU_ARBITRARY 0x0004L
// The option groups use separate bits and are ORed into GpiCreatePS's flOptions: units in bits
// 2-4, format in bits 8-9, type at bit 12, association at bit 14, so PU_PELS | GPIT_MICRO |
// GPIA_ASSOC is 0x5008.
#define PU_PELS 0x0008L
#define PU_LOMETRIC 0x000CL
#define PU_HIMETRIC 0x0010L
#define PU_LOENGLISH 0x0014L
#define PU_HIENGLISH 0x0018L
#define PU_TWIPS 0x001CL
#define GPIF_DEFAULT 0L
#define GPIF_SHORT 0x0100L
#define GPIF_LONG 0x0200L
#define GPIT_NORMAL 0L
#define GPIT_MICRO 0x1000L
#define GPIA_NOASSOC 0L
#define GPIA_ASSOC 0x4000L

OS2API HPS GpiCreatePS(HAB hab, HDC hdc, PSIZEL psizlPage, ULONG flOptions);
OS2API BOOL GpiDestroyPS(HPS hps);
OS2API BOOL GpiAssociate(HPS hps, HDC hdc);
OS2API HDC GpiQueryDevice(HPS hps);
OS2API BOOL GpiQueryPS(HPS hps, PSIZEL psizlSize);
OS2API BOOL GpiErase(HPS hps);

// ---- Colours and mixes ----
#define FM_ERROR (-1L)
// Mix modes are distinct values, not bits, with FM_ERROR (-1) outside them; the back-mix names
// reuse the same numbers where they match, BM_OVERPAINT 2 and BM_LEAVEALONE 5.
#define FM_DEFAULT 0L
#define FM_OR 1L
#define FM_OVERPAINT 2L
#define FM_XOR 4L
#define FM_LEAVEALONE 5L
#define FM_AND 6L
#define FM_INVERT 10L
#define BM_ERROR (-1L)
#define BM_DEFAULT 0L
#define BM_OVERPAINT 2L
#define BM_LEAVEALONE 5L

OS2API BOOL GpiSetColor(HPS hps, LONG lColor);
OS2API LONG GpiQueryColor(HPS hps);
OS2API BOOL GpiSetBackColor(HPS hps, LONG lColor);
OS2API LONG GpiQueryBackColor(HPS hps);
OS2API BOOL GpiSetMix(HPS hps, LONG lMixMode);
OS2API LONG GpiQueryMix(HPS hps);
OS2API BOOL GpiSetBackMix(HPS hps, LONG lMixMode);
OS2API LONG GpiQueryBackMix(HPS hps);
OS2API BOOL GpiSetLineWidth(HPS hps, FIXED fxLineWidth);
OS2API FIXED GpiQueryLineWidth(HPS hps);
// Widths are FIXED: LINEWIDTH_NORMAL is 0x00010000 and LINEWIDTH_THICK 0x00020000, while
// LINEWIDTH_DEFAULT 0 is neither.
#define LINEWIDTH_DEFAULT 0L
#define LINEWIDTH_NORMAL MAKEFIXED(1, 0)
#define LINEWIDTH_THICK MAKEFIXED(2, 0)

// ---- Lines, boxes, areas ----
#define DRO_FILL 1L
// DRO_OUTLINEFILL (3) is DRO_FILL | DRO_OUTLINE.
#define DRO_OUTLINE 2L
#define DRO_OUTLINEFILL 3L
// Area options are bits, boundary at bit 0 and winding at bit 1, with the zero names as defaults,
// so BA_BOUNDARY | BA_WINDING is 3.
#define BA_NOBOUNDARY 0L
#define BA_BOUNDARY 0x0001L
#define BA_ALTERNATE 0L
#define BA_WINDING 0x0002L

OS2API BOOL GpiMove(HPS hps, PPOINTL pptlPoint);
OS2API BOOL GpiQueryCurrentPosition(HPS hps, PPOINTL pptlPoint);
OS2API LONG GpiLine(HPS hps, PPOINTL pptlEndPoint);
OS2API LONG GpiPolyLine(HPS hps, LONG lCount, PPOINTL aptlPoints);
OS2API LONG GpiBox(HPS hps, LONG lControl, PPOINTL pptlPoint, LONG lHRound, LONG lVRound);
OS2API BOOL GpiBeginArea(HPS hps, ULONG flOptions);
OS2API LONG GpiEndArea(HPS hps);
OS2API LONG GpiSetPel(HPS hps, PPOINTL pptlPoint);

// ---- Text and fonts ----
#define FACESIZE 32
// Sets the size of the name arrays in FONTMETRICS and FATTRS.
#define LCID_DEFAULT 0L
#define LCID_ERROR (-1L)
#define FONT_DEFAULT 1L
#define FONT_MATCH 2L
#define QF_PUBLIC 0x0001L
#define QF_PRIVATE 0x0002L
#define QF_NO_GENERIC 0x0004L
#define QF_NO_DEVICE 0x0008L
// Where names match, FATTR_ and FM_ flags share values (italic 0x0001, bold 0x0020, fixed type
// 0x0001); the FM_ font flags also share prefix and numbers with the mix modes (FM_TYPE_FIXED and
// FM_OR are both 1), so the field they sit in decides the meaning.
#define FATTR_SEL_ITALIC 0x0001
#define FATTR_SEL_UNDERSCORE 0x0002
#define FATTR_SEL_OUTLINE 0x0008
#define FATTR_SEL_STRIKEOUT 0x0010
#define FATTR_SEL_BOLD 0x0020
#define FATTR_TYPE_FIXED 0x0001
#define FATTR_FONTUSE_NOMIX 0x0002
#define FM_TYPE_FIXED 0x0001
#define FM_DEFN_OUTLINE 0x0001
#define FM_DEFN_GENERIC 0x8000
#define FM_SEL_ITALIC 0x0001
#define FM_SEL_BOLD 0x0020
#define FM_CAP_NOMIX 0x0001
// Indexes 0 to 4 into the point array GpiQueryTextBox fills; TXTBOX_COUNT is one past the last.
#define TXTBOX_TOPLEFT 0L
#define TXTBOX_BOTTOMLEFT 1L
#define TXTBOX_TOPRIGHT 2L
#define TXTBOX_BOTTOMRIGHT 3L
#define TXTBOX_CONCAT 4L
#define TXTBOX_COUNT 5L

// Twelve single bytes, 12 bytes in all.
typedef struct _PANOSE {
  BYTE bFamilyType, bSerifStyle, bWeight, bProportion, bContrast, bStrokeVariation, bArmStyle, bLetterform,
      bMidline, bXHeight, fbPassedISO, fbFailedISO;
} PANOSE;

// Every field falls on its natural alignment with no padding, giving 228 bytes.
typedef struct _FONTMETRICS {
  CHAR szFamilyname[FACESIZE];
  CHAR szFacename[FACESIZE];
  USHORT idRegistry;
  USHORT usCodePage;
  LONG lEmHeight;
  LONG lXHeight;
  LONG lMaxAscender;
  LONG lMaxDescender;
  LONG lLowerCaseAscent;
  LONG lLowerCaseDescent;
  LONG lInternalLeading;
  LONG lExternalLeading;
  LONG lAveCharWidth;
  LONG lMaxCharInc;
  LONG lEmInc;
  LONG lMaxBaselineExt;
  SHORT sCharSlope;
  SHORT sInlineDir;
  SHORT sCharRot;
  USHORT usWeightClass;
  USHORT usWidthClass;
  SHORT sXDeviceRes;
  SHORT sYDeviceRes;
  SHORT sFirstChar;
  SHORT sLastChar;
  SHORT sDefaultChar;
  SHORT sBreakChar;
  SHORT sNominalPointSize;
  SHORT sMinimumPointSize;
  SHORT sMaximumPointSize;
  USHORT fsType;
  USHORT fsDefn;
  USHORT fsSelection;
  USHORT fsCapabilities;
  LONG lSubscriptXSize;
  LONG lSubscriptYSize;
  LONG lSubscriptXOffset;
  LONG lSubscriptYOffset;
  LONG lSuperscriptXSize;
  LONG lSuperscriptYSize;
  LONG lSuperscriptXOffset;
  LONG lSuperscriptYOffset;
  LONG lUnderscoreSize;
  LONG lUnderscorePosition;
  LONG lStrikeoutSize;
  LONG lStrikeoutPosition;
  SHORT sKerningPairs;
  SHORT sFamilyClass;
  LONG lMatch;
  LONG FamilyNameAtom;
  LONG FaceNameAtom;
  PANOSE panose;
} FONTMETRICS, *PFONTMETRICS;

// 56 bytes with no padding: the LONGs fall at offsets 4, 44 and 48.
typedef struct _FATTRS {
  USHORT usRecordLength;
  USHORT fsSelection;
  LONG lMatch;
  CHAR szFacename[FACESIZE];
  USHORT idRegistry;
  USHORT usCodePage;
  LONG lMaxBaselineExt;
  LONG lAveCharWidth;
  USHORT fsType;
  USHORT fsFontUse;
} FATTRS, *PFATTRS;

OS2API LONG GpiCharStringAt(HPS hps, PPOINTL pptlPoint, LONG lCount, PCH pchString);
OS2API LONG GpiCharString(HPS hps, LONG lCount, PCH pchString);
OS2API BOOL GpiQueryTextBox(HPS hps, LONG lCount1, PCH pchString, LONG lCount2, PPOINTL aptlPoints);
OS2API BOOL GpiQueryWidthArray(HPS hps, LONG lFirstChar, LONG lCount, PLONG alData);
OS2API BOOL GpiQueryFontMetrics(HPS hps, LONG lMetricsLength, PFONTMETRICS pfmMetrics);
OS2API LONG GpiQueryFonts(HPS hps, ULONG flOptions, PCSZ pszFacename, PLONG plReqFonts, LONG lMetricsLength,
                          PFONTMETRICS afmMetrics);
OS2API LONG GpiCreateLogFont(HPS hps, STR8* pName, LONG lLcid, PFATTRS pfatAttrs);
OS2API BOOL GpiSetCharSet(HPS hps, LONG llcid);
OS2API LONG GpiQueryCharSet(HPS hps);
OS2API BOOL GpiDeleteSetId(HPS hps, LONG lLcid);

// ---- Regions and clipping ----
#define RGN_ERROR 0L
// Region results grade from RGN_ERROR 0 to RGN_COMPLEX 3; the CRGN_ combine modes are distinct
// values (1, 2, 4, 6, 7), not bits.
#define RGN_NULL 1L
#define RGN_RECT 2L
#define RGN_COMPLEX 3L
#define CRGN_OR 1L
#define CRGN_COPY 2L
#define CRGN_XOR 4L
#define CRGN_AND 6L
#define CRGN_DIFF 7L
// The all-ones handle, 0xFFFFFFFF after the cast to the 32-bit handle type, distinct from
// NULLHANDLE.
#define HRGN_ERROR ((HRGN)-1)

OS2API HRGN GpiCreateRegion(HPS hps, LONG lCount, PRECTL arclRectangles);
OS2API BOOL GpiDestroyRegion(HPS hps, HRGN hrgn);
OS2API LONG GpiCombineRegion(HPS hps, HRGN hrgnDest, HRGN hrgnSrc1, HRGN hrgnSrc2, LONG lMode);
OS2API BOOL GpiSetRegion(HPS hps, HRGN hrgn, LONG lCount, PRECTL arclRectangles);
OS2API BOOL GpiOffsetRegion(HPS hps, HRGN hrgn, PPOINTL pptlOffset);
OS2API LONG GpiQueryRegionBox(HPS hps, HRGN hrgn, PRECTL prclBound);
// Sets the clip region (NULLHANDLE: none) and hands back the old one, which
// the caller then owns; the new one belongs to the presentation space.
OS2API LONG GpiSetClipRegion(HPS hps, HRGN hrgn, PHRGN phrgnOld);
OS2API HRGN GpiQueryClipRegion(HPS hps);
OS2API LONG GpiQueryClipBox(HPS hps, PRECTL prclBound);

// ---- Bitmaps and blits ----
#define ROP_SRCCOPY 0x00CCL
// Raster operations are one byte each, from ROP_ZERO 0x00 to ROP_ONE 0xFF.
#define ROP_SRCPAINT 0x00EEL
#define ROP_SRCAND 0x0088L
#define ROP_NOTSRCCOPY 0x0033L
#define ROP_DSTINVERT 0x0055L
#define ROP_ZERO 0x0000L
#define ROP_ONE 0x00FFL
// BBO_ values are alternatives for a blit's flOptions, not bits.
#define BBO_OR 0L
#define BBO_AND 1L
#define BBO_IGNORE 2L
#define HBM_ERROR ((HBITMAP)-1)

// Fields of 4, 4, 4, 2 and 2 bytes: 16 bytes with no padding.
typedef struct _BITMAPINFOHEADER2 {
  ULONG cbFix;
  ULONG cx;
  ULONG cy;
  USHORT cPlanes;
  USHORT cBitCount;
} BITMAPINFOHEADER2, *PBITMAPINFOHEADER2;

OS2API HBITMAP GpiCreateBitmap(HPS hps, PBITMAPINFOHEADER2 pbmpNew, ULONG flOptions, PBYTE pbInitData,
                               PVOID pbmiInfoTable);
OS2API HBITMAP GpiSetBitmap(HPS hps, HBITMAP hbm);
OS2API BOOL GpiDeleteBitmap(HBITMAP hbm);
OS2API HBITMAP GpiLoadBitmap(HPS hps, HMODULE Resource, ULONG idBitmap, LONG lWidth, LONG lHeight);
OS2API BOOL GpiQueryBitmapInfoHeader(HBITMAP hbm, PBITMAPINFOHEADER2 pbmpData);
// aptl: target lower left, target upper right, source lower left (and, for
// GpiBitBlt, source upper right when stretching).
OS2API LONG GpiBitBlt(HPS hpsTarget, HPS hpsSource, LONG lCount, PPOINTL aptlPoints, LONG lRop, ULONG flOptions);
// Takes a bitmap handle as its source in place of GpiBitBlt's source presentation space, with the
// same point layout.
OS2API LONG GpiWCBitBlt(HPS hpsTarget, HBITMAP hbmSource, LONG lCount, PPOINTL aptlPoints, LONG lRop,
                        ULONG flOptions);

// ---- Window drawing ----
#define DT_LEFT 0x0000
// These match the guarded copy in the controls header; with DT_LEFT and DT_TOP both 0, DT_CENTER |
// DT_VCENTER | DT_WORDBREAK is 0x4500.
#define DT_QUERYEXTENT 0x0002
#define DT_UNDERSCORE 0x0010
#define DT_STRIKEOUT 0x0020
#define DT_TEXTATTRS 0x0040
#define DT_EXTERNALLEADING 0x0080
#define DT_CENTER 0x0100
#define DT_RIGHT 0x0200
#define DT_TOP 0x0000
#define DT_VCENTER 0x0400
#define DT_BOTTOM 0x0800
#define DT_HALFTONE 0x1000
#define DT_MNEMONIC 0x2000
#define DT_WORDBREAK 0x4000
#define DT_ERASERECT 0x8000
// DP_, DBM_ and SW_ are flag groups for WinDrawPointer, WinDrawBitmap and WinScrollWindow; each
// group's normal choice is 0 and the rest are single bits that combine.
#define DP_NORMAL 0x0000
#define DP_HALFTONED 0x0001
#define DP_INVERTED 0x0002
#define DP_MINI 0x0004
#define DBM_NORMAL 0x0000
#define DBM_INVERT 0x0001
#define DBM_HALFTONE 0x0002
#define DBM_STRETCH 0x0004
#define DBM_IMAGEATTRS 0x0008
#define SW_SCROLLCHILDREN 0x0001
#define SW_INVALIDATERGN 0x0002

OS2API BOOL WinFillRect(HPS hps, PRECTL prcl, LONG lColor);
OS2API LONG WinDrawText(HPS hps, LONG cchText, PCH lpchText, PRECTL prcl, LONG clrFore, LONG clrBack,
                        ULONG flCmd);
OS2API BOOL WinDrawPointer(HPS hps, LONG x, LONG y, HPOINTER hptr, ULONG fs);
OS2API BOOL WinDrawBitmap(HPS hpsDst, HBITMAP hbm, PRECTL pwrcSrc, PPOINTL pptlDst, LONG clrFore, LONG clrBack,
                          ULONG fl);
OS2API LONG WinScrollWindow(HWND hwnd, LONG dx, LONG dy, PRECTL prclScroll, PRECTL prclClip, HRGN hrgnUpdate,
                            PRECTL prclUpdate, ULONG rgfsw);
OS2API HDC WinOpenWindowDC(HWND hwnd);
OS2API HDC WinQueryWindowDC(HWND hwnd);

// ---- Errors (WinGetLastError) ----
#define PMERR_INVALID_HBITMAP 0x2064
#define PMERR_INVALID_HDC 0x2071
#define PMERR_INVALID_HPS 0x207F
#define PMERR_INVALID_HRGN 0x2081
#define PMERR_INVALID_SETID 0x20B9
#define PMERR_SETID_IN_USE 0x211A
#define PMERR_BITMAP_IS_SELECTED 0x2039
#define PMERR_INV_IN_AREA 0x2085
#define PMERR_NOT_IN_AREA 0x20F9
