// The option dialogs: the previous installation (905, 900), the options and
// libraries dialogs (3000, 3001), the checks before installing with the
// backups (1020) and the local directories (910, 920), and the verification
// path (3002, 3003).
#include <cctype>
#include <cstring>
#include <optional>
#include <string>

#include "install/install.h"
#include "os2/pm_controls.h"
#include "os2/pm_prf.h"
#include "os2/pm_win.h"
#include "program.h"

namespace install_ui {

namespace {

constexpr const char* kRecordApp = "ZEQCPP201";
constexpr uint32_t kUpdateConfigBit = 1u << 28;
constexpr uint32_t kAlwaysBits = 0xC0000000u;  // groups installed with any selection
constexpr uint32_t kDefaultOptions = 0x05FDFFFFu;
constexpr uint32_t kToolOptions = 0x01CD4700u;
constexpr uint64_t kBaseNeeded = 700000;
constexpr int64_t kTmpRoom = 2000000;
constexpr ULONG kVerifyUp = 4111;  // posted by the verification dialog to itself: message 71

struct box {
  USHORT id;
  int bit;
};
// The main dialogs' boxes and the libraries dialogs' boxes, by option bit.
constexpr box kMainBoxes[] = {{3068, 8},  {3052, 9},  {3051, 10}, {3066, 14}, {3067, 16}, {3069, 18},
                              {3070, 19}, {3074, 22}, {3075, 23}, {3076, 24}, {3071, 28}};
constexpr box kLibraryBoxes[] = {{3053, 0},  {3054, 1},  {3055, 2},  {3056, 3},  {3057, 4},
                                 {3058, 5},  {3059, 6},  {3060, 7},  {3061, 11}, {3062, 12},
                                 {3063, 13}, {3064, 15}, {3077, 20}, {3078, 21}, {3065, 26}};

template <size_t N>
uint32_t bits_of(const box (&boxes)[N]) {
  uint32_t m = 0;
  for (const box& b : boxes) m |= 1u << b.bit;
  return m;
}
const uint32_t kMainBits = bits_of(kMainBoxes);
const uint32_t kLibraryBits = bits_of(kLibraryBoxes);

program& prog() { return *current(); }

std::string boot_root() { return std::string(1, prog().inst.boot_drive) + ":\\"; }

bool checked(HWND dlg, USHORT id) { return SHORT1FROMMR(WinSendDlgItemMsg(dlg, id, BM_QUERYCHECK, nullptr, nullptr)) == 1; }
void set_check(HWND dlg, USHORT id, bool on) { WinSendDlgItemMsg(dlg, id, BM_SETCHECK, MPFROMSHORT(on ? 1 : 0), nullptr); }

template <size_t N>
void set_boxes(HWND dlg, const box (&boxes)[N], uint32_t options) {
  for (const box& b : boxes) set_check(dlg, b.id, (options >> b.bit) & 1);
}
template <size_t N>
uint32_t read_boxes(HWND dlg, const box (&boxes)[N]) {
  uint32_t m = 0;
  for (const box& b : boxes)
    if (checked(dlg, b.id)) m |= 1u << b.bit;
  return m;
}
template <size_t N>
void disable_boxes(HWND dlg, const box (&boxes)[N]) {
  for (const box& b : boxes) WinEnableWindow(WinWindowFromID(dlg, b.id), FALSE);
}

std::string item_text(HWND dlg, USHORT id) {
  char text[CCHMAXPATH] = {};
  WinQueryDlgItemText(dlg, id, sizeof text, text);
  return text;
}

// The drive list: each drive of the kind as its letter, the one of `select` chosen.
void fill_drive_list(HWND dlg, USHORT id, char kind, char select, LONG* boot_index = nullptr) {
  HWND list = WinWindowFromID(dlg, id);
  WinSendMsg(list, LM_DELETEALL, nullptr, nullptr);
  const std::vector<char> drives = install::list_drives(kind);
  LONG chosen = 0;
  for (size_t i = 0; i < drives.size(); ++i) {
    const char text[2] = {drives[i], 0};
    WinSendMsg(list, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(text));
    if (drives[i] == select) chosen = static_cast<LONG>(i);
    if (boot_index && drives[i] == prog().inst.boot_drive) *boot_index = static_cast<LONG>(i);
  }
  WinSendMsg(list, LM_SELECTITEM, MPFROMSHORT(chosen), MPFROMSHORT(TRUE));
}

char selected_drive(HWND dlg, USHORT id) {
  HWND list = WinWindowFromID(dlg, id);
  const LONG index = SHORT1FROMMR(WinSendMsg(list, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST), nullptr));
  char text[8] = {};
  if (index >= 0) WinSendMsg(list, LM_QUERYITEMTEXT, MPFROM2SHORT(index, sizeof text), MPFROMP(text));
  return text[0] ? text[0] : prog().inst.boot_drive;
}

void select_drive(HWND dlg, USHORT id, char letter) {
  HWND list = WinWindowFromID(dlg, id);
  const LONG count = SHORT1FROMMR(WinSendMsg(list, LM_QUERYITEMCOUNT, nullptr, nullptr));
  for (LONG i = 0; i < count; ++i) {
    char text[8] = {};
    WinSendMsg(list, LM_QUERYITEMTEXT, MPFROM2SHORT(i, sizeof text), MPFROMP(text));
    if (text[0] == letter) WinSendMsg(list, LM_SELECTITEM, MPFROMSHORT(i), MPFROMSHORT(TRUE));
  }
}

// The directory of a path after its drive: "" for "C:" or "C:\", never past the end.
std::string directory_part(const std::string& path) {
  if (path.size() >= 2 && path[1] == ':') return path.size() > 3 ? path.substr(3) : std::string();
  return path;
}

// Drive letter, ":\" and the directory field stripped of blanks and separators.
std::string compose(char letter, std::string dir) {
  dir.push_back('\0');
  install::strip_path_separators(dir.data());
  return std::string(1, letter) + ":\\" + std::string(dir.c_str());
}

bool list_holds(HWND dlg, USHORT id, char letter) {
  HWND list = WinWindowFromID(dlg, id);
  const LONG count = SHORT1FROMMR(WinSendMsg(list, LM_QUERYITEMCOUNT, nullptr, nullptr));
  for (LONG i = 0; i < count; ++i) {
    char text[8] = {};
    WinSendMsg(list, LM_QUERYITEMTEXT, MPFROM2SHORT(i, sizeof text), MPFROMP(text));
    if (text[0] == letter) return true;
  }
  return false;
}

// The path a drive list and its directory field name: the drive, ":\" and
// the field stripped of blanks and separators. A drive typed before the
// directory ("D:\FOO", "d:foo") is the drive meant: it is chosen in the list,
// as if picked there, and the field keeps only the directory. 0, or with the
// path as typed: ERROR_INVALID_DRIVE for a typed drive the list does not hold
// (list and field stay as they are), ERROR_INVALID_NAME for a colon within
// the directory.
ULONG field_path(HWND dlg, USHORT list, USHORT field, std::string& path) {
  std::string dir = item_text(dlg, field);
  char letter = selected_drive(dlg, list);
  const size_t at = dir.find_first_not_of(' ');
  const bool typed = at != std::string::npos && at + 1 < dir.size() && dir[at + 1] == ':' &&
                     std::isalpha(static_cast<unsigned char>(dir[at]));
  if (typed) {
    letter = static_cast<char>(std::toupper(static_cast<unsigned char>(dir[at])));
    dir.erase(0, at + 2);
  }
  path = compose(letter, dir);
  if (typed && !list_holds(dlg, list, letter)) return ERROR_INVALID_DRIVE;
  if (dir.find(':') != std::string::npos) return ERROR_INVALID_NAME;
  if (typed) {
    if (selected_drive(dlg, list) != letter) select_drive(dlg, list, letter);
    WinSetDlgItemText(dlg, field, dir.c_str());
  }
  return 0;
}

// The path of a directory to be made; one that cannot be is message 36.
bool target_path(HWND dlg, USHORT list, USHORT field, std::string& path) {
  const ULONG rc = field_path(dlg, list, field, path);
  if (rc != 0) show_message(dlg, 36, {path, std::to_string(rc)});
  return rc == 0;
}

// A directory entry field: kept to max path - 43 characters and, with a
// double-byte code page, subclassed so a cut character cannot stay in it.
void limit_entry(HWND dlg, USHORT id) {
  if (install::dbcs_on) install::subclass_entry(dlg, id);
  WinSendDlgItemMsg(dlg, id, EM_SETTEXTLIMIT, MPFROMSHORT(prog().inst.max_path - 43), nullptr);
}

std::string kb(uint64_t bytes) { return std::to_string(bytes / 1024); }

// ---- Space ----------------------------------------------------------------

// Needed bytes: the base, the groups of bits 30 and 31 (always installed),
// and for each chosen option bit the total of its groups, so a group counts
// once per chosen bit of its mask.
uint64_t needed_bytes(uint32_t options) {
  const install::kit_description& kit = prog().inst.kit;
  uint64_t total = kBaseNeeded + kit.totals[30];
  for (int bit = 0; bit < 30; ++bit)
    if (options & (1u << bit)) total += kit.totals[bit];
  return total;
}

ULONG free_space(char letter, uint64_t& out) {
  FSALLOCATE fa;
  const ULONG drive = static_cast<ULONG>(letter - 'A' + 1);
  const APIRET rc = DosQueryFSInfo(drive, FSIL_ALLOC, &fa, sizeof fa);
  if (rc == NO_ERROR) out = static_cast<uint64_t>(fa.cUnitAvail) * fa.cSectorUnit * fa.cbSector;
  return rc;
}

// The two numbers of the options dialog; false when the drive could not be read.
bool show_space(HWND dlg, char letter) {
  uint64_t available = 0;
  const ULONG rc = free_space(letter, available);
  if (rc != NO_ERROR) {
    show_message(dlg, 15, {std::to_string(rc)});
    WinSetDlgItemText(dlg, 3072, "");
    WinSetDlgItemText(dlg, 3073, "");
    return false;
  }
  WinSetDlgItemText(dlg, 3072, kb(available).c_str());
  WinSetDlgItemText(dlg, 3073, kb(needed_bytes(prog().main_options | prog().library_options)).c_str());
  return true;
}

// ---- Backups --------------------------------------------------------------

std::string g_backup_path, g_backup_proposed;

// Dialog 1020: OK copies the file to the name typed (trimmed; an empty name
// keeps the dialog) and ends with 1 after the note alarm; a failed copy is
// message 21 with that name, and the dialog stays with the focus on the
// field. Skip ends with 1 (nothing copied), Cancel with 0.
MRESULT EXPENTRY backup_dialog_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  MRESULT handled;
  if (help_message(hwnd, msg, mp1, mp2, 1020, handled)) return handled;
  switch (msg) {
    case WM_INITDLG:
      associate_help(hwnd);
      place_window(hwnd, placement::centre);
      prune_system_menu(hwnd);
      if (install::dbcs_on) install::subclass_entry(hwnd, 1022);
      WinSendDlgItemMsg(hwnd, 1022, EM_SETTEXTLIMIT, MPFROMSHORT(prog().inst.max_path), nullptr);
      WinSetDlgItemText(hwnd, 1022, g_backup_proposed.c_str());
      {
        char prefix[kMessageRoom] = {};
        WinLoadString(prog().hab, 0, 274, sizeof prefix, prefix);
        WinSetWindowText(hwnd, (std::string(prefix) + g_backup_path).c_str());
      }
      return nullptr;
    case WM_COMMAND:
      switch (SHORT1FROMMP(mp1)) {
        case DID_OK: {
          std::string name = item_text(hwnd, 1022);
          name.resize(install::inst_trim(name.data()));
          if (name.empty()) return nullptr;
          if (const ULONG rc = install::copy_backup(g_backup_path, name); rc != NO_ERROR) {
            show_message(hwnd, 21, {name, std::to_string(rc)});
            WinSetFocus(HWND_DESKTOP, WinWindowFromID(hwnd, 1022));
            return nullptr;
          }
          WinAlarm(HWND_DESKTOP, WA_NOTE);
          WinDismissDlg(hwnd, 1);
          return nullptr;
        }
        case 505:
          WinDismissDlg(hwnd, 2);
          return nullptr;
        case DID_CANCEL:
          WinDismissDlg(hwnd, 0);
          return nullptr;
      }
      return nullptr;
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

// Backs a file up as the core's backup routine says, with dialog 1020; false when cancelled.
bool backup(HWND owner, const std::string& path) {
  auto dialog = [owner](const std::string& file, const std::string& proposed) {
    g_backup_path = file;
    g_backup_proposed = proposed;
    const ULONG result = WinDlgBox(HWND_DESKTOP, owner, backup_dialog_proc, 0, 1020, nullptr);
    install::backup_answer answer;
    if (result == 1) {
      answer.action = install::backup_answer::copied;
    } else if (result == 2) {
      answer.action = install::backup_answer::skip;
    } else {
      if (result == DID_ERROR) {
        char name[kMessageRoom] = {};
        WinLoadString(prog().hab, 0, 262, sizeof name, name);
        show_message(owner, 12, {name});
      }
      answer.action = install::backup_answer::cancel;
    }
    return answer;
  };
  auto ask = [owner](const install::question& q) {
    show_message(owner, q.message, q.inserts);
    return true;
  };
  return install::backup_file(path, dialog, ask) == 0;
}

// ---- Dialogs 910 and 920 ----------------------------------------------------

// What the installation directory and dialog 910's directory may not hold:
// both go into the desktop objects' setup strings.
bool directory_name_allowed(const std::string& dir) { return dir.find_first_of(";,=\n") == std::string::npos; }

// A directory the checks of this options dialog made: it exists only because of them.
bool made_here(const std::string& dir) {
  for (const std::string& made : prog().made_dirs)
    if (install::inst_stricmp(made.c_str(), dir.c_str()) == 0) return true;
  return false;
}

// A directory that existed before this options dialog's checks: message 19 is about the user's own.
bool existed_before(const std::string& dir) { return install::directory_exists(dir) && !made_here(dir); }

// make_directory_tree, remembering each level it creates for the dialog's later presses.
ULONG make_directories(const std::string& dir) {
  std::vector<std::string> missing;
  for (std::string level = dir; level.size() > 3 && !install::directory_exists(level);) {
    missing.push_back(level);
    const size_t cut = level.find_last_of("\\/");
    if (cut == std::string::npos || cut < 2) break;
    level.resize(cut);
  }
  const ULONG rc = install::make_directory_tree(dir);
  for (const std::string& level : missing)
    if (install::directory_exists(level)) prog().made_dirs.push_back(level);
  return rc;
}

// OK of 910 and 920: 19 for a directory that existed (No keeps the dialog), else created (36 keeps it).
bool accept_directory(HWND dlg, const std::string& dir) {
  if (existed_before(dir)) return show_message(dlg, 19, {dir}) == MBID_YES;
  if (install::directory_exists(dir)) return true;
  if (const ULONG rc = make_directories(dir); rc != 0) {
    show_message(dlg, 36, {dir, std::to_string(rc)});
    return false;
  }
  return true;
}

MRESULT EXPENTRY system_dir_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  program& p = prog();
  MRESULT handled;
  if (help_message(hwnd, msg, mp1, mp2, 910, handled)) return handled;
  switch (msg) {
    case WM_INITDLG:
    case WM_COMMAND: {
      const USHORT cmd = msg == WM_INITDLG ? 502 : SHORT1FROMMP(mp1);
      if (msg == WM_INITDLG) {
        associate_help(hwnd);
        place_window(hwnd, placement::centre);
        limit_entry(hwnd, 912);
      }
      if (cmd == 502) {
        fill_drive_list(hwnd, 911, 'S', p.inst.boot_drive);
        WinSetDlgItemText(hwnd, 912, "ZEQCPP");
      } else if (cmd == DID_OK) {
        std::string dir;
        if (!target_path(hwnd, 911, 912, dir)) return nullptr;
        // The command window's PARAMETERS name MOVAENV.CMD in this directory.
        if (!directory_name_allowed(dir)) {
          show_message(hwnd, 36, {dir, std::to_string(ERROR_INVALID_NAME)});
          return nullptr;
        }
        if (accept_directory(hwnd, dir)) {
          p.choice->system_dir = dir.size() > 3 ? dir + "\\" : dir;
          WinDismissDlg(hwnd, 1);
        }
      } else if (cmd == DID_CANCEL) {
        WinDismissDlg(hwnd, 0);
      }
      return nullptr;
    }
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

// What dialog 920 proposes: the installation's TMP directory (in dialog 910's
// directory for a remote target), or TMP in the root of its drive when that
// directory is longer than the field takes: the field shows whole what OK
// will make and configure, never a cut name.
std::string proposed_tmp() {
  const std::string tmp = install::default_tmp_directory(*prog().choice);
  if (directory_part(tmp).size() <= prog().inst.max_path - 43) return tmp;
  return std::string(1, tmp[0]) + ":\\TMP";
}

MRESULT EXPENTRY tmp_dir_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  program& p = prog();
  MRESULT handled;
  if (help_message(hwnd, msg, mp1, mp2, 920, handled)) return handled;
  switch (msg) {
    case WM_INITDLG:
    case WM_COMMAND: {
      const USHORT cmd = msg == WM_INITDLG ? 0 : SHORT1FROMMP(mp1);
      if (msg == WM_INITDLG) {
        associate_help(hwnd);
        place_window(hwnd, placement::centre);
        limit_entry(hwnd, 922);
      }
      if (msg == WM_INITDLG || cmd == 502) {
        const std::string shown = msg == WM_INITDLG && !p.choice->tmp_dir.empty() ? p.choice->tmp_dir : proposed_tmp();
        fill_drive_list(hwnd, 921, 'A', shown[0]);
        WinSetDlgItemText(hwnd, 922, directory_part(shown).c_str());
      } else if (cmd == DID_OK) {
        std::string dir;
        if (target_path(hwnd, 921, 922, dir) && accept_directory(hwnd, dir)) {
          p.choice->tmp_dir = dir;
          WinDismissDlg(hwnd, 1);
        }
      } else if (cmd == DID_CANCEL) {
        p.choice->tmp_dir.clear();
        WinDismissDlg(hwnd, 0);
      }
      return nullptr;
    }
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

// The checks shared with the verification, in this order: the target
// drive's kind (a remote target chooses a local directory, 910), then the
// room for TMP (short room asks 920). `available` is the target drive's free
// space when the caller has read it; else it is read here, and only when the
// target is not remote (a failure is message 15). Both dialogs write into
// the choice being checked. false keeps the dialog.
bool local_directories(HWND dlg, char target_drive, std::optional<uint64_t> available, uint64_t needed) {
  program& p = prog();
  install::install_plan& choice = *p.choice;
  // Dialogs 910 and 920 choose for this installation only: an earlier
  // installation's choices are not carried into the next.
  choice.system_dir.clear();
  choice.tmp_dir.clear();
  const ULONG kind = install::query_drive_kind(target_drive);
  if (kind == 0xFFFF) show_message(dlg, 68);
  const bool remote = kind == 1;
  if (remote && WinDlgBox(HWND_DESKTOP, dlg, system_dir_proc, 0, 910, nullptr) != 1) return false;
  if (!remote && !available) {
    uint64_t bytes = 0;
    if (const ULONG rc = free_space(target_drive, bytes); rc != NO_ERROR) {
      show_message(dlg, 15, {std::to_string(rc)});
      return false;
    }
    available = bytes;
  }
  int64_t room = remote ? 0 : static_cast<int64_t>(*available) - static_cast<int64_t>(needed);
  if (remote) {
    uint64_t local = 0;
    const char letter = choice.system_dir.empty() ? p.inst.boot_drive : choice.system_dir[0];
    if (const ULONG rc = free_space(letter, local); rc != NO_ERROR) {
      show_message(dlg, 15, {std::to_string(rc)});
      return false;
    }
    room = static_cast<int64_t>(local);
  }
  if (room < kTmpRoom && WinDlgBox(HWND_DESKTOP, dlg, tmp_dir_proc, 0, 920, nullptr) != 1) return false;
  return true;
}

// A press of Install or Update checks a copy of the plan; the plan takes the
// target, options and local directories only when every check passed, so a
// refused press leaves Reset, the verification dialog and the record as they
// were.
class checked_choice {
 public:
  explicit checked_choice(program& p) : p_(p), choice_(p.inst.plan) { p_.choice = &choice_; }
  ~checked_choice() { p_.choice = nullptr; }
  checked_choice(const checked_choice&) = delete;
  checked_choice& operator=(const checked_choice&) = delete;
  install::install_plan& operator*() { return choice_; }
  install::install_plan* operator->() { return &choice_; }
  void commit() {
    install::install_plan& plan = p_.inst.plan;
    plan.options = choice_.options;
    plan.target_dir = choice_.target_dir;
    plan.system_dir = choice_.system_dir;
    plan.tmp_dir = choice_.tmp_dir;
  }

 private:
  program& p_;
  install::install_plan choice_;
};

// ---- The options and libraries dialogs --------------------------------------------

// Install of dialog 3000: the checks in order; true when the installation starts.
bool install_checks(HWND dlg) {
  program& p = prog();
  install::install_plan& plan = p.inst.plan;
  if (p.libraries_dlg) {
    show_message(dlg, 66);
    return false;
  }
  p.main_options = read_boxes(dlg, kMainBoxes);
  uint32_t options = p.main_options | p.library_options;
  if (options == 0 || options == kUpdateConfigBit) {
    show_message(dlg, 51);
    return false;
  }
  options |= kAlwaysBits;
  if ((options & install::kOptCompiler) && !(options & 0xFF) && show_message(dlg, 50) != MBID_YES) return false;

  // A typed drive is chosen in the list, whose notification reads its space:
  // a drive that cannot be read is message 15 there and the boot drive again.
  std::string target;
  if (!target_path(dlg, 3082, 3083, target)) return false;
  const char drive = selected_drive(dlg, 3082);
  if (drive != target[0]) return false;
  uint64_t available = 0;
  if (const ULONG rc = free_space(drive, available); rc != NO_ERROR) {
    show_message(dlg, 15, {std::to_string(rc)});
    return false;
  }
  const uint64_t needed = needed_bytes(options);
  if (available < needed &&
      show_message(dlg, 16, {std::string(1, drive), std::to_string(available), std::to_string(needed)}) != MBID_YES)
    return false;

  plan.needed_bytes = static_cast<uint32_t>(std::min<uint64_t>(needed, 0xFFFFFFFFu));
  if (!p.previous_dir.empty() && install::inst_stricmp(target.c_str(), p.previous_dir.c_str()) != 0 &&
      show_message(dlg, 75) != MBID_YES) {
    WinSetFocus(HWND_DESKTOP, WinWindowFromID(dlg, 3083));
    return false;
  }
  if ((options & install::kOptHost11) && !p.host11_present) show_message(dlg, 52);
  // Host 2.1 support without host 2.1 installs anyway, without the host's objects.
  if ((options & install::kOptHost21) && !p.host21_present) show_message(dlg, 79);

  // The backups, dialog 920's default and MOVAENV.CMD's directory need the
  // target and options being checked: they live in the choice until the end.
  checked_choice choice(p);
  choice->target_dir = target;
  choice->options = options;
  plan.update_config_sys = (options & kUpdateConfigBit) != 0;
  if (plan.update_config_sys && !backup(dlg, boot_root() + "CONFIG.SYS")) return false;
  if (((options & install::kOptHost11) || p.host11_present) && !plan.host11_dir.empty()) {
    if (!backup(dlg, install::join_path(plan.host11_dir, "QVRNMOVA.PRF"))) return false;
    for (const install::sample_project& s : install::sample_projects())
      if (!backup(dlg, install::join_path(plan.host11_dir, s.project_file))) return false;
  }
  if (!local_directories(dlg, drive, available, needed)) return false;
  // MOVAENV.CMD is backed up where it will be written: dialog 910 may have moved it.
  if (!backup(dlg, install::join_path(install::environment_directory(*choice), "MOVAENV.CMD"))) return false;

  if (!directory_name_allowed(target)) {
    show_message(dlg, 36, {target, std::to_string(ERROR_INVALID_NAME)});
    return false;
  }
  // Message 19 is about a directory the user had: not one that dialog 920
  // made (TMP inside the target), in this press or an earlier one.
  if (existed_before(target)) {
    if (show_message(dlg, 19, {target}) != MBID_YES) return false;
  } else if (!install::directory_exists(target)) {
    if (const ULONG rc = install::make_directory_tree(target); rc != 0) {
      show_message(dlg, 36, {target, std::to_string(rc)});
      return false;
    }
  }
  choice.commit();
  install::select_groups(p.inst);
  return true;
}

// Update of dialog 3002; true when the update starts.
bool verify_checks(HWND dlg) {
  program& p = prog();
  checked_choice choice(p);
  const char drive = choice->target_dir.empty() ? p.inst.boot_drive : choice->target_dir[0];
  const uint64_t needed = needed_bytes(p.main_options | p.library_options);
  if (!local_directories(dlg, drive, std::nullopt, needed)) return false;
  p.st.continue_flag = 1;
  if (!backup(dlg, install::join_path(install::environment_directory(*choice), "MOVAENV.CMD"))) return false;
  const ULONG answer = show_message(dlg, 62);
  if (answer == MBID_YES) {
    if (!backup(dlg, boot_root() + "CONFIG.SYS")) return false;
    p.update_mode = '1';
  } else if (answer == MBID_NO) {
    p.update_mode = '2';
  } else {
    return false;
  }
  choice.commit();
  return true;
}

void close_libraries() {
  program& p = prog();
  if (p.libraries_dlg) WinDestroyWindow(p.libraries_dlg);
  p.libraries_dlg = 0;
}

void end_options(bool cancelled) {
  program& p = prog();
  close_libraries();
  if (p.options_dlg) WinDestroyWindow(p.options_dlg);
  p.options_dlg = 0;
  if (cancelled) WinPostMsg(p.client, WM_INST_OPTIONS_CANCEL, nullptr, nullptr);
}

// The coupling of the class libraries: the user-interface library needs the collections.
void couple_classes(HWND dlg) {
  if (checked(dlg, 3059)) set_check(dlg, 3060, true);
  WinEnableWindow(WinWindowFromID(dlg, 3060), !checked(dlg, 3059) && !prog().verify);
}

void refresh_needed() {
  program& p = prog();
  if (p.options_dlg)
    WinSetDlgItemText(p.options_dlg, 3073, kb(needed_bytes(p.main_options | p.library_options)).c_str());
}

MRESULT EXPENTRY libraries_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  program& p = prog();
  MRESULT handled;
  if (help_message(hwnd, msg, mp1, mp2, p.verify ? 3003 : 3001, handled)) return handled;
  switch (msg) {
    case WM_INITDLG: {
      associate_help(hwnd);
      p.libraries_dlg = hwnd;
      p.library_kept = p.library_options;
      set_boxes(hwnd, kLibraryBoxes, p.library_options);
      if (p.verify) disable_boxes(hwnd, kLibraryBoxes);
      couple_classes(hwnd);
      prune_system_menu(hwnd);
      place_window(hwnd, placement::top_right);
      return nullptr;
    }
    case WM_CONTROL:
      if (SHORT2FROMMP(mp1) == BN_CLICKED) {
        couple_classes(hwnd);
        p.library_options = read_boxes(hwnd, kLibraryBoxes);
        refresh_needed();
      }
      return nullptr;
    case WM_COMMAND:
      switch (SHORT1FROMMP(mp1)) {
        case DID_OK:
          if (!p.verify) p.library_options = read_boxes(hwnd, kLibraryBoxes);
          close_libraries();
          break;
        case DID_CANCEL:
          p.library_options = p.library_kept;
          refresh_needed();
          close_libraries();
          break;
        case 500:
        case 502:
          p.library_options =
              (SHORT1FROMMP(mp1) == 500 ? p.inst.plan.options : p.default_options) & kLibraryBits;
          set_boxes(hwnd, kLibraryBoxes, p.library_options);
          couple_classes(hwnd);
          refresh_needed();
          break;
      }
      return nullptr;
    case WM_CLOSE:
      close_libraries();
      return nullptr;
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

// Project host levels from the user profile: present, with the directory kept
// (a root shortened to its drive), or the message that says why not.
void find_hosts(HWND dlg) {
  program& p = prog();
  install::install_plan& plan = p.inst.plan;
  auto query = [](const char* app, const char* key) {
    char value[CCHMAXPATH] = {};
    const ULONG n = PrfQueryProfileString(HINI_USERPROFILE, app, key, nullptr, value, sizeof value);
    return n > 0 ? std::string(value) : std::string();
  };
  auto shortened = [](std::string dir) { return dir.size() == 3 && dir[1] == ':' ? dir.substr(0, 2) : dir; };
  const std::string phase = query("ZEQFDV2", "PHASE"), dir21 = query("ZEQFDV2", "DIR");
  p.host21_present = false;
  plan.host21_dir.clear();
  if ((phase != "2" && phase != "4") || dir21.empty()) {
    show_message(dlg, 79);
  } else if (!install::directory_exists(dir21)) {
    show_message(dlg, 80, {dir21});
  } else {
    p.host21_present = true;
    plan.host21_dir = shortened(dir21);
  }
  const std::string dir11 = query("ZEQFD", "DIR");
  p.host11_present = false;
  plan.host11_dir.clear();
  if (dir11.empty()) {
    show_message(dlg, 52);
  } else if (!install::directory_exists(dir11)) {
    show_message(dlg, 72, {dir11});
  } else {
    p.host11_present = true;
    plan.host11_dir = shortened(dir11);
  }
  if (!p.host21_present) plan.options &= ~install::kOptHost21;
  if (!p.host11_present) plan.options &= ~install::kOptHost11;
}

void show_main_options(HWND dlg) {
  program& p = prog();
  set_boxes(dlg, kMainBoxes, p.main_options);
  show_space(dlg, selected_drive(dlg, 3082));
}

MRESULT EXPENTRY options_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  program& p = prog();
  MRESULT handled;
  if (help_message(hwnd, msg, mp1, mp2, p.verify ? 3002 : 3000, handled)) return handled;
  install::install_plan& plan = p.inst.plan;
  switch (msg) {
    case WM_INITDLG: {
      associate_help(hwnd);
      // Notifications while the controls are filled change nothing: the
      // dialog counts as up only at the end of its start.
      p.options_dlg = 0;
      p.libraries_dlg = 0;
      p.made_dirs.clear();
      find_hosts(hwnd);
      uint32_t absent = 0;
      if (!p.host11_present) absent |= install::kOptHost11;
      if (!p.host21_present) absent |= install::kOptHost21;
      p.default_options = kDefaultOptions & ~absent;
      p.tool_options = kToolOptions & ~absent;
      if (p.no_previous) {
        plan.target_dir = boot_root() + "ZEQCPP";
        plan.options = p.default_options;
      }
      // Each dialog holds only its own boxes' bits; a previous record's Update
      // CONFIG.SYS (bit 28) checks its box again.
      p.library_options = plan.options & kLibraryBits;
      p.main_options = plan.options & kMainBits;
      fill_drive_list(hwnd, 3082, 'A', plan.target_dir.empty() ? p.inst.boot_drive : plan.target_dir[0]);
      limit_entry(hwnd, 3083);
      WinSetDlgItemText(hwnd, 3083, directory_part(plan.target_dir).c_str());
      if (p.verify) {
        disable_boxes(hwnd, kMainBoxes);
        WinEnableWindow(WinWindowFromID(hwnd, 3082), FALSE);
        WinEnableWindow(WinWindowFromID(hwnd, 3083), FALSE);
        p.main_options = plan.options & kMainBits;
        WinPostMsg(hwnd, kVerifyUp, nullptr, nullptr);
      }
      show_main_options(hwnd);
      prune_system_menu(hwnd);
      place_window(hwnd, placement::origin);
      p.options_dlg = hwnd;
      return nullptr;
    }
    case kVerifyUp:
      show_message(hwnd, 71);
      return nullptr;
    case WM_CONTROL: {
      const USHORT id = SHORT1FROMMP(mp1), code = SHORT2FROMMP(mp1);
      if (p.verify || p.options_dlg != hwnd) return nullptr;
      if (id == 3082 && code != CBN_LBSELECT && code != CBN_EFCHANGE) return nullptr;
      if (id != 3082 && code != BN_CLICKED) return nullptr;
      p.main_options = read_boxes(hwnd, kMainBoxes);
      if (!show_space(hwnd, selected_drive(hwnd, 3082))) {
        select_drive(hwnd, 3082, p.inst.boot_drive);
      }
      return nullptr;
    }
    case WM_COMMAND:
      switch (SHORT1FROMMP(mp1)) {
        case DID_OK:
          if (p.verify ? verify_checks(hwnd) : install_checks(hwnd)) {
            end_options(false);
            WinPostMsg(p.client, p.verify ? WM_INST_SHOW_UPDATE : WM_INST_SHOW_STATUS, nullptr, nullptr);
          }
          return nullptr;
        case 500:
          p.main_options = plan.options & kMainBits;
          show_main_options(hwnd);
          return nullptr;
        case 502:
          p.main_options = p.default_options & kMainBits;
          select_drive(hwnd, 3082, p.inst.boot_drive);
          WinSetDlgItemText(hwnd, 3083, "ZEQCPP");
          show_main_options(hwnd);
          return nullptr;
        case 3080:
          if (p.libraries_dlg) {
            WinSetFocus(HWND_DESKTOP, p.libraries_dlg);
          } else if (WinLoadDlg(HWND_DESKTOP, hwnd, libraries_proc, 0, p.verify ? 3003 : 3001, nullptr) == 0) {
            char name[kMessageRoom] = {};
            WinLoadString(p.hab, 0, 264, sizeof name, name);
            show_message(hwnd, 12, {name});
          } else {
            disable_main_items();
          }
          return nullptr;
        case DID_CANCEL:
          end_options(true);
          return nullptr;
      }
      return nullptr;
    case WM_CLOSE:
      end_options(true);
      return nullptr;
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

// ---- The previous installation --------------------------------------------

// OPTIONS of ZEQCPP201 in a profile: 0, 59 (no MOVA2.INI) or 60 (not readable as 4 bytes).
ULONG read_options(HINI ini, uint32_t& options) {
  unsigned char bytes[4] = {};
  ULONG size = sizeof bytes;
  if (!PrfQueryProfileData(ini, kRecordApp, "OPTIONS", bytes, &size) || size != 4) return 60;
  options = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
  return 0;
}

ULONG read_record(const std::string& dir, uint32_t& options) {
  const std::string file = install::join_path(dir, "MOVA2.INI");
  if (install::file_exists(file) != 0) return 59;
  HINI ini = PrfOpenProfile(prog().hab, file.c_str());
  if (!ini) return 60;
  const ULONG rc = read_options(ini, options);
  PrfCloseProfile(ini);
  return rc;
}

MRESULT EXPENTRY no_previous_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  program& p = prog();
  MRESULT handled;
  if (help_message(hwnd, msg, mp1, mp2, 905, handled)) return handled;
  switch (msg) {
    case WM_INITDLG:
      associate_help(hwnd);
      place_window(hwnd, placement::centre);
      return nullptr;
    case WM_COMMAND:
      switch (SHORT1FROMMP(mp1)) {
        case DID_OK:
          WinDismissDlg(hwnd, 0);
          return nullptr;
        case 505:
          p.previous_dir.clear();
          WinDismissDlg(hwnd, 505);
          return nullptr;
        default:
          WinDismissDlg(hwnd, DID_CANCEL);
          return nullptr;
      }
    case WM_CLOSE:
      WinDismissDlg(hwnd, DID_CANCEL);
      return nullptr;
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

MRESULT EXPENTRY reinstall_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  program& p = prog();
  MRESULT handled;
  if (help_message(hwnd, msg, mp1, mp2, 900, handled)) return handled;
  switch (msg) {
    case WM_INITDLG: {
      associate_help(hwnd);
      place_window(hwnd, placement::centre);
      limit_entry(hwnd, 902);
      // From diskettes, and from a kit that no drive holds, the boot
      // drive's ZEQCPP is proposed; else the kit's own directory.
      const std::string& kit = p.inst.kit_dir;
      const char kit_drive = kit.size() >= 2 && kit[1] == ':' ? char(std::toupper(static_cast<unsigned char>(kit[0]))) : 0;
      const bool boot = kit_drive == 0 || kit_drive == 'A' || kit_drive == 'B';
      std::string dir = boot ? "ZEQCPP" : directory_part(kit);
      if (!dir.empty() && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
      fill_drive_list(hwnd, 901, 'A', boot ? p.inst.boot_drive : kit_drive);
      WinSetDlgItemText(hwnd, 902, dir.c_str());
      return nullptr;
    }
    case WM_COMMAND:
      switch (SHORT1FROMMP(mp1)) {
        case DID_OK: {
          // No MOVA2.INI is found on a drive the list does not hold, nor under a name with a colon.
          std::string dir;
          uint32_t options = 0;
          if (const ULONG rc = field_path(hwnd, 901, 902, dir) != 0 ? 59 : read_record(dir, options); rc != 0) {
            p.previous_dir.clear();
            show_message(hwnd, rc);
            return nullptr;
          }
          p.previous_dir = dir;
          WinDismissDlg(hwnd, DID_OK);
          return nullptr;
        }
        case 505:
          p.previous_dir.clear();
          WinDismissDlg(hwnd, 505);
          return nullptr;
        default:
          p.previous_dir.clear();
          WinDismissDlg(hwnd, DID_CANCEL);
          return nullptr;
      }
    case WM_CLOSE:
      p.previous_dir.clear();
      WinDismissDlg(hwnd, DID_CANCEL);
      return nullptr;
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

enum class previous_result { cancel, options, verify };

// The previous installation check: from the user profile, or through dialogs 905 and 900.
previous_result check_previous() {
  program& p = prog();
  install::install_plan& plan = p.inst.plan;
  char dir[CCHMAXPATH] = {};
  const bool have_dir = PrfQueryProfileString(HINI_USERPROFILE, kRecordApp, "DIR", nullptr, dir, sizeof dir) > 0;
  uint32_t options = 0;
  if (have_dir && read_options(HINI_USERPROFILE, options) == 0) {
    p.previous_dir = dir;
    p.previous_options = options;
    plan.target_dir = dir;
    plan.options = options;
    p.no_previous = false;
    p.came_through_900 = false;
  } else {
    bool through_900 = false;
    if (have_dir) {
      p.previous_dir = dir;
    } else if (p.previous_dir.empty() || p.came_through_900) {
      const ULONG first = WinDlgBox(HWND_DESKTOP, p.frame, no_previous_proc, 0, 905, nullptr);
      if (first == 505) {
        p.no_previous = true;
        p.previous_dir.clear();
        return previous_result::options;
      }
      if (first != 0) return previous_result::cancel;
      const ULONG second = WinDlgBox(HWND_DESKTOP, p.frame, reinstall_proc, 0, 900, nullptr);
      if (second == 505) {
        p.no_previous = true;
        return previous_result::options;
      }
      if (second != DID_OK) return previous_result::cancel;
      through_900 = true;
    }
    p.came_through_900 = through_900;
    if (read_record(p.previous_dir, options) == 0) {
      // An installation is known: the options dialog shows it, not the defaults.
      p.previous_options = options;
      p.no_previous = false;
      plan.options = options;
      plan.target_dir = p.previous_dir;
    } else {
      p.previous_dir.clear();
      show_message(p.frame, 60);
    }
    if (through_900) return previous_result::verify;
  }
  return previous_result::options;
}

}  // namespace

char update_mode() { return current() ? current()->update_mode : 0; }

void open_options(bool verify) {
  program& p = prog();
  install::install_plan& plan = p.inst.plan;
  if (!verify) {
    const previous_result r = check_previous();
    if (r == previous_result::cancel) {
      WinPostMsg(p.client, WM_INST_OPTIONS_CANCEL, nullptr, nullptr);
      return;
    }
    verify = r == previous_result::verify;
  } else if (!p.previous_dir.empty()) {
    // Update from the menu verifies the known installation, whatever an
    // options dialog or a stopped run left in the plan since.
    plan.target_dir = p.previous_dir;
    plan.options = p.previous_options;
  }
  plan.previous_dir = p.previous_dir;
  plan.previous_options = p.previous_dir.empty() ? 0 : p.previous_options;
  p.verify = verify;
  if (WinLoadDlg(HWND_DESKTOP, p.frame, options_proc, 0, verify ? 3002 : 3000, nullptr) == 0) {
    char name[kMessageRoom] = {};
    WinLoadString(p.hab, 0, 264, sizeof name, name);
    show_message(p.frame, 12, {name});
    WinPostMsg(p.client, WM_INST_OPTIONS_CANCEL, nullptr, nullptr);
  }
}

}  // namespace install_ui
