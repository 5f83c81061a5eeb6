// The message service: DosGetMessage, DosTrueGetMessage, DosInsertMessage,
// DosPutMessage (contract in os2/bsemsg.h).
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "msgfile.h"
#include "os2/bseerr.h"
#include "os2/bsemsg.h"
#include "os2/dos_files.h"
#include "os2/paths.h"

namespace {

// Opens a message file by the lookup rules of os2/bsemsg.h.
APIRET open_message_file(PCSZ name, HFILE& file) {
  ULONG action;
  const ULONG flags = OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW;
  const ULONG mode = OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE;
  APIRET rc = DosOpen(name, &file, &action, 0, FILE_NORMAL, flags, mode, nullptr);
  auto not_found = [](APIRET code) {
    return code == ERROR_OPEN_FAILED || code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
           code == ERROR_INVALID_DRIVE || code == ERROR_INVALID_NAME;
  };
  // Any result of the first open other than not-found is final, success included. A not-found for
  // a name with a directory part is also final, because such a name is never searched for.
  if (!not_found(rc) || os2::has_directory_part(name)) return rc;

  // Search order: each DPATH entry in turn, then the directory of the running program.
  std::vector<std::string> dirs;
  if (const char* dpath = std::getenv("DPATH")) {
    std::string list(dpath);
    size_t start = 0;
    // Splits on ';' and skips empty entries. For "a;;b;" the loop takes "a", then "b", and stops
    // when start reaches 6, past the size 5.
    while (start <= list.size()) {
      size_t end = list.find(';', start);
      if (end == std::string::npos) end = list.size();
      if (end > start) dirs.push_back(list.substr(start, end - start));
      start = end + 1;
    }
  }
  char exe[4096];
  // readlink writes no terminating NUL, so the returned length bounds the copy. A failure (-1) or
  // an empty result adds no directory.
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    std::string program(exe, static_cast<size_t>(n));
    size_t slash = program.rfind('/');
    // The kept directory ends in '/': /opt/app/bin/prog gives /opt/app/bin/.
    if (slash != std::string::npos) dirs.push_back(program.substr(0, slash + 1));
  }
  for (const std::string& dir : dirs) {
    std::string candidate = dir;
    // Every entry is non-empty here, so back() is defined. An entry that already ends in either
    // kind of slash gets no '/' added.
    if (candidate.back() != '/' && candidate.back() != '\\') candidate += '/';
    candidate += name;
    APIRET next = DosOpen(candidate.c_str(), &file, &action, 0, FILE_NORMAL, flags, mode, nullptr);
    // The first directory whose open gives anything but not-found decides the result, even when
    // that result is an error.
    if (!not_found(next)) return next;
  }
  // No directory had the file, so the first open's not-found code is returned.
  return rc;
}

// Reads the whole message file named `name` into `bytes`; returns the
// service's codes (2, 318, 319).
APIRET load_message_file(PCSZ name, std::vector<uint8_t>& bytes) {
  HFILE file;
  APIRET rc = open_message_file(name, file);
  if (rc != NO_ERROR) {
    // Every not-found code collapses to ERROR_FILE_NOT_FOUND. Any other open failure becomes the
    // unreadable-file code.
    bool missing = rc == ERROR_OPEN_FAILED || rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND ||
                   rc == ERROR_INVALID_DRIVE || rc == ERROR_INVALID_NAME;
    return missing ? ERROR_FILE_NOT_FOUND : ERROR_MR_UN_ACC_MSGF;
  }
  // The file is closed however the read ends, exhausted memory included.
  struct Closer {
    HFILE file;
    ~Closer() { DosClose(file); }
  } closer{file};
  uint8_t chunk[8192];
  for (;;) {
    ULONG got = 0;
    // A read error counts as an unreadable message file.
    if (DosRead(file, chunk, sizeof chunk, &got) != NO_ERROR) return ERROR_MR_UN_ACC_MSGF;
    if (got == 0) return NO_ERROR;
    // The size is checked before appending, so bytes never grows past kMaxFileSize. A larger file
    // is refused as not a message file instead of being read whole.
    if (bytes.size() + got > os2::msg::kMaxFileSize) return ERROR_MR_INV_MSGF_FORMAT;
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
}

}  // namespace

APIRET DosTrueGetMessage(PVOID msgseg, PCHAR* pTable, ULONG cTable, PCHAR pData, ULONG cbData, ULONG msgnumber,
                         PCSZ pszFile, PULONG pcbMsg) {
  (void)msgseg;
  // With no place to report the length, nothing else is checked. Once it exists, it reads 0 on
  // every failure path below.
  if (pcbMsg == nullptr) return ERROR_INVALID_PARAMETER;
  *pcbMsg = 0;
  if (cTable > MAX_MSG_INSERTIONS) return ERROR_MR_INV_IVCOUNT;
  // A null buffer or table is allowed only with a zero size or count. A zero-sized buffer asks for
  // the length alone.
  if (pszFile == nullptr || (pData == nullptr && cbData != 0) || (pTable == nullptr && cTable != 0))
    return ERROR_INVALID_PARAMETER;
  // Exhausted memory is a return code: callers (the collection library with
  // its new-handler off among them) get a failed call, never an exception.
  try {
    std::vector<uint8_t> bytes;
    // bytes outlives text, which views into it; the expansion into pData happens while both are
    // alive.
    if (APIRET rc = load_message_file(pszFile, bytes); rc != NO_ERROR) return rc;
    std::string_view text;
    if (APIRET rc = os2::msg::find_message(bytes, msgnumber, text); rc != NO_ERROR) return rc;
    *pcbMsg = os2::msg::expand_message(text, pTable, cTable, pData, cbData);
    return NO_ERROR;
  } catch (const std::bad_alloc&) {
    *pcbMsg = 0;
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

APIRET DosGetMessage(PCHAR* pTable, ULONG cTable, PCHAR pData, ULONG cbData, ULONG msgnumber, PCSZ pszFile,
                     PULONG pcbMsg) {
  // msgseg is ignored by DosTrueGetMessage, so both calls do the same lookup.
  return DosTrueGetMessage(nullptr, pTable, cTable, pData, cbData, msgnumber, pszFile, pcbMsg);
}

APIRET DosInsertMessage(PCHAR* pTable, ULONG cTable, PCSZ pszMsg, ULONG cbMsg, PCHAR pBuf, ULONG cbBuf,
                        PULONG pcbMsg) {
  if (pcbMsg == nullptr) return ERROR_INVALID_PARAMETER;
  *pcbMsg = 0;
  // Checked before the pointer rules, so a null table with cTable 10 gives ERROR_MR_INV_IVCOUNT,
  // not ERROR_INVALID_PARAMETER.
  if (cTable > MAX_MSG_INSERTIONS) return ERROR_MR_INV_IVCOUNT;
  if ((pszMsg == nullptr && cbMsg != 0) || (pBuf == nullptr && cbBuf != 0) || (pTable == nullptr && cTable != 0))
    return ERROR_INVALID_PARAMETER;
  // A null message with cbMsg 0 expands the empty text, giving length 0.
  try {
    *pcbMsg = os2::msg::expand_message(std::string_view(pszMsg == nullptr ? "" : pszMsg, cbMsg), pTable, cTable, pBuf,
                                       cbBuf);
  } catch (const std::bad_alloc&) {
    *pcbMsg = 0;
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  return NO_ERROR;
}

APIRET DosPutMessage(HFILE hfile, ULONG cbMsg, PCHAR pBuf) {
  // Only the pointer is checked here. A bad handle is reported by DosWrite, and the count of bytes
  // written is not passed back.
  if (pBuf == nullptr && cbMsg != 0) return ERROR_INVALID_PARAMETER;
  ULONG written = 0;
  return DosWrite(hfile, pBuf, cbMsg, &written);
}
