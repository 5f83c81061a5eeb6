// QVRNVOLM, the graph-window library: the window class "VolmWindow" holding
// nodes and arcs, its messages and parameter blocks, and the library's
// exported functions. Blocks keep the field order of the original records;
// where a record held a pointer, the field is pointer-sized. Node, arc and
// list handles are non-zero 32-bit values.
#pragma once

#include "os2/pmwin.h"

#define VOLM_CLASS "VolmWindow"

// Messages to a graph window (WM_USER + n).
#define VM_WALKSTART (WM_USER + 26)
#define VM_QUERYSETTINGS (WM_USER + 27)
#define VM_COLLECT (WM_USER + 28)
#define VM_RELAYOUT (WM_USER + 29)
#define VM_LEVELS (WM_USER + 31)
#define VM_LAYOUTPARAMS (WM_USER + 32)
#define VM_WALKNEXT (WM_USER + 33)
#define VM_FINDKEY (WM_USER + 35)
#define VM_OBJECTTYPE (WM_USER + 36)
#define VM_QUERYFLAGS (WM_USER + 38)
#define NET_QUERYUSERDATA (WM_USER + 40)
#define VM_NODERECT (WM_USER + 46)
#define VM_POSITION (WM_USER + 50)
#define NET_CREATERNODE (WM_USER + 57)
#define NET_CREATETEXT (WM_USER + 60)
#define VM_CREATEARC (WM_USER + 61)
#define VM_CREATELIST (WM_USER + 62)
#define VM_SETFLAGS (WM_USER + 64)
#define VM_EMPHASIS (WM_USER + 69)
#define NET_SETUSERDATA (WM_USER + 70)
#define VM_NODECOLORS (WM_USER + 75)
#define VM_SETSETTINGS (WM_USER + 84)
#define VM_DELETE (WM_USER + 89)
#define VM_FUNCTION (WM_USER + 92)
#define VM_SCROLL (WM_USER + 93)
#define VM_QUERYVIEW (WM_USER + 96)
#define VM_SETVIEW (WM_USER + 97)
#define VM_BATCH (WM_USER + 98)

// Object types (VM_OBJECTTYPE, VM_COLLECT type masks).
#define VOLM_TYPE_NODES 7
#define VOLM_TYPE_ARCS 56

// Flag word (VM_QUERYFLAGS / VM_SETFLAGS).
#define VOLM_SHOWN 0x0001      // clear: not drawn and never hit
#define VOLM_EMPHASISED 0x0002

// Collection kinds (VM_COLLECT).
#define VOLM_COLLECT_COUNT 9
#define VOLM_COLLECT_PICK 10
#define VOLM_COLLECT_UNDER_POINT 42
#define VOLM_COLLECT_ALONG_LINE 73

// VM_LAYOUTPARAMS (mp1 ignored): the first word selects the setting; the
// next VM_RELAYOUT follows it. Answers 0, or 1 for an unknown setting or value.
#define VOLML_PLACEMENT 1   // usValue: where a node with room between its callers and callees goes
#define VOLML_QUALITY 2     // usValue: how hard the order of each level cuts crossings
#define VOLML_VERTICAL 3    // levels top to bottom (the default)
#define VOLML_HORIZONTAL 4  // levels left to right; VM_LEVELS then gives x positions
#define VOLML_TOPDOWN 0     // one level below its deepest caller (the default)
#define VOLML_EVEN 1        // midway between top down and bottom up
#define VOLML_BOTTOMUP 2    // as low as its callees allow: sinks on the last level
#define VOLML_LOW 0         // creation order (the default)
#define VOLML_MEDIUM 1      // one barycentre sweep, down and up
#define VOLML_HIGH 2        // two sweeps
#define VOLML_VERYHIGH 3    // four sweeps
typedef struct _VOLMLAYOUT {
  USHORT usSetting;  // VOLML_PLACEMENT .. VOLML_HORIZONTAL
  USHORT usValue;
  LONG l4, l8, l12, l16, l20, l24, l28, l32;
} VOLMLAYOUT, *PVOLMLAYOUT;

// Paint callback flags.
#define VOLM_PAINT_AREAS 0x0008     // bit 3: only the requested areas were drawn
#define VOLM_PAINT_FULL 0x0010      // bit 4: the whole window was drawn
#define VOLM_PAINT_SCROLLED 0x0020  // bit 5: the view scrolled

// Called after each paint of the control: (control, window painted, its
// presentation space, 0, 0, VOLM_PAINT_*).
typedef void(EXPENTRY* PFNVOLMPAINT)(HWND hwndControl, HWND hwndPainted, HPS hps, MPARAM mp1, MPARAM mp2,
                                      ULONG flFlags);

// Colour attributes: three values, filled by volmLayout.
typedef struct _VOLMCOLORS {
  LONG lFore;
  LONG lBack;
  LONG lBorder;
} VOLMCOLORS, *PVOLMCOLORS;

// NET_CREATERNODE.
typedef struct _VOLMNODE {
  PCSZ pszLabel;  // key and first label line (copied up to its NUL)
  PCSZ pszName;   // optional second text
  LONG l8, l12, l16;
  ULONG hText;  // optional text handle (NET_CREATETEXT)
  LONG l24;
  LONG lColor;
  LONG l32, l36;
  USHORT us40;
  USHORT usReserved;
  LONG cx, cy;  // size in graph units
  LONG lLeft, lBottom, lRight, lTop;  // margins around the centre
  LONG l68, l72;
} VOLMNODE, *PVOLMNODE;

// VM_CREATEARC.
typedef struct _VOLMARC {
  PCSZ pszKey;  // optional key
  LONG l4;
  ULONG hnodeFrom;
  LONG l12, l16, l20;
  ULONG hnodeTo;
  LONG l28, l32, l36, l40, l44, l48, l52, l56, l60, l64, l68, l72;
  USHORT us76, us78;
  LONG l80;
  LONG lColor;
  LONG l88;
  LONG lWidth;
  LONG l96;
  USHORT us100;
  USHORT usReserved;
} VOLMARC, *PVOLMARC;

// NET_CREATETEXT: nLines texts one after another, each with its NUL.
typedef struct _VOLMTEXT {
  LONG l0, l4, l8, l12;
  USHORT us16;
  USHORT usReserved;
  LONG l20, l24, l28;
  LONG cLines;
  LONG l36;
  LONG cbText;
  PCSZ pchText;
} VOLMTEXT, *PVOLMTEXT;

// VM_QUERYSETTINGS / VM_SETSETTINGS; the mask names the fields.
#define VOLMS_DISPLAY 0x0001  // usDisplay: 0 = no repaint while changing, 1 = repaint
#define VOLMS_STYLE 0x0002
#define VOLMS_L28 0x0008
#define VOLMS_CALLBACK 0x0010  // l32 and pfnPaint
#define VOLMS_ATTRS 0x0020     // l40 and colours
#define VOLMS_OBJECTS 0x0100
#define VOLMS_SCROLLBARS 0x0200
#define VOLMS_POINTER 0x2000
#define VOLMS_OVERVIEW 0x8000
typedef struct _VOLMSETTINGS {
  ULONG flMask;
  USHORT usDisplay;
  USHORT usReserved;
  LONG alStyle[3];
  LONG l20, l24;
  LONG l28;
  LONG l32;
  PFNVOLMPAINT pfnPaint;
  LONG l40;
  VOLMCOLORS colors;
  ULONG hlistObjects;
  HWND hwndHScroll, hwndVScroll;
  BYTE abReserved[72];
  HPOINTER hptr;
  BYTE abReserved2[8];
  HWND hwndOverview;
} VOLMSETTINGS, *PVOLMSETTINGS;

// VM_QUERYVIEW / VM_SETVIEW; the mask names the fields.
#define VOLMV_STEPS 0x0001    // usSteps: number of zoom steps (default 200)
#define VOLMV_ZOOM 0x0004     // usZoom: 0 .. steps - 1
#define VOLMV_CENTRE 0x0040   // set: centre on ptl (lKind 1 window, 0 graph)
#define VOLMV_MOVE 0x0080     // set: scroll by ptl (window units)
#define VOLMV_BOUNDS 0x0100   // query: the graph's rectangle
#define VOLMV_VISIBLE 0x0200  // query: the visible part, in graph units
#define VOLMV_CONVERT 0x0400  // query: *pptl converted (lDirection 1 window->graph, 0 back)
#define VOLMV_REDRAW 0x0800   // set: repaint the view, or only some areas of it
typedef struct _VOLMVIEW {
  ULONG flMask;
  USHORT usSteps;
  USHORT usZoom;
  LONG l8, l12, l16;
  LONG lKind;
  POINTL ptl;
  RECTL rcl;
  LONG lDirection;
  LONG l52;
  PPOINTL pptl;
  LONG fAreas;       // VOLMV_REDRAW: 1 = only the areas below, 0 = the whole view,
                     // showing the first area (when given) from its top left corner
  LONG cAreas;       // 0 .. 256
  PRECTL prclAreas;  // two corner points each, graph units
} VOLMVIEW, *PVOLMVIEW;

// VM_COLLECT.
typedef struct _VOLMCOLLECT {
  LONG lKind;    // VOLM_COLLECT_*
  LONG flTypes;  // VOLM_TYPE_NODES and/or VOLM_TYPE_ARCS
  ULONG hlist;   // refilled with what was found, when non-zero
  ULONG hobj;    // kind 42: the object found
  LONG l16, l20;
  USHORT cRects;
  USHORT usReserved;
  PRECTL prcl;  // kinds 10, 42: window units; kinds 9, 73: graph units;
                // kind 73: a line from (xLeft, yBottom) to (xRight, yTop)
} VOLMCOLLECT, *PVOLMCOLLECT;

// VM_WALKNEXT's optional block (mp2), cb 50: after a collection along a
// line, iPoint is the index of the arc's point where the line met the arc
// (1: the segment from point 0 to point 1); 0 for a node or other lists.
typedef struct _VOLMNEXT {
  ULONG cb;
  LONG l4, l8;
  LONG iPoint;  // out
  BYTE abReserved[34];
} VOLMNEXT, *PVOLMNEXT;

// NET_QUERYUSERDATA / NET_SETUSERDATA: slots 0..3.
typedef struct _VOLMUSERDATA {
  USHORT usIndex;
  USHORT usReserved;
  PVOID pValue;
} VOLMUSERDATA, *PVOLMUSERDATA;

// VM_WALKSTART.
typedef struct _VOLMWALK {
  LONG l0;
  LONG flTypes;
  ULONG hlist;
} VOLMWALK, *PVOLMWALK;

// VM_FUNCTION.
#define VOLMF_OVERVIEW 1
#define VOLMF_AREAIN 3
#define VOLMF_AREAOUT 4
typedef struct _VOLMFUNCTION {
  LONG lFunction;
  LONG lArgument;
} VOLMFUNCTION, *PVOLMFUNCTION;

// VM_BATCH: runs the entries in order, storing each result.
typedef struct _VOLMBATCHENTRY {
  ULONG msg;
  MPARAM mp1;
  MPARAM mp2;
  MRESULT mr;
} VOLMBATCHENTRY;
typedef struct _VOLMBATCH {
  LONG l0, l4;
  LONG cEntries;
  VOLMBATCHENTRY* pEntries;
} VOLMBATCH, *PVOLMBATCH;

// VM_LEVELS: the level table, up to cRoom entries a call, deepest level
// first; call again while cToCome is non-zero. Levels count from 1.
typedef struct _VOLMLEVEL {
  LONG lLevel;
  LONG lPosition;  // y of the level's node centres (x when horizontal), graph units
} VOLMLEVEL;
typedef struct _VOLMLEVELS {
  USHORT us0, us2;
  LONG l4, l8, l12;
  LONG cRoom;
  LONG cToCome;    // out
  LONG cReturned;  // out
  VOLMLEVEL* pEntries;
  PVOID pvReserved;
  LONG l36;
} VOLMLEVELS, *PVOLMLEVELS;

// VM_SUCCESSORS (mp1 the node): its outgoing arcs in batches of cMax;
// fFirst 1 starts again from the first arc.
#define VM_SUCCESSORS (WM_USER + 45)
#define VM_SUCCESSORWALK (WM_USER + 81)
typedef struct _VOLMSUCCESSORS {
  LONG l0;
  LONG cMax;
  LONG cReturned;  // out
  LONG l12;
  LONG fMore;  // out: more arcs follow
  LONG fFirst;
  LONG l24;
  PULONG pArcs;
} VOLMSUCCESSORS, *PVOLMSUCCESSORS;

// QUERYSTRARCPOSITION (mp1 the arc): up to cPoints of its points from
// index iStart, in graph units, and the node it ends at; non-zero = error.
#define QUERYSTRARCPOSITION (WM_USER + 53)
typedef struct _VOLMARCPOS {
  LONG l0, l4, l8;
  LONG iStart;
  LONG l16;
  LONG cPoints;  // in: room; out: points given
  LONG l24, l28;
  PPOINTL pptl;
  LONG l36, l40, l44, l48;
  ULONG hnodeEnd;  // out
} VOLMARCPOS, *PVOLMARCPOS;

// The overview's close notice to the control's owner: mp2 points at this.
#define VOLM_OVERVIEW_CLOSED 0x3000
typedef struct _VOLMNOTICE {
  LONG l0, l4;
  LONG lCode;  // -345
} VOLMNOTICE;

// Ordinal 11: registers the class; 0 = success.
OS2API ULONG volmRegister(HAB hab, ULONG ulReserved);
// Ordinal 20: fills the colour sub-block from three values.
OS2API ULONG volmLayout(HWND hwnd, PVOLMCOLORS pColors, PLONG plFore, PLONG plBack, PLONG plBorder, ULONG ul);
// Ordinal 14: a view query answered at once (safe inside the paint callback).
OS2API MRESULT volmQuery(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
// Ordinal 19: crossing points of two segments {0, x, y, dx, dy} (a segment of
// no length is a point); stores at most *pcMax of them and answers how many
// it stored.
typedef struct _VOLMSEGMENT {
  LONG l0;
  LONG x, y, dx, dy;
} VOLMSEGMENT, *PVOLMSEGMENT;
OS2API USHORT volmIntersect(PVOLMSEGMENT pseg1, PVOLMSEGMENT pseg2, PLONG pcMax, PPOINTL aptl);

// ---- For tests -------------------------------------------------------------
// The graph's model as text, one line per node or arc in creation order:
//   node KEY name=NAME flags=F colors=FORE,BACK,BORDER|- at=X,Y level=L color=C size=CXxCY
//   arc KEY from=KEY to=KEY flags=F color=C line=L width=W
// Copies at most cb - 1 characters and a NUL; answers the full length.
OS2API ULONG volmDescribe(HWND hwnd, PSZ pszBuffer, ULONG cb);
