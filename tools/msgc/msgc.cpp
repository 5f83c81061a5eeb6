// msgc: compiles a message source into a binary message file.
//
//   usage: msgc SOURCE -o OUTPUT
//
// Source format (UTF-8 or any 8-bit text; CR before LF is dropped):
//   # comment              a line starting with "#" is ignored, as is an empty line
//   COMPONENT YMR          first statement: the component id, 1 to 3 characters
//                          A-Z or 0-9
//   0035: Invalid option %1.
//                          starts message 35 (decimal digits, then ":", then one
//                          optional blank, then the first line of text)
//   +Second line.          continues the message above with another line
//   0001: Severe error%0   "%0" at the very end: the message has no line end
//
// A message is its lines joined by "\n" and ending with "\n", unless its last
// line ends with "%0", which is removed together with that line end. Other %
// sequences are kept for the message service to expand at retrieval.
//
// Output: the message file (layout in platform/msg/msgfile.h), index sorted by
// number. Errors name the source line; the output is then not written.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Source {
  std::string component;
  std::map<uint32_t, std::string> messages;
};

int fail(const std::string& file, size_t line, const std::string& what) {
  std::fprintf(stderr, "msgc: %s:%zu: %s\n", file.c_str(), line, what.c_str());
  return 1;
}

void finish(std::string& text) {
  if (text.size() >= 2 && text.compare(text.size() - 2, 2, "%0") == 0)
    text.resize(text.size() - 2);
  else
    text += '\n';
}

int parse(const std::string& name, std::istream& in, Source& out) {
  std::string line;
  size_t line_no = 0;
  std::string* current = nullptr;
  while (std::getline(in, line)) {
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (out.component.empty()) {
      if (line.compare(0, 10, "COMPONENT ") != 0) return fail(name, line_no, "expected COMPONENT before the messages");
      std::string id = line.substr(10);
      if (id.empty() || id.size() > 3 ||
          !std::all_of(id.begin(), id.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }))
        return fail(name, line_no, "component id must be 1 to 3 characters A-Z or 0-9");
      out.component = id;
      continue;
    }
    if (line[0] == '+') {
      if (current == nullptr) return fail(name, line_no, "continuation line without a message");
      *current += '\n';
      *current += line.substr(1);
      continue;
    }
    size_t digits = 0;
    while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
    if (digits == 0 || digits >= line.size() || line[digits] != ':')
      return fail(name, line_no, "expected NNNN: text, + continuation, # comment or an empty line");
    if (digits > 9) return fail(name, line_no, "message number too large");
    const uint32_t number = static_cast<uint32_t>(std::stoul(line.substr(0, digits)));
    if (current != nullptr) finish(*current);
    auto [it, added] = out.messages.emplace(number, std::string());
    if (!added) return fail(name, line_no, "message " + std::to_string(number) + " defined twice");
    size_t start = digits + 1;
    if (start < line.size() && line[start] == ' ') ++start;
    it->second = line.substr(start);
    current = &it->second;
  }
  if (current != nullptr) finish(*current);
  if (out.component.empty()) return fail(name, line_no, "no COMPONENT line");
  return 0;
}

void put_u16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}

void put_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::string encode(const Source& src) {
  std::string out = "MSGF";
  put_u16(out, 1);  // version
  put_u16(out, 0);  // reserved
  std::string id = src.component;
  id.resize(4, '\0');
  out += id;
  put_u32(out, static_cast<uint32_t>(src.messages.size()));
  uint32_t offset = static_cast<uint32_t>(16 + 12 * src.messages.size());
  for (const auto& [number, text] : src.messages) {
    put_u32(out, number);
    put_u32(out, offset);
    put_u32(out, static_cast<uint32_t>(text.size()));
    offset += static_cast<uint32_t>(text.size());
  }
  for (const auto& entry : src.messages) out += entry.second;
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || std::strcmp(argv[2], "-o") != 0) {
    std::fprintf(stderr, "usage: msgc SOURCE -o OUTPUT\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "msgc: cannot open %s\n", argv[1]);
    return 1;
  }
  Source src;
  if (int rc = parse(argv[1], in, src); rc != 0) return rc;
  const std::string bytes = encode(src);
  if (bytes.size() > (64u << 20)) {
    std::fprintf(stderr, "msgc: %s: the messages exceed 64 MiB\n", argv[1]);
    return 1;
  }
  // Written beside the target and renamed, so a failed run leaves no half
  // file. The scratch file is made new (OUT.tmp, else OUT.tmp.1 to .99): a
  // file that already has such a name is not this run's to replace or remove.
  std::string temp;
  int fd = -1;
  for (int n = 0; fd < 0 && n < 100; ++n) {
    temp = std::string(argv[3]) + ".tmp" + (n ? "." + std::to_string(n) : "");
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    std::fprintf(stderr, "msgc: cannot write %s\n", argv[3]);
    return 1;
  }
  bool written = true;
  for (size_t done = 0; written && done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) done += size_t(n);
  }
  written = ::close(fd) == 0 && written;
  if (!written) {
    std::fprintf(stderr, "msgc: cannot write %s\n", temp.c_str());
    std::remove(temp.c_str());
    return 1;
  }
  if (std::rename(temp.c_str(), argv[3]) != 0) {
    std::fprintf(stderr, "msgc: cannot write %s\n", argv[3]);
    std::remove(temp.c_str());
    return 1;
  }
  return 0;
}
