// The outline's node model: building it from the reader, expansion, the
// marks a user sets and their derived bits, the marks in the private
// profile and their hand-over to the reader before the run.
#include <algorithm>

#include "outline_internal.h"
#include "recorder.h"
#include "trace_common.h"

namespace ksylvo_app {

// One state object, constructed on first use and shared by every caller.
SetupState& setupState() {
  static SetupState state;
  return state;
}

namespace {

// The reader's answers as the outline asks for them.
class ReaderSource final : public OutlineSource {
 public:
  explicit ReaderSource(ksylvo::Reader& reader) : reader_(reader) {}
  // Module numbers run from 1 to module_count(). A module whose query yields no name adds no item.
  std::vector<Item> modules() override {
    std::vector<Item> out;
    std::uint16_t flags = 0;
    reader_.query_module(0, flags);
    for (std::size_t m = 1; m <= reader_.module_count(); ++m) {
      const std::string* name = reader_.query_module(m, flags);
      if (name) out.push_back({*name, flags});
    }
    return out;
  }
  std::string moduleBaseName(std::size_t module) override {
    const char* base = reader_.module_base_name(module);
    return base ? base : "";
  }
  // A query at index 0 reports the count. Items 1..count follow, and the list stops at the first
  // index that yields no name.
  std::vector<Item> objectFiles(std::size_t module) override {
    std::vector<Item> out;
    std::uint16_t flags = 0;
    std::size_t count = 0;
    reader_.query_object_file(module, flags, 0, &count);
    for (std::size_t l = 1; l <= count; ++l) {
      const std::string* name = reader_.query_object_file(module, flags, l);
      if (!name) break;
      out.push_back({*name, flags});
    }
    return out;
  }
  // Works like objectFiles, but names arrive as bytes and name_text turns them into text.
  std::vector<Item> functions(std::size_t module, std::size_t objectFile) override {
    std::vector<Item> out;
    std::uint16_t flags = 0;
    std::size_t count = 0;
    reader_.query_function(module, objectFile, 0, flags, &count);
    for (std::size_t f = 1; f <= count; ++f) {
      const std::uint8_t* name = reader_.query_function(module, objectFile, f, flags);
      if (!name) break;
      out.push_back({ksylvo::name_text(name), flags});
    }
    return out;
  }
  int activateModuleHooks(std::size_t module, bool apply) override {
    return reader_.activate_module_hooks(module, apply);
  }
  int setFunctionHook(std::size_t module, std::size_t objectFile, std::size_t function, bool enable,
                      bool trigger) override {
    return reader_.set_function_hook(module, objectFile, function, enable, trigger);
  }

 private:
  ksylvo::Reader& reader_;
};

// These are the bits recompute() derives. It clears and rebuilds them each time, so the marks a
// user sets are never touched by it.
constexpr std::uint16_t kDerived = kNodeParentDisabled | kNodeTraced | kNodeChildrenDisabled;

bool has(const OutlineNode& n, std::uint16_t bit) { return (n.flags & bit) != 0; }
// Name lengths are capped at 0x7FFF so widths stay within a signed 16-bit range.
int width(const std::string& s) { return int(std::min<std::size_t>(s.size(), 0x7FFF)); }

}  // namespace

std::unique_ptr<OutlineSource> readerOutlineSource(ksylvo::Reader& reader) {
  return std::make_unique<ReaderSource>(reader);
}

OutlineModel& model() {
  static OutlineModel m;
  return m;
}

// Rebuilds the derived bits of one executable and everything loaded below it. A node with no
// loaded children is traced when it is traceable and neither it nor any ancestor is disabled; a
// node with children is traced when any child is. Children of a disabled node get the
// parent-disabled bit. An object file whose functions are all disabled, and an executable whose
// object files are each disabled or all-children-disabled, get the children-disabled bit. Example:
// under an enabled file, function A disabled and B traceable leave B traced, so the file and
// executable are traced.
void OutlineModel::recompute(OutlineNode& exe) {
  exe.flags &= std::uint16_t(~kDerived);
  for (OutlineNode& o : exe.children) {
    o.flags &= std::uint16_t(~kDerived);
    for (OutlineNode& f : o.children) f.flags &= std::uint16_t(~kDerived);
  }
  const bool exeOff = has(exe, kNodeDisabled);
  if (exe.children.empty()) {
    if (has(exe, kNodeTraceable) && !exeOff) exe.flags |= kNodeTraced;
    return;
  }
  bool anyTraced = false, allOff = true;
  for (OutlineNode& o : exe.children) {
    if (exeOff) o.flags |= kNodeParentDisabled;
    const bool objOff = has(o, kNodeDisabled);
    if (o.children.empty()) {
      if (has(o, kNodeTraceable) && !objOff && !exeOff) o.flags |= kNodeTraced;
    } else {
      bool fnTraced = false, fnAllOff = true;
      for (OutlineNode& f : o.children) {
        if (objOff || exeOff) f.flags |= kNodeParentDisabled;
        if (has(f, kNodeTraceable) && !has(f, kNodeDisabled) && !objOff && !exeOff) {
          f.flags |= kNodeTraced;
          fnTraced = true;
        }
        if (!has(f, kNodeDisabled)) fnAllOff = false;
      }
      if (fnTraced) o.flags |= kNodeTraced;
      if (fnAllOff) o.flags |= kNodeChildrenDisabled;
    }
    if (has(o, kNodeTraced)) anyTraced = true;
    if (!has(o, kNodeDisabled) && !has(o, kNodeChildrenDisabled)) allOff = false;
  }
  if (allOff) exe.flags |= kNodeChildrenDisabled;
  if (anyTraced) exe.flags |= kNodeTraced;
}

// Everything, including the selection and the trigger count, returns to its defaults before the
// new source is read.
void OutlineModel::build(std::unique_ptr<OutlineSource> from) {
  *this = OutlineModel{};
  source = std::move(from);
  if (!source) return;
  for (const OutlineSource::Item& m : source->modules()) {
    OutlineNode n;
    // An executable takes two rows and stays collapsed until it is expanded.
    n.rows = 2;
    n.name = m.name;
    // Item flag 0x0001 gives the traceable bit and 0x0002 the expandable bit. Other bits are
    // ignored here.
    if (m.flags & 0x0001) n.flags |= kNodeTraceable;
    if (m.flags & 0x0002) n.flags |= kNodeExpandable;
    widestExecutable = std::max(widestExecutable, width(n.name));
    exes.push_back(std::move(n));
  }
  for (OutlineNode& e : exes) recompute(e);
}

int OutlineModel::totalRows() const {
  int total = 0;
  for (const OutlineNode& e : exes) total += e.rows;
  return total;
}

// Maps a row to its node by subtracting each node's row count in turn. Example: take executables
// of 2 and 5 rows, the second expanded with three object files. Row 3 is the second executable at
// position 1 (firstRow 2), and row 4 is its first object file at level 2. A negative row or one
// past the end gives level 0.
OutlinePath OutlineModel::at(int row) const {
  OutlinePath p;
  if (row < 0) return p;
  int r = row;
  for (std::size_t e = 0; e < exes.size(); ++e) {
    const OutlineNode& exe = exes[e];
    if (r >= exe.rows) {
      r -= exe.rows;
      continue;
    }
    p.exe = int(e);
    p.firstRow = row - r;
    if (r < 2) {
      p.level = 1;
      p.position = r;
      return p;
    }
    r -= 2;
    for (std::size_t o = 0; o < exe.children.size(); ++o) {
      const OutlineNode& obj = exe.children[o];
      if (r >= obj.rows) {
        r -= obj.rows;
        continue;
      }
      p.obj = int(o);
      if (r == 0) {
        p.level = 2;
        p.firstRow = row;
        return p;
      }
      // Row 0 within an object file is the file itself, so row r within it is function r - 1.
      p.fn = r - 1;
      p.level = 3;
      p.firstRow = row;
      return p;
    }
    return OutlinePath{};  // rows and children disagree: treat as past the end
  }
  return p;
}

// Returns null for level 0 or any index out of range, so a past-the-end path from at() gives null
// here.
OutlineNode* OutlineModel::node(const OutlinePath& p) {
  if (p.level < 1 || p.exe < 0 || std::size_t(p.exe) >= exes.size()) return nullptr;
  OutlineNode* n = &exes[std::size_t(p.exe)];
  if (p.level == 1) return n;
  if (p.obj < 0 || std::size_t(p.obj) >= n->children.size()) return nullptr;
  n = &n->children[std::size_t(p.obj)];
  if (p.level == 2) return n;
  if (p.fn < 0 || std::size_t(p.fn) >= n->children.size()) return nullptr;
  return &n->children[std::size_t(p.fn)];
}

// The source is asked once. loaded is set before the query, so an empty answer is not asked for
// again. Source numbering starts at 1, hence e + 1. Returns true when the executable has object
// files.
bool OutlineModel::loadObjectFiles(std::size_t e) {
  OutlineNode& exe = exes[e];
  if (exe.loaded) return !exe.children.empty();
  exe.loaded = true;
  if (!source) return false;
  for (const OutlineSource::Item& it : source->objectFiles(e + 1)) {
    OutlineNode n;
    n.name = it.name;
    if (it.flags & 0x0001) n.flags |= kNodeTraceable;
    if (it.flags & 0x0002) n.flags |= kNodeExpandable;
    widestName = std::max(widestName, width(n.name));
    exe.children.push_back(std::move(n));
  }
  return !exe.children.empty();
}

// Loads one object file's functions once, in the same way. Item flag 0x0020 adds the
// trigger-allowed bit.
bool OutlineModel::loadFunctions(std::size_t e, std::size_t o) {
  OutlineNode& obj = exes[e].children[o];
  if (obj.loaded) return !obj.children.empty();
  obj.loaded = true;
  if (!source) return false;
  for (const OutlineSource::Item& it : source->functions(e + 1, o + 1)) {
    OutlineNode n;
    n.name = it.name;
    if (it.flags & 0x0001) n.flags |= kNodeTraceable;
    if (it.flags & 0x0020) n.flags |= kNodeTriggerAllowed;
    widestName = std::max(widestName, width(n.name));
    obj.children.push_back(std::move(n));
  }
  return !obj.children.empty();
}

// Only the executable's own rows and expanded bit change. Its object files keep theirs until the
// next expansion resets them.
void OutlineModel::collapseExecutable(OutlineNode& exe) {
  exe.rows = 2;
  exe.flags &= std::uint16_t(~kNodeExpanded);
}

// Expanding an executable collapses every other one and shows its object files collapsed, so its
// rows become 2 plus the file count. Expanding an object file adds its function count to both its
// own rows and its executable's rows. With no children, nothing but the loaded flag changes.
void OutlineModel::expand(const OutlinePath& p) {
  // Reading a module's object files can take a while: the wait pointer shows.
  busy = true;
  WinSetPointer(HWND_DESKTOP, WinQuerySysPointer(HWND_DESKTOP, SPTR_WAIT, FALSE));
  // The selection stays on its node (an executable on the row of it it was
  // on) wherever the rows move; one inside an executable that collapses
  // goes to that executable.
  OutlinePath kept = at(selectedRow);
  if (p.level == 1) {
    const std::size_t e = std::size_t(p.exe);
    if (loadObjectFiles(e)) {
      if (kept.level > 1 && std::size_t(kept.exe) != e) kept = OutlinePath{1, kept.exe};
      for (std::size_t k = 0; k < exes.size(); ++k)
        if (k != e) collapseExecutable(exes[k]);
      OutlineNode& exe = exes[e];
      for (OutlineNode& o : exe.children) {
        o.rows = 1;
        o.flags &= std::uint16_t(~kNodeExpanded);
      }
      const int added = int(exe.children.size());
      exe.rows = std::uint16_t(2 + added);
      exe.flags |= kNodeExpanded;
      // The selection row is recomputed from the path kept before the rows moved. With no
      // selection (level 0) it stays as it was.
      if (kept.level != 0) selectedRow = rowOf(kept) + kept.position;
    }
  } else {
    const std::size_t e = std::size_t(p.exe), o = std::size_t(p.obj);
    if (loadFunctions(e, o)) {
      OutlineNode& obj = exes[e].children[o];
      const int added = int(obj.children.size());
      obj.rows = std::uint16_t(1 + added);
      // The executable's count includes its functions' rows, so totalRows() stays the sum over
      // executables.
      exes[e].rows = std::uint16_t(exes[e].rows + added);
      obj.flags |= kNodeExpanded;
      if (kept.level != 0) selectedRow = rowOf(kept) + kept.position;
    }
  }
  WinSetPointer(HWND_DESKTOP, WinQuerySysPointer(HWND_DESKTOP, SPTR_ARROW, FALSE));
  busy = false;
}

// Removes the rows under a node and moves the selection: a row among the hidden ones goes to the
// node, and a row below them moves up. Example: an object file on row 6 with four functions hides
// rows 7 to 10, so a selection on 9 becomes 6 and one on 12 becomes 8.
void OutlineModel::collapse(const OutlinePath& p) {
  OutlineNode* n = node(p);
  const int row = rowOf(p);
  const int removed = n->rows - (p.level == 1 ? 2 : 1);
  if (p.level == 1) {
    collapseExecutable(*n);
  } else {
    n->rows = 1;
    n->flags &= std::uint16_t(~kNodeExpanded);
    OutlineNode& exe = exes[std::size_t(p.exe)];
    exe.rows = std::uint16_t(exe.rows - removed);
  }
  const int firstHidden = row + (p.level == 1 ? 2 : 1);
  if (selectedRow >= firstHidden && selectedRow < firstHidden + removed)
    selectedRow = row;
  else if (selectedRow >= firstHidden + removed)
    selectedRow -= removed;
}

// Inverse of at() for a node's first row. The path's indexes must be in range, since nothing here
// checks them.
int OutlineModel::rowOf(const OutlinePath& p) const {
  int row = 0;
  for (int e = 0; e < p.exe; ++e) row += exes[std::size_t(e)].rows;
  if (p.level == 1) return row;
  const OutlineNode& exe = exes[std::size_t(p.exe)];
  row += 2;
  for (int o = 0; o < p.obj; ++o) row += exe.children[std::size_t(o)].rows;
  if (p.level == 2) return row;
  return row + 1 + p.fn;
}

// Looks at the ancestors' own disabled marks, not at the derived parent-disabled bit.
bool OutlineModel::parentsEnabled(const OutlinePath& p) const {
  if (p.level >= 2 && (exes[std::size_t(p.exe)].flags & kNodeDisabled)) return false;
  if (p.level == 3 && (exes[std::size_t(p.exe)].children[std::size_t(p.obj)].flags & kNodeDisabled)) return false;
  return true;
}

// For functions, action 1 toggles disabled (refused on a trigger) and action 2 sets or clears the
// trigger (setting is refused when disabled or not allowed). For executables and object files, 1
// expands or collapses, 2 toggles disabled, 3 enables every loaded child and 4 disables every
// child except triggers. Mark actions need a traceable node with enabled ancestors. False means
// refused with nothing changed; otherwise the executable's derived bits are rebuilt.
bool OutlineModel::command(int row, int action) {
  const OutlinePath p = at(row);
  OutlineNode* n = node(p);
  if (!n) return false;
  if (p.level == 3) {
    if (!has(*n, kNodeTraceable) || !parentsEnabled(p)) return false;
    if (action == 1) {
      if (has(*n, kNodeTrigger)) return false;
      n->flags ^= kNodeDisabled;
      n->flags |= kNodeEdited;
    } else if (action == 2) {
      if (!has(*n, kNodeTriggerAllowed)) return false;
      if (has(*n, kNodeTrigger)) {
        n->flags &= std::uint16_t(~kNodeTrigger);
        // Clearing a trigger leaves the edited bit as it was.
        --triggers;
      } else {
        if (has(*n, kNodeDisabled)) return false;
        n->flags |= kNodeTrigger | kNodeEdited;
        ++triggers;
      }
    } else {
      return false;
    }
  } else {
    // A node that cannot expand takes no command at all, marks included.
    if (!has(*n, kNodeExpandable)) return false;
    const bool marksAllowed = has(*n, kNodeTraceable) && parentsEnabled(p);
    switch (action) {
      case 1:
        if (has(*n, kNodeExpanded))
          collapse(p);
        else
          expand(p);
        break;
      case 2:
        if (!marksAllowed) return false;
        n->flags ^= kNodeDisabled;
        n->flags |= kNodeEdited;
        break;
      case 3:
        if (!marksAllowed) return false;
        for (OutlineNode& c : n->children) c.flags &= std::uint16_t(~kNodeDisabled);
        n->flags |= kNodeEdited;
        break;
      case 4: {
        if (!marksAllowed) return false;
        // Disabling all needs the children present. An unloaded node is expanded first, which
        // leaves it open, and its pointer is looked up again afterwards.
        if (!n->loaded) {
          expand(p);
          n = node(p);
        }
        for (OutlineNode& c : n->children) {
          // A trigger function stays enabled: it cannot be disabled.
          if (!has(c, kNodeTrigger)) c.flags |= kNodeDisabled;
        }
        n->flags |= kNodeEdited;
        break;
      }
      default:
        return false;
    }
  }
  recompute(exes[std::size_t(p.exe)]);
  return true;
}

// Produces the records the profile stores, in outline order: an executable, then each of its
// object files, each followed by its functions. A node qualifies when it is disabled or edited,
// and a function also when it is a trigger. The first pass marks the parents of qualifying nodes
// as edited, and that bit stays in their flags, so every qualifying node comes with its ancestors.
std::vector<MarkRecord> OutlineModel::markRecords() {
  auto qualifies = [](const OutlineNode& n, int level) {
    const std::uint16_t bits = level == 3 ? (kNodeDisabled | kNodeTrigger | kNodeEdited) : (kNodeDisabled | kNodeEdited);
    return (n.flags & bits) != 0;
  };
  // Ancestors of a qualifying node become edited.
  for (OutlineNode& e : exes) {
    for (OutlineNode& o : e.children) {
      for (const OutlineNode& f : o.children)
        if (qualifies(f, 3)) o.flags |= kNodeEdited;
      if (qualifies(o, 2)) e.flags |= kNodeEdited;
    }
  }
  std::vector<MarkRecord> out;
  for (std::size_t e = 0; e < exes.size(); ++e) {
    const OutlineNode& exe = exes[e];
    if (!qualifies(exe, 1)) continue;
    // With a source, the executable is named by its module base name, which is the name
    // applyRecords matches on.
    out.push_back({1, std::uint8_t(exe.flags & kMarkBits), source ? source->moduleBaseName(e + 1) : exe.name});
    for (const OutlineNode& o : exe.children) {
      if (!qualifies(o, 2)) continue;
      out.push_back({2, std::uint8_t(o.flags & kMarkBits), o.name});
      for (const OutlineNode& f : o.children)
        if (qualifies(f, 3)) out.push_back({3, std::uint8_t(f.flags & kMarkBits), f.name});
    }
  }
  return out;
}

// Reads records in the order markRecords writes them. A level-1 record picks the first executable
// whose base name matches, a level-2 record a matching object file in it, and a level-3 record a
// matching function in that file; children are loaded as needed. A record whose parent did not
// match is skipped. When an executable's records end, finish() rebuilds its derived bits and
// leaves it and its object files collapsed.
void OutlineModel::applyRecords(const std::vector<MarkRecord>& records) {
  int exe = -1, obj = -1;
  auto finish = [&] {
    if (exe < 0) return;
    recompute(exes[std::size_t(exe)]);
    collapseExecutable(exes[std::size_t(exe)]);
    for (OutlineNode& o : exes[std::size_t(exe)].children) {
      o.rows = 1;
      o.flags &= std::uint16_t(~kNodeExpanded);
    }
  };
  // Executables and object files take only the disabled bit; a function's
  // trigger bit counts only where a trigger is allowed.
  auto mark = [](OutlineNode& n, std::uint8_t bits) {
    n.flags = std::uint16_t((n.flags & ~kMarkBits) | (bits & kMarkDisabled));
  };
  for (const MarkRecord& r : records) {
    if (r.level == 1) {
      // finish() works on the previous executable, so it runs before exe is replaced.
      finish();
      exe = -1;
      obj = -1;
      if (!source) continue;
      for (std::size_t m = 0; m < exes.size(); ++m) {
        if (source->moduleBaseName(m + 1) == r.name) {
          exe = int(m);
          break;
        }
      }
      if (exe >= 0) mark(exes[std::size_t(exe)], r.marks);
    } else if (r.level == 2) {
      obj = -1;
      if (exe < 0) continue;
      loadObjectFiles(std::size_t(exe));
      std::vector<OutlineNode>& files = exes[std::size_t(exe)].children;
      for (std::size_t o = 0; o < files.size(); ++o) {
        if (files[o].name == r.name) {
          obj = int(o);
          mark(files[o], r.marks);
          break;
        }
      }
    } else if (r.level == 3) {
      if (exe < 0 || obj < 0) continue;
      loadFunctions(std::size_t(exe), std::size_t(obj));
      for (OutlineNode& f : exes[std::size_t(exe)].children[std::size_t(obj)].children) {
        if (f.name != r.name) continue;
        // A damaged entry may name a function twice: the count follows the
        // node, not the records.
        const bool was = has(f, kNodeTrigger);
        // A trigger needs the record's trigger bit and a function that allows triggers and is
        // traceable. The mark bits are then replaced by the trigger bit alone.
        const bool trigger = (r.marks & kMarkTrigger) && has(f, kNodeTriggerAllowed) && has(f, kNodeTraceable);
        if (trigger)
          f.flags = std::uint16_t((f.flags & ~kMarkBits) | kNodeTrigger);
        else
          mark(f, r.marks);
        // Example: a record setting a trigger on a function that already has one adds 1 - 1 = 0.
        triggers += int(trigger) - int(was);
        break;
      }
    }
  }
  finish();
}

// Hands the marks to the source before the run. Executables without the traced bit are skipped, as
// is any whose activateModuleHooks call returns 0. When any trigger exists, every traceable loaded
// function gets its traced and trigger state; otherwise only untraced ones get a call, which
// switches them off. Traceable object files whose functions were never loaded get no calls, except
// disabled ones, which are loaded here so their functions can be switched off.
void OutlineModel::apply() {
  if (!source) return;
  for (std::size_t e = 0; e < exes.size(); ++e) {
    OutlineNode& exe = exes[e];
    if (!has(exe, kNodeTraced)) continue;
    if (source->activateModuleHooks(e + 1, true) == 0) continue;
    for (std::size_t o = 0; o < exe.children.size(); ++o) {
      if (!has(exe.children[o], kNodeTraceable)) continue;
      if (has(exe.children[o], kNodeDisabled) && !exe.children[o].loaded) {
        loadFunctions(e, o);
        recompute(exe);
      }
      const OutlineNode& obj = exe.children[o];
      for (std::size_t f = 0; f < obj.children.size(); ++f) {
        const OutlineNode& fn = obj.children[f];
        if (!has(fn, kNodeTraceable)) continue;
        if (triggers > 0)
          source->setFunctionHook(e + 1, o + 1, f + 1, has(fn, kNodeTraced), has(fn, kNodeTrigger));
        else if (!has(fn, kNodeTraced))
          source->setFunctionHook(e + 1, o + 1, f + 1, false, false);
      }
    }
  }
}

// Drops every loaded child so it will be asked for again, and keeps only the traceable, expandable
// and edited bits of each executable; recompute then rebuilds the derived bits. widestExecutable
// stays, since the executables themselves remain.
void OutlineModel::reset() {
  for (OutlineNode& e : exes) {
    e.children.clear();
    e.loaded = false;
    e.rows = 2;
    e.flags &= kNodeTraceable | kNodeExpandable | kNodeEdited;
    recompute(e);
  }
  triggers = 0;
  widestName = 0;
  topRow = 0;
  selectedRow = -1;
}

// ---- The public face ----

void buildOutline(ksylvo::Reader& reader) { buildOutline(readerOutlineSource(reader)); }
void buildOutline(std::unique_ptr<OutlineSource> source) {
  model().build(std::move(source));
  outlineChanged();
}
const std::vector<OutlineNode>& outlineExecutables() { return model().exes; }

// On false, nothing in the outline changes.
bool readTraceMarks(const std::string& profile, const std::string& app) {
  std::vector<MarkRecord> records;
  if (!readTraceMarks(profile, app, records)) return false;
  model().applyRecords(records);
  outlineChanged();
  return true;
}

void applyMarkRecords(const std::vector<MarkRecord>& records) {
  model().applyRecords(records);
  outlineChanged();
}

// markRecords also sets edited bits on the ancestors of marked nodes, so this call changes the
// model.
std::vector<MarkRecord> outlineMarkRecords() { return model().markRecords(); }

bool writeTraceMarks(const std::string& profile, const std::string& app) {
  return writeTraceMarks(profile, app, model().markRecords());
}

void applyMarks() { model().apply(); }
int triggerCount() { return model().triggers; }

void resetOutline() {
  model().reset();
  outlineChanged();
}

// A refused command beeps and leaves the window as it is.
bool outlineCommand(int row, int action) {
  if (!model().command(row, action)) {
    trace_common::errorBeep();
    return false;
  }
  outlineChanged();
  return true;
}

// Returns 0 for a row below 0 or past the end.
int nodeLevelAtRow(int row) { return model().at(row).level; }

}  // namespace ksylvo_app
