// The worker's file steps: running the unpacker for a group, copy-only
// groups, and the working copies of the kit's files.
#include <cstring>

#include "install/install.h"

namespace install {

namespace {

std::string code_text(ULONG code) { return std::to_string(code); }

// An argument of the unpacker: in double quotes when it holds a blank, so
// that it is not split. Only a root ("E:\") ends with a backslash, and it
// stays bare: a backslash before the closing quote would make it a quote.
std::string argument(const std::string& s) {
  return s.find_first_of(" \t") == std::string::npos ? s : "\"" + s + "\"";
}

std::string base_name(const std::string& path) {
  size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

ULONG make_writable(const std::string& path) {
  FILESTATUS3 fs;
  APIRET rc = DosQueryPathInfo(path.c_str(), FIL_STANDARD, &fs, sizeof fs);
  if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND) return 0;
  if (rc != NO_ERROR) return rc;
  if (!(fs.attrFile & FILE_READONLY)) return 0;
  FILESTATUS3 set{};
  set.attrFile = fs.attrFile & ~static_cast<ULONG>(FILE_READONLY);
  return DosSetPathInfo(path.c_str(), FIL_STANDARD, &set, sizeof set, 0);
}

int copy_replacing(const ask_fn& ask, const std::string& from, const std::string& to) {
  const std::string target = directory_exists(to) ? join_path(to, base_name(from)) : to;
  for (;;) {
    ULONG rc = make_writable(target);
    if (rc == 0) rc = DosCopy(from.c_str(), target.c_str(), DCPY_EXISTING);
    if (rc == 0) rc = make_writable(target);
    if (rc == 0) return 1;
    if (!ask({kMsgCopyFailed, {from, to, code_text(rc)}})) return 0;
  }
}

int run_unpacker(unpack_context& ctx, uint32_t mask, const std::string& source, const std::string& group_dir) {
  if (mask == kCopyOnlyMask) return copy_replacing(ctx.ask, source, group_dir);
  const std::string program = join_path(ctx.target_dir, "ZUPKA.EXE");
  std::string block = program;
  block += '\0';
  block += argument(source) + " " + argument(group_dir) + " /C";
  block += '\0';
  block += '\0';
  for (;;) {
    char failed[CCHMAXPATH] = "";
    RESULTCODES start{};
    APIRET rc = DosExecPgm(failed, sizeof failed, EXEC_ASYNCRESULT, block.data(), nullptr, &start, program.c_str());
    if (rc != NO_ERROR) {
      if (!ctx.ask({kMsgUnpackStart, {code_text(rc)}})) return 0;
      continue;
    }
    ctx.child = start.codeTerminate;
    RESULTCODES result{};
    PID ended = 0;
    rc = DosWaitChild(DCWA_PROCESS, DCWW_WAIT, &result, &ended, ctx.child);
    ctx.child = 0;
    if (rc != NO_ERROR || result.codeTerminate != TC_EXIT) {
      if (!ctx.ask({kMsgUnpackEnded, {code_text(rc != NO_ERROR ? rc : result.codeTerminate)}})) return 0;
      continue;
    }
    const ULONG code = result.codeResult;
    if (code == 0) return 1;
    const ULONG message = code == 1   ? kMsgUnpackNothing
                          : code == 2 ? kMsgUnpackNotWritten
                          : code == 3 ? kMsgUnpackStopped
                                      : kMsgUnpackError;
    question q{message, {code_text(code)}};
    if (code == 1) q.inserts.insert(q.inserts.begin(), source);
    if (!ctx.ask(q)) return 0;
  }
}

ULONG working_copy::make(const std::string& from, const std::string& to, question* failed) {
  // The copy made before goes first, and the file it replaced comes back:
  // passed over, that file would stay under its kept name for good and the
  // kit's copy in its place, since this working copy then names another.
  if (const ULONG rc = restore(failed); rc != 0) return rc;
  path_ = to;
  kept_.clear();
  if (file_exists(to) == 0) {
    // Keep the earlier file under a free name beside it.
    for (int i = 0; i < 1000 && kept_.empty(); ++i) {
      const std::string candidate = to + ".k" + std::to_string(i);
      if (file_exists(candidate) != 0 && !directory_exists(candidate)) kept_ = candidate;
    }
    if (kept_.empty()) return ERROR_ACCESS_DENIED;
    if (ULONG rc = DosCopy(to.c_str(), kept_.c_str(), 0); rc != NO_ERROR) {
      kept_.clear();
      return rc;
    }
    if (ULONG rc = make_writable(to); rc != 0) return rc;
  }
  made_ = true;
  ULONG rc = DosCopy(from.c_str(), to.c_str(), DCPY_EXISTING);
  if (rc == 0) rc = make_writable(to);
  return rc;
}

ULONG working_copy::restore(question* failed) {
  auto fail = [failed](ULONG rc, question q) {
    if (failed) *failed = std::move(q);
    return rc;
  };
  if (made_) {
    make_writable(path_);
    if (kept_.empty()) {
      const ULONG rc = DosForceDelete(path_.c_str());
      if (rc != NO_ERROR && rc != ERROR_FILE_NOT_FOUND) return fail(rc, {kMsgFileError, {path_, code_text(rc)}});
    } else if (const ULONG rc = DosCopy(kept_.c_str(), path_.c_str(), DCPY_EXISTING); rc != NO_ERROR) {
      // The earlier file stays under its kept name until it can go back.
      return fail(rc, {kMsgCopyFailed, {kept_, path_, code_text(rc)}});
    }
    made_ = false;
  }
  if (!kept_.empty()) {
    // The earlier file is back in place; its kept copy goes.
    make_writable(kept_);
    const ULONG rc = DosForceDelete(kept_.c_str());
    if (rc != NO_ERROR && rc != ERROR_FILE_NOT_FOUND) return fail(rc, {kMsgFileError, {kept_, code_text(rc)}});
    kept_.clear();
  }
  return 0;
}

}  // namespace install

namespace install {

bool notify_loader(ULONG wait_ms) {
  PVOID mem = nullptr;
  if (DosGetNamedSharedMem(&mem, "\\SHAREMEM\\qvrnload", PAG_READ) != NO_ERROR) return false;
  DosFreeMem(mem);
  if (DosWaitNPipe("\\pipe\\qvrnload", wait_ms) != NO_ERROR) return false;
  HFILE pipe;
  ULONG action;
  if (DosOpen("\\pipe\\qvrnload", &pipe, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW,
              OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYREADWRITE | OPEN_FLAGS_NOINHERIT, nullptr) != NO_ERROR)
    return false;
  DosSleep(50);
  unsigned char request[kLoaderRequestSize] = {3};
  ULONG written = 0;
  const APIRET rc = DosWrite(pipe, request, sizeof request, &written);
  DosClose(pipe);
  return rc == NO_ERROR && written == sizeof request;
}

}  // namespace install
