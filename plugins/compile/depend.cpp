// Targets and include dependencies of the compile action: classifying the
// host's files, naming every output, the include-node graph kept between
// calls, the dependency pass with the include scanner, and the search path.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "depend.h"

namespace compile {

namespace {

constexpr ULONG kMsgNoMemory = 6709, kMsgPathTooLong = 20005;
// Bytes added each time pack_dependencies finds the host's name list too small for the next name.
constexpr size_t kGrowStep = 2000;
// Longest element the include search string may hold; collect_dependencies stops with a message on
// a longer one.
constexpr size_t kMaxElement = 254;

// Default extension for each output slot, by index. Slot 0 holds the input file's own name and
// slot 1 ".c". Slots 2 to 11 take the object, listing, the three intermediate files, assembler,
// map, preprocessed output, executable and browser file, in the order listed here. Only slot 10's
// default changes, to ".dll", in slot_extension.
const char* const kSlotExtension[12] = {"", ".c", ".obj", ".lst", ".w", ".wh", ".wi", ".asm", ".map", ".i", ".exe", ".tvl"};

// Pieces of a name that rebuild it when joined: drive keeps its colon, dir keeps its trailing
// separator, ext keeps its dot.
struct Split {
  std::string drive, dir, base, ext;
};

// Splits a name as characters: a trail byte with the value of a separator
// splits nothing.
Split split_name(const std::string& name) {
  Split s;
  size_t at = 0;
  // A drive is taken only when the first colon at or after index 1 is at index 1, so "C:x.c" gives
  // drive "C:".
  if (name.size() >= 2 && support::dbcs_find_first_of(name, ":", 1) == 1) {
    s.drive = name.substr(0, 2);
    at = 2;
  }
  size_t slash = support::dbcs_find_last_of(name, "\\/");
  // slash >= at keeps the drive out of dir. For example, "C:\src\a.b.c" gives drive "C:", dir
  // "\src\", base "a.b" and ext ".c".
  if (slash != std::string::npos && slash >= at) {
    s.dir = name.substr(at, slash + 1 - at);
    at = slash + 1;
  }
  std::string file = name.substr(at);
  // Only the last dot of the file part counts, so a dot in a directory name never starts an
  // extension.
  size_t dot = support::dbcs_find_last_of(file, ".");
  if (dot != std::string::npos) {
    s.base = file.substr(0, dot);
    s.ext = file.substr(dot);
  } else {
    s.base = file;
  }
  return s;
}

// Case-insensitive comparison. Lists built with it keep the first spelling of a name.
bool same(const std::string& a, const std::string& b) { return support::dbcs_stricmp(a.c_str(), b.c_str()) == 0; }

void add_unique(std::vector<std::string>& list, const std::string& name) {
  for (const std::string& n : list)
    if (same(n, name)) return;
  list.push_back(name);
}

// A user's output name without the quotes that let it hold blanks on the
// command line (the composers add the missing one): the file has none.
std::string unquoted(std::string s) {
  // A leading and a trailing quote are removed independently, so an unclosed "a b comes back as a
  // b.
  if (!s.empty() && s.front() == '"') s.erase(0, 1);
  if (!s.empty() && s.back() == '"') s.pop_back();
  return s;
}

// The composer's three bytes of output flags, read on each use. collect_targets may set
// kOutCodeLinker in byte 0 while it runs.
uint8_t f0(const DependencyContext& c) { return c.compose.out_flags[0]; }
uint8_t f1(const DependencyContext& c) { return c.compose.out_flags[1]; }
uint8_t f2(const DependencyContext& c) { return c.compose.out_flags[2]; }

std::string slot_extension(const DependencyContext& c, int slot) {
  if (slot == 10 && (f1(c) & kOut2Dll)) return ".dll";
  return kSlotExtension[slot];
}

// Names slot from the base name of a source (or object), or completes the
// user's name the slot holds.
void name_slot(DependencyContext& c, int slot, const std::string& base) {
  // An empty slot becomes base plus the slot's default, e.g. base "prog" in slot 2 gives
  // "prog.obj".
  std::string& s = c.slots[slot];
  const std::string ext = slot_extension(c, slot);
  if (s.empty()) {
    s = base + ext;
    return;
  }
  Split user = split_name(s);
  // A user's name that has a base, or is a bare file name, is kept, and the default extension is
  // added only when it has none ("out" becomes "out.obj"). A name that is only a drive or
  // directory gets the source's base, so "d:\o\" gives "d:\o\prog.obj".
  if (!user.base.empty() || (user.drive.empty() && user.dir.empty()))
    s = user.drive + user.dir + user.base + (user.ext.empty() ? ext : user.ext);
  else
    s = user.drive + user.dir + base + ext;
}

void name_source_outputs(DependencyContext& c, const std::string& source, const std::string& intermediate) {
  const std::string base = split_name(source).base;
  // With intermediate files kept, slots 4 to 6 are overwritten below, whatever they held.
  const bool keep = f0(c) & kOutIntermediate;
  name_slot(c, 2, base);
  name_slot(c, 7, base);
  if (f0(c) & kOutListing) name_slot(c, 3, base);
  if (keep) {
    // The user's intermediate name as given, or the source's base name.
    const std::string stem = intermediate.empty() ? base : intermediate;
    c.slots[4] = stem + ".W";
    c.slots[5] = stem + ".WH";
    c.slots[6] = stem + ".WI";
  } else {
    for (int s = 4; s <= 6; ++s) name_slot(c, s, base);
  }
  if (f1(c) & kOut2LinkerMap) name_slot(c, 8, base);
  if (f0(c) & kOutPreprocessOnly) name_slot(c, 9, base);
  // source_number is raised before this call, so only the first source names the executable.
  if (c.source_number == 1) name_slot(c, 10, base);
  if (f1(c) & kOut2Browser) name_slot(c, 11, base);
}

// The map and executable slots (8 and 10) survive from source to source. They are named once, from
// the user's name or the first file that names them.
void clear_per_source_slots(DependencyContext& c) {
  for (int s = 0; s < 12; ++s)
    if (s != 8 && s != 10) c.slots[s].clear();
}

}  // namespace

// Returns 0 for ".C" and any unknown extension, 1 for ".CPP" or ".CXX", 2 for ".OBJ", 3 for
// ".LIB", 4 for ".DEF" and 5 for ".W". A name with no extension gives 0 or 2, depending on the
// flag.
int classify_file(const char* name, bool no_extension_is_source) {
  const Split s = split_name(name != nullptr ? name : "");
  if (s.ext.empty()) return no_extension_is_source ? 0 : 2;
  const char* e = s.ext.c_str();
  if (support::dbcs_stricmp(e, ".CPP") == 0 || support::dbcs_stricmp(e, ".CXX") == 0) return 1;
  if (support::dbcs_stricmp(e, ".C") == 0) return 0;
  if (support::dbcs_stricmp(e, ".OBJ") == 0) return 2;
  if (support::dbcs_stricmp(e, ".LIB") == 0) return 3;
  if (support::dbcs_stricmp(e, ".DEF") == 0) return 4;
  if (support::dbcs_stricmp(e, ".W") == 0) return 5;
  return 0;
}

uint32_t collect_targets(DependencyContext& c, const Options& options, file_list* files, bool want_dependencies,
                         support::message_context&) {
  // The slots and counters restart on each call. The targets, objects and sources lists are
  // emptied only by end_call_lists.
  c.slots = {};
  c.source_number = 0;
  c.output_count = 0;
  c.intermediate_link = (f0(c) & kOutCodeLinker) != 0;
  const bool syntax = f0(c) & kOutSyntaxOnly, preprocess = f0(c) & kOutPreprocessOnly,
             keep = f0(c) & kOutIntermediate, compile_only = f0(c) & kOutCompileOnly;
  // The user's output names apply to the first source. A reused context's
  // command leaves them out, so the compiler names every output after the
  // call's own sources, and so do the targets: the host's up-to-date test
  // must look at the files this compile writes.
  const bool reused = c.compose.state != 0 && c.compose.reuse_count != 0;
  auto user_name = [&](size_t string) { return reused ? std::string() : unquoted(options.strings[string]); };
  std::string intermediate;
  if (f0(c) & kOutListing) c.slots[3] = user_name(kListing);
  if (f1(c) & kOut2AsmListing) c.slots[7] = user_name(kAsmListing);
  if (f1(c) & kOut2LinkerMap) c.slots[8] = user_name(kLinkerMap);
  if (f1(c) & kOut2ExecutableName) c.slots[10] = user_name(kExecutable);
  if (f1(c) & kOut2Intermediate) intermediate = user_name(kIntermediate);
  if (f1(c) & kOut2Object) c.slots[2] = user_name(kObject);
  // The user's object and assembler names as given.
  c.first_object = user_name(kObject);
  c.first_asm = user_name(kAsmListing);
  const bool user_object = !c.first_object.empty(), user_asm = !c.first_asm.empty();
  // Without the user's names, the first source or intermediate file names them.
  bool first_named = false;
  // Only the first source or .w file supplies the names, and only those the user left empty.
  auto name_first = [&](const std::string& base) {
    if (first_named) return;
    first_named = true;
    if (!user_object) c.first_object = base;
    if (!user_asm) c.first_asm = base;
  };
  // Zero means the language follows each file's extension.
  const uint32_t forced = f2(c) & kOut3LanguageMask;
  const bool no_ext_source = f2(c) & kOut3NoObjDefault;
  bool compiled = false;

  files->used_count = 0;
  for (uint32_t i = 0; i < files->count; ++i) {
    file_entry& file = files->files[i];
    // Entries marked not applicable are neither counted nor flagged as used.
    if (file.flags & kFileNotApplicable) continue;
    file.flags |= kFileUsed;
    ++files->used_count;
    std::string name = file.name != nullptr ? file.name : "";
    c.slots[0] = name;
    const Split parts = split_name(name);
    // The first .w input switches to an intermediate link, unless the record says a source is
    // present. The composer's flag is set too, so later reads of byte 0 see it.
    if (!c.intermediate_link && !(f2(c) & kOut3SourcePresent) && support::dbcs_stricmp(parts.ext.c_str(), ".w") == 0) {
      c.intermediate_link = true;
      c.compose.out_flags[0] |= kOutCodeLinker;
    }
    int type = classify_file(name.c_str(), no_ext_source);
    // A name without an extension counts as an output and gains one. With no_ext_source and no
    // forced language, "prog" becomes "prog.C" (language 1); without no_ext_source it becomes
    // "prog.OBJ".
    if (parts.ext.empty()) {
      ++c.output_count;
      if (no_ext_source) {
        c.language = forced == 0 ? 1 : forced;
        name += c.language == 2 ? ".CPP" : ".C";
      } else {
        name += ".OBJ";
      }
    } else if (type == 0 || type == 1) {
      ++c.output_count;
      c.language = forced != 0 ? forced : (type == 1 ? 2 : 1);
    } else if (type == 2 || type == 5) {
      ++c.output_count;
    }
    // A library clears slots 0 and 1 and a .def file clears slot 0. Both then reach the type test
    // below and are skipped.
    if (type == 3) {
      c.slots[0].clear();
      c.slots[1].clear();
    } else if (type == 4) {
      c.slots[0].clear();
    }
    if (type == 5) {
      // The .w file's drive and directory go into the base, so "d:\x\a.w" names "d:\x\a.w",
      // "d:\x\a.wh" and "d:\x\a.wi" when the slots are empty.
      for (int s = 4; s <= 6; ++s) name_slot(c, s, parts.drive + parts.dir + parts.base);
      name_first(parts.base);
    }
    if (type == 2 || type == 5) {
      if (type == 2) add_unique(c.objects, name);
      // Only the first counted output names the executable and map here. name_slot keeps any name
      // the user gave.
      if (c.output_count == 1) {
        name_slot(c, 10, parts.base);
        if (f1(c) & kOut2LinkerMap) name_slot(c, 8, parts.base);
      }
      // The listing and assembler slots hold nothing but the user's names
      // here (a source clears its own): they stay for the first source, as
      // the object's does and as the command gives them to the compiler.
      for (int s : {0, 1, 9}) c.slots[s].clear();
      continue;
    }
    if (type != 0 && type != 1) continue;
    // Records the name as the host gave it, without an extension added above.
    if (want_dependencies) add_unique(c.sources, file.name != nullptr ? file.name : "");
    ++c.source_number;
    compiled = true;
    name_first(parts.base);
    name_source_outputs(c, name, intermediate);
    // The listing is a target unless the run only preprocesses.
    if ((f0(c) & kOutListing) && (syntax || !preprocess)) add_unique(c.targets, c.slots[3]);
    if (!syntax) {
      if (preprocess) {
        if (!(f0(c) & kOutPreprocessStdout)) add_unique(c.targets, c.slots[9]);
      } else {
        if ((f1(c) & kOut2Browser) && c.language == 2) add_unique(c.targets, c.slots[11]);
        if (keep) {
          for (int s = 4; s <= 6; ++s) add_unique(c.targets, c.slots[s]);
        } else if (!c.intermediate_link) {
          if (f1(c) & kOut2Object) {
            add_unique(c.targets, c.slots[2]);
            add_unique(c.objects, c.slots[2]);
          }
          if (f1(c) & kOut2AsmListing) add_unique(c.targets, c.slots[7]);
        }
      }
    }
    clear_per_source_slots(c);
    intermediate.clear();
    // When dependencies are wanted in these modes, the loop ends after the first compiled source.
    // The later files stay unflagged and out of used_count.
    if (want_dependencies && (syntax || preprocess || keep || (compile_only && !c.intermediate_link))) return 0;
  }
  // No link targets in these cases, and none for the intermediate-link objects either.
  if (c.output_count == 0 || syntax || preprocess || (keep && (f2(c) & kOut3SourcePresent))) return 0;
  if (c.intermediate_link) {
    // The assembler name falls back to the object's. An empty first_object becomes ".obj"; a name
    // starting with '.' is never added.
    std::string asm_name = c.first_asm.empty() ? c.first_object : c.first_asm;
    if (support::dbcs_find_first_of(asm_name, ".") == std::string::npos) asm_name += ".asm";
    std::string object = c.first_object;
    if (support::dbcs_find_first_of(object, ".") == std::string::npos) object += ".obj";
    if ((f1(c) & kOut2Object) && !object.empty() && object[0] != '.') {
      add_unique(c.targets, object);
      add_unique(c.objects, object);
    }
    if ((f1(c) & kOut2AsmListing) && !asm_name.empty() && asm_name[0] != '.') add_unique(c.targets, asm_name);
  }
  // Compile-only stops before the executable and map become targets.
  if (compile_only) return 0;
  // With objects but no compiled source, the first object names whatever executable or map is
  // still unnamed.
  if (!compiled && !c.objects.empty()) {
    const std::string base = split_name(c.objects.front()).base;
    if (c.slots[10].empty()) name_slot(c, 10, base);
    if ((f1(c) & kOut2LinkerMap) && c.slots[8].empty()) name_slot(c, 8, base);
  }
  if (f1(c) & kOut2Dll) {
    std::string& exe = c.slots[10];
    // Only a trailing lowercase ".exe" that is also the last dot is replaced, e.g. "a.exe" becomes
    // "a.dll". The comparison is case-sensitive.
    if (exe.size() >= 4 && exe.compare(exe.size() - 4, 4, ".exe") == 0 &&
        support::dbcs_find_last_of(exe, ".") == exe.size() - 4)
      exe.replace(exe.size() - 4, 4, ".dll");
  }
  if ((f1(c) & kOut2LinkerMap) && !c.slots[8].empty()) add_unique(c.targets, c.slots[8]);
  if (!c.slots[10].empty()) add_unique(c.targets, c.slots[10]);
  return 0;
}

namespace {

// Runs of ';' become one, elements are trimmed, empty ones dropped; every
// element is followed by ';'.
std::string clean_list(const std::string& list) {
  std::string out;
  size_t start = 0;
  // The <= bound also reads the element after the last ';'. For example, " a ;;b" gives "a;b;".
  while (start <= list.size()) {
    size_t end = support::dbcs_find_first_of(list, ";", start);
    if (end == std::string::npos) end = list.size();
    // The element is copied into a NUL-terminated buffer because trim_blanks works in place on a C
    // string.
    std::vector<char> element(list.begin() + static_cast<long>(start), list.begin() + static_cast<long>(end));
    element.push_back('\0');
    support::trim_blanks(element.data());
    if (element[0] != '\0') out += std::string(element.data()) + ";";
    start = end + 1;
  }
  return out;
}

std::string environment(const char* name) {
  PCSZ value = nullptr;
  // An unset variable gives an empty string.
  return DosScanEnv(name, &value) == NO_ERROR && value != nullptr ? std::string(value) : std::string();
}

}  // namespace

void build_include_path(DependencyContext& c, const Options& options) {
  std::string env = environment("INCLUDE");
  std::string option_part;
  c.ignore_include = false;
  // Driver options come from the YCX variable, split on single blanks. A later word overrides an
  // earlier one.
  const std::string driver = environment("YCX");
  size_t at = 0;
  while (at < driver.size()) {
    size_t end = support::dbcs_find_first_of(driver, " ", at);
    if (end == std::string::npos) end = driver.size();
    const std::string word = driver.substr(at, end - at);
    at = end + 1;
    // Only words of two or more characters starting with '/' or '-' are read.
    if (word.size() < 2 || (word[0] != '/' && word[0] != '-')) continue;
    const std::string rest = word.substr(1);
    if ((rest[0] == 'I' || rest[0] == 'i') && rest.size() > 1) {
      option_part += rest.substr(1) + ";";
    } else if (rest.size() >= 2 && (rest[0] == 'X' || rest[0] == 'x') && (rest[1] == 'c' || rest[1] == 'C')) {
      // Any /Xc word other than exactly "XC-" drops the /I directories read so far. A later /I
      // still adds its directory.
      if (rest != "XC-") option_part.clear();
    } else if (rest == "XI" || rest == "XI+") {
      c.ignore_include = true;
      env.clear();
    } else if (rest == "XI-") {
      c.ignore_include = false;
      env = environment("INCLUDE");
    }
  }
  // Bits 2 and 3 of record byte 14 override the driver options. The second drops every /I
  // directory, and the record's own include directories with them.
  const bool record_xi = (options.header[14] >> 2) & 1, record_xc = (options.header[14] >> 3) & 1;
  if (record_xi) {
    c.ignore_include = true;
    env.clear();
  }
  if (record_xc) {
    option_part.clear();
  } else if (!options.strings[kIncludeDirs].empty()) {
    std::string dirs = options.strings[kIncludeDirs];
    // The record lists directories one per line; newlines become ';'.
    for (size_t nl = 0; (nl = support::dbcs_find_first_of(dirs, "\n", nl)) != std::string::npos;) dirs[nl] = ';';
    option_part += dirs + ";";
  }
  option_part = clean_list(option_part);
  env = clean_list(env);
  // Marks where the option directories end in include_search, so compose_search_path can copy them
  // without the environment's.
  c.option_part_length = option_part.size();
  c.include_search = option_part + env;
}

namespace {

// The full path of name along list, or "".
std::string search(const std::string& list, const std::string& name) {
  char found[CCHMAXPATH * 2] = {};
  // Hard-error handling is turned off for the call and back on after, so an unavailable drive
  // makes the search fail. A failed search gives "".
  DosError(FERR_DISABLEHARDERR);
  APIRET rc = DosSearchPath(SEARCH_IGNORENETERRS, list.c_str(), name.c_str(), reinterpret_cast<PBYTE>(found),
                            sizeof found);
  DosError(FERR_ENABLEHARDERR);
  return rc == NO_ERROR ? std::string(found) : std::string();
}

bool file_exists(const std::string& name) {
  FILESTATUS3 status;
  DosError(FERR_DISABLEHARDERR);
  APIRET rc = DosQueryPathInfo(name.c_str(), FIL_STANDARD, &status, sizeof status);
  DosError(FERR_ENABLEHARDERR);
  return rc == NO_ERROR;
}

std::string directory_of(const std::string& full) {
  size_t slash = support::dbcs_find_last_of(full, "\\/");
  // Returns the directory without its trailing separator, or "" when the name has none.
  return slash == std::string::npos ? std::string() : full.substr(0, slash);
}

void add_source_dir(DependencyContext& c, const std::string& dir) {
  for (const std::string& d : c.source_dirs)
    if (same(d, dir)) return;
  c.source_dirs.push_back(dir);
}

// Resolves and links the include names of node.
void link_includes(DependencyContext& c, IncludeNode* node, const std::vector<std::string>& includes) {
  // Links are rebuilt on each scan of the node.
  node->links.clear();
  for (const std::string& name : includes) {
    std::string full;
    // Absolute names are only checked for existence. Relative ones are searched in the node's
    // directory first, then along the include path.
    if (support::is_absolute_path(name.c_str())) {
      if (file_exists(name)) full = name;
    } else {
      if (!node->dir.empty()) full = search(node->dir, name);
      if (full.empty() && !c.include_search.empty()) full = search(c.include_search, name);
    }
    IncludeNode* target = nullptr;
    for (const auto& n : c.nodes) {
      // An unresolved name matches an unresolved node with the same written name. A resolved one
      // needs the same full path and directory.
      const bool match = full.empty() ? (!(n->flags & kNodeFound) && same(n->written, name))
                                      : ((n->flags & kNodeFound) && n->full == full && n->dir == node->dir);
      if (match) {
        target = n.get();
        break;
      }
    }
    if (target != nullptr) {
      target->flags |= kNodeReferenced;
    } else {
      auto made = std::make_unique<IncludeNode>();
      made->flags = kNodeReferenced | (full.empty() ? kNodeNotFound : kNodeFound);
      made->written = name;
      made->full = full;
      // A new node takes the includer's directory, not its own file's. Every node reached from a
      // source therefore searches that source's directory first.
      made->dir = node->dir;
      target = made.get();
      c.nodes.push_back(std::move(made));
    }
    node->links.push_back(target);
  }
}

// Grows the host's name list by `by` bytes; 8 when the host refuses.
uint32_t grow_names(name_list** list, uint32_t by, host_realloc_fn grow) {
  const uint32_t capacity = (*list)->capacity + by;
  auto* grown = static_cast<name_list*>(grow(*list, capacity));
  // The list is left as it was when the host returns null.
  if (grown == nullptr) return 8;
  *list = grown;
  (*list)->capacity = capacity;
  return 0;
}

// Packs the marked, non-source nodes' names into the host's list.
uint32_t pack_dependencies(DependencyContext& c, name_list** list, host_realloc_fn grow) {
  // Marks every node reachable through links from a referenced node. The explicit stack also
  // handles cycles.
  std::vector<IncludeNode*> todo;
  for (const auto& n : c.nodes)
    if (n->flags & kNodeReferenced) todo.push_back(n.get());
  while (!todo.empty()) {
    IncludeNode* n = todo.back();
    todo.pop_back();
    if (n->flags & kNodeMarked) continue;
    n->flags |= kNodeMarked;
    for (IncludeNode* l : n->links)
      if (!(l->flags & kNodeMarked)) todo.push_back(l);
  }
  uint32_t rc = 0;
  size_t used = 0;
  uint32_t count = 0;
  for (const auto& n : c.nodes) {
    // Sources are left out. The written names go in NUL-separated, and the list ends with one more
    // NUL.
    if (!(n->flags & kNodeMarked) || (n->flags & kNodeSource)) continue;
    const size_t need = n->written.size() + 1;
    // Steps of 2000 bytes until the name and its NUL fit.
    while (rc == 0 && used + need > (*list)->capacity) rc = grow_names(list, kGrowStep, grow);
    if (rc != 0) break;
    std::memcpy((*list)->names + used, n->written.c_str(), need);
    used += need;
    ++count;
  }
  if (rc == 0 && count > 0) {
    // The list's final NUL grows it by its one byte when it does not fit.
    if (used + 1 > (*list)->capacity) rc = grow_names(list, 1, grow);
    if (rc == 0) {
      (*list)->names[used] = '\0';
      (*list)->count = count;
    }
  }
  // Clearing these flags lets the next call start fresh. The nodes and their found state are kept.
  for (const auto& n : c.nodes) n->flags &= ~(kNodeMarked | kNodeReferenced | kNodeSource);
  return rc;
}

}  // namespace

uint32_t compose_search_path(DependencyContext& c, char** path, ULONG* path_size, host_realloc_fn grow) {
  std::string text;
  // Source directories, then the option directories, then "$(INCLUDE);" unless INCLUDE is ignored.
  for (const std::string& d : c.source_dirs) text += d + ";";
  text += c.include_search.substr(0, c.option_part_length);
  if (!c.ignore_include) text += "$(INCLUDE);";
  size_t total = 0;
  for (const std::string& d : c.source_dirs) total += d.size() + 1;
  // The 12 covers "$(INCLUDE);" and the terminating NUL.
  const size_t wanted = total + c.option_part_length + 12;
  if (*path_size <= wanted || *path_size < text.size() + 1) {
    const ULONG size = static_cast<ULONG>(std::max(wanted, text.size() + 1));
    char* grown = static_cast<char*>(grow(*path, size));
    if (grown == nullptr) return 8;
    *path = grown;
    *path_size = size;
  }
  std::memcpy(*path, text.c_str(), text.size() + 1);
  // Source directories are gathered again by the next call.
  c.source_dirs.clear();
  return 0;
}

uint32_t collect_dependencies(DependencyContext& c, DependencyCall& call, name_list** dependencies,
                              host_realloc_fn grow, char** path, ULONG* path_size) {
  // Without recorded sources, neither the dependencies nor the path are touched.
  if (c.sources.empty()) return 0;
  support::message_context& head = *call.head;
  auto no_memory = [&]() -> uint32_t {
    support::show_message_id(head, compile_message_styles(), kMsgNoMemory);
    return 8;
  };
  // Built on every call, a kept context's too: the include directories are
  // this call's record's (and environment's), as the command's /I are.
  build_include_path(c, *call.options);
  // Every element of the search string must fit a path.
  {
    size_t start = 0;
    const std::string& s = c.include_search;
    while (start < s.size()) {
      size_t end = support::dbcs_find_first_of(s, ";", start);
      if (end == std::string::npos) end = s.size();
      if (end - start > kMaxElement) {
        // Static so that the inserted text still exists while the message is shown. The shown text
        // is cut to max_path - 5 characters.
        static thread_local std::string shown;
        const size_t keep = call.max_path > 5 ? call.max_path - 5 : 0;
        shown = s.substr(start, std::min(end - start, keep));
        head.text_insert = shown.c_str();
        head.rc_insert = call.max_path;
        support::show_message_id(head, compile_message_styles(), kMsgPathTooLong);
        head.text_insert = nullptr;
        return 8;
      }
      start = end + 1;
    }
  }
  for (const std::string& source : c.sources) {
    // Relative sources are searched along the host's path. A source that is not found is skipped.
    std::string full = support::is_absolute_path(source.c_str())
                           ? source
                           : search(call.host_path != nullptr ? call.host_path : "", source);
    if (full.empty()) continue;
    const std::string dir = directory_of(full);
    IncludeNode* existing = nullptr;
    // A node that already exists for this file and directory is reused and marked as a source
    // again.
    for (const auto& n : c.nodes)
      if ((n->flags & kNodeFound) && n->full == full && n->dir == dir) existing = n.get();
    if (existing != nullptr) {
      existing->flags |= kNodeOwnsDir | kNodeReferenced | kNodeSource;
      add_source_dir(c, dir);
      continue;
    }
    auto node = std::make_unique<IncludeNode>();
    node->flags = kNodeOwnsDir | kNodeReferenced | kNodeSource | kNodeFound;
    node->written = source;
    node->full = full;
    node->dir = dir;
    c.nodes.push_back(std::move(node));
    add_source_dir(c, dir);
  }
  // The walk takes in nodes appended while it runs.
  for (size_t i = 0; i < c.nodes.size(); ++i) {
    IncludeNode* node = c.nodes[i].get();
    // Skips nodes left from earlier calls that nothing references now, and names that were not
    // found.
    if (!(node->flags & kNodeReferenced) || !(node->flags & kNodeFound) || (node->flags & kNodeNotFound)) continue;
    for (;;) {
      if (call.notify != nullptr) call.notify(node->full.c_str());
      ScanResult scan;
      scan_includes(node->full.c_str(), scan, call.message_file);
      ULONG answer = 1;
      // Asks only when the scan produced messages and a result of 1. With no callback the answer
      // is 5, which keeps the node's previous links.
      if (!scan.messages.empty() && scan.result == 1)
        answer = call.ask != nullptr ? call.ask(call, node->full.c_str(), scan.messages) : 5;
      if (answer == 4) continue;  // Retry
      if (answer == 3) return 8;  // Abort
      if (answer == 1) link_includes(c, node, scan.includes);
      break;
    }
  }
  if (pack_dependencies(c, dependencies, grow) != 0) return no_memory();
  if (compose_search_path(c, path, path_size, grow) != 0) return no_memory();
  return 0;
}

// Empties the per-call lists. The include nodes stay for the next call.
void end_call_lists(DependencyContext& c) {
  c.targets.clear();
  c.objects.clear();
  c.sources.clear();
  c.source_dirs.clear();
}

}  // namespace compile
