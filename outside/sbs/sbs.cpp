// QVRNSBS over the C++ runtime's demangler.
#include "sbs.h"

#include <cxxabi.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace sbs {

struct Name {
  char* text;
};

Name* demangle(const char* name, const char** rest, unsigned long /*options*/) {
  if (rest) *rest = name;
  // Only a name in the mangled form ("_Z" and its encoding) is demangled:
  // the runtime's demangler also reads a bare type encoding, so a plain C
  // name such as "a" or "Pc" would come back as "signed char" or "char*".
  if (!name || name[0] != '_' || name[1] != 'Z') return nullptr;
  int status = 0;
  char* plain = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (status != 0 || !plain) {
    std::free(plain);
    return nullptr;
  }
  Name* n = new (std::nothrow) Name{plain};
  if (!n) {
    std::free(plain);
    return nullptr;
  }
  if (rest) *rest = name + std::strlen(name);
  return n;
}

const char* text(const Name* name) { return name ? name->text : ""; }

void erase(Name* name) {
  if (!name) return;
  std::free(name->text);
  delete name;
}

}  // namespace sbs
