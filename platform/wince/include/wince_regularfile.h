// Opens the files the stack reads at start (scripts, seeds, module descriptions, configuration,
// board settings, pictures) and refuses at once anything that is not a regular file: opening a
// FIFO for reading waits for a writer, reading a device may never end, so the camera's open
// would hang instead of failing with a clear error.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

class CeSimRegularFile {
 public:
  explicit CeSimRegularFile(const std::string& path) {
    if (path.empty()) {
      m_error = ENOENT;
      return;
    }
    // Without O_NONBLOCK the open of a FIFO itself blocks until someone writes.
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (m_fd < 0) {
      m_error = errno;
      return;
    }
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) {
      m_error = errno;
    } else if (!S_ISREG(st.st_mode)) {
      m_kind = S_ISFIFO(st.st_mode)   ? "a FIFO"
               : S_ISDIR(st.st_mode)  ? "a directory"
               : S_ISSOCK(st.st_mode) ? "a socket"
                                      : "a device";
    } else {
      ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) & ~O_NONBLOCK);
      m_size = st.st_size;
      return;
    }
    ::close(m_fd);
    m_fd = -1;
  }
  ~CeSimRegularFile() {
    if (m_fd >= 0) ::close(m_fd);
  }
  CeSimRegularFile(const CeSimRegularFile&) = delete;
  CeSimRegularFile& operator=(const CeSimRegularFile&) = delete;

  bool Ok() const { return m_fd >= 0; }
  // The file is not there (callers that probe for optional files stay quiet about it).
  bool Missing() const { return m_error == ENOENT || m_error == ENOTDIR; }
  int Fd() const { return m_fd; }
  off_t Size() const { return m_size; }
  // Hands the descriptor over (to fdopen and the like).
  int Release() {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
  }
  // Why the file cannot be read, for the caller's error.
  std::string Why() const {
    if (m_kind) return std::string("is not a regular file but ") + m_kind;
    return std::string("cannot be opened: ") + std::strerror(m_error);
  }

  // Reads the whole file, at most maxBytes; false on a read error or when it is larger.
  bool ReadAll(std::string* data, size_t maxBytes = size_t(1) << 30) const {
    data->clear();
    if (m_fd < 0) return false;
    char buf[16384];
    for (;;) {
      const ssize_t n = ::read(m_fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) return true;
      if (data->size() + size_t(n) > maxBytes) return false;
      data->append(buf, size_t(n));
    }
  }

 private:
  int m_fd = -1;
  int m_error = 0;
  const char* m_kind = nullptr;
  off_t m_size = 0;
};
