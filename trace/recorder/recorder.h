// KSYLVO's loading half: the executable and debug-information reader (the
// module table, function tables, code ranges, object-file lists and the
// patches the outline's marks make) and the start of the traced program
// under the debug interface.
//
// Everything here runs on KSYLVO's main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "os2/os2def.h"
#include "os2/pm_types.h"

namespace ksylvo {

inline constexpr int kMaxModules = 100;
inline constexpr int kMaxFunctions = 26213;
inline constexpr int kNamePageSize = 65536;

// Module flags.
inline constexpr std::uint16_t kModuleSymbols = 0x0001;
inline constexpr std::uint16_t kModuleHook = 0x0002;
inline constexpr std::uint16_t kModuleDoscallStub = 0x0004;

// Hook addresses of a module, in this order.
enum Hook { kProfCall, kProfileHook, kProfileHookVAReglink, kProfileHookTag, kProfTrig, kProfUser, kProfInit,
            kProfJump, kProSegPtr, kHookCount };

// A function: its linear address in the traced process, its name entry
// (16-bit length, then the characters, no NUL) in a name page, and its tag
// (object number while reading, object-file index after an object-file
// list was built, procedure id during a run).
struct FunctionRecord {
  std::uint32_t address = 0;
  const std::uint8_t* name = nullptr;
  std::uint16_t tag = 0;
};

std::string name_text(const std::uint8_t* name_entry);

struct ModuleEntry {
  std::uint16_t flags = 0;
  std::uint32_t handle = 0;
  std::uint32_t hooks[kHookCount] = {};
  std::vector<FunctionRecord> functions;  // sorted by address
  std::vector<FunctionRecord> added;      // called addresses no function covers
  std::vector<std::uint32_t> object_sizes;  // each object's virtual size (object - 1), from the LX table
  std::string full_name;                  // as shown and stored
  std::string open_path;                  // the file as it is opened (real path)
  std::size_t base_name = 0;              // offset of the base name in full_name
  const char* base() const { return full_name.c_str() + base_name; }
};

struct CodeRange {
  const FunctionRecord* first = nullptr;
  std::uint16_t count = 0;
  std::uint16_t module = 0;  // 0-based
};

// The traced process as the reader sees it: object addresses and memory.
class Debuggee {
 public:
  virtual ~Debuggee() = default;
  virtual std::uint32_t object_address(std::uint32_t module_handle, std::uint32_t object) = 0;  // 0 on failure
  virtual int read(std::uint32_t address, void* buffer, std::uint32_t length) = 0;                 // 0 on success
  virtual int write(std::uint32_t address, const void* buffer, std::uint32_t length) = 0;          // 0 on success
};

// Message boxes the loading half shows; the trace recorder's window layer
// implements them, tests record them.
class Messages {
 public:
  virtual ~Messages() = default;
  // A message of the program's message table (14: the defective program).
  virtual void table_message(HWND owner, int id, ULONG style) = 0;
  // A formatted message box; true when the user chose OK.
  virtual bool formatted(HWND owner, ULONG style, const std::string& text) = 0;
};

inline constexpr int kMsgUnsupportedLinker = 14;  // ".EXE was linked with an unsupported linker."

// Result of reading a module.
enum class ReadResult { ok, no_functions, end_program };

class Arena;

class Reader {
 public:
  explicit Reader(Debuggee& debuggee, Messages* messages = nullptr);
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // The module table. add_module appends an entry (false when 100 are
  // known or the handle is already there).
  bool add_module(std::uint32_t handle);
  void set_module_name(std::size_t index0, const std::string& full_name, const std::string& open_path);
  std::vector<ModuleEntry>& modules() { return modules_; }
  ModuleEntry& unknown_module() { return unknown_; }

  // Reads one module's debug information (1-based index). end_program: the
  // program itself is not an LX file; message 14 was shown.
  ReadResult read_module_debug_info(std::size_t index1, HWND owner);
  void build_code_ranges();

  // Queries of the outline (indexes 1-based as the outline counts).
  const std::string* query_module(std::size_t index, std::uint16_t& flags) const;  // 0: count in flags
  std::size_t module_count() const { return modules_.size(); }
  ModuleEntry* module_entry(std::size_t index1);
  const char* module_base_name(std::size_t index1);
  // list index 0: the count. Returns the display name or null.
  const std::string* query_object_file(std::size_t module1, std::uint16_t& flags, std::size_t list_index,
                                       std::size_t* count = nullptr);
  // function index 0: the count in *count. Returns the name or null.
  const std::uint8_t* query_function(std::size_t module1, std::size_t list_index, std::size_t function_index,
                                     std::uint16_t& flags, std::size_t* count = nullptr);

  // Patches.
  int activate_module_hooks(std::size_t module1, bool apply);
  int set_function_hook(std::size_t module1, std::size_t list_index, std::size_t function_index, bool enable,
                        bool trigger);
  int disable_function_hook(const ModuleEntry& module, const FunctionRecord& f);
  int redirect_to_trigger(const ModuleEntry& module, const FunctionRecord& f);

  // Lookups.
  bool leading_call(std::uint32_t address, const ModuleEntry& module, std::uint32_t& call_address,
                    std::uint32_t& target);
  const std::uint8_t* lookup_procedure(std::uint32_t address, std::string* module_name, std::uint32_t* offset) const;
  // The module and object (1-based) whose memory holds the address, asking
  // the debuggee where each object lies; 0 when none does.
  std::uint32_t lookup_object(std::uint32_t address, std::string* module_name);
  std::size_t find_code_range(std::uint32_t address) const;
  const std::vector<CodeRange>& code_ranges() const { return ranges_; }
  static const FunctionRecord* find_function_record(std::uint32_t address, const FunctionRecord* array,
                                                    std::size_t count);
  const FunctionRecord* find_function_by_name(const ModuleEntry& module, const char* text, std::size_t length) const;

  bool debug_info_found = false, hook_found = false, doscall_stub_present = false;

  // Test seam: the arena fails after this many more 64 KB blocks (-1: never).
  void fail_arena_after(int blocks);

  struct ObjectFileData;

 private:
  struct Pass;
  bool read_debug_symbols(ModuleEntry& m, Pass& pass);
  bool add_symbol(ModuleEntry& m, Pass& pass, std::uint32_t object, std::uint32_t offset, const char* name,
                  std::size_t length);
  std::uint32_t cached_object_address(const ModuleEntry& m, std::uint32_t object);
  const std::uint8_t* store_name(const std::string& name);
  bool build_object_files(std::size_t module1);

  Debuggee& debuggee_;
  Messages* messages_;
  std::vector<ModuleEntry> modules_;
  ModuleEntry unknown_;
  std::vector<CodeRange> ranges_;
  std::vector<std::uint32_t> range_starts_;
  std::vector<std::size_t> ranges_by_start_;  // range indexes by start address, stable
  std::vector<std::unique_ptr<std::uint8_t[]>> name_pages_;
  std::size_t page_used_ = kNamePageSize;
  std::unique_ptr<Arena> arena_;
  std::unique_ptr<ObjectFileData> object_files_;
  std::size_t object_files_module_ = 0;  // 1-based; 0: none built
  std::uint32_t cache_handle_ = 0, cache_object_ = 0, cache_address_ = 0;
  bool cache_valid_ = false;
};

// ---- Start-up under the debug interface ----

// The debug-interface operations over DosDebug for one traced process.
class DosDebuggee final : public Debuggee {
 public:
  PID pid = 0;
  std::uint32_t object_address(std::uint32_t module_handle, std::uint32_t object) override;
  int read(std::uint32_t address, void* buffer, std::uint32_t length) override;
  int write(std::uint32_t address, const void* buffer, std::uint32_t length) override;
  // A read/write alias at the address (8192 bytes, else 4096); null on
  // failure. Address 0 removes the alias.
  std::uint8_t* map_memory(std::uint32_t address, std::uint32_t* length);
};

// DosQueryModuleName into a 512-byte buffer; empty on failure.
std::string query_module_name(std::uint32_t handle);

struct TracedProgram {
  DosDebuggee debuggee;
  ULONG session = 0;
  std::string program_full_path;  // the real path, as found
  std::unique_ptr<Reader> reader;
  std::uint32_t redirected_from = 0;  // (CS << 16) | EIP before the redirect, 0 when none
};

// Finds the program, starts it as a traced child session, collects its
// modules, reads them and points thread 1 at $$PROFINIT32. Returns 0, an
// OS/2 code, or 0xFFFF after the defective-program message; kEndProgram
// when message 14 ended the start.
inline constexpr ULONG kEndProgram = 0x10000;
ULONG start_traced_program(const std::string& name, const std::string& parameters, HWND owner, Messages& messages,
                           TracedProgram& out);
// DBG_C_Term for the traced process.
void terminate_debuggee(TracedProgram& program);

// ---- The shared control block and event buffer ----

// TraceControlBlock's fields (byte offsets) as KSYLVO and the hook code
// share them; the buffer follows the 448-byte head.
namespace block {
enum : std::uint32_t {
  kFlags = 0, kInitError = 4, kClockHandle = 12, kStartTime = 16, kEndTime = 20, kFullTime = 24, kResumeTime = 28,
  kBufferStart = 32, kBufferLimit = 36, kWritePointer = 40, kWrapPoint = 44, kThreadCount = 76, kThreadAreas = 80,
  kDepthLeft = 88, kCallDepth = 152, kTriggerState = 216, kFileAccessSize = 280, kNameBias = 288,
  kCallOverhead = 292, kReturnOverhead = 296, kUserOverhead = 300, kDeviceName = 304, kLibraryName = 320,
  kHeadSize = 448
};
inline constexpr std::uint16_t kWrapOn = 0x0001, kFileAccessOn = 0x0004, kStopRequested = 0x0008;
inline constexpr std::uint32_t kThreadArea = 4096;
inline constexpr std::uint32_t kLongestRecord = 13;
}  // namespace block

// The run's settings the block is built from.
struct BlockSettings {
  bool time_stamps = false;
  std::uint32_t call_depth[16] = {};
  std::uint32_t buffer_size = 0;  // 64 KB units, 1 to 32
  bool trigger_marked = false, wrap = false, file_access = false;
};

// The block KSYLVO makes for one run and gives to the traced program; its
// own records (thread start, system exception) and the clock it reads.
class ControlBlock {
 public:
  ControlBlock() = default;
  ControlBlock(const ControlBlock&) = delete;
  ControlBlock& operator=(const ControlBlock&) = delete;

  // Builds the block for the started program: allocates and gives it,
  // writes its address at every $$PROSEGPTR32, fills the head, starts the
  // clock; clears every function's procedure-id tag. 0, or the failing
  // allocation's or give's code (then no block is used). No thread with a
  // call depth, or buffer size 0: 0 and no block (made() false).
  ULONG set_up(TracedProgram& program, const BlockSettings& settings);
  bool made() const { return head_ != nullptr; }
  std::uint8_t* head() const { return head_; }
  std::uint32_t address() const;
  std::uint32_t field(std::uint32_t offset) const;
  void set_field(std::uint32_t offset, std::uint32_t value);
  // The per-thread area of a thread (1 to threadCount), or null.
  std::uint8_t* thread_area(std::uint32_t thread) const;

  // A thread-start record for a created thread; 1 when the buffer was full
  // and does not wrap (nothing written), else 0.
  int log_thread_start(std::uint32_t thread);
  // A system-exception record for a last-chance exception.
  void log_system_exception(std::uint32_t number, std::uint32_t thread);
  // KSYLVO's texts of system-exception records; a record's field is an
  // index into it.
  const std::vector<std::string>& texts() const { return texts_; }
  static const char* exception_name(std::uint32_t number);  // "" when not in the table

  // The trace library's clock (CLOCK32), 0 without a clock handle.
  std::uint32_t clock() const;
  bool time_stamps() const { return stamp_ != 0; }

  static constexpr int kMaxExceptionTexts = 500;

  // Test seam: uses memory laid out as a block (below 4 GB, its fields
  // already set) without a program.
  void adopt(std::uint8_t* memory, bool time_stamps) {
    head_ = memory;
    stamp_ = time_stamps ? 4 : 0;
  }

 private:
  bool append(std::uint8_t kind, std::uint32_t field_value);
  std::uint8_t* head_ = nullptr;
  std::uint32_t stamp_ = 0;
  std::uint32_t clock_handle_ = 0;
  bool trigger_marked_ = false;
  int exception_attempts_ = 0;
  std::vector<std::string> texts_;
};

// ---- The trace file and the run ----

// The trace file open for writing, buffered 32 KB, with seeks back into
// the buffered data kept in memory. Once a write fails or falls short,
// nothing more is written: the file keeps what reached it.
class OutputFile {
 public:
  ~OutputFile();
  ULONG create(const std::string& name);  // creates or replaces
  ULONG write(const void* bytes, std::uint32_t count);
  ULONG seek(std::uint32_t position);
  std::uint32_t position() const { return file_position_ + std::uint32_t(write_); }
  ULONG flush();
  void close();
  bool is_open() const { return open_; }

  static constexpr std::size_t kBufferSize = 32768;

 private:
  HFILE handle_ = 0;
  bool open_ = false;
  bool failed_ = false;  // a write failed or fell short: nothing more is written
  std::uint32_t file_position_ = 0;
  std::size_t write_ = 0, high_ = 0;
  std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(kBufferSize);
};

// yy/mm/ddhh:mm:ss of a file's last write, or of now for an empty path;
// "00/00/0000:00:00" when the file cannot be queried.
std::string format_time_stamp(const std::string& path);
// The 16-bit value's decimal digits: right-aligned into the last `width`
// places of buffer (earlier places untouched), or from the start with
// width 0. No NUL. Returns the digit count.
int format_decimal(std::uint16_t value, char* buffer, int width);

// ---- The run's threads and windows ----
// Beside the main thread a run has a timeout thread (when a timeout is
// set), the Application Termination Window with its Stop button and the
// status window, each window on a thread of its own with its own queue.
// The timeout and Stop end the program with DosKillProcess after setting
// the block's stop flag (0x0008); the main thread sees the program end.

// The texts of the run's windows and internal errors; KSYLVO loads them
// from its string table (ids in the comments), the defaults are those.
struct RunTexts {
  std::string events = "Events";                                             // 6273
  std::string bytes = "Bytes";                                               // 6272
  std::string gathering = "Gathering trace events...                ";      // 6251
  std::string flushing = "Flushing buffer...   avoid desktop input!";       // 6252
  std::string terminated = "Application terminated...   please wait. ";     // 6253
  std::string termination_title = "Application Termination Window";         // 6320
  std::string status_title = "SYLVO Status Window";                         // 6321
  std::string stop = "~Stop";                                               // 6277
  std::string no_timeout_thread = "Can't start timeout control thread";     // 6033
  std::string no_termination_thread = "Can't start application termination thread";  // 6034
  std::string no_status_window = "Can't start status window.";              // 6250
  std::string internal_error = "Internal error";                            // 6020
};

struct RunWindowSettings {
  bool show = false;  // the termination and status windows; false: none (a headless run)
  RunTexts texts;
  // Shows a fatal error (a run thread that cannot start, "Internal error  201"
  // when the run mutex cannot be made, "  10N" when it fails) and ends
  // KSYLVO; it must not return. Null: the text goes to stderr and the
  // process ends with exit code 1.
  std::function<void(const std::string& text)> fatal;
};

inline constexpr USHORT kTerminationFrameId = 1100, kStopButtonId = 1101;
inline constexpr char kTerminationClass[] = "Skarven", kStatusClass[] = "status";

// The current run's window frames, 0 when there is none (no run, a headless
// run, or not yet created). Any thread may ask.
HWND run_termination_frame();
HWND run_status_frame();

struct RunSettings {
  BlockSettings block;
  std::uint32_t timeout = 0;  // seconds without a new event while the program runs; 0 none
  RunWindowSettings windows;
};

struct RunResult {
  std::string summary;  // "N events logged to \"FILE\""
  std::string message;  // what ended the run abnormally, or why it failed
  bool large_trace = false, over_one_hour = false, stop_flag = false;
  bool timed_out = false, stop_pressed = false;  // the program was ended by the timeout or by Stop
  bool head_write_failed = false;  // the file could not take its head; nothing ran
  int init_error_message = 0;      // the hook start-up failed: message 5 to 12 of the table says why
  std::uint32_t events = 0;
};

// Runs the started program to its end, draining the buffer into the trace
// file, and completes the file. 0 after a complete run (the file is
// closed), else the failing code (the file is closed and deleted).
ULONG run_trace(TracedProgram& program, OutputFile& file, const std::string& file_name, const RunSettings& settings,
                RunResult& result);
// Test seam: drains a block a program left (see ControlBlock::adopt) into
// the file as the run's only drain, then writes the sections; first the
// last-chance exceptions {number, thread} are logged as the run logs them.
// True unless a write failed.
bool drain_block_for_test(TracedProgram& program, std::uint8_t* block, const RunSettings& settings, OutputFile& file,
                          const std::vector<std::pair<std::uint32_t, std::uint32_t>>& exceptions = {});

}  // namespace ksylvo
