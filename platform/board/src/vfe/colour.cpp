// The VFE's colour stages, in the hardware's order: white balance, colour
// correction and luma adaptation on 10-bit linear R, G, B; gamma to 8 bits;
// colour conversion to Y, Cb, Cr; chroma suppression; the output clamp. They
// run row by row behind the demosaic (or the main scaler) and collect the main
// image.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <emmintrin.h>

#include "vfe_pipeline.h"

namespace board::vfe {
namespace {

uint32_t RegAt(const RegisterImage& r, uint32_t offset) { return r[offset / 4]; }
inline __m128i Load8(const uint16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store8(uint16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Each stage reads its own registers (and tables) once per frame into a
// setup, then works row by row (loops kept simple so that they run four or
// eight samples at a time).

// Sign extension of a `bits`-wide register field.
inline int32_t Signed(uint32_t v, uint32_t bits) {
  uint32_t m = 1u << (bits - 1);
  v &= (1u << bits) - 1;
  return int32_t(v ^ m) - int32_t(m);
}

// Eight samples at a time: pairs of 16-bit lanes multiplied and summed into
// 32 bits (a x p + b x q), which holds every product of a 10-bit sample and a
// 12-bit coefficient exactly.
inline __m128i Pairs(int32_t a, int32_t b) { return _mm_set1_epi32(int32_t((uint32_t(b) << 16) | (uint32_t(a) & 0xFFFF))); }
// (x, y) lane pairs of eight samples: the low four and the high four.
struct Interleaved {
  __m128i lo, hi;
  Interleaved(__m128i x, __m128i y) : lo(_mm_unpacklo_epi16(x, y)), hi(_mm_unpackhi_epi16(x, y)) {}
};
// a x p + b x q + c x r + d x s >> shift, per sample, packed back to 16 bits
// (signed saturation) for the eight samples of `pq` (p, q) and `rs` (r, s).
inline __m128i Madd8(const Interleaved& pq, __m128i ab, const Interleaved& rs, __m128i cd, __m128i shift) {
  __m128i lo = _mm_sra_epi32(_mm_add_epi32(_mm_madd_epi16(pq.lo, ab), _mm_madd_epi16(rs.lo, cd)), shift);
  __m128i hi = _mm_sra_epi32(_mm_add_epi32(_mm_madd_epi16(pq.hi, ab), _mm_madd_epi16(rs.hi, cd)), shift);
  return _mm_packs_epi32(lo, hi);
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
// min(1023, round(v x gain / 128)), halves up.
inline void ScaleChannel(uint16_t* __restrict p, uint32_t n, int32_t gain) {
  const __m128i gainRound = Pairs(gain, 64), one = _mm_set1_epi16(1), zero = _mm_setzero_si128();
  const __m128i top = _mm_set1_epi16(1023), shift = _mm_cvtsi32_si128(7);
  uint32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    Interleaved v(Load8(p + i), one);
    Store8(p + i, _mm_min_epi16(Madd8(v, gainRound, v, zero, shift), top));
  }
  for (; i < n; ++i) p[i] = uint16_t(std::min<int32_t>(1023, (int32_t(p[i]) * gain + 64) >> 7));
}
void WhiteBalanceStage(const WhiteBalance& w, const RgbRow& row) {
  if (!w.on) return;
  ScaleChannel(row.r, row.n, w.r);
  ScaleChannel(row.g, row.n, w.g);
  ScaleChannel(row.b, row.n, w.b);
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
void ColourCorrectionStage(const ColourCorrection& c, const RgbRow& row) {
  if (!c.on) return;
  uint16_t* __restrict r = row.r;
  uint16_t* __restrict g = row.g;
  uint16_t* __restrict b = row.b;
  const int32_t half = 1 << (c.shift - 1);
  __m128i rg[3], b1[3], offset[3];
  for (int k = 0; k < 3; ++k) {
    rg[k] = Pairs(c.m[k][0], c.m[k][1]);
    b1[k] = Pairs(c.m[k][2], half);
    offset[k] = _mm_set1_epi16(int16_t(c.offset[k]));
  }
  const __m128i one = _mm_set1_epi16(1), zero = _mm_setzero_si128(), top = _mm_set1_epi16(1023);
  const __m128i shift = _mm_cvtsi32_si128(c.shift);
  uint32_t i = 0;
  for (; i + 8 <= row.n; i += 8) {
    Interleaved vrg(Load8(r + i), Load8(g + i)), vb1(Load8(b + i), one);
    __m128i out[3];
    for (int k = 0; k < 3; ++k)
      out[k] = _mm_min_epi16(_mm_max_epi16(_mm_adds_epi16(Madd8(vrg, rg[k], vb1, b1[k], shift), offset[k]), zero), top);
    Store8(r + i, out[0]);
    Store8(g + i, out[1]);
    Store8(b + i, out[2]);
  }
  for (; i < row.n; ++i) {
    int32_t vr = r[i], vg = g[i], vb = b[i];
    int32_t o[3];
    for (int k = 0; k < 3; ++k) o[k] = ((c.m[k][0] * vr + c.m[k][1] * vg + c.m[k][2] * vb + half) >> c.shift) + c.offset[k];
    r[i] = uint16_t(std::clamp(o[0], 0, 1023));
    g[i] = uint16_t(std::clamp(o[1], 0, 1023));
    b[i] = uint16_t(std::clamp(o[2], 0, 1023));
  }
}

// Luma adaptation (module bit 12): table 14 + bank (0x21C bit 0), one entry
// per 8-bit luma level: bits 0-7 the gain (Q6), bits 8-13 the signed step to
// the next level's gain, interpolated over the two bits below the level. The
// luma is the BT.601 luma of the linear pixel.
struct LumaAdaptation {
  bool on = false;
  uint16_t gain[1024];  // Q8, by 10-bit luma
};
void LumaAdaptationOf(const RegisterImage& regs, const std::array<std::vector<uint32_t>, kTableCount>& tables,
                      LumaAdaptation* la) {
  // A table never written leaves the block off.
  const std::vector<uint32_t>& t = tables[kTableLumaAdaptation + (RegAt(regs, kRegLumaBank) & 1)];
  la->on = (RegAt(regs, kRegModuleEnable) & kModLumaAdaptation) != 0 && !t.empty();
  if (!la->on) return;
  for (uint32_t x = 0; x < 1024; ++x) {
    uint32_t e = x / 4 < t.size() ? t[x / 4] : 0;
    int32_t g = 4 * int32_t(e & 0xFF) + Signed(e >> 8, 6) * int32_t(x & 3);
    la->gain[x] = uint16_t(std::max(0, g));
  }
}
void LumaAdaptationStage(const LumaAdaptation& la, const RgbRow& row, uint16_t* __restrict gain) {
  if (!la.on) return;
  uint16_t* __restrict r = row.r;
  uint16_t* __restrict g = row.g;
  uint16_t* __restrict b = row.b;
  const __m128i one = _mm_set1_epi16(1), round = _mm_set1_epi16(128), top = _mm_set1_epi16(1023);
  const __m128i shift = _mm_cvtsi32_si128(8), rg = Pairs(77, 150), b1 = Pairs(29, 128);
  uint32_t i = 0;
  for (; i + 8 <= row.n; i += 8)
    Store8(gain + i, Madd8(Interleaved(Load8(r + i), Load8(g + i)), rg, Interleaved(Load8(b + i), one), b1, shift));
  for (; i < row.n; ++i) gain[i] = uint16_t((77 * r[i] + 150 * g[i] + 29 * b[i] + 128) >> 8);
  for (i = 0; i < row.n; ++i) gain[i] = la.gain[gain[i] & 1023];
  for (i = 0; i + 8 <= row.n; i += 8) {
    Interleaved k(Load8(gain + i), round);  // (gain, 128) against (sample, 1)
    uint16_t* planes[3] = {r, g, b};
    for (uint16_t* p : planes) {
      Interleaved v(Load8(p + i), one);
      __m128i lo = _mm_srai_epi32(_mm_madd_epi16(v.lo, k.lo), 8), hi = _mm_srai_epi32(_mm_madd_epi16(v.hi, k.hi), 8);
      Store8(p + i, _mm_min_epi16(_mm_packs_epi32(lo, hi), top));
    }
  }
  for (; i < row.n; ++i) {
    int32_t k = gain[i];
    r[i] = uint16_t(std::min<int32_t>(1023, (r[i] * k + 128) >> 8));
    g[i] = uint16_t(std::min<int32_t>(1023, (g[i] * k + 128) >> 8));
    b[i] = uint16_t(std::min<int32_t>(1023, (b[i] * k + 128) >> 8));
  }
}

// Gamma (module bit 13): per channel (0 G, 1 B, 2 R) table 2 + 2 x channel +
// its bank (0x220 bit channel); 256 entries of the value (bits 0-7) at four
// input points and the signed step to the next (bits 8-15), interpolated over
// the two low input bits. Off, or with its table never written, a channel
// passes the top 8 of the 10 bits.
struct Gamma {
  uint8_t lut[3][1024];  // R, G, B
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
void GammaStage(const Gamma& gm, const RgbRow& in, uint8_t* const out[3]) {
  const uint16_t* planes[3] = {in.r, in.g, in.b};
  for (int k = 0; k < 3; ++k) {
    const uint16_t* __restrict p = planes[k];
    const uint8_t* __restrict lut = gm.lut[k];
    uint8_t* __restrict o = out[k];
    for (uint32_t i = 0; i < in.n; ++i) o[i] = lut[p[i] & 1023];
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
// Cb and Cr (unclamped) of 2x2 blocks from the pair sums of their two rows,
// and each block's luma for the chroma suppression (when `luma` is given),
// eight blocks at a time. a x t / 2^18 is rounded (halves up) in single
// precision: t is exact there, the product within a ten-thousandth.
constexpr int32_t kChromaBias = 8192;  // keeps the sum positive, where truncation is the floor
inline int32_t ChromaTerm(int32_t tp, int32_t tm, float sp, float sm, float k) {
  return int32_t((tp >= 0 ? float(tp) * sp : float(tm) * sm) + k) - kChromaBias;
}
void BlockChroma(const ColourConversion& c, const uint16_t* const even[3], const uint16_t* const odd[3], uint32_t n,
                 int16_t* cb, int16_t* cr, int16_t* luma) {
  const float scale = 1.0f / 262144.0f;
  const float sap = float(c.ap) * scale, sam = float(c.am) * scale, scp = float(c.cp) * scale, scm = float(c.cm) * scale;
  const float kcb = float(c.kcb) + 0.5f + float(kChromaBias), kcr = float(c.kcr) + 0.5f + float(kChromaBias);
  const __m128i cbP = Pairs(256, c.bp), cbM = Pairs(256, c.bm), crP = Pairs(c.dp, 256), crM = Pairs(c.dm, 256);
  const __m128i rg = Pairs(c.ry, c.gy), b1 = Pairs(c.by, 512), one = _mm_set1_epi16(1), zero = _mm_setzero_si128();
  const __m128i bias = _mm_set1_epi32(kChromaBias), yoffset = _mm_set1_epi16(int16_t(c.yoffset));
  const __m128i ten = _mm_cvtsi32_si128(10);
  auto term = [&](__m128i tp, __m128i tm, float sp, float sm, float k) {
    __m128 vp = _mm_mul_ps(_mm_cvtepi32_ps(tp), _mm_set1_ps(sp)), vm = _mm_mul_ps(_mm_cvtepi32_ps(tm), _mm_set1_ps(sm));
    __m128 neg = _mm_castsi128_ps(_mm_cmplt_epi32(tp, zero));
    __m128 v = _mm_or_ps(_mm_and_ps(neg, vm), _mm_andnot_ps(neg, vp));
    return _mm_sub_epi32(_mm_cvttps_epi32(_mm_add_ps(v, _mm_set1_ps(k))), bias);
  };
  uint32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m128i r = _mm_add_epi16(Load8(even[0] + i), Load8(odd[0] + i));
    __m128i g = _mm_add_epi16(Load8(even[1] + i), Load8(odd[1] + i));
    __m128i b = _mm_add_epi16(Load8(even[2] + i), Load8(odd[2] + i));
    Interleaved xy(_mm_sub_epi16(b, g), _mm_sub_epi16(r, g));
    __m128i u = _mm_packs_epi32(term(_mm_madd_epi16(xy.lo, cbP), _mm_madd_epi16(xy.lo, cbM), sap, sam, kcb),
                                term(_mm_madd_epi16(xy.hi, cbP), _mm_madd_epi16(xy.hi, cbM), sap, sam, kcb));
    __m128i v = _mm_packs_epi32(term(_mm_madd_epi16(xy.lo, crP), _mm_madd_epi16(xy.lo, crM), scp, scm, kcr),
                                term(_mm_madd_epi16(xy.hi, crP), _mm_madd_epi16(xy.hi, crM), scp, scm, kcr));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cb + i), u);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cr + i), v);
    if (luma)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(luma + i),
                       _mm_adds_epi16(Madd8(Interleaved(r, g), rg, Interleaved(b, one), b1, ten), yoffset));
  }
  for (; i < n; ++i) {
    int32_t r = even[0][i] + odd[0][i], g = even[1][i] + odd[1][i], b = even[2][i] + odd[2][i];
    int32_t x = b - g, y = r - g;
    cb[i] = int16_t(ChromaTerm(256 * x + c.bp * y, 256 * x + c.bm * y, sap, sam, kcb));
    cr[i] = int16_t(ChromaTerm(c.dp * x + 256 * y, c.dm * x + 256 * y, scp, scm, kcr));
    if (luma) luma[i] = int16_t(ShiftRound(c.ry * r + c.gy * g + c.by * b, 10) + c.yoffset);
  }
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

// Y of each pixel of the row; the row's R, G, B summed in horizontal pairs
// for the half-resolution chroma.
void ColourConversionStage(const ColourConversion& conv, const Clamp& clamp, const uint8_t* r, const uint8_t* g,
                           const uint8_t* b, uint32_t n, uint8_t* y, uint16_t* pairR, uint16_t* pairG, uint16_t* pairB) {
  const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi16(1), shift = _mm_cvtsi32_si128(8);
  const __m128i rg = Pairs(conv.ry, conv.gy), b1 = Pairs(conv.by, 128), offset = _mm_set1_epi16(int16_t(conv.yoffset));
  const __m128i lo = _mm_set1_epi16(int16_t(clamp.lo[0])), hi = _mm_set1_epi16(int16_t(clamp.hi[0]));
  auto load = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  auto store = [](uint16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); };
  uint32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m128i vr = load(r + i), vg = load(g + i), vb = load(b + i);
    __m128i r16[2] = {_mm_unpacklo_epi8(vr, zero), _mm_unpackhi_epi8(vr, zero)};
    __m128i g16[2] = {_mm_unpacklo_epi8(vg, zero), _mm_unpackhi_epi8(vg, zero)};
    __m128i b16[2] = {_mm_unpacklo_epi8(vb, zero), _mm_unpackhi_epi8(vb, zero)};
    __m128i luma[2];
    for (int h = 0; h < 2; ++h) {
      luma[h] = _mm_adds_epi16(Madd8(Interleaved(r16[h], g16[h]), rg, Interleaved(b16[h], one), b1, shift), offset);
      luma[h] = _mm_min_epi16(_mm_max_epi16(luma[h], lo), hi);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y + i), _mm_packus_epi16(luma[0], luma[1]));
    // Horizontal pair sums, eight per sixteen samples.
    store(pairR + i / 2, _mm_packs_epi32(_mm_madd_epi16(r16[0], one), _mm_madd_epi16(r16[1], one)));
    store(pairG + i / 2, _mm_packs_epi32(_mm_madd_epi16(g16[0], one), _mm_madd_epi16(g16[1], one)));
    store(pairB + i / 2, _mm_packs_epi32(_mm_madd_epi16(b16[0], one), _mm_madd_epi16(b16[1], one)));
  }
  const uint32_t pairsFrom = i;
  for (; i < n; ++i) y[i] = uint8_t(std::clamp(LumaOf(conv, r[i], g[i], b[i]), clamp.lo[0], clamp.hi[0]));
  for (i = pairsFrom; i + 1 < n; i += 2) {
    pairR[i / 2] = uint16_t(r[i] + r[i + 1]);
    pairG[i / 2] = uint16_t(g[i] + g[i + 1]);
    pairB[i / 2] = uint16_t(b[i] + b[i + 1]);
  }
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
constexpr int32_t kStrengthCap = 511;  // strengths beyond keep as much as this one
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
// The suppression (when on) and the clamp of a row of blocks into bytes, eight
// at a time; Ramp(v, start, shift) is min(max(v - start, 0), 2^shift) x
// 2^(8 - shift) there, and the cored shares are looked up lane by lane.
void ChromaSuppressionStage(const ChromaSuppression& s, const Clamp& clamp, const int16_t* cb, const int16_t* cr,
                            const int16_t* luma, uint32_t n, uint8_t* cbOut, uint8_t* crOut) {
  const __m128i c128 = _mm_set1_epi16(128), c256 = _mm_set1_epi16(256), one = _mm_set1_epi16(1);
  const __m128i zero = _mm_setzero_si128(), cap = _mm_set1_epi16(kStrengthCap);
  const __m128i cbLo = _mm_set1_epi16(int16_t(clamp.lo[1])), cbHi = _mm_set1_epi16(int16_t(clamp.hi[1]));
  const __m128i crLo = _mm_set1_epi16(int16_t(clamp.lo[2])), crHi = _mm_set1_epi16(int16_t(clamp.hi[2]));
  auto ramp = [&](__m128i d, uint32_t shift) {
    __m128i held = _mm_min_epi16(_mm_max_epi16(d, zero), _mm_set1_epi16(int16_t(1 << shift)));
    return _mm_sll_epi16(held, _mm_cvtsi32_si128(int(8 - shift)));
  };
  auto scaled = [&](__m128i d, __m128i keep) {  // (d x keep + 128) >> 8
    Interleaved dv(d, one), kv(keep, c128);
    return _mm_packs_epi32(_mm_srai_epi32(_mm_madd_epi16(dv.lo, kv.lo), 8), _mm_srai_epi32(_mm_madd_epi16(dv.hi, kv.hi), 8));
  };
  alignas(16) int16_t lanes[8];
  uint32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cb + i));
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cr + i));
    if (s.on) {
      __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma + i));
      __m128i du = _mm_sub_epi16(u, c128), dv = _mm_sub_epi16(v, c128);
      __m128i strength = _mm_max_epi16(_mm_max_epi16(du, _mm_sub_epi16(zero, du)), _mm_max_epi16(dv, _mm_sub_epi16(zero, dv)));
      _mm_store_si128(reinterpret_cast<__m128i*>(lanes), _mm_min_epi16(strength, cap));
      for (int16_t& lane : lanes) lane = int16_t(s.keepChroma[lane]);
      __m128i keepChroma = _mm_load_si128(reinterpret_cast<const __m128i*>(lanes));
      __m128i keepLuma = _mm_min_epi16(ramp(_mm_sub_epi16(y, _mm_set1_epi16(int16_t(s.m1))), s.n1),
                                       ramp(_mm_sub_epi16(_mm_set1_epi16(int16_t(s.m3 + (1 << s.n3))), y), s.n3));
      __m128i keep = _mm_add_epi16(keepLuma, scaled(_mm_sub_epi16(c256, keepLuma), keepChroma));
      u = _mm_add_epi16(c128, scaled(du, keep));
      v = _mm_add_epi16(c128, scaled(dv, keep));
    }
    u = _mm_min_epi16(_mm_max_epi16(u, cbLo), cbHi);
    v = _mm_min_epi16(_mm_max_epi16(v, crLo), crHi);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cbOut + i), _mm_packus_epi16(u, u));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(crOut + i), _mm_packus_epi16(v, v));
  }
  for (; i < n; ++i) {
    int32_t u = cb[i], v = cr[i];
    if (s.on) ChromaSuppressionOne(s, luma[i], &u, &v);
    cbOut[i] = uint8_t(std::clamp(u, clamp.lo[1], clamp.hi[1]));
    crOut[i] = uint8_t(std::clamp(v, clamp.lo[2], clamp.hi[2]));
  }
}

}  // namespace

class ColourSink::Stages {
 public:
  Stages(const RegisterImage& regs, const std::array<std::vector<uint32_t>, kTableCount>& tables, uint32_t width,
         MainImage* out, StageClock* clock)
      : wb_(WhiteBalanceOf(regs)), cc_(ColourCorrectionOf(regs)), conv_(ColourConversionOf(regs)),
        clamp_(OutputClamp(regs)), out_(out), clock_(clock) {
    LumaAdaptationOf(regs, tables, &la_);
    GammaOf(regs, tables, &gamma_);
    ChromaSuppressionOf(regs, &cs_);
    for (auto& row : rgb8_) row.resize(width);
    gain_.resize(width);
    for (auto& row : pairs_) row.resize(width / 2 + 1);
    for (auto* v : {&cb_, &cr_, &luma_}) v->resize(width / 2 + 1);
  }
  void Row(uint32_t y, const RgbRow& row) {
    clock_->Lap();
    WhiteBalanceStage(wb_, row);
    clock_->Lap(kVfeStageWhiteBalance);
    ColourCorrectionStage(cc_, row);
    clock_->Lap(kVfeStageColourCorrection);
    LumaAdaptationStage(la_, row, gain_.data());
    clock_->Lap(kVfeStageLumaAdaptation);
    uint8_t* const rgb8[3] = {rgb8_[0].data(), rgb8_[1].data(), rgb8_[2].data()};
    GammaStage(gamma_, row, rgb8);
    clock_->Lap(kVfeStageGamma);
    int slot = (y & 1) * 3;
    ColourConversionStage(conv_, clamp_, rgb8_[0].data(), rgb8_[1].data(), rgb8_[2].data(), row.n,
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
    BlockChroma(conv_, even, odd, cw, cb_.data(), cr_.data(), cs_.on ? luma_.data() : nullptr);
    clock_->Lap(kVfeStageColourConversion);
    ChromaSuppressionStage(cs_, clamp_, cb_.data(), cr_.data(), luma_.data(), cw, &out_->cb[size_t(y / 2) * cw],
                           &out_->cr[size_t(y / 2) * cw]);
    clock_->Lap(kVfeStageChromaSuppression);
  }

 private:
  WhiteBalance wb_;
  ColourCorrection cc_;
  LumaAdaptation la_;
  Gamma gamma_;
  ColourConversion conv_;
  ChromaSuppression cs_;
  Clamp clamp_;
  MainImage* out_;
  StageClock* clock_;
  std::vector<uint8_t> rgb8_[3];
  std::vector<uint16_t> gain_;
  std::vector<uint16_t> pairs_[6];  // R, G, B pair sums of the even row, then of the odd row
  std::vector<int16_t> cb_, cr_, luma_;  // a row of blocks before the suppression
};

ColourSink::ColourSink(const RegisterImage& regs, const std::array<std::vector<uint32_t>, kTableCount>& tables,
                       uint32_t width, MainImage* out, StageClock* clock)
    : stages_(new Stages(regs, tables, width, out, clock)) {}
ColourSink::~ColourSink() = default;
void ColourSink::Row(uint32_t y, const RgbRow& row) { stages_->Row(y, row); }

}  // namespace board::vfe
