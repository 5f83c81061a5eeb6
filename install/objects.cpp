// The desktop objects: the toolset's folder with one program object per
// installed tool and reference, and the project host's objects (its actions
// profile with the action lines, and the folder for sample projects).
//
// Program objects get no ICONPOS: the folder shows its icons flowed, so the
// shell places each icon itself and a reinstallation cannot pile them up.
#include <algorithm>
#include <string>
#include <vector>

#include "install/install.h"
#include "os2/pm_win.h"
#include "os2/pm_wps.h"

namespace install {

namespace {

constexpr const char* kFolderId = "<ZEQCPP201FOLDER>";

constexpr uint32_t kAlways = 0;

struct program_object {
  uint32_t bit;  // kAlways for the command window
  const char* id;
  const char* title;
  const char* progtype;
  const char* parameters;
  const char* exename;  // below the installation directory, or a viewer along PATH
  bool viewer;
  const char* startup;  // below the installation directory
};

const program_object kPrograms[] = {
    {kAlways, "<MOVAENV.CMD>", "Zeq Quillon Tools^2.01 Window", "WINDOWABLEVIO", "/K ", "*", false, ""},
    {kOptCompiler, "<QVRNUTIL.INF>", "Zeq Quillon Tools^Compiler Utilities Reference", "PM", "QVRNUTIL.INF",
     "VIEW.EXE", true, "\\HELP"},
    {kOptDebugger, "<KODRA.EXE>", "PM Debugger", "PM", "", "\\BIN\\KODRA.EXE", false, "\\BIN"},
    {kOptLanguageRef, "<QVRNCLRM.INF>", "C/C++ Language^Reference", "PM", "QVRNLRM.INF", "VIEW.EXE", true, "\\HELP"},
    {kOptClassRef, "<QVRNBCL.INF>", "Standard Class^Library Reference", "PM", "QVRNSCL.INF", "VIEW.EXE", true,
     "\\HELP"},
    {kOptCollectionRef, "<QVRNCCL.INF>", "Collection Class^Library Reference", "PM", "QVRNCCL.INF", "VIEW.EXE", true,
     "\\HELP"},
    {kOptCLibraryRef, "<QVRNCLIB.INF>", "C Library^Reference", "PM", "QVRNCLIB.INF", "VIEW.EXE", true, "\\HELP"},
    {kOptUiRef, "<QVRNUIL.INF>", "User Interface Class^Library Reference", "PM", "QVRNUIL.INF", "VIEW.EXE", true,
     "\\HELP"},
    {kOptTraceRecorder, "<TALBEN.EXE>", "Trace Recorder", "PM", "", "\\BIN\\KSYLVO.EXE", false, "BIN"},
    {kOptBrowser, "<TVL.EXE>", "C++ Browser", "PM", "", "\\BIN\\KTVL.EXE", false, "BIN"},
};

// The installation directory and a part, one separator between them; an
// empty part gives the directory with its separator (a root keeps its one;
// a double-byte character whose trail byte is "\" is not one).
std::string below(const std::string& dir, const std::string& part) {
  std::string joined = join_path(dir, part);
  if (part.empty() && !joined.empty() && !ends_with_separator(joined)) joined += '\\';
  return joined;
}

std::string program_setup(const install_plan& plan, const program_object& p) {
  std::string parameters = p.parameters, exename;
  if (parameters.rfind("/K ", 0) == 0) {
    exename = "*";
    parameters = "/K " + (plan.system_dir.empty() ? join_path(plan.target_dir, "BIN\\MOVAENV.CMD")
                                                  : join_path(plan.system_dir, "MOVAENV.CMD"));
  } else if (p.viewer) {
    if (search_path(p.exename, exename) != NO_ERROR) exename = p.exename;
  } else {
    exename = join_path(plan.target_dir, p.exename);
  }
  return "EXENAME=" + exename + ";PARAMETERS=" + parameters + ";PROGTYPE=" + p.progtype +
         ";STARTUPDIR=" + below(plan.target_dir, p.startup) + ";";
}

ULONG make_folder(const install_plan& plan) {
  HOBJECT folder = WinQueryObject(kFolderId);
  if (folder == 0)
    folder = WinCreateObject("WPFolder", kDesktopFolderTitle, (std::string("OBJECTID=") + kFolderId + ";").c_str(),
                             "<WP_DESKTOP>", CO_REPLACEIFEXISTS);
  if (folder == 0) return kMsgFolderFailed;
  const std::string setup = "BACKGROUND=" + join_path(plan.target_dir, "CPP.BMP") +
                            ";ICONFILE=" + join_path(plan.target_dir, "CPP.ICO") + ";ICONVIEW=FLOWED;";
  return WinSetObjectData(folder, setup.c_str()) ? 0 : kMsgFolderFailed;
}

ULONG make_program(const install_plan& plan, const program_object& p) {
  HOBJECT object = WinCreateObject("WPProgram", p.title, (std::string("OBJECTID=") + p.id + ";").c_str(), kFolderId,
                                   CO_REPLACEIFEXISTS);
  if (object == 0) return kMsgObjectFailed;
  return WinSetObjectData(object, program_setup(plan, p).c_str()) ? 0 : kMsgObjectFailed;
}

// Asks each failure until the step succeeds (0) or the user stops (the message).
template <typename Step>
ULONG retried(const ask_fn& ask, const question& q, Step step) {
  for (;;) {
    ULONG rc = step();
    if (rc == 0) return 0;
    question asked = q;
    asked.message = rc;
    if (!ask(asked)) return rc;
  }
}


// ---- The project host's objects ---------------------------------------------

struct action_line {
  const char* title;
  const char* action_class;
  const char* program;
  const char* inputs;   // masks separated by blanks here, by line feeds in the line
  const char* outputs;
  const char* plugin;
  const char* options_class;
  const char* run_mode;
};

const action_line kBaseActions[] = {
    {"Quillon Compile", "COMPILE", "ycx.exe", "*.c *.cpp *.cxx *.w *.obj *.lib *.def *.i",
     "*.obj *.asm *.w *.wi *.wh *.lst *.dll *.exe *.map *.i *.tvl", "QVRNYCX2", "COMPILE", "FDL_RUNMODE_MONITOR"},
    {"Quillon Link", "LINK", "ycx.exe", "*.obj *.w *.lib *.def", "*.exe *.dll *.map", "QVRNYLK2", "LINK",
     "FDL_RUNMODE_MONITOR"},
    {"Quillon Debug", "DEBUG", "kodra.exe", "*.exe", "", "QVTLDEF2", "DEBUG", "FDL_RUNMODE_WINDOW"},
};
const action_line kAnalyzeActions[] = {
    {"Quillon Sylvo", "ANALYZE", "ksylvo.exe", "*.exe", "", "QVRNSYL2", "ANALYZE", "FDL_RUNMODE_MONITOR"},
    {"Quillon Statistics", "ANALYZE", "mirvel.exe", "*.trc", "", "QVTLDEF2", "DEFAULT", "FDL_RUNMODE_MONITOR"},
    {"Quillon Exec-density", "ANALYZE", "talorin.exe", "*.trc", "", "QVTLDEF2", "DEFAULT", "FDL_RUNMODE_MONITOR"},
    {"Quillon Call graph", "ANALYZE", "vorndale.exe", "*.trc", "", "QVTLDEF2", "DEFAULT", "FDL_RUNMODE_MONITOR"},
    {"Quillon Time line", "ANALYZE", "vosk.exe", "*.trc", "", "QVTLDEF2", "DEFAULT", "FDL_RUNMODE_MONITOR"},
    {"Quillon Call nesting", "ANALYZE", "pembral.exe", "*.trc", "", "QVTLDEF2", "DEFAULT", "FDL_RUNMODE_MONITOR"},
};
const action_line kBrowseAction = {"Quillon Browse", "BROWSE", "ktvl.exe", "*.tvl", "", "QVRNYBW2", "BROWSE",
                                   "FDL_RUNMODE_MONITOR"};

constexpr size_t kActionFields = 11;

std::vector<std::string> action_fields(const action_line& a) {
  auto masks = [](std::string m) {
    for (char& c : m)
      if (c == ' ') c = '\n';
    return m;
  };
  return {a.title,     a.action_class, a.program,          masks(a.inputs),        masks(a.outputs),
          a.plugin,    a.options_class, "FDL_ACTIONTYPE_CMD", "FDL_ACTIONSCOPE_FILE", "FDL_MENUSCOPE_SHORT",
          a.run_mode};
}

// The width of a field as a column: its last line (masks are separated by line feeds).
size_t column_width(const std::string& field) {
  const size_t lf = field.rfind('\n');
  return lf == std::string::npos ? field.size() : field.size() - lf - 1;
}

// Columns of the action lines: each field's widest text over every line.
const std::vector<size_t>& action_columns() {
  static const std::vector<size_t> widths = [] {
    std::vector<size_t> w(kActionFields, 0);
    auto widen = [&](const action_line& a) {
      const auto fields = action_fields(a);
      for (size_t i = 0; i < kActionFields; ++i) w[i] = std::max(w[i], column_width(fields[i]));
    };
    for (const action_line& a : kBaseActions) widen(a);
    for (const action_line& a : kAnalyzeActions) widen(a);
    widen(kBrowseAction);
    return w;
  }();
  return widths;
}

// "FDL_ACTION=" and eleven fields, each followed by a comma; blanks after
// each comma but the last align the next field in its column.
std::string action_text(const action_line& a) {
  const auto fields = action_fields(a);
  const auto& widths = action_columns();
  std::string line = "FDL_ACTION=";
  for (size_t i = 0; i < kActionFields; ++i) {
    line += fields[i] + ",";
    if (i + 1 < kActionFields) line += std::string(widths[i] - column_width(fields[i]) + 1, ' ');
  }
  return line + ";";
}

constexpr const char* kProfileId = "<FDL_PROFILE_CPP>";
constexpr const char* kProfileTitle = "Zeq Quillon Tools^Actions Profile";
constexpr const char* kSampleFolderId = "<FDL_CPP_COMPPROJ>";
constexpr const char* kSampleFolderTitle = "Sample FD/2 Project";

// Waits for a location object: ten look-ups, a beep and a second after each miss.
bool location_appears(const char* id) {
  for (int i = 0; i < 10; ++i) {
    if (WinQueryObject(id) != 0) return true;
    DosBeep(1200, 70);
    DosSleep(1000);
  }
  return false;
}

ULONG make_host_object(const char* cls, const char* title, const char* location, const char* id, const char* setup,
                       const std::vector<std::string>& after, std::vector<std::string>& inserts) {
  inserts = {title};
  if (!location_appears(location)) {
    inserts = {location};
    return kMsgLocationMissing;
  }
  std::string text;
  if (setup) text += std::string(setup) + ";";
  text += std::string("OBJECTID=") + id + ";";
  HOBJECT object = WinCreateObject(cls, title, text.c_str(), location, CO_REPLACEIFEXISTS);
  if (object == 0) {
    inserts.push_back(std::to_string(ERRORIDERROR(WinGetLastError(0))));
    return kMsgHostObjectNotCreated;
  }
  for (const std::string& s : after)
    if (!WinSetObjectData(object, s.c_str())) return kMsgHostObjectNotSet;
  return 0;
}


std::vector<std::string> sample_project_titles() {
  std::vector<std::string> titles;
  for (const sample_project& s : sample_projects()) titles.push_back(s.title);
  return titles;
}

// The key settings of a sample project: DIR first, then the others, joined by ";".
std::string sample_setup(const install_plan& plan, const sample_project& s) {
  const std::string fendrl = join_path(plan.target_dir, "FENDRL");
  return "DIR=" + join_path(fendrl, s.directory) + ";MASK=*;TARGETNAME=" + s.exe +
         ";TARGETPROMPT=0;MONITOR=2;TARGETPATH=" + plan.target_dir + ";MAKEFILE=" + s.makefile + ";PROFILE=" +
         kProfileId + ";";
}

ULONG make_sample_project(const install_plan& plan, const sample_project& s, std::vector<std::string>& inserts) {
  inserts = {s.title};
  HOBJECT object = WinCreateObject("QVTLProject", s.title, (std::string("OBJECTID=") + s.object_id + ";").c_str(),
                                   kSampleFolderId, CO_REPLACEIFEXISTS);
  if (object == 0) {
    inserts.push_back(std::to_string(ERRORIDERROR(WinGetLastError(0))));
    return kMsgHostObjectNotCreated;
  }
  if (WinSetObjectData(object, sample_setup(plan, s).c_str())) return 0;
  // An object without its settings is taken away again.
  const std::string error = std::to_string(ERRORIDERROR(WinGetLastError(0)));
  if (!WinDestroyObject(object)) return kMsgObjectNotDestroyed;
  inserts.push_back(error);
  return kMsgHostObjectNotSet;
}

}  // namespace

const std::vector<sample_project>& sample_projects() {
  static const std::vector<sample_project> samples = {
      {"Hello", "<FDL_CPP_HELLO>", "HELLO", "HELLO.EXE", "HELLO.MAK", "HELLO.PRJ"},
      {"Lines", "<FDL_CPP_LINES>", "LINES", "LINES.EXE", "LINES.MAK", "LINES.PRJ"},
      {"Menus", "<FDL_CPP_MENUS>", "MENUS", "MENUS.EXE", "MENUS.MAK", "MENUS.PRJ"},
      {"Dialogs", "<FDL_CPP_DIALOGS>", "DIALOGS", "DIALOGS.EXE", "DIALOGS.MAK", "DIALOGS.PRJ"},
      {"Threads", "<FDL_CPP_THREADS>", "THREADS", "THREADS.EXE", "THREADS.MAK", "THREADS.PRJ"},
  };
  return samples;
}

ULONG create_sample_projects(const install_plan& plan, const ask_fn& ask) {
  for (const sample_project& s : sample_projects()) {
    for (;;) {
      std::vector<std::string> inserts;
      const ULONG rc = make_sample_project(plan, s, inserts);
      if (rc == 0) break;
      if (!ask({rc, inserts})) return rc;
    }
  }
  return 0;
}

ULONG create_host_objects(const install_plan& plan, const ask_fn& ask) {
  std::vector<std::string> base;
  for (const action_line& a : kBaseActions) base.push_back(action_text(a));
  std::string sequence = "SEQUENCE=";
  const auto titles = sample_project_titles();
  for (size_t i = 0; i < titles.size(); ++i) sequence += (i ? "\n" : "") + titles[i];
  sequence += ";";
  struct record {
    const char* cls;
    const char* title;
    const char* id;
    const char* setup;
    std::vector<std::string> after;
  } records[] = {{"QVTLProfile", kProfileTitle, kProfileId, "NOCOPY=YES", base},
                 {"QVTLFolder", kSampleFolderTitle, kSampleFolderId, nullptr, {sequence}}};
  for (const record& r : records) {
    for (;;) {
      std::vector<std::string> inserts;
      ULONG rc = make_host_object(r.cls, r.title, kFolderId, r.id, r.setup, r.after, inserts);
      if (rc == 0) break;
      if (!ask({rc, inserts})) return rc;
    }
  }
  // The trace-analysis and browse lines follow the sample projects.
  if (ULONG rc = create_sample_projects(plan, ask)) return rc;
  std::vector<const action_line*> extra;
  if (plan.options & kOptTraceRecorder)
    for (const action_line& a : kAnalyzeActions) extra.push_back(&a);
  if (plan.options & kOptBrowser) extra.push_back(&kBrowseAction);
  for (const action_line* a : extra) {
    const std::string line = action_text(*a);
    for (;;) {
      HOBJECT profile = WinQueryObject(kProfileId);
      if (profile != 0 && WinSetObjectData(profile, line.c_str())) break;
      if (!ask({kMsgHostObjectNotSet, {a->title}})) return kMsgHostObjectNotSet;
    }
  }
  return 0;
}

ULONG create_desktop_objects(const install_plan& plan, const ask_fn& ask, const std::function<void(ULONG)>& status) {
  for (const program_object& p : kPrograms) {
    if (p.bit != kAlways && !(plan.options & p.bit)) continue;
    if (status && p.bit != kOptCompiler) status(kStatusDesktop);  // none for the utilities reference
    // Each object makes sure of its folder first: made when missing, its
    // background and icon set every time.
    if (ULONG rc = retried(ask, {0, {kDesktopFolderTitle}}, [&] { return make_folder(plan); })) return rc;
    if (ULONG rc = retried(ask, {0, {p.title}}, [&] { return make_program(plan, p); })) return rc;
    if (p.bit == kOptTraceRecorder && !plan.system_dir.empty()) {
      const std::string driver = join_path(plan.target_dir, "SYS\\QVRNSYLV.SYS");
      if (!copy_replacing(ask, driver, join_path(plan.system_dir, "QVRNSYLV.SYS"))) return kMsgCopyFailed;
    }
  }
  return 0;
}

}  // namespace install
