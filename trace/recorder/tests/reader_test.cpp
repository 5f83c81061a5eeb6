// The reader over programs that lxgen wrote and the debuggee host loaded:
// module, function, object-file and code-range tables per fixture; limits;
// damaged debug information.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "fixture_support.h"

namespace {

using ksylvo_test::Programs;
using ksylvo_test::RecordedMessages;

// The tables as one text: per module "BASE flags N: functions"; then per
// listed object file "  file: functions"; then the code ranges.
std::string tables(ksylvo::Reader& r) {
  std::ostringstream out;
  for (std::size_t i = 1; i <= r.module_count(); ++i) {
    const ksylvo::ModuleEntry& m = *r.module_entry(i);
    out << m.base() << " flags " << m.flags << ":";
    for (const ksylvo::FunctionRecord& f : m.functions) out << " " << ksylvo::name_text(f.name);
    out << "\n";
    std::uint16_t flags = 0;
    std::size_t files = 0;
    r.query_object_file(i, flags, 0, &files);
    for (std::size_t l = 1; l <= files; ++l) {
      out << "  " << *r.query_object_file(i, flags, l) << ":";
      std::size_t count = 0;
      r.query_function(i, l, 0, flags, &count);
      for (std::size_t f = 1; f <= count; ++f) {
        const std::uint8_t* name = r.query_function(i, l, f, flags);
        out << " " << ksylvo::name_text(name) << "/" << flags;
      }
      out << "\n";
    }
  }
  out << "ranges " << r.code_ranges().size();
  return out.str();
}

TEST(Reader, FixturesGiveTheirTables) {
  struct Case {
    const char* fixture;
    const char* program;
    ULONG rc;
    std::vector<std::string> messages;
    std::string tables;  // empty: not compared
  };
  const Case cases[] = {
      {"hooked", "HOOKED", 0, {},
       // setjmp moved to $$PROFSETJMP inside the hook object, still in order;
       // alias_main shares main's address and is dropped; "skipped" lies in
       // an object with flag 0x1000; QUIET.OBJ has no near call; the stub's
       // ___ names read as Dos names and are no trigger candidates (flag 1).
       "HOOKED.EXE flags 3: setjmp main add(int, int) cold Vec::push(int) Vec::pop() counter counter quiet1 quiet2 "
       "helper\n"
       "  c:\\src\\main.obj: main/33 add(int, int)/33 cold/0 helper/33\n"
       "  c:\\lib\\cpprt.lib(vec.obj): Vec::push(int)/33 Vec::pop()/33\n"
       "  static.obj: counter/33\n"
       "  other.obj: counter/33\n"
       "PLAINDLL.DLL flags 0:\n"
       "SYMDLL.DLL flags 1:\n"
       "_DOSCALL.DLL flags 7: DosOpen DosClose\n"
       "  doscalls.obj: DosOpen/1 DosClose/1\n"
       "ranges 3"},
      {"shuffled", "SHUF", 0, {},
       "SHUF.EXE flags 3: a0 a1 a2 a3 a4 a5 b0 b1 b2 b3 b4 b5 far\n"
       "  a.obj: a0/33 a1/33 a2/33 a3/33 a4/33 a5/33 far/33\n"
       "  b.obj: b0/33 b1/33 b2/33 b3/33 b4/33 b5/33\n"
       "ranges 2"},
      {"ne", "NEPROG.EXE", ksylvo::kEndProgram, {"table 14"}, ""},
      {"corrupt", "BROKEN", 0, {},
       "BROKEN.EXE flags 3: main\n"
       "  main.obj: main/33\n"
       "SEGZERO.DLL flags 0:\nOBJNUM.DLL flags 0:\nNAMEPAST.DLL flags 0:\nSUBSECT.DLL flags 0:\n"
       "DIRECT.DLL flags 0:\nSIGNAT.DLL flags 0:\n"
       "ranges 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    Programs programs(std::string("reader_") + c.fixture);
    ASSERT_TRUE(programs.generate(c.fixture));
    RecordedMessages messages;
    ksylvo::TracedProgram p;
    EXPECT_EQ(ksylvo::start_traced_program(c.program, "", 0, messages, p), c.rc);
    EXPECT_EQ(messages.shown, c.messages);
    if (!c.tables.empty()) {
      EXPECT_EQ(tables(*p.reader), c.tables);
    }
    ksylvo::terminate_debuggee(p);
  }
}

// Plain C names that read as type encodings keep their names in the tables
// the outline shows; the mangled name beside them is demangled.
TEST(Reader, PlainCNamesAreNotReadAsTypes) {
  Programs programs("reader_plain");
  std::ifstream desc(std::string(FIXTURES) + "/../traces/plainnames.desc");
  std::stringstream text;
  text << desc.rdbuf();
  ASSERT_TRUE(programs.describe("plainnames", text.str()));
  RecordedMessages messages;
  ksylvo::TracedProgram p;
  ASSERT_EQ(ksylvo::start_traced_program("PLAIN", "", 0, messages, p), 0u);
  EXPECT_EQ(tables(*p.reader),
            "PLAIN.EXE flags 3: main a b i f Ss Pc add(int, int)\n"
            "  main.obj: main/33 a/33 b/33 i/33 f/33 Ss/33 Pc/33 add(int, int)/33\n"
            "ranges 1");
  ksylvo::terminate_debuggee(p);
}

// Widens an object file's range in its code object to the object's first
// 4 KB: its 0x101 record's offset 0 and length 0x1000.
bool widenObjectFile(const std::string& path, const std::string& name) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  std::vector<unsigned char> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  auto u16 = [&](std::size_t at) { return std::uint32_t(b[at] | b[at + 1] << 8); };
  auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
  if (b.size() < 8 || std::memcmp(&b[b.size() - 8], "NB04", 4) != 0) return false;
  const std::size_t base = b.size() - u32(b.size() - 4), dir = base + u32(base + 4);
  for (std::uint32_t i = 0, n = u32(dir + 4); i < n; ++i) {
    const std::size_t e = dir + 8 + 12 * i;
    if (u16(e) != 0x101) continue;
    const std::size_t r = base + u32(e + 4);
    if (std::string(reinterpret_cast<const char*>(&b[r + 21]), b[r + 20]) != name) continue;
    const unsigned char widened[8] = {0, 0, 0, 0, 0x00, 0x10, 0, 0};
    f.clear();
    f.seekp(std::streamoff(r + 2));
    f.write(reinterpret_cast<const char*>(widened), sizeof widened);
    return bool(f);
  }
  return false;
}

// A function whose address lies in the ranges of two object files is
// listed under the first of them in index order only: it is one node of the
// outline (one record, one tag), and the other object file shows the
// functions that are its own.
TEST(Reader, AFunctionInTwoObjectFilesRangesIsListedUnderTheFirst) {
  Programs programs("reader_overlap");
  const std::string head = "module program OVER.EXE\nobject code 0x10000\nhook 1\n";
  const std::string own = "objfile OWN.OBJ\nproc a1\nproc a2\n";
  const std::string wide = "objfile WIDE.OBJ\nproc w1\n";
  struct Case {
    const char* name;
    std::string desc, tables;
  };
  const Case cases[] = {
      {"the object file of its own first", head + own + wide,
       "OVER.EXE flags 3: a1 a2 w1\n  own.obj: a1/33 a2/33\n  wide.obj: w1/33\nranges 1"},
      {"the wide object file first", head + wide + own,
       "OVER.EXE flags 3: w1 a1 a2\n  wide.obj: w1/33 a1/33 a2/33\nranges 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(programs.describe("over", c.desc));
    ASSERT_TRUE(widenObjectFile((programs.dir() / "OVER.EXE").string(), "WIDE.OBJ"));
    RecordedMessages messages;
    ksylvo::TracedProgram p;
    ASSERT_EQ(ksylvo::start_traced_program("OVER", "", 0, messages, p), 0u);
    EXPECT_EQ(tables(*p.reader), c.tables);
    ksylvo::terminate_debuggee(p);
  }
}

TEST(Reader, HookAddressesFlagsAndLookups) {
  Programs programs("reader_hooks");
  ASSERT_TRUE(programs.generate("hooked"));
  RecordedMessages messages;
  ksylvo::TracedProgram p;
  ASSERT_EQ(ksylvo::start_traced_program("hooked.exe", "", 0, messages, p), 0u);
  ksylvo::Reader& r = *p.reader;
  const ksylvo::ModuleEntry& m = *r.module_entry(1);
  // The hook object's stubs are 8 bytes each from the start of object 1.
  for (int h = 0; h < ksylvo::kHookCount; ++h) EXPECT_EQ(m.hooks[h], 0x10000u + 8 * h) << h;
  // Opened by its real path, shown upper-cased.
  const std::string real = std::filesystem::canonical(programs.dir() / "HOOKED.EXE").string();
  std::string shown = real;
  for (char& ch : shown) ch = char(ch >= 'a' && ch <= 'z' ? ch - 32 : ch);
  EXPECT_EQ(m.open_path, real);
  EXPECT_EQ(m.full_name, shown);
  EXPECT_STREQ(m.base(), "HOOKED.EXE");
  EXPECT_TRUE(r.debug_info_found);
  EXPECT_TRUE(r.hook_found);
  EXPECT_TRUE(r.doscall_stub_present);
  std::uint16_t flags = 0;
  EXPECT_EQ(r.query_module(0, flags), nullptr);
  EXPECT_EQ(flags, 4);
  EXPECT_EQ(r.query_module(5, flags), nullptr);
  ASSERT_NE(r.query_module(3, flags), nullptr);
  EXPECT_EQ(flags, 0x0002);  // symbols read (0x0001 swapped to 0x0002), no hook
  ASSERT_NE(r.query_module(1, flags), nullptr);
  EXPECT_EQ(flags, 0x0003);

  std::string module;
  std::uint32_t offset = 0;
  EXPECT_EQ(ksylvo::name_text(r.lookup_procedure(0x10065, &module, &offset)), "add(int, int)");
  EXPECT_EQ(offset, 5u);
  EXPECT_EQ(module, m.full_name);
  EXPECT_EQ(ksylvo::name_text(r.lookup_procedure(0x30003, nullptr, nullptr)), "helper");
  EXPECT_EQ(ksylvo::name_text(r.lookup_procedure(0x60055, &module, nullptr)), "DosOpen");
  EXPECT_EQ(r.lookup_procedure(0x1000, nullptr, nullptr), nullptr);
  EXPECT_EQ(r.find_code_range(0x1000), r.code_ranges().size());
  std::uint32_t call = 0, target = 0;
  EXPECT_FALSE(r.leading_call(0x10048, m, call, target));  // setjmp, moved onto a stub
  EXPECT_TRUE(r.leading_call(0x10050, m, call, target));
  EXPECT_EQ(target, m.hooks[ksylvo::kProfileHook]);
  ksylvo::terminate_debuggee(p);
}

TEST(Reader, LimitsOfFunctionsModulesAndRanges) {
  Programs programs("reader_limits");
  ASSERT_TRUE(programs.generate("many"));
  // 300 code objects with one function each: 300 code ranges.
  std::string ranges = "module program RANGES.EXE\n";
  for (int i = 0; i < 300; ++i) ranges += "object code " + std::to_string(0x10000 + 0x1000 * i) + "\n";
  ranges += "hook 1\nobjfile R.OBJ";
  for (int i = 2; i <= 300; ++i) ranges += " segment " + std::to_string(i);
  ranges += "\n";
  for (int i = 1; i <= 300; ++i) ranges += "proc r" + std::to_string(i) + " object " + std::to_string(i) + "\n";
  ASSERT_TRUE(programs.describe("ranges", ranges));
  // A program importing 101 DLLs.
  std::string wide = "module program WIDE.EXE\nobject code 0x10000\n";
  for (int i = 0; i < 101; ++i) wide += "import D" + std::to_string(i) + "\n";
  for (int i = 0; i < 101; ++i) {
    wide += "module dll D" + std::to_string(i) + ".DLL\nobject code " + std::to_string(0x100000 + 0x10000 * i) +
            "\nnodebug\n";
  }
  ASSERT_TRUE(programs.describe("wide", wide));
  // setjmp without $$PROFSETJMP keeps its own address and its hook call,
  // which does not count as a leading call.
  ASSERT_TRUE(programs.describe("setjmp", "module program SJ.EXE\nobject code 0x10000\n"
                                          "hook 1 without $$PROFSETJMP\nobjfile S.OBJ\nproc setjmp\nproc longjmp\n"
                                          "proc other\n"));
  RecordedMessages messages;
  {
    ksylvo::TracedProgram p;
    ASSERT_EQ(ksylvo::start_traced_program("MANY", "", 0, messages, p), 0u);
    const ksylvo::ModuleEntry& m = *p.reader->module_entry(1);
    ASSERT_EQ(m.functions.size(), 26213u);
    EXPECT_EQ(ksylvo::name_text(m.functions.back().name), "f26212");
    EXPECT_EQ(p.reader->find_function_by_name(m, "f26213", 6), nullptr);
    ksylvo::terminate_debuggee(p);
  }
  {
    ksylvo::TracedProgram p;
    ASSERT_EQ(ksylvo::start_traced_program("RANGES", "", 0, messages, p), 0u);
    ASSERT_EQ(p.reader->code_ranges().size(), 300u);
    EXPECT_EQ(ksylvo::name_text(p.reader->lookup_procedure(0x10000 + 0x1000 * 299 + 3, nullptr, nullptr)), "r300");
    ksylvo::terminate_debuggee(p);
  }
  {
    ksylvo::TracedProgram p;
    ASSERT_EQ(ksylvo::start_traced_program("WIDE", "", 0, messages, p), 0u);
    EXPECT_EQ(p.reader->module_count(), 100u);
    EXPECT_STREQ(p.reader->module_base_name(100), "D98.DLL");
    ksylvo::terminate_debuggee(p);
  }
  {
    ksylvo::TracedProgram p;
    ASSERT_EQ(ksylvo::start_traced_program("SJ", "", 0, messages, p), 0u);
    ksylvo::Reader& r = *p.reader;
    const ksylvo::ModuleEntry& m = *r.module_entry(1);
    std::uint32_t call = 0, target = 0;
    const char* names[] = {"setjmp", "longjmp", "other"};
    for (const char* name : names) {
      const ksylvo::FunctionRecord* f = r.find_function_by_name(m, name, std::strlen(name));
      ASSERT_NE(f, nullptr) << name;
      EXPECT_EQ(r.leading_call(f->address, m, call, target), std::string(name) == "other") << name;
    }
    ksylvo::terminate_debuggee(p);
  }
  EXPECT_TRUE(messages.shown.empty());
}

TEST(Reader, ArenaFailureGivesUpTheModuleOnly) {
  Programs programs("reader_arena");
  ASSERT_TRUE(programs.generate("hooked"));
  RecordedMessages messages;
  ksylvo::TracedProgram p;
  ASSERT_EQ(ksylvo::start_traced_program("HOOKED", "", 0, messages, p), 0u);
  ksylvo::Reader& r = *p.reader;
  r.fail_arena_after(0);
  EXPECT_EQ(r.read_module_debug_info(4, 0), ksylvo::ReadResult::no_functions);
  EXPECT_TRUE(r.module_entry(4)->functions.empty());
  r.fail_arena_after(-1);
  EXPECT_EQ(r.read_module_debug_info(4, 0), ksylvo::ReadResult::ok);
  EXPECT_EQ(r.module_entry(4)->functions.size(), 2u);
  ksylvo::terminate_debuggee(p);
}

}  // namespace
