// The script player's language: what a script reads as, and the line and
// reason of what it refuses.
#include <gtest/gtest.h>

#include "os2/pmwin.h"
#include "pm_testkit.h"

namespace {

using pmtest::parse_script;
using pmtest::ScriptStep;

TEST(ScriptLanguage, ReadsCommandsQuotesCommentsAndDialogBlocks) {
  std::vector<ScriptStep> steps;
  std::string error;
  ASSERT_TRUE(parse_script("# start\r\n"
                           "dialog 5084\n"
                           "  select 5086 \"All Names\"   # a comment\n"
                           "  text 5106 \"say \\\"hi\\\" \\\\ there\"\n"
                           "  post 5087\n"
                           "end\n"
                           "\n"
                           "box \"exit the Browser\" yes help\n"
                           "file * ok a.txt b.txt\n"
                           "key f3 ctrl+o alt+down shift+tab x\n"
                           "window \"Browser Control\" 500\n"
                           "click 506 20 -8",
                           steps, error))
      << error;
  // The same steps vector is reused by every parse in this test, so these size checks hold only
  // because each call leaves just the new script's steps in it.
  ASSERT_EQ(steps.size(), 6u);
  EXPECT_EQ(steps[0].verb, "dialog");
  EXPECT_EQ(steps[0].line, 2);
  ASSERT_EQ(steps[0].block.size(), 3u);
  EXPECT_EQ(steps[0].block[0].args, (std::vector<std::string>{"5086", "All Names"}));
  EXPECT_EQ(steps[0].block[1].args[1], "say \"hi\" \\ there");
  EXPECT_EQ(steps[0].block[2].line, 5);
  EXPECT_EQ(steps[1].args, (std::vector<std::string>{"exit the Browser", "yes", "help"}));
  // The file answer keeps every name after the button as its own argument: "*", "ok", "a.txt" and
  // "b.txt".
  EXPECT_EQ(steps[2].args.size(), 4u);
  // Each key name is one argument, whatever modifiers it carries, so five names give five
  // arguments.
  EXPECT_EQ(steps[3].args.size(), 5u);
  EXPECT_EQ(steps[4].line, 11);
  EXPECT_EQ(steps[4].args[1], "500");
  // A negative coordinate stays as its text "-8"; numbers are checked but not converted here.
  EXPECT_EQ(steps[5].args, (std::vector<std::string>{"506", "20", "-8"}));
  // A picture is taken of the current window, or inside a block of the dialog.
  ASSERT_TRUE(parse_script("dialog 7\n  png d.png\n  dismiss 1\nend\npng w.png\n", steps, error)) << error;
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].block[0].verb, "png");
  EXPECT_EQ(steps[1].verb, "png");
  // A box answer may picture the box before it is answered, with or without help first.
  ASSERT_TRUE(parse_script("box 5 ok png b.png\nbox * yes help png c.png\nsize 320 200\n", steps, error)) << error;
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[2].args, (std::vector<std::string>{"320", "200"}));
  EXPECT_EQ(steps[0].args, (std::vector<std::string>{"5", "ok", "png", "b.png"}));
  EXPECT_EQ(steps[1].args.size(), 5u);
  // Submenus opened and left open; a popup pictured before its answer; a
  // button-2 click at a point.
  ASSERT_TRUE(parse_script("open 7030 7033\npopup 0 png p.png\nrclick 7013 40 -8\nrclick 7013\n", steps, error))
      << error;
  ASSERT_EQ(steps.size(), 4u);
  EXPECT_EQ(steps[0].args, (std::vector<std::string>{"7030", "7033"}));
  EXPECT_EQ(steps[1].args, (std::vector<std::string>{"0", "png", "p.png"}));
  EXPECT_EQ(steps[2].args, (std::vector<std::string>{"7013", "40", "-8"}));
}

// Every refusal must return false, give exactly the expected message with its 1-based line, and
// add no steps.
TEST(ScriptLanguage, RefusesWithTheLineAndTheReason) {
  // "echo " plus 5000 x's is 5005 characters, beyond the 4096 limit; the expected reason is the
  // length one rather than any about the command.
  const std::string long_line = "echo " + std::string(5000, 'x') + "\n";
  const struct {
    std::string script;
    const char* error;
  } cases[] = {
      {"wait\nfrobnicate 3\n", "line 2: unknown command \"frobnicate\""},
      {"type \"abc\n", "line 1: unterminated quote"},
      {"select 1 x\n", "line 1: \"select\" outside a dialog block"},
      {"dialog 5\n  menu 1\nend\n", "line 2: \"menu\" inside a dialog block (missing \"end\"?)"},
      {"\n\ndialog 5\n  post 1\n", "line 3: dialog block without \"end\""},
      {"end\n", "line 1: \"end\" without \"dialog\""},
      {"menu\n", "line 1: \"menu\" needs more arguments"},
      {"close now\n", "line 1: \"close\" has too many arguments"},
      {"menu 7020 70000\n", "line 1: \"70000\" is not an item id"},
      {"wait 99999999999\n", "line 1: \"99999999999\" is not a time in milliseconds (up to 600000)"},
      {"box 1 maybe\n", "line 1: \"maybe\" is not a button (ok, cancel, yes, no, retry, abort, ignore, enter)"},
      {"box \"(unclosed\" ok\n", "line 1: \"(unclosed\" is not a valid pattern"},
      {"box 1 ok png\n", "line 1: a box answer ends with \"help\", \"png FILE\", both or nothing"},
      {"box 1 ok png a.png help\n", "line 1: a box answer ends with \"help\", \"png FILE\", both or nothing"},
      {"box 1 ok \"\" \"\"\n", "line 1: a box answer ends with \"help\", \"png FILE\", both or nothing"},
      {"box 1 ok help png \"\"\n", "line 1: a box answer ends with \"help\", \"png FILE\", both or nothing"},
      {"box 1 ok help png a.png b\n", "line 1: \"box\" has too many arguments"},
      {"size 300\n", "line 1: \"size\" needs more arguments"},
      {"size 300 40000\n", "line 1: \"40000\" is not a height in pels"},
      {"size -3 200\n", "line 1: \"-3\" is not a width in pels"},
      {"dialog 5\n  size 3 4\nend\n", "line 2: \"size\" inside a dialog block (missing \"end\"?)"},
      {"file 5134 save a.txt\n", "line 1: a file dialog is answered ok or cancel"},
      {"key ctrl+\n", "line 1: \"ctrl+\" is not a key"},
      {"key hyper+x\n", "line 1: \"hyper+x\" is not a key"},
      {"key f13\n", "line 1: \"f13\" is not a key"},
      {"dialog 5\n  check 7 3\nend\n", "line 2: \"3\" is not 0, 1 or 2"},
      {"click 506 20\n", "line 1: \"click\" takes an id and no point or a whole one"},
      {"click 506 20 top\n", "line 1: \"top\" is not a coordinate"},
      {"click 506 -\n", "line 1: \"click\" takes an id and no point or a whole one"},
      {"click 506 - 4\n", "line 1: \"-\" is not a coordinate"},
      {"click 506 1 2 3\n", "line 1: \"click\" has too many arguments"},
      {"open\n", "line 1: \"open\" needs more arguments"},
      {"open 7030 x\n", "line 1: \"x\" is not an item id"},
      {"dialog 5\n  open 1\nend\n", "line 2: \"open\" inside a dialog block (missing \"end\"?)"},
      {"popup 0 png\n", "line 1: a popup answer ends with \"png FILE\" or nothing"},
      {"popup 0 jpg a.png\n", "line 1: a popup answer ends with \"png FILE\" or nothing"},
      {"popup 0 png \"\"\n", "line 1: a popup answer ends with \"png FILE\" or nothing"},
      {"popup 0 png a.png b\n", "line 1: \"popup\" has too many arguments"},
      {"rclick 506 20\n", "line 1: \"rclick\" takes an id and no point or a whole one"},
      {"rclick 506 20 top\n", "line 1: \"top\" is not a coordinate"},
      {long_line, "line 1: line longer than 4096 characters"},
  };
  for (const auto& c : cases) {
    // A fresh vector and error string for each case keep one case's output from showing up in the
    // next.
    std::vector<ScriptStep> steps;
    std::string error;
    EXPECT_FALSE(parse_script(c.script, steps, error)) << c.script;
    EXPECT_EQ(error, c.error) << c.script;
    EXPECT_TRUE(steps.empty());
  }
}

// script_key splits a key name into a virtual key, a character and modifier flags, and each case
// sets either the key or the character, not both. "F12" is read like "f12", "enter" gives
// VK_NEWLINE while "pad-enter" gives VK_ENTER, and a lone "+" is the character, so "ctrl++" is
// ctrl with '+'.
TEST(ScriptLanguage, NamesKeysAndButtons) {
  const struct {
    const char* name;
    USHORT vkey;
    char ch;
    USHORT mods;
  } keys[] = {
      {"f1", VK_F1, 0, 0},           {"F12", VK_F12, 0, 0},        {"enter", VK_NEWLINE, 0, 0},
      {"pad-enter", VK_ENTER, 0, 0}, {"alt+down", VK_DOWN, 0, KC_ALT}, {"ctrl+o", 0, 'o', KC_CTRL},
      {"shift+ctrl+tab", VK_TAB, 0, KC_SHIFT | KC_CTRL}, {"+", 0, '+', 0}, {"ctrl++", 0, '+', KC_CTRL},
  };
  for (const auto& k : keys) {
    // The outputs start at 1 so that the zero expectations prove script_key writes all three
    // fields, including those it clears.
    USHORT vk = 1, mods = 1;
    char ch = 1;
    ASSERT_TRUE(pmtest::script_key(k.name, vk, ch, mods)) << k.name;
    EXPECT_EQ(vk, k.vkey) << k.name;
    EXPECT_EQ(ch, k.ch) << k.name;
    EXPECT_EQ(mods, k.mods) << k.name;
  }
  // script_button returns the MBID value for a button name and 0 for one it does not know, and
  // matching is case-sensitive, so "Yes" gives 0.
  EXPECT_EQ(pmtest::script_button("yes"), ULONG(MBID_YES));
  EXPECT_EQ(pmtest::script_button("enter"), ULONG(MBID_ENTER));
  EXPECT_EQ(pmtest::script_button("Yes"), 0u);
}

}  // namespace
