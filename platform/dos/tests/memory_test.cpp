// Private memory and named shared memory, including a second process.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "os2/bsedos.h"

extern char** environ;

namespace {

TEST(DosAllocMem, CommittedMemoryIsZeroAndWritable) {
  PVOID p = nullptr;
  ASSERT_EQ(DosAllocMem(&p, 10000, PAG_COMMIT | PAG_READ | PAG_WRITE), NO_ERROR);
  auto* bytes = static_cast<unsigned char*>(p);
  size_t nonzero = 0;
  for (size_t i = 0; i < 12288; ++i) nonzero += bytes[i] != 0;  // whole pages
  EXPECT_EQ(nonzero, 0u);
  std::memset(bytes, 0xAB, 10000);
  EXPECT_EQ(DosFreeMem(p), NO_ERROR);
  EXPECT_EQ(DosFreeMem(p), ERROR_INVALID_ADDRESS);
}

TEST(DosAllocMem, Errors) {
  PVOID p = nullptr;
  EXPECT_EQ(DosAllocMem(&p, 0, fALLOC), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DosAllocMem(&p, 100, PAG_COMMIT), ERROR_INVALID_PARAMETER) << "no access bit";
  EXPECT_EQ(DosAllocMem(nullptr, 100, fALLOC), ERROR_INVALID_PARAMETER);
  ASSERT_EQ(DosAllocMem(&p, 100, fALLOC), NO_ERROR);
  EXPECT_EQ(DosFreeMem(static_cast<char*>(p) + 16), ERROR_INVALID_ADDRESS) << "not a base address";
  int on_stack;
  EXPECT_EQ(DosFreeMem(&on_stack), ERROR_INVALID_ADDRESS);
  EXPECT_EQ(DosFreeMem(p), NO_ERROR);
}

std::string unique_name(const char* tag) {
  return std::string("\\SHAREMEM\\TEST\\") + tag + std::to_string(getpid());
}

int run_peer(const std::string& name, const char* expected, const char* reply) {
  const char* argv[] = {SHM_PEER, name.c_str(), expected, reply, nullptr};
  pid_t pid;
  if (posix_spawn(&pid, SHM_PEER, nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

TEST(DosSharedMem, SeenFromAnotherProcess) {
  const std::string name = unique_name("SEEN");
  PVOID p = nullptr;
  ASSERT_EQ(DosAllocSharedMem(&p, name.c_str(), 8192, fALLOCSHR), NO_ERROR);
  auto* bytes = static_cast<char*>(p);
  EXPECT_EQ(bytes[0], 0);
  EXPECT_EQ(bytes[8191], 0);
  std::strcpy(bytes, "hello ");
  // The peer finds it by the same name in another case and the other separator.
  std::string other = name;
  for (char& c : other) c = c == '\\' ? '/' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(run_peer(other, "hello ", "world"), 0);
  EXPECT_STREQ(bytes, "hello world");
  // The peer freed its mapping; the object lives on while this process holds it.
  EXPECT_EQ(run_peer(name, "hello world", "!"), 0);
  EXPECT_EQ(DosFreeMem(p), NO_ERROR);
  EXPECT_EQ(run_peer(name, "", ""), 2) << "freed by every holder: the name is gone";
}

TEST(DosSharedMem, NamesAndErrors) {
  const std::string name = unique_name("ERR");
  PVOID p = nullptr, q = nullptr;
  EXPECT_EQ(DosGetNamedSharedMem(&q, name.c_str(), PAG_READ), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(DosAllocSharedMem(&p, name.c_str(), 100, fALLOCSHR), NO_ERROR);
  EXPECT_EQ(DosAllocSharedMem(&q, name.c_str(), 100, fALLOCSHR), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(DosAllocSharedMem(&q, "\\NOTSHARE\\X", 100, fALLOCSHR), ERROR_INVALID_NAME);
  EXPECT_EQ(DosAllocSharedMem(&q, "\\SHAREMEM\\", 100, fALLOCSHR), ERROR_INVALID_NAME);
  EXPECT_EQ(DosGetNamedSharedMem(&q, "X", PAG_READ), ERROR_INVALID_NAME);
  // A second mapping in the same process is another view of the same bytes.
  ASSERT_EQ(DosGetNamedSharedMem(&q, name.c_str(), PAG_READ | PAG_WRITE), NO_ERROR);
  static_cast<char*>(p)[5] = 'x';
  EXPECT_EQ(static_cast<char*>(q)[5], 'x');
  EXPECT_EQ(DosFreeMem(p), NO_ERROR);
  EXPECT_EQ(static_cast<char*>(q)[5], 'x');
  EXPECT_EQ(DosFreeMem(q), NO_ERROR);
  EXPECT_EQ(DosGetNamedSharedMem(&q, name.c_str(), PAG_READ), ERROR_FILE_NOT_FOUND);
}

TEST(DosSharedMem, UnnamedIsPlainZeroedMemory) {
  PVOID p = nullptr;
  ASSERT_EQ(DosAllocSharedMem(&p, nullptr, 64, fALLOCSHR), NO_ERROR);
  EXPECT_EQ(static_cast<char*>(p)[63], 0);
  EXPECT_EQ(DosFreeMem(p), NO_ERROR);
}


// A library's shared data object: the named memory mapped again over a page
// of the caller's; DosQueryMem reports the object around an address.
TEST(DosSharedMem, MappedOverAPageAndQueried) {
  const std::string name = unique_name("MAP");
  PVOID shared = nullptr;
  ASSERT_EQ(DosAllocSharedMem(&shared, name.c_str(), 1024, PAG_COMMIT | PAG_READ | PAG_WRITE), NO_ERROR);
  PVOID page = nullptr;
  ASSERT_EQ(DosAllocMem(&page, 8192, PAG_COMMIT | PAG_READ | PAG_WRITE), NO_ERROR);
  auto* at = static_cast<char*>(page);

  EXPECT_EQ(PlatformMapSharedDataObject(page, at, 1024), ERROR_INVALID_ADDRESS);  // not named shared
  EXPECT_EQ(PlatformMapSharedDataObject(shared, at + 1, 1024), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(PlatformMapSharedDataObject(shared, at, 8192), ERROR_INVALID_PARAMETER);  // larger than the object
  ASSERT_EQ(PlatformMapSharedDataObject(shared, at, 1024), NO_ERROR);
  std::memcpy(at, "both", 5);
  EXPECT_STREQ(static_cast<char*>(shared), "both");

  ULONG size = 0, flags = 0;
  ASSERT_EQ(DosQueryMem(at + 4096 + 10, &size, &flags), NO_ERROR);
  EXPECT_EQ(size, 4096u - 10u);
  EXPECT_EQ(flags & (PAG_BASE | PAG_SHARED | PAG_COMMIT), PAG_COMMIT);
  ASSERT_EQ(DosQueryMem(shared, &size, &flags), NO_ERROR);
  EXPECT_EQ(size, 4096u);
  EXPECT_EQ(flags & (PAG_BASE | PAG_SHARED), static_cast<ULONG>(PAG_BASE | PAG_SHARED));
  int outside = 0;
  EXPECT_EQ(DosQueryMem(&outside, &size, &flags), ERROR_INVALID_ADDRESS);

  EXPECT_EQ(DosFreeMem(shared), NO_ERROR);
  EXPECT_EQ(DosFreeMem(page), NO_ERROR);
}

// Holders that die give their hold back. A holder is a peer process that
// keeps the object mapped until it is killed or released (then it exits
// without freeing). Whether the object still exists is read in /dev/shm.
class DeadHolders : public testing::Test {
 protected:
  void TearDown() override {
    for (pid_t pid : pids_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    std::filesystem::remove_all(dir_);
  }

  // Starts a holder that appends `text`; waits until it holds the object.
  pid_t hold(const std::string& name, const std::string& text) {
    const std::string ready = dir_ + "/ready." + text, release = dir_ + "/release." + text;
    const char* argv[] = {SHM_PEER, "hold", name.c_str(), text.c_str(), ready.c_str(), release.c_str(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, SHM_PEER, nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return -1;
    pids_.push_back(pid);
    for (int i = 0; i < 1000 && !std::filesystem::exists(ready); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return std::filesystem::exists(ready) ? pid : -1;
  }
  // Kills a holder outright, or releases it to end normally; waits for it.
  void end(pid_t pid, const std::string& text, bool killed) {
    if (killed)
      kill(pid, SIGKILL);
    else
      std::ofstream(dir_ + "/release." + text) << "go\n";
    waitpid(pid, nullptr, 0);
    std::erase(pids_, pid);
  }
  // The POSIX shared-memory object behind a \SHAREMEM\ name of this session.
  static bool in_dev_shm(const std::string& upper_name) {
    const char* session = std::getenv("TOOLSET_SESSION");
    return std::filesystem::exists("/dev/shm/os2mem." + std::to_string(getuid()) + "." +
                                   (session && *session ? session : "0") + "." + upper_name);
  }

  std::string dir_ = [] {
    std::string d = (std::filesystem::temp_directory_path() / ("dead_holders." + std::to_string(getpid()))).string();
    std::filesystem::create_directories(d);
    return d;
  }();
  std::vector<pid_t> pids_;
};

TEST_F(DeadHolders, GiveTheirHoldBack) {
  const std::string tag = "DEAD" + std::to_string(getpid());
  const std::string name = "\\SHAREMEM\\TEST\\" + tag, file = "TEST!" + tag;

  // Two holders; the first dies. The object lives on with the second.
  pid_t a = hold(name, "a");
  ASSERT_GT(a, 0);
  pid_t b = hold(name, "b");
  ASSERT_GT(b, 0);
  end(a, "a", true);
  EXPECT_EQ(run_peer(name, "ab", ""), 0);

  // The second dies too: nobody holds it, so it is gone for the next look,
  // which also clears it away.
  end(b, "b", true);
  EXPECT_EQ(run_peer(name, "", ""), 2);
  EXPECT_FALSE(in_dev_shm(file));

  // A new holder creates it afresh; a second joins; the creator dies; when
  // the last live holder ends, the object goes with it.
  pid_t c = hold(name, "c");
  ASSERT_GT(c, 0);
  pid_t d = hold(name, "d");
  ASSERT_GT(d, 0);
  EXPECT_EQ(run_peer(name, "cd", ""), 0) << "the new object did not start from zeros";
  end(c, "c", true);
  EXPECT_TRUE(in_dev_shm(file));
  end(d, "d", false);
  EXPECT_FALSE(in_dev_shm(file));

  // The only holder dies: a creation finds the name free again.
  pid_t e = hold(name, "e");
  ASSERT_GT(e, 0);
  end(e, "e", true);
  PVOID p = nullptr;
  ASSERT_EQ(DosAllocSharedMem(&p, name.c_str(), 4096, fALLOCSHR), NO_ERROR);
  EXPECT_EQ(static_cast<char*>(p)[0], 0);
  EXPECT_EQ(DosFreeMem(p), NO_ERROR);
  EXPECT_FALSE(in_dev_shm(file));
}

}  // namespace
