// A module the loading tests load: one export by name, and a count of how
// often its constructor ran.
extern "C" {
__attribute__((visibility("default"))) int fixture_starts = 0;
__attribute__((visibility("default"))) int fixture_answer(int x) { return x * 2 + 1; }
}

namespace {
__attribute__((constructor)) void start() { ++fixture_starts; }
}  // namespace
