// The three input streams and the record buffer that the record reader
// walks. Streams come from files under TMP or from named shared memory that
// may continue in a file; they are read in turn into one buffer, and a
// record cut by the buffer's end is completed by moving the unread tail to
// the front.
#include "driver/streams.h"

#include <cstring>
#include <new>

#define INCL_DOS
#include <os2/os2.h>

#include "common/common.h"
#include "driver/driver.h"

int input_state;

namespace {

constexpr int16_t MSG_NO_MEMORY = 5;
constexpr int16_t MSG_CANNOT_OPEN = 20;
constexpr int16_t MSG_READ_FAILED = 22;
constexpr int16_t MSG_BAD_TMP = 24;
constexpr int32_t RECORD_HEADER_SIZE = 4;   // length, opcode, class

stream* streams[3];
int current_stream;

// The record buffer: `unconsumed` bytes from `next_offset` on are unread.
uint8_t record_buffer[RECORD_BUFFER_SIZE];
int32_t unconsumed;
int32_t next_offset;
bool short_read;

[[noreturn]] void severe(int32_t module, int16_t message) {
  ErrSet(module, message, SEV_SEVERE, __LINE__, 0);
  kq_exit(SEV_SEVERE);   // not reached
}

uint32_t read_le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

int32_t record_length_at(const uint8_t* p) {
  return static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8));
}

// Opens the file of the stream's name under TMP (also the continuation of a
// shared block).
void open_stream_file(stream* s) {
  char path[TMP_PATH_SIZE];
  tmp_path(path, sizeof path, s->name);
  ULONG handle = 0;
  ULONG action = 0;
  s->last_rc = open_with_retry(path, &handle, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS,
                               OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE, nullptr);
  if (s->last_rc != NO_ERROR) severe(KQCOMM, MSG_CANNOT_OPEN);
  s->file_handle = handle;
}

uint32_t read_file(uint8_t* destination, uint32_t count, stream* s) {
  ULONG actual = 0;
  s->last_rc = DosRead(s->file_handle, destination, count, &actual);
  if (s->last_rc != NO_ERROR) severe(KQCOMM, MSG_READ_FAILED);
  return actual;
}

// Fills the buffer from the current stream behind the `keep` bytes at its start.
int32_t fill_from_current(int32_t keep) {
  uint32_t wanted = static_cast<uint32_t>(RECORD_BUFFER_SIZE - keep);
  uint32_t got = stream_read(record_buffer + keep, wanted, streams[current_stream]);
  short_read = got < wanted;
  return static_cast<int32_t>(got);
}

}  // namespace

const char* get_env(const char* name) {
  PCSZ value = nullptr;
  if (DosScanEnv(name, &value) != NO_ERROR) return nullptr;
  return value;
}

uint32_t tmp_path(char* buffer, uint32_t size, const char* name) {
  const char* directory = get_env("TMP");
  size_t directory_length = 0;
  if (directory != nullptr) {
    if (directory[0] == '"') {
      ++directory;
      const char* close = std::strchr(directory, '"');
      if (close == nullptr) severe(KQCOMM, MSG_BAD_TMP);
      directory_length = static_cast<size_t>(close - directory);
    } else {
      const char* semicolon = std::strchr(directory, ';');
      directory_length = semicolon != nullptr ? static_cast<size_t>(semicolon - directory)
                                              : std::strlen(directory);
    }
  }
  size_t name_length = std::strlen(name);
  if (directory_length + name_length + 1 >= size) severe(KQCOMM, MSG_BAD_TMP);
  size_t at = 0;
  if (directory_length != 0) {
    std::memcpy(buffer, directory, directory_length);
    at = directory_length;
    if (buffer[at - 1] != '\\') buffer[at++] = '\\';
  }
  std::memcpy(buffer + at, name, name_length + 1);
  return static_cast<uint32_t>(name_length + 1);
}

uint32_t open_with_retry(const char* path, uint32_t* handle, uint32_t* action, uint32_t file_size,
                         uint32_t attribute, uint32_t open_flags, uint32_t open_mode,
                         void* extended_attributes) {
  HFILE file = 0;
  ULONG taken = 0;
  APIRET rc = DosOpen(path, &file, &taken, file_size, attribute, open_flags, open_mode,
                      extended_attributes);
  // Raise the handle limit while the system runs out of handles; stop when
  // the limit cannot be raised or after OPEN_RETRY_LIMIT rounds.
  for (int round = 0; rc == ERROR_TOO_MANY_OPEN_FILES && round < OPEN_RETRY_LIMIT; ++round) {
    LONG increment = 20;
    ULONG limit = 0;
    if (DosSetRelMaxFH(&increment, &limit) != NO_ERROR) break;
    rc = DosOpen(path, &file, &taken, file_size, attribute, open_flags, open_mode,
                 extended_attributes);
  }
  *handle = file;
  *action = taken;
  return rc;
}

stream* stream_open(const char* name, bool shared) {
  stream* s = new (std::nothrow) stream{};
  if (s == nullptr) severe(KQCOMM, MSG_NO_MEMORY);
  s->name = name;
  s->file_handle = STREAM_NO_FILE;
  if (!shared) {
    open_stream_file(s);
    return s;
  }
  char shared_name[TMP_PATH_SIZE + 16];
  std::strcpy(shared_name, "\\SHAREMEM\\");
  std::strncat(shared_name, name, TMP_PATH_SIZE - 1);
  PVOID block = nullptr;
  s->last_rc = DosGetNamedSharedMem(&block, shared_name, PAG_READ | PAG_WRITE);
  if (s->last_rc != NO_ERROR) {
    delete s;
    severe(KQCOMM, MSG_CANNOT_OPEN);
  }
  s->shared_block = static_cast<const uint8_t*>(block);
  s->end_offset = read_le32(s->shared_block + 4);
  // A header that promises more data than the block holds is refused before
  // anything is read from it.
  ULONG block_size = 0, block_flags = 0;
  if (DosQueryMem(block, &block_size, &block_flags) != NO_ERROR || s->end_offset > block_size) {
    DosFreeMem(block);
    delete s;
    severe(KQCOMM, MSG_READ_FAILED);
  }
  s->read_offset = SHARED_HEADER_SIZE;
  return s;
}

uint32_t stream_read(uint8_t* destination, uint32_t count, stream* s) {
  if (s->file_handle != STREAM_NO_FILE) return read_file(destination, count, s);
  if (s->shared_block == nullptr) return 0;   // used up, not continued
  uint32_t taken = 0;
  if (s->end_offset > s->read_offset) {
    uint32_t available = s->end_offset - s->read_offset;
    taken = available < count ? available : count;
    std::memcpy(destination, s->shared_block + s->read_offset, taken);
    s->read_offset += taken;
  }
  if (taken == count && s->read_offset < s->end_offset) return taken;
  // The block's data are used up: release it at once, then go on in the file
  // when the block says the stream continues there.
  bool continues = s->shared_block[8] != 0;
  DosFreeMem(const_cast<uint8_t*>(s->shared_block));
  s->shared_block = nullptr;
  if (!continues) return taken;
  open_stream_file(s);
  if (taken < count) taken += read_file(destination + taken, count - taken, s);
  return taken;
}

void open_input(const char* name1, const char* name2, const char* name3, bool shared) {
  kq_exit_release = release_shared_blocks;
  streams[0] = stream_open(name1, shared);
  streams[1] = stream_open(name2, shared);
  streams[2] = stream_open(name3, shared);
  current_stream = 0;
  input_state = 0;
  unconsumed = 0;
  next_offset = 0;
  short_read = false;
  records_init();
}

const uint8_t* next_record(int32_t* available) {
  for (;;) {
    if (short_read && unconsumed == 0) {
      // The current stream is finished: go on with the next one. An empty
      // stream is simply passed over, so an empty second stream still leads
      // to the symbol pass and the third stream.
      if (input_state == 0) {
        input_state = 1;
        current_stream = 1;
      } else if (input_state == 1) {
        finish_symbol_stream();
        if (option_given(OPT_O) && later_stages.obj_begin_unit != nullptr) later_stages.obj_begin_unit();
        input_state = 2;
        current_stream = 2;
      } else {
        input_state = 3;
        return nullptr;
      }
      short_read = false;
    }
    if (unconsumed == 0) {
      if (input_state == 3) return nullptr;
      unconsumed = fill_from_current(0);
      next_offset = 0;
      if (unconsumed == 0) {
        if (input_state >= 2) return nullptr;
        continue;
      }
    }
    break;
  }
  // Make the whole record (first its length field, then its length) available.
  int32_t length = unconsumed >= 2 ? record_length_at(record_buffer + next_offset) : 0;
  if (unconsumed < 2 || length > unconsumed) {
    std::memmove(record_buffer, record_buffer + next_offset, static_cast<size_t>(unconsumed));
    next_offset = 0;
    if (!short_read) unconsumed += fill_from_current(unconsumed);
    if (unconsumed < 2) severe(KQCOMM, MSG_READ_FAILED);   // the stream ends inside a record
    length = record_length_at(record_buffer);
  }
  if (length < RECORD_HEADER_SIZE || length > unconsumed) severe(KQCOMM, MSG_READ_FAILED);
  *available = unconsumed;
  return record_buffer + next_offset;
}

void consume_record(int32_t length) {
  if (length < 0 || length > unconsumed) length = unconsumed;
  unconsumed -= length;
  next_offset += length;
}

void release_shared_blocks() {
  for (stream* s : streams) {
    if (s == nullptr || s->shared_block == nullptr) continue;
    DosFreeMem(const_cast<uint8_t*>(s->shared_block));
    s->shared_block = nullptr;
  }
}

void close_input() {
  for (stream*& s : streams) {
    if (s == nullptr) continue;
    if (s->file_handle != STREAM_NO_FILE) DosClose(s->file_handle);
    if (s->shared_block != nullptr) DosFreeMem(const_cast<uint8_t*>(s->shared_block));
    delete s;
    s = nullptr;
  }
  unconsumed = 0;
  next_offset = 0;
  short_read = false;
  input_state = 0;
  current_stream = 0;
}
