// The resource registry: module images registered at load time, looked up
// by (module handle, type, id); WinLoadString and WinLoadMessage on top.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "../core/pm_internal.h"
#include "byte_reader.h"
#include "os2/bseerr.h"
#include "os2/pm_res.h"

namespace os2::res {
namespace {

constexpr uint8_t kMagic[4] = {'P', 'M', 'R', '1'};
// Libraries get handles counting up from here; the program always gets handle 0.
constexpr HMODULE kFirstLibraryHandle = 0x0100;

// A registered module: its own copy of the image (the registering library
// may be unloaded) and the directory parsed over that copy.
struct Registered {
  // The spans in image point into bytes, so bytes must not be changed or resized once it has been
  // parsed.
  std::vector<uint8_t> bytes;
  ModuleImage image;
};

// mutex guards both modules and next_library.
struct Registry {
  std::mutex mutex;
  std::map<HMODULE, std::shared_ptr<const Registered>> modules;
  HMODULE next_library = kFirstLibraryHandle;
};

Registry& registry() {
  static Registry* r = new Registry;  // outlives every static registrar
  return *r;
}

// The module stays alive while the caller holds the pointer; modules are
// never removed, so spans into it stay valid for the process.
std::shared_ptr<const Registered> module_of(HMODULE hmod) {
  // Returns a shared_ptr copy taken under the lock, so the caller can read the module afterwards
  // without holding the lock.
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.mutex);
  auto it = r.modules.find(hmod);
  return it == r.modules.end() ? nullptr : it->second;
}

// Takes the window system's state lock, which pm::set_error is called under here.
void set_pm_error(ERRORID error) {
  pm::Lock lk(pm::state().lock);
  pm::set_error(error);
}

// Copies at most cchMax - 1 bytes and always writes a terminator: the text "Hello" with cchMax 4
// gives "Hel" and returns 3; a missing resource gives "" and 0.
LONG load_text(HMODULE hmod, ULONG type, ULONG id, LONG cchMax, PSZ buffer) {
  if (!buffer || cchMax <= 0) {
    set_pm_error(pm::pmerr(PMERR_INVALID_PARAMETERS));
    return 0;
  }
  std::span<const uint8_t> text = find(hmod, type, id);
  std::size_t n = std::min<std::size_t>(text.size(), std::size_t(cchMax - 1));
  if (n) std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  // On success the error is set to 0, so an error left by an earlier call is cleared.
  set_pm_error(text.data() ? 0 : pm::pmerr(PMERR_RESOURCE_NOT_FOUND));
  return LONG(n);
}

}  // namespace

// Layout: magic, module name text, u16 class count, class texts, u32 resource count, then 12-byte
// entries (u16 type, u16 id, u32 offset, u32 size). Offsets count from the start of the whole
// image, magic included. out is reset first, but on failure it keeps what was read before the
// failing field.
ImageError parse_image(std::span<const uint8_t> image, ModuleImage& out) {
  out = ModuleImage{};
  if (image.size() < 4 || !std::equal(kMagic, kMagic + 4, image.begin())) return ImageError::bad_magic;
  ByteReader in(image.subspan(4));
  uint16_t class_count;
  uint32_t resource_count;
  if (!in.text(out.name)) return ImageError::truncated;
  if (out.name.empty()) return ImageError::empty_name;
  if (!in.u16(class_count)) return ImageError::truncated;
  // Up to 65535 empty strings may be allocated before any class is read; a short image then fails
  // inside the loop.
  out.classes.resize(class_count);
  for (std::string& c : out.classes) {
    if (!in.text(c)) return ImageError::truncated;
    if (c.empty()) return ImageError::empty_name;
  }
  if (!in.u32(resource_count)) return ImageError::truncated;
  // Bounds the count by the bytes left before resizing, so a count of 0xFFFFFFFF fails without a
  // huge allocation.
  if (resource_count > in.left() / 12) return ImageError::truncated;
  out.resources.resize(resource_count);
  for (std::size_t i = 0; i < resource_count; ++i) {
    ResourceEntry& e = out.resources[i];
    uint32_t offset, size;
    if (!in.u16(e.type) || !in.u16(e.id) || !in.u32(offset) || !in.u32(size)) return ImageError::truncated;
    // Written so nothing can overflow: offset 0xFFFFFFF0 with size 0x20 fails the second test
    // instead of wrapping around.
    if (offset > image.size() || size > image.size() - offset) return ImageError::truncated;
    e.data = image.subspan(offset, size);
    if (i > 0) {
      const ResourceEntry& prev = out.resources[i - 1];
      // Entries must be strictly ascending by (type, id); this refuses duplicates and keeps the
      // order that find's binary search relies on.
      if (prev.type > e.type || (prev.type == e.type && prev.id >= e.id)) return ImageError::bad_order;
    }
  }
  return ImageError::none;
}

const char* image_error_text(ImageError error) {
  switch (error) {
    case ImageError::none: return "no error";
    case ImageError::bad_magic: return "not a resource image";
    case ImageError::truncated: return "a length, count or offset runs past the end of the image";
    case ImageError::bad_order: return "the resource directory is out of order or names a resource twice";
    case ImageError::empty_name: return "a module or class name is empty";
  }
  return "unknown error";
}

std::span<const uint8_t> find(HMODULE hmod, ULONG type, ULONG id) {
  auto registered = module_of(hmod);
  // Directory entries hold 16-bit types and ids, so a larger value can never match.
  if (!registered || type > 0xFFFF || id > 0xFFFF) return {};
  const ModuleImage* module = &registered->image;
  auto it = std::lower_bound(module->resources.begin(), module->resources.end(), std::pair{type, id},
                             [](const ResourceEntry& e, const std::pair<ULONG, ULONG>& key) {
                               // The same (type, id) order that parse_image enforces, so
                               // lower_bound lands on the entry if it exists.
                               return e.type < key.first || (e.type == key.first && e.id < key.second);
                             });
  if (it == module->resources.end() || it->type != type || it->id != id) return {};
  return it->data;
}

std::vector<std::string> module_classes(HMODULE hmod) {
  auto module = module_of(hmod);
  return module ? module->image.classes : std::vector<std::string>{};
}

}  // namespace os2::res

using namespace os2::res;

OS2API HMODULE PmResRegisterModule(const BYTE* image, ULONG cbImage, ULONG kind) {
  if (!image || (kind != PMRES_PROGRAM && kind != PMRES_LIBRARY)) return 0;
  auto module = std::make_shared<Registered>();
  // The bytes are copied, so the caller's buffer may be freed after registering.
  module->bytes.assign(image, image + cbImage);
  if (parse_image(module->bytes, module->image) != ImageError::none) return 0;
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.mutex);
  // A name already registered returns its existing handle only for the same bytes and the same
  // kind (handle 0 meaning program); any other match returns 0.
  for (const auto& [handle, m] : r.modules) {
    if (m->image.name != module->image.name) continue;
    // A library loaded again registers again: the same image keeps its handle.
    bool same = m->bytes == module->bytes && (handle == 0) == (kind == PMRES_PROGRAM);
    return same ? handle : 0;
  }
  HMODULE handle = 0;
  if (kind == PMRES_PROGRAM) {
    // Only one program may be registered.
    if (r.modules.count(0)) return 0;
  } else {
    handle = r.next_library++;
  }
  r.modules[handle] = module;
  // The program's handle is 0, which also means failure: callers that need to
  // tell them apart look the name up.
  return handle;
}

OS2API APIRET PmResQueryModuleHandle(PCSZ pszModuleName, PHMODULE phmod) {
  if (!pszModuleName || !phmod) return ERROR_INVALID_PARAMETER;
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.mutex);
  // Linear scan by name; this is how the program's handle 0 can be told apart from failure.
  for (const auto& [handle, m] : r.modules) {
    if (m->image.name == pszModuleName) {
      *phmod = handle;
      return NO_ERROR;
    }
  }
  return ERROR_MOD_NOT_FOUND;
}

OS2API LONG WinLoadString(HAB, HMODULE hmod, ULONG id, LONG cchMax, PSZ pchBuffer) {
  return load_text(hmod, RT_STRING, id, cchMax, pchBuffer);
}

OS2API LONG WinLoadMessage(HAB, HMODULE hmod, ULONG id, LONG cchMax, PSZ pchBuffer) {
  return load_text(hmod, RT_MESSAGE, id, cchMax, pchBuffer);
}
