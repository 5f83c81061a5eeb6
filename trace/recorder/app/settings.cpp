// TraceOptions: the 152-byte record, its checks, and its place in the
// private profile.
#include <cstring>

#include "ksylvo_app.h"
#include "os2/os2.h"

namespace ksylvo_app {
namespace {

// Field offsets of the stored record.
constexpr std::size_t kWindowPos = 0, kTimeStamps = 8, kBufferSize = 12, kBufferWrap = 14, kFileAccess = 18,
                      kTimeout = 22, kCallDepth = 24, kTraceFileName = 88;

// Stores the value low byte first, so 0x1234 becomes the bytes 34 12; get16 reads them back in the
// same order.
void put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = std::uint8_t(v);
  p[1] = std::uint8_t(v >> 8);
}
// Writes four bytes low byte first, so 0x01020304 becomes 04 03 02 01; get32 rebuilds it in the
// same order.
void put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}
std::uint16_t get16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }
// Each byte is widened to 32 bits before shifting, so the top byte's shift by 24 happens on an
// unsigned value.
std::uint32_t get32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// Opens the private profile for one call; closed when it goes.
class Profile {
 public:
  // An empty path leaves the handle 0 without calling PrfOpenProfile, so callers see the failure
  // through get().
  explicit Profile(const std::string& path)
      : ini_(path.empty() ? 0 : PrfOpenProfile(WinQueryAnchorBlock(HWND_DESKTOP), path.c_str())) {}
  // The handle is closed only if the open succeeded, and only once, because copying is deleted
  // below.
  ~Profile() {
    if (ini_) PrfCloseProfile(ini_);
  }
  Profile(const Profile&) = delete;
  Profile& operator=(const Profile&) = delete;
  HINI get() const { return ini_; }

 private:
  HINI ini_;
};

}  // namespace

// The array starts zeroed, so every byte no field writes stays 0, including the padding after the
// name.
std::array<std::uint8_t, kTraceOptionsSize> encodeTraceOptions(const TraceOptions& o) {
  std::array<std::uint8_t, kTraceOptionsSize> out{};
  for (int i = 0; i < 4; ++i) put16(&out[kWindowPos + 2 * i], std::uint16_t(o.windowPos[i]));
  // The clock's -1 is stored as FF FF FF FF and 0 as four zero bytes; decode casts it back to a
  // signed value.
  put32(&out[kTimeStamps], std::uint32_t(o.timeStamps));
  put16(&out[kBufferSize], o.bufferSize);
  put32(&out[kBufferWrap], o.bufferWrap);
  put32(&out[kFileAccess], o.fileAccess);
  put16(&out[kTimeout], o.timeout);
  for (int i = 0; i < kThreads; ++i) put32(&out[kCallDepth + 4 * i], std::uint32_t(o.callDepth[i]));
  // Keeping the name one byte short of its field leaves at least one zero byte there, and decode
  // refuses a name field without one.
  const std::size_t name_length = std::min(o.traceFileName.size(), kTraceFileNameSize - 1);
  std::memcpy(&out[kTraceFileName], o.traceFileName.data(), name_length);
  return out;
}

// Every field is read into a local record, and options is assigned only after all checks pass, so
// a refused record leaves the caller's options as they were.
bool decodeTraceOptions(const std::uint8_t* data, std::size_t size, TraceOptions& options) {
  if (data == nullptr || size != kTraceOptionsSize) return false;
  TraceOptions o;
  for (int i = 0; i < 4; ++i) o.windowPos[i] = std::int16_t(get16(data + kWindowPos + 2 * i));
  o.timeStamps = std::int32_t(get32(data + kTimeStamps));
  o.bufferSize = get16(data + kBufferSize);
  o.bufferWrap = get32(data + kBufferWrap);
  o.fileAccess = get32(data + kFileAccess);
  o.timeout = get16(data + kTimeout);
  // The clock is -1 (time stamps) or 0 (none).
  if ((o.timeStamps != -1 && o.timeStamps != 0) || o.bufferSize < 1 || o.bufferSize > 32 || o.timeout > 3600)
    return false;
  for (int i = 0; i < kThreads; ++i) {
    o.callDepth[i] = std::int32_t(get32(data + kCallDepth + 4 * i));
    // Each thread's depth must lie between 0 and 128, the same 129 values that pageCallDepth wraps
    // around.
    if (o.callDepth[i] < 0 || o.callDepth[i] > 128) return false;
  }
  const auto* name = reinterpret_cast<const char*>(data + kTraceFileName);
  // The search stops at the field's end, so a name with no zero byte inside its field makes the
  // whole record invalid.
  const void* end = std::memchr(name, '\0', kTraceFileNameSize);
  if (end == nullptr) return false;
  o.traceFileName.assign(name, static_cast<const char*>(end));
  options = o;
  return true;
}

bool readTraceOptions(const std::string& profile, const std::string& app, TraceOptions& options) {
  Profile ini(profile);
  if (!ini.get()) return false;
  ULONG size = 0;
  // A stored entry of any other length is refused before any data is read.
  if (!PrfQueryProfileSize(ini.get(), app.c_str(), kOptionsKey, &size) || size != kTraceOptionsSize) return false;
  std::array<std::uint8_t, kTraceOptionsSize> bytes{};
  ULONG got = ULONG(bytes.size());
  if (!PrfQueryProfileData(ini.get(), app.c_str(), kOptionsKey, bytes.data(), &got)) return false;
  // The length that was actually read goes to decode, which refuses anything short of the full
  // record.
  return decodeTraceOptions(bytes.data(), got, options);
}

bool writeTraceOptions(const std::string& profile, const std::string& app, const TraceOptions& options) {
  Profile ini(profile);
  if (!ini.get()) return false;
  const auto bytes = encodeTraceOptions(options);
  // Returns whatever PrfWriteProfileData reports; the profile is closed when ini goes out of
  // scope.
  return PrfWriteProfileData(ini.get(), app.c_str(), kOptionsKey, bytes.data(), ULONG(bytes.size()));
}

}  // namespace ksylvo_app
