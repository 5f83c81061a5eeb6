// The string pools walked against a model: every sequence of takes (from the
// first, second and third pool, at each size class around the bytes left),
// copies and frees up to a length, comparing where each text lies (pool offset
// or heap), the pools' live counts and bytes left, the heap bytes counted and
// that every text taken still holds what was written into it.
//
// STRPOOL_WALK=whole walks sequences of five steps (`make walk-strpool`); CTest
// walks those of three.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "util/strpool.h"

namespace {

using namespace browser;

constexpr std::size_t kFirst = 64;
constexpr std::size_t kSecond = 96;
constexpr std::size_t kThird = 1024;

// Size classes relative to the pool's bytes left; the strict test puts
// "exactly the bytes left" on the heap.
enum class Size { one, left_less_one, left, left_more_one, above_pool };
constexpr Size kSizes[] = {Size::one, Size::left_less_one, Size::left, Size::left_more_one, Size::above_pool};

enum class Op { take_first, take_second, take_third, copy_fits, copy_full, free_oldest, free_newest };

struct Step {
  Op op;
  Size size = Size::one;
};

std::vector<Step> all_steps() {
  std::vector<Step> out;
  for (Op op : {Op::take_first, Op::take_second, Op::take_third})
    for (Size s : kSizes) out.push_back({op, s});
  for (Op op : {Op::copy_fits, Op::copy_full, Op::free_oldest, Op::free_newest}) out.push_back({op});
  return out;
}

struct ModelPool {
  std::size_t size = 0, used = 0, live = 0;
  std::size_t left() const { return size - used; }
};

struct Text {
  char* p;
  std::size_t n;
  char fill;
  int pool;  // 1, 2, 3, or 0 for the heap
  bool freeable;
};

std::size_t size_for(Size s, std::size_t left, std::size_t pool_size) {
  switch (s) {
    case Size::one: return 1;
    case Size::left_less_one: return left > 0 ? left - 1 : 0;
    case Size::left: return left;
    case Size::left_more_one: return left + 1;
    case Size::above_pool: return pool_size + 88;
  }
  return 1;
}

class Walk {
 public:
  Walk() {
    create_string_pools(kFirst, kSecond);
    // A known third pool: one byte left, so its next request starts a block.
    pool_take_third(kThird - 1);
    first_.size = kFirst;
    second_.size = kSecond;
    third_.size = kThird;
    third_.used = kThird - 1;
    heap_before_ = pool_heap_bytes;
  }
  ~Walk() {
    // Heap texts of the third pool go back to the heap too.
    for (Text& t : texts_)
      if (t.freeable || t.pool == 0) pool_free(t.p);
  }

  // Runs one step; an empty text when program and model agree.
  std::string step(const Step& s) {
    char fill = static_cast<char>('a' + (serial_++ % 26));
    switch (s.op) {
      case Op::take_first:
      case Op::take_second: {
        ModelPool& m = s.op == Op::take_first ? first_ : second_;
        std::size_t n = size_for(s.size, m.left(), m.size);
        char* p = s.op == Op::take_first ? pool_take_first(n) : pool_take_second(n);
        return record(p, n, fill, m, s.op == Op::take_first ? 1 : 2);
      }
      case Op::copy_fits:
      case Op::copy_full: {
        // A text whose copy (with its zero) needs the bytes left less one,
        // or exactly the bytes left.
        std::size_t n = s.op == Op::copy_fits ? (first_.left() > 1 ? first_.left() - 1 : 1) : first_.left();
        std::string text(n - 1, fill);
        char* p = pool_copy(text.c_str());
        std::string err = record(p, n, fill, first_, 1, /*copied=*/true);
        if (err.empty() && std::strcmp(p, text.c_str()) != 0) err = "copy holds another text";
        return err;
      }
      case Op::take_third: {
        std::size_t n = size_for(s.size, third_.left(), kThird);
        char* before_cursor = third_cursor_;
        char* p = pool_take_third(n);
        std::string err;
        if (n >= kThird) {
          heap_expected_ += n;
          texts_.push_back({p, n, fill, 0, false});
        } else {
          if (n >= third_.left()) {
            heap_expected_ += kThird;  // a fresh block
            third_.used = 0;
          } else if (before_cursor && p != before_cursor) {
            err = "third pool text not taken right after the one before";
          }
          third_.used += n;
          third_cursor_ = p + n;
          texts_.push_back({p, n, fill, 3, false});
        }
        if (n) std::memset(p, fill, n);
        return err.empty() ? check() : err;
      }
      case Op::free_oldest:
      case Op::free_newest: {
        int index = -1;
        for (int i = 0; i < static_cast<int>(texts_.size()); ++i)
          if (texts_[i].freeable && (index < 0 || s.op == Op::free_newest)) index = i;
        if (index < 0) return check();
        Text t = texts_[index];
        texts_.erase(texts_.begin() + index);
        pool_free(t.p);
        if (t.pool == 1 || t.pool == 2) {
          ModelPool& m = t.pool == 1 ? first_ : second_;
          if (--m.live == 0) m.used = 0;
        }
        return check();
      }
    }
    return {};
  }

 private:
  std::string record(char* p, std::size_t n, char fill, ModelPool& m, int pool, bool copied = false) {
    StringPool* real = pool == 1 ? first_pool() : second_pool();
    std::string err;
    if (n < m.left()) {
      if (!real->owns(p)) err = "taken from the heap, the pool had room";
      m.used += n;
      ++m.live;
      texts_.push_back({p, n, fill, pool, true});
    } else {
      if (real->owns(p)) err = "taken from the pool, it had no room";
      heap_expected_ += n;
      texts_.push_back({p, n, fill, 0, true});
    }
    if (!copied && n) std::memset(p, fill, n);
    if (copied) texts_.back().n = n - 1;
    return err.empty() ? check() : err;
  }

  std::string check() {
    char buf[160];
    auto pool_state = [&](const char* name, StringPool* real, const ModelPool& m) -> std::string {
      if (real->live_count() != m.live || real->bytes_left() != m.left()) {
        std::snprintf(buf, sizeof buf, "%s pool: live %zu left %zu, model live %zu left %zu", name,
                      real->live_count(), real->bytes_left(), m.live, m.left());
        return buf;
      }
      return {};
    };
    std::string err = pool_state("first", first_pool(), first_);
    if (err.empty()) err = pool_state("second", second_pool(), second_);
    if (err.empty() && pool_heap_bytes - heap_before_ != heap_expected_) {
      std::snprintf(buf, sizeof buf, "heap bytes grew by %llu, model %llu",
                    static_cast<unsigned long long>(pool_heap_bytes - heap_before_),
                    static_cast<unsigned long long>(heap_expected_));
      err = buf;
    }
    for (const Text& t : texts_)
      for (std::size_t i = 0; err.empty() && i < t.n; ++i)
        if (t.p[i] != t.fill) err = "a text taken earlier was overwritten";
    return err;
  }

  ModelPool first_, second_, third_;
  char* third_cursor_ = nullptr;
  std::vector<Text> texts_;
  std::uint64_t heap_before_ = 0, heap_expected_ = 0;
  int serial_ = 0;
};

std::string describe(const std::vector<Step>& steps) {
  static const char* ops[] = {"take_first", "take_second", "take_third", "copy_fits", "copy_full", "free_oldest",
                              "free_newest"};
  static const char* sizes[] = {"1", "left-1", "left", "left+1", "size+88"};
  std::string s;
  for (const Step& st : steps) {
    s += s.empty() ? "" : ", ";
    s += ops[static_cast<int>(st.op)];
    if (st.op == Op::take_first || st.op == Op::take_second || st.op == Op::take_third)
      s += std::string("(") + sizes[static_cast<int>(st.size)] + ")";
  }
  return s;
}

TEST(StringPoolWalk, EverySequenceAgreesWithTheModel) {
  const char* mode = std::getenv("STRPOOL_WALK");
  const int length = mode && std::strcmp(mode, "whole") == 0 ? 5 : 3;
  const std::vector<Step> steps = all_steps();
  const auto started = std::chrono::steady_clock::now();
  std::size_t sequences = 0, differences = 0;
  std::vector<std::size_t> index(length, 0);
  for (;;) {
    std::vector<Step> seq;
    for (std::size_t i : index) seq.push_back(steps[i]);
    {
      Walk w;
      for (std::size_t k = 0; k < seq.size(); ++k) {
        std::string err = w.step(seq[k]);
        if (!err.empty()) {
          if (++differences <= 10)
            ADD_FAILURE() << describe(std::vector<Step>(seq.begin(), seq.begin() + k + 1)) << ": " << err;
          break;
        }
      }
    }
    ++sequences;
    int pos = length - 1;
    while (pos >= 0 && ++index[pos] == steps.size()) index[pos--] = 0;
    if (pos < 0) break;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("string pool walk: %zu sequences of %d steps in %.1f s, %zu differ\n", sequences, length, seconds,
              differences);
  EXPECT_EQ(differences, 0u);
}

}  // namespace
