// The VFE's scalers and outputs: the main scaler and the OUTPUT1 luma and
// chroma scalers as their registers set them (a payload they cannot run is
// refused rather than guessed at), the area resampling they run, and the
// output images: NV21 (luma plane, then interleaved Cr, Cb at half
// resolution) from the main image, or, on the raw path, 8-bit Bayer.
#include <algorithm>
#include <cmath>
#include <cstring>


#include "simd_build.h"
#include "vfe_pipeline.h"

namespace board::vfe {
namespace {

uint32_t RegAt(const RegisterImage& r, uint32_t offset) { return r[offset / 4]; }

// ---- Scalers ----------------------------------------------------------------------
// Area resampling: each output sample is the mean of the input it covers.
struct Taps {
  std::vector<uint32_t> first, count, offset;
  std::vector<float> weight;  // count[i] weights per output, flattened
};

Taps BuildTaps(uint32_t in, uint32_t out) {
  Taps t;
  double ratio = double(in) / double(out);
  for (uint32_t i = 0; i < out; ++i) {
    double a = i * ratio, b = (i + 1) * ratio;
    uint32_t first = uint32_t(a), last = std::min(in - 1, uint32_t(std::ceil(b) - 1));
    t.first.push_back(first);
    t.count.push_back(last - first + 1);
    t.offset.push_back(uint32_t(t.weight.size()));
    for (uint32_t k = first; k <= last; ++k) {
      double lo = std::max(a, double(k)), hi = std::min(b, double(k + 1));
      t.weight.push_back(float((hi - lo) / ratio));
    }
  }
  return t;
}

// The taps of both directions for the last few scalings this thread ran:
// every stripe of a frame asks for the same ones.
struct ScaleTaps {
  uint32_t sw = 0, dw = 0, sh = 0, dh = 0;
  Taps h, v;
};
const ScaleTaps& MakeTaps(uint32_t sw, uint32_t dw, uint32_t sh, uint32_t dh) {
  thread_local ScaleTaps kept[4];
  thread_local uint32_t next = 0;
  for (const ScaleTaps& k : kept)
    if (k.sw == sw && k.dw == dw && k.sh == sh && k.dh == dh) return k;
  ScaleTaps& k = kept[next++ % 4];
  k.h = BuildTaps(sw, dw);
  k.v = BuildTaps(sh, dh);
  k.sw = sw;
  k.dw = dw;
  k.sh = sh;
  k.dh = dh;
  return k;
}

// The scaler's loops, built for the baseline processor and for AVX2.
namespace scale_sse2 {
#define VFE_AVX2 0
#include "scale_kernels.inc"
#undef VFE_AVX2
}  // namespace scale_sse2
VFE_AVX2_BEGIN
namespace scale_avx2 {
#define VFE_AVX2 1
#include "scale_kernels.inc"
#undef VFE_AVX2
}  // namespace scale_avx2
VFE_AVX2_END

}  // namespace

// Columns first: each output row sums its input rows across the whole width,
// then the row's outputs sum their columns.
template <typename T>
struct AreaRows<T>::State {
  const ScaleTaps& taps;
  uint32_t sw, dw;
  bool fixed = false, avx2 = false;
  std::vector<float> fixedWeights, column;
  // Shrinking by two to three (a preview's 2:1), output i's first column is
  // 2i + c(i), c rising by at most one from output to output: with the
  // column sums kept as their even and their odd columns apart, each run of
  // outputs of one c finds its four taps side by side in those halves, and
  // its weights are kept by tap (weightsByTap[k][i]).
  struct Run {
    uint32_t first, end, c;
  };
  std::vector<Run> runs;
  std::vector<float> weightsByTap, even, odd;
  State(uint32_t sw, uint32_t sh, uint32_t dw, uint32_t dh)
      : taps(MakeTaps(sw, dw, sh, dh)), sw(sw), dw(dw), avx2(Avx2Loops()) {
    // Outputs of at most four columns each (shrinking by up to three) take four
    // taps, those past their own weighing nothing: the samples are not negative,
    // so adding their nil products leaves each sum as it was.
    const Taps& h = taps.h;
    fixed = *std::max_element(h.count.begin(), h.count.end()) <= kFixed;
    if (fixed) {
      fixedWeights.assign(size_t(dw) * kFixed, 0.0f);
      for (uint32_t i = 0; i < dw; ++i)
        std::copy_n(&h.weight[h.offset[i]], h.count[i], &fixedWeights[size_t(i) * kFixed]);
      PlanRuns();
    }
    if (runs.empty()) column.assign(sw + kFixed, 0.0f);  // zeros past the row for the last taps
  }
  void PlanRuns() {
    const Taps& h = taps.h;
    std::vector<Run> planned;
    for (uint32_t i = 0; i < dw; ++i) {
      const uint32_t c = h.first[i] - 2 * i;
      if (h.first[i] < 2 * i || (!planned.empty() && c != planned.back().c && c != planned.back().c + 1)) return;
      if (!planned.empty() && planned.back().c == c)
        ++planned.back().end;
      else
        planned.push_back({i, i + 1, c});
    }
    // Short runs would leave the loops little to do.
    if (planned.empty() || planned.size() > dw / 16 + 1) return;
    runs = std::move(planned);
    weightsByTap.resize(size_t(kFixed) * dw);
    for (uint32_t k = 0; k < kFixed; ++k)
      for (uint32_t i = 0; i < dw; ++i) weightsByTap[size_t(k) * dw + i] = fixedWeights[size_t(i) * kFixed + k];
    // Zeros past the row: the last outputs' taps beyond their own read them.
    even.assign(sw / 2 + kFixed, 0.0f);
    odd.assign(sw / 2 + kFixed, 0.0f);
  }
  static constexpr uint32_t kFixed = 4;
};

template <typename T>
AreaRows<T>::AreaRows(uint32_t sw, uint32_t sh, uint32_t dw, uint32_t dh) : state_(new State(sw, sh, dw, dh)) {}
template <typename T>
AreaRows<T>::~AreaRows() = default;
template <typename T>
uint32_t AreaRows<T>::First(uint32_t j) const {
  return state_->taps.v.first[j];
}
template <typename T>
uint32_t AreaRows<T>::Count(uint32_t j) const {
  return state_->taps.v.count[j];
}
template <typename T>
uint32_t AreaRows<T>::MostRows() const {
  const std::vector<uint32_t>& c = state_->taps.v.count;
  return c.empty() ? 0 : *std::max_element(c.begin(), c.end());
}
template <typename T>
bool AreaRows<T>::TakesHalves() const {
  return !state_->runs.empty();
}
template <typename T>
void AreaRows<T>::RowFromHalves(uint32_t j, const T* const* evenRows, const T* const* oddRows, T* out) {
  State& st = *state_;
  const Taps& v = st.taps.v;
  (st.avx2 ? scale_avx2::SumEachHalf<T> : scale_sse2::SumEachHalf<T>)(evenRows, oddRows, &v.weight[v.offset[j]],
                                                                      v.count[j], st.even.data(), st.odd.data(), st.sw);
  RunsFromHalves(out);
}
template <typename T>
void AreaRows<T>::RunsFromHalves(T* out) {
  State& st = *state_;
  const float* even = st.even.data();
  const float* odd = st.odd.data();
  for (const typename State::Run& r : st.runs) {
    // Output i's taps from column 2i + c: even c starts on an even column.
    const uint32_t at = r.c / 2;
    const float* taps[4];
    if (r.c % 2 == 0) {
      taps[0] = even + at;
      taps[1] = odd + at;
      taps[2] = even + at + 1;
      taps[3] = odd + at + 1;
    } else {
      taps[0] = odd + at;
      taps[1] = even + at + 1;
      taps[2] = odd + at + 1;
      taps[3] = even + at + 2;
    }
    const float* weights[4];
    for (uint32_t k = 0; k < 4; ++k) {
      taps[k] += r.first;
      weights[k] = &st.weightsByTap[size_t(k) * st.dw + r.first];
    }
    (st.avx2 ? scale_avx2::FourTapRows<T> : scale_sse2::FourTapRows<T>)(taps, weights, out + r.first, r.end - r.first);
  }
}
template <typename T>
void AreaRows<T>::Row(uint32_t j, const T* const* rows, T* out) {
  State& st = *state_;
  const Taps& h = st.taps.h;
  const Taps& v = st.taps.v;
  const float* w = &v.weight[v.offset[j]];
  if (!st.runs.empty()) {
    (st.avx2 ? scale_avx2::SumHalves<T> : scale_sse2::SumHalves<T>)(rows, w, v.count[j], st.even.data(), st.odd.data(),
                                                                    st.sw);
    return RunsFromHalves(out);
  }
  float* __restrict acc = st.column.data();
  std::fill(acc, acc + st.sw, 0.0f);
  for (uint32_t k = 0; k < v.count[j]; ++k)
    (st.avx2 ? scale_avx2::AccumulateRow<T> : scale_sse2::AccumulateRow<T>)(rows[k], w[k], acc, st.sw);
  if (st.fixed) {
    (st.avx2 ? scale_avx2::FourTaps<T> : scale_sse2::FourTaps<T>)(acc, h.first.data(), st.fixedWeights.data(), out,
                                                                  st.dw);
    return;
  }
  for (uint32_t i = 0; i < st.dw; ++i) {
    const float* hw = &h.weight[h.offset[i]];
    const float* c = acc + h.first[i];
    float sum = 0;
    for (uint32_t k = 0; k < h.count[i]; ++k) sum += hw[k] * c[k];
    out[i] = T(sum + 0.5f);
  }
}
template class AreaRows<uint8_t>;
template class AreaRows<uint16_t>;

// Output rows [j0, j1) only (all by default), so that stripes may share the work.
template <typename T>
void AreaScale(const T* src, uint32_t sw, uint32_t sh, T* dst, uint32_t dw, uint32_t dh, uint32_t j0, uint32_t j1) {
  j1 = std::min(j1, dh);
  if (j0 >= j1) return;
  if (sw == dw && sh == dh) {
    std::memcpy(dst + size_t(j0) * sw, src + size_t(j0) * sw, sizeof(T) * sw * (j1 - j0));
    return;
  }
  AreaRows<T> scale(sw, sh, dw, dh);
  std::vector<const T*> rows(scale.MostRows());
  for (uint32_t j = j0; j < j1; ++j) {
    for (uint32_t k = 0; k < scale.Count(j); ++k) rows[k] = src + size_t(scale.First(j) + k) * sw;
    scale.Row(j, rows.data(), dst + size_t(j) * dw);
  }
}
template void AreaScale<uint8_t>(const uint8_t*, uint32_t, uint32_t, uint8_t*, uint32_t, uint32_t, uint32_t, uint32_t);
template void AreaScale<uint16_t>(const uint16_t*, uint32_t, uint32_t, uint16_t*, uint32_t, uint32_t, uint32_t,
                                  uint32_t);

// A scaler (module bit, then word 0: bit 0 horizontal, bit 1 vertical
// enable; per direction a size word with the output in bits 16-27 and a phase
// word with the step in bits 0-17 and N in bits 20-21). A running direction
// steps through its input by phase / 2^(12 + N) per output sample; it only
// shrinks, by at most 32. It refuses (no output) an output of 0 or larger
// than its input, a ratio above 32, a step below 1, and a step that would run
// off or stop short of the input by more than one step.
namespace {
bool DirectionRefused(uint32_t sizeWord, uint32_t phaseWord, uint32_t in, uint32_t* out) {
  uint32_t o = (sizeWord >> 16) & 0xFFF;
  uint64_t phase = phaseWord & 0x3FFFF, unit = 1ull << (12 + ((phaseWord >> 20) & 3));
  *out = o;
  if (o == 0 || o > in || in / o > 32 || phase < unit) return true;
  int64_t miss = int64_t(o * phase) - int64_t(in * unit);
  return uint64_t(miss < 0 ? -miss : miss) > phase;
}
}  // namespace
ScalerResult Scaler(const RegisterImage& regs, uint32_t base, uint32_t hWord, uint32_t vWord, bool module, uint32_t inW,
                    uint32_t inH) {
  ScalerResult r{inW, inH, false};
  if (!module) return r;
  uint32_t en = RegAt(regs, base);
  if (en & 1) r.refused |= DirectionRefused(RegAt(regs, hWord), RegAt(regs, hWord + 4), inW, &r.width);
  if (en & 2) r.refused |= DirectionRefused(RegAt(regs, vWord), RegAt(regs, vWord + 4), inH, &r.height);
  return r;
}

void SizeMain(MainImage* m, uint32_t width, uint32_t height) {
  m->width = width;
  m->height = height;
  m->y.resize(size_t(width) * height);
  m->cb.resize(size_t(width / 2) * (height / 2));
  m->cr.resize(m->cb.size());
}

// NV21 of an output of width x height from the main image: its planes sized
// first, then the luma and the chroma made apart (so that they may run at once).
void SizeNv21(uint32_t width, uint32_t height, OutputImage* out) {
  out->present = true;
  out->raw = false;
  out->width = width;
  out->height = height;
  out->y.resize(size_t(width) * height);
  out->cbcr.resize(size_t(width) * (height / 2));
}
void Nv21Luma(const MainImage& main, OutputImage* out, uint32_t j0, uint32_t j1) {
  AreaScale(main.y.data(), main.width, main.height, out->y.data(), out->width, out->height, j0, j1);
}
void Nv21Chroma(const MainImage& main, OutputImage* out) {
  uint32_t width = out->width, cw = width / 2, ch = out->height / 2;
  std::fill(out->cbcr.begin(), out->cbcr.end(), uint8_t(128));
  uint32_t mcw = main.width / 2, mch = main.height / 2;
  if (cw == 0 || ch == 0 || mcw == 0 || mch == 0) return;
  // Planes the size of the output's are interleaved as they are; others are
  // scaled first, into memory kept by the thread (fresh memory each frame
  // costs more than the scaling).
  const uint8_t* cb = main.cb.data();
  const uint8_t* cr = main.cr.data();
  if (cw != mcw || ch != mch) {
    thread_local std::vector<uint8_t> scaled[2];
    for (auto& plane : scaled) plane.resize(size_t(cw) * ch);
    AreaScale(main.cb.data(), mcw, mch, scaled[0].data(), cw, ch);
    AreaScale(main.cr.data(), mcw, mch, scaled[1].data(), cw, ch);
    cb = scaled[0].data();
    cr = scaled[1].data();
  }
  for (uint32_t y = 0; y < ch; ++y) {
    uint8_t* __restrict row = &out->cbcr[size_t(y) * width];
    const uint8_t* __restrict u = cb + size_t(y) * cw;
    const uint8_t* __restrict v = cr + size_t(y) * cw;
    for (uint32_t x = 0; x < cw; ++x) {
      row[2 * x] = v[x];
      row[2 * x + 1] = u[x];
    }
  }
}

void RawOutput(const BayerView& win, OutputImage* out) {
  out->present = true;
  out->raw = true;
  out->width = win.width;
  out->height = win.height;
  out->y.resize(size_t(win.width) * win.height);
  for (uint32_t y = 0; y < win.height; ++y) {
    const uint16_t* src = win.data + size_t(y) * win.stride;
    uint8_t* dst = &out->y[size_t(y) * win.width];
    for (uint32_t x = 0; x < win.width; ++x) dst[x] = uint8_t((src[x] & 1023) >> 2);
  }
  out->cbcr.clear();
}

}  // namespace board::vfe
