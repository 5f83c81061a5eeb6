// The channel between DosDebug and the debuggee host lxrun: one packet a
// message over a SOCK_SEQPACKET socket pair, fields little-endian in this
// order:
//
//   0  cmd      i32   command (request) or notification (reply)
//   4  value    i32
//   8  addr     u32
//  12  len      u32
//  16  index    u32
//  20  mte      u32
//  24  tid      u32
//  28  regs     u32 x 10   EAX ECX EDX EBX ESP EBP ESI EDI EFlags EIP
//  68  segs     u16 x 6    CS DS ES FS GS SS
//  80  buffer   u32        a notification's Buffer field
//  84  payload  bytes      memory, or a module's path
//
// A MapRWAlias reply carries the object's memory file descriptor
// (SCM_RIGHTS) and its offset in `index`. The host's first packet, before
// any request, reports its load result in `value` (0 or an OS/2 code).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace os2::debug::wire {

constexpr std::size_t kHeader = 84;

// A request of the platform's own, not a DosDebug command: map the memory
// file passed with it at `addr`, `len` bytes, access PAG_* in `value`
// (DosGiveSharedMem). The reply is Success or Error with the OS/2 code.
constexpr std::int32_t kGiveMemory = 0x1000;
constexpr std::size_t kMaxPayload = 32768;

struct Packet {
  std::int32_t cmd = 0, value = 0;
  std::uint32_t addr = 0, len = 0, index = 0, mte = 0, tid = 0, buffer = 0;
  std::uint32_t regs[10] = {};
  std::uint16_t segs[6] = {};
  std::vector<std::uint8_t> payload;
};

enum Reg { EAX, ECX, EDX, EBX, ESP, EBP, ESI, EDI, EFLAGS, EIP };
enum Seg { CS, DS, ES, FS, GS, SS };

// Sends one packet, with `fd_to_pass` attached when it is not -1. False when
// the channel is broken.
bool send(int socket, const Packet& p, int fd_to_pass = -1);
// Receives one packet; `passed_fd` gets an attached descriptor or -1. False
// on end of channel or a malformed packet.
bool receive(int socket, Packet& p, int* passed_fd = nullptr);

}  // namespace os2::debug::wire
