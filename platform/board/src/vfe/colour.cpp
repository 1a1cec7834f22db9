// The VFE's colour stages, in the hardware's order: white balance, colour
// correction and luma adaptation on 10-bit linear R, G, B; gamma to 8 bits;
// colour conversion to Y, Cb, Cr; chroma suppression; the output clamp. They
// run row by row behind the demosaic (or the main scaler) and collect the main
// image.
#include <algorithm>
#include <cmath>
#include <cstdlib>


#include "simd_build.h"
#include "vfe_pipeline.h"

namespace board::vfe {
namespace {

uint32_t RegAt(const RegisterImage& r, uint32_t offset) { return r[offset / 4]; }

// Each stage reads its own registers (and tables) once per frame into a
// setup, then works row by row (colour_kernels.inc).

// Sign extension of a `bits`-wide register field.
inline int32_t Signed(uint32_t v, uint32_t bits) {
  uint32_t m = 1u << (bits - 1);
  v &= (1u << bits) - 1;
  return int32_t(v ^ m) - int32_t(m);
}

// White balance (module bit 8): 0x2B4 G bits 0-8, B 9-17, R 18-26, Q7.
struct WhiteBalance {
  bool on = false;
  int32_t r = 128, g = 128, b = 128;
};
WhiteBalance WhiteBalanceOf(const RegisterImage& regs) {
  WhiteBalance w;
  w.on = (RegAt(regs, kRegModuleEnable) & kModWhiteBalance) != 0;
  uint32_t v = RegAt(regs, kRegWhiteBalance);
  w.g = int32_t(v & 0x1FF);
  w.b = int32_t((v >> 9) & 0x1FF);
  w.r = int32_t((v >> 18) & 0x1FF);
  return w;
}
// Colour correction (module bit 9): nine 12-bit coefficients from 0x1E8 in the
// hardware's order (rows G, B, R; columns G, B, R) with Q + 7 fraction bits
// (Q in 0x218 bits 0-1), then 11-bit offsets G, B, R (0x20C-0x214) on the
// 10-bit scale; each output rounded (halves up) and clipped to 0..1023.
struct ColourCorrection {
  bool on = false;
  int32_t m[3][3] = {};    // [output R, G, B][input R, G, B]
  int32_t offset[3] = {};  // R, G, B
  int32_t shift = 7;
};
ColourCorrection ColourCorrectionOf(const RegisterImage& regs) {
  ColourCorrection c;
  c.on = (RegAt(regs, kRegModuleEnable) & kModColourCorrection) != 0;
  static const int kHw[3] = {1, 2, 0};  // hardware row/column k is colour kHw[k] (G, B, R)
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col)
      c.m[kHw[row]][kHw[col]] = Signed(RegAt(regs, kRegColourCorrection + 4 * (3 * row + col)), 12);
    c.offset[kHw[row]] = Signed(RegAt(regs, kRegColourCorrection + 36 + 4 * row), 11);
  }
  c.shift = 7 + int32_t(RegAt(regs, kRegColourCorrection + 48) & 3);
  return c;
}
// Luma adaptation (module bit 12): table 14 + bank (0x21C bit 0), one entry
// per 8-bit luma level: bits 0-7 the gain (Q6), bits 8-13 the signed step to
// the next level's gain, interpolated over the two bits below the level. The
// luma is the BT.601 luma of the linear pixel.
struct LumaAdaptation {
  bool on = false;
  uint16_t gain[1024 + 2] = {};  // Q8, by 10-bit luma; two more, for reads of four bytes
};
void LumaAdaptationOf(const RegisterImage& regs, const std::array<std::vector<uint32_t>, kTableCount>& tables,
                      LumaAdaptation* la) {
  // A table never written leaves the block off.
  const std::vector<uint32_t>& t = tables[kTableLumaAdaptation + (RegAt(regs, kRegLumaBank) & 1)];
  la->on = (RegAt(regs, kRegModuleEnable) & kModLumaAdaptation) != 0 && !t.empty();
  if (!la->on) return;
  bool unity = true;
  for (uint32_t x = 0; x < 1024; ++x) {
    uint32_t e = x / 4 < t.size() ? t[x / 4] : 0;
    int32_t g = 4 * int32_t(e & 0xFF) + Signed(e >> 8, 6) * int32_t(x & 3);
    la->gain[x] = uint16_t(std::max(0, g));
    unity &= la->gain[x] == 256;
  }
  // A gain of one everywhere gives every sample back as it was: nothing to do.
  if (unity) la->on = false;
}
// Gamma (module bit 13): per channel (0 G, 1 B, 2 R) table 2 + 2 x channel +
// its bank (0x220 bit channel); 256 entries of the value (bits 0-7) at four
// input points and the signed step to the next (bits 8-15), interpolated over
// the two low input bits. Off, or with its table never written, a channel
// passes the top 8 of the 10 bits.
struct Gamma {
  uint8_t lut[3][1024 + 3] = {};  // R, G, B; three more each, for reads of four bytes
};
void GammaOf(const RegisterImage& regs, const std::array<std::vector<uint32_t>, kTableCount>& tables, Gamma* gm) {
  bool on = (RegAt(regs, kRegModuleEnable) & kModGamma) != 0;
  uint32_t banks = RegAt(regs, kRegGammaBanks);
  static const int kColour[3] = {1, 2, 0};
  for (uint32_t ch = 0; ch < 3; ++ch) {
    uint8_t* lut = gm->lut[kColour[ch]];
    // A channel whose table was never written passes as with the block off.
    const std::vector<uint32_t>& t = tables[kTableGamma + 2 * ch + ((banks >> ch) & 1)];
    if (!on || t.empty()) {
      for (uint32_t x = 0; x < 1024; ++x) lut[x] = uint8_t(x >> 2);
      continue;
    }
    for (uint32_t x = 0; x < 1024; ++x) {
      uint32_t e = x / 4 < t.size() ? t[x / 4] : 0;
      int32_t v = 4 * int32_t(e & 0xFF) + Signed(e >> 8, 8) * int32_t(x & 3);
      lut[x] = uint8_t(std::clamp((v + 2) >> 2, 0, 255));
    }
  }
}
// Colour conversion (module bit 14), Q8 coefficients:
//   Y  = RtoY R + GtoY G + BtoY B + Yoffset;
//   Cb = a (t) + k_cb, t = (B - G) + b (R - G);
//   Cr = c (t) + k_cr, t = d (B - G) + (R - G);
// each with its "p" pair (a, b or c, d) where t computed with the p shear is
// not negative, else with its "m" pair. 0x224-0x230: p bits 0-10, m bits 16-26
// for a, b, c, d; 0x234 k_cb bits 0-10, k_cr 16-26; 0x238-0x240 RtoY, GtoY,
// BtoY (12 bits); 0x244 Yoffset. Off, the fixed full-range BT.601.
struct ColourConversion {
  int32_t ap = 128, am = 128, bp = -87, bm = -87, cp = 128, cm = 128, dp = -41, dm = -41;
  int32_t kcb = 128, kcr = 128;
  int32_t ry = 77, gy = 150, by = 29, yoffset = 0;
};
ColourConversion ColourConversionOf(const RegisterImage& regs) {
  ColourConversion c;
  if (!(RegAt(regs, kRegModuleEnable) & kModColourConversion)) return c;
  auto pair = [&](uint32_t word, int32_t* p, int32_t* m) {
    uint32_t v = RegAt(regs, kRegColourConversion + 4 * word);
    *p = Signed(v, 11);
    *m = Signed(v >> 16, 11);
  };
  pair(0, &c.ap, &c.am);
  pair(1, &c.bp, &c.bm);
  pair(2, &c.cp, &c.cm);
  pair(3, &c.dp, &c.dm);
  pair(4, &c.kcb, &c.kcr);
  c.ry = Signed(RegAt(regs, kRegColourConversion + 20), 12);
  c.gy = Signed(RegAt(regs, kRegColourConversion + 24), 12);
  c.by = Signed(RegAt(regs, kRegColourConversion + 28), 12);
  c.yoffset = int32_t(RegAt(regs, kRegColourConversion + 32) & 0xFF);
  return c;
}
// v / 2^shift rounded, halves up.
inline int32_t ShiftRound(int32_t v, uint32_t shift) { return (v + (1 << (shift - 1))) >> shift; }
// Luma of one pixel (8-bit R, G, B), unclamped.
inline int32_t LumaOf(const ColourConversion& c, int32_t r, int32_t g, int32_t b) {
  return ((c.ry * r + c.gy * g + c.by * b + 128) >> 8) + c.yoffset;
}
// A block's Cb or Cr term, a x t / 2^18 rounded (halves up) in single precision.
constexpr int32_t kChromaBias = 8192;  // keeps the sum positive, where truncation is the floor
inline int32_t ChromaTerm(int32_t tp, int32_t tm, float sp, float sm, float k) {
  return int32_t((tp >= 0 ? float(tp) * sp : float(tm) * sm) + k) - kChromaBias;
}
// The output clamp (0x2EC maximum, 0x2F0 minimum; Y, Cb, Cr in bytes 0-2).
struct Clamp {
  int lo[3], hi[3];
};
Clamp OutputClamp(const RegisterImage& regs) {
  uint32_t hi = RegAt(regs, kRegClampMax), lo = RegAt(regs, kRegClampMin);
  Clamp c;
  for (int k = 0; k < 3; ++k) {
    c.lo[k] = int((lo >> (8 * k)) & 0xFF);
    c.hi[k] = hi == 0 ? 255 : std::max(c.lo[k], int((hi >> (8 * k)) & 0xFF));
  }
  return c;
}

// Chroma suppression (module bit 16): where the luma is dark (below m1 + 2^n1,
// wholly from m1 down) or bright (above m3, wholly from m3 + 2^n3 up) the
// colour is mostly noise, and the block's chroma is cored: its strength s (the
// larger distance of Cb and Cr from 128) loses mm1 + 2^nn1 / 2, the loss easing
// in over mm1 .. mm1 + 2^nn1 ((s - mm1)^2 / 2^(nn1 + 1) kept there), so that
// weak chroma goes grey. What survives is taken one and a half times, never
// more than the whole: strong colour keeps its saturation, and colour comes
// back at most half as fast again as the chroma grows (a whole restore at
// mm1 + 2^nn1 would multiply a dark gradient's chroma several times over those
// few levels, and the colour would leap out of grey). Between the luma bounds
// the cored and the whole chroma blend by the luma's place in the ramp. The hue
// stays: Cb and Cr keep the same share.
// 0x2B8: m1 bits 0-7, m3 8-15, n1 16-18, n3 20-22; 0x2BC: mm1 bits 0-7, nn1
// 8-10. Works on a block's luma and chroma.
constexpr int32_t kStrengthCap = 511;   // strengths beyond keep as much as this one
constexpr double kChromaRestore = 1.5;  // what survives the coring, taken this many times
struct ChromaSuppression {
  bool on = false;
  int32_t m1 = 0, m3 = 255;
  uint32_t n1 = 0, n3 = 0;
  uint16_t keepChroma[kStrengthCap + 1];  // Q8, the cored share of the chroma by strength
};
void ChromaSuppressionOf(const RegisterImage& regs, ChromaSuppression* s) {
  s->on = (RegAt(regs, kRegModuleEnable) & kModChromaSuppression) != 0;
  uint32_t a = RegAt(regs, kRegChromaSuppression), b = RegAt(regs, kRegChromaSuppression + 4);
  s->m1 = int32_t(a & 0xFF);
  s->m3 = int32_t((a >> 8) & 0xFF);
  s->n1 = (a >> 16) & 7;
  s->n3 = (a >> 20) & 7;
  const double mm1 = double(b & 0xFF), width = double(1u << ((b >> 8) & 7));
  s->keepChroma[0] = 0;
  for (int32_t strength = 1; strength <= kStrengthCap; ++strength) {
    const double over = double(strength) - mm1;
    const double cored = over <= 0 ? 0 : over < width ? over * over / (2 * width) : over - width / 2;
    s->keepChroma[strength] = uint16_t(std::lround(256 * std::min(1.0, kChromaRestore * cored / strength)));
  }
}
// Fraction kept (Q8) rising from 0 at `start` to 256 at start + 2^shift.
inline int32_t Ramp(int32_t v, int32_t start, uint32_t shift) {
  if (v <= start) return 0;
  int32_t d = v - start;
  return d >= (1 << shift) ? 256 : (d << 8) >> shift;
}
// The share (Q8) of a block's chroma kept: all of it where the luma is in
// range, the cored share where it is wholly out, blended between.
inline int32_t ChromaKept(int32_t keepLuma, int32_t keepChroma) {
  return keepLuma + (((256 - keepLuma) * keepChroma + 128) >> 8);
}
void ChromaSuppressionOne(const ChromaSuppression& s, int32_t y, int32_t* cb, int32_t* cr) {
  int32_t keepLuma = std::min(Ramp(y, s.m1, s.n1), Ramp(s.m3 + (1 << s.n3), y, s.n3));
  if (keepLuma >= 256) return;
  int32_t strength = std::min(kStrengthCap, std::max(std::abs(*cb - 128), std::abs(*cr - 128)));
  int32_t keep = ChromaKept(keepLuma, s.keepChroma[strength]);
  *cb = 128 + ShiftRound((*cb - 128) * keep, 8);
  *cr = 128 + ShiftRound((*cr - 128) * keep, 8);
}
// The row loops, built for the baseline processor and for AVX2.
namespace colour_sse2 {
#define VFE_AVX2 0
#include "lanes.inc"
#include "colour_kernels.inc"
#undef VFE_AVX2
}  // namespace colour_sse2
VFE_AVX2_BEGIN
namespace colour_avx2 {
#define VFE_AVX2 1
#include "lanes.inc"
#include "colour_kernels.inc"
#undef VFE_AVX2
}  // namespace colour_avx2
VFE_AVX2_END

// Sixty-four entries at a time: the table's 1024 entries are eight parts of
// 128, each looked up by the index's low 7 bits (a byte permute across two
// registers); the index's bits 7 to 9 then pick the part.
VFE_VBMI_BEGIN
namespace colour_vbmi {
struct ByteIndex {
  alignas(64) uint8_t low[64], high[64];  // the low and the high byte of each of 64 words in two registers
  ByteIndex() {
    for (uint32_t j = 0; j < 64; ++j) {
      low[j] = uint8_t(2 * j);
      high[j] = uint8_t(2 * j + 1);
    }
  }
};
void GammaChannel(const uint8_t* __restrict lut, const uint16_t* __restrict p, uint8_t* __restrict o, uint32_t n) {
  static const ByteIndex bytes;
  const __m512i lowBytes = _mm512_load_si512(bytes.low), highBytes = _mm512_load_si512(bytes.high);
  const __m512i bit7 = _mm512_set1_epi8(char(0x80)), bit8 = _mm512_set1_epi8(1), bit9 = _mm512_set1_epi8(2);
  uint32_t i = 0;
  for (; i + 64 <= n; i += 64) {
    const __m512i w0 = _mm512_loadu_si512(p + i), w1 = _mm512_loadu_si512(p + i + 32);
    const __m512i low = _mm512_permutex2var_epi8(w0, lowBytes, w1);  // its bit 7 is not read by the look-up
    const __m512i high = _mm512_permutex2var_epi8(w0, highBytes, w1);
    __m512i part[8];
    for (uint32_t k = 0; k < 8; ++k)
      part[k] =
          _mm512_permutex2var_epi8(_mm512_loadu_si512(lut + 128 * k), low, _mm512_loadu_si512(lut + 128 * k + 64));
    const __mmask64 b7 = _mm512_test_epi8_mask(low, bit7);
    const __mmask64 b8 = _mm512_test_epi8_mask(high, bit8);
    const __mmask64 b9 = _mm512_test_epi8_mask(high, bit9);
    for (uint32_t k = 0; k < 4; ++k) part[k] = _mm512_mask_blend_epi8(b7, part[2 * k], part[2 * k + 1]);
    for (uint32_t k = 0; k < 2; ++k) part[k] = _mm512_mask_blend_epi8(b8, part[2 * k], part[2 * k + 1]);
    _mm512_storeu_si512(o + i, _mm512_mask_blend_epi8(b9, part[0], part[1]));
  }
  colour_avx2::GammaChannel(lut, p + i, o + i, n - i);
}
}  // namespace colour_vbmi
VFE_VBMI_END

struct ColourKernels {
  decltype(&colour_sse2::ScaleChannel) scaleChannel;
  decltype(&colour_sse2::CorrectColour) correctColour;
  decltype(&colour_sse2::AdaptLuma) adaptLuma;
  decltype(&colour_sse2::BlockChroma) blockChroma;
  decltype(&colour_sse2::ConvertColour) convertColour;
  decltype(&colour_sse2::SuppressChroma) suppressChroma;
  decltype(&colour_sse2::GammaChannel) gamma;
};
const ColourKernels& Kernels() {
  static const ColourKernels avx2{colour_avx2::ScaleChannel, colour_avx2::CorrectColour, colour_avx2::AdaptLuma,
                                  colour_avx2::BlockChroma,  colour_avx2::ConvertColour, colour_avx2::SuppressChroma,
                                  colour_avx2::GammaChannel};
  static const ColourKernels vbmi{colour_avx2::ScaleChannel, colour_avx2::CorrectColour, colour_avx2::AdaptLuma,
                                  colour_avx2::BlockChroma,  colour_avx2::ConvertColour, colour_avx2::SuppressChroma,
                                  colour_vbmi::GammaChannel};
  static const ColourKernels sse2{colour_sse2::ScaleChannel, colour_sse2::CorrectColour, colour_sse2::AdaptLuma,
                                  colour_sse2::BlockChroma,  colour_sse2::ConvertColour, colour_sse2::SuppressChroma,
                                  colour_sse2::GammaChannel};
  return VbmiLoops() ? vbmi : Avx2Loops() ? avx2 : sse2;
}

}  // namespace

void GammaLookup(const uint8_t* lut, const uint16_t* in, uint8_t* out, uint32_t n) { Kernels().gamma(lut, in, out, n); }

// The stages' settings, read once per frame.
struct ColourSetup::Settings {
  WhiteBalance wb;
  ColourCorrection cc;
  LumaAdaptation la;
  Gamma gamma;
  ColourConversion conv;
  ChromaSuppression cs;
  Clamp clamp;
};
ColourSetup::ColourSetup(const RegisterImage& regs, const std::array<std::vector<uint32_t>, kTableCount>& tables)
    : settings_(new Settings) {
  Settings& s = *settings_;
  s.wb = WhiteBalanceOf(regs);
  s.cc = ColourCorrectionOf(regs);
  s.conv = ColourConversionOf(regs);
  s.clamp = OutputClamp(regs);
  LumaAdaptationOf(regs, tables, &s.la);
  GammaOf(regs, tables, &s.gamma);
  ChromaSuppressionOf(regs, &s.cs);
}
ColourSetup::~ColourSetup() = default;

class ColourSink::Stages {
 public:
  Stages(const ColourSetup::Settings& settings, uint32_t width, MainImage* out, StageClock* clock)
      : wb_(settings.wb),
        cc_(settings.cc),
        la_(settings.la),
        gamma_(settings.gamma),
        conv_(settings.conv),
        cs_(settings.cs),
        clamp_(settings.clamp),
        kernels_(Kernels()),
        out_(out),
        clock_(clock) {
    for (auto& row : rgb8_) row.resize(width);
    gain_.resize(width);
    for (auto& row : pairs_) row.resize(width / 2 + 1);
    for (auto* v : {&cb_, &cr_, &luma_}) v->resize(width / 2 + 1);
  }
  void Row(uint32_t y, const RgbRow& row) {
    clock_->Lap();
    if (wb_.on) {
      kernels_.scaleChannel(row.r, row.n, wb_.r);
      kernels_.scaleChannel(row.g, row.n, wb_.g);
      kernels_.scaleChannel(row.b, row.n, wb_.b);
    }
    clock_->Lap(kVfeStageWhiteBalance);
    if (cc_.on) kernels_.correctColour(cc_, row);
    clock_->Lap(kVfeStageColourCorrection);
    if (la_.on) kernels_.adaptLuma(la_, row, gain_.data());
    clock_->Lap(kVfeStageLumaAdaptation);
    const uint16_t* const planes[3] = {row.r, row.g, row.b};
    for (int k = 0; k < 3; ++k) kernels_.gamma(gamma_.lut[k], planes[k], rgb8_[k].data(), row.n);
    clock_->Lap(kVfeStageGamma);
    int slot = (y & 1) * 3;
    kernels_.convertColour(conv_, clamp_, rgb8_[0].data(), rgb8_[1].data(), rgb8_[2].data(), row.n,
                           &out_->y[size_t(y) * out_->width], pairs_[slot].data(), pairs_[slot + 1].data(),
                           pairs_[slot + 2].data());
    if ((y & 1) == 0 || y / 2 >= out_->height / 2) {
      clock_->Lap(kVfeStageColourConversion);
      return;
    }
    // The blocks' chroma and, for the suppression, their luma; then the
    // suppression and the clamp.
    uint32_t cw = out_->width / 2;
    const uint16_t* even[3] = {pairs_[0].data(), pairs_[1].data(), pairs_[2].data()};
    const uint16_t* odd[3] = {pairs_[3].data(), pairs_[4].data(), pairs_[5].data()};
    kernels_.blockChroma(conv_, even, odd, cw, cb_.data(), cr_.data(), cs_.on ? luma_.data() : nullptr);
    clock_->Lap(kVfeStageColourConversion);
    kernels_.suppressChroma(cs_, clamp_, cb_.data(), cr_.data(), luma_.data(), cw, &out_->cb[size_t(y / 2) * cw],
                            &out_->cr[size_t(y / 2) * cw]);
    clock_->Lap(kVfeStageChromaSuppression);
  }

 private:
  const WhiteBalance& wb_;
  const ColourCorrection& cc_;
  const LumaAdaptation& la_;
  const Gamma& gamma_;
  const ColourConversion& conv_;
  const ChromaSuppression& cs_;
  const Clamp& clamp_;
  const ColourKernels& kernels_;
  MainImage* out_;
  StageClock* clock_;
  std::vector<uint8_t> rgb8_[3];
  std::vector<uint16_t> gain_;
  std::vector<uint16_t> pairs_[6];       // R, G, B pair sums of the even row, then of the odd row
  std::vector<int16_t> cb_, cr_, luma_;  // a row of blocks before the suppression
};

ColourSink::ColourSink(const ColourSetup& setup, uint32_t width, MainImage* out, StageClock* clock)
    : stages_(new Stages(*setup.settings_, width, out, clock)) {}
ColourSink::~ColourSink() = default;
void ColourSink::Row(uint32_t y, const RgbRow& row) { stages_->Row(y, row); }

}  // namespace board::vfe
