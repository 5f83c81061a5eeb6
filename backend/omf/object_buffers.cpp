// The object writer's buffers and files: the record buffer with its deferred
// patches, the $$SYMBOLS buffer, the spill file BD<pid> in the TMP directory,
// the switch to the header phase, the finish of the object file, the mapping
// of system errors to messages, and the two variable-width encoders.
#define INCL_DOS
#include <os2/file_private.h>
#include <os2/os2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/common.h"
#include "driver/driver.h"
#include "driver/il_records.h"
#include "driver/streams.h"
#include "omf/object_state.h"
#include "omf/omf.h"

// The body record buffer: bytes go in at current, a flush is due near limit, and allocated counts
// kRecordSlack bytes past the limit, so a record that is being written may run beyond limit.
record_buffer body;
// Deferred patches into body fields whose targets have no offset yet; obj_flush_records applies
// those it can, and obj_finish_records applies the rest or raises an internal error.
patch_table body_patches;
// $$SYMBOLS bytes, made once by obj_init_buffers and spilled whole by obj_finish_records after its
// differences and patches are applied.
record_buffer symbols_buf;
difference_table symbols_differences;
patch_table symbols_patches;
// Replaced at every obj_init_buffers call: 7 under target model 100, otherwise 4.
int32_t symbols_segment = 4;

// -1 until obj_begin_unit opens the first code record, and -1 again after obj_writer_reset.
int32_t code_record_start = -1;
int32_t code_data_count = 0;
int32_t location_counter = 0;
uint8_t* code_fixups = nullptr;
uint8_t* code_fixups_cursor = nullptr;

namespace {

// The longest TMP directory kept; a longer one is cut to this and reported only when a spill file
// is needed.
constexpr int32_t kSpillDirMax = 259;
constexpr int32_t kSpillNameSize = 268;
// Names tried for the spill file: BD<pid>, then BD<pid>.1 up to BD<pid>.99.
constexpr int kSpillSuffixes = 100;

// Filled by obj_set_name through snprintf, so a longer name is cut to OPTION_VALUE_MAX bytes.
char object_file_name[OPTION_VALUE_MAX + 1];
bool object_named = false;
HFILE object_handle = 0;
bool object_ours = false;        // this run created or replaced a regular file

char spill_dir[kSpillDirMax + 1];
// Set by obj_prepare_spill_dir; create_spill turns it into severe message 29 naming the cut
// directory.
bool spill_dir_too_long = false;
char spill_name[kSpillNameSize];
HFILE spill_handle = 0;
// Set by each spill_write and copied to kept_spill when the header phase starts; obj_finish_file
// reads the spill file back only when it is set.
bool spill_has_data = false;
// True while a spill file this run created exists on disk, so that release_files or
// obj_finish_file removes it.
bool spill_exists = false;

// Header phase: the body part still in memory and the spill flag then.
bool header_phase = false;
// The body bytes produced before the header phase; obj_finish_file writes them last, after the
// header and the spilled body.
uint8_t* kept_body = nullptr;
size_t kept_body_size = 0;
uint8_t* kept_block = nullptr;   // the body buffer when the header has its own
bool kept_spill = false;

// The exit release hook found when release_files was installed; release_files calls it after its
// own work, and obj_writer_reset restores it.
void (*previous_release)() = nullptr;

// Message 5 with the caller's line; il_fatal does not return.
[[noreturn]] void out_of_memory(uint32_t line) { il_fatal(MOD_NONE, 5, line); }

// On failure the old block is left as it was and the run ends in out_of_memory.
uint8_t* grow_block(uint8_t* block, size_t size) {
  auto* grown = static_cast<uint8_t*>(std::realloc(block, size));
  if (grown == nullptr) out_of_memory(__LINE__);
  return grown;
}

// A buffer whose soft limit lies `soft` bytes after its start.
void make_buffer(record_buffer& b, size_t soft) {
  // A buffer made again releases its earlier block first, so b.start must be null or a block from
  // these allocators.
  std::free(b.start);
  // One byte beyond the soft limit plus the slack: a soft limit of 129023 gives 129024 +
  // kRecordSlack zeroed bytes.
  b.allocated = soft + 1 + kRecordSlack;
  b.start = static_cast<uint8_t*>(std::calloc(b.allocated, 1));
  if (b.start == nullptr) out_of_memory(__LINE__);
  b.current = b.start;
  b.limit = b.start + soft;
}

// capacity holds the last usable index and last the last used one: 2000 entries give capacity
// 1999, and last -1 means empty.
void make_patch_table(patch_table& t, int32_t entries) {
  std::free(t.entries);
  t.entries = static_cast<patch_entry*>(std::calloc(static_cast<size_t>(entries), sizeof(patch_entry)));
  if (t.entries == nullptr) out_of_memory(__LINE__);
  t.capacity = entries - 1;
  t.last = -1;
}

// Patch pass: applies every entry whose target is placed; the others move
// down in order. Returns true when none stays open.
bool resolve_table(patch_table& t, uint8_t* base) {
  // Compacts in place: kept never passes i, so open entries keep their order and none is
  // overwritten before it is read.
  int32_t kept = -1;
  for (int32_t i = 0; i <= t.last; ++i) {
    const patch_entry& e = t.entries[i];
    // A value of -1 from patch_value marks a target that has not been placed yet.
    if (patch_value(e) == -1) t.entries[++kept] = e;
    else apply_patch(base, e);
  }
  t.last = kept;
  return kept == -1;
}

// The spill file name: directory + "\BD" + process id, and a suffix ".n"
// when that name is taken. False when it does not fit its buffer.
bool make_spill_name(int suffix) {
  PTIB tib = nullptr;
  PPIB pib = nullptr;
  DosGetInfoBlocks(&tib, &pib);
  // The process id comes from the process information block, or 0 when the block is not returned.
  unsigned long pid = pib != nullptr ? static_cast<unsigned long>(pib->pib_ulpid) : 0;
  // Larger than spill_name, so an overlong result shows up in strlen and is rejected instead of
  // being cut quietly; a 259-byte directory with a ten-digit pid and ".99" needs 275 bytes, which
  // does not fit in 268.
  char name[kSpillDirMax + 40];
  if (suffix == 0) std::snprintf(name, sizeof name, "%s\\BD%lu", spill_dir, pid);
  else std::snprintf(name, sizeof name, "%s\\BD%lu.%d", spill_dir, pid, suffix);
  size_t length = std::strlen(name);
  if (length >= sizeof spill_name) return false;
  std::memcpy(spill_name, name, length + 1);
  return true;
}

// Creates the spill file exclusively (never through an existing name or a
// link), readable and writable by this user only.
void create_spill() {
  // A cut directory would place the spill file somewhere other than TMP names; the severe message
  // ends the run before any file is opened.
  if (spill_dir_too_long) {
    add_msg_insert(spill_dir);
    ErrSet(MOD_NONE, 29, SEV_SEVERE, __LINE__, 0);
  }
  for (int suffix = 0; suffix < kSpillSuffixes; ++suffix) {
    if (!make_spill_name(suffix)) {
      add_msg_insert(spill_dir);
      ErrSet(MOD_NONE, 29, SEV_SEVERE, __LINE__, 0);
    }
    uint32_t action = 0;
    uint32_t h = 0;
    // Raises the handle limit while too many files are open, and gives up
    // (too many open files, message 15) when it cannot be raised.
    APIRET rc = open_with_retry(spill_name, &h, &action, 0, FILE_NORMAL | FILE_PRIVATE,
                                OPEN_ACTION_FAIL_IF_EXISTS | OPEN_ACTION_CREATE_IF_NEW,
                                OPEN_FLAGS_NOINHERIT | OPEN_SHARE_DENYREADWRITE | OPEN_ACCESS_READWRITE, nullptr);
    // Both the handle and the existence flag are set before returning, so a later severe end
    // removes the file.
    if (rc == NO_ERROR) {
      spill_handle = h;
      spill_exists = true;
      return;
    }
    // Only ERROR_OPEN_FAILED, which the fail-if-exists open returns for a name already taken,
    // moves on to the next suffix; every other code is reported at once.
    if (rc != ERROR_OPEN_FAILED) obj_os_error(rc, spill_name, true);
  }
  // Reached when all 100 names were taken.
  obj_os_error(ERROR_OPEN_FAILED, spill_name, true);
}

// A severe end removes the object file this run made and the spill file: a
// truncated object would pass as up to date.
void release_files() {
  // Each handle is closed before its file is deleted, and each flag is cleared, so a second call
  // does nothing.
  if (spill_handle != 0) DosClose(spill_handle);
  if (spill_exists) DosForceDelete(spill_name);
  spill_handle = 0;
  spill_exists = false;
  if (object_handle != 0) DosClose(object_handle);
  if (object_ours) DosForceDelete(object_file_name);
  object_handle = 0;
  object_ours = false;
  if (previous_release != nullptr) previous_release();
}

void write_body_to_spill() {
  // Used only when every body patch is resolved; the soft limit then returns to one spill block,
  // which gives up any growth that obj_flush_records made, while allocated keeps the larger block.
  spill_write(body.start, static_cast<size_t>(body.current - body.start));
  body.current = body.start;
  body.limit = body.start + (kSpillBlock - 1);
}

}  // namespace

// Kind 1 takes the target's defined offset and the other kinds its code offset; -1 stands for no
// target or no offset yet.
int32_t patch_value(const patch_entry& entry) {
  if (entry.target == nullptr) return -1;
  return entry.kind == 1 ? defined_offset(entry.target) : entry.target->code_offset;
}

// Adds the target value minus the bias to what the field already holds, so the field keeps its
// addend; a four-byte field wraps modulo 2^32.
void apply_patch(uint8_t* base, const patch_entry& entry) {
  uint8_t* field = base + entry.position;
  uint32_t add = static_cast<uint32_t>(patch_value(entry)) - static_cast<uint32_t>(entry.bias);
  if (entry.one_byte != 0) {
    // A short jump's displacement that does not reach is an internal error.
    int32_t displacement = static_cast<int8_t>(field[0]) + static_cast<int32_t>(add);
    if (displacement < -128 || displacement > 127) il_fatal(KQEMITB, 6, __LINE__);
    field[0] = static_cast<uint8_t>(field[0] + add);
    return;
  }
  uint32_t v = static_cast<uint32_t>(field[0]) | static_cast<uint32_t>(field[1]) << 8 |
               static_cast<uint32_t>(field[2]) << 16 | static_cast<uint32_t>(field[3]) << 24;
  v += add;
  for (int i = 0; i < 4; ++i) field[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Grows by 1000 entries when full: capacity 1999 becomes 3000 entries with capacity 2999.
void add_symbols_difference(int32_t position, symbol* first, symbol* second, uint8_t flags) {
  difference_table& t = symbols_differences;
  if (t.last >= t.capacity) {
    int32_t entries = t.capacity + 1 + 1000;
    auto* grown = static_cast<difference_entry*>(
        std::realloc(t.entries, sizeof(difference_entry) * static_cast<size_t>(entries)));
    if (grown == nullptr) out_of_memory(__LINE__);
    t.entries = grown;
    t.capacity = entries - 1;
  }
  t.entries[++t.last] = difference_entry{position, first, second, flags};
}

// Each entry adds second's code offset minus first's to a $$SYMBOLS field; both symbols must be
// placed, and a first symbol of type 14 uses its defined offset. For example, 0x10 and 0x34 add
// 0x24. The field is 16 bits under options[100] == 2 or flag 0x80, otherwise 32 bits, and the
// table is empty afterwards.
void apply_symbols_differences() {
  bool cv = options[100] == 2;
  for (int32_t i = 0; i <= symbols_differences.last; ++i) {
    const difference_entry& e = symbols_differences.entries[i];
    if (e.first == nullptr || e.second == nullptr) il_fatal(KQEMITB, 6, __LINE__);
    int32_t from = e.first->type == 14 ? defined_offset(e.first) : e.first->code_offset;
    if (from == -1 || e.second->code_offset == -1) il_fatal(KQEMITB, 6, __LINE__);
    uint32_t add = static_cast<uint32_t>(e.second->code_offset) - static_cast<uint32_t>(from);
    uint8_t* field = symbols_buf.start + e.position;
    if (cv || (e.flags & 0x80) != 0) {
      uint32_t v = (field[0] | field[1] << 8) + add;
      field[0] = static_cast<uint8_t>(v);
      field[1] = static_cast<uint8_t>(v >> 8);
    } else {
      uint32_t v = (field[0] | field[1] << 8 | field[2] << 16 | static_cast<uint32_t>(field[3]) << 24) + add;
      for (int k = 0; k < 4; ++k) field[k] = static_cast<uint8_t>(v >> (8 * k));
    }
  }
  symbols_differences.last = -1;
}

// A zero count makes no call; a full disk or a short write gives message 33, and any other failed
// write gives KQEMITB message 16.
void checked_write(uint32_t handle, const uint8_t* bytes, size_t count) {
  if (count == 0) return;
  ULONG written = 0;
  APIRET rc = DosWrite(handle, bytes, static_cast<ULONG>(count), &written);
  if (rc == ERROR_DISK_FULL || (rc == NO_ERROR && written != count)) ErrSet(MOD_NONE, 33, SEV_SEVERE, __LINE__, 0);
  if (rc != NO_ERROR) ErrSet(KQEMITB, 16, SEV_SEVERE, __LINE__, 0);
}

// The spill file is created on the first write, so a unit that never spills leaves no file.
void spill_write(const uint8_t* bytes, size_t count) {
  if (spill_handle == 0) create_spill();
  checked_write(spill_handle, bytes, count);
  spill_has_data = true;
}

// Groups of system error codes map to messages 29, 30, 31/32 and 33, each with the file name where
// it has an insert; unknown codes fall through to KQEMITB 15, and the function never returns.
void obj_os_error(uint32_t code, const char* file_name, bool during_spill) {
  switch (code) {
    case 2: case 3: case 123: case 206:
      add_msg_insert(file_name);
      ErrSet(MOD_NONE, 29, SEV_SEVERE, __LINE__, 0);
      break;
    case 5: case 19:
      add_msg_insert(file_name);
      ErrSet(MOD_NONE, 30, SEV_SEVERE, __LINE__, 0);
      break;
    case 110:
    case 32:
      // While spilling, a sharing or handle failure on the spill file ends with message 15 before
      // any naming message.
      if (during_spill) ErrSet(KQEMITB, 15, SEV_SEVERE, __LINE__, 0);
      add_msg_insert(file_name);
      ErrSet(MOD_NONE, code == 110 ? 31 : 32, SEV_SEVERE, __LINE__, 0);
      break;
    case 112:
      ErrSet(MOD_NONE, 33, SEV_SEVERE, __LINE__, 0);
      break;
    default:
      break;
  }
  ErrSet(KQEMITB, 15, SEV_SEVERE, __LINE__, 0);
  kq_exit(SEV_SEVERE);  // not reached
}

void obj_prepare_spill_dir() {
  PCSZ value = nullptr;
  const char* from = ".";
  size_t length = 1;
  if (DosScanEnv("TMP", &value) == NO_ERROR && value != nullptr) {
    if (value[0] == '"') {
      from = value + 1;
      const char* close = std::strchr(from, '"');
      length = close != nullptr ? static_cast<size_t>(close - from) : std::strlen(from);
    } else {
      from = value;
      const char* semi = std::strchr(from, ';');
      length = semi != nullptr ? static_cast<size_t>(semi - from) : std::strlen(from);
    }
    if (length == 0) {
      from = ".";
      length = 1;
    } else if (from[length - 1] == '\\') {
      --length;
    }
  }
  // The flag is only recorded here; create_spill reports it.
  spill_dir_too_long = length > static_cast<size_t>(kSpillDirMax);
  if (spill_dir_too_long) length = kSpillDirMax;
  std::memcpy(spill_dir, from, length);
  spill_dir[length] = '\0';
}

// release_files is hooked only when it is not already the hook, so calling this again never chains
// it to itself.
void obj_set_name(const char* object_name) {
  std::snprintf(object_file_name, sizeof object_file_name, "%s", object_name);
  object_named = true;
  obj_prepare_spill_dir();
  if (kq_exit_release != release_files) {
    previous_release = kq_exit_release;
    kq_exit_release = release_files;
  }
}

void obj_init_buffers() {
  // The segment number follows the target model of the latest call; a
  // buffer already made keeps what it holds (records may be waiting in it).
  symbols_segment = options[99] == 100 ? 7 : 4;
  obj_follow_fixed_segments();
  // A second call keeps the buffer and its waiting records, as well as the difference and patch
  // tables.
  if (symbols_buf.start != nullptr) return;
  make_buffer(symbols_buf, kSpillBlock - 1);
  std::free(symbols_differences.entries);
  symbols_differences.entries =
      static_cast<difference_entry*>(std::calloc(2000, sizeof(difference_entry)));
  if (symbols_differences.entries == nullptr) out_of_memory(__LINE__);
  symbols_differences.capacity = 1999;
  symbols_differences.last = -1;
  make_patch_table(symbols_patches, 2000);
}

// A soft limit of 129023 bytes, and 2000 patch entries.
void obj_make_body_buffers() {
  make_buffer(body, 129023);
  make_patch_table(body_patches, 2000);
}

// Called after each record; it flushes once fewer than kFlushMargin bytes are left before the soft
// limit.
void body_flush_test() {
  if (body.current + kFlushMargin >= body.limit) obj_flush_records();
}

// Flushes first when a record of `bytes` bytes would come within kFlushMargin of the limit.
void body_reserve(int32_t bytes) {
  if (body.current + bytes + kFlushMargin >= body.limit) obj_flush_records();
}

// In the header phase records go straight to the object file. Otherwise the block is spilled when
// every patch is resolved, and grown by one spill block when any patch is still open.
void obj_flush_records() {
  if (header_phase) {
    checked_write(object_handle, body.start, static_cast<size_t>(body.current - body.start));
    body.current = body.start;
    return;
  }
  if (resolve_table(body_patches, body.start)) {
    write_body_to_spill();
    return;
  }
  // Patched fields must not leave memory before they are final: grow.
  // GCC 12 sees the realloc below through an earlier call of this function
  // and takes these reads of the live start for uses of a freed block
  // (-Wuse-after-free); the start is replaced whenever the block moves.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuse-after-free"
#endif
  size_t soft = static_cast<size_t>(body.limit - body.start);
  size_t used = static_cast<size_t>(body.current - body.start);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
  // For example, a soft limit of 129023 asks for 129023 + kSpillBlock + 1 + kRecordSlack bytes;
  // the block is reallocated only when that exceeds what is already allocated.
  size_t wanted = soft + kSpillBlock + 1 + kRecordSlack;
  if (wanted > body.allocated) {
    uint8_t* grown = grow_block(body.start, wanted);
    // The new tail is zeroed, as make_buffer's calloc would have done.
    std::memset(grown + body.allocated, 0, wanted - body.allocated);
    body.start = grown;
    body.allocated = wanted;
  }
  // current and limit are rebuilt from offsets because the block may have moved.
  body.current = body.start + used;
  body.limit = body.start + soft + kSpillBlock;
}

// Record layout: type byte, a 16-bit length equal to the contents plus one, the contents, and a
// final byte written as 0. Three bytes of contents give a length field of 4 and a record of 7
// bytes, so count + 4 is reserved.
void put_record(uint8_t type, const uint8_t* contents, size_t count) {
  body_reserve(static_cast<int32_t>(count) + 4);
  uint8_t* p = body.current;
  p[0] = type;
  p[1] = static_cast<uint8_t>((count + 1) & 0xff);
  p[2] = static_cast<uint8_t>((count + 1) >> 8);
  if (count != 0) std::memcpy(p + 3, contents, count);
  p[3 + count] = 0;
  body.current = p + 4 + count;
  body_flush_test();
}

// The body written so far becomes kept_body. Header records go after it in the same block, one
// byte past current, when a spill block plus slack still fits there; otherwise they go in a new
// block, and the old one is kept in kept_block to be freed.
void obj_open_object_file() {
  kept_body = body.start;
  kept_body_size = static_cast<size_t>(body.current - body.start);
  kept_spill = spill_has_data;
  size_t left = body.allocated - (kept_body_size + 1);
  if (body.allocated > kept_body_size + 1 && left >= static_cast<size_t>(kSpillBlock + kRecordSlack)) {
    kept_block = nullptr;
    body.start = body.current + 1;
    body.allocated = left;
  } else {
    kept_block = body.start;
    body.allocated = kSpillBlock + kRecordSlack;
    body.start = static_cast<uint8_t*>(std::calloc(body.allocated, 1));
    if (body.start == nullptr) out_of_memory(__LINE__);
  }
  body.current = body.start;
  body.limit = body.start + (kSpillBlock - 1);
  header_phase = true;

  // Only a regular file that this run creates or replaces is removed again.
  FILESTATUS3 status{};
  // The object counts as this run's to remove only when it did not exist, or was neither a system
  // file nor a directory.
  bool existed = DosQueryPathInfo(object_file_name, FIL_STANDARD, &status, sizeof status) == NO_ERROR;
  bool regular = !existed || (status.attrFile & (FILE_SYSTEM | FILE_DIRECTORY)) == 0;
  uint32_t action = 0;
  uint32_t h = 0;
  APIRET rc = open_with_retry(object_file_name, &h, &action, 0, FILE_NORMAL,
                              OPEN_ACTION_REPLACE_IF_EXISTS | OPEN_ACTION_CREATE_IF_NEW,
                              OPEN_FLAGS_NOINHERIT | OPEN_SHARE_DENYREADWRITE | OPEN_ACCESS_WRITEONLY, nullptr);
  if (rc != NO_ERROR) obj_os_error(rc, object_file_name, false);
  object_handle = h;
  object_ours = regular;
}

void obj_finish_file() {
  // Without an open object file nothing is written, so a second call does nothing.
  if (object_handle == 0) return;
  // File order: the header records still in memory, then the spilled body read back in spill
  // blocks until a short read, and then kept_body, the body part that never left memory.
  checked_write(object_handle, body.start, static_cast<size_t>(body.current - body.start));
  body.current = body.start;
  if (kept_spill) {
    ULONG position = 0;
    if (DosSetFilePtr(spill_handle, 0, FILE_BEGIN, &position) != NO_ERROR) ErrSet(KQEMITB, 15, SEV_SEVERE, __LINE__, 0);
    for (;;) {
      ULONG got = 0;
      if (DosRead(spill_handle, body.start, kSpillBlock, &got) != NO_ERROR) ErrSet(KQEMITB, 16, SEV_SEVERE, __LINE__, 0);
      checked_write(object_handle, body.start, got);
      if (got < static_cast<ULONG>(kSpillBlock)) break;
    }
  }
  // The handle is cleared before the close, so a failing close that ends the run is not followed
  // by a second close in release_files.
  if (spill_handle != 0) {
    HFILE h = spill_handle;
    spill_handle = 0;
    if (DosClose(h) != NO_ERROR) ErrSet(KQEMITB, 17, SEV_SEVERE, __LINE__, 0);
  }
  if (spill_exists) {
    DosForceDelete(spill_name);
    spill_exists = false;
  }
  // The last body bytes go in only after the spill file has been read back and removed.
  checked_write(object_handle, kept_body, kept_body_size);
  HFILE h = object_handle;
  object_handle = 0;
  // object_handle is already 0, so release_files does not close again; object_ours is still set,
  // so a severe end on the close removes the unfinished file.
  if (DosClose(h) != NO_ERROR) {
    object_handle = 0;
    ErrSet(KQEMITB, 17, SEV_SEVERE, __LINE__, 0);
  }
  // From here on the object file is kept.
  object_ours = false;
}

void obj_close() { obj_finish_file(); }

void obj_writer_reset() {
  // In the header phase body.start points inside kept_body's block unless a separate block was
  // made, so only that separate block is freed on its own.
  if (header_phase) {
    std::free(kept_body);
    if (kept_block != nullptr) std::free(body.start);
  } else {
    std::free(body.start);
  }
  std::free(symbols_buf.start);
  std::free(body_patches.entries);
  std::free(symbols_differences.entries);
  std::free(symbols_patches.entries);
  body = record_buffer{};
  symbols_buf = record_buffer{};
  body_patches = patch_table{};
  symbols_differences = difference_table{};
  symbols_patches = patch_table{};
  kept_block = kept_body = nullptr;
  kept_body_size = 0;
  header_phase = false;
  if (spill_handle != 0) DosClose(spill_handle);
  if (object_handle != 0) DosClose(object_handle);
  spill_handle = object_handle = 0;
  spill_has_data = kept_spill = spill_exists = false;
  object_ours = object_named = false;
  code_record_start = -1;
  code_data_count = location_counter = 0;
  code_fixups = code_fixups_cursor = nullptr;
  // The release hook is restored only when release_files is still the installed one.
  if (kq_exit_release == release_files) kq_exit_release = previous_release;
  previous_release = nullptr;
  obj_unit_reset();
  obj_assembler_reset();
  debug_writer_reset();
}

const char* obj_spill_name() { return spill_exists ? spill_name : nullptr; }

// Values below 128 take one byte; larger ones take the high byte with 0x80 set, then the low byte,
// so 300 becomes 0x81 0x2C.
void omf_put_index(uint8_t** position, uint32_t value) {
  uint8_t* p = *position;
  if (value < 128) {
    *p++ = static_cast<uint8_t>(value);
  } else {
    *p++ = static_cast<uint8_t>((value >> 8) | 0x80);
    *p++ = static_cast<uint8_t>(value & 0xff);
  }
  *position = p;
}

// One, two or four value bytes after prefix 0x8b, 0x85 or 0x86: 0x1234 becomes 85 34 12.
void put_numeric_leaf(uint8_t** position, uint32_t value) {
  uint8_t* p = *position;
  if ((value & 0xffffff00u) == 0) {
    *p++ = 0x8b;
    *p++ = static_cast<uint8_t>(value);
  } else if ((value & 0xffff0000u) == 0) {
    *p++ = 0x85;
    *p++ = static_cast<uint8_t>(value);
    *p++ = static_cast<uint8_t>(value >> 8);
  } else {
    *p++ = 0x86;
    for (int i = 0; i < 4; ++i) *p++ = static_cast<uint8_t>(value >> (8 * i));
  }
  *position = p;
}
