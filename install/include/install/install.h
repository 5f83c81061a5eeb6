// The installer's core: its own double-byte-aware string routines, drive and
// path routines, the CONFIG.SYS editor and the kit description reader.
//
// Routines return 0 or the id of the message to show (a string of the
// installer's resources), unless said otherwise; system return codes are
// passed on where the caller shows them as an insert.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "os2/os2.h"

namespace install {

// ---- Double-byte characters -------------------------------------------------
// A double-byte character is a byte marked in dbcs_table and the byte after
// it; a lead byte before the closing NUL, or last in a counted buffer, is a
// cut character. The double-byte blank is 0x81 0x40. With dbcs_on 0 every
// routine behaves as its C library counterpart.
extern unsigned char dbcs_table[256];
extern uint32_t dbcs_on;

// Fills dbcs_table from the current code page's lead-byte ranges; returns dbcs_on.
uint32_t init_dbcs_table();

void inst_memcpy(void* dst, const void* src, size_t n);  // a cut lead byte is written as a blank
void inst_memmove(void* dst, const void* src, size_t n);
// c above 255 is a double-byte character (lead byte high); c 0 finds the NUL.
const char* inst_strrchr(const char* s, unsigned c);
const void* inst_memchr(const void* buffer, unsigned c, size_t n);
char* inst_strupr(char* s);  // stops at a cut character
int inst_stricmp(const char* a, const char* b);
int inst_strnicmp(const char* a, const char* b, size_t n);
int inst_memicmp(const void* a, const void* b, size_t n);
size_t inst_trim(char* s);  // leading and trailing blanks; the new length
// 1 when s has no cut character; else 0, with *position the index after the
// cut lead byte and, when cut is set, a NUL written over it.
int inst_check_string(char* s, size_t* position, bool cut);
// Removes trailing, then leading blanks, "/" and "\" in place.
void strip_path_separators(char* s);

// Window procedure for a directory entry field: when the field loses the
// focus, and on a key-down Enter or Newline, a cut double-byte character at
// the end of its text is removed. Every message then goes on to the field's
// previous procedure, kept in its first window word (QWL_USER).
MRESULT EXPENTRY entry_subclass_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
// Installs entry_subclass_proc on the dialog item; false when there is no such item.
bool subclass_entry(HWND dlg, USHORT id);

// ---- Drives and paths -------------------------------------------------------
// "/" and "\" both separate. None of these routines changes the process's
// current directory or drive.

// "X:\" of the boot drive into out; 0, or 1 when the system value cannot be read.
ULONG query_boot_drive(std::string& out);
// The running program's directory, ending with its separator: as a drive
// path when a mapped drive holds it.
ULONG query_program_directory(std::string& out);
// A directory named by its host path as a drive path: the letter of the
// drive whose directory holds it (the deepest such drive), ":\" and the rest
// with "\" separators, a separator at the end kept; the path as given when
// no drive holds it, or when it is a drive path already.
std::string drive_form(const std::string& dir);
// 0 when a normal file (no hidden, system or directory entry) of that name exists, else the system's code.
ULONG file_exists(const std::string& path);
bool directory_exists(const std::string& path);
// Creates every missing directory of "X:\a\b\c"; 0 or the first failing
// system code. An empty path is 0.
ULONG make_directory_tree(const std::string& path);
// letter, ":\", rel into out; returns rel's length + 1.
size_t compose_drive_path(char letter, const std::string& rel, std::string& out);
// 0 local, 1 remote, 0xFFFF when the query fails or the drive is of another kind.
ULONG query_drive_kind(char letter);
// The drive's free bytes (clamped to 32 bits); the system's code, out set only on success.
ULONG query_free_space(char letter, uint32_t& out);
// The drives from C to Z of the drive map; with kind 'S' only the local ones.
std::vector<char> list_drives(char kind);
// The file found along PATH; the system's code.
ULONG search_path(const std::string& name, std::string& found);
// dir and part joined by exactly one separator ("C:" and "C:\" are roots).
std::string join_path(const std::string& dir, const std::string& part);
// Whether a path ends with a separator of its own: a double-byte
// character's trail byte equal to "\" is none.
bool ends_with_separator(const std::string& path);

// ---- CONFIG.SYS -------------------------------------------------------------
// One change to CONFIG.SYS.
struct config_row {
  std::string name;          // variable (SET rows) or statement name, compared case-blind
  bool pending = true;       // cleared when the change is made or found made
  bool set_variable = true;  // a "SET name=" line, else a statement such as LIBPATH
  bool trailing_separator = false;  // ";" written after the value
  std::string value;
  char separator = 0;  // placed before a value appended to a list; 0 for none
};

// What the editor found: a TMP line or a trace-driver line of another value,
// and none of the installer's value, so a line of its own was added at the end.
struct config_findings {
  bool other_tmp = false;
  bool other_trace_driver = false;
};

// Applies the rows to a CONFIG.SYS text and returns the new text.
std::string apply_config_rows(const std::string& text, std::vector<config_row>& rows, config_findings& found);

// Reads "X:\CONFIG.SYS" of the boot drive, applies the rows and writes the
// result beside it, then over it; the file and the rows stay as they were on
// any failure.
// 0, or the system's code (ERROR_DISK_FULL for a short write).
ULONG edit_config_sys(std::vector<config_row>& rows, char boot_drive, config_findings& found);

// Writes bytes into a file of that name: beside it first, then over it, so
// that a failed or short write leaves the file as it was. 0 or the system's code.
ULONG replace_file(const std::string& path, const std::string& bytes);

// ---- Kit description --------------------------------------------------------
struct kit_disk {
  std::string label;  // the label file's name, up to 12 characters
  bool needed = false;
};

struct kit_group {
  std::string source;  // packed file on its diskette
  std::string target;  // subdirectory, "" or beginning with a separator
  uint32_t disk = 0;   // 1-based; 0 when missing
  uint32_t mask = 0;   // install_options bits; exactly 0x80000000 copies
  uint32_t size = 0;
  bool selected = false;
};

constexpr uint32_t kCopyOnlyMask = 0x80000000u;

struct kit_description {
  std::vector<kit_disk> disks;
  std::vector<kit_group> groups;
  std::string group_application;  // NAME, up to 339 characters
  uint64_t totals[32] = {};        // bytes per option bit (bits 30 and 31 share entry 30)
  uint64_t grand_total = 0;
};

// Message ids of the kit reader.
constexpr ULONG kMsgOutOfMemory = 2;
constexpr ULONG kMsgKitNotOpened = 4;
constexpr ULONG kMsgKitKeyMissing = 5;

// Reads KITSET.INI (a profile) into kit: 0, 4 (not opened), 5 (a key missing,
// 0 where a value is needed, out of range, or a SRC, TRG or label that leaves
// its directory: a colon anywhere or a ".." component), 2 (out of memory).
ULONG read_kit_description(HAB hab, const std::string& file, kit_description& kit);

// ---- Questions and unpacking ----------------------------------------------
// A question to the user: a message id with its inserts. The answer is the
// continue flag: true to retry (or go on), false when the user stopped.
struct question {
  ULONG message = 0;
  std::vector<std::string> inserts;
};
using ask_fn = std::function<bool(const question&)>;

// Message ids of the unpacking.
constexpr ULONG kMsgUnpackNothing = 24;    // exit code 1
constexpr ULONG kMsgUnpackNotWritten = 27;  // exit code 2
constexpr ULONG kMsgUnpackStart = 28;       // the unpacker did not start
constexpr ULONG kMsgUnpackStopped = 29;     // exit code 3
constexpr ULONG kMsgUnpackError = 30;       // any other exit code
constexpr ULONG kMsgCopyFailed = 53;
constexpr ULONG kMsgUnpackEnded = 55;  // ended other than by exiting

struct unpack_context {
  std::string target_dir;  // holds ZUPKA.EXE
  ask_fn ask;
  PID child = 0;  // the running unpacker, for an exit routine to end
};

// Installs one group from `source` (full path) into `group_dir`: a copy for
// the copy-only mask, else ZUPKA.EXE with source, group_dir and "/C" as its
// three arguments. Failures are asked and retried; 1 done, 0 stopped.
int run_unpacker(unpack_context& ctx, uint32_t mask, const std::string& source, const std::string& group_dir);

// Copies `from` over `to` (a file name or a directory), first making an
// existing target writable, then the copy; failures ask message 53 and are
// retried. 1 done, 0 stopped.
int copy_replacing(const ask_fn& ask, const std::string& from, const std::string& to);

// Makes a file readable and writable; 0 or the system's code (a missing file is 0).
ULONG make_writable(const std::string& path);

// A working copy of a file that may replace an earlier file of its name: the
// earlier file is moved aside first and put back by restore().
class working_copy {
 public:
  working_copy() = default;
  working_copy(const working_copy&) = delete;
  working_copy& operator=(const working_copy&) = delete;
  ~working_copy() { restore(); }
  // Copies from to to, keeping an earlier to; 0 or the system's code. A
  // copy made before (of this or another file) is taken back first; when
  // that fails nothing else is done, and its question is in *failed.
  ULONG make(const std::string& from, const std::string& to, question* failed = nullptr);
  // Deletes the copy and puts the earlier file back, then deletes the
  // earlier file's kept copy: 0, or the system's code of the step that
  // failed with its question in *failed (18 with the file that cannot be
  // deleted, 53 with the kept name and the file it cannot be copied back
  // onto). A step that failed is taken up again by the next call.
  ULONG restore(question* failed = nullptr);

 private:
  std::string path_, kept_;
  bool made_ = false;
};

// The loader's request: byte 0 = 3, the other 351 bytes 0.
constexpr size_t kLoaderRequestSize = 352;

// When the loader runs (its shared memory \SHAREMEM\qvrnload exists), waits
// at most wait_ms for its pipe and sends it the request. Nothing is asked: a
// loader that never answers only costs the wait. true when the request went out.
bool notify_loader(ULONG wait_ms);

// ---- The configuration phase ----------------------------------------------
// install_options bits used here.
constexpr uint32_t kOptDebugger = 1u << 9;
constexpr uint32_t kOptCompiler = 1u << 10;
constexpr uint32_t kOptLanguageRef = 1u << 11;
constexpr uint32_t kOptClassRef = 1u << 12;
constexpr uint32_t kOptUiRef = 1u << 13;
constexpr uint32_t kOptCollectionRef = 1u << 15;
constexpr uint32_t kOptBrowser = 1u << 18;
constexpr uint32_t kOptTraceRecorder = 1u << 19;
constexpr uint32_t kOptCLibraryRef = 1u << 26;
constexpr uint32_t kOptHost21 = 1u << 8;   // project host 2.1 support
constexpr uint32_t kOptHost11 = 1u << 16;  // project host 1.1 support

// Message ids of the configuration phase.
constexpr ULONG kMsgOutOfMemoryPhase = 17;
constexpr ULONG kMsgFileError = 18;
constexpr ULONG kMsgNoDirectory = 20;
constexpr ULONG kMsgBackupFailed = 21;
constexpr ULONG kMsgCancelled = 12;

// The installation, as the option dialogs leave it.
struct install_plan {
  uint32_t options = 0;
  std::string target_dir;  // full path without trailing separator; a root keeps it ("C:\")
  std::string tmp_dir;     // the TMP directory chosen in dialog 920, "" for default_tmp_directory
  std::string system_dir;  // the local system directory chosen (with its trailing "\"), "" for none
  bool update_config_sys = false;
  std::string previous_dir;  // a previous installation's directory, "" for none
  uint32_t previous_options = 0;
  std::string host11_dir;  // project host 1.1's directory, "" when it is not installed
  std::string host21_dir;  // project host 2.1's directory, "" when it is not installed
  uint32_t needed_bytes = 0;  // the progress total
};

// The installation directory as the phase writes it into paths: a root
// shortened to its drive letter and colon.
std::string short_target(const install_plan& plan);

// The CONFIG.SYS editor runs 1 to 8 for the plan (runs 4 to 8 only for the
// references chosen), each a table of rows.
std::vector<std::vector<config_row>> config_runs(const install_plan& plan);

// MOVAENV.CMD: its directory and its text for mode 0 (installation), 1
// (update with CONFIG.SYS) or 2 (update without).
std::string environment_directory(const install_plan& plan);
std::string environment_text(const install_plan& plan, int mode);
// The TMP directory of an installation when dialog 920 chose none: <t>\TMP,
// or TMP in dialog 910's local directory for a remote target; and the one it
// configures (dialog 920's choice first).
std::string default_tmp_directory(const install_plan& plan);
std::string tmp_directory(const install_plan& plan);
// Writes it: 0, 20 (directory not made; path = that directory), 18 (file
// error; path = the file), with rc the system's code.
ULONG write_environment_file(const install_plan& plan, int mode, std::string& path, ULONG& rc);

// The installation record (application "ZEQCPP201", keys "DIR" and the
// 4-byte "OPTIONS"): into MOVA2.INI of the target in mode 0, into the user
// profile always; the options are joined with a previous installation's.
// 0, or 18 with path the profile that could not be written and rc the
// cause its profile call left (WinGetLastError's id).
ULONG write_install_record(install_plan& plan, int mode, std::string& path, ULONG& rc);

// What the backup dialog answers: skipped, copied (the dialog made the copy
// under a name of the user's), or cancelled.
struct backup_answer {
  enum { skip, copied, cancel } action = cancel;
};
using backup_dialog_fn = std::function<backup_answer(const std::string& path, const std::string& proposed)>;

// The dialog's copy: path over name, an existing file of that name replaced;
// 0 or the system's code.
ULONG copy_backup(const std::string& path, const std::string& name);

// Backs up a file as NAME.BAK: skipped when the file is missing, made when no
// backup exists (a failed copy shows message 21 through `ask`), else, and
// after a failed copy, the dialog proposes the name. 0 done or skipped, 12
// cancelled.
ULONG backup_file(const std::string& path, const backup_dialog_fn& dialog, const ask_fn& ask);

// ---- Desktop objects --------------------------------------------------------
// The desktop folder's title: the program's string 270.
constexpr const char* kDesktopFolderTitle = "Zeq Quillon Tools 2.01";
// Message ids of the desktop objects.
constexpr ULONG kMsgFolderFailed = 1;            // the folder not created or not set
constexpr ULONG kMsgObjectFailed = 3;            // a program object not created or not set
constexpr ULONG kMsgHostObjectNotCreated = 76;   // inserts: the title and the shell's error id
constexpr ULONG kMsgHostObjectNotSet = 78;       // inserts: the title
constexpr ULONG kMsgLocationMissing = 224;       // inserts: the location's object id

// A program object for the command window and for each tool and reference
// of the plan, replacing objects of the same id, each in the folder
// "<ZEQCPP201FOLDER>" (made when missing, its background and icon set before
// every object); status 268 before each object but the utilities reference,
// ahead of its folder step. A failure is asked (the
// folder's message 1, a program object's 3, with the title) and retried;
// after the trace recorder's object the trace driver is copied into a chosen
// system directory (53). 0 done, or the message the user stopped at.
ULONG create_desktop_objects(const install_plan& plan, const ask_fn& ask,
                             const std::function<void(ULONG)>& status = {});

// The project host's objects in the toolset's folder: the actions profile
// "<FDL_PROFILE_CPP>" with the compile, link and debug action lines, the
// sample folder "<FDL_CPP_COMPPROJ>", the sample projects
// (create_sample_projects), then the six trace-analysis lines (with the trace
// recorder) and the browse line (with the browser), each applied by itself.
// Each failure is asked (224, 76, 78, 77) and retried; 0 done, or the message
// the user stopped at.
ULONG create_host_objects(const install_plan& plan, const ask_fn& ask);

// A sample project of the kit: its directory below the installation's FENDRL
// directory, its files, and its object on host 2.1.
struct sample_project {
  const char* title;
  const char* object_id;
  const char* directory;  // below FENDRL
  const char* exe;
  const char* makefile;
  const char* project_file;  // the host 1.1 project file in that directory
};
const std::vector<sample_project>& sample_projects();

constexpr ULONG kMsgObjectNotDestroyed = 77;  // inserts: the title

// The host 2.1 sample projects: one QVTLProject object per sample in the
// sample folder, replacing objects of the same id. A failure is asked (76, 78,
// 77) and retried; 0 done, or the message the user stopped at.
ULONG create_sample_projects(const install_plan& plan, const ask_fn& ask);

// ---- Project files of host level 1.1 ---------------------------------------
// magic 0xFFFE; strings 1 to 5 NUL-terminated (at most 100, max path - 1 three
// times, 259 characters); six blocks, each a 16-bit length and its bytes.
// Little-endian. The older layout 0xFFFF has strings 1 to 3, a 16-bit count
// and that many strings; it is read and written in the 0xFFFE layout.
struct project_file {
  std::string strings[5];
  std::string blocks[6];  // in file order
};

constexpr ULONG kPrjInvalid = 9999;
constexpr ULONG kPrjNoMemory = 9998;

// Parses a project file: 0 or 9999.
ULONG parse_project_file(const std::string& bytes, project_file& out);
std::string format_project_file(const project_file& prj);

// Reads source, sets string 2 to project_dir, upper-cases strings 2 to 4 and
// writes destination beside itself, then over it. 0, 9999 (not a project
// file), 9998 (out of memory) or the system's code.
ULONG rewrite_project_file(const std::string& source, const std::string& destination, const std::string& project_dir);

// ---- Host level 1.1 tool registration -------------------------------------
// A tool as the host's registration program takes it.
struct host11_tool {
  std::string title;    // the program object's title
  std::string program;  // below the installation directory ("\\BIN\\KTVL.EXE")
  std::string invoke = "%f", promtype = "0", prompt, prgmtype = "3", session = "0";
};

host11_tool trace_recorder_tool();
host11_tool browser_tool();

// The resource script NIMBAR.RC for a tool: its string table, closed by END.
std::string nimbar_rc_text(const host11_tool& tool, const std::string& install_dir, int codepage);

// Writes NIMBAR.RC into the installation directory, runs MAKEINI.EXE (found
// along PATH) on it and NIMBAR.EXE of the host's BIN directory on the profile
// made, and deletes both files. The two programs' results are not examined,
// only the removal of the files: a failed write or delete (NIMBAR.INI missing
// because MAKEINI did not make it, too) asks message 18 and the registration
// is run again. 0 done, 18 stopped.
ULONG register_host11_tool(const host11_tool& tool, const std::string& install_dir, const std::string& host11_dir,
                           int codepage, const ask_fn& ask);


constexpr ULONG kMsgPrjInvalid = 54;  // inserts: the source

// Installs the toolset's host profile: QVRNMOVA.PRF of the installation's
// FENDRL directory to QVRNMOVA.REN beside it, that to QVRNMOVA.PRF of the host
// 1.1 directory, then the .REN file deleted. A failed copy or delete asks
// message 53 and the exchange is repeated; 0 done, 53 stopped.
ULONG exchange_host_profile(const install_plan& plan, const ask_fn& ask);

// Rewrites each sample's project file into the host 1.1 directory with its
// sample directory: 9999 asks 54, 9998 asks 17, any other failure 18; each is
// retried. 0 done, or the message the user stopped at.
ULONG rewrite_host11_samples(const install_plan& plan, const ask_fn& ask);

// ---- The configuration phase: its steps in order ----------------------------
// Status line ids, in the order the phase shows them.
constexpr ULONG kStatusConfigSys = 266;
constexpr ULONG kStatusCommandFile = 267;
constexpr ULONG kStatusDesktop = 268;
constexpr ULONG kStatusTmp = 269;
constexpr ULONG kStatusHost11 = 273;
constexpr ULONG kStatusHost21 = 275;

// The result of a stopped or failed phase (and of a stopped installation).
constexpr ULONG kPhaseStopped = 4102;

struct phase_io {
  ask_fn ask;                         // every failure: true retries the step
  std::function<void(ULONG)> status;  // a status line id; may be empty
  char boot_drive = 'C';
  config_findings found;        // set by the CONFIG.SYS runs: messages 67 and 73 follow
  bool config_updated = false;  // CONFIG.SYS was edited
};

// Mode 0 installation, 1 update with CONFIG.SYS, 2 update without: CONFIG.SYS,
// MOVAENV.CMD, desktop objects, host 2.1 support, TMP (mode 0, or one in
// dialog 910's directory), host 1.1 support, then the installation record.
// 0 complete, 4102 stopped.
ULONG configuration_phase(install_plan& plan, int mode, phase_io& io);

// ---- The worker ---------------------------------------------------------------
// What the worker tells the main thread besides its questions; each may be empty.
struct worker_io {
  ask_fn ask;
  std::function<void(const std::string& from, const std::string& to)> copying;  // "" "" clears
  std::function<void(uint32_t done)> progress;                                  // bytes of the groups done
  std::function<void(ULONG)> status;                                            // a status line id
};

constexpr ULONG kMsgInsertDisk = 14;  // inserts: the diskette's number

// An installation as the worker runs it. The working copies of KITSET.INI and
// KITSET.HLP live here so that they are restored however the program ends.
struct installation {
  std::string kit_dir;  // ends with its separator
  char boot_drive = 'C';
  kit_description kit;
  install_plan plan;
  unpack_context unpack;
  ULONG loader_wait_ms = 10000;  // the longest wait for the loader's pipe
  phase_io phase;                // the configuration phase's findings
  working_copy kit_ini, kit_help, zupka;  // zupka: ZUPKA.EXE in the target
  bool help_copied = false;
  ULONG max_path = CCHMAXPATH;  // the system's, read by the preparation
};

constexpr ULONG kMsgNoHelpCopy = 6;  // inserts: the help file's copy, the system's code
constexpr ULONG kMsgNoMaxPath = 9;   // inserts: the system's code

// Preparation: the system's maximum path length, kit directory and boot
// drive, KITSET.INI copied to the boot drive's root and read, KITSET.HLP
// copied to its OS2\HELP directory. 0, or the message that ends the program
// (9, 32, 53, 4, 5, 2); a failed help copy clears help_copied and is told
// (message 6) through `tell`, when given. With failure set, the failing
// message and its inserts go there too.
ULONG prepare_installation(HAB hab, installation& inst, question* failure = nullptr, const ask_fn& tell = {});

// Selects the groups whose mask shares a bit with the plan's options.
void select_groups(installation& inst);

// The installation: for each needed diskette (asked by message 14 until its
// label file is in the kit directory) its selected groups, unpacked into the
// target directory; the first diskette (label QVRN_1) first notifies the
// loader, copies ZUPKA.EXE into the target and deletes SYSLEVEL.VQ2 and
// SYSLEVEL.VQ5 there. Then the configuration phase in mode 0. 0 complete,
// 4102 stopped.
ULONG run_installation(installation& inst, worker_io& io);

// The update: mode '1' runs the configuration phase with CONFIG.SYS, '2'
// without; any other does nothing (0). 0 complete, 4102 stopped.
ULONG run_update(installation& inst, char mode, worker_io& io);

// ---- The worker thread and the question protocol ------------------------------
// Messages between the threads (WM_USER + n).
constexpr ULONG WM_INST_ASK = 4097;         // mp1 the message id, mp2 the const question*
constexpr ULONG WM_INST_NOWINDOW = 4098;    // to the prompt dialog: mp1 the message that ends the program, mp2 the const question*
constexpr ULONG WM_INST_RUN = 4099;         // to the worker: the installation
constexpr ULONG WM_INST_QUIT = 4100;        // to the worker: end its message loop
constexpr ULONG WM_INST_COPYING = 4101;     // mp1, mp2: const char* from and to
constexpr ULONG WM_INST_STOPPED = 4102;     // to the status or update dialog
constexpr ULONG WM_INST_DONE = 4103;        // to the status or update dialog
constexpr ULONG WM_INST_PROGRESS = 4104;    // mp1 the bytes done
constexpr ULONG WM_INST_STATUS = 4105;      // mp1 the status line id
constexpr ULONG WM_INST_UPDATE = 4113;      // to the worker: mp1 the mode character

constexpr const char* kQuestionSemaphore = "\\SEM32\\KITSET.SEM";

// What the two threads share. The main thread creates the semaphore (its name
// keeps a second installer from starting) and the windows; it writes
// continue_flag only while the worker waits.
struct installer_state {
  HEV question_sem = 0;
  volatile ULONG continue_flag = 0;
  HWND main_frame = 0;     // receives 4098
  HWND prompt_dialog = 0;  // receives WM_CLOSE when the preparation is done
  HWND status_dialog = 0;  // the installation's questions and progress
  HWND update_dialog = 0;  // the update's questions and result
  HWND thread_window = 0;  // the worker's object window, set before the prompt closes
  installation* inst = nullptr;
  HEV prompt_ready = 0;  // posted by the prompt dialog once it exists
  question failure;      // the message and inserts of 4098
};

// Creates \SEM32\KITSET.SEM into state: 0, or ERROR_DUPLICATE_NAME while
// another installer runs.
ULONG create_question_semaphore(installer_state& state);

// Resets the semaphore, posts the message to the window and waits until the
// main thread posts the semaphore. Returns the continue flag.
bool ask_main(installer_state& state, HWND window, ULONG msg, MPARAM mp1, MPARAM mp2);

// Starts the worker thread: it waits until the prompt dialog exists
// (prompt_ready), prepares, creates its object window, closes the prompt
// dialog through ask_main and serves 4099, 4113 and 4100. A failed start of
// its PM or queue, a failed preparation or a failed object window posts 4098
// to the prompt dialog with `failure` and ends the thread. The question
// semaphore and prompt_ready exist before it starts.
ULONG start_worker(installer_state& state, TID& tid);

}  // namespace install