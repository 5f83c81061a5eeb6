// The trace file: its buffered output, the run driver, the drain of the
// shared buffer into the compact event stream, and the closing sections.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "os2/bseerr.h"
#include "os2/dos_debug.h"
#include "os2/dos_except.h"
#include "os2/dos_files.h"
#include "os2/dos_misc.h"
#include "os2/dos_sem.h"
#include "os2/dos_timer.h"
#include "reader_internal.h"
#include "run_threads.h"

namespace ksylvo {

// ---- OutputFile ----

OutputFile::~OutputFile() { close(); }

// Opens the file write-only, creating it or replacing an existing one. It resets the buffer
// indices and the file position so that a reused OutputFile starts again at byte 0. The DosOpen
// code is returned as it is, and open_ is set only when that code is NO_ERROR.
ULONG OutputFile::create(const std::string& name) {
  ULONG action = 0;
  const ULONG rc = DosOpen(name.c_str(), &handle_, &action, 0, FILE_NORMAL,
                           OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_REPLACE_IF_EXISTS,
                           OPEN_FLAGS_FAIL_ON_ERROR | OPEN_FLAGS_SEQUENTIAL | OPEN_SHARE_DENYREADWRITE |
                               OPEN_ACCESS_WRITEONLY,
                           nullptr);
  open_ = rc == NO_ERROR;
  failed_ = false;
  file_position_ = 0, write_ = high_ = 0;
  return rc;
}

ULONG OutputFile::flush() {
  // After a failed or short write the file keeps what reached it: the
  // buffer is never written again, which would repeat its start after
  // the bytes that did get through.
  if (failed_) return 1;
  // The end is the larger of write_ and high_ because a seek back into the buffer moves write_
  // below bytes already buffered, and high_ keeps them. For example, after 100 bytes are buffered,
  // a seek to buffer offset 10 and a 2-byte write leave write_ at 12 and high_ at 100, and all 100
  // bytes are written.
  const std::size_t end = std::max(write_, high_);
  if (end == 0 || !open_) return NO_ERROR;
  ULONG done = 0;
  const ULONG rc = DosWrite(handle_, buffer_.data(), ULONG(end), &done);
  // A short write is a failure even when DosWrite reports success; then the code 1 is returned in
  // its place.
  if (rc != NO_ERROR || done != end) {
    failed_ = true;
    return rc != NO_ERROR ? rc : 1;
  }
  // file_position_ always names the file offset of buffer byte 0, so it moves on by exactly what
  // reached the file.
  file_position_ += std::uint32_t(end);
  write_ = high_ = 0;
  return NO_ERROR;
}

// Copies into the buffer and flushes only when the buffer is full, so small writes cost no system
// call. After a seek inside the buffer, writing overwrites the bytes already there. The first
// failing flush code is returned, and bytes copied before it stay in the buffer.
ULONG OutputFile::write(const void* bytes, std::uint32_t count) {
  const auto* from = static_cast<const std::uint8_t*>(bytes);
  while (count) {
    if (write_ == kBufferSize) {
      if (ULONG rc = flush()) return rc;
    }
    const std::size_t n = std::min<std::size_t>(count, kBufferSize - write_);
    std::memcpy(buffer_.data() + write_, from, n);
    write_ += n, from += n, count -= std::uint32_t(n);
  }
  return NO_ERROR;
}

// A target within the buffered range [file_position_, file_position_ + end] only moves write_, and
// high_ keeps the old end. For example, with file_position_ 4096 and 300 bytes buffered,
// seek(4100) sets write_ to 4 and high_ to 300. Any other target flushes and moves the real file
// pointer.
ULONG OutputFile::seek(std::uint32_t at) {
  const std::size_t end = std::max(write_, high_);
  if (at >= file_position_ && at <= file_position_ + end) {
    high_ = end;
    write_ = at - file_position_;
    return NO_ERROR;
  }
  if (ULONG rc = flush()) return rc;
  ULONG actual = 0;
  if (ULONG rc = DosSetFilePtr(handle_, LONG(at), FILE_BEGIN, &actual)) return rc;
  file_position_ = at;
  return NO_ERROR;
}

// open_ gates the close, so the destructor's call after an explicit close does nothing. The result
// of the last flush is not checked here.
void OutputFile::close() {
  if (!open_) return;
  flush();
  DosClose(handle_);
  open_ = false;
}

// ---- Formatting ----

std::string format_time_stamp(const std::string& path) {
  // The 16 characters are laid out as YY/MM/DDhh:mm:ss: the day is followed directly by the hours.
  // When the path cannot be queried, the template comes back with every digit 0.
  std::string out = "00/00/0000:00:00";
  auto two = [&](std::size_t at, unsigned v) {
    // Only the two lowest decimal digits are written; a value of 100 or more loses its hundreds.
    out[at] = char('0' + v / 10 % 10);
    out[at + 1] = char('0' + v % 10);
  };
  unsigned year, month, day, hours, minutes, seconds;
  // An empty path means the current date and time. Any other path means the file's last-write
  // time.
  if (path.empty()) {
    DATETIME dt{};
    DosGetDateTime(&dt);
    year = dt.year, month = dt.month, day = dt.day, hours = dt.hours, minutes = dt.minutes, seconds = dt.seconds;
  } else {
    FILESTATUS3 fs{};
    if (DosQueryPathInfo(path.c_str(), FIL_STANDARD, &fs, sizeof fs) != NO_ERROR) return out;
    // The file date counts years from 1980 and stores seconds halved, which is why the seconds are
    // doubled.
    year = 1980 + fs.fdateLastWrite.year, month = fs.fdateLastWrite.month, day = fs.fdateLastWrite.day;
    hours = fs.ftimeLastWrite.hours, minutes = fs.ftimeLastWrite.minutes, seconds = 2 * fs.ftimeLastWrite.twosecs;
  }
  two(0, year % 100), two(3, month), two(6, day), two(8, hours), two(11, minutes), two(14, seconds);
  return out;
}

// Writes at most five digits, which is enough for any 16-bit value. A width of 0 writes the digits
// left-aligned and returns how many there are. A nonzero width right-aligns the digits in
// buffer[0..width-1] and leaves the cells to their left untouched. For example, 42 with width 4
// fills buffer[2..3] with "42" and returns 2; 123 with width 1 writes only '3'.
int format_decimal(std::uint16_t value, char* buffer, int width) {
  char digits[5];
  int n = 0;
  do {
    digits[n++] = char('0' + value % 10);
    value /= 10;
  } while (value && n < 5);
  if (width == 0) {
    for (int i = 0; i < n; ++i) buffer[i] = digits[n - 1 - i];
    return n;
  }
  int written = 0;
  for (int i = 0; i < n && written < width; ++i, ++written) buffer[width - 1 - i] = digits[i];
  return written;
}

namespace {

using namespace block;

// These are the fixed file offsets of TINFO and TRACE. 24 header bytes plus 96 directory bytes
// give 120. 120 plus TINFO's 126 bytes gives 246, where the event stream begins.
constexpr std::uint32_t kTinfo = 120, kTrace = 246;
// Exception numbers that are stopped with continue-stop and then followed by Go. They never cause
// a drain and are never passed to the program's handlers.
constexpr std::uint32_t kProcessTerminate = 0xC0010001, kAsyncProcessTerminate = 0xC0010002;

// Little-endian store and load helpers, used for every field of the file head, TINFO and raw
// records.
void le16(std::uint8_t* p, std::uint32_t v) { p[0] = std::uint8_t(v), p[1] = std::uint8_t(v >> 8); }
void le32(std::uint8_t* p, std::uint32_t v) { le16(p, v), le16(p + 2, v >> 16); }
std::uint32_t rd32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }
std::uint16_t rd16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }

// Printable ASCII only; user texts and key names end at the first byte outside 32..126.
bool printable(std::uint8_t c) { return c >= 32 && c <= 126; }

// The writer of one run.
class Writer {
 public:
  // The reader is taken from the program once, so procedure lookups and module lists all go
  // through that single reader.
  Writer(TracedProgram& program, OutputFile& file, const RunSettings& settings)
      : program_(program), reader_(*program.reader), file_(file), settings_(settings) {}

  ULONG run(const std::string& file_name, RunResult& result);
  // Drains a control block that is handed in, with no program run. The head is written and the
  // block is adopted. The given exceptions are logged into it, and finished_ makes the drain the
  // last one. The closing sections follow. It returns false once any write has failed.
  bool drain_only(std::uint8_t* block, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& exceptions) {
    prepare_head();
    const std::string date = format_time_stamp("");
    std::memcpy(tinfo_, date.data(), 16);
    block_.adopt(block, stamped_);
    for (const auto& [number, thread] : exceptions) block_.log_system_exception(number, thread);
    finished_ = true;
    if (write_head() != NO_ERROR) return false;
    drain();
    if (!stop_) write_procedures();
    if (!stop_) write_user_section();
    if (!stop_) finish();
    return !stop_;
  }

 private:
  // The state of one traced thread, indexed by the low nibble of a raw record. ids[depth] holds
  // the procedure id open at each depth from 1 to 127; index 0 is never set. User strings are
  // keyed by that id.
  struct Thread {
    int depth = 0;
    std::uint16_t ids[128] = {};
    std::uint32_t events = 0;
    std::uint32_t open_address = 0, open_position = 0;  // a DosOpen call waiting for its name
  };
  // One TUSER entry. Its position in texts_ plus 1 is the index that user events carry.
  struct UserText {
    std::int32_t key;
    std::uint32_t address;
    std::string text;
  };
  // The id of a DosOpen call named after a key. The same address and name always reuse one id.
  struct Keyed {
    std::uint32_t address;
    std::string name;
    std::uint16_t id;
  };

  // Events of the debug interface.
  enum class Event { drain, ended, abnormal };
  ULONG next_event(Event& kind);
  ULONG run_debuggee(uDB_t& b);
  void add_module(std::uint32_t handle);

  // The stream.
  void out(const std::uint8_t* bytes, std::uint32_t n) {
    if (stop_) return;
    if (file_.write(bytes, n) != NO_ERROR) stop_ = true;
  }
  void thread_switch(int t);
  void put_delta_item(std::uint8_t first_short_hi, std::uint32_t word_base, std::uint32_t index, std::uint32_t short_max,
                      std::uint32_t long_first, std::uint32_t delta, bool force_long, std::uint32_t* position);
  // Before a held-back thread start: tracing resumes one tick after the
  // stop, unless the clock still reads fullTime (a virtual clock stands
  // still while the program is stopped, a short drain may take less than a
  // tick): the records that follow would be stamped before resumeTime and
  // their deltas wrap.
  void resume_after_stop() {
    const std::uint32_t full = block_.field(kFullTime);
    block_.set_field(kResumeTime, block_.clock() == full ? full : full + 1);
  }
  // Unsigned subtraction gives the forward distance even across a clock wrap. For example, a
  // reference of 0xFFFFFFF0 and a stamp of 0x10 give a delta of 0x20. Every use moves the
  // reference to the new stamp.
  std::uint32_t delta_to(std::uint32_t stamp) {
    const std::uint32_t d = stamp - reference_;
    reference_ = stamp;
    return d;
  }
  void write_call(int t, std::uint16_t id, std::uint32_t delta, bool force_long, std::uint32_t* position);
  void write_return(int t, std::uint32_t delta, bool zero_short);
  void write_user(int t, std::uint32_t index, std::uint32_t delta);
  void time_marker(std::uint32_t stamp);
  // TINFO 96 adds up the hook overhead. When the event's delta is smaller than the overhead and
  // below 65536, the delta itself is added, so no event counts more overhead than the time it
  // took. With an overhead of 50, a delta of 30 adds 30 and a delta of 80 adds 50.
  void add_overhead(std::uint32_t overhead, std::uint32_t delta) {
    if (stamped_) tinfo32(96, tinfo32(96) + (delta < overhead && delta < 65536 ? delta : overhead));
  }
  void count(int t) { ++threads_[t].events, ++events_; }
  void deeper(int t, std::uint16_t id);

  std::uint16_t procedure_id(std::uint32_t address, bool& dos_open);
  std::uint16_t named_procedure_id(std::uint32_t key, std::uint32_t address);
  std::uint32_t user_string(std::uint32_t address, const std::string* text, std::int32_t key);
  std::string program_text(std::uint32_t address);

  void drain();
  void unwrap();
  std::uint32_t raw_length(const std::uint8_t* at, std::uint32_t mask);
  void encode(const std::uint8_t* rec, std::uint32_t length);

  void write_procedures();
  void write_user_section();
  void finish();

  // TINFO fields are read and written little-endian at fixed byte offsets into tinfo_, which
  // finish later writes over the first copy on disk.
  std::uint32_t tinfo32(std::uint32_t off) const { return rd32(tinfo_ + off); }
  void tinfo32(std::uint32_t off, std::uint32_t v) { le32(tinfo_ + off, v); }
  std::uint16_t tinfo16(std::uint32_t off) const { return rd16(tinfo_ + off); }
  void tinfo16(std::uint32_t off, std::uint32_t v) { le16(tinfo_ + off, v); }
  void prepare_head();
  ULONG write_head();

  TracedProgram& program_;
  Reader& reader_;
  OutputFile& file_;
  const RunSettings& settings_;
  ControlBlock block_;
  bool stamped_ = false;
  // The number of stamp bytes in each raw record: 4 when stamped, otherwise 0. Record kinds 0x60
  // and 0x70 never carry a stamp.
  std::uint32_t stamp_ = 0;
  // These are kept in memory for the whole run because finish writes them again at offset 0 with
  // the final values. The directory has six 16-byte entries.
  std::uint8_t header_[24] = {}, directory_[96] = {}, tinfo_[126] = {};

  Thread threads_[16];
  // A single counter hands out ids to function records, added addresses and keyed entries alike,
  // starting at 1. A tag of 0 means a record was never used.
  std::uint16_t next_id_ = 0;
  // The stamp of the last written event; each delta is measured from it.
  std::uint32_t reference_ = 0;
  // The first drain sets the reference to the start time and copies the overheads into TINFO.
  // first_call_ lets only the first call's stamp reach TINFO 84.
  bool drained_ = false, first_call_ = true;
  // Starts at -1 so that the first event always writes a thread switch.
  int last_thread_ = -1;
  // The kind of the last item written. A return after a return and a user event after a return are
  // counted in TINFO.
  enum class Last { none, thread, call, ret, user } last_ = Last::none;
  std::uint32_t events_ = 0;
  std::vector<UserText> texts_;
  std::map<std::uint32_t, std::string> key_names_;
  std::vector<Keyed> keyed_;
  bool stop_ = false;

  // Run state.
  std::unique_ptr<RunThreads> run_threads_;
  bool finished_ = false, thread_pending_ = false;
  bool signalled_ = false;  // the drain comes from the buffer-full signal
  std::uint32_t pending_thread_ = 0;
  // 0 marks a breakpoint stop, which gives the "Int 3 Instruction" heading. 1 and 3 mark the other
  // abnormal stops, and a process end stores the notification's Value here.
  int final_record_ = 0;
  std::uint32_t final_address_ = 0;
  Event final_kind_ = Event::ended;
};

// The header, the section directory and TINFO's stamp flag, as first written.
void Writer::prepare_head() {
  // Whether raw records carry stamps is decided once, here, from the settings.
  stamped_ = settings_.block.time_stamps;
  stamp_ = stamped_ ? 4 : 0;
  // TINFO 62 records whether the stream is stamped.
  tinfo16(62, stamped_ ? 0xFFFF : 0);
  le32(header_, 0x5019EB1F);
  le16(header_ + 4, 3), le16(header_ + 6, 6);
  const char* names[6] = {"TINFO", "TRACE", "TPROCS", "TUSER", "TDATA", "NOTES"};
  // Each directory entry holds its name at byte 0, zero-padded because directory_ starts zeroed,
  // its file offset at byte 8 and its length at byte 12.
  for (int i = 0; i < 6; ++i) std::memcpy(directory_ + 16 * i, names[i], std::strlen(names[i]));
  // Only TINFO's offset and length and TRACE's offset are known now. The later sections fill in
  // the rest, and finish writes the whole head again.
  le32(directory_ + 8, kTinfo), le32(directory_ + 12, 126), le32(directory_ + 16 + 8, kTrace);
}

ULONG Writer::write_head() {
  // The three fixed parts go out in order, and the first failure ends the sequence. The same
  // routine writes the first copy and the final one at offset 0.
  ULONG rc = file_.write(header_, sizeof header_);
  if (!rc) rc = file_.write(directory_, sizeof directory_);
  if (!rc) rc = file_.write(tinfo_, sizeof tinfo_);
  return rc;
}

void Writer::add_module(std::uint32_t handle) {
  // Only a module that the reader newly accepts gets a name. That name is set on the last entry of
  // the reader's module list. An empty query result gives the short name "?.DLL" and an empty full
  // name.
  if (!reader_.add_module(handle)) return;
  const std::string name = query_module_name(handle);
  reader_.set_module_name(reader_.modules().size() - 1, name.empty() ? "?.DLL" : name, name);
}

// Go (or the command in b), with the notifications that need no stop
// served: freed modules and aliases, new processes, thread ends, module
// loads, thread creations while the buffer takes their start.
ULONG Writer::run_debuggee(uDB_t& b) {
  // DosDebug overwrites b with the notification, so the command is kept and sent again unchanged
  // after each notification that is served here.
  const uDB_t request = b;
  for (;;) {
    b = request;
    // The run threads' lock is released for the blocking call and taken back before b is read, so
    // they can work while the program runs.
    run_threads_->release(101);
    const ULONG rc = DosDebug(&b);
    run_threads_->acquire(101);
    if (rc) return rc;
    switch (b.Cmd) {
      case DBG_N_ModuleFree:
      case DBG_N_AliasFree:
      case DBG_N_NewProc:
      case DBG_N_ThreadTerm:
        break;
      case DBG_N_ThreadCreate:
        // A thread creation comes back to next_event only when log_thread_start returns 1. There
        // it is held back until a drain has been done. Any other result lets Go resume at once.
        if (block_.log_thread_start(b.Tid) == 1) return NO_ERROR;
        break;
      case DBG_N_ModuleLoad:
        add_module(std::uint32_t(b.Value));
        break;
      // Every other notification ends this loop for next_event to handle.
      default:
        return NO_ERROR;
    }
  }
}

ULONG Writer::next_event(Event& kind) {
  // After a write failure the debuggee is not driven any further; the run is reported as ended.
  if (stop_) return kind = Event::ended, NO_ERROR;
  // Once finished, Go is never sent again. A held-back thread start is still logged and given one
  // more drain. After that, every call returns the final kind.
  if (finished_) {
    if (thread_pending_) {
      if (stamped_) resume_after_stop();
      block_.log_thread_start(pending_thread_);
      thread_pending_ = false;
      return kind = Event::drain, NO_ERROR;
    }
    kind = final_kind_;
    return NO_ERROR;
  }
  const PID pid = program_.debuggee.pid;
  // Go repeats until a notification needs a drain. The status is made invalid only on the first
  // pass.
  for (bool first = true;; first = false) {
    run_threads_->running.store(true);
    // A held-back thread start is logged before the program runs again, after the drain that made
    // room for it.
    if (thread_pending_) {
      if (stamped_) resume_after_stop();
      block_.log_thread_start(pending_thread_);
      thread_pending_ = false;
    }
    if (first) run_threads_->invalidate_status();
    uDB_t b{};
    b.Pid = pid, b.Cmd = DBG_C_Go;
    const ULONG go = run_debuggee(b);
    run_threads_->running.store(false);
    if (go) return go;
    bool abnormal = false;
    for (bool handled = false; !handled;) {
      handled = true;
      if (b.Cmd == DBG_N_Error) return ULONG(b.Value ? b.Value : ERROR_INVALID_FUNCTION);
      if (b.Cmd == DBG_N_ProcTerm) {
        finished_ = true, final_kind_ = Event::ended, final_record_ = b.Value;
      } else if (b.Cmd == DBG_N_ThreadCreate) {
        thread_pending_ = true, pending_thread_ = b.Tid;
      } else if (b.Cmd == DBG_N_Exception && reinterpret_cast<std::uintptr_t>(b.Buffer) == XCPT_BREAKPOINT) {
        uDB_t c{};
        c.Pid = pid, c.Cmd = DBG_C_Continue, c.Tid = b.Tid, c.Value = LONG(XCPT_CONTINUE_STOP);
        if (ULONG rc = DosDebug(&c)) return rc;
        final_record_ = 0;
        abnormal = true;
        // Only thread ids 1 to 16 are checked for the signal pattern.
        if (b.Tid >= 1 && b.Tid <= 16) {
          uDB_t r{};
          r.Pid = pid, r.Cmd = DBG_C_ReadMem, r.Addr = b.Addr + 1;
          if (ULONG rc = DosDebug(&r)) return rc;
          // When the two bytes after the breakpoint match 0xCC9B, the stop is the buffer-full
          // signal. EIP is moved past the three bytes and the stop becomes a plain drain. If the
          // registers cannot be read back, the end stays abnormal with record 1.
          if (r.Cmd == DBG_N_Success && (r.Value & 0xFFFF) == 0xCC9B) {
            b.Pid = pid, b.Cmd = DBG_C_WriteReg, b.EIP += 3;
            if (ULONG rc = DosDebug(&b)) return rc;
            b.Pid = pid, b.Cmd = DBG_C_ReadReg;
            if (ULONG rc = DosDebug(&b)) return rc;
            if (b.Cmd == DBG_N_Success) abnormal = false, signalled_ = true;
            else final_record_ = 1;
          }
        }
      } else if (b.Cmd == DBG_N_Exception) {
        // The exception number is the first word of the report. If the report cannot be read, 26
        // is used.
        std::uint8_t report[36];
        const std::uint32_t number = program_.debuggee.read(ULONG(reinterpret_cast<std::uintptr_t>(b.Buffer)), report,
                                                            sizeof report) == 0
                                         ? rd32(report)
                                         : 26;
        // Only notifications whose Value is 2 are logged into the block as system exceptions.
        if (b.Value == 2) block_.log_system_exception(number, b.Tid);
        b.EIP = b.Addr;
        // On these numbers, a break out of the handling loop leads back to Go with no drain.
        if (number == kProcessTerminate || number == kAsyncProcessTerminate) {
          uDB_t c{};
          c.Pid = pid, c.Cmd = DBG_C_Continue, c.Tid = b.Tid, c.Value = LONG(XCPT_CONTINUE_STOP);
          if (ULONG rc = DosDebug(&c)) return rc;
          break;  // back to Go
        }
        // Every other exception is passed on to the program's handlers with continue-search, and
        // the run threads may work meanwhile. The reply to that continue is itself the next
        // notification.
        uDB_t c{};
        c.Pid = pid, c.Cmd = DBG_C_Continue, c.Tid = b.Tid, c.Value = LONG(XCPT_CONTINUE_SEARCH);
        run_threads_->running.store(true);
        run_threads_->release(102);
        const ULONG passed = DosDebug(&c);
        run_threads_->acquire(102);
        run_threads_->running.store(false);
        if (passed) return passed;
        b = c;
        // When the buffer cannot take a thread start, the handling loop runs again so that the
        // start is held back and a drain follows.
        if (b.Cmd == DBG_N_ThreadCreate) {
          if (block_.log_thread_start(b.Tid) == 1) {
            handled = false;
            continue;
          }
          break;
        }
        if (b.Cmd == DBG_N_ModuleLoad) {
          add_module(std::uint32_t(b.Value));
          break;
        }
        // Notifications that need no stop lead back to Go.
        if (b.Cmd == DBG_N_ModuleFree || b.Cmd == DBG_N_AliasFree || b.Cmd == DBG_N_NewProc ||
            b.Cmd == DBG_N_ThreadTerm || b.Cmd == DBG_N_Success)
          break;
        // Anything else, such as another exception or the process end, goes round the handling
        // loop again as a new notification.
        handled = false;
        continue;
      } else {
        // Any notification not named here ends the run abnormally with record 3.
        final_record_ = 3;
        abnormal = true;
      }
      if (abnormal) {
        finished_ = true, final_kind_ = Event::abnormal, final_address_ = b.EIP;
      }
      // The program ended or stopped for good: no timeout, no Stop.
      if (finished_) run_threads_->finish();
      kind = Event::drain;
      return NO_ERROR;
    }
  }
}

void Writer::thread_switch(int t) {
  if (t == last_thread_) return;
  // The switch byte is 0xE0 plus the thread nibble, so thread 3 gives 0xE3. It is written only
  // when the thread changes.
  const std::uint8_t b = std::uint8_t(0xE0 + t);
  out(&b, 1);
  last_thread_ = t;
  last_ = Last::thread;
}

void Writer::write_call(int t, std::uint16_t id, std::uint32_t delta, bool force_long, std::uint32_t* position) {
  thread_switch(t);
  std::uint8_t b[8];
  std::uint32_t n = 0;
  // This is the file offset of the call's first byte, taken after any thread switch. In the long
  // form the id lies at position + 1, which the name record later patches.
  if (position) *position = file_.position();
  if (stamped_) {
    // l is the number of delta bytes, from 1 to 4, chosen by size.
    const std::uint32_t l = delta < 0x100 ? 1 : delta < 0x10000 ? 2 : delta < 0x1000000 ? 3 : 4;
    if (!force_long && id <= 0x1FFF) {
      // The short form is two bytes, big-endian: (l - 1) * 8192 plus an id of at most 0x1FFF. Its
      // value stays at or below 0x7FFF, so the first byte has its top bit clear. For example, id 5
      // with delta 300 gives l = 2 and the bytes 20 05 2C 01.
      const std::uint32_t w = (l - 1) * 8192 + id;
      b[0] = std::uint8_t(w >> 8), b[1] = std::uint8_t(w), n = 2;
    } else {
      // The long form is 0xF4 to 0xF7, chosen by l, followed by the id little-endian and the delta
      // bytes. force_long always takes this form so that the id can be rewritten in place.
      b[0] = std::uint8_t(0xF4 + l - 1), le16(b + 1, id), n = 3;
    }
    for (std::uint32_t i = 0; i < l; ++i) b[n++] = std::uint8_t(delta >> (8 * i));
  } else if (!force_long && id <= 0x7FFF) {
    b[0] = std::uint8_t(id >> 8), b[1] = std::uint8_t(id), n = 2;
  } else {
    b[0] = 0xF4, le16(b + 1, id), n = 3;
  }
  out(b, n);
  last_ = Last::call;
}

void Writer::write_return(int t, std::uint32_t delta, bool zero_short) {
  thread_switch(t);
  // TINFO 76 counts returns that follow a return directly.
  if (last_ == Last::ret) tinfo32(76, tinfo32(76) + 1);
  std::uint8_t b[5];
  std::uint32_t n = 1;
  b[0] = 0xF0;
  if (stamped_) {
    // zero_short forces a single delta byte; it is used for the extra returns of a multi-return
    // record. For example, a delta of 0x1234 gives F1 34 12, and without stamps a return is the
    // single byte F0.
    const std::uint32_t l = zero_short ? 1 : delta < 0x100 ? 1 : delta < 0x10000 ? 2 : delta < 0x1000000 ? 3 : 4;
    b[0] = std::uint8_t(0xF0 + l - 1);
    for (std::uint32_t i = 0; i < l; ++i) b[n++] = std::uint8_t(delta >> (8 * i));
  }
  out(b, n);
  last_ = Last::ret;
  Thread& th = threads_[t];
  // The depth never drops below 0, even for returns whose calls were never seen.
  if (th.depth > 0) --th.depth;
  count(t);
}

// User events start with a byte from 0x80 to 0xBF in their short forms, which keeps them apart
// from calls (0x00 to 0x7F) and from the 0xE0 and 0xF0 bytes.
void Writer::write_user(int t, std::uint32_t index, std::uint32_t delta) {
  thread_switch(t);
  std::uint8_t b[8];
  std::uint32_t n = 0;
  if (stamped_) {
    const std::uint32_t l = delta < 0x100 ? 1 : delta < 0x10000 ? 2 : delta < 0x1000000 ? 3 : 4;
    if (index <= 0xFFF) {
      // With stamps the short form is 0x8000 + (l - 1) * 4096 + index, for an index of at most
      // 0xFFF. For example, index 7 with delta 5 gives 80 07 05. Larger indices use 0xF8 to 0xFB
      // followed by the index.
      const std::uint32_t w = 0x8000 + (l - 1) * 4096 + index;
      b[0] = std::uint8_t(w >> 8), b[1] = std::uint8_t(w), n = 2;
    } else {
      b[0] = std::uint8_t(0xF8 + l - 1), le16(b + 1, index), n = 3;
    }
    for (std::uint32_t i = 0; i < l; ++i) b[n++] = std::uint8_t(delta >> (8 * i));
  } else if (index <= 0x3FFF) {
    // Without stamps a short form covers indices up to 0x3FFF.
    const std::uint32_t w = 0x8000 + index;
    b[0] = std::uint8_t(w >> 8), b[1] = std::uint8_t(w), n = 2;
  } else {
    b[0] = 0xF8, le16(b + 1, index), n = 3;
  }
  out(b, n);
}

// A time marker: a user event of index 0 on the current thread.
void Writer::time_marker(std::uint32_t stamp) {
  // Before any event has been written, the marker goes to thread 0. delta_to moves the reference
  // to the marker's stamp.
  write_user(last_thread_ < 0 ? 0 : last_thread_, 0, delta_to(stamp));
  last_ = Last::user;
}

void Writer::deeper(int t, std::uint16_t id) {
  Thread& th = threads_[t];
  ++th.depth;
  // TINFO 30 + 2t keeps the greatest depth of thread t, and it only ever rises. Ids deeper than
  // 127 are not kept.
  if (th.depth > tinfo16(30 + 2 * t)) tinfo16(30 + 2 * t, std::uint32_t(th.depth));
  if (th.depth >= 1 && th.depth <= 127) th.ids[th.depth] = id;
}

std::uint16_t Writer::procedure_id(std::uint32_t address, bool& dos_open) {
  dos_open = false;
  const std::size_t r = reader_.find_code_range(address);
  ModuleEntry* module = &reader_.unknown_module();
  if (r < reader_.code_ranges().size()) {
    const CodeRange& range = reader_.code_ranges()[r];
    module = &reader_.modules()[range.module];
    const FunctionRecord* f = Reader::find_function_record(address, range.first, range.count);
    // An address within 5 bytes of a function's start counts as that function. The tag is given on
    // first use, so only functions that were called get an id.
    if (f && address - f->address <= 5) {
      auto* record = const_cast<FunctionRecord*>(f);
      // When file access is traced, a DosOpen call in a stub module gets id 0 and sets dos_open.
      // The real id is patched in later by the name record.
      if (settings_.block.file_access && (module->flags & kModuleDoscallStub) && name_text(record->name) == "DosOpen") {
        dos_open = true;
        return 0;
      }
      if (record->tag == 0) record->tag = ++next_id_;
      return record->tag;
    }
  }
  // Addresses with no known function get entries in the module's added list, which is kept sorted
  // by address. An address outside all code ranges goes to the unknown module.
  auto& added = module->added;
  auto it = std::lower_bound(added.begin(), added.end(), address,
                             [](const FunctionRecord& f, std::uint32_t a) { return f.address < a; });
  if (it != added.end() && it->address == address) return it->tag;
  FunctionRecord f;
  f.address = address;
  f.tag = ++next_id_;
  added.insert(it, f);
  return f.tag;
}

// A key with no known name gives the plain procedure id. A named key gets one id per pair of
// address and name.
std::uint16_t Writer::named_procedure_id(std::uint32_t key, std::uint32_t address) {
  auto name = key_names_.find(key);
  if (name == key_names_.end()) {
    bool dos_open = false;
    return procedure_id(address, dos_open);
  }
  for (const Keyed& k : keyed_) {
    if (k.address == address && k.name == name->second) return k.id;
  }
  keyed_.push_back(Keyed{address, name->second, ++next_id_});
  return keyed_.back().id;
}

// The printable characters (at most 255) from a program address.
std::string Writer::program_text(std::uint32_t address) {
  std::string text;
  std::uint8_t chunk[64];
  while (text.size() < 255) {
    std::uint32_t n = 64;
    while (n && program_.debuggee.read(address + std::uint32_t(text.size()), chunk, n) != 0) n /= 2;
    if (n == 0) break;
    std::uint32_t i = 0;
    for (; i < n && printable(chunk[i]) && text.size() < 255; ++i) text.push_back(char(chunk[i]));
    if (i < n) break;
  }
  return text;
}

// Returns the 1-based index of the text, reusing an entry with the same key and address. It
// returns 0 when no printable text is found, and encode then drops the event.
std::uint32_t Writer::user_string(std::uint32_t address, const std::string* given, std::int32_t key) {
  for (std::size_t i = 0; i < texts_.size(); ++i) {
    if (texts_[i].key == key && texts_[i].address == address) return std::uint32_t(i + 1);
  }
  std::string text;
  if (given) {
    // A given text is copied only up to its first non-printable character and at most 255
    // characters.
    for (char c : *given) {
      if (!printable(std::uint8_t(c)) || text.size() == 255) break;
      text.push_back(c);
    }
  } else {
    text = program_text(address);
  }
  if (text.empty()) return 0;
  texts_.push_back(UserText{key, address, text});
  return std::uint32_t(texts_.size());
}

// The length of the raw record at `at` when it can be one, else 0.
std::uint32_t Writer::raw_length(const std::uint8_t* at, std::uint32_t mask) {
  // Used by unwrap to test whether bytes can start a record. The thread nibble's bit must be set
  // in the mask, and the operand must look right for the kind. The length includes the stamp
  // bytes.
  const int t = at[0] & 0x0F;
  if (!(mask & (1u << t))) return 0;
  auto near_procedure = [&](std::uint32_t address) {
    std::uint32_t offset = 0;
    return reader_.lookup_procedure(address, nullptr, &offset) != nullptr && offset <= 5;
  };
  auto mappable = [&](std::uint32_t address) {
    std::uint8_t b;
    return program_.debuggee.read(address, &b, 1) == 0;
  };
  switch (at[0] & 0xF0) {
    // A call must point within 5 bytes of a known procedure; a multi-return count must be below
    // 128; a user string address must be readable.
    case 0x40: return near_procedure(rd32(at + 1)) ? stamp_ + 5 : 0;
    case 0x00: return stamp_ + 1;
    case 0x10: return rd32(at + 1) < 128 ? stamp_ + 5 : 0;
    case 0x20: return mappable(rd32(at + 1)) ? stamp_ + 5 : 0;
    case 0x30: return stamp_ + 5;
    case 0x50: return near_procedure(rd32(at + 5)) ? stamp_ + 9 : 0;
    // Kinds 0x60 and 0x70 have no stamp, so their length is always 9.
    case 0x60: return mappable(rd32(at + 5)) ? 9 : 0;
    case 0x70: return 9;
    default: return 0;
  }
}

void Writer::unwrap() {
  // Bit 0 of header byte 8 is set once any drain has unwrapped.
  header_[8] |= 0x01;
  const std::uint32_t base = block_.address();
  // mem is indexed by program address, so fields read from the block can be used as indices
  // without conversion.
  std::uint8_t* mem = block_.head() - base;  // program addresses index it
  const std::uint32_t start = block_.field(kBufferStart), limit = block_.field(kBufferLimit);
  const std::uint32_t end_of_buffer = block_.field(kThreadAreas);
  std::uint32_t wrap = block_.field(kWrapPoint);
  // The wrap point lies inside the buffer (it comes from the program).
  if (wrap < start || wrap > end_of_buffer) wrap = start;
  // Newer data: bufferStart up to the write pointer, or up to the wrap
  // point when writing went back to the start just now.
  std::uint32_t newer_end = block_.field(kWritePointer);
  // A write pointer at the start means writing has just gone back to the start, so the newer data
  // runs up to the wrap point.
  if (newer_end < start || newer_end > end_of_buffer) newer_end = start;
  if (newer_end == start) newer_end = wrap;
  const std::uint32_t wp = newer_end;
  // Older data: from the write pointer up to the wrap point.
  std::uint32_t point = 0;
  // The older data is searched only when it exists and the span from the write pointer to the
  // limit is more than about a tenth of the buffer. For example, with start 0 and limit 1000, a
  // write pointer at 950 gives 20 and is not searched, while 500 gives 2 and is. Without a search,
  // point stays 0 and the older data is dropped.
  if (wp < wrap && wp < limit && (limit - start) / (limit - wp) < 10) {
    // Threads whose area holds a nonzero word at offset 8 are set in the mask that raw_length
    // checks.
    std::uint32_t mask = 0;
    const std::uint32_t threads = block_.field(kThreadCount);
    for (std::uint32_t t = 1; t <= threads && t <= 16; ++t) {
      const std::uint8_t* area = block_.thread_area(t);
      if (area && rd32(area + 8) != 0) mask |= 1u << (t - 1);
    }
    std::vector<std::uint32_t> previous;
    bool any = false, fail = false;
    std::size_t match = 0;
    // The write pointer may land in the middle of a record, so parses start at each of 13 offsets
    // and each needs 20 valid records to count. The first full chain sets point to its first
    // record. Each later chain must share a record address at or after point with the previous
    // chain, and point moves to that shared boundary. Any chain that shares none causes the older
    // data to be dropped.
    for (std::uint32_t s = 0; s < 13 && !fail; ++s) {
      // Every record parsed lies wholly inside the older data.
      std::vector<std::uint32_t> addresses;
      std::uint32_t at = wp + s;
      for (int i = 0; i < 20 && at < wrap; ++i) {
        // need is the longest length a record of this kind can have, so raw_length reads only
        // inside the older data.
        const std::uint32_t need = (mem[at] & 0xF0) == 0x50 || (mem[at] & 0xF0) >= 0x60 ? 9 : 5;
        if (wrap - at < need) break;
        const std::uint32_t n = raw_length(mem + at, mask);
        if (n == 0 || wrap - at < n) break;
        addresses.push_back(at);
        at += n;
      }
      if (addresses.size() < 20) continue;
      if (!any) {
        point = addresses[0];
        any = true;
        previous = addresses;
        match = 0;
        continue;
      }
      bool shared = false;
      for (std::uint32_t a : addresses) {
        if (a < point) continue;
        auto found = std::find(previous.begin() + std::ptrdiff_t(match), previous.end(), a);
        if (found != previous.end()) {
          point = a;
          shared = true;
          break;
        }
      }
      if (!shared) fail = true;
      previous = addresses;
      match = std::size_t(std::find(previous.begin(), previous.end(), point) - previous.begin());
    }
    if (fail) point = 0;
  }
  const std::uint32_t newer = (block_.field(kWritePointer) == start ? wrap : newer_end) - start;
  // The older records from point to the wrap point move to the start and the newer ones follow
  // them. A copy of the newer data is taken first because the two regions overlap. For example,
  // with start 0, newer data of 100 bytes, point 130 and wrap 400, the older 270 bytes land at
  // 0..270 and the newer bytes at 270..370.
  if (point && block_.field(kWritePointer) != start) {
    std::vector<std::uint8_t> copy(mem + start, mem + start + newer);
    const std::uint32_t older = wrap - point;
    std::memmove(mem + start, mem + point, older);
    std::memcpy(mem + start + older, copy.data(), newer);
    block_.set_field(kWritePointer, start + older + newer);
  } else {
    block_.set_field(kWritePointer, start + newer);
  }
  // Depth balance: returns whose calls were overwritten get synthetic calls.
  int relative[16] = {}, lowest[16] = {};
  const std::uint32_t end = block_.field(kWritePointer);
  for (std::uint32_t at = start; at < end;) {
    const std::uint8_t* r = mem + at;
    std::uint32_t n;
    // A record with its top bit set has a length of its low seven bits plus 2, the same rule that
    // drain uses when it skips such records.
    if (r[0] & 0x80) {
      n = (r[0] & 0x7F) + 2u;
    } else {
      const int t = r[0] & 0x0F;
      switch (r[0] & 0xF0) {
        case 0x40: n = stamp_ + 5, ++relative[t]; break;
        case 0x50: n = stamp_ + 9, ++relative[t]; break;
        case 0x00: n = stamp_ + 1, --relative[t]; break;
        // The return count is capped at 127 and applied only when the whole 5-byte operand lies
        // before the end.
        case 0x10: n = stamp_ + 5; if (end - at >= 5) relative[t] -= int(std::min<std::uint32_t>(rd32(r + 1), 127)); break;
        case 0x60: case 0x70: n = 9; break;
        default: n = stamp_ + 5; break;
      }
      lowest[t] = std::min(lowest[t], relative[t]);
    }
    at += n;
  }
  const std::uint32_t threads = std::min<std::uint32_t>(block_.field(kThreadCount), 16);
  for (std::uint32_t t = 0; t < threads; ++t) {
    for (int k = 0; k < -lowest[t]; ++k) {
      bool dos_open = false;
      const std::uint16_t id = procedure_id(0, dos_open);
      write_call(int(t), id, 0, false, nullptr);  // delta 0 in one byte; the reference stays
      Thread& th = threads_[t];
      ++th.depth;
      if (th.depth >= 1 && th.depth <= 127) th.ids[th.depth] = id;
      // The greatest depth only ever rises.
      if (th.depth > tinfo16(30 + 2 * t)) tinfo16(30 + 2 * t, std::uint32_t(th.depth));
      count(int(t));
    }
  }
}

// Turns one raw record into stream items, keeping depths, ids, counters and the time reference up
// to date.
void Writer::encode(const std::uint8_t* r, std::uint32_t n) {
  const int t = r[0] & 0x0F;
  const std::uint32_t kind = r[0] & 0xF0;
  // Gives 0 when the stream is unstamped or the record is too short to hold the stamp.
  auto stamp_at = [&](std::uint32_t off) { return stamped_ && off + 4 <= n ? rd32(r + off) : 0; };
  Thread& th = threads_[t];
  switch (kind) {
    case 0x40:
    case 0x50: {
      bool dos_open = false;
      // A 0x40 record carries the address at offset 1 and the stamp at 5. A 0x50 record carries a
      // key at 1, the address at 5 and the stamp at 9.
      const std::uint16_t id = kind == 0x40 ? procedure_id(rd32(r + 1), dos_open)
                                            : named_procedure_id(rd32(r + 1), rd32(r + 5));
      const std::uint32_t stamp = stamp_at(kind == 0x40 ? 5 : 9);
      const std::uint32_t delta = stamped_ ? delta_to(stamp) : 0;
      std::uint32_t position = 0;
      write_call(t, id, delta, dos_open, &position);
      // For a DosOpen call, the address and file offset are kept so that the later name record can
      // rewrite the id.
      if (dos_open) th.open_address = rd32(r + 1), th.open_position = position;
      deeper(t, id);
      if (stamped_ && first_call_) first_call_ = false, tinfo32(84, stamp);
      add_overhead(block_.field(kCallOverhead), delta);
      count(t);
      break;
    }
    case 0x00: {
      const std::uint32_t delta = stamped_ ? delta_to(stamp_at(1)) : 0;
      write_return(t, delta, false);
      add_overhead(block_.field(kReturnOverhead), delta);
      break;
    }
    case 0x20:
    case 0x30: {
      // A 0x20 string lies in program memory and is keyed by the open procedure's id. A 0x30
      // record indexes the block's own texts, with key -1.
      const std::uint16_t current = th.depth >= 1 && th.depth <= 127 ? th.ids[th.depth] : 0;
      std::uint32_t index;
      if (kind == 0x20) {
        index = user_string(rd32(r + 1), nullptr, current);
      } else {
        const std::uint32_t k = rd32(r + 1);
        index = k < block_.texts().size() ? user_string(k, &block_.texts()[k], -1) : 0;
      }
      if (index == 0) break;
      const std::uint32_t delta = stamped_ ? delta_to(stamp_at(5)) : 0;
      // A switch to the event's thread comes first and breaks a sequence
      // after a return.
      thread_switch(t);
      // TINFO 80 counts user events that follow a return, and TINFO 68 counts all user events.
      // Records of kind 0x30 add no overhead.
      if (last_ == Last::ret) tinfo32(80, tinfo32(80) + 1);
      write_user(t, index, delta);
      last_ = Last::user;
      tinfo32(68, tinfo32(68) + 1);
      add_overhead(kind == 0x20 ? block_.field(kUserOverhead) : 0, delta);
      count(t);
      break;
    }
    case 0x10: {
      const std::uint32_t count_open = std::min<std::uint32_t>(rd32(r + 1), 127);
      // A count of zero writes nothing and leaves the reference where it is. Otherwise only the
      // first return carries the delta.
      if (count_open == 0) break;
      const std::uint32_t delta = stamped_ ? delta_to(stamp_at(5)) : 0;
      write_return(t, delta, false);
      for (std::uint32_t i = 1; i < count_open; ++i) write_return(t, 0, true);
      add_overhead(block_.field(kReturnOverhead), delta);
      break;
    }
    case 0x60: {
      const std::uint32_t key = rd32(r + 1);
      // The name comes from program text at the record's address plus the name bias, and it
      // replaces any earlier name for the key.
      key_names_[key] = program_text(rd32(r + 5) + block_.field(kNameBias));
      // Only a DosOpen call of this thread still waiting gets the name.
      if (th.open_position == 0) break;
      // The id of the waiting DosOpen call is written over the two bytes after its long-form byte,
      // and then the write position goes back. Calls that never get a name keep id 0.
      const std::uint16_t id = named_procedure_id(key, th.open_address);
      const std::uint32_t back = file_.position();
      std::uint8_t b[2];
      le16(b, id);
      if (file_.seek(th.open_position + 1) != NO_ERROR || file_.write(b, 2) != NO_ERROR ||
          file_.seek(back) != NO_ERROR)
        stop_ = true;
      th.open_position = 0;
      break;
    }
    case 0x70: {
      // Copies a known name from one key to another; an unknown source key is ignored.
      auto source = key_names_.find(rd32(r + 1));
      if (source != key_names_.end()) key_names_[rd32(r + 5)] = source->second;
      break;
    }
    default:
      break;
  }
}

void Writer::drain() {
  // A block that was never set up has nothing to drain.
  if (!block_.made()) return;
  // The trace library gives the buffer-full signal only for a full buffer
  // that does not wrap, after setting fullTime; the same bytes run by the
  // program itself are a stop like any other.
  if (signalled_ && ((block_.field(kFlags) & kWrapOn) ||
                     block_.field(kWritePointer) <= block_.field(kBufferLimit)))
    signalled_ = false;
  // A stop other than the buffer-full signal: the program's clock stood
  // still from now on.
  if (stamped_ && !signalled_) block_.set_field(kFullTime, block_.clock());
  if (stamped_) {
    const std::uint32_t resume = block_.field(kResumeTime);
    // On later drains, the stopped time from the reference to the resume time is added to TINFO
    // 100, and the change in its upper 16 bits to TINFO 104. A marker then moves the reference to
    // the resume time. For example, a reference of 0x10000 and a resume time of 0x20010 add
    // 0x10010 and 1.
    if (drained_ && resume != reference_) {
      tinfo32(100, tinfo32(100) + (resume - reference_));
      tinfo32(104, tinfo32(104) + ((resume >> 16) - (reference_ >> 16)));
      time_marker(resume);
    } else if (!drained_) {
      reference_ = block_.field(kStartTime);
    }
  }
  // The overheads are copied into TINFO only on the first drain, each into two places.
  if (!drained_) {
    tinfo16(112, block_.field(kCallOverhead)), tinfo16(114, block_.field(kReturnOverhead));
    tinfo16(116, block_.field(kCallOverhead)), tinfo16(118, block_.field(kReturnOverhead));
    tinfo16(122, block_.field(kUserOverhead));
  }
  drained_ = true;
  // Unwrapping happens only with wrapping on and a wrap point set by the program.
  if ((block_.field(kFlags) & kWrapOn) && block_.field(kWrapPoint) != 0) unwrap();
  const std::uint32_t base = block_.address();
  const std::uint32_t start = block_.field(kBufferStart), end_of_buffer = block_.field(kThreadAreas);
  std::uint32_t end = block_.field(kWritePointer);
  if (end < start || end > end_of_buffer) end = start;  // a write pointer outside the buffer: nothing to read
  const std::uint8_t* mem = block_.head() - base;
  for (std::uint32_t at = start; at < end && !stop_;) {
    const std::uint8_t* r = mem + at;
    // Records with the top bit set are skipped, not encoded.
    if (r[0] & 0x80) {
      at += (r[0] & 0x7F) + 2u;
      continue;
    }
    std::uint32_t n;
    switch (r[0] & 0xF0) {
      case 0x00: n = stamp_ + 1; break;
      case 0x50: n = stamp_ + 9; break;
      case 0x60: case 0x70: n = 9; break;
      default: n = stamp_ + 5; break;
    }
    if (end - at < n) break;  // a record cut off at the end is not read
    encode(r, n);
    at += n;
  }
  // Setting the write pointer back to the start hands the whole buffer back to the program.
  block_.set_field(kWritePointer, start);
  // Cleared so that the next drain does not unwrap the same data again.
  block_.set_field(kWrapPoint, 0);
  // Every drain except the last ends with a marker at fullTime, counted in TINFO 72. A held-back
  // thread start means one more drain is still to come.
  if (stamped_ && (!finished_ || thread_pending_)) {
    time_marker(block_.field(kFullTime));
    tinfo32(72, tinfo32(72) + 1);
  }
  // The trace library sets resumeTime when a signalled hook goes on; after
  // any other stop the program resumes where its clock stood.
  if (stamped_ && !signalled_) block_.set_field(kResumeTime, block_.field(kFullTime));
  signalled_ = false;
}

// Closes TRACE with its length and opens TPROCS at the current position. Modules go out in the
// reader's order, and the unknown module comes last and only when it has added procedures.
void Writer::write_procedures() {
  le32(directory_ + 16 + 12, file_.position() - kTrace);
  le32(directory_ + 32 + 8, file_.position());
  std::vector<ModuleEntry*> entries;
  for (ModuleEntry& m : reader_.modules()) entries.push_back(&m);
  if (!reader_.unknown_module().added.empty()) entries.push_back(&reader_.unknown_module());
  tinfo16(16, std::uint32_t(entries.size()));
  for (std::size_t e = 0; e < entries.size() && !stop_; ++e) {
    ModuleEntry& m = *entries[e];
    const bool unknown = &m == &reader_.unknown_module();
    const std::string name = unknown ? "UNKNOWN" : m.full_name;
    std::uint8_t head[25];
    const std::uint32_t start = file_.position();
    // The module number is its place in the list plus 1; the unknown module is 0.
    le16(head + 4, unknown ? 0 : std::uint32_t(e + 1));
    le16(head + 6, 0);
    // The unknown module has no file: it is dated now.
    const std::string date = format_time_stamp(unknown ? std::string() : m.open_path);
    std::memcpy(head + 8, date.data(), 16);
    std::uint8_t flags = 0;
    if (m.flags & kModuleHook) flags |= 0x80;
    if (m.flags & kModuleDoscallStub) flags |= 0x10;
    head[24] = flags;
    // The first size covers the 25-byte head, the 2 length bytes, the name and its terminating
    // zero: the name's length plus 28.
    le32(head, std::uint32_t(name.size()) + 28);
    std::uint8_t len[2];
    le16(len, std::uint32_t(name.size()));
    out(head, 25), out(len, 2), out(reinterpret_cast<const std::uint8_t*>(name.c_str()), std::uint32_t(name.size() + 1));
    std::uint32_t procedures = 0;
    auto procedure = [&](std::uint16_t id, const std::string& text) {
      std::uint8_t b[4];
      le16(b, id), le16(b + 2, std::uint32_t(text.size()));
      out(b, 4), out(reinterpret_cast<const std::uint8_t*>(text.c_str()), std::uint32_t(text.size() + 1));
      ++procedures;
    };
    for (const FunctionRecord& f : m.functions) {
      // Only functions that got a tag during the drain are listed.
      if (f.tag) procedure(f.tag, name_text(f.name));
    }
    for (const FunctionRecord& f : m.added) {
      char hexname[16];
      std::snprintf(hexname, sizeof hexname, "%08X", unsigned(f.address));
      // Added procedures are named by their address in hex; address 0, from the balancing calls,
      // is named "?".
      procedure(f.tag, f.address == 0 ? "?" : hexname);
    }
    // Keyed DosOpen ids go under a stub module, named by the function's name followed by the key's
    // name in parentheses.
    if (m.flags & kModuleDoscallStub) {
      for (const Keyed& k : keyed_) {
        const FunctionRecord* f = Reader::find_function_record(k.address, m.functions.data(), m.functions.size());
        procedure(k.id, (f ? name_text(f->name) : std::string()) + "(" + k.name + ")");
      }
    }
    // When procedures were listed, the head is rewritten in place with their count, bit 0x20 and a
    // size that covers them. TINFO 18 counts such modules and TINFO 20 adds up their procedures.
    if (procedures) {
      head[24] |= 0x20;
      le16(head + 6, procedures);
      tinfo16(20, tinfo16(20) + procedures);
      tinfo16(18, tinfo16(18) + 1);
      const std::uint32_t back = file_.position();
      le32(head, back - start);
      if (file_.seek(start) != NO_ERROR || file_.write(head, 25) != NO_ERROR || file_.seek(back) != NO_ERROR) stop_ = true;
    }
  }
}

// Closes TPROCS and opens TUSER. Texts go out in index order, so the entry at place i matches
// index i + 1 in the stream.
void Writer::write_user_section() {
  le32(directory_ + 32 + 12, file_.position() - rd32(directory_ + 32 + 8));
  le32(directory_ + 48 + 8, file_.position());
  for (const UserText& u : texts_) {
    std::uint8_t len[2];
    le16(len, std::uint32_t(u.text.size()));
    out(len, 2), out(reinterpret_cast<const std::uint8_t*>(u.text.c_str()), std::uint32_t(u.text.size() + 1));
  }
  tinfo16(22, std::uint32_t(texts_.size()));
  le32(directory_ + 48 + 12, file_.position() - rd32(directory_ + 48 + 8));
  // TDATA and NOTES both start at the end of the file and keep length 0.
  le32(directory_ + 64 + 8, file_.position());
  le32(directory_ + 80 + 8, file_.position());
}

void Writer::finish() {
  // TINFO 88 holds the last event's time from the start. TINFO 92 holds the larger of that and the
  // end time.
  if (stamped_ && drained_) {
    const std::uint32_t start = block_.field(kStartTime);
    const std::uint32_t last = reference_ - start;
    tinfo32(88, last);
    tinfo32(92, std::max(block_.field(kEndTime) - start, last));
  }
  // TINFO 26 counts threads with events, TINFO 64 holds all their events, and TINFO 28 holds the
  // highest such thread number.
  for (int t = 0; t < 16; ++t) {
    if (!threads_[t].events) continue;
    tinfo16(26, tinfo16(26) + 1);
    tinfo32(64, tinfo32(64) + threads_[t].events);
    tinfo16(28, std::uint32_t(t + 1));
  }
  // The head, directory and TINFO are written again at offset 0 with their final values.
  if (file_.seek(0) != NO_ERROR || write_head() != NO_ERROR) stop_ = true;
}

ULONG Writer::run(const std::string& file_name, RunResult& result) {
  prepare_head();
  // The head goes to the disk at once: a file that cannot take it ends
  // KSYLVO before the program runs.
  if (ULONG rc = write_head(); rc != NO_ERROR || (rc = file_.flush()) != NO_ERROR) {
    file_.close();
    DosDelete(file_name.c_str());
    result.message = "Error writing to the output trace file.";
    result.head_write_failed = true;
    return rc;
  }
  // If the block cannot be set up, the empty file is deleted before anything runs.
  if (ULONG rc = block_.set_up(program_, settings_.block)) {
    file_.close();
    DosDelete(file_name.c_str());
    result.message = "The trace buffer could not be given to the program (rc=" + std::to_string(rc) + ").";
    return rc;
  }
  run_threads_ = std::make_unique<RunThreads>(settings_.windows, program_.debuggee.pid, block_.head());
  run_threads_->start(settings_.timeout);
  const std::string date = format_time_stamp("");
  std::memcpy(tinfo_, date.data(), 16);
  HTIMER hour_timer = 0;
  HEV hour = 0;
  // The hour timer posts after 3600000 ms. If it cannot be made, the run is never marked as over
  // one hour.
  const bool timer = DosCreateEventSem(nullptr, &hour, DC_SEM_SHARED, FALSE) == NO_ERROR &&
                     DosAsyncTimer(3600000, reinterpret_cast<HSEM>(static_cast<std::uintptr_t>(hour)), &hour_timer) == NO_ERROR;
  for (;;) {
    Event kind = Event::ended;
    // A failed debug call deletes the file, stops the timer and ends the program.
    if (ULONG rc = next_event(kind)) {
      file_.close();
      DosDelete(file_name.c_str());
      result.message = "DosDebug failed (rc=" + std::to_string(rc) + "); the trace file " + file_name + " was deleted.";
      if (timer) DosStopTimer(hour_timer), DosCloseEventSem(hour);
      terminate_debuggee(program_);
      run_threads_.reset();
      return rc;
    }
    // Each drain is followed by updated counts for the run threads.
    if (kind == Event::drain) {
      drain();
      run_threads_->set_counts(events_, file_.position());
      run_threads_->invalidate_status();
      continue;
    }
    run_threads_->finish();
    if (!block_.made()) {
      result.message = "No trace was taken: no thread has a call depth or the buffer size is 0.";
    } else if (kind == Event::ended && block_.field(kInitError) != 0) {
      static const char* const kInitMessages[] = {
          "Failed to open QVRNSYLV.SYS.", "Failed to load QVRNSYLV.DLL.", "QVRNSYLV.DLL is defective.",
          "Failed to locate the local info seg.", "Failed to register the DOS exit list.",
          "Failed to allocate space for file access.", "Longjmp DosUnwindException failed.",
          "Undetermined error during initialization."};
      const std::uint32_t e = block_.field(kInitError);
      // Init errors 1 to 7 pick their message and give message numbers 5 to 11; any other value
      // picks the last message and 12. For example, error 2 gives the second message and the
      // number 6.
      result.message = kInitMessages[e >= 1 && e <= 7 ? e - 1 : 7];
      result.init_error_message = e >= 1 && e <= 7 ? int(e) + 4 : 12;
    } else if (kind == Event::abnormal) {
      const char* heading = final_record_ == 0 ? "Int 3 Instruction" : "Abnormal Termination";
      std::string module;
      std::uint32_t offset = 0;
      char text[1024];
      if (const std::uint8_t* name = reader_.lookup_procedure(final_address_, &module, &offset)) {
        const std::string proc = name_text(name);
        // "Offset: 0x" already ends in the prefix: the digits follow it.
        std::snprintf(text, sizeof text, "%s %s %s\n%s %.*s\n%s%08X", heading, "in", module.c_str(), "Procedure:",
                      int(proc.size()), proc.c_str(), "Offset: 0x", unsigned(offset));
      } else if (const std::uint32_t object = reader_.lookup_object(final_address_, &module)) {
        std::snprintf(text, sizeof text, "%s %s %s\n%s %u\n%s%08X", heading, "in", module.c_str(), "Segment:",
                      unsigned(object), "Offset: 0x", unsigned(final_address_));
      } else {
        std::snprintf(text, sizeof text, "%s\n%s %08X", heading, "Addr =", unsigned(final_address_));
      }
      result.message = text;
    }
    break;
  }
  ULONG posts = 0;
  // Any post of the hour semaphore marks the run as over one hour and sets bit 1 of header byte 8.
  if (timer && DosQueryEventSem(hour, &posts) == NO_ERROR && posts > 0) {
    header_[8] |= 0x02;
    result.over_one_hour = true;
  }
  if (timer) DosStopTimer(hour_timer), DosCloseEventSem(hour);
  // The closing sections are written only when no write has failed.
  if (!stop_) {
    write_procedures();
    write_user_section();
    finish();
  }
  if (!stop_ && file_.flush() != NO_ERROR) stop_ = true;
  file_.close();
  result.stop_flag = stop_;
  result.events = tinfo32(64);
  result.summary = std::to_string(events_) + " events logged to \"" + file_name + "\"";
  // A trace counts as large with more than 0x7FFFF events, that is more than 524287.
  result.large_trace = tinfo32(64) > 0x7FFFF;
  // The debuggee is ended here even after a normal end.
  terminate_debuggee(program_);
  result.timed_out = run_threads_->timed_out(), result.stop_pressed = run_threads_->stop_pressed();
  run_threads_.reset();
  return NO_ERROR;
}

}  // namespace

// Drains a given block into a file through a fresh Writer, with no program run.
bool drain_block_for_test(TracedProgram& program, std::uint8_t* block, const RunSettings& settings, OutputFile& file,
                          const std::vector<std::pair<std::uint32_t, std::uint32_t>>& exceptions) {
  Writer writer(program, file, settings);
  return writer.drain_only(block, exceptions);
}

// Each run gets a fresh Writer, so ids, texts and counters never carry over from one run to the
// next.
ULONG run_trace(TracedProgram& program, OutputFile& file, const std::string& file_name, const RunSettings& settings,
                RunResult& result) {
  Writer writer(program, file, settings);
  return writer.run(file_name, result);
}

}  // namespace ksylvo
