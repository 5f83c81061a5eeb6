// Test-side helpers for IL text programs run in the rig: one function "f"
// whose body the test writes, statics declared by name, size and type, and
// a machine loaded with the compiled unit whose statics the test sets and
// reads.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "testrig/compile_run.h"
#include "testrig/rig.h"

namespace ilprog {

inline uint32_t mask_of(int size) { return size >= 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1; }
inline int64_t sext(uint32_t v, int size) {
  v &= mask_of(size);
  if (size >= 4) return static_cast<int32_t>(v);
  uint32_t sign = 1u << (8 * size - 1);
  return static_cast<int64_t>(static_cast<int32_t>((v ^ sign) - sign));
}

class program {
 public:
  // A static of `size` bytes and IL type `type`; returns its symbol number.
  int add_static(const std::string& name, int size, int type = 5) {
    int num = next_symbol_++;
    decls_ += "symbol num=" + std::to_string(num) + " size=" + std::to_string(size) + " type=" +
              std::to_string(type) + " sc=4 sflags=0x80000000 name=\"" + name + "\"\n";
    numbers_[name] = num;
    sizes_[name] = size;
    return num;
  }
  // A local of the function (storage class 1); the back end places it.
  int add_local(const std::string& name, int size, int type = 5) {
    int num = next_symbol_++;
    decls_ += "symbol num=" + std::to_string(num) + " size=" + std::to_string(size) + " type=" +
              std::to_string(type) + " sc=1 owner=1 sflags=0x80000000 name=\"" + name + "\"\n";
    numbers_[name] = num;
    sizes_[name] = size;
    return num;
  }
  int sym(const std::string& name) const { return numbers_.at(name); }
  std::string s(const std::string& name) const { return "sym=" + std::to_string(sym(name)); }

  // Appends body lines.
  program& operator<<(const std::string& lines) {
    body_ += lines;
    if (!lines.empty() && lines.back() != '\n') body_ += "\n";
    return *this;
  }

  // The whole text; "typerec" lines of the body go to the declarations.
  std::string text() const {
    std::string typerecs, body;
    size_t at = 0;
    while (at < body_.size()) {
      size_t end = body_.find('\n', at);
      if (end == std::string::npos) end = body_.size();
      std::string line = body_.substr(at, end - at);
      (line.rfind("typerec ", 0) == 0 ? typerecs : body) += line + "\n";
      at = end + 1;
    }
    return ".stream 1\n"
           "symbol num=1 type=14 sc=9 name=\"f\"\n"
           "typerec num=1 type=5 w2=4\n"
           "linkage sym=1 typerec=1 linkage=4 frames=1\n" +
           typerecs + decls_ + ".stream 3\nentry sym=1\n" + body + "ret\nfuncstart sym=1\n";
  }

  const std::string& body() const { return body_; }

 private:
  int next_symbol_ = 2;
  std::string decls_, body_;
  std::map<std::string, int> numbers_;
  std::map<std::string, int> sizes_;
};

// A machine with a compiled unit loaded; statics by name.
class machine {
 public:
  explicit machine(const rig::compiled_unit& unit) : unit_(unit) { rig::load(m_, unit); }
  void set(const std::string& name, uint32_t value, int size) {
    uint8_t b[4];
    for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(value >> (8 * i));
    m_.write(unit_.statics.at(name), b, static_cast<size_t>(size));
  }
  uint32_t get(const std::string& name, int size) {
    std::vector<uint8_t> b = m_.read(unit_.statics.at(name), static_cast<size_t>(size));
    uint32_t v = 0;
    for (int i = 0; i < size; ++i) v |= static_cast<uint32_t>(b[static_cast<size_t>(i)]) << (8 * i);
    return v;
  }
  rig::call_result call(const std::vector<uint32_t>& args = {}) { return rig::call(m_, unit_, "f", args); }
  rig::emulator& emu() { return m_; }

 private:
  const rig::compiled_unit& unit_;
  rig::emulator m_;
};

}  // namespace ilprog
