// A process that loads QVRNFIX at run time and reports what it found.
//   probe mix X              QVRNFIX(X), X and the result in hexadecimal
//   probe cw                 x87 control word after the load (set to 027F before it)
//   probe size               the exported size of data_area in bytes
//   probe read N             the first N bytes of the area as text ("." for zero)
//   probe write TEXT         writes TEXT at the start of the area
//   probe hold TEXT READY RELEASE
//                            writes TEXT, creates the file READY, keeps the
//                            library loaded until the file RELEASE exists
//   probe look N             x87 control word after the load (set to 027F
//                            before it) and the first N bytes of the area
//   probe fork TEXT DIR      loads the library, writes TEXT, forks: the
//                            parent serves as "parent", the child as "child"
//   probe serve ROLE DIR load|plain
//                            serves as ROLE, with the library loaded or not
// A process that serves writes DIR/ROLE.pid, then takes commands from the
// file DIR/ROLE.cmd ("SEQ WORD", the file removed when read) and answers each
// in DIR/ROLE.ack ("SEQ"): exit (ends without an answer), close (frees the
// library), exec-load and exec-plain (runs "probe serve ROLE DIR load|plain",
// which answers once it is up). A server gives up after a minute without
// commands.
#include <dlfcn.h>
#include <link.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {
uint16_t controlWord() {
  uint16_t cw = 0;
  asm volatile("fnstcw %0" : "=m"(cw));
  return cw;
}
void setControlWord(uint16_t cw) { asm volatile("fldcw %0" : : "m"(cw)); }

// Writes a file whole under its name (written beside it, then renamed).
void publish(const std::string& path, const std::string& text) {
  { std::ofstream(path + ".new") << text; }
  std::filesystem::rename(path + ".new", path);
}

void answer(const std::string& dir, const std::string& role, const std::string& seq) {
  publish(dir + "/" + role + ".ack", seq + "\n");
}

// Serves commands as described above; returns the exit code.
int serve(const std::string& role, const std::string& dir, void* library) {
  publish(dir + "/" + role + ".pid", std::to_string(getpid()) + "\n");
  const std::string cmd = dir + "/" + role + ".cmd";
  for (int idle = 0; idle < 12000; ++idle) {
    std::ifstream in(cmd);
    std::string seq, word;
    if (!(in >> seq >> word)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    in.close();
    std::filesystem::remove(cmd);
    idle = 0;
    if (word == "exit") return 0;
    if (word == "close") {
      if (library) dlclose(library);
      library = nullptr;
      answer(dir, role, seq);
    } else if (word == "exec-load" || word == "exec-plain") {
      const std::string how = word == "exec-load" ? "load" : "plain";
      execl("/proc/self/exe", "probe", "serve", role.c_str(), dir.c_str(), how.c_str(), seq.c_str(),
            static_cast<char*>(nullptr));
      return 7;
    } else {
      return 4;
    }
  }
  return 8;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 4;
  std::string mode = argv[1];
  if (mode == "serve" && argc >= 5) {
    void* loaded = nullptr;
    if (std::string(argv[4]) == "load" && !(loaded = dlopen(QVRNFIX_LIBRARY, RTLD_NOW))) return 5;
    if (argc == 6) answer(argv[3], argv[2], argv[5]);
    return serve(argv[2], argv[3], loaded);
  }
  if (mode == "cw" || mode == "look") setControlWord(0x027F);
  void* library = dlopen(QVRNFIX_LIBRARY, RTLD_NOW);
  if (!library) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 5;
  }
  auto* area = static_cast<unsigned char*>(dlsym(library, "data_area"));
  if (!area) return 6;
  if (mode == "cw") {
    std::printf("%04X\n", controlWord());
  } else if (mode == "look" && argc == 3) {
    std::printf("%04X ", controlWord());
    int n = std::stoi(argv[2]);
    for (int i = 0; i < n; ++i) std::putchar(area[i] ? area[i] : '.');
    std::putchar('\n');
  } else if (mode == "fork" && argc == 4) {
    std::memcpy(area, argv[2], std::strlen(argv[2]));
    std::signal(SIGCHLD, SIG_IGN);  // a child that ends is gone at once
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) return 9;
    return serve(child == 0 ? "child" : "parent", argv[3], library);
  } else if (mode == "mix" && argc == 3) {
    auto* mix = reinterpret_cast<uint32_t (*)(uint32_t)>(dlsym(library, "QVRNFIX"));
    if (!mix) return 6;
    std::printf("%08X\n", mix(static_cast<uint32_t>(std::stoul(argv[2], nullptr, 16))));
  } else if (mode == "size") {
    Dl_info info;
    void* entry = nullptr;
    if (!dladdr1(area, &info, &entry, RTLD_DL_SYMENT) || !entry) return 6;
    const auto* symbol = static_cast<const ElfW(Sym)*>(entry);
    std::printf("%zu\n", static_cast<size_t>(symbol->st_size));
  } else if (mode == "read" && argc == 3) {
    int n = std::stoi(argv[2]);
    for (int i = 0; i < n; ++i) std::putchar(area[i] ? area[i] : '.');
    std::putchar('\n');
  } else if (mode == "write" && argc == 3) {
    std::memcpy(area, argv[2], std::strlen(argv[2]));
  } else if (mode == "hold" && argc == 5) {
    std::memcpy(area, argv[2], std::strlen(argv[2]));
    std::ofstream(argv[3]) << "ready\n";
    for (int i = 0; i < 3000 && !std::filesystem::exists(argv[4]); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } else {
    return 4;
  }
  dlclose(library);
  return 0;
}
