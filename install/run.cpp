// The worker's work: preparing an installation, installing the kit diskette
// by diskette, and the update of desktop and configuration.
#include <algorithm>
#include <string>

#include "install/install.h"

namespace install {

namespace {

std::string code_text(ULONG code) { return std::to_string(code); }

// Deletes a file where it exists, made writable first; one never made counts as deleted.
void remove_file(const std::string& path) {
  make_writable(path);
  DosForceDelete(path.c_str());
}

// Makes a directory, asking 20 until it exists; false when the user stopped.
bool ensure_directory(const ask_fn& ask, const std::string& dir) {
  while (!directory_exists(dir)) {
    const ULONG rc = make_directory_tree(dir);
    if (rc == 0 && directory_exists(dir)) break;
    if (!ask({kMsgNoDirectory, {dir, code_text(rc)}})) return false;
  }
  return true;
}

// The first diskette's steps: the loader told, ZUPKA.EXE copied into the
// target, the old system-level files removed.
bool first_diskette(installation& inst, worker_io& io) {
  notify_loader(inst.loader_wait_ms);
  if (!ensure_directory(io.ask, inst.plan.target_dir)) return false;
  // A working copy: the exit routine puts an earlier ZUPKA.EXE of the target back.
  const std::string from = join_path(inst.kit_dir, "ZUPKA.EXE"), to = join_path(inst.plan.target_dir, "ZUPKA.EXE");
  for (;;) {
    // An earlier installation's copy that cannot be taken back (a second
    // installation in one run) is asked as that step's own question.
    question failed;
    const ULONG rc = inst.zupka.make(from, to, &failed);
    if (rc == 0) break;
    if (!io.ask(failed.message != 0 ? failed : question{kMsgCopyFailed, {from, to, code_text(rc)}})) return false;
  }
  for (const char* name : {"SYSLEVEL.VQ2", "SYSLEVEL.VQ5"}) remove_file(join_path(inst.plan.target_dir, name));
  return true;
}

}  // namespace

ULONG prepare_installation(HAB hab, installation& inst, question* failure, const ask_fn& tell) {
  auto fail = [failure](ULONG message, std::vector<std::string> inserts) {
    if (failure) *failure = {message, std::move(inserts)};
    return message;
  };
  ULONG max_path = 0;
  if (const ULONG rc = DosQuerySysInfo(QSV_MAX_PATH_LENGTH, QSV_MAX_PATH_LENGTH, &max_path, sizeof max_path); rc != 0)
    return fail(kMsgNoMaxPath, {code_text(rc)});
  inst.max_path = max_path;
  // The kit is named as the user knows it: by its drive when one holds it.
  if (inst.kit_dir.empty())
    query_program_directory(inst.kit_dir);
  else
    inst.kit_dir = drive_form(inst.kit_dir);
  std::string boot;
  if (const ULONG rc = query_boot_drive(boot); rc != 0) return fail(32, {code_text(rc)});
  inst.boot_drive = boot[0];
  inst.phase.boot_drive = inst.boot_drive;
  inst.unpack.target_dir = inst.plan.target_dir;

  const std::string ini = join_path(boot, "KITSET.INI"), kit_ini = join_path(inst.kit_dir, "KITSET.INI");
  if (const ULONG rc = inst.kit_ini.make(kit_ini, ini); rc != 0) return fail(kMsgCopyFailed, {kit_ini, ini, code_text(rc)});
  if (ULONG rc = read_kit_description(hab, ini, inst.kit); rc != 0) return fail(rc, {});

  // Without its help file the installer goes on, without help, after message 6.
  const std::string help = join_path(boot, "OS2\\HELP\\KITSET.HLP");
  const ULONG help_rc = inst.kit_help.make(join_path(inst.kit_dir, "KITSET.HLP"), help);
  inst.help_copied = help_rc == 0;
  if (!inst.help_copied) {
    inst.kit_help.restore();
    if (tell) tell({kMsgNoHelpCopy, {help, code_text(help_rc)}});
  }
  return 0;
}

void select_groups(installation& inst) {
  for (kit_group& g : inst.kit.groups) g.selected = (g.mask & inst.plan.options) != 0;
}

ULONG run_installation(installation& inst, worker_io& io) {
  install_plan& plan = inst.plan;
  inst.unpack.target_dir = plan.target_dir;
  inst.unpack.ask = io.ask;
  for (kit_disk& d : inst.kit.disks) d.needed = false;
  for (const kit_group& g : inst.kit.groups)
    if (g.selected && g.disk >= 1 && g.disk <= inst.kit.disks.size()) inst.kit.disks[g.disk - 1].needed = true;

  uint64_t done = 0;  // 64-bit like every space figure; the bar's total is cut to 32 bits
  for (size_t d = 0; d < inst.kit.disks.size(); ++d) {
    const kit_disk& disk = inst.kit.disks[d];
    if (!disk.needed) continue;
    while (file_exists(join_path(inst.kit_dir, disk.label)) != 0)
      if (!io.ask({kMsgInsertDisk, {code_text(d + 1)}})) return kPhaseStopped;
    if (disk.label == "QVRN_1" && !first_diskette(inst, io)) return kPhaseStopped;

    for (const kit_group& g : inst.kit.groups) {
      if (!g.selected || g.disk != d + 1) continue;
      const std::string source = join_path(inst.kit_dir, g.source);
      const std::string group_dir = g.target.empty() ? plan.target_dir : join_path(short_target(plan), g.target);
      if (!ensure_directory(io.ask, group_dir)) return kPhaseStopped;
      if (g.mask != kCopyOnlyMask && io.copying) io.copying(source, group_dir);
      if (!run_unpacker(inst.unpack, g.mask, source, group_dir)) return kPhaseStopped;
      done += g.size;
      if (io.progress) io.progress(static_cast<uint32_t>(std::min<uint64_t>(done, 0xFFFFFFFFu)));
    }
  }
  if (io.progress) io.progress(plan.needed_bytes);
  if (io.copying) io.copying("", "");
  inst.phase.ask = io.ask;
  inst.phase.status = io.status;
  return configuration_phase(plan, 0, inst.phase);
}

ULONG run_update(installation& inst, char mode, worker_io& io) {
  if (mode != '1' && mode != '2') return 0;
  inst.phase.ask = io.ask;
  inst.phase.status = io.status;
  return configuration_phase(inst.plan, mode - '0', inst.phase);
}

}  // namespace install
