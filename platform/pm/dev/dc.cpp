// Device contexts: memory contexts for bitmaps and queued printer contexts.
//
// The spooler stand-in: a queue is a folder of the spool directory. ENDDOC
// writes the job there as a text file N.job (queue, driver, device, data
// type, title, comment, form and the recorded page, one operation a line)
// and, when OS2_SPOOL_PDF is 1, the document as N.pdf beside it, one PDF page
// per page. Both are written to scratch files made new beside them and
// renamed into place.
// ABORTDOC, or closing the context in mid-document, writes nothing.
//
// The printer has 254 pels to the inch, so a pel is 0.1 mm and a
// PU_LOMETRIC space draws in device units unscaled.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "../core/pm_internal.h"
#include "../gpi/gpi_internal.h"
#include "os2/seam.h"
#include "toolset/text_escape.h"
#include "../../dos/syscalls.h"
#include "../../prf/file_update.h"

namespace fs = std::filesystem;
using namespace pm;
using namespace pm::gpi;

namespace {

// Sizes are in millimetres. kForms[0] is the form written into every job and used for the printer
// page.
struct Form {
  const char* name;
  LONG cx_mm, cy_mm;
  LONG attributes;
};
const Form kForms[] = {{"A4", 210, 297, HCAPS_CURRENT | HCAPS_SELECTABLE}, {"Letter", 216, 279, HCAPS_SELECTABLE}};
// At ten pels to the millimetre, A4 is 2100 x 2970 pels.
constexpr LONG kPelsPerMm = 10;
constexpr LONG kForms_count = LONG(sizeof kForms / sizeof kForms[0]);

// The job properties a driver hands out: cb, version, device name and a
// block of general data.
constexpr LONG kDrivDataSize = 4 + 4 + 32 + 16;

// A queue is one folder of the spool directory: its name may not lead out of it.
bool queue_name(const std::string& q) {
  // Empty names, "." and "..", and any slash or backslash are rejected, so the queue folder is
  // always a direct child of the spool directory.
  return !q.empty() && q != "." && q != ".." && q.find_first_of("/\\") == std::string::npos;
}

std::string text_of(PCSZ s) { return s ? std::string(s) : std::string(); }

// The file name of the next job in a queue: 1.job, 2.job, ...
fs::path next_job(const fs::path& queue) {
  // The first unused number is taken. With 1.job and 3.job present, the next job is 2.job.
  for (ULONG n = 1;; ++n) {
    fs::path p = queue / (std::to_string(n) + ".job");
    std::error_code ec;
    if (!fs::exists(p, ec)) return p;
  }
}

bool pdf_wanted() {
  const char* v = std::getenv(SPL_PDF_VARIABLE);
  return v && std::strcmp(v, "1") == 0;
}

bool write_job(Dc& dc, const std::string& page, ULONG& job_id) {
  std::error_code ec;
  fs::path queue = fs::path(spool_directory()) / dc.queue;
  fs::create_directories(queue, ec);
  if (ec) return false;
  fs::path path = next_job(queue);
  // The job id is the number in the file name: 7.job gives 7.
  job_id = ULONG(std::strtoul(path.stem().string().c_str(), nullptr, 10));
  const Form& f = kForms[0];
  fs::path pdf = path;
  pdf.replace_extension(".pdf");
  std::string pdf_tmp;
  bool with_pdf = pdf_wanted();
  if (with_pdf) {
    // A NEWFRAME ends a page; an empty last page is not a sheet.
    std::vector<std::vector<Op>> pages = dc.pages;
    // STARTDOC opens one page and each NEWFRAME adds one. Two NEWFRAMEs with nothing drawn after
    // the last give three pages, and the empty last one is dropped. A document with no drawing
    // still gets one blank page.
    if (pages.size() > 1 && pages.back().empty()) pages.pop_back();
    if (pages.empty()) pages.emplace_back();
    const int fd = os2::files::create_scratch_beside(pdf.string(), pdf_tmp);
    if (fd < 0) return false;
    bool written = write_pdf(fd, pages, SIZEL{f.cx_mm, f.cy_mm}, dc.title);
    // A failed close also counts as a failed write.
    written = os2::sys::calls().close(fd) == 0 && written;
    if (!written) {
      os2::sys::calls().unlink(pdf_tmp.c_str());
      return false;
    }
  }
  std::ostringstream out;
  out << "queue " << toolset::escape_text(dc.queue) << "\n"
      << "driver " << toolset::escape_text(dc.driver) << "\n"
      << "device " << toolset::escape_text(dc.device) << "\n"
      << "datatype " << toolset::escape_text(dc.datatype) << "\n"
      << "title " << toolset::escape_text(dc.title) << "\n"
      << "comment " << toolset::escape_text(dc.comment) << "\n"
      << "form " << f.name << " " << f.cx_mm << "x" << f.cy_mm << "\n"
      << "page\n"
      << page;
  // The PDF is in place before the job file, which marks a finished document;
  // both reach the disk through the platform's system-call table.
  if (with_pdf && os2::sys::calls().rename(pdf_tmp.c_str(), pdf.c_str()) != 0) {
    os2::sys::calls().unlink(pdf_tmp.c_str());
    return false;
  }
  const std::string text = out.str();
  // If the job file cannot be written, the PDF already renamed into place is removed, so no PDF is
  // left without its job.
  if (!os2::files::replace_file(path.string(), std::vector<uint8_t>(text.begin(), text.end()))) {
    if (with_pdf) os2::sys::calls().unlink(pdf.c_str());
    return false;
  }
  return true;
}

Dc* find_dc(HDC hdc) {
  auto it = gstate().dcs.find(hdc);
  if (it == gstate().dcs.end()) {
    set_gpi_error(PMERR_INVALID_HDC);
    return nullptr;
  }
  return it->second.get();
}

bool printer(const Dc& dc) { return dc.kind == DcKind::queued || dc.kind == DcKind::info; }

// This is shared by ENDDOC, ABORTDOC and DevCloseDC. The recorded pages are dropped, and the
// bracket of the associated presentation space is closed.
void end_document(Dc& dc) {
  dc.in_doc = false;
  dc.page.clear();
  dc.pages.clear();
  if (dc.ps)
    if (Ps* ps = find_ps(dc.ps)) close_bracket(*ps);
}

}  // namespace

namespace pm::gpi {

SIZEL printer_page() { return SIZEL{kForms[0].cx_mm * kPelsPerMm, kForms[0].cy_mm * kPelsPerMm}; }

// The spool directory variable comes first, then the profile directory plus /spool, then
// HOME/.os2/spool. The last fallback is ./.os2/spool.
std::string spool_directory() {
  if (const char* dir = std::getenv(SPL_DIRECTORY_VARIABLE); dir && *dir) return dir;
  if (const char* dir = std::getenv(PRF_DIRECTORY_VARIABLE); dir && *dir) return std::string(dir) + "/spool";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : ".") + "/.os2/spool";
}

}  // namespace pm::gpi

OS2API HDC DevOpenDC(HAB, LONG lType, PCSZ pszToken, LONG lCount, PDEVOPENDATA pdopData, HDC) {
  clear_error();
  GLock g(gpi_lock());
  auto dc = std::make_unique<Dc>();
  if (lType == OD_MEMORY) {
    dc->kind = DcKind::memory;
  } else if (lType == OD_QUEUED || lType == OD_DIRECT || lType == OD_INFO) {
    // Printer kinds need a token, at least two data entries, and a non-empty queue and driver.
    // OD_DIRECT is handled as a queued context.
    if (!pszToken || lCount < 2 || !pdopData || !pdopData[0] || !*pdopData[0] || !pdopData[1] || !*pdopData[1]) {
      set_error(pmerr(PMERR_INVALID_PARAMETERS));
      return DEV_ERROR;
    }
    dc->kind = lType == OD_INFO ? DcKind::info : DcKind::queued;
    dc->queue = pdopData[0];
    if (!queue_name(dc->queue)) {
      set_error(pmerr(PMERR_INVALID_PARAMETERS));
      return DEV_ERROR;
    }
    std::string driver = pdopData[1];
    // A driver entry "DRV.Model" gives driver DRV and device Model. Without a dot, the whole
    // string is the driver and the device stays empty.
    size_t dot = driver.find('.');
    dc->driver = driver.substr(0, dot);
    if (dot != std::string::npos) dc->device = driver.substr(dot + 1);
    if (lCount >= 3 && pdopData[2]) {
      const auto* dd = reinterpret_cast<const DRIVDATA*>(pdopData[2]);
      // The DRIVDATA device name replaces the one from the driver entry only when cb covers the
      // whole 32-byte field. It is read up to 32 characters with no terminator needed.
      if (dd->cb >= LONG(offsetof(DRIVDATA, szDeviceName) + 32))
        dc->device = std::string(dd->szDeviceName, strnlen(dd->szDeviceName, 32));
    }
    if (lCount >= 4) dc->datatype = text_of(pdopData[3]);
    if (lCount >= 5) dc->comment = text_of(pdopData[4]);
  } else {
    set_error(pmerr(PMERR_INVALID_PARAMETERS));
    return DEV_ERROR;
  }
  // The handle is taken only after validation, so a failed open uses none.
  dc->hdc = gstate().next_dc++;
  HDC h = dc->hdc;
  gstate().dcs[h] = std::move(dc);
  return h;
}

OS2API HMF DevCloseDC(HDC hdc) {
  clear_error();
  GLock g(gpi_lock());
  Dc* dc = find_dc(hdc);
  if (!dc) return DEV_ERROR;
  if (dc->in_doc) end_document(*dc);  // an unfinished document is dropped
  // Presentation spaces on this context have their bracket closed and are detached from it.
  for (auto& [h, ps] : gstate().ps)
    if (ps->hdc == hdc) {
      close_bracket(*ps);
      ps->hdc = 0;
    }
  if (dc->hwnd) gstate().window_dcs.erase(dc->hwnd);
  gstate().dcs.erase(hdc);
  return DEV_OK;
}

OS2API LONG DevEscape(HDC hdc, LONG lCode, LONG lInCount, PBYTE pbInData, PLONG plOutCount, PBYTE pbOutData) {
  clear_error();
  GLock g(gpi_lock());
  Dc* dc = find_dc(hdc);
  if (!dc) return DEVESC_ERROR;
  if (lInCount < 0 || (lInCount > 0 && !pbInData)) {
    set_error(pmerr(PMERR_INVALID_PARAMETERS));
    return DEVESC_ERROR;
  }
  switch (lCode) {
    case DEVESC_QUERYESCSUPPORT: {
      // Exactly the four codes handled below are reported as supported.
      if (lInCount < 4) return DEVESC_ERROR;
      LONG asked;
      std::memcpy(&asked, pbInData, 4);
      return asked == DEVESC_STARTDOC || asked == DEVESC_ENDDOC || asked == DEVESC_ABORTDOC ||
                     asked == DEVESC_NEWFRAME
                 ? DEV_OK
                 : DEVESC_NOTIMPLEMENTED;
    }
    case DEVESC_STARTDOC: {
      // Only queued contexts can print, so info contexts are refused. A second STARTDOC while a
      // document is open is refused too.
      if (dc->kind != DcKind::queued || dc->in_doc) return DEVESC_ERROR;
      const char* in = reinterpret_cast<const char*>(pbInData);
      // The title is read no further than lInCount bytes. A null input gives an empty title.
      dc->title = in ? std::string(in, strnlen(in, size_t(lInCount))) : std::string();
      dc->in_doc = true;
      dc->page.clear();
      dc->pages.assign(1, {});
      // The presentation space's bracket is restarted so that the document begins with fresh
      // drawing.
      if (dc->ps)
        if (Ps* ps = find_ps(dc->ps)) {
          close_bracket(*ps);
          ensure_bracket(*ps);
        }
      return DEV_OK;
    }
    case DEVESC_NEWFRAME:
      if (!dc->in_doc) return DEVESC_ERROR;
      dc->page += "newframe\n";
      dc->pages.emplace_back();
      return DEV_OK;
    case DEVESC_ENDDOC: {
      if (!dc->in_doc) return DEVESC_ERROR;
      ULONG job = 0;
      // The document ends whether or not the write succeeded, so a failed job is lost.
      bool ok = write_job(*dc, dc->page, job);
      end_document(*dc);
      if (!ok) return DEVESC_ERROR;
      // The job id is returned as two bytes, only when the caller offers room for at least two.
      if (plOutCount && pbOutData && *plOutCount >= 2) {
        USHORT id = USHORT(job);
        std::memcpy(pbOutData, &id, 2);
        *plOutCount = 2;
      }
      return DEV_OK;
    }
    case DEVESC_ABORTDOC:
      if (!dc->in_doc) return DEVESC_ERROR;
      end_document(*dc);
      return DEV_OK;
  }
  // Unknown codes land here, as does DEVESC_QUERYESCSUPPORT asked about them.
  return DEVESC_NOTIMPLEMENTED;
}

OS2API LONG DevPostDeviceModes(HAB, PDRIVDATA pdrivDriverData, PCSZ pszDriverName, PCSZ pszDeviceName, PCSZ,
                               ULONG flOptions) {
  clear_error();
  if (!pszDriverName || !*pszDriverName) return DPDM_ERROR;
  if (flOptions != DPDM_QUERYJOBPROP && flOptions != DPDM_POSTJOBPROP && flOptions != DPDM_CHANGEPROP)
    return DPDM_ERROR;
  // A null buffer asks for the size and gets 56. Otherwise the caller's buffer must hold at least
  // 56 bytes.
  if (!pdrivDriverData) return kDrivDataSize;
  // Only the query fills the buffer. Posting or changing properties succeeds without touching it.
  if (flOptions == DPDM_QUERYJOBPROP) {
    auto* out = reinterpret_cast<BYTE*>(pdrivDriverData);
    std::memset(out, 0, kDrivDataSize);
    LONG cb = kDrivDataSize, version = 1;
    std::memcpy(out, &cb, 4);
    std::memcpy(out + 4, &version, 4);
    // At most 31 characters are copied. The memset above leaves the terminator.
    if (pszDeviceName) std::strncpy(reinterpret_cast<char*>(out + 8), pszDeviceName, 31);
  }
  return DEV_OK;
}

OS2API LONG DevQueryHardcopyCaps(HDC hdc, LONG lStartForm, LONG lForms, PHCINFO phciHcInfo) {
  clear_error();
  // When this is set, no form is reported as current.
  const bool none_current = SeamNoCurrentFormSet() != FALSE;
  GLock g(gpi_lock());
  Dc* dc = find_dc(hdc);
  if (!dc) return DQHC_ERROR;
  if (!printer(*dc) || lStartForm < 0 || lForms < 0 || (lForms > 0 && !phciHcInfo)) {
    set_error(pmerr(PMERR_INVALID_PARAMETERS));
    return DQHC_ERROR;
  }
  // Zero forms asks for the count, which is 2.
  if (lForms == 0) return kForms_count;
  LONG filled = 0;
  // Starting at form 1 with room for five fills only Letter and returns 1. A start of 2 or more
  // returns 0.
  for (LONG i = lStartForm; i < kForms_count && filled < lForms; ++i, ++filled) {
    const Form& f = kForms[i];
    HCINFO& h = phciHcInfo[filled];
    h = HCINFO{};
    std::strncpy(h.szFormname, f.name, sizeof h.szFormname - 1);
    h.cx = f.cx_mm;
    h.cy = f.cy_mm;
    h.xLeftClip = 0;
    h.yBottomClip = 0;
    h.xRightClip = f.cx_mm * kPelsPerMm;
    h.yTopClip = f.cy_mm * kPelsPerMm;
    h.xPels = f.cx_mm * kPelsPerMm;
    h.yPels = f.cy_mm * kPelsPerMm;
    h.flAttributes = none_current ? f.attributes & ~HCAPS_CURRENT : f.attributes;
  }
  return filled;
}

OS2API BOOL DevQueryCaps(HDC hdc, LONG lStart, LONG lCount, PLONG alArray) {
  clear_error();
  GLock g(gpi_lock());
  Dc* dc = find_dc(hdc);
  if (!dc) return FALSE;
  // At most 256 entries can be asked for at once.
  if (lStart < 0 || lCount < 0 || lCount > 256 || (lCount > 0 && !alArray)) {
    set_error(pmerr(PMERR_INVALID_PARAMETERS));
    return FALSE;
  }
  // Printer contexts report the A4 page in pels, 2100 x 2970. Other contexts take the page of
  // their presentation space, or 0 x 0 without one.
  SIZEL page = printer(*dc) ? printer_page() : SIZEL{0, 0};
  if (dc->ps)
    if (Ps* ps = find_ps(dc->ps); ps && !printer(*dc)) page = ps->page;
  for (LONG i = 0; i < lCount; ++i) {
    LONG v = 0;
    // Codes other than width, height and the two resolutions read as 0.
    switch (lStart + i) {
      case CAPS_WIDTH: v = page.cx; break;
      case CAPS_HEIGHT: v = page.cy; break;
      case CAPS_HORIZONTAL_RESOLUTION:
      // Printers report 10 * 1000 = 10000 pels per metre. Other contexts get 3780.
      case CAPS_VERTICAL_RESOLUTION: v = printer(*dc) ? kPelsPerMm * 1000 : 3780; break;
    }
    alArray[i] = v;
  }
  return TRUE;
}
