// Helpers both trace programs carry: message boxes from the message table,
// the help instance and the Help menu commands, the program's own directory,
// full file names, starting a diagram program as a session, the logo window
// class, dialog placement and the private profile's location (the Profile
// Directory dialog 900).
//
// Everything runs on the calling thread, the program's PM thread. The help
// instance and the stored profile location are process-wide.
#pragma once

#include <string>

#include "os2/os2.h"

namespace trace_common {

// ---- Resource ids both programs define ----
constexpr ULONG kStringHelpLibrary = 1;  // "QVRNSYLV.HLP"
constexpr ULONG kStringHelpTitle = 2;    // "SYLVO Help"
constexpr ULONG kHelpTable = 1000;

// Message-table ids.
constexpr ULONG kMsgHelpManager = 1;
constexpr ULONG kMsgLoadString = 2;
constexpr ULONG kMsgHelpPanel = 4;
constexpr ULONG kMsgUnsupportedLinker = 14;

// The Profile Directory dialog.
constexpr ULONG kDlgProfileDirectory = 900;
constexpr ULONG kIdProfileName = 901;
constexpr ULONG kIdProfileOk = 902;
constexpr ULONG kIdProfileCancel = 903;
constexpr ULONG kIdDialogHelp = 101;

// The message box answer when a message cannot be loaded.
constexpr USHORT kMessageError = 0xFFFF;

// Loads message `id` (at most 49 characters) and shows it in a box owned by
// `owner`, no title, window id 1001, style `style`, after the error alarm
// when `alarm` is set. Returns the button pressed; a message the table lacks
// sounds the alarm and returns kMessageError without a box.
USHORT showTableMessage(HWND owner, ULONG id, ULONG style, bool alarm);

// ---- Help ----
// Creates the help instance from help table 1000, strings 1 and 2, and
// associates it with `mainFrame`. Returns 0 on success; a failure is reported
// once (message 2 owned by `failureOwner`, or message 1 with alarm) and
// leaves every help command silent.
int createHelp(HWND failureOwner, HWND mainFrame);
bool helpEnabled();
HWND helpInstance();
// Help > Using help, General help, Keys help and Help index; `owner` owns the
// failure message (4).
void helpUsing(HWND unused, HWND owner);
void helpGeneral(HWND unused, HWND owner);
void helpKeys(HWND unused, HWND owner);
void helpIndex(HWND unused, HWND owner);
void showHelpPanel(USHORT panel);
void destroyHelp();

// ---- Files and programs ----
// Copies the running program's directory up to and including its last
// separator ("\" or "/") into `buffer` (no NUL) and returns the number of
// characters; 0 when the path has no separator or does not fit `size`.
USHORT ownDirectory(char* buffer, ULONG size);
// The file's name as the search along strings 8701 and 8702 (current
// directory first) finds it, else the name as given. `result` holds 260.
char* fullFileName(char* result, const char* name);
// fullFileName of `name` written after the text already in `buffer` (260).
char* appendFullFileName(char* buffer, const char* name);
// The parameter string that hands `argument` to a program as one argument.
std::string quoteArgument(const std::string& argument);
// Starts `program` as an independent foreground session with `traceFile` as
// its one (quoted) argument. The program is taken from the running program's
// directory, else by its bare name through the system's lookup; never from
// the current directory. Returns DosStartSession's code.
APIRET startDiagramProgram(const char* program, const char* traceFile);

// ---- Logo ----
// Registers the logo window class "ZEQlogo" (CS_SIZEREDRAW, no words).
BOOL registerLogoClass(HAB hab);
MRESULT EXPENTRY traceLogoWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
// Draws the logo, filled in pale grey, in the largest part of `rect` with the
// logo's aspect ratio, centred; the current colour is kept.
void drawZeqLogo(HPS ps, const RECTL* rect);

// ---- Dialogs ----
// The common placement: 3 pixels inside the owner's top left corner, kept on
// the desktop; centred without an owner. Moves the dialog to the top.
void placeDialog(HWND dialog);

// ---- The private profile's location ----
// Reads "SYLVO"/"LOC SYLVO INI" from the user profile. Returns 1 when a
// location was read.
int queryIniLocation();
// The location as last read (empty when none is stored).
const char* iniLocation();
// 1 the stored profile exists, 2 it does not, 3 nothing is stored.
int checkIniLocation();
// Stores `path` (at most 255 characters). Returns 1, or 0 when the user
// profile cannot be written.
int writeIniLocation(const char* path);
// Asks for the location with dialog 900 unless the stored one exists (it
// proposes C:\OS2\SYLVO.INI, or SYLVO.INI beside the user profile when drive
// C is mapped to no directory; a location that cannot be stored is explained
// in a box and the dialog stays), then
// copies the stored location into `buffer` (256 bytes). Returns false when
// the user cancelled the dialog: the program ends.
bool locateIniFile(char* buffer);
MRESULT EXPENTRY profileDirectoryDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

// A beep of 500 Hz for 32 ms.
void errorBeep();

}  // namespace trace_common
