// The trace-analysis plug-in's model, written from its documented rules apart
// from its code: the analyze options record, the one-page notebook, the
// prompt dialog and the trace recorder's command with the program picked
// among the selected files.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace walk::analyze {

constexpr size_t kHeader = 36;
constexpr size_t kRoom = 512;  // a title or parameters buffer, NUL included

struct Record {
  std::array<uint8_t, kHeader> h{};
  std::string title, parameters;
  uint32_t prompt() const { return h[24] | h[25] << 8 | h[26] << 16 | static_cast<uint32_t>(h[27]) << 24; }
  void set_prompt(uint32_t v) {
    for (int i = 0; i < 4; ++i) h[24 + i] = static_cast<uint8_t>(v >> (8 * i));
  }
};

Record defaults();
// As the plug-in writes it: the title at 36, the parameters behind it.
std::vector<uint8_t> encode(const Record& r);
// The record check of both exports: 0, 6716 or 6717. The texts are taken
// into the plug-in's 512-byte buffers: longer ones are cut (see cut).
unsigned check(const std::vector<uint8_t>& bytes, Record& out, bool dbcs);

// The page: parameters (4001), the prompt check box (4004) and the title
// (4003, enabled by the check box).
struct View {
  std::string parameters, title;
  bool prompt = false;
  bool modified = false;
};
View view_of(const Record& shown);
// OK: the record written back (the texts as typed).
Record ok(const View& v);

// A text cut to what a 512-byte buffer holds: a lead byte left in the last
// place becomes a blank.
std::string cut(const std::string& text, bool dbcs);

// The prompt dialog's outcome for the parameters: the steps "ok", "cancel",
// "reset", "default" and "type:TEXT".
std::string prompt(const Record& r, const std::vector<std::string>& steps, bool dbcs);

// The command and the files' flags: program(name) says whether the file is
// found (along the list when given without a path) and is a program.
struct Command {
  std::string text;
  std::vector<uint32_t> flags;
  uint32_t used = 0;
};
Command command(const std::string& parameters, const std::vector<std::string>& files,
                const std::function<bool(const std::string&)>& program);

}  // namespace walk::analyze
