// The compile plug-in's walks through its exports, against the model:
//   Notebook: the notebook opened over stored records whose page-owned
//     fields hold each value the record's format allows, then a sequence of
//     a user's steps (typing, Reset Page, Default, the notebook's Reset and
//     Default, Undo, OK, Cancel): the record OK writes back, the page that
//     refuses, the boxes shown.
//   Commands: TARGET's command and targets for one source over the same
//     stored values, alone and in pairs, with a new and a kept context.
//   Names: under code page 932, sources whose names hold double-byte
//     characters whose trail byte is a backslash: targets and search path.
//   KeptContext: TARGET calls on one kept context across changes of the
//     record, against a new context for each call.
//   KeptOutputs: TARGET calls on one kept context across files (an object
//     before a source among them) and records with the user's output names
//     under every output option, against what the composed command writes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <sstream>
#include <unistd.h>

#include "compile_model.h"
#include "walk.h"

namespace fs = std::filesystem;
namespace walk::compile {

namespace {

// Finds the plug-in by its module name and its three export names. Every test below uses the
// options, target and free entries it returns, and each test first checks that the entry it needs
// is not null.
const Plugin& qvrnycx2() {
  return plugin("QVRNYCX2", "FDLQUERYCOMPILEOPTIONS", "FDLQUERYCOMPILETARGET", "FDLCOMPILEFREEBUFFER");
}

// A scratch folder under the system's temporary directory, removed at the end.
struct Scratch {
  // The folder name carries the process id, so test runs in separate processes use separate
  // folders. remove_all runs first so that leftovers from an earlier run with the same id are
  // cleared. incA and incB are the include directories that the stored values and the KeptContext
  // walk point at.
  Scratch() {
    dir = fs::temp_directory_path() / ("plugin_walk_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "incA");
    fs::create_directories(dir / "incB");
  }
  // Removes the whole tree, including the sources and headers the tests write into it.
  ~Scratch() { fs::remove_all(dir); }
  fs::path dir;
};

// ---- Stored values of each field ---------------------------------------------------

struct Stored {
  // The label that names this case in findings, for example "name = 1" or "name = \"n\"".
  std::string what;
  // The defaults record with one field, or the few fields the label names, changed.
  Record record;
};

// For field i, builds one record per value worth storing. Each record is a copy of the defaults
// with only that field changed. The values cover the field's bounds and the values just past them,
// together with lengths, padding and line counts that disagree with the text. These records are
// the notebook's starting records, and also the single cases in the command walk.
std::vector<Stored> stored_values(size_t i, const fs::path& scratch) {
  const Field& f = fields()[i];
  const Record d = defaults();
  std::vector<Stored> out;
  // Each change starts from a fresh copy of the defaults, so one value never carries into the
  // next.
  auto with = [&](const std::string& what, auto change) {
    Record r = d;
    change(r);
    out.push_back({f.name + " = " + what, r});
  };
  // Under code page 932 the text and multi-line cases gain one value holding double-byte
  // characters.
  const bool dbcs = double_byte();
  switch (f.kind) {
    case Kind::check:
      // A check box's single bit, off and on.
      for (uint32_t v : {0u, 1u}) with(std::to_string(v), [&](Record& r) { r.set_bits(f.at, f.shift, 1, v); });
      break;
    case Kind::radio:
      // Every value the bit field can hold, including values past the group's buttons. For
      // example, width 2 gives 0 through 3 even when the group has only three buttons.
      for (uint32_t v = 0; v < (1u << f.width); ++v)
        with(std::to_string(v), [&](Record& r) { r.set_bits(f.at, f.shift, f.width, v); });
      break;
    case Kind::number: {
      // Zero, one, the field's bounds and 65535, plus one past each bound where that stays within
      // 16 bits. For example, low 1 and high 100 give 0, 1, 1, 100, 65535, 0 and 101.
      std::vector<uint32_t> values = {0, 1, f.low, f.high, 65535};
      if (f.low > 0) values.push_back(f.low - 1);
      if (f.high < 65535) values.push_back(f.high + 1);
      // Four-byte numbers also get values beyond 16 bits. Among them is 65536, which is the value
      // a Field with star set stores for "*".
      if (f.width == 4) values.insert(values.end(), {65536, 65537, 100000, 0xFFFFFFFFu});
      // Sorting and then removing duplicates walks each value once. In the example above, this
      // leaves 0, 1, 100, 101, 65535.
      std::sort(values.begin(), values.end());
      values.erase(std::unique(values.begin(), values.end()), values.end());
      for (uint32_t v : values)
        with(std::to_string(v), [&](Record& r) {
          if (f.width == 2) r.put16(f.at, v);
          else r.put32(f.at, v);
        });
      break;
    }
    case Kind::text: {
      // The cases are empty, one character, and the same character padded with blanks. There is a
      // run of 259 characters for a trimmed field or 256 otherwise, and a run of 300.
      std::vector<std::string> values = {"", "n", "  n  ", std::string(f.trimmed ? 259 : 256, 'n'), std::string(300, 'n')};
      // The sTemplate string gets paths instead: an existing directory, the same directory padded
      // with blanks, a directory that Scratch never creates, and a run of 300 characters.
      if (f.str == sTemplate) values = {"", (scratch / "incA").string(), "  " + (scratch / "incA").string() + " ",
                                        (scratch / "nodir").string(), std::string(300, 'n')};
      else values.push_back("\"q n\"");
      if (dbcs) values.push_back(std::string("x\x95\x5C.y\x81\x40"));
      for (const std::string& v : values) {
        with("\"" + printable(v.size() > 40 ? v.substr(0, 8) + "..." + std::to_string(v.size()) : v) + "\"",
             [&](Record& r) {
               r.s[f.str] = v;
               // Where the field has a "given" flag, the flag follows the text: set when the text
               // is non-empty, clear when it is empty.
               if (f.flag_at != 0) r.set_bits(f.flag_at, f.flag_bit, 1, v.empty() ? 0 : 1);
             });
      }
      // A non-empty text whose flag stays at its default. This is the one case where the flag and
      // the text may disagree.
      if (f.flag_at != 0)
        with("\"n\", its flag clear", [&](Record& r) { r.s[f.str] = "n"; });
      break;
    }
    case Kind::mle: {
      // Each pair holds a text and the line count stored at count_at. Several counts deliberately
      // differ from the text's lines. For example, "a\nb" is stored with count 1, "a" with count
      // 0, and a blank middle line is counted as a third line.
      std::vector<std::pair<std::string, uint32_t>> values;
      if (f.str == sInclude) {
        // The include list uses the scratch directories, so its lines name directories that exist,
        // apart from the 300-character line.
        const std::string a = (scratch / "incA").string(), b = (scratch / "incB").string();
        values = {{"", 0}, {a, 1}, {a + "\n" + b, 2}, {a + "\n\n" + b, 3}, {" " + a + " \n" + b, 2}, {a + "\n" + b, 1},
                  {a, 0}, {a + "\n" + std::string(300, 'n'), 2}};
      } else {
        std::string many;
        // 900 lines of "A" joined by newlines, stored with count 900.
        for (int n = 0; n < 900; ++n) many += n == 0 ? "A" : "\nA";
        values = {{"", 0}, {"a", 1}, {"a\nb", 2}, {"a\n\nb", 3}, {" a \n b ", 2}, {"a\nb", 1}, {"a", 0},
                  {many, 900}, {std::string(2500, 'a'), 1}};
        if (dbcs) values.push_back({"\x81\x40" "a=\x95\x5C\x81\x40", 1});
      }
      for (const auto& [text, count] : values)
        with("\"" + printable(text.size() > 40 ? text.substr(0, 8) + "..." + std::to_string(text.size()) : text) +
                 "\" count " + std::to_string(count),
             [&](Record& r) {
               r.s[f.str] = text;
               r.put16(f.count_at, count);
             });
      break;
    }
    case Kind::groups:
      // Each group is a two-byte word at 46 + 2 * g, and there are 30 of them. Groups 0, 14 and 29
      // are the first, a middle and the last. For example, group 14 is at byte 74.
      for (size_t g : {0u, 14u, 29u})
        for (uint32_t v : {1u, 2u, 0xFFFFu})
          with("group " + std::to_string(g) + " " + std::to_string(v), [&](Record& r) { r.put16(46 + 2 * g, v); });
      with("all groups 1", [&](Record& r) {
        for (size_t g = 0; g < 30; ++g) r.put16(46 + 2 * g, 1);
      });
      // The same as "all groups 1", with the two bits at byte 44, shift 1, set to 1: the case its
      // label calls a level error.
      with("all groups 1, level error", [&](Record& r) {
        for (size_t g = 0; g < 30; ++g) r.put16(46 + 2 * g, 1);
        r.set_bits(44, 1, 2, 1);
      });
      break;
  }
  return out;
}

// ---- The notebook walk --------------------------------------------------------------

const std::vector<std::vector<std::string>>& step_lists(Kind kind) {
  // "type" changes the field; "typeall" every field of its page in turn.
  static const std::vector<std::vector<std::string>> common = {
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
      {"typeall", "nbreset", "ok"},
      {"typeall", "nbdefault", "ok"},
  };
  // Undo sequences are added only for multi-line fields, because the model tracks Undo only for a
  // multi-line field.
  static const std::vector<std::vector<std::string>> multi_line = [] {
    auto lists = common;
    lists.push_back({"type", "undo", "ok"});
    lists.push_back({"type", "reset", "undo", "ok"});
    lists.push_back({"type", "default", "undo", "ok"});
    return lists;
  }();
  // Both lists are built once, on the first call, and every later call returns the same lists.
  return kind == Kind::mle ? multi_line : common;
}

// Joins the steps with single blanks, for example "type reset ok". The result forms the second
// half of each finding's name.
std::string joined(const std::vector<std::string>& steps) {
  std::string out;
  for (const std::string& s : steps) out += (out.empty() ? "" : " ") + s;
  return out;
}

// The tail of a message's own text, which must stand whole in its box.
const std::map<ULONG, std::string>& message_tails() {
  // A box with one of these ids must end with this text, which shows that the message was not cut
  // short in its box. 20005 is the dependency pass's refusal of a directory name that is too long.
  static const std::map<ULONG, std::string> tails = {
      {20005, "> is longer than the maximum length <260> permitted by the operating system."},
      {20007, "Do you want to ignore it?"},
  };
  return tails;
}

// Runs one sequence; adds to findings what differs from the model.
void notebook_sequence(Desk& desk, const fs::path& project, size_t field, const Stored& stored,
                       const std::vector<std::string>& steps, Findings& findings) {
  // The walk runs in two passes over the same steps. First the model replays them to find the
  // expected refusal and the expected record. Then the dialog handler replays, on the real
  // notebook, exactly what the model typed.
  const Plugin& p = qvrnycx2();
  const Field& f = fields()[field];
  const std::string name = stored.what + " | " + joined(steps);
  // The model.
  const Record defaults_record = defaults();
  // The model starts from the stored record, just as the notebook opens on it.
  View v = view_of(stored.record);
  // Undo is one level deep. It only exists after a single "type" on a multi-line field, and
  // "typeall", Reset and Default each clear it.
  std::string undo_text;  // what Undo gives back in f (a multi-line field)
  bool can_undo = false;
  unsigned expected_refusal = 0;
  bool expect_written = false;
  Record expected;
  // What each step types, field by field.
  std::vector<std::vector<std::pair<size_t, std::string>>> typed(steps.size());
  // The fields of f's page in table order, which is the order in which "typeall" changes them.
  std::vector<size_t> page_fields;
  for (size_t j = 0; j < fields().size(); ++j)
    if (fields()[j].page == f.page) page_fields.push_back(j);
  // A person changes only what the page leaves enabled.
  auto can_type = [&](size_t j, const std::string& t) {
    // For a radio group, the typed text is the index of the button to press. enabled then checks
    // that particular button.
    return enabled(v, j, fields()[j].kind == Kind::radio ? std::stoi(t) : -1);
  };
  for (size_t k = 0; k < steps.size(); ++k) {
    const std::string& step = steps[k];
    if (step == "type") {
      const std::string t = typed_value(v, field);
      // A disabled control takes no input, so the step leaves the model unchanged.
      if (!can_type(field, t)) continue;
      typed[k].push_back({field, t});
      if (f.kind == Kind::mle) {
        // Keeps the text from before the change, so that Undo can give it back.
        undo_text = v.text[field];
        can_undo = true;
      }
      type(v, field, t);
    } else if (step == "typeall") {
      for (size_t j : page_fields) {
        const std::string t = typed_value(v, j);
        if (!can_type(j, t)) continue;
        typed[k].push_back({j, t});
        type(v, j, t);
      }
      can_undo = false;
    } else if (step == "reset" || step == "default") {
      // Reset Page refills f's page alone, from the stored record. Default refills it from the
      // defaults. Other pages keep whatever was typed into them.
      fill(v, f.page, step == "reset" ? stored.record : defaults_record);
      can_undo = false;
    } else if (step == "nbreset" || step == "nbdefault") {
      // The notebook's own Reset and Default refill every page in table order.
      for (unsigned page : pages()) fill(v, page, step == "nbreset" ? stored.record : defaults_record);
      can_undo = false;
    } else if (step == "undo") {
      // A swap rather than a copy, so a second Undo would bring the typed text back.
      if (can_undo) std::swap(v.text[field], undo_text);
    } else if (step == "ok") {
      // Each OK overwrites the expectation, so only the last OK counts. 260 is the path limit that
      // message 20005 also names.
      const Ok o = ok(v, stored.record, 260);
      expected_refusal = o.refused;
      expect_written = o.refused == 0;
      expected = o.written;
    }
  }
  // The notebook through the export.
  pmtest::Driver& d = desk.driver();
  // The handler must be registered before the options call below, because it runs while that call
  // holds dialog 505 open. 506 is the notebook's id within that frame, and the page is found by
  // matching its window id against f.page.
  d.on_dialog(505, [&](HWND frame) {
    d.wait_idle();
    HWND notebook = WinWindowFromID(frame, 506);
    HWND page = 0;
    for (HWND pw : notebook_pages(notebook))
      if (WinQueryWindowUShort(pw, QWS_ID) == f.page) page = pw;
    // If no page carries f's id, the handler returns without taking any step.
    if (page == 0) return;
    // Replays on the real control a value the model typed for field j.
    auto type_one = [&](size_t j, const std::string& t) {
      const Field& g = fields()[j];
      HWND control = WinWindowFromID(page, static_cast<USHORT>(g.id));
      // The buttons of a radio group have ids that follow the first button's id. The typed index
      // is added to g.id to reach the chosen button.
      HWND target = g.kind == Kind::radio ? WinWindowFromID(page, static_cast<USHORT>(g.id + std::stoi(t))) : control;
      if (!WinIsWindowEnabled(target))
        findings.add("a control the page's rules enable is disabled", name + ": " + g.name);
      switch (g.kind) {
        // A click toggles the check box; the model chose the typed value as the other one.
        case Kind::check: WinSendMsg(control, BM_CLICK, MPFROMSHORT(FALSE), nullptr); break;
        case Kind::radio:
          WinSendMsg(WinWindowFromID(page, static_cast<USHORT>(g.id + std::stoi(t))), BM_CLICK, MPFROMSHORT(FALSE),
                     nullptr);
          break;
        case Kind::groups: {
          // LM_QUERYSELECTION returns the first selected item. If that is item 0, item 0 gets
          // deselected, otherwise it gets selected. Either way the step flips item 0 alone.
          const bool on = SHORT1FROMMR(WinSendMsg(control, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST), nullptr)) == 0;
          WinSendMsg(control, LM_SELECTITEM, MPFROMSHORT(0), MPFROMSHORT(on ? FALSE : TRUE));
          break;
        }
        case Kind::mle: {
          // Typed over the whole text: one change, which Undo takes back.
          const LONG length = LONGFROMMR(WinSendMsg(control, MLM_QUERYTEXTLENGTH, nullptr, nullptr));
          WinSendMsg(control, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(length));
          WinSendMsg(control, MLM_INSERT, MPFROMP(t.c_str()), nullptr);
          break;
        }
        // Text and number fields take their typed text directly as the window text.
        default: WinSetWindowText(control, t.c_str()); break;
      }
      // Waits for the page to handle the notifications of each change before the next control is
      // touched, so that rules which enable or disable controls have already run.
      d.wait_idle();
    };
    for (size_t k = 0; k < steps.size(); ++k) {
      const std::string& step = steps[k];
      // Once OK has been accepted or Cancel pressed, the frame is gone or hidden, and the steps
      // left over are skipped.
      if (WinIsWindow(0, frame) == FALSE || WinIsWindowVisible(frame) == FALSE) break;
      if (step == "type" || step == "typeall") {
        for (const auto& [j, t] : typed[k]) type_one(j, t);
      } else if (step == "reset") {
        // Reset Page and Default go to the page; the notebook's Reset, Default, OK and Cancel go
        // to the frame.
        command(page, 116);
      } else if (step == "default") {
        command(page, 117);
      } else if (step == "nbreset") {
        command(frame, 126);
      } else if (step == "nbdefault") {
        command(frame, 129);
      } else if (step == "undo") {
        WinSendMsg(WinWindowFromID(page, static_cast<USHORT>(f.id)), MLM_UNDO, nullptr, nullptr);
      } else if (step == "ok") {
        command(frame, 125);
      } else if (step == "cancel") {
        command(frame, 127);
      }
      d.wait_idle();
    }
    // A refused OK leaves the notebook open: Cancel.
    if (WinIsWindow(0, frame) && WinIsWindowVisible(frame)) {
      // Closing the notebook this way makes the options call return; without it, the call would
      // not return.
      command(frame, 127);
      d.wait_idle();
    }
  });
  // The encoded record is copied into a malloc buffer. The call may change both buffer and size,
  // so the written record is read from them afterward and the buffer is then freed.
  const std::vector<uint8_t> bytes = encode(stored.record);
  void* buffer = std::malloc(bytes.size());
  std::memcpy(buffer, bytes.data(), bytes.size());
  ULONG size = static_cast<ULONG>(bytes.size());
  host_cells({&buffer});
  const host_action action{"Walk Compile", "WALK", "QVRNYCX2", kScopeFile};
  // The export gets the owner, the resources, the project path, the action and the grow callback,
  // along with the size and the buffer. The model expects it to return 0 when it wrote the record
  // and 2 otherwise.
  const ULONG rc = p.options(desk.owner(), p.resources, project.c_str(), "walk", &action, 0, &size, buffer, host_grow, 1);
  host_cells({});
  const std::vector<uint8_t> written(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + size);
  std::free(buffer);

  // What the boxes said.
  unsigned refusal = 0;
  for (const auto& [id, text] : desk.boxes()) {
    // These ids are answered Yes in answer_boxes and are not compared with the model.
    if (id == 6706 || id == 6707 || id == 6718) continue;
    // A box whose id has a known tail must end with that tail. 20007 is then set aside, because
    // the model never shows it as a refusal.
    if (auto tail = message_tails().find(id); tail != message_tails().end()) {
      const std::string& t = tail->second;
      if (text.size() < t.size() || text.compare(text.size() - t.size(), t.size(), t) != 0)
        findings.add("box " + std::to_string(id) + " without its own text's end", name + ": " + printable(text));
      if (id == 20007) continue;
    }
    // Only the first box carrying the expected refusal's id counts as the refusal. Any repeat of
    // it, and any other box, becomes a finding.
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
  // A sequence without OK, with Cancel, or with a refused OK expects 2.
  const ULONG expected_rc = expect_written ? 0 : 2;
  if (rc != expected_rc) {
    findings.add("result differs", name + ": model " + std::to_string(expected_rc) + ", export " + std::to_string(rc));
    // When the result code differs, the written bytes are not compared.
    return;
  }
  if (!expect_written) {
    // Without a successful OK, the bytes handed back must equal the bytes handed in.
    if (written != bytes) findings.add("record changed without OK", name);
    return;
  }
  const std::vector<uint8_t> model = encode(expected);
  if (written != model) {
    // Finds the first byte that differs so that the finding can name it. Bytes before kHeader
    // (176) belong to the header, and later bytes are string data.
    size_t at = 0;
    while (at < written.size() && at < model.size() && written[at] == model[at]) ++at;
    std::string where = at < kHeader ? "header byte " + std::to_string(at) : "string area byte " + std::to_string(at);
    findings.add("written record differs (" + f.name + ")",
                 name + ": " + where + ", model " +
                     (at < model.size() ? std::to_string(model[at]) : std::string("end")) + ", written " +
                     (at < written.size() ? std::to_string(written[at]) : std::string("end")));
  }
}

// Registers the replies the walks need, each by message id: Yes, OK or Enter, as grouped here. It
// must run before an export opens any box, because a box without a reply would block the walk.
void answer_boxes(pmtest::Driver& d) {
  for (ULONG id : {6706u, 6707u, 6718u, 20007u}) d.on_message_box({static_cast<int>(id), "", -1}, {MBID_YES, false, nullptr});
  for (ULONG id : {2051u, 2052u, 2053u, 2054u, 2055u, 2056u, 2057u, 2060u, 2061u, 6702u, 6709u, 20003u, 20004u, 20005u})
    d.on_message_box({static_cast<int>(id), "", -1}, {MBID_OK, false, nullptr});
  for (ULONG id : {2076u, 2077u, 2078u, 2079u, 8011u})
    d.on_message_box({static_cast<int>(id), "", -1}, {MBID_ENTER, false, nullptr});
  d.on_message_box({6716, "", -1}, {MBID_YES, false, nullptr});
  d.on_message_box({8001, "", -1}, {MBID_OK, false, nullptr});
  // Options in conflict: Ignore, OK goes on.
  d.on_dialog(3900, [&d](HWND dialog) {
    d.wait_idle();
    // 3911 is the button this handler presses to take Ignore, so that OK goes on.
    command(dialog, 3911);
  });
}

}  // namespace

TEST(CompileWalk, Notebook) {
  // With the export missing, none of the walk can run, so the test stops here.
  ASSERT_NE(qvrnycx2().options, nullptr) << "QVRNYCX2 is not found along LIBPATH";
  Desk desk;
  Scratch scratch;
  answer_boxes(desk.driver());
  const fs::path project = scratch.dir / "walk.prj";
  // Every sequence gets a running number, whether or not it is walked, and share decides from that
  // number which sequences this run walks. The loops must therefore keep the same order on every
  // run.
  const Share share = share_from_environment(97);
  Findings findings;
  size_t numbered = 0, walked = 0;
  const auto start = std::chrono::steady_clock::now();
  for (size_t i = 0; i < fields().size(); ++i) {
    // The walk runs over each field, each of its stored values and each step list for its kind, in
    // the order of fields().
    for (const Stored& stored : stored_values(i, scratch.dir)) {
      for (const auto& steps : step_lists(fields()[i].kind)) {
        if (!share.takes(numbered++)) continue;
        ++walked;
        notebook_sequence(desk, project, i, stored, steps, findings);
      }
    }
  }
  // The summary goes to standard output even when the test passes. The expectation then fails when
  // any finding is present.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
  std::printf("compile notebook: %zu of %zu sequences walked in %lld s, %zu differences\n%s", walked, numbered,
              static_cast<long long>(seconds), findings.count(), findings.report().c_str());
  EXPECT_EQ(findings.count(), 0u) << findings.report();
}

namespace {

// Records for the command walk: each stored value alone, and pairs of the
// check boxes' and radio groups' values with each other.
std::vector<Stored> command_records(const fs::path& scratch, bool pairs) {
  // out holds each stored value that differs from the defaults. changes holds, for check boxes and
  // radio groups, a function that copies that value's bits into another record.
  std::vector<Stored> out;
  std::vector<std::pair<std::string, std::function<void(Record&)>>> changes;
  for (size_t i = 0; i < fields().size(); ++i) {
    const Field& f = fields()[i];
    const Record d = defaults();
    for (const Stored& s : stored_values(i, scratch)) {
      // A stored value equal to the default would only repeat the defaults record, so it is
      // dropped.
      if (s.record.h == d.h && s.record.s == d.s) continue;
      out.push_back(s);
      if (f.kind != Kind::check && f.kind != Kind::radio) continue;
      const Record r = s.record;
      // f and r are captured by value, because the loop's references do not outlive the loop.
      changes.push_back({s.what, [f, r](Record& x) { x.set_bits(f.at, f.shift, f.width, r.bits(f.at, f.shift, f.width)); }});
    }
  }
  // Names and texts the pairs carry.
  changes.push_back({"names", [](Record& x) {
                       // A one-letter name for each output, a title, and the linker string "/NOE".
                       // The words at 36 and 154 are set as well.
                       x.s[sListing] = "l";
                       x.s[sObject] = "o";
                       x.s[sAsm] = "s";
                       x.s[sMap] = "m";
                       x.s[sExe] = "e";
                       x.s[sIntermediate] = "w";
                       x.s[sTitle] = "T";
                       x.put16(36, 50);
                       x.s[sLinker] = "/NOE";
                       x.put16(154, 1);
                     }});
  // Every unordered pair of changes is applied to the defaults, a and then b. Where both touch the
  // same bits, b's value is kept. With n changes this gives n(n-1)/2 records.
  if (pairs)
    for (size_t a = 0; a < changes.size(); ++a)
      for (size_t b = a + 1; b < changes.size(); ++b) {
        Record r = defaults();
        changes[a].second(r);
        changes[b].second(r);
        out.push_back({changes[a].first + ", " + changes[b].first, r});
      }
  return out;
}

}  // namespace

TEST(CompileWalk, Commands) {
  // Without the target export none of the walk can run, so the test stops here.
  ASSERT_NE(qvrnycx2().target, nullptr) << "QVRNYCX2 is not found along LIBPATH";
  Desk desk;
  Scratch scratch;
  answer_boxes(desk.driver());
  const Share share = share_from_environment(41);
  Findings findings;
  size_t numbered = 0, walked = 0;
  const auto start = std::chrono::steady_clock::now();
  // The model composes its commands as if neither variable were set, so both are removed from this
  // process's environment first.
  unsetenv("INCLUDE");
  unsetenv("YCX");
  for (const Stored& s : command_records(scratch.dir, true)) {
    if (!share.takes(numbered++)) continue;
    ++walked;
    const std::vector<uint8_t> record = encode(s.record);
    // A C++ source with a new context.
    {
      // For a.cpp only the targets are compared, and only when the call succeeds.
      const TargetResult cpp = call_target(qvrnycx2(), desk.owner(), nullptr, record, {"a.cpp"}, false, "", "");
      const Command model = target_command(s.record, false, double_byte(), true);
      if (cpp.rc == 0 && cpp.targets != model.targets) {
        std::string a, b;
        for (const std::string& t : model.targets) a += " " + printable(t);
        for (const std::string& t : cpp.targets) b += " " + printable(t);
        findings.add("targets of a.cpp differ", s.what + ": model" + a + ", TARGET" + b);
      }
    }
    // A new context for the call, then a kept one taken again.
    const TargetResult fresh = call_target(qvrnycx2(), desk.owner(), nullptr, record, {"a.c"}, false, "", "");
    void* slot = nullptr;
    // The first call leaves a context in the slot. The second call takes that context again, and
    // the second call's result is the kept case.
    call_target(qvrnycx2(), desk.owner(), &slot, record, {"a.c"}, true, "", scratch.dir.string());
    const TargetResult kept = call_target(qvrnycx2(), desk.owner(), &slot, record, {"a.c"}, true, "", scratch.dir.string());
    if (slot != nullptr) qvrnycx2().free(slot);
    // The dependency pass refuses an include directory longer than 254
    // characters (20005): both calls with a context fail.
    bool long_element = false;
    // The include lines are checked only while bit 3 of byte 14 is clear; KeptContext labels that
    // bit /Xc. Only as many lines as the count at offset 28 are read. For example, a count of 2
    // over a directory followed by 300 n's reaches the long line, while a count of 1 does not.
    if (s.record.bits(14, 3, 1) == 0) {
      std::istringstream lines(s.record.s[sInclude]);
      uint32_t n = 0;
      for (std::string line; n < s.record.u16(28) && std::getline(lines, line); ++n)
        long_element = long_element || trimmed(line, double_byte()).size() > 254;
    }
    std::vector<std::pair<ULONG, std::string>> boxes = desk.boxes();
    // Both calls with a context show 20005, so there must be exactly two such boxes. The kept call
    // must return 8, and the 20005 boxes are then removed so they are not reported again below.
    if (long_element) {
      if (kept.rc != 8) findings.add("TARGET did not refuse a long include directory", s.what);
      size_t refused = 0;
      for (const auto& box : boxes) refused += box.first == 20005 ? 1 : 0;
      if (refused != 2) findings.add("20005 not shown for each call with a context", s.what);
      boxes.erase(std::remove_if(boxes.begin(), boxes.end(), [](const auto& b) { return b.first == 20005; }),
                  boxes.end());
    }
    // Any box left over is one the model does not expect.
    for (const auto& box : boxes) findings.add("box " + std::to_string(box.first), s.what + ": " + box.second);
    for (const auto& [result, reused] : {std::pair{&fresh, false}, std::pair{&kept, true}}) {
      // A kept call refused over a long include directory has no command or targets to compare.
      if (reused && long_element) continue;
      const Command model = target_command(s.record, reused, double_byte());
      const std::string how = reused ? " (kept context)" : "";
      if (result->rc != 0) {
        findings.add("TARGET failed" + how, s.what + ": " + std::to_string(result->rc));
        continue;
      }
      // A command past 1000 characters is written in the long form: its
      // words are the short form's.
      std::string command = result->command;
      // The command is compared only when the model's text is 995 characters or shorter. Longer
      // commands are left uncompared, and only their targets are checked.
      if (model.text.size() + 5 <= 1000 && command != model.text)
        findings.add("command differs" + how, s.what + ": model \"" + printable(model.text) + "\", TARGET \"" +
                                                 printable(command) + "\"");
      if (result->targets != model.targets) {
        std::string a, b;
        for (const std::string& t : model.targets) a += " " + printable(t);
        for (const std::string& t : result->targets) b += " " + printable(t);
        findings.add("targets differ" + how, s.what + ": model" + a + ", TARGET" + b);
      }
    }
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
  std::printf("compile commands: %zu of %zu records walked in %lld s, %zu differences\n%s", walked, numbered,
              static_cast<long long>(seconds), findings.count(), findings.report().c_str());
  EXPECT_EQ(findings.count(), 0u) << findings.report();
}

// Under code page 932: a source's outputs keep its whole base name, and the
// search path holds its directory, whatever trail bytes its characters have.
TEST(CompileWalk, Names) {
  // The names below are double-byte only under code page 932, so the walk runs only there.
  if (!double_byte()) GTEST_SKIP() << "walked with TOOLSET_CODEPAGE=932";
  ASSERT_NE(qvrnycx2().target, nullptr);
  Desk desk;
  desk.driver().on_dialog(4100, [&desk](HWND dialog) {
    desk.driver().wait_idle();
    // The sources named here do not exist, so every read fails.
    command(dialog, 4104);  // the file cannot be read: Ignore
  });
  const Share share = share_from_environment(7);
  Findings findings;
  size_t numbered = 0, walked = 0;
  const auto start = std::chrono::steady_clock::now();
  // Characters whose trail byte is a separator or a letter, single bytes,
  // a double-byte blank.
  const std::vector<std::string> pieces = {"\x95\x5C", "\x81\x5C", "\xE0\x5C", "\x95\x41", "a", ".", "\x81\x40"};
  std::vector<std::string> stems;
  for (const std::string& a : pieces)
    for (const std::string& b : pieces) stems.push_back(a + b);
  for (const std::string& stem : stems) {
    // Each stem is tried with no directory, with a fixed directory holding a double-byte
    // character, and with a directory named after the stem itself.
    for (const std::string& dir : {std::string(), std::string("C:\\d\x95\x5C\\"), std::string("C:\\") + stem + "\\"}) {
      for (const std::string& ext : {std::string(".c"), std::string(".cpp"), std::string("")}) {
        if (!share.takes(numbered++)) continue;
        ++walked;
        const std::string file = dir + stem + ext;
        Record r = defaults();
        if (ext.empty()) r.set_bits(112, 6, 1, 0);  // files without an extension are sources
        r.set_bits(150, 0, 1, 0);                 // the command links: an executable
        const TargetResult t =
            call_target(qvrnycx2(), desk.owner(), nullptr, encode(r), {file}, false, "", "");
        // The model's targets are the object and the executable, both named after split's base.
        // split is run with double-byte rules, so a trail byte equal to a backslash does not cut
        // the name.
        const Parts parts = split(file, true);
        const std::string base = parts.base;
        const std::vector<std::string> model = {base + ".obj", base + ".exe"};
        if (t.targets != model)
          findings.add("targets differ", printable(file) + ": model " + printable(model[0]) + " " +
                                             printable(model[1]) + ", TARGET " +
                                             (t.targets.empty() ? std::string("none") : printable(t.targets[0])));
        // The search path is checked only for names with a directory and an extension. It is
        // checked with a second call that takes a context, on the defaults record.
        if (!dir.empty() && !ext.empty()) {
          void* slot = nullptr;
          const TargetResult deps = call_target(qvrnycx2(), desk.owner(), &slot, encode(defaults()), {file}, true, "", "");
          if (slot != nullptr) qvrnycx2().free(slot);
          std::string directory = parts.drive + parts.dir;
          // If split gives drive "C:" and dir "\x\", the directory is "C:\x", and the expected
          // path is "C:\x;$(INCLUDE);".
          directory.pop_back();  // without its last backslash
          const std::string path = directory + ";$(INCLUDE);";
          if (deps.path != path)
            findings.add("search path differs", printable(file) + ": model \"" + printable(path) + "\", TARGET \"" +
                                                    printable(deps.path) + "\"");
        }
        // The boxes shown for this name are fetched here but not checked.
        desk.boxes();
      }
    }
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
  std::printf("compile names: %zu of %zu names walked in %lld s, %zu differences\n%s", walked, numbered,
              static_cast<long long>(seconds), findings.count(), findings.report().c_str());
  EXPECT_EQ(findings.count(), 0u) << findings.report();
}

// Sequences of three TARGET calls on one kept context, the record or the
// files changing between them: each call's dependencies, search path and
// targets are those a new context gives for the same call.
TEST(CompileWalk, KeptContext) {
  ASSERT_NE(qvrnycx2().target, nullptr);
  Desk desk;
  Scratch scratch;
  answer_boxes(desk.driver());
  const fs::path& dir = scratch.dir;
  fs::create_directories(dir / "src");
  // a.c and b.c both include h.h, which exists in incA and in incB. Each copy includes a header
  // found only beside it. Which of onlyA.h and onlyB.h is a dependency therefore depends on the
  // order of the include list.
  std::ofstream(dir / "src" / "a.c") << "#include \"h.h\"\n#include \"a.h\"\n";
  std::ofstream(dir / "src" / "b.c") << "#include \"h.h\"\n";
  std::ofstream(dir / "src" / "a.h") << "\n";
  std::ofstream(dir / "incA" / "h.h") << "#include \"onlyA.h\"\n";
  std::ofstream(dir / "incA" / "onlyA.h") << "\n";
  std::ofstream(dir / "incB" / "h.h") << "#include \"onlyB.h\"\n";
  std::ofstream(dir / "incB" / "onlyB.h") << "\n";
  unsetenv("YCX");
  unsetenv("INCLUDE");
  struct Step {
    std::string what;
    Record record;
    std::vector<std::string> files;
  };
  std::vector<Step> steps;
  // Four include lists, with bit 3 of byte 14 clear or set, over three file sets, give 24 steps.
  for (const char* include : {"", "incA", "incB", "incA\nincB"}) {
    for (bool ignore : {false, true}) {
      Record r = defaults();
      std::string lines;
      std::istringstream in(include);
      // Each line becomes an absolute directory under the scratch folder, one per line.
      for (std::string line; std::getline(in, line);) lines += (lines.empty() ? "" : "\n") + (dir / line).string();
      r.s[sInclude] = lines;
      // The line count is the number of newlines plus one, or 0 for an empty list. For example,
      // "incA\nincB" gives 2.
      r.put16(28, lines.empty() ? 0 : static_cast<uint32_t>(std::count(lines.begin(), lines.end(), '\n') + 1));
      if (ignore) r.set_bits(14, 3, 1, 1);
      for (const std::vector<std::string>& files :
           {std::vector<std::string>{"a.c"}, std::vector<std::string>{"b.c"}, std::vector<std::string>{"a.c", "b.c"}}) {
        std::string what = std::string("include \"") + printable(include) + "\"" + (ignore ? " /Xc" : "");
        for (const std::string& file : files) what += " " + file;
        steps.push_back({what, r, files});
      }
    }
  }
  const Share share = share_from_environment(53);
  Findings findings;
  size_t numbered = 0, walked = 0;
  const auto start = std::chrono::steady_clock::now();
  const std::string host_path = (dir / "src").string();
  // Each sequence is three steps a, b, c, where c is either a again or (a + b) mod 24. That gives
  // 24 × 24 × 2 = 1152 numbered sequences.
  for (size_t a = 0; a < steps.size(); ++a)
    for (size_t b = 0; b < steps.size(); ++b)
      for (size_t c : {a, (a + b) % steps.size()}) {
        if (!share.takes(numbered++)) continue;
        ++walked;
        void* slot = nullptr;
        std::string sequence;
        for (size_t k : {a, b, c}) {
          const Step& s = steps[k];
          sequence += (sequence.empty() ? "" : " -> ") + s.what;
          const std::vector<uint8_t> record = encode(s.record);
          // The kept context carries over from the previous step of this sequence. The new context
          // is made and freed for this call alone.
          const TargetResult kept = call_target(qvrnycx2(), desk.owner(), &slot, record, s.files, true, "", host_path);
          void* fresh_slot = nullptr;
          const TargetResult fresh =
              call_target(qvrnycx2(), desk.owner(), &fresh_slot, record, s.files, true, "", host_path);
          if (fresh_slot != nullptr) qvrnycx2().free(fresh_slot);
          // The same names; a kept context lists them in the order its
          // graph met them first.
          std::vector<std::string> a = kept.dependencies, b = fresh.dependencies;
          std::sort(a.begin(), a.end());
          std::sort(b.begin(), b.end());
          if (a != b) {
            std::string listed;
            for (const std::string& n : kept.dependencies) listed += " " + n;
            listed += " /";
            for (const std::string& n : fresh.dependencies) listed += " " + n;
            findings.add("dependencies differ from a new context's", sequence + ":" + listed);
          }
          if (kept.path != fresh.path)
            findings.add("search path differs from a new context's",
                         sequence + ": kept \"" + printable(kept.path) + "\", new \"" + printable(fresh.path) + "\"");
          if (kept.targets != fresh.targets) findings.add("targets differ from a new context's", sequence);
        }
        if (slot != nullptr) qvrnycx2().free(slot);
        // Any box at all shown during a sequence is a finding.
        for (const auto& box : desk.boxes()) findings.add("box " + std::to_string(box.first), sequence);
      }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
  std::printf("compile kept context: %zu of %zu sequences walked in %lld s, %zu differences\n%s", walked, numbered,
              static_cast<long long>(seconds), findings.count(), findings.report().c_str());
  EXPECT_EQ(findings.count(), 0u) << findings.report();
}

// TARGET calls on one kept context, each on files and a record with the
// user's output names under an output option, against what a compile run
// with the command the call composed writes: a reused context leaves the
// names out of its command, so its targets are named after the call's own
// sources, the executable included. A new context for each call is held to
// the same.
TEST(CompileWalk, KeptOutputs) {
  ASSERT_NE(qvrnycx2().target, nullptr);
  Desk desk;
  Scratch scratch;
  answer_boxes(desk.driver());
  const fs::path& dir = scratch.dir;
  fs::create_directories(dir / "src");
  for (const char* source : {"a.c", "b.c", "b.cpp"}) std::ofstream(dir / "src" / source) << "\n";
  unsetenv("YCX");
  unsetenv("INCLUDE");
  struct Names {
    const char* what;
    const char *listing, *object, *assembler, *map, *exe, *intermediate;
  };
  // The user's output names come in three forms: full names, base names only, and a directory
  // ending in a backslash.
  const Names names[] = {{"names", "l.lst", "o.obj", "m.asm", "p.map", "app.exe", "w"},
                         {"base names", "l", "o", "m", "p", "app", "w"},
                         {"directories", "out\\", "out\\", "out\\", "out\\", "out\\", "out\\w"}};
  // The output options, each over the listing and the assembler listing.
  struct Outputs {
    const char* what;
    std::function<void(Record&)> set;
  };
  // Each option may set several bits at once. The comma operator inside the lambdas evaluates each
  // set_bits in turn.
  const Outputs outputs[] = {
      {"compile only", [](Record&) {}},
      {"link, map", [](Record& r) { r.set_bits(150, 0, 1, 0), r.set_bits(15, 0, 1, 1); }},
      {"link, map, DLL", [](Record& r) { r.set_bits(150, 0, 1, 0), r.set_bits(15, 0, 1, 1), r.set_bits(128, 3, 2, 1); }},
      {"link, no object", [](Record& r) { r.set_bits(150, 0, 1, 0), r.set_bits(14, 5, 1, 1); }},
      {"intermediate files", [](Record& r) { r.set_bits(15, 1, 1, 1); }},
      {"intermediate link step, link", [](Record& r) { r.set_bits(130, 2, 1, 1), r.set_bits(150, 0, 1, 0); }},
      {"intermediate link step", [](Record& r) { r.set_bits(130, 2, 1, 1); }},
      {"browser", [](Record& r) { r.set_bits(15, 2, 1, 1); }},
      {"preprocess", [](Record& r) { r.set_bits(140, 0, 1, 1); }},
      {"preprocess to stdout", [](Record& r) { r.set_bits(140, 0, 1, 1), r.set_bits(140, 1, 1, 1); }},
      {"syntax check", [](Record& r) { r.set_bits(14, 0, 1, 1); }},
  };
  struct Step {
    std::string what;
    Record record;
    std::vector<std::string> files;
  };
  std::vector<Step> steps;
  for (const Names& n : names)
    for (const Outputs& o : outputs) {
      Record r = defaults();
      // Both listing bits are set in every step, so the listing and assembler names always matter.
      r.set_bits(14, 7, 1, 1);  // listing
      r.set_bits(14, 6, 1, 1);  // assembler listing
      o.set(r);
      r.s[sListing] = n.listing;
      r.s[sObject] = n.object;
      r.s[sAsm] = n.assembler;
      r.s[sMap] = n.map;
      r.s[sExe] = n.exe;
      r.s[sIntermediate] = n.intermediate;
      // The file sets include an object before a source and a source before an object. With 3 name
      // sets and 11 options this gives 198 steps.
      for (const std::vector<std::string>& files : {std::vector<std::string>{"a.c"}, std::vector<std::string>{"b.c"},
                                                    std::vector<std::string>{"a.c", "b.c"},
                                                    std::vector<std::string>{"b.cpp"},
                                                    std::vector<std::string>{"x.obj", "a.c"},
                                                    std::vector<std::string>{"b.c", "x.obj"}}) {
        std::string what = std::string(o.what) + ", " + n.what + ":";
        for (const std::string& file : files) what += " " + file;
        steps.push_back({what, r, files});
      }
    }
  const Share share = share_from_environment(97);
  Findings findings;
  size_t numbered = 0, walked = 0;
  const auto start = std::chrono::steady_clock::now();
  const std::string host_path = (dir / "src").string();
  auto listed = [](const std::vector<std::string>& v) {
    std::string out;
    for (const std::string& n : v) out += " " + printable(n);
    return out.empty() ? std::string(" none") : out;
  };
  // The expected files come from outputs_of_command applied to the command the call returned, so
  // the targets are checked against that call's own command. Both lists are sorted before they are
  // compared.
  auto check = [&](const TargetResult& t, const Step& s, const std::string& how, const std::string& sequence) {
    if (t.rc != 0) {
      findings.add("TARGET failed" + how, sequence + ": " + std::to_string(t.rc));
      return;
    }
    std::vector<std::string> model = outputs_of_command(t.command, s.files, double_byte()), got = t.targets;
    std::sort(model.begin(), model.end());
    std::sort(got.begin(), got.end());
    if (got != model)
      findings.add("targets are not what the command writes" + how,
                   sequence + ": command \"" + printable(t.command) + "\", writes" + listed(model) + ", targets" + listed(got));
  };
  // Sequences are formed as in KeptContext: 198 × 198 × 2 numbered, with each step run on the kept
  // context and then on a new one.
  for (size_t a = 0; a < steps.size(); ++a)
    for (size_t b = 0; b < steps.size(); ++b)
      for (size_t c : {a, (a + b) % steps.size()}) {
        if (!share.takes(numbered++)) continue;
        ++walked;
        void* slot = nullptr;
        std::string sequence;
        for (size_t k : {a, b, c}) {
          const Step& s = steps[k];
          sequence += (sequence.empty() ? "" : " -> ") + s.what;
          const std::vector<uint8_t> record = encode(s.record);
          check(call_target(qvrnycx2(), desk.owner(), &slot, record, s.files, true, "", host_path, 512), s,
                " (kept context)", sequence);
          void* fresh_slot = nullptr;
          check(call_target(qvrnycx2(), desk.owner(), &fresh_slot, record, s.files, true, "", host_path, 512), s,
                " (new context)", sequence);
          if (fresh_slot != nullptr) qvrnycx2().free(fresh_slot);
        }
        // The kept context is freed once all three steps of its sequence are done.
        if (slot != nullptr) qvrnycx2().free(slot);
        for (const auto& box : desk.boxes()) findings.add("box " + std::to_string(box.first), sequence);
      }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
  std::printf("compile kept outputs: %zu of %zu sequences walked in %lld s, %zu differences\n%s", walked, numbered,
              static_cast<long long>(seconds), findings.count(), findings.report().c_str());
  EXPECT_EQ(findings.count(), 0u) << findings.report();
}

}  // namespace walk::compile

namespace walk::compile {

// Every byte value inside a quoted include name, and under code page 932
// every lead byte with a trail byte: the dependencies TARGET lists and
// whether the scan reports the directive as malformed (dialog 4100, where
// Enter links what was found), against the scanner's rules.
TEST(CompileWalk, IncludeNames) {
  ASSERT_NE(qvrnycx2().target, nullptr);
  Desk desk;
  Scratch scratch;
  bool asked = false;
  // Dialog 4100 is the malformed-directive report. asked records that it opened, and OK dismisses
  // it.
  desk.driver().on_dialog(4100, [&](HWND dialog) {
    desk.driver().wait_idle();
    asked = true;
    command(dialog, DID_OK);
  });
  unsetenv("INCLUDE");
  unsetenv("YCX");
  const Share share = share_from_environment(5);
  Findings findings;
  size_t numbered = 0, walked = 0;
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::string> insides;
  // All 256 single bytes are tried. Under code page 932, each lead byte followed by a quote is
  // added, to test a trail byte equal to the closing quote.
  for (int b = 0; b < 256; ++b) insides.push_back(std::string(1, static_cast<char>(b)));
  if (double_byte())
    for (int b = 0x81; b <= 0xFC; ++b)
      if (lead932(static_cast<unsigned char>(b))) insides.push_back(std::string(1, static_cast<char>(b)) + "\"");
  for (const std::string& inside : insides) {
    if (!share.takes(numbered++)) continue;
    ++walked;
    const unsigned char b = static_cast<unsigned char>(inside[0]);
    // The model: the name "a", the byte(s), "z.h".
    std::vector<std::string> model;
    bool malformed = false;
    // A lead byte on its own takes the next byte, "z", as its trail byte, so the name stays whole.
    if (inside.size() == 2 || (double_byte() && lead932(b))) {
      model = {"a" + inside + "z.h"};  // a double-byte character is part of the name whatever its trail byte
    } else if (b == '"') {
      model = {"a"};
    } else if (b == 26) {
      // Ctrl-Z ends the file: the name never closes.
    } else if (b == '\r') {
      model = {"az.h"};
    } else if (b == '\n' || b == ' ' || b == '\t' || b == '>' || b == 0) {
      malformed = true;
    } else {
      // Any other byte stays in the name. For example, "b" gives "abz.h".
      model = {"a" + inside + "z.h"};
    }
    const std::string text = "#include \"a" + inside + "z.h\"\n";
    // Binary mode writes every byte as given, carriage returns and Ctrl-Z included.
    std::ofstream(scratch.dir / "s.c", std::ios::binary) << text;
    // Cleared before each call, so the check below sees only this name's dialog.
    asked = false;
    void* slot = nullptr;
    const TargetResult t =
        call_target(qvrnycx2(), desk.owner(), &slot, encode(defaults()), {"s.c"}, true, "", scratch.dir.string());
    if (slot != nullptr) qvrnycx2().free(slot);
    const std::string what = "byte " + printable(inside);
    if (t.dependencies != model) {
      std::string listed;
      for (const std::string& n : t.dependencies) listed += " \"" + printable(n) + "\"";
      findings.add("dependencies differ", what + ": TARGET" + (listed.empty() ? " none" : listed));
    }
    // The dialog must open exactly when the model calls the name malformed.
    if (asked != malformed) findings.add(malformed ? "malformed name not reported" : "name reported as malformed", what);
    // The boxes shown for this byte are fetched here but not checked.
    desk.boxes();
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
  std::printf("compile include names: %zu of %zu names walked in %lld s, %zu differences\n%s", walked, numbered,
              static_cast<long long>(seconds), findings.count(), findings.report().c_str());
  EXPECT_EQ(findings.count(), 0u) << findings.report();
}

}  // namespace walk::compile
