// Reads ranges of a library image file that must lie inside it: the loaders check an
// image's headers and tables with it before anything maps the file, so that a truncated
// or damaged image is refused instead of faulting when it is touched.
#pragma once

#include <elf.h>
#include <link.h>  // ElfW: this build's own ELF class
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "wince_regularfile.h"

class CeSimImageFile {
 public:
  // Anything but a regular file (a FIFO, a device named like a library) is refused at its open.
  explicit CeSimImageFile(const std::string& path) : m_file(path) {
    if (m_file.Ok() && m_file.Size() > 0) m_size = uint64_t(m_file.Size());
  }
  CeSimImageFile(const CeSimImageFile&) = delete;
  CeSimImageFile& operator=(const CeSimImageFile&) = delete;

  // 0 for a file that is empty or cannot be read.
  uint64_t Size() const { return m_size; }
  // Why the file is no image before its bytes are looked at ("" for a regular file
  // that is not empty): not there, a loop of links, a FIFO, a directory, a device.
  std::string Why() const {
    if (!m_file.Ok()) return "it " + m_file.Why();
    if (m_size == 0) return "the file is empty";
    return "";
  }
  bool Inside(uint64_t offset, uint64_t length) const { return offset <= m_size && length <= m_size - offset; }
  bool Read(uint64_t offset, void* to, size_t length) const {
    if (!Inside(offset, length)) return false;
    char* p = static_cast<char*>(to);
    while (length > 0) {
      const ssize_t n = pread(m_file.Fd(), p, length, off_t(offset));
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
  CeSimRegularFile m_file;
  uint64_t m_size = 0;
};

// Why the library image at `path` cannot be mapped whole ("" when it can), with the
// libraries it needs in *needed. dlopen maps a file's segments without checking that the
// file holds them (the first touch of a page past a truncated file's end kills the
// process) and waits on a FIFO for a writer: both loaders check an image with this first.
inline std::string CeSimImageFault(const std::string& path, std::vector<std::string>* needed) {
  using Ehdr = ElfW(Ehdr);
  using Phdr = ElfW(Phdr);
  using Dyn = ElfW(Dyn);
  const CeSimImageFile file(path);
  const std::string why = file.Why();
  if (!why.empty()) return why;
  Ehdr eh{};
  if (!file.Read(0, &eh, sizeof eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0) return "not a library image";
  // What the system's loader refuses of a header, said before it is asked.
#if defined(__x86_64__)
  constexpr int kMachine = EM_X86_64;
#elif defined(__i386__)
  constexpr int kMachine = EM_386;
#else
  constexpr int kMachine = -1;  // not checked
#endif
  if (eh.e_ident[EI_CLASS] != (sizeof(void*) == 4 ? ELFCLASS32 : ELFCLASS64) || eh.e_type != ET_DYN ||
      eh.e_ident[EI_DATA] != ELFDATA2LSB || (kMachine >= 0 && eh.e_machine != kMachine))
    return "not a library of this machine";
  const bool padded = std::all_of(eh.e_ident + EI_PAD, eh.e_ident + EI_NIDENT, [](unsigned char c) { return c == 0; });
  if (eh.e_ident[EI_VERSION] != EV_CURRENT || eh.e_version != EV_CURRENT ||
      (eh.e_ident[EI_OSABI] != ELFOSABI_SYSV && eh.e_ident[EI_OSABI] != ELFOSABI_GNU) || !padded)
    return "its header is damaged";
  if (eh.e_phentsize != sizeof(Phdr) || eh.e_phnum == 0 ||
      !file.Inside(eh.e_phoff, uint64_t(eh.e_phnum) * sizeof(Phdr)))
    return "its program headers lie outside the file";
  if (eh.e_shoff != 0 && !file.Inside(eh.e_shoff, uint64_t(eh.e_shnum) * eh.e_shentsize))
    return "its section table lies outside the file (truncated)";
  std::vector<Phdr> ph(eh.e_phnum);
  if (!file.Read(eh.e_phoff, ph.data(), ph.size() * sizeof(Phdr))) return "its program headers cannot be read";
  const Phdr* dynamic = nullptr;
  bool loads = false;
  const uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
  for (const Phdr& p : ph) {
    if (p.p_type == PT_DYNAMIC) dynamic = &p;
    if (p.p_type != PT_LOAD) continue;
    loads = true;
    if (p.p_filesz > p.p_memsz || !file.Inside(p.p_offset, p.p_filesz))
      return "a loadable segment lies outside the file (truncated)";
    // The system's loader maps whole pages: a segment's address and its place in the file
    // must agree within a page.
    if (((p.p_vaddr - p.p_offset) & (page - 1)) != 0)
      return "its program headers are damaged (a loadable segment misaligned)";
  }
  if (!loads) return "its program headers are damaged (nothing to load)";
  if (!dynamic) return "";
  // An address of the image as a place in the file, through the segment the loader maps it
  // from; false outside every segment's file part.
  auto place = [&](uint64_t address, uint64_t length, uint64_t* at) {
    for (const Phdr& p : ph) {
      if (p.p_type == PT_LOAD && address >= p.p_vaddr && address - p.p_vaddr < p.p_filesz) {
        *at = p.p_offset + (address - p.p_vaddr);
        return length <= p.p_filesz - (address - p.p_vaddr) && file.Inside(*at, length);
      }
    }
    return false;
  };
  if (!file.Inside(dynamic->p_offset, dynamic->p_filesz)) return "its dynamic section lies outside the file";
  // The loader reads the dynamic section where its segment maps it.
  uint64_t mapped = 0;
  if (!place(dynamic->p_vaddr, dynamic->p_filesz, &mapped) || mapped != dynamic->p_offset)
    return "its program headers are damaged (the dynamic section is not where its segment maps it)";
  std::vector<Dyn> dyn(size_t(dynamic->p_filesz / sizeof(Dyn)));
  if (!file.Read(dynamic->p_offset, dyn.data(), dyn.size() * sizeof(Dyn))) return "its dynamic section cannot be read";
  uint64_t strtab = 0, strsz = 0, gnuHash = 0;
  std::vector<uint64_t> names;
  // Where the loader will look, through the dynamic section: each inside a segment it maps
  // (a segment gone from the program headers leaves the code it names unmapped).
  auto mappedAt = [&](uint64_t address) {
    for (const Phdr& p : ph)
      if (p.p_type == PT_LOAD && address >= p.p_vaddr && address - p.p_vaddr < p.p_memsz) return true;
    return false;
  };
  for (const Dyn& d : dyn) {
    if (d.d_tag == DT_NULL) break;
    switch (d.d_tag) {
      case DT_INIT:
      case DT_FINI:
      case DT_INIT_ARRAY:
      case DT_FINI_ARRAY:
      case DT_PLTGOT:
      case DT_JMPREL:
      case DT_REL:
      case DT_RELA:
      case DT_SYMTAB:
      case DT_STRTAB:
      case DT_GNU_HASH:
      case DT_HASH:
      case DT_VERSYM:
        if (!mappedAt(d.d_un.d_ptr)) return "its program headers are damaged (a table it names lies in no segment)";
        break;
      default:
        break;
    }
    if (d.d_tag == DT_STRTAB) strtab = d.d_un.d_ptr;
    if (d.d_tag == DT_STRSZ) strsz = d.d_un.d_val;
    if (d.d_tag == DT_GNU_HASH) gnuHash = d.d_un.d_ptr;
    if (d.d_tag == DT_NEEDED) names.push_back(d.d_un.d_val);
  }
  // The symbol hash table's header, as the loader takes it (it asserts, ending the process,
  // on a bloom filter whose size is no power of two).
  if (gnuHash) {
    uint32_t header[4] = {};
    uint64_t at = 0;
    if (!place(gnuHash, sizeof header, &at) || !file.Read(at, header, sizeof header))
      return "its symbol hash table lies outside the file";
    const uint32_t buckets = header[0], bloom = header[2];
    if (bloom == 0 || (bloom & (bloom - 1)) != 0 ||
        !place(gnuHash, sizeof header + uint64_t(bloom) * sizeof(ElfW(Addr)) + uint64_t(buckets) * 4, &at))
      return "its symbol hash table is damaged";
  }
  if (names.empty()) return "";
  // The string table's address, as a place in the file.
  uint64_t at = 0;
  if (!place(strtab, strsz, &at)) return "its string table lies outside the file";
  std::vector<char> table(size_t(strsz) + 1, 0);
  if (!file.Read(at, table.data(), size_t(strsz))) return "its string table cannot be read";
  for (uint64_t n : names) {
    if (n >= strsz) return "a dependency's name lies outside its string table";
    needed->push_back(std::string(table.data() + n));
  }
  return "";
}
