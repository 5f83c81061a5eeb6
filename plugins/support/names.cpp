// Name lists in plug-in memory, packed into the host's name_list buffers;
// the project-file wrappers and the keys of the plug-ins' entries; trimming
// trailing separators of a path.
#include <cstdlib>
#include <cstring>

#include "support/support.h"

namespace support {

// Copies name, with its NUL, into a second malloc'd block, so name must not be null. If either
// allocation fails it returns null with nothing left allocated, so a node and its string are
// always freed together by free_name_list.
name_node* new_name_node(const char* name) {
  auto* node = static_cast<name_node*>(std::malloc(sizeof(name_node)));
  if (node == nullptr) return nullptr;
  size_t length = std::strlen(name);
  node->name = static_cast<char*>(std::malloc(length + 1));
  if (node->name == nullptr) {
    std::free(node);
    return nullptr;
  }
  std::memcpy(node->name, name, length + 1);
  node->next = nullptr;
  return node;
}

// Walks from *list to the last next field and hangs the node there, so an empty list (*list null)
// gets the node as its head. Each append walks the whole list. On allocation failure the list is
// unchanged and null comes back.
name_node* append_name(name_node** list, const char* name) {
  name_node* node = new_name_node(name);
  if (node == nullptr) return nullptr;
  name_node** end = list;
  while (*end != nullptr) end = &(*end)->next;
  *end = node;
  return node;
}

// Frees each name, then its node, from the head on. The null result lets a caller clear its head
// in the same statement, as in list = free_name_list(list).
name_node* free_name_list(name_node* list) {
  while (list != nullptr) {
    name_node* next = list->next;
    std::free(list->name);
    std::free(list);
    list = next;
  }
  return nullptr;
}

// Packs the names one after another, each with its NUL, and ends the run with one more NUL. For
// "ab" and "c", total is 3 + 2 = 5 and 6 bytes are written: "ab\0c\0\0", with count 2. The buffer
// is grown through the host's grow function only when its capacity is short, and *buffer is then
// replaced with the grown block.
uint32_t pack_name_list(name_list** buffer, const name_node* list, host_realloc_fn grow) {
  (*buffer)->count = 0;
  size_t total = 0;
  for (const name_node* n = list; n != nullptr; n = n->next) total += std::strlen(n->name) + 1;
  // Only an empty list gives 0 here, since each name adds at least its NUL. It returns 0 with
  // count 0 and writes nothing into names.
  if (total == 0) return 0;
  // A size that does not fit 32 bits returns 8, and so does a failed grow.
  if (total + 1 > 0xFFFFFFFFu) return 8;
  if ((*buffer)->capacity < total + 1) {
    auto* grown = static_cast<name_list*>(grow(*buffer, static_cast<uint32_t>(total + 1)));
    if (grown == nullptr) return 8;
    *buffer = grown;
    grown->capacity = static_cast<uint32_t>(total + 1);
  }
  name_list* out = *buffer;
  char* at = out->names;
  for (const name_node* n = list; n != nullptr; n = n->next) {
    size_t length = std::strlen(n->name) + 1;
    std::memcpy(at, n->name, length);
    at += length;
    ++out->count;
  }
  *at = '\0';
  return 0;
}

HPROJECT open_project_file(HAB hab, const char* project_file) { return FdlOpenProjectFile(hab, project_file, 50); }

uint32_t query_project_data(HPROJECT project, const char* application, const char* key, void* buffer,
                            uint32_t* size) {
  return FdlQueryProjectData(project, application, key, buffer, size);
}

uint32_t write_project_data(HPROJECT project, const char* application, const char* key, const void* data,
                            uint32_t length) {
  return FdlWriteProjectData(project, application, key, data, length);
}

uint32_t delete_project_data(HPROJECT project, const char* application, const char* key) {
  return FdlWriteProjectData(project, application, key, nullptr, 0);
}

uint32_t close_project_file(HPROJECT project) { return FdlCloseProjectFile(project); }

namespace {

// Allocates the parts' length plus 20 bytes. The longest prefix, "QVRN::FILE::", is 12 bytes, an
// action key adds "::", and the NUL adds one more, 15 in all. A nonzero file_scope picks the file
// prefix.
char* key_start(size_t parts_length, uint32_t file_scope) {
  auto* key = static_cast<char*>(std::malloc(parts_length + 20));
  if (key == nullptr) return nullptr;
  std::strcpy(key, "QVRN::");
  std::strcat(key, file_scope != 0 ? "FILE::" : "PRJ::");
  return key;
}

}  // namespace

// "Opts" with file_scope 1 gives "QVRN::FILE::Opts", and a null name gives the bare prefix. The
// caller releases the key with free_project_key.
char* build_project_key(const char* name, uint32_t file_scope) {
  char* key = key_start(name != nullptr ? std::strlen(name) : 0, file_scope);
  if (key != nullptr && name != nullptr) std::strcat(key, name);
  return key;
}

// "Cls" and "Title" with file_scope 0 give "QVRN::PRJ::Cls::Title". A null part is left empty, but
// the "::" between the parts is always written.
char* build_action_key(const char* action_class, const char* title, uint32_t file_scope) {
  size_t parts = (action_class != nullptr ? std::strlen(action_class) : 0) + (title != nullptr ? std::strlen(title) : 0);
  char* key = key_start(parts, file_scope);
  if (key == nullptr) return nullptr;
  if (action_class != nullptr) std::strcat(key, action_class);
  std::strcat(key, "::");
  if (title != nullptr) std::strcat(key, title);
  return key;
}

void free_project_key(char* key) { std::free(key); }

// Cuts trailing spaces, slashes and backslashes in place. When double-byte ranges are active it
// also cuts the pair 0x81 0x40. An empty string stays empty.
void trim_trailing_separators(char* buffer) {
  size_t length = std::strlen(buffer);
  while (length > 0) {
    auto last = static_cast<unsigned char>(buffer[length - 1]);
    // The last character found by walking from the start: a trail byte with
    // a lead byte's value ends its character and starts none.
    if (dbcs_active && dbcs_prev_char(buffer, buffer + length) == buffer + length - 2) {
      // Any other double-byte character ends the trimming, so in "a\\\x95\\" the final 0x95 0x5C
      // stays, even though its trail byte is a backslash.
      if (static_cast<unsigned char>(buffer[length - 2]) == 0x81 && last == 0x40) {
        length -= 2;
        continue;
      }
      break;
    }
    if (last != ' ' && last != '/' && last != '\\') break;
    --length;
  }
  buffer[length] = '\0';
}

}  // namespace support
