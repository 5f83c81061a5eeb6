// The program's state, builder requests, the program message boxes by type,
// the ":n" window title and the window position kept in the private profile.
#include <cstdio>
#include <cstring>
#include <vector>

#include "os2/os2.h"
#include "trace_common.h"
#include "vorndale_app.h"
#include "vorndale_internal.h"

namespace vorndale_app {

// A function-local static, so every caller in the process shares one state, built on first use.
ProgramState& programState() {
  static ProgramState state;
  return state;
}

// The buffer starts zeroed, so a string that fails to load comes back as "", and a loaded one is
// cut to fit the 256-byte buffer.
std::string loadString(ULONG id, HAB hab) {
  char text[256] = {};
  WinLoadString(hab, 0, id, sizeof text, text);
  return text;
}

// Falls back to the desktop's anchor block while the shared state has no hab yet.
std::string loadString(ULONG id) {
  return loadString(id, programState().hab ? programState().hab : WinQueryAnchorBlock(HWND_DESKTOP));
}

std::string titled(const std::string& text) { return loadString(kStringTitlePrefix) + " " + text; }

// With no builder queue nothing is allocated and false is returned. A posted request travels with
// the message and is counted in requests_pending. If the post fails, the request is deleted here.
bool postBuilderRequest(ULONG code, HWND graph, ULONG node) {
  const HMQ queue = programState().builder_queue;
  if (!queue) return false;
  auto* request = new vorndale::BuilderRequest;
  request->graph = graph;
  request->node = node;
  if (WinPostQueueMsg(queue, vorndale::kBuilderRequest, MPFROMLONG(code), MPFROMP(request))) {
    ++programState().requests_pending;
    return true;
  }
  delete request;
  return false;
}

// True while any posted request is still counted as pending.
bool builderBusy() { return programState().requests_pending > 0; }

// ---- Program messages ----
namespace {

struct MessageType {
  ULONG caption;
  ULONG icon;
};
// Indexed by message type 0 to 5, giving the caption's string id and the box's icon. Types 4 and 5
// share a caption but differ in icon.
constexpr MessageType kMessageTypes[] = {
    {11069, MB_INFORMATION}, {11070, MB_CRITICAL}, {11071, MB_WARNING},
    {11072, MB_WARNING},     {11073, MB_CRITICAL}, {11073, MB_WARNING},
};

}  // namespace

ULONG showProgramMessage(HWND owner, int type, const std::string& text) {
  // Any type outside the table is shown as type 1; for example, type 6 or -1 gets type 1's caption
  // and critical icon.
  if (type < 0 || type >= int(std::size(kMessageTypes))) type = 1;
  const MessageType& t = kMessageTypes[type];
  const std::string caption = titled(loadString(t.caption));
  return WinMessageBox(HWND_DESKTOP, owner, text.c_str(), caption.c_str(), 1, MB_OK | t.icon);
}

// ---- Window title ----
std::string numberedTitle(const std::string& title, const std::vector<std::string>& others) {
  unsigned long largest = 0;
  bool counted = false;
  for (const std::string& other : others) {
    // Any entry that starts with the title counts, including longer names without ":", which count
    // as 1; a shorter entry never matches.
    if (other.compare(0, title.size(), title) != 0) continue;
    unsigned long number = 1;
    if (other.size() > title.size() && other[title.size()] == ':') {
      // The digits after ":" (none counts 0, as a conversion of nothing gives).
      number = 0;
      for (std::size_t i = title.size() + 1; i < other.size() && other[i] >= '0' && other[i] <= '9'; ++i) {
        number = number * 10 + ULONG(other[i] - '0');
        // Stops reading digits once the number passes 0xFFFFFFF, so the next step of number * 10
        // cannot overflow 32 bits.
        if (number > 0xFFFFFFF) break;
      }
    }
    counted = true;
    if (number > largest) largest = number;
  }
  // Example: title "T" with others {"T", "T:3"} counts 1 and 3, so the result is "T:4"; with no
  // match the title stays bare.
  if (!counted) return title;
  return title + ":" + std::to_string(largest + 1);
}

void setWindowTitle(HWND frame, const std::string& title) {
  std::string result = title;
  const HSWITCH own = WinQuerySwitchHandle(frame, 0);
  SWCNTRL own_entry{};
  // Without the frame's own switch entry there is no process id to exclude, so the title is set
  // unnumbered.
  if (own && WinQuerySwitchEntry(own, &own_entry) == 0) {
    const HAB hab = WinQueryAnchorBlock(frame);
    const ULONG count = WinQuerySwitchList(hab, nullptr, 0);
    // Room for one entry more than the first count, and the loop below stops at both got and
    // count.
    std::vector<BYTE> block(sizeof(SWBLOCK) + (count + 1) * sizeof(SWENTRY));
    auto* list = reinterpret_cast<PSWBLOCK>(block.data());
    const ULONG got = WinQuerySwitchList(hab, list, ULONG(block.size()));
    std::vector<std::string> others;
    for (ULONG i = 0; i < got && i <= count; ++i) {
      const SWCNTRL& c = list->aswentry[i].swctl;
      if (c.idProcess == own_entry.idProcess) continue;
      others.emplace_back(c.szSwtitle, strnlen(c.szSwtitle, sizeof c.szSwtitle));
    }
    result = numberedTitle(title, others);
  }
  WinSetWindowText(frame, result.c_str());
}

// ---- Preferences ----
void encodePreferences(const Preferences& prefs, BYTE out[kPreferencesSize]) {
  // Each of x, y, cx, cy becomes two bytes, low byte first; for example -1 becomes 0xFF 0xFF.
  const std::int16_t values[4] = {prefs.x, prefs.y, prefs.cx, prefs.cy};
  for (int i = 0; i < 4; ++i) {
    const auto v = std::uint16_t(values[i]);
    out[2 * i] = BYTE(v & 0xFF);
    out[2 * i + 1] = BYTE(v >> 8);
  }
}

Preferences decodePreferences(const BYTE in[kPreferencesSize]) {
  auto value = [&](int i) { return std::int16_t(std::uint16_t(in[2 * i] | (in[2 * i + 1] << 8))); };
  return Preferences{value(0), value(1), value(2), value(3)};
}

namespace {

// The private profile's location; without one the user is told to run the
// trace recorder first and the program ends.
bool profileLocation(std::string& path) {
  // Only a query result of 1 with a non-empty location counts as found.
  if (trace_common::queryIniLocation() == 1 && trace_common::iniLocation()[0] != '\0') {
    path = trace_common::iniLocation();
    return true;
  }
  DosBeep(250, 100);
  std::string text = loadString(kStringNoIniFile) + loadString(kStringRunSylvoFirst);
  // The joined message is cut to 127 characters.
  if (text.size() > 127) text.resize(127);
  WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, text.c_str(), "", 0, MB_OK);
  return false;
}

}  // namespace

int loadPreferences(const std::string& programPath, Preferences& prefs) {
  std::string path;
  if (!profileLocation(path)) return kPrefsNoLocation;
  const HINI ini = PrfOpenProfile(WinQueryAnchorBlock(HWND_DESKTOP), path.c_str());
  if (!ini) return kPrefsNotRead;
  BYTE bytes[kPreferencesSize] = {};
  ULONG size = sizeof bytes;
  int result = kPrefsNotRead;
  // A missing entry leaves prefs untouched. An entry of another size resets them to defaults. Both
  // cases return kPrefsNotRead.
  if (PrfQueryProfileData(ini, programPath.c_str(), kPreferencesKey, bytes, &size)) {
    if (size == kPreferencesSize) {
      prefs = decodePreferences(bytes);
      result = kPrefsRead;
    } else {
      prefs = Preferences{};
    }
  } else if (PrfQueryProfileSize(ini, programPath.c_str(), kPreferencesKey, &size)) {
    prefs = Preferences{};  // an entry of another size
  }
  PrfCloseProfile(ini);
  return result;
}

int savePreferences(const std::string& programPath, HWND frame, Preferences& prefs) {
  std::string path;
  if (!profileLocation(path)) return kPrefsNoLocation;
  SWP swp{};
  // A minimized or maximized frame keeps the previous prefs, so only a normal position is stored;
  // each coordinate is truncated to 16 bits.
  if (WinQueryWindowPos(frame, &swp) && !(swp.fl & (SWP_MINIMIZE | SWP_MAXIMIZE)))
    prefs = Preferences{std::int16_t(swp.x), std::int16_t(swp.y), std::int16_t(swp.cx), std::int16_t(swp.cy)};
  const HINI ini = PrfOpenProfile(WinQueryAnchorBlock(HWND_DESKTOP), path.c_str());
  if (!ini) return kPrefsNotRead;
  BYTE bytes[kPreferencesSize];
  encodePreferences(prefs, bytes);
  const BOOL written = PrfWriteProfileData(ini, programPath.c_str(), kPreferencesKey, bytes, sizeof bytes);
  PrfCloseProfile(ini);
  // Success reuses kPrefsRead.
  return written ? kPrefsRead : kPrefsNotRead;
}

}  // namespace vorndale_app
