// The product-information dialog 700 and the graph dialogs: Function
// Information 810 and Who Calls Whom 820 for the current node or arc,
// Function Search 280 and Select Threads 500. All modal on the desktop, each
// keeping only Move, Close and Window list in its system menu.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "os2/os2.h"
#include "trace_common.h"
#include "volm.h"
#include "vorndale_app.h"
#include "vorndale_internal.h"

namespace vorndale_app {
namespace {

// ---- Shared pieces ----
MRESULT send(HWND hwnd, ULONG msg, ULONG mp1, const void* mp2) {
  // Wraps WinSendMsg for a number and a pointer; the const is cast away because MPFROMP takes a
  // non-const pointer.
  return WinSendMsg(hwnd, msg, MPFROMLONG(mp1), MPFROMP(const_cast<void*>(mp2)));
}

// The object's record (a ProcedureRecord for a node, the packed caller and
// callee for an arc): user data slot 0; null when the query fails or holds
// nothing.
void* objectRecord(HWND graph, ULONG object) {
  VOLMUSERDATA u{0, 0, nullptr};
  if (LONGFROMMR(send(graph, NET_QUERYUSERDATA, object, &u)) != 0) return nullptr;
  return u.pValue;
}

// Shows, activates and raises the dialog; without SWP_MOVE or SWP_SIZE its position and size stay.
void showAndActivate(HWND dialog) {
  WinSetWindowPos(dialog, HWND_TOP, 0, 0, 0, 0, SWP_SHOW | SWP_ACTIVATE | SWP_ZORDER);
}

// Moves the dialog's lower left corner to (x, y), size unchanged.
void moveDialog(HWND dialog, LONG x, LONG y) { WinSetWindowPos(dialog, HWND_TOP, x, y, 0, 0, SWP_MOVE | SWP_ZORDER); }

const char* nameOf(const vorndale::ProcedureRecord& p) { return p.name ? p.name : ""; }

// ---- Function Information (810) ----
struct FunctionInfo {
  std::string name;
  std::string module;  // empty for module 1 or a module without a name
  // Set only when fillFunctionInfo could work the times out; otherwise the four numbers stay 0 and
  // the dialog shows the no-time text.
  bool timed = false;
  double own_seconds = 0, own_percent = 0, inclusive_seconds = 0, inclusive_percent = 0;
  // Kept for placing the dialog beside the node and for the kIdWhoCallsMe and kIdWhomDoICall
  // buttons.
  ULONG node = 0;
  HWND graph = 0;
};

// Filled before each Function Information dialog and passed to it; the dialog's buttons read this
// global, not the pointer stored at WM_INITDLG.
FunctionInfo g_function;

// Starts from an empty record. The module name is taken only for a module other than 1 within
// module_count that has a name. Times are given only when info bytes 62 and 63, read as a
// little-endian signed 16-bit value, equal -1, the tick rate and the builder's total own time are
// nonzero and over_one_hour is clear. Both percentages are of total_own: 500 selected own ticks of
// 2000 give 25%.
void fillFunctionInfo(FunctionInfo& f, HWND graph, ULONG node, const vorndale::ProcedureRecord& p) {
  const ProgramState& s = programState();
  f = FunctionInfo{};
  f.name = nameOf(p);
  if (s.data && p.module != 1 && p.module <= s.data->module_count && s.data->module_names &&
      s.data->module_names[p.module])
    f.module = s.data->module_names[p.module];
  f.node = node;
  f.graph = graph;
  const bool stamped = s.data && std::int16_t(s.data->info[62] | s.data->info[63] << 8) == -1;
  const double total_own = s.builder ? s.builder->total_own : 0;
  if (stamped && vorndale::kTicksPerSecond != 0 && total_own != 0 && !s.data->over_one_hour) {
    f.timed = true;
    f.own_seconds = p.sel_own_time / vorndale::kTicksPerSecond;
    f.own_percent = 100.0 * p.sel_own_time / total_own;
    f.inclusive_seconds = p.sel_inclusive_time / vorndale::kTicksPerSecond;
    f.inclusive_percent = 100.0 * p.sel_inclusive_time / total_own;
  }
}

// Formats one value into 64 bytes; longer output is cut short by snprintf.
std::string format(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

// Untimed, all four fields show the no-time string. Both times share one unit: seconds when either
// exceeds 0.1 s, so 0.05 s then shows as "0.0500s" padded to nine characters, else milliseconds,
// 0.05 s giving " 50.000ms".
void setFunctionTimes(HWND dlg, const FunctionInfo& f) {
  if (!f.timed) {
    const std::string none = loadString(kStringNoTime);
    for (ULONG id : {kIdOwnTime, kIdInclusiveTime, kIdOwnPercent, kIdInclusivePercent})
      WinSetDlgItemText(dlg, id, none.c_str());
    return;
  }
  const bool seconds = f.own_seconds > 0.1 || f.inclusive_seconds > 0.1;
  auto time = [&](double s) { return seconds ? format("%#9.3gs", s) : format("%7.3fms", s * 1000); };
  WinSetDlgItemText(dlg, kIdOwnTime, time(f.own_seconds).c_str());
  WinSetDlgItemText(dlg, kIdInclusiveTime, time(f.inclusive_seconds).c_str());
  WinSetDlgItemText(dlg, kIdOwnPercent, format("%4.1f%%", f.own_percent).c_str());
  WinSetDlgItemText(dlg, kIdInclusivePercent, format("%3.1f%%", f.inclusive_percent).c_str());
}

// Converts a graph point to desktop coordinates through the graph window.
POINTL graphToDesktop(HWND graph, POINTL p) {
  VOLMVIEW v{};
  v.flMask = VOLMV_CONVERT;
  v.lDirection = 0;
  v.pptl = &p;
  send(graph, VM_QUERYVIEW, 0, &v);
  WinMapWindowPoints(graph, HWND_DESKTOP, &p, 1);
  return p;
}

// Beside the node: upper right, centred above, right (centred vertically),
// lower left; the first that fits on the screen, else the last with
// negative coordinates raised to 0.
void placeBesideNode(HWND dlg, const FunctionInfo& f) {
  // The node's centre and rectangle come from the graph window and are converted to desktop
  // points. dx and dy are half the node's desktop width plus 15 and half its height plus 10: a
  // node 60 by 20 gives 45 and 20. A candidate fits when the whole dialog lies within the screen.
  LONG centre[2] = {};
  RECTL rect{1, 0, 0, 0};
  send(f.graph, VM_POSITION, f.node, centre);
  send(f.graph, VM_NODERECT, f.node, &rect);
  const POINTL c = graphToDesktop(f.graph, POINTL{centre[0], centre[1]});
  const POINTL lo = graphToDesktop(f.graph, POINTL{rect.xLeft, rect.yBottom});
  const POINTL hi = graphToDesktop(f.graph, POINTL{rect.xRight, rect.yTop});
  const LONG dx = std::abs(hi.x - lo.x) / 2 + 15, dy = std::abs(hi.y - lo.y) / 2 + 10;
  SWP swp{};
  WinQueryWindowPos(dlg, &swp);
  const LONG screen_cx = WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN);
  const LONG screen_cy = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
  const POINTL candidates[4] = {
      {c.x + dx, c.y + dy},                           // upper right
      {c.x - swp.cx / 2, c.y + dy},                   // centred above
      {c.x + dx, c.y - swp.cy / 2},                   // right, centred vertically
      {c.x - dx - swp.cx, c.y - dy - swp.cy},         // lower left
  };
  POINTL at = candidates[3];
  for (const POINTL& p : candidates)
    if (p.x >= 0 && p.y >= 0 && p.x + swp.cx <= screen_cx && p.y + swp.cy <= screen_cy) {
      at = p;
      break;
    }
  moveDialog(dlg, std::max<LONG>(at.x, 0), std::max<LONG>(at.y, 0));
}

// On WM_INITDLG the text is the name, or the name, the in-module word and the module, each cut to
// 512 characters so both fit the 1100-byte buffer; the labels come from the string table, then the
// times and the placement.
MRESULT EXPENTRY functionInfoProc(HWND dlg, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_INITDLG: {
      const FunctionInfo& f = *static_cast<FunctionInfo*>(PVOIDFROMMP(mp2));
      WinSetWindowULong(dlg, QWL_USER, ULONG(reinterpret_cast<ULONG_PTR>(&f)));
      pruneSystemMenu(dlg);
      char text[1100];
      if (!f.module.empty())
        std::snprintf(text, sizeof text, "%.512s %s %.512s", f.name.c_str(), loadString(kStringInModule).c_str(),
                      f.module.c_str());
      else
        std::snprintf(text, sizeof text, "%.512s", f.name.c_str());
      WinShowWindow(WinWindowFromID(dlg, kIdFunctionText), TRUE);
      WinSetDlgItemText(dlg, kIdFunctionText, text);
      WinSetDlgItemText(dlg, kIdOwnLabel, loadString(kStringExecutionTime).c_str());
      WinSetDlgItemText(dlg, kIdInclusiveLabel, loadString(kStringActiveTime).c_str());
      setFunctionTimes(dlg, f);
      placeBesideNode(dlg, f);
      showAndActivate(dlg);
      return MRFROMLONG(FALSE);
    }
    case WM_COMMAND: {
      const ULONG id = SHORT1FROMMP(mp1);
      // Either button posts a callers or callees build for g_function's node and closes the dialog
      // with the button's id.
      if (id == kIdWhoCallsMe || id == kIdWhomDoICall) {
        postBuilderRequest(id == kIdWhoCallsMe ? vorndale::kBuildCallers : vorndale::kBuildCallees, g_function.graph,
                           g_function.node);
        WinDismissDlg(dlg, id);
      } else if (id == DID_OK || id == DID_CANCEL || id == kIdFunctionClose) {
        WinDismissDlg(dlg, id);
      }
      return nullptr;
    }
  }
  return WinDefDlgProc(dlg, msg, mp1, mp2);
}

// ---- Who Calls Whom (820) ----
struct CallInfo {
  std::string caller, callee;
  ULONG caller_node = 0, callee_node = 0;
  // The total over the threads selected when the record was filled.
  std::uint32_t calls = 0;
  HWND graph = 0;
  // Compared with the screen size in callInfoProc, so taken as desktop coordinates.
  POINTL cursor{};
};

// Filled before each Who Calls Whom dialog; its find buttons read this global.
CallInfo g_call;

// The calls over the selected threads: per thread, the first entry of the
// caller's list whose callee is this arc's callee.
std::uint32_t countCalls(const vorndale::TraceData& d, vorndale::ArcEnds e) {
  if (e.caller > d.procedure_count) return 0;
  const vorndale::ProcedureRecord& caller = d.procedures[e.caller];
  std::uint32_t calls = 0;
  for (int t = 0; t < vorndale::kThreads; ++t) {
    if (!(d.threads_selected & (1u << t))) continue;
    const std::int64_t entry = d.find_entry(caller, t, e.callee);
    if (entry >= 0) calls += d.count(std::uint32_t(entry));
  }
  return calls;
}

// With no data or either end out of range, the names stay empty, the nodes 0 and the count 0,
// which the dialog shows as a total of 0 times.
void fillCallInfo(CallInfo& c, HWND graph, vorndale::ArcEnds e, POINTL cursor) {
  const ProgramState& s = programState();
  c = CallInfo{};
  c.graph = graph;
  c.cursor = cursor;
  if (!s.data || e.caller > s.data->procedure_count || e.callee > s.data->procedure_count) return;
  const vorndale::ProcedureRecord& from = s.data->procedures[e.caller];
  const vorndale::ProcedureRecord& to = s.data->procedures[e.callee];
  c.caller = nameOf(from);
  c.callee = nameOf(to);
  c.caller_node = from.node;
  c.callee_node = to.node;
  c.calls = countCalls(*s.data, e);
}

// Centres the view on the node and makes it the selection.
void findNode(HWND graph, ULONG node) {
  LONG centre[2] = {};
  if (LONGFROMMR(send(graph, VM_POSITION, node, centre)) != 0) return;
  VOLMVIEW v{};
  v.flMask = VOLMV_CENTRE;
  v.lKind = 0;
  v.ptl = POINTL{centre[0], centre[1]};
  send(graph, VM_SETVIEW, 0, &v);
  if (programState().select_node) programState().select_node(graph, node);
}

MRESULT EXPENTRY callInfoProc(HWND dlg, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_INITDLG: {
      const CallInfo& c = *static_cast<CallInfo*>(PVOIDFROMMP(mp2));
      pruneSystemMenu(dlg);
      WinSetDlgItemText(dlg, kIdCaller, c.caller.c_str());
      WinSetDlgItemText(dlg, kIdCallee, c.callee.c_str());
      std::string count;
      // Exactly one call has its own string; every other count, 0 included, uses the total-of
      // pattern.
      if (c.calls == 1) {
        count = loadString(kStringSingleTime);
      } else {
        char text[300];
        std::snprintf(text, sizeof text, "%s %lu %s", loadString(kStringTotalOf).c_str(),
                      static_cast<unsigned long>(c.calls), loadString(kStringTimes).c_str());
        count = text;
      }
      WinSetDlgItemText(dlg, kIdCallCount, count.c_str());
      // 15 right of and 10 above the cursor, kept on the screen.
      SWP swp{};
      WinQueryWindowPos(dlg, &swp);
      const LONG screen_cx = WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN);
      const LONG screen_cy = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
      // Past the right or top edge the dialog is pulled back to end at it, then clamped at 0: on a
      // 1024-wide screen a 300-wide dialog at cursor x 900 goes to 724 rather than 915.
      LONG x = c.cursor.x + 15, y = c.cursor.y + 10;
      if (x + swp.cx > screen_cx) x = screen_cx - swp.cx;
      if (y + swp.cy > screen_cy) y = screen_cy - swp.cy;
      moveDialog(dlg, std::max<LONG>(x, 0), std::max<LONG>(y, 0));
      showAndActivate(dlg);
      return MRFROMLONG(FALSE);
    }
    case WM_COMMAND: {
      const ULONG id = SHORT1FROMMP(mp1);
      if (id == kIdFindCaller || id == kIdFindCallee) {
        // Centres on and selects the caller's or callee's node, then closes.
        findNode(g_call.graph, id == kIdFindCaller ? g_call.caller_node : g_call.callee_node);
        WinDismissDlg(dlg, id);
      } else if (id == DID_OK || id == DID_CANCEL || id == kIdFunctionClose) {
        WinDismissDlg(dlg, id);
      }
      return nullptr;
    }
  }
  return WinDefDlgProc(dlg, msg, mp1, mp2);
}

// ---- Function Search (280) ----
struct FindResult {
  HWND graph = 0;
  // Stays 0 unless a procedure on the graph was chosen.
  ULONG node = 0;
};

// The container's own window procedure, saved from the first subclassing and used for every later
// search list.
PFNWP g_container_proc = nullptr;

// Left and Right go to the container's horizontal scroll bar.
MRESULT EXPENTRY searchListProc(HWND cnr, ULONG msg, MPARAM mp1, MPARAM mp2) {
  // Only key-down virtual Left and Right are caught and reported as handled; all else goes to the
  // saved procedure.
  if (msg == WM_CHAR) {
    const USHORT flags = SHORT1FROMMP(mp1), vkey = SHORT2FROMMP(mp2);
    if ((flags & KC_VIRTUALKEY) && !(flags & KC_KEYUP) && (vkey == VK_LEFT || vkey == VK_RIGHT)) {
      WinSendMsg(cnr, WM_HSCROLL, MPFROMSHORT(FID_HORZSCROLL),
                 MPFROM2SHORT(0, vkey == VK_LEFT ? SB_LINELEFT : SB_LINERIGHT));
      return MRFROMLONG(TRUE);
    }
  }
  return g_container_proc(cnr, msg, mp1, mp2);
}

// A null text compares as empty; strcmp's result is folded to -1, 0 or 1, so the list sorts by
// byte value, case-sensitively.
SHORT APIENTRY compareNames(PRECORDCORE a, PRECORDCORE b, PVOID) {
  const int c = std::strcmp(a->pszText ? a->pszText : "", b->pszText ? b->pszText : "");
  return SHORT(c < 0 ? -1 : c > 0 ? 1 : 0);
}

// A record of the list: the procedure it names beside its text.
struct SearchRecord {
  // Must come first: the container hands back RECORDCORE pointers that are cast to SearchRecord,
  // and the extra bytes asked of CM_ALLOCRECORD hold id.
  RECORDCORE core;
  unsigned id;
};

// One record per procedure that ran (a procedure that never ran has no name
// and is left out), each with its own copy of the name.
void fillSearchList(HWND cnr) {
  CNRINFO info{};
  info.cb = sizeof info;
  info.flWindowAttr = CV_TEXT;
  WinSendMsg(cnr, CM_SETCNRINFO, MPFROMP(&info), MPFROMLONG(CMA_FLWINDOWATTR));
  const vorndale::TraceData* d = programState().data;
  if (!d || !d->procedures) return;
  for (unsigned id = 1; id <= d->procedure_count; ++id) {
    const char* name = d->procedures[id].name;
    if (!name) continue;
    auto* r = static_cast<PRECORDCORE>(PVOIDFROMMP(
        WinSendMsg(cnr, CM_ALLOCRECORD, MPFROMLONG(sizeof(SearchRecord) - sizeof(RECORDCORE)), MPFROMLONG(1))));
    if (!r) break;
    reinterpret_cast<SearchRecord*>(r)->id = id;
    const std::size_t size = std::strlen(name) + 1;
    r->pszText = new char[size];
    std::memcpy(r->pszText, name, size);
    // Icon and name text share the one copy, freed only by emptySearchList.
    r->pszIcon = r->pszName = r->pszText;
    RECORDINSERT ri{};
    ri.cb = sizeof ri;
    // Records are appended; their order is set by the sort that follows.
    ri.pRecordOrder = reinterpret_cast<PRECORDCORE>(CMA_END);
    ri.zOrder = CMA_TOP;
    ri.cRecordsInsert = 1;
    ri.fInvalidateRecord = TRUE;
    if (!WinSendMsg(cnr, CM_INSERTRECORD, MPFROMP(r), MPFROMP(&ri))) {
      delete[] r->pszText;
      WinSendMsg(cnr, CM_FREERECORD, MPFROMP(&r), MPFROMSHORT(1));
      break;
    }
  }
  WinSendMsg(cnr, CM_SORTRECORD, MPFROMP(reinterpret_cast<void*>(compareNames)), nullptr);
  auto first = static_cast<PRECORDCORE>(
      PVOIDFROMMP(WinSendMsg(cnr, CM_QUERYRECORD, nullptr, MPFROM2SHORT(CMA_FIRST, CMA_ITEMORDER))));
  if (first && first != reinterpret_cast<PRECORDCORE>(-1))
    WinSendMsg(cnr, CM_SETRECORDEMPHASIS, MPFROMP(first), MPFROM2SHORT(TRUE, CRA_SELECTED | CRA_CURSORED));
}

// Always takes the first record: its name copy is freed and all three pointers cleared before
// CM_REMOVERECORD with CMA_FREE frees the record. Stops when no record is left, on -1, or when
// removal returns a negative count.
void emptySearchList(HWND cnr) {
  for (;;) {
    auto r = static_cast<PRECORDCORE>(
        PVOIDFROMMP(WinSendMsg(cnr, CM_QUERYRECORD, nullptr, MPFROM2SHORT(CMA_FIRST, CMA_ITEMORDER))));
    if (!r || r == reinterpret_cast<PRECORDCORE>(-1)) break;
    char* text = r->pszText;
    r->pszText = r->pszName = r->pszIcon = nullptr;
    delete[] text;
    if (LONG(LONGFROMMR(WinSendMsg(cnr, CM_REMOVERECORD, MPFROMP(&r), MPFROM2SHORT(1, CMA_FREE)))) < 0) break;
  }
}

// The FindResult pointer is read from the window's user data on every message and is null until
// WM_INITDLG stores it. Enter in the list and OK both post WM_CLOSE, so the choice is checked in
// one place; Cancel dismisses at once.
MRESULT EXPENTRY functionSearchProc(HWND dlg, ULONG msg, MPARAM mp1, MPARAM mp2) {
  auto* result = reinterpret_cast<FindResult*>(WinQueryWindowPtr(dlg, QWL_USER));
  switch (msg) {
    case WM_INITDLG: {
      WinSetWindowPtr(dlg, QWL_USER, PVOIDFROMMP(mp2));
      pruneSystemMenu(dlg);
      placeDialog(dlg);
      const HWND cnr = WinWindowFromID(dlg, kIdSearchList);
      PFNWP old = WinSubclassWindow(cnr, searchListProc);
      if (!g_container_proc) g_container_proc = old;
      fillSearchList(cnr);
      return MRFROMLONG(FALSE);
    }
    case WM_CONTROL:
      if (SHORT1FROMMP(mp1) == kIdSearchList && SHORT2FROMMP(mp1) == CN_ENTER) WinPostMsg(dlg, WM_CLOSE, nullptr, nullptr);
      return nullptr;
    case WM_COMMAND:
      if (SHORT1FROMMP(mp1) == DID_OK) WinPostMsg(dlg, WM_CLOSE, nullptr, nullptr);
      else if (SHORT1FROMMP(mp1) == DID_CANCEL) WinDismissDlg(dlg, DID_CANCEL);
      return nullptr;
    // Returning without default processing keeps the dialog open, so Close from the system menu
    // also goes through this check.
    case WM_CLOSE: {
      const HWND cnr = WinWindowFromID(dlg, kIdSearchList);
      auto r = static_cast<PRECORDCORE>(PVOIDFROMMP(
          WinSendMsg(cnr, CM_QUERYRECORDEMPHASIS, MPFROMLONG(CMA_FIRST), MPFROMSHORT(CRA_SELECTED))));
      const bool chosen = r && r != reinterpret_cast<PRECORDCORE>(-1) && r->pszText;
      // The chosen procedure's own node: a node's key is its label, which
      // holds only the first 512 characters of a name, and long names may
      // share those.
      result->node = 0;
      const vorndale::TraceData* d = programState().data;
      const unsigned id = chosen ? reinterpret_cast<SearchRecord*>(r)->id : 0;
      if (d && d->procedures && id >= 1 && id <= d->procedure_count && d->procedures[id].on_graph)
        result->node = ULONG(d->procedures[id].node);
      // With no usable node a message box reports it and the dialog stays open for another choice.
      if (!result->node) {
        const std::string text = loadString(kStringNotInThread);
        WinMessageBox(HWND_DESKTOP, dlg, text.c_str(), programState().large_trace_question.c_str(), 0,
                      MB_OK | MB_CRITICAL);
        return nullptr;
      }
      WinDismissDlg(dlg, DID_OK);
      return nullptr;
    }
    // The copied names are freed before default processing destroys the dialog.
    case WM_DESTROY:
      emptySearchList(WinWindowFromID(dlg, kIdSearchList));
      break;
  }
  return WinDefDlgProc(dlg, msg, mp1, mp2);
}

// ---- Select Threads (500) ----
struct ThreadChoice {
  // present holds the trace's threads, working the check boxes while the dialog is open, selected
  // the choice on entry and after OK.
  std::uint16_t present = 0, working = 0, selected = 0;
  // Set only when a nonempty choice was committed.
  bool confirmed = false;
};

// Check box kIdThread1 + t follows bit t of the mask.
void checkThreads(HWND dlg, std::uint16_t mask) {
  for (int t = 0; t < vorndale::kThreads; ++t)
    WinSendDlgItemMsg(dlg, kIdThread1 + t, BM_SETCHECK, MPFROMSHORT((mask >> t) & 1), nullptr);
}

// At start the working set is the selected threads that are present, or every present thread when
// that is empty: present 0b0111 and selected 0b1000 give 0b0111. Boxes of absent threads are
// disabled.
MRESULT EXPENTRY selectThreadsProc(HWND dlg, ULONG msg, MPARAM mp1, MPARAM mp2) {
  auto* c = reinterpret_cast<ThreadChoice*>(WinQueryWindowPtr(dlg, QWL_USER));
  switch (msg) {
    case WM_INITDLG: {
      c = static_cast<ThreadChoice*>(PVOIDFROMMP(mp2));
      WinSetWindowPtr(dlg, QWL_USER, c);
      WinSetWindowText(dlg, loadString(kStringSelectThreadsTitle).c_str());
      pruneSystemMenu(dlg);
      c->working = c->selected & c->present;
      if (!c->working) c->working = c->present;
      for (int t = 0; t < vorndale::kThreads; ++t)
        if (!(c->present & (1u << t))) WinEnableWindow(WinWindowFromID(dlg, kIdThread1 + t), FALSE);
      checkThreads(dlg, c->working);
      placeDialog(dlg);
      return MRFROMLONG(FALSE);
    }
    case WM_CONTROL: {
      const ULONG id = SHORT1FROMMP(mp1);
      if (id >= kIdThread1 && id < kIdThread1 + vorndale::kThreads && SHORT2FROMMP(mp1) == BN_CLICKED) {
        const std::uint16_t bit = std::uint16_t(1u << (id - kIdThread1));
        // A click toggles the bit and sets the check to match, so the boxes follow working.
        c->working ^= bit;
        WinSendDlgItemMsg(dlg, id, BM_SETCHECK, MPFROMSHORT((c->working & bit) ? 1 : 0), nullptr);
      }
      return nullptr;
    }
    case WM_COMMAND:
      switch (SHORT1FROMMP(mp1)) {
        case kIdSelectAll:
          c->working = c->present;
          checkThreads(dlg, c->working);
          return nullptr;
        case kIdClearAll:
          c->working = 0;
          checkThreads(dlg, 0);
          return nullptr;
        case DID_CANCEL:
          WinDismissDlg(dlg, DID_CANCEL);
          return nullptr;
        case DID_OK:
          break;
        default:
          return nullptr;
      }
      // OK falls into WM_CLOSE: an empty choice is refused with a message and the dialog stays
      // open, otherwise working becomes selected. Cancel leaves selected as it was.
      [[fallthrough]];
    case WM_CLOSE:
      if (!c->working) {
        const std::string text = loadString(kStringNoThreadSelected);
        WinMessageBox(HWND_DESKTOP, dlg, text.c_str(), "", 1, MB_OK | MB_CRITICAL);
        return nullptr;
      }
      c->selected = c->working;
      c->confirmed = true;
      WinDismissDlg(dlg, DID_OK);
      return nullptr;
  }
  return WinDefDlgProc(dlg, msg, mp1, mp2);
}

// ---- Product information (700) ----
MRESULT EXPENTRY productInfoProc(HWND dlg, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_INITDLG:
      pruneSystemMenu(dlg);
      placeDialog(dlg);
      return MRFROMLONG(FALSE);
    case WM_COMMAND:
      if (SHORT1FROMMP(mp1) == DID_OK || SHORT1FROMMP(mp1) == DID_CANCEL) WinDismissDlg(dlg, DID_OK);
      return nullptr;
    case WM_CLOSE:
      WinDismissDlg(dlg, DID_OK);
      return nullptr;
  }
  return WinDefDlgProc(dlg, msg, mp1, mp2);
}

}  // namespace

// Walks the system menu and its submenus with a stack, keeping submenu items, Move, Close and the
// Window list. A deletion lets the next item move into its position, so the position is not
// advanced, and the count is queried again on each pass. A dialog without a system menu is left
// alone.
void pruneSystemMenu(HWND dialog) {
  static const USHORT kKeep[] = {SC_MOVE, SC_CLOSE, SC_TASKMANAGER};
  const HWND menu = WinWindowFromID(dialog, FID_SYSMENU);
  if (!menu) return;
  std::vector<HWND> menus{menu};
  while (!menus.empty()) {
    const HWND m = menus.back();
    menus.pop_back();
    for (SHORT position = 0; position < SHORT(LONGFROMMR(WinSendMsg(m, MM_QUERYITEMCOUNT, nullptr, nullptr)));) {
      const USHORT id = USHORT(LONGFROMMR(WinSendMsg(m, MM_ITEMIDFROMPOSITION, MPFROMSHORT(position), nullptr)));
      MENUITEM item{};
      WinSendMsg(m, MM_QUERYITEM, MPFROM2SHORT(id, FALSE), MPFROMP(&item));
      if (item.hwndSubMenu) {  // the system menu's one item holds the real ones
        menus.push_back(item.hwndSubMenu);
        ++position;
      } else if (std::find(std::begin(kKeep), std::end(kKeep), id) != std::end(kKeep)) {
        ++position;
      } else {
        WinSendMsg(m, MM_DELETEITEM, MPFROM2SHORT(id, FALSE), nullptr);  // the same position again
      }
    }
  }
}

// A dialog owned by a window other than the desktop goes 3 right of and 3 below the owner's top
// left corner: a corner at (100, 700) and a dialog 200 high give (103, 497). It is pulled left to
// end at the right edge and raised to 0 at the bottom. Any other dialog is centred.
void placeDialog(HWND dialog) {
  SWP swp{};
  WinQueryWindowPos(dialog, &swp);
  const LONG screen_cx = WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN);
  const LONG screen_cy = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
  const HWND owner = WinQueryWindow(dialog, QW_OWNER);
  LONG x, y;
  if (owner && owner != HWND_DESKTOP) {
    SWP o{};
    WinQueryWindowPos(owner, &o);
    POINTL corner{0, o.cy};  // the owner's top left corner, in desktop coordinates
    WinMapWindowPoints(owner, HWND_DESKTOP, &corner, 1);
    x = corner.x + 3;
    y = corner.y - 3 - swp.cy;
    if (x + swp.cx > screen_cx) x = screen_cx - swp.cx;
    if (y < 0) y = 0;
  } else {
    x = (screen_cx - swp.cx) / 2;
    y = (screen_cy - swp.cy) / 2;
  }
  moveDialog(dialog, x, y);
}

void showProductInformation(HWND client) { WinDlgBox(HWND_DESKTOP, client, productInfoProc, 0, kDlgProductInfo, nullptr); }

// No record means no dialog. A node's record is read as a ProcedureRecord, an arc's through
// arc_ends; an object that is neither opens nothing.
void openObjectDialog(HWND graph, ULONG object, POINTL cursor) {
  void* record = objectRecord(graph, object);
  if (!record) return;
  const ULONG type = LONGFROMMR(send(graph, VM_OBJECTTYPE, object, nullptr));
  if (type & VOLM_TYPE_NODES) {
    fillFunctionInfo(g_function, graph, object, *static_cast<vorndale::ProcedureRecord*>(record));
    WinDlgBox(HWND_DESKTOP, graph, functionInfoProc, 0, kDlgFunctionInfo, &g_function);
  } else if (type & VOLM_TYPE_ARCS) {
    fillCallInfo(g_call, graph, vorndale::arc_ends(record), cursor);
    WinDlgBox(HWND_DESKTOP, graph, callInfoProc, 0, kDlgCallInfo, &g_call);
  }
}

// Returns the chosen node, or 0 when the dialog ends other than by OK.
ULONG searchFunction(HWND client, HWND graph) {
  FindResult result{graph, 0};
  if (WinDlgBox(HWND_DESKTOP, client, functionSearchProc, 0, kDlgFunctionSearch, &result) != DID_OK) return 0;
  return result.node;
}

// Returns false with no trace, on Cancel or for an unchanged choice; otherwise writes the new mask
// into the trace data, posts a threads rebuild and returns true.
bool selectThreads(HWND frame, HWND graph) {
  vorndale::TraceData* d = programState().data;
  if (!d) return false;
  ThreadChoice c;
  c.present = d->threads_present;
  c.selected = d->threads_selected;
  WinDlgBox(HWND_DESKTOP, frame, selectThreadsProc, 0, kDlgSelectThreads, &c);
  if (!c.confirmed || c.selected == d->threads_selected) return false;
  d->threads_selected = c.selected;
  postBuilderRequest(vorndale::kBuildThreads, graph);
  return true;
}

}  // namespace vorndale_app
