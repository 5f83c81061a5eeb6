// The installer program: start-up, the main window with READ.ME, the status
// and update dialogs, every message box, and the exit routine.
#pragma once

#include <string>
#include <vector>

#include "install/install.h"
#include "os2/os2.h"

namespace install_ui {

// Messages of the main thread (WM_USER + n).
constexpr ULONG WM_INST_MAIN_START = 4106;      // to the main client: READ.ME, then Install
constexpr ULONG WM_INST_WORK_ENDED = 4107;      // to the main client: the status or update dialog ended
constexpr ULONG WM_INST_SHOW_STATUS = 4108;     // to the main client: load the status dialog
constexpr ULONG WM_INST_OPTIONS_CANCEL = 4109;  // to the main client: the options were cancelled
constexpr ULONG WM_INST_SHOW_UPDATE = 4114;     // to the main client: show the update dialog

// The longest text of a message, its NUL included.
constexpr size_t kMessageRoom = 340;

// A message's text with its inserts: each placeholder ("%s", "%d", "%c",
// "%ld") takes the next insert as it stands; a missing one leaves nothing.
// The result is cut to kMessageRoom - 1 bytes, never past a double-byte
// character's lead byte.
std::string format_message(const std::string& text, const std::vector<std::string>& inserts);

// The buttons and icon of a message id (MB_*), without the movable and Help bits.
ULONG message_style(ULONG id);

// Loads the id's text, formats the inserts into it and shows the box with
// the title string as caption; with a help instance the box has Help and the
// message id as window id (not for 7, 31, 71, 76, 77, 78, 224). The button pressed.
ULONG show_message(HWND owner, ULONG id, const std::vector<std::string>& inserts = {});

// The program, run on the calling thread: the process's exit code (0, or -1
// after a start-up failure, 1 when the logo's title cannot be loaded). The
// kit is the program's own directory unless kit_dir (ending with its
// separator) names another.
int installer_main(const std::string& kit_dir = "");

// The exit routine's work: ends a running unpacker, puts back the files of
// the kit's name it replaced (KITSET.INI, KITSET.HLP, ZUPKA.EXE), and
// releases the windows, the queue and the program's state. Runs once per run.
void installer_exit();

}  // namespace install_ui
