// Updating a shared file safely: under an exclusive lock on its directory
// (flock; held across the rename, unlike a lock on the file itself), with the
// new contents written to a scratch file beside it that is then renamed over
// the old one. A writer killed half way leaves the old file intact. The
// scratch file is created new, so a file that happens to bear its name is
// neither overwritten nor removed. Each call that fails stores the OS/2 code
// of the failing step in `error` when given (left alone when `update` itself
// refused).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "os2/os2def.h"

namespace os2::files {

// Reads the whole file. A missing file gives `exists` false and no bytes.
// Returns false when the file exists but cannot be read.
bool read_whole_file(const std::string& path, std::vector<uint8_t>& bytes, bool& exists, APIRET* error = nullptr);

// Runs `update` with the directory of `path` locked; it receives the current
// bytes (and whether the file exists) and returns false to fail, or fills
// `replacement` and sets `write` to store it. Returns false when locking,
// reading, `update` or writing failed.
using Updater = std::function<bool(const std::vector<uint8_t>& current, bool exists,
                                   std::vector<uint8_t>& replacement, bool& write)>;
bool update_file_locked(const std::string& path, const Updater& update, APIRET* error = nullptr);

// Creates a new file beside `path` under a name no file holds (PATH.tmpPID,
// else PATH.tmpPID.1 to .99) and returns its descriptor, open for writing, and
// its name in `temp`; -1 when none can be created.
int create_scratch_beside(const std::string& path, std::string& temp, APIRET* error = nullptr);

// Writes `bytes` to a scratch file beside `path` and renames it over `path`.
bool replace_file(const std::string& path, const std::vector<uint8_t>& bytes, APIRET* error = nullptr);

std::string directory_of(const std::string& path);

}  // namespace os2::files
