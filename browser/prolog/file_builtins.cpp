// Path and file builtins: divpath/3, filemodtime/2 and dir/3. Both "/" and
// "\" separate names; files are reached through the platform's file calls.
#include <ctime>
#include <string>

#include "os2/bsedos.h"
#include "prolog/builtins.h"
#include "util/file_time.h"

namespace prolog {
namespace {

// Implements three Prolog builtins over platform path and file calls, each a BindingBuiltin that
// binds its result cells through unify with the trail. DivPath and FileModTime answer at most
// once: their first solve does the work, and a retry undoes the bindings and fails. Dir instead
// keeps a platform search open across calls and gives one matching entry per solve until the
// search ends. The search is closed by finish or by the destructor. The rows at the end register
// each builtin by name and arity.
constexpr std::size_t kMaxPathText = 1024;

// divpath(Path, Dir, File): splits at the last separator, or joins with "/".
class DivPath final : public BindingBuiltin<3> {
 public:
  explicit DivPath(GoalNode*) {}
  int solve() override {
    // A retry only undoes the earlier bindings, so each of these goals has at most one answer.
    if (!first_call) {
      undo();
      return 0;
    }
    first_call = 0;
    Term* path = arg(0);
    // An atom Path splits it into Dir and File; an unbound Path joins Dir and File into it;
    // anything else is a type error.
    if (path->kind == TermKind::Atom) return split(static_cast<AtomTerm*>(path)->text());
    if (!is_var_kind(path->kind)) return type_error();
    Term* dir = arg(1);
    Term* file = arg(2);
    if (dir->kind != TermKind::Atom || file->kind != TermKind::Atom) return type_error();
    const std::string& d = static_cast<AtomTerm*>(dir)->text();
    const std::string& f = static_cast<AtomTerm*>(file)->text();
    // Empty or over-long text fails without raising an error.
    if (d.size() + f.size() == 0 || d.size() + f.size() > kMaxPathText) return 0;
    // For example, "/" and "a" join to "/a", not "//a"; "usr" and "a" join to "usr/a".
    std::string joined = d == "/" ? "/" + f : d + "/" + f;
    return unify(&cells_[0], nullptr, AtomTerm::make(joined), nullptr, trail_);
  }

 private:
  int split(std::string text) {
    if (text.size() > kMaxPathText) return 0;
    if (text == ".") {
      // The platform's full name of "." is the current directory.
      char cwd[kMaxPathText + 1];
      if (DosQueryPathInfo(".", FIL_QUERYFULLNAME, cwd, sizeof cwd) != NO_ERROR) return 0;
      text = cwd;
    }
    // For "c:/x/y.txt" the cut is at 4, giving "c:/x" and "y.txt". For "/y" the cut is at 0, so
    // Dir keeps the "/". Text with no separator, or ending in one, fails.
    std::size_t cut = text.find_last_of("/\\");
    if (cut == std::string::npos || cut + 1 == text.size()) return 0;
    std::string dir = cut == 0 ? text.substr(0, 1) : text.substr(0, cut);
    return unify(&cells_[1], nullptr, AtomTerm::make(dir), nullptr, trail_) &&
           unify(&cells_[2], nullptr, AtomTerm::make(text.substr(cut + 1)), nullptr, trail_);
  }
  int type_error() {
    engine_error(kTypeError, "divpath/3");
    return 0;
  }
};


// filemodtime(File, Time) binds Time to the file's last-write time in seconds; a failed query
// fails with no error.
class FileModTime final : public BindingBuiltin<2> {
 public:
  explicit FileModTime(GoalNode*) {}
  int solve() override {
    if (!first_call) {
      undo();
      return 0;
    }
    first_call = 0;
    Term* file = arg(0);
    if (file->kind != TermKind::Atom) {
      engine_error(kTypeError, "filemodtime/2");
      return 0;
    }
    FILESTATUS3 status;
    if (DosQueryPathInfo(static_cast<AtomTerm*>(file)->text().c_str(), FIL_STANDARD, &status, sizeof status) !=
        NO_ERROR)
      return 0;
    IntegerTerm time(browser::file_time_seconds(status.fdateLastWrite, status.ftimeLastWrite));
    return unify(&cells_[1], nullptr, &time, nullptr, trail_);
  }
};

// dir(Pattern, Name, Path): one solution per entry matching Pattern ".*",
// "." and ".." left out. Path is the pattern's directory part, with its own
// separator, followed by the entry's name.
class Dir final : public BindingBuiltin<3> {
 public:
  explicit Dir(GoalNode*) {}
  ~Dir() override { close_search(); }
  int solve() override {
    // Each call first drops the bindings of the previous answer; once finish has cleared
    // first_call, every later call fails.
    undo();
    if (!first_call) return 0;
    FILEFINDBUF3 entry;
    ULONG count = 1;
    if (!started_) {
      started_ = 1;
      Term* pattern = arg(0);
      if (pattern->kind != TermKind::Atom) {
        engine_error(kTypeError, "dir/3");
        return finish();
      }
      const std::string& text = static_cast<AtomTerm*>(pattern)->text();
      std::size_t cut = text.find_last_of("/\\");
      // A drive prefix with no separator, as in "c:abc", cuts after the colon, so directory_
      // becomes "c:".
      if (cut == std::string::npos && text.size() >= 2 && text[1] == ':') cut = 1;
      directory_ = cut == std::string::npos ? std::string() : text.substr(0, cut + 1);
      handle_ = HDIR_CREATE;
      // Pattern "dir/a" searches "dir/a.*", and directory_ is "dir/".
      std::string wildcard = text + ".*";
      if (DosFindFirst(wildcard.c_str(), &handle_, kAttributes, &entry, sizeof entry, &count, FIL_STANDARD) !=
          NO_ERROR) {
        // open_ stays false, so close_search will not close a search that never opened.
        handle_ = 0;
        return finish();
      }
      open_ = true;
    } else if (DosFindNext(handle_, &entry, sizeof entry, &count) != NO_ERROR) {
      return finish();
    }
    for (;;) {
      std::string name(entry.achName, entry.cchName);
      if (name != "." && name != "..") {
        std::string path = directory_ + name;
        // The length check counts a terminating NUL; an over-long path ends the whole search.
        if (path.size() + 1 > kMaxPathText) return finish();
        if (unify(&cells_[1], nullptr, AtomTerm::make(name), nullptr, trail_) &&
            unify(&cells_[2], nullptr, AtomTerm::make(path), nullptr, trail_))
          return 1;
        // A failed unification ends the enumeration rather than trying the next entry.
        return finish();
      }
      // The find calls overwrite count with how many entries they returned, so it is set back to
      // one before each request.
      count = 1;
      if (DosFindNext(handle_, &entry, sizeof entry, &count) != NO_ERROR) return finish();
    }
  }

 private:
  static constexpr ULONG kAttributes = FILE_READONLY | FILE_HIDDEN | FILE_SYSTEM | FILE_DIRECTORY | FILE_ARCHIVED;
  void close_search() {
    if (open_) DosFindClose(handle_);
    open_ = false;
  }
  int finish() {
    undo();
    close_search();
    first_call = 0;
    return 0;
  }
  // started_ separates the first solve, which opens the search, from later ones, which ask for the
  // next entry.
  std::uint32_t started_ = 0;
  bool open_ = false;
  HDIR handle_ = 0;
  std::string directory_;
};

constexpr BuiltinRow kDivpathRows[] = {{"divpath", 3, make_builtin<DivPath>}};
constexpr BuiltinRow kFileTimeRows[] = {{"filemodtime", 2, make_builtin<FileModTime>}};
constexpr BuiltinRow kDirRows[] = {{"dir", 3, make_builtin<Dir>}};

}  // namespace

std::span<const BuiltinRow> divpath_builtins() { return kDivpathRows; }
std::span<const BuiltinRow> file_time_builtins() { return kFileTimeRows; }
std::span<const BuiltinRow> dir_builtins() { return kDirRows; }

}  // namespace prolog
