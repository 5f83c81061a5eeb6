/*
 * Turns a FAT last-write date and two-second time into seconds since 1970 by filling a local
 * std::tm and letting mktime settle daylight saving.
 */
#include "util/file_time.h"

#include <ctime>

namespace browser {

std::int32_t file_time_seconds(FDATE date, FTIME time) {
  std::tm lt{};
  lt.tm_year = date.year + 80;
  lt.tm_mon = date.month - 1;
  lt.tm_mday = date.day;
  lt.tm_hour = time.hours;
  lt.tm_min = time.minutes;
  lt.tm_sec = time.twosecs * 2;
  lt.tm_isdst = -1;
  return static_cast<std::int32_t>(std::mktime(&lt));
}

}  // namespace browser
