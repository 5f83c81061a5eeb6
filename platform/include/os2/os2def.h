// Base types of the OS/2 stand-in layer. Every platform header includes this.
//
// The toolset runs as a native 64-bit program. ULONG, LONG, USHORT and the
// like keep their OS/2 widths (32 and 16 bits), since file and wire formats
// depend on them. Handles are 32-bit values, never pointers: the programs keep
// them in 32-bit fields of their records; the layer maps them to its objects.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint32_t ULONG;
typedef int32_t LONG;
typedef uint16_t USHORT;
typedef int16_t SHORT;
typedef uint8_t UCHAR;
typedef char CHAR;
typedef uint8_t BYTE;
typedef uint32_t BOOL;
typedef void VOID;

typedef ULONG* PULONG;
typedef LONG* PLONG;
typedef USHORT* PUSHORT;
typedef SHORT* PSHORT;
typedef UCHAR* PUCHAR;
typedef CHAR* PCHAR;
typedef BYTE* PBYTE;
typedef BOOL* PBOOL;
typedef void* PVOID;
typedef PVOID* PPVOID;
typedef char* PSZ;
typedef const char* PCSZ;

typedef ULONG APIRET;

typedef ULONG LHANDLE;
typedef LHANDLE HFILE;
typedef HFILE* PHFILE;
typedef LHANDLE HMODULE;
typedef HMODULE* PHMODULE;
typedef ULONG PID;
typedef PID* PPID;
typedef ULONG TID;
typedef TID* PTID;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#define NULLHANDLE ((LHANDLE)0)

#define CCHMAXPATH 260
#define CCHMAXPATHCOMP 256

// Functions exported by the platform library.
#define OS2API extern "C" __attribute__((visibility("default")))
