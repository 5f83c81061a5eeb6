// Workplace Shell objects: desktop objects created, changed, found and
// destroyed by object class, title, setup string and location.
//
// The objects live in a store file in the profile directory (see pm_prf.h),
// shared by every process. "<WP_DESKTOP>" always exists; WPFolder and
// WPProgram are always registered, other classes through
// WinRegisterObjectClass.
#pragma once

#include "os2def.h"

#if __has_include("pm_types.h")
#include "pm_types.h"
#endif

typedef LHANDLE HOBJECT;

// WinCreateObject flags: what to do when an object with the setup string's
// OBJECTID exists.
#define CO_FAILIFEXISTS 0
#define CO_REPLACEIFEXISTS 1
#define CO_UPDATEIFEXISTS 2

// Error ids the shell leaves for WinGetLastError (severity error).
#ifndef WPERR_INVALID_CLASS
#define WPERR_INVALID_CLASS 0x1701
#define WPERR_INVALID_OBJECT 0x1709
#define WPERR_INI_FILE_WRITE 0x1711
#define WPERR_INVALID_FOLDER 0x1712
#define WPERR_OBJECT_NOT_FOUND 0x1714
#define WPERR_ALREADY_EXISTS 0x1718
#define WPERR_INVALID_FLAGS 0x1719
#define WPERR_INVALID_OBJECTID 0x1720
#endif

// The store's file name inside the profile directory.
#define WPS_STORE_FILE "WPOBJECTS.TXT"

// Returns the new (or, with CO_UPDATEIFEXISTS, the existing) object's
// handle; 0 with the last error set when the class is not registered, the
// location does not exist, or the object exists and flags say fail.
OS2API HOBJECT WinCreateObject(PCSZ pszClassName, PCSZ pszTitle, PCSZ pszSetupString, PCSZ pszLocation,
                               ULONG ulFlags);
// Applies "KEY=VALUE;" pairs in order; a value may hold line feeds.
OS2API BOOL WinSetObjectData(HOBJECT hObject, PCSZ pszSetupString);
// The object whose OBJECTID is the given "<ID>", or 0.
OS2API HOBJECT WinQueryObject(PCSZ pszObjectID);
// Destroys the object and, for a folder, everything inside it.
OS2API BOOL WinDestroyObject(HOBJECT hObject);
OS2API BOOL WinRegisterObjectClass(PCSZ pszClassName, PCSZ pszModName);
OS2API BOOL WinDeregisterObjectClass(PCSZ pszClassName);
