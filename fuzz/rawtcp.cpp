/*
 * Loopback TCP client helpers: a free-port probe, connect, send-all, a receive with a timeout, and
 * three ways to end a socket. Receives wait through Readable, which polls across signal
 * interruptions. The caller owns each descriptor from RawConnect and ends it with RawReset or
 * RawClose.
 */
#include "rawtcp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>

namespace camera::fuzz {
namespace {

// Waits up to `ms` for data or the end; a signal (the fuzzer's timers) does not end the wait.
bool Readable(int fd, int ms) {
  // The deadline is fixed once, so each retry after EINTR waits only for what remains.
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    int left =
        int(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
    if (left < 0) return false;
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, left);
    if (r > 0) return true;
    if (r == 0 || errno != EINTR) return false;
  }
}

}  // namespace

// Binding to port 0 lets the kernel choose the port; the socket closes before returning, so
// another socket may take the port before it is used.
uint16_t FreeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof at;
  uint16_t port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size) == 0)
    port = ntohs(at.sin_port);
  close(fd);
  return port;
}

int RawConnect(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void RawSend(int fd, const uint8_t* data, size_t size) {
  while (size) {
    // MSG_NOSIGNAL makes a closed peer produce an error instead of a SIGPIPE that would end the
    // process.
    ssize_t k = send(fd, data, size, MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return;
    data += k;
    size -= size_t(k);
  }
}

std::vector<uint8_t> RawReceive(int fd, size_t size, int ms) {
  std::vector<uint8_t> got;
  uint8_t buf[4096];
  while (got.size() < size) {
    if (!Readable(fd, ms)) break;
    // With size SIZE_MAX, each pass reads up to 4096 bytes until the peer ends or ms passes with
    // no data.
    size_t want = size - got.size() < sizeof buf ? size - got.size() : sizeof buf;
    ssize_t n = recv(fd, buf, want, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.insert(got.end(), buf, buf + n);
  }
  return got;
}

// This is a half-close: the socket can still receive the peer's remaining replies.
void RawShutdown(int fd) { shutdown(fd, SHUT_WR); }

void RawReset(int fd) {
  // A zero linger timeout makes close send a reset and drop unsent data.
  linger off{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &off, sizeof off);
  close(fd);
}

void RawClose(int fd) { close(fd); }

}  // namespace camera::fuzz
