// The plug-in's message boxes through the support library's show_message,
// read from the window system driver's message-box log; the help instance;
// and the list checks against real directories, files and masks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>

#include "compile/compile.h"
#include "os2/os2.h"
#include "pm_testkit.h"

namespace fs = std::filesystem;
using namespace support;

namespace {

class Messages : public ::testing::Test {
 protected:
  void SetUp() override {
    hab_ = WinInitialize(0);
    hmq_ = WinCreateMsgQueue(hab_, 0);
    ASSERT_NE(hmq_, 0u);
    // show_message_id and report_no_memory read their message texts from this module, so the test
    // stops here if the module cannot be found.
    ASSERT_EQ(PmResQueryModuleHandle("QVRNYCX2", &module_), NO_ERROR);
    context_ = {};
    context_.hab = hab_;
    context_.resource_module = module_;
    context_.title = "Zeq Quillon Tools Compiler Options";
    context_.owner = HWND_DESKTOP;
    // The directory is named after the running test, so tests do not share files. remove_all
    // clears whatever an earlier run that never reached TearDown left behind.
    dir_ = fs::temp_directory_path() /
           ("plugin_msg_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "sub");
    // file.c is a file inside a path list and the match for the "*.c" mask. file_for_directory.c
    // is named where a directory is wanted, which draws box 20004.
    std::ofstream(dir_ / "file.c") << "x";
    std::ofstream(dir_ / "file_for_directory.c") << "x";
  }
  void TearDown() override {
    EXPECT_TRUE(driver_.failures().empty()) << (driver_.failures().empty() ? "" : driver_.failures()[0]);
    // Teardown runs in the reverse order of SetUp: the files go first, then the queue, and
    // WinTerminate comes last.
    fs::remove_all(dir_);
    WinDestroyMsgQueue(hmq_);
    WinTerminate(hab_);
  }
  // The style and text of each logged message box.
  std::vector<std::pair<ULONG, std::string>> boxes() {
    // boxes() returns the whole msgbox log on every call, so callers record its size first and
    // compare only the entries added after it.
    std::vector<std::pair<ULONG, std::string>> out;
    // Group 2 is the style, parsed as hex, and group 3 is the text. The greedy ".*" runs to the
    // last quote on the line, so texts that contain quotes stay whole. Lines that do not match are
    // dropped, and the id group is not used.
    static const std::regex kLine("id=(\\d+) style=0x([0-9A-F]+) caption=\"[^\"]*\" text=\"(.*)\"");
    for (const std::string& line : driver_.log("msgbox")) {
      std::smatch m;
      if (std::regex_search(line, m, kLine)) out.emplace_back(std::stoul(m[2], nullptr, 16), m[3]);
    }
    return out;
  }
  ULONG show(ULONG id, ULONG answer = MBID_OK) {
    // The answer is registered with the driver for this id before the box is shown, so
    // show_message_id gets it back without user input and returns it.
    driver_.on_message_box({static_cast<int>(id), "", -1}, {answer, false, nullptr});
    return show_message_id(context_, compile::compile_message_styles(), id);
  }

  HAB hab_ = 0;
  HMQ hmq_ = 0;
  HMODULE module_ = 0;
  message_context context_{};
  pmtest::Driver driver_;
  fs::path dir_;
};

}  // namespace

// The table holds 34 ids. Each id is shown twice, without and with a help instance, and the logged
// style must equal MB_MOVEABLE plus the row's icon and buttons. MB_HELP is added only when an
// instance is set and the row's flag is true.
TEST_F(Messages, StyleOfEveryIdWithAndWithoutHelp) {
  // Icon and buttons, and whether Help may show, as the product has them.
  const ULONG W = MB_ICONEXCLAMATION, E = MB_ICONHAND, I = MB_ICONASTERISK;
  const std::map<ULONG, std::pair<ULONG, bool>> expected = {
      {2050, {E | MB_OK, false}},    {2051, {W | MB_OK, true}},     {2052, {W | MB_OK, true}},
      {2053, {W | MB_OK, true}},     {2054, {W | MB_OK, true}},     {2055, {W | MB_OK, true}},
      {2056, {W | MB_OK, true}},     {2057, {W | MB_OK, true}},     {2058, {W | MB_OK, true}},
      {2059, {W | MB_YESNO, true}},  {2060, {W | MB_OK, true}},     {2061, {W | MB_OK, true}},     {2062, {W | MB_OK, false}},
      {2063, {W | MB_OK, true}},     {2064, {W | MB_OK, true}},     {2076, {E | MB_ENTER, true}},
      {2077, {E | MB_ENTER, true}},  {2078, {E | MB_ENTER, true}},  {2079, {E | MB_ENTER, true}},
      {6702, {W | MB_OK, true}},     {6706, {W | MB_YESNO, true}},  {6707, {W | MB_YESNO, true}},
      {6709, {I | MB_OK, true}},     {6716, {W | MB_YESNO, true}},  {6717, {W | MB_YESNO, true}},
      {6718, {W | MB_YESNO, true}},  {6719, {W | MB_YESNO, true}},  {8001, {W | MB_OK, false}},
      {8002, {W | MB_OK, false}},    {8011, {E | MB_ENTER, true}},  {20003, {W | MB_OK, true}},
      {20004, {W | MB_OK, true}},    {20005, {W | MB_OK, true}},    {20007, {W | MB_YESNO, true}},
  };
  // The table must be as long as the plug-in's own style table, so a row added on either side
  // without the other fails here.
  ASSERT_EQ(compile::compile_message_styles().size(), expected.size());
  // The handle 0x1234 is only tested for being nonzero. With it, rows marked true gain MB_HELP;
  // for example 2051 becomes MB_MOVEABLE|MB_ICONEXCLAMATION|MB_OK|MB_HELP, while 2050 stays
  // without MB_HELP.
  for (HWND help : {HWND(0), HWND(0x1234)}) {
    context_.help_instance = help;
    // The second pass starts after the first pass's 34 entries, so indexes into the log begin at
    // this count.
    size_t start = boxes().size();
    for (const auto& [id, row] : expected) {
      // Masking with 0x000F leaves the button choice without the icon bits, so each box is
      // answered with a button it has. For example, 2059 (MB_YESNO) gets MBID_YES and 2076
      // (MB_ENTER) gets MBID_ENTER.
      ULONG buttons = row.first & 0x000F;
      show(id, buttons == MB_YESNO ? MBID_YES : buttons == MB_ENTER ? MBID_ENTER : MBID_OK);
    }
    auto logged = boxes();
    ASSERT_EQ(logged.size() - start, expected.size());
    size_t i = start;
    // The map is walked in the same key order as the showing loop, so the i-th new log entry
    // belongs to the i-th id.
    for (const auto& [id, row] : expected) {
      ULONG style = MB_MOVEABLE | row.first | (help != 0 && row.second ? MB_HELP : 0);
      EXPECT_EQ(logged[i].first, style) << id;
      // A nonempty text shows that the module holds a message for the id.
      EXPECT_FALSE(logged[i].second.empty()) << id;
      ++i;
    }
  }
}

TEST_F(Messages, InsertsFillTheTextAndLongOnesAreCut) {
  // Box 2051 fills its placeholders with both inserts, giving the path in angle brackets and
  // "<87>" as the return code.
  context_.text_insert = "C:\\proj\\a.prj";
  context_.rc_insert = 87;
  EXPECT_EQ(show(2051), ULONG(MBID_OK));
  context_.text_insert = "101000";
  // Only the text insert changes; rc_insert stays at 87. The YES answer is both returned and
  // stored in context_.result.
  EXPECT_EQ(show(2059, MBID_YES), ULONG(MBID_YES));
  EXPECT_EQ(context_.result, ULONG(MBID_YES));
  // The 600-character insert is far longer than the 259-character limit on a shown text.
  // long_insert lives to the end of the test, so the pointer handed to the context stays valid.
  std::string long_insert(600, 'p');
  context_.text_insert = long_insert.c_str();
  // 260 appears in box 20005's text as the maximum length.
  context_.rc_insert = 260;
  show(20005);
  show(2079, MBID_ENTER);
  // Id 9999 has neither a text in the module nor a row in the style table, yet a box is still
  // shown: its style is only MB_MOVEABLE and its text is empty (logged[4]). show_message takes the
  // id from context_.message_id.
  context_.help_id = context_.message_id = 9999;  // no text, no row
  driver_.on_message_box({9999, "", -1}, {MBID_OK, false, nullptr});
  show_message(context_, compile::compile_message_styles());
  auto logged = boxes();
  ASSERT_EQ(logged.size(), 5u);
  EXPECT_EQ(logged[0].second,
            "There was an unexpected return code while validating the path: <C:\\proj\\a.prj>, return code = <87>.");
  EXPECT_EQ(logged[1].second,
            "You are using a compiler options file from version <101000> of the Fendrel/2. Would you like to convert "
            "to the current version?");
  // 259 characters: the message's own text whole, the insert cut to the
  // room it leaves.
  const std::string limit_tail = "...> is longer than the maximum length <260> permitted by the operating system.";
  // Worked numbers: "The path name <" is 15 characters and limit_tail is 79, so 259 - 15 - 79 =
  // 165 of the 600 'p's remain, followed by the "..." that begins the tail.
  EXPECT_EQ(logged[2].second, "The path name <" + std::string(259 - 15 - limit_tail.size(), 'p') + limit_tail);
  // Box 2079 is cut without "...": the 34-character prefix and the closing ">." (2 characters)
  // leave 259 - 34 - 2 = 223 'p's.
  EXPECT_EQ(logged[3].second, "Unable to close the projecf file <" + std::string(259 - 34 - 2, 'p') + ">.");
  EXPECT_EQ(logged[4].first, ULONG(MB_MOVEABLE));
  EXPECT_EQ(logged[4].second, "");
}

TEST_F(Messages, NoMemoryAndHelpInstance) {
  // The no-memory box is scripted under id 0 and answered with ENTER.
  driver_.on_message_box({0, "", -1}, {MBID_ENTER, false, nullptr});
  // report_no_memory returns 8, whatever the answer, and logs a box with the fixed style 0x4047.
  EXPECT_EQ(report_no_memory(hab_, module_, HWND_DESKTOP, "Caption"), 8u);
  auto logged = boxes();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].first, 0x4047u);
  EXPECT_EQ(logged[0].second, "Not enough memory to complete the task.");

  // Help libraries missing along HELP: no instance, the help manager's code kept.
  setenv("HELP", dir_.c_str(), 1);
  context_.help_id = 609;
  context_.help_libraries = "QVRNYCX.HLP QVRNCPRC.HLP";
  EXPECT_EQ(create_help(context_), HWND(0));
  // On failure, create_help returns no instance and leaves the help manager's error code in
  // rc_insert. show(8001) then prints that code in angle brackets.
  EXPECT_EQ(context_.rc_insert, HMERR_OPEN_LIB_FILE);
  show(8001);
  EXPECT_NE(boxes().back().second.find("<" + std::to_string(HMERR_OPEN_LIB_FILE) + ">"), std::string::npos);
  // HELP is unset here because no ASSERT between setenv and this line can end the test early.
  unsetenv("HELP");
}

TEST_F(Messages, ListChecksByPathKind) {
  const std::string d = dir_.string();
  // Each case scripts the boxes it expects and the validator's return value. Both ';' and a
  // newline split a list, and a blank entry is skipped without a box. A missing directory asks
  // 20007: YES gives 0 and NO gives 6. "too_long" is 8 + 252 = 260 characters and draws 20005.
  // "one_below_limit" is 15 + 244 = 259 characters, so it passes the length check and is asked
  // about as missing.
  struct Case {
    const char* name;
    int kind;  // 0 directories, 1 paths, 2 masks
    std::string list;
    std::vector<std::pair<ULONG, ULONG>> boxes;  // id, answer
    int result;
    // Only "mask_invalid_name" raises the limit, to 1000. Its 300-character name is then not
    // stopped by the 260 check and draws 2051 instead.
    uint32_t max_path = 260;
  } cases[] = {
      {"two_directories_and_empty", 0, d + "; ;" + d + "/sub", {}, 0},
      {"missing_accepted", 0, d + ";" + d + "/missing_accepted", {{20007, MBID_YES}}, 0},
      {"missing_declined", 0, d + "\n" + d + "/missing_declined", {{20007, MBID_NO}}, 6},
      {"path_not_found", 0, d + "/path_not_found/deeper", {{20007, MBID_NO}}, 6},
      {"file_for_directory", 0, d + "/file_for_directory.c", {{20004, MBID_OK}}, 4},
      {"file_in_path_list", 1, d + "/file.c;" + d, {}, 0},
      {"unknown_drive", 1, "Q:/unknown_drive", {{2051, MBID_OK}}, 3},
      {"mask_matches", 2, d + "/*.c", {}, 0},
      {"mask_matches_nothing", 2, d + "/mask_matches_nothing*.zz", {{6719, MBID_NO}}, 6},
      {"mask_missing_directory", 2, d + "/mask_missing_directory/*.c", {{20007, MBID_YES}}, 0},
      {"mask_invalid_name", 2, d + "/mask_invalid_name" + std::string(300, 'n') + "*", {{2051, MBID_OK}}, 3, 1000},
      {"too_long", 1, "too_long" + std::string(252, 'x'), {{20005, MBID_OK}}, 1},
      {"one_below_limit", 1, "one_below_limit" + std::string(244, 'x'), {{20007, MBID_YES}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The log keeps growing over all cases, so each case counts only the boxes added after this
    // point.
    size_t start = boxes().size();
    for (const auto& [id, answer] : c.boxes)
      driver_.on_message_box({static_cast<int>(id), c.name, -1}, {answer, false, nullptr});
    // The check holds the context pointer, the length limit and the list text; c.list outlives it
    // within the iteration.
    path_list_check check{&context_, c.max_path, c.list.c_str()};
    auto styles = compile::compile_message_styles();
    int result = c.kind == 0 ? validate_directory_list(check, styles)
                 : c.kind == 1 ? validate_path_list(check, styles)
                               : validate_file_masks(check, styles);
    EXPECT_EQ(result, c.result);
    // The number of boxes shown must equal the number scripted, so an extra or missing prompt
    // fails the case.
    EXPECT_EQ(boxes().size() - start, c.boxes.size());
  }
}
