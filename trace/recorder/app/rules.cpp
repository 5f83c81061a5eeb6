// The start-up's and the dialogs' rules that need no window: default trace
// file, parameter string, Buffer Control text, call-depth paging and the
// diagram selection's buttons.
#include <cctype>
#include <cstdio>

#include "ksylvo_app.h"

namespace ksylvo_app {

std::string defaultTraceFile(const std::string& executablePath) {
  // Only a dot in the last component starts an extension: "bin/prog" gives
  // "bin/PROG.TRC", not the directory's name. The file's name is upper-cased;
  // the directories keep their case, since the host opens them by it.
  const std::size_t last_separator = executablePath.find_last_of("\\/:");
  const std::size_t name_at = last_separator == std::string::npos ? 0 : last_separator + 1;
  const std::size_t dot = executablePath.rfind('.');
  const bool has_extension = dot != std::string::npos && dot != 0 && dot > name_at;
  std::string name = executablePath.substr(name_at, (has_extension ? dot : executablePath.size()) - name_at);
  for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
  return executablePath.substr(0, name_at) + name + ".TRC";
}

std::string joinParameters(const std::vector<std::string>& arguments) {
  std::string out;
  for (const std::string& a : arguments) {
    if (!out.empty()) out += ' ';
    if (!a.empty() && a.find_first_of(" \t\"") == std::string::npos) {
      out += a;
      continue;
    }
    out += '"';
    for (char c : a) {
      if (c == '"') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out;
}

std::string bufferControlText(const std::string& templ, int bufferSize, bool timeStamps, const std::string& stampsOn,
                              const std::string& stampsOff) {
  const long calls = long(bufferSize) * 65536 / (timeStamps ? 14 : 6);
  char count[32];
  std::snprintf(count, sizeof count, "%ld,%03ld", calls / 1000, calls % 1000);
  const std::string pieces[] = {std::to_string(bufferSize * 64) + "K", count, timeStamps ? stampsOn : stampsOff};
  std::string out;
  std::size_t next = 0;
  for (char c : templ) {
    if (c == '%' && next < 3)
      out += pieces[next++];
    else
      out += c;
  }
  return out;
}

int pageCallDepth(int value, bool up) {
  const int moved = (value + (up ? 15 : -15)) % 129;
  return moved < 0 ? moved + 129 : moved;
}

DiagramChoice diagramChoice(const std::string& summary, bool timeStamps, bool largeTrace, bool overOneHour) {
  const bool events = !summary.empty() && summary[0] != '0';
  DiagramChoice c;
  c.buttons = {
      {502, "MIRVEL.EXE", false, events},
      {503, "PEMBRAL.EXE", true, events && !largeTrace},
      {504, "VOSK.EXE", true, timeStamps && events && !largeTrace && !overOneHour},
      {505, "VORNDALE.EXE", true, events},
      {506, "TALORIN.EXE", true, timeStamps && events && !overOneHour},
  };
  c.largeBox = largeTrace;
  c.noEventsBox = !events;
  return c;
}

}  // namespace ksylvo_app
