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
    RunTasks(
        stripes,
        [&](uint32_t i) {
          RowRange r = StripeRows(i, stripes, height, 2);
          rows(r.first, r.end);
        },
        &out->workerCpuNs);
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
      : crop_(crop),
        mw_(mw),
        scaled_(mw != crop.width || mh != crop.height),
        source_(win, lut, crop, demosaic, gains),
        sink_(colour, mw, main, clock),
        clock_(clock) {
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

// One frame through the stages, a named step each: the camera interface's
// window, what the image paths will make, the Bayer pass (with what reads the
// corrected window made in it), the statistics, the main image, the adaptive
// spatial filter and the outputs.
class FramePass {
 public:
  FramePass(const FrameRequest& rq, Work* work, StageClock& clock, FrameProducts* out, RawRows* feed)
      : rq_(rq), regs_(*rq.regs), work_(work), clock_(clock), out_(out), feed_(feed), stripes_(StripeCount()) {}

  void Run() {
    if (!TakeWindow()) return;
    PlanImage();
    BayerPass();
    QueueStatistics();
    if (!ImageToMake()) return;
    MakeMainImage();
    FilterMainLuma();
    WriteOutputs();
  }

 private:
  // The camera interface's window over the read-out and its Bayer tables; a
  // raw output (type 1) is the window itself. False when the window is too
  // small to demosaic.
  bool TakeWindow() {
    // A window copied from the read-out is copied from all of it.
    const bool copied = CamifSkips(regs_);
    if (feed_ && copied) feed_->Upto(rq_.info.height);
    win_ = CamifWindow(regs_, &work_->raw, rq_.info.width, &work_->skipped, &samples_);
    if (win_.width <= 2 * kDemosaicMarginX + 1 || win_.height <= 2 * kDemosaicMarginY + 1) {
      out_->unsupported = true;
      return false;
    }
    // The read-out's rows the window starts and ends on (the rows read from here on).
    windowTop_ = feed_ && !copied ? uint32_t((samples_ - work_->raw.data()) / rq_.info.width) : 0;
    windowEnd_ = feed_ && !copied ? windowTop_ + win_.height : rq_.info.height;
    BuildBayerLut(regs_, &work_->lut);
    type_ = (RegAt(regs_, kRegOutputControl) >> 10) & 3;
    if (feed_ && type_ == 1) feed_->Upto(windowEnd_);
    if (type_ == 1 && rq_.wantPath[kVfeOutput2]) RawOutput(win_, &out_->out[kVfeOutput2]);
    lut_ = &work_->lut;
    return true;
  }

  // What the image paths make of the frame, if anything: the crop, the main
  // image's size and OUTPUT1's scalers.
  void PlanImage() {
    crop_ = FovCrop(regs_, win_);
    const uint32_t module = RegAt(regs_, kRegModuleEnable);
    mainScaler_ = Scaler(regs_, kRegMainScaler, kRegMainScaler + 4, kRegMainScaler + 16, (module & kModMainScaler) != 0,
                         crop_.width, crop_.height);
    mw_ = mainScaler_.width;
    mh_ = mainScaler_.height;
    paths_ = type_ == 0 && (rq_.wantPath[0] || rq_.wantPath[1]);
    if (paths_ && !mainScaler_.refused) {
      y1_ = Scaler(regs_, kRegYScaler, kRegYScaler + 4, kRegYScaler + 12, (module & kModYScaler) != 0, mw_, mh_);
      c1_ = Scaler(regs_, kRegCbCrScaler, kRegCbCrScaler + 4, kRegCbCrScaler + 12, (module & kModCbCrScaler) != 0, mw_,
                   mh_);
      // OUTPUT1's chroma scaler must give half its luma in each direction.
      if ((module & kModCbCrScaler) && !c1_.refused && (c1_.width != y1_.width / 2 || c1_.height != y1_.height / 2))
        c1_.refused = true;
      want1_ = rq_.wantPath[kVfeOutput1] && !y1_.refused && !c1_.refused;
    }
    image_ = paths_ && !mainScaler_.refused && (want1_ || rq_.wantPath[kVfeOutput2]);
    demosaic_ = DemosaicEnabled(regs_);
    DemosaicGains(regs_, gains_);
    if (image_) {
      colour_.emplace(regs_, *rq_.tables);
      SizeMain(&work_->main, mw_, mh_);
    }
  }

  // The Bayer stages over the window. The white balance sums and, on one
  // stripe, the main image's rows read the corrected window only. Where the
  // Bayer stages correct it, each is made as soon as the stripe has written
  // the rows it reads, while they are still in the cache: a line of quads
  // summed (a sum for each stripe, added up after), the main rows whose window
  // rows are all there. Else they run after it.
  void BayerPass() {
    std::vector<WbExpSums> stripeSums;
    std::vector<std::vector<int32_t>> stripeScratch;
    std::optional<WbExpLines> corrected;
    std::vector<std::array<uint64_t, kVfeStageCount>> passLaps(stripes_);
    std::optional<StageClock> mainClock;
    std::optional<MainRows> mainInPass;
    uint32_t mainMade = 0;
    if (rq_.wantWb) {
      corrected.emplace(regs_, win_, IdentityLut());
      stripeSums.resize(stripes_);
      stripeScratch.resize(stripes_);
    }
    if (image_ && stripes_ == 1) {
      mainClock.emplace(passLaps[0].data());
      mainInPass.emplace(win_, IdentityLut(), crop_, demosaic_, gains_, *colour_, mw_, mh_, &work_->main, &*mainClock);
    }
    BayerRowDone rowDone = [&](uint32_t stripe, uint32_t y) {
      StageClock own(passLaps[stripe].data());
      // Quad line qy ends on window row 4 + 2 qy.
      if (corrected && y > kDemosaicMarginY && ((y - kDemosaicMarginY) & 1) == 1) {
        corrected->Line((y - kDemosaicMarginY - 1) / 2, &stripeScratch[stripe], &stripeSums[stripe]);
        own.Lap(kVfeStageStatistics);
      }
      for (; mainInPass && mainMade < mh_ && mainInPass->LastWindowRow(mainMade) <= y; ++mainMade)
        mainInPass->Make(mainMade);
    };
    uint64_t rowDoneShare = 0;  // of the pass's time, parts per 2^32 the rows made in it took
    const BayerRowRead rowRead = [&](uint32_t y) { return feed_->Upto(windowTop_ + y + 1); };
    const bool inPass =
        BayerSpatialStages(regs_, *rq_.tables, samples_, &win_, &lut_, &out_->workerCpuNs,
                           corrected || mainInPass ? &rowDone : nullptr, &rowDoneShare, feed_ ? &rowRead : nullptr);
    // The rest of the window, for whatever reads it after the pass (all of it when no pass ran).
    if (feed_) feed_->Upto(windowEnd_);
    clock_.Lap(kVfeStageBayer);
    if (inPass) {
      // The pass's time less the rows made in it; those go to their own stages.
      out_->stageNs[kVfeStageBayer] -= (out_->stageNs[kVfeStageBayer] * rowDoneShare) >> 32;
      for (const auto& l : passLaps)
        for (uint32_t k = 0; k < kVfeStageCount; ++k) out_->stageNs[k] += l[k];
      for (const WbExpSums& s : stripeSums) wbSums_.Add(s);
    }
    wbInPass_ = inPass && rq_.wantWb;
    mainDone_ = inPass && mainInPass;
    // The main rows of a last window row past the pass's (none: the demosaic reads inside the window).
    for (; mainDone_ && mainMade < mh_; ++mainMade) mainInPass->Make(mainMade);
  }

  // The statistics still to take, to run beside the image, and what their
  // parts leave to be put together once they are all done.
  void QueueStatistics() {
    if (wbInPass_) {
      statisticsDone_.push_back([this] { WriteWbExpStats(wbSums_, rq_.serial, &out_->wb); });
    } else if (rq_.wantWb) {
      // In a few parts by rows of regions.
      constexpr uint32_t kWbParts = 4;
      for (uint32_t i = 0; i < kWbParts; ++i)
        statistics_.push_back([this, i](StageClock&) {
          SumWbExpRegions(regs_, win_, *lut_, i * WbExpSums::kGrid / kWbParts, (i + 1) * WbExpSums::kGrid / kWbParts,
                          &wbSums_);
        });
      statisticsDone_.push_back([this] { WriteWbExpStats(wbSums_, rq_.serial, &out_->wb); });
    }
    if (rq_.wantAf)
      statistics_.push_back(
          [this](StageClock&) { ComputeAfStats(regs_, win_, *lut_, rq_.info.height, rq_.serial, &out_->af); });
  }

  // Runs the statistics and `count` stripes of `stripe` as one batch of tasks,
  // each on a clock of its own; their stage times add up.
  void Batch(uint32_t count, const std::function<void(uint32_t, StageClock&)>& stripe) {
    uint32_t extra = uint32_t(statistics_.size());
    laps_.assign(count + extra, {});
    RunTasks(
        count + extra,
        [&](uint32_t i) {
          StageClock own(laps_[i].data());
          if (i < extra) {
            statistics_[i](own);
            own.Lap(kVfeStageStatistics);
          } else {
            stripe(i - extra, own);
          }
        },
        &out_->workerCpuNs);
    statistics_.clear();
    for (const auto& done : statisticsDone_) done();
    statisticsDone_.clear();
    for (const auto& l : laps_)
      for (uint32_t k = 0; k < kVfeStageCount; ++k) out_->stageNs[k] += l[k];
    clock_.Lap();
  }
  void StatisticsOnly() {
    if (!statistics_.empty() || !statisticsDone_.empty()) Batch(0, {});
  }

  // Whether the frame has a main image to make; when not, the statistics are
  // taken alone and the products say why.
  bool ImageToMake() {
    if (type_ == 1) {
      StatisticsOnly();
      return false;
    }
    if (type_ != 0) {
      StatisticsOnly();
      out_->unsupported = true;
      return false;
    }
    if (!paths_) {
      StatisticsOnly();
      return false;
    }
    if (mainScaler_.refused) {
      StatisticsOnly();
      out_->refused[0] = rq_.wantPath[0];
      out_->refused[1] = rq_.wantPath[1];
      return false;
    }
    out_->refused[kVfeOutput1] = rq_.wantPath[kVfeOutput1] && !want1_;
    if (!image_) {
      StatisticsOnly();
      return false;
    }
    return true;
  }

  // The main image, beside the statistics, unless the Bayer pass made it.
  void MakeMainImage() {
    if (mainDone_) {
      StatisticsOnly();
      return;
    }
    // Stripes of the main image start on even rows: a chroma block's two rows
    // stay in one stripe.
    Batch(stripes_, [&](uint32_t i, StageClock& own) {
      RowRange rows = StripeRows(i, stripes_, mh_, 2);
      if (rows.first == rows.end) return;
      MainRows made(win_, *lut_, crop_, demosaic_, gains_, *colour_, mw_, mh_, &work_->main, &own);
      for (uint32_t y = rows.first; y < rows.end; ++y) made.Make(y);
    });
  }

  // The adaptive spatial filter over the main luma, when it is on.
  void FilterMainLuma() {
    if (const AsfPass asf(regs_, work_->main.y.data(), mw_, mh_, stripes_); asf.On()) {
      Batch(stripes_, [&](uint32_t i, StageClock& own) {
        asf.Run(i);
        own.Lap(kVfeStageAsf);
      });
    }
  }

  // The outputs: OUTPUT1's luma in stripes, each one's chroma as one task.
  // OUTPUT2 is the main image's size: its luma is the main luma itself, handed
  // over once the others have read it (the main image takes the output's
  // former plane, which the next frame writes over).
  void WriteOutputs() {
    OutputImage* out1 = want1_ ? &out_->out[kVfeOutput1] : nullptr;
    OutputImage* out2 = rq_.wantPath[kVfeOutput2] ? &out_->out[kVfeOutput2] : nullptr;
    if (out2) SizeNv21(mw_, mh_, out2);
    if (out1) SizeNv21(y1_.width, y1_.height, out1);
    const uint32_t lumaStripes = out1 ? stripes_ : 0;
    Batch(lumaStripes + (out1 ? 1 : 0) + (out2 ? 1 : 0), [&](uint32_t i, StageClock& own) {
      if (i < lumaStripes) {
        RowRange rows = StripeRows(i, lumaStripes, out1->height, 1);
        Nv21Luma(work_->main, out1, rows.first, rows.end);
      } else {
        Nv21Chroma(work_->main, i == lumaStripes && out1 ? out1 : out2);
      }
      own.Lap(kVfeStageOutput);
    });
    if (out2) out2->y.swap(work_->main.y);
  }

  const FrameRequest& rq_;
  const RegisterImage& regs_;
  Work* const work_;
  StageClock& clock_;
  FrameProducts* const out_;
  RawRows* const feed_;  // may be null
  const uint32_t stripes_;
  // The window.
  uint16_t* samples_ = nullptr;
  BayerView win_;
  uint32_t windowTop_ = 0, windowEnd_ = 0;
  uint32_t type_ = 0;
  const BayerLut* lut_ = nullptr;
  // The image paths.
  Crop crop_{};
  ScalerResult mainScaler_{}, y1_{}, c1_{};
  uint32_t mw_ = 0, mh_ = 0;
  bool paths_ = false, want1_ = false, image_ = false, demosaic_ = false;
  float gains_[3] = {};
  std::optional<ColourSetup> colour_;
  // What the Bayer pass made.
  bool wbInPass_ = false, mainDone_ = false;
  WbExpSums wbSums_;
  // The statistics queued for the next batch.
  std::vector<std::function<void(StageClock&)>> statistics_;
  std::vector<std::function<void()>> statisticsDone_;
  std::vector<std::array<uint64_t, kVfeStageCount>> laps_;
};

void RunPipeline(const FrameRequest& rq, Work* work, StageClock& clock, FrameProducts* out, RawRows* feed) {
  FramePass(rq, work, clock, out, feed).Run();
}

}  // namespace

}  // namespace board::vfe

const char* BoardVfeStageName(BoardVfeStage stage) {
  static const char* const kNames[kVfeStageCount] = {
      "render",     "bayer", "statistics",  "demosaic",    "main scaler", "white balance", "colour corr",
      "luma adapt", "gamma", "colour conv", "chroma supp", "ASF",         "output"};
  return stage < kVfeStageCount ? kNames[stage] : "?";
}
