/*
 * Builds test frames in NV21 layout: a full-resolution luma plane of w*h bytes followed by one
 * plane of interleaved V,U pairs at half resolution, which makes the buffer w*h*3/2 bytes.
 * Nv21Picture gives a deterministic scene for each seed, Nv21Flat gives a single colour, and
 * Nv21Noise gives random bytes in both planes.
 */
#include "nv21frame.h"

#include <algorithm>
#include <cmath>

namespace camera::test {

std::vector<uint8_t> Nv21Picture(uint32_t w, uint32_t h, uint32_t seed) {
  std::vector<uint8_t> p(static_cast<size_t>(w) * h * 3 / 2);
  uint32_t rnd = seed * 2654435761u + 1;
  // Gives a small jitter from -3 to 3, since (rnd >> 16) % 7 spans 0..6; the same seed always
  // yields the same sequence.
  auto noise = [&]() {
    rnd = rnd * 1103515245u + 12345u;
    return static_cast<int>((rnd >> 16) % 7) - 3;
  };
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      double v = 110 + 70 * std::sin(x * 0.021 + seed) * std::cos(y * 0.017) + 30.0 * x / (w + 1);
      double dx = x - w * 0.6, dy = y - h * 0.4;
      if (dx * dx + dy * dy < (w * h) / 30.0) v = 220 - 0.1 * (y % 64);  // a bright disc with a hard edge
      if ((x / 16 + y / 16) % 7 == 0) v -= 40;                           // a few dark tiles
      int iv = static_cast<int>(v) + noise();
      // Clamps luma to 16..235, so both the disc's 220 plus noise and a dark tile's drop of 40
      // stay inside that range.
      p[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(iv < 16 ? 16 : iv > 235 ? 235 : iv);
    }
  }
  uint8_t* vu = p.data() + static_cast<size_t>(w) * h;
  for (uint32_t y = 0; y < h / 2; ++y) {
    for (uint32_t x = 0; x < w / 2; ++x) {
      double v = 128 + 50 * std::sin(x * 0.03 + 1.0);
      double u = 128 + 50 * std::cos(y * 0.025 + seed);
      // Each chroma row is w bytes long, holding w/2 pairs with V at the even offset and U at the
      // odd one.
      vu[static_cast<size_t>(y) * w + 2 * x] = static_cast<uint8_t>(v);
      vu[static_cast<size_t>(y) * w + 2 * x + 1] = static_cast<uint8_t>(u);
    }
  }
  return p;
}

std::vector<uint8_t> Nv21Flat(uint32_t w, uint32_t h, uint8_t y, uint8_t v, uint8_t u) {
  const size_t luma = static_cast<size_t>(w) * h;
  std::vector<uint8_t> p(luma * 3 / 2);
  std::fill_n(p.begin(), luma, y);
  // Fills the bytes after the luma plane pairwise, V then U, stopping before any lone trailing
  // byte.
  for (size_t i = luma; i + 1 < p.size(); i += 2) {
    p[i] = v;
    p[i + 1] = u;
  }
  return p;
}

std::vector<uint8_t> Nv21Noise(uint32_t w, uint32_t h, uint32_t seed) {
  std::vector<uint8_t> p(static_cast<size_t>(w) * h * 3 / 2);
  uint32_t r = seed;
  // Each byte takes the top 8 bits of the next generator step, luma and chroma alike.
  for (uint8_t& b : p) b = static_cast<uint8_t>((r = r * 1103515245u + 12345u) >> 24);
  return p;
}

}  // namespace camera::test
