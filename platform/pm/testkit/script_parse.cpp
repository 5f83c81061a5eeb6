// The script player's language: one command per line, words separated by
// blanks, "quoted" words with \" and \\, '#' starting a comment; a dialog's
// answer is a block of lines between `dialog ID` and `end`.
#include <cstdlib>
#include <regex>

#include "os2/pmwin.h"
#include "pm_testkit.h"

namespace pmtest {

namespace {

// A script over 1 MiB, or a line over 4096 characters, is refused before any word is split.
constexpr size_t kMaxScript = 1 << 20;
constexpr size_t kMaxLine = 4096;

// Where a verb may stand: only at top level, only inside a dialog ... end block, or in both (png
// alone).
enum Where { kOutside, kInDialog, kEither };

// An argument count range that does not count the verb itself.
struct Arity {
  const char* verb;
  int min, max;  // max -1: any number
  Where where;
};

// parse_script checks each verb's count and place against this table, then check_numbers checks
// the contents. "end" is absent because parse_script handles it before the lookup.
const Arity kVerbs[] = {
    {"wait", 0, 1, kOutside},       {"window", 1, 2, kOutside},   {"key", 1, -1, kOutside},
    {"type", 1, 1, kOutside},       {"menu", 1, -1, kOutside},    {"popup", 1, 3, kOutside},
    {"open", 1, -1, kOutside},      {"rclick", 1, 3, kOutside},
    {"box", 2, 5, kOutside},        {"file", 2, -1, kOutside},    {"dialog", 1, 1, kOutside},
    {"clock", 1, 1, kOutside},      {"click", 1, 3, kOutside},    {"dblclick", 1, 1, kOutside},
    {"png", 1, 1, kEither},         {"snapshot", 1, 1, kOutside}, {"close", 0, 0, kOutside},
    {"echo", 0, -1, kOutside},      {"expect", 2, 3, kOutside},   {"expect-not", 2, 3, kOutside},
    {"select", 2, 2, kInDialog},    {"text", 2, 2, kInDialog},    {"check", 2, 2, kInDialog},
    {"send", 1, 1, kInDialog},      {"post", 1, 1, kInDialog},    {"dismiss", 1, 1, kInDialog},
    {"size", 2, 2, kOutside},       {"fresh", 0, 1, kOutside},
};

// A linear search; null for an unknown verb.
const Arity* find_verb(const std::string& verb) {
  for (const Arity& a : kVerbs)
    if (verb == a.verb) return &a;
  return nullptr;
}

// Splits one line into words; false with a message on an unterminated quote.
bool split(const std::string& line, std::vector<std::string>& words, std::string& error) {
  // Blanks are space, tab and carriage return, so a script with CRLF line ends splits like one
  // with LF.
  size_t i = 0, n = line.size();
  while (i < n) {
    while (i < n && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    // '#' starts a comment only where a word would start: a#b stays one word, and inside quotes
    // '#' is literal.
    if (i >= n || line[i] == '#') break;
    std::string word;
    if (line[i] == '"') {
      ++i;
      bool closed = false;
      while (i < n) {
        char c = line[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        if (c == '\\' && i < n && (line[i] == '"' || line[i] == '\\')) c = line[i++];
        word += c;
      }
      if (!closed) {
        error = "unterminated quote";
        return false;
      }
    } else {
      while (i < n && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') word += line[i++];
    }
    // A quoted word may be empty: "" gives an empty argument, which later checks such as the ids
    // and the png file names refuse.
    words.push_back(std::move(word));
  }
  return true;
}

bool is_number(const std::string& s, unsigned long limit) {
  // Digits only and at most ten of them, so signs, blanks and very long strings never reach
  // strtoul; e.g. "65536" with limit 0xFFFF fails.
  if (s.empty() || s.size() > 10) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return std::strtoul(s.c_str(), nullptr, 10) <= limit;
}

// Checks the words a command's numeric arguments need.
bool check_numbers(const ScriptStep& s, std::string& error) {
  // An absent optional argument passes; parse_script has already checked the count.
  auto need = [&](size_t i, unsigned long limit, const char* what) {
    if (i < s.args.size() && !is_number(s.args[i], limit)) {
      error = std::string("\"") + s.args[i] + "\" is not " + what;
      return false;
    }
    return true;
  };
  const std::string& v = s.verb;
  if (v == "wait" || v == "clock") return need(0, 600000, "a time in milliseconds (up to 600000)");
  if (v == "window") return need(1, 600000, "a time in milliseconds (up to 600000)");
  if (v == "menu" || v == "open") {
    for (size_t i = 0; i < s.args.size(); ++i)
      if (!need(i, 0xFFFF, "an item id")) return false;
    return true;
  }
  if (v == "click" || v == "rclick") {
    // A point of the window: x from its left edge, y from its bottom; negative from its right or top edge.
    auto coordinate = [&](size_t i) {
      const std::string& a = s.args[i];
      // A leading '-' is stripped before the check, so "-5" passes and "-" alone fails as an empty
      // number. Each coordinate is limited to 0x7FFF either way.
      if (is_number(a[0] == '-' ? a.substr(1) : a, 0x7FFF)) return true;
      error = "\"" + a + "\" is not a coordinate";
      return false;
    };
    // The table allows one to three arguments, but an x without a y is refused here.
    if (s.args.size() == 2) {
      error = "\"" + v + "\" takes an id and no point or a whole one";
      return false;
    }
    return need(0, 0xFFFF, "an id") && (s.args.size() == 1 || (coordinate(1) && coordinate(2)));
  }
  if (v == "size") return need(0, 0x7FFF, "a width in pels") && need(1, 0x7FFF, "a height in pels");
  if (v == "popup") {
    // ID, then "png FILE" to picture the menu before the choice.
    if (s.args.size() > 1 && (s.args.size() != 3 || s.args[1] != "png" || s.args[2].empty())) {
      error = "a popup answer ends with \"png FILE\" or nothing";
      return false;
    }
    return need(0, 0xFFFF, "an id");
  }
  if (v == "dblclick" || v == "send" || v == "post" || v == "dialog")
    return need(0, 0xFFFF, "an id");
  if (v == "select" || v == "text") return need(0, 0xFFFF, "an id");
  if (v == "expect" || v == "expect-not")
    return need(0, 0xFFFF, "an id") && need(2, 600000, "a time in milliseconds (up to 600000)");
  // The check state is limited to 0, 1 or 2.
  if (v == "check") return need(0, 0xFFFF, "an id") && need(1, 2, "0, 1 or 2");
  if (v == "dismiss") return need(0, 0xFFFF, "a result");
  if (v == "box" || v == "file") {
    // An empty first argument counts as digits, so it fails the id check below.
    bool digits = s.args[0].find_first_not_of("0123456789") == std::string::npos;
    if (v == "file" && s.args[0] != "*" && !need(0, 0xFFFF, "an id or *")) return false;
    if (v == "box" && digits && !need(0, 0xFFFF, "an id")) return false;
    // Anything other than an id or "*" is a pattern. It is compiled here so that a bad pattern
    // fails while the script is parsed.
    if (v == "box" && !digits && s.args[0] != "*") {
      if (s.args[0].size() > 256) {
        error = "a box pattern is longer than 256 characters";
        return false;
      }
      try {
        std::regex check(s.args[0]);
      } catch (const std::regex_error&) {
        error = "\"" + s.args[0] + "\" is not a valid pattern";
        return false;
      }
    }
    // script_button gives 0 for an unknown name.
    if (v == "box" && script_button(s.args[1]) == 0) {
      error = "\"" + s.args[1] + "\" is not a button (ok, cancel, yes, no, retry, abort, ignore, enter)";
      return false;
    }
    if (v == "box") {
      // BUTTON, then "help", then "png FILE", each optional after the button.
      size_t i = 2;
      if (i < s.args.size() && s.args[i] == "help") ++i;
      // e.g. "box 3 ok help png a.png" leaves i at 5, which equals the argument count.
      if (i + 2 == s.args.size() && s.args[i] == "png" && !s.args[i + 1].empty()) i += 2;
      if (i != s.args.size()) {
        error = "a box answer ends with \"help\", \"png FILE\", both or nothing";
        return false;
      }
    }
    // The names after ok or cancel are not checked here.
    if (v == "file" && s.args[1] != "ok" && s.args[1] != "cancel") {
      error = "a file dialog is answered ok or cancel";
      return false;
    }
    return true;
  }
  if (v == "key") {
    for (const std::string& k : s.args) {
      // Each key is parsed only to test it; what it yields is discarded.
      USHORT vk = 0, mods = 0;
      char ch = 0;
      if (!script_key(k, vk, ch, mods)) {
        error = "\"" + k + "\" is not a key";
        return false;
      }
    }
  }
  return true;
}

}  // namespace

// Button names are case-sensitive; 0 means not a button, which is what check_numbers tests for.
ULONG script_button(const std::string& name) {
  static const std::pair<const char*, ULONG> buttons[] = {
      {"ok", MBID_OK},         {"cancel", MBID_CANCEL}, {"abort", MBID_ABORT}, {"retry", MBID_RETRY},
      {"ignore", MBID_IGNORE}, {"yes", MBID_YES},       {"no", MBID_NO},       {"enter", MBID_ENTER},
  };
  for (auto& [n, id] : buttons)
    if (name == n) return id;
  return 0;
}

// Reads "mod+mod+key": any of shift, ctrl and alt, then a printable character, f1 to f12, or a
// named key. All outputs are reset first; on success either vkey or ch is set.
bool script_key(const std::string& name, USHORT& vkey, char& ch, USHORT& mods) {
  static const std::pair<const char*, USHORT> names[] = {
      {"enter", VK_NEWLINE}, {"pad-enter", VK_ENTER}, {"esc", VK_ESC},       {"tab", VK_TAB},
      {"backtab", VK_BACKTAB}, {"space", VK_SPACE},   {"backspace", VK_BACKSPACE}, {"up", VK_UP},
      {"down", VK_DOWN},     {"left", VK_LEFT},       {"right", VK_RIGHT},   {"home", VK_HOME},
      {"end", VK_END},       {"pageup", VK_PAGEUP},   {"pagedown", VK_PAGEDOWN}, {"insert", VK_INSERT},
      {"delete", VK_DELETE},
  };
  vkey = 0;
  ch = 0;
  mods = 0;
  std::string rest = name;
  for (;;) {
    size_t plus = rest.find('+');
    // A '+' as the last character is the key itself: "ctrl++" takes ctrl, leaves "+", then stops
    // at the bound check and yields the character '+'.
    if (plus == std::string::npos || plus + 1 >= rest.size()) break;
    std::string mod = rest.substr(0, plus);
    if (mod == "shift")
      mods |= KC_SHIFT;
    else if (mod == "ctrl")
      mods |= KC_CTRL;
    else if (mod == "alt")
      mods |= KC_ALT;
    else
      return false;
    rest = rest.substr(plus + 1);
  }
  // Printable ASCII without space, which goes by its name. A single letter is always a character,
  // so "f" is the letter, not a function key.
  if (rest.size() == 1 && rest[0] > ' ' && rest[0] < 0x7F) {
    ch = rest[0];
    return true;
  }
  if (rest.size() >= 2 && rest.size() <= 3 && (rest[0] == 'f' || rest[0] == 'F')) {
    std::string digits = rest.substr(1);
    // f0 and leading zeros such as f01 are refused; e.g. "F5" gives VK_F1 + 4.
    if (is_number(digits, 12) && digits != "0" && digits[0] != '0') {
      vkey = USHORT(VK_F1 + std::atoi(digits.c_str()) - 1);
      return true;
    }
  }
  // Key names are matched in lower case only; just the f prefix also takes F.
  for (auto& [n, vk] : names)
    if (rest == n) {
      vkey = vk;
      return true;
    }
  return false;
}

// On any failure steps is left empty and error starts with the line number.
bool parse_script(const std::string& text, std::vector<ScriptStep>& steps, std::string& error) {
  steps.clear();
  if (text.size() > kMaxScript) {
    error = "the script is larger than 1 MB";
    return false;
  }
  // This points at the last element of steps. While it is set, steps go into its block and never
  // into steps, so the pointer keeps pointing at that element.
  ScriptStep* dialog = nullptr;
  size_t pos = 0;
  int line_no = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    std::string line = text.substr(pos, eol - pos);
    // A last line without a newline is still read, and a trailing newline adds no empty extra
    // line.
    pos = eol + 1;
    ++line_no;
    auto fail = [&](const std::string& what) {
      error = "line " + std::to_string(line_no) + ": " + what;
      steps.clear();
      return false;
    };
    if (line.size() > kMaxLine) return fail("line longer than 4096 characters");
    std::vector<std::string> words;
    std::string why;
    if (!split(line, words, why)) return fail(why);
    // Blank and comment-only lines are skipped but still counted, so reported line numbers match
    // the file.
    if (words.empty()) continue;
    ScriptStep step;
    step.line = line_no;
    step.verb = words[0];
    step.args.assign(words.begin() + 1, words.end());
    if (step.verb == "end") {
      if (!dialog) return fail("\"end\" without \"dialog\"");
      if (!step.args.empty()) return fail("\"end\" takes no arguments");
      dialog = nullptr;
      continue;
    }
    const Arity* a = find_verb(step.verb);
    if (!a) return fail("unknown command \"" + step.verb + "\"");
    // dialog is itself kOutside, so a dialog inside a dialog block is refused here and blocks
    // cannot nest.
    if (a->where == kInDialog && !dialog) return fail("\"" + step.verb + "\" outside a dialog block");
    if (a->where == kOutside && dialog)
      return fail("\"" + step.verb + "\" inside a dialog block (missing \"end\"?)");
    int n = int(step.args.size());
    if (n < a->min) return fail("\"" + step.verb + "\" needs more arguments");
    if (a->max >= 0 && n > a->max) return fail("\"" + step.verb + "\" has too many arguments");
    if (!check_numbers(step, why)) return fail(why);
    if (dialog) {
      dialog->block.push_back(std::move(step));
    } else {
      steps.push_back(std::move(step));
      // A new dialog step opens a block; the commands that follow go into it until "end".
      if (steps.back().verb == "dialog") dialog = &steps.back();
    }
  }
  // The error names the unclosed dialog's line rather than the script's last line.
  if (dialog) {
    error = "line " + std::to_string(dialog->line) + ": dialog block without \"end\"";
    steps.clear();
    return false;
  }
  return true;
}

}  // namespace pmtest
