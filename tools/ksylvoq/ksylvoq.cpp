// ksylvoq: loads a program exactly as KSYLVO does before a trace run and
// prints what it read: the module table with its hook addresses, each
// module's functions, the code ranges and the object-file lists with their
// functions. Marks patch the loaded program as the outline's would; --dump
// writes debuggee bytes to standard output instead of the tables.
//
//   ksylvoq [--mark hooks:M] [--mark off:M:L:F] [--mark trigger:M:L:F]
//           [--dump ADDR LEN] PROG[.EXE] [ARGS...]
//   ksylvoq --run [--out FILE] [--stamps] [--wrap] [--files] [--buffer N]
//           [--depth N,N,...] [--timeout S] [--mark ...]
//           [--fail-write K | --short-write K N] PROG[.EXE] [ARGS...]
//
// --run records a trace as KSYLVO does without its windows: the marks as
// given (without a hooks mark every module with a hook object is active),
// TraceOptions from the options (buffer N × 64 KB, 1 to 32, default 1;
// call depths of threads 1, 2, ... default 10 for every thread), the trace
// file (default PROG.TRC), then the summary on standard output. A run that
// fails or ends abnormally exits with 1.
//
// M is the 1-based module, L the 1-based object file in the module's list,
// F the 1-based function of that object file. Messages go to standard
// error; a failed start exits with 1.
//
// --fail-write K makes the trace file's K-th write (1: the head) and every
// later one fail as on a full disk; --short-write K N makes the K-th write
// transfer only N bytes and report them as written.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "os2/seam.h"
#include "recorder.h"

namespace {

class StderrMessages final : public ksylvo::Messages {
 public:
  void table_message(HWND, int id, ULONG) override {
    if (id == ksylvo::kMsgUnsupportedLinker) std::cerr << "ksylvoq: .EXE was linked with an unsupported linker.\n";
    else std::cerr << "ksylvoq: message " << id << '\n';
  }
  bool formatted(HWND, ULONG, const std::string& text) override {
    std::cerr << "ksylvoq:" << text;
    return true;
  }
};

struct Mark {
  std::string kind;
  std::size_t module = 0, list = 0, function = 0;
};

bool parse_mark(const std::string& text, Mark& mark) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string p; std::getline(in, p, ':');) parts.push_back(p);
  if (parts.empty()) return false;
  mark.kind = parts[0];
  auto num = [](const std::string& s) { return std::size_t(std::strtoul(s.c_str(), nullptr, 10)); };
  if (mark.kind == "hooks" && parts.size() == 2) return mark.module = num(parts[1]), true;
  if ((mark.kind == "off" || mark.kind == "trigger") && parts.size() == 4) {
    mark.module = num(parts[1]), mark.list = num(parts[2]), mark.function = num(parts[3]);
    return true;
  }
  return false;
}

std::string hex(std::uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", v);
  return b;
}

void print_tables(ksylvo::Reader& r) {
  static const char* const hook_names[] = {"$$PROFCALL32", "_ProfileHook32", "_ProfileHookVAReglink32",
                                           "_ProfileHookTag32", "$$PROFTRIG32", "$$PROFUSER32",
                                           "$$PROFINIT32", "$$PROFJUMP32", "$$PROSEGPTR32"};
  std::cout << "modules\n";
  for (std::size_t i = 1; i <= r.module_count(); ++i) {
    const ksylvo::ModuleEntry& m = *r.module_entry(i);
    std::cout << "  " << i << " flags " << m.flags << " functions " << m.functions.size() << " " << m.full_name << '\n';
    for (int h = 0; h < ksylvo::kHookCount; ++h) {
      if (m.hooks[h]) std::cout << "    " << hook_names[h] << " " << hex(m.hooks[h]) << '\n';
    }
  }
  for (std::size_t i = 1; i <= r.module_count(); ++i) {
    const ksylvo::ModuleEntry& m = *r.module_entry(i);
    if (m.functions.empty()) continue;
    std::cout << "functions of " << m.base() << '\n';
    for (const ksylvo::FunctionRecord& f : m.functions) std::cout << "  " << hex(f.address) << " " << ksylvo::name_text(f.name) << '\n';
  }
  std::cout << "code ranges\n";
  for (const ksylvo::CodeRange& c : r.code_ranges()) {
    std::cout << "  " << hex(c.first->address) << " " << c.count << " " << r.module_entry(c.module + 1)->base() << '\n';
  }
  for (std::size_t i = 1; i <= r.module_count(); ++i) {
    std::uint16_t flags = 0;
    std::size_t files = 0;
    r.query_object_file(i, flags, 0, &files);
    if (files == 0) continue;
    std::cout << "object files of " << r.module_base_name(i) << '\n';
    for (std::size_t l = 1; l <= files; ++l) {
      const std::string* name = r.query_object_file(i, flags, l);
      std::cout << "  " << l << " flags " << flags << " " << *name << '\n';
      std::size_t count = 0;
      r.query_function(i, l, 0, flags, &count);
      for (std::size_t f = 1; f <= count; ++f) {
        const std::uint8_t* fn = r.query_function(i, l, f, flags);
        std::cout << "    " << f << " flags " << flags << " " << ksylvo::name_text(fn) << '\n';
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Mark> marks;
  bool dump = false, run = false;
  std::string out;
  ksylvo::RunSettings settings;
  settings.block.buffer_size = 1;
  for (std::uint32_t& d : settings.block.call_depth) d = 10;
  std::uint32_t dump_address = 0, dump_length = 0;
  std::uint32_t fail_write = 0, short_write = 0, short_bytes = 0;
  int arg = 1;
  for (; arg < argc && std::strncmp(argv[arg], "--", 2) == 0; ++arg) {
    const std::string option = argv[arg];
    Mark mark;
    if (option == "--mark" && arg + 1 < argc && parse_mark(argv[arg + 1], mark)) {
      marks.push_back(mark);
      ++arg;
    } else if (option == "--run") {
      run = true;
    } else if (option == "--out" && arg + 1 < argc) {
      out = argv[++arg];
    } else if (option == "--stamps" || option == "--wrap" || option == "--files") {
      (option == "--stamps" ? settings.block.time_stamps : option == "--wrap" ? settings.block.wrap
                                                                               : settings.block.file_access) = true;
    } else if (option == "--timeout" && arg + 1 < argc) {
      settings.timeout = std::uint32_t(std::strtoul(argv[++arg], nullptr, 10));
    } else if (option == "--buffer" && arg + 1 < argc) {
      settings.block.buffer_size = std::uint32_t(std::strtoul(argv[++arg], nullptr, 10));
    } else if (option == "--depth" && arg + 1 < argc) {
      std::stringstream in(argv[++arg]);
      std::size_t t = 0;
      for (std::uint32_t& d : settings.block.call_depth) d = 0;
      for (std::string p; std::getline(in, p, ',') && t < 16;) settings.block.call_depth[t++] = std::uint32_t(std::strtoul(p.c_str(), nullptr, 10));
    } else if (option == "--fail-write" && arg + 1 < argc) {
      fail_write = std::uint32_t(std::strtoul(argv[++arg], nullptr, 10));
    } else if (option == "--short-write" && arg + 2 < argc) {
      short_write = std::uint32_t(std::strtoul(argv[arg + 1], nullptr, 10));
      short_bytes = std::uint32_t(std::strtoul(argv[arg + 2], nullptr, 10));
      arg += 2;
    } else if (option == "--dump" && arg + 2 < argc) {
      dump = true;
      dump_address = std::uint32_t(std::strtoul(argv[arg + 1], nullptr, 0));
      dump_length = std::uint32_t(std::strtoul(argv[arg + 2], nullptr, 0));
      arg += 2;
    } else {
      arg = argc;
      break;
    }
  }
  if (arg >= argc || dump_length > (1u << 24)) {
    std::cerr << "usage: ksylvoq [--mark hooks:M|off:M:L:F|trigger:M:L:F]... [--dump ADDR LEN] PROG [ARGS...]\n"
                 "       ksylvoq --run [--out FILE] [--stamps] [--wrap] [--files] [--buffer N] [--depth N,...]\n"
                 "               [--timeout S] [--mark ...]... [--fail-write K | --short-write K N]\n"
                 "               PROG [ARGS...]\n";
    return 2;
  }
  std::string parameters;
  for (int i = arg + 1; i < argc; ++i) parameters += (i > arg + 1 ? " " : "") + std::string(argv[i]);
  StderrMessages messages;
  ksylvo::TracedProgram program;
  const ULONG rc = ksylvo::start_traced_program(argv[arg], parameters, 0, messages, program);
  if (rc != 0) {
    if (rc != 0xFFFF && rc != ksylvo::kEndProgram) std::cerr << "ksylvoq: " << argv[arg] << ": cannot start (" << rc << ")\n";
    ksylvo::terminate_debuggee(program);
    return 1;
  }
  ksylvo::Reader& r = *program.reader;
  int status = 0;
  for (const Mark& m : marks) {
    const int done = m.kind == "hooks" ? r.activate_module_hooks(m.module, true)
                                       : r.set_function_hook(m.module, m.list, m.function, false || m.kind == "trigger",
                                                             m.kind == "trigger");
    if (!done) {
      std::cerr << "ksylvoq: mark " << m.kind << " did not apply\n";
      status = 1;
    }
  }
  if (run) {
    bool module_marks = false;
    for (const Mark& m : marks) module_marks |= m.kind == "hooks";
    if (!module_marks) {
      for (std::size_t i = 1; i <= r.module_count(); ++i) r.activate_module_hooks(i, true);
    }
    for (const Mark& m : marks) settings.block.trigger_marked |= m.kind == "trigger";
    if (out.empty()) {
      std::string base = argv[arg];
      base = base.substr(base.find_last_of("/\\") == std::string::npos ? 0 : base.find_last_of("/\\") + 1);
      if (base.size() > 4 && (base.substr(base.size() - 4) == ".EXE" || base.substr(base.size() - 4) == ".exe"))
        base.resize(base.size() - 4);
      out = base + ".TRC";
    }
    ksylvo::OutputFile file;
    if (ULONG open = file.create(out)) {
      std::cerr << "ksylvoq: cannot create " << out << " (" << open << ")\n";
      ksylvo::terminate_debuggee(program);
      return 1;
    }
    // The trace file's writes are the only ones this process makes.
    if (fail_write) SeamDiskFullOnWrite(fail_write);
    if (short_write) SeamShortWrite(short_write, short_bytes);
    ksylvo::RunResult result;
    const ULONG done = ksylvo::run_trace(program, file, out, settings, result);
    if (!result.message.empty()) std::cerr << "ksylvoq: " << result.message << '\n';
    if (done != 0) return 1;
    if (result.stop_flag) {
      std::cerr << "ksylvoq: error writing to the output trace file\n";
      return 1;
    }
    std::cout << result.summary << '\n';
    if (result.large_trace) std::cout << "large trace\n";
    if (result.over_one_hour) std::cout << "over one hour\n";
    if (result.timed_out) std::cout << "ended by the timeout\n";
    return result.message.empty() ? status : 1;
  }
  if (dump) {
    std::vector<std::uint8_t> bytes(dump_length);
    if (program.debuggee.read(dump_address, bytes.data(), dump_length) != 0) {
      std::cerr << "ksylvoq: cannot read " << dump_length << " bytes at " << hex(dump_address) << '\n';
      status = 1;
    } else {
      std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    }
  } else {
    print_tables(r);
  }
  ksylvo::terminate_debuggee(program);
  return status;
}
