// Fuzz target: the TraceMarks reader on arbitrary stored bytes; what it
// reads keeps only the bits 0x90, fits in what it consumed, and reads back
// the same after writing. The records then go onto a small outline: every
// executable stays collapsed, the trigger count matches the trigger marks,
// and no function is both a trigger and disabled.
#include <cstdint>
#include <cstdlib>

#include "ksylvo_app.h"

namespace {

using ksylvo_app::OutlineNode;
using ksylvo_app::OutlineSource;

class Source final : public OutlineSource {
 public:
  std::vector<Item> modules() override { return {{"C:\\P\\PROG.EXE", 3}, {"C:\\P\\LIB.DLL", 3}, {"C:\\P\\X.DLL", 0}}; }
  std::string moduleBaseName(std::size_t module) override {
    return module == 1 ? "PROG.EXE" : module == 2 ? "LIB.DLL" : "X.DLL";
  }
  std::vector<Item> objectFiles(std::size_t module) override {
    if (module == 1) return {{"main.obj", 3}, {"a", 3}, {"plain.obj", 0}};
    if (module == 2) return {{"lib.obj", 3}};
    return {};
  }
  std::vector<Item> functions(std::size_t, std::size_t objectFile) override {
    if (objectFile == 1) return {{"main", 0x21}, {"a", 0x21}, {"b", 0x01}, {"c", 0}};
    if (objectFile == 2) return {{"a", 0x21}};
    return {};
  }
  int activateModuleHooks(std::size_t, bool) override { return 1; }
  int setFunctionHook(std::size_t, std::size_t, std::size_t, bool, bool) override { return 1; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto records = ksylvo_app::decodeTraceMarks(data, size);
  for (const auto& r : records)
    if (r.marks & ~0x90) std::abort();
  const auto back = ksylvo_app::encodeTraceMarks(records);
  if (back.size() > size) std::abort();
  if (ksylvo_app::decodeTraceMarks(back.data(), back.size()) != records) std::abort();

  ksylvo_app::buildOutline(std::make_unique<Source>());
  ksylvo_app::applyMarkRecords(records);
  int triggers = 0;
  for (const OutlineNode& e : ksylvo_app::outlineExecutables()) {
    if (e.rows != 2 || (e.flags & ksylvo_app::kNodeExpanded)) std::abort();
    for (const OutlineNode& o : e.children)
      for (const OutlineNode& f : o.children) {
        if (f.flags & ksylvo_app::kNodeTrigger) {
          ++triggers;
          if (f.flags & ksylvo_app::kNodeDisabled) std::abort();
        }
      }
  }
  if (triggers != ksylvo_app::triggerCount()) std::abort();
  ksylvo_app::outlineMarkRecords();
  return 0;
}
