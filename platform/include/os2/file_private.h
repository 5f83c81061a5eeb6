// An extension of DosOpen beyond OS/2: an attribute bit that makes a file
// the call creates readable and writable by its owner only (mode 0600, or
// 0400 with FILE_READONLY), for temporary files that hold a program's
// private data. Existing files keep their mode.
#pragma once

#define FILE_PRIVATE 0x0100
