// KQ's input: the three intermediate-language streams, read in turn into one
// 32,768-byte record buffer, from files under TMP or from named shared memory
// ("\SHAREMEM\" + name) that may continue in a file of the same name.
//
// Shared block layout (little-endian):
//   offset 0   4 bytes  not read
//   offset 4   4 bytes  end offset of the valid data, from the block's start
//   offset 8   1 byte   non-zero: the stream continues in the file of its name
//   offset 9   3 bytes  reserved
//   offset 12           the data, up to the end offset
#pragma once

#include <cstdint>

constexpr int32_t RECORD_BUFFER_SIZE = 0x8000;
constexpr uint32_t SHARED_HEADER_SIZE = 12;
constexpr uint32_t STREAM_NO_FILE = 0xFFFFFFFFu;   // file handle of a shared stream
constexpr uint32_t TMP_PATH_SIZE = 261;

struct stream {
  const uint8_t* shared_block;   // null for a file stream and once a block is used up
  uint32_t block_size;           // bytes mapped at shared_block
  uint32_t file_handle;          // STREAM_NO_FILE while read from shared memory
  uint32_t last_rc;              // OS/2 return code of the last open or read
  const char* name;              // as passed in, not copied
  uint32_t end_offset;           // end of the valid data within the block
  uint32_t read_offset;          // next byte to read within the block; starts at 12
};

// Which stream is read: 0 first, 1 second, 2 third, 3 all used up.
extern int input_state;

// Opens the three streams (shared memory when `shared`), makes the first one
// current and empties the record buffer.
void open_input(const char* name1, const char* name2, const char* name3, bool shared);

// Opens one stream; failures are reported (message 20) and end the process.
stream* stream_open(const char* name, bool shared);

// Reads up to `count` bytes of the stream into `destination`; returns how
// many arrived (fewer at the stream's end).
uint32_t stream_read(uint8_t* destination, uint32_t count, stream* s);

// Writes the TMP directory, a backslash and `name` into `buffer` (`size`
// bytes). Returns the length of `name` plus one. A bad TMP value or a path
// that does not fit is message 24 and ends the process.
uint32_t tmp_path(char* buffer, uint32_t size, const char* name);

// DosOpen, repeated after raising the file-handle limit by 20 while the
// system reports too many open files (at most OPEN_RETRY_LIMIT times).
constexpr int OPEN_RETRY_LIMIT = 100;
uint32_t open_with_retry(const char* path, uint32_t* handle, uint32_t* action,
                         uint32_t file_size, uint32_t attribute, uint32_t open_flags,
                         uint32_t open_mode, void* extended_attributes);

// The value of an environment variable, or null when it is not set.
const char* get_env(const char* name);

// The record reader's view of the buffer. next_record runs the fill: it
// returns the next record with its whole length (the signed 16-bit field at
// its start, header included) in the buffer, or null at the end of the input;
// *available is the number of unconsumed bytes from there. A stream that ends
// inside a record, or a length below the 4-byte header, is message 22.
const uint8_t* next_record(int32_t* available);

// Marks the record returned by next_record as handled.
void consume_record(int32_t length);

// Releases the shared blocks still mapped (named shared memory outlives a
// process that ends holding it). Called on every way out of KQ.
void release_shared_blocks();

// Closes the streams and releases their blocks and records. KQ never calls
// it (its streams live until the process ends); tests and the fuzz target,
// which open several inputs in one process, do.
void close_input();
