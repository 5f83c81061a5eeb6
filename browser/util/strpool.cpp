// String pools and the path texts built on them.
#include "util/strpool.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#define INCL_DOSFILEMGR
#include <os2/os2.h>

namespace browser {

// Grows by each pool block made and each request sent to the heap; pool_free never lowers it, so
// only differences between two readings mean anything.
std::uint64_t pool_heap_bytes = 0;

namespace {

// The first and second pools are replaced by create_string_pools; the third is made on first use
// and replaced whenever a request no longer fits it.
StringPool* g_first = nullptr;
StringPool* g_second = nullptr;
StringPool* g_third = nullptr;
constexpr std::size_t kThirdPoolSize = 1024;

char* heap_take(std::size_t n) {
  pool_heap_bytes += n;
  return new char[n];
}

// dest must hold n + 1 bytes, because the zero goes after the n copied; every caller asks its pool
// for size + 1.
char* copy_into(char* dest, const char* s, std::size_t n) {
  std::memcpy(dest, s, n);
  dest[n] = '\0';
  return dest;
}

char* copy_in_first(const std::string& s) { return copy_into(pool_take_first(s.size() + 1), s.data(), s.size()); }

// Removes '.' components and lets '..' remove the component before it,
// never going above the root or the first component of a relative path.
std::string fold_path(const std::string& path) {
  // Traced: "/a/b/./c/../d.h" keeps a and b, drops ".", adds c, lets ".." remove c, then adds d.h,
  // giving "/a/b/d.h"; a leading ".." of a relative path has nothing to remove and is dropped.
  bool absolute = !path.empty() && path[0] == '/';
  std::string out;
  std::size_t kept = 0;  // components in out
  std::size_t i = 0;
  // The bound is <= so the piece after the last '/' is read too; a trailing '/' yields an empty
  // piece, which is skipped.
  while (i <= path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(i, end - i);
    i = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (kept) {
        std::size_t cut = out.rfind('/');
        // In a relative path with one component there is no '/', so the whole text goes.
        out.erase(cut == std::string::npos ? 0 : cut);
        --kept;
      }
      continue;
    }
    if (!out.empty() || absolute) out += '/';
    out += part;
    ++kept;
  }
  // "/" or "/.." folds to nothing, so the root is written back.
  if (absolute && out.empty()) out = "/";
  return out;
}

std::string bounded(const char* s) { return std::string(s, strnlen(s, kMaxPathText)); }

}  // namespace

StringPool::StringPool(std::size_t size)
    : base_(new char[size]), cursor_(base_), bytes_left_(size), size_(size) {
  pool_heap_bytes += size;
}

StringPool::~StringPool() { delete[] base_; }

// The test is strict, so the last byte of a pool is never handed out: with 482 left, take(482)
// goes to the heap. Heap texts are not counted as live.
char* StringPool::take(std::size_t n) {
  if (n >= bytes_left_) return heap_take(n);
  char* p = cursor_;
  cursor_ += n;
  bytes_left_ -= n;
  ++live_count_;
  return p;
}

// Bytes of texts given back are not reused one by one; the whole block becomes free again only
// when its last live text returns.
void StringPool::give_back() {
  if (live_count_ == 0) return;
  if (--live_count_ == 0) {
    cursor_ = base_;
    bytes_left_ = size_;
  }
}

// The old blocks are deleted, so every text taken from the first or second pool must be given back
// before this call.
void create_string_pools(std::size_t first_size, std::size_t second_size) {
  delete g_first;
  delete g_second;
  g_first = new StringPool(first_size);
  g_second = new StringPool(second_size);
}

StringPool* first_pool() { return g_first; }
StringPool* second_pool() { return g_second; }

char* pool_take_first(std::size_t n) {
  if (!g_first) create_string_pools(512, 1024);
  return g_first->take(n);
}

char* pool_take_second(std::size_t n) {
  if (!g_second) create_string_pools(512, 1024);
  return g_second->take(n);
}

// A request under 1024 bytes always fits a fresh block, so after the swap take never falls back to
// the heap; texts of this pool are never given back, so its live count only grows.
char* pool_take_third(std::size_t n) {
  if (!g_third) g_third = new StringPool(kThirdPoolSize);
  if (n >= kThirdPoolSize) return heap_take(n);
  if (n >= g_third->bytes_left()) {
    // The old block stays alive: its texts are used for the rest of the run.
    static auto* replaced = new std::vector<StringPool*>();
    replaced->push_back(g_third);
    g_third = new StringPool(kThirdPoolSize);
  }
  return g_third->take(n);
}

// Which pool a text belongs to is decided by its address alone; a text outside both blocks is
// deleted as a heap text, so only first-pool, second-pool or heap texts may be passed.
void pool_free(const char* text) {
  if (!text) return;
  if (g_first && g_first->owns(text)) g_first->give_back();
  else if (g_second && g_second->owns(text)) g_second->give_back();
  else delete[] text;
}

// The n + 1 bytes include the zero, so a text of 1023 characters or more goes to the heap.
char* pool_strdup(const char* s) {
  std::size_t n = std::strlen(s);
  return copy_into(pool_take_third(n + 1), s, n);
}

char* pool_copy(const char* s) {
  std::size_t n = std::strlen(s);
  return copy_into(pool_take_first(n + 1), s, n);
}

char* pool_copy2(const char* s) {
  std::size_t n = std::strlen(s);
  return copy_into(pool_take_second(n + 1), s, n);
}

// Each concatenation is built in a std::string and copied into the first pool in one take.
char* pool_concat2(const char* a, const char* b) { return copy_in_first(std::string(a) + b); }
char* pool_concat3(const char* a, const char* b, const char* c) { return copy_in_first(std::string(a) + b + c); }
char* pool_concat4(const char* a, const char* b, const char* c, const char* d) {
  return copy_in_first(std::string(a) + b + c + d);
}
char* pool_concat5(const char* a, const char* b, const char* c, const char* d, const char* e) {
  return copy_in_first(std::string(a) + b + c + d + e);
}

char* base_name(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return pool_copy(slash ? slash + 1 : path);
}

// "/a.tvl" cuts at 0 and "a.tvl" has no cut, and both give "/".
char* dir_name(const char* path) {
  std::string p = bounded(path);
  std::size_t cut = p.rfind('/');
  if (cut == std::string::npos || cut == 0) return pool_copy("/");
  return copy_in_first(p.substr(0, cut));
}

char* absolute_path(const char* path) {
  // The platform's full name of "." is the current directory.
  char cwd[4096];
  // Falls back to the root when the query fails.
  if (DosQueryPathInfo(".", FIL_QUERYFULLNAME, cwd, sizeof cwd) != NO_ERROR) std::strcpy(cwd, "/");
  return join_path(cwd, path);
}

char* absolute_path_in(const char* directory, const char* path) {
  return join_path(bounded(directory).c_str(), path);
}

// "c:/../../x.h" keeps "c:" and folds "/../../x.h" to "/x.h", giving "c:/x.h"; "/src" with
// "../b.tvl" joins to "/src/../b.tvl" and folds to "/b.tvl".
char* join_path(const char* directory, const char* path) {
  std::string p = path;
  std::string joined;
  if (p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0]))) {
    // A name on a drive stands alone; '..' never climbs above its drive.
    return copy_in_first(p.substr(0, 2) + fold_path(p.substr(2)));
  } else if (!p.empty() && p[0] == '/') {
    joined = p;
  } else {
    joined = directory;
    if (joined != "/") joined += '/';
    joined += p;
  }
  return copy_in_first(fold_path(joined));
}

}  // namespace browser
