// The compiler command composers: option tables in the short and long form,
// the recorded output flags, and the "full" rule at every buffer size.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "compile/compile.h"

using namespace compile;

namespace {

// Only the header gets defaults; every string starts empty, which gives the "default" case "/C %a
// %z".
Options defaults() {
  Options o;
  o.header = default_header();
  return o;
}

using Change = std::function<void(Options&, ComposeContext&)>;

// Writes value into bits shift..shift+bits-1 of header[at] and keeps the others. E.g. set_field(o,
// 112, 2, 2, 1): mask 0x0C, byte becomes (old & ~0x0C) | 0x04. Bits of value beyond the field are
// dropped.
void set_field(Options& o, size_t at, int shift, int bits, uint32_t value) {
  uint32_t mask = ((1u << bits) - 1) << shift;
  o.header[at] = static_cast<uint8_t>((o.header[at] & ~mask) | ((value << shift) & mask));
}

struct Case {
  const char* name;
  Change change;
  std::string expected;             // composed text without the NUL
  // Compared against the context's out_flags after composing, byte by byte.
  std::array<uint8_t, 3> flags{};   // output flags afterwards
};

// Composes into an exact-size heap buffer, so that ASan catches any write
// beyond it; returns the result and the text.
uint32_t compose(const Options& o, ComposeContext context, size_t size, std::string* text,
                 ComposeContext* after = nullptr) {
  // Size 0 still allocates one byte for a valid pointer, yet passes 0, so the composer may write
  // nothing.
  std::unique_ptr<char[]> buffer(new char[size ? size : 1]);
  size_t length = 0;
  uint32_t rc = compose_compile_command(o, size, buffer.get(), context, &length);
  // length counts the NUL, which the expected texts leave out.
  if (rc == 0 && text != nullptr) text->assign(buffer.get(), length - 1);
  // The context is taken by value; the copy after composing holds the out_flags and tail_start the
  // composer set.
  if (after != nullptr) *after = context;
  return rc;
}

const std::vector<Case>& short_cases() {
  static const std::vector<Case> cases = {
      {"default", [](Options&, ComposeContext&) {}, "/C %a %z", {0x08, 0x10, 0}},
      {"listing_on", [](Options& o, ComposeContext&) { o.header[14] |= 0x80; }, "/Fl  /C %a %z", {0x88, 0x10, 0}},
      {"listing_named",
       [](Options& o, ComposeContext&) {
         o.header[14] |= 0x80;
         o.strings[kListing] = "a.lst";
       },
       "/Fl \"a.lst\" /C %a %z", {0x88, 0x10, 0}},
      {"listing_named_reused",
       [](Options& o, ComposeContext& c) {
         o.header[14] |= 0x80;
         o.strings[kListing] = "a.lst";
         // The values target() sets on a reused parked context; the listing name is then omitted,
         // leaving two spaces after "/Fl".
         c.state = 2;
         c.reuse_count = 1;
       },
       "/Fl  /C %a %z", {0x88, 0x10, 0}},
      {"margin_left_72", [](Options& o, ComposeContext&) { put_u16(o.header, 120, 72); }, "/Sg72,* /C %a %z",
       {0x08, 0x10, 0}},
      {"sequence_both",
       [](Options& o, ComposeContext&) {
         put_u16(o.header, 114, 2);
         // Both sequence fields set give "/Sq2,9"; the first is 16 bits at 114, the second 32 bits
         // at 116.
         put_u32(o.header, 116, 9);
       },
       "/Sq2,9 /C %a %z", {0x08, 0x10, 0}},
      {"all_groups",
       [](Options& o, ComposeContext&) {
         // Every group set at 46 + 2*g collapses into "/Wall" instead of a letter list.
         for (size_t g = 0; g < kGroupCount; ++g) put_u16(o.header, 46 + 2 * g, 1);
       },
       "/Wall /C %a %z", {0x08, 0x10, 0}},
      {"groups_first_and_last",
       [](Options& o, ComposeContext&) {
         put_u16(o.header, 46, 1);
         put_u16(o.header, 46 + 58, 1);
       },
       "/Wclsvft /C %a %z", {0x08, 0x10, 0}},
      {"preprocess_stdout_comments", [](Options& o, ComposeContext&) { o.header[140] = 0x0B; }, "/Pdc %a %z",
       {0x42, 0, 0}},
      {"include_blank_line_counts",
       [](Options& o, ComposeContext&) {
         // Three lines but a count of 2: the blank first line uses up a count without output, "
         // inc1 " is trimmed, and "inc2" is never read.
         o.strings[kIncludeDirs] = "   \n inc1 \ninc2";
         put_u16(o.header, 28, 2);
       },
       "/Iinc1 /C %a %z", {0x08, 0x10, 0}},
      {"ignore_cmd_includes_drops_them",
       [](Options& o, ComposeContext&) {
         // Bit 0x08 of byte 14 gives "/Xc", and the include directory is then not emitted.
         o.header[14] |= 0x08;
         o.strings[kIncludeDirs] = "inc";
         put_u16(o.header, 28, 1);
       },
       "/Xc /C %a %z", {0x08, 0x10, 0}},
      {"macros",
       [](Options& o, ComposeContext&) {
         o.strings[kMacroDefs] = "A=1\nB";
         put_u16(o.header, 142, 2);
         // Removals come before definitions in the output, one switch per line of each string.
         o.strings[kMacrosToRemove] = "C";
         put_u16(o.header, 144, 1);
       },
       "/UC /DA=1 /DB /C %a %z", {0x08, 0x10, 0}},
      {"remove_all_macros",
       [](Options& o, ComposeContext&) {
         // Bit 0x04 of byte 140 replaces the removal list with "/U*".
         o.header[140] |= 0x04;
         o.strings[kMacrosToRemove] = "C";
         put_u16(o.header, 144, 1);
       },
       "/U* /C %a %z", {0x08, 0x10, 0}},
      {"language_c_drops_cpp_options",
       [](Options& o, ComposeContext&) {
         // Language 1 gives "/Tdc" and drops the exception, browser and template switches; the
         // third flag byte becomes 0x01.
         set_field(o, 112, 2, 2, 1);
         o.header[130] |= 0x10;  // remove C++ exception information
         o.header[15] |= 0x04;   // browser
         o.header[15] &= ~0x08;  // templates off
       },
       "/Tdc /C %a %z", {0x08, 0x10, 0x01}},
      {"language_cpp_drops_margins",
       [](Options& o, ComposeContext&) {
         // Language 2 gives "/Tdp", keeps "/Fb" but drops the margin; the flags become 0x14 and
         // 0x02.
         set_field(o, 112, 2, 2, 2);
         put_u16(o.header, 120, 72);
         o.header[15] |= 0x04;
       },
       "/Tdp /Fb /C %a %z", {0x08, 0x14, 0x02}},
      {"source_switches",
       [](Options& o, ComposeContext&) {
         set_field(o, 112, 0, 2, 0);
         o.header[112] &= ~0x40;
         o.header[112] |= 0x80;
         set_field(o, 113, 5, 2, 3);
         set_field(o, 113, 1, 2, 0);
       },
       "/Sa /Su4 /Sp1 /Sd /Sn /C %a %z", {0x08, 0x10, 0x04}},
      {"version", [](Options& o, ComposeContext&) { o.strings[kVersion] = "1.0"; }, "/V \"1.0\" /C %a %z",
       {0x08, 0x10, 0}},
      {"segments",
       [](Options& o, ComposeContext&) {
         o.strings[kDataSegment] = "DS";
         o.strings[kCodeSegment] = "CS";
       },
       "/ND\"DS\" /NT\"CS\" /C %a %z", {0x08, 0x10, 0}},
      {"inline_threshold",
       [](Options& o, ComposeContext&) {
         o.header[130] |= 0x08;
         put_u32(o.header, 132, 100);
       },
       "/Oi100 /C %a %z", {0x08, 0x10, 0}},
      {"limits",
       [](Options& o, ComposeContext&) {
         put_u32(o.header, 108, 5);
         set_field(o, 44, 1, 2, 0);
       },
       "/N5 /W0 /C %a %z", {0x08, 0x10, 0}},
      {"dll_subsystem_ring0",
       [](Options& o, ComposeContext&) {
         set_field(o, 128, 3, 2, 1);
         o.header[128] |= 0x01;
         o.header[129] |= 0x01;
         // Together these give "/Rn /Gr /Ge- /G5" and set 0x80 in the second flag byte.
         set_field(o, 128, 6, 2, 2);
       },
       "/Rn /Gr /Ge- /G5 /C %a %z", {0x08, 0x90, 0}},
      {"debug_info_without_object",
       [](Options& o, ComposeContext&) {
         o.header[44] |= 0x01;
         // With object output off, debug info gives "/Fo-" and no "/Ti", and the second flag byte
         // stays 0.
         o.header[14] &= ~0x20;
       },
       "/Fo- /C %a %z", {0x08, 0, 0}},
      {"object_named",
       [](Options& o, ComposeContext&) {
         o.header[44] |= 0x01;
         o.strings[kObject] = "a.obj";
       },
       "/Ti /Fo \"a.obj\" /C %a %z", {0x08, 0x10, 0}},
      {"intermediate_stops_command", [](Options& o, ComposeContext&) { o.header[15] |= 0x02; }, "/Fw  %a %z",
       {0x04, 0x40, 0}},
      {"intermediate_full_command",
       [](Options& o, ComposeContext& c) {
         o.header[15] |= 0x02;
         // A preset kOut3FullCommand puts "/C" back and keeps the intermediate flags: 0x0C, 0x50,
         // 0x10.
         c.out_flags[2] = kOut3FullCommand;
       },
       "/Fw  /C %a %z", {0x0C, 0x50, 0x10}},
      {"links_with_map_exe_and_parameters",
       [](Options& o, ComposeContext&) {
         o.header[150] &= ~0x01;
         o.header[15] |= 0x01;
         o.strings[kExecutable] = "x.exe";
         o.strings[kLinkerParams] = "/A\n\n/B c\n/D";
         // A count of 3 reads "/A", a blank line and "/B c"; the blank yields nothing and "/D" is
         // past the count. Each line is wrapped as /B"...".
         put_u16(o.header, 154, 3);
       },
       "/Fm  /Fe \"x.exe\" /B\"/A\" /B\"/B c\" %a %z", {0, 0x32, 0}},
      {"syntax_only", [](Options& o, ComposeContext&) { o.header[14] |= 0x01; }, "/Fc %a %z", {0x01, 0, 0}},
      {"user_options_as_typed",
       [](Options& o, ComposeContext&) { o.strings[kUserOptions] = "/D\"X\" /Q+"; },
       "/D\"X\" /Q+ /C %a %z", {0x08, 0x10, 0}},
      {"preload_and_switches",
       [](Options& o, ComposeContext&) {
         put_u16(o.header, 160, 30);
         o.header[14] |= 0x06;
         o.header[150] &= ~0x06;
         put_u16(o.header, 152, 31);
       },
       "/Tl30 /Fd /Xi /J- /Q /H31 /C %a %z", {0x08, 0x10, 0}},
  };
  return cases;
}

}  // namespace

TEST(ComposeCommand, ShortFormTable) {
  for (const auto& c : short_cases()) {
    SCOPED_TRACE(c.name);
    Options o = defaults();
    ComposeContext context;
    c.change(o, context);
    std::string text;
    ComposeContext after;
    // 4000 bytes is far above any expected text, so the result must be 0.
    ASSERT_EQ(compose(o, context, 4000, &text, &after), 0u);
    EXPECT_EQ(text, c.expected);
    EXPECT_EQ(after.out_flags, c.flags);
    // Every case keeps the rule target() relies on when writing "%f": the text from tail_start on
    // is "%a %z".
    EXPECT_EQ(text.substr(after.tail_start), "%a %z");
  }
}

TEST(ComposeCommand, FullAtExactCapacityAndNeverWritesBeyond) {
  for (bool long_form : {false, true}) {
    for (const auto& c : short_cases()) {
      SCOPED_TRACE(std::string(c.name) + (long_form ? " long" : " short"));
      Options o = defaults();
      ComposeContext context;
      c.change(o, context);
      context.long_form = long_form;
      std::string text;
      ASSERT_EQ(compose(o, context, 4000, &text), 0u);
      // Every size up to and including the length with its NUL must report full, so one spare byte
      // is needed: "/C %a %z" has 8 characters, sizes 0 to 9 are full, 10 succeeds.
      size_t needed = text.size() + 1;
      // The composed length with its NUL must stay below the buffer's size.
      for (size_t size = 0; size <= needed; ++size) EXPECT_EQ(compose(o, context, size, nullptr), kComposeFull) << size;
      std::string again;
      EXPECT_EQ(compose(o, context, needed + 1, &again), 0u);
      EXPECT_EQ(again, text);
    }
  }
}

TEST(ComposeCommand, LongFormTable) {
  struct LongCase {
    const char* name;
    Change change;
    std::string expected;
  } cases[] = {
      {"default", [](Options&, ComposeContext&) {}, "\x40\xFF\x02 \n /C %a\n %z\xFF\x02"},
      {"user_options_and_includes",
       [](Options& o, ComposeContext&) {
         o.strings[kUserOptions] = "/Q+";
         o.strings[kIncludeDirs] = "a\n b ";
         put_u16(o.header, 28, 2);
         // Two include lines give two "/I" lines; bit 0x04 of byte 14 adds "/Xi" before them.
         o.header[14] |= 0x04;
       },
       "\x40\xFF\x02 /Q+ \n /Xi \n /Ia\n /Ib\n /C %a\n %z\xFF\x02"},
      {"listing_title",
       [](Options& o, ComposeContext&) {
         o.header[34] |= 0x01;
         put_u16(o.header, 36, 80);
         // Bit 0x01 of byte 34 with 80 at 36 gives "/Ls /Lp80"; the title comes as its own quoted
         // group.
         o.strings[kListingTitle] = "T";
       },
       "\x40\xFF\x02 \n /Ls /Lp80 \n /Lt \"T\" \n /C %a\n %z\xFF\x02"},
      {"groups_and_object",
       [](Options& o, ComposeContext&) {
         put_u16(o.header, 46 + 2 * 4, 1);
         o.strings[kObject] = "o.obj";
         // Group 4 alone gives "/Wcnv"; bit 0x04 of byte 129 gives "/O".
         o.header[129] |= 0x04;
       },
       "\x40\xFF\x02 \n /Wcnv \n /O \n /Fo \"o.obj\" \n /C %a\n %z\xFF\x02"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Options o = defaults();
    ComposeContext context;
    c.change(o, context);
    context.long_form = true;
    std::string text;
    ASSERT_EQ(compose(o, context, 4000, &text), 0u);
    EXPECT_EQ(text, c.expected);
  }
}

TEST(ComposeOptionsString, StoredFormTable) {
  struct StoredCase {
    const char* name;
    Change change;
    // The stored form is framed by newlines and always holds the language group, "/Tdp" by
    // default.
    std::string expected;
  } cases[] = {
      {"default", [](Options&, ComposeContext&) {}, "\n /Tdp \n"},
      {"language_level_and_listing_name",
       [](Options& o, ComposeContext&) {
         set_field(o, 112, 0, 2, 1);
         o.header[14] |= 0x80;
         o.strings[kListing] = "l.lst";
       },
       "\n /Tdp /Se \n /Fl \"l.lst\" \n"},
      {"object_switched_off_still_gives_ti",
       [](Options& o, ComposeContext&) {
         o.header[44] |= 0x01;
         o.header[14] &= ~0x20;
         // Unlike the command forms, the stored form still gives "/Ti" with object output off,
         // after "/Gh" from byte 129.
         o.header[129] |= 0x40;
       },
       "\n /Tdp \n /Gh /Ti \n"},
      {"segments_version_object_asm",
       [](Options& o, ComposeContext&) {
         o.strings[kVersion] = "v2";
         o.strings[kDataSegment] = "D";
         o.strings[kObject] = "x.obj";
         o.header[14] |= 0x40;
       },
       "\n /Tdp \n /V \"v2\" \n /ND\"D\" \n /Fo \"x.obj\" \n /Fa  \n"},
      {"preprocessor_setting_ignored_for_pch",
       [](Options& o, ComposeContext&) {
         o.header[140] |= 0x01;
         // With bit 0x10 of byte 15 set, the preprocessor bit of byte 140 yields nothing, and only
         // "/Fi" appears.
         o.header[15] |= 0x10;
       },
       "\n /Tdp \n /Fi \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Options o = defaults();
    ComposeContext unused;
    c.change(o, unused);
    char buffer[4000];
    size_t length = 0;
    ASSERT_EQ(compose_options_string(o, sizeof buffer, buffer, &length), 0u);
    EXPECT_EQ(std::string(buffer, length - 1), c.expected);
    // The same spare-byte rule as for commands: every size through length, NUL included, must
    // report full.
    for (size_t size = 0; size <= length; ++size) {
      std::unique_ptr<char[]> exact(new char[size ? size : 1]);
      size_t ignored;
      EXPECT_EQ(compose_options_string(o, size, exact.get(), &ignored), kComposeFull) << size;
    }
  }
}
