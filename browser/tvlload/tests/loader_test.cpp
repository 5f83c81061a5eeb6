// The loader end to end: tvlrun loads generated .tvl files into a fresh
// engine and prints the facts, result codes and messages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "tvl_text.h"

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string shell_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

void replace_all(std::string& s, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
}

class Loader : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::mt19937_64 rng{std::random_device{}()};
    dir_ = fs::temp_directory_path() / ("tvlload_" + std::to_string(rng()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Writes a .tvl at a path below the test directory from a text.
  void write_tvl(const std::string& rel, const std::string& text) {
    std::vector<std::uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(tvlgen::translate(text, bytes, error)) << error;
    fs::path p = dir_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  void write_fixture(const std::string& rel, const std::string& name) {
    write_tvl(rel, read_file(fs::path(TEST_SOURCE_DIR) / "../testdata" / (name + ".txt")));
  }
  void write_text(const std::string& rel, const std::string& text) {
    fs::create_directories((dir_ / rel).parent_path());
    std::ofstream(dir_ / rel) << text;
  }

  // Runs tvlrun in the test directory; the directory's path reads $DIR and
  // its own name $NAME.
  std::string run(const std::vector<std::string>& args) {
    std::string cmd = "cd " + shell_quote(dir_.string()) + " && " + TOOLSET_BINARY_DIR + "/bin/tvlrun";
    for (const std::string& a : args) cmd += " " + shell_quote(a);
    fs::path out = dir_ / ".out";
    std::system((cmd + " > " + shell_quote(out.string()) + " 2>&1").c_str());
    std::string s = read_file(out);
    replace_all(s, dir_.string(), "$DIR");
    replace_all(s, dir_.filename().string(), "$NAME");
    return s;
  }

  void expect_golden(const std::string& name, const std::string& actual) {
    fs::path golden = fs::path(TEST_SOURCE_DIR) / "../testdata" / (name + ".golden");
    if (std::getenv("UPDATE_GOLDEN")) std::ofstream(golden, std::ios::binary) << actual;
    EXPECT_EQ(actual, read_file(golden)) << "golden " << golden;
  }

  fs::path dir_;
};

TEST_F(Loader, GoldenFactSets) {
  struct Golden {
    const char* name;
    std::vector<std::string> fixtures;  // fixture name, .tvl path
  };
  const Golden cases[] = {
      {"classes", {"classes", "u1.tvl"}},
      {"templates", {"templates", "tmpl.tvl"}},
      {"enums", {"enums", "enums.tvl"}},
      {"exceptions", {"exceptions", "exc.tvl"}},
      {"second_unit", {"classes", "u1.tvl", "second_unit", "other/u2.tvl"}},
  };
  for (const Golden& g : cases) {
    SCOPED_TRACE(g.name);
    std::vector<std::string> args;
    for (std::size_t i = 0; i < g.fixtures.size(); i += 2) {
      write_fixture(g.fixtures[i + 1], g.fixtures[i]);
      args.insert(args.end(), {"-t", "5000", "-l", g.fixtures[i + 1]});
    }
    args.insert(args.end(), {"--dump", "--stats"});
    expect_golden(g.name, run(args));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
}

}  // namespace
