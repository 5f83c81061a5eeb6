// EngineStreams: the current input, output and error streams of the engine.
#include "prolog/streams.h"

#include "prolog/engine.h"

namespace prolog {
namespace {
constexpr std::size_t kMaxStreamName = 255;
}

EngineStreams& EngineStreams::get() {
  static EngineStreams s;
  return s;
}

EngineStreams::EngineStreams() : input(&console_input()), output(&engine_console_output()), error(&console_error()) {}

// The program ends: what its output file still holds goes out, and if it
// cannot, the error goes to the console, since no goal is left to fail.
EngineStreams::~EngineStreams() {
  if (!output_file_ || output_file_->failed()) return;  // a loss reported when it came
  output_file_->flush();
  if (output_file_->failed())
    console_error() << engine_error_text(kFileError) << '\n' << "can't write " << output_name_ << '\n';
}

// A file that fails to open leaves the previous stream and name current.
// Otherwise the file opened becomes current and the one current before is
// closed; naming the current file again opens it anew (read from its start,
// or emptied and written from its start).
int EngineStreams::see(const std::string& name) {
  if (name == "user_input") {
    input_file_.reset();
    input = &console_input();
    input_name_ = name;
    return 1;
  }
  auto file = open_input_file(name);
  if (!file) {
    engine_error(5, "can't open");
    return 0;
  }
  input_file_ = std::move(file);
  input = input_file_.get();
  input_name_ = name.substr(0, kMaxStreamName);
  return 1;
}

int EngineStreams::tell(const std::string& name) {
  if (name == "user_output") {
    output_file_.reset();
    output = &engine_console_output();
    output_name_ = name;
    return 1;
  }
  auto file = open_output_file(name);
  if (!file) {
    engine_error(5, "can't open");
    return 0;
  }
  output_file_ = std::move(file);
  output = output_file_.get();
  output_name_ = name.substr(0, kMaxStreamName);
  return 1;
}

void EngineStreams::seen() {
  if (input_name_ == "user_input") return;
  input_file_.reset();
  input = &console_input();
  input_name_ = "user_input";
}

// Closing a file writes out what it holds; when that fails, error 5 is
// raised and the file is closed all the same.
void EngineStreams::told() {
  if (output_name_ == "user_output") return;
  output_file_.reset();
  output = &engine_console_output();
  output_name_ = "user_output";
}

}  // namespace prolog
