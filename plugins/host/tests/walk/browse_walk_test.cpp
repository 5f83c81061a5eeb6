// The browse plug-in's walks through its exports, against the model:
//   Notebook: the two-page notebook opened over stored records whose
//     page-owned fields hold each value the record's format allows (lists
//     longer than the fields take included), then a user's steps (typing,
//     Reset Page, Default, the notebook's Reset and Default, OK, Cancel): the
//     record OK writes back, the boxes the list checks show, the refusals.
//   Commands: TARGET's parameters and the files' marks for every stored
//     record, alone and with a choice of another field.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fnmatch.h>
#include <fstream>
#include <unistd.h>

#include "browse_model.h"
#include "walk.h"

namespace fs = std::filesystem;
namespace walk::browse {

namespace {

const Plugin& qvrnybw2() { return plugin("QVRNYBW2", "FDLQUERYBROWSEOPTIONS", "FDLQUERYBROWSETARGET", nullptr); }

// The folder the list checks look into: directories d1 and d2, a header
// f.h, and under code page 932 a directory whose name's last character has
// a backslash's value as its trail byte.
struct Folder {
  Folder() {
    // The process id in the name keeps two runs on one machine apart. Removing the folder first
    // clears anything left from an earlier run that had the same id.
    dir = fs::temp_directory_path() / ("plugin_walk_browse_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "d1");
    fs::create_directories(dir / "d2");
    std::ofstream(dir / "f.h") << "\n";
    // The directory is created only when double_byte() holds. stored_values adds the
    // directory-list values that name it under the same condition.
    if (double_byte()) fs::create_directories(dir / "d\x95\x5C");
    // The trailing '/' lets stored values append a name directly, e.g. root + "d1" or root +
    // "*.h".
    root = dir.string() + "/";
  }
  ~Folder() { fs::remove_all(dir); }
  // What the file system holds for a list element, read apart from the
  // plug-in: a directory, a file, nothing; for a mask, whether its
  // directory exists and whether an entry matches.
  Found lookup(const std::string& element, bool mask) const {
    const fs::path p(element);
    if (!mask) {
      std::error_code e;
      if (fs::is_directory(p, e)) return Found::directory;
      if (fs::exists(p, e)) return Found::file;
      return Found::missing;
    }
    // A mask with no directory part is matched in the current directory, not in the walk folder.
    const fs::path parent = p.has_parent_path() ? p.parent_path() : fs::current_path();
    std::error_code e;
    // A mask whose directory is absent reports missing rather than no_match, so the model can tell
    // the two cases apart.
    if (!fs::is_directory(parent, e)) return Found::missing;
    // Only regular files can match, so d1 and d2 never satisfy a mask. With root + "*.h", the
    // first match is f.h and the scan stops there.
    for (const auto& entry : fs::directory_iterator(parent))
      if (entry.is_regular_file() && fnmatch(p.filename().c_str(), entry.path().filename().c_str(), 0) == 0)
        return Found::matches;
    return Found::no_match;
  }
  fs::path dir;
  std::string root;
};

// A readable label, used in every finding, paired with the record handed to the export.
struct Stored {
  std::string what;
  Record record;
};

// Whole pieces are appended until the size reaches at_least, so the result may overshoot. A 4-byte
// piece with at_least 10 gives 12 bytes, which is why callers cut with substr when they need an
// exact size.
std::string repeated(const std::string& piece, size_t at_least) {
  std::string out;
  while (out.size() < at_least) out += piece;
  return out;
}

// Each record is the defaults with only field i changed, so any difference found points at that
// field.
std::vector<Stored> stored_values(size_t i, const Folder& folder) {
  const Field& f = fields()[i];
  const std::string& s = folder.root;
  const Record d = defaults();
  std::vector<Stored> out;
  auto with = [&](const std::string& what, auto change) {
    Record r = d;
    change(r);
    out.push_back({f.name + " = " + what, r});
  };
  const bool dbcs = double_byte();
  if (f.kind == Kind::radio) {
    // The loop runs to buttons inclusive, and 0xFFFF follows, so out-of-range choices are stored
    // too. For 3 buttons the values are 0, 1, 2, 3 and 65535.
    for (uint32_t v = 0; v <= static_cast<uint32_t>(f.buttons); ++v)
      with(std::to_string(v), [&](Record& r) { r.put16(f.at, v); });
    with("65535", [&](Record& r) { r.put16(f.at, 0xFFFF); });
    return out;
  }
  std::vector<std::string> values;
  if (f.check == Field::masks) {
    // The mask values cover several cases: empty, padded and ';'-separated lists, a missing
    // directory, empty entries, quotes, and lists of exactly 1299 bytes and of at least 1400 and
    // 2100 bytes.
    values = {"", s + "*.h", " " + s + "*.h ; " + s + "*.zz ", s + "nodir/*.h", ";;", "\"" + s + "*.h\"", "a\"b",
              repeated(s + "*.h;", 1299).substr(0, 1299), repeated(s + "*.h;", 1400), repeated(s + "*.h;", 2100)};
    if (dbcs) values.push_back("\x81\x40" + s + "*.h\x81\x40");
  } else if (f.check == Field::directories) {
    // The directory values add a file in place of a directory, a long single name, and line feeds
    // as separators.
    values = {"", s + "d1", " " + s + "d1 ; " + s + "d2\n", s + "f.h", s + "nodir", ";\n;", "\"" + s + "d1\"", "a\"b",
              s + std::string(300, 'n'), repeated(s + "d1;", 1299).substr(0, 1299), repeated(s + "d1;", 1400),
              repeated(s + "d2;", 2100)};
    if (dbcs) values.insert(values.end(), {s + "d\x95\x5C", "\x81\x40" + s + "d1\x81\x40"});
  } else {
    values = {"", "*.c", " *.c  *.h ", "\"a b\"", "-x", "a\"b", repeated("*.c ", 1299).substr(0, 1299),
              repeated("*.c ", 1400)};
    if (dbcs) values.push_back("\x95\x5C.c");
  }
  // Labels longer than 40 bytes keep their first 12 bytes, then "...", then the full size. A
  // 1400-byte list shows as its first 12 bytes followed by "...1400".
  for (const std::string& v : values)
    with("\"" + printable(v.size() > 40 ? v.substr(0, 12) + "..." + std::to_string(v.size()) : v) + "\"",
         [&](Record& r) { r.s[f.str] = v; });
  return out;
}

// The value returned always differs from what the view shows, so typing it really changes the
// page. Each kind alternates between two values: a radio group between buttons 0 and 1, masks
// between *.h and f.h, directories between d1 and d2.
std::string typed_value(const View& v, size_t i, const Folder& folder) {
  const Field& f = fields()[i];
  // A view value of 0 gives "1"; any other value, including -1, gives "0".
  if (f.kind == Kind::radio) return std::to_string(v.value[i] == 0 ? 1 : 0);
  if (f.check == Field::masks) return v.text[i] == folder.root + "*.h" ? folder.root + "f.h" : folder.root + "*.h";
  if (f.check == Field::directories) return v.text[i] == folder.root + "d2" ? folder.root + "d1" : folder.root + "d2";
  return v.text[i] == "*.cpp" ? "*.c" : "*.cpp";
}

// Every list ends in ok or cancel, so each walk closes the notebook. If a refused OK leaves it
// open, the dialog handler cancels it.
const std::vector<std::vector<std::string>> kStepLists = {
    {"ok"},
    {"type", "ok"},
    {"type", "reset", "ok"},
    {"type", "default", "ok"},
    {"type", "nbreset", "ok"},
    {"type", "nbdefault", "ok"},
    {"type", "cancel"},
    {"reset", "ok"},
    {"default", "reset", "ok"},
    {"typeall", "ok"},
    {"typeall", "reset", "ok"},
    {"typeall", "default", "ok"},
};

// The step names are joined with single blanks for the finding labels.
std::string joined(const std::vector<std::string>& steps) {
  std::string out;
  for (const std::string& s : steps) out += (out.empty() ? "" : " ") + s;
  return out;
}

// A first pass runs the model over the steps to get the expected boxes, result and record. The
// dialog handler then replays the same steps on the real notebook, and the two are compared.
void notebook_sequence(Desk& desk, const Folder& folder, size_t field, const Stored& stored,
                       const std::vector<std::string>& steps, Findings& findings) {
  const Plugin& p = qvrnybw2();
  const Field& f = fields()[field];
  const std::string name = stored.what + " | " + joined(steps);
  const bool dbcs = double_byte();
  const Lookup lookup = [&](const std::string& e, bool mask) { return folder.lookup(e, mask); };
  // The model: the record shown is the stored one after the record check.
  Record shown;
  std::vector<unsigned> expected_boxes;
  // The record check's box is expected first, ahead of any box the steps raise.
  if (const unsigned refusal = check(encode(stored.record), shown); refusal != 0) expected_boxes.push_back(refusal);
  View v = view_of(shown);
  const Record defaults_record = defaults();
  // Page 502 maps to the first modified flag and every other page to the second.
  const size_t page_index = f.page == 502 ? 0 : 1;
  // typed_value depends on the view at that moment, so each step's typed text is computed during
  // the model pass. It is kept here so the dialog handler types exactly the same thing.
  std::vector<std::vector<std::pair<size_t, std::string>>> typed(steps.size());
  bool expect_written = false, refused = false;
  Record expected;
  for (size_t k = 0; k < steps.size(); ++k) {
    const std::string& step = steps[k];
    if (step == "type" || step == "typeall") {
      for (size_t j = 0; j < fields().size(); ++j) {
        // "type" changes only the walked field, while "typeall" changes every field on the walked
        // field's page.
        if (step == "type" ? j != field : fields()[j].page != f.page) continue;
        typed[k].push_back({j, typed_value(v, j, folder)});
        type(v, j, typed[k].back().second);
        v.modified[page_index] = true;
      }
    } else if (step == "reset") {
      // Reset Page refills the page only when it was modified; either way the page ends
      // unmodified.
      if (v.modified[page_index]) fill(v, f.page, shown);
      v.modified[page_index] = false;
    } else if (step == "default") {
      fill(v, f.page, defaults_record);
      v.modified[page_index] = true;
    } else if (step == "nbreset") {
      // The notebook's Reset asks 6718 only when some page is modified. It then refills just the
      // modified pages.
      if (v.modified[0] || v.modified[1]) {
        expected_boxes.push_back(6718);
        for (size_t pi = 0; pi < 2; ++pi)
          if (v.modified[pi]) fill(v, pages()[pi], shown);
        v.modified = {};
      }
    } else if (step == "nbdefault") {
      // Unlike Reset, the notebook's Default always asks 6707 and leaves both pages modified.
      expected_boxes.push_back(6707);
      for (unsigned page : pages()) fill(v, page, defaults_record);
      v.modified = {true, true};
    } else if (step == "ok") {
      const Ok o = ok(v, lookup, dbcs);
      expected_boxes.insert(expected_boxes.end(), o.boxes.begin(), o.boxes.end());
      // Each OK overwrites these values, so the last OK decides the expected result.
      expect_written = !o.refused;
      refused = o.refused;
      expected = o.written;
      // A refused OK leaves the notebook open: the walk cancels it.
      if (o.refused && (v.modified[0] || v.modified[1])) expected_boxes.push_back(6706);
    } else if (step == "cancel") {
      if (v.modified[0] || v.modified[1]) expected_boxes.push_back(6706);
    }
  }
  pmtest::Driver& d = desk.driver();
  // The handler runs when dialog 500 appears. It finds the walked page among the pages of notebook
  // 501 by each page's window id.
  d.on_dialog(500, [&](HWND frame) {
    d.wait_idle();
    HWND page = 0;
    for (HWND pw : notebook_pages(WinWindowFromID(frame, 501)))
      if (WinQueryWindowUShort(pw, QWS_ID) == f.page) page = pw;
    // With no matching page nothing is sent, and the comparisons below report the outcome.
    if (page == 0) return;
    for (size_t k = 0; k < steps.size(); ++k) {
      const std::string& step = steps[k];
      // Replaying stops once the frame is gone or hidden, e.g. after an accepted OK, so later
      // steps reach no window.
      if (WinIsWindow(0, frame) == FALSE || WinIsWindowVisible(frame) == FALSE) break;
      if (step == "type" || step == "typeall") {
        for (const auto& [j, t] : typed[k]) {
          const Field& g = fields()[j];
          if (g.kind == Kind::radio)
            WinSendMsg(WinWindowFromID(page, static_cast<USHORT>(g.id + std::stoi(t))), BM_CLICK, MPFROMSHORT(FALSE),
                       nullptr);
          else
            WinSetWindowText(WinWindowFromID(page, static_cast<USHORT>(g.id)), t.c_str());
          d.wait_idle();
        }
      } else if (step == "reset") {
        // Page Reset and Default (113, 114) go to the page. The notebook-wide commands go to the
        // frame.
        walk::command(page, 113);
      } else if (step == "default") {
        walk::command(page, 114);
      } else if (step == "nbreset") {
        walk::command(frame, 121);
      } else if (step == "nbdefault") {
        walk::command(frame, 124);
      } else if (step == "ok") {
        walk::command(frame, 120);
      } else if (step == "cancel") {
        walk::command(frame, 122);
      }
      d.wait_idle();
    }
    // A notebook still open after the steps, e.g. after a refused OK, is closed with Cancel. This
    // is the 6706 the model expects when a page is modified.
    if (WinIsWindow(0, frame) && WinIsWindowVisible(frame)) {
      walk::command(frame, 122);
      d.wait_idle();
    }
  });
  const std::vector<uint8_t> bytes = encode(stored.record);
  // The export works on a heap copy of the encoded record. The pointer cell is handed to
  // host_cells around the call, and size is passed by address.
  void* buffer = std::malloc(bytes.size());
  std::memcpy(buffer, bytes.data(), bytes.size());
  ULONG size = static_cast<ULONG>(bytes.size());
  host_cells({&buffer});
  const ULONG rc = p.options(desk.owner(), p.resources, "", "walk", nullptr, 0, &size, buffer, host_grow, 0);
  host_cells({});
  // The result is read from whatever block buffer points to after the call, taking size bytes.
  const std::vector<uint8_t> written(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + size);
  std::free(buffer);
  std::vector<unsigned> boxes;
  for (const auto& [id, text] : desk.boxes()) boxes.push_back(id);
  // Driver failures are reported but do not stop the comparisons.
  for (const std::string& failure : desk.failures()) findings.add("driver failure", name + ": " + failure);
  // A refused OK puts the focus on the field; the focus notification is a
  // control message, which marks the page modified when the focus moved, so
  // the closing Cancel may ask 6706 with nothing typed.
  if (refused && boxes.size() == expected_boxes.size() + 1 && boxes.back() == 6706 &&
      std::equal(expected_boxes.begin(), expected_boxes.end(), boxes.begin()))
    boxes.pop_back();
  if (boxes != expected_boxes) {
    // Ids are listed with a leading blank each, and " none" marks an empty list.
    auto list = [](const std::vector<unsigned>& b) {
      std::string out;
      for (unsigned id : b) out += " " + std::to_string(id);
      return out.empty() ? std::string(" none") : out;
    };
    findings.add("boxes differ", name + ": model" + list(expected_boxes) + ", shown" + list(boxes));
  }
  // The model expects 0 when its last OK was accepted. It expects 2 after a cancel, a refusal or
  // no OK at all.
  const ULONG expected_rc = expect_written ? 0 : 2;
  if (rc != expected_rc) {
    findings.add("result differs", name + ": model " + std::to_string(expected_rc) + ", export " + std::to_string(rc));
    return;
  }
  if (!expect_written) {
    // Without an accepted OK, the buffer must still hold the bytes that were passed in.
    if (written != bytes) findings.add("record changed without OK", name);
    return;
  }
  const std::vector<uint8_t> model = encode(expected);
  if (written != model) {
    size_t at = 0;
    while (at < written.size() && at < model.size() && written[at] == model[at]) ++at;
    findings.add("written record differs (" + f.name + ")",
                 name + ": byte " + std::to_string(at) + " of " + std::to_string(model.size()) + "/" +
                     std::to_string(written.size()));
  }
}

// An answer is registered for every box id the walk can raise, so no box waits for a user. The
// first group is answered Yes and the second OK.
void answer_boxes(pmtest::Driver& d) {
  for (int id : {6706, 6707, 6716, 6717, 6718, 6719, 20007}) d.on_message_box({id, "", -1}, {MBID_YES, false, nullptr});
  for (int id : {2050, 2051, 2061, 2065, 6709, 8004, 20003, 20004, 20005})
    d.on_message_box({id, "", -1}, {MBID_OK, false, nullptr});
}

}  // namespace

TEST(BrowseWalk, Notebook) {
  ASSERT_NE(qvrnybw2().options, nullptr) << "QVRNYBW2 is not found along LIBPATH";
  Desk desk;
  Folder folder;
  answer_boxes(desk.driver());
  const Share share = share_from_environment(53);
  Findings findings;
  size_t numbered = 0, walked = 0;
  const auto start = std::chrono::steady_clock::now();
  // Sequences are numbered in a fixed order (field, stored value, step list). share.takes chooses
  // which of them this run walks, so numbered counts all of them and walked counts those taken.
  for (size_t i = 0; i < fields().size(); ++i)
    for (const Stored& stored : stored_values(i, folder))
      for (const auto& steps : kStepLists) {
        if (!share.takes(numbered++)) continue;
        ++walked;
        notebook_sequence(desk, folder, i, stored, steps, findings);
      }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
  std::printf("browse notebook: %zu of %zu sequences walked in %lld s, %zu differences\n%s", walked, numbered,
              static_cast<long long>(seconds), findings.count(), findings.report().c_str());
  EXPECT_EQ(findings.count(), 0u) << findings.report();
}

TEST(BrowseWalk, Commands) {
  ASSERT_NE(qvrnybw2().target, nullptr) << "QVRNYBW2 is not found along LIBPATH";
  Desk desk;
  Folder folder;
  answer_boxes(desk.driver());
  // Each stored value alone, and with every choice of every radio group.
  std::vector<Stored> records;
  for (size_t i = 0; i < fields().size(); ++i)
    for (const Stored& s : stored_values(i, folder)) {
      records.push_back(s);
      for (size_t j = 0; j < fields().size(); ++j) {
        const Field& g = fields()[j];
        if (j == i || g.kind != Kind::radio) continue;
        // Each stored value is also combined with buttons 1 to buttons-1 of every other radio
        // group; button 0 is skipped. A group of 3 buttons adds two records.
        for (int b = 1; b < g.buttons; ++b) {
          Stored pair = s;
          pair.record.put16(g.at, static_cast<uint32_t>(b));
          pair.what += ", " + g.name + " = " + std::to_string(b);
          records.push_back(pair);
        }
      }
    }
  const Share share = share_from_environment(29);
  Findings findings;
  size_t numbered = 0, walked = 0;
  const auto start = std::chrono::steady_clock::now();
  for (const Stored& stored : records) {
    if (!share.takes(numbered++)) continue;
    ++walked;
    Record used;
    // The model's command is built from the record the check leaves in used, not from the stored
    // bytes.
    const unsigned refusal = check(encode(stored.record), used);
    const std::string model = command(used, double_byte());
    // Each record is handed to the target export with the two files a.c and b.h.
    const TargetResult t =
        call_target(qvrnybw2(), desk.owner(), nullptr, encode(stored.record), {"a.c", "b.h"}, false, "", "");
    std::vector<unsigned> boxes;
    for (const auto& box : desk.boxes()) boxes.push_back(box.first);
    // The boxes shown must be exactly the refusal, or nothing when the check passed.
    if (boxes != (refusal != 0 ? std::vector<unsigned>{refusal} : std::vector<unsigned>{}))
      findings.add("boxes differ", stored.what);
    if (t.rc != 0) {
      findings.add("TARGET failed", stored.what + ": " + std::to_string(t.rc));
      continue;
    }
    if (t.command != model)
      findings.add("command differs", stored.what + ": model \"" + printable(model.substr(0, 120)) + "\", TARGET \"" +
                                          printable(t.command.substr(0, 120)) + "\"");
    // Each of the two files must get mark 1, and the export must report 2 files used.
    if (t.flags != std::vector<uint32_t>{1, 1} || t.used != 2) findings.add("files' marks differ", stored.what);
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
  std::printf("browse commands: %zu of %zu records walked in %lld s, %zu differences\n%s", walked, numbered,
              static_cast<long long>(seconds), findings.count(), findings.report().c_str());
  EXPECT_EQ(findings.count(), 0u) << findings.report();
}

}  // namespace walk::browse
