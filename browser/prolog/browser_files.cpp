// Browser-file load builtins: sconsult/2, sconsult/1 and unsconsult/1.
#include "prolog/browser_files.h"

#include "prolog/builtins.h"

namespace prolog {
namespace {

// Stands in for both the load and the unload entry, so each call answers 2 whatever the path.
int no_loader(const std::string&) { return 2; }

// The builtins call through these two pointers without checking them; set_browser_file_loader
// never stores null, because a null argument puts no_loader back.
LoadBrowserFile g_load = no_loader;
UnloadBrowserFile g_unload = no_loader;

// sconsult(Path, RC): RC is the loader's result code.
class SconsultRc final : public BindingBuiltin<2> {
 public:
  explicit SconsultRc(GoalNode*) {}
  // Answers once: a retry finds first_call cleared and fails. RC is bound by unify on trail_, so
  // the binding is undone on retry or destruction.
  int solve() override {
    if (!first_call) return 0;
    first_call = 0;
    Term* path = arg(0);
    if (path->kind != TermKind::Atom) {
      engine_error(kTypeError, "sconsult/2");
      return 0;
    }
    int rc = g_load(static_cast<AtomTerm*>(path)->text());
    IntegerTerm code(rc);
    return unify(&cells_[1], nullptr, &code, nullptr, trail_);
  }
};

class Sconsult final : public BuiltinWithArgs<1> {
 public:
  explicit Sconsult(GoalNode*) {}
  int solve() override {
    if (!first_call) return 0;
    first_call = 0;
    Term* path = arg(0);
    if (path->kind != TermKind::Atom) {
      engine_error(kTypeError, "sconsult/1");
      return 0;
    }
    // The loader's code is dropped: any atom path succeeds, even when the load answers 2.
    g_load(static_cast<AtomTerm*>(path)->text());
    return 1;
  }
};

class Unsconsult final : public BuiltinWithArgs<1> {
 public:
  explicit Unsconsult(GoalNode*) {}
  int solve() override {
    if (!first_call) return 0;
    first_call = 0;
    Term* path = arg(0);
    if (path->kind != TermKind::Atom) {
      engine_error(kTypeError, "unsconsult/1");
      return 0;
    }
    const std::string& text = static_cast<AtomTerm*>(path)->text();
    // Only code 0 succeeds; any other code, such as 2 from no_loader, raises the file error naming
    // the path.
    if (g_unload(text) == 0) return 1;
    engine_error(kFileError, text.c_str());
    return 0;
  }
};

constexpr BuiltinRow kBrowserFileRows[] = {
    {"sconsult", 2, make_builtin<SconsultRc>},
    {"sconsult", 1, make_builtin<Sconsult>},
    {"unsconsult", 1, make_builtin<Unsconsult>},
};

}  // namespace

void set_browser_file_loader(LoadBrowserFile load, UnloadBrowserFile unload) {
  g_load = load ? load : no_loader;
  g_unload = unload ? unload : no_loader;
}

std::span<const BuiltinRow> browser_file_builtins() { return kBrowserFileRows; }

}  // namespace prolog
