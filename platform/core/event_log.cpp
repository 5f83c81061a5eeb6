// The entry point of the layer's event log (toolset/event_log.h).
#include "toolset/event_log.h"

#include <atomic>

namespace toolset {
namespace {
std::atomic<EventSink> g_sink{nullptr};
}  // namespace

void set_event_sink(EventSink sink) { g_sink.store(sink, std::memory_order_release); }

void log_event(const std::string& kind, const std::string& line) {
  if (EventSink sink = g_sink.load(std::memory_order_acquire)) sink(kind, line);
}

}  // namespace toolset
