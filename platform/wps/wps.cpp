// The Workplace Shell object calls over the object store file. Every change
// reads the store, applies the call and writes it back under the store's
// lock, so that processes share one set of objects.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "../prf/file_update.h"
#include "../pm/core/pm_internal.h"
#include "../prf/profile_dir.h"
#include "object_store.h"
#include "os2/pm_wps.h"

namespace os2::wps {
namespace {

// The only location that is not the id of another object.
constexpr const char* kDesktop = "<WP_DESKTOP>";
// Always counted as registered. WinRegisterObjectClass refuses these names, and deregistering them
// fails because they are never in store.classes.
constexpr const char* kBuiltinClasses[] = {"WPFolder", "WPProgram"};
constexpr ULONG kSeverityError = 0x0008;

// The last error is kept per thread, and log_call reads it, so set_error has to run before
// log_call.
thread_local ULONG t_last_error = 0;

// The shell's error goes where WinGetLastError reads it, for the calling
// thread; 0 after a successful call.
void set_error(ULONG id) {
  // The id goes in the low 16 bits with the severity above it, so an id of 0x1234 becomes
  // 0x00081234.
  t_last_error = id ? (kSeverityError << 16 | id) : 0;
  pm::Lock lk(pm::state().lock);
  pm::set_error(t_last_error);
}

std::string q(const char* s) { return s ? "\"" + std::string(s) + "\"" : std::string("NULL"); }

// One line per call in the window system's "wps" log, with its result.
void log_call(const std::string& call, ULONG result) {
  // The log shows only the low 16 bits of the error.
  pm::log_event("wps", call + " -> " + std::to_string(result) +
                           (t_last_error ? " error " + std::to_string(t_last_error & 0xFFFF) : ""));
}

// The directory is created on every call, and a failure because it already exists is ignored.
std::string store_path() {
  std::string dir = prf::profile_directory();
  ::mkdir(dir.c_str(), 0700);  // an existing one stays
  return dir + "/" WPS_STORE_FILE;
}

// Fails when the file cannot be read or does not parse. WinQueryObject treats both cases as not
// found.
bool read_store(Store& store) {
  std::vector<uint8_t> bytes;
  bool exists;
  int line;
  return os2::files::read_whole_file(store_path(), bytes, exists) && parse_store(bytes, store, line);
}

// Runs `change` on the store under its lock; it returns 0 to have the store
// written back, or the error id that the call fails with.
bool modify(const std::function<ULONG(Store&)>& change) {
  ULONG error = 0;
  bool ok = os2::files::update_file_locked(
      store_path(), [&](const std::vector<uint8_t>& current, bool, std::vector<uint8_t>& replacement, bool& write) {
        Store store;
        int line;
        if (!parse_store(current, store, line)) return false;
        error = change(store);
        if (error) return true;
        std::string text = format_store(store);
        replacement.assign(text.begin(), text.end());
        write = true;
        return true;
      });
  // Any failure without an error id from the change, for example an unreadable store or a failed
  // write, is reported as WPERR_INI_FILE_WRITE.
  if (!ok && !error) error = WPERR_INI_FILE_WRITE;
  // Always called, so a successful change clears the thread's last error.
  set_error(error);
  return error == 0;
}

bool builtin_class(const std::string& name) {
  return std::any_of(std::begin(kBuiltinClasses), std::end(kBuiltinClasses),
                     [&](const char* c) { return name == c; });
}

bool registered(const Store& store, const std::string& name) {
  return builtin_class(name) ||
         std::any_of(store.classes.begin(), store.classes.end(), [&](const ObjectClass& c) { return c.name == name; });
}

// An empty id matches nothing, so objects without an id can only be reached by handle.
StoredObject* by_id(Store& store, const std::string& id) {
  if (id.empty()) return nullptr;
  for (auto& o : store.objects)
    if (o.id == id) return &o;
  return nullptr;
}

StoredObject* by_handle(Store& store, uint32_t handle) {
  for (auto& o : store.objects)
    if (o.handle == handle) return &o;
  return nullptr;
}

// Removes the object and, recursively, every object located in it.
void destroy(Store& store, uint32_t handle) {
  StoredObject* o = by_handle(store, handle);
  if (!o) return;
  std::string id = o->id;
  store.objects.erase(store.objects.begin() + (o - store.objects.data()));
  if (id.empty()) return;
  std::vector<uint32_t> inside;
  for (const auto& child : store.objects)
    if (child.location == id) inside.push_back(child.handle);
  for (uint32_t h : inside) destroy(store, h);
}

// The OBJECTID of a setup string ("" when it has none); false when the value
// is not of the form "<...>".
bool object_id_of(const std::string& setup, std::string& id) {
  id.clear();
  std::size_t pos = 0;
  while (pos < setup.size()) {
    std::size_t end = setup.find(';', pos);
    if (end == std::string::npos) end = setup.size();
    std::string pair = setup.substr(pos, end - pos);
    pos = end + 1;
    std::size_t eq = pair.find('=');
    if (eq == std::string::npos || pair.compare(0, eq, "OBJECTID") != 0) continue;
    id = pair.substr(eq + 1);
    if (id.size() < 3 || id.front() != '<' || id.back() != '>') return false;
  }
  return true;
}

}  // namespace

}  // namespace os2::wps

using namespace os2::wps;

// Checks the flags and the id before taking the store's lock. Then, under the lock, it checks the
// class, handles an existing id as the flags say, checks the folder, and adds the object with a
// new handle.
OS2API HOBJECT WinCreateObject(PCSZ pszClassName, PCSZ pszTitle, PCSZ pszSetupString, PCSZ pszLocation,
                               ULONG ulFlags) {
  std::string class_name = pszClassName ? pszClassName : "";
  std::string setup = pszSetupString ? pszSetupString : "";
  std::string location = pszLocation ? pszLocation : "";
  std::string id;
  if (ulFlags > CO_UPDATEIFEXISTS) {
    set_error(WPERR_INVALID_FLAGS);
    return 0;
  }
  if (!object_id_of(setup, id)) {
    set_error(WPERR_INVALID_OBJECTID);
    return 0;
  }
  HOBJECT result = 0;
  modify([&](Store& store) -> ULONG {
    if (!registered(store, class_name)) return WPERR_INVALID_CLASS;
    if (StoredObject* existing = by_id(store, id)) {
      if (ulFlags == CO_FAILIFEXISTS) return WPERR_ALREADY_EXISTS;
      if (ulFlags == CO_UPDATEIFEXISTS) {
        if (!setup.empty()) existing->setup.push_back(setup);
        result = existing->handle;
        return 0;
      }
      destroy(store, existing->handle);
    }
    // Checked after a replaced object is destroyed, so a location inside the destroyed tree fails,
    // and that destroy is dropped along with the call.
    if (location != kDesktop && !by_id(store, location)) return WPERR_INVALID_FOLDER;
    StoredObject o;
    // next_handle only goes up, so a handle freed by a destroy is never given out again.
    o.handle = store.next_handle++;
    o.class_name = class_name;
    o.title = pszTitle ? pszTitle : "";
    o.location = location;
    o.id = id;
    if (!setup.empty()) o.setup.push_back(setup);
    store.objects.push_back(o);
    result = o.handle;
    return 0;
  });
  // A write that fails after the lambda has set result still leaves the call returning 0.
  if (t_last_error) result = 0;
  log_call("WinCreateObject " + q(pszClassName) + " " + q(pszTitle) + " " + q(pszSetupString) + " " +
               q(pszLocation) + " " + std::to_string(ulFlags),
           result);
  return result;
}

// Appends the setup string to the object's list, so the store keeps every string ever applied,
// oldest first.
OS2API BOOL WinSetObjectData(HOBJECT hObject, PCSZ pszSetupString) {
  if (!pszSetupString) {
    set_error(WPERR_INVALID_OBJECT);
    return FALSE;
  }
  std::string setup = pszSetupString;
  BOOL ok = modify([&](Store& store) -> ULONG {
    StoredObject* o = by_handle(store, hObject);
    if (!o) return WPERR_INVALID_OBJECT;
    o->setup.push_back(setup);
    return 0;
  });
  log_call("WinSetObjectData " + std::to_string(hObject) + " " + q(pszSetupString), ok);
  return ok;
}

// Reads the file without going through modify, so this call never writes the store.
OS2API HOBJECT WinQueryObject(PCSZ pszObjectID) {
  Store store;
  if (!pszObjectID || !read_store(store)) {
    set_error(WPERR_OBJECT_NOT_FOUND);
    return 0;
  }
  StoredObject* o = by_id(store, pszObjectID);
  set_error(o ? 0 : WPERR_OBJECT_NOT_FOUND);
  log_call("WinQueryObject " + q(pszObjectID), o ? o->handle : 0);
  return o ? o->handle : 0;
}

OS2API BOOL WinDestroyObject(HOBJECT hObject) {
  BOOL ok = modify([&](Store& store) -> ULONG {
    if (!by_handle(store, hObject)) return WPERR_INVALID_OBJECT;
    destroy(store, hObject);
    return 0;
  });
  log_call("WinDestroyObject " + std::to_string(hObject), ok);
  return ok;
}

// Registering a name again replaces its module. Empty names and empty modules are refused before
// the store is read.
OS2API BOOL WinRegisterObjectClass(PCSZ pszClassName, PCSZ pszModName) {
  if (!pszClassName || !*pszClassName || !pszModName || !*pszModName || builtin_class(pszClassName)) {
    set_error(WPERR_INVALID_CLASS);
    return FALSE;
  }
  std::string name = pszClassName, module = pszModName;
  return modify([&](Store& store) -> ULONG {
    for (auto& c : store.classes) {
      if (c.name == name) {
        c.module = module;
        return 0;
      }
    }
    store.classes.push_back({name, module});
    return 0;
  });
}

// Only the class entry goes. Objects already created with the class stay in the store, but new
// ones can no longer be created.
OS2API BOOL WinDeregisterObjectClass(PCSZ pszClassName) {
  if (!pszClassName) {
    set_error(WPERR_INVALID_CLASS);
    return FALSE;
  }
  std::string name = pszClassName;
  return modify([&](Store& store) -> ULONG {
    auto it = std::find_if(store.classes.begin(), store.classes.end(),
                           [&](const ObjectClass& c) { return c.name == name; });
    if (it == store.classes.end()) return WPERR_INVALID_CLASS;
    store.classes.erase(it);
    return 0;
  });
}
