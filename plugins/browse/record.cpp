// The browse options record and the browser's parameter string.
//
//   0   8  signature "ZEQCKTVL"        8   6  version "020000" (no NUL)
//   16 .. 25  five 16-bit choices; 44 .. 59  four 32-bit string offsets
//   72        the four strings with their NULs
//
// Every offset is checked against the record's length and must lie past the
// header; every string must end inside the record.
#include <cstring>

#include "browse/browse.h"

namespace browseopt {

namespace {

// The first eight bytes of every record; classify_record checks them before the version.
constexpr char kSignature[] = "ZEQCKTVL";
// Compared without its NUL at bytes 8..13.
constexpr char kVersion[] = "020000";
// Browser-file directories at 44, exclude headers at 48, file masks at 52, source directories at
// 56.
constexpr size_t kOffsetFields[kStringCount] = {44, 48, 52, 56};  // by StringIndex

uint32_t read_u32(std::span<const uint8_t> r, size_t at) {
  // Little-endian. The top byte is widened to uint32_t first, so shifting it by 24 stays unsigned.
  return r[at] | r[at + 1] << 8 | r[at + 2] << 16 | static_cast<uint32_t>(r[at + 3]) << 24;
}

bool option_letter(char c) {
  // ORing 0x20 folds ASCII capitals to lower case, so "/X" and "/x" are both taken as options.
  c = static_cast<char>(c | 0x20);
  return c == 'b' || c == 'x' || c == 's' || c == 'f' || c == 'v';
}

}  // namespace

const Header& default_header() {
  static const Header h = [] {
    Header d{};
    std::memcpy(d.data(), kSignature, 8);
    std::memcpy(d.data() + 8, kVersion, 6);
    // Byte 14 is set to 1 and every choice is 0, so the defaults compose to "-Fvall -Fe+ -Fm+ -Fd+
    // -V0".
    d[14] = 1;
    return d;
  }();
  return h;
}

Options default_options() { return Options{default_header(), {}}; }

RecordKind classify_record(std::span<const uint8_t> record) {
  if (record.size() < kHeaderSize || std::memcmp(record.data(), kSignature, 8) != 0)
    return RecordKind::bad_length_or_signature;
  return std::memcmp(record.data() + 8, kVersion, 6) == 0 ? RecordKind::current : RecordKind::bad_version;
}

std::vector<std::string> list_entries(const std::string& list) {
  std::vector<std::string> out;
  size_t start = 0;
  // Runs while start <= size, so an empty list takes one pass and yields nothing, and a trailing
  // ';' adds an empty entry that is dropped.
  while (start <= list.size()) {
    size_t end = start;
    // Double-byte characters are stepped over whole.
    while (end < list.size() && list[end] != ';' && list[end] != '\n') {
      const unsigned char c = static_cast<unsigned char>(list[end]);
      // A lead byte takes its trail byte with it, so a trail byte equal to ';' does not split; a
      // lead byte in the last position steps only one.
      end += support::dbcs_active != 0 && support::dbcs_lead_table[c] != 0 && end + 1 < list.size() ? 2 : 1;
    }
    std::vector<char> entry(list.begin() + static_cast<std::ptrdiff_t>(start),
                            list.begin() + static_cast<std::ptrdiff_t>(std::min(end, list.size())));
    entry.push_back('\0');
    support::trim_blanks(entry.data());
    // A carriage return before a line feed ends the entry too.
    std::string text = entry.data();
    while (!text.empty() && text.back() == '\r') text.pop_back();
    if (!text.empty()) out.push_back(text);
    // Steps past the separator; after the last entry start becomes size + 1 and the loop ends. For
    // example, "a;;b" gives "a" and "b".
    start = end + 1;
  }
  return out;
}

std::vector<std::string> mask_words(const std::string& masks) {
  std::vector<std::string> out;
  std::string word;
  bool quoted = false;
  for (char c : masks) {
    // Quotes stay in the word and only toggle whether a blank splits. For example, "\"my
    // files/x.tvl\" z.tvl" gives two words, the first still quoted.
    if (c == '"') quoted = !quoted;
    if (c == ' ' && !quoted) {
      if (!word.empty()) out.push_back(word);
      word.clear();
      continue;
    }
    word += c;
  }
  if (!word.empty()) out.push_back(word);
  return out;
}

int entry_refusal(const std::string& entry, bool mask) {
  size_t first = 0, last = entry.size();
  // At most one quote is stripped at each end; any quote left between them, or any CR or LF,
  // refuses with 1.
  if (last > 0 && entry[0] == '"') first = 1;
  if (last > first && entry[last - 1] == '"') --last;
  if (entry.find('"', first) < last || entry.find_first_of("\r\n") != std::string::npos) return 1;
  if (mask) {
    // Copied as it stands, a word's quotes must pair up around it.
    if ((first == 1) != (last < entry.size()) || entry == "\"") return 1;
    const std::string bare = entry.substr(first, last - first);
    // "/home/x.tvl" passes because 'h' is not an option letter; "/Xfoo" and "?" return 2.
    if (bare == "?" || (!bare.empty() && bare[0] == '-') ||
        (bare.size() >= 2 && bare[0] == '/' && option_letter(bare[1])))
      return 2;
  }
  return 0;
}

int value_refusal(const std::string& value, bool masks, std::string* culprit) {
  // For masks a line end anywhere refuses the whole value, which becomes the culprit.
  if (masks && value.find_first_of("\r\n") != std::string::npos) {
    if (culprit != nullptr) *culprit = value;
    return 1;
  }
  for (const std::string& entry : masks ? mask_words(value) : list_entries(value))
    if (int why = entry_refusal(entry, masks); why != 0) {
      if (culprit != nullptr) *culprit = entry;
      return why;
    }
  return 0;
}

uint32_t check_values(const Options& o) {
  // The upper bounds match the radio runs: 4 scopes, three 2-way signs and 3 verbosities.
  if (o.choice(kVariables) > 3 || o.choice(kEnumerators) > 1 || o.choice(kMacros) > 1 || o.choice(kTypedefs) > 1 ||
      o.choice(kVerbosity) > 2)
    return kMsgBadRecord;
  for (size_t i = 0; i < kStringCount; ++i)
    if (value_refusal(o.strings[i], i == kFileMasks, nullptr) != 0) return kMsgBadRecord;
  return 0;
}

uint32_t relocate_options(std::span<const uint8_t> record, Options& out) {
  if (classify_record(record) != RecordKind::current) return kMsgBadRecord;
  Options o;
  // The whole header is copied, including bytes serialise_options later overwrites.
  std::memcpy(o.header.data(), record.data(), kHeaderSize);
  for (size_t i = 0; i < kStringCount; ++i) {
    const uint32_t offset = read_u32(record, kOffsetFields[i]);
    if (offset == 0) continue;
    if (offset < kHeaderSize || offset >= record.size()) return kMsgBadRecord;
    // The search is bounded by the record's end, and strings may share bytes when offsets overlap.
    const void* nul = std::memchr(record.data() + offset, 0, record.size() - offset);
    if (nul == nullptr) return kMsgBadRecord;
    o.strings[i].assign(reinterpret_cast<const char*>(record.data() + offset),
                        static_cast<const uint8_t*>(nul) - (record.data() + offset));
  }
  if (check_values(o) != 0) return kMsgBadRecord;
  // out is written only here, after every check has passed.
  out = std::move(o);
  return 0;
}

std::vector<uint8_t> serialise_options(const Options& o) {
  std::vector<uint8_t> out(o.header.begin(), o.header.end());
  const Header& d = default_header();
  // Signature, version and bytes 14..15 always come from the defaults, so a written record is
  // always current; only the choices at 16..25 come from the options.
  std::memcpy(out.data(), d.data(), 16);
  for (size_t i = 26; i < kHeaderSize; ++i) out[i] = 0;
  for (size_t i : {kBrowserDirs, kExcludeHeaders, kFileMasks, kSourceDirs}) {
    // Each string goes where the record currently ends. For example, "bin", "a.h", "x.tvl", "src"
    // land at 72, 76, 80 and 86, giving 90 bytes.
    const uint32_t offset = static_cast<uint32_t>(out.size());
    for (int b = 0; b < 4; ++b) out[kOffsetFields[i] + b] = static_cast<uint8_t>(offset >> (8 * b));
    out.insert(out.end(), o.strings[i].begin(), o.strings[i].end());
    out.push_back(0);
  }
  return out;
}

namespace {

struct Command {
  char* buffer;
  size_t capacity;
  size_t length = 0;
  bool text(const std::string& t) {
    // An append needs the text, its NUL and one more byte. For example, a 32-character command
    // fits in 34 bytes but not in 33. A refused append leaves the buffer unchanged.
    if (length + t.size() + 1 >= capacity) return false;
    std::memcpy(buffer + length, t.data(), t.size());
    length += t.size();
    buffer[length] = '\0';
    return true;
  }
};

std::string quoted(const std::string& entry) {
  std::string q = entry;
  // Callers pass entries of list_entries, which are never empty. "a.h" becomes "\"a.h\"", and an
  // already quoted entry is kept.
  if (q.front() != '"') q.insert(q.begin(), '"');
  if (q.size() < 2 || q.back() != '"') q.push_back('"');
  return q;
}

// The entries in double quotes, separated by ';', then a blank.
bool quoted_list(Command& cmd, const std::string& list) {
  std::string text;
  for (const std::string& entry : list_entries(list)) {
    if (!text.empty()) text += ';';
    text += quoted(entry);
  }
  // A list with no entries adds nothing.
  return text.empty() || cmd.text(text + " ");
}

}  // namespace

uint32_t compose_browse_command(const Options& o, size_t capacity, char* buffer, file_list* files,
                                size_t* length) {
  if (buffer == nullptr || capacity == 0) return 8;
  buffer[0] = '\0';
  Command cmd{buffer, capacity};
  // The index is masked with 3, so even an unchecked choice stays inside the table.
  static const char* const kScopes[] = {"all ", "none ", "global ", "member+global "};
  // Only choice 1 turns a switch off; any other value writes '+'.
  auto sign = [&](size_t at) { return o.choice(at) == 1 ? "- " : "+ "; };
  const uint32_t verbosity = o.choice(kVerbosity);
  bool ok = cmd.text("-Fv") && cmd.text(kScopes[o.choice(kVariables) & 3]) && cmd.text("-Fe") &&
            cmd.text(sign(kEnumerators)) && cmd.text("-Fm") && cmd.text(sign(kMacros)) && cmd.text("-Fd") &&
            cmd.text(sign(kTypedefs)) && cmd.text(verbosity == 1 ? "-V1 " : verbosity == 2 ? "-V2 " : "-V0 ");
  // Lists without entries, e.g. ";;", add no switch.
  if (ok && !list_entries(o.strings[kExcludeHeaders]).empty())
    ok = cmd.text("-X") && quoted_list(cmd, o.strings[kExcludeHeaders]);
  if (ok && !list_entries(o.strings[kSourceDirs]).empty())
    ok = cmd.text("-S") && quoted_list(cmd, o.strings[kSourceDirs]);
  if (ok && !list_entries(o.strings[kBrowserDirs]).empty())
    ok = cmd.text("-B") && quoted_list(cmd, o.strings[kBrowserDirs]);
  // The masks as they stand: the browser splits them at blanks.
  if (ok && !o.strings[kFileMasks].empty()) ok = cmd.text(o.strings[kFileMasks] + " ");
  // The leading blank doubles the one after the last piece; this is the "  %a %z" seen in the
  // tests.
  if (ok) ok = cmd.text(" %a %z");
  if (!ok) return 8;
  // Files are marked used only when the whole command fitted.
  if (files != nullptr) {
    for (uint32_t i = 0; i < files->count; ++i) files->files[i].flags = kFileUsed;
    files->used_count = files->count;
  }
  if (length != nullptr) *length = cmd.length;
  return 0;
}

}  // namespace browseopt
