// A bounds-checked cursor over resource bytes: every read fails, leaving the
// cursor unchanged, when the data does not hold it.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace os2::res {

class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> data) : data_(data) {}

  bool u16(uint16_t& v) {
    if (left() < 2) return false;
    v = uint16_t(data_[pos_] | data_[pos_ + 1] << 8);
    pos_ += 2;
    return true;
  }
  bool s16(int16_t& v) {
    uint16_t u;
    if (!u16(u)) return false;
    v = int16_t(u);
    return true;
  }
  bool u32(uint32_t& v) {
    if (left() < 4) return false;
    v = uint32_t(data_[pos_]) | uint32_t(data_[pos_ + 1]) << 8 | uint32_t(data_[pos_ + 2]) << 16 |
        uint32_t(data_[pos_ + 3]) << 24;
    pos_ += 4;
    return true;
  }
  // A text: 2-byte length, then that many bytes.
  bool text(std::string& out) {
    if (left() < 2) return false;
    std::size_t n = std::size_t(data_[pos_] | data_[pos_ + 1] << 8);
    if (left() - 2 < n) return false;
    pos_ += 2;
    out.assign(reinterpret_cast<const char*>(data_.data() + pos_), n);
    pos_ += n;
    return true;
  }
  std::size_t left() const { return data_.size() - pos_; }
  std::size_t pos() const { return pos_; }

 private:
  std::span<const uint8_t> data_;
  std::size_t pos_ = 0;
};

}  // namespace os2::res
