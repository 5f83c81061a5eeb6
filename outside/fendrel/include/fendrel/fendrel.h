// The project host's interface to its option plug-ins, in native types:
// the two callbacks handed to every export, the file list and name lists
// the host owns, the action list, and the project-file services the host
// library exports by name. 32-bit values stay uint32_t; pointers and
// handles are pointer-sized.
#pragma once

#include <cstdint>

#include "os2/os2.h"

extern "C" {

// Grows a host buffer: returns the buffer to use from now on (the host finds
// it where this call put it), or null. A plug-in never frees a host buffer.
typedef void* (*host_realloc_fn)(void* buffer, uint32_t new_size);
// Told the full path of each file just before the include scanner reads it;
// the result is ignored.
typedef uint32_t (*host_notify_fn)(const char* file_name);

enum : uint32_t {
  kFileUsed = 1,          // the tool uses this file
  kFileNotApplicable = 2, // the file does not apply to this tool
};

struct file_entry {
  uint32_t flags;
  const char* name;
};

// The host's files, passed to every TARGET export.
struct file_list {
  uint32_t count;
  uint32_t used_count;  // written by the plug-in
  file_entry files[1];  // count entries
};

// Targets or dependencies: count names one after another in the name area,
// each with its NUL, the last followed by a second NUL. capacity is the size
// of the name area, the size a plug-in asks host_realloc_fn for.
struct name_list {
  uint32_t count;
  uint32_t capacity;
  char names[1];
};

enum : uint8_t { kScopeProject = 1, kScopeFile = 2, kScopeBoth = 3 };

struct host_action {
  const char* title;
  const char* action_class;
  const char* options_module;  // module name of the action's options plug-in
  uint8_t scope;               // kScopeProject, kScopeFile or kScopeBoth
};

struct host_action_list {
  uint32_t count;
  host_action* actions[1];  // count pointers
};

// The dependency-context slot the host keeps per project for the TARGET
// export.
typedef void** dependency_slot;

typedef uintptr_t HPROJECT;

// Opens a project file; 0 on failure. mode is 50 for the plug-ins.
HPROJECT FdlOpenProjectFile(HAB hab, const char* project_file, uint32_t mode);
// *size in: the room of buffer. Found and fitting: nonzero, the value copied
// and *size its length. Too small: nothing copied, 0, *size the length
// needed. Missing: 0 and *size 0.
uint32_t FdlQueryProjectData(HPROJECT project, const char* application, const char* key, void* buffer,
                             uint32_t* size);
// Nonzero on success; null data with length 0 deletes the entry.
uint32_t FdlWriteProjectData(HPROJECT project, const char* application, const char* key, const void* data,
                             uint32_t length);
// Nonzero when every change reached the disk.
uint32_t FdlCloseProjectFile(HPROJECT project);
// Sets *list to the project's actions (null when it has none or the file
// cannot be read); nonzero when a list was made.
uint32_t FdlPrjQueryActions(const char* project_file, uint32_t reserved, host_action_list** list);
// Frees a list FdlPrjQueryActions made; null is allowed.
void release_action_list(host_action_list* list);

}  // extern "C"
