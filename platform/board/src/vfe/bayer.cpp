// The VFE's Bayer side, up to the demosaic's rows of R, G, B: the
// camera-interface window with its skip patterns, the Bayer stages (black
// level, channel gain) folded into one table per 2x2 phase, the field-of-view
// crop, and an edge-directed demosaic of the programmed Bayer order limited to
// that crop (or, with the demosaic off, every colour of a pixel its own sample).
#include <algorithm>
#include <cmath>
#include <optional>

#include <emmintrin.h>

#include "vfe_pipeline.h"

namespace board::vfe {
namespace {

uint32_t RegAt(const RegisterImage& r, uint32_t offset) { return r[offset / 4]; }

}  // namespace

// ---- Camera interface -------------------------------------------------------------
// Keeps sample i of a line (line i of the frame) when bit i mod 16 of its
// pattern is set; an all-zero pattern is taken as keep-all.
BayerView CamifWindow(const RegisterImage& regs, const FrameVector<uint16_t>& raw, uint32_t rawWidth,
                      FrameVector<uint16_t>* skipped) {
  uint32_t px = RegAt(regs, kRegCamifPixels), ln = RegAt(regs, kRegCamifLines);
  uint32_t x0 = (px >> 16) & 0x3FFF, x1 = px & 0x3FFF, y0 = (ln >> 16) & 0x3FFF, y1 = ln & 0x3FFF;
  uint32_t skip = RegAt(regs, kRegCamifSkip);
  uint16_t pixelPattern = uint16_t(skip), linePattern = uint16_t(skip >> 16);
  if (pixelPattern == 0) pixelPattern = 0xFFFF;
  if (linePattern == 0) linePattern = 0xFFFF;
  BayerView v;
  v.order = RegAt(regs, kRegInputFormat) & 3;
  if (pixelPattern == 0xFFFF && linePattern == 0xFFFF) {
    v.data = raw.data() + size_t(y0) * rawWidth + x0;
    v.stride = rawWidth;
    v.width = x1 - x0 + 1;
    v.height = y1 - y0 + 1;
    return v;
  }
  std::vector<uint32_t> cols, rows;
  for (uint32_t x = x0; x <= x1; ++x)
    if ((pixelPattern >> ((x - x0) & 15)) & 1) cols.push_back(x);
  for (uint32_t y = y0; y <= y1; ++y)
    if ((linePattern >> ((y - y0) & 15)) & 1) rows.push_back(y);
  skipped->resize(cols.size() * rows.size());
  for (size_t r = 0; r < rows.size(); ++r) {
    const uint16_t* src = raw.data() + size_t(rows[r]) * rawWidth;
    uint16_t* dst = skipped->data() + r * cols.size();
    for (size_t c = 0; c < cols.size(); ++c) dst[c] = src[cols[c]];
  }
  v.data = skipped->data();
  v.stride = cols.size();
  v.width = uint32_t(cols.size());
  v.height = uint32_t(rows.size());
  return v;
}

namespace {

// ---- Bayer stages -----------------------------------------------------------------
// Black level per 2x2 phase of the window (module bit 0; 0x194-0x1A0 top left,
// top right, bottom left, bottom right, 9 bits): subtracted, nothing below
// black wraps (it is 0), and the remaining range stretched back to 0..1023.
void BlackLevelStage(const RegisterImage& regs, BayerLut* lut) {
  bool on = (RegAt(regs, kRegModuleEnable) & kModBlackLevel) != 0;
  for (int p = 0; p < 4; ++p) {
    uint32_t black = on ? RegAt(regs, kRegBlackLevel + 4 * p) & 0x1FF : 0;
    double scale = 1023.0 / double(1023 - black);
    for (uint32_t v = 0; v < 1024; ++v) {
      double out = v <= black ? 0.0 : (v - black) * scale;
      lut->phase[p][v] = uint16_t(std::min(1023.0, out + 0.5));
    }
  }
}

// Channel gains, always on (10-bit Q7 fields): 0x1B4 green of even rows bits
// 0-9 and green of odd rows 16-25; 0x1B8 blue bits 0-9, red 16-25. Each site
// is scaled by its colour's gain and clipped at 1023.
void ChannelGainStage(const RegisterImage& regs, BayerLut* lut) {
  uint32_t greens = RegAt(regs, kRegChannelGain), blueRed = RegAt(regs, kRegChannelGain + 4);
  uint32_t order = RegAt(regs, kRegInputFormat) & 3;
  for (uint32_t p = 0; p < 4; ++p) {
    uint32_t x = p & 1, y = p >> 1;
    uint32_t gain;
    switch (BayerColour(order, x, y)) {
      case 0: gain = (blueRed >> 16) & 0x3FF; break;
      case 2: gain = blueRed & 0x3FF; break;
      default: gain = y == 0 ? greens & 0x3FF : (greens >> 16) & 0x3FF; break;
    }
    if (gain == 128) continue;
    for (uint32_t v = 0; v < 1024; ++v)
      lut->phase[p][v] = uint16_t(std::min<uint32_t>(1023, (lut->phase[p][v] * gain + 64) >> 7));
  }
}

}  // namespace

void BuildBayerLut(const RegisterImage& regs, BayerLut* lut) {
  BlackLevelStage(regs, lut);
  ChannelGainStage(regs, lut);
}

// ---- Demosaic ---------------------------------------------------------------------
// Over the demosaic area (the window less 6 samples on
// each side and 3 lines at top and bottom), computed only inside the crop.
Crop FovCrop(const RegisterImage& regs, const BayerView& win) {
  uint32_t areaW = win.width - 2 * kDemosaicMarginX, areaH = win.height - 2 * kDemosaicMarginY;
  uint32_t px = RegAt(regs, kRegFovPixels), ln = RegAt(regs, kRegFovLines);
  uint32_t x0 = (px >> 16) & 0xFFF, x1 = px & 0xFFF, y0 = (ln >> 16) & 0xFFF, y1 = ln & 0xFFF;
  if (px == 0 && ln == 0) return {0, 0, areaW, areaH};
  x1 = std::min(x1, areaW - 1);
  y1 = std::min(y1, areaH - 1);
  if (x0 > x1 || y0 > y1) return {0, 0, areaW, areaH};
  return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

namespace {

// The crop plus a one-sample border, through the Bayer stages' tables, one
// row at a time: the three rows the demosaic needs stay in a small ring.
class LinearRows {
 public:
  LinearRows(const BayerView& win, const BayerLut& lut, const Crop& crop)
      : win_(win), lut_(lut), x0_(kDemosaicMarginX + crop.x - 1), y0_(kDemosaicMarginY + crop.y - 1),
        width_(crop.width + 2) {
    for (auto& r : ring_) r.resize(width_);
  }
  uint32_t x0() const { return x0_; }
  uint32_t y0() const { return y0_; }
  uint32_t width() const { return width_; }
  // Row i of the bordered crop (window row y0 + i).
  const uint16_t* Row(uint32_t i) {
    uint32_t slot = i % 3;
    if (have_[slot] == i) return ring_[slot].data();
    have_[slot] = i;
    uint16_t* dst = ring_[slot].data();
    uint32_t wy = y0_ + i;
    const uint16_t* src = win_.data + size_t(wy) * win_.stride + x0_;
    const uint16_t* even = lut_.phase[((wy & 1) << 1) | (x0_ & 1)];
    const uint16_t* odd = lut_.phase[((wy & 1) << 1) | ((x0_ + 1) & 1)];
    uint32_t x = 0;
    for (; x + 1 < width_; x += 2) {
      dst[x] = even[src[x] & 1023];
      dst[x + 1] = odd[src[x + 1] & 1023];
    }
    if (x < width_) dst[x] = even[src[x] & 1023];
    return dst;
  }

 private:
  const BayerView& win_;
  const BayerLut& lut_;
  uint32_t x0_, y0_, width_;
  std::vector<uint16_t> ring_[3];
  uint32_t have_[3] = {~0u, ~0u, ~0u};
};

// Means weighted by 1 / q (q >= 1), with a single division: over two values
// (a q1 + b q0) / (q0 + q1); over four the same with the other three q's
// products. Plain and four lanes at a time.
inline float Mean2(float a, float qa, float b, float qb) { return (a * qb + b * qa) / (qa + qb); }
inline float Mean4(const float v[4], const float q[4]) {
  float p01 = q[0] * q[1], p23 = q[2] * q[3];
  float num = (v[0] * q[1] + v[1] * q[0]) * p23 + (v[2] * q[3] + v[3] * q[2]) * p01;
  return num / ((q[0] + q[1]) * p23 + (q[2] + q[3]) * p01);
}
inline __m128 Mean2(__m128 a, __m128 qa, __m128 b, __m128 qb) {
  return _mm_div_ps(_mm_add_ps(_mm_mul_ps(a, qb), _mm_mul_ps(b, qa)), _mm_add_ps(qa, qb));
}
inline __m128 Mean4(const __m128 v[4], const __m128 q[4]) {
  __m128 p01 = _mm_mul_ps(q[0], q[1]), p23 = _mm_mul_ps(q[2], q[3]);
  __m128 num = _mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(v[0], q[1]), _mm_mul_ps(v[1], q[0])), p23),
                          _mm_mul_ps(_mm_add_ps(_mm_mul_ps(v[2], q[3]), _mm_mul_ps(v[3], q[2])), p01));
  return _mm_div_ps(num, _mm_add_ps(_mm_mul_ps(_mm_add_ps(q[0], q[1]), p23), _mm_mul_ps(_mm_add_ps(q[2], q[3]), p01)));
}

// The demosaic. Green at a red or blue site is a weighted mean of the
// estimates from its four sides, each the green there corrected by the
// site's own colour's change towards that side, the smoother sides weighing
// most (so an edge or a corner is interpolated along, never across); red and
// blue are green plus the colour differences of the nearest sites of their
// colour, those whose green is nearest this site's weighing most. The differences are taken white-balanced
// (with the white-balance block's gains), so that on a grey edge they are
// nil and all three colours keep the edge where it is: interpolating red and
// blue on their own sparse grids (bilinearly) puts them half a sample to
// either side of a sharp edge, and a neutral edge comes out fringed.
class DemosaicRows {
 public:
  static constexpr uint32_t kBorder = 3;  // samples around the crop the demosaic reads
  DemosaicRows(const BayerView& win, const BayerLut& lut, const Crop& crop, const float gains[3])
      : win_(win), lut_(lut), x0_(kDemosaicMarginX + crop.x - kBorder), y0_(kDemosaicMarginY + crop.y - kBorder),
        width_(crop.width + 2 * kBorder) {
    for (int c = 0; c < 3; ++c) {
      gain_[c] = gains[c];
      inverse_[c] = 1.0f / gains[c];
    }
    for (auto& r : raw_) r.resize(width_);
    for (auto& r : green_) r.assign(width_, 0.0f);
    for (auto& r : diff_) r.assign(width_, 0.0f);
    for (auto* v : {&across_, &along_, &diagonal_}) v->assign(width_, 0.0f);
  }

  // Crop row y into three rows of crop.width samples.
  void Row(uint32_t y, uint16_t* r, uint16_t* g, uint16_t* b) {
    const uint32_t j = y + kBorder;
    const float* __restrict raw = Raw(j);
    const float* __restrict green = Green(j);
    const float* __restrict greenUp = Green(j - 1);
    const float* __restrict greenDn = Green(j + 1);
    const float* __restrict up = Diff(j - 1);
    const float* __restrict mid = Diff(j);
    const float* __restrict dn = Diff(j + 1);
    const uint32_t wy = y0_ + j, n = width_ - 2 * kBorder;
    // The neighbours' differences, each weighted by how close its green is
    // to this site's (those on the site's side of an edge count), for every
    // site: across and along its row (used at green sites) and diagonally
    // (at red and blue ones).
    float* __restrict across = across_.data();
    float* __restrict along = along_.data();
    float* __restrict diagonal = diagonal_.data();
    auto q = [](float a, float b) { return 1.0f + (a - b) * (a - b); };
    const __m128 one = _mm_set1_ps(1.0f);
    auto q4 = [&](__m128 a, __m128 b) {
      __m128 d = _mm_sub_ps(a, b);
      return _mm_add_ps(one, _mm_mul_ps(d, d));
    };
    auto at = [](const float* p) { return _mm_loadu_ps(p); };
    uint32_t i = 2;
    for (; i + 4 + 2 <= width_; i += 4) {
      const __m128 c = at(green + i);
      _mm_storeu_ps(across + i, Mean2(at(mid + i - 1), q4(c, at(green + i - 1)), at(mid + i + 1), q4(c, at(green + i + 1))));
      _mm_storeu_ps(along + i, Mean2(at(up + i), q4(c, at(greenUp + i)), at(dn + i), q4(c, at(greenDn + i))));
      const __m128 v[4] = {at(up + i - 1), at(up + i + 1), at(dn + i - 1), at(dn + i + 1)};
      const __m128 w[4] = {q4(c, at(greenUp + i - 1)), q4(c, at(greenUp + i + 1)), q4(c, at(greenDn + i - 1)),
                           q4(c, at(greenDn + i + 1))};
      _mm_storeu_ps(diagonal + i, Mean4(v, w));
    }
    for (; i + 2 < width_; ++i) {
      const float c = green[i];
      across[i] = Mean2(mid[i - 1], q(c, green[i - 1]), mid[i + 1], q(c, green[i + 1]));
      along[i] = Mean2(up[i], q(c, greenUp[i]), dn[i], q(c, greenDn[i]));
      const float v[4] = {up[i - 1], up[i + 1], dn[i - 1], dn[i + 1]};
      const float w[4] = {q(c, greenUp[i - 1]), q(c, greenUp[i + 1]), q(c, greenDn[i - 1]), q(c, greenDn[i + 1])};
      diagonal[i] = Mean4(v, w);
    }
    // Each site keeps what its kind needs: green is the green row (a green
    // site's own sample); the row's colour C is its own sample at a C site;
    // the other colour O comes from above and below at a green site and
    // diagonally at a C site.
    const uint32_t firstIsGreen = BayerColour(win_.order, x0_ + kBorder, wy) == 1;
    const int rowColour = BayerColour(win_.order, x0_ + kBorder + firstIsGreen, wy), other = 2 - rowColour;
    uint16_t* out[3] = {r, g, b};
    uint16_t* __restrict cOut = out[rowColour];
    uint16_t* __restrict oOut = out[other];
    const float ic = inverse_[rowColour], io = inverse_[other], ig = inverse_[1];
    const __m128 half = _mm_set1_ps(0.5f), top = _mm_set1_ps(1023.0f), zero = _mm_setzero_ps();
    const __m128 greenLanes = _mm_castsi128_ps(firstIsGreen ? _mm_set_epi32(0, -1, 0, -1) : _mm_set_epi32(-1, 0, -1, 0));
    auto pick = [&](__m128 atGreen, __m128 atColour) {
      return _mm_or_ps(_mm_and_ps(greenLanes, atGreen), _mm_andnot_ps(greenLanes, atColour));
    };
    auto store = [&](uint16_t* dst, __m128 v, float inverse) {
      v = _mm_min_ps(_mm_max_ps(_mm_add_ps(_mm_mul_ps(v, _mm_set1_ps(inverse)), half), zero), top);
      __m128i q = _mm_cvttps_epi32(v);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packs_epi32(q, q));
    };
    uint32_t x = 0;
    for (; x + 4 <= n; x += 4) {
      const uint32_t i = x + kBorder;
      const __m128 gv = at(green + i);
      store(g + x, gv, ig);
      store(cOut + x, pick(_mm_add_ps(gv, at(across + i)), at(raw + i)), ic);
      store(oOut + x, _mm_add_ps(gv, pick(at(along + i), at(diagonal + i))), io);
    }
    for (; x < n; ++x) {
      const uint32_t i = x + kBorder;
      const bool greenSite = (x & 1) == (firstIsGreen ? 0u : 1u);
      g[x] = Sample(green[i] * ig);
      cOut[x] = Sample((greenSite ? green[i] + across[i] : raw[i]) * ic);
      oOut[x] = Sample((green[i] + (greenSite ? along[i] : diagonal[i])) * io);
    }
  }

 private:
  static uint16_t Sample(float v) { return uint16_t(std::clamp(v + 0.5f, 0.0f, 1023.0f)); }
  // Bordered row j (window row y0 + j), linear and white-balanced.
  const float* Raw(uint32_t j) {
    uint32_t slot = j % 7;
    if (haveRaw_[slot] == j) return raw_[slot].data();
    haveRaw_[slot] = j;
    float* dst = raw_[slot].data();
    const uint32_t wy = y0_ + j;
    const uint16_t* src = win_.data + size_t(wy) * win_.stride + x0_;
    for (uint32_t p = 0; p < 2; ++p) {
      const uint16_t* table = lut_.phase[((wy & 1) << 1) | ((x0_ + p) & 1)];
      const float gain = gain_[BayerColour(win_.order, x0_ + p, wy)];
      for (uint32_t i = p; i < width_; i += 2) dst[i] = float(table[src[i] & 1023]) * gain;
    }
    return dst;
  }
  // Green of bordered row j at columns 2 .. width - 3: from each side of a red
  // or blue site, the green next to it plus half the change of the site's
  // colour towards that side, weighted by how little changes on that side.
  const float* Green(uint32_t j) {
    uint32_t slot = j % 3;
    if (haveGreen_[slot] == j) return green_[slot].data();
    haveGreen_[slot] = j;
    float* __restrict dst = green_[slot].data();
    const float* __restrict u2 = Raw(j - 2);
    const float* __restrict u1 = Raw(j - 1);
    const float* __restrict m = Raw(j);
    const float* __restrict d1 = Raw(j + 1);
    const float* __restrict d2 = Raw(j + 2);
    const uint32_t wy = y0_ + j;
    // Odd or even columns are green.
    const uint32_t greenParity = BayerColour(win_.order, x0_, wy) == 1 ? 0 : 1;
    // From the sides left, right, up, down: the estimate, and 1 + the
    // square of the change on that side.
    auto side = [](float c, float g, float opposite, float far, float* estimate) {
      float step = 2 * std::fabs(c - far) + std::fabs(g - opposite);
      *estimate = g + 0.5f * (c - far);
      return 1.0f + step * step;
    };
    const __m128 one = _mm_set1_ps(1.0f), two = _mm_set1_ps(2.0f), halfStep = _mm_set1_ps(0.5f), zero = _mm_setzero_ps();
    const __m128 sign = _mm_set1_ps(-0.0f);
    auto side4 = [&](__m128 c, __m128 g, __m128 opposite, __m128 far, __m128* estimate) {
      __m128 step = _mm_add_ps(_mm_mul_ps(two, _mm_andnot_ps(sign, _mm_sub_ps(c, far))),
                               _mm_andnot_ps(sign, _mm_sub_ps(g, opposite)));
      *estimate = _mm_add_ps(g, _mm_mul_ps(halfStep, _mm_sub_ps(c, far)));
      return _mm_add_ps(one, _mm_mul_ps(step, step));
    };
    auto at = [](const float* p) { return _mm_loadu_ps(p); };
    const __m128 greenLanes = _mm_castsi128_ps(greenParity == 0 ? _mm_set_epi32(0, -1, 0, -1) : _mm_set_epi32(-1, 0, -1, 0));
    uint32_t i = 2;
    for (; i + 4 + 2 <= width_; i += 4) {  // i stays even: lane 0 is an even column
      const __m128 c = at(m + i), l = at(m + i - 1), r = at(m + i + 1), u = at(u1 + i), d = at(d1 + i);
      __m128 v[4], q[4];
      q[0] = side4(c, l, r, at(m + i - 2), &v[0]);
      q[1] = side4(c, r, l, at(m + i + 2), &v[1]);
      q[2] = side4(c, u, d, at(u2 + i), &v[2]);
      q[3] = side4(c, d, u, at(d2 + i), &v[3]);
      __m128 estimate = _mm_max_ps(zero, Mean4(v, q));
      _mm_storeu_ps(dst + i, _mm_or_ps(_mm_and_ps(greenLanes, c), _mm_andnot_ps(greenLanes, estimate)));
    }
    for (; i + 2 < width_; ++i) {
      const float c = m[i];
      float v[4], q[4];
      q[0] = side(c, m[i - 1], m[i + 1], m[i - 2], &v[0]);
      q[1] = side(c, m[i + 1], m[i - 1], m[i + 2], &v[1]);
      q[2] = side(c, u1[i], d1[i], u2[i], &v[2]);
      q[3] = side(c, d1[i], u1[i], d2[i], &v[3]);
      dst[i] = (i & 1) == greenParity ? c : std::max(0.0f, Mean4(v, q));
    }
    return dst;
  }
  // Colour minus green of bordered row j at its red and blue sites (0 at green).
  const float* Diff(uint32_t j) {
    uint32_t slot = j % 3;
    if (haveDiff_[slot] == j) return diff_[slot].data();
    const float* __restrict green = Green(j);
    const float* __restrict raw = Raw(j);
    haveDiff_[slot] = j;
    float* __restrict dst = diff_[slot].data();
    const uint32_t greenParity = BayerColour(win_.order, x0_, y0_ + j) == 1 ? 0 : 1;
    for (uint32_t i = 2; i + 2 < width_; ++i) dst[i] = (i & 1) == greenParity ? 0.0f : raw[i] - green[i];
    return dst;
  }

  const BayerView& win_;
  const BayerLut& lut_;
  uint32_t x0_, y0_, width_;
  float gain_[3], inverse_[3];
  std::vector<float> raw_[7], green_[3], diff_[3];
  std::vector<float> across_, along_, diagonal_;
  uint32_t haveRaw_[7] = {~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u};
  uint32_t haveGreen_[3] = {~0u, ~0u, ~0u}, haveDiff_[3] = {~0u, ~0u, ~0u};
};

// Demosaic off: every colour of a pixel is its own sample.
void MosaicRow(LinearRows& lin, uint32_t y, uint16_t* r, uint16_t* g, uint16_t* b) {
  uint32_t w = lin.width() - 2;
  const uint16_t* mid = lin.Row(y + 1) + 1;
  for (uint32_t x = 0; x < w; ++x) r[x] = g[x] = b[x] = mid[x];
}

}  // namespace

// The crop's rows of R, G, B, demosaiced or (module bit 4 off) not.
struct CropRows::Source {
  std::optional<DemosaicRows> demosaic;
  std::optional<LinearRows> mosaic;
};
CropRows::CropRows(const BayerView& win, const BayerLut& lut, const Crop& crop, bool demosaic, const float gains[3])
    : source_(new Source) {
  if (demosaic)
    source_->demosaic.emplace(win, lut, crop, gains);
  else
    source_->mosaic.emplace(win, lut, crop);
}
CropRows::~CropRows() = default;
void CropRows::Row(uint32_t y, uint16_t* r, uint16_t* g, uint16_t* b) {
  if (source_->demosaic)
    source_->demosaic->Row(y, r, g, b);
  else
    MosaicRow(*source_->mosaic, y, r, g, b);
}

// The white-balance block's gains (R, G, B) as the demosaic weighs its colour
// differences: unity with the block off, and a zero gain taken as unity.
void DemosaicGains(const RegisterImage& regs, float gains[3]) {
  uint32_t v = RegAt(regs, kRegWhiteBalance);
  bool on = (RegAt(regs, kRegModuleEnable) & kModWhiteBalance) != 0;
  uint32_t field[3] = {(v >> 18) & 0x1FF, v & 0x1FF, (v >> 9) & 0x1FF};
  for (int c = 0; c < 3; ++c) gains[c] = on && field[c] ? float(field[c]) / 128.0f : 1.0f;
}

}  // namespace board::vfe
