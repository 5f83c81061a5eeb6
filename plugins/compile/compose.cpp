// The two composers that turn an options record into compiler options: the
// TARGET command (short form, or the multi-line long form for long
// commands) and the option string stored with the action.
//
// An option is written only when its setting differs from the default
// record; a text option only when its string is not empty. Every append
// checks its room first; a missing byte stops the composer with "full" (8),
// and the caller grows the buffer and composes again from the start.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "compile/compile.h"

namespace compile {

namespace {

// Bit fields of the header, as (byte, first bit, bit count).
struct Field {
  // Byte offset of the field inside the header.
  uint16_t at;
  uint8_t shift;
  uint8_t bits;
};

// The header's switches and small choices, read through get and compared with the default record
// through changed.
constexpr Field kSyntaxOnly{14, 0, 1}, kKeepWorkFiles{14, 1, 1}, kIgnoreEnvIncludes{14, 2, 1},
    kIgnoreCmdIncludes{14, 3, 1}, kObjectFile{14, 5, 1}, kAsmListingOn{14, 6, 1}, kListingOn{14, 7, 1};
constexpr Field kLinkerMapOn{15, 0, 1}, kIntermediateOn{15, 1, 1}, kBrowserOn{15, 2, 1}, kTemplateGen{15, 3, 1},
    kPchFile{15, 4, 1};
constexpr Field kSourceListing{34, 0, 1}, kCrossRef{34, 1, 2}, kAggregate{34, 3, 2}, kExpandIncludes{34, 5, 2},
    kExpandMacros{34, 7, 1};
constexpr Field kDebugInfo{44, 0, 1}, kWarningLevel{44, 1, 2}, kExceptionDump{44, 3, 1}, kDebugMemory{44, 4, 1};
constexpr Field kLanguageLevel{112, 0, 2}, kSourceLanguage{112, 2, 2}, kConversionRule{112, 4, 1},
    kLineComments{112, 5, 1}, kObjDefaultExt{112, 6, 1}, kAllowDbcs{112, 7, 1};
constexpr Field kDdnames{113, 0, 1}, kPacking{113, 1, 2}, kMemoryFile{113, 3, 1}, kIgnore16Bit{113, 4, 1},
    kEnumSize{113, 5, 2}, kUsePch{113, 7, 1};
constexpr Field kSubsystem{128, 0, 1}, kDynamicLinkage{128, 1, 1}, kMultithread{128, 2, 1}, kBuild{128, 3, 2},
    kFastFloat{128, 5, 1}, kProcessor{128, 6, 2};
constexpr Field kRing0{129, 0, 1}, kNoStackProbes{129, 1, 1}, kOptimise{129, 2, 1}, kNoDefaultLib{129, 3, 1},
    kTiledMemory{129, 4, 1}, kReglink{129, 5, 1}, kProfiling{129, 6, 1}, kFwait{129, 7, 1};
constexpr Field kFastInteger{130, 0, 1}, kRemoveUnusedData{130, 1, 1}, kCodeLinker{130, 2, 1},
    kInlining{130, 3, 1}, kNoCppExceptions{130, 4, 1}, kNoSpOptimise{130, 6, 1}, kLimitWorkingSet{130, 7, 1};
constexpr Field kNoScheduler{131, 0, 1};
constexpr Field kPreprocessOnly{140, 0, 1}, kPreprocessStdout{140, 1, 1}, kRemoveUserMacros{140, 2, 1},
    kRetainComments{140, 3, 1}, kNoLineNumbers{140, 4, 1};
constexpr Field kCompileOnly{150, 0, 1}, kCharUnsigned{150, 1, 1}, kLogo{150, 2, 1}, kPreload{150, 4, 1};

// Line counts and numbers.
constexpr uint16_t kIncludeCount = 28, kPageLength = 36, kErrorLimit = 108, kSequenceLeft = 114,
                   kSequenceRight = 116, kMarginLeft = 120, kMarginRight = 124, kInlineThreshold = 132,
                   kMacroDefCount = 142, kMacroRemoveCount = 144, kExternalLength = 152, kLinkerParamCount = 154,
                   kPreloadTimeout = 160;

// Appends to a caller's buffer, checking room before every write.
class Writer {
 public:
  // full_ is sticky: once a write is refused, every later write does nothing, so a composer runs
  // to its end and finish reports kComposeFull.
  Writer(char* buffer, size_t size, bool long_form) : buffer_(buffer), size_(size), long_form_(long_form) {}

  bool full() const { return full_; }
  bool long_form() const { return long_form_; }
  size_t position() const { return position_; }

  // Writes text when position + room is below the size. The text itself must
  // fit too: a number read from a record may be longer than its room.
  void raw(std::string_view text, size_t room) {
    if (full_) return;
    // The room check is strict: with size 100 and position 90, a room of 10 gives 100 >= 100 and
    // sets full, while a room of 9 passes. A room of 0 leaves only the check that the text itself
    // fits.
    if (position_ + room >= size_ || position_ + text.size() > size_) {
      full_ = true;
      return;
    }
    std::memcpy(buffer_ + position_, text.data(), text.size());
    position_ += text.size();
  }

  // The text and a blank.
  void option(std::string_view text) {
    // The room is the text plus 1, so the blank written next with room 0 is already counted.
    raw(text, text.size() + 1);
    raw(" ", 0);
    // pending_ records that the current long-form line holds options, so separator_if_pending
    // knows whether a line end is needed.
    pending_ = true;
  }

  // Number options and others with a given room: the text and a blank.
  void option_room(std::string_view text, size_t room) {
    raw(text, room);
    raw(" ", 0);
    pending_ = true;
  }

  // The text between double quotes (a quote it already has at either end is
  // not doubled) and a blank; nothing for an empty text.
  void quoted(std::string_view text) {
    if (text.empty()) return;
    // The room for two quotes and the blank is checked up front, so the pieces written next need
    // only their own fit check.
    raw("", text.size() + 3);
    if (full_) return;
    // "a b" becomes "\"a b\" ", while "\"a b\"" is written as it stands.
    if (text.front() != '"') raw("\"", 0);
    raw(text, 0);
    if (text.back() != '"') raw("\"", 0);
    raw(" ", 0);
    pending_ = true;
  }

  // Up to count lines of a multi-line text, each trimmed of blanks; an empty
  // line is skipped but counts. Long form: prefix, line, line feed, blank
  // (a line is its own separator); short form: prefix, line, blank.
  void lines(uint32_t count, std::string_view text, std::string_view prefix) {
    size_t start = 0;
    for (uint32_t n = 0; n < count && start <= text.size() && !full_; ++n) {
      size_t end = support::dbcs_find_first_of(text, "\n", start);
      if (end == std::string_view::npos) end = text.size();
      // Trimmed as the pages trim: blanks, and double-byte blanks under a
      // double-byte code page.
      std::string trimmed(text.substr(start, end - start));
      trimmed.resize(support::trim_blanks(trimmed.data()));
      const std::string_view line = trimmed;
      start = end + 1;
      // An empty line still uses up one of the count: with count 2 and text "\nabc", the empty
      // first line is skipped and "abc" is written; with count 1, nothing is written.
      if (line.empty()) {
        if (end == text.size()) break;
        continue;
      }
      if (long_form_) {
        // Room for the prefix, the line and the two bytes of "\n ".
        raw(prefix, line.size() + prefix.size() + 2);
        raw(line, 0);
        raw("\n ", 0);
        pending_ = false;  // the line ends with its own line feed
        if (end == text.size()) break;
        continue;
      } else {
        // In the short form the room covers the prefix and the line, and the blank after them is
        // written with room 0.
        raw(prefix, line.size() + prefix.size());
        raw(line, 0);
        raw(" ", 0);
      }
      pending_ = true;
      if (end == text.size()) break;
    }
  }

  // Long form: a line feed and a blank.
  void separator() {
    // The short form never ends a line, so every option stays on one line separated by blanks.
    if (!long_form_) return;
    raw("\n ", 2);
    pending_ = false;
  }
  void separator_if_pending() {
    if (pending_) separator();
  }

  // The tail and its NUL (over the blank that ended it).
  void end_string(std::string_view tail) {
    option(tail);
    // The blank after the tail becomes the NUL, and position_ stays past it, so the length finish
    // reports counts the NUL.
    if (!full_) buffer_[position_ - 1] = '\0';
  }

  // Ends the option string: a final blank becomes the NUL, else a NUL is
  // added.
  void end_options() {
    if (full_) return;
    // Both forms end items with a blank ("\n " in the long form), so this is the usual path: "/Fa
    // " ends as "/Fa" and a NUL.
    if (position_ > 0 && buffer_[position_ - 1] == ' ') {
      buffer_[position_ - 1] = '\0';
      return;
    }
    // With nothing written, or a buffer not ending in a blank, end_string("") writes a blank and
    // turns it into the NUL.
    end_string("");
  }

 private:
  char* buffer_;
  size_t size_;
  size_t position_ = 0;
  bool long_form_;
  bool full_ = false;
  bool pending_ = false;
};

// Letters followed by the decimal value: number("/N", 25) gives "/N25".
std::string number(const char* letters, uint32_t value) { return letters + std::to_string(value); }

class Composer {
 public:
  // h_ and s_ refer into options and out_ to the caller's writer; the Composer stores references,
  // not copies, of these.
  Composer(const Options& options, Writer& out) : h_(options.header), d_(default_header()), s_(options.strings), out_(out) {}

  // Extracts the field's bits: for kCrossRef {34, 1, 2} with byte 34 equal to 6, (6 >> 1) & 3
  // gives 3.
  uint32_t get(Field f) const { return (h_[f.at] >> f.shift) & ((1u << f.bits) - 1); }
  uint32_t def(Field f) const { return (d_[f.at] >> f.shift) & ((1u << f.bits) - 1); }
  bool changed(Field f) const { return get(f) != def(f); }
  // Compares the whole 16-bit or 32-bit value at the offset, not a bit field.
  bool changed16(uint16_t at) const { return get_u16(h_, at) != get_u16(d_, at); }
  bool changed32(uint16_t at) const { return get_u32(h_, at) != get_u32(d_, at); }
  const std::string& text(size_t index) const { return s_[index]; }

  // Preloading, work files and include-path switches, include directories
  // and macros (TARGET steps 3 to 6).
  void paths_and_macros() {
    // A changed preload switch writes /Tl- and wins; otherwise any nonzero timeout, such as 30
    // giving "/Tl30", is written without comparing it with the default.
    if (changed(kPreload)) {
      out_.option("/Tl-");
    } else if (get_u16(h_, kPreloadTimeout) != 0) {
      out_.option(number("/Tl", get_u16(h_, kPreloadTimeout)));
    }
    if (changed(kKeepWorkFiles)) out_.option("/Fd");
    if (changed(kIgnoreEnvIncludes)) out_.option("/Xi");
    if (changed(kIgnoreCmdIncludes)) out_.option("/Xc");
    out_.separator_if_pending();
    // Include directories are left out once the /Xc switch has been written.
    if (!changed(kIgnoreCmdIncludes)) out_.lines(get_u16(h_, kIncludeCount), text(kIncludeDirs), "/I");
    if (changed(kRemoveUserMacros)) {
      // /U* replaces the list of single /U lines.
      out_.option("/U*");
      out_.separator();
    } else {
      out_.lines(get_u16(h_, kMacroRemoveCount), text(kMacrosToRemove), "/U");
    }
    out_.lines(get_u16(h_, kMacroDefCount), text(kMacroDefs), "/D");
  }

  void language_level(bool target) {
    if (!changed(kLanguageLevel)) return;
    // Indexed by the 2-bit level; the stored string writes /Se for level 1, where the TARGET
    // command writes /S2.
    static const char* const kTarget[] = {"/Sa", "/S2", "/Se", "/Sc"};
    static const char* const kStored[] = {"/Sa", "/Se", "/Se", "/Sc"};
    out_.option((target ? kTarget : kStored)[get(kLanguageLevel)]);
  }

  void source_options(bool target, ComposeContext* context) {
    if (changed(kIgnore16Bit)) out_.option("/Sm");
    if (changed(kEnumSize)) {
      // A changed enum size of 0 and a changed packing of 3 have no option of their own, so
      // nothing is written for them.
      static const char* const kEnum[] = {nullptr, "/Su1", "/Su2", "/Su4"};
      if (kEnum[get(kEnumSize)] != nullptr) out_.option(kEnum[get(kEnumSize)]);
    }
    if (changed(kPacking)) {
      static const char* const kPack[] = {"/Sp1", "/Sp2", "/Sp4", nullptr};
      if (kPack[get(kPacking)] != nullptr) out_.option(kPack[get(kPacking)]);
    }
    // /Sr goes only into the TARGET command.
    if (target && changed(kConversionRule)) out_.option("/Sr");
    if (changed(kObjDefaultExt)) {
      out_.option("/Sd");
      // The stored string passes a null context, so output flags are set only while composing the
      // TARGET command.
      if (context != nullptr) context->out_flags[2] |= kOut3NoObjDefault;
    }
    if (changed(kAllowDbcs)) out_.option("/Sn");
  }

  void columns(const char* letters, uint16_t left_at, uint16_t right_at) {
    // Written when either margin changed; an unchanged right margin appears as "*", so a left
    // margin of 1 gives "/Sg1,*".
    if (!changed16(left_at) && !changed32(right_at)) return;
    std::string text = number(letters, get_u16(h_, left_at)) + ",";
    text += changed32(right_at) ? std::to_string(get_u32(h_, right_at)) : "*";
    out_.option_room(text, 15);
  }

  void char_logo_names() {
    if (changed(kCharUnsigned)) out_.option("/J-");
    if (changed(kLogo)) out_.option("/Q");
    if (changed16(kExternalLength)) out_.option_room(number("/H", get_u16(h_, kExternalLength)), 6);
  }

  // "/W" and the codes of the changed groups, or "/Wall"; true when written.
  bool diagnostic_groups() {
    std::string codes;
    size_t changed_count = 0;
    for (size_t g = 0; g < kGroupCount; ++g) {
      // Group g's value is the 16-bit value at offset 46 + 2g, so group 3 is read at 52; changed
      // groups 0 and 2 give "/W" followed by their two codes, and all groups changed give "/Wall".
      if (get_u16(h_, 46 + 2 * g) != get_u16(d_, 46 + 2 * g)) {
        codes += kGroupCodes[g];
        ++changed_count;
      }
    }
    if (changed_count == 0) return false;
    out_.option(changed_count == kGroupCount ? std::string("/Wall") : "/W" + codes);
    out_.separator();
    return true;
  }

  // Listing options (TARGET step 12); stored: the option string's variant.
  void listing(bool stored, bool reused, ComposeContext* context) {
    // written gates everything after the switches: page length, titles and the listing output flag
    // appear only when some listing option was written.
    bool written = false;
    if (changed(kListingOn)) {
      out_.option_room("/Fl", 4);
      // The file name follows /Fl in the stored string, or in TARGET when names are not reused;
      // otherwise option("") writes only a blank after /Fl.
      if (!text(kListing).empty() && (stored || !reused)) {
        out_.quoted(text(kListing));
        if (stored) out_.separator();
      } else {
        out_.option("");
      }
      written = true;
    }
    if (changed(kSourceListing)) {
      out_.option("/Ls");
      if (changed(kExpandIncludes)) {
        if (get(kExpandIncludes) == 1) out_.option("/Li");
        if (get(kExpandIncludes) == 2) out_.option("/Lj");
      }
      if (changed(kExpandMacros)) out_.option("/Le");
      written = true;
    }
    // A value with no option of its own (3) writes nothing and counts for
    // nothing.
    if (changed(kCrossRef) && (get(kCrossRef) == 1 || get(kCrossRef) == 2)) {
      out_.option(get(kCrossRef) == 1 ? "/Lx" : "/Ly");
      written = true;
    }
    if (changed(kAggregate) && (get(kAggregate) == 1 || get(kAggregate) == 2)) {
      out_.option(get(kAggregate) == 1 ? "/La" : "/Lb");
      written = true;
    }
    if (!written) return;
    if (changed16(kPageLength)) out_.option_room(number("/Lp", get_u16(h_, kPageLength)), 9);
    out_.separator_if_pending();
    if (!text(kListingTitle).empty()) {
      out_.option_room("/Lt", 4);
      out_.quoted(text(kListingTitle));
      out_.separator();
    }
    if (!text(kListingSubtitle).empty()) {
      out_.option_room("/Lu", 4);
      out_.quoted(text(kListingSubtitle));
      out_.separator();
    }
    if (context != nullptr) context->out_flags[0] |= kOutListing;
  }

  // Debugging, optimisation, limits, run-time and code options (TARGET step
  // 16 from "/Ti" to "/Gi").
  void code_options(bool stored, ComposeContext* context) {
    // In TARGET, /Ti is written only while the object-file switch is unchanged; in the stored
    // string it is written whenever the debug switch changed.
    if (changed(kDebugInfo) && (stored || !changed(kObjectFile))) out_.option("/Ti");
    if (changed(kOptimise)) out_.option("/O");
    if (changed(kNoSpOptimise)) out_.option("/Op-");
    if (changed(kLimitWorkingSet)) out_.option("/Om");
    if (changed32(kErrorLimit)) out_.option_room(number("/N", get_u32(h_, kErrorLimit)), 8);
    if (changed(kWarningLevel)) out_.option_room(number("/W", get(kWarningLevel)), 4);
    // These choices test the value itself, not a difference from the default: subsystem 1 writes
    // /Rn and may add /Gr, and any other subsystem may write /Gm, /Sh and /Sv instead.
    if (get(kSubsystem) == 1) {
      out_.option("/Rn");
      if (changed(kRing0)) out_.option("/Gr");
    } else {
      if (changed(kMultithread)) out_.option("/Gm");
      if (changed(kDdnames)) out_.option("/Sh");
      if (changed(kMemoryFile)) out_.option("/Sv");
    }
    if (changed(kDynamicLinkage)) out_.option("/Gd");
    // Build 1 writes /Ge- and sets the DLL output flag; build 0 clears that flag; any other value
    // leaves it as it was.
    if (get(kBuild) == 1) {
      out_.option("/Ge-");
      if (context != nullptr) context->out_flags[1] |= kOut2Dll;
    } else if (context != nullptr && get(kBuild) == 0) {
      context->out_flags[1] &= static_cast<uint8_t>(~kOut2Dll);
    }
    if (get(kProcessor) == 1) out_.option("/G4");
    if (get(kProcessor) == 2) out_.option("/G5");
    if (changed(kNoStackProbes)) out_.option("/Gs");
    if (changed(kNoDefaultLib)) out_.option("/Gn");
    // /Gt wins, and /Tm is written only when tiled memory is unchanged.
    if (changed(kTiledMemory)) {
      out_.option("/Gt");
    } else if (changed(kDebugMemory)) {
      out_.option("/Tm");
    }
    if (changed(kReglink)) out_.option("/Ms");
    if (changed(kFastFloat)) out_.option("/Gf");
    if (changed(kFastInteger)) out_.option("/Gi");
    out_.separator_if_pending();
  }

  void segment(const char* letters, size_t index) {
    if (text(index).empty()) return;
    // No blank between letters and name: a data segment D writes "/ND\"D\" ".
    out_.raw(letters, 3);
    out_.quoted(text(index));
    out_.separator();
  }

  void segments_and_inlining() {
    segment("/ND", kDataSegment);
    segment("/NT", kCodeSegment);
    if (changed(kInlining)) {
      uint32_t threshold = get_u32(h_, kInlineThreshold);
      // A zero threshold writes plain "/Oi"; 100 writes "/Oi100".
      out_.option_room(threshold != 0 ? number("/Oi", threshold) : std::string("/Oi"), 9);
    }
  }

  void cpp_options(ComposeContext* context) {
    // Source language 1, which TARGET writes as /Tdc, leaves out every C++ option.
    if (get(kSourceLanguage) == 1) return;
    if (changed(kNoCppExceptions)) out_.option("/Gx");
    if (changed(kBrowserOn)) {
      out_.option("/Fb");
      if (context != nullptr) context->out_flags[1] |= kOut2Browser;
    }
    // /Ft- wins over a template directory.
    if (changed(kTemplateGen)) {
      out_.option_room("/Ft-", 5);
    } else if (!text(kTemplateDir).empty()) {
      out_.option_room("/Ft", 4);
      out_.quoted(text(kTemplateDir));
    }
  }

  // An output option with its quoted file name, or a blank item when the
  // name is empty or left out.
  void output_file(const char* letters, size_t index, bool with_name) {
    out_.option_room(letters, 4);
    if (with_name && !text(index).empty()) {
      out_.quoted(text(index));
    } else {
      out_.option("");
    }
  }

 private:
  const Header& h_;
  const Header& d_;
  const std::array<std::string, kStringCount>& s_;
  Writer& out_;
};

uint32_t finish(const Writer& out, size_t* length) {
  // The length is stored only when everything fitted; on kComposeFull the caller grows the buffer
  // and composes again from the start.
  if (out.full()) return kComposeFull;
  if (length != nullptr) *length = out.position();
  return 0;
}

}  // namespace

uint32_t compose_compile_command(const Options& options, size_t size, char* buffer, ComposeContext& context,
                                 size_t* length) {
  Writer out(buffer, size, context.long_form);
  Composer c(options, out);
  // With reuse, output file names are left out of /Fl, /Fw, /Fo, /Fa, /Fm and /Fe.
  bool reused = context.state != 0 && context.reuse_count != 0;
  // Every return from the command goes through tail; in the short form tail_start records where
  // the closing "%a %z" begins.
  auto tail = [&]() -> uint32_t {
    if (context.long_form) {
      out.end_string("%a\n %z\xFF\x02");
    } else {
      context.tail_start = out.position();
      out.end_string("%a %z");
    }
    return finish(out, length);
  };

  // The long form begins with a marker item ahead of the user's own options.
  if (context.long_form) out.option("\x40\xFF\x02");
  if (!c.text(kUserOptions).empty()) out.option(c.text(kUserOptions));
  out.separator();
  c.paths_and_macros();

  uint32_t language = c.get(kSourceLanguage);
  if (c.changed(kSourceLanguage) && (language == 1 || language == 2)) {
    // Only C and C++ force the sources' language; a stored 3 writes no
    // option and leaves it to each file's extension.
    out.option(language == 1 ? "/Tdc" : "/Tdp");
    // Only the bits under kOut3LanguageMask are replaced by the language value; the other bits of
    // out_flags[2] keep their state.
    context.out_flags[2] = static_cast<uint8_t>((context.out_flags[2] & ~kOut3LanguageMask) | language);
  }
  c.language_level(true);
  c.source_options(true, &context);
  // C++ sources (language 2) skip the line-comment, margin and sequence options.
  if (language != 2) {
    if (c.changed(kLineComments)) out.option("/Ss");
    if (c.changed(Field{130, 5, 1})) out.option("/Gv");
    c.columns("/Sg", kMarginLeft, kMarginRight);
    c.columns("/Sq", kSequenceLeft, kSequenceRight);
  }
  c.char_logo_names();
  out.separator_if_pending();
  c.diagnostic_groups();

  bool preprocess_only = c.changed(kPreprocessOnly);
  bool syntax_only = c.changed(kSyntaxOnly);
  if (c.changed(kExceptionDump)) out.option("/Tx");
  if (c.changed(kNoScheduler)) out.option("/Os-");
  if (!preprocess_only) {
    if (c.changed(kPchFile)) out.option("/Fi");
    if (c.changed(kUsePch)) out.option("/Si");
  }
  out.separator_if_pending();
  // The listing is written unless only preprocessing; syntax checking brings it back even then.
  if (!preprocess_only || syntax_only) c.listing(false, reused, &context);
  if (c.changed(kProfiling)) out.option("/Gh");
  if (c.changed(kFwait)) out.option("/Gw");

  // Syntax checking is tested before preprocessing, so it wins when both are set, and the command
  // ends without code, output or link options.
  if (syntax_only) {
    out.option("/Fc");
    context.out_flags[0] |= kOutSyntaxOnly;
    out.separator();
    return tail();
  }
  if (preprocess_only) {
    // /P and its letters are joined without blanks: stdout and retained comments give "/Pdc", and
    // option("") adds the closing blank.
    out.raw("/P", 3);
    if (c.changed(kPreprocessStdout)) {
      out.raw("d", 2);
      context.out_flags[0] |= kOutPreprocessStdout;
    }
    if (c.changed(kRetainComments)) out.raw("c", 2);
    if (c.changed(kNoLineNumbers)) out.raw("e", 2);
    out.option("");
    context.out_flags[0] |= kOutPreprocessOnly;
    out.separator();
    return tail();
  }

  if (!c.text(kVersion).empty()) {
    out.option_room("/V", 3);
    out.quoted(c.text(kVersion));
    out.separator();
  }
  c.code_options(false, &context);
  c.segments_and_inlining();
  c.cpp_options(&context);
  if (c.changed(kRemoveUnusedData)) out.option("/Gu");
  out.separator_if_pending();

  if (c.changed(kIntermediateOn)) {
    c.output_file("/Fw", kIntermediate, !reused);
    context.out_flags[0] |= kOutIntermediate;
    context.out_flags[1] |= kOut2Intermediate;
    out.separator();
    // The intermediate file ends the command unless kOut3FullCommand is set in out_flags[2].
    if ((context.out_flags[2] & kOut3FullCommand) == 0) return tail();
  }
  if (c.changed(kCodeLinker)) {
    out.option("/Ol");
    context.out_flags[0] |= kOutCodeLinker;
  }
  out.separator_if_pending();
  // /Fo- clears the object output flag; otherwise the flag is set and the object name is written
  // unless names are reused.
  if (c.changed(kObjectFile)) {
    out.option_room("/Fo-", 5);
    context.out_flags[1] &= static_cast<uint8_t>(~kOut2Object);
    out.separator();
  } else {
    context.out_flags[1] |= kOut2Object;
    if (!c.text(kObject).empty() && !reused) {
      out.option_room("/Fo", 4);
      out.quoted(c.text(kObject));
      out.separator();
    }
  }
  if (c.changed(kAsmListingOn)) {
    c.output_file("/Fa", kAsmListing, !reused);
    context.out_flags[1] |= kOut2AsmListing;
    out.separator();
  }
  // A changed compile-only switch brings in the link items (map, executable, /B lines) and no /C;
  // an unchanged one ends the command with /C and the compile-only flag.
  if (c.changed(kCompileOnly)) {
    if (c.changed(kLinkerMapOn)) {
      c.output_file("/Fm", kLinkerMap, !reused);
      context.out_flags[1] |= kOut2LinkerMap;
      out.separator();
    }
    if (!c.text(kExecutable).empty() && !reused) {
      out.option_room("/Fe", 4);
      out.quoted(c.text(kExecutable));
      context.out_flags[1] |= kOut2ExecutableName;
      out.separator();
    }
    std::string_view params = c.text(kLinkerParams);
    uint32_t count = get_u16(options.header, kLinkerParamCount);
    size_t start = 0;
    // Unlike Writer::lines, linker parameter lines are not trimmed; an empty line is skipped but
    // still counts against the 16-bit count, and each other line becomes "/B\"line\" ".
    for (uint32_t n = 0; n < count && start <= params.size(); ++n) {
      size_t end = support::dbcs_find_first_of(params, "\n", start);
      if (end == std::string_view::npos) end = params.size();
      std::string_view line = params.substr(start, end - start);
      if (!line.empty()) {
        out.raw("/B\"", line.size() + 4);
        out.raw(line, 0);
        out.raw("\" ", 0);
        out.separator();
      }
      if (end == params.size()) break;
      start = end + 1;
    }
    return tail();
  }
  out.option("/C");
  context.out_flags[0] |= kOutCompileOnly;
  return tail();
}

// Always the long form and never with a context, so no output flags change. /Gh and /Gw come
// before the code options, and the preprocess, syntax, intermediate and link items are never
// written.
uint32_t compose_options_string(const Options& options, size_t size, char* buffer, size_t* length) {
  Writer out(buffer, size, true);
  Composer c(options, out);
  if (!c.text(kUserOptions).empty()) out.option(c.text(kUserOptions));
  out.separator();
  c.paths_and_macros();
  // /Tdp is written whatever the source-language field holds.
  out.option("/Tdp");
  c.language_level(false);
  c.source_options(false, nullptr);
  c.char_logo_names();
  out.separator();
  c.diagnostic_groups();
  if (c.changed(kExceptionDump)) out.option("/Tx");
  if (c.changed(kNoScheduler)) out.option("/Os-");
  if (c.changed(kPchFile)) out.option("/Fi");
  if (c.changed(kUsePch)) out.option("/Si");
  out.separator_if_pending();
  c.listing(true, false, nullptr);
  if (!c.text(kVersion).empty()) {
    out.option_room("/V", 3);
    out.quoted(c.text(kVersion));
    out.separator();
  }
  if (c.changed(kProfiling)) out.option("/Gh");
  if (c.changed(kFwait)) out.option("/Gw");
  c.code_options(true, nullptr);
  c.segments_and_inlining();
  c.cpp_options(nullptr);
  if (c.changed(kRemoveUnusedData)) out.option("/Gu");
  if (c.changed(kCodeLinker)) out.option("/Ol");
  out.separator_if_pending();
  // A changed object-file switch writes nothing here: the stored form has no /Fo-.
  if (!c.changed(kObjectFile) && !c.text(kObject).empty()) {
    out.option_room("/Fo", 4);
    out.quoted(c.text(kObject));
    out.separator();
  }
  if (c.changed(kAsmListingOn)) {
    c.output_file("/Fa", kAsmListing, true);
    out.separator();
  }
  // Ends with end_options instead of TARGET's %a and %z tail.
  out.end_options();
  return finish(out, length);
}

}  // namespace compile
