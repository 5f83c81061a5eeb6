// The bundled sample streams of `make run` (samples/kq) are written by this
// test's generator: it fails when the checked-in files differ, and
// UPDATE_SAMPLES=1 rewrites them.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/il_nodes.h"
#include "kq_test_support.h"

namespace {

using bytes = std::vector<uint8_t>;

void put16(bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// A unit record (class 12): sub-kind at offset 6, payload from 8 on.
bytes unit_record(uint16_t sub_kind, const bytes& from8) {
  bytes payload(4 + from8.size());
  put16(payload, 2, sub_kind);
  std::copy(from8.begin(), from8.end(), payload.begin() + 4);
  return kqtest::il_record(0, il_class::unit, payload);
}

bytes compile_options() {
  bytes from8(18);          // offsets 8 to 25
  from8[13 - 8] = 3;        // slot 77: the 80386
  return unit_record(0, from8);
}

bytes module_text(const std::string& text) {
  bytes from8(4);
  put16(from8, 0, 2);       // kind 2: the module text
  put16(from8, 2, static_cast<uint16_t>(text.size()));
  from8.insert(from8.end(), text.begin(), text.end());
  return unit_record(1, from8);
}

struct sample_file {
  const char* name;
  bytes content;
};

std::vector<sample_file> samples() {
  return {
      {"hello.wh", compile_options()},
      {"hello.wi", module_text("hello.c")},
      {"hello.w", kqtest::il_record(il_op::end_of_input, il_class::no_payload)},
  };
}

TEST(Samples, BundledStreamsAreCurrent) {
  const std::string dir = std::string(TOOLSET_SOURCE_DIR) + "/samples/kq/";
  const bool update = std::getenv("UPDATE_SAMPLES") != nullptr;
  for (const sample_file& s : samples()) {
    SCOPED_TRACE(s.name);
    if (update) {
      std::ofstream out(dir + s.name, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(s.content.data()), static_cast<std::streamsize>(s.content.size()));
    }
    std::ifstream in(dir + s.name, std::ios::binary);
    bytes on_disk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(on_disk, s.content) << "run with UPDATE_SAMPLES=1 to rewrite";
  }
}

}  // namespace
