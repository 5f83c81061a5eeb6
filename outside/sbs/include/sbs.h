// QVRNSBS, the name demangler the trace recorder imports: a mangled name in,
// a name object out, its text read until the object is erased.
#pragma once

namespace sbs {

struct Name;

// Demangles a NUL-terminated name. Returns a name object, or null when the
// text is not a mangled name (one that begins with "_Z"; a plain name that
// happens to read as a type encoding, such as "i" or "Pc", is not one). `rest`, when not null, is set to the first
// character after the mangled name (the end of the text on success, the
// name itself otherwise). `options` is accepted and not interpreted.
Name* demangle(const char* name, const char** rest, unsigned long options);

// The demangled text, NUL-terminated, valid until erase(name).
const char* text(const Name* name);

// Releases a name object; null is ignored.
void erase(Name* name);

}  // namespace sbs
