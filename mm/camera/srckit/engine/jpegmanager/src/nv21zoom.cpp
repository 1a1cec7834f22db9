// Bilinear, in 16.16 fixed point: a destination sample at d takes the source
// at crop origin + (d + 1/2) x crop / whole - 1/2, clamped to the crop, so the
// crop's edges stay its edges. The crop is copied out first: the destination
// overwrites the rows it is read from.
#include "nv21zoom.h"

#include <algorithm>
#include <new>
#include <vector>

namespace {

// One plane of `channels` interleaved components: the `cw` x `ch` samples at
// `src` (row `srcStride`) scaled to `dw` x `dh` at `dst` (row `dw` x channels).
void ScalePlane(const uint8_t* src, uint32_t srcStride, uint32_t cw, uint32_t ch, uint8_t* dst, uint32_t dw,
                uint32_t dh, uint32_t channels) {
  std::vector<uint32_t> x0(dw), fx(dw);
  for (uint32_t x = 0; x < dw; ++x) {
    const int64_t pos = ((2 * int64_t(x) + 1) * cw * 65536 / (2 * int64_t(dw))) - 32768;
    const int64_t clamped = std::clamp<int64_t>(pos, 0, int64_t(cw - 1) * 65536);
    x0[x] = uint32_t(clamped >> 16);
    fx[x] = uint32_t(clamped & 0xFFFF);
  }
  for (uint32_t y = 0; y < dh; ++y) {
    const int64_t pos = ((2 * int64_t(y) + 1) * ch * 65536 / (2 * int64_t(dh))) - 32768;
    const int64_t clamped = std::clamp<int64_t>(pos, 0, int64_t(ch - 1) * 65536);
    const uint32_t y0 = uint32_t(clamped >> 16), fy = uint32_t(clamped & 0xFFFF);
    const uint8_t* top = src + size_t(y0) * srcStride;
    const uint8_t* bottom = src + size_t(std::min(y0 + 1, ch - 1)) * srcStride;
    uint8_t* out = dst + size_t(y) * dw * channels;
    for (uint32_t x = 0; x < dw; ++x) {
      const uint32_t a = x0[x] * channels, b = std::min(x0[x] + 1, cw - 1) * channels;
      for (uint32_t c = 0; c < channels; ++c) {
        const uint64_t upper = uint64_t(top[a + c]) * (65536 - fx[x]) + uint64_t(top[b + c]) * fx[x];
        const uint64_t lower = uint64_t(bottom[a + c]) * (65536 - fx[x]) + uint64_t(bottom[b + c]) * fx[x];
        const uint64_t v = upper * (65536 - fy) + lower * fy;
        out[x * channels + c] = uint8_t((v + (uint64_t(1) << 31)) >> 32);
      }
    }
  }
}

}  // namespace

bool Nv21ZoomWanted(const CPvlRect& crop, uint32_t width, uint32_t height) {
  if (crop.left == 0 && crop.top == 0 && crop.right == 0 && crop.bottom == 0) return false;
  if (crop.left < 0 || crop.top < 0 || crop.right < crop.left || crop.bottom < crop.top) return false;
  if (uint32_t(crop.right) >= width || uint32_t(crop.bottom) >= height) return false;
  return uint32_t(crop.right - crop.left + 1) < width || uint32_t(crop.bottom - crop.top + 1) < height;
}

bool Nv21ZoomInPlace(uint8_t* frame, uint32_t width, uint32_t height, const CPvlRect& crop) {
  if (!frame || width < 2 || height < 2 || !Nv21ZoomWanted(crop, width, height)) return false;
  const uint32_t cw = uint32_t(crop.right - crop.left + 1), ch = uint32_t(crop.bottom - crop.top + 1);
  // Chroma pairs cover 2 x 2 luma samples: the crop's chroma is the pairs it touches.
  const uint32_t pairLeft = uint32_t(crop.left) / 2, pairTop = uint32_t(crop.top) / 2;
  const uint32_t pairs = uint32_t(crop.right) / 2 - pairLeft + 1, pairRows = uint32_t(crop.bottom) / 2 - pairTop + 1;
  std::vector<uint8_t> luma, chroma;
  try {
    luma.resize(size_t(cw) * ch);
    chroma.resize(size_t(pairs) * 2 * pairRows);
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (uint32_t y = 0; y < ch; ++y)
    std::copy_n(frame + size_t(crop.top + y) * width + crop.left, cw, luma.data() + size_t(y) * cw);
  uint8_t* vu = frame + size_t(width) * height;
  for (uint32_t y = 0; y < pairRows; ++y)
    std::copy_n(vu + size_t(pairTop + y) * width + 2 * pairLeft, 2 * pairs, chroma.data() + size_t(y) * 2 * pairs);
  ScalePlane(luma.data(), cw, cw, ch, frame, width, height, 1);
  ScalePlane(chroma.data(), 2 * pairs, pairs, pairRows, vu, width / 2, height / 2, 2);
  return true;
}
