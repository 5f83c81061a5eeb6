// The option plug-ins' support library, a static library that each plug-in
// carries: string routines that keep double-byte characters whole, name
// lists packed into the host's buffers, the project-file wrappers and keys.
//
// The lead-byte table is filled once by dbcs_init from the current code
// page's lead-byte ranges; with no lead bytes every routine that has a C
// library counterpart gives that counterpart's result.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fendrel/fendrel.h"

namespace support {

// 1 for a lead byte of the current code page, 0 otherwise.
extern unsigned char dbcs_lead_table[256];
// 1 when the code page has at least one lead-byte range.
extern uint32_t dbcs_active;

// Fills the table from DosQueryDBCSEnv; returns dbcs_active. A failed query
// leaves the table empty.
uint32_t dbcs_init();

void* dbcs_memcpy(void* dst, const void* src, size_t length);
void* dbcs_memmove(void* dst, const void* src, size_t length);
int dbcs_memicmp(const void* a, const void* b, size_t length);
void* dbcs_memchr(const void* buffer, int ch, size_t length);
char* dbcs_strchr(const char* s, int ch);
char* dbcs_strrchr(const char* s, int ch);
char* dbcs_strstr(const char* s, const char* pattern);
size_t dbcs_strcspn(const char* s, const char* set);
char* dbcs_strpbrk(const char* s, const char* set);
// The last single-byte character of s that is one of set's bytes; a cut
// character at the end of s is overwritten with a blank.
char* dbcs_strrpbrk(char* s, const char* set);
char* dbcs_strtok(char* s, const char* set);
int dbcs_stricmp(const char* a, const char* b);
int dbcs_strnicmp(const char* a, const char* b, size_t count);
char* dbcs_strlwr(char* s);
char* dbcs_strupr(char* s);
long dbcs_strtol(const char* text, char** end, int base);
// Start of the character that ends just before current.
const char* dbcs_prev_char(const char* start, const char* current);
// 0 when a cut character (a lead byte at the end, or before a NUL) is found,
// else 1; position receives its 1-based position, and with cut set a NUL is
// written over it.
int dbcs_check_buffer(char* buffer, size_t length, uint32_t* position, int cut);
int dbcs_check_string(char* s, uint32_t* position, int cut);

// Fills the lead-byte table from explicit (first, last) pairs ended by a
// (0, 0) pair, as dbcs_init does from the system's answer.
uint32_t dbcs_set_ranges(const unsigned char* pairs, size_t size);

// ---- Name lists --------------------------------------------------------------

// A node of a name list in plug-in memory; the list owns nodes and names.
struct name_node {
  name_node* next;
  char* name;
};

// A node holding a copy of name, or null (nothing left allocated).
name_node* new_name_node(const char* name);
// Appends a copy of name at the end; null when memory fails (list unchanged).
name_node* append_name(name_node** list, const char* name);
// Frees every node; returns null for the caller to store back.
name_node* free_name_list(name_node* list);
// Writes list into the host's name list, growing it through grow (asked for
// the name area's size) when its capacity is below the names' total + 1.
// 0, or 8 when grow returns null (the count stays 0). An empty list leaves
// the name area as it was and calls nothing.
uint32_t pack_name_list(name_list** buffer, const name_node* list, host_realloc_fn grow);

// ---- Project files -----------------------------------------------------------

HPROJECT open_project_file(HAB hab, const char* project_file);
uint32_t query_project_data(HPROJECT project, const char* application, const char* key, void* buffer,
                            uint32_t* size);
uint32_t write_project_data(HPROJECT project, const char* application, const char* key, const void* data,
                            uint32_t length);
uint32_t delete_project_data(HPROJECT project, const char* application, const char* key);
uint32_t close_project_file(HPROJECT project);

// "QVRN::" "FILE::" or "PRJ::", then name (project key) or class "::" title
// (action key); a missing part is left out. A heap string, null when memory
// fails; freed with free_project_key.
char* build_project_key(const char* name, uint32_t file_scope);
char* build_action_key(const char* action_class, const char* title, uint32_t file_scope);
void free_project_key(char* key);

// Cuts trailing blanks, '/' and '\' (and double-byte blanks when DBCS is
// active) in place; a trailing double-byte character of another kind stays.
void trim_trailing_separators(char* buffer);

}  // namespace support
