// Reads ranges of a library image file that must lie inside it: the loaders check an
// image's headers and tables with it before anything maps the file, so that a truncated
// or damaged image is refused instead of faulting when it is touched.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

class CeSimImageFile {
 public:
  // A FIFO or device named like a library is no image: O_NONBLOCK keeps its open from waiting.
  explicit CeSimImageFile(const std::string& path) : m_fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {
    struct stat st {};
    if (m_fd >= 0 && fstat(m_fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) m_size = uint64_t(st.st_size);
  }
  ~CeSimImageFile() {
    if (m_fd >= 0) close(m_fd);
  }
  CeSimImageFile(const CeSimImageFile&) = delete;
  CeSimImageFile& operator=(const CeSimImageFile&) = delete;

  // 0 for a file that is empty or cannot be read.
  uint64_t Size() const { return m_size; }
  bool Inside(uint64_t offset, uint64_t length) const { return offset <= m_size && length <= m_size - offset; }
  bool Read(uint64_t offset, void* to, size_t length) const {
    if (!Inside(offset, length)) return false;
    char* p = static_cast<char*>(to);
    while (length > 0) {
      const ssize_t n = pread(m_fd, p, length, off_t(offset));
      if (n <= 0) return false;
      p += n;
      offset += uint64_t(n);
      length -= size_t(n);
    }
    return true;
  }
  // The string at `at` of a string table section, ending at its NUL or at the table's end.
  template <typename Shdr>
  std::string Text(const Shdr& table, uint64_t at) const {
    if (at >= table.sh_size || !Inside(table.sh_offset, table.sh_size)) return std::string();
    std::string out;
    char chunk[256];
    uint64_t left = table.sh_size - at, offset = table.sh_offset + at;
    while (left > 0) {
      const size_t n = size_t(std::min<uint64_t>(left, sizeof chunk));
      if (!Read(offset, chunk, n)) break;
      const size_t len = strnlen(chunk, n);
      out.append(chunk, len);
      if (len < n) break;
      offset += n;
      left -= n;
    }
    return out;
  }

 private:
  int m_fd;
  uint64_t m_size = 0;
};
