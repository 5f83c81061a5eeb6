// Fuzz target of the input streams: arbitrary bytes become the three streams
// (files under TMP, or shared blocks with continuation files) and are walked
// record by record as the record reader does.
//
// Input: byte 0 mode (bit 0 shared memory, bit 1 the blocks continue in
// files), bytes 1-2 and 3-4 the lengths of the first two streams (LE, cut to
// what is there), then the streams' bytes; the third stream takes the rest.
// In shared mode each stream's first half goes into its block.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#define INCL_DOS
#include <os2/os2.h>

#include "common/common.h"
#include "driver/streams.h"
#include "kq/kq.h"

namespace {

struct severe_stop {};

[[noreturn]] void stop_run(const kq_stop&) { throw severe_stop{}; }

std::filesystem::path scratch;

void write_file(const std::string& name, const uint8_t* data, size_t size) {
  std::ofstream out(scratch / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/kqfuzz.XXXXXX";
  if (mkdtemp(pattern) == nullptr) std::abort();
  scratch = pattern;
  setenv("TMP", pattern, 1);
  kq_exit_hook = stop_run;
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const bool shared = (data[0] & 1) != 0;
  const bool continues = (data[0] & 2) != 0;
  size_t rest = size - 5;
  size_t lengths[3];
  lengths[0] = std::min<size_t>(data[1] | data[2] << 8, rest);
  lengths[1] = std::min<size_t>(data[3] | data[4] << 8, rest - lengths[0]);
  lengths[2] = rest - lengths[0] - lengths[1];
  const uint8_t* at = data + 5;

  static const std::string tag = std::to_string(getpid());
  const std::string names[3] = {"kqfz" + tag + ".wh", "kqfz" + tag + ".wi", "kqfz" + tag + ".w"};
  PVOID blocks[3] = {};
  for (int k = 0; k < 3; ++k) {
    if (shared) {
      // Bit 2 of the first byte makes the header promise more than the block holds.
      size_t in_block = continues ? lengths[k] / 2 : lengths[k];
      std::string shared_name = "\\SHAREMEM\\" + names[k];
      if (DosAllocSharedMem(&blocks[k], shared_name.c_str(), static_cast<ULONG>(12 + in_block),
                            PAG_COMMIT | PAG_READ | PAG_WRITE) != NO_ERROR)
        std::abort();
      auto* b = static_cast<uint8_t*>(blocks[k]);
      uint32_t end = static_cast<uint32_t>(12 + in_block + ((data[0] & 4) ? 1u << 20 : 0));
      for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<uint8_t>(end >> (8 * i));
      b[8] = continues ? 1 : 0;
      std::memcpy(b + 12, at, in_block);
      if (continues) write_file(names[k], at + in_block, lengths[k] - in_block);
    } else {
      write_file(names[k], at, lengths[k]);
    }
    at += lengths[k];
  }

  try {
    open_input(names[0].c_str(), names[1].c_str(), names[2].c_str(), shared);
    int32_t available = 0;
    while (const uint8_t* record = next_record(&available)) {
      int32_t length = static_cast<int16_t>(record[0] | record[1] << 8);
      if (length < 4 || length > available) std::abort();   // next_record promised it
      consume_record(length);
    }
  } catch (const severe_stop&) {
  }
  reset_backend_state();
  for (PVOID b : blocks)
    if (b != nullptr) DosFreeMem(b);
  for (const std::string& n : names) std::filesystem::remove(scratch / n);
  return 0;
}
