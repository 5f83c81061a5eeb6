// String pools and path texts of the browser-file loader.
//
// A StringPool is a bump allocator that resets itself once every text taken
// from it has been given back. The loader keeps two of them for its short-lived
// texts (paths, names) and a third, never-freed pool for the keys of its name
// tables. Requests that do not fit go to the heap and are recognised when
// freed because they lie outside both pool blocks.
//
// Paths are Linux paths: '/' separates components, "/" is the root, and a ':'
// is an ordinary character of a name.
#pragma once
#include <cstddef>
#include <cstdint>

namespace browser {

class StringPool {
 public:
  explicit StringPool(std::size_t size);
  ~StringPool();
  StringPool(const StringPool&) = delete;
  StringPool& operator=(const StringPool&) = delete;

  // n bytes from the pool when n is strictly below the bytes left, else from
  // the heap.
  char* take(std::size_t n);
  bool owns(const char* text) const { return text >= base_ && text < base_ + size_; }
  // Gives back a text of this pool; the pool resets when none is left.
  void give_back();

  std::size_t live_count() const { return live_count_; }
  std::size_t bytes_left() const { return bytes_left_; }
  std::size_t size() const { return size_; }

 private:
  char* base_;
  char* cursor_;
  std::size_t live_count_ = 0;
  std::size_t bytes_left_;
  std::size_t size_;
};

// Bytes the pools took from the heap: each pool block and each request that
// went to the heap.
extern std::uint64_t pool_heap_bytes;

void create_string_pools(std::size_t first_size, std::size_t second_size);
StringPool* first_pool();
StringPool* second_pool();

char* pool_take_first(std::size_t n);
char* pool_take_second(std::size_t n);
char* pool_take_third(std::size_t n);
// Returns a text of the first or second pool, or of the heap. Texts of the
// third pool are never freed.
void pool_free(const char* text);

char* pool_strdup(const char* s);  // third pool
char* pool_copy(const char* s);    // first pool
char* pool_copy2(const char* s);   // second pool
char* pool_concat2(const char* a, const char* b);
char* pool_concat3(const char* a, const char* b, const char* c);
char* pool_concat4(const char* a, const char* b, const char* c, const char* d);
char* pool_concat5(const char* a, const char* b, const char* c, const char* d, const char* e);

// Path texts, all in the first pool.
inline constexpr std::size_t kMaxPathText = 4096;
char* base_name(const char* path);  // after the last '/'
char* dir_name(const char* path);   // before the last '/'; "/" for none or the root
// The current directory joined with the path.
char* absolute_path(const char* path);
char* absolute_path_in(const char* directory, const char* path);
// directory + '/' + path unless path is absolute or names a drive ("X:..."),
// which stands alone; '.' and '..' folded.
char* join_path(const char* directory, const char* path);

}  // namespace browser
