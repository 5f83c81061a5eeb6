// Calls functions of a linked image in the rig's emulator, for tests that
// link objects on their own side:
//   rig_call CODE.bin DATA.bin STEP...
// Loads the code at CODE_BASE and the data at DATA_BASE, then runs the steps
// in order on the same machine: "call:ADDRESS[:ARG,ARG...]" calls ADDRESS
// with the first argument at the lowest address and prints "EAX EDX" in hex;
// "read:ADDRESS" prints the dword there. A failed call prints "error: ..."
// and exits 1.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testrig/rig.h"

namespace {

bool load_file(const char* name, std::vector<uint8_t>& out) {
  std::ifstream in(name, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: rig_call CODE.bin DATA.bin STEP...\n");
    return 2;
  }
  std::vector<uint8_t> code, data;
  if (!load_file(argv[1], code) || !load_file(argv[2], data)) {
    std::printf("error: cannot read the image\n");
    return 1;
  }
  if (code.size() > rig::MACHINE_CODE_SIZE || data.size() > rig::DATA_SIZE) {
    std::printf("error: image larger than the rig's areas\n");
    return 1;
  }
  rig::emulator m;
  if (!m.good()) {
    std::printf("error: emulator\n");
    return 1;
  }
  m.write(rig::CODE_BASE, code);
  m.write(rig::DATA_BASE, data);
  for (int i = 3; i < argc; ++i) {
    std::string step = argv[i];
    if (step.rfind("read:", 0) == 0) {
      std::printf("%08x\n", m.read32(static_cast<uint32_t>(std::stoul(step.substr(5), nullptr, 0))));
      continue;
    }
    if (step.rfind("call:", 0) != 0) {
      std::printf("error: unknown step %s\n", step.c_str());
      return 1;
    }
    std::string rest = step.substr(5);
    size_t colon = rest.find(':');
    uint32_t entry = static_cast<uint32_t>(std::stoul(rest.substr(0, colon), nullptr, 0));
    std::vector<uint32_t> args;
    if (colon != std::string::npos) {
      std::string list = rest.substr(colon + 1);
      for (size_t at = 0; at < list.size();) {
        size_t comma = list.find(',', at);
        if (comma == std::string::npos) comma = list.size();
        args.push_back(static_cast<uint32_t>(std::stoll(list.substr(at, comma - at), nullptr, 0)));
        at = comma + 1;
      }
    }
    rig::call_result r = m.call(entry, args);
    if (!r.ok) {
      std::printf("error: %s\n", r.error.c_str());
      return 1;
    }
    std::printf("%08x %08x\n", r.regs.eax, r.regs.edx);
  }
  return 0;
}
