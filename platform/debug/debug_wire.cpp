// Packets between DosDebug and lxrun (layout in debug_wire.h).
#include "debug_wire.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace os2::debug::wire {
namespace {

// Writes v as four little-endian bytes, to match the wire layout.
void put32(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = std::uint8_t(v >> (8 * i));
}
std::uint32_t get32(const std::uint8_t* at) {
  return std::uint32_t(at[0]) | std::uint32_t(at[1]) << 8 | std::uint32_t(at[2]) << 16 | std::uint32_t(at[3]) << 24;
}

}  // namespace

// Fills the 84-byte header at the offsets listed in debug_wire.h, then appends the payload, and
// sends everything in one sendmsg so the SOCK_SEQPACKET peer receives exactly one message. A
// payload over kMaxPayload is refused before anything is sent.
bool send(int socket, const Packet& p, int fd_to_pass) {
  if (p.payload.size() > kMaxPayload) return false;
  std::vector<std::uint8_t> b(kHeader + p.payload.size());
  put32(&b[0], std::uint32_t(p.cmd));
  put32(&b[4], std::uint32_t(p.value));
  put32(&b[8], p.addr);
  put32(&b[12], p.len);
  put32(&b[16], p.index);
  put32(&b[20], p.mte);
  put32(&b[24], p.tid);
  for (int i = 0; i < 10; ++i) put32(&b[28 + 4 * i], p.regs[i]);
  // Each segment register takes two little-endian bytes, at 68 through 79.
  for (int i = 0; i < 6; ++i) b[68 + 2 * i] = std::uint8_t(p.segs[i]), b[69 + 2 * i] = std::uint8_t(p.segs[i] >> 8);
  put32(&b[80], p.buffer);
  if (!p.payload.empty()) std::memcpy(&b[kHeader], p.payload.data(), p.payload.size());

  iovec io{b.data(), b.size()};
  msghdr msg{};
  msg.msg_iov = &io;
  msg.msg_iovlen = 1;
  // The control buffer has room for one descriptor. It is attached only when fd_to_pass is not -1,
  // so an ordinary packet carries no control data.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (fd_to_pass != -1) {
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd_to_pass, sizeof(int));
  }
  ssize_t n;
  do {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE; an interrupted
    // call is retried.
    n = sendmsg(socket, &msg, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  // A partial send counts as a broken channel, just like an error.
  return n == ssize_t(b.size());
}

bool receive(int socket, Packet& p, int* passed_fd) {
  if (passed_fd) *passed_fd = -1;
  // The buffer is one byte larger than the largest legal packet, so an oversized message shows up
  // as too long instead of fitting exactly.
  std::vector<std::uint8_t> b(kHeader + kMaxPayload + 1);
  iovec io{b.data(), b.size()};
  msghdr msg{};
  msg.msg_iov = &io;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n;
  do {
    // MSG_CMSG_CLOEXEC marks any received descriptor close-on-exec.
    n = recvmsg(socket, &msg, MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  // Descriptors are taken before the packet is checked, so that none stays open unseen. Without
  // passed_fd, a descriptor is closed at once; if the packet is then refused, it is closed below.
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len == CMSG_LEN(sizeof(int))) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
      if (passed_fd) *passed_fd = fd;
      else close(fd);
    }
  }
  // n below kHeader also covers end of channel (0) and a failed recvmsg (-1).
  if (n < ssize_t(kHeader) || std::size_t(n) > kHeader + kMaxPayload || (msg.msg_flags & MSG_TRUNC)) {
    if (passed_fd && *passed_fd != -1) close(*passed_fd), *passed_fd = -1;
    return false;
  }
  const std::uint8_t* h = b.data();
  p.cmd = std::int32_t(get32(h));
  p.value = std::int32_t(get32(h + 4));
  p.addr = get32(h + 8);
  p.len = get32(h + 12);
  p.index = get32(h + 16);
  p.mte = get32(h + 20);
  p.tid = get32(h + 24);
  for (int i = 0; i < 10; ++i) p.regs[i] = get32(h + 28 + 4 * i);
  for (int i = 0; i < 6; ++i) p.segs[i] = std::uint16_t(h[68 + 2 * i] | h[69 + 2 * i] << 8);
  p.buffer = get32(h + 80);
  // The payload is whatever follows the header: n - 84 bytes.
  p.payload.assign(b.begin() + kHeader, b.begin() + n);
  return true;
}

}  // namespace os2::debug::wire
