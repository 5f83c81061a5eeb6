// Where the private profile lies: the user profile's "SYLVO"/"LOC SYLVO INI",
// and the Profile Directory dialog that asks for it.
#include <cstring>

#include "trace_common.h"

namespace trace_common {
namespace {

constexpr const char* kApp = "SYLVO";
constexpr const char* kKey = "LOC SYLVO INI";
constexpr const char* kDefaultLocation = "C:\\OS2\\SYLVO.INI";

char g_ini_location[256] = {};

}  // namespace

const char* iniLocation() { return g_ini_location; }

int queryIniLocation() {
  g_ini_location[0] = '\0';
  const ULONG length = PrfQueryProfileString(HINI_USERPROFILE, kApp, kKey, "", g_ini_location, sizeof g_ini_location);
  g_ini_location[sizeof g_ini_location - 1] = '\0';
  return length != 0 && g_ini_location[0] ? 1 : 0;
}

int checkIniLocation() {
  if (!queryIniLocation() || !g_ini_location[0]) return 3;
  HDIR dir = HDIR_CREATE;
  FILEFINDBUF3 found = {};
  ULONG count = 1;
  const APIRET rc = DosFindFirst(g_ini_location, &dir, FILE_NORMAL, &found, sizeof found, &count, FIL_STANDARD);
  if (rc == NO_ERROR) DosFindClose(dir);
  return rc == NO_ERROR ? 1 : 2;
}

int writeIniLocation(const char* path) {
  char stored[256];
  std::strncpy(stored, path, sizeof stored - 1);
  stored[sizeof stored - 1] = '\0';
  PrfWriteProfileString(HINI_USERPROFILE, kApp, kKey, stored);
  return 1;
}

MRESULT EXPENTRY profileDirectoryDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_INITDLG:
      // The limit first: an entry field takes 32 characters until told more.
      WinSendDlgItemMsg(hwnd, kIdProfileName, EM_SETTEXTLIMIT, MPFROMSHORT(255), nullptr);
      WinSetDlgItemText(hwnd, kIdProfileName, g_ini_location[0] ? g_ini_location : kDefaultLocation);
      placeDialog(hwnd);
      return nullptr;
    case WM_COMMAND:
      switch (SHORT1FROMMP(mp1)) {
        case kIdProfileOk: {
          char path[256] = {};
          WinQueryDlgItemText(hwnd, kIdProfileName, sizeof path, path);
          if (!path[0]) {
            errorBeep();
            return nullptr;
          }
          // The profile is created and stored under the path as typed: on a
          // file system that tells case apart, another case is another file.
          if (HINI ini = PrfOpenProfile(WinQueryAnchorBlock(hwnd), path)) {
            writeIniLocation(path);
            PrfCloseProfile(ini);
          }
          WinDismissDlg(hwnd, 1);
          return nullptr;
        }
        case kIdProfileCancel:
        case DID_CANCEL:
          WinDismissDlg(hwnd, DID_CANCEL);
          return nullptr;
        default:
          return nullptr;
      }
    default:
      return WinDefDlgProc(hwnd, msg, mp1, mp2);
  }
}

bool locateIniFile(char* buffer) {
  if (checkIniLocation() != 1) {
    if (WinDlgBox(HWND_DESKTOP, 0, profileDirectoryDlgProc, 0, kDlgProfileDirectory, nullptr) != 1) return false;
  }
  queryIniLocation();
  std::strcpy(buffer, g_ini_location);
  return true;
}

}  // namespace trace_common
