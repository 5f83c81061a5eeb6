// pmrc: the resource compiler. Reads a resource script and writes a C++
// source that registers the module's resources at load time.
//
//   pmrc SCRIPT -o OUT.cpp [--library] [-I DIR]... [--depfile D]   compile;
//                                                    D lists the ids headers read
//   pmrc SCRIPT --image OUT.bin [-I DIR]...          write the raw image
//   pmrc --dump SCRIPT [-I DIR]...                   compile, read back, print canonically
//   pmrc --dump-image IMAGE                          print an image canonically
//
// Exit code 0 on success (warnings are printed), 1 on errors, 2 on bad usage.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>

#include "module.h"

namespace {

// Returns 2 so that every bad-usage path can simply `return usage()`.
int usage() {
  std::fputs(
      "usage: pmrc SCRIPT -o OUT.cpp [--library] [-I DIR]... [--depfile FILE]\n"
      "       pmrc SCRIPT --image OUT.bin [-I DIR]...\n"
      "       pmrc --dump SCRIPT [-I DIR]...\n"
      "       pmrc --dump-image IMAGE\n",
      stderr);
  return 2;
}

// Reads the whole file in binary mode. It returns false only when the file cannot be opened.
bool read_file(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// Truncates any existing file. Success is judged by the stream state after flushing, so a failed
// open or write both report false.
bool write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  return bool(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
  std::string script, output, image_path, dump_image, depfile;
  std::vector<std::string> include_dirs;
  bool library = false, dump = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Consumes the argument after the current option. It returns false when the option is the last
    // argument.
    auto operand = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    if (a == "-o") {
      if (!operand(output)) return usage();
    } else if (a == "--depfile") {
      if (!operand(depfile)) return usage();
    } else if (a == "--image") {
      if (!operand(image_path)) return usage();
    } else if (a == "-I") {
      std::string dir;
      if (!operand(dir)) return usage();
      include_dirs.push_back(dir);
    } else if (a == "--library") {
      library = true;
    } else if (a == "--dump") {
      dump = true;
    } else if (a == "--dump-image") {
      if (!operand(dump_image)) return usage();
    } else if (!a.empty() && a[0] == '-') {
      return usage();
    } else if (script.empty()) {
      script = a;
    } else {
      return usage();
    }
  }

  pmrc::Module module;
  // --dump-image is handled before everything else and needs no script. The script, -o and --image
  // are ignored in this mode.
  if (!dump_image.empty()) {
    std::string bytes, error;
    if (!read_file(dump_image, bytes)) {
      std::fprintf(stderr, "pmrc: cannot read %s\n", dump_image.c_str());
      return 1;
    }
    if (!pmrc::decode_module({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, module, error)) {
      std::fprintf(stderr, "pmrc: %s: %s\n", dump_image.c_str(), error.c_str());
      return 1;
    }
    std::fputs(pmrc::print_module(module).c_str(), stdout);
    return 0;
  }
  // A script is required, together with at least one of --dump, -o or --image.
  if (script.empty() || (!dump && output.empty() && image_path.empty())) return usage();

  std::string text;
  if (!read_file(script, text)) {
    std::fprintf(stderr, "pmrc: cannot read %s\n", script.c_str());
    return 1;
  }
  std::vector<pmrc::Diagnostic> diagnostics;
  std::vector<std::string> headers;
  bool ok = pmrc::parse_script(script, text, include_dirs, module, diagnostics, &headers);
  // Diagnostics are printed before `ok` is checked, so warnings appear even when compilation
  // succeeds.
  for (const auto& d : diagnostics) std::fputs(pmrc::format_diagnostic(d).c_str(), stderr);
  if (!ok) return 1;

  std::vector<uint8_t> image = pmrc::encode_module(module);
  // Prints the module as decoded from the image, not the parsed module, so the dump shows exactly
  // what survives encoding. -o, --image and --depfile are not acted on in this mode.
  if (dump) {
    pmrc::Module back;
    std::string error;
    if (!pmrc::decode_module(image, back, error)) {
      std::fprintf(stderr, "pmrc: internal error: the image does not read back: %s\n", error.c_str());
      return 1;
    }
    std::fputs(pmrc::print_module(back).c_str(), stdout);
    return 0;
  }
  // When both outputs are requested, the raw image is written first, then the C++ source.
  if (!image_path.empty() && !write_file(image_path, std::string(image.begin(), image.end()))) {
    std::fprintf(stderr, "pmrc: cannot write %s\n", image_path.c_str());
    return 1;
  }
  if (!output.empty() && !write_file(output, pmrc::emit_cpp(module, image, library, script))) {
    std::fprintf(stderr, "pmrc: cannot write %s\n", output.c_str());
    return 1;
  }
  if (!depfile.empty()) {
    // The rule's target is the C++ output, or the image when there is no -o. `headers` holds both
    // the ids headers and the included scripts that were read, giving a make-style line such as
    // "out.cpp: ids.h part.pmrc".
    std::string rule = (output.empty() ? image_path : output) + ":";
    for (const auto& h : headers) rule += " " + h;
    if (!write_file(depfile, rule + "\n")) {
      std::fprintf(stderr, "pmrc: cannot write %s\n", depfile.c_str());
      return 1;
    }
  }
  return 0;
}
