// The VFE's Bayer side, up to the demosaic's rows of R, G, B: the
// camera-interface window with its skip patterns, the Bayer stages (black
// level, channel gain) folded into one table per 2x2 phase, the field-of-view
// crop, and an edge-directed demosaic of the programmed Bayer order limited to
// that crop (or, with the demosaic off, every colour of a pixel its own sample).
#include <algorithm>
#include <cmath>
#include <optional>


#include "simd_build.h"
#include "vfe_pipeline.h"

namespace board::vfe {
namespace {

uint32_t RegAt(const RegisterImage& r, uint32_t offset) { return r[offset / 4]; }

}  // namespace

// ---- Camera interface -------------------------------------------------------------
// Keeps sample i of a line (line i of the frame) when bit i mod 16 of its
// pattern is set; an all-zero pattern is taken as keep-all.
BayerView CamifWindow(const RegisterImage& regs, FrameVector<uint16_t>* raw, uint32_t rawWidth,
                      FrameVector<uint16_t>* skipped, uint16_t** samples) {
  uint32_t px = RegAt(regs, kRegCamifPixels), ln = RegAt(regs, kRegCamifLines);
  uint32_t x0 = (px >> 16) & 0x3FFF, x1 = px & 0x3FFF, y0 = (ln >> 16) & 0x3FFF, y1 = ln & 0x3FFF;
  uint32_t skip = RegAt(regs, kRegCamifSkip);
  uint16_t pixelPattern = uint16_t(skip), linePattern = uint16_t(skip >> 16);
  if (pixelPattern == 0) pixelPattern = 0xFFFF;
  if (linePattern == 0) linePattern = 0xFFFF;
  BayerView v;
  v.order = RegAt(regs, kRegInputFormat) & 3;
  if (pixelPattern == 0xFFFF && linePattern == 0xFFFF) {
    *samples = raw->data() + size_t(y0) * rawWidth + x0;
    v.data = *samples;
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
    const uint16_t* src = raw->data() + size_t(rows[r]) * rawWidth;
    uint16_t* dst = skipped->data() + r * cols.size();
    for (size_t c = 0; c < cols.size(); ++c) dst[c] = src[cols[c]];
  }
  *samples = skipped->data();
  v.data = *samples;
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
void BlackLevelStage(const RegisterImage& regs, BayerLut* lut, uint32_t blacks[4]) {
  bool on = (RegAt(regs, kRegModuleEnable) & kModBlackLevel) != 0;
  for (int p = 0; p < 4; ++p) {
    uint32_t black = on ? RegAt(regs, kRegBlackLevel + 4 * p) & 0x1FF : 0;
    blacks[p] = black;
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
void ChannelGainStage(const RegisterImage& regs, BayerLut* lut, uint32_t gains[4]) {
  uint32_t greens = RegAt(regs, kRegChannelGain), blueRed = RegAt(regs, kRegChannelGain + 4);
  uint32_t order = RegAt(regs, kRegInputFormat) & 3;
  for (uint32_t p = 0; p < 4; ++p) {
    uint32_t x = p & 1, y = p >> 1;
    uint32_t gain;
    switch (BayerColour(order, x, y)) {
      case 0:
        gain = (blueRed >> 16) & 0x3FF;
        break;
      case 2:
        gain = blueRed & 0x3FF;
        break;
      default:
        gain = y == 0 ? greens & 0x3FF : (greens >> 16) & 0x3FF;
        break;
    }
    gains[p] = gain;
    if (gain == 128) continue;
    for (uint32_t v = 0; v < 1024; ++v)
      lut->phase[p][v] = uint16_t(std::min<uint32_t>(1023, (lut->phase[p][v] * gain + 64) >> 7));
  }
}

// One entry by the tables' arithmetic (BayerLut), as the vector lanes work it out.
uint32_t ArithmeticEntry(const BayerLut& lut, uint32_t p, uint32_t v) {
  const float d = float(std::max<int32_t>(int32_t(v) - lut.black[p], 0));
  const float t = std::min(d * lut.scale[p] + 0.5f, 1023.0f);
  const int32_t x = int32_t(t);
  return uint32_t(std::min<int32_t>(1023, (x * lut.gain[p] + 64) >> 7));
}

// Takes the arithmetic of black level `black[p]` and gain `gain[p]` where it
// gives every entry of the tables.
void CheckArithmetic(const uint32_t black[4], const uint32_t gain[4], BayerLut* lut) {
  for (uint32_t p = 0; p < 4; ++p) {
    lut->black[p] = int32_t(black[p]);
    lut->scale[p] = float(1023.0 / double(1023 - black[p]));
    lut->gain[p] = int32_t(gain[p]);
  }
  lut->arithmetic = true;
  for (uint32_t p = 0; p < 4 && lut->arithmetic; ++p)
    for (uint32_t v = 0; v < 1024; ++v)
      if (ArithmeticEntry(*lut, p, v) != lut->phase[p][v]) {
        lut->arithmetic = false;
        break;
      }
}

}  // namespace

const BayerLut& IdentityLut() {
  static const BayerLut* lut = [] {
    auto* l = new BayerLut;
    for (auto& phase : l->phase)
      for (uint32_t v = 0; v < 1024; ++v) phase[v] = uint16_t(v);
    const uint32_t black[4] = {0, 0, 0, 0}, gain[4] = {128, 128, 128, 128};
    CheckArithmetic(black, gain, l);
    return l;
  }();
  return *lut;
}

bool IsIdentity(const BayerLut& lut) {
  if (&lut == &IdentityLut()) return true;
  for (const auto& phase : lut.phase)
    for (uint32_t v = 0; v < 1024; ++v)
      if (phase[v] != v) return false;
  return true;
}

void BuildBayerLut(const RegisterImage& regs, BayerLut* lut) {
  uint32_t black[4], gain[4];
  BlackLevelStage(regs, lut, black);
  ChannelGainStage(regs, lut, gain);
  CheckArithmetic(black, gain, lut);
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
      : win_(win),
        lut_(lut),
        x0_(kDemosaicMarginX + crop.x - 1),
        y0_(kDemosaicMarginY + crop.y - 1),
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

namespace baseline {
#define VFE_AVX2 0
#include "demosaic_kernels.inc"
#undef VFE_AVX2
}  // namespace baseline
VFE_AVX2_BEGIN
namespace avx2 {
#define VFE_AVX2 1
#include "demosaic_kernels.inc"
#undef VFE_AVX2
}  // namespace avx2
VFE_AVX2_END

// The demosaic's loops for this processor.
struct DemosaicKernels {
  decltype(&baseline::GreenAtColour) greenAtColour;
  decltype(&baseline::AtGreenSites) atGreenSites;
  decltype(&baseline::AtColourSites) atColourSites;
  decltype(&baseline::Interleave) interleave;
  decltype(&baseline::HalfRow) halfRow;
};
const DemosaicKernels& Kernels() {
  static const DemosaicKernels avx2{avx2::GreenAtColour, avx2::AtGreenSites, avx2::AtColourSites, avx2::Interleave,
                                    avx2::HalfRow};
  static const DemosaicKernels baseline{baseline::GreenAtColour, baseline::AtGreenSites, baseline::AtColourSites,
                                        baseline::Interleave, baseline::HalfRow};
  return Avx2Loops() ? avx2 : baseline;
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
//
// Rows are kept as half rows, one per column parity (index k is column
// 2k + parity of the bordered row), so that each loop runs only over the
// sites that need it: the green estimate and the colour difference at red and
// blue sites, the interpolation across and along at green sites, the diagonal
// one at red and blue sites.
class DemosaicRows {
 public:
  static constexpr uint32_t kBorder = 3;  // samples around the crop the demosaic reads
  DemosaicRows(const BayerView& win, const BayerLut& lut, const Crop& crop, const float gains[3])
      : win_(win),
        lut_(lut),
        x0_(kDemosaicMarginX + crop.x - kBorder),
        y0_(kDemosaicMarginY + crop.y - kBorder),
        width_(crop.width + 2 * kBorder),
        half_(width_ / 2 + 2),
        kernels_(Kernels()),
        identity_(IsIdentity(lut)) {
    for (int c = 0; c < 3; ++c) {
      gain_[c] = gains[c];
      inverse_[c] = 1.0f / gains[c];
    }
    for (auto& r : raw_) r.assign(2 * half_, 0.0f);
    for (auto& r : green_) r.assign(half_, 0.0f);
    for (auto& r : diff_) r.assign(half_, 0.0f);
    for (auto& r : out_) r.assign(half_, 0);
  }

  // Crop row y into three rows of crop.width samples.
  void Row(uint32_t y, uint16_t* r, uint16_t* g, uint16_t* b) {
    const Kinds k = KindsOf(y);
    uint16_t* at[2][3];
    for (int kind = 0; kind < 3; ++kind) {
      at[0][kind] = Out(0, kind) + 2;
      at[1][kind] = Out(1, kind) + 1;
    }
    Sites(y, at);
    uint16_t* out[3] = {r, g, b};
    for (int kind = 0; kind < 3; ++kind)
      kernels_.interleave(at[1][kind], at[0][kind], out[k.colour[kind]], width_ - 2 * kBorder);
  }
  // The same row's samples of R, G and B as their even columns (even[c],
  // (crop.width + 1) / 2 of them) and their odd ones (odd[c], crop.width / 2).
  void Halves(uint32_t y, uint16_t* const even[3], uint16_t* const odd[3]) {
    const Kinds k = KindsOf(y);
    uint16_t* at[2][3];
    for (int kind = 0; kind < 3; ++kind) {
      at[0][kind] = odd[k.colour[kind]];
      at[1][kind] = even[k.colour[kind]];
    }
    Sites(y, at);
  }

 private:
  // The colour (R, G, B) of each kind of output: green, the row's own colour, the other.
  struct Kinds {
    int colour[3];
  };
  Kinds KindsOf(uint32_t y) const {
    const uint32_t wy = y0_ + y + kBorder;
    const int firstIsGreen = BayerColour(win_.order, x0_ + kBorder, wy) == 1;
    const int rowColour = BayerColour(win_.order, x0_ + kBorder + firstIsGreen, wy);
    return {{1, rowColour, 2 - rowColour}};
  }
  // Crop row y's outputs at the sites of each column parity p (0: its odd
  // output samples, 1: its even ones), of each kind, from at[p][kind] on.
  void Sites(uint32_t y, uint16_t* const at[2][3]) {
    const uint32_t j = y + kBorder;
    const uint32_t gp = GreenParity(j), cp = 1 - gp;
    const float* greenUp = Green(j - 1);
    const float* greenHere = Green(j);
    const float* greenDn = Green(j + 1);
    const float* up = diff_[(j - 1) % 3].data();
    const float* here = diff_[j % 3].data();
    const float* dn = diff_[(j + 1) % 3].data();
    const float* raw = Raw(j);
    const Kinds kinds = KindsOf(y);
    float inverse[3];
    for (int kind = 0; kind < 3; ++kind) inverse[kind] = inverse_[kinds.colour[kind]];
    // Sites 3 .. width - 4 of each parity p: k from (4 - p) / 2 to (width - 4 - p) / 2.
    auto first = [](uint32_t p) { return (4 - p) / 2; };
    auto count = [&](uint32_t p) { return (width_ - 4 - p) / 2 + 1 - first(p); };
    {  // green sites: row j's colour sites at columns -1 and +1, rows j - 1 and j + 1's at the same column
      const uint32_t k = first(gp), left = gp == 1 ? k : k - 1;
      kernels_.atGreenSites(raw + gp * half_ + k, here + left, here + left + 1, greenHere + left, greenHere + left + 1,
                            up + k, greenUp + k, dn + k, greenDn + k, inverse, at[gp][0], at[gp][1], at[gp][2],
                            count(gp));
    }
    {  // red and blue sites: rows j - 1 and j + 1's colour sites at columns -1 and +1
      const uint32_t k = first(cp), left = cp == 1 ? k : k - 1;
      kernels_.atColourSites(greenHere + k, raw + cp * half_ + k, up + left, up + left + 1, dn + left, dn + left + 1,
                             greenUp + left, greenUp + left + 1, greenDn + left, greenDn + left + 1, inverse, at[cp][0],
                             at[cp][1], at[cp][2], count(cp));
    }
  }
  // Parity of the green columns of bordered row j.
  uint32_t GreenParity(uint32_t j) const { return BayerColour(win_.order, x0_, y0_ + j) == 1 ? 0 : 1; }
  uint16_t* Out(uint32_t parity, int kind) { return out_[3 * parity + kind].data(); }
  // Bordered row j (window row y0 + j), linear and white-balanced, as two half
  // rows: even columns, then odd ones from half_.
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
      float* half = dst + p * half_;
      if (identity_)
        kernels_.halfRow(src + p, gain, half, (width_ - p + 1) / 2);
      else
        for (uint32_t i = p; i < width_; i += 2) half[i / 2] = float(table[src[i] & 1023]) * gain;
    }
    return dst;
  }
  // Green at the red and blue sites of bordered row j, columns 2 .. width - 3
  // (index k is column 2k + their parity), and their colour differences
  // beside it (diff_).
  const float* Green(uint32_t j) {
    uint32_t slot = j % 3;
    if (haveGreen_[slot] == j) return green_[slot].data();
    haveGreen_[slot] = j;
    const uint32_t cp = 1 - GreenParity(j), gp = 1 - cp;
    const float* u2 = Raw(j - 2) + cp * half_;
    const float* u1 = Raw(j - 1) + cp * half_;
    const float* d1 = Raw(j + 1) + cp * half_;
    const float* d2 = Raw(j + 2) + cp * half_;
    const float* m = Raw(j);
    const float* c = m + cp * half_;
    const float* beside = m + gp * half_ + (cp == 1 ? 0 : -1) + 1;  // the green left of site k = 1
    const uint32_t n = (width_ - 3 - cp) / 2;                       // k = 1 .. (width - 3 - cp) / 2
    kernels_.greenAtColour(c + 1, c, c + 2, beside, beside + 1, u1 + 1, d1 + 1, u2 + 1, d2 + 1, green_[slot].data() + 1,
                           diff_[slot].data() + 1, n);
    return green_[slot].data();
  }

  const BayerView& win_;
  const BayerLut& lut_;
  uint32_t x0_, y0_, width_, half_;
  const DemosaicKernels& kernels_;
  const bool identity_;  // the tables change nothing (the spatial stages ran)
  float gain_[3], inverse_[3];
  std::vector<float> raw_[7], green_[3], diff_[3];
  std::vector<uint16_t> out_[6];
  uint32_t haveRaw_[7] = {~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u};
  uint32_t haveGreen_[3] = {~0u, ~0u, ~0u};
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
bool CropRows::GivesHalves() const { return source_->demosaic.has_value(); }
void CropRows::Halves(uint32_t y, uint16_t* const even[3], uint16_t* const odd[3]) {
  source_->demosaic->Halves(y, even, odd);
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
