// Fuzz target: the drain of a shared buffer a traced program left, wrapped
// or not, stamped or not, into a trace file. The input's first 16 bytes
// choose the settings and the pointers (as offsets into the buffer); the
// rest is the buffer's content and the per-thread areas.
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "os2/dos_files.h"
#include "os2/dos_memory.h"
#include "recorder.h"

namespace {

// Resolves no address: every call goes to the unknown module.
class NoMemory final : public ksylvo::Debuggee {
 public:
  std::uint32_t object_address(std::uint32_t, std::uint32_t) override { return 0; }
  int read(std::uint32_t, void*, std::uint32_t) override { return 1; }
  int write(std::uint32_t, const void*, std::uint32_t) override { return 1; }
};

std::uint32_t u32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }

constexpr std::uint32_t kBuffer = 65536, kThreads = 16;
constexpr std::uint32_t kSize = ksylvo::block::kHeadSize + kBuffer + kThreads * ksylvo::block::kThreadArea;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 16) return 0;
  static std::uint8_t* block = [] {
    PVOID at = nullptr;
    DosAllocSharedMem(&at, nullptr, kSize, OBJ_GIVEABLE | PAG_COMMIT | PAG_WRITE);
    return static_cast<std::uint8_t*>(at);
  }();
  if (!block) return 0;
  namespace b = ksylvo::block;
  std::memset(block, 0, kSize);
  const std::uint32_t base = std::uint32_t(reinterpret_cast<std::uintptr_t>(block));
  const std::uint8_t options = data[0];
  const std::uint32_t threads = 1 + data[1] % kThreads;
  auto put = [&](std::uint32_t off, std::uint32_t v) { std::memcpy(block + off, &v, 4); };
  put(b::kFlags, options & 1 ? b::kWrapOn : 0);
  put(b::kBufferStart, base + b::kHeadSize);
  put(b::kBufferLimit, base + b::kHeadSize + kBuffer - b::kLongestRecord);
  put(b::kThreadAreas, base + b::kHeadSize + kBuffer);
  put(b::kThreadCount, threads);
  // Pointers as the program left them: mostly inside the buffer, sometimes anywhere.
  put(b::kWritePointer, options & 2 ? u32(data + 4) : base + b::kHeadSize + u32(data + 4) % (kBuffer + 64));
  put(b::kWrapPoint, options & 4 ? u32(data + 8) : base + b::kHeadSize + u32(data + 8) % (kBuffer + 64));
  put(b::kStartTime, u32(data + 12));
  put(b::kNameBias, u32(data + 12));
  const std::size_t content = std::min<std::size_t>(size - 16, kBuffer + kThreads * b::kThreadArea);
  std::memcpy(block + b::kHeadSize, data + 16, content);

  NoMemory memory;
  ksylvo::TracedProgram program;
  program.reader = std::make_unique<ksylvo::Reader>(memory);
  ksylvo::RunSettings settings;
  settings.block.time_stamps = (options & 8) != 0;
  settings.block.file_access = (options & 16) != 0;
  settings.block.buffer_size = 1;
  static const std::string path = "/tmp/ksylvo_drain_fuzz." + std::to_string(getpid()) + ".trc";
  ksylvo::OutputFile file;
  if (file.create(path) != 0) return 0;
  ksylvo::drain_block_for_test(program, block, settings, file);
  file.close();
  DosDelete(path.c_str());
  return 0;
}
