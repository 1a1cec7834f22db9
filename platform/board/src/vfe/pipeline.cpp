// The VFE's image pipeline as one frame runs it: the sensor's frame rendered,
// the camera-interface window and the Bayer stages (bayer.cpp, spatial.cpp),
// the statistics (statistics.cpp), the demosaic limited to the field-of-view
// crop, the main scaler (outputs.cpp), the colour stages (colour.cpp), the
// adaptive spatial filter and the outputs, each split into stripes of rows
// over the model's threads. What reads the corrected window is made in the
// Bayer pass where it can be, while the rows are still in the cache. Each stage
// is a function of its own that honours its block's registers and tables as the
// driver programmed them (board_vfe.h says how).
#include <sys/mman.h>
#include <time.h>
#if defined(__i386__) || defined(__x86_64__)
#include <x86intrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <optional>
#include <functional>
#include <mutex>

#include "../board_internal.h"
#include "stripes.h"
#include "vfe_pipeline.h"

namespace board::vfe {
namespace {

uint32_t RegAt(const RegisterImage& r, uint32_t offset) { return r[offset / 4]; }


// Working buffers of the frame work (one frame at a time), kept from frame to
// frame and never destroyed (the thread may outlive static destruction at exit).
struct Work {
  FrameVector<uint16_t> raw, skipped;
  BayerLut lut;
  MainImage main;
};

Work& FrameMemory() {
  static Work* work = new Work;
  return *work;
}
// Held while the buffers are used: a frame, or their preparation.
std::mutex& FrameMemoryLock() {
  static auto* lock = new std::mutex;
  return *lock;
}
// The frame under way (under the frame memory's lock), whose size sets its threads.
struct FrameSize {
  explicit FrameSize(const BoardFrameInfo& info) { SetFrameSamples(uint64_t(info.width) * info.height); }
  ~FrameSize() { SetFrameSamples(0); }
  FrameSize(const FrameSize&) = delete;
  FrameSize& operator=(const FrameSize&) = delete;
};
}  // namespace

namespace {
std::atomic<bool> gAvx2Allowed{true}, gVbmiAllowed{true};
}  // namespace

bool Avx2Loops() {
  static const bool present = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return present && gAvx2Allowed.load(std::memory_order_relaxed);
}
void AllowAvx2Loops(bool allowed) { gAvx2Allowed = allowed; }
bool VbmiLoops() {
  static const bool present = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512vbmi") != 0 && __builtin_cpu_supports("avx512bw") != 0;
  }();
  return present && Avx2Loops() && gVbmiAllowed.load(std::memory_order_relaxed);
}
void AllowVbmiLoops(bool allowed) { gVbmiAllowed = allowed; }

namespace {
int64_t MonotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
}  // namespace

#if defined(__i386__) || defined(__x86_64__)
uint64_t StageClock::Ticks() { return __rdtsc(); }
// The counter's rate against the system clock, over two milliseconds once.
double StageClock::NsPerTick() {
  static const double rate = [] {
    const int64_t t0 = MonotonicNs();
    const uint64_t c0 = __rdtsc();
    int64_t t1 = t0;
    while (t1 - t0 < 2000000) t1 = MonotonicNs();
    const uint64_t c1 = __rdtsc();
    return c1 > c0 ? double(t1 - t0) / double(c1 - c0) : 1.0;
  }();
  return rate;
}
#else
uint64_t StageClock::Ticks() { return uint64_t(MonotonicNs()); }
double StageClock::NsPerTick() { return 1.0; }
#endif

void* AllocateFrameMemory(size_t bytes) {
  constexpr size_t kLarge = size_t(2) << 20;
  if (bytes < kLarge / 2) {
    void* p = std::malloc(bytes ? bytes : 1);
    if (!p) throw std::bad_alloc();
    return p;
  }
  const size_t rounded = (bytes + kLarge - 1) & ~(kLarge - 1);
  void* p = std::aligned_alloc(kLarge, rounded);
  if (!p) throw std::bad_alloc();
  madvise(p, rounded, MADV_HUGEPAGE);
  return p;
}

void FreeFrameMemory(void* p) { std::free(p); }
void PrepareFrameMemory(uint32_t width, uint32_t height) {
  std::lock_guard<std::mutex> hold(FrameMemoryLock());
  Work& w = FrameMemory();
  const size_t n = size_t(width) * height;
  // At the read-out's size: the scaled image and the focus window are smaller.
  PrepareMemory(&w.raw, n);
}

bool SameTablesInUse(const RegisterImage& regs, const std::array<std::vector<uint32_t>, kTableCount>& a,
                     const std::array<std::vector<uint32_t>, kTableCount>& b) {
  const uint32_t gammaBanks = RegAt(regs, kRegGammaBanks);
  uint32_t inUse[5] = {kRolloffTable, kTableLumaAdaptation + (RegAt(regs, kRegLumaBank) & 1)};
  for (uint32_t ch = 0; ch < 3; ++ch) inUse[2 + ch] = kTableGamma + 2 * ch + ((gammaBanks >> ch) & 1);
  for (uint32_t code : inUse)
    if (a[code] != b[code]) return false;
  return true;
}

namespace {

// Clears the products and answers whether the input format is one the model runs.
bool StartProducts(const RegisterImage& regs, FrameProducts* out) {
  for (auto& o : out->out) o.present = false;
  out->refused[0] = out->refused[1] = false;
  out->af.clear();
  out->wb.clear();
  out->unsupported = false;
  std::fill(std::begin(out->stageNs), std::end(out->stageNs), 0);
  out->workerCpuNs = 0;
  out->renderCpuNs = 0;
  if ((RegAt(regs, kRegInputFormat) & 7) >= 4) {
    out->unsupported = true;
    return false;
  }
  return true;
}

// The sensor's rows of a frame on one stripe, rendered as the frame path
// first reads them, a band at a time, while they are still in the cache.
// Their time is the sensor's: their CPU time is counted apart, and their
// ticks go to the render's stage.
class RawRows {
 public:
  using Rows = std::function<void(uint32_t, uint32_t)>;
  RawRows(uint32_t height, const Rows& rows, StageClock* clock) : height_(height), rows_(rows), clock_(clock) {}
  // Rows [0, end) rendered (and a band more, within the frame); the CPU
  // time it took.
  uint64_t Upto(uint32_t end) {
    if (end <= done_) return 0;
    end = std::min(height_, std::max(end, done_ + kBand));
    const uint64_t t0 = StageClock::Ticks();
    const int64_t cpu0 = ThreadCpuNs();
    rows_(done_, end);
    const uint64_t cpu = uint64_t(std::max<int64_t>(ThreadCpuNs() - cpu0, 0));
    clock_->Move(StageClock::Ticks() - t0, kVfeStageRender);
    done_ = end;
    cpuNs_ += cpu;
    return cpu;
  }
  uint64_t CpuNs() const { return cpuNs_; }

 private:
  static constexpr uint32_t kBand = 32;  // rows: about 80 KB of a preview read-out
  const uint32_t height_;
  const Rows& rows_;
  StageClock* clock_;
  uint32_t done_ = 0;
  uint64_t cpuNs_ = 0;
};

// Whether the camera interface leaves out samples or lines (the window is then
// a copy made from the whole read-out).
bool CamifSkips(const RegisterImage& regs) {
  const uint32_t skip = RegAt(regs, kRegCamifSkip);
  const uint16_t pixels = uint16_t(skip), lines = uint16_t(skip >> 16);
  return (pixels != 0 && pixels != 0xFFFF) || (lines != 0 && lines != 0xFFFF);
}

// The frame in work->raw through the stages; `feed` (may be null) renders
// the read-out's rows as they are wanted.
void RunPipeline(const FrameRequest& rq, Work* work, StageClock& clock, FrameProducts* out, RawRows* feed);

}  // namespace

void RunFrame(const FrameRequest& rq, FrameProducts* out) {
  std::lock_guard<std::mutex> hold(FrameMemoryLock());
  const FrameSize size(rq.info);
  if (!StartProducts(*rq.regs, out)) return;
  StageClock clock(out->stageNs);
  Work* work = &FrameMemory();
  work->raw.resize(size_t(rq.info.width) * rq.info.height);
  auto striped = [&](uint32_t height, const std::function<void(uint32_t, uint32_t)>& rows) {
    const uint32_t stripes = StripeCount();
    RunTasks(stripes, [&](uint32_t i) {
      RowRange r = StripeRows(i, stripes, height, 2);
      rows(r.first, r.end);
    }, &out->workerCpuNs);
  };
  bool rendered;
  if (StripeCount() == 1) {
    // One stripe: the frame path renders the rows as it reads them.
    rendered = SensorRenderFrame(rq.info, work->raw.data(), rq.info.width,
                                 [&](uint32_t height, const std::function<void(uint32_t, uint32_t)>& rows) {
                                   RawRows feed(height, rows, &clock);
                                   RunPipeline(rq, work, clock, out, &feed);
                                   out->renderCpuNs = feed.CpuNs();
                                 });
    if (rendered) AddStageTime(kStageSensorRender, int64_t(out->renderCpuNs), true);
  } else {
    // The render's CPU time: this thread's over the whole call, the workers' over their stripes.
    const uint64_t workersBefore = out->workerCpuNs;
    const int64_t ownBefore = ThreadCpuNs();
    rendered = SensorRenderFrame(rq.info, work->raw.data(), rq.info.width, striped);
    out->renderCpuNs = uint64_t(std::max<int64_t>(ThreadCpuNs() - ownBefore, 0)) + (out->workerCpuNs - workersBefore);
    AddStageTime(kStageSensorRender, int64_t(out->renderCpuNs), true);
    clock.Lap(kVfeStageRender);
    if (rendered) RunPipeline(rq, work, clock, out, nullptr);
  }
  if (!rendered) out->unsupported = true;
}

void RunFrameFrom(const FrameRequest& rq, const uint16_t* raw, FrameProducts* out) {
  std::lock_guard<std::mutex> hold(FrameMemoryLock());
  const FrameSize size(rq.info);
  if (!StartProducts(*rq.regs, out)) return;
  StageClock clock(out->stageNs);
  Work* work = &FrameMemory();
  work->raw.assign(raw, raw + size_t(rq.info.width) * rq.info.height);
  RunPipeline(rq, work, clock, out, nullptr);
}

namespace {

// Rows of the main image from the crop: demosaiced and, when the main scaler
// shrinks, scaled (the crop rows a main row covers are demosaiced once each
// and kept while the next rows share them; as their even and odd samples
// apart where the demosaic makes them so and the scaler works on them so),
// then through the colour stages. Rows are made in order; a stripe's first may
// repeat crop rows the stripe before made.
class MainRows {
 public:
  MainRows(const BayerView& win, const BayerLut& lut, const Crop& crop, bool demosaic, const float gains[3],
           const ColourSetup& colour, uint32_t mw, uint32_t mh, MainImage* main, StageClock* clock)
      : crop_(crop), mw_(mw), scaled_(mw != crop.width || mh != crop.height), source_(win, lut, crop, demosaic, gains),
        sink_(colour, mw, main, clock), clock_(clock) {
    if (!scaled_) {
      for (auto& r : rgb_) r.resize(mw);
      return;
    }
    scale_.emplace(crop.width, crop.height, mw, mh);
    halves_ = source_.GivesHalves() && scale_->TakesHalves();
    ring_ = scale_->MostRows() + 1;
    kept_.resize(size_t(ring_) * 3 * crop.width);
    rgb_[0].resize(size_t(3) * mw);
    have_.assign(ring_, ~0u);
    for (auto& v : in_) v.resize(ring_);
    for (auto& v : odd_) v.resize(ring_);
  }
  // The last window row main row y reads: the demosaic reads three rows
  // around each crop row.
  uint32_t LastWindowRow(uint32_t y) const {
    const uint32_t last = scaled_ ? scale_->First(y) + scale_->Count(y) - 1 : y;
    return kDemosaicMarginY + crop_.y + last + 3;
  }
  void Make(uint32_t y) {
    clock_->Lap();
    if (!scaled_) {
      source_.Row(y, rgb_[0].data(), rgb_[1].data(), rgb_[2].data());
      clock_->Lap(kVfeStageDemosaic);
      sink_.Row(y, {rgb_[0].data(), rgb_[1].data(), rgb_[2].data(), mw_});
      return;
    }
    const uint32_t first = scale_->First(y), count = scale_->Count(y), cw = crop_.width;
    const uint32_t evens = (cw + 1) / 2;
    for (uint32_t k = 0; k < count; ++k) {
      const uint32_t row = first + k, slot = row % ring_;
      uint16_t* p = &kept_[size_t(slot) * 3 * cw];
      // Each colour's cw samples: the row as it is, or its even samples then its odd ones.
      uint16_t* colour[3] = {p, p + cw, p + 2 * cw};
      uint16_t* odd[3] = {p + evens, p + cw + evens, p + 2 * cw + evens};
      if (have_[slot] != row) {
        if (halves_)
          source_.Halves(row, colour, odd);
        else
          source_.Row(row, colour[0], colour[1], colour[2]);
        have_[slot] = row;
      }
      for (uint32_t c = 0; c < 3; ++c) {
        in_[c][k] = colour[c];
        odd_[c][k] = odd[c];
      }
    }
    clock_->Lap(kVfeStageDemosaic);
    uint16_t* scaled = rgb_[0].data();
    for (uint32_t c = 0; c < 3; ++c) {
      if (halves_)
        scale_->RowFromHalves(y, in_[c].data(), odd_[c].data(), &scaled[c * mw_]);
      else
        scale_->Row(y, in_[c].data(), &scaled[c * mw_]);
    }
    clock_->Lap(kVfeStageMainScaler);
    sink_.Row(y, {&scaled[0], &scaled[mw_], &scaled[2 * mw_], mw_});
  }

 private:
  const Crop crop_;
  const uint32_t mw_;
  const bool scaled_;
  bool halves_ = false;
  CropRows source_;
  ColourSink sink_;
  StageClock* clock_;
  std::optional<AreaRows<uint16_t>> scale_;
  uint32_t ring_ = 0;
  std::vector<uint16_t> kept_, rgb_[3];  // scaled: rgb_[0] holds the three scaled rows
  std::vector<uint32_t> have_;
  std::vector<const uint16_t*> in_[3], odd_[3];  // with halves: in_ the even samples
};

void RunPipeline(const FrameRequest& rq, Work* work, StageClock& clock, FrameProducts* out, RawRows* feed) {
  const RegisterImage& regs = *rq.regs;
  // A window copied from the read-out is copied from all of it.
  const bool copied = CamifSkips(regs);
  if (feed && copied) feed->Upto(rq.info.height);
  uint16_t* samples = nullptr;
  BayerView win = CamifWindow(regs, &work->raw, rq.info.width, &work->skipped, &samples);
  if (win.width <= 2 * kDemosaicMarginX + 1 || win.height <= 2 * kDemosaicMarginY + 1) {
    out->unsupported = true;
    return;
  }
  // The read-out's rows the window starts and ends on (the rows read from here on).
  const uint32_t windowTop = feed && !copied ? uint32_t((samples - work->raw.data()) / rq.info.width) : 0;
  const uint32_t windowEnd = feed && !copied ? windowTop + win.height : rq.info.height;
  BuildBayerLut(regs, &work->lut);
  uint32_t type = (RegAt(regs, kRegOutputControl) >> 10) & 3;
  if (feed && type == 1) feed->Upto(windowEnd);
  if (type == 1 && rq.wantPath[kVfeOutput2]) RawOutput(win, &out->out[kVfeOutput2]);
  const BayerLut* lut = &work->lut;
  const uint32_t stripes = StripeCount();

  // What the image paths make of the frame, if anything.
  const Crop crop = FovCrop(regs, win);
  const uint32_t module = RegAt(regs, kRegModuleEnable);
  const ScalerResult mainScaler = Scaler(regs, kRegMainScaler, kRegMainScaler + 4, kRegMainScaler + 16,
                                         (module & kModMainScaler) != 0, crop.width, crop.height);
  const uint32_t mw = mainScaler.width, mh = mainScaler.height;
  ScalerResult y1{}, c1{};
  bool want1 = false;
  const bool paths = type == 0 && (rq.wantPath[0] || rq.wantPath[1]);
  if (paths && !mainScaler.refused) {
    y1 = Scaler(regs, kRegYScaler, kRegYScaler + 4, kRegYScaler + 12, (module & kModYScaler) != 0, mw, mh);
    c1 = Scaler(regs, kRegCbCrScaler, kRegCbCrScaler + 4, kRegCbCrScaler + 12, (module & kModCbCrScaler) != 0, mw,
                mh);
    // OUTPUT1's chroma scaler must give half its luma in each direction.
    if ((module & kModCbCrScaler) && !c1.refused && (c1.width != y1.width / 2 || c1.height != y1.height / 2))
      c1.refused = true;
    want1 = rq.wantPath[kVfeOutput1] && !y1.refused && !c1.refused;
  }
  const bool image = paths && !mainScaler.refused && (want1 || rq.wantPath[kVfeOutput2]);
  const bool demosaic = DemosaicEnabled(regs);
  float gains[3];
  DemosaicGains(regs, gains);
  std::optional<ColourSetup> colour;
  if (image) {
    colour.emplace(regs, *rq.tables);
    SizeMain(&work->main, mw, mh);
  }

  // The white balance sums and, on one stripe, the main image's rows read the
  // corrected window only. Where the Bayer stages correct it, each is made as
  // soon as the stripe has written the rows it reads, while they are still in
  // the cache: a line of quads summed (a sum for each stripe, added up after),
  // the main rows whose window rows are all there. Else they run after it.
  WbExpSums wbSums;
  std::vector<WbExpSums> stripeSums;
  std::vector<std::vector<int32_t>> stripeScratch;
  std::optional<WbExpLines> corrected;
  std::vector<std::array<uint64_t, kVfeStageCount>> passLaps(stripes);
  std::optional<StageClock> mainClock;
  std::optional<MainRows> mainInPass;
  uint32_t mainMade = 0;
  if (rq.wantWb) {
    corrected.emplace(regs, win, IdentityLut());
    stripeSums.resize(stripes);
    stripeScratch.resize(stripes);
  }
  if (image && stripes == 1) {
    mainClock.emplace(passLaps[0].data());
    mainInPass.emplace(win, IdentityLut(), crop, demosaic, gains, *colour, mw, mh, &work->main, &*mainClock);
  }
  BayerRowDone rowDone = [&](uint32_t stripe, uint32_t y) {
    StageClock own(passLaps[stripe].data());
    // Quad line qy ends on window row 4 + 2 qy.
    if (corrected && y > kDemosaicMarginY && ((y - kDemosaicMarginY) & 1) == 1) {
      corrected->Line((y - kDemosaicMarginY - 1) / 2, &stripeScratch[stripe], &stripeSums[stripe]);
      own.Lap(kVfeStageStatistics);
    }
    for (; mainInPass && mainMade < mh && mainInPass->LastWindowRow(mainMade) <= y; ++mainMade)
      mainInPass->Make(mainMade);
  };
  uint64_t rowDoneShare = 0;  // of the pass's time, parts per 2^32 the rows made in it took
  const BayerRowRead rowRead = [&](uint32_t y) { return feed->Upto(windowTop + y + 1); };
  const bool inPass = BayerSpatialStages(regs, *rq.tables, samples, &win, &lut, &out->workerCpuNs,
                                         corrected || mainInPass ? &rowDone : nullptr, &rowDoneShare,
                                         feed ? &rowRead : nullptr);
  // The rest of the window, for whatever reads it after the pass (all of it when no pass ran).
  if (feed) feed->Upto(windowEnd);
  clock.Lap(kVfeStageBayer);
  if (inPass) {
    // The pass's time less the rows made in it; those go to their own stages.
    out->stageNs[kVfeStageBayer] -= (out->stageNs[kVfeStageBayer] * rowDoneShare) >> 32;
    for (const auto& l : passLaps)
      for (uint32_t k = 0; k < kVfeStageCount; ++k) out->stageNs[k] += l[k];
    for (const WbExpSums& s : stripeSums) wbSums.Add(s);
  }
  const bool wbInPass = inPass && rq.wantWb;
  const bool mainDone = inPass && mainInPass;
  // The main rows of a last window row past the pass's (none: the demosaic reads inside the window).
  for (; mainDone && mainMade < mh; ++mainMade) mainInPass->Make(mainMade);

  // The statistics still to take run beside the image.
  std::vector<std::function<void(StageClock&)>> statistics;
  // What the statistics' parts leave to be put together once they are all done.
  std::vector<std::function<void()>> statisticsDone;
  if (wbInPass) {
    statisticsDone.push_back([&] { WriteWbExpStats(wbSums, rq.serial, &out->wb); });
  } else if (rq.wantWb) {
    // In a few parts by rows of regions.
    constexpr uint32_t kWbParts = 4;
    for (uint32_t i = 0; i < kWbParts; ++i)
      statistics.push_back([&, i](StageClock&) {
        SumWbExpRegions(regs, win, *lut, i * WbExpSums::kGrid / kWbParts, (i + 1) * WbExpSums::kGrid / kWbParts,
                        &wbSums);
      });
    statisticsDone.push_back([&] { WriteWbExpStats(wbSums, rq.serial, &out->wb); });
  }
  if (rq.wantAf)
    statistics.push_back([&](StageClock&) { ComputeAfStats(regs, win, *lut, rq.info.height, rq.serial, &out->af); });
  // Runs the statistics and `count` stripes of `stripe` as one batch of tasks,
  // each on a clock of its own; their stage times add up.
  std::vector<std::array<uint64_t, kVfeStageCount>> laps;
  auto batch = [&](uint32_t count, const std::function<void(uint32_t, StageClock&)>& stripe) {
    uint32_t extra = uint32_t(statistics.size());
    laps.assign(count + extra, {});
    RunTasks(count + extra, [&](uint32_t i) {
      StageClock own(laps[i].data());
      if (i < extra) {
        statistics[i](own);
        own.Lap(kVfeStageStatistics);
      } else {
        stripe(i - extra, own);
      }
    }, &out->workerCpuNs);
    statistics.clear();
    for (const auto& done : statisticsDone) done();
    statisticsDone.clear();
    for (const auto& l : laps)
      for (uint32_t k = 0; k < kVfeStageCount; ++k) out->stageNs[k] += l[k];
    clock.Lap();
  };
  auto statisticsOnly = [&] {
    if (!statistics.empty() || !statisticsDone.empty()) batch(0, {});
  };

  if (type == 1) return statisticsOnly();
  if (type != 0) {
    statisticsOnly();
    out->unsupported = true;
    return;
  }
  if (!paths) return statisticsOnly();
  if (mainScaler.refused) {
    statisticsOnly();
    out->refused[0] = rq.wantPath[0];
    out->refused[1] = rq.wantPath[1];
    return;
  }
  out->refused[kVfeOutput1] = rq.wantPath[kVfeOutput1] && !want1;
  if (!image) return statisticsOnly();

  if (mainDone) {
    statisticsOnly();
  } else {
    // Stripes of the main image start on even rows: a chroma block's two rows
    // stay in one stripe.
    batch(stripes, [&](uint32_t i, StageClock& own) {
      RowRange rows = StripeRows(i, stripes, mh, 2);
      if (rows.first == rows.end) return;
      MainRows made(win, *lut, crop, demosaic, gains, *colour, mw, mh, &work->main, &own);
      for (uint32_t y = rows.first; y < rows.end; ++y) made.Make(y);
    });
  }
  if (const AsfPass asf(regs, work->main.y.data(), mw, mh, stripes); asf.On()) {
    batch(stripes, [&](uint32_t i, StageClock& own) {
      asf.Run(i);
      own.Lap(kVfeStageAsf);
    });
  }
  // The outputs: OUTPUT1's luma in stripes, each one's chroma as one task.
  // OUTPUT2 is the main image's size: its luma is the main luma itself, handed
  // over once the others have read it (the main image takes the output's
  // former plane, which the next frame writes over).
  OutputImage* out1 = want1 ? &out->out[kVfeOutput1] : nullptr;
  OutputImage* out2 = rq.wantPath[kVfeOutput2] ? &out->out[kVfeOutput2] : nullptr;
  if (out2) SizeNv21(mw, mh, out2);
  if (out1) SizeNv21(y1.width, y1.height, out1);
  const uint32_t lumaStripes = out1 ? stripes : 0;
  batch(lumaStripes + (out1 ? 1 : 0) + (out2 ? 1 : 0), [&](uint32_t i, StageClock& own) {
    if (i < lumaStripes) {
      RowRange rows = StripeRows(i, lumaStripes, out1->height, 1);
      Nv21Luma(work->main, out1, rows.first, rows.end);
    } else {
      Nv21Chroma(work->main, i == lumaStripes && out1 ? out1 : out2);
    }
    own.Lap(kVfeStageOutput);
  });
  if (out2) out2->y.swap(work->main.y);
}

}  // namespace

}  // namespace board::vfe

const char* BoardVfeStageName(BoardVfeStage stage) {
  static const char* const kNames[kVfeStageCount] = {
      "render",      "bayer",         "statistics",       "demosaic",          "main scaler",         "white balance",
      "colour corr", "luma adapt",    "gamma",            "colour conv",       "chroma supp",         "ASF",
      "output"};
  return stage < kVfeStageCount ? kNames[stage] : "?";
}
