// DosLoadModule, DosQueryProcAddr and DosFreeModule on a real shared library
// found along LIBPATH, and their failure codes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "os2/bsedos.h"
#include "test_support.h"

using testing_support::ScratchDir;
using testing_support::write_all;

namespace {

class Module : public testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("LIBPATH")) saved_ = old, had_ = true;
    setenv("LIBPATH", (dir_.path() + ";" MODULE_DIR).c_str(), 1);
  }
  void TearDown() override {
    if (had_)
      setenv("LIBPATH", saved_.c_str(), 1);
    else
      unsetenv("LIBPATH");
  }
  ScratchDir dir_;
  std::string saved_;
  bool had_ = false;
};

TEST_F(Module, LoadsByNameResolvesAndFrees) {
  HMODULE module = 0;
  char failed[64] = "untouched";
  ASSERT_EQ(DosLoadModule(failed, sizeof failed, "DOSMODT", &module), NO_ERROR);
  EXPECT_NE(module, 0u);
  PFN entry = nullptr;
  ASSERT_EQ(DosQueryProcAddr(module, 0, "fixture_answer", &entry), NO_ERROR);
  EXPECT_EQ(reinterpret_cast<int (*)(int)>(entry)(20), 41);
  PFN starts = nullptr;
  ASSERT_EQ(DosQueryProcAddr(module, 0, "fixture_starts", &starts), NO_ERROR);
  EXPECT_EQ(*reinterpret_cast<int*>(starts), 1);  // the constructor ran once

  // The same module under its ".DLL" name, and by its own path, is the same
  // handle with one more use; its constructor does not run again.
  HMODULE again = 0, by_path = 0;
  ASSERT_EQ(DosLoadModule(nullptr, 0, "dosmodt.dll", &again), NO_ERROR);  // in any case
  ASSERT_EQ(DosLoadModule(nullptr, 0, MODULE_DIR "/libDOSMODT.so", &by_path), NO_ERROR);
  EXPECT_EQ(again, module);
  EXPECT_EQ(by_path, module);
  EXPECT_EQ(*reinterpret_cast<int*>(starts), 1);

  EXPECT_EQ(DosQueryProcAddr(module, 0, "no_such_export", &entry), ERROR_PROC_NOT_FOUND);
  EXPECT_EQ(DosQueryProcAddr(module, 3, nullptr, &entry), ERROR_INVALID_ORDINAL);
  EXPECT_EQ(DosQueryProcAddr(module, 0, nullptr, &entry), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DosQueryProcAddr(module, 0, "fixture_answer", nullptr), ERROR_INVALID_PARAMETER);

  // Three uses, three frees; then the handle is gone.
  EXPECT_EQ(DosFreeModule(module), NO_ERROR);
  EXPECT_EQ(DosFreeModule(module), NO_ERROR);
  EXPECT_EQ(DosQueryProcAddr(module, 0, "fixture_answer", &entry), NO_ERROR);
  EXPECT_EQ(DosFreeModule(module), NO_ERROR);
  EXPECT_EQ(DosFreeModule(module), ERROR_INVALID_HANDLE);
  EXPECT_EQ(DosQueryProcAddr(module, 0, "fixture_answer", &entry), ERROR_INVALID_HANDLE);
  EXPECT_STREQ(failed, "untouched");
}

TEST_F(Module, LibpathSplitsAtColonWithoutSemicolons) {
  setenv("LIBPATH", (dir_.path() + ":" MODULE_DIR).c_str(), 1);
  HMODULE module = 0;
  ASSERT_EQ(DosLoadModule(nullptr, 0, "DOSMODT", &module), NO_ERROR);
  EXPECT_EQ(DosFreeModule(module), NO_ERROR);
  // Without LIBPATH the fixture's directory is not searched.
  unsetenv("LIBPATH");
  EXPECT_EQ(DosLoadModule(nullptr, 0, "DOSMODT", &module), ERROR_FILE_NOT_FOUND);
}

TEST_F(Module, FailureCodes) {
  write_all(dir_.file("libTEXT.so"), "not a library at all");
  write_all(dir_.file("libCUT.so"), std::string("\x7f" "ELF\x01\x01\x01", 7));  // an ELF header cut short
  struct Case {
    const char* name;
    APIRET rc;
    const char* reported;  // prefix of what goes to the name buffer
  } cases[] = {
      {"NOSUCH", ERROR_FILE_NOT_FOUND, "NOSUCH"},
      {"TEXT", ERROR_BAD_EXE_FORMAT, "TEXT"},
      {"CUT", ERROR_MOD_NOT_FOUND, ""},
      {"", ERROR_INVALID_NAME, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HMODULE module = 77;
    char failed[300] = {};
    EXPECT_EQ(DosLoadModule(failed, sizeof failed, c.name, &module), c.rc);
    EXPECT_EQ(module, 77u);
    EXPECT_EQ(std::strncmp(failed, c.reported, std::strlen(c.reported)), 0) << failed;
  }
  // The failing name is cut to the buffer with its NUL.
  char small[4];
  std::memset(small, 'x', sizeof small);
  HMODULE module = 0;
  EXPECT_EQ(DosLoadModule(small, sizeof small, "NOSUCHMODULE", &module), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(std::string(small, 4), std::string("NOS\0", 4));
  EXPECT_EQ(DosLoadModule(nullptr, 8, "NOSUCH", &module), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DosLoadModule(nullptr, 0, nullptr, &module), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DosLoadModule(nullptr, 0, "DOSMODT", nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DosFreeModule(0), ERROR_INVALID_HANDLE);
}

}  // namespace
