// Parses lxgen's text description into modules (grammar in lx_image.h).
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iterator>
#include <map>
#include <sstream>

#include "lx_image.h"
#include "lxrun/debuggee.h"

namespace lxgen {
namespace {

// Base 0 lets strtoll read decimal, 0x-prefixed hex or 0-prefixed octal, so "0x1A" gives 26. The
// word counts only if strtoll used all of it, so "12a" fails, and empty text fails before the
// call.
bool number(const std::string& text, std::int64_t& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  value = std::strtoll(text.c_str(), &end, 0);
  return end && *end == '\0';
}

// A step's text: the words joined by single blanks; \xNN stands for a byte.
// The stub's functions in the order they are placed, and the services
// they go on to.
struct StubFunction {
  const char* name;
  lxrun::abi::Service service;
};
// doscall_function finds a function's address from its index in this table, and doscall_stub
// places the procs in this same order. Reordering one without the other moves the functions away
// from where programs call them.
constexpr StubFunction kStubFunctions[] = {{"___Open", lxrun::abi::kDosOpen},
                                           {"___Read", lxrun::abi::kDosRead},
                                           {"___Write", lxrun::abi::kDosWrite},
                                           {"___Close", lxrun::abi::kDosClose},
                                           {"___DupHandle", lxrun::abi::kDosDupHandle}};

// Builds _DOSCALL.DLL as one code object at kDoscallBase with its hook stubs in object 1, followed
// by one hooked proc per table entry. Each proc has no steps and jumps to its host service after
// its hook call.
Module doscall_stub() {
  Module m;
  m.kind = "dll";
  m.name = "_DOSCALL.DLL";
  m.objects.push_back(Object{true, kDoscallBase, 0x2005});
  m.hook_object = 1;
  ObjFile f;
  f.name = "DOSCALLS.OBJ";
  for (const StubFunction& s : kStubFunctions) {
    Proc p;
    p.name = s.name;
    p.jump = lxrun::abi::service(s.service);
    f.procs.push_back(p);
  }
  m.objfiles.push_back(f);
  return m;
}

// Joins the words from `from` onward with single blanks, so runs of blanks in the line shrink to
// one, then turns each \xNN into its byte. For example {"do","write","a\x0A","b"} with from 2
// gives "a", byte 10, " b".
bool unescape(const std::vector<std::string>& words, std::size_t from, std::string& out) {
  std::string joined;
  for (std::size_t i = from; i < words.size(); ++i) joined += (i > from ? " " : "") + words[i];
  out.clear();
  for (std::size_t i = 0; i < joined.size(); ++i) {
    if (joined[i] != '\\') {
      out.push_back(joined[i]);
      continue;
    }
    // The escape needs both hex digits present, so a trailing "\x4" or a lone backslash makes the
    // whole text fail.
    if (i + 3 >= joined.size() || joined[i + 1] != 'x' || !std::isxdigit(static_cast<unsigned char>(joined[i + 2])) ||
        !std::isxdigit(static_cast<unsigned char>(joined[i + 3])))
      return false;
    // Both characters were checked as hex digits, so stoi sees a valid two-digit hex number.
    out.push_back(char(std::stoi(joined.substr(i + 2, 2), nullptr, 16)));
    // Together with the loop's ++i this steps past all four characters of the escape.
    i += 3;
  }
  return true;
}

}  // namespace

// Each hook stub takes 8 bytes before the 16-byte functions. With the ten hook symbols, the first
// function sits at kDoscallBase+80 and ___Read at +96. A service not in the table gives 0, and
// emit_step then calls the service directly.
std::uint32_t doscall_function(std::uint32_t service) {
  // The hook object's stubs first, then 16 bytes a function.
  const std::uint32_t first = kDoscallBase + std::uint32_t(hook_symbols().size()) * 8;
  for (std::uint32_t i = 0; i < std::size(kStubFunctions); ++i) {
    if (kStubFunctions[i].service == service) return first + 16 * i;
  }
  return 0;
}

// Appends to `modules` without clearing it. On failure, the modules parsed so far stay there and
// `error` carries the line number.
bool parse_description(const std::string& text, std::vector<Module>& modules, std::string& error) {
  std::istringstream in(text);
  std::string line;
  int line_number = 0;
  // A level set here applies to every later objfile until another level directive or the next
  // module resets it to 0.
  int level = 0;
  auto fail = [&](const std::string& what) {
    error = "line " + std::to_string(line_number) + ": " + what;
    return false;
  };
  while (std::getline(in, line)) {
    ++line_number;
    // '#' anywhere cuts the rest of the line, so a write or user text has to spell it as \x23.
    if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    if (w.empty()) continue;
    const std::string& op = w[0];
    if (op == "module") {
      if (w.size() != 3 || (w[1] != "program" && w[1] != "dll" && w[1] != "ne")) return fail("module program|dll|ne NAME");
      modules.push_back(Module{});
      modules.back().kind = w[1];
      modules.back().name = w[2];
      level = 0;
      continue;
    }
    // Every directive except module acts on the most recently started module.
    if (modules.empty()) return fail("directive before the first module");
    Module& m = modules.back();
    std::int64_t v = 0;
    if (op == "object") {
      if (w.size() < 3 || (w[1] != "code" && w[1] != "data") || !number(w[2], v)) return fail("object code|data BASE [flags F]");
      Object o;
      o.code = w[1] == "code";
      o.base = std::uint32_t(v);
      // Default flags are 0x2005 for code and 0x2003 for data. Only the exact five-word form
      // "flags F" replaces them.
      o.flags = o.code ? 0x2005 : 0x2003;
      if (w.size() == 5 && w[3] == "flags" && number(w[4], v)) {
        o.flags = std::uint32_t(v);
      } else if (w.size() != 3) {
        return fail("object code|data BASE [flags F]");
      }
      m.objects.push_back(o);
    } else if (op == "import" && w.size() == 2) {
      m.imports.push_back(w[1]);
    } else if (op == "hook" && w.size() >= 2 && number(w[1], v)) {
      m.hook_object = int(v);
      // The word "without" is skipped wherever it appears, so "hook 1 without A B" records {A, B}.
      for (std::size_t i = 2; i < w.size(); ++i) {
        if (w[i] != "without") m.hook_without.push_back(w[i]);
      }
    } else if (op == "library" && w.size() == 2) {
      m.libraries.push_back(w[1]);
    } else if (op == "level" && w.size() == 2 && number(w[1], v)) {
      level = int(v);
    } else if (op == "objfile" && w.size() >= 2) {
      ObjFile f;
      f.name = w[1] == "-" ? "" : w[1];
      f.level = level;
      // Options come in name/value pairs. A trailing word with no value, as in "objfile X lib",
      // never enters the loop and is caught by the even-size check below.
      for (std::size_t i = 2; i + 1 < w.size(); i += 2) {
        if (!number(w[i + 1], v)) return fail("objfile: number expected after " + w[i]);
        if (w[i] == "lib") f.library = int(v);
        else if (w[i] == "object") f.code_object = int(v);
        else if (w[i] == "segment") f.segments.push_back(int(v));
        else return fail("objfile: unknown option " + w[i]);
      }
      if (w.size() % 2 != 0) return fail("objfile: option without value");
      m.objfiles.push_back(f);
    } else if (op == "proc" || op == "public") {
      if (m.objfiles.empty()) return fail(op + " outside an objfile");
      if (w.size() < 2) return fail(op + " NAME");
      Proc p;
      p.name = w[1];
      // A record type of 0 marks a 0x102 public, and the writer emits such a proc there instead of
      // in 0x104.
      p.record_type = op == "public" ? 0 : 0x01;
      for (std::size_t i = 2; i < w.size(); ++i) {
        if (w[i] == "nohook") p.hooked = false;
        else if (w[i] == "long") p.long_record = true;
        else if (w[i] == "type" && i + 1 < w.size() && number(w[i + 1], v)) p.record_type = int(v), ++i;
        else if (w[i] == "object" && i + 1 < w.size() && number(w[i + 1], v)) p.object = int(v), ++i;
        else if (w[i] == "at" && i + 1 < w.size()) p.same_as = w[++i];
        else return fail(op + ": unknown option " + w[i]);
      }
      m.objfiles.back().procs.push_back(p);
    } else if (op == "procs" && w.size() >= 3 && number(w[1], v)) {
      if (m.objfiles.empty()) return fail("procs outside an objfile");
      bool hooked = true;
      for (std::size_t i = 3; i < w.size(); ++i) {
        if (w[i] == "nohook") hooked = false;
        else return fail("procs: unknown option " + w[i]);
      }
      // "procs 3 f" adds f0, f1 and f2. A count of zero or less adds nothing.
      for (std::int64_t i = 0; i < v; ++i) {
        Proc p;
        p.name = w[2] + std::to_string(i);
        p.hooked = hooked;
        m.objfiles.back().procs.push_back(p);
      }
    } else if (op == "shuffle" && w.size() == 1) {
      m.shuffle = true;
    } else if (op == "nodebug" && w.size() == 1) {
      m.nodebug = true;
    } else if (op == "corrupt" && w.size() == 2) {
      m.corrupt = w[1];
    } else if (op == "mtime" && w.size() == 2 && number(w[1], v)) {
      m.mtime = v;
    } else if (op == "clock" && w.size() == 2 && (w[1] == "virtual" || w[1] == "real")) {
      m.virtual_clock = w[1] == "virtual";
    } else if (op == "initerror" && w.size() == 2 && number(w[1], v) && v >= 1 && v <= 15) {
      m.init_error = int(v);
    } else if (op == "overheads" && w.size() == 4) {
      for (int i = 0; i < 3; ++i) {
        // Each overhead fills one byte of the same packed word the writer pushes for
        // initialisation.
        if (!number(w[1 + i], v) || v < 0 || v > 255) return fail("overheads: three values 0 to 255");
        m.overheads[i] = int(v);
      }
    } else if (op == "doscalls" && w.size() == 1) {
      if (m.kind != "program") return fail("doscalls in a module that is not a program");
      m.doscalls = true;
    } else if (op == "entry" && w.size() == 2) {
      if (m.kind != "program") return fail("entry in a module that is not a program");
      m.entry = w[1];
    } else if (op == "do" && w.size() >= 2) {
      // A step always goes to the last proc of the last objfile.
      if (m.objfiles.empty() || m.objfiles.back().procs.empty()) return fail("do before the first proc");
      Proc& p = m.objfiles.back().procs.back();
      // A proc placed at another's address gets no code of its own, so a body would never be
      // written.
      if (!p.same_as.empty()) return fail("do on a proc placed at another");
      if (w[1] == "write" || w[1] == "user") {
        std::string text;
        // A user text is passed NUL-ended, so an embedded NUL would cut it short.
        if (w.size() < 3 || !unescape(w, 2, text) || text.empty() || (w[1] == "user" && text.find('\0') != std::string::npos))
          return fail("do " + w[1] + " TEXT (\\xNN for a byte)");
        p.steps.push_back({w[1], text});
        // Write and user steps are stored as {op, decoded text} instead of the raw words.
        continue;
      }
      // Each count is the number of words after the step name, so loop needs w.size() == 4.
      static const std::map<std::string, std::size_t> arity = {
          {"call", 1}, {"loop", 2}, {"work", 1},  {"sleep", 1}, {"thread", 1}, {"waitall", 0},
          {"int3", 0}, {"signal", 0}, {"fault", 1}, {"exit", 1}, {"exitthread", 1}, {"poke", 2},
          {"load", 1}, {"free", 1}, {"open", 1}, {"echo", 1}, {"dup", 0},       {"close", 0}};
      const auto a = arity.find(w[1]);
      if (a == arity.end() || w.size() != a->second + 2) return fail("do: unknown or malformed step " + w[1]);
      std::int64_t n = 0;
      const bool counted = w[1] == "loop" || w[1] == "work" || w[1] == "sleep" || w[1] == "exit" ||
                           w[1] == "exitthread" || w[1] == "echo";
      // Echo is capped at 4096 bytes and every other count at 32 bits. Loop and echo need at least
      // 1.
      const std::int64_t most = w[1] == "echo" ? 4096 : 0xFFFFFFFFll;
      if (counted && (!number(w[2], n) || n < (w[1] == "loop" || w[1] == "echo" ? 1 : 0) || n > most))
        return fail("do " + w[1] + ": count out of range");
      std::int64_t value = 0;
      if (w[1] == "poke" && (!number(w[2], n) || !number(w[3], value) || n < 0 || n > 0xFFFFFFFFll || value < 0 ||
                             value > 0xFFFFFFFFll))
        return fail("do poke PTR VALUE");
      if (w[1] == "fault" && w[2] != "access" && w[2] != "read" && w[2] != "divide" && w[2] != "illegal")
        return fail("do fault access|read|divide|illegal");
      // The stored step drops the leading "do".
      p.steps.emplace_back(w.begin() + 1, w.end());
    } else {
      return fail("unknown or malformed directive " + op);
    }
  }
  if (modules.empty()) {
    error = "no module";
    return false;
  }
  bool stub_wanted = false, stub_described = false;
  for (Module& m : modules) {
    // Any module named _DOSCALL.DLL counts, whether it comes before or after the programs.
    stub_described |= m.name == "_DOSCALL.DLL";
    if (!m.doscalls) continue;
    stub_wanted = true;
    // The import is added only once, even if it is already listed.
    if (std::find(m.imports.begin(), m.imports.end(), "_DOSCALL") == m.imports.end()) m.imports.push_back("_DOSCALL");
  }
  if (stub_wanted && stub_described) {
    // Its functions would not be where the programs call them.
    error = "doscalls with a described _DOSCALL.DLL";
    return false;
  }
  // The stub goes last, after every described module.
  if (stub_wanted) modules.push_back(doscall_stub());
  return true;
}

}  // namespace lxgen
