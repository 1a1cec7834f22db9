// The VFE's statistics engines, computed from the frame's own samples.
//
// White balance / exposure: a 16 x 16 grid of regions over the statistics
// area (0x33C) from the demosaic area's origin, worked on 2x2 Bayer quads
// after black level: per region the sums of Y, Cb and Cr over the near-grey
// quads and their count, then the sum of Y and the sums of R, G and B over all
// quads (board_vfe.h gives the classification and the scales).
//
// Auto focus: a high-pass filter over the green samples of the focus window
// (0x2F8/0x2FC, in demosaic-area coordinates like the crop), summed per line pair,
// either over the whole window or over 16 selected cells of a 16 x 16 grid.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "simd_build.h"
#include "vfe_pipeline.h"

namespace board::vfe {
namespace {

uint32_t RegAt(const RegisterImage& r, uint32_t offset) { return r[offset / 4]; }
uint32_t Saturate(uint64_t v, uint32_t bits) { return uint32_t(std::min<uint64_t>(v, (1ull << bits) - 1)); }
int32_t Signed(uint32_t v, uint32_t bits) {
  uint32_t m = 1u << (bits - 1);
  v &= (1u << bits) - 1;
  return int32_t(v ^ m) - int32_t(m);
}

constexpr uint32_t kGrid = WbExpSums::kGrid;
constexpr uint32_t kWordsPerRegion = 8;

using Region = WbExpSums::Region;

// Near-grey test of the AWB-extended block (0x31C-0x32C) on the 8-bit scale
// the payload is written in: Y in [luma min, luma max] when 0x31C bit 0 is
// set, and inside the four chroma lines when bit 1 is set, with Cb and Cr
// centred on 128:
//   Cb <= m1 Cr / 16 + c1,  Cr >= m2 Cb / 16 + c2,
//   Cb >= m3 Cr / 16 + c3,  Cr <= m4 Cb / 16 + c4.
// With the block's reset values (16, -16, 16, -16; 39, 165, -106, 257) this is
// the band 165 <= Cb + Cr <= 257, -106 <= Cb - Cr <= 39 around grey, wide
// towards green and warm light where uncorrected greys fall.
struct GreyBox {
  bool lumaTest = false, chromaTest = false;
  int32_t yMin = 0, yMax = 255;
  int32_t slope[4] = {};  // Q4
  int32_t offset[4] = {};
};

GreyBox MakeGreyBox(const RegisterImage& regs) {
  GreyBox g;
  uint32_t cfg = RegAt(regs, kRegAwbConfig);
  g.lumaTest = (cfg & 1) != 0;
  g.chromaTest = (cfg & 2) != 0;
  g.yMin = int32_t((cfg >> 16) & 0xFF);
  g.yMax = int32_t((cfg >> 24) & 0xFF);
  uint32_t s = RegAt(regs, kRegAwbSlopes);
  for (int k = 0; k < 4; ++k) g.slope[k] = Signed(s >> (24 - 8 * k), 8);
  uint32_t o12 = RegAt(regs, kRegAwbOffsets12), o34 = RegAt(regs, kRegAwbOffsets34);
  g.offset[0] = Signed(o12 >> 16, 12);
  g.offset[1] = Signed(o12, 12);
  g.offset[2] = Signed(o34 >> 16, 12);
  g.offset[3] = Signed(o34, 12);
  return g;
}

using QuadSums = Region;

// The focus filter (0x2F0 bits 0-4 and 5-9 a00 and a04, 10-20 the clip, 21
// squares; 0x2F4 the five taps a2).
struct FocusFilter {
  int32_t a00, a04, a2[5], clip;
  bool squares;
};

namespace baseline {
#include "statistics_kernels.inc"
}  // namespace baseline
VFE_AVX2_BEGIN
namespace avx2 {
#include "statistics_kernels.inc"
}  // namespace avx2
VFE_AVX2_END

using SumQuadsFn = decltype(&baseline::SumQuads);
SumQuadsFn SumQuadsKernel() { return Avx2Loops() ? avx2::SumQuads : baseline::SumQuads; }
using GreenLineFn = decltype(&baseline::GreenLine);
using FocusLineFn = decltype(&baseline::FocusLine);

}  // namespace

struct WbExpLines::Setup {
  BayerView win;
  const BayerLut* lut;
  GreyBox grey;
  uint32_t qw = 0, qh = 0;
  // Every quad starts on the same Bayer phase: its four colours and tables are fixed.
  const uint16_t* table[4];
  uint32_t red = 0, blue = 0, green[2];
  SumQuadsFn sumQuads;
  baseline::SplitQuadsFn splitQuads;
  bool identity;
};

WbExpLines::WbExpLines(const RegisterImage& regs, const BayerView& win, const BayerLut& lut) : setup_(new Setup) {
  Setup& st = *setup_;
  uint32_t areaW = win.width - 2 * kDemosaicMarginX, areaH = win.height - 2 * kDemosaicMarginY;
  uint32_t area = RegAt(regs, kRegStatsArea);
  uint32_t w = std::min(areaW, (area & 0xFFF) + 1), h = std::min(areaH, ((area >> 16) & 0xFFF) + 1);
  st.win = win;
  st.lut = &lut;
  st.qw = w / 2;
  st.qh = h / 2;
  if (st.qw < kGrid || st.qh < kGrid) st.qw = st.qh = 0;  // too small an area: no sums
  st.grey = MakeGreyBox(regs);
  uint32_t greens = 0;
  for (uint32_t k = 0; k < 4; ++k) {
    uint32_t sx = kDemosaicMarginX + (k & 1), sy = kDemosaicMarginY + (k >> 1);
    st.table[k] = lut.phase[((sy & 1) << 1) | (sx & 1)];
    switch (BayerColour(win.order, sx, sy)) {
      case 0:
        st.red = k;
        break;
      case 2:
        st.blue = k;
        break;
      default:
        st.green[greens++ & 1] = k;
        break;
    }
  }
  st.sumQuads = SumQuadsKernel();
  st.splitQuads = Avx2Loops() ? avx2::SplitQuadsFor(st.red) : baseline::SplitQuadsFor(st.red);
  st.identity = IsIdentity(lut);
}
WbExpLines::~WbExpLines() = default;
uint32_t WbExpLines::QuadRows() const { return setup_->qh; }

void WbExpLines::Line(uint32_t qy, std::vector<int32_t>* scratch, WbExpSums* sums) const {
  const Setup& st = *setup_;
  const uint32_t qw = st.qw;
  if (qy >= st.qh) return;
  scratch->resize(3 * size_t(qw));
  int32_t* r = scratch->data();
  int32_t* g = r + qw;
  int32_t* b = g + qw;
  const uint16_t* rows[2];
  rows[0] = st.win.data + size_t(kDemosaicMarginY + 2 * qy) * st.win.stride + kDemosaicMarginX;
  rows[1] = rows[0] + st.win.stride;
  // The line's quads through the Bayer stages' tables, then each region's span summed.
  if (st.identity) {
    st.splitQuads(rows[0], rows[1], r, g, b, qw);
  } else {
    for (uint32_t qx = 0; qx < qw; ++qx) {
      auto at = [&](uint32_t k) { return int32_t(st.table[k][rows[k >> 1][2 * qx + (k & 1)] & 1023]); };
      r[qx] = at(st.red);
      g[qx] = at(st.green[0]) + at(st.green[1]);
      b[qx] = at(st.blue);
    }
  }
  Region* row = &sums->regions[(qy * kGrid / st.qh) * kGrid];
  for (uint32_t rx = 0; rx < kGrid; ++rx) {
    uint32_t q0 = (rx * qw + kGrid - 1) / kGrid, q1 = ((rx + 1) * qw + kGrid - 1) / kGrid;
    st.sumQuads(st.grey, r + q0, g + q0, b + q0, q1 - q0, &row[rx]);
  }
}

void SumWbExpRegions(const RegisterImage& regs, const BayerView& win, const BayerLut& lut, uint32_t firstRow,
                     uint32_t endRow, WbExpSums* sums) {
  const WbExpLines lines(regs, win, lut);
  const uint32_t qh = lines.QuadRows();
  // The quad rows whose regions lie in [firstRow, endRow) (qy * kGrid / qh in it): parts
  // over disjoint rows of regions never add to the same region.
  const uint32_t qyFirst = (std::min(firstRow, kGrid) * qh + kGrid - 1) / kGrid;
  const uint32_t qyEnd = (std::min(endRow, kGrid) * qh + kGrid - 1) / kGrid;
  std::vector<int32_t> scratch;
  for (uint32_t qy = qyFirst; qy < qyEnd; ++qy) lines.Line(qy, &scratch, sums);
}

void WbExpSums::Add(const WbExpSums& o) {
  for (uint32_t i = 0; i < kGrid * kGrid; ++i) {
    Region& r = regions[i];
    const Region& a = o.regions[i];
    r.y += a.y;
    r.cb += a.cb;
    r.cr += a.cr;
    r.count += a.count;
    r.yAll += a.yAll;
    r.r += a.r;
    r.g += a.g;
    r.b += a.b;
  }
}

void WriteWbExpStats(const WbExpSums& sums, uint32_t serial, std::vector<uint32_t>* words) {
  words->assign(1 + kGrid * kGrid * kWordsPerRegion, 0);
  (*words)[0] = serial;
  for (uint32_t i = 0; i < kGrid * kGrid; ++i) {
    const Region& r = sums.regions[i];
    uint32_t* o = &(*words)[1 + i * kWordsPerRegion];
    o[0] = Saturate(r.y, 25);
    o[1] = Saturate(r.cb, 25);
    o[2] = Saturate(r.cr, 25);
    o[3] = Saturate(r.count, 17);
    o[4] = Saturate(r.yAll, 25);
    o[5] = Saturate(r.r, 21);
    o[6] = Saturate(r.g, 21);
    o[7] = Saturate(r.b, 21);
  }
}

void ComputeWbExpStats(const RegisterImage& regs, const BayerView& win, const BayerLut& lut, uint32_t serial,
                       std::vector<uint32_t>* words) {
  WbExpSums sums;
  SumWbExpRegions(regs, win, lut, 0, kGrid, &sums);
  WriteWbExpStats(sums, serial, words);
}

void ComputeAfStats(const RegisterImage& regs, const BayerView& win, const BayerLut& lut, uint32_t sensorHeight,
                    uint32_t serial, std::vector<uint32_t>* words) {
  uint32_t wnd = RegAt(regs, kRegAfWindow), size = RegAt(regs, kRegAfCells);
  bool cellMode = (wnd >> 31) != 0;
  // The window is given in demosaic-area coordinates, as the field-of-view
  // crop is (the configuration places it inside the crop itself); here it goes
  // to window-sample coordinates, kept two samples clear of the edges.
  uint32_t left = kDemosaicMarginX + ((wnd >> 16) & 0xFFF);
  uint32_t top = kDemosaicMarginY + (wnd & 0xFFF);
  uint32_t width = (size >> 16) & 0xFFF, height = size & 0xFFF;
  left = std::max(left, 3u);
  top = std::max(top, 3u);
  if (left >= win.width - 3 || top >= win.height - 1) width = height = 0;
  width = std::min(width, win.width - 3 - left);
  height = std::min(height, win.height - 1 - top);

  uint32_t filter = RegAt(regs, kRegAfFilter), taps = RegAt(regs, kRegAfTaps);
  FocusFilter ff;
  ff.a00 = Signed(filter, 5);
  ff.a04 = Signed(filter >> 5, 5);
  for (int k = 0; k < 5; ++k) ff.a2[k] = Signed(taps >> (5 * k), 5);
  ff.clip = int32_t((filter >> 10) & 0x7FF);
  ff.squares = (filter >> 21) & 1;
  const bool avx2 = Avx2Loops(), identity = IsIdentity(lut);
  const GreenLineFn greenLine = avx2 ? avx2::GreenLine : baseline::GreenLine;
  const FocusLineFn focusLine = avx2 ? avx2::FocusLine : baseline::FocusLine;

  // A line pair's value reads the green samples of its own row and of the row two
  // above, two columns beyond its span on each side: only those rows and columns
  // are worked out, each once, as the pairs are taken in order.
  std::vector<int32_t> rows[2];
  for (auto& r : rows) r.resize(size_t(width) + 4);
  // Green of window row y over [from, to): the sample at a green site, the
  // rounded mean of the four beside and above and below at a red or blue one.
  std::vector<int32_t> lines(3 * (size_t(width) + 6));
  auto greenRow = [&](uint32_t y, uint32_t from, uint32_t to, int32_t* __restrict out) {
    const uint32_t n = to - from;
    const uint32_t greenAt = BayerColour(win.order, from, y) == 1 ? 0 : 1;  // parity of i at green sites
    const uint16_t* at = win.data + size_t(y) * win.stride + from;
    if (identity) return greenLine(at - win.stride, at - 1, at + win.stride, greenAt, out, n);
    int32_t* __restrict up = lines.data();
    int32_t* __restrict mid = up + n + 2;  // from - 1 .. to
    int32_t* __restrict dn = mid + n + 2;
    auto linear = [&](uint32_t row, uint32_t x0, uint32_t count, int32_t* __restrict dst) {
      const uint16_t* src = win.data + size_t(row) * win.stride + x0;
      const uint16_t* table[2] = {lut.phase[((row & 1) << 1) | (x0 & 1)], lut.phase[((row & 1) << 1) | ((x0 + 1) & 1)]};
      for (uint32_t i = 0; i < count; ++i) dst[i] = table[i & 1][src[i] & 1023];
    };
    linear(y - 1, from, n, up);
    linear(y, from - 1, n + 2, mid);
    linear(y + 1, from, n, dn);
    for (uint32_t i = 0; i < n; ++i) {
      const int32_t mean = (mid[i] + mid[i + 2] + up[i] + dn[i] + 2) >> 2;
      out[i] = (i & 1) == greenAt ? mid[i + 1] : mean;
    }
  };
  // The focus value of the line pairs ending at window rows y0, y0 + 2, ... over
  // columns [x0, x1), each given to `take` until it returns false.
  auto linePairs = [&](uint32_t y0, uint32_t count, uint32_t x0, uint32_t x1, auto&& take) {
    const uint32_t from = x0 - 2, to = x1 + 2;
    int32_t* above = rows[0].data();
    int32_t* row = rows[1].data();
    greenRow(y0 - 2, from, to, above);
    for (uint32_t k = 0; k < count; ++k) {
      greenRow(y0 + 2 * k, from, to, row);
      if (!take(focusLine(ff, above, row, to - from))) return;
      std::swap(above, row);
    }
  };

  uint32_t capacity = (sensorHeight - 1) / 2 + 1;
  words->assign(1, serial);
  if (width < 5 || height < 3) return;
  if (!cellMode) {
    uint32_t pairs = (height - 1) / 2;
    linePairs(top + 2, pairs, left + 2, left + width - 2, [&](uint64_t v) {
      if (words->size() >= capacity) return false;
      words->push_back(Saturate(v, 22));
      return true;
    });
    return;
  }
  uint32_t cellW = width / kGrid, cellH = height / kGrid;
  uint32_t pairs = cellH >= 1 ? (cellH - 1) / 2 : 0;
  for (uint32_t i = 0; i < 16; ++i) {
    uint32_t cell = (RegAt(regs, kRegAfSelect + 4 * (i / 4)) >> (8 * (i % 4))) & 0xFF;
    uint32_t cx = left + (cell % kGrid) * cellW, cy = top + (cell / kGrid) * cellH;
    uint32_t x0 = std::max(cx, left + 2), x1 = std::min(cx + cellW, left + width - 2);
    auto take = [&](uint64_t v) {
      if (words->size() >= capacity) return false;
      words->push_back((cell << 24) | Saturate(v, 19));
      return true;
    };
    if (x1 > x0) {
      linePairs(cy + 2, pairs, x0, x1, take);
    } else {
      for (uint32_t k = 0; k < pairs && take(0); ++k) {
      }
    }
  }
}

}  // namespace board::vfe
