// The link command: marker, the associated compile action's options entry,
// the linker-option group, the /nod lines, target, map, libraries and
// definition file, and the closing bytes; and the marking of the host's
// files.
#include <cstdlib>
#include <cstring>
#include <string>

#include "link/link.h"

namespace linkopt {

namespace {

// Ids of the messages this file shows: 2076 when the project file cannot be opened, 2079 when
// closing it returns 0, and 6709 when a project key or a list entry cannot be built.
constexpr uint32_t kMsgOpen = 2076, kMsgClose = 2079, kMsgNoMemory = 6709;

// The running command: every append checks its room first and appends
// nothing when the text does not fit.
struct Command {
  char* buffer;
  size_t capacity;
  // Bytes written so far; the buffer has no NUL until text_terminated runs.
  size_t length = 0;

  bool text(const std::string& t) {
    // The test keeps at least two bytes free after any append, so the NUL that text_terminated
    // writes always lands inside the buffer. With capacity 10 and length 5, a 3-byte text fits (9
    // < 10), but a 4-byte text is refused because 5 + 4 + 1 is not below 10.
    if (length + t.size() + 1 >= capacity) return false;
    std::memcpy(buffer + length, t.data(), t.size());
    length += t.size();
    return true;
  }
  // Only the closing append uses this, so the command is NUL-terminated once, at its end.
  bool text_terminated(const std::string& t) {
    if (!text(t)) return false;
    buffer[length] = '\0';
    return true;
  }
  // Double quotes put around the text where it has none.
  bool quoted(const std::string& t) {
    // An empty text adds nothing and counts as success, so an empty name never yields a bare pair
    // of quotes.
    if (t.empty()) return true;
    // The room test counts both quote bytes even when the text already carries them.
    if (length + t.size() + 3 >= capacity) return false;
    std::string q = t;
    if (q.front() != '"') q.insert(q.begin(), '"');
    // "ab" becomes "\"ab\"", "\"ab" becomes "\"ab\"", and a lone "\"" becomes "\"\"", because the
    // size test catches a one-byte quote.
    if (q.size() < 2 || q.back() != '"') q.push_back('"');
    std::memcpy(buffer + length, q.data(), q.size());
    length += q.size();
    return true;
  }
};

// True when the bit differs from the built-in default in either direction, so each switch is
// emitted only when it leaves the default.
bool differs(const Options& o, size_t byte, unsigned bit) {
  return ((o.header[byte] ^ default_header()[byte]) >> bit & 1) != 0;
}

bool has_blank(const std::string& s) { return support::dbcs_find_first_of(s, " ") != std::string::npos; }

// Whether the last four characters are one of the endings (any case): the
// four bytes begin a character.
bool ends_with_any(const std::string& s, std::initializer_list<const char*> endings) {
  // Byte size-4 must be where a character starts, not the trail byte of a double-byte character.
  // In "ab.lib" the character before position 3 starts at position 2.
  if (s.size() < 4 || support::dbcs_prev_char(s.c_str(), s.c_str() + s.size() - 3) != s.c_str() + s.size() - 4)
    return false;
  for (const char* e : endings)
    if (support::dbcs_memicmp(s.data() + s.size() - 4, e, 4) == 0) return true;
  return false;
}

std::string stripped(const std::string& s, char c) {
  std::string copy = s;
  // The copy is cut to the length that strip_char returns after it works on the copy's bytes in
  // place.
  copy.resize(strip_char(copy.data(), c));
  return copy;
}

// The options entry of the associated compile action under this call's
// scope, read straight into the command. 0 (entry kept, dropped or absent,
// *found set), 8 (no room), or a message id shown.
uint32_t read_entry(const Options& o, Command& cmd, ComposeCall& call, bool* found) {
  *found = false;
  support::message_context& head = *call.head;
  HPROJECT project = support::open_project_file(head.hab, call.project);
  // When opening fails, the message names the project and its id is returned, which stops the
  // composer.
  if (project == 0) {
    head.text_insert = call.project;
    support::show_message_id(head, link_message_styles(), kMsgOpen);
    return kMsgOpen;
  }
  uint32_t result = 0;
  char* key = support::build_project_key(o.strings[kCompileAction].c_str(), call.file_scope);
  // A missing key shows 6709, but the project is still closed below.
  if (key == nullptr) {
    support::show_message_id(head, link_message_styles(), kMsgNoMemory);
    result = kMsgNoMemory;
  } else {
    // size carries the room left into the query and the entry's size back out. The entry is
    // written straight at the command's end, so keeping it only means advancing length.
    uint32_t size = static_cast<uint32_t>(cmd.capacity - cmd.length);
    const uint32_t got = support::query_project_data(project, "QVRNOPTS", key, cmd.buffer + cmd.length, &size);
    support::free_project_key(key);
    // No data with a nonzero size is read as an entry larger than the room left: 8 is returned and
    // no message is shown.
    if (got == 0 && size != 0) {
      result = kComposeFull;  // the entry needs more room than is left
    } else if (got != 0) {
      *found = true;
      const char* entry = cmd.buffer + cmd.length;
      // An entry beginning with "C" marks a compile action for C only: nothing stays.
      if (size > 0 && entry[0] != 'C') cmd.length += strnlen(entry, size);
    }
  }
  // The close is attempted on every path after a successful open. Its failure is shown only when
  // no other message has been shown, so 6709 is never followed by a second box.
  if (support::close_project_file(project) == 0 && (result == 0 || result == kComposeFull)) {
    head.text_insert = call.project;
    support::show_message_id(head, link_message_styles(), kMsgClose);
    return kMsgClose;
  }
  return result;
}

// The linker-option group: false when it does not fit; *any when an option applies.
bool option_group(const Options& o, Command& cmd, bool* any) {
  const auto& s = o.strings;
  // *any is set before the append is tried. After the first failure, ok short-circuits the rest,
  // so nothing more is appended.
  auto add = [&](const std::string& t) {
    *any = true;
    return cmd.text(t);
  };
  bool ok = true;
  if (differs(o, kGenFlags, 2)) ok = ok && add(" /de");
  if (differs(o, kGenFlags, 3)) ok = ok && add(" /f");
  if (differs(o, kGenFlags, 4)) ok = ok && add(" /do");
  if (differs(o, kGenFlags, 5)) ok = ok && add(" /non");
  if (!s[kStack].empty()) ok = ok && add(" /st:" + s[kStack]);
  if (!s[kBase].empty()) ok = ok && add(" /base:" + s[kBase]);
  // The low two bits of byte 20 choose the type: 1 adds /pmtype:pm, 3 adds /pmtype:novio, and 0 or
  // 2 add nothing.
  const unsigned type = o.header[kGenFlags] & 3;
  if (type == 1) ok = ok && add(" /pmtype:pm");
  if (type == 3) ok = ok && add(" /pmtype:novio");
  // When /nop is emitted, any code size is left out.
  if (differs(o, kGenFlags, 6)) ok = ok && add(" /nop");
  else if (!s[kCodeSize].empty()) ok = ok && add(" /packc:" + s[kCodeSize]);
  if (differs(o, kGenFlags, 7)) ok = ok && add(s[kDataSize].empty() ? " /packd" : " /packd:" + s[kDataSize]);
  if (!s[kSegments].empty()) ok = ok && add(" /se:" + s[kSegments]);
  if (!s[kAlignment].empty()) ok = ok && add(" /align:" + s[kAlignment]);
  if (differs(o, kProcFlags, 1)) ok = ok && add(" /nologo");
  if (differs(o, kProcFlags, 2)) ok = ok && add(" /i");
  if (differs(o, kProcFlags, 3)) ok = ok && add(" /bat");
  if (differs(o, kProcFlags, 5)) ok = ok && add(" /w");
  if (differs(o, kProcFlags, 6)) ok = ok && add(" /noe");
  // A map value in the low two bits that differs from the default but is neither 1 nor 2 still
  // sets *any, yet adds no text.
  const unsigned map = o.header[kMapFlags] & 3;
  if (map != (default_header()[kMapFlags] & 3)) {
    *any = true;
    if (map == 1) ok = ok && cmd.text(" /m");
    if (map == 2) ok = ok && cmd.text(" /m:full");
  }
  // Ignoring libraries always counts as an option. A list that does name libraries gets one /nod
  // line per name from the composer instead.
  if (differs(o, kProcFlags, 7)) {
    *any = true;
    // A list that names no library (blanks only) ignores them all, as an
    // empty one does.
    if (skip_blanks(s[kIgnoreLibs].c_str()) == nullptr) ok = ok && cmd.text(" /nod");
  }
  return ok;
}

// An unwanted list always succeeds; only a null result from append_name fails.
bool join(support::name_node** list, bool wanted, const std::string& name) {
  return !wanted || support::append_name(list, name.c_str()) != nullptr;
}

}  // namespace

void free_compose_lists(ComposeCall& call) {
  // Each pointer takes what free_name_list returns, so a second call has nothing left to free.
  call.targets = support::free_name_list(call.targets);
  call.dependencies = support::free_name_list(call.dependencies);
}

uint32_t compose_link_command(const Options& o, size_t capacity, char* buffer, ComposeCall& call, size_t* length) {
  // The lists are emptied first so each pass starts clean. A pass that fails leaves what it had
  // appended until free_compose_lists runs.
  free_compose_lists(call);
  if (buffer == nullptr) return kComposeFull;
  Command cmd{buffer, capacity};
  const auto& s = o.strings;
  // With the NUL margin, a capacity of 4 or less already fails here and returns 8.
  if (!cmd.text("\x40\xFF\x02")) return kComposeFull;
  // The word is read little-endian from bytes 24..27, so any nonzero byte among them reads the
  // project entry. The page's fill judges it the same way.
  const uint32_t templates = static_cast<uint32_t>(o.header[kTemplatesWord]) | o.header[kTemplatesWord + 1] << 8 |
                             o.header[kTemplatesWord + 2] << 16 | static_cast<uint32_t>(o.header[kTemplatesWord + 3]) << 24;
  if (templates != 0) {
    bool found = false;
    if (uint32_t r = read_entry(o, cmd, call, &found); r != 0) return r;
    // When the project holds no entry, the line " /Tdp" is written in its place.
    if (!found && (!cmd.text(" /Tdp") || !cmd.text(" \n"))) return kComposeFull;
  }
  // The " /B\"" opener needs room even when no option applies. With defaults only, it is appended
  // and then taken back by resetting length.
  const size_t group_start = cmd.length;
  bool any = false;
  if (!cmd.text(" /B\"") || !option_group(o, cmd, &any)) return kComposeFull;
  if (any) {
    if (!cmd.text("\"\n")) return kComposeFull;
  } else {
    cmd.length = group_start;
  }
  if (differs(o, kProcFlags, 7) && skip_blanks(s[kIgnoreLibs].c_str()) != nullptr) {
    // Each blank-separated name gets its own line: "a.lib  b" yields " /B\" /nod:a.lib\"" and "
    // /B\" /nod:b\"".
    for (const char* name = skip_blanks(s[kIgnoreLibs].c_str()); name != nullptr;) {
      const char* end = find_blank(name);
      const std::string one(name, end != nullptr ? static_cast<size_t>(end - name) : std::strlen(name));
      if (!cmd.text(" /B\" /nod:" + one + "\"\n")) return kComposeFull;
      // The walk ends at the last name, or when only blanks remain and skip_blanks returns null.
      name = end != nullptr && *end != '\0' ? skip_blanks(end) : nullptr;
    }
  }
  // Target.
  const std::string target = s[kTarget].empty() ? std::string("%o") : s[kTarget];
  if (!cmd.text(" /Fe")) return kComposeFull;
  // "%o" in any case is written bare; any other target is quoted.
  if (support::dbcs_stricmp(target.c_str(), "%o") == 0 ? !cmd.text(target) : !cmd.quoted(target))
    return kComposeFull;
  if (!cmd.text(" \n")) return kComposeFull;
  // The target is the file itself, without the quotes that carry its blanks.
  if (!join(&call.targets, call.want_targets, stripped(target, '"'))) goto no_memory;
  // Map file.
  if (!s[kMap].empty()) {
    if (!cmd.text(" /Fm") || !cmd.quoted(s[kMap]) || !cmd.text(" \n")) return kComposeFull;
    std::string name = stripped(s[kMap], '"');
    // The extension is added to the listed name only; the command keeps the name as written. "out"
    // gives "out.map", but "dir.x\\out" contains a dot and is listed unchanged.
    if (support::dbcs_find_first_of(name, ".") == std::string::npos) name += ".map";
    if (!join(&call.targets, call.want_targets, name)) goto no_memory;
  }
  // Libraries: a name in double quotes runs to the closing quote (or the end).
  for (size_t at = 0; at < s[kLibraries].size();) {
    const std::string& list = s[kLibraries];
    const char* rest = skip_blanks(list.c_str() + at);
    // Only blanks remain, so there are no more names.
    if (rest == nullptr) break;
    at = static_cast<size_t>(rest - list.c_str());
    std::string name;
    // In "\"my lib\" x" the first name is "my lib" and the next is "x". An unclosed quote takes
    // the rest of the list.
    if (list[at] == '"') {
      const size_t close = support::dbcs_find_first_of(list, "\"", at + 1);
      name = list.substr(at + 1, close == std::string::npos ? std::string::npos : close - at - 1);
      at = close == std::string::npos ? list.size() : close + 1;
    } else {
      const char* end = find_blank(list.c_str() + at);
      const size_t stop = end != nullptr ? static_cast<size_t>(end - list.c_str()) : list.size();
      name = list.substr(at, stop - at);
      at = stop;
    }
    // at has already moved past an empty name such as "\"\"", so skipping it still advances the
    // loop.
    if (name.empty()) continue;
    // "mylib" becomes "mylib.lib", "a.obj" stays as it is, and "x.dll" becomes "x.dll.lib".
    if (!ends_with_any(name, {".lib", ".obj"})) name += ".lib";
    if (!cmd.text(" ") || !(has_blank(name) ? cmd.quoted(name) : cmd.text(name)) || !cmd.text(" \n"))
      return kComposeFull;
    if (!join(&call.dependencies, call.want_dependencies, name)) goto no_memory;
  }
  // Definition file.
  if (!s[kDefFile].empty()) {
    std::string name = stripped(s[kDefFile], '"');
    // Quotes are stripped and ".def" is added unless the name already ends in it; the line end is
    // written only after the name is listed.
    if (!ends_with_any(name, {".def"})) name += ".def";
    if (!cmd.text(" ") || !(has_blank(name) ? cmd.quoted(name) : cmd.text(name))) return kComposeFull;
    if (!join(&call.dependencies, call.want_dependencies, name)) goto no_memory;
    if (!cmd.text("\n")) return kComposeFull;
  }
  // The closing bytes and the only NUL of the command.
  if (!cmd.text_terminated(" %a\n %z\xFF\x02")) return kComposeFull;
  if (length != nullptr) *length = cmd.length;
  return 0;
// Reached only when a list append fails.
no_memory:
  support::show_message_id(*call.head, link_message_styles(), kMsgNoMemory);
  return kMsgNoMemory;
}

namespace {

// The order of comparison: .obj is 0, .w is 1, and .lib and .def are 2, which never supersede or
// get superseded.
enum Kind { kObject = 0, kIntermediate = 1, kOther = 2 };

struct Candidate {
  std::string drive, dir, base, ext;
  Kind kind;
  bool superseded = false;
  // Position in the host's list, so the flags can be written back after every comparison is done.
  uint32_t index;
};

Candidate split(const char* name, uint32_t index) {
  Candidate c{};
  c.index = index;
  std::string rest = name;
  // Split as characters: a trail byte with a separator's value splits nothing.
  if (rest.size() >= 2 && support::dbcs_find_first_of(rest, ":", 1) == 1) {
    c.drive = rest.substr(0, 2);
    rest.erase(0, 2);
  }
  size_t slash = support::dbcs_find_last_of(rest, "\\/");
  if (slash != std::string::npos) {
    c.dir = rest.substr(0, slash + 1);
    rest.erase(0, slash + 1);
  }
  // The last dot of the file part, so "a.b.obj" has base "a.b".
  size_t dot = support::dbcs_find_last_of(rest, ".");
  if (dot != std::string::npos) {
    c.ext = rest.substr(dot);
    rest.erase(dot);
  }
  c.base = rest;
  c.kind = support::dbcs_stricmp(c.ext.c_str(), ".w") == 0     ? kIntermediate
           : support::dbcs_stricmp(c.ext.c_str(), ".obj") == 0 ? kObject
                                                               : kOther;
  return c;
}

bool same(const std::string& a, const std::string& b) { return support::dbcs_stricmp(a.c_str(), b.c_str()) == 0; }

}  // namespace

bool mark_link_files(file_list& files) {
  // Recounted from zero on every call.
  files.used_count = 0;
  std::vector<Candidate> list;
  try {
    for (uint32_t i = 0; i < files.count; ++i) {
      file_entry& f = files.files[i];
      // An entry with a null name, or with no dot, is not a candidate.
      const char* dot = f.name != nullptr ? support::dbcs_strrchr(f.name, '.') : nullptr;
      bool candidate = false;
      if (dot != nullptr)
        for (const char* e : {".obj", ".w", ".lib", ".def"})
          if (support::dbcs_stricmp(dot, e) == 0) candidate = true;
      if (!candidate) {
        f.flags = kFileNotApplicable;
        continue;
      }
      Candidate c = split(f.name, i);
      // Only .obj and .w names are compared; .lib and .def ones are always used.
      if (c.kind != kOther) {
        for (Candidate& earlier : list) {
          if (earlier.superseded || earlier.kind == kOther || !same(earlier.drive, c.drive) ||
              !same(earlier.dir, c.dir) || !same(earlier.base, c.base))
            continue;
          // A repeat of the same extension, or a name following a .w, loses; a .w following an
          // .obj supersedes that .obj. "A.OBJ" then "a.w" keeps a.w, and "a.w" then "a.obj" drops
          // a.obj.
          if (same(earlier.ext, c.ext) || earlier.kind == kIntermediate) c.superseded = true;
          else earlier.superseded = true;
          // Superseded entries are skipped above, so the first live match is the only one to
          // settle.
          break;
        }
      }
      list.push_back(std::move(c));
    }
  } catch (const std::bad_alloc&) {
    // Non-candidates already carry their flags; candidates keep theirs, and used_count stays 0.
    return false;
  }
  // Flags are written only now, so a later .w can still supersede an earlier .obj.
  for (const Candidate& c : list) {
    files.files[c.index].flags = c.superseded ? kFileNotApplicable : kFileUsed;
    if (!c.superseded) ++files.used_count;
  }
  return true;
}

}  // namespace linkopt
