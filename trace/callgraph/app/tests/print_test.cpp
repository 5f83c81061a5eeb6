// Printing the graph window through the spooler stand-in: the job's title,
// box and stretched image as recorded, the job file and its PDF read by
// poppler, the failures that end in "Printer error", the monochrome copy of
// a 2.00 system, and a "\SEM32\PRINT" that another instance holds.
#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "app_fixture.h"
#include "os2/dos_sem.h"
#include "os2/dos_timer.h"
#include "pm_record.h"
#include "vorndale_internal.h"

namespace apptest {
namespace {

void EXPENTRY firstPaint(HWND control, HWND, HPS hps, MPARAM, MPARAM, ULONG) {
  vorndale_app::setUpPrinting(control, hps);
}

std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    std::array<char, 4096> buffer;
    for (std::size_t n; (n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) out.append(buffer.data(), n);
    pclose(pipe);
  }
  return out;
}

// A PGM (P5) file's pixels, 8-bit grey.
struct Grey {
  int cx = 0, cy = 0;
  std::string px;
  int at(int x, int y) const { return static_cast<unsigned char>(px[std::size_t(y) * std::size_t(cx) + std::size_t(x)]); }
};
Grey readPgm(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int max = 0;
  Grey g;
  in >> magic >> g.cx >> g.cy >> max;
  in.get();
  g.px.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (magic != "P5" || g.px.size() != std::size_t(g.cx) * std::size_t(g.cy)) g = Grey{};
  return g;
}

class PrintTest : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    ASSERT_EQ(load(program(true)), 0);
    title_ = jobTitle(trace_);
  }
  // The job's title: the program's title prefix and the trace's name, cut
  // to 127 characters (the trace lies in the temporary directory, at any
  // depth).
  static std::string jobTitle(const std::string& trace) { return ("Vorndale - " + trace).substr(0, 127); }
  // The graph window's first paint sets printing up.
  void armPrinting() {
    VOLMSETTINGS s{};
    s.flMask = VOLMS_CALLBACK;
    s.pfnPaint = firstPaint;
    ASSERT_EQ(LONGFROMMR(WinSendMsg(graph_, VM_SETSETTINGS, nullptr, MPFROMP(&s))), 0);
    WinInvalidateRect(graph_, nullptr, FALSE);
    ASSERT_TRUE(driver_->wait_idle());
  }
  void print() {
    pmtest::clear_recording();
    vorndale_app::printGraph();
    ASSERT_TRUE(driver_->wait_idle());
  }
  fs::path queue() const { return dir_ / "spool" / PRF_FIXTURE_PRINTER; }
  std::vector<pmtest::RecOp> printed() {
    auto lists = pmtest::lists_of_kind(pmtest::recorded_lists(), "print");
    std::vector<pmtest::RecOp> ops;
    for (const auto& l : lists) ops.insert(ops.end(), l.ops.begin(), l.ops.end());
    return ops;
  }
  // The source of the blit that converted the window's copy for the printer.
  std::string convertedCopy() {
    for (const auto& l : pmtest::recorded_lists())
      for (const auto& op : l.ops)
        if (op.kind == "blit" && op.source.rfind("bitmap ", 0) == 0 && l.kind == "memory") return op.source;
    return "";
  }
  void expectPrinterError() {
    const auto boxes = driver_->log("msgbox");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("text=\"Printer error.  Print function aborted\""), std::string::npos) << boxes[0];
    EXPECT_NE(boxes[0].find("caption=\"" + title_ + "\""), std::string::npos) << boxes[0];
    EXPECT_NE(boxes[0].find("owner=" + std::to_string(graph_) + " id=0 "), std::string::npos) << boxes[0];
    EXPECT_FALSE(fs::exists(queue() / "1.job"));
  }
  std::string title_;
};

TEST_F(PrintTest, OnePageWithTitleBoxAndStretchedWindow) {
  armPrinting();
  // The print thread runs one step below the main thread's priority.
  LONG priorities[8] = {};
  ASSERT_EQ(SeamPriorities(priorities, 2), 1u);
  EXPECT_EQ(priorities[0], PRTYS_THREAD);
  EXPECT_EQ(priorities[1], PRTYC_NOCHANGE);
  EXPECT_EQ(priorities[2], -1);
  const HPOINTER pointer = WinQueryPointer(HWND_DESKTOP);
  print();
  EXPECT_EQ(WinQueryPointer(HWND_DESKTOP), pointer);  // the wait pointer only while the window is copied
  ASSERT_TRUE(fs::exists(queue() / "1.job"));
  std::ifstream job(queue() / "1.job");
  std::stringstream text;
  text << job.rdbuf();
  EXPECT_NE(text.str().find("PM_Q_STD"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find(title_), std::string::npos);

  // A4 is 210 x 297 mm: 10 mm left and bottom, 20 mm right, 30 mm top.
  const auto ops = printed();
  const auto blits = pmtest::ops_of_kind(ops, "blit");
  ASSERT_EQ(blits.size(), 1u);
  const RECTL r = pmtest::extent(blits[0]);
  EXPECT_EQ(r.xLeft, 100);
  EXPECT_EQ(r.yBottom, 100);
  EXPECT_EQ(r.xRight, 2100 - 200);
  EXPECT_EQ(r.yTop, 2970 - 300);
  EXPECT_EQ(blits[0].control, 0x66);
  const pmtest::RecOp* title = pmtest::find_text(ops, title_);
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->pts[0].x, 105);
  EXPECT_EQ(title->pts[0].y, 2970 - 200);
  const auto boxes = pmtest::ops_of_kind(ops, "box");
  ASSERT_EQ(boxes.size(), 1u);
  const RECTL b = pmtest::extent(boxes[0]);
  EXPECT_EQ(boxes[0].line_width, MAKEFIXED(3, 0));
  EXPECT_EQ(b.xLeft, 100);
  EXPECT_LT(b.yBottom, 2770);
  EXPECT_GT(b.yTop, 2770);
  EXPECT_GT(b.xRight, 105 + LONG(title_.size()) * 10);

  // The PDF as poppler reads it: one A4 page; inside the image rectangle
  // the inverted graph window (the window's black background comes out
  // light), white margins around it.
  const fs::path pdf = queue() / "1.pdf";
  ASSERT_TRUE(fs::exists(pdf));
  const std::string info = run("pdfinfo '" + pdf.string() + "'");
  EXPECT_NE(info.find("Pages:           1\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Title:           " + title_ + "\n"), std::string::npos) << info;
  EXPECT_NE(info.find("595.276 x 841.89 pts (A4)"), std::string::npos) << info;
  run("pdftoppm -scale-to-x 210 -scale-to-y 297 -gray '" + pdf.string() + "' '" + (dir_ / "page").string() + "'");
  const Grey page = readPgm(dir_ / "page-1.pgm");
  ASSERT_EQ(page.cx, 210);
  ASSERT_EQ(page.cy, 297);
  // One pixel a millimetre, top row first.
  EXPECT_EQ(page.at(5, 150), 255);    // left margin
  EXPECT_EQ(page.at(200, 150), 255);  // right margin
  EXPECT_EQ(page.at(100, 292), 255);  // bottom margin
  int dark = 0, inside = 0;
  for (int y = 32; y < 285; ++y)
    for (int x = 12; x < 188; ++x, ++inside) dark += page.at(x, y) < 128;
  EXPECT_GT(dark, 0);
  EXPECT_LT(dark, inside);
}

// A trace name that makes the title longer than 127 characters, whatever
// the temporary directory: the job, the page's title line, the document's
// title and the error box's caption all hold the first 127.
TEST_F(PrintTest, LongTraceNameCutsTheTitle) {
  trace_ = (dir_ / (std::string(130, 'N') + ".TRC")).string();
  vorndale_app::programState().trace_file = trace_;
  ASSERT_EQ(load(program(true)), 0);
  title_ = jobTitle(trace_);
  ASSERT_EQ(title_.size(), 127u);
  const std::string longer = "Vorndale - " + trace_.substr(0, 127 - 11 + 1);
  armPrinting();
  print();
  std::ifstream job(queue() / "1.job");
  std::stringstream text;
  text << job.rdbuf();
  EXPECT_NE(text.str().find(title_), std::string::npos) << text.str();
  EXPECT_EQ(text.str().find(longer), std::string::npos) << text.str();
  const auto ops = printed();
  const pmtest::RecOp* line = pmtest::find_text(ops, title_);
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(pmtest::find_text(ops, longer), nullptr);
  const std::string info = run("pdfinfo '" + (queue() / "1.pdf").string() + "'");
  EXPECT_NE(info.find("Title:           " + title_ + "\n"), std::string::npos) << info;

  ASSERT_TRUE(PrfWriteProfileString(HINI_SYSTEMPROFILE, "PM_SPOOLER", "PRINTER", nullptr));
  for (const auto& e : fs::directory_iterator(queue())) fs::remove(e.path());
  driver_->on_message_box({0, "Printer error.*", -1}, pmtest::MessageBoxAnswer{});
  print();
  expectPrinterError();
}

TEST_F(PrintTest, NoDefaultPrinterShowsPrinterError) {
  ASSERT_TRUE(PrfWriteProfileString(HINI_SYSTEMPROFILE, "PM_SPOOLER", "PRINTER", nullptr));
  armPrinting();
  driver_->on_message_box({0, "Printer error.*", -1}, pmtest::MessageBoxAnswer{});
  print();
  expectPrinterError();
}

TEST_F(PrintTest, FailedBlitAbortsTheDocument) {
  armPrinting();
  driver_->on_message_box({0, "Printer error.*", -1}, pmtest::MessageBoxAnswer{});
  SeamFailPrinterBlit(TRUE);
  print();
  expectPrinterError();
  EXPECT_TRUE(!fs::exists(queue()) || fs::is_empty(queue()));
}

// A printer that marks no form as current prints nothing.
TEST_F(PrintTest, NoCurrentFormShowsPrinterError) {
  armPrinting();
  driver_->on_message_box({0, "Printer error.*", -1}, pmtest::MessageBoxAnswer{});
  SeamNoCurrentForm(TRUE);
  print();
  expectPrinterError();
}

// A printer description without its queue field is refused.
TEST_F(PrintTest, IncompletePrinterDescriptionShowsPrinterError) {
  ASSERT_TRUE(PrfWriteProfileString(HINI_SYSTEMPROFILE, "PM_SPOOLER_PRINTER", PRF_FIXTURE_PRINTER, "LPT1;PSCRIPT"));
  armPrinting();
  driver_->on_message_box({0, "Printer error.*", -1}, pmtest::MessageBoxAnswer{});
  print();
  expectPrinterError();
}

TEST_F(PrintTest, CopyHasSixteenColoursFrom210AndOneBitBefore) {
  const struct {
    ULONG major, minor;
    const char* bits;
  } cases[] = {{20, 0, "x1"}, {20, 9, "x1"}, {20, 10, "x4"}, {21, 0, "x4"}};
  armPrinting();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
    SeamPinSystemVersion(c.major, c.minor);
    print();
    const std::string source = convertedCopy();
    ASSERT_GE(source.size(), 2u);
    EXPECT_EQ(source.substr(source.size() - 2), c.bits) << source;
  }
  // On 2.00 the printed page holds black and white only; on 2.10 the graph's
  // colours come out as greys.
  auto greys = [&](ULONG minor) {
    SeamPinSystemVersion(20, minor);
    for (const auto& e : fs::directory_iterator(queue())) fs::remove(e.path());
    print();
    const fs::path pdf = queue() / "1.pdf";
    EXPECT_TRUE(fs::exists(pdf));
    const fs::path stem = dir_ / ("v" + std::to_string(minor));
    // At 254 dpi a pixel is 0.1 mm, the printer's unit: the window's 600 x
    // 400 pels fill (100, 100)-(1900, 2670), each 3 x 6.425 pixels; read at
    // their centres.
    run("pdftoppm -r 254 -gray '" + pdf.string() + "' '" + stem.string() + "'");
    const Grey page = readPgm(stem.string() + "-1.pgm");
    EXPECT_GE(page.cx, 2100);
    int count = 0;
    for (int j = 0; j < 400 && page.cy >= 2970 && page.cx >= 2100; ++j)
      for (int i = 0; i < 600; ++i) {
        const int v = page.at(100 + i * 3 + 1, 300 + int((j + 0.5) * 6.425));
        count += v > 40 && v < 215;
      }
    return count;
  };
  const int mono = greys(0), colour = greys(10);
  EXPECT_GT(colour, 500);
  EXPECT_LT(mono * 20, colour) << mono << " " << colour;
}

TEST(PrinterDescription, FieldsOfTheProfileEntries) {
  const struct {
    const char *printer, *description;
    bool ok;
    const char *name, *driver, *device, *queue;
  } cases[] = {
      {"PRINTER1;", "LPT1;PSCRIPT.Generic PostScript Printer;PRINTER1;;", true, "PRINTER1", "PSCRIPT",
       "Generic PostScript Printer", "PRINTER1"},
      {"P;other", "LPT2;IBMNULL,X;Q.R,S;", true, "P", "IBMNULL", "", "Q"},
      {"P", "A;B.C,D;E,F", true, "P", "B", "C", "E"},
      {"P", "LPT1;PSCRIPT", false, "P", "", "", ""},     // no queue field
      {"P", "LPT1;;Q;", false, "P", "", "", "Q"},        // no driver
      {"P", "LPT1;DRV;;", false, "P", "DRV", "", ""},    // an empty queue
      {";P", "LPT1;DRV;Q", false, "", "", "", ""},       // no name
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.printer) + " / " + c.description);
    vorndale_app::PrinterDescription d;
    EXPECT_EQ(vorndale_app::parsePrinterDescription(c.printer, c.description, d), c.ok);
    EXPECT_EQ(d.name, c.name);
    if (!c.ok && d.name.empty()) continue;
    EXPECT_EQ(d.driver, c.driver);
    EXPECT_EQ(d.device, c.device);
    EXPECT_EQ(d.queue, c.queue);
  }
}

// The printer's description against a model of the rules: every name entry
// and every description of up to four fields, the driver and queue fields
// each every arrangement of a word, ".", "," and another word. The model:
// the name is the entry up to its first ";"; the driver the second field up
// to its first ".", "," or ";"; the device the second field's part after its
// first "." up to the next "," or ";"; the queue the third field up to its
// first ".", "," or ";". Printing needs a name, a driver and a queue.
TEST(PrinterDescription, EveryArrangementOfTheFieldsAgainstTheModel) {
  const char* const names[] = {"", "P", "P;", "P;other", ";P"};
  const char* const fields[] = {"", "A", "A.B", "A,B", "A.B,C", "A,B.C", ".B", "A.", ",B", "A.B.C"};
  auto upto = [](const std::string& s, const char* stops) { return s.substr(0, s.find_first_of(stops)); };
  std::size_t cases = 0, failed = 0;
  for (const char* name : names)
    for (int count = 1; count <= 4; ++count)
      for (const char* second : fields)
        for (const char* third : fields) {
          if (count < 3 && *third) continue;
          if (count < 2 && *second) continue;
          std::string description = "LPT1";
          if (count >= 2) description += std::string(";") + second;
          if (count >= 3) description += std::string(";") + third;
          if (count >= 4) description += ";";
          ++cases;
          SCOPED_TRACE(std::string(name) + " / " + description);
          const std::string want_name = upto(name, ";");
          const std::string want_driver = upto(second, ".,;");
          const std::string s2 = second;
          const std::string want_device =
              s2.find('.') == std::string::npos ? "" : upto(s2.substr(s2.find('.') + 1), ",;");
          const std::string want_queue = upto(third, ".,;");
          const bool want_ok = !want_name.empty() && count >= 3 && !want_driver.empty() && !want_queue.empty();
          vorndale_app::PrinterDescription d;
          const bool ok = vorndale_app::parsePrinterDescription(name, description, d);
          EXPECT_EQ(ok, want_ok);
          if (ok) {
            EXPECT_EQ(d.name, want_name);
            EXPECT_EQ(d.driver, want_driver);
            EXPECT_EQ(d.device, want_device);
            EXPECT_EQ(d.queue, want_queue);
          }
          if (HasFailure()) ++failed;
          if (failed) return;
        }
  std::printf("printer descriptions: %zu cases\n", cases);
}

// Another instance holds "\SEM32\PRINT": this one prints with a semaphore of
// its own and never posts the other's.
TEST_F(PrintTest, SecondInstanceWaitsOnItsOwnSemaphore) {
  HEV other = 0;
  ASSERT_EQ(DosCreateEventSem("\\SEM32\\PRINT", &other, 0, FALSE), NO_ERROR);
  armPrinting();
  print();
  EXPECT_TRUE(fs::exists(queue() / "1.job"));
  ULONG posts = 0;
  EXPECT_EQ(DosQueryEventSem(other, &posts), NO_ERROR);
  EXPECT_EQ(posts, 0u);
  DosCloseEventSem(other);
}

}  // namespace
}  // namespace apptest
