// The thread's last-error slot (toolset/last_error.h).
#include "toolset/last_error.h"

namespace toolset {

uint32_t& thread_last_error() {
  thread_local uint32_t value = 0;
  return value;
}

}  // namespace toolset
