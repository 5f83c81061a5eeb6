// FENDREL, the project host's library stand-in: project files kept as
// profiles (Prf*), so values are binary-safe and every write is atomic.
//
// A project file holds:
//   FDL_ACTIONS  ACTIONnnnn  one action line per key, as the installer writes
//                            them: "FDL_ACTION=" and eleven fields, each
//                            followed by a comma and aligning blanks, then ";"
//   FDL_FILES    FILES       the project's files, separated by line feeds
//   FDL_OPTIONS  CLASS::TITLE  each action's options record
// and whatever the plug-ins store under their own applications.
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "fendrel/fendrel.h"

namespace {

// One open profile, and whether any write through it has failed; FdlCloseProjectFile reports that
// failure.
struct Project {
  HINI profile;
  bool write_failed;
};

// Maps each handle FdlOpenProjectFile gave out to its project until FdlCloseProjectFile erases it.
std::map<HPROJECT, Project>& projects() {
  static std::map<HPROJECT, Project> open;
  return open;
}

// The pointer points into the map and stays valid until that handle's entry is erased.
Project* find(HPROJECT handle) {
  auto it = projects().find(handle);
  return it == projects().end() ? nullptr : &it->second;
}

// The fields of an action line, each without the blanks that align it in
// its column, or an empty list when it is not one.
std::vector<std::string> action_fields(const std::string& line) {
  static const char kPrefix[] = "FDL_ACTION=";
  // A line without the prefix gives an empty list, which callers read as "not an action".
  if (line.compare(0, sizeof kPrefix - 1, kPrefix) != 0) return {};
  std::vector<std::string> fields;
  size_t start = sizeof kPrefix - 1;
  // Each field is the text before a comma, so whatever follows the last comma (the ";") is no
  // field; e.g. "FDL_ACTION=A,  B,;" gives "A" and "B".
  for (size_t comma; (comma = line.find(',', start)) != std::string::npos; start = comma + 1) {
    size_t first = start, last = comma;
    while (first < last && line[first] == ' ') ++first;
    while (last > first && line[last - 1] == ' ') --last;
    fields.push_back(line.substr(first, last - first));
  }
  // make_action reads fields[8], so shorter lines are rejected here.
  if (fields.size() < 9) return {};
  return fields;
}

// Every other text, FDL_ACTIONSCOPE_FILE or anything unknown, gives kScopeFile.
uint8_t scope_of(const std::string& text) {
  if (text == "FDL_ACTIONSCOPE_PROJECT") return kScopeProject;
  if (text == "FDL_ACTIONSCOPE_BOTH") return kScopeBoth;
  return kScopeFile;
}

// One allocation holding an action and its three texts.
host_action* make_action(const std::vector<std::string>& fields) {
  const std::string& title = fields[0];
  const std::string& action_class = fields[1];
  const std::string& module = fields[5];
  // The three texts follow the struct, each with its NUL (the 3); e.g. "Quillon Link", "LINK" and
  // "QVRNYLK2" need 12+4+8+3 = 27 bytes after it.
  size_t size = sizeof(host_action) + title.size() + action_class.size() + module.size() + 3;
  auto* block = static_cast<char*>(std::malloc(size));
  if (block == nullptr) return nullptr;
  auto* action = reinterpret_cast<host_action*>(block);
  char* text = block + sizeof(host_action);
  // Copies s with its NUL to the next free byte and moves past it, so the pointers stay valid as
  // long as the block lives and one free releases all.
  auto place = [&](const std::string& s) {
    std::memcpy(text, s.c_str(), s.size() + 1);
    const char* at = text;
    text += s.size() + 1;
    return at;
  };
  action->title = place(title);
  action->action_class = place(action_class);
  action->options_module = place(module);
  action->scope = scope_of(fields[8]);
  return action;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) HPROJECT FdlOpenProjectFile(HAB hab, const char* project_file, uint32_t) {
  if (project_file == nullptr) return 0;
  HINI profile = PrfOpenProfile(hab, project_file);
  if (profile == 0) return 0;
  // Handles start at 0x100 and only count up, so 0, the failure value, is never given out and a
  // closed handle is never reused; the mode is ignored.
  static HPROJECT next = 0x100;
  HPROJECT handle = next++;
  projects()[handle] = Project{profile, false};
  return handle;
}

__attribute__((visibility("default"))) uint32_t FdlQueryProjectData(HPROJECT handle, const char* application,
                                                                    const char* key, void* buffer, uint32_t* size) {
  Project* project = find(handle);
  if (size == nullptr) return 0;
  uint32_t room = *size;
  *size = 0;
  if (project == nullptr || application == nullptr || key == nullptr) return 0;
  ULONG needed = 0;
  if (!PrfQueryProfileSize(project->profile, application, key, &needed)) return 0;
  *size = needed;
  // Too small, or no buffer for a nonempty value: 0, with *size left at the length needed and
  // nothing copied.
  if (needed > room || (buffer == nullptr && needed != 0)) return 0;
  ULONG got = needed;
  // An empty value needs no read and returns 1 with *size 0.
  if (needed != 0 && !PrfQueryProfileData(project->profile, application, key, buffer, &got)) {
    *size = 0;
    return 0;
  }
  return 1;
}

__attribute__((visibility("default"))) uint32_t FdlWriteProjectData(HPROJECT handle, const char* application,
                                                                    const char* key, const void* data,
                                                                    uint32_t length) {
  Project* project = find(handle);
  if (project == nullptr || application == nullptr || key == nullptr) return 0;
  if (data == nullptr && length != 0) return 0;
  if (!PrfWriteProfileData(project->profile, application, key, data, length)) {
    // The flag stays set, so the close reports failure even when later writes succeed.
    project->write_failed = true;
    return 0;
  }
  return 1;
}

__attribute__((visibility("default"))) uint32_t FdlCloseProjectFile(HPROJECT handle) {
  Project* project = find(handle);
  if (project == nullptr) return 0;
  // Read before the erase below, which destroys the Project.
  bool failed = project->write_failed;
  BOOL closed = PrfCloseProfile(project->profile);
  // The handle is dropped even when the close fails, so a second close finds nothing and returns
  // 0.
  projects().erase(handle);
  return closed && !failed ? 1 : 0;
}

__attribute__((visibility("default"))) uint32_t FdlPrjQueryActions(const char* project_file, uint32_t,
                                                                   host_action_list** list) {
  if (list == nullptr) return 0;
  *list = nullptr;
  HPROJECT handle = FdlOpenProjectFile(0, project_file, 50);
  if (handle == 0) return 0;
  Project* project = find(handle);
  std::vector<host_action*> actions;
  // The key names of FDL_ACTIONS, each with its NUL, ended by another NUL.
  ULONG names_size = 0;
  std::string names;
  // A null key asks for the names of all keys of the application.
  if (PrfQueryProfileSize(project->profile, "FDL_ACTIONS", nullptr, &names_size) && names_size != 0) {
    names.resize(names_size);
    ULONG got = names_size;
    PrfQueryProfileData(project->profile, "FDL_ACTIONS", nullptr, names.data(), &got);
    names.resize(got);
  }
  bool failed = false;
  // Stops at the second NUL after the last name, or at the first action that could not be
  // allocated.
  for (size_t at = 0; at < names.size() && names[at] != '\0' && !failed;) {
    std::string key = names.c_str() + at;
    at += key.size() + 1;
    ULONG length = 0;
    // A key that cannot be sized is skipped.
    if (!PrfQueryProfileSize(project->profile, "FDL_ACTIONS", key.c_str(), &length)) continue;
    std::string line(length, '\0');
    PrfQueryProfileData(project->profile, "FDL_ACTIONS", key.c_str(), line.data(), &length);
    line.resize(length);
    while (!line.empty() && line.back() == '\0') line.pop_back();
    std::vector<std::string> fields = action_fields(line);
    if (fields.empty()) continue;
    host_action* action = make_action(fields);
    if (action == nullptr) failed = true;
    else actions.push_back(action);
  }
  FdlCloseProjectFile(handle);
  // The struct already holds one pointer, so only count - 1 more are added; with no actions the
  // list is still made, with count 0.
  size_t bytes = sizeof(host_action_list) + (actions.empty() ? 0 : actions.size() - 1) * sizeof(host_action*);
  auto* made = failed ? nullptr : static_cast<host_action_list*>(std::malloc(bytes));
  if (made == nullptr) {
    // On any allocation failure every action made so far is freed and *list stays null.
    for (host_action* a : actions) std::free(a);
    return 0;
  }
  made->count = static_cast<uint32_t>(actions.size());
  for (size_t i = 0; i < actions.size(); ++i) made->actions[i] = actions[i];
  *list = made;
  return 1;
}

__attribute__((visibility("default"))) void release_action_list(host_action_list* list) {
  if (list == nullptr) return;
  // Each action is one malloc block, so one free per action releases its texts too.
  for (uint32_t i = 0; i < list->count; ++i) std::free(list->actions[i]);
  std::free(list);
}

}  // extern "C"
