// The switch list's file: its records and their text form.
#pragma once

#include <string>
#include <vector>

#include "os2/pmwin.h"

namespace pm::switchlist {

struct Entry {
  ULONG hsw = 0;
  ULONG pid = 0;
  // The process's start time (clock ticks after boot), which tells it from
  // a later process given the same id; 0 when it could not be read.
  unsigned long long started = 0;
  ULONG hwnd = 0;
  ULONG visibility = 0;
  ULONG jump = 0;
  std::string title;  // at most MAXNAMEL bytes
};

struct List {
  ULONG next = 1;
  std::vector<Entry> entries;
};

// Reads the file's text; bad lines are skipped (false when there were any).
bool parse(const std::string& text, List& list);
std::string format(const List& list);
std::string escape(const std::string& s);
std::string unescape(const std::string& s);

}  // namespace pm::switchlist
