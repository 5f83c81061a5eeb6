// Updating a shared file safely: under an exclusive lock on its directory
// (flock; held across the rename, unlike a lock on the file itself), with the
// new contents written to a temporary file that is then renamed over the old
// one. A writer killed half way leaves the old file intact.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace os2::files {

// Reads the whole file. A missing file gives `exists` false and no bytes.
// Returns false when the file exists but cannot be read.
bool read_whole_file(const std::string& path, std::vector<uint8_t>& bytes, bool& exists);

// Runs `update` with the directory of `path` locked; it receives the current
// bytes (and whether the file exists) and returns false to fail, or fills
// `replacement` and sets `write` to store it. Returns false when locking,
// reading, `update` or writing failed.
using Updater = std::function<bool(const std::vector<uint8_t>& current, bool exists,
                                   std::vector<uint8_t>& replacement, bool& write)>;
bool update_file_locked(const std::string& path, const Updater& update);

// Writes `bytes` to path + ".tmp" and renames it over `path`.
bool replace_file(const std::string& path, const std::vector<uint8_t>& bytes);

std::string directory_of(const std::string& path);

}  // namespace os2::files
