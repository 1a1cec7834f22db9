// A loopback TCP client with POSIX sockets, kept apart from the Winsock stand-in's
// declarations (the two cannot meet in one file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace camera::fuzz {

// A loopback port no socket holds right now (0 when none could be had).
uint16_t FreeLoopbackPort();
// A connected socket, or -1.
int RawConnect(uint16_t port);
// Sends what the peer takes; stops quietly when it closed on us.
void RawSend(int fd, const uint8_t* data, size_t size);
// Up to `size` bytes, waiting at most `ms` for each piece; what came.
std::vector<uint8_t> RawReceive(int fd, size_t size, int ms);
// An orderly end of our side (the peer reads the end), or a reset.
void RawShutdown(int fd);
void RawReset(int fd);
void RawClose(int fd);

}  // namespace camera::fuzz
