// File names at the file system's edge: code-page text inside the programs,
// the host's UTF-8 outside (rules in os2/paths.h), and the command line
// handed to a program in its code page.
#include <iconv.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "os2/bseerr.h"
#include "os2/paths.h"
#include "toolset/codepage.h"

namespace os2 {
namespace {

constexpr char kUntranslatable = 0x1A;

// TOOLSET_CODEPAGE, 850 when unset or not a number.
unsigned process_codepage() {
  const char* setting = std::getenv("TOOLSET_CODEPAGE");
  const unsigned long cp = setting != nullptr ? std::strtoul(setting, nullptr, 10) : 0;
  return cp == 0 ? 850 : unsigned(cp);
}

bool ascii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

void put_utf8(std::string& out, uint32_t u) {
  if (u < 0x80) {
    out += char(u);
  } else if (u < 0x800) {
    out += char(0xC0 | (u >> 6));
    out += char(0x80 | (u & 0x3F));
  } else if (u < 0x10000) {
    out += char(0xE0 | (u >> 12));
    out += char(0x80 | ((u >> 6) & 0x3F));
    out += char(0x80 | (u & 0x3F));
  } else {
    out += char(0xF0 | (u >> 18));
    out += char(0x80 | ((u >> 12) & 0x3F));
    out += char(0x80 | ((u >> 6) & 0x3F));
    out += char(0x80 | (u & 0x3F));
  }
}

// The length of the well-formed UTF-8 character at s[i] (no overlong form,
// no surrogate, nothing above U+10FFFF), 0 when there is none; u gets it.
std::size_t utf8_char(const std::string& s, std::size_t i, uint32_t& u) {
  const unsigned char b = static_cast<unsigned char>(s[i]);
  std::size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  u = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < n; ++k) {
    const unsigned char c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    u = (u << 6) | (c & 0x3F);
  }
  static constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (u < kLeast[n] || u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) return 0;
  return n;
}

// A conversion of glibc's for a code page other than 850, opened once per
// thread and direction (an iconv descriptor is not to be shared).
struct Converter {
  unsigned codepage = 0;
  iconv_t cd = iconv_t(-1);
  ~Converter() {
    if (cd != iconv_t(-1)) iconv_close(cd);
  }
};

std::vector<std::string> iconv_names(unsigned cp) {
  if (cp == 932) return {"CP932", "IBM943"};
  return {"IBM" + std::to_string(cp), "CP" + std::to_string(cp)};
}

iconv_t converter(Converter& c, unsigned cp, bool to_host) {
  if (c.codepage != cp) {
    if (c.cd != iconv_t(-1)) iconv_close(c.cd);
    c.cd = iconv_t(-1);
    c.codepage = cp;
    for (const std::string& name : iconv_names(cp)) {
      c.cd = to_host ? iconv_open("UTF-8", name.c_str()) : iconv_open(name.c_str(), "UTF-8");
      if (c.cd != iconv_t(-1)) break;
    }
  }
  if (c.cd != iconv_t(-1)) iconv(c.cd, nullptr, nullptr, nullptr, nullptr);
  return c.cd;
}

// The whole text through the descriptor; false when a byte sequence is not
// the source's text or ends inside a character.
bool convert_all(iconv_t cd, const std::string& in, std::string& out) {
  out.clear();
  std::vector<char> buffer(in.size() * 4 + 16);
  char* src = const_cast<char*>(in.data());
  std::size_t left = in.size();
  char* dst = buffer.data();
  std::size_t room = buffer.size();
  if (iconv(cd, &src, &left, &dst, &room) == std::size_t(-1)) return false;
  if (iconv(cd, nullptr, nullptr, &dst, &room) == std::size_t(-1)) return false;
  out.assign(buffer.data(), buffer.size() - room);
  return true;
}

}  // namespace

APIRET host_name(const char* name, std::string& out) {
  out = name != nullptr ? name : "";
  if (ascii(out)) return NO_ERROR;
  const unsigned cp = process_codepage();
  std::string text;
  text.swap(out);
  if (cp == 850) {
    for (unsigned char c : text) put_utf8(out, toolset::unicode_of_cp850(c));
    return NO_ERROR;
  }
  thread_local Converter to_host;
  const iconv_t cd = converter(to_host, cp, true);
  if (cd == iconv_t(-1)) {
    for (unsigned char c : text) put_utf8(out, toolset::unicode_of_cp850(c));
    return NO_ERROR;
  }
  return convert_all(cd, text, out) ? NO_ERROR : ERROR_INVALID_NAME;
}

std::string codepage_name(const std::string& host) {
  if (ascii(host)) return host;
  const unsigned cp = process_codepage();
  thread_local Converter to_page;
  const iconv_t cd = cp == 850 ? iconv_t(-1) : converter(to_page, cp, false);
  std::string out;
  for (std::size_t i = 0; i < host.size();) {
    uint32_t u = 0;
    const std::size_t n = utf8_char(host, i, u);
    if (n == 0) {  // a byte that is no UTF-8
      out += kUntranslatable;
      ++i;
      continue;
    }
    if (u < 0x80) {
      out += char(u);
    } else if (cd == iconv_t(-1)) {
      const int b = toolset::cp850_of_unicode(u);
      out += b < 0 ? kUntranslatable : char(b);
    } else {
      std::string one;
      if (convert_all(converter(to_page, cp, false), host.substr(i, n), one) && !one.empty())
        out += one;
      else
        out += kUntranslatable;
    }
    i += n;
  }
  return out;
}

namespace {

// The command line as a program finds it: each argument in the process code
// page, as OS/2 hands a program its arguments. glibc calls a shared
// library's initialisers with the program's argc, argv and environment
// before main; the host's strings stay as they came (what /proc shows) and
// argv points at translated copies, which live as long as the process.
__attribute__((constructor)) void codepage_arguments(int argc, char** argv, char**) {
  static std::vector<std::string>* kept = nullptr;
  for (int i = 0; i < argc && argv != nullptr && argv[i] != nullptr; ++i) {
    const std::string host = argv[i];
    if (ascii(host)) continue;
    if (kept == nullptr) {
      kept = new std::vector<std::string>;
      kept->reserve(std::size_t(argc));
    }
    kept->push_back(codepage_name(host));
    argv[i] = kept->back().data();
  }
}

}  // namespace

}  // namespace os2
