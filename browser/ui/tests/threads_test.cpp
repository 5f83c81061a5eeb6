// Window threads race to the start-up load and then run goals at once, each
// with its own cursor: one start-up, and every thread's rows are those of a
// run on one thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "box_log.h"
#include "tvl_text.h"
#include "ui/ui.h"

namespace fs = std::filesystem;

namespace {

std::atomic<int> g_progress_made{0};

class CountingProgress final : public browser::ProgressDialog {
 public:
  explicit CountingProgress(int mode) : ProgressDialog(mode) { ++g_progress_made; }

 protected:
  void emit(const std::string&) override {}
};
browser::ProgressDialog* counting_progress(int mode) { return new CountingProgress(mode); }

struct Goal {
  const char* text;
  const char* sort;
};
const Goal kGoals[] = {
    {"pd_class(ID, Name, class)", "%(Name)"},
    {"pd_used(Obj, Scope, Line, Col)", "%(Line)%(Col)"},
    {"pd_function(ID, Name, T, _, _, _, _, _, V, _, _)", "%(Name)"},
    {"pr_unloadable(Path)", "%(Path)"},
};

std::string table_text(browser::QueryCursor& c) {
  std::string out;
  c.rewind();
  while (c.next() == 0) {
    for (int i = 0; c.column(i); ++i) out += std::string(c.column(i)) + "\t";
    out += "\n";
  }
  return out;
}

struct Worker {
  browser::LoadOptions* options;
  std::vector<std::string> results;  // one per goal and round
};

void worker_thread(ULONG_PTR arg) {
  Worker* w = reinterpret_cast<Worker*>(arg);
  browser::QueryCursor cursor;
  browser::startup_load(cursor, *w->options);
  for (int round = 0; round < 5; ++round) {
    for (const Goal& g : kGoals) {
      int code = cursor.execute(g.text, nullptr, 0, g.sort, round % 2);
      w->results.push_back(std::to_string(code) + "\n" + table_text(cursor));
    }
  }
}

TEST(StartupThreads, OneStartUpAndTheSameRowsOnEveryThread) {
  const fs::path dir = fs::temp_directory_path() / ("uithreads." + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ifstream in(std::string(TEST_SOURCE_DIR) + "/testdata/demo/demo.txt");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::uint8_t> bytes;
  std::string error;
  ASSERT_TRUE(tvlgen::translate(text, bytes, error)) << error;
  std::ofstream(dir / "main.tvl", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  setenv("DPATH", (std::string(TOOLSET_SOURCE_DIR) + "/browser").c_str(), 1);

  testing_boxes::start();
  browser::set_progress_factory(counting_progress);
  browser::LoadOptions options;
  options.verbosity = 2;
  // A file that is no browser file fails to load and leaves the count alone.
  std::ofstream(dir / "bad.tvl") << "not a browser file";
  options.browser_files.push_back((dir / "bad.tvl").string());
  options.browser_files.push_back((dir / "main.tvl").string());

  constexpr int kThreads = 6;
  std::vector<Worker> workers(kThreads, Worker{&options, {}});
  std::vector<TID> tids(kThreads);
  for (int i = 0; i < kThreads; ++i)
    ASSERT_EQ(DosCreateThread(&tids[i], worker_thread, reinterpret_cast<ULONG_PTR>(&workers[i]), CREATE_READY,
                              524288),
              NO_ERROR);
  for (TID& t : tids) DosWaitThread(&t, DCWW_WAIT);

  EXPECT_EQ(g_progress_made.load(), 1);
  EXPECT_EQ(browser::files_loaded(), 1u);
  EXPECT_EQ(browser::loaded_file_count(), 1u);
  EXPECT_EQ(testing_boxes::ids(), "28788");

  // The same goals on this thread alone, after the others ended.
  Worker alone{&options, {}};
  worker_thread(reinterpret_cast<ULONG_PTR>(&alone));
  ASSERT_EQ(alone.results.size(), 20u);
  // Object ids depend on the loaded file's path (how deep the temporary
  // directory lies): the classes by name, each with a number.
  EXPECT_TRUE(std::regex_match(alone.results[0], std::regex("0\n[0-9]+\tCircle\t\n[0-9]+\tShape\t\n[0-9]+\tSquare\t\n")))
      << alone.results[0];
  for (const Worker& w : workers) EXPECT_EQ(w.results, alone.results);

  browser::set_progress_factory(nullptr);
  testing_boxes::stop();
  browser::end_startup();
  unsetenv("DPATH");
  fs::remove_all(dir);
}

}  // namespace
