// The installer: started from its kit, whose directory is its own.
#include "install_ui/ui.h"

namespace {

void exit_routine(ULONG) {
  install_ui::installer_exit();
  DosExitList(EXLST_EXIT, nullptr);
}

}  // namespace

int main() {
  DosExitList(EXLST_ADD, exit_routine);
  return install_ui::installer_main();
}
