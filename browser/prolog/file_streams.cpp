// File and console access of the engine's streams, in one place: files go
// through the platform's file calls, the console through the C streams.
#include <csignal>
#include <cstdio>

#include "os2/bsedos.h"

#include "prolog/engine.h"
#include "prolog/streams.h"

namespace prolog {
namespace {

class FileInStream final : public InStream {
 public:
  explicit FileInStream(const std::string& path) {
    ULONG action;
    if (DosOpen(path.c_str(), &file_, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW,
                OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE, nullptr) == NO_ERROR)
      open_ = true;
  }
  ~FileInStream() override {
    if (open_) DosClose(file_);
  }
  bool is_open() const { return open_; }
  int get() override {
    if (bad_) return -1;
    if (pos_ == size_) {
      ULONG got = 0;
      if (DosRead(file_, buffer_, sizeof buffer_, &got) != NO_ERROR || got == 0) return -1;
      size_ = got;
      pos_ = 0;
    }
    return buffer_[pos_++];
  }
  void unget(int c) override {
    if (c >= 0 && pos_ > 0) --pos_;
  }

 private:
  HFILE file_ = 0;
  bool open_ = false;
  unsigned char buffer_[4096];
  std::size_t pos_ = 0, size_ = 0;
};

// Buffered; the buffer goes out on flush() and when the stream is closed.
// A write the file does not take whole (a full disk, a file-size limit, a
// device error) raises error 5, "can't write": the builtin that wrote fails
// and the goal ends with the error. The stream then stays failed: what is
// written to it later is dropped and raises the error again, so nothing is
// added after the gap, until told/0 or tell/1 closes it; closing it raises
// nothing more.
class FileOutStream final : public OutStream {
 public:
  explicit FileOutStream(const std::string& path) {
    ULONG action;
    if (DosOpen(path.c_str(), &file_, &action, 0, FILE_NORMAL,
                OPEN_ACTION_REPLACE_IF_EXISTS | OPEN_ACTION_CREATE_IF_NEW,
                OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYNONE, nullptr) == NO_ERROR)
      open_ = true;
  }
  ~FileOutStream() override {
    if (!open_) return;
    flush();
    DosClose(file_);
  }
  bool is_open() const { return open_; }
  void write(std::string_view text) override {
    if (failed_) {
      lost();
      return;
    }
    buffer_.append(text);
    if (buffer_.size() >= 4096) flush();
  }
  void flush() override {
    // A failed stream holds nothing (what is written to it is lost, and
    // reported, at once). A short count with no error is taken as the
    // device's room for now: the rest is offered again, and a write that
    // takes nothing fails.
    for (std::size_t done = 0; done < buffer_.size();) {
      ULONG written = 0;
      APIRET rc = DosWrite(file_, buffer_.data() + done, static_cast<ULONG>(buffer_.size() - done), &written);
      done += written;
      if (rc != NO_ERROR || written == 0) {
        failed_ = true;
        buffer_.clear();
        lost();
        return;
      }
    }
    buffer_.clear();
  }
  bool failed() const override { return failed_; }

 private:
  static void lost() { engine_error(kFileError, "can't write"); }
  HFILE file_ = 0;
  bool open_ = false;
  bool failed_ = false;
  std::string buffer_;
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

// Standard output as the engine's "user_output": output the system does not
// take (a full disk, the file-size limit, a device error) raises error 5,
// "can't write", as a file's does, so that the builtin that wrote fails
// rather than answer yes with its output lost. stdio holds what is written
// until a flush (nl/0, listing, the end of a goal), where the loss shows.
// Only a goal being solved is told: a flush outside goals (a tool's or the
// user interface's, after the goal) raises nothing that would fail the next
// goal. The tools' own lines go through console_output(), which reports
// nothing.
class EngineConsoleOutStream final : public OutStream {
 public:
  EngineConsoleOutStream() {
    // Past the file-size limit the system signals the process, which would
    // end it with its output unsaved; the write fails instead (as DosWrite
    // arranges for files).
    struct sigaction now {};
    if (sigaction(SIGXFSZ, nullptr, &now) == 0 && now.sa_handler == SIG_DFL) std::signal(SIGXFSZ, SIG_IGN);
  }
  void write(std::string_view text) override {
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) lost();
  }
  void flush() override {
    if (std::fflush(stdout) != 0) lost();
  }

 private:
  static void lost() {
    std::clearerr(stdout);
    if (solving()) engine_error(kFileError, "can't write");
  }
};

}  // namespace

// The engine's files share with each other: its current output, its current
// input and a file being consulted may be one file. What was written to the
// output file goes out before any file is opened, so a file opened while it
// is being written holds what was written so far.
std::unique_ptr<InStream> open_input_file(const std::string& path) {
  EngineStreams::get().flush_output_file();
  auto s = std::make_unique<FileInStream>(path);
  if (!s->is_open()) return nullptr;
  return s;
}

std::unique_ptr<OutStream> open_output_file(const std::string& path) {
  EngineStreams::get().flush_output_file();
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
OutStream& engine_console_output() {
  static EngineConsoleOutStream s;
  return s;
}
OutStream& console_error() {
  static ConsoleOutStream s(stderr);
  return s;
}

}  // namespace prolog
