// Printing through the spooler stand-in, as the call-graph display prints:
// the default printer from the system profile, job properties asked for
// twice, a queued context with a PU_LOMETRIC space, the current form, and a
// document of a title, a box and a stretched blit. ENDDOC writes the job;
// ABORTDOC writes nothing.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "gpi_test_util.h"
#include "../../../dos/syscalls.h"
#include "os2/prf_fixtures.h"

namespace pmtest {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh directory under the build tree, named after the test. Profiles and the
// spool are pointed into it through environment variables, so jobs left by one test are never
// counted by another.
class Printing : public GpiTest {
 protected:
  void SetUp() override {
    GpiTest::SetUp();
    root_ = fs::path(TOOLSET_BINARY_DIR) / "gpi_print_test" /
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Clearing first keeps files from an earlier run of the same test out of jobs().
    fs::remove_all(root_);
    fs::create_directories(root_ / "profiles");
    setenv(PRF_DIRECTORY_VARIABLE, (root_ / "profiles").c_str(), 1);
    // Only the profiles folder is created; the spool folder is left to the code under test, and
    // jobs() copes with its absence.
    setenv(SPL_DIRECTORY_VARIABLE, (root_ / "spool").c_str(), 1);
  }
  void TearDown() override {
    // The variables are unset in the reverse order of SetUp, before the base fixture tears down.
    unsetenv(SPL_DIRECTORY_VARIABLE);
    unsetenv(PRF_DIRECTORY_VARIABLE);
    GpiTest::TearDown();
  }
  // Collects every regular file at any depth of the spool, including PDFs and scratch files. That
  // is why a finished PDF job counts as two files.
  std::vector<fs::path> jobs() {
    std::vector<fs::path> out;
    std::error_code ec;
    // The error_code overload makes a missing spool give an empty list instead of throwing.
    if (fs::exists(root_ / "spool", ec))
      for (auto& q : fs::recursive_directory_iterator(root_ / "spool"))
        if (q.is_regular_file()) out.push_back(q.path());
    return out;
  }
  fs::path root_;
};

// The printer's fields as the profile describes it: the driver is the second
// field up to ".", "," or ";", the device the rest of that field after the
// ".", the queue the third field.
struct Printer {
  std::string driver, device, queue;
};

// Reads the default printer's name from PM_SPOOLER, cuts it at its first ';', then splits that
// printer's description at each ';'. For example, "x;DRV.DEV,y;Q1" gives driver "DRV", device
// "DEV" and queue "Q1". Answers false when either profile entry is empty or there are fewer than
// three fields.
bool default_printer(Printer& out) {
  char name[64] = {};
  // The length returned counts the terminator, so the empty default answers 1.
  if (PrfQueryProfileString(HINI_SYSTEMPROFILE, "PM_SPOOLER", "PRINTER", "", name, sizeof name) <= 1) return false;
  if (char* semi = std::strchr(name, ';')) *semi = 0;
  char desc[256] = {};
  if (PrfQueryProfileString(HINI_SYSTEMPROFILE, "PM_SPOOLER_PRINTER", name, "", desc, sizeof desc) <= 1)
    return false;
  std::vector<std::string> fields;
  std::string d = desc;
  for (size_t start = 0;;) {
    // On the last field find returns npos, and substr(start, npos - start) takes the rest of the
    // string before the loop stops.
    size_t semi = d.find(';', start);
    fields.push_back(d.substr(start, semi - start));
    if (semi == std::string::npos) break;
    start = semi + 1;
  }
  if (fields.size() < 3) return false;
  const std::string& drv = fields[1];
  out.driver = drv.substr(0, drv.find_first_of(".,;"));
  size_t dot = drv.find('.');
  // With no ',' or ';' after the dot, find_first_of answers npos, and the resulting oversized
  // length takes the rest of the field.
  out.device = dot == std::string::npos ? "" : drv.substr(dot + 1, drv.find_first_of(",;", dot) - dot - 1);
  out.queue = fields[2].substr(0, fields[2].find_first_of(".,;"));
  return true;
}

// Prints a cx by cy bitmap; break_blit deletes it first so that the blit fails.
bool print_bitmap(HAB hab, HBITMAP hbm, LONG cx, LONG cy, const char* title, bool break_blit, RECTL& target) {
  Printer pr;
  if (!default_printer(pr)) return false;
  // The first query, with no buffer, answers the size of the job properties. The second fills a
  // buffer of that size.
  LONG size = DevPostDeviceModes(hab, nullptr, pr.driver.c_str(), pr.device.c_str(), "PRINTER", DPDM_QUERYJOBPROP);
  if (size <= 0) return false;
  std::vector<BYTE> props(static_cast<size_t>(size));
  auto* dd = reinterpret_cast<PDRIVDATA>(props.data());
  if (DevPostDeviceModes(hab, dd, pr.driver.c_str(), pr.device.c_str(), "PRINTER", DPDM_QUERYJOBPROP) != DEV_OK)
    return false;
  std::string driver = pr.driver + "." + pr.device;
  // The five entries are, in order, the queue, "driver.device", the job properties, the data type
  // and the comment. The title serves as the comment.
  PSZ data[5] = {const_cast<PSZ>(pr.queue.c_str()), const_cast<PSZ>(driver.c_str()), reinterpret_cast<PSZ>(dd),
                 const_cast<PSZ>("PM_Q_STD"), const_cast<PSZ>(title)};
  HDC hdc = DevOpenDC(hab, OD_QUEUED, "*", 5, data, 0);
  if (!hdc) return false;
  SIZEL page{0, 0};
  // PU_LOMETRIC counts tenths of a millimetre, so a form's size in millimetres times 10 is in page
  // units.
  HPS hps = GpiCreatePS(hab, hdc, &page, PU_LOMETRIC | GPIF_DEFAULT | GPIT_MICRO | GPIA_ASSOC);
  bool ok = false;
  // Asked with a count of 0, the call answers the number of forms; the second call fills that
  // many. std::max keeps a negative answer from sizing the vector.
  LONG forms = DevQueryHardcopyCaps(hdc, 0, 0, nullptr);
  std::vector<HCINFO> hc(size_t(std::max(forms, LONG(0))));
  if (hps && forms > 0 && DevQueryHardcopyCaps(hdc, 0, forms, hc.data()) == forms) {
    const HCINFO* form = nullptr;
    for (const HCINFO& h : hc)
      if (h.flAttributes & HCAPS_CURRENT) form = &h;
    if (form &&
        DevEscape(hdc, DEVESC_STARTDOC, LONG(std::strlen(title)), (PBYTE)title, nullptr, nullptr) == DEV_OK) {
      // For a 210 x 297 mm form this gives a target of (100,100)-(1900,2670).
      target = RECTL{100, 100, form->cx * 10 - 200, form->cy * 10 - 300};
      // The title baseline sits 200 units below the top of the form: 2770 on a 297 mm form.
      POINTL at{105, form->cy * 10 - 200};
      GpiCharStringAt(hps, &at, LONG(std::strlen(title)), const_cast<PCH>(title));
      FONTMETRICS fm;
      GpiQueryFontMetrics(hps, sizeof fm, &fm);
      GpiSetLineWidth(hps, MAKEFIXED(3, 0));
      // The box starts 5 units left of the title and 5 below its descender.
      POINTL corner{at.x - 5, at.y - fm.lMaxDescender - 5};
      GpiMove(hps, &corner);
      // The width takes the widest character increment for one character more than the title, plus
      // 10. For the 11-character "Trace t.trc" that is 12 increments plus 10.
      corner = POINTL{corner.x + (LONG(std::strlen(title)) + 1) * fm.lMaxCharInc + 10,
                      corner.y + fm.lMaxBaselineExt + 10};
      GpiBox(hps, DRO_OUTLINE, &corner, 0, 0);
      // Deleting the bitmap first makes the blit fail, which takes the ABORTDOC path.
      if (break_blit) GpiDeleteBitmap(hbm);
      // The target's corners come first, then the source's. The cx by cy bitmap is stretched over
      // the whole target.
      POINTL aptl[4] = {{target.xLeft, target.yBottom}, {target.xRight, target.yTop}, {0, 0}, {cx, cy}};
      if (GpiWCBitBlt(hps, hbm, 4, aptl, ROP_SRCINVERT, BBO_IGNORE) == GPI_ERROR) {
        // An aborted document leaves ok false and, per the tests below, writes no job.
        DevEscape(hdc, DEVESC_ABORTDOC, 0, nullptr, nullptr, nullptr);
      } else {
        ok = DevEscape(hdc, DEVESC_ENDDOC, 0, nullptr, nullptr, nullptr) == DEV_OK;
      }
    }
  }
  // The space is destroyed before its context is closed. The context is closed on every path, even
  // when no document was started.
  if (hps) GpiDestroyPS(hps);
  DevCloseDC(hdc);
  return ok;
}

// Makes a 16x8, 4-bit bitmap through a temporary memory context and space. The tests use the
// handle after both are gone and delete it themselves.
HBITMAP small_bitmap(HAB hab) {
  HDC mem = DevOpenDC(hab, OD_MEMORY, "*", 0, nullptr, 0);
  SIZEL size{16, 8};
  HPS ps = GpiCreatePS(hab, mem, &size, PU_PELS | GPIF_LONG | GPIA_ASSOC);
  BITMAPINFOHEADER2 bi{sizeof(BITMAPINFOHEADER2), 16, 8, 1, 4};
  HBITMAP hbm = GpiCreateBitmap(ps, &bi, 0, nullptr, nullptr);
  GpiDestroyPS(ps);
  DevCloseDC(mem);
  return hbm;
}

TEST_F(Printing, WithoutAPrinterNothingPrints) {
  HBITMAP hbm = small_bitmap(hab_);
  RECTL target;
  // Without seeded profiles there is no default printer, so print_bitmap stops at its first step.
  EXPECT_FALSE(print_bitmap(hab_, hbm, 16, 8, "Trace t.trc", false, target));
  // A queued context needs a queue, which names one folder of the spool
  // directory, and a driver.
  for (const char* queue : {"", "..", "../elsewhere", "a/b", "a\\b"}) {
    PSZ data[2] = {const_cast<PSZ>(queue), const_cast<PSZ>("PSCRIPT")};
    EXPECT_EQ(DevOpenDC(hab_, OD_QUEUED, "*", 2, data, 0), 0u) << queue;
  }
  // A valid queue with an empty driver is refused as well.
  PSZ data[2] = {const_cast<PSZ>("PRINTER1"), const_cast<PSZ>("")};
  EXPECT_EQ(DevOpenDC(hab_, OD_QUEUED, "*", 2, data, 0), 0u);
  EXPECT_TRUE(jobs().empty());
  GpiDeleteBitmap(hbm);
}

TEST_F(Printing, ADocumentBecomesAJobInItsQueue) {
  // The seeded profiles name a default printer whose queue is PRINTER1.
  ASSERT_TRUE(PrfSeedDesktopFixtures());
  HBITMAP hbm = small_bitmap(hab_);
  RECTL target;
  ASSERT_TRUE(print_bitmap(hab_, hbm, 16, 8, "Trace t.trc", false, target));
  // 2100 is a 210 mm form width in tenths of a millimetre, less the 200 margin.
  EXPECT_EQ(target.xRight, 2100 - 200);
  EXPECT_EQ(target.yTop, 2970 - 300);
  std::vector<fs::path> files = jobs();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].parent_path().filename(), "PRINTER1");
  std::ifstream in(files[0]);
  std::stringstream ss;
  ss << in.rdbuf();
  expect_golden("print_job.txt", ss.str());

  // The print bracket holds the same blit: covering the target with ROP 0x66.
  std::vector<RecList> docs = lists_of_kind(recorded_lists(), "print", "Trace t.trc");
  ASSERT_EQ(docs.size(), 1u);
  std::vector<RecOp> blits = ops_of_kind(docs[0].ops, "blit");
  ASSERT_EQ(blits.size(), 1u);
  EXPECT_EQ(blits[0].control, ROP_SRCINVERT);
  RECTL covers = extent(blits[0]);
  EXPECT_EQ(covers.xLeft, 100);
  EXPECT_EQ(covers.yBottom, 100);
  EXPECT_EQ(covers.xRight, 2100 - 200);
  EXPECT_EQ(covers.yTop, 2970 - 300);
  // The title's box is drawn 3.0 wide around the title.
  std::vector<RecOp> boxes = ops_of_kind(docs[0].ops, "box");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].line_width, MAKEFIXED(3, 0));
  const RecOp* title = find_text(docs[0].ops, "Trace t.trc");
  ASSERT_NE(title, nullptr);
  RECTL around = extent(boxes[0]);
  // The box's corner lies left of and below the title's starting point.
  EXPECT_LT(around.xLeft, title->pts[0].x);
  EXPECT_LT(around.yBottom, title->pts[0].y);

  // A second job takes the next number.
  ASSERT_TRUE(print_bitmap(hab_, hbm, 16, 8, "Again", false, target));
  EXPECT_EQ(jobs().size(), 2u);
  // Job files are numbered per queue: the first is 1.job, this one 2.job.
  EXPECT_TRUE(fs::exists(root_ / "spool" / "PRINTER1" / "2.job"));
  GpiDeleteBitmap(hbm);
}

TEST_F(Printing, ATitleWithLineBreaksAndQuotesStaysOnItsLine) {
  ASSERT_TRUE(PrfSeedDesktopFixtures());
  HBITMAP hbm = small_bitmap(hab_);
  RECTL target;
  // The title holds a line break, quotes and a backslash.
  ASSERT_TRUE(print_bitmap(hab_, hbm, 16, 8, "Trace\n\"a\\b\".trc", false, target));
  std::vector<fs::path> files = jobs();
  ASSERT_EQ(files.size(), 1u);
  std::ifstream in(files[0]);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // In the escaped form a line break becomes \n, a quote \" and a backslash \\.
  const std::string escaped = "Trace\\n\\\"a\\\\b\\\".trc";
  EXPECT_NE(std::find(lines.begin(), lines.end(), "title " + escaped), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "comment " + escaped), lines.end());
  // The drawn title too: every recorded operation is one line.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.find("text ") != std::string::npos && l.find("\"" + escaped + "\"") != std::string::npos;
  }));
  GpiDeleteBitmap(hbm);
}

TEST_F(Printing, AFailingBlitAbortsAndLeavesNoJob) {
  ASSERT_TRUE(PrfSeedDesktopFixtures());
  HBITMAP hbm = small_bitmap(hab_);
  RECTL target;
  EXPECT_FALSE(print_bitmap(hab_, hbm, 16, 8, "Trace t.trc", true, target));
  EXPECT_TRUE(jobs().empty());
}

TEST_F(Printing, EscapesOutOfOrderAreRefused) {
  ASSERT_TRUE(PrfSeedDesktopFixtures());
  PSZ data[2] = {const_cast<PSZ>("PRINTER1"), const_cast<PSZ>("PSCRIPT")};
  HDC hdc = DevOpenDC(hab_, OD_QUEUED, "*", 2, data, 0);
  ASSERT_NE(hdc, 0u);
  // ENDDOC and ABORTDOC are refused before STARTDOC, and a second STARTDOC is refused while a
  // document is open.
  EXPECT_EQ(DevEscape(hdc, DEVESC_ENDDOC, 0, nullptr, nullptr, nullptr), DEVESC_ERROR);
  EXPECT_EQ(DevEscape(hdc, DEVESC_ABORTDOC, 0, nullptr, nullptr, nullptr), DEVESC_ERROR);
  EXPECT_EQ(DevEscape(hdc, DEVESC_STARTDOC, 1, (PBYTE) "x", nullptr, nullptr), DEV_OK);
  EXPECT_EQ(DevEscape(hdc, DEVESC_STARTDOC, 1, (PBYTE) "x", nullptr, nullptr), DEVESC_ERROR);
  EXPECT_EQ(DevCloseDC(hdc), DEV_OK);  // mid-document: dropped
  EXPECT_TRUE(jobs().empty());
  // After DevCloseDC the handle is refused.
  EXPECT_EQ(DevEscape(hdc, DEVESC_STARTDOC, 0, nullptr, nullptr, nullptr), DEVESC_ERROR);
}

// With OS2_SPOOL_PDF=1 a finished job is also a PDF file beside its job
// file, one PDF page per page; an aborted job leaves neither.
class PdfPrinting : public Printing {
 protected:
  void SetUp() override {
    Printing::SetUp();
    // Set after the base SetUp, so every test of this fixture runs with PDF output on.
    setenv(SPL_PDF_VARIABLE, "1", 1);
  }
  void TearDown() override {
    unsetenv(SPL_PDF_VARIABLE);
    Printing::TearDown();
  }
  // The number of page objects in a PDF file ("/Type /Page", not "/Pages").
  static int pdf_pages(const fs::path& p, std::string* head = nullptr) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    if (head) *head = text.substr(0, 5);
    int n = 0;
    const std::string key = "/Type /Page";
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1))
      if (at + key.size() < text.size() && text[at + key.size()] != 's') ++n;
    return n;
  }
};

TEST_F(PdfPrinting, AFinishedJobIsAlsoAPdfOfItsPages) {
  ASSERT_TRUE(PrfSeedDesktopFixtures());
  HBITMAP hbm = small_bitmap(hab_);
  RECTL target;
  ASSERT_TRUE(print_bitmap(hab_, hbm, 16, 8, "Trace t.trc", false, target));
  fs::path queue = root_ / "spool" / "PRINTER1";
  EXPECT_TRUE(fs::exists(queue / "1.job"));
  std::string head;
  EXPECT_EQ(pdf_pages(queue / "1.pdf", &head), 1);
  EXPECT_EQ(head, "%PDF-");
  // The two files are 1.job and 1.pdf; a leftover scratch file would make more.
  EXPECT_EQ(jobs().size(), 2u);  // no temporary file is left

  // Three pages: a NEWFRAME ends each of the first two; a NEWFRAME right
  // before ENDDOC adds no blank sheet.
  PSZ data[2] = {const_cast<PSZ>("PRINTER1"), const_cast<PSZ>("PSCRIPT")};
  HDC hdc = DevOpenDC(hab_, OD_QUEUED, "*", 2, data, 0);
  ASSERT_NE(hdc, 0u);
  SIZEL page{0, 0};
  HPS hps = GpiCreatePS(hab_, hdc, &page, PU_LOMETRIC | GPIT_MICRO | GPIA_ASSOC);
  ASSERT_NE(hps, 0u);
  ASSERT_EQ(DevEscape(hdc, DEVESC_STARTDOC, 5, (PBYTE) "Pages", nullptr, nullptr), DEV_OK);
  for (int i = 0; i < 3; ++i) {
    POINTL at{200, 2000};
    GpiCharStringAt(hps, &at, 4, const_cast<PCH>("page"));
    // The NEWFRAME after the third page comes right before ENDDOC, so the PDF holds three pages,
    // not four.
    EXPECT_EQ(DevEscape(hdc, DEVESC_NEWFRAME, 0, nullptr, nullptr, nullptr), DEV_OK);
  }
  ASSERT_EQ(DevEscape(hdc, DEVESC_ENDDOC, 0, nullptr, nullptr, nullptr), DEV_OK);
  GpiDestroyPS(hps);
  DevCloseDC(hdc);
  EXPECT_TRUE(fs::exists(queue / "2.job"));
  EXPECT_EQ(pdf_pages(queue / "2.pdf"), 3);
  GpiDeleteBitmap(hbm);
}

// When the PDF cannot be written ENDDOC fails, and no job is left behind.
TEST_F(PdfPrinting, AJobWhosePdfCannotBeWrittenFails) {
  ASSERT_TRUE(PrfSeedDesktopFixtures());
  // From here on, creating any path containing ".pdf" fails with EACCES; every other open goes to
  // the real open.
  os2::sys::calls().open = [](const char* path, int flags, mode_t mode) {
    if ((flags & O_CREAT) && std::strstr(path, ".pdf")) {
      errno = EACCES;
      return -1;
    }
    return ::open(path, flags, mode);
  };
  PSZ data[2] = {const_cast<PSZ>("PRINTER1"), const_cast<PSZ>("PSCRIPT")};
  HDC hdc = DevOpenDC(hab_, OD_QUEUED, "*", 2, data, 0);
  ASSERT_NE(hdc, 0u);
  ASSERT_EQ(DevEscape(hdc, DEVESC_STARTDOC, 1, (PBYTE) "x", nullptr, nullptr), DEV_OK);
  EXPECT_EQ(DevEscape(hdc, DEVESC_ENDDOC, 0, nullptr, nullptr, nullptr), DEVESC_ERROR);
  // The real calls are restored before DevCloseDC, so closing uses them.
  os2::sys::reset_calls();
  DevCloseDC(hdc);
  EXPECT_FALSE(fs::exists(root_ / "spool" / "PRINTER1" / "1.job"));
  EXPECT_FALSE(fs::exists(root_ / "spool" / "PRINTER1" / "1.pdf"));
}

// The job file and the PDF are written through scratch files made new beside
// them: files that bear the names they would take are passed over and stay.
TEST_F(PdfPrinting, FilesNamedLikeTheScratchFilesStay) {
  ASSERT_TRUE(PrfSeedDesktopFixtures());
  const fs::path queue = root_ / "spool" / "PRINTER1";
  fs::create_directories(queue);
  // The pre-made files include names with this process id as a suffix.
  const std::string pid = std::to_string(getpid());
  const std::vector<std::string> theirs = {"1.job.tmp", "1.pdf.tmp", "1.job.tmp" + pid, "1.pdf.tmp" + pid};
  for (const std::string& name : theirs) std::ofstream(queue / name, std::ios::binary) << "the user's own";
  PSZ data[2] = {const_cast<PSZ>("PRINTER1"), const_cast<PSZ>("PSCRIPT")};
  HDC hdc = DevOpenDC(hab_, OD_QUEUED, "*", 2, data, 0);
  ASSERT_NE(hdc, 0u);
  ASSERT_EQ(DevEscape(hdc, DEVESC_STARTDOC, 1, (PBYTE) "x", nullptr, nullptr), DEV_OK);
  ASSERT_EQ(DevEscape(hdc, DEVESC_ENDDOC, 0, nullptr, nullptr, nullptr), DEV_OK);
  DevCloseDC(hdc);
  EXPECT_TRUE(fs::exists(queue / "1.job"));
  EXPECT_EQ(pdf_pages(queue / "1.pdf"), 1);
  for (const std::string& name : theirs) {
    std::ifstream in(queue / name, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the user's own") << name;
  }
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(queue)) files += e.is_regular_file();
  // Six files: the four pre-made ones, plus 1.job and 1.pdf.
  EXPECT_EQ(files, theirs.size() + 2) << "no scratch file of the job is left";
}

TEST_F(PdfPrinting, AFullDiskFailsTheJobAndLeavesNeitherFile) {
  ASSERT_TRUE(PrfSeedDesktopFixtures());
  PSZ data[2] = {const_cast<PSZ>("PRINTER1"), const_cast<PSZ>("PSCRIPT")};
  HDC hdc = DevOpenDC(hab_, OD_QUEUED, "*", 2, data, 0);
  ASSERT_NE(hdc, 0u);
  ASSERT_EQ(DevEscape(hdc, DEVESC_STARTDOC, 1, (PBYTE) "x", nullptr, nullptr), DEV_OK);
  // The job file's write meets a full disk.
  os2::sys::calls().write = [](int, const void*, size_t) -> ssize_t {
    errno = ENOSPC;
    return -1;
  };
  EXPECT_EQ(DevEscape(hdc, DEVESC_ENDDOC, 0, nullptr, nullptr, nullptr), DEVESC_ERROR);
  os2::sys::reset_calls();
  DevCloseDC(hdc);
  fs::path queue = root_ / "spool" / "PRINTER1";
  // Neither the finished files nor scratch files of these names remain.
  for (const char* name : {"1.job", "1.pdf", "1.job.tmp", "1.pdf.tmp"})
    EXPECT_FALSE(fs::exists(queue / name)) << name;
}

TEST_F(PdfPrinting, AnAbortedJobWritesNeitherFile) {
  ASSERT_TRUE(PrfSeedDesktopFixtures());
  HBITMAP hbm = small_bitmap(hab_);
  RECTL target;
  // The broken blit aborts the document before ENDDOC, so no PDF is made either.
  EXPECT_FALSE(print_bitmap(hab_, hbm, 16, 8, "Trace t.trc", true, target));
  EXPECT_TRUE(jobs().empty());
}

}  // namespace
}  // namespace pmtest
