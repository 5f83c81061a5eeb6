// Message boxes: formatting with exactly the arguments given, captions and
// alarms by icon, the help hook, and the loader's messages.
#include <gtest/gtest.h>

#include "box_log.h"
#include "ui/ui.h"

namespace {

using browser::format_message;
using browser::MessageArg;

TEST(FormatMessage, ExactlyTheArgumentsGiven) {
  struct Case {
    std::string templ;
    std::vector<MessageArg> args;
    std::string expect;
  };
  // Read from the rows: a missing argument formats as empty ("one and "), the conversion letter
  // does not force a type ("%d" shows "text", "%s" shows 12), "%%" becomes "%", an unknown "%q"
  // stays as written, and "%7d" right-aligns 42 in seven columns as five spaces and "42".
  const Case cases[] = {
      {"plain", {}, "plain"},
      {"file %s.", {"a.tvl"}, "file a.tvl."},
      {"%s and %s", {"one"}, "one and "},
      // An empty or zero argument never drops the ones after it.
      {"[%s][%s][%d]", {"", "b", 0}, "[][b][0]"},
      {"rc=%d, %ld", {0L, 112L}, "rc=0, 112"},
      {"time=%s.%s", {1L, "050"}, "time=1.050"},
      {"%7d|%-4s|", {42L, "ab"}, "     42|ab  |"},
      {"%s", {12L}, "12"},
      {"%d", {"text"}, "text"},
      {"100%% done %q", {}, "100% done %q"},
      {"%s%s%s%s%s%s", {"1", "2", "3", "4", "5", "6"}, "123456"},
  };
  for (const Case& c : cases) {
    // Labels any failure with the template, since one test runs every row.
    SCOPED_TRACE(c.templ);
    std::string out;
    // format_message takes a braced list, so each case's vector is spread by its size; the default
    // branch reads six elements and is reached only by the six-argument case, the largest in the
    // table.
    switch (c.args.size()) {
      case 0: out = format_message(c.templ, {}); break;
      case 1: out = format_message(c.templ, {c.args[0]}); break;
      case 2: out = format_message(c.templ, {c.args[0], c.args[1]}); break;
      case 3: out = format_message(c.templ, {c.args[0], c.args[1], c.args[2]}); break;
      default:
        out = format_message(c.templ, {c.args[0], c.args[1], c.args[2], c.args[3], c.args[4], c.args[5]});
        break;
    }
    EXPECT_EQ(out, c.expect);
  }
}

// The template's own words always show: a long text argument keeps its
// beginning and end around "...", one the platform's paths reach shows whole.
TEST(FormatMessage, TheReasonAlwaysShows) {
  // A 260-character path is shown whole. The 1000-character argument is cut to its first 148 and
  // last 149 characters around "...", 300 in all.
  const std::string path260(260, 'p');
  EXPECT_EQ(format_message("The path %s does not exist.", {path260}), "The path " + path260 + " does not exist.");
  const std::string shown = std::string(148, 'a') + "..." + std::string(149, 'z');
  EXPECT_EQ(format_message("The path %s is longer than %d characters.", {std::string(600, 'a') + std::string(400, 'z'), 260L}),
            "The path " + shown + " is longer than 260 characters.");
  // The 301-character argument also comes out at a fixed length, kMessageArgumentShown.
  EXPECT_EQ(format_message("%s", {std::string(301, 'x')}).size(), browser::kMessageArgumentShown);
  // A field width is not cut like an argument: "%999s" pads "x" with 998 spaces to 999 characters.
  EXPECT_EQ(format_message("%999s|", {"x"}), std::string(998, ' ') + "x|");
}

// Each test gets an anchor block and a message queue from the window API before box recording
// starts; TearDown releases them in reverse order.
class Boxes : public testing::Test {
 protected:
  void SetUp() override {
    hab_ = WinInitialize(0);
    hmq_ = WinCreateMsgQueue(hab_, 0);
    testing_boxes::start();
  }
  void TearDown() override {
    testing_boxes::stop();
    WinDestroyMsgQueue(hmq_);
    WinTerminate(hab_);
  }
  HAB hab_ = 0;
  HMQ hmq_ = 0;
};

TEST_F(Boxes, CaptionStyleAndResultByBox) {
  struct Case {
    const browser::MessageBox* box;
    ULONG style;
  };
  const Case cases[] = {
      {&browser::error_box, 0x4040},        {&browser::warning_box, 0x4020},
      {&browser::info_box, 0x4030},         {&browser::help_error_box, 0x6040},
      {&browser::help_warning_box, 0x6020}, {&browser::help_info_box, 0x6030},
  };
  for (const Case& c : cases) {
    // clear() empties the record, so shown()[0] is the box from this pass.
    testing_boxes::clear();
    // Every box in the table returns MBID_OK and records one box with the same caption and the
    // text of string 29777; only the style differs.
    EXPECT_EQ(browser::MessageBox::report(*c.box, 29777, HWND_DESKTOP), ULONG(MBID_OK));
    ASSERT_EQ(testing_boxes::shown().size(), 1u);
    const testing_boxes::Shown& s = testing_boxes::shown()[0];
    EXPECT_EQ(s.style, c.style);
    EXPECT_EQ(s.caption, "Browser");
    EXPECT_EQ(s.text, "A maximum of 100 browser files can be loaded on the KTVL command line.");
  }
}

TEST_F(Boxes, UnknownStringShowsNothing) {
  // An unknown string id returns 0xFFFF and records no box.
  EXPECT_EQ(browser::MessageBox::report(browser::error_box, 9999, HWND_DESKTOP), 0xFFFFu);
  EXPECT_TRUE(testing_boxes::shown().empty());
}

// Records each panel passed to the help target, in call order.
std::vector<ULONG> g_panels;
void open_panel(ULONG panel) { g_panels.push_back(panel); }

TEST_F(Boxes, HelpHookOpensTheMessagesPanel) {
  browser::set_help_target(hab_, open_panel);
  g_panels.clear();
  RECTL r{};
  // The hook returns FALSE in both calls. The panel comes from the third argument when it is
  // nonzero (30688), and from the fourth when the third is 0 (29777).
  EXPECT_EQ(browser::message_help_hook(hab_, 0, 30688, 7, &r), FALSE);
  EXPECT_EQ(browser::message_help_hook(hab_, 0, 0, 29777, &r), FALSE);
  EXPECT_EQ(g_panels, (std::vector<ULONG>{30688, 29777}));
  // Clears the target so no later test calls open_panel through a stale hook.
  browser::set_help_target(0, nullptr);
}

TEST_F(Boxes, LoaderMessagesGoToTheirBoxes) {
  // The "x.tvl" argument goes into the loader's text. The recorded styles match error_box and
  // help_error_box in the style table above.
  browser::loader_message_boxes().report(tvl::Box::error, 28786, "x.tvl");
  browser::loader_message_boxes().report(tvl::Box::help_error, 28872, "");
  ASSERT_EQ(testing_boxes::shown().size(), 2u);
  EXPECT_EQ(testing_boxes::shown()[0].text, "The browser file x.tvl could not be found.");
  EXPECT_EQ(testing_boxes::shown()[0].style, 0x4040u);
  EXPECT_EQ(testing_boxes::shown()[1].style, 0x6040u);
}

}  // namespace
