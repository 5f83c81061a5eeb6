// Internal to VORNDALE's program side: helpers its files share.
#pragma once

#include <string>

#include "os2/os2.h"

namespace vorndale_app {

// String `id` of the program's resources ("" when it is missing), loaded
// through the main thread's anchor block or the one given.
std::string loadString(ULONG id);
std::string loadString(ULONG id, HAB hab);
// The program title prefix (string 11003), a blank and `text`.
std::string titled(const std::string& text);

// The default printer as the profiles describe it: `printer` is
// PM_SPOOLER's PRINTER ("NAME;..."), `description` the printer's entry in
// PM_SPOOLER_PRINTER, fields separated by ";": the driver is the second
// field up to ".", "," or ";", the device what follows its first "." up to
// "," or ";", the queue the third field up to ".", "," or ";". False when
// the name, the driver or the queue is missing.
struct PrinterDescription {
  std::string name, driver, device, queue;
};
bool parsePrinterDescription(const std::string& printer, const std::string& description, PrinterDescription& out);

}  // namespace vorndale_app
