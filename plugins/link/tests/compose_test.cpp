// The link command for a table of records, entries in a real project file
// (written through FENDREL as the compile plug-in writes them), the room
// checks and repeated passes, and the file marking.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "link/link.h"

using namespace linkopt;

namespace {

// Every expected command starts with these bytes and ends with kClosing, so each case's text sits
// between them.
const std::string kMarker = "\x40\xFF\x02";
const std::string kClosing = " %a\n %z\xFF\x02";
// Used both in the project entry's key and as the options' compile action, so the composer finds
// the entry.
const char kAction[] = "COMPILE::Quillon Compile";

// Flattens a name list into a vector for comparison; null gives an empty vector.
std::vector<std::string> names(const support::name_node* list) {
  std::vector<std::string> out;
  for (; list != nullptr; list = list->next) out.push_back(list->name);
  return out;
}

// Each test gets a fresh temporary directory holding test.prj; one ComposeCall is reused across
// compose calls within a test, and TearDown frees its lists and deletes the directory.
class LinkCompose : public testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/linkprjXXXXXX";
    dir = mkdtemp(templ);
    project = dir + "/test.prj";
    head.hab = WinInitialize(0);
  }
  void TearDown() override {
    free_compose_lists(call);
    std::system(("rm -rf '" + dir + "'").c_str());
  }
  // Stores value with its NUL under QVRNOPTS and a key from kAction and scope; the cases use scope
  // 1 as file scope and 0 as project scope.
  void write_entry(uint32_t scope, const std::string& value) {
    HPROJECT p = FdlOpenProjectFile(0, project.c_str(), 50);
    ASSERT_NE(p, 0u);
    char* key = support::build_project_key(kAction, scope);
    ASSERT_TRUE(FdlWriteProjectData(p, "QVRNOPTS", key, value.c_str(), static_cast<uint32_t>(value.size() + 1)));
    support::free_project_key(key);
    ASSERT_TRUE(FdlCloseProjectFile(p));
  }
  // Composes into a buffer of exactly capacity bytes and, on success, checks that the reported
  // length ends at a NUL before keeping the text.
  uint32_t compose(const Options& o, size_t capacity, std::string* out) {
    std::vector<char> buffer(capacity);
    call.head = &head;
    call.project = project.c_str();
    size_t length = 0;
    uint32_t r = compose_link_command(o, capacity, buffer.data(), call, &length);
    if (r == 0) {
      EXPECT_EQ(buffer[length], '\0');
      *out = std::string(buffer.data(), length);
    }
    return r;
  }
  std::string dir, project;
  support::message_context head{};
  ComposeCall call;
};

// Default options with one change applied, so each case states only what differs.
Options with(const std::function<void(Options&)>& change) {
  Options o = default_options();
  change(o);
  return o;
}

TEST_F(LinkCompose, CommandsForATableOfRecords) {
  write_entry(1, " /Ss /O+\n");             // file scope
  write_entry(0, "/Ss entry\n");           // project scope
  struct Case {
    const char* what;
    Options options;
    uint32_t file_scope;
    std::string command;
    std::vector<std::string> targets, dependencies;
  };
  // Setting the templates word and the action makes the composer read the project entry and put it
  // straight after the marker.
  auto templates = [](Options& o) {
    o.header[kTemplatesWord] = 1;
    o.strings[kCompileAction] = kAction;
  };
  const std::vector<Case> cases = {
      {"the default record", default_options(), 1, kMarker + " /Fe%o \n" + kClosing, {"%o"}, {}},
      {"stack size with the entry", with([&](Options& o) { templates(o); o.strings[kStack] = "0x4000"; }), 1,
       kMarker + " /Ss /O+\n /B\" /st:0x4000\"\n /Fe%o \n" + kClosing, {"%o"}, {}},
      {"ignore default libraries with two names",
       with([](Options& o) { o.header[kProcFlags] ^= 0x80; o.strings[kIgnoreLibs] = " LIBA  LIBB "; }), 1,
       kMarker + " /B\"\"\n /B\" /nod:LIBA\"\n /B\" /nod:LIBB\"\n /Fe%o \n" + kClosing, {"%o"}, {}},
      {"ignore default libraries, no names", with([](Options& o) { o.header[kProcFlags] ^= 0x80; }), 1,
       kMarker + " /B\" /nod\"\n /Fe%o \n" + kClosing, {"%o"}, {}},
      {"extended library off, code size", with([](Options& o) {
         // Clearing this bit adds /noe, and the code size appears as /packc:100 because the
         // default general flags keep code packing on.
         o.header[kProcFlags] &= ~0x40;
         o.strings[kCodeSize] = "100";
       }), 1, kMarker + " /B\" /packc:100 /noe\"\n /Fe%o \n" + kClosing, {"%o"}, {}},
      {"code packing off drops the size", with([](Options& o) {
         // With code packing cleared, the command gets /nop and the code size is dropped.
         o.header[kGenFlags] &= ~0x40;
         o.strings[kCodeSize] = "100";
       }), 1, kMarker + " /B\" /nop\"\n /Fe%o \n" + kClosing, {"%o"}, {}},
      {"every generation option", with([](Options& o) {
         o.header[kGenFlags] = 0xBD;  // debug, far calls, ordering, no NULL region, data packing, PM
         o.strings[kBase] = "0x10000";
         o.strings[kDataSize] = "200";
         o.strings[kSegments] = "12";
         o.strings[kAlignment] = "16";
         // Process flags 0x7F with map kind 2 give the tail /nologo /i /bat /w /m:full in the
         // expected command.
         o.header[kProcFlags] = 0x51 | 0x2E;
         o.header[kMapFlags] = 2;
       }), 1,
       kMarker + " /B\" /de /f /do /non /base:0x10000 /pmtype:pm /nop /packd:200 /se:12 /align:16 /nologo /i /bat"
                 " /w /m:full\"\n /Fe%o \n" + kClosing, {"%o"}, {}},
      {"map kind 3 keeps an empty group", with([](Options& o) { o.header[kMapFlags] = 3; }), 1,
       kMarker + " /B\"\"\n /Fe%o \n" + kClosing, {"%o"}, {}},
      {"libraries quoted or not", with([](Options& o) { o.strings[kLibraries] = "os2386 \"my lib\" x.obj Y.LIB"; }),
       1, kMarker + " /Fe%o \n os2386.lib \n \"my lib.lib\" \n x.obj \n Y.LIB \n" + kClosing, {"%o"},
       {"os2386.lib", "my lib.lib", "x.obj", "Y.LIB"}},
      {"an unclosed quoted library ends the list", with([](Options& o) { o.strings[kLibraries] = "a \"b c"; }), 1,
       kMarker + " /Fe%o \n a.lib \n \"b c.lib\" \n" + kClosing, {"%o"}, {"a.lib", "b c.lib"}},
      {"target %O", with([](Options& o) { o.strings[kTarget] = "%O"; }), 1, kMarker + " /Fe%O \n" + kClosing, {"%O"},
       {}},
      {"target quoted", with([](Options& o) { o.strings[kTarget] = "my app.exe"; }), 1,
       kMarker + " /Fe\"my app.exe\" \n" + kClosing, {"my app.exe"}, {}},
      {"empty target", with([](Options& o) { o.strings[kTarget].clear(); }), 1, kMarker + " /Fe%o \n" + kClosing,
       {"%o"}, {}},
      {"map without a dot", with([](Options& o) { o.strings[kMap] = "\"out\""; }), 1,
       kMarker + " /Fe%o \n /Fm\"out\" \n" + kClosing, {"%o", "out.map"}, {}},
      {"map with a dot", with([](Options& o) { o.strings[kMap] = "a.mp"; }), 1,
       kMarker + " /Fe%o \n /Fm\"a.mp\" \n" + kClosing, {"%o", "a.mp"}, {}},
      {"definition file", with([](Options& o) { o.strings[kDefFile] = "\"my app\""; }), 1,
       kMarker + " /Fe%o \n \"my app.def\"\n" + kClosing, {"%o"}, {"my app.def"}},
      {"missing entry", with([&](Options& o) { templates(o); o.strings[kCompileAction] = "COMPILE::Other"; }), 1,
       kMarker + " /Tdp \n /Fe%o \n" + kClosing, {"%o"}, {}},
      {"the project scope's entry", with(templates), 0, kMarker + "/Ss entry\n /Fe%o \n" + kClosing, {"%o"}, {}},
  };
  // Each case reuses the fixture's ComposeCall with a 4000-byte buffer and asks for both lists;
  // names appear without their quotes, with .lib, .map or .def added only when they have no dot.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    call.file_scope = c.file_scope;
    call.want_targets = call.want_dependencies = true;
    std::string command;
    ASSERT_EQ(compose(c.options, 4000, &command), 0u);
    EXPECT_EQ(command, c.command);
    EXPECT_EQ(names(call.targets), c.targets);
    EXPECT_EQ(names(call.dependencies), c.dependencies);
  }
}

// An entry whose first character is an uppercase C adds nothing, with or without text after it,
// while an entry starting with a lowercase c is copied as is.
TEST_F(LinkCompose, AnEntryBeginningWithCAddsNothing) {
  Options o = with([](Options& x) {
    x.header[kTemplatesWord] = 1;
    x.strings[kCompileAction] = kAction;
  });
  call.file_scope = 1;
  for (auto [entry, expect] : {std::pair<std::string, std::string>{"C", ""}, {"C /Ss\n", ""}, {"c /Ss\n", "c /Ss\n"}}) {
    write_entry(1, entry);
    std::string command;
    ASSERT_EQ(compose(o, 4000, &command), 0u);
    EXPECT_EQ(command, kMarker + expect + " /Fe%o \n" + kClosing) << entry;
  }
}

TEST_F(LinkCompose, FullBuffersAndRepeatedPasses) {
  std::string command;
  // The default command needs its length and two bytes more (the NUL and the room test).
  const size_t length = (kMarker + " /Fe%o \n" + kClosing).size();
  // One byte short of length + 2, so this pass must report kComposeFull.
  EXPECT_EQ(compose(default_options(), length + 1, &command), kComposeFull);
  EXPECT_EQ(compose(default_options(), length + 2, &command), 0u);
  // Names gathered before the buffer ran out are not listed twice.
  Options o = with([](Options& x) {
    x.strings[kMap] = "out";
    x.strings[kLibraries] = std::string(300, 'L');
  });
  call.want_targets = call.want_dependencies = true;
  // 100 bytes hold %o and the map but not the 300-character library, so the 2100-byte retry must
  // find both targets already gathered and add only the library.
  EXPECT_EQ(compose(o, 100, &command), kComposeFull);
  EXPECT_EQ(names(call.targets), (std::vector<std::string>{"%o", "out.map"}));
  ASSERT_EQ(compose(o, 2100, &command), 0u);
  EXPECT_EQ(names(call.targets), (std::vector<std::string>{"%o", "out.map"}));
  EXPECT_EQ(names(call.dependencies), (std::vector<std::string>{std::string(300, 'L') + ".lib"}));
}

// A 2500-character entry cannot fit 2000 bytes; once the buffer reaches 4000, it must appear
// whole.
TEST_F(LinkCompose, AnEntryLongerThanTheRoomIsKeptAfterGrowth) {
  const std::string entry = std::string(2500, 'x') + "\n";
  write_entry(1, entry);
  Options o = with([](Options& x) {
    x.header[kTemplatesWord] = 1;
    x.strings[kCompileAction] = kAction;
  });
  call.file_scope = 1;
  std::string command;
  EXPECT_EQ(compose(o, 2000, &command), kComposeFull);
  ASSERT_EQ(compose(o, 4000, &command), 0u);
  EXPECT_EQ(command, kMarker + entry + " /Fe%o \n" + kClosing);
}

// used_count becomes the number of files marked 1; it starts at 99 to show that it is overwritten.
TEST(LinkFiles, MarksObjectsSupersededByIntermediateFiles) {
  struct Case {
    std::vector<const char*> files;
    std::vector<uint32_t> flags;
    uint32_t used;
  };
  // An .obj whose name matches a .w file's, ignoring case, drive letter included, gets 2 and the
  // .w gets 1; other directories never match, .lib and .def stay 1, other or missing extensions
  // get 2, and a repeated .w is marked 2.
  const std::vector<Case> cases = {
      {{"a.obj", "a.w", "x.lib", "notes.txt"}, {2, 1, 1, 2}, 2},
      {{"a.w", "A.OBJ", "x.lib", "notes.txt"}, {1, 2, 1, 2}, 2},
      {{"d\\a.obj", "e\\a.w", "a.obj", "m.def", "noext"}, {1, 1, 1, 1, 2}, 4},
      {{"C:a.obj", "c:A.w"}, {2, 1}, 1},
      {{"a.w", "a.w"}, {1, 2}, 1},
  };
  for (const Case& c : cases) {
    // The entries follow the list header in one block, sized for the case's file count.
    std::vector<char> block(sizeof(file_list) + c.files.size() * sizeof(file_entry));
    auto* list = reinterpret_cast<file_list*>(block.data());
    list->count = static_cast<uint32_t>(c.files.size());
    list->used_count = 99;
    for (size_t i = 0; i < c.files.size(); ++i) list->files[i] = {0, c.files[i]};
    ASSERT_TRUE(mark_link_files(*list));
    std::vector<uint32_t> flags;
    for (size_t i = 0; i < c.files.size(); ++i) flags.push_back(list->files[i].flags);
    EXPECT_EQ(flags, c.flags) << c.files[0];
    EXPECT_EQ(list->used_count, c.used);
  }
}

}  // namespace
