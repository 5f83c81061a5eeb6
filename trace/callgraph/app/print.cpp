// Printing the graph window (File > Print): a thread of its own copies the
// window's image into a memory bitmap, lets the main thread go on, and prints
// the copy stretched onto one page of the default printer under a boxed
// title line.
//
// Per print: the main thread resets the done semaphore, posts WM_USER+1 to
// the print thread and waits; the print thread posts the semaphore as soon
// as the copy is made, then prints at its lowered priority. A failure shows
// "Printer error" owned by the graph window.
#include <algorithm>
#include <cstring>
#include <vector>

#include "os2/dos_timer.h"
#include "os2/os2.h"
#include "vorndale_app.h"
#include "vorndale_internal.h"

namespace vorndale_app {
namespace {

constexpr const char* kPrintDoneName = "\\SEM32\\PRINT";
constexpr ULONG kPrintRequest = WM_USER + 1;
constexpr ULONG kPrintStack = 8192;
constexpr std::size_t kTitleMax = 127;

struct PrintJob {
  HWND graph = 0;
  HPS ps = 0;    // the presentation space the graph window paints with
  HDC hdc = 0;   // its device context
  std::string title;
  LONG rop = ROP_SRCINVERT;
};

struct PrintThread {
  PrintJob job;
  HEV done = 0;     // "\SEM32\PRINT", or an unnamed one when the name is taken
  HEV started = 0;  // posted once the queue exists (or could not be made)
  HMQ queue = 0;
  TID tid = 0;
  bool running = false;
};

PrintThread& printer() {
  static PrintThread p;
  return p;
}

// ---- The default printer ----
// Cuts `text` at the first of `stops` (the whole text when none).
std::string upTo(const std::string& text, const char* stops) {
  return text.substr(0, std::min(text.find_first_of(stops), text.size()));
}

// PM_SPOOLER's PRINTER up to ";", then its description.
bool findPrinter(PrinterDescription& out) {
  char printer[512] = {}, description[512] = {};
  if (PrfQueryProfileString(HINI_PROFILE, "PM_SPOOLER", "PRINTER", nullptr, printer, sizeof printer) == 0) return false;
  const std::string name = upTo(printer, ";");
  if (name.empty()) return false;
  if (PrfQueryProfileString(HINI_PROFILE, "PM_SPOOLER_PRINTER", name.c_str(), nullptr, description,
                            sizeof description) == 0)
    return false;
  return parsePrinterDescription(printer, description, out);
}

// ---- Printing the copied bitmap ----
struct PrinterContexts {
  HAB hab;
  std::vector<BYTE> job_properties;
  HDC printer_dc = 0, memory_dc = 0;
  HPS printer_ps = 0, memory_ps = 0;
  HBITMAP converted = 0;
  bool in_document = false;

  explicit PrinterContexts(HAB h) : hab(h) {}
  ~PrinterContexts() {
    if (in_document) DevEscape(printer_dc, DEVESC_ABORTDOC, 0, nullptr, nullptr, nullptr);
    if (memory_ps) {
      GpiSetBitmap(memory_ps, 0);
      GpiDestroyPS(memory_ps);
    }
    if (converted) GpiDeleteBitmap(converted);
    if (memory_dc) DevCloseDC(memory_dc);
    if (printer_ps) GpiDestroyPS(printer_ps);
    if (printer_dc) DevCloseDC(printer_dc);
  }
};

bool printBitmap(HAB hab, const PrintJob& job, HBITMAP bitmap, SIZEL size) {
  PrinterDescription printer;
  if (!findPrinter(printer)) return false;
  PrinterContexts c(hab);

  // 1. The job properties, first their size.
  const LONG cb = DevPostDeviceModes(hab, nullptr, printer.driver.c_str(), printer.device.c_str(), "PRINTER",
                                     DPDM_QUERYJOBPROP);
  if (cb <= 0) return false;
  c.job_properties.assign(std::size_t(cb), 0);
  auto* driv = reinterpret_cast<PDRIVDATA>(c.job_properties.data());
  if (DevPostDeviceModes(hab, driv, printer.driver.c_str(), printer.device.c_str(), "PRINTER",
                         DPDM_QUERYJOBPROP) != DEV_OK)
    return false;

  // 2. The queued context and its presentation space in 0.1 mm.
  DEVOPENSTRUC dop{};
  dop.pszLogAddress = const_cast<PSZ>(printer.queue.c_str());
  dop.pszDriverName = const_cast<PSZ>(printer.driver.c_str());
  dop.pdriv = driv;
  dop.pszDataType = const_cast<PSZ>("PM_Q_STD");
  dop.pszComment = const_cast<PSZ>(job.title.c_str());
  c.printer_dc = DevOpenDC(hab, OD_QUEUED, "*", 5, reinterpret_cast<PDEVOPENDATA>(&dop), 0);
  if (c.printer_dc == DEV_ERROR) return false;
  SIZEL page{0, 0};
  c.printer_ps = GpiCreatePS(hab, c.printer_dc, &page, PU_LOMETRIC | GPIT_MICRO | GPIA_ASSOC);
  if (!c.printer_ps) return false;

  // 3. The copy converted into the printer's format.
  c.memory_dc = DevOpenDC(hab, OD_MEMORY, "*", 5, reinterpret_cast<PDEVOPENDATA>(&dop), c.printer_dc);
  if (c.memory_dc == DEV_ERROR) return false;
  SIZEL bitmap_page = size;
  c.memory_ps = GpiCreatePS(hab, c.memory_dc, &bitmap_page, PU_PELS | GPIT_MICRO | GPIA_ASSOC);
  if (!c.memory_ps) return false;
  BITMAPINFOHEADER2 info{sizeof info, ULONG(size.cx), ULONG(size.cy), 1, 24};
  c.converted = GpiCreateBitmap(c.memory_ps, &info, 0, nullptr, nullptr);
  if (!c.converted || GpiSetBitmap(c.memory_ps, c.converted) == HBM_ERROR) return false;
  POINTL convert[4] = {{0, 0}, {size.cx, size.cy}, {0, 0}, {size.cx, size.cy}};
  if (GpiWCBitBlt(c.memory_ps, bitmap, 4, convert, ROP_SRCCOPY, BBO_IGNORE) == GPI_ERROR) return false;

  // 4. The current form.
  const LONG forms = DevQueryHardcopyCaps(c.printer_dc, 0, 0, nullptr);
  if (forms <= 0) return false;
  std::vector<HCINFO> caps(static_cast<std::size_t>(forms));
  const LONG filled = DevQueryHardcopyCaps(c.printer_dc, 0, forms, caps.data());
  if (filled <= 0) return false;
  const HCINFO* form = nullptr;
  for (LONG i = 0; i < filled && !form; ++i)
    if (caps[std::size_t(i)].flAttributes & HCAPS_CURRENT) form = &caps[std::size_t(i)];
  if (!form) return false;

  // 5. 10 mm from the left and bottom edges, 20 mm from the right, 30 mm from the top.
  const RECTL target{100, 100, form->cx * 10 - 200, form->cy * 10 - 300};

  // 6. The document: title, its box, the image.
  if (DevEscape(c.printer_dc, DEVESC_STARTDOC, LONG(job.title.size()),
                reinterpret_cast<PBYTE>(const_cast<char*>(job.title.c_str())), nullptr, nullptr) != DEV_OK)
    return false;
  c.in_document = true;
  POINTL at{105, form->cy * 10 - 200};
  GpiCharStringAt(c.printer_ps, &at, LONG(job.title.size()), const_cast<PCH>(job.title.c_str()));
  FONTMETRICS fm{};
  GpiQueryFontMetrics(c.printer_ps, sizeof fm, &fm);
  POINTL corner{at.x - 5, at.y - (fm.lMaxDescender + 5)};
  POINTL opposite{corner.x + LONG(job.title.size() + 1) * fm.lMaxCharInc + 10, corner.y + fm.lMaxBaselineExt + 10};
  GpiSetLineWidth(c.printer_ps, MAKEFIXED(3, 0));
  GpiMove(c.printer_ps, &corner);
  GpiBox(c.printer_ps, DRO_OUTLINE, &opposite, 0, 0);
  POINTL blit[4] = {{target.xLeft, target.yBottom}, {target.xRight, target.yTop}, {0, 0}, {size.cx, size.cy}};
  if (GpiBitBlt(c.printer_ps, c.memory_ps, 4, blit, job.rop, BBO_IGNORE) == GPI_ERROR) return false;  // aborts
  c.in_document = false;
  LONG out_count = 2;
  USHORT job_id = 0;
  return DevEscape(c.printer_dc, DEVESC_ENDDOC, 0, nullptr, &out_count, reinterpret_cast<PBYTE>(&job_id)) == DEV_OK;
}

// 16 colours from version 2.10 on, else monochrome.
USHORT copyBitCount() {
  ULONG version[2] = {};
  if (DosQuerySysInfo(QSV_VERSION_MAJOR, QSV_VERSION_MINOR, version, sizeof version) != NO_ERROR) return 1;
  return version[0] > 20 || (version[0] == 20 && version[1] > 9) ? 4 : 1;
}

void printOnce(HAB hab, PrintThread& p) {
  const PrintJob& job = p.job;
  // The window's image comes from the presentation space it paints with;
  // when that one lived only for its paint (the stand-in graph window
  // paints with a cached one), from one of the window's own.
  SIZEL ps_size{};
  const bool paint_ps = GpiQueryPS(job.ps, &ps_size) != FALSE;
  const HPS source = paint_ps ? job.ps : WinGetPS(job.graph);
  GpiSetBackColor(source, CLR_BLACK);
  GpiSetColor(source, CLR_WHITE);

  RECTL rect{};
  WinQueryWindowRect(job.graph, &rect);
  SIZEL size{rect.xRight - rect.xLeft, rect.yTop - rect.yBottom};
  HDC memory_dc = DevOpenDC(hab, OD_MEMORY, "*", 0, nullptr, 0);
  HPS memory_ps = 0;
  HBITMAP bitmap = 0;
  bool copied = false;
  if (memory_dc != DEV_ERROR && size.cx > 0 && size.cy > 0) {
    memory_ps = GpiCreatePS(hab, memory_dc, &size, PU_PELS | GPIF_LONG | GPIA_ASSOC);
    if (memory_ps) {
      BITMAPINFOHEADER2 info{sizeof info, ULONG(size.cx), ULONG(size.cy), 1, copyBitCount()};
      bitmap = GpiCreateBitmap(memory_ps, &info, 0, nullptr, nullptr);
      if (bitmap && GpiSetBitmap(memory_ps, bitmap) != HBM_ERROR) {
        POINTL copy[3] = {{0, 0}, {size.cx, size.cy}, {0, 0}};
        copied = source && GpiBitBlt(memory_ps, source, 3, copy, ROP_SRCCOPY, BBO_IGNORE) != GPI_ERROR;
      }
    }
  }
  if (!paint_ps && source) WinReleasePS(source);
  DosPostEventSem(p.done);  // the main thread goes on

  if (memory_ps) GpiSetBitmap(memory_ps, 0);
  if (!copied || !printBitmap(hab, job, bitmap, size)) {
    const std::string text = loadString(kStringPrinterError, hab);
    WinMessageBox(HWND_DESKTOP, job.graph, text.c_str(), job.title.c_str(), 0, MB_OK | MB_CRITICAL);
  }
  if (memory_ps) GpiDestroyPS(memory_ps);
  if (memory_dc != DEV_ERROR) DevCloseDC(memory_dc);
  if (bitmap) GpiDeleteBitmap(bitmap);
}

void APIENTRY printThread(ULONG_PTR arg) {
  auto& p = *reinterpret_cast<PrintThread*>(arg);
  const HAB hab = WinInitialize(0);
  const HMQ queue = hab ? WinCreateMsgQueue(hab, 0) : 0;
  if (queue) {
    WinCancelShutdown(queue, TRUE);
    DosSetPriority(PRTYS_THREAD, PRTYC_NOCHANGE, -1, 0);
  }
  p.queue = queue;
  DosPostEventSem(p.started);
  if (queue) {
    QMSG qmsg{};
    while (WinGetMsg(hab, &qmsg, 0, 0, 0))
      if (qmsg.msg == kPrintRequest) printOnce(hab, p);
    WinDestroyMsgQueue(queue);
  }
  if (hab) WinTerminate(hab);
}

}  // namespace

bool parsePrinterDescription(const std::string& printer, const std::string& description, PrinterDescription& out) {
  out = PrinterDescription{};
  out.name = upTo(printer, ";");
  std::vector<std::string> fields;
  for (std::size_t at = 0;;) {
    const std::size_t semi = description.find(';', at);
    fields.push_back(description.substr(at, semi == std::string::npos ? std::string::npos : semi - at));
    if (semi == std::string::npos) break;
    at = semi + 1;
  }
  if (out.name.empty() || fields.size() < 3) return false;
  const std::string& second = fields[1];
  out.driver = upTo(second, ".,;");
  const std::size_t dot = second.find('.');
  out.device = dot == std::string::npos ? std::string() : upTo(second.substr(dot + 1), ",;");
  out.queue = upTo(fields[2], ".,;");
  return !out.driver.empty() && !out.queue.empty();
}

void setUpPrinting(HWND graph, HPS ps) {
  PrintThread& p = printer();
  if (p.running) return;
  p.job = PrintJob{};
  p.job.graph = graph;
  p.job.ps = ps;
  p.job.hdc = GpiQueryDevice(ps);
  p.job.title = titled(programState().trace_file);
  if (p.job.title.size() > kTitleMax) p.job.title.resize(kTitleMax);
  if (!p.done) {
    // A second instance finds the name taken and waits on a semaphore of
    // its own, so no other print ever releases its wait.
    if (DosCreateEventSem(kPrintDoneName, &p.done, 0, FALSE) != NO_ERROR &&
        DosCreateEventSem(nullptr, &p.done, 0, FALSE) != NO_ERROR)
      p.done = 0;
  }
  if (!p.started && DosCreateEventSem(nullptr, &p.started, 0, FALSE) != NO_ERROR) p.started = 0;
  if (!p.done || !p.started) return;
  ULONG count = 0;
  DosResetEventSem(p.started, &count);
  p.queue = 0;
  if (DosCreateThread(&p.tid, printThread, reinterpret_cast<ULONG_PTR>(&p), 0, kPrintStack) != NO_ERROR) return;
  DosWaitEventSem(p.started, SEM_INDEFINITE_WAIT);
  p.running = p.queue != 0;
}

void printGraph() {
  PrintThread& p = printer();
  if (!p.running) return;
  const HPOINTER pointer = WinQueryPointer(HWND_DESKTOP);
  WinSetPointer(HWND_DESKTOP, WinQuerySysPointer(HWND_DESKTOP, SPTR_WAIT, FALSE));
  ULONG count = 0;
  DosResetEventSem(p.done, &count);
  if (WinPostQueueMsg(p.queue, kPrintRequest, nullptr, nullptr)) DosWaitEventSem(p.done, SEM_INDEFINITE_WAIT);
  WinSetPointer(HWND_DESKTOP, pointer);
}

void endPrinting() {
  PrintThread& p = printer();
  if (!p.running) {
    if (p.done) DosCloseEventSem(p.done);
    if (p.started) DosCloseEventSem(p.started);
    p = PrintThread{};
    return;
  }
  WinPostQueueMsg(p.queue, WM_QUIT, nullptr, nullptr);
  DosWaitThread(&p.tid, DCWW_WAIT);
  DosCloseEventSem(p.done);
  DosCloseEventSem(p.started);
  p = PrintThread{};
}

}  // namespace vorndale_app
