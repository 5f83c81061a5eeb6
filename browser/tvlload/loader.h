// The browser-file loader: turns .tvl browse-information files into pd_
// facts of the engine's database and removes a source file's facts again.
//
// The loader keeps its state in globals and runs on the caller's thread; its
// callers serialise it (the start-up load, and the engine lock around
// sconsult and unsconsult).
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tvl {

// Counters of asserted facts (not attempts) and of what was read.
struct LoadStatistics {
  enum Counter : int {
    variable, function, template_, class_, enumeration_tag, typedef_, macro, enumerator, label, block,
    try_, catch_, throw_, exception_specifier, file, source2xcoff, include, directory, defined,
    declared, used, used_implicit, used_lvalue, member, friend_, initializer, inherit, instantiated,
    typeof_variable, typeof_function, typeof_typedef,
    units, n_file, n_range, n_object, n_string, n_xref,
    kCount
  };
  std::uint32_t counts[kCount] = {};

  std::uint32_t& operator[](Counter c) { return counts[c]; }
  std::uint32_t operator[](Counter c) const { return counts[c]; }
  void add(const LoadStatistics& other) {
    for (int i = 0; i < kCount; ++i) counts[i] += other.counts[i];
  }
};

// The fact options of the command line that the loader reads.
struct LoadOptions {
  const char* scope = nullptr;  // "all", "global", "member+global", "none"; null is "all"
  std::uint32_t switch_e = '+';  // enumeration tags and enumerators
  std::uint32_t switch_m = '+';  // macros
  std::uint32_t switch_d = '+';  // typedefs
  std::uint32_t switch_4 = '+';  // exception constructs
  std::uint32_t switch_5 = '+';  // type facts
  std::vector<std::string> header_files;  // exclusion patterns
};

// The boxes the loader's messages are shown in.
enum class Box { error, help_error };

// Where the loader's messages go; the user interface shows them in message
// boxes. insert is the text for the message's %s, empty when it has none.
// A warning is a line about the file being read that is no message box
// ("Bad XREF type"); unless overridden it goes to standard error, as it does
// while no LoaderMessages is set.
class LoaderMessages {
 public:
  virtual ~LoaderMessages() = default;
  virtual void report(Box box, int message_id, const std::string& insert) = 0;
  virtual void warning(const std::string& line);
};

inline constexpr int kMsgFileNotFound = 28786;  // "The browser file %s could not be found."
inline constexpr int kMsgFileCorrupted = 28787;  // "The browser file %s corrupted."
inline constexpr int kMsgNotBrowserFile = 28788;  // "The specified file %s is not a valid browser file."
inline constexpr int kMsgNoMemory = 28872;  // "Cannot allocate requested storage.  Close one ..."

// Sets up the loader once, before the first load. Also registers the loader
// with the engine's browser-file builtins (sconsult/1,2, unsconsult/1).
void init_loader();
void set_loader_messages(LoaderMessages* messages);

// Sets the C library's heap for loads: blocks up to 256 MiB come from the
// heap and up to 512 MiB of freed memory stays with the process, so that a
// load's next stage takes over what the last one freed (the file's bytes, the
// unit's tables) instead of the system handing out fresh pages. It changes
// the whole process's heap, so a program calls it from its own start when it
// wants that; the loader never does.
void keep_heap_for_loads();

// 0 when every field is valid, else non-zero; valid fields take effect.
int set_load_options(const LoadOptions& options);

// Result codes: see tvl::Result.
int load_tvl_file(const std::string& path);
// A load from bytes already in memory, as if read from a file with that
// absolute path and modification time (fuzzing and tests).
int load_tvl_bytes(std::span<const std::uint8_t> bytes, const std::string& abs_path, std::int32_t mod_time);
// 0 done, 2 when no loaded source or header has that path (byte for byte).
int unload_tvl_file(const std::string& path);

const LoadStatistics& load_totals();
const LoadStatistics& last_load_statistics();

// Identifier-sensitive state is reset only by a new process; tests that need
// a fresh loader run in their own process.

}  // namespace tvl
