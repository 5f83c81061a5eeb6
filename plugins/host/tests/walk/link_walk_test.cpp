// The link plug-in's walk through its exports, against the model: the
// notebook opened over stored records whose page-owned fields hold each
// value the record's format allows, then a user's steps (typing, Reset
// Page, Default, the notebook's Reset and Default, OK, Cancel): the record
// OK writes back, the page that refuses and the boxes shown; and TARGET's
// command, targets and dependencies for every stored record.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>

#include "link_model.h"
#include "walk.h"

namespace fs = std::filesystem;
namespace walk::link {

namespace {

// Resolves the options and target exports by name through plugin's per-module cache; no free
// export is looked up for this plug-in.
const Plugin& qvrnylk2() { return plugin("QVRNYLK2", "FDLQUERYLINKOPTIONS", "FDLQUERYLINKTARGET", nullptr); }

// The project: compile actions for the Templates page's list and their
// options entries.
struct Project {
  // Each process gets its own temporary directory, named by its pid, so concurrent runs never
  // share a project file.
  Project() {
    dir = fs::temp_directory_path() / ("plugin_walk_link_" + std::to_string(::getpid()));
    // A directory left behind by an earlier run with the same pid is cleared first, so the project
    // always starts empty.
    fs::remove_all(dir);
    fs::create_directories(dir);
    path = (dir / "walk.prj").string();
    HPROJECT p = FdlOpenProjectFile(0, path.c_str(), 50);
    auto write = [&](const char* app, const char* key, const std::string& value) {
      // The length passed includes the terminating NUL, so the export reads back a complete C
      // string.
      FdlWriteProjectData(p, app, key, value.c_str(), static_cast<uint32_t>(value.size() + 1));
    };
    const char* kTail = "FDL_ACTIONTYPE_CMD,%s,FDL_MENUSCOPE_SHORT,FDL_RUNMODE_MONITOR,;";
    auto action = [&](const char* key, const char* title, const char* cls, const char* module, const char* scope) {
      char tail[200];
      // The action's scope is the only text substituted into kTail.
      std::snprintf(tail, sizeof tail, kTail, scope);
      write("FDL_ACTIONS", key,
            std::string("FDL_ACTION=") + title + "," + cls + ",ycx.exe,*.c,*.obj," + module + "," + cls + "," + tail);
    };
    // Three actions, one per scope; only the first two have file scope, and only those appear in
    // lists.actions below.
    action("ACTION0001", "Quillon Compile", "COMPILE", "QVRNYCX2", "FDL_ACTIONSCOPE_BOTH");
    action("ACTION0002", "C Compile", "CCOMP", "QVRNYCX2", "FDL_ACTIONSCOPE_FILE");
    action("ACTION0003", "Project Compile", "PCOMP", "QVRNYCX2", "FDL_ACTIONSCOPE_PROJECT");
    // Only two actions get an options entry; Project Compile has none, which entry() mirrors by
    // reporting nothing found.
    write("QVRNOPTS", "QVRN::FILE::COMPILE::Quillon Compile", "/Ss \n");
    write("QVRNOPTS", "QVRN::FILE::CCOMP::C Compile", "C");
    FdlCloseProjectFile(p);
    lists.alignment = {""};
    // Seventeen alignment items: the empty one, then 1, 2, 4 and so on by doubling up to 32768.
    for (uint32_t v = 1; v <= 32768; v <<= 1) lists.alignment.push_back(std::to_string(v));
    // Items are written as class::title, the same form stored_values puts in the compile action
    // slot.
    lists.actions = {"", "COMPILE::Quillon Compile", "CCOMP::C Compile"};
  }
  // Removes the temporary project directory with everything in it.
  ~Project() { fs::remove_all(dir); }
  // The entry TARGET finds for the record's compile action (file scope).
  std::pair<bool, std::string> entry(const Record& r) const {
    // Mirrors the entries written in the constructor, because TARGET reads the real project and
    // the model needs the same text.
    if (r.s[kCompileAction] == "COMPILE::Quillon Compile") return {true, "/Ss \n"};
    if (r.s[kCompileAction] == "CCOMP::C Compile") return {true, "C"};
    return {false, ""};
  }
  fs::path dir;
  std::string path;
  Lists lists;
};

struct Stored {
  std::string what;
  Record record;
};

// Builds the stored records for field i: each is the default record with only that field changed,
// named "field = value" so a finding shows which value was stored.
std::vector<Stored> stored_values(size_t i) {
  const Field& f = fields()[i];
  const Record d = defaults();
  std::vector<Stored> out;
  auto with = [&](const std::string& what, auto change) {
    Record r = d;
    change(r);
    out.push_back({f.name + " = " + what, r});
  };
  const bool dbcs = double_byte();
  switch (f.kind) {
    case Kind::check:
      // Check boxes get both bit values at their own shift.
      for (uint32_t v : {0u, 1u}) with(std::to_string(v), [&](Record& r) { r.set_bits(f.at, f.shift, 1, v); });
      break;
    case Kind::radio:
      // Radio groups get every value two bits can hold, 0 to 3, always at bit 0 of the field's
      // byte, whatever shift the field lists.
      for (uint32_t v = 0; v < 4; ++v) with(std::to_string(v), [&](Record& r) { r.set_bits(f.at, 0, 2, v); });
      break;
    case Kind::templates:
      // Eight words at offset 24, each crossed with three compile actions, give 24 records for the
      // templates field.
      for (uint32_t v : {0u, 1u, 2u, 3u, 0x100u, 0x10000u, 0x80000000u, 0xFFFFFFFFu})
        for (const char* action : {"", "COMPILE::Quillon Compile", "CCOMP::C Compile"})
          with(std::to_string(v) + " " + action, [&](Record& r) {
            r.put_word(24, v);
            r.s[kCompileAction] = action;
          });
      break;
    case Kind::entry: {
      std::vector<std::string> values;
      if (f.maximum != 0) {
        // Numeric entries get texts that probe parsing: empty, hex and octal forms, 4294967295 and
        // one past it, a sign, padding and an overlong digit string.
        values = {"", "0", "0x10", "010", "4294967295", "4294967296", "0X10", "08", "-1", " 12 ", "123456789012"};
        // The segments slot also gets the adjacent pair 16375 and 16376.
        if (f.slot == kSegments) values.insert(values.end(), {"16375", "16376"});
      } else if (f.slot == kIgnoreLibs) {
        values = {"", "n", "   ", " lib1  lib2 ", std::string(259, 'n'), std::string(300, 'n')};
        // These byte strings are added only when double_byte() reports code page 932.
        if (dbcs) values.push_back("\x81\x40lib\x81\x40" "a\x95\x5C");
      } else if (f.slot == kLibraries) {
        values = {"", "a", "  a  b  ", "\"a b\" c.obj D.LIB", std::string(259, 'n'), std::string(300, 'n')};
        if (dbcs) values.push_back("\x95\x5C \"x\x95\x5C y\"");
      } else {
        values = {"", "n", "  n  ", "%O", "\"a b\"", "n.x", std::string(259, 'n'), std::string(300, 'n')};
        if (dbcs) values.push_back("d\x95\x5C");
      }
      // Texts over 40 bytes are named by their first 8 bytes, "..." and their length, e.g. 300 'n'
      // becomes "nnnnnnnn...300".
      for (const std::string& v : values)
        with("\"" + printable(v.size() > 40 ? v.substr(0, 8) + "..." + std::to_string(v.size()) : v) + "\"",
             [&](Record& r) { r.s[f.slot] = v; });
      break;
    }
    case Kind::combo:
      // Each combo gets the empty text, items from its list (for alignment "64" and the last item
      // "32768") and a text its list lacks ("3" or "OTHER::X").
      for (const char* v : f.slot == kAlignment ? std::vector<const char*>{"", "64", "3", "32768"}
                                                : std::vector<const char*>{"", "COMPILE::Quillon Compile", "OTHER::X"})
        with(std::string("\"") + v + "\"", [&](Record& r) { r.s[f.slot] = v; });
      break;
  }
  return out;
}

// "type" changes the field; "typeall" every field of its page in turn.
const std::vector<std::vector<std::string>> kStepLists = {
    {"ok"},
    {"type", "ok"},
    {"type", "reset", "ok"},
    {"type", "default", "ok"},
    {"type", "nbreset", "ok"},
    {"type", "nbdefault", "ok"},
    {"type", "cancel"},
    {"default", "reset", "ok"},
    {"typeall", "ok"},
    {"typeall", "reset", "ok"},
    {"typeall", "default", "ok"},
};

// Joins with single spaces, e.g. {"type", "reset", "ok"} gives "type reset ok".
std::string joined(const std::vector<std::string>& steps) {
  std::string out;
  for (const std::string& s : steps) out += (out.empty() ? "" : " ") + s;
  return out;
}

// Works in two passes: the model's View runs the steps first to fix what is typed and what OK
// should refuse or write; then a dialog handler replays them in the real notebook while the
// options export runs, and boxes, result and bytes are compared.
void notebook_sequence(Desk& desk, const Project& project, size_t field, const Stored& stored,
                       const std::vector<std::string>& steps, Findings& findings) {
  const Plugin& p = qvrnylk2();
  const Field& f = fields()[field];
  const std::string name = stored.what + " | " + joined(steps);
  const Record defaults_record = defaults();
  View v = view_of(stored.record, project.lists);
  // What each step types, field by field; a person changes only what the
  // page leaves enabled.
  std::vector<std::vector<std::pair<size_t, std::string>>> typed(steps.size());
  // Without an "ok" step, as in the cancel list, nothing is expected to be written and the
  // expected result becomes 2.
  unsigned expected_refusal = 0;
  bool expect_written = false;
  Record expected;
  for (size_t k = 0; k < steps.size(); ++k) {
    const std::string& step = steps[k];
    if (step == "type" || step == "typeall") {
      for (size_t j = 0; j < fields().size(); ++j) {
        // "type" touches only the field under test; "typeall" touches every field on the same
        // page, in fields() order.
        if (step == "type" ? j != field : fields()[j].page != f.page) continue;
        // Disabled fields are skipped here, and the replay reports it as a finding if the real
        // control turns out disabled.
        if (!enabled(v, j)) continue;
        // The value is recorded before type() changes the view, so the replay types exactly this
        // text and later fields see the updated view.
        typed[k].push_back({j, typed_value(v, j, project.lists)});
        type(v, j, typed[k].back().second);
      }
    } else if (step == "reset" || step == "default") {
      // Page Reset refills this page from the stored record and Page Default from the defaults;
      // other pages keep what was typed.
      fill(v, f.page, step == "reset" ? stored.record : defaults_record, project.lists);
    } else if (step == "nbreset" || step == "nbdefault") {
      for (unsigned page : pages()) fill(v, page, step == "nbreset" ? stored.record : defaults_record, project.lists);
    } else if (step == "ok") {
      // The model judges OK against the stored record; a refusal leaves expected unused, since
      // expect_written is then false.
      const Ok o = ok(v, stored.record, double_byte());
      expected_refusal = o.refused;
      expect_written = o.refused == 0;
      expected = o.written;
    }
  }
  pmtest::Driver& d = desk.driver();
  // Registered before the options call, because the notebook dialog appears while that call runs
  // and is driven from inside this handler.
  d.on_dialog(300, [&](HWND frame) {
    d.wait_idle();
    // The page is the one whose window id equals the field's page number; if none matches, no step
    // is replayed.
    HWND page = 0;
    for (HWND pw : notebook_pages(WinWindowFromID(frame, 301)))
      if (WinQueryWindowUShort(pw, QWS_ID) == f.page) page = pw;
    if (page == 0) return;
    auto type_one = [&](size_t j, const std::string& t) {
      const Field& g = fields()[j];
      HWND control = WinWindowFromID(page, static_cast<USHORT>(g.id));
      // Recorded as a finding only; the typing still goes ahead.
      if (!WinIsWindowEnabled(control))
        findings.add("a control the page's rules enable is disabled", name + ": " + g.name);
      switch (g.kind) {
        // A click toggles the box, so the typed text is not read for check boxes.
        case Kind::check: WinSendMsg(control, BM_CLICK, MPFROMSHORT(FALSE), nullptr); break;
        case Kind::radio:
        case Kind::templates:
          // Buttons of a group are addressed from the group's first id, so typing "2" clicks the
          // button with id g.id + 2.
          WinSendMsg(WinWindowFromID(page, static_cast<USHORT>(g.id + std::stoi(t))), BM_CLICK, MPFROMSHORT(FALSE),
                     nullptr);
          break;
        case Kind::combo: {
          const auto& items = g.slot == kAlignment ? project.lists.alignment : project.lists.actions;
          // The position comes from the same list the model was given, so both sides select the
          // same item.
          const auto at = std::find(items.begin(), items.end(), t) - items.begin();
          WinSendMsg(control, LM_SELECTITEM, MPFROMSHORT(at), MPFROMSHORT(TRUE));
          break;
        }
        default: WinSetWindowText(control, t.c_str()); break;
      }
      // Waiting after each control lets the page finish enabling or disabling its other controls
      // before the next one is typed.
      d.wait_idle();
    };
    for (size_t k = 0; k < steps.size(); ++k) {
      const std::string& step = steps[k];
      // Once OK or Cancel has closed the dialog, the remaining steps are dropped.
      if (WinIsWindow(0, frame) == FALSE || WinIsWindowVisible(frame) == FALSE) break;
      if (step == "type" || step == "typeall") {
        for (const auto& [j, t] : typed[k]) type_one(j, t);
      } else if (step == "reset") {
        // Page buttons go to the page window; the notebook's Reset, Default, OK and Cancel go to
        // the frame.
        command(page, 308);
      } else if (step == "default") {
        command(page, 309);
      } else if (step == "nbreset") {
        command(frame, 304);
      } else if (step == "nbdefault") {
        command(frame, 305);
      } else if (step == "ok") {
        command(frame, 303);
      } else if (step == "cancel") {
        command(frame, 306);
      }
      d.wait_idle();
    }
    // A dialog still open, e.g. after a refused OK, is cancelled so the export can return.
    if (WinIsWindow(0, frame) && WinIsWindowVisible(frame)) {
      command(frame, 306);
      d.wait_idle();
    }
  });
  // The record is copied into malloc'd memory because host_grow may realloc it and replace the
  // pointer held in buffer.
  const std::vector<uint8_t> bytes = encode(stored.record);
  void* buffer = std::malloc(bytes.size());
  std::memcpy(buffer, bytes.data(), bytes.size());
  ULONG size = static_cast<ULONG>(bytes.size());
  // Registering buffer's address lets host_grow put a grown block back into it; the list is
  // cleared right after the call.
  host_cells({&buffer});
  const host_action action{"Walk Link", "WLINK", "QVRNYLK2", kScopeProject};
  const ULONG rc =
      p.options(desk.owner(), p.resources, project.path.c_str(), "walk", &action, 0, &size, buffer, host_grow, 1);
  host_cells({});
  // size is read as the export left it, so a record it shortened or lengthened is compared at its
  // new length.
  const std::vector<uint8_t> written(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + size);
  std::free(buffer);
  unsigned refusal = 0;
  // Only the first box whose id equals the expected refusal is accepted; any other nonzero id, or
  // a second refusal, becomes a finding.
  for (const auto& [id, text] : desk.boxes()) {
    // The link plug-in's boxes have window id 0 but for a page's refusal.
    if (id == 0) continue;
    if (id == expected_refusal && refusal == 0) {
      refusal = id;
      continue;
    }
    findings.add("box " + std::to_string(id) + " the model does not show", name + ": " + printable(text));
  }
  for (const std::string& failure : desk.failures()) findings.add("driver failure", name + ": " + failure);
  if (refusal != expected_refusal)
    findings.add("refusal differs", name + ": model " + std::to_string(expected_refusal) + ", shown " +
                                        std::to_string(refusal));
  // The model expects 0 when it writes the record and 2 otherwise.
  const ULONG expected_rc = expect_written ? 0 : 2;
  if (rc != expected_rc) {
    findings.add("result differs", name + ": model " + std::to_string(expected_rc) + ", export " + std::to_string(rc));
    // On a differing result the bytes are not compared.
    return;
  }
  if (!expect_written) return;
  const std::vector<uint8_t> model = encode(expected);
  if (written != model) {
    // at ends at the first differing byte, or at the shorter length when one record is a prefix of
    // the other; that side is shown as "end".
    size_t at = 0;
    while (at < written.size() && at < model.size() && written[at] == model[at]) ++at;
    findings.add("written record differs (" + f.name + ")",
                 name + ": byte " + std::to_string(at) + ", model " +
                     (at < model.size() ? std::to_string(model[at]) : std::string("end")) + ", written " +
                     (at < written.size() ? std::to_string(written[at]) : std::string("end")));
  }
}

}  // namespace

// Every field, stored value and step list is numbered in one fixed order, so the share picks the
// same sequences on every run.
TEST(LinkWalk, Notebook) {
  ASSERT_NE(qvrnylk2().options, nullptr) << "QVRNYLK2 is not found along LIBPATH";
  Desk desk;
  Project project;
  pmtest::Driver& d = desk.driver();
  // Boxes of window id 0 (Reset, Default, Cancel) answered Yes; refusals OK.
  d.on_message_box({0, "", -1}, {MBID_YES, false, nullptr});
  for (int id : {8006, 8007, 8008, 8009, 8010, 2061})
    d.on_message_box({id, "", -1}, {MBID_OK, false, nullptr});
  // With PLUGIN_WALK unset, 61 is passed on as the share's step.
  const Share share = share_from_environment(61);
  Findings findings;
  size_t numbered = 0, walked = 0;
  const auto start = std::chrono::steady_clock::now();
  for (size_t i = 0; i < fields().size(); ++i)
    for (const Stored& stored : stored_values(i))
      for (const auto& steps : kStepLists) {
        // Skipped sequences are counted too, so the report gives walked out of all numbered.
        if (!share.takes(numbered++)) continue;
        ++walked;
        notebook_sequence(desk, project, i, stored, steps, findings);
      }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
  std::printf("link notebook: %zu of %zu sequences walked in %lld s, %zu differences\n%s", walked, numbered,
              static_cast<long long>(seconds), findings.count(), findings.report().c_str());
  EXPECT_EQ(findings.count(), 0u) << findings.report();
}

// Each stored value alone, and every pair of a check box's, radio group's or
// templates word's value with a value of another field.
std::vector<Stored> command_records() {
  // owner[k] keeps the field each single belongs to, so a pair is never made from two values of
  // the same field.
  std::vector<Stored> singles, out;
  std::vector<size_t> owner;
  for (size_t i = 0; i < fields().size(); ++i)
    for (const Stored& s : stored_values(i)) {
      singles.push_back(s);
      owner.push_back(i);
    }
  out = singles;
  const Record d = defaults();
  for (size_t a = 0; a < singles.size(); ++a) {
    const Field& fa = fields()[owner[a]];
    if (fa.kind != Kind::check && fa.kind != Kind::radio && fa.kind != Kind::templates) continue;
    for (size_t b = 0; b < singles.size(); ++b) {
      if (owner[b] == owner[a]) continue;
      // The pair: b's record with a's field taken over.
      Record r = singles[b].record;
      const Record& ra = singles[a].record;
      if (fa.kind == Kind::templates) {
        r.put_word(24, ra.word(24));
        // The pair keeps b's compile action and takes a's only when b's is empty.
        if (r.s[kCompileAction].empty()) r.s[kCompileAction] = ra.s[kCompileAction];
      } else {
        // Copies a's bits at the same position and width stored_values wrote: one bit at the
        // field's shift for a check box, two bits at bit 0 for a radio group.
        r.set_bits(fa.at, fa.kind == Kind::check ? fa.shift : 0, fa.kind == Kind::check ? 1 : 2,
                   ra.bits(fa.at, fa.kind == Kind::check ? fa.shift : 0, fa.kind == Kind::check ? 1 : 2));
      }
      // Pairs that come out equal to the defaults are dropped; single records are kept whatever
      // their value.
      if (r.h == d.h && r.s == d.s) continue;
      out.push_back({singles[a].what + ", " + singles[b].what, r});
    }
  }
  return out;
}

TEST(LinkWalk, Commands) {
  ASSERT_NE(qvrnylk2().target, nullptr) << "QVRNYLK2 is not found along LIBPATH";
  Desk desk;
  Project project;
  // With PLUGIN_WALK unset, 97 is passed on as the share's step.
  const Share share = share_from_environment(97);
  Findings findings;
  size_t numbered = 0, walked = 0;
  const auto start = std::chrono::steady_clock::now();
  for (const Stored& stored : command_records()) {
    if (!share.takes(numbered++)) continue;
    ++walked;
    // The model gets the options entry TARGET should find in the project for this record's compile
    // action.
    const auto [found, entry] = project.entry(stored.record);
    const Command model = link_command(stored.record, found, entry, double_byte());
    // One file, "a.obj", is passed, dependencies are asked for, and the host path is empty.
    const TargetResult t =
        call_target(qvrnylk2(), desk.owner(), nullptr, encode(stored.record), {"a.obj"}, true, project.path, "");
    // After a failed call nothing else about the record is compared.
    if (t.rc != 0) {
      findings.add("TARGET failed", stored.what + ": " + std::to_string(t.rc));
      continue;
    }
    if (t.command != model.text)
      findings.add("command differs", stored.what + ": model \"" + printable(model.text) + "\", TARGET \"" +
                                          printable(t.command) + "\"");
    if (t.targets != model.targets) findings.add("targets differ", stored.what);
    if (t.dependencies != model.dependencies) findings.add("dependencies differ", stored.what);
    // Any box shown during TARGET is a finding, whatever its id.
    for (const auto& box : desk.boxes()) findings.add("box " + std::to_string(box.first), stored.what);
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
  std::printf("link commands: %zu of %zu records walked in %lld s, %zu differences\n%s", walked, numbered,
              static_cast<long long>(seconds), findings.count(), findings.report().c_str());
  EXPECT_EQ(findings.count(), 0u) << findings.report();
}

}  // namespace walk::link
