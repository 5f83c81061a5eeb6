// The engine's streams: byte input with one character of push-back, byte
// output, and EngineStreams, the current input, output and error streams
// switched by see/tell and by the user interface.
#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace prolog {

class InStream {
 public:
  virtual ~InStream() = default;
  // The next byte (0..255), or -1 at the end of input or on failure.
  virtual int get() = 0;
  // Puts back the byte last read by get().
  virtual void unget(int c) = 0;
  // After the reader met the end of input: every later get() fails at once.
  void set_bad() { bad_ = true; }
  bool bad() const { return bad_; }

 protected:
  bool bad_ = false;
};

class OutStream {
 public:
  virtual ~OutStream() = default;
  virtual void write(std::string_view text) = 0;
  virtual void flush() {}
  // Whether output was lost (a file's write failed); such a stream raises
  // error 5 at each later write or flush.
  virtual bool failed() const { return false; }
  OutStream& operator<<(std::string_view text) {
    write(text);
    return *this;
  }
  OutStream& operator<<(char c) {
    write(std::string_view(&c, 1));
    return *this;
  }
  OutStream& operator<<(long long v) {
    write(std::to_string(v));
    return *this;
  }
};

// Reads a text held in memory (goal texts of the user interface, tests).
class StringInStream final : public InStream {
 public:
  explicit StringInStream(std::string text) : text_(std::move(text)) {}
  int get() override {
    if (bad_ || pos_ >= text_.size()) return -1;
    return static_cast<unsigned char>(text_[pos_++]);
  }
  void unget(int c) override {
    if (c >= 0 && pos_ > 0) --pos_;
  }

 private:
  std::string text_;
  std::size_t pos_ = 0;
};

class StringOutStream final : public OutStream {
 public:
  void write(std::string_view text) override { text_.append(text); }
  const std::string& text() const { return text_; }
  void clear() { text_.clear(); }

 private:
  std::string text_;
};

// File and console streams: the only place that touches files.
// Each first writes out the engine's current output file.
std::unique_ptr<InStream> open_input_file(const std::string& path);    // none when it cannot be opened
std::unique_ptr<OutStream> open_output_file(const std::string& path);  // created or emptied
InStream& console_input();
OutStream& console_output();  // standard output, reporting nothing (the tools' own lines)
OutStream& console_error();
// Standard output as the engine's "user_output": output lost raises error 5.
OutStream& engine_console_output();

class EngineStreams {
 public:
  static EngineStreams& get();

  InStream* input;
  OutStream* output;
  OutStream* error;

  int see(const std::string& name);
  int tell(const std::string& name);
  void seen();
  // Closes the output file (error 5 when what it held cannot be written).
  void told();
  // Writes out what was written to the current output file so far.
  void flush_output_file() {
    if (output_file_) output_file_->flush();
  }
  const std::string& input_name() const { return input_name_; }
  const std::string& output_name() const { return output_name_; }

 private:
  EngineStreams();
  ~EngineStreams();
  std::string input_name_ = "user_input";
  std::string output_name_ = "user_output";
  std::unique_ptr<InStream> input_file_;
  std::unique_ptr<OutStream> output_file_;
};

}  // namespace prolog
