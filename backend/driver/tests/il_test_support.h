// Shared set-up of the IL input tests: the back end reset, severe errors
// thrown as kq_stop, input assembled from the IL text form and read from
// memory, and golden files beside the tests (UPDATE_GOLDEN=1 rewrites them).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/common.h"
#include "driver/il_classes.h"
#include "driver/il_dump.h"
#include "driver/il_memory_input.h"
#include "driver/il_nodes.h"
#include "driver/il_records.h"
#include "driver/static_data.h"
#include "driver/symbol_stream.h"
#include "driver/symbols.h"
#include "kq/kq.h"
#include "il_text.h"

[[noreturn]] inline void throw_stop(const kq_stop& stop) { throw stop; }

class IlTest : public testing::Test {
 protected:
  void SetUp() override {
    reset_all();
    kq_exit_hook = throw_stop;
  }
  void TearDown() override {
    reset_all();
    kq_exit_hook = nullptr;
  }

  void reset_all() {
    for (il_node* node : nodes_) release_node(node, false);
    nodes_.clear();
    reset_backend_state();
  }

  // Assembles the text and makes it the reader's input.
  void load(const std::string& text) {
    streams_ = {};
    std::string error;
    ASSERT_TRUE(ilasm::assemble(text, streams_, error)) << error;
    use_memory_input(streams_.stream[0].data(), streams_.stream[0].size(), streams_.stream[1].data(),
                     streams_.stream[1].size(), streams_.stream[2].data(), streams_.stream[2].size());
  }

  // Reads every node; returns their dumps.
  std::string read_all() {
    std::string out;
    if (HasFatalFailure()) return out;  // the input did not assemble
    while (il_node* node = read_record()) {
      // An option node is carried out by whoever takes it (the tree builder).
      if (node->opcode == il_op::option && node->rec_class == il_class::option) set_option(node);
      out += dump_node(node);
      nodes_.push_back(node);
    }
    return out;
  }

  // The message number the input is rejected with (0 when it is accepted).
  int fault_of(const std::string& text) {
    load(text);
    try {
      read_all();
    } catch (const kq_stop& f) {
      return f.message;
    }
    return 0;
  }

  ilasm::il_streams streams_;
  std::vector<il_node*> nodes_;
};

inline std::string golden_path(const std::string& name) {
  return std::string(TEST_SOURCE_DIR) + "/golden/" + name;
}

// Compares `actual` with the golden file; UPDATE_GOLDEN=1 rewrites it.
inline void expect_golden(const std::string& name, const std::string& actual) {
  std::string path = golden_path(name);
  if (std::getenv("UPDATE_GOLDEN") != nullptr) {
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "missing golden file " << path << " (run with UPDATE_GOLDEN=1)";
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(expected.str(), actual) << "golden " << name;
}
