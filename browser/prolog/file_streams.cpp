// File and console access of the engine's streams, in one place so that the
// engine can move to the platform layer's file calls without other changes.
#include <cstdio>
#include <fstream>

#include "prolog/streams.h"

namespace prolog {
namespace {

class FileInStream final : public InStream {
 public:
  explicit FileInStream(const std::string& path) : file_(path, std::ios::binary) {}
  bool is_open() const { return file_.is_open(); }
  int get() override {
    if (bad_) return -1;
    int c = file_.get();
    return c == std::char_traits<char>::eof() ? -1 : c;
  }
  void unget(int c) override {
    if (c >= 0) file_.unget();
  }

 private:
  std::ifstream file_;
};

class FileOutStream final : public OutStream {
 public:
  explicit FileOutStream(const std::string& path) : file_(path, std::ios::binary | std::ios::trunc) {}
  bool is_open() const { return file_.is_open(); }
  void write(std::string_view text) override { file_.write(text.data(), static_cast<std::streamsize>(text.size())); }
  void flush() override { file_.flush(); }

 private:
  std::ofstream file_;
};

class ConsoleInStream final : public InStream {
 public:
  int get() override {
    if (bad_) return -1;
    int c = std::getchar();
    return c == EOF ? -1 : c;
  }
  void unget(int c) override {
    if (c >= 0) std::ungetc(c, stdin);
  }
};

class ConsoleOutStream final : public OutStream {
 public:
  explicit ConsoleOutStream(std::FILE* file) : file_(file) {}
  void write(std::string_view text) override { std::fwrite(text.data(), 1, text.size(), file_); }
  void flush() override { std::fflush(file_); }

 private:
  std::FILE* file_;
};

}  // namespace

std::unique_ptr<InStream> open_input_file(const std::string& path) {
  auto s = std::make_unique<FileInStream>(path);
  if (!s->is_open()) return nullptr;
  return s;
}

std::unique_ptr<OutStream> open_output_file(const std::string& path) {
  auto s = std::make_unique<FileOutStream>(path);
  if (!s->is_open()) return nullptr;
  return s;
}

InStream& console_input() {
  static ConsoleInStream s;
  return s;
}
OutStream& console_output() {
  static ConsoleOutStream s(stdout);
  return s;
}
OutStream& console_error() {
  static ConsoleOutStream s(stderr);
  return s;
}

}  // namespace prolog
