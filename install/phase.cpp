// Pieces of the configuration phase: the CONFIG.SYS runs, the environment
// command file, the installation record and the backups made beforehand.
#include <cstring>

#include "install/install.h"

namespace install {

namespace {

// Fills a config_row from its five parts; the callers pass a separator of 0 for the rows whose
// value is one entry (TMP and DEVICE).
config_row row(const std::string& name, bool set, const std::string& value, char separator, bool trailing) {
  config_row r;
  r.name = name;
  r.set_variable = set;
  r.value = value;
  r.separator = separator;
  r.trailing_separator = trailing;
  return r;
}

// The application name under which DIR and OPTIONS are written, both in MOVA2.INI and in the user
// profile.
constexpr const char* kRecordApp = "ZEQCPP201";

// The cause a failed profile call left: the error id WinGetLastError gives.
ULONG profile_error() { return ERRORIDERROR(WinGetLastError(0)); }

// The record's two keys: OPTIONS is taken away first and written last, so a
// record cut short by a failure is a DIR without OPTIONS (read as naming the
// MOVA2.INI that holds the options), never a DIR with another installation's
// OPTIONS.
ULONG write_record(HINI ini, const install_plan& plan, ULONG& rc) {
  // The options become four bytes, lowest first: 0x00000105 is stored as 05 01 00 00.
  unsigned char bytes[4];
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(plan.options >> (8 * i));
  ULONG size = 0;
  // OPTIONS is removed (null data of length 0) only when it is already there.
  const bool had_options = PrfQueryProfileSize(ini, kRecordApp, "OPTIONS", &size);
  // The three writes run in this order and stop at the first failure, so removal, DIR and OPTIONS
  // can only be cut short in the ways described above.
  if ((had_options && !PrfWriteProfileData(ini, kRecordApp, "OPTIONS", nullptr, 0)) ||
      !PrfWriteProfileString(ini, kRecordApp, "DIR", plan.target_dir.c_str()) ||
      !PrfWriteProfileData(ini, kRecordApp, "OPTIONS", bytes, sizeof bytes)) {
    // The caller gets kMsgFileError as the message and the PM error id in rc.
    rc = profile_error();
    return kMsgFileError;
  }
  return 0;
}

}  // namespace

// A bare root such as "D:\" or "D:/" becomes "D:"; any other target, "D:\TOOLS\" too, is returned
// unchanged.
std::string short_target(const install_plan& plan) {
  const std::string& t = plan.target_dir;
  if (t.size() == 3 && t[1] == ':' && (t[2] == '\\' || t[2] == '/')) return t.substr(0, 2);
  return t;
}

// configuration_phase hands each inner vector to one edit_config_sys call; no name appears twice
// in a run, so DPATH's second and third entries and INCLUDE's second come in later runs.
std::vector<std::vector<config_row>> config_runs(const install_plan& plan) {
  const std::string t = short_target(plan);
  auto at = [&](const char* sub) { return join_path(t, sub); };
  std::vector<std::vector<config_row>> runs;
  std::vector<config_row> first = {
      row("PATH", true, at("BIN"), ';', true),          row("DPATH", true, at("LOCALE"), ';', true),
      row("LIBPATH", false, at("DLL"), ';', true),      row("LIB", true, at("LIB"), ';', true),
      row("INCLUDE", true, at("INCLUDE"), ';', true),   row("HELP", true, at("HELP"), ';', true),
      row("BOOKSHELF", true, at("HELP"), ';', false),
      row("TMP", true, tmp_directory(plan), 0, false),
  };
  // The trace driver row names the copy in the system directory when there is one (where
  // create_desktop_objects copies it), else the target's SYS directory.
  if (plan.options & kOptTraceRecorder)
    first.push_back(row("DEVICE", false,
                        plan.system_dir.empty() ? at("SYS\\QVRNSYLV.SYS") : join_path(plan.system_dir, "QVRNSYLV.SYS"),
                        0, true));
  runs.push_back(first);
  runs.push_back({row("DPATH", true, at("HELP"), ';', true), row("INCLUDE", true, at("ZEQCLASS"), ';', true)});
  runs.push_back({row("DPATH", true, at("SYS"), ';', true)});
  const std::pair<uint32_t, const char*> references[] = {{kOptLanguageRef, "QVRNLRM.NDX"},
                                                          {kOptClassRef, "QVRNSCL.NDX"},
                                                          {kOptUiRef, "QVRNUIL.NDX"},
                                                          {kOptCollectionRef, "QVRNCCL.NDX"},
                                                          {kOptCLibraryRef, "QVRNCLIB.NDX"}};
  // Each selected reference adds a run of its own, joined to HELPNDX with '+'.
  for (const auto& [bit, index] : references)
    if (plan.options & bit) runs.push_back({row("HELPNDX", true, index, '+', false)});
  return runs;
}

// The system directory loses one trailing separator unless it is three characters long:
// "E:\LOCAL\" gives "E:\LOCAL", "E:\" stays. Without one it is the target's BIN.
std::string environment_directory(const install_plan& plan) {
  if (!plan.system_dir.empty()) {
    std::string dir = plan.system_dir;
    if (dir.size() > 3 && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
    return dir;
  }
  return join_path(short_target(plan), "BIN");
}

// Without a system directory a target "D:\" gives "D:" and then "D:\TMP".
std::string default_tmp_directory(const install_plan& plan) {
  // A remote target's TMP is local, in dialog 910's directory, on the drive
  // whose room for it was measured.
  return join_path(plan.system_dir.empty() ? short_target(plan) : environment_directory(plan), "TMP");
}

// A TMP directory the plan names wins; an empty one means the default.
std::string tmp_directory(const install_plan& plan) {
  return plan.tmp_dir.empty() ? default_tmp_directory(plan) : plan.tmp_dir;
}

// mode 1 counts as CONFIG.SYS updated, mode 0 follows plan.update_config_sys, any other mode as
// not updated; every line ends in CR LF.
std::string environment_text(const install_plan& plan, int mode) {
  const std::string t = short_target(plan);
  auto at = [&](const char* sub) { return join_path(t, sub); };
  std::string out;
  auto line = [&](const std::string& s) { out += s + "\r\n"; };
  if (plan.options & kOptTraceRecorder) {
    // The system directory is put before the file name as it stands, with no separator added.
    const std::string dir = plan.system_dir.empty() ? at("SYS") + "\\" : plan.system_dir;
    line("@REM DEVICE=" + dir + "QVRNSYLV.SYS");
  }
  line("@REM LIBPATH=" + at("DLL") + ";");
  // The same test as configuration_phase uses to run the CONFIG.SYS edits, so the SET lines are
  // written exactly when those edits are not made.
  const bool config_updated = mode == 1 || (mode == 0 && plan.update_config_sys);
  if (!config_updated) {
    line("SET PATH=" + at("BIN") + ";%PATH%;");
    line("SET DPATH=" + at("LOCALE") + ";" + at("HELP") + ";" + at("SYS") + ";%DPATH%;");
    line("SET LIB=" + at("LIB") + ";%LIB%;");
    line("SET INCLUDE=" + at("INCLUDE") + ";" + at("ZEQCLASS") + ";%INCLUDE%;");
    line("SET HELP=" + at("HELP") + ";%HELP%;");
    line("SET BOOKSHELF=" + at("HELP") + ";%BOOKSHELF%;");
    const std::pair<uint32_t, const char*> indexes[] = {{kOptLanguageRef, "QVRNLRM.NDX+"},
                                                         {kOptClassRef, "QVRNSCL.NDX+"},
                                                         {kOptCLibraryRef, "QVRNCLIB.NDX+"},
                                                         {kOptCollectionRef, "QVRNCCL.NDX+"},
                                                         {kOptUiRef, "QVRNUIL.NDX+"}};
    std::string list;
    for (const auto& [bit, index] : indexes)
      if (plan.options & bit) list += index;
    // Each entry carries its own '+': the language and UI references give "SET
    // HELPNDX=QVRNLRM.NDX+QVRNUIL.NDX+%HELPNDX%".
    if (!list.empty()) line("SET HELPNDX=" + list + "%HELPNDX%");
  }
  line("SET TMP=" + tmp_directory(plan));
  line("SET TZ=EST5EDT,0,0,0,0,0,0,0,0,0");
  return out;
}

// On a directory that cannot be made, path names that directory; otherwise it names MOVAENV.CMD.
// rc carries the system code either way.
ULONG write_environment_file(const install_plan& plan, int mode, std::string& path, ULONG& rc) {
  const std::string dir = environment_directory(plan);
  if (!directory_exists(dir)) {
    rc = make_directory_tree(dir);
    if (rc != 0) {
      path = dir;
      return kMsgNoDirectory;
    }
  }
  path = join_path(dir, "MOVAENV.CMD");
  // replace_file writes the whole text; any nonzero code becomes kMsgFileError.
  rc = replace_file(path, environment_text(plan, mode));
  return rc == 0 ? 0 : kMsgFileError;
}

// The option merge happens here, before either record is written, so both records hold the same
// options.
ULONG write_install_record(install_plan& plan, int mode, std::string& path, ULONG& rc) {
  rc = 0;
  // An installation into the previous one's directory keeps what that one
  // installed there; one into another directory holds only its own options.
  if (!plan.previous_dir.empty() && inst_stricmp(plan.previous_dir.c_str(), plan.target_dir.c_str()) == 0)
    plan.options |= plan.previous_options;
  // Mode 0 writes MOVA2.INI in the target and then the user profile; other modes write the user
  // profile only.
  if (mode == 0) {
    path = join_path(plan.target_dir, "MOVA2.INI");
    HINI ini = PrfOpenProfile(0, path.c_str());
    if (ini == 0) {
      rc = profile_error();
      return kMsgFileError;
    }
    const ULONG msg = write_record(ini, plan, rc);
    PrfCloseProfile(ini);
    if (msg != 0) return msg;
    // After MOVA2.INI succeeds the plan takes this installation as the previous one.
    plan.previous_dir = plan.target_dir;
    plan.previous_options = plan.options;
  }
  // Names the file for the question if the user profile write fails.
  path = "OS2.INI";
  return write_record(HINI_USERPROFILE, plan, rc);
}

// No file, no backup (0). The extension is cut only when its dot follows the last separator:
// "C:\CONFIG.SYS" proposes "C:\CONFIG.BAK", "C:\A.B\FILE" proposes "C:\A.B\FILE.BAK".
ULONG backup_file(const std::string& path, const backup_dialog_fn& dialog, const ask_fn& ask) {
  if (file_exists(path) != 0) return 0;
  const size_t dot = path.find_last_of('.');
  const size_t sep = path.find_last_of("\\/");
  const std::string stem = dot != std::string::npos && (sep == std::string::npos || dot > sep) ? path.substr(0, dot)
                                                                                                 : path;
  const std::string proposed = stem + ".BAK";
  // The copy is made without asking only when no file or directory has the .BAK name; a failed
  // copy is reported, its answer ignored, and the dialog follows.
  if (file_exists(proposed) != 0 && !directory_exists(proposed)) {
    const ULONG rc = DosCopy(path.c_str(), proposed.c_str(), 0);
    if (rc == NO_ERROR) return 0;
    ask({kMsgBackupFailed, {path, std::to_string(rc)}});
  }
  // The dialog also handles an existing .BAK; only its cancel answer stops, as kMsgCancelled.
  return dialog(path, proposed).action == backup_answer::cancel ? kMsgCancelled : 0;
}

ULONG copy_backup(const std::string& path, const std::string& name) {
  make_writable(name);
  return DosCopy(path.c_str(), name.c_str(), DCPY_EXISTING);
}

namespace {

// Repeats a step until it succeeds (true) or the user stops at its question (false).
template <typename Step>
bool until_done(const ask_fn& ask, Step step) {
  // A fresh question each round; the step fills it when it fails.
  for (;;) {
    question q;
    if (step(q)) return true;
    if (!ask(q)) return false;
  }
}

}  // namespace

// The steps run in a fixed order (CONFIG.SYS, command file, desktop objects, host 2.1, TMP, host
// 1.1, record), and a user who stops at any question ends the phase with kPhaseStopped.
ULONG configuration_phase(install_plan& plan, int mode, phase_io& io) {
  auto status = [&](ULONG id) {
    if (io.status) io.status(id);
  };
  io.found = {};
  io.config_updated = false;

  if (mode == 1 || (mode == 0 && plan.update_config_sys)) {
    status(kStatusConfigSys);
    auto runs = config_runs(plan);
    // next survives retries, so a retry resumes at the run that failed instead of repeating runs
    // that already rewrote the file.
    size_t next = 0;
    const bool done = until_done(io.ask, [&](question& q) {
      for (; next < runs.size(); ++next) {
        config_findings found;
        const ULONG rc = edit_config_sys(runs[next], io.boot_drive, found);
        if (rc != 0) {
          q = {kMsgFileError, {"CONFIG.SYS", std::to_string(rc)}};
          return false;
        }
        // Each run rewrites the file: a run that stops later leaves it changed.
        io.config_updated = true;
        // Findings are joined over all runs: one run that reports another TMP is enough.
        io.found.other_tmp |= found.other_tmp;
        io.found.other_trace_driver |= found.other_trace_driver;
      }
      return true;
    });
    if (!done) return kPhaseStopped;
  }

  status(kStatusCommandFile);
  if (!until_done(io.ask, [&](question& q) {
        std::string path;
        ULONG rc = 0;
        const ULONG msg = write_environment_file(plan, mode, path, rc);
        q = {msg, {path, std::to_string(rc)}};
        return msg == 0;
      }))
    return kPhaseStopped;

  // Desktop objects ask their own questions; a nonzero result means the user stopped.
  if (create_desktop_objects(plan, io.ask, io.status) != 0) return kPhaseStopped;

  if ((plan.options & kOptHost21) && !plan.host21_dir.empty()) {
    status(kStatusHost21);
    if (create_host_objects(plan, io.ask) != 0) return kPhaseStopped;
  }

  // The TMP directory the run configured: an installation's, or one in
  // dialog 910's local directory, which an update on this workstation may
  // be the first to use.
  if (mode == 0 || !plan.system_dir.empty()) {
    status(kStatusTmp);
    const std::string tmp = tmp_directory(plan);
    if (!until_done(io.ask, [&](question& q) {
          if (directory_exists(tmp)) return true;
          const ULONG rc = make_directory_tree(tmp);
          q = {kMsgNoDirectory, {tmp, std::to_string(rc)}};
          return rc == 0;
        }))
      return kPhaseStopped;
  }

  if ((plan.options & kOptHost11) && !plan.host11_dir.empty()) {
    status(kStatusHost11);
    const std::pair<uint32_t, host11_tool> tools[] = {{kOptTraceRecorder, trace_recorder_tool()},
                                                       {kOptBrowser, browser_tool()}};
    for (const auto& [bit, tool] : tools)
      if ((plan.options & bit) && register_host11_tool(tool, plan.target_dir, plan.host11_dir, 850, io.ask) != 0)
        return kPhaseStopped;
    if (exchange_host_profile(plan, io.ask) != 0 || rewrite_host11_samples(plan, io.ask) != 0) return kPhaseStopped;
  }

  // The record: a failed write keeps the options unjoined for the retry.
  const install_plan before = plan;
  if (!until_done(io.ask, [&](question& q) {
        plan = before;
        std::string path;
        ULONG rc = 0;
        const ULONG msg = write_install_record(plan, mode, path, rc);
        q = {msg, {path, std::to_string(rc)}};
        return msg == 0;
      }))
    return kPhaseStopped;
  return 0;
}

}  // namespace install
