// The resource compiler: the canonical dump of a script with every block
// kind, its error cases, and the compiled resources as programs load them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "module.h"
#include "os2/pm_res.h"
#include "os2/pmwin.h"

namespace {

// Reads the whole file in binary mode, so line endings arrive untranslated; a file that cannot be
// opened yields an empty string rather than an error.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// status holds the value pclose returns for the command, and out holds everything the command
// wrote to its standard output.
struct RunResult {
  int status;
  std::string out;
};

// The arguments are appended to PMRC_BIN and run through the shell, so redirections inside them,
// such as "2>/dev/null" or "2>&1", decide whether error output ends up in out. Standard output is
// read in 4096-byte chunks until fread returns 0.
RunResult run_pmrc(const std::string& args) {
  std::string command = std::string(PMRC_BIN) + " " + args;
  FILE* p = popen(command.c_str(), "r");
  RunResult r{0, {}};
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  // pclose waits for the command and gives its termination status, so callers compare it only with
  // zero.
  r.status = pclose(p);
  return r;
}

// Compares with a golden file; UPDATE_GOLDEN=1 rewrites it instead.
void expect_golden(const std::string& actual, const std::string& golden) {
  // Resolved against the source tree, so that UPDATE_GOLDEN rewrites the checked-in file rather
  // than a copy in the build directory.
  std::string path = std::string(TEST_SOURCE_DIR) + "/" + golden;
  // Only the variable's presence is tested, so any value, even "0", rewrites the file and skips
  // the comparison.
  if (std::getenv("UPDATE_GOLDEN")) {
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  EXPECT_EQ(actual, read_text(path)) << "golden " << golden << " differs (UPDATE_GOLDEN=1 rewrites it)";
}

// Checks the canonical dump three ways: against the golden text, by recompiling it, and through a
// binary image written by the command-line tool.
TEST(Pmrc, DumpsEveryBlockKindCanonically) {
  const std::string script = std::string(TEST_SOURCE_DIR) + "/testdata/all_blocks.pmrc";
  // Error output is discarded so that only the dump text is compared with the golden file.
  RunResult dump = run_pmrc("--dump " + script + " 2>/dev/null");
  ASSERT_EQ(dump.status, 0);
  expect_golden(dump.out, "testdata/all_blocks.dump");

  // The canonical form compiles to the same module.
  std::string text = read_text(script);
  // One diagnostics list serves both parses; each parse must succeed for the comparison to mean
  // anything.
  std::vector<pmrc::Diagnostic> diagnostics;
  pmrc::Module from_script, from_dump;
  ASSERT_TRUE(pmrc::parse_script(script, text, {}, from_script, diagnostics));
  ASSERT_TRUE(pmrc::parse_script("dump", dump.out, {}, from_dump, diagnostics));
  // Equal encodings show that printing and reparsing loses nothing the encoder writes.
  EXPECT_EQ(pmrc::encode_module(from_script), pmrc::encode_module(from_dump));

  // The image written with --image dumps the same.
  std::string image = std::string(TOOLSET_BINARY_DIR) + "/pmrc_test_all_blocks.bin";
  // The script is compiled to a binary image on disk; a nonzero status stops the test before the
  // image is read.
  ASSERT_EQ(run_pmrc(script + " --image " + image + " 2>/dev/null").status, 0);
  // Dumping the image must reproduce the script's dump byte for byte, so decoding the image
  // recovers everything the printer shows.
  EXPECT_EQ(run_pmrc("--dump-image " + image).out, dump.out);
}

TEST(Pmrc, WarnsOfAcceleratorsThatNameNoCommand) {
  std::vector<pmrc::Diagnostic> d;
  pmrc::Module m;
  ASSERT_TRUE(pmrc::parse_script("s", "module m\nmenu 1\n item 2 \"x\"\nend\naccel 1\n char \"a\" -> 2\n"
                                      " vkey F3 -> 3\nend\n", {}, m, d));
  ASSERT_EQ(d.size(), 1u);
  EXPECT_TRUE(d[0].warning);
  EXPECT_EQ(d[0].line, 7);
  EXPECT_EQ(d[0].text, "accelerator names no command: no menu item has id 3");

  // A command the program handles without a menu item, marked so: no warning.
  d.clear();
  // The trailing "nomenu" marks command 4 as one with no menu item. d was cleared first, so only
  // this parse's diagnostics are counted.
  ASSERT_TRUE(pmrc::parse_script("s", "module m\nmenu 1\n item 2 \"x\"\nend\naccel 1\n vkey F10 shift -> 4 nomenu\nend\n", {},
                                 m, d));
  // The streamed message is evaluated only when the expectation fails, which means d is then
  // non-empty, so d[0] exists when it is read.
  EXPECT_TRUE(d.empty()) << d[0].text;
}

TEST(Pmrc, RejectsBadScripts) {
  struct Case {
    const char* script;
    const char* error;  // "line:column: text" of the first error
  };
  const Case cases[] = {
      {"strings\n 1 \"a\"\nend\n", "1:1: the script has no 'module' line"},
      {"module m\nstrings\n 1 \"a\"\n 1 \"b\"\nend\n", "4:2: duplicate string id 1"},
      {"module m\nmessages\n 70000 \"a\"\nend\n", "3:2: message id 70000 is out of range 0 to 65535"},
      {"module m\nmenu 1\nend\nmenu 1\nend\n", "4:6: duplicate menu id 1"},
      {"module m\nmenu 1\n item 2 \"a\"\n submenu 3 \"b\"\n  item 2 \"c\"\n end\nend\n",
       "5:8: duplicate menu item id 2"},
      {"module m\nmenu 1\n submenu 3 \"b\" cascade default=9\n  item 4 \"c\"\n end\nend\n",
       "3:1: default item 9 is not in its submenu"},
      {"module m\nmenu 1\n item 2 \"a\" bold\nend\n", "3:13: unknown menu item option 'bold'"},
      {"module m\nclasses ZEQlogo\ndialog 5 \"t\" at 0 0 size 1 1\n control \"ZEQLogo\" 1 \"\" at 0 0 size 1 1\nend\n",
       "4:10: class 'ZEQLogo' is not on the classes line"},
      {"module m\ndialog 5 \"t\" at 0 0 size 1 1\n entry 1 \"\" at 0 0 size 1 1 style=margin,shiny\nend\n",
       "3:42: unknown entry style 'shiny'"},
      {"module m\ndialog 5 \"t\" at 0 0 size 1 1\n button 1 \"\" at 0 0 size 1 1 style=margin\nend\n",
       "3:36: unknown button style 'margin'"},
      {"module m\ndialog 5 \"t\" at 0 0 size 1 1 frame=titlebar,wide\nend\n", "2:45: unknown frame flag 'wide'"},
      {"module m\ndialog 5 \"t\" at 0 0 size 1 1\n gauge 1 \"\" at 0 0 size 1 1\nend\n",
       "3:2: unknown control kind 'gauge'"},
      {"module m\ndialog 5 \"t\" at 0 0 size 1 1\n button 1 \"\" at 0 0 size 1 1\n button 1 \"\" at 0 0 size 1 1\nend\n",
       "4:9: duplicate control id 1 in dialog 5"},
      {"module m\naccel 1\n char \"ab\" -> 1\nend\n", "3:7: an accelerator character is exactly one byte"},
      {"module m\naccel 1\n vkey F99 -> 1\nend\n", "3:7: unknown virtual key 'F99'"},
      {"module m\naccel 1\n char \"a\" ctrl\nend\n", "3:15: expected '->' and the command id"},
      {"module m\naccel 1\n char \"a\" -> 1\n char \"a\" -> 2\nend\n", "4:2: duplicate accelerator key"},
      {"module m\nhelptable 1\n window 2 subtable 3 extended 4\n window 2 subtable 5 extended 6\nend\n",
       "4:9: duplicate help table window 2"},
      {"module m\nhelpsubtable 1\n 2 -> 3\n 2 -> 4\nend\n", "4:2: duplicate help subtable item 2"},
      {"module m\nbitmap 1 generated 16\n", "2:22: expected height"},
      {"module m\nbitmap 1 picture 2 2\n \"0F\"\n \"0G\"\nend\n", "4:2: 'G' is not a colour index (0-9, A-F)"},
      {"module m\nbitmap 1 picture 2 2\n \"0F0\"\nend\n", "3:2: a row of 3 pels, not 2"},
      {"module m\nbitmap 1 picture 2 2\n \"0F\"\nend\n", "4:1: the picture has 1 rows, not 2"},
      {"module m\nbitmap 1 picture 1 1\n \"0\"\n \"0\"\nend\n", "4:2: more rows than the height 1"},
      {"module m\npointer 1 drawn 2 2\nend\n", "2:11: expected 'generated'"},
      {"module m\npointer 1 picture 2 2\n \".*\"\n \"0G\"\nend\n",
       "4:2: 'G' is not a colour index (0-9, A-F), '.' (transparent) or '*' (inverted)"},
      {"module m\nbitmap 1 picture 2 1\n \"0.\"\nend\n", "3:2: '.' is not a colour index (0-9, A-F)"},
      {"module m\nbitmap 1 picture 2 1\n \"*0\"\nend\n", "3:2: '*' is not a colour index (0-9, A-F)"},
      {"module m\npointer 1 picture 2 2\n \"..\"\nend\n", "4:1: the picture has 1 rows, not 2"},
      {"module m\npointer 1 picture 2 1\n \"...\"\nend\n", "3:2: a row of 3 pels, not 2"},
      {"module m\npointer 1 picture 1 1\n \".\"\n \".\"\nend\n", "4:2: more rows than the height 1"},
      {"module m\npointer 1 picture 2 2 hotspot 0 2\n", "2:31: the hot spot lies outside the image"},
      {"module m\npointer 1 picture 2 2\nbitmap 2 generated 1 1\n", "3:1: expected a row of colour indexes in double quotes"},
      {"module m\ndialog 5 \"t\" at 0 0 size 1 1 font=\"Helv\"\nend\n",
       "2:35: a font is \"points.face\", such as \"10.System Monospaced\""},
      {"module m\nmenu 1\n item 2 \"Pic\" bitmap\nend\n", "3:7: a bitmap item's text must be \"#\" and a bitmap id"},
      {"module m\nmenu 1\n item 2 \"#5\" bitmap\nend\n", "3:7: menu item names bitmap 5, which the module lacks"},
      {"module m\npointer 1 generated 8 8 hotspot 8 0\n", "2:33: the hot spot lies outside the image"},
      {"module m\nbitmap 1 generated 8 8 hotspot 1 1\n", "2:24: unexpected 'hotspot' at the end of the line"},
      {"module m\nbitmap 1 generated 16 16\npointer 2 generated 8 8\nbitmap 1 generated 8 8\n",
       "4:8: duplicate bitmap id 1"},
      {"module m\nstrings\n 1 \"open\n", "3:4: unterminated string"},
      {"module m\nstrings\n 1 \"\\q\"\nend\n", "3:6: unknown escape \\q"},
      {"module m\nstrings\n 1x \"a\"\nend\n", "3:2: bad number '1x'"},
      {"module m\nstrings\n IDS_NONE \"a\"\nend\n", "3:2: unknown id name 'IDS_NONE'"},
      {"module m\nids \"no/such/header.h\"\n", "2:5: cannot open ids header \"no/such/header.h\""},
      {"module m\nstrings\n 1 \"a\"\n", "2:1: block has no 'end'"},
      {"module m\nend\n", "2:1: 'end' without a block"},
      {"module m\nwidget 1\n", "2:1: unknown statement 'widget'"},
      {"module m\nmodule n\n", "2:1: second 'module' line"},
      {"module m\nclasses A A\n", "2:11: class 'A' listed twice"},
  };
  for (const Case& c : cases) {
    // Each failure then shows which script produced it.
    SCOPED_TRACE(c.script);
    std::vector<pmrc::Diagnostic> d;
    pmrc::Module m;
    // Every case must make the parse fail and leave at least one diagnostic.
    EXPECT_FALSE(pmrc::parse_script("s", c.script, {}, m, d));
    ASSERT_FALSE(d.empty());
    // The expected text is matched against the first error, so any warnings reported before it are
    // skipped.
    const pmrc::Diagnostic* first = nullptr;
    for (const auto& x : d)
      if (!x.warning && !first) first = &x;
    ASSERT_NE(first, nullptr);
    // The diagnostic is formatted as "line:column: text" to compare it with the table entry as a
    // single string.
    EXPECT_EQ(std::to_string(first->line) + ":" + std::to_string(first->column) + ": " + first->text, c.error);
  }
}

// A 70000-byte item text cannot fit a 65535 limit, so parsing fails with exactly one diagnostic;
// only its text is checked, not its position.
TEST(Pmrc, RejectsTextsTooLongForTheirLengthField) {
  std::vector<pmrc::Diagnostic> d;
  pmrc::Module m;
  std::string script = "module m\nmenu 1\n item 2 \"" + std::string(70000, 'x') + "\"\nend\n";
  EXPECT_FALSE(pmrc::parse_script("s", script, {}, m, d));
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].text, "the item text is longer than 65535 bytes");
}

// Scripts printed before the escaped form was shared wrote lower-case hex;
// hand-written ones may use upper case. Both read, and the printer writes the
// one form, which reads back as the same text for every byte value.
TEST(Pmrc, ReadsTextsInEitherHexCaseAndPrintsEveryByteBack) {
  // The expected text holds a tab, a newline, bytes 0x1b and 0xe9, a double quote and a backslash.
  const std::string expected = "a\tb\nc\x1b\xe9\"\\";
  // The spellings are: all lower-case hex escapes; upper-case hex, with the quote and backslash
  // also written in hex; and named escapes \t and \n.
  const char* spellings[] = {
      "a\\x09b\\x0ac\\x1b\\xe9\\\"\\\\",
      "a\\x09b\\x0Ac\\x1B\\xE9\\x22\\x5C",
      "a\\tb\\nc\\x1b\\xe9\\\"\\\\",
  };
  for (const char* spelling : spellings) {
    SCOPED_TRACE(spelling);
    std::vector<pmrc::Diagnostic> d;
    pmrc::Module m;
    ASSERT_TRUE(pmrc::parse_script("s", std::string("module m\nstrings\n  1 \"") + spelling + "\"\nend\n", {}, m, d));
    EXPECT_EQ(m.strings[1], expected);
  }

  pmrc::Module all;
  all.name = "m";
  // The text holds every byte value from 1 to 255, in ascending order.
  for (int b = 1; b < 256; ++b) all.strings[1] += char(b);
  std::string printed = pmrc::print_module(all);
  // Adjacent control bytes are printed as lower-case hex escapes.
  EXPECT_NE(printed.find("\\x01\\x02"), std::string::npos) << printed;
  // Tab and newline keep their named escapes, while the following byte 0x0b is printed as hex.
  EXPECT_NE(printed.find("\\t\\n\\x0b"), std::string::npos) << printed;
  // The bytes 0x7f and 0x80, on either side of the seven-bit range, are printed as hex too.
  EXPECT_NE(printed.find("\\x7f\\x80"), std::string::npos) << printed;
  std::vector<pmrc::Diagnostic> d;
  pmrc::Module back;
  // Reparsing the printed module must give back all 255 bytes unchanged.
  ASSERT_TRUE(pmrc::parse_script("printed", printed, {}, back, d)) << printed;
  EXPECT_EQ(back.strings[1], all.strings[1]);
}

TEST(Pmrc, CommandLineReportsErrorsWithACaret) {
  std::string script = std::string(TOOLSET_BINARY_DIR) + "/pmrc_test_bad.pmrc";
  std::ofstream(script) << "module m\nstrings\n 1 \"a\"\n 1 \"b\"\nend\n";
  // "2>&1" routes the error report into r.out.
  RunResult r = run_pmrc(script + " -o /dev/null 2>&1");
  EXPECT_NE(r.status, 0);
  // The report is "path:line:column: error: text", then the offending source line indented by two
  // spaces, then a caret under column 2, the repeated id.
  EXPECT_EQ(r.out, script + ":4:2: error: duplicate string id 1\n   1 \"b\"\n   ^\n");
  // An unknown option must also end with a nonzero status.
  EXPECT_NE(run_pmrc("--no-such-option 2>/dev/null").status, 0);
}

// Module 0 is the program's pmrc_test_program; the plug-in is a library.
TEST(Resources, WinLoadStringCutsAtTheCallersBuffer) {
  struct Case {
    ULONG id;
    LONG cch;
    LONG length;
    const char* text;
  };
  // long_text is longer than 255 bytes, so a 256-byte buffer truncates it. With cch 50, the
  // 31-byte prefix plus 18 digits gives the 49 bytes expected.
  const std::string long_text = "A text of three hundred bytes: " + std::string(
      "0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789"
      "0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789"
      "0123456789012345678901234567890123456789012345678901234567890123456789");
  const Case cases[] = {
      {1, 20, 12, "QVRNSYLV.HLP"},
      {2, 20, 19, "SYLVO Help: a title"},
      {9000, 20, 19, "Exactly-19-bytes..."},
      {9001, 20, 19, "Exactly-20-bytes..."},
      {9001, 21, 20, "Exactly-20-bytes...."},
      {6001, 50, 8, "SYLVO - "},
      {9002, 50, 49, "A text of three hundred bytes: 012345678901234567"},
      {9002, 256, 255, nullptr},
      {9002, 1, 0, ""},
      {4242, 256, 0, ""},  // missing id
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.id) + " cch=" + std::to_string(c.cch));
    char buffer[300];
    // Filling the buffer with '#' makes any byte written beyond the terminating NUL detectable.
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(WinLoadString(0, 0, c.id, c.cch, buffer), c.length);
    // Only the missing id sets an error; every found string must leave the last error at zero.
    EXPECT_EQ(WinGetLastError(0), c.id == 4242 ? 0x0008100Au : 0u);  // PMERR_RESOURCE_NOT_FOUND
    EXPECT_EQ(std::string(buffer), c.text ? std::string(c.text) : long_text.substr(0, 255));
    // buffer[length] holds the NUL, so the byte after it must still be '#'. With cch 1 that means
    // buffer[0] is NUL and buffer[1] is untouched.
    EXPECT_EQ(buffer[c.length + 1], '#');  // nothing written past the NUL
  }
  // With cch 0 the call writes nothing, not even a NUL, and returns 0.
  char untouched = '#';
  EXPECT_EQ(WinLoadString(0, 0, 1, 0, &untouched), 0);
  EXPECT_EQ(untouched, '#');
}

TEST(Resources, WinLoadMessageReadsTheMessageTable) {
  char buffer[50];
  // Message 1 fits with its 28 bytes; message 15 is cut to 49 bytes by the 50-byte buffer.
  EXPECT_EQ(WinLoadMessage(0, 0, 1, sizeof buffer, buffer), 28);
  EXPECT_STREQ(buffer, "Failed to load help manager.");
  EXPECT_EQ(WinLoadMessage(0, 0, 15, sizeof buffer, buffer), 49);
  EXPECT_EQ(std::string(buffer), std::string("A message longer than the fifty-byte buffer of th"));
  // A message id the table lacks returns 0 and still leaves an empty string in the buffer.
  EXPECT_EQ(WinLoadMessage(0, 0, 2, sizeof buffer, buffer), 0);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(WinLoadString(0, 0, 14, sizeof buffer, buffer), 0);  // strings and messages are apart
}

TEST(Resources, LibrariesRegisterUnderTheirOwnHandle) {
  HMODULE plugin = 0;
  // The plug-in library is found by name and gets a nonzero handle.
  ASSERT_EQ(PmResQueryModuleHandle("pmrc_test_plugin", &plugin), 0u);
  EXPECT_NE(plugin, 0u);
  // The variable is preset to 99 so that reading back 0 proves the call wrote the program's
  // handle.
  HMODULE program = 99;
  ASSERT_EQ(PmResQueryModuleHandle("pmrc_test_program", &program), 0u);
  EXPECT_EQ(program, 0u);
  EXPECT_EQ(PmResQueryModuleHandle("nobody", &program), ULONG(ERROR_MOD_NOT_FOUND));

  char buffer[260];
  // String 6709 exists in the plug-in, so it is found through the plug-in's handle but not through
  // the program's handle 0.
  EXPECT_EQ(WinLoadString(0, plugin, 6709, sizeof buffer, buffer), 18);
  EXPECT_STREQ(buffer, "Not enough memory.");
  EXPECT_EQ(WinLoadString(0, 0, 6709, sizeof buffer, buffer), 0);
  EXPECT_EQ(WinLoadString(0, 0x7777, 1, sizeof buffer, buffer), 0);  // no such module

  // A second program, or a name taken by other contents, is refused; the same
  // library registering again gets its handle back, and its own copy of the
  // image serves lookups after the caller's bytes are gone.
  pmrc::Module module;
  module.name = "pmrc_test_again";
  module.strings[1] = "again";
  std::vector<uint8_t> image = pmrc::encode_module(module);
  // A module encoded in memory is registered as a library and must receive a handle.
  HMODULE again = PmResRegisterModule(image.data(), ULONG(image.size()), PMRES_LIBRARY);
  ASSERT_NE(again, 0u);
  // Registering the same bytes again returns the same handle instead of a new one.
  EXPECT_EQ(PmResRegisterModule(image.data(), ULONG(image.size()), PMRES_LIBRARY), again);
  // Overwriting the caller's bytes with 0xEE shows that the lookup afterwards reads the registry's
  // own copy.
  image.assign(image.size(), 0xEE);
  EXPECT_EQ(WinLoadString(0, again, 1, sizeof buffer, buffer), 5);
  EXPECT_STREQ(buffer, "again");
  module.name = "pmrc_test_plugin";
  module.strings[1] = "x";
  image = pmrc::encode_module(module);
  // Different contents under the plug-in's name are refused with handle 0.
  EXPECT_EQ(PmResRegisterModule(image.data(), ULONG(image.size()), PMRES_LIBRARY), 0u);
  module.name = "another_program";
  image = pmrc::encode_module(module);
  // A second program module is refused, and its name is not registered afterwards.
  EXPECT_EQ(PmResRegisterModule(image.data(), ULONG(image.size()), PMRES_PROGRAM), 0u);
  EXPECT_NE(PmResQueryModuleHandle("another_program", &program), 0u);
}

TEST(Resources, TemplatesReadBackThroughThePlainLookup) {
  os2::res::Menu menu;
  // Menu 10 holds one top-level item whose single submenu starts with item 21.
  ASSERT_TRUE(os2::res::decode_menu(os2::res::find(0, RT_MENU, 10), menu));
  ASSERT_EQ(menu.items.size(), 1u);
  ASSERT_EQ(menu.items[0].submenu.size(), 1u);
  const auto& open = menu.items[0].submenu[0].items.at(0);
  EXPECT_EQ(open.id, 21);
  EXPECT_EQ(open.text, "~Open");
  EXPECT_EQ(open.attribute, 0x4000);  // MIA_DISABLED

  os2::res::Dialog dialog;
  // Dialog 700 has two controls: one of the class named on the classes line, kept by name, and a
  // built-in class stored as "#3".
  ASSERT_TRUE(os2::res::decode_dialog(os2::res::find(0, RT_DIALOG, 700), dialog));
  ASSERT_EQ(dialog.controls.size(), 2u);
  EXPECT_EQ(dialog.controls[0].class_name, "ZEQlogo");
  EXPECT_EQ(dialog.controls[1].class_name, "#3");
  EXPECT_EQ(dialog.controls[1].style, 0x80000400u);  // WS_VISIBLE | BS_DEFAULT
  // The module's class list comes from its classes line.
  EXPECT_EQ(os2::res::module_classes(0), std::vector<std::string>{"ZEQlogo"});

  // A missing id, or an unknown resource type, yields a result whose data() is null.
  EXPECT_EQ(os2::res::find(0, RT_DIALOG, 701).data(), nullptr);
  EXPECT_EQ(os2::res::find(0, 0x10000, 700).data(), nullptr);
}

}  // namespace

// A script takes in another's statements; errors name the file they are in.
TEST(Pmrc, IncludedScripts) {
  // The process id makes the directory unique, so concurrent runs do not share files.
  const std::string dir = std::string(::testing::TempDir()) + "pmrc_include_" + std::to_string(getpid());
  std::filesystem::create_directories(dir + "/parts");
  auto write = [&](const std::string& name, const std::string& text) { std::ofstream(dir + "/" + name) << text; };
  // dialogs.pmrc includes "more.pmrc" by a path relative to its own directory, parts/, not
  // relative to main.pmrc.
  write("parts/dialogs.pmrc", "strings\n 2 \"two\"\nend\ninclude \"more.pmrc\"\n");
  write("parts/more.pmrc", "strings\n 3 \"three\"\nend\n");
  // open.pmrc leaves its block without an 'end'.
  write("parts/open.pmrc", "strings\n 4 \"four\"\n");
  write("parts/bad.pmrc", "\nstrings\n 5x \"five\"\nend\n");
  // self.pmrc includes itself.
  write("parts/self.pmrc", "include \"self.pmrc\"\n");
  {
    std::vector<pmrc::Diagnostic> d;
    std::vector<std::string> headers;
    pmrc::Module m;
    const std::string script = "module m\nstrings\n 1 \"one\"\nend\ninclude \"parts/dialogs.pmrc\"\nstrings\n 6 \"six\"\nend\n";
    // The optional last argument collects the included scripts' paths; a failure message shows the
    // first diagnostic's text.
    ASSERT_TRUE(pmrc::parse_script(dir + "/main.pmrc", script, {}, m, d, &headers)) << (d.empty() ? "" : d[0].text);
    // Strings from the main script and from both included levels merge into one map; 4 and 5 are
    // absent because open.pmrc and bad.pmrc are not included here.
    EXPECT_EQ(m.strings, (std::map<uint16_t, std::string>{{1, "one"}, {2, "two"}, {3, "three"}, {6, "six"}}));
    // The nested script more.pmrc is listed after dialogs.pmrc, the script that includes it.
    ASSERT_EQ(headers.size(), 2u);  // the depfile names both
    EXPECT_NE(headers[1].find("more.pmrc"), std::string::npos);
  }
  // In each case, file is the file name the first diagnostic must carry, and error is its
  // "line:column: text".
  const struct {
    std::string script, file, error;
  } cases[] = {
      {"module m\ninclude \"parts/none.pmrc\"\n", "main.pmrc", "2:9: cannot open included script \"parts/none.pmrc\""},
      {"module m\ninclude \"parts/open.pmrc\"\n", "open.pmrc", "1:1: block has no 'end' in its script"},
      {"module m\ninclude \"parts/bad.pmrc\"\n", "bad.pmrc", "3:2: bad number '5x'"},
      {"module m\ninclude \"parts/self.pmrc\"\n", "self.pmrc", "1:9: script \"self.pmrc\" includes itself"},
      {"module m\ninclude \"parts/more.pmrc\" x\n", "main.pmrc", "2:27: unexpected 'x' at the end of the line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    std::vector<pmrc::Diagnostic> d;
    pmrc::Module m;
    EXPECT_FALSE(pmrc::parse_script(dir + "/main.pmrc", c.script, {}, m, d));
    ASSERT_FALSE(d.empty());
    // d[0].file holds a full path, so only its last component is compared.
    EXPECT_EQ(std::filesystem::path(d[0].file).filename().string(), c.file);
    EXPECT_EQ(std::to_string(d[0].line) + ":" + std::to_string(d[0].column) + ": " + d[0].text, c.error);
  }
  // Removes every script written above.
  std::filesystem::remove_all(dir);
}
