// Last-write times as the engine and the loader show them.
#pragma once

#include <cstdint>

#include "os2/bsedos.h"

namespace browser {

// Seconds since 1970 of a FAT last-write date and time taken as local time,
// as the C runtime's stat gives them.
std::int32_t file_time_seconds(FDATE date, FTIME time);

}  // namespace browser
