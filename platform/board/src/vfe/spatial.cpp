// The VFE's stages that look at a sample's place in the frame or at its
// neighbours rather than at its value alone:
//  - roll-off (module bit 1; 0x1A4 grid, table 1 gains): lifts each Bayer
//    channel by a gain that the grid interpolates over the window, to undo
//    the lens's darker corners;
//  - bad-pixel correction (0x1C4 bit 1, factors and per-colour thresholds in
//    0x1C4/0x1D0/0x1D4): pulls a sample that stands out of all eight
//    same-colour neighbours back to their range;
//  - the adaptive Bayer filter (0x1C4 bit 0, 0x1C8/0x1CC): smooths a sample
//    towards the same-colour neighbours that lie within its threshold, so
//    noise goes and edges stay;
//  - the demosaic switch (module bit 4): off, every colour of a pixel is its
//    own Bayer sample;
//  - the adaptive spatial filter (module bit 15, 0x248-0x260): smooths the
//    main image's luma with a centre/surround kernel and adds back the edges
//    two 5x5 filters find, cored and clipped by its thresholds.
// The Bayer stages run in the hardware's order on the linearised window
// (after black level and channel gain), and everything after them (the
// statistics and the demosaic) sees their result.
#include <x86intrin.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "simd_build.h"
#include "stripes.h"
#include "vfe_pipeline.h"

namespace board::vfe {
namespace {

uint32_t RegAt(const RegisterImage& r, uint32_t offset) { return r[offset / 4]; }
int32_t Signed(uint32_t v, uint32_t bits) {
  uint32_t m = 1u << (bits - 1);
  v &= (1u << bits) - 1;
  return int32_t(v ^ m) - int32_t(m);
}

// ---- Roll-off -------------------------------------------------------------------------
// The grid is laid over the window in half-resolution units (2x2 quads): 16
// cells across of `cellW` quads and 12 down of `cellH`. Per channel (the
// 2x2 phase in raster order) and grid row r there is the gain at the row's
// left edge (Q13) and, per cell, the gain's change per quad (Q20). Between
// two grid rows the gain is blended by (quad row within the cell) x 1/cellH
// (Q12); past the last cell the last step goes on, past the last grid row its
// gains hold.
struct Rolloff {
  uint32_t cellW = 1, cellH = 1, inverseH = 0;
  int32_t edge[4][13];
  int32_t step[4][13][16];
};

Rolloff ReadRolloff(const RegisterImage& regs, const TableImage& tables) {
  Rolloff r;
  uint32_t grid = RegAt(regs, kRegRolloffGrid);
  r.cellW = (grid & 0x1FF) + 1;
  r.cellH = ((grid >> 9) & 0x1FF) + 1;
  r.inverseH = (grid >> 18) & 0x1FF;
  const std::vector<uint32_t>& t = tables[kRolloffTable];
  auto word = [&](uint32_t i) { return i < t.size() ? t[i] : 0u; };  // unwritten table memory reads 0
  for (uint32_t i = 0; i < 13; ++i) {
    uint32_t w01 = word(2 * i), w23 = word(2 * i + 1);
    r.edge[0][i] = int32_t(w01 & 0xFFFF);
    r.edge[1][i] = int32_t(w01 >> 16);
    r.edge[2][i] = int32_t(w23 & 0xFFFF);
    r.edge[3][i] = int32_t(w23 >> 16);
  }
  for (uint32_t i = 0; i < 208; ++i) {
    uint32_t w01 = word(kRolloffStepsAt + 2 * i), w23 = word(kRolloffStepsAt + 2 * i + 1);
    int32_t* s[4] = {&r.step[0][i / 16][i % 16], &r.step[1][i / 16][i % 16], &r.step[2][i / 16][i % 16],
                     &r.step[3][i / 16][i % 16]};
    *s[0] = int16_t(w01 & 0xFFFF);
    *s[1] = int16_t(w01 >> 16);
    *s[2] = int16_t(w23 & 0xFFFF);
    *s[3] = int16_t(w23 >> 16);
  }
  return r;
}

// Window row y through the Bayer stages' tables.
void LineariseRow(const BayerView& w, const BayerLut& lut, uint32_t y, uint16_t* dst) {
  const uint16_t* src = w.data + size_t(y) * w.stride;
  const uint16_t* even = lut.phase[(y & 1) << 1];
  const uint16_t* odd = lut.phase[((y & 1) << 1) | 1];
  uint32_t x = 0;
  for (; x + 1 < w.width; x += 2) {
    dst[x] = even[src[x] & 1023];
    dst[x + 1] = odd[src[x + 1] & 1023];
  }
  if (x < w.width) dst[x] = even[src[x] & 1023];
}

// Gains (Q12) of channel `c` along grid row `row` for quads 0..quads-1.
void GridRowGains(const Rolloff& r, int c, uint32_t row, uint32_t quads, int32_t* out) {
  int64_t g = int64_t(r.edge[c][row]) << 7;  // Q20
  uint32_t q = 0;
  for (uint32_t cell = 0; q < quads; ++cell) {
    int32_t step = r.step[c][row][std::min(cell, 15u)];
    uint32_t end = cell >= 15 ? quads : std::min(quads, q + r.cellW);
    for (; q < end; ++q, g += step) out[q] = int32_t(g >> 8);
  }
}

// The roll-off gains of every grid row, laid out per row parity with the two
// channels of that parity interleaved as the samples are (Q12 as floats).
// Each window row blends its two grid rows (in single precision) and
// multiplies its samples, the product truncated.
struct RolloffGrid {
  uint32_t cellH = 1, inverseH = 0;
  uint32_t padded = 0;       // samples a grid row holds: the window's width up to whole lanes
  std::vector<float> gains;  // [parity][grid row][sample]
  // What the gains were laid out from: the grid is kept from frame to frame
  // while these stay (a fresh one each frame costs more than its building:
  // memory the size of a few hundred rows, new pages each time).
  Rolloff from;
  uint32_t width = 0;
};
bool SameRolloff(const Rolloff& a, const Rolloff& b) {
  return a.cellW == b.cellW && a.cellH == b.cellH && a.inverseH == b.inverseH &&
         std::memcmp(a.edge, b.edge, sizeof a.edge) == 0 && std::memcmp(a.step, b.step, sizeof a.step) == 0;
}
// The grid for this frame into `grid`, laid out again only when it changed.
void BuildRolloffGrid(const RegisterImage& regs, const TableImage& tables, uint32_t width, RolloffGrid* grid) {
  const Rolloff r = ReadRolloff(regs, tables);
  RolloffGrid& g = *grid;
  if (g.width == width && !g.gains.empty() && SameRolloff(g.from, r)) return;
  g.from = r;
  g.width = width;
  g.cellH = r.cellH;
  g.inverseH = r.inverseH;
  g.padded = (width + 15) & ~15u;
  g.gains.assign(size_t(2) * 13 * g.padded, 0.0f);
  const uint32_t quads = (width + 1) / 2;
  std::vector<int32_t> channel(quads);
  for (uint32_t parity = 0; parity < 2; ++parity)
    for (uint32_t row = 0; row < 13; ++row)
      for (uint32_t phase = 0; phase < 2; ++phase) {
        GridRowGains(r, int(parity << 1 | phase), row, quads, channel.data());
        float* out = &g.gains[(size_t(parity) * 13 + row) * g.padded];
        for (uint32_t q = 0; 2 * q + phase < width; ++q)
          out[2 * q + phase] = float(std::clamp(channel[q], 0, 65535)) / 4096.0f;
      }
}

// ---- Bad-pixel correction and the adaptive Bayer filter ------------------------------
// Both look at the eight samples of the same colour two steps away (across,
// down and diagonally); samples closer than two to the window's edge pass.
constexpr int kNeighbours = 8;

struct Bpc {
  bool on = false;
  int32_t maxFactor = 127, minFactor = 0;     // Q6
  int32_t threshold[3] = {4095, 4095, 4095};  // by colour R, G, B
};
Bpc ReadBpc(const RegisterImage& regs) {
  Bpc b;
  uint32_t d = RegAt(regs, kRegDemosaic);
  b.on = (d >> 1) & 1;
  b.minFactor = int32_t((d >> 8) & 0x7F);
  b.maxFactor = int32_t((d >> 16) & 0x7F);
  uint32_t rb = RegAt(regs, kRegBpcRedBlue);
  b.threshold[0] = int32_t((rb >> 12) & 0xFFF);
  b.threshold[2] = int32_t(rb & 0xFFF);
  b.threshold[1] = int32_t(RegAt(regs, kRegBpcGreen) & 0xFFF);
  return b;
}
// A correction that can never fire (every threshold beyond the sample range) is skipped.
bool BpcCanFire(const Bpc& b) { return b.on && std::min({b.threshold[0], b.threshold[1], b.threshold[2]}) < 1023; }

// A sample above max(neighbour max x maxFactor, neighbour max + threshold) is
// hot and becomes the neighbours' maximum; one below min(neighbour min x
// minFactor, neighbour min - threshold) is dead and becomes their minimum
// (factors Q6, thresholds by the sample's colour).
inline uint16_t BpcOne(const Bpc& b, int32_t t, const uint16_t* up, const uint16_t* mid, const uint16_t* dn,
                       uint32_t x) {
  int32_t n[kNeighbours] = {up[x - 2], up[x], up[x + 2], mid[x - 2], mid[x + 2], dn[x - 2], dn[x], dn[x + 2]};
  int32_t hi = *std::max_element(n, n + kNeighbours), lo = *std::min_element(n, n + kNeighbours), p = mid[x];
  if (p > std::max((hi * b.maxFactor) >> 6, hi + t)) return uint16_t(hi);
  if (p < std::min((lo * b.minFactor) >> 6, lo - t)) return uint16_t(lo);
  return uint16_t(p);
}

struct Abf {
  bool on = false;
  int32_t shift = 3, threshold = 1023, maximum = 1023, minimum = 0, ratio = 15;
};
Abf ReadAbf(const RegisterImage& regs) {
  Abf a;
  uint32_t d = RegAt(regs, kRegDemosaic);
  a.on = d & 1;
  a.shift = int32_t((d >> 4) & 0xF);
  a.threshold = int32_t(RegAt(regs, kRegAbfThreshold) & 0x3FF);
  uint32_t l = RegAt(regs, kRegAbfLevels);
  a.ratio = int32_t(l & 0xF);
  a.minimum = int32_t((l >> 4) & 0x3FF);
  a.maximum = int32_t((l >> 16) & 0x3FF);
  return a;
}
// A threshold of 0 lets only equal neighbours in: nothing moves.
bool AbfCanAct(const Abf& a) { return a.on && a.threshold > 0 && a.minimum <= a.maximum; }

// For a sample within [minimum, maximum]: the neighbours within `threshold`
// of it join; their summed differences, shifted right by `shift` (rounding
// down), are the correction, of which (16 - ratio) sixteenths are applied
// (rounding down). The reset values (shift 3, threshold 1023, ratio 15) so
// nudge each sample a sixteenth of the way to its neighbours' mean; a ratio
// of 0 moves it all the way.
inline int32_t AbfOne(const Abf& a, int32_t p, const int32_t* n) {
  if (p < a.minimum || p > a.maximum) return p;
  int32_t sum = 0;
  for (int k = 0; k < kNeighbours; ++k) {
    int32_t d = n[k] - p;
    sum += std::abs(d) <= a.threshold ? d : 0;
  }
  int32_t c = std::clamp(sum >> a.shift, -1023, 1023);
  return std::clamp(p + ((c * (16 - a.ratio)) >> 4), 0, 1023);
}

// The Bayer filters' loops, built for the baseline processor and for AVX2.
namespace filters_sse2 {
#define VFE_AVX2 0
#include "lanes.inc"
#include "bayer_filter_kernels.inc"
#undef VFE_AVX2
}  // namespace filters_sse2
VFE_AVX2_BEGIN
namespace filters_avx2 {
#define VFE_AVX2 1
#include "lanes.inc"
#include "bayer_filter_kernels.inc"
#undef VFE_AVX2
}  // namespace filters_avx2
VFE_AVX2_END

// The Bayer stages of a frame, as one pass over stripes of rows, written over
// the window's own samples: the raw rows are read once, just before their
// place is written, so the frame needs no second plane and its rows are
// still in the cache when they are written.
struct BayerPass {
  BayerView window;
  uint16_t* samples;  // window.data, writable
  const BayerLut* lut;
  const RolloffGrid* grid;  // null: roll-off off
  Bpc bpc;
  Abf abf;
  bool bpcOn, abfOn;
  uint32_t stride;              // samples of a row in the rings: the width up to whole lanes
  const BayerRowDone* rowDone;  // may be null
  const BayerRowRead* rowRead;  // may be null
};

// Rows [first, end) of the window through the Bayer stages, in place. A
// filter's row needs the rows two above and below it from the stage before,
// so each stage but the last works a few rows beyond the stripe (rows that a
// neighbouring stripe works out too) into a small ring of rows: the frame is
// read once and written once, and the stripe stays in the cache. A row's raw
// samples are read (stage 0) before the last stage writes it, 2 x filters rows later.
template <typename Loops>
void BayerStripe(const BayerPass& p, uint32_t stripe, const StripeInput<uint16_t>& in, uint64_t* passCycles,
                 uint64_t* rowDoneCycles) {
  const uint32_t width = p.window.width, height = p.window.height;
  const uint32_t first = in.first(), end = in.end();
  if (first >= end) return;
  enum Kind { kLinear, kBadPixel, kAbf };
  Kind stages[3] = {kLinear};
  uint32_t k = 0;  // filters after the linear rows
  if (p.bpcOn) stages[++k] = kBadPixel;
  if (p.abfOn) stages[++k] = kAbf;
  std::vector<uint16_t> rings(size_t(8) * p.stride * (k + 1));
  auto ringRow = [&](uint32_t j, uint32_t y) { return rings.data() + (size_t(j) * 8 + (y & 7)) * p.stride; };
  // Rows stage j puts out: the stripe's, widened by two for each filter after it.
  auto wanted = [&](uint32_t j, uint32_t y) {
    uint32_t reach = 2 * (k - j);
    return y + reach >= first && y < end + reach && y < height;
  };
  // Each stage's CPU time, shared out by its cycles.
  uint64_t cycles[3] = {0, 0, 0};
  const int64_t cpuStart = ThreadCpuNs();
  uint64_t readCpu = 0;  // the rows' render, not the stages'
  for (uint32_t r = first >= 2 * k ? first - 2 * k : 0; r < end + 2 * k; ++r) {
    for (uint32_t j = 0; j <= k; ++j) {
      if (r < 2 * j) break;
      const uint32_t y = r - 2 * j;
      if (!wanted(j, y)) continue;
      if (j == 0 && p.rowRead) readCpu += (*p.rowRead)(y);
      const uint64_t c0 = __rdtsc();
      uint16_t* out = j == k ? p.samples + size_t(y) * p.window.stride : ringRow(j, y);
      if (j == 0) {
        uint16_t* row = j == k ? ringRow(0, y) : out;  // the frame's row has no room past the width
        // Raw row y as a one-row window (its row y is that row whatever y is).
        BayerView source = p.window;
        source.data = in.Row(y);
        source.stride = 0;
        if (p.grid)
          Loops::Rolloff(*p.grid, source, *p.lut, y, row);
        else
          Loops::Linear(source, *p.lut, y, row);
        if (row != out) std::memcpy(out, row, sizeof(uint16_t) * width);
      } else {
        const uint16_t* mid = ringRow(j - 1, y);
        if (y < 2 || y + 2 >= height) {
          std::memcpy(out, mid, sizeof(uint16_t) * width);  // closer than two to the edge: passes
        } else {
          const uint16_t *up = ringRow(j - 1, y - 2), *dn = ringRow(j - 1, y + 2);
          for (uint32_t x : {0u, 1u, width - 2, width - 1}) out[x] = mid[x];
          if (stages[j] == kBadPixel)
            Loops::Bpc(p.bpc, p.bpc.threshold[BayerColour(p.window.order, 0, y)],
                       p.bpc.threshold[BayerColour(p.window.order, 1, y)], up, mid, dn, out, width);
          else
            Loops::Abf(p.abf, up, mid, dn, out, width);
        }
      }
      cycles[stages[j]] += __rdtsc() - c0;
      if (j == k && p.rowDone) {
        const uint64_t c1 = __rdtsc();
        (*p.rowDone)(stripe, y);
        *rowDoneCycles += __rdtsc() - c1;
      }
    }
  }
  *passCycles = cycles[0] + cycles[1] + cycles[2] + *rowDoneCycles;
  const int64_t cpu = ThreadCpuNs() - cpuStart - int64_t(readCpu);
  const uint64_t all = std::max<uint64_t>(1, *passCycles);  // the part of rowDone is not the stages'

  const Stage stageOf[3] = {p.grid ? kStageRolloff : kStageBayerLinear, kStageBadPixel, kStageAbf};
  for (uint32_t j = 0; j <= k; ++j)
    AddStageTime(stageOf[stages[j]], int64_t(double(cpu) * double(cycles[stages[j]]) / double(all)), first == 0);
}

struct LoopsSse2 {
  static constexpr auto Linear = filters_sse2::LinearRow;
  static constexpr auto Rolloff = filters_sse2::RolloffRow;
  static constexpr auto Bpc = filters_sse2::BpcRow;
  static constexpr auto Abf = filters_sse2::AbfRow;
};
struct LoopsAvx2 {
  static constexpr auto Linear = filters_avx2::LinearRow;
  static constexpr auto Rolloff = filters_avx2::RolloffRow;
  static constexpr auto Bpc = filters_avx2::BpcRow;
  static constexpr auto Abf = filters_avx2::AbfRow;
};


// ---- Adaptive spatial filter ---------------------------------------------------------------
// Each edge filter's 3 x 3 coefficients (Q4) are the top-left quadrant of a
// 5 x 5 kernel symmetric about its centre row and column: coefficient (i, j)
// weighs the samples at rows +-(2 - i) and columns +-(2 - j). The reset
// filters are so the zero-sum [-2 -6 16 -6 -2] / 16 across (filter 1) and
// down (filter 2), five rows or columns deep.
struct Asf {
  uint32_t mode = 2;
  int32_t centre = 96, surround = 4;
  int32_t normalise = 0;
  int32_t amount[2] = {8, 8};  // Q3
  int32_t lowThreshold = 20;
  int32_t upper[2] = {40, 40}, negative[2] = {-35, -35};
  int32_t coef[2][3][3] = {};
};
Asf ReadAsf(const RegisterImage& regs) {
  Asf a;
  uint32_t w0 = RegAt(regs, kRegAsf), w1 = RegAt(regs, kRegAsf + 4), w2 = RegAt(regs, kRegAsf + 8);
  a.mode = (w0 >> 1) & 3;
  a.surround = int32_t((w0 >> 4) & 0xF);
  a.centre = int32_t((w0 >> 8) & 0xFF);
  a.lowThreshold = int32_t(w1 & 0x7F);
  a.amount[0] = int32_t((w1 >> 8) & 0x1F);
  a.amount[1] = int32_t((w1 >> 16) & 0x1F);
  a.normalise = int32_t((w1 >> 24) & 0x7F);
  a.upper[0] = Signed(w2, 8);
  a.negative[0] = Signed(w2 >> 8, 8);
  a.upper[1] = Signed(w2 >> 16, 8);
  a.negative[1] = Signed(w2 >> 24, 8);
  for (int f = 0; f < 2; ++f) {
    uint32_t lo = RegAt(regs, kRegAsf + 12 + 8 * f), hi = RegAt(regs, kRegAsf + 16 + 8 * f);
    int32_t c[9];
    for (int k = 0; k < 5; ++k) c[k] = Signed(lo >> (6 * k), 6);
    for (int k = 0; k < 3; ++k) c[5 + k] = Signed(hi >> (6 * k), 6);
    c[8] = Signed(hi >> 18, 7);
    for (int k = 0; k < 9; ++k) a.coef[f][k / 3][k % 3] = c[k];
  }
  return a;
}

// The filter's rows, built for the baseline processor and for AVX2.
namespace asf_sse2 {
#define VFE_AVX2 0
#include "lanes.inc"
#include "asf_kernel.inc"
#undef VFE_AVX2
}  // namespace asf_sse2
VFE_AVX2_BEGIN
namespace asf_avx2 {
#define VFE_AVX2 1
#include "lanes.inc"
#include "asf_kernel.inc"
#undef VFE_AVX2
}  // namespace asf_avx2
VFE_AVX2_END

}  // namespace

bool BayerSpatialStages(const RegisterImage& regs, const TableImage& tables, uint16_t* samples, BayerView* window,
                        const BayerLut** lut, uint64_t* workerCpuNs, const BayerRowDone* rowDone,
                        uint64_t* rowDoneShare, const BayerRowRead* rowRead) {
  bool rolloff = (RegAt(regs, kRegModuleEnable) & kModRolloff) != 0;
  Bpc bpc = ReadBpc(regs);
  Abf abf = ReadAbf(regs);
  bool demosaic = (RegAt(regs, kRegModuleEnable) & kModDemosaic) != 0;
  bool bpcOn = demosaic && BpcCanFire(bpc), abfOn = demosaic && AbfCanAct(abf);
  const BayerView& w = *window;
  // Too small a window for the filters' neighbours: every sample passes them.
  if (w.width < 12 || w.height < 5) bpcOn = abfOn = false;
  if (!rolloff && !bpcOn && !abfOn) return false;
  // Kept by each thread that runs frames (one does, as a rule).
  thread_local RolloffGrid grid;
  if (rolloff) BuildRolloffGrid(regs, tables, w.width, &grid);
  const BayerPass pass{w,
                       samples,
                       *lut,
                       rolloff ? &grid : nullptr,
                       bpc,
                       abf,
                       bpcOn,
                       abfOn,
                       (w.width + 15) & ~15u,
                       rowDone && *rowDone ? rowDone : nullptr,
                       rowRead && *rowRead ? rowRead : nullptr};
  // A stripe's filters read two rows beyond it on each side for each filter.
  const uint32_t reach = 2 * ((bpcOn ? 1 : 0) + (abfOn ? 1 : 0));
  const uint32_t stripes = StripeCount();
  std::vector<StripeInput<uint16_t>> in;
  for (uint32_t i = 0; i < stripes; ++i) {
    // Split below rows 3 + 2m: a quad of the demosaic area (from row 3) lies in one stripe.
    RowRange r = StripeRows(i, stripes, w.height - kDemosaicMarginY, 2);
    r.first = i == 0 ? 0 : r.first + kDemosaicMarginY;
    r.end += kDemosaicMarginY;
    in.emplace_back(w.data, w.stride, w.width, w.height, r, reach);
  }
  std::vector<uint64_t> passCycles(stripes, 0), rowDoneCycles(stripes, 0);
  const bool avx2 = Avx2Loops();
  RunTasks(
      stripes,
      [&](uint32_t i) {
        (avx2 ? BayerStripe<LoopsAvx2> : BayerStripe<LoopsSse2>)(pass, i, in[i], &passCycles[i], &rowDoneCycles[i]);
      },
      workerCpuNs);
  if (rowDoneShare) {
    uint64_t all = 0, done = 0;
    for (uint32_t i = 0; i < stripes; ++i) {
      all += passCycles[i];
      done += rowDoneCycles[i];
    }
    *rowDoneShare = all ? uint64_t((double(done) / double(all)) * 4294967296.0) : 0;
  }
  *lut = &IdentityLut();
  return true;
}

bool DemosaicEnabled(const RegisterImage& regs) { return (RegAt(regs, kRegModuleEnable) & kModDemosaic) != 0; }

bool AdaptiveSpatialFilterOn(const RegisterImage& regs, uint32_t width, uint32_t height) {
  return (RegAt(regs, kRegModuleEnable) & kModAsf) && width >= 5 && height >= 5;
}

struct AsfPass::State {
  Asf asf;
  uint8_t* luma;
  uint32_t width, height;
  std::vector<StripeInput<uint8_t>> in;
};

AsfPass::AsfPass(const RegisterImage& regs, uint8_t* luma, uint32_t width, uint32_t height, uint32_t stripes) {
  if (!AdaptiveSpatialFilterOn(regs, width, height)) return;
  state_.reset(new State{ReadAsf(regs), luma, width, height, {}});
  // Each row reads the two above and below it.
  for (uint32_t i = 0; i < stripes; ++i)
    state_->in.emplace_back(luma, width, width, height, StripeRows(i, stripes, height, 1), 2);
}
AsfPass::~AsfPass() = default;

void AsfPass::Run(uint32_t stripe) const {
  if (!state_ || stripe >= state_->in.size()) return;
  const State& st = *state_;
  const StripeInput<uint8_t>& in = st.in[stripe];
  if (in.first() >= in.end()) return;
  StageTimer timer(kStageAsf, in.first() == 0);
  (Avx2Loops() ? asf_avx2::AsfRows : asf_sse2::AsfRows)(st.asf, in, st.luma, st.width, st.height);
}

// ---- Stage costs ------------------------------------------------------------------------
namespace {
struct StageCost {
  std::atomic<uint64_t> ns{0};
  std::atomic<uint32_t> runs{0};
};
StageCost* Costs() {
  static StageCost* costs = new StageCost[kStageCount];  // read after the engine thread may have ended
  return costs;
}
const char* const kStageNames[kStageCount] = {"bayer linearise", "roll-off", "bad-pixel correction", "ABF", "ASF",
                                              "sensor render"};
}  // namespace

void AddStageTime(Stage stage, int64_t ns, bool countsRun) {
  Costs()[stage].ns += uint64_t(std::max<int64_t>(ns, 0));
  if (countsRun) ++Costs()[stage].runs;
}
StageTimer::StageTimer(Stage stage, bool countsRun) : stage_(stage), start_(ThreadCpuNs()), countsRun_(countsRun) {}
StageTimer::~StageTimer() { AddStageTime(stage_, ThreadCpuNs() - start_, countsRun_); }

}  // namespace board::vfe

std::vector<BoardVfeStageCost> BoardVfeStageCosts() {
  std::vector<BoardVfeStageCost> out;
  for (int s = 0; s < board::vfe::kStageCount; ++s)
    out.push_back({board::vfe::kStageNames[s], board::vfe::Costs()[s].ns.load(), board::vfe::Costs()[s].runs.load()});
  return out;
}

void BoardVfeClearStageCosts() {
  for (int s = 0; s < board::vfe::kStageCount; ++s) {
    board::vfe::Costs()[s].ns = 0;
    board::vfe::Costs()[s].runs = 0;
  }
}
