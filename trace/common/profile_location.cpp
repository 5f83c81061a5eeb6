// Where the private profile lies: the user profile's "SYLVO"/"LOC SYLVO INI",
// and the Profile Directory dialog that asks for it.
#include <cstdio>
#include <cstring>
#include <string>

#include "trace_common.h"

namespace trace_common {
namespace {

constexpr const char* kApp = "SYLVO";
constexpr const char* kKey = "LOC SYLVO INI";
constexpr const char* kDefaultLocation = "C:\\OS2\\SYLVO.INI";
// The texts of the box that says why a location cannot be stored: the
// heading, then the reason by the OS/2 code of what failed.
constexpr ULONG kStrCannotStore = 6280, kStrUnmappedDrive = 6281, kStrNoDirectory = 6282, kStrDenied = 6283,
                kStrNoProfile = 6284, kStrBadName = 6285, kStrLongName = 6286, kStrOtherCode = 6287,
                kStrUserProfile = 6288;

char g_ini_location[256] = {};

// The proposal when nothing is stored: the usual place on drive C, or, when
// drive C is mapped to no directory, beside the user profile.
std::string defaultLocation(HAB hab) {
  ULONG disk = 0, map = 0;
  if (DosQueryCurrentDisk(&disk, &map) == NO_ERROR && (map & (1u << 2))) return kDefaultLocation;
  char user[256] = {}, system[256] = {};
  PRFPROFILE names{sizeof user, user, sizeof system, system};
  if (!PrfQueryProfile(hab, &names)) return kDefaultLocation;
  std::string dir = user;
  const std::size_t cut = dir.find_last_of("/\\");
  dir = cut == std::string::npos ? std::string() : dir.substr(0, cut + 1);
  return dir + "SYLVO.INI";
}

std::string text(HAB hab, ULONG id) {
  char buffer[256] = {};
  WinLoadString(hab, NULLHANDLE, id, sizeof buffer, buffer);
  return buffer;
}

// Why `path` cannot be the profile, in a box over the dialog: the reason
// follows the OS/2 code of the open or write that failed.
void explainRefusal(HWND dlg, const char* path, ULONG code, bool userProfile) {
  const HAB hab = WinQueryAnchorBlock(dlg);
  char reason[300] = {};
  const char drive = path[0] && path[1] == ':' ? char(path[0] & ~0x20) : 'C';
  switch (code) {
    case ERROR_INVALID_DRIVE:
      std::snprintf(reason, sizeof reason, text(hab, kStrUnmappedDrive).c_str(), drive, drive);
      break;
    case ERROR_PATH_NOT_FOUND: std::snprintf(reason, sizeof reason, "%s", text(hab, kStrNoDirectory).c_str()); break;
    case ERROR_ACCESS_DENIED: std::snprintf(reason, sizeof reason, "%s", text(hab, kStrDenied).c_str()); break;
    case ERROR_INVALID_DATA: std::snprintf(reason, sizeof reason, "%s", text(hab, kStrNoProfile).c_str()); break;
    case ERROR_INVALID_NAME: std::snprintf(reason, sizeof reason, "%s", text(hab, kStrBadName).c_str()); break;
    case ERROR_FILENAME_EXCED_RANGE: std::snprintf(reason, sizeof reason, "%s", text(hab, kStrLongName).c_str()); break;
    default:
      std::snprintf(reason, sizeof reason, text(hab, kStrOtherCode).c_str(), static_cast<unsigned>(code));
      break;
  }
  if (userProfile) std::snprintf(reason, sizeof reason, text(hab, kStrUserProfile).c_str(), static_cast<unsigned>(code));
  char message[768] = {};
  std::snprintf(message, sizeof message, text(hab, kStrCannotStore).c_str(), path, reason);
  char title[128] = {};
  WinQueryWindowText(dlg, sizeof title, title);
  WinMessageBox(HWND_DESKTOP, dlg, message, title, 0, MB_OK | MB_ERROR | MB_MOVEABLE);
}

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
  return PrfWriteProfileString(HINI_USERPROFILE, kApp, kKey, stored) ? 1 : 0;
}

MRESULT EXPENTRY profileDirectoryDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_INITDLG:
      // The limit first: an entry field takes 32 characters until told more.
      WinSendDlgItemMsg(hwnd, kIdProfileName, EM_SETTEXTLIMIT, MPFROMSHORT(255), nullptr);
      WinSetDlgItemText(hwnd, kIdProfileName,
                        g_ini_location[0] ? g_ini_location : defaultLocation(WinQueryAnchorBlock(hwnd)).c_str());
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
          // A location that cannot be stored is explained and the dialog
          // stays, so that another can be typed or the program cancelled.
          const HAB hab = WinQueryAnchorBlock(hwnd);
          HINI ini = PrfOpenProfile(hab, path);
          if (!ini) {
            explainRefusal(hwnd, path, ERRORIDERROR(WinGetLastError(hab)), false);
            return nullptr;
          }
          const bool stored = writeIniLocation(path) == 1;
          const ULONG code = ERRORIDERROR(WinGetLastError(hab));
          PrfCloseProfile(ini);
          if (!stored) {
            explainRefusal(hwnd, path, code, true);
            return nullptr;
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
