// The walks of the host contract that every plug-in follows, through the
// exports as the host calls them:
//   Titles: the host's title of every length around each plug-in's room,
//     double-byte characters across the cut, in each notebook's frame title
//     and the trace-analysis prompt's.
//   HostBuffers: every TARGET export with the host's command, search-path,
//     target and dependency buffers at every room around what the call
//     writes, and with each of the host's growth calls refused in turn.
//   RecordGrowth: every notebook's OK into a host record smaller than the
//     record written, the growth granted and refused.
//   ProjectKeys: the compile notebook's options entry under the key its
//     action and scope give, read back by the link command.
//   ErrorLines: the compiler's output lines through the help-panel export
//     and the parse-error export on the host's list boxes.
//   Allocations: every allocation a plug-in makes itself failed in turn,
//     in each export's call.
#include <gtest/gtest.h>

#include <chrono>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <unistd.h>

#include "alloc_gate.h"
#include "analyze_model.h"
#include "browse_model.h"
#include "compile_model.h"
#include "link_model.h"
#include "walk.h"

namespace fs = std::filesystem;
namespace walk {

namespace {

struct Module {
  const char* name;
  const char* options;
  const char* target;
  const char* free;
  USHORT frame, cancel, ok;
  size_t room;         // the frame title's bytes, NUL included
  const char* suffix;  // added to the host's title
};

const Module kCompile{"QVRNYCX2", "FDLQUERYCOMPILEOPTIONS", "FDLQUERYCOMPILETARGET", "FDLCOMPILEFREEBUFFER",
                      505, 127, 125, 260, " - Zeq Quillon Tools Compiler Options"};
const Module kLink{"QVRNYLK2", "FDLQUERYLINKOPTIONS", "FDLQUERYLINKTARGET", nullptr,
                   300, 306, 303, 260, " - Zeq Quillon Tools Linker Options"};
const Module kBrowse{"QVRNYBW2", "FDLQUERYBROWSEOPTIONS", "FDLQUERYBROWSETARGET", nullptr,
                     500, 122, 120, 260, " - Zeq Quillon Tools Browser Options"};
const Module kAnalyze{"QVRNSYL2", "FDLQUERYANALYZEOPTIONS", "FDLQUERYANALYZETARGET", nullptr,
                      508, 132, 131, 512, " - Zeq Quillon Tools SYLVO Options"};

const Plugin& load(const Module& m) { return plugin(m.name, m.options, m.target, m.free); }

// The host's title as a frame shows it: cut to the room less its NUL, a
// lead byte left in the last place of the copy a blank, then the suffix as
// far as the room allows.
std::string title_model(const std::string& host, const Module& m) {
  // The first cut keeps the room less its NUL: with a room of 260, a 300-byte host title keeps 259
  // bytes and a 10-byte one stays whole.
  std::string shown = host.substr(0, std::min(host.size(), m.room - 1));
  // Only on a double-byte code page are characters walked; elsewhere each byte counts alone and
  // nothing is blanked.
  if (double_byte()) {
    size_t at = 0;
    // Steps from the start one character at a time, so a trail byte is never read as a lead. For
    // example, 258 't', a pair, then "tt", cut to 259 bytes, leaves the lead byte alone at 258,
    // and it becomes a blank.
    while (at < shown.size()) {
      const size_t n = lead932(static_cast<unsigned char>(shown[at])) ? 2 : 1;
      if (at + n > shown.size()) shown[at] = ' ';
      at += n;
    }
  }
  // The suffix follows the cut host title and the whole is cut again. So in a room of 260, a host
  // title of 259 bytes or more shows no suffix at all, and an empty one shows only the suffix.
  shown += m.suffix;
  return shown.substr(0, m.room - 1);
}

// The ids of the boxes shown since the last call. The link plug-in's boxes
// and the memory box shown before a call has its context have window id 0:
// they are known by their texts.
std::vector<unsigned> box_ids(Desk& desk, bool* before_context = nullptr) {
  // Prefixes of box texts by which id-0 boxes are recognised, each with the id the walks expect
  // for that box.
  static const std::vector<std::pair<unsigned, std::string>> kLinkTexts = {
      {6709, "Not enough memory to complete"},
      {6706, "Selecting this option discards any changes made in the secondary windows."},
      {6707, "Are you sure you want to initialize all options to their default values?"},
      {6718, "Are you sure you want to initialize all options to their initial values?"},
      {2076, "Unable to open project file"},
      {2079, "Unable to close the projecf file"},
  };
  std::vector<unsigned> out;
  // The result keeps the order in which the boxes were shown, which the RecordGrowth and
  // Allocations walks compare exactly.
  for (const auto& [id, text] : desk.boxes()) {
    unsigned known = id;
    // The memory box before a call has its context: window id 0, an icon and Enter.
    if (id == 0 && before_context != nullptr && text.rfind("Not enough memory to complete the task.", 0) == 0)
      *before_context = true;
    // Only id-0 boxes are renamed. The memory box shown before a context also starts with the 6709
    // prefix, so it is reported as 6709 as well. An id-0 box that matches no prefix stays 0, and
    // if several prefixes matched, the last in the table would win.
    if (id == 0)
      for (const auto& [link_id, start] : kLinkTexts)
        if (text.compare(0, start.size(), start) == 0) known = link_id;
    // Each box gives exactly one entry, so the result's size is the number of boxes shown.
    out.push_back(known);
  }
  return out;
}

// Puts a space before each id, or gives " none" for an empty list, so the text can follow a colon
// in a finding.
std::string ids(const std::vector<unsigned>& b) {
  std::string out;
  for (unsigned id : b) out += " " + std::to_string(id);
  return out.empty() ? std::string(" none") : out;
}

// Registers an answer for each box the walks can raise. By id, it answers Yes to the
// confirmations, OK to the notices and Enter to the project-file boxes. Id-0 boxes are answered by
// style and by anchored text patterns, and last comes a Yes for id 0 with no text or style given.
void answer_everything(pmtest::Driver& d) {
  for (int id : {6706, 6707, 6716, 6717, 6718, 6719, 20007}) d.on_message_box({id, "", -1}, {MBID_YES, false, nullptr});
  for (int id : {2051, 2052, 2053, 2054, 2055, 2056, 2057, 2060, 2061, 2065, 6702, 6709, 8000, 8001, 8002, 8004, 8005,
                 8006, 8007, 8008, 8009, 8010, 20003, 20004, 20005})
    d.on_message_box({id, "", -1}, {MBID_OK, false, nullptr});
  for (int id : {2076, 2077, 2078, 2079, 8011}) d.on_message_box({id, "", -1}, {MBID_ENTER, false, nullptr});
  // Boxes of window id 0: the memory box shown before a call has its
  // context, and every box of the link plug-in.
  d.on_message_box({0, "", MB_MOVEABLE | MB_ICONHAND | MB_ENTER}, {MBID_ENTER, false, nullptr});
  // The texts are patterns anchored at the start: these answer OK, the next ones Enter.
  d.on_message_box({0, "^(Not enough memory|Could not get|IPF help|Help Manager|The )", -1}, {MBID_OK, false, nullptr});
  d.on_message_box({0, "^Unable to", -1}, {MBID_ENTER, false, nullptr});
  d.on_message_box({0, "", -1}, {MBID_YES, false, nullptr});
}

// A scratch project: a source including a header, the compile and link
// actions, the compile action's options entry.
struct Project {
  Project() {
    // The directory is named by process id, so test processes running at once get separate
    // directories; remove_all first clears what an earlier process with the same id left.
    dir = fs::temp_directory_path() / ("plugin_walk_contract_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "src");
    // a.c includes a.h, which includes b.h, so a TARGET that asks for the dependencies of a.c has
    // a chain of two headers to find under src.
    std::ofstream(dir / "src" / "a.c") << "#include \"a.h\"\nint main(void) { return 0; }\n";
    std::ofstream(dir / "src" / "a.h") << "#include \"b.h\"\n";
    std::ofstream(dir / "src" / "b.h") << "\n";
    path = (dir / "walk.prj").string();
    // The project is written only through the host's project calls and closed again, so each later
    // reader opens it afresh.
    HPROJECT p = FdlOpenProjectFile(0, path.c_str(), 50);
    const std::string action =
        "FDL_ACTION=Quillon Compile,COMPILE,ycx.exe,*.c,*.obj,QVRNYCX2,COMPILE,FDL_ACTIONTYPE_CMD,"
        "FDL_ACTIONSCOPE_BOTH,FDL_MENUSCOPE_SHORT,FDL_RUNMODE_MONITOR,;";
    // The sizes passed include the terminating NUL, and entry() later returns that NUL with the
    // value.
    FdlWriteProjectData(p, "FDL_ACTIONS", "ACTION0001", action.c_str(), static_cast<uint32_t>(action.size() + 1));
    const std::string entry = "/Ss \n";
    // The key is QVRN::, then the scope FILE::, then the action's class and title joined by ::.
    // This is the pattern ProjectKeys builds, and link_record names this same entry by its class
    // and title.
    FdlWriteProjectData(p, "QVRNOPTS", "QVRN::FILE::COMPILE::Quillon Compile", entry.c_str(),
                        static_cast<uint32_t>(entry.size() + 1));
    FdlCloseProjectFile(p);
  }
  // Removing the directory also removes the project file and the sources.
  ~Project() { fs::remove_all(dir); }
  // The value of an entry of the project file, or none.
  std::optional<std::string> entry(const char* application, const std::string& key) const {
    // Each read opens the project anew, so a value written by an export since the last read is
    // seen.
    HPROJECT p = FdlOpenProjectFile(0, path.c_str(), 50);
    char buffer[8192];
    // size goes in as the buffer's capacity and comes back as the number of bytes found; for
    // entries written here, that count includes the trailing NUL.
    uint32_t size = sizeof buffer;
    const uint32_t found = FdlQueryProjectData(p, application, key.c_str(), buffer, &size);
    FdlCloseProjectFile(p);
    // A zero from FdlQueryProjectData is taken to mean there is no entry.
    if (found == 0) return std::nullopt;
    return std::string(buffer, size);
  }
  void remove(const char* application, const std::string& key) const {
    HPROJECT p = FdlOpenProjectFile(0, path.c_str(), 50);
    // Writing null data of size 0 is how the walks clear an entry; entry() afterwards shows
    // whether the call under test wrote it again.
    FdlWriteProjectData(p, application, key.c_str(), nullptr, 0);
    FdlCloseProjectFile(p);
  }
  fs::path dir;
  std::string path;
};

// Records of each plug-in the contract walks use.
std::vector<uint8_t> compile_record() {
  // The defaults, with long strings in the listing, user-option and defines fields, so the command
  // this record gives is long and the small HostBuffers rooms fall well short of it.
  compile::Record r = compile::defaults();
  r.set_bits(14, 7, 1, 1);  // a listing
  r.s[compile::sListing] = "listing of the walk.lst";
  r.s[compile::sUser] = "/Wall /Ss /Q+ /Gm+ /Gd+ /O+";
  r.s[compile::sDefines] = "A_LONG_MACRO_NAME=1\nANOTHER_LONG_MACRO=2";
  r.put16(142, 2);
  return compile::encode(r);
}
std::vector<uint8_t> link_record() {
  link::Record r = link::defaults();
  r.put_word(24, 1);
  // Names the compile action whose options entry the link plug-in reads, matching the entry the
  // Project writes.
  r.s[link::kCompileAction] = "COMPILE::Quillon Compile";
  // Mixes a quoted name that holds a space with plain names.
  r.s[link::kLibraries] = "a \"b c\" d.obj";
  r.s[link::kMap] = "m";
  r.s[link::kDefFile] = "x";
  return link::encode(r);
}
std::vector<uint8_t> browse_record() {
  browse::Record r = browse::defaults();
  // Several names joined by ';', and masks separated by spaces.
  r.s[browse::sExclude] = "first_header_file.h;second_header_file.h";
  r.s[browse::sSourceDirs] = "some/source/directory;another/source/directory";
  r.s[browse::sMasks] = "*.c *.cpp *.header_files";
  return browse::encode(r);
}
std::vector<uint8_t> analyze_record(bool prompt) {
  analyze::Record r = analyze::defaults();
  r.parameters = "-v run with parameters long enough";
  r.title = "The trace of the walk's program";
  // The prompt flag decides whether TARGET opens prompt dialog 511; the Allocations walk reads it
  // back from byte 24 of the encoded record.
  r.set_prompt(prompt ? 1 : 0);
  return analyze::encode(r);
}

const fs::path& analyze_tree() {
  // Built once, on the first call. target_cases joins the tree's notes and bin directories as the
  // trace-analysis search path.
  static const fs::path tree = fs::path(TEST_SOURCE_DIR) / "analyzetree";
  return tree;
}

// One TARGET call of each plug-in as the contract walks make it.
struct TargetCase {
  const Module* module;
  std::vector<uint8_t> record;
  std::vector<std::string> files;
  // Whether the host asks for dependencies; only the compile and link cases do.
  bool dependencies;
  // The search path the host passes in: the project's src directory for compile, two tree
  // directories joined by ';' for trace analysis, and empty for link and browse.
  std::string host_path;
};

// Builds fresh records on each call. The Allocations walk appends a fifth case and takes its host
// path from the last case here.
std::vector<TargetCase> target_cases(const Project& project) {
  const std::string src = (project.dir / "src").string();
  const std::string list = (analyze_tree() / "notes").string() + ";" + (analyze_tree() / "bin").string();
  return {
      {&kCompile, compile_record(), {"a.c"}, true, src},
      {&kLink, link_record(), {"a.obj", "a.w", "x.lib", "t.txt"}, true, ""},
      {&kBrowse, browse_record(), {"a.c", "b.h"}, false, ""},
      {&kAnalyze, analyze_record(false), {"readme", "prog"}, false, list},
  };
}

// Frees a context a TARGET call left in the slot, but only when the slot is not null and the
// plug-in has a free export. The slot is emptied either way, so the next call starts without a
// context.
void free_slot(const Plugin& p, void*& slot) {
  if (slot != nullptr && p.free != nullptr) p.free(slot);
  slot = nullptr;
}

// True when every field the walks read is equal: rc, command, flags, the used count, the target
// and dependency names, and the path.
bool same(const TargetResult& a, const TargetResult& b) {
  return a.rc == b.rc && a.command == b.command && a.flags == b.flags && a.used == b.used && a.targets == b.targets &&
         a.dependencies == b.dependencies && a.path == b.path;
}

}  // namespace

TEST(ContractWalk, Titles) {
  Desk desk;
  pmtest::Driver& d = desk.driver();
  answer_everything(d);
  std::vector<std::string> titles;
  // The lengths sit on both sides of each room less its NUL: 258 to 260 for the 260 rooms, 510 to
  // 512 for the 512 room, with 0, 1, 300 and 600 beyond.
  for (size_t length : {0u, 1u, 258u, 259u, 260u, 300u, 510u, 511u, 512u, 600u}) {
    titles.push_back(std::string(length, 't'));
    // A double-byte character across the cut of each room.
    if (double_byte() && length >= 2) titles.push_back(std::string(length - 2, 't') + "\x95\x5C" + "tt");
  }
  Findings findings;
  size_t walked = 0;
  const auto start = std::chrono::steady_clock::now();
  for (const Module* m : {&kCompile, &kLink, &kBrowse, &kAnalyze}) {
    const Plugin& p = load(*m);
    ASSERT_NE(p.options, nullptr) << m->name;
    for (const std::string& title : titles) {
      ++walked;
      const std::string name = std::string(m->name) + " title of " + std::to_string(title.size());
      std::string shown;
      // Runs when the notebook frame shows: it reads the frame's text, then presses Cancel, after
      // which the call is expected to return 2.
      d.on_dialog(m->frame, [&](HWND frame) {
        d.wait_idle();
        shown = window_text(frame);
        command(frame, m->cancel);
        d.wait_idle();
      });
      ULONG size = 0;
      // The host record is a zeroed 16-byte buffer of size 0. host_cells registers its address as
      // cell 0 so host_grow can replace it, and it is unregistered again before the free.
      void* buffer = std::calloc(1, 16);
      host_cells({&buffer});
      const host_action action{"Walk", "WALK", m->name, kScopeFile};
      const ULONG rc = p.options(desk.owner(), p.resources, "", title.c_str(), &action, 1, &size, buffer, host_grow, 1);
      host_cells({});
      std::free(buffer);
      // Drains the boxes this call raised, so the next call's list starts empty.
      box_ids(desk);
      if (rc != 2) findings.add("result differs", name + ": " + std::to_string(rc));
      const std::string model = title_model(title, *m);
      if (shown != model)
        findings.add("frame title differs", name + ": model ..." + printable(model.substr(model.size() > 50 ? model.size() - 50 : 0)) +
                                                ", shown ..." + printable(shown.substr(shown.size() > 50 ? shown.size() - 50 : 0)));
    }
  }
  // The trace-analysis prompt's window title.
  const Plugin& p = load(kAnalyze);
  // The prompt dialog 511 shows the host's title too. It is cancelled, and the call's result goes
  // unchecked; only the title is compared.
  for (const std::string& title : titles) {
    ++walked;
    std::string shown;
    d.on_dialog(511, [&](HWND dialog) {
      d.wait_idle();
      shown = window_text(dialog);
      command(dialog, DID_CANCEL);
    });
    void* slot = nullptr;
    const std::vector<uint8_t> record = analyze_record(true);
    // A 64-byte command buffer, registered as cell 0 in the same way, and a zeroed file list.
    char* command_buffer = static_cast<char*>(std::calloc(1, 64));
    auto* files = static_cast<file_list*>(std::calloc(1, sizeof(file_list)));
    host_cells({reinterpret_cast<void**>(&command_buffer)});
    p.target(&slot, desk.owner(), p.resources, "", title.c_str(), 0, static_cast<ULONG>(record.size()),
             const_cast<uint8_t*>(record.data()), 64, command_buffer, 0, nullptr, files, nullptr, nullptr, host_grow,
             nullptr, 0);
    host_cells({});
    std::free(command_buffer);
    std::free(files);
    box_ids(desk);
    const std::string model = title_model(title, kAnalyze);
    if (shown != model)
      findings.add("prompt title differs", "title of " + std::to_string(title.size()) + ": shown ..." +
                                               printable(shown.substr(shown.size() > 50 ? shown.size() - 50 : 0)));
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
  std::printf("titles: %zu windows walked in %lld s, %zu differences\n%s", walked, static_cast<long long>(seconds),
              findings.count(), findings.report().c_str());
  EXPECT_EQ(findings.count(), 0u) << findings.report();
}

TEST(ContractWalk, HostBuffers) {
  Desk desk;
  Project project;
  pmtest::Driver& d = desk.driver();
  answer_everything(d);
  // TARGET may show processing dialog 4100; it is closed with its 4104 command.
  d.on_dialog(4100, [&d](HWND dialog) {
    d.wait_idle();
    command(dialog, 4104);
  });
  Findings findings;
  size_t walked = 0;
  const auto start = std::chrono::steady_clock::now();
  for (const TargetCase& c : target_cases(project)) {
    const Plugin& p = load(*c.module);
    ASSERT_NE(p.target, nullptr) << c.module->name;
    const std::string module = c.module->name;
    // The call with room to spare: what every other call must give.
    Buffers roomy;
    roomy.command_room = 8000;
    roomy.path_room = 8000;
    roomy.targets_capacity = roomy.dependencies_capacity = 8000;
    void* slot = nullptr;
    const TargetResult base =
        call_target_with(p, desk.owner(), &slot, c.record, c.files, c.dependencies, project.path, c.host_path, roomy);
    free_slot(p, slot);
    box_ids(desk);
    ASSERT_EQ(base.rc, 0u) << module;
    ASSERT_TRUE(host_growths().empty()) << module;
    const size_t command_length = base.command.size();
    // Bytes a name list takes, counting each name and its NUL: "a.obj" and "b.h" make 6 + 4 = 10.
    auto total = [](const std::vector<std::string>& names) {
      size_t t = 0;
      for (const std::string& n : names) t += n.size() + 1;
      return static_cast<uint32_t>(t);
    };
    const uint32_t targets_total = total(base.targets), dependencies_total = total(base.dependencies);
    // Every room around what the call writes.
    std::vector<Buffers> rooms;
    // Command rooms: the three smallest sizes, and every size from one below the command's length
    // to two above, then five and six above.
    for (size_t room : {size_t{1}, size_t{2}, size_t{3}, command_length - 1, command_length, command_length + 1,
                        command_length + 2, command_length + 5, command_length + 6}) {
      Buffers b = roomy;
      b.command_room = room;
      rooms.push_back(b);
    }
    // Target capacities: none, one byte, the list's exact total, and one or two bytes more. Any
    // growth asked must be to total + 1.
    for (uint32_t capacity : {0u, 1u, targets_total, targets_total + 1, targets_total + 2}) {
      Buffers b = roomy;
      b.targets_capacity = capacity;
      rooms.push_back(b);
    }
    for (uint32_t capacity : {0u, 1u, dependencies_total, dependencies_total + 1, dependencies_total + 2}) {
      Buffers b = roomy;
      b.dependencies_capacity = capacity;
      rooms.push_back(b);
    }
    for (size_t room : {size_t{1}, size_t{7}, size_t{8}, base.path.size(), base.path.size() + 1, base.path.size() + 12,
                        base.path.size() + 13}) {
      Buffers b = roomy;
      // The path room never drops below the host path and its NUL, so the host's own path always
      // fits; only the room for what the call writes varies.
      b.path_room = std::max(room, c.host_path.size() + 1);
      rooms.push_back(b);
    }
    {
      // A call without a target list; the expected result is the reference with its targets
      // cleared.
      Buffers b = roomy;
      b.with_targets = false;
      rooms.push_back(b);
    }
    // Every buffer at its least at once.
    Buffers tight;
    tight.command_room = 1;
    tight.path_room = c.host_path.size() + 1;
    tight.targets_capacity = tight.dependencies_capacity = 0;
    rooms.push_back(tight);
    for (const Buffers& b : rooms) {
      ++walked;
      const std::string name = module + " rooms command " + std::to_string(b.command_room) + " path " +
                               std::to_string(b.path_room) + " targets " +
                               (b.with_targets ? std::to_string(b.targets_capacity) : std::string("none")) +
                               " dependencies " + std::to_string(b.dependencies_capacity);
      const TargetResult t =
          call_target_with(p, desk.owner(), &slot, c.record, c.files, c.dependencies, project.path, c.host_path, b);
      free_slot(p, slot);
      const std::vector<unsigned> boxes = box_ids(desk);
      TargetResult expected = base;
      if (!b.with_targets) expected.targets.clear();
      // Whatever the rooms, the result must equal the reference's, and no box may show.
      if (!same(t, expected)) findings.add("result differs from the roomy call's", name);
      if (!boxes.empty()) findings.add("boxes shown", name + ":" + ids(boxes));
      // Each growth as the contract says.
      uint32_t command_size = static_cast<uint32_t>(b.command_room);
      for (const Growth& g : host_growths()) {
        if (g.cell == 0) {
          // Trace analysis must ask for exactly the command's length plus 2. The others grow by
          // 2000 over the current size, so a room of 1 asks for 2001, and then 4001 if that is
          // still short.
          const uint32_t wanted = c.module == &kAnalyze ? static_cast<uint32_t>(command_length + 2)
                                                       : command_size + 2000;
          if (g.size != wanted)
            findings.add("command growth differs", name + ": asked " + std::to_string(g.size) + ", model " +
                                                       std::to_string(wanted));
          command_size = g.size;
        } else if (g.cell == 2) {
          if (g.size != targets_total + 1)
            findings.add("targets growth differs", name + ": asked " + std::to_string(g.size));
        } else if (g.cell == 3 && c.module == &kLink) {
          if (g.size != dependencies_total + 1)
            findings.add("dependencies growth differs", name + ": asked " + std::to_string(g.size));
        } else if (g.cell == 1 && c.module == &kLink) {
          // The link module's search-path growth must be to 8 bytes.
          if (g.size != 8) findings.add("search path growth differs", name + ": asked " + std::to_string(g.size));
        } else if (g.cell < 0) {
          findings.add("growth of a buffer the host does not know", name);
        }
      }
      // Each growth refused in turn: 6709 and 8.
      const size_t growths = host_growths().size();
      for (size_t j = 0; j < growths; ++j) {
        ++walked;
        Buffers refused = b;
        refused.refuse = static_cast<long>(j);
        const TargetResult r = call_target_with(p, desk.owner(), &slot, c.record, c.files, c.dependencies,
                                                project.path, c.host_path, refused);
        const std::vector<unsigned> shown = box_ids(desk);
        const std::string what = name + ", growth " + std::to_string(j) + " refused";
        if (r.rc != 8) findings.add("a refused growth does not fail the call", what + ": " + std::to_string(r.rc));
        if (shown != std::vector<unsigned>{6709}) findings.add("a refused growth's boxes differ", what + ":" + ids(shown));
        if (slot != nullptr) findings.add("a failed call leaves a context in the slot", what);
        free_slot(p, slot);
      }
    }
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
  std::printf("host buffers: %zu calls walked in %lld s, %zu differences\n%s", walked, static_cast<long long>(seconds),
              findings.count(), findings.report().c_str());
  EXPECT_EQ(findings.count(), 0u) << findings.report();
}

namespace {

// A notebook of a plug-in opened over the defaults: a long text typed into
// one field, then OK, then (while it stays open) Cancel.
struct LongText {
  const Module* module;
  USHORT page, field;
  // The host record as stored: the module's defaults, encoded.
  std::vector<uint8_t> stored;
  std::vector<uint8_t> written;  // the model's record after OK
};

// The compile and link fields take 259 L's, the others 300. The model's written record is the
// defaults with only that field replaced, and its encoded size is the growth RecordGrowth expects.
std::vector<LongText> long_texts() {
  const std::string text(300, 'L');
  std::vector<LongText> out;
  {
    compile::Record r = compile::defaults();
    compile::Record w = r;
    w.s[compile::sUser] = std::string(259, 'L');
    out.push_back({&kCompile, 4500, 4501, compile::encode(r), compile::encode(w)});
  }
  {
    link::Record r = link::defaults();
    link::Record w = r;
    w.s[link::kMap] = std::string(259, 'L');
    out.push_back({&kLink, 311, 313, link::encode(r), link::encode(w)});
  }
  {
    browse::Record r = browse::defaults();
    browse::Record w = r;
    w.s[browse::sMasks] = text;
    out.push_back({&kBrowse, 503, 111, browse::encode(r), browse::encode(w)});
  }
  {
    analyze::Record r = analyze::defaults();
    analyze::Record w = r;
    w.parameters = text;
    out.push_back({&kAnalyze, 4000, 4001, analyze::encode(r), analyze::encode(w)});
  }
  return out;
}

}  // namespace

TEST(ContractWalk, RecordGrowth) {
  Desk desk;
  Project project;
  pmtest::Driver& d = desk.driver();
  answer_everything(d);
  Findings findings;
  size_t walked = 0;
  for (const LongText& c : long_texts()) {
    const Plugin& p = load(*c.module);
    ASSERT_NE(p.options, nullptr) << c.module->name;
    // -1 grants every growth; 0 refuses the first, which is the only growth the record should
    // need.
    for (long refuse : {-1L, 0L}) {
      ++walked;
      const std::string name = std::string(c.module->name) + (refuse < 0 ? " growth granted" : " growth refused");
      project.remove("QVRNOPTS", "QVRN::FILE::WALK::Walk");
      d.on_dialog(c.module->frame, [&](HWND frame) {
        d.wait_idle();
        // The notebook is the frame's child with id frame + 1; its page with id c.page gets the
        // long text in field c.field.
        for (HWND page : notebook_pages(WinWindowFromID(frame, c.module->frame + 1)))
          if (WinQueryWindowUShort(page, QWS_ID) == c.page)
            WinSetDlgItemText(page, c.field, std::string(c.module == &kCompile || c.module == &kLink ? 259 : 300, 'L').c_str());
        d.wait_idle();
        command(frame, c.module->ok);
        d.wait_idle();
        // The frame may stay open after OK, as when the growth is refused; Cancel then closes it.
        if (WinIsWindow(0, frame) && WinIsWindowVisible(frame)) {
          command(frame, c.module->cancel);
          d.wait_idle();
        }
      });
      // The host record is exactly the stored size, so writing the longer model record has to grow
      // cell 0.
      void* buffer = std::malloc(c.stored.size());
      std::memcpy(buffer, c.stored.data(), c.stored.size());
      ULONG size = static_cast<ULONG>(c.stored.size());
      host_cells({&buffer});
      host_refuse(refuse);
      const host_action action{"Walk", "WALK", c.module->name, kScopeFile};
      const ULONG rc =
          p.options(desk.owner(), p.resources, project.path.c_str(), "walk", &action, 0, &size, buffer, host_grow, 1);
      // Growths are read before host_refuse(-1) resets the refusal for later calls.
      const std::vector<Growth> growths = host_growths();
      host_refuse(-1);
      host_cells({});
      // Read through buffer as it is now, which host_grow may have replaced, using the size the
      // call reports.
      const std::vector<uint8_t> result(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + size);
      std::free(buffer);
      const std::vector<unsigned> boxes = box_ids(desk);
      // Granted or refused, there must be exactly one growth, of cell 0, to the written record's
      // size.
      if (growths.size() != 1 || growths[0].cell != 0 || growths[0].size != c.written.size())
        findings.add("record growth differs", name + ": " + std::to_string(growths.size()) + " calls, first " +
                                                  (growths.empty() ? std::string("none") : std::to_string(growths[0].size)) +
                                                  ", model " + std::to_string(c.written.size()));
      const bool compile = c.module == &kCompile;
      // Granted: rc 0, the model's record, no boxes and, for compile, an options entry under the
      // Walk action's FILE key.
      if (refuse < 0) {
        if (rc != 0 || result != c.written) findings.add("record written differs", name);
        if (!boxes.empty()) findings.add("boxes shown", name + ":" + ids(boxes));
        if (compile && !project.entry("QVRNOPTS", "QVRN::FILE::WALK::Walk"))
          findings.add("no options entry after OK", name);
      } else {
        // Refused: rc 2 with the host's record untouched, boxes 6709 then 6706 in that order, and
        // no compile entry.
        if (rc != 2 || result != c.stored) findings.add("host record changed after a refused growth", name);
        const std::vector<unsigned> model = {6709, 6706};
        if (boxes != model) findings.add("boxes differ", name + ":" + ids(boxes) + ", model" + ids(model));
        if (compile && project.entry("QVRNOPTS", "QVRN::FILE::WALK::Walk"))
          findings.add("options entry written though the record was not", name);
      }
    }
  }
  std::printf("record growth: %zu notebooks walked, %zu differences\n%s", walked, findings.count(),
              findings.report().c_str());
  EXPECT_EQ(findings.count(), 0u) << findings.report();
}

TEST(ContractWalk, ProjectKeys) {
  Desk desk;
  Project project;
  pmtest::Driver& d = desk.driver();
  answer_everything(d);
  struct Action {
    const char* cls;
    const char* title;
  };
  // A class with a title, a null class, a null title, and both empty; a null part gives empty text
  // between the colons.
  std::vector<Action> actions = {{"COMPILE", "Quillon Compile"}, {nullptr, "T"}, {"C", nullptr}, {"", ""}};
  if (double_byte()) actions.push_back({"K\x95\x5C", "T\x81\x40"});
  Findings findings;
  size_t walked = 0;
  const Plugin& compile_plugin = load(kCompile);
  const Plugin& link_plugin = load(kLink);
  for (const Action& a : actions) {
    // Scope 0 keys the entry under PRJ::, and 1 under FILE::. Class "C" with a null title and
    // scope 0 gives QVRN::PRJ::C:: .
    for (ULONG scope : {0u, 1u}) {
      for (uint32_t language : {0u, 1u}) {
        ++walked;
        const std::string model_key = std::string("QVRN::") + (scope != 0 ? "FILE::" : "PRJ::") +
                                      (a.cls != nullptr ? a.cls : "") + "::" + (a.title != nullptr ? a.title : "");
        const std::string name = "key \"" + printable(model_key) + "\" language " + std::to_string(language);
        project.remove("QVRNOPTS", model_key);
        compile::Record r = compile::defaults();
        // language 1 must give an entry of just "C" and its NUL. Any other language must give an
        // entry that starts with "/Wall" and ends in NUL.
        r.set_bits(112, 2, 2, language);
        r.s[compile::sUser] = "/Wall";
        const std::vector<uint8_t> bytes = compile::encode(r);
        // 505 is the compile frame: OK, then Cancel if the frame is still shown.
        d.on_dialog(505, [&](HWND frame) {
          d.wait_idle();
          command(frame, 125);
          d.wait_idle();
          if (WinIsWindow(0, frame) && WinIsWindowVisible(frame)) command(frame, 127);
        });
        void* buffer = std::malloc(bytes.size());
        std::memcpy(buffer, bytes.data(), bytes.size());
        ULONG size = static_cast<ULONG>(bytes.size());
        host_cells({&buffer});
        const host_action action{a.title, a.cls, "QVRNYCX2", kScopeBoth};
        const ULONG rc = compile_plugin.options(desk.owner(), compile_plugin.resources, project.path.c_str(), "walk",
                                                &action, 0, &size, buffer, host_grow, scope);
        host_cells({});
        std::free(buffer);
        box_ids(desk);
        const std::optional<std::string> entry = project.entry("QVRNOPTS", model_key);
        // Without an entry there is nothing for the link command to read, so the case ends here.
        if (rc != 0 || !entry) {
          findings.add("no entry under the model's key", name + ": " + std::to_string(rc));
          continue;
        }
        if (language == 1 && *entry != std::string("C\0", 2)) findings.add("C entry differs", name);
        if (language != 1 && (entry->empty() || entry->back() != '\0' || entry->find("/Wall") != 0))
          findings.add("options entry differs", name + ": \"" + printable(*entry) + "\"");
        // The link command reads it for the same action and scope.
        link::Record lr = link::defaults();
        lr.put_word(24, 1);
        // The link record names the same class::title pair, with the same empty text for a null
        // part.
        lr.s[link::kCompileAction] = std::string(a.cls != nullptr ? a.cls : "") + "::" + (a.title != nullptr ? a.title : "");
        const TargetResult t = call_target(link_plugin, desk.owner(), nullptr, link::encode(lr), {"a.obj"}, false,
                                           project.path, "", 64, scope);
        box_ids(desk);
        // The text the link command must carry: the entry without its NUL, or nothing for language
        // 1.
        const std::string read = language == 1 ? std::string() : entry->substr(0, entry->size() - 1);
        // The command must begin with three fixed bytes followed by that text, and for language 1
        // it must not contain /Tdp.
        if (t.rc != 0 || t.command.compare(0, 3 + read.size(), "\x40\xFF\x02" + read) != 0 ||
            (language == 1 && t.command.find("/Tdp") != std::string::npos))
          findings.add("link command does not begin with the entry", name + ": \"" + printable(t.command) + "\"");
        project.remove("QVRNOPTS", model_key);
      }
    }
  }
  std::printf("project keys: %zu notebooks and link commands walked, %zu differences\n%s", walked, findings.count(),
              findings.report().c_str());
  EXPECT_EQ(findings.count(), 0u) << findings.report();
}

// ---- The compiler's error lines -----------------------------------------------------

namespace {

// A parse_model result: the text before "(", the line and column and, when asked for, the message
// number.
struct Parsed {
  std::string file;
  uint32_t line = 0, column = 0;
  std::optional<uint32_t> message;
};

// parse_error_line from its documented rules: DBCS-aware searches for "(", ")"
// and ":" (a lead byte takes the byte after it, whatever it is, and a cut
// character ends the search); digits and white space between the
// parentheses; the first run of digits after ")" stepping over double-byte
// characters.
std::optional<Parsed> parse_model(const std::string& line, bool want_message) {
  const bool dbcs = double_byte();
  // Gives the position of c at or after from, stepping over a lead byte and the byte after it
  // together. A lead byte in the last place ends the search with no result.
  auto find = [&](size_t from, char c) -> size_t {
    for (size_t at = from; at < line.size();) {
      const auto b = static_cast<unsigned char>(line[at]);
      if (dbcs && lead932(b)) {
        if (at + 1 >= line.size()) return std::string::npos;
        at += 2;
        continue;
      }
      if (line[at] == c) return at;
      ++at;
    }
    return std::string::npos;
  };
  const size_t open = find(0, '(');
  // A "(" at the very start leaves no file name, so the line is rejected.
  if (open == std::string::npos || open == 0) return std::nullopt;
  const size_t close = find(open + 1, ')');
  if (close == std::string::npos) return std::nullopt;
  // A ":" must follow somewhere from the ")" on.
  if (find(close, ':') == std::string::npos) return std::nullopt;
  const std::string inner = line.substr(open + 1, close - open - 1);
  // Accepts only digits and white space. It skips leading white space, reads the first run of
  // digits, and sets at_least_256 once the running value reaches 256. So "300" runs 3, 30, 300 and
  // is large, " 12 " gives 12, "" gives 0, and "1x" fails.
  auto value = [](const std::string& part, bool* at_least_256) -> std::optional<uint64_t> {
    for (char c : part)
      if (!std::isdigit(static_cast<unsigned char>(c)) && !std::isspace(static_cast<unsigned char>(c)))
        return std::nullopt;
    size_t at = 0;
    while (at < part.size() && std::isspace(static_cast<unsigned char>(part[at]))) ++at;
    uint64_t v = 0;
    bool large = false;
    for (; at < part.size() && std::isdigit(static_cast<unsigned char>(part[at])); ++at) {
      // The mask keeps the value to 32 bits, so "4294967297" gives 1.
      v = (v * 10 + static_cast<uint64_t>(part[at] - '0')) & 0xFFFFFFFFu;
      if (v >= 256) large = true;
    }
    if (at_least_256 != nullptr) *at_least_256 = large;
    return v;
  };
  Parsed p;
  p.file = line.substr(0, open);
  // Line and column are split at the first colon. "12:5:1" fails because its column part holds a
  // colon.
  const size_t colon = inner.find(':');
  if (colon != std::string::npos) {
    bool large = false;
    const auto l = value(inner.substr(0, colon), nullptr);
    const auto c = value(inner.substr(colon + 1), &large);
    if (!l || !c) return std::nullopt;
    p.line = static_cast<uint32_t>(*l);
    // The column is kept zero-based and capped: "12:5" gives 4, "12:0" gives 0, and "12:256" and
    // "12:300" give 255.
    p.column = large ? 255 : *c == 0 ? 0 : static_cast<uint32_t>(*c - 1);
  } else {
    const auto l = value(inner, nullptr);
    if (!l) return std::nullopt;
    p.line = static_cast<uint32_t>(*l);
  }
  if (!want_message) return p;
  // The message is the first run of digits after ")", stepping over double-byte pairs. ": error
  // EDC0097: x" gives 97, " error 12 : x" gives 12, and " : x", with no digit, fails.
  size_t at = close;
  while (at < line.size() && !std::isdigit(static_cast<unsigned char>(line[at]))) {
    if (dbcs && lead932(static_cast<unsigned char>(line[at]))) {
      if (at + 1 >= line.size()) return std::nullopt;
      at += 2;
    } else {
      ++at;
    }
  }
  if (at >= line.size()) return std::nullopt;
  uint32_t m = 0;
  for (; at < line.size() && std::isdigit(static_cast<unsigned char>(line[at])); ++at)
    m = m * 10 + static_cast<uint32_t>(line[at] - '0');
  p.message = m;
  return p;
}

// Every file with every inner text and tail, closed and unclosed: 5 x 15 x 6 x 2 = 900 lines, or 7
// x 15 x 8 x 2 = 1680 on a double-byte code page.
std::vector<std::string> error_lines() {
  // File names of 290 and 291 bytes sit on either side of the 291-byte limit the ResourceId model
  // keeps.
  std::vector<std::string> files = {"", "f.c", "a b", std::string(290, 'f'), std::string(291, 'f')};
  std::vector<std::string> inner = {"",   "12",   " 12 ", "12:5",  "12:300", "12:0",  "1x:3",      "12:",
                                    ":5", "\t7\n", "65537", "12:256", "12:5:1", "a",    "4294967297:4294967297"};
  std::vector<std::string> tails = {"", ": error EDC0097: x", " : x", ":", " error 12 : x", "x 5"};
  if (double_byte()) {
    files.push_back("x\x95\x5C");
    files.push_back("x\x81");  // a lead byte before "(": the "(" is its trail byte
    tails.push_back(" :\x81");
    tails.push_back(": \x81" "5 7");  // a digit as a trail byte is stepped over
  }
  std::vector<std::string> out;
  for (const std::string& f : files)
    for (const std::string& i : inner)
      for (const std::string& t : tails)
        for (bool closed : {true, false}) out.push_back(f + "(" + i + (closed ? ")" : "") + t);
  return out;
}

typedef ULONG (*ResourceIdFn)(PSZ);
typedef ULONG (*ParseErrorFn)(HWND, ULONG, PUSHORT, PUSHORT, HWND, PUSHORT);

}  // namespace

TEST(ErrorLineWalk, ResourceId) {
  const Plugin& p = load(kCompile);
  PFN entry = nullptr;
  // Looks up the export by its name, with ordinal 0.
  ASSERT_EQ(DosQueryProcAddr(p.module, 0, "FDLQUERYCOMPILERESOURCEID", &entry), NO_ERROR);
  auto resource_id = reinterpret_cast<ResourceIdFn>(entry);
  Findings findings;
  size_t walked = 0;
  for (const std::string& line : error_lines()) {
    ++walked;
    // The export takes a writable string, so it gets a copy, which must come back unchanged.
    std::string copy = line;
    const ULONG id = resource_id(copy.data());
    const auto parsed = parse_model(line, true);
    // The file part goes into a 291-byte buffer: a longer one gives 0.
    const ULONG model = parsed && parsed->file.size() < 291 ? 20000 + *parsed->message : 0;
    // "f.c(12:5): error EDC0097: x" parses with message 97, so it must give 20097; any line the
    // model rejects must give 0.
    if (id != model)
      findings.add("help panel differs", "\"" + printable(line.substr(0, 60)) + "\": model " + std::to_string(model) +
                                             ", export " + std::to_string(id));
    if (copy != line) findings.add("the line was changed", printable(line.substr(0, 60)));
  }
  std::printf("error lines: %zu lines walked, %zu differences\n%s", walked, findings.count(), findings.report().c_str());
  EXPECT_EQ(findings.count(), 0u) << findings.report();
}

TEST(ErrorLineWalk, ParseError) {
  const Plugin& p = load(kCompile);
  PFN entry = nullptr;
  ASSERT_EQ(DosQueryProcAddr(p.module, 0, "FDLCOMPILEPARSEERROR", &entry), NO_ERROR);
  auto parse_error = reinterpret_cast<ParseErrorFn>(entry);
  Desk desk;
  // Two lines that parse, one that does not, one whose column exceeds 255, and one whose 262-byte
  // file name still fits in the 289 characters read.
  const std::vector<std::string> pool = {"a.c(12:5) : error EDC0097: x", "b.c(3) : warning 5", "junk",
                                         "a.c(7:300) : x 1", std::string(260, 'g') + ".c(1) : e 2"};
  // An output list box with id 1 and a file list with id 2, both children of the desk's owner.
  HWND output = WinCreateWindow(desk.owner(), WC_LISTBOX, "", 0, 0, 0, 100, 100, desk.owner(), HWND_TOP, 1, nullptr,
                                nullptr);
  HWND file_list = WinCreateWindow(desk.owner(), WC_LISTBOX, "", 0, 0, 0, 100, 100, desk.owner(), HWND_TOP, 2,
                                   nullptr, nullptr);
  // share_from_environment(7) picks which numbered cases this process walks; numbered counts them
  // all, walked only those taken.
  const Share share = share_from_environment(7);
  Findings findings;
  size_t numbered = 0, walked = 0;
  // Every sequence of up to four lines, every selection (and none), with an
  // empty file list and with one that already holds "b.c".
  std::vector<std::vector<size_t>> sequences = {{}};
  // Each length extends only the sequences one shorter. Lengths 0 to 4 give 1 + 5 + 25 + 125 + 625
  // = 781 sequences, and with their selections and both file lists, 7422 cases.
  for (size_t length = 1; length <= 4; ++length) {
    std::vector<std::vector<size_t>> next;
    for (const auto& s : sequences)
      if (s.size() == length - 1)
        for (size_t i = 0; i < pool.size(); ++i) {
          auto t = s;
          t.push_back(i);
          next.push_back(t);
        }
    sequences.insert(sequences.end(), next.begin(), next.end());
  }
  for (const auto& sequence : sequences) {
    for (long selection = -1; selection < static_cast<long>(sequence.size()); ++selection) {
      for (bool prefilled : {false, true}) {
        if (!share.takes(numbered++)) continue;
        ++walked;
        WinSendMsg(output, LM_DELETEALL, nullptr, nullptr);
        WinSendMsg(file_list, LM_DELETEALL, nullptr, nullptr);
        std::vector<std::string> lines;
        for (size_t i : sequence) {
          lines.push_back(pool[i]);
          WinSendMsg(output, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(pool[i].c_str()));
        }
        if (selection >= 0) WinSendMsg(output, LM_SELECTITEM, MPFROMSHORT(selection), MPFROMSHORT(TRUE));
        std::vector<std::string> files;
        if (prefilled) {
          files.push_back("b.c");
          WinSendMsg(file_list, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP("b.c"));
        }
        // 0xEEEE in each cell shows whether the export wrote it.
        USHORT first = 0xEEEE, last = 0xEEEE, file_index = 0xEEEE;
        const ULONG rc = parse_error(output, 0, &first, &last, file_list, &file_index);
        // The model.
        ULONG model_rc = 1;
        USHORT model_first = 0xEEEE, model_last = 0xEEEE, model_file = 0xEEEE;
        std::vector<std::optional<ULONG>> handles(lines.size());
        auto visit = [&](long item) -> bool {
          // The list box hands at most 289 characters of a line.
          const std::string text = lines[static_cast<size_t>(item)].substr(0, 289);
          const auto parsed = parse_model(text, false);
          if (!parsed) return false;
          size_t index = std::find(files.begin(), files.end(), parsed->file) - files.begin();
          if (index == files.size()) files.push_back(parsed->file);
          handles[static_cast<size_t>(item)] =
              (parsed->line & 0xFFFF) | (parsed->column & 0xFF) << 16 | (static_cast<ULONG>(index) & 0xFF) << 24;
          if (item == selection) model_file = static_cast<USHORT>(index);
          return true;
        };
        // From the selection, earlier items are visited backward and then later items forward. So
        // with b.c then a.c and a.c selected, a.c is listed as 0 and b.c as 1.
        if (selection >= 0 && visit(selection)) {
          model_first = static_cast<USHORT>(selection);
          // model_first takes each item reached, whether it parses or not, so it ends at 0.
          for (long item = selection - 1; item >= 0; --item) {
            model_first = static_cast<USHORT>(item);
            visit(item);
          }
          for (long item = selection + 1; item < static_cast<long>(lines.size()); ++item) visit(item);
          // last is the line count, one past the final item.
          model_last = static_cast<USHORT>(lines.size());
          model_rc = 0;
        }
        std::string name = "selection " + std::to_string(selection) + (prefilled ? ", b.c listed" : "") + ", lines";
        for (size_t i : sequence) name += " " + std::to_string(i);
        if (rc != model_rc) findings.add("result differs", name);
        // The index cells are compared only when both calls succeed.
        if (rc == 0 && model_rc == 0 && (first != model_first || last != model_last || file_index != model_file))
          findings.add("index cells differ", name);
        for (size_t i = 0; i < lines.size(); ++i) {
          const ULONG handle =
              LONGFROMMR(WinSendMsg(output, LM_QUERYITEMHANDLE, MPFROMSHORT(static_cast<SHORT>(i)), nullptr));
          // Handles are compared only for items the model parsed.
          if (handles[i].has_value() && handle != *handles[i])
            findings.add("item handle differs", name + ": item " + std::to_string(i));
        }
        std::vector<std::string> listed;
        const LONG count = LONGFROMMR(WinSendMsg(file_list, LM_QUERYITEMCOUNT, nullptr, nullptr));
        for (LONG i = 0; i < count; ++i) {
          char text[300] = {};
          WinSendMsg(file_list, LM_QUERYITEMTEXT, MPFROM2SHORT(i, sizeof text), MPFROMP(text));
          listed.push_back(text);
        }
        if (listed != files) findings.add("file list differs", name);
      }
    }
  }
  WinDestroyWindow(output);
  WinDestroyWindow(file_list);
  std::printf("parse errors: %zu of %zu lists walked, %zu differences\n%s", walked, numbered, findings.count(),
              findings.report().c_str());
  EXPECT_EQ(findings.count(), 0u) << findings.report();
}

// ---- Every allocation failing in turn -------------------------------------------------

namespace {

// What one export call shows the host.
struct Outcome {
  ULONG rc = 0;
  std::vector<unsigned> boxes;
  bool memory_dialog = false;  // the processing dialog with the scanner's memory message
  bool before_context = false;  // the memory box of a call without its context (window id 0)
  // The TARGET call's result; left empty by OPTIONS calls.
  TargetResult target;
  // The host record after an OPTIONS call.
  std::vector<uint8_t> record;
  bool slot_empty = true;
  bool slot_kept = false;  // the slot still holds the context parked before the call
  // The options entry under the Walk action's FILE key, read after every scenario's call.
  std::optional<std::string> entry;
  // Set when any exception leaves the call.
  bool escaped = false;
};

// A named export call with its set-up; it is run once for each allocation the call makes.
struct Scenario {
  std::string name;
  std::function<void()> setup;    // before the call, never failed
  std::function<Outcome()> call;  // the export call whose allocations fail
  bool notebook = false;          // an OPTIONS call: OK, a second OK while open, then Cancel
  std::vector<uint8_t> stored;    // a notebook's host record
};

}  // namespace

TEST(ContractWalk, Allocations) {
  Desk desk;
  Project project;
  pmtest::Driver& d = desk.driver();
  answer_everything(d);
  bool memory_message = false;
  // Item 0 of the processing dialog's 4102 list holds the scanner's message. "insufficient heap"
  // there sets memory_message, and 4104 closes the dialog.
  d.on_dialog(4100, [&](HWND dialog) {
    d.wait_idle();
    char text[300] = {};
    WinSendDlgItemMsg(dialog, 4102, LM_QUERYITEMTEXT, MPFROM2SHORT(0, sizeof text), MPFROMP(text));
    if (std::strstr(text, "insufficient heap") != nullptr) memory_message = true;
    command(dialog, 4104);
  });
  // The prompt of the trace-analysis TARGET: OK.
  d.on_dialog(511, [&d](HWND dialog) {
    d.wait_idle();
    command(dialog, DID_OK);
  });
  // The plug-ins are loaded before the gate is armed: it counts the
  // allocations of the modules loaded when it is armed.
  for (const Module* m : {&kCompile, &kLink, &kBrowse, &kAnalyze}) ASSERT_NE(load(*m).target, nullptr) << m->name;
  std::vector<TargetCase> cases = target_cases(project);
  // A fifth case: trace analysis with the prompt, using the same files and host path as the case
  // before it.
  cases.push_back({&kAnalyze, analyze_record(true), {"readme", "prog"}, false, cases.back().host_path});
  std::vector<Scenario> scenarios;
  // Shared by reference by every scenario's set-up and call.
  void* slot = nullptr;
  void* parked = nullptr;
  // Each TARGET with a new context, and the compile TARGET with a kept one.
  for (const TargetCase& c : cases) {
    for (bool kept : {false, true}) {
      // Only the compile TARGET is also walked with a kept context.
      if (kept && c.module != &kCompile) continue;
      Scenario s;
      s.name = std::string(c.module->name) + " TARGET" + (kept ? ", kept context" : "") +
               (c.module == &kAnalyze && c.record[24] != 0 ? ", prompt" : "");
      // With a kept context, an unfailed TARGET call leaves its context in slot, and parked
      // remembers it so the failed call's slot can be checked against it. Without one, parked is
      // null.
      s.setup = [&, c, kept] {
        parked = nullptr;
        if (!kept) return;
        call_target(load(*c.module), desk.owner(), &slot, c.record, c.files, c.dependencies, project.path, c.host_path);
        parked = slot;
      };
      // The case is captured by copy, since the scenarios run after this loop has ended.
      s.call = [&, c] {
        const Plugin& p = load(*c.module);
        Outcome o;
        o.target = call_target(p, desk.owner(), &slot, c.record, c.files, c.dependencies, project.path, c.host_path);
        o.rc = o.target.rc;
        o.slot_empty = slot == nullptr;
        // True only when the slot still holds the very context parked before the call.
        o.slot_kept = slot != nullptr && slot == parked;
        // Frees whatever is left in the slot, the parked context included.
        free_slot(p, slot);
        return o;
      };
      scenarios.push_back(s);
    }
  }
  // Each notebook: a field typed, OK.
  for (const LongText& c : long_texts()) {
    Scenario s;
    s.name = std::string(c.module->name) + " OPTIONS";
    s.notebook = true;
    s.stored = c.stored;
    // Each run starts with no entry under the Walk key, so o.entry shows what the call itself
    // wrote.
    s.setup = [&project] { project.remove("QVRNOPTS", "QVRN::FILE::WALK::Walk"); };
    s.call = [&, c] {
      const Plugin& p = load(*c.module);
      d.on_dialog(c.module->frame, [&](HWND frame) {
        d.wait_idle();
        for (HWND page : notebook_pages(WinWindowFromID(frame, c.module->frame + 1)))
          if (WinQueryWindowUShort(page, QWS_ID) == c.page) WinSetDlgItemText(page, c.field, "typed text longer than a small string");
        d.wait_idle();
        // Up to two OKs while the frame stays shown, then Cancel if it is still open. A first OK
        // that fails on memory leaves the frame open for the second.
        for (int attempt = 0; attempt < 2; ++attempt) {
          if (!WinIsWindow(0, frame) || !WinIsWindowVisible(frame)) break;
          command(frame, c.module->ok);
          d.wait_idle();
        }
        if (WinIsWindow(0, frame) && WinIsWindowVisible(frame)) {
          command(frame, c.module->cancel);
          d.wait_idle();
        }
      });
      Outcome o;
      void* buffer = std::malloc(c.stored.size());
      std::memcpy(buffer, c.stored.data(), c.stored.size());
      ULONG size = static_cast<ULONG>(c.stored.size());
      host_cells({&buffer});
      const host_action action{"Walk", "WALK", c.module->name, kScopeFile};
      o.rc = p.options(desk.owner(), p.resources, project.path.c_str(), "walk", &action, 0, &size, buffer, host_grow, 1);
      host_cells({});
      o.record.assign(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + size);
      std::free(buffer);
      return o;
    };
    scenarios.push_back(s);
  }
  Findings findings;
  size_t walked = 0;
  const auto start = std::chrono::steady_clock::now();
  // 11 picks this process's share of allocation indices.
  const Share share = share_from_environment(11);
  for (const Scenario& s : scenarios) {
    // One run: the set-up, then the call with allocation `fail` failing.
    auto run = [&](long fail) {
      s.setup();
      box_ids(desk);
      memory_message = false;
      Outcome o;
      gate::arm(fail);
      try {
        o = s.call();
      } catch (...) {
        o.escaped = true;
      }
      gate::disarm();
      // The boxes the call raised, along with the flag for a memory box shown without a context.
      o.boxes = box_ids(desk, &o.before_context);
      o.memory_dialog = memory_message;
      o.entry = project.entry("QVRNOPTS", "QVRN::FILE::WALK::Walk");
      // Each driver failure in a run is a finding against the scenario.
      for (const std::string& failure : desk.failures()) findings.add("driver failure", s.name + ": " + failure);
      return o;
    };
    // The reference run fails nothing; gate::disarm is read again for the number of allocations
    // counted.
    const Outcome base = run(-1);
    long count = gate::disarm();
    // A second run: allocations made once per process (tables built on
    // first use) are left out of the count.
    if (run(-1).rc == base.rc) count = gate::disarm();
    ASSERT_FALSE(base.escaped) << s.name;
    ASSERT_EQ(base.rc, 0u) << s.name << ":" << ids(base.boxes);
    long failed = 0;
    // Fails the counted allocations one at a time, for each index this process's share takes.
    for (long k = 0; k < count; ++k) {
      if (!share.takes(static_cast<size_t>(k))) continue;
      const Outcome o = run(k);
      if (!gate::fired()) continue;  // a run that made fewer allocations
      ++walked;
      ++failed;
      const std::string name = s.name + ", allocation " + std::to_string(k) + " failed";
      if (o.escaped) {
        findings.add("an exception escaped the export", name);
        continue;
      }
      // Matches the reference in rc, boxes, target result, record and entry.
      const bool as_base = o.rc == base.rc && o.boxes == base.boxes && same(o.target, base.target) &&
                           o.record == base.record && o.entry == base.entry;
      if (!s.notebook) {
        // A TARGET call: the result, or 6709 and 8 with the slot empty or
        // the parked context still in it (a call that failed before it took
        // the parked context leaves it there, whole; the walk frees it), or
        // the scanner's memory message in the processing dialog.
        const bool failed_call =
            o.rc == 8 && o.boxes == std::vector<unsigned>{6709} && (o.slot_empty || o.slot_kept);
        if (!as_base && !failed_call && !(o.rc == 0 && o.memory_dialog))
          findings.add("outcome of a failed allocation", name + ": rc " + std::to_string(o.rc) + ", boxes" +
                                                            ids(o.boxes) + (o.slot_empty ? "" : ", slot kept"));
        continue;
      }
      // A notebook: 6709 on the first OK and the record written by the
      // second, or 6709 and 8 with the host's record unchanged (the notebook
      // could not open).
      const std::vector<unsigned> one = {6709};
      // The reference's rc, record and entry, with the single box 6709 from the failed first OK.
      const bool retried = o.rc == base.rc && o.boxes == one && o.record == base.record && o.entry == base.entry;
      // rc 8 and the single box 6709, with the stored record untouched and no entry.
      const bool not_opened = o.rc == 8 && o.boxes == one && o.record == s.stored && !o.entry;
      if (!as_base && !retried && !not_opened)
        findings.add("outcome of a failed allocation", name + ": rc " + std::to_string(o.rc) + ", boxes" + ids(o.boxes) +
                                                          (o.record == base.record ? "" : ", record differs") +
                                                          (o.entry == base.entry ? "" : ", entry differs"));
    }
    // Prints each scenario's allocation count and how many indices actually fired.
    std::printf("  %s: %ld allocations, %ld failed in turn\n", s.name.c_str(), count, failed);
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
  std::printf("allocations: %zu failed allocations walked in %lld s, %zu differences\n%s", walked,
              static_cast<long long>(seconds), findings.count(), findings.report().c_str());
  EXPECT_EQ(findings.count(), 0u) << findings.report();
}

}  // namespace walk
