// For tests that write into the image's \Windows (installing a package, replacing a
// library): the private image's Windows/ becomes a real copy instead of the link to the
// build image's, so that what they write stays theirs.
#pragma once

#include <string>

namespace camera::test {

// Copies the build image's Windows/ into the private image (once per test program;
// later calls do nothing). Throws when the copy cannot be made.
void UsePrivateWindowsCopy();

// How a library of the image is damaged: cut in half, empty, the same length of
// bytes that are no image, or gone.
enum class ImageDamage { Truncated, Empty, Garbage, Missing, Fifo };
const char* ImageDamageName(ImageDamage damage);

// One library of the private \Windows (made a copy first) damaged for the scope of
// the object. The original is renamed aside and renamed back afterwards, never
// written: a process that has it mapped keeps its pages.
class DamagedLibrary {
 public:
  DamagedLibrary(const std::string& name, ImageDamage damage);
  ~DamagedLibrary();
  DamagedLibrary(const DamagedLibrary&) = delete;
  DamagedLibrary& operator=(const DamagedLibrary&) = delete;

 private:
  std::string path_, aside_;
};

}  // namespace camera::test
