// The executables lxgen writes: a description of modules (programs and DLLs)
// in text form, and the writer that turns one module into the bytes of an
// LX (or NE) file with NB04 debug information.
//
// Description, one directive a line, '#' starts a comment:
//   module program|dll|ne NAME        starts a module; NAME is its file name
//   object code|data BASE [flags F]   an object at linear address BASE
//   import NAME                       an import module (fixup from object 1)
//   hook OBJ [without SYMBOL ...]     the hook object QVRNSYLV.OBJ in object OBJ
//   library PATH                      a library name (0x106), 1-based in order
//   level N                           format level of the following object files
//   objfile NAME [lib N] [object O] [segment O]...   an object file (0x101)
//   proc NAME [nohook] [type 0x1A|0x1D] [long] [at PREV] [object O]
//   procs COUNT PREFIX [nohook] [shuffle]   COUNT procedures PREFIX<i>
//   public NAME [object O] [nohook]   a function reported through 0x102
//   shuffle                           symbol records out of address order:
//                                     each object file's 0x104 records
//                                     permuted, object files in reverse
//   nodebug                           no debug information
//   corrupt KIND                      segcount0 objnum namepast subsection
//                                     directory signature truncated
//   mtime SECONDS                     modification time (default fixed)
//   clock virtual|real                the hook logic's clock (default real)
//   initerror N                       the trace library's initialisation fails
//                                     with N (1 to 15)
//   overheads C R U                   the clock ticks the trace library reports
//                                     a call, a return and a user hook to cost
//                                     (0 to 255 each; default 0)
//   entry NAME                        the program starts by calling NAME and
//                                     ends with DosExit(EXIT_PROCESS, EAX)
//   doscalls                          the program's file steps call the
//                                     DOSCALLS stub _DOSCALL.DLL (imported and
//                                     written too; not to be described): hooked
//                                     ___Open, ___Read, ___Write, ___Close and
//                                     ___DupHandle, each its hook call and a
//                                     jump to the host's service
//   do STEP                           a step of the last proc's body, run in
//                                     order before it returns:
//     call NAME        calls a proc of the module, else of a module described
//                      before it (lxgen writes them in order)
//     loop N NAME      calls it N times (N at least 1)
//     work N           advances the virtual clock by N ticks
//     sleep MS         DosSleep
//     thread NAME      DosCreateThread running NAME
//     waitall          DosWaitThread for any thread until none is left
//     int3             a breakpoint (CC)
//     signal           the buffer-full signal (CC 9B CC)
//     fault access|read|divide|illegal   an exception from the instruction
//     exit N           DosExit(EXIT_PROCESS, N)
//     exitthread N     DosExit(EXIT_THREAD, N)
//     poke PTR VALUE   stores the 32-bit VALUE at the address held at PTR
//     load NAME        DosLoadModule (NAME without extension: NAME.DLL)
//     free NAME        DosQueryModuleHandle, then DosFreeModule
//     open NAME        DosOpen, creating or opening for reading and writing;
//                      the handle stays in EBX for the file steps below
//     write TEXT       DosWrite of TEXT (the rest of the line, \xNN a byte)
//     echo N           DosRead of up to N bytes (1 to 4096), then DosWrite
//                      of what was read
//     dup              DosDupHandle of EBX's file to a new handle, now in EBX
//     close            DosClose of EBX's file
//     user TEXT        calls $$PROFUSER32 with the address of TEXT (NUL-ended)
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace lxgen {

struct Proc {
  std::string name;
  bool hooked = true;
  int record_type = 0x01;  // 0x01, 0x1A, 0x1D in 0x104; 0 for a 0x102 public
  bool long_record = false;
  std::string same_as;     // placed at the address of this earlier function
  int object = 0;          // 0: the object file's code object
  std::vector<std::vector<std::string>> steps;  // the body, when it has one
  std::uint32_t jump = 0;  // not 0: after its hook call the function jumps here
};

struct ObjFile {
  std::string name;
  int library = 0;
  int level = 0;
  int code_object = 1;
  std::vector<int> segments;  // further segments, each a whole object part
  std::vector<Proc> procs;
};

struct Object {
  bool code = true;
  std::uint32_t base = 0;
  std::uint32_t flags = 0;
};

struct Module {
  std::string kind;  // program, dll, ne
  std::string name;
  std::vector<Object> objects;
  std::vector<std::string> imports;
  int hook_object = 0;
  std::vector<std::string> hook_without;
  std::vector<std::string> libraries;
  std::vector<ObjFile> objfiles;
  bool nodebug = false;
  bool shuffle = false;
  std::string corrupt;
  std::int64_t mtime = 946684800;  // 2000-01-01 00:00:00 UTC
  std::string entry;               // the proc a program starts with
  bool virtual_clock = false;      // the hook logic's clock: the program's virtual one
  int init_error = 0;              // the trace library's initialisation fails with this (1 to 15)
  int overheads[3] = {};           // call, return and user hook costs the trace library reports
  bool doscalls = false;           // file steps go through the DOSCALLS stub
};

// The DOSCALLS stub lxgen writes for `doscalls`: its code object's address,
// and the address of its function for a file service (0 for another).
inline constexpr std::uint32_t kDoscallBase = 0x00E00000;
std::uint32_t doscall_function(std::uint32_t service);


// Parses a description; false with a message naming the line on error.
bool parse_description(const std::string& text, std::vector<Module>& modules, std::string& error);

// Writes one module's file image; false with a message on error. With
// `known`, `do call` also reaches the procs in it (other modules' addresses
// by name), and this module's procs are added to it.
bool write_module(const Module& module, std::vector<std::uint8_t>& bytes, std::string& error,
                  std::map<std::string, std::uint32_t>* known = nullptr);

// The hook object's symbols in the order their stubs are laid out.
const std::vector<std::string>& hook_symbols();

}  // namespace lxgen
