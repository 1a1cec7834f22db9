/*
 * Gives tests that write into the image's Windows/ a directory copy of their own, and lets a test
 * damage one library for the lifetime of an object. DamagedLibrary first makes that copy, then
 * reads the library, renames it to name.whole and puts a damaged form at the original path. Its
 * destructor deletes the damaged form and renames the original back.
 */
#include "private_windows.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "image_copy.h"

namespace fs = std::filesystem;

namespace camera::test {

void UsePrivateWindowsCopy() {
  fs::path windows = ImagePath("Windows");
  std::error_code ec;
  // Once Windows/ is a real directory, every later call stops here.
  if (!fs::is_symlink(windows, ec)) return;  // already a copy of its own
  fs::path source = fs::canonical(windows, ec);
  if (ec) throw std::runtime_error("the image's Windows/ link is broken: " + ec.message());
  fs::path staging = ImagePath("Windows.copy");
  // Clears any staging copy left behind by an interrupted run.
  fs::remove_all(staging, ec);
  fs::copy(source, staging, fs::copy_options::recursive, ec);
  if (ec) throw std::runtime_error("cannot copy " + source.string() + ": " + ec.message());
  // The complete copy is staged first, so Windows/ is replaced only after the copy has succeeded.
  fs::remove(windows, ec);  // the link only, never what it points at
  if (!ec) fs::rename(staging, windows, ec);
  if (ec) throw std::runtime_error("cannot put the private Windows/ in place: " + ec.message());
}

// Returns "?" for any value outside the enumerators.
const char* ImageDamageName(ImageDamage damage) {
  // clang-format off
  switch (damage) {
    case ImageDamage::Truncated: return "Truncated";
    case ImageDamage::Empty: return "Empty";
    case ImageDamage::Garbage: return "Garbage";
    case ImageDamage::Missing: return "Missing";
    case ImageDamage::Fifo: return "Fifo";
  }
  // clang-format on
  return "?";
}

DamagedLibrary::DamagedLibrary(const std::string& name, ImageDamage damage) {
  // Makes the copy first, so the damage never reaches the build image that the link points to.
  UsePrivateWindowsCopy();
  path_ = ImagePath("Windows/" + name);
  aside_ = path_ + ".whole";
  std::vector<char> bytes;
  {
    std::ifstream in(path_, std::ios::binary);
    if (!in) throw std::runtime_error("no " + path_ + " to damage");
    // Reads the bytes before the rename, so Truncated and Garbage start from the original length.
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::error_code ec;
  // The original is only renamed, never rewritten.
  fs::rename(path_, aside_, ec);
  if (ec) throw std::runtime_error("cannot set " + path_ + " aside: " + ec.message());
  // Missing leaves nothing at the path.
  if (damage == ImageDamage::Missing) return;
  if (damage == ImageDamage::Fifo) {
    if (::mkfifo(path_.c_str(), 0644) != 0) throw std::runtime_error("cannot make a FIFO at " + path_);
    return;
  }
  if (damage == ImageDamage::Truncated) bytes.resize(bytes.size() / 2);
  if (damage == ImageDamage::Empty) bytes.clear();
  if (damage == ImageDamage::Garbage)
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 131u + 7u) & 0xFFu);
  std::ofstream out(path_, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path_);
}

// Errors are swallowed here, so the destructor never throws.
DamagedLibrary::~DamagedLibrary() {
  std::error_code ec;
  fs::remove(path_, ec);
  fs::rename(aside_, path_, ec);
}

}  // namespace camera::test
