// The option dialogs: the previous installation, the options and libraries
// dialogs, the checks before installing and the verification path.
#include "program.h"

namespace install_ui {

namespace {
char g_mode = 0;
}

char update_mode() { return g_mode; }

void open_options(bool) {}

}  // namespace install_ui
