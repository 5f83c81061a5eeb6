// Fuzz target: the default printer's profile entries as the print thread
// reads them; the input is PM_SPOOLER's PRINTER, a NUL, then the printer's
// description.
#include <cstdint>
#include <string>

#include "vorndale_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string printer = input.substr(0, nul);
  const std::string description = nul == std::string::npos ? std::string() : input.substr(nul + 1);
  vorndale_app::PrinterDescription out;
  if (vorndale_app::parsePrinterDescription(printer, description, out) &&
      (out.driver.empty() || out.queue.empty() || out.name.empty()))
    __builtin_trap();
  return 0;
}
