// The trace-analysis plug-in's walks through its exports, against the model:
//   Notebook: the page opened over stored records (texts at, beyond and far
//     beyond what its fields take, double-byte texts cut inside a character,
//     every prompt word), then a user's steps (typing, Reset Page, Default,
//     OK, Cancel): the record OK writes back and the boxes shown.
//   Target: the prompt dialog's steps over the same records, and the
//     program picked among selected files along the host's list: the
//     command and the files' marks.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "analyze_model.h"
#include "walk.h"

namespace fs = std::filesystem;
namespace walk::analyze {

namespace {

// The tests stop at once when the export they call is null.
const Plugin& qvrnsyl2() { return plugin("QVRNSYL2", "FDLQUERYANALYZEOPTIONS", "FDLQUERYANALYZETARGET", nullptr); }

struct Stored {
  std::string what;
  Record record;
};

// Texts of every length class: empty, typed, at the 511 the fields take,
// beyond it, and under code page 932 a double-byte character across the cut.
std::vector<std::string> texts() {
  // 511 fills the field exactly, 512 is one byte over, and 700 is far beyond.
  std::vector<std::string> out = {"", "-v", " a  b ", std::string(511, 'p'), std::string(512, 'p'),
                                  std::string(700, 'p')};
  if (double_byte()) {
    // cut keeps 511 bytes, so the lead byte stands alone at index 510 and the model expects a
    // blank there.
    out.push_back(std::string(510, 'p') + "\x95\x5C" + "q");  // a character across the 511th byte
    // Double-byte characters mixed with single bytes, well under the cut, check that short texts
    // keep them whole.
    out.push_back("\x81\x40-x\x95\x5C\x81\x40");
  }
  return out;
}

std::vector<Stored> stored_records() {
  std::vector<Stored> out;
  // Long texts are named by their first six bytes and their length, for example "pppppp...700", so
  // that finding names stay short.
  auto name = [](const std::string& t) {
    return "\"" + printable(t.size() > 30 ? t.substr(0, 6) + "..." + std::to_string(t.size()) : t) + "\"";
  };
  // Words beyond 1 check that any nonzero prompt word shows the box checked, while OK writes back
  // 1.
  for (uint32_t word : {0u, 1u, 2u, 0x100u, 0xFFFFFFFFu}) {
    Record r = defaults();
    r.set_prompt(word);
    r.title = "Trace";
    r.parameters = "-v";
    out.push_back({"prompt " + std::to_string(word), r});
  }
  // Each text is tried as the parameters with the prompt off, and as the title with the prompt on,
  // since only the check box enables the title field.
  for (const std::string& t : texts()) {
    Record r = defaults();
    r.parameters = t;
    out.push_back({"parameters " + name(t), r});
    r = defaults();
    r.set_prompt(1);
    r.title = t;
    out.push_back({"title " + name(t), r});
  }
  return out;
}

// Every list runs over every stored record. "type" alternates between two texts, and "title" types
// only while the check box is on.
const std::vector<std::vector<std::string>> kStepLists = {
    {"ok"},
    {"type", "ok"},
    {"type", "reset", "ok"},
    {"type", "default", "ok"},
    {"type", "cancel"},
    {"reset", "ok"},
    {"default", "reset", "ok"},
    {"prompt", "ok"},
    {"prompt", "title", "ok"},
    {"prompt", "title", "reset", "ok"},
    {"prompt", "title", "default", "ok"},
};

std::string joined(const std::vector<std::string>& steps) {
  std::string out;
  for (const std::string& s : steps) out += (out.empty() ? "" : " ") + s;
  return out;
}

void answer_boxes(pmtest::Driver& d) {
  // Boxes are answered in advance: Yes to 6706, 6716 and 6717, and OK to the others. A walk
  // therefore never waits on a box.
  for (int id : {6706, 6716, 6717}) d.on_message_box({id, "", -1}, {MBID_YES, false, nullptr});
  for (int id : {6709, 8000, 8002}) d.on_message_box({id, "", -1}, {MBID_OK, false, nullptr});
}

std::string list(const std::vector<unsigned>& b) {
  std::string out;
  for (unsigned id : b) out += " " + std::to_string(id);
  // An empty list reads " none" so that a report still shows both sides.
  return out.empty() ? std::string(" none") : out;
}

}  // namespace

TEST(AnalyzeWalk, Notebook) {
  ASSERT_NE(qvrnsyl2().options, nullptr) << "QVRNSYL2 is not found along LIBPATH";
  Desk desk;
  pmtest::Driver& d = desk.driver();
  answer_boxes(d);
  const Share share = share_from_environment(7);
  Findings findings;
  size_t numbered = 0, walked = 0;
  const auto start = std::chrono::steady_clock::now();
  for (const Stored& stored : stored_records()) {
    for (const auto& steps : kStepLists) {
      // numbered counts every sequence, but only those share.takes accepts are walked. The summary
      // prints both counts.
      if (!share.takes(numbered++)) continue;
      ++walked;
      const std::string name = stored.what + " | " + joined(steps);
      // The model.
      Record shown;
      std::vector<unsigned> expected_boxes;
      // The model runs first. A refused record expects its box and shows the defaults, as check
      // leaves them.
      if (const unsigned refusal = check(encode(stored.record), shown, double_byte()); refusal != 0) expected_boxes.push_back(refusal);
      View v = view_of(shown);
      bool written = false;
      for (const std::string& step : steps) {
        if (step == "type") {
          // Alternating makes a second "type" step change the text again.
          v.parameters = v.parameters == "-typed" ? "-other" : "-typed";
          v.modified = true;
        } else if (step == "prompt") {
          v.prompt = !v.prompt;
          v.modified = true;
        } else if (step == "title") {
          if (!v.prompt) continue;  // a person types only into an enabled field
          v.title = "typed title";
          v.modified = true;
        } else if (step == "reset") {
          // Reset after a change restores the shown record and clears modified. A Cancel that
          // follows then expects no 6706 box.
          if (v.modified) v = view_of(shown);
        } else if (step == "default") {
          // Default counts as a change, so a later Cancel expects the 6706 question.
          v = view_of(defaults());
          v.modified = true;
        } else if (step == "ok") {
          written = true;
        } else if (step == "cancel") {
          // Cancel expects 6706 only when something changed, and OK writes nothing extra.
          if (v.modified) expected_boxes.push_back(6706);
        }
      }
      const Record expected = ok(v);
      // The notebook through the export.
      d.on_dialog(508, [&](HWND frame) {
        d.wait_idle();
        const std::vector<HWND> pages = notebook_pages(WinWindowFromID(frame, 509));
        if (pages.empty()) return;
        HWND page = pages[0];
        bool prompt_on = SHORT1FROMMR(WinSendDlgItemMsg(page, 4004, BM_QUERYCHECK, nullptr, nullptr)) == 1;
        std::string parameters = window_text(WinWindowFromID(page, 4001));
        for (const std::string& step : steps) {
          // Once OK or Cancel has closed the frame, the remaining steps are skipped.
          if (WinIsWindow(0, frame) == FALSE || WinIsWindowVisible(frame) == FALSE) break;
          if (step == "type") {
            parameters = parameters == "-typed" ? "-other" : "-typed";
            WinSetDlgItemText(page, 4001, parameters.c_str());
          } else if (step == "prompt") {
            WinSendMsg(WinWindowFromID(page, 4004), BM_CLICK, MPFROMSHORT(FALSE), nullptr);
            prompt_on = !prompt_on;
          } else if (step == "title") {
            if (!prompt_on) continue;
            if (!WinIsWindowEnabled(WinWindowFromID(page, 4003)))
              findings.add("the title is disabled with Prompt required checked", name);
            WinSetDlgItemText(page, 4003, "typed title");
          } else if (step == "reset") {
            // Reset Page and Default change the fields, so the tracked text and check state are
            // read back from the page rather than assumed.
            walk::command(page, 4005);
            parameters = window_text(WinWindowFromID(page, 4001));
            prompt_on = SHORT1FROMMR(WinSendDlgItemMsg(page, 4004, BM_QUERYCHECK, nullptr, nullptr)) == 1;
          } else if (step == "default") {
            walk::command(page, 4006);
            parameters = window_text(WinWindowFromID(page, 4001));
            prompt_on = SHORT1FROMMR(WinSendDlgItemMsg(page, 4004, BM_QUERYCHECK, nullptr, nullptr)) == 1;
          } else if (step == "ok") {
            walk::command(frame, 131);
          } else if (step == "cancel") {
            walk::command(frame, 132);
          }
          d.wait_idle();
        }
        // Steps that end without OK or Cancel leave the notebook open; Cancel closes it so the
        // export can return.
        if (WinIsWindow(0, frame) && WinIsWindowVisible(frame)) {
          walk::command(frame, 132);
          d.wait_idle();
        }
      });
      const std::vector<uint8_t> bytes = encode(stored.record);
      // The record goes to the export in a heap buffer whose address and size the export receives
      // along with host_grow. Buffer and size are read only after the call, then the buffer is
      // freed.
      void* buffer = std::malloc(bytes.size());
      std::memcpy(buffer, bytes.data(), bytes.size());
      ULONG size = static_cast<ULONG>(bytes.size());
      host_cells({&buffer});
      const Plugin& p = qvrnsyl2();
      const ULONG rc = p.options(desk.owner(), p.resources, "", "walk", nullptr, 0, &size, buffer, host_grow, 0);
      host_cells({});
      const std::vector<uint8_t> result(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + size);
      std::free(buffer);
      std::vector<unsigned> boxes;
      for (const auto& box : desk.boxes()) boxes.push_back(box.first);
      for (const std::string& failure : desk.failures()) findings.add("driver failure", name + ": " + failure);
      if (boxes != expected_boxes)
        findings.add("boxes differ", name + ": model" + list(expected_boxes) + ", shown" + list(boxes));
      // The export returns 0 when OK wrote and 2 otherwise. A wrong code ends this sequence's
      // comparison.
      if (rc != (written ? 0u : 2u)) {
        findings.add("result differs", name + ": export " + std::to_string(rc));
        continue;
      }
      if (!written) {
        // Without OK, the buffer must come back exactly as it was passed.
        if (result != bytes) findings.add("record changed without OK", name);
        continue;
      }
      const std::vector<uint8_t> model = encode(expected);
      if (result != model) {
        // Reports the first differing byte together with both sizes (model/export).
        size_t at = 0;
        while (at < result.size() && at < model.size() && result[at] == model[at]) ++at;
        findings.add("written record differs", name + ": byte " + std::to_string(at) + " of " +
                                                   std::to_string(model.size()) + "/" + std::to_string(result.size()));
      }
    }
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
  std::printf("analysis notebook: %zu of %zu sequences walked in %lld s, %zu differences\n%s", walked, numbered,
              static_cast<long long>(seconds), findings.count(), findings.report().c_str());
  EXPECT_EQ(findings.count(), 0u) << findings.report();
}

TEST(AnalyzeWalk, Target) {
  ASSERT_NE(qvrnsyl2().target, nullptr) << "QVRNSYL2 is not found along LIBPATH";
  Desk desk;
  pmtest::Driver& d = desk.driver();
  answer_boxes(d);
  // The host's list: notes holds a text "readme"; bin holds the programs
  // "prog" and "readme" (found after notes' one) and a library.
  const fs::path tree = fs::path(TEST_SOURCE_DIR) / "analyzetree";
  // notes comes first in the list, so "readme" resolves to notes' text file, not to bin's program.
  const std::string path_list = (tree / "notes").string() + ";" + (tree / "bin").string();
  const auto program = [&](const std::string& file) {
    // Found along the list (a name with a drive is taken as it stands) and
    // a program by its header: in this tree, what lies in bin.
    if (file.size() > 1 && file[1] == ':') return false;
    for (const char* dir : {"notes", "bin"}) {
      // The first directory holding the file decides: "readme" is in notes, so it is not a
      // program.
      if (fs::exists(tree / dir / file)) return std::string(dir) == "bin";
    }
    return false;
  };
  // The sets cover a text before a program, no program, a library before a program, a
  // drive-qualified name before a bare one, and no files.
  const std::vector<std::vector<std::string>> file_sets = {
      {"readme", "prog", "other.txt"}, {"other.txt"}, {"tool.dll", "prog"}, {"Z:\\prog", "prog"}, {}};
  const std::vector<std::vector<std::string>> prompt_steps = {
      {"ok"}, {"cancel"}, {"type:-x new", "ok"}, {"type:-x new", "reset", "ok"}, {"default", "ok"},
      {"type:" + std::string(600, 'z'), "ok"}};
  const Share share = share_from_environment(5);
  Findings findings;
  size_t numbered = 0, walked = 0;
  const auto start = std::chrono::steady_clock::now();
  for (const Stored& stored : stored_records()) {
    for (const auto& steps : prompt_steps) {
      for (const auto& files : file_sets) {
        if (!share.takes(numbered++)) continue;
        ++walked;
        std::string name = stored.what + " | prompt " + joined(steps) + " | files";
        for (const std::string& f : files) name += " " + f;
        Record used;
        std::vector<unsigned> expected_boxes;
        if (const unsigned refusal = check(encode(stored.record), used, double_byte()); refusal != 0) expected_boxes.push_back(refusal);
        const bool dbcs = double_byte();
        // Without the prompt word, the stored parameters go into the command as cut. With it, the
        // dialog steps decide.
        const std::string parameters = used.prompt() != 0 ? prompt(used, steps, dbcs) : cut(used.parameters, dbcs);
        const Command model = command(parameters, files, program);
        bool prompted = false;
        std::string prompt_title;
        d.on_dialog(511, [&](HWND dialog) {
          d.wait_idle();
          prompted = true;
          // The title in field 512 must equal the stored (cut) title.
          prompt_title = window_text(WinWindowFromID(dialog, 512));
          for (const std::string& step : steps) {
            if (step == "ok") walk::command(dialog, DID_OK);
            else if (step == "cancel") walk::command(dialog, DID_CANCEL);
            else if (step == "reset") walk::command(dialog, 515);
            else if (step == "default") walk::command(dialog, 516);
            else if (step.rfind("type:", 0) == 0) WinSetDlgItemText(dialog, 514, step.substr(5).c_str());
            d.wait_idle();
          }
        });
        const TargetResult t =
            call_target(qvrnsyl2(), desk.owner(), nullptr, encode(stored.record), files, false, "", path_list, 4);
        std::vector<unsigned> boxes;
        for (const auto& box : desk.boxes()) boxes.push_back(box.first);
        for (const std::string& failure : desk.failures()) findings.add("driver failure", name + ": " + failure);
        if (boxes != expected_boxes)
          findings.add("boxes differ", name + ": model" + list(expected_boxes) + ", shown" + list(boxes));
        // The dialog must appear exactly when the record's prompt word is nonzero.
        if (prompted != (used.prompt() != 0)) findings.add("prompt dialog shown or not differs", name);
        if (prompted && prompt_title != used.title) findings.add("prompt's title differs", name);
        // A failing TARGET gives no command to compare, so the rest is skipped.
        if (t.rc != 0) {
          findings.add("TARGET failed", name + ": " + std::to_string(t.rc));
          continue;
        }
        // Only the first 60 bytes of each command are printed, along with its length.
        if (t.command != model.text)
          findings.add("command differs", name + ": model \"" + printable(model.text.substr(0, 60)) + "\"" +
                                              std::to_string(model.text.size()) + ", TARGET \"" +
                                              printable(t.command.substr(0, 60)) + "\"" +
                                              std::to_string(t.command.size()));
        if (t.flags != model.flags || t.used != model.used) findings.add("files' marks differ", name);
      }
    }
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
  std::printf("analysis target: %zu of %zu calls walked in %lld s, %zu differences\n%s", walked, numbered,
              static_cast<long long>(seconds), findings.count(), findings.report().c_str());
  EXPECT_EQ(findings.count(), 0u) << findings.report();
}

}  // namespace walk::analyze
