// The layer's event log: services report what they did (a session started,
// an alarm sounded) as a kind and a line. The core holds only the entry
// point; the window system registers the sink that keeps the lines, so the
// core never calls into the window system. Without a sink, events are dropped.
#pragma once

#include <string>

namespace toolset {

using EventSink = void (*)(const std::string& kind, const std::string& line);

// Replaces the sink (nullptr: none). Safe to call from any thread.
void set_event_sink(EventSink sink);
// Hands the event to the sink, if there is one. Call it with no layer lock held.
void log_event(const std::string& kind, const std::string& line);

}  // namespace toolset
