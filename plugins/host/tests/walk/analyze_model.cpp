// The trace-analysis plug-in's model, from its documented rules and the
// decisions written on it.
#include "analyze_model.h"

#include <cstring>

#include "walk.h"

namespace walk::analyze {

namespace {

// Reads a little-endian 32-bit value; the caller must leave four bytes at `at`. The top byte is
// widened before shifting so that bit 31 lands in an unsigned value.
uint32_t get32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
// Writes v little-endian into four bytes that already exist. The vector is never grown, so at + 4
// must not pass its size.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Offset 0 means no text and leaves out untouched. An offset inside the header or past the end, or
// a text with no NUL before the end, is refused.
bool read(const std::vector<uint8_t>& b, uint32_t at, std::string& out) {
  if (at == 0) return true;
  if (at < kHeader || at >= b.size()) return false;
  const void* nul = std::memchr(b.data() + at, 0, b.size() - at);
  if (nul == nullptr) return false;
  out.assign(reinterpret_cast<const char*>(b.data() + at), static_cast<const uint8_t*>(nul) - (b.data() + at));
  return true;
}

}  // namespace

Record defaults() {
  Record r;
  std::memcpy(r.h.data(), "ZEQCSYL2020000", 14);
  r.h[14] = 1;
  return r;
}

std::vector<uint8_t> encode(const Record& r) {
  std::vector<uint8_t> out(r.h.begin(), r.h.end());
  for (size_t i = 28; i < kHeader; ++i) out[i] = 0;  // run-time addresses: meaningless when stored
  // The title always follows the 36-byte header, and the parameters follow the title's NUL. For
  // example, title "Trace" gives offsets 36 and 42.
  put32(out, 16, kHeader);
  put32(out, 20, static_cast<uint32_t>(kHeader + r.title.size() + 1));
  out.insert(out.end(), r.title.begin(), r.title.end());
  out.push_back(0);
  out.insert(out.end(), r.parameters.begin(), r.parameters.end());
  out.push_back(0);
  return out;
}

unsigned check(const std::vector<uint8_t>& b, Record& out, bool dbcs) {
  // Any refusal leaves out at the defaults, so the page opens on them. A short buffer or wrong
  // first eight bytes gives 6716; a right start with different next six bytes gives 6717.
  out = defaults();
  if (b.size() < kHeader || std::memcmp(b.data(), "ZEQCSYL2", 8) != 0) return 6716;
  if (std::memcmp(b.data() + 8, "020000", 6) != 0) return 6717;
  Record r;
  std::memcpy(r.h.data(), b.data(), kHeader);
  if (!read(b, get32(b, 16), r.title) || !read(b, get32(b, 20), r.parameters)) return 6716;
  r.title = cut(r.title, dbcs);
  r.parameters = cut(r.parameters, dbcs);
  out = r;
  return 0;
}

View view_of(const Record& shown) {
  View v;
  // As the buffers hold them: a stored text longer than they take is cut.
  v.parameters = shown.parameters;
  v.title = shown.title;
  // Any nonzero prompt word, such as 2 or 0xFFFFFFFF, shows the box checked.
  v.prompt = shown.prompt() != 0;
  return v;
}

Record ok(const View& v) {
  // The record is rebuilt over the defaults header, so only 0 or 1 is written for the prompt word.
  // No other header byte of the shown record survives OK.
  Record r = defaults();
  r.set_prompt(v.prompt ? 1 : 0);
  r.title = v.title;
  r.parameters = v.parameters;
  return r;
}

std::string cut(const std::string& text, bool dbcs) {
  // Texts up to 511 bytes fit beside the NUL and come back unchanged; longer ones keep 511 bytes.
  if (text.size() < kRoom) return text;
  // The double-byte text convention: a character is never split; a lead byte
  // left in the last place of the copy becomes a blank.
  std::string out = text.substr(0, kRoom - 1);
  size_t at = 0;
  // Walks whole characters from the start. For example, 510 'p' followed by a lead byte gives at =
  // 510 and n = 2; since 512 > 511, the lead byte at 510 becomes a blank.
  while (at < out.size()) {
    const size_t n = dbcs && lead932(static_cast<unsigned char>(out[at])) ? 2 : 1;
    if (at + n > out.size()) {
      out[at] = ' ';
      break;
    }
    at += n;
  }
  return out;
}

std::string prompt(const Record& r, const std::vector<std::string>& steps, bool dbcs) {
  const std::string record_parameters = cut(r.parameters, dbcs);
  std::string entry = record_parameters;
  for (const std::string& step : steps) {
    // OK cuts the entry again, because a typed text may exceed the buffer. Cancel, or steps that
    // end without OK or Cancel, return the record's cut parameters.
    if (step == "ok") return cut(entry, dbcs);
    if (step == "cancel") return record_parameters;
    if (step == "reset") entry = record_parameters;
    if (step == "default") entry.clear();
    if (step.rfind("type:", 0) == 0) entry = step.substr(5);
  }
  return record_parameters;
}

Command command(const std::string& parameters, const std::vector<std::string>& files,
                const std::function<bool(const std::string&)>& program) {
  Command c;
  // The text is "%f " plus the parameters, whatever the files. Files are tried in order: each
  // non-program is marked 2 until the first program is marked 1 and sets used, and later files
  // stay 0.
  c.text = "%f " + parameters;
  c.flags.assign(files.size(), 0);
  for (size_t i = 0; i < files.size(); ++i) {
    if (!program(files[i])) {
      c.flags[i] = 2;
      continue;
    }
    c.flags[i] = 1;
    c.used = 1;
    break;
  }
  return c;
}

}  // namespace walk::analyze
