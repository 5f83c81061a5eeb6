// Registration of the toolset's tools with project host level 1.1.
#include <cstring>

#include "install/install.h"

namespace install {

namespace {

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// Runs a program and waits for it, as the command processor would: a bare
// name is looked up along PATH. The program is started directly, each
// argument whole. Whether it started and what it answered are not examined:
// only the removal of the files it worked on is.
void run_program(const std::string& program, const std::vector<std::string>& args) {
  std::string path = program;
  if (program.find_first_of("\\/:") == std::string::npos && search_path(program, path) != NO_ERROR) path = program;
  std::string block = path;
  block += '\0';
  for (size_t i = 0; i < args.size(); ++i) block += (i ? " " : "") + quoted(args[i]);
  block += '\0';
  block += '\0';
  char failed[CCHMAXPATH] = "";
  RESULTCODES result{};
  DosExecPgm(failed, sizeof failed, EXEC_SYNC, block.data(), nullptr, &result, path.c_str());
}

// Deletes a file a step made. One that is not there was never made (MAKEINI
// did not run, or wrote nothing): that delete fails too.
ULONG delete_made(const std::string& path) {
  make_writable(path);
  return DosForceDelete(path.c_str());
}

}  // namespace

host11_tool trace_recorder_tool() {
  host11_tool t;
  t.title = "Trace Recorder";
  t.program = "\\BIN\\KSYLVO.EXE";
  return t;
}

host11_tool browser_tool() {
  host11_tool t;
  t.title = "C++ Browser";
  t.program = "\\BIN\\KTVL.EXE";
  return t;
}

std::string nimbar_rc_text(const host11_tool& tool, const std::string& install_dir, int codepage) {
  std::string out = "CODEPAGE " + std::to_string(codepage) + "\n\n\nSTRINGTABLE\nBEGIN\n";
  for (int i = 0; i < 10; ++i) out += "  \"\"\n";
  out += "\n\n\n\n";
  out += quoted("TOOLS") + "  " + quoted("COUNT") + " " + quoted("1") + "\n\n";
  const std::pair<const char*, std::string> keys[] = {
      {"TITLE", tool.title},       {"PRG", join_path(install_dir, tool.program)}, {"DIR", ""},
      {"INVOKE", tool.invoke},     {"PROMTYPE", tool.promtype},                   {"PROMPT", tool.prompt},
      {"PRGMTYPE", tool.prgmtype}, {"SESSION", tool.session},
  };
  for (const auto& [key, value] : keys) out += quoted("TOOLS1") + "  " + quoted(key) + " " + quoted(value) + "\n";
  out += "END\n";
  return out;
}

ULONG register_host11_tool(const host11_tool& tool, const std::string& install_dir, const std::string& host11_dir,
                           int codepage, const ask_fn& ask) {
  const std::string rc_file = join_path(install_dir, "NIMBAR.RC");
  const std::string ini_file = join_path(install_dir, "NIMBAR.INI");
  const std::string nimbar = join_path(join_path(host11_dir, "BIN"), "NIMBAR.EXE");
  // A failure asks 18 with its file; Retry runs the whole registration again,
  // so a profile MAKEINI did not make is made on the next round.
  for (;;) {
    std::string file = rc_file;
    ULONG rc = replace_file(rc_file, nimbar_rc_text(tool, install_dir, codepage));
    if (rc == 0) {
      run_program("MAKEINI.EXE", {ini_file, rc_file});
      run_program(nimbar, {ini_file});
      rc = delete_made(rc_file);
      if (rc == 0) {
        file = ini_file;
        rc = delete_made(ini_file);
      }
    }
    if (rc == 0) return 0;
    if (!ask({kMsgFileError, {file, std::to_string(rc)}})) return kMsgFileError;
  }
}

ULONG exchange_host_profile(const install_plan& plan, const ask_fn& ask) {
  const std::string fendrl = join_path(plan.target_dir, "FENDRL");
  const std::string prf = join_path(fendrl, "QVRNMOVA.PRF");
  const std::string ren = join_path(fendrl, "QVRNMOVA.REN");
  const std::string host = join_path(plan.host11_dir, "QVRNMOVA.PRF");
  for (;;) {
    // Each copy is made beside its target and renamed over it.
    std::string from = prf, to = ren;
    ULONG rc = make_writable(ren);
    if (rc == 0) rc = DosCopy(prf.c_str(), ren.c_str(), DCPY_EXISTING);
    if (rc == 0) {
      from = ren;
      to = host;
      rc = make_writable(host);
      if (rc == 0) rc = DosCopy(ren.c_str(), host.c_str(), DCPY_EXISTING);
    }
    // A .REN that cannot be deleted names the exchange's second copy.
    if (rc == 0) rc = delete_made(ren);
    if (rc == 0) return 0;
    if (!ask({kMsgCopyFailed, {from, to, std::to_string(rc)}})) return kMsgCopyFailed;
  }
}

ULONG rewrite_host11_samples(const install_plan& plan, const ask_fn& ask) {
  const std::string fendrl = join_path(plan.target_dir, "FENDRL");
  for (const sample_project& s : sample_projects()) {
    const std::string dir = join_path(fendrl, s.directory);
    const std::string source = join_path(dir, s.project_file);
    const std::string destination = join_path(plan.host11_dir, s.project_file);
    for (;;) {
      const ULONG rc = rewrite_project_file(source, destination, dir);
      if (rc == 0) break;
      question q = rc == kPrjInvalid    ? question{kMsgPrjInvalid, {source}}
                   : rc == kPrjNoMemory ? question{kMsgOutOfMemoryPhase, {}}
                                        : question{kMsgFileError, {destination, std::to_string(rc)}};
      if (!ask(q)) return q.message;
    }
  }
  return 0;
}

}  // namespace install
